// Certificate checks of the transport: a TLS peer whose certificate comes from
// a test authority is refused, unless the setting "ExtraCAFile" names that
// authority. Nothing else (a trusted host, DebugHost) relaxes the check.
#include <CurlWrapper.h>
#include <Functions.h>
#include <HttpsPeerTest.h>
#include <ManageHosts.h>

#include <gtest/gtest.h>

namespace {

class HttpsTest : public vlmtest::HttpsPeerTest {
protected:
    std::vector<Reply> replies() const override {
        return {{"", "<P>RETURN_STATUS=0</P>\r\n<P>RETURN_SECURE=yes</P>\r\n"}};
    }
    QString request() {
        return CurlWrapper::GetURLReturnValue(QStringLiteral("https://127.0.0.1:%1/api/x.aspx?a=1").arg(m_port));
    }
};

}  // namespace

TEST_F(HttpsTest, TestAuthorityAcceptedOnlyThroughTheCASetting) {
    // The host counts as trusted (never probed): that does not relax TLS.
    ManageHosts& hosts = ManageHosts::shareMnageHosts();
    hosts.clearHosts();
    hosts.addHost(QStringLiteral("127.0.0.1:%1").arg(m_port), QDateTime::currentDateTime());
    hosts.setWorkingHost(QStringLiteral("127.0.0.1:%1").arg(m_port));
    ASSERT_TRUE(hosts.isTrustHost());

    const QString refused = request();
    EXPECT_EQ(Functions::GetValueByKey(QStringLiteral("RETURN_STATUS"), refused), "3");
    EXPECT_EQ(Functions::GetValueByKey(QStringLiteral("CurlErrorCode"), refused), "60") << refused.toStdString();

    m_bundle.updateSettings({{"ExtraCAFile", authorityFile()}});
    const QString accepted = request();
    EXPECT_EQ(Functions::GetValueByKey(QStringLiteral("RETURN_STATUS"), accepted), "0") << accepted.toStdString();
    EXPECT_EQ(Functions::GetValueByKey(QStringLiteral("RETURN_SECURE"), accepted), "yes");

    m_bundle.updateSettings({{"ExtraCAFile", ""}});
    EXPECT_EQ(Functions::GetValueByKey(QStringLiteral("CurlErrorCode"), request()), "60")
        << "a kept connection must not carry the authority over";
}
