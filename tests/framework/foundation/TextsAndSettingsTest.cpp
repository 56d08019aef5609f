// Localised texts and bundle settings read from fixture bundles written by
// outside writers (python3's plistlib, a UTF-16 string table).
#include <LoadString.h>
#include <TestHome.h>
#include <VLMSetting.h>

#include <gtest/gtest.h>
#include <QFile>

namespace {

// The loader outlives each test while the bundle is new for each, so tables loaded from an earlier
// bundle have to be dropped.
class TextsAndSettings : public ::testing::Test {
protected:
    void SetUp() override { LoadString::shareLoadString().reset(); }
    void TearDown() override { LoadString::shareLoadString().reset(); }
    vlmtest::FixtureBundle bundle;
};

QByteArray utf16WithBom(const QString& text) {
    // FF FE marks little-endian UTF-16. The code units are copied as they lie in memory, two bytes
    // each, so this fits a little-endian machine.
    QByteArray out("\xFF\xFE", 2);
    out.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    return out;
}

}  // namespace

TEST_F(TextsAndSettings, ResourceTableWinsOverCommonAndDefaultsApply) {
    // One table is UTF-16 and the other UTF-8, so both encodings are read in one test. This one
    // also carries both comment styles and escapes for a code point, quotes and a line break.
    bundle.writeFile("strings/en.lproj/common.strings",
                     utf16WithBom(QString::fromUtf8("/* shared */\n\"Both\" = \"from common\";\n"
                                                    "\"OnlyCommon\" = \"caf\\U00e9 \\\"q\\\"\\n2\"; // note\n")));
    bundle.writeFile("strings/en.lproj/resource.strings",
                     "\"Both\" = \"from resource\";\n\"Unicode\" = \"\xc3\xa9t\xc3\xa9\";\n");

    // Both tables hold this key with different texts, which shows which one wins.
    EXPECT_EQ(LoadString::GetValueByKey("Both", "x"), "from resource");
    EXPECT_EQ(LoadString::GetValueByKey("OnlyCommon", "x"), QString::fromUtf8("café \"q\"\n2"));
    EXPECT_EQ(LoadString::GetValueByKey("Unicode", "x"), QString::fromUtf8("été"));

    const QString def = QStringLiteral("fallback");
    const QString got = LoadString::GetValueByKey("Missing", def);
    EXPECT_EQ(got, def);
    // The default comes back as given: null stays null and empty stays empty.
    EXPECT_TRUE(LoadString::GetValueByKey("Missing", QString()).isNull());
    EXPECT_FALSE(LoadString::GetValueByKey("Missing", QString("")).isNull());
}

TEST_F(TextsAndSettings, MissingTablesGiveDefaultsAndLoadLater) {
    EXPECT_EQ(LoadString::GetValueByKey("Key", "default"), "default");
    EXPECT_TRUE(LoadString::GetValueByKey("Key", QString()).isNull());
    // Finding no table does not count as loaded, which is what lets a later lookup try again.
    EXPECT_FALSE(LoadString::shareLoadString().IsLoaded());
    // The load is tried again at the next lookup.
    bundle.setStrings("resource", {{"Key", "late"}});
    EXPECT_EQ(LoadString::GetValueByKey("Key", "default"), "late");
    EXPECT_TRUE(LoadString::shareLoadString().IsLoaded());
}

TEST_F(TextsAndSettings, TableThatDoesNotParseAddsNothing) {
    bundle.setStrings("common", {{"Both", "from common"}});
    // Broken after its first pair: none of its pairs is taken.
    bundle.writeFile("strings/en.lproj/resource.strings",
                     "\"Both\" = \"from resource\";\n\"Only\" = \"x\"\n\"Next\" = ;\n");
    // The resource table would win if its valid first pair had been kept, so the common text
    // proves that the whole table was dropped.
    EXPECT_EQ(LoadString::GetValueByKey("Both", "d"), "from common");
    EXPECT_EQ(LoadString::GetValueByKey("Only", "d"), "d");
    // One table that parses is enough to count as loaded.
    EXPECT_TRUE(LoadString::shareLoadString().IsLoaded());
}

TEST_F(TextsAndSettings, SettingsFromPythonPlistlib) {
    const QString path = bundle.path() + "/setting.plist";
    // The shell sees the script in single quotes, so the Python strings inside use double quotes.
    const QString cmd = QStringLiteral(
                            "python3 -c 'import plistlib,sys; plistlib.dump({\"Host1\": \"127.0.0.1:8080\", "
                            "\"IgnoreTimeSpan\": \"5\", \"Count\": 7, \"Flag\": True, "
                            "\"FilterZipFileType\": [\"zip\", \"jpg\"]}, open(sys.argv[1], \"wb\"))' '%1'")
                            .arg(path);
    ASSERT_EQ(vlmtest::runCommand(cmd), 0);

    EXPECT_EQ(VLMSetting::GetSettingValueForKey("Host1", "none"), "127.0.0.1:8080");
    EXPECT_EQ(VLMSetting::GetSettingValueForKey("IgnoreTimeSpan", "3"), "5");
    // Values that are not strings come back as text: the integer 7 as "7" and True as "1".
    EXPECT_EQ(VLMSetting::GetSettingValueForKey("Count", "0"), "7");
    EXPECT_EQ(VLMSetting::GetSettingValueForKey("Flag", "0"), "1");
    EXPECT_EQ(VLMSetting::GetSettingValueForKey("Missing", "3"), "3");
    // A null default returns null without reading, even for a present key.
    EXPECT_TRUE(VLMSetting::GetSettingValueForKey("Host1", QString()).isNull());
    // Empty key, resource name or type give the default.
    EXPECT_EQ(VLMSetting::GetSettingValueForKey("", "d"), "d");
    EXPECT_EQ(VLMSetting::GetSettingValueForKey("Host1", "d", "", "plist"), "d");
    // The object getter keeps the array's structure, where the value getter returns text.
    EXPECT_EQ(VLMSetting::GetSettingObjectForKey("FilterZipFileType").toStringList(), (QStringList{"zip", "jpg"}));

    // Read afresh at every call: an edit takes effect at the next read.
    bundle.updateSettings({{"IgnoreTimeSpan", "9"}});
    EXPECT_EQ(VLMSetting::GetSettingValueForKey("IgnoreTimeSpan", "3"), "9");
}

TEST_F(TextsAndSettings, UnreadableSettingsFileGivesDefaults) {
    bundle.writeFile("setting.plist", "not a property list");
    // A file that does not parse is treated like a missing key, so the caller's default comes
    // back.
    EXPECT_EQ(VLMSetting::GetSettingValueForKey("Host1", "h"), "h");
}

// No fixture bundle is made, so the shipped file is read. The default "x" differs from "1", so the
// test cannot pass on the default.
TEST(ShippedResources, SettingsFileIsReadable) { EXPECT_EQ(VLMSetting::GetSettingValueForKey("DebugLog", "x"), "1"); }
