/*
 * Shared steps of the upload tests: seeded bytes, the reading of one field from a logged request,
 * a logon that notes its user, and uploads whose stored bytes can be fetched again. logOn must
 * come before storedPath and stored, since both look under m_user, which logOn fills.
 */
#include "UploadTestFixture.h"

#include <ResultCode.h>
#include <TransferApiUtil.h>
#include <TransferInfo.h>
#include <UploadFileInfo.h>

#include <QRandomGenerator>
#include <QRegularExpression>

#include <cstring>

namespace vlmtest {
namespace upload {

QByteArray randomBytes(qsizetype n, quint32 seed) {
    QRandomGenerator gen(seed);
    QByteArray b(n, Qt::Uninitialized);
    qsizetype i = 0;
    for (; i + 4 <= n; i += 4) {
        const quint32 v = gen.generate();
        std::memcpy(b.data() + i, &v, 4);
    }
    // The tail: the low bytes of one more value.
    const quint32 v = gen.generate();
    // For n = 6 the loop above ends at i = 4, so b[4] and b[5] take the two low bytes of v.
    for (qsizetype k = 0; i + k < n; ++k) b[i + k] = char(v >> (8 * k));
    return b;
}

QString field(const EmulatorRequest& request, const char* name) {
    // The value runs to the first CR, so one with a line break inside does not match.
    const QRegularExpression re(QStringLiteral("name=\"%1\"\\r\\n\\r\\n([^\\r]*)\\r\\n").arg(QLatin1String(name)));
    const QRegularExpressionMatch m = re.match(QString::fromUtf8(request.body));
    return m.hasMatch() ? m.captured(1) : QString();
}

}  // namespace upload

void UploadTest::logOn(const EmulatorUser& user) {
    // A failed logon returns here and leaves m_user as it was.
    ASSERT_EQ(TransferApiUtil::Logon(user.name, user.password), KespNoError);
    m_user = user.name;
    session();
}

void UploadTest::logOn() { logOn(m_emu.normalUser()); }

void UploadTest::setting(const char* key, const char* value) {
    m_bundle.updateSettings({{QString::fromLatin1(key), QString::fromLatin1(value)}});
}

QString UploadTest::local(const QString& name, const QByteArray& bytes) {
    const QString path = m_dir.filePath(name);
    EXPECT_TRUE(writeFile(path, bytes));
    return path;
}

quint64 UploadTest::upload(const QString& locFile, const QString& svrFile,
                           std::shared_ptr<TrueProgressCallback> progress) {
    TransferInfo info;
    info.setLocFile(locFile);
    info.setSvrFile(svrFile);
    info.setProgress(std::move(progress));
    UploadFileInfo uploadInfo;
    return TransferApiUtil::UploadFile(&info, &uploadInfo);
}

QString UploadTest::storedPath(const QString& servicePath) const {
    QString path = servicePath;
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return m_emu.storedFilePath(m_user, path);
}

QByteArray UploadTest::stored(const QString& servicePath) const {
    const QString path = storedPath(servicePath);
    // An empty path gives a null array, which tests check with isNull().
    return path.isEmpty() ? QByteArray() : readFile(path);
}

}  // namespace vlmtest
