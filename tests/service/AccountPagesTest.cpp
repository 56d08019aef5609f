// The account balance, over HTTP.
#include <gtest/gtest.h>

#include "ServiceTestSupport.h"

using namespace svctest;

namespace {

std::string balance(const vlmtest::Emulator& emu, const std::string& sid) {
    return post(emu, "/api/secure/accountBalance.aspx", "sesID=" + sid + "&action=refresh&srcID=0&refID=0", sid).body;
}

}  // namespace

TEST(AccountPages, AccountBalanceReportsTheStoredAccount) {
    vlmtest::Emulator emu;
    const std::string sid = logon(emu, emu.normalUser());
    const std::string r = balance(emu, sid);
    EXPECT_EQ(value(r, "RETURN_STATUS"), "0");
    EXPECT_EQ(value(r, "RETURN_MAXSPACE"), std::to_string(2048LL << 20));
    // Files of the seed: 26 + 8 + 8 + 70000 + 6 + 17 + 8 + 5 + 20 + 12 + 25 + 17 bytes in 12 files.
    EXPECT_EQ(value(r, "RETURN_FILESPACEUSED"), "70152");
    EXPECT_EQ(value(r, "RETURN_TOTALFILES"), "12");
    EXPECT_EQ(value(r, "RETURN_USERTYPE"), "P");
    EXPECT_EQ(value(r, "RETURN_TOTALLOGONTIMES"), "1");
    EXPECT_EQ(value(r, "RETURN_DELETEFILETOTRASHFOLDER"), "Y");
    EXPECT_EQ(value(r, "RETURN_LASTLOGONDATE").size(), 19u);
    // The seed's own values, none of them a client default.
    EXPECT_EQ(value(r, "RETURN_CASHBALANCE"), "12.50");
    EXPECT_EQ(value(r, "RETURN_SVCCOUPONBALANCE"), "3.25");
    EXPECT_EQ(value(r, "RETURN_PRODCOUPONBALANCE"), "0.75");
    EXPECT_EQ(value(r, "RETURN_CREDITLINE"), "100.50");
    EXPECT_EQ(value(r, "RETURN_TOTALPOINTS"), "42.75");
    EXPECT_EQ(value(r, "RETURN_MAXSUBITEMS"), "250");
    EXPECT_EQ(value(r, "RETURN_MAXDOWNLOADBYTES"), std::to_string(700LL << 20));
}
