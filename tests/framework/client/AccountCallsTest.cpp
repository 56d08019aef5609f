// The account family against the service emulator: the balance fills the
// record and the session's folder switches; a refused or failed call leaves
// both as they were.
#include <ClientTest.h>

#include <AccountBalance.h>
#include <ResultCode.h>
#include <TransferApiUtil.h>

#include <gtest/gtest.h>

#include <functional>

namespace {

const QString kBalancePage = QStringLiteral("/api/secure/accountBalance.aspx");

class AccountCallsTest : public vlmtest::EmulatorClientTest {};

TEST_F(AccountCallsTest, BalanceFillsTheRecordAndTheSessionsSwitches) {
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), KespNoError);
    session();
    // The switches are not part of the logon: clear what earlier tests left.
    api.setUserType(QStringLiteral(""));
    api.setShowHideFolder(false);
    api.setKeepFileVersion(false);
    api.setDeleteToTrash(false);
    api.setFileVersionNum(0);

    // Failures first: nothing is filled from them.
    struct Failure {
        const char* what;
        std::function<void()> arrange;
        quint64 code;
    };
    const Failure failures[] = {
        {"a refusal", [&] { m_emu.forceStatus(kBalancePage, 18, 1); }, KespNegativeCash},
        {"HTTP 500", [&] { m_emu.failWithHttp500(kBalancePage, 1); }, KespNetError},
        {"the error page", [&] { m_emu.redirectToErrorPage(kBalancePage, 1); }, KespNetError},
    };
    for (const Failure& f : failures) {
        f.arrange();
        AccountBalance untouched;
        EXPECT_EQ(TransferApiUtil::GetAccountBalance(untouched), f.code) << f.what;
        EXPECT_EQ(untouched.maxSpace(), 0u) << f.what;
        EXPECT_TRUE(untouched.userType().isNull()) << f.what;
        EXPECT_EQ(api.userType(), QStringLiteral("")) << f.what;
        EXPECT_FALSE(api.isShowHideFolder()) << f.what;
    }

    AccountBalance balance;
    ASSERT_EQ(TransferApiUtil::GetAccountBalance(balance), KespNoError);
    EXPECT_EQ(balance.maxSpace(), 2048ull << 20);
    EXPECT_EQ(balance.userType(), ann.type);
    EXPECT_EQ(api.userType(), ann.type);  // the session's copy too
    EXPECT_TRUE(balance.lastLogonDate().isValid());
    EXPECT_EQ(balance.GetFreeSpace(), balance.maxSpace() - balance.fileSpaceUsed());
    EXPECT_TRUE(api.isShowHideFolder());
    EXPECT_TRUE(api.isKeepFileVersion());
    EXPECT_TRUE(api.isDeleteToTrashFolder());
    EXPECT_EQ(api.fileVersionNum(), 5u);
}

}  // namespace
