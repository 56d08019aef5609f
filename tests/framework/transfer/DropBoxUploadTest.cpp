// The drop box (logs sent to support): its address, and uploads through it
// against the service emulator.
#include <ClientTest.h>

#include <ProgressCallback.h>
#include <ResultCode.h>
#include <TransferApiUtil.h>
#include <TransferInfo.h>
#include <UploadFileInfo.h>

#include <gtest/gtest.h>

#include <QMap>
#include <QTemporaryDir>

namespace {

const QString kDropBoxPage = QStringLiteral("/api/file/Upload_dropbox.aspx");
const QString kFolder = QStringLiteral("ann\\DedOD 2024-05-01 10-00-00");

// The query of an address, each value decoded.
QMap<QString, QString> queryOf(const QString& address) {
    QMap<QString, QString> out;
    const QString query = address.mid(address.indexOf(QLatin1Char('?')) + 1);
    for (const QString& pair : query.split(QLatin1Char('&'))) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        out.insert(pair.left(eq), TransferApiUtil::DecodeURL(pair.mid(eq + 1)));
    }
    return out;
}

class DropBox : public vlmtest::EmulatorClientTest {
protected:
    void SetUp() override {
        EmulatorClientTest::SetUp();
        const vlmtest::EmulatorUser ann = m_emu.normalUser();
        ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), KespNoError);
        m_user = ann.name;
        session();
    }

    QTemporaryDir m_dir;
    QString m_user;
};

}  // namespace

TEST_F(DropBox, TheAddressCarriesEveryValueEscaped) {
    TransferApiUtil& self = TransferApiUtil::shareTransferApiUtil();
    const QString customer = self.customerID();
    // Names with the characters that would cut the address or change a value.
    for (const char* name : {"ann", "a&b=c", "x#y", "p+q r", "50%"}) {
        SCOPED_TRACE(name);
        self.setUserName(QString::fromUtf8(name));
        for (bool zip : {false, true}) {
            const QString address = TransferApiUtil::getURLAfterLogon(true, kFolder + QStringLiteral(" #1&2"), false, zip);
            ASSERT_TRUE(address.contains(kDropBoxPage)) << address.toStdString();
            EXPECT_FALSE(address.contains(QLatin1Char('#')));
            const QMap<QString, QString> q = queryOf(address);
            EXPECT_EQ(q.value(QStringLiteral("sesID")), self.sessionID());
            EXPECT_EQ(q.value(QStringLiteral("dropboxID")), QStringLiteral("support"));
            EXPECT_EQ(q.value(QStringLiteral("Name")), QString::fromUtf8(name));
            EXPECT_EQ(q.value(QStringLiteral("Subfolder")), kFolder + QStringLiteral(" #1&2"));
            EXPECT_EQ(q.value(QStringLiteral("uniqueID")), customer);
            EXPECT_EQ(q.contains(QStringLiteral("compress")), zip);
        }
    }
    self.setUserName(m_user);
}
