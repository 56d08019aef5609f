#pragma once
// What the upload tests share (UploadFileTest, UploadZipTest): a user of the
// service emulator logged on, local files in a temporary folder, uploads
// through TransferApiUtil::UploadFile, the bytes the service stores, and the
// helpers that read the logged upload requests.
//
//   class UploadRoad : public vlmtest::UploadTest { ... };
//   TEST_F(UploadRoad, ...) {
//       const QString file = local("a.bin", randomBytes(1000, 1));
//       ASSERT_EQ(upload(file, "/Documents/a.bin"), KespNoError);
//       EXPECT_EQ(stored("/Documents/a.bin"), vlmtest::readFile(file));
//   }
#include <ClientTest.h>

#include <ProgressCallback.h>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <memory>

namespace vlmtest {
namespace upload {

// The page of upload parts.
inline const QString kUploadPage = QStringLiteral("/api/file/Upload.aspx");

// n bytes of a generator seeded with `seed` (the same bytes for the same seed).
QByteArray randomBytes(qsizetype n, quint32 seed);

// A text field of a logged upload body; null when the body has none.
QString field(const EmulatorRequest& request, const char* name);

// Calls a hook, with the count so far, at each progress report of an upload.
class ReportHook : public TrueProgressCallback {
public:
    explicit ReportHook(std::function<void(int)> hook) : m_hook(std::move(hook)) {}
    bool DoProgress(quint64 bytes, const QString& message) override {
        m_hook(++m_reports);
        return TrueProgressCallback::DoProgress(bytes, message);
    }

private:
    std::function<void(int)> m_hook;
    std::atomic<int> m_reports{0};
};

}  // namespace upload

class UploadTest : public EmulatorClientTest {
protected:
    // Logs the user on (the emulator's normal user when none is named).
    void logOn(const EmulatorUser& user);
    void logOn();
    // Sets one key of the bundle's settings.
    void setting(const char* key, const char* value);
    // Writes a file of the temporary folder; its path.
    QString local(const QString& name, const QByteArray& bytes);
    // Uploads the local file to the service path ("/Documents/a.bin").
    quint64 upload(const QString& locFile, const QString& svrFile,
                   std::shared_ptr<TrueProgressCallback> progress = nullptr);
    // The file holding the bytes the service stores for a path of the user
    // ("/Documents/a.bin" or "\Documents\a.bin"); empty when none.
    QString storedPath(const QString& servicePath) const;
    // Those bytes; null when none.
    QByteArray stored(const QString& servicePath) const;

    QTemporaryDir m_dir;
    QString m_user;
};

}  // namespace vlmtest
