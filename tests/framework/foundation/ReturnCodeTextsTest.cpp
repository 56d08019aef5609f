// Texts of result codes, user types and permission levels.
#include <LoadString.h>
#include <TestHome.h>
#include <TransferApiUtil.h>

#include <gtest/gtest.h>

namespace {
// The text loader and the API object are shared by the whole process, so each test starts and ends
// by putting back what it touches.
class CodeTexts : public ::testing::Test {
protected:
    void SetUp() override {
        LoadString::shareLoadString().reset();
        bundle.setStrings("resource", {{"KespNetError", "Network failure."},
                                       {"SubUserNeedTwoFactorAuthentication", "Use %@ to confirm."},
                                       {"IDS_PERMFULLACCESS", "Everything"}});
        TransferApiUtil::shareTransferApiUtil().setCurrentProductName("Velmora Pro");
    }
    void TearDown() override {
        // A user type left behind would give the next test a text where it expects null.
        LoadString::shareLoadString().reset();
        TransferApiUtil::shareTransferApiUtil().setUserType(QString());
    }
    vlmtest::FixtureBundle bundle;
};
}  // namespace

TEST_F(CodeTexts, ResultCodes) {
    const struct {
        quint64 code;
        const char* text;
    } cases[] = {
        {3, "Network failure."},
        {0, "KespNoError"},  // missing key: the key itself is shown
        {62, "UserNotExist"},
        {301, "KespUserNotExist"},
        {2, "Error code: 2"},
        {16, "Error code: 16"},
        {1000, "Error code: 1000"},
        {105, ""},
        {106, "Use Velmora Pro to confirm."},
    };
    // The fixture holds the texts of 3 and 106 only. Code 0 has a key without a text, so the key
    // comes back, while 2, 16 and 1000 have no key and give the number. For 106 the product name
    // from SetUp fills the "%@".
    for (const auto& c : cases) EXPECT_EQ(TransferApiUtil::stringWithReturnCode(c.code), c.text) << c.code;
    // Comparing with "" also passes for a null string, so this separate check is what pins empty
    // but not null.
    EXPECT_FALSE(TransferApiUtil::stringWithReturnCode(105).isNull());
}

TEST_F(CodeTexts, UserTypes) {
    EXPECT_EQ(TransferApiUtil::stringWithUserType("f"), "Free Member");
    EXPECT_EQ(TransferApiUtil::stringWithUserType("A"), "Administrator");
    // An unknown letter gives null, and so does an empty argument while no user type is stored.
    EXPECT_TRUE(TransferApiUtil::stringWithUserType("Z").isNull());
    EXPECT_TRUE(TransferApiUtil::stringWithUserType("").isNull());
    TransferApiUtil::shareTransferApiUtil().setUserType("L");
    // An empty argument stands for the stored type, here "L".
    EXPECT_EQ(TransferApiUtil::stringWithUserType(""), "Paid Sub Group Administrator");
}

TEST_F(CodeTexts, Permissions) {
    const struct {
        float level;
        const char* text;
    } cases[] = {
        {6.5f, "Add/Edit"},
        {6.4f, "Add/Upload Files"},
        {6.9f, "Add/Upload Files"},
        {6.0f, "Add/Upload Files"},
        {7.0f, "Everything"},
        {7.5f, "Everything"},
        {0.0f, "No Access"},
        {3.0f, "Read/Download File only"},
        {-1.0f, ""},
        {8.0f, ""},
        {100.0f, ""},
    };
    // 6.5 is matched exactly; other fractions are cut off, so 6.4 and 6.9 both read as 6 and 7.5
    // as 7. Below 0 and from 8 up the text is empty.
    for (const auto& c : cases) EXPECT_EQ(TransferApiUtil::stringWithPermission(c.level), c.text) << c.level;
}

TEST(ShippedStringTables, EveryResultCodeHasAnEnglishText) {
    // No fixture bundle is made here, so the lookups reach the shipped tables once earlier loads
    // are dropped.
    LoadString::shareLoadString().reset();
    for (quint64 code : {0,  1,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,  18,  21,
                         22, 23, 51, 52, 62, 63, 65, 66, 67, 74, 77, 78, 79, 80, 201, 301, 401}) {
        const QString text = TransferApiUtil::stringWithReturnCode(code);
        EXPECT_FALSE(text.isEmpty()) << code;
        // A missing text shows its key, which is not empty, so the check above would not notice
        // it.
        EXPECT_FALSE(text.startsWith("Kesp")) << code << " shows its key";
    }
    EXPECT_FALSE(TransferApiUtil::stringWithReturnCode(106).isEmpty());
}
