#pragma once
// What the share, contact, search and lock tests share: a recording notify
// delegate, and a fixture on the emulator with a seed of two users who share
// with each other, a group, an address book and a folder of logs to search
// (seeds/sharing.json).
#include <ClientTest.h>

#include <ManageDebugLog.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <TransferApiUtil.h>

#include <QFile>
#include <QList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace vlmtest {

// Every notice, as it came.
class RecordingDelegate : public PathTreeControllerNotifyDelegate {
public:
    bool ProcessPathChangeNotify(QVariantMap& notice) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_notices << notice;
        return true;
    }
    QList<QVariantMap> take() {
        std::lock_guard<std::mutex> g(m_lock);
        return std::exchange(m_notices, {});
    }

private:
    std::mutex m_lock;
    QList<QVariantMap> m_notices;
};

// Runs a scope under another time zone (TZ), restoring the previous one.
class TimeZoneScope {
public:
    explicit TimeZoneScope(const char* zone) {
        if (const char* old = std::getenv("TZ")) m_old = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZoneScope() {
        if (m_old)
            ::setenv("TZ", m_old->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    TimeZoneScope(const TimeZoneScope&) = delete;
    TimeZoneScope& operator=(const TimeZoneScope&) = delete;

private:
    std::optional<std::string> m_old;
};

// The debug log as written so far ("" when nothing was logged).
inline QString debugLogText() {
    ManageDebugLog& log = ManageDebugLog::shareManageDebugLog();
    EXPECT_TRUE(log.waitUntilWritten(5000));
    const QString path = log.getDebugFilePath();
    if (path.isNull()) return QString();
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

class SharingTest : public EmulatorClientTest {
protected:
    static void SetUpTestSuite() {
        s_emu = new Emulator(QStringLiteral(VLM_TEST_SOURCE_DIR "/tests/framework/client/seeds/sharing.json"));
    }

    // Logs on as the seed's user of that role or name, and clears the request log.
    void logOnAs(const QString& roleOrName) {
        const EmulatorUser user = m_emu.user(roleOrName);
        ASSERT_FALSE(user.isNull()) << roleOrName.toStdString();
        ASSERT_EQ(TransferApiUtil::Logon(user.name, user.password), KespNoError) << roleOrName.toStdString();
        session();
        m_emu.clearRequests();
    }
};

}  // namespace vlmtest
