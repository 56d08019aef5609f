// The foundation reads the logged-on customer through hooks that the service
// client installs when it is created.
#include <Functions.h>
#include <LoadString.h>
#include <PasswordMan.h>
#include <TestHome.h>
#include <TransferApiUtil.h>
#include <XdgPaths.h>

#include <gtest/gtest.h>
#include <QFileInfo>

TEST(SessionHooks, PasswordStoreUsesTheSessionsCustomer) {
    vlmtest::TestHome home;
    vlmtest::FixtureBundle bundle;
    bundle.setSettings({{"PasswordStoreKey", "hook-test-key"}});
    TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    // Set before the store is built: PasswordMan gets no id here, yet its file must be named after
    // 4711.
    api.setCustomerID(QStringLiteral("4711"));

    PasswordMan store;
    ASSERT_TRUE(store.SetPathPassword(QStringLiteral("/My Documents/My Encrypted Data/a.txt"), "secret"));
    const QString folder = vlm::xdg::applicationSupport() + "/Velmora/GlobalData";
    EXPECT_TRUE(QFileInfo::exists(folder + "/4711pathData.dat"));
    QByteArray back;
    // A second store, told the id outright, must find the same file and read the password back.
    EXPECT_TRUE(PasswordMan(QStringLiteral("4711"))
                    .GetPathPassword(QStringLiteral("/My Documents/My Encrypted Data/a.txt"), back));
    EXPECT_EQ(back, "secret");

    // The shared client outlives this test, so the id is cleared for whatever runs next in the
    // process.
    api.setCustomerID(QStringLiteral(""));
}
