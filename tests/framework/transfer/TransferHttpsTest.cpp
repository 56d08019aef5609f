// Certificate checks of file transfers: a download or an upload part to a TLS
// peer whose certificate comes from a test authority is refused, unless the
// setting "ExtraCAFile" names that authority; a trusted host changes nothing.
#include <CurlWrapper.h>
#include <DownloadParameter.h>
#include <FileHandle.h>
#include <Functions.h>
#include <HttpsPeerTest.h>
#include <ManageHosts.h>
#include <UploadParameter.h>

#include <gtest/gtest.h>

namespace {

class TransferHttps : public vlmtest::HttpsPeerTest {
protected:
    std::vector<Reply> replies() const override {
        return {{"/file/DF.aspx", "BEGINSTATUSCODE=\"0\" FILELENGTH=\"5\" />\r\nhello"},
                {"", "<P>RETURN_STATUS=0</P>\r\n<P>RETURN_FILEID=77</P>\r\n"}};
    }
    // Status and curl code of a download and of an upload part.
    QStringList transfer() {
        const QString file = m_dir.filePath(QStringLiteral("got.bin"));
        vlmtest::writeFile(file, {});
        DownloadParameter download;
        download.setFileHandle(FileHandle::fileHandleForWritingAtPath(file));
        const QString downloaded = CurlWrapper::DownloadURL(
            QStringLiteral("https://127.0.0.1:%1/file/DF.aspx?sesID=S1&filePath=%%5ca&startByte=0&numBytes=5")
                .arg(m_port),
            download);
        UploadParameter upload;
        upload.setHeader(QStringLiteral("Content-Type: multipart/form-data: boundary=x"));
        upload.setData(QByteArray("--x--\r\n"));
        const QString uploaded = CurlWrapper::UploadFile(
            QStringLiteral("https://127.0.0.1:%1/api/file/Upload.aspx?sesID=S1&shareID=0").arg(m_port), upload);
        auto key = [](const char* name, const QString& reply) {
            return Functions::GetValueByKey(QString::fromLatin1(name), reply);
        };
        return {key("RETURN_STATUS", downloaded), key("CurlErrorCode", downloaded), key("RETURN_STATUS", uploaded),
                key("CurlErrorCode", uploaded), QString::fromLatin1(vlmtest::readFile(file))};
    }
};

TEST_F(TransferHttps, TestAuthorityAcceptedOnlyThroughTheCASetting) {
    ManageHosts& hosts = ManageHosts::shareMnageHosts();
    hosts.clearHosts();
    hosts.addHost(QStringLiteral("127.0.0.1:%1").arg(m_port), QDateTime::currentDateTime());
    hosts.setWorkingHost(QStringLiteral("127.0.0.1:%1").arg(m_port));
    ASSERT_TRUE(hosts.isTrustHost());

    EXPECT_EQ(transfer(), (QStringList{"3", "60", "3", "60", ""}));
    m_bundle.updateSettings({{"ExtraCAFile", authorityFile()}});
    EXPECT_EQ(transfer(), (QStringList{"0", QString(), "0", QString(), "hello"}));
}

}  // namespace
