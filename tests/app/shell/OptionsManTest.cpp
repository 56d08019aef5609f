/*
 * Checks how the options store behaves against a real property list in a temporary home. The
 * fixture gives the tests a home and a string bundle, and resets the shared string table around
 * each test, since the path of the options file depends on a string from it. The tests write a
 * property list, query or change it through private and shared stores, then read the file back,
 * once with an independent Python reader. What is checked is the defaults, the merging of saves
 * from two stores, the stored types, the folder's permissions and the choice of path.
 */
#include "shell/OptionsMan.h"

#include <LoadString.h>
#include <PropertyList.h>
#include <TestHome.h>

#include <gtest/gtest.h>
#include <QFile>
#include <QFileInfo>

namespace {

class OptionsManTest : public ::testing::Test {
protected:
    // The string table is shared by the whole process, so text left in it by an earlier test would
    // otherwise decide the folder in getOptionsFile().
    void SetUp() override { LoadString::shareLoadString().reset(); }
    // Runs while home and bundle still exist, since gtest destroys the fixture's members after
    // TearDown.
    void TearDown() override { LoadString::shareLoadString().reset(); }

    // The expected path spelled out by hand, so that it can be compared with getOptionsFile()
    // instead of being derived from it.
    QString file() const { return home.dataHome() + "/Velmora/Options/FileManager/Options.plist"; }
    // Returns void because gtest's ASSERT macros need that; a failure ends this helper and not the
    // test that called it.
    void writeOptions(const QVariantMap& root) {
        ASSERT_TRUE(vlm::plist::writeFile(OptionsMan::getOptionsFile(), root));
    }
    // Reads the disk directly, past any OptionsMan, so a value still held in a store's memory
    // cannot pass for a saved one.
    QVariantMap stored() const { return vlm::plist::readFile(file()).toMap(); }

    vlmtest::TestHome home;
    vlmtest::FixtureBundle bundle;
};

// Filled by position in answersOf() and in the rows of the table, so a field added or moved here
// must be added or moved in both.
struct Answers {
    bool autoSchedule;
    quint64 minutes;
    bool cachedList, syncPerform, lockFile, autoRun, useSSL, firstLogon, existSysOption, existSSL;
};

Answers answersOf(const OptionsMan& o) {
    return {o.IsAutoStartScheduleAfterMinutes(),
            o.intervalMinutes(),
            o.IsSupportCachedList(),
            o.IsSupportSyncPerform(),
            o.IsSupportLockFlie(),
            o.IsAutoRun(),
            o.IsUseSSL(),
            o.IsFirstLogon(),
            o.IsExistSysOption(),
            o.IsExistSSL()};
}

}  // namespace

// One table of every query over the states of the file. The two switches of
// sync and locks answer YES until the file says otherwise: without options
// (a first start) as when only their keys are missing.
TEST_F(OptionsManTest, EveryQueryOverTheStatesOfTheFile) {
    // Each value differs from the answer given without a file, for example 15 minutes against 1,
    // so a query that ignored the file would fail in its column.
    const QVariantMap full{
        {"MyOptions", QVariantMap{{"AutoScheduleType", false},
                                  {"Minutes", 15},
                                  {"SupportCachedList", true},
                                  {"SupportSyncPerform", false},
                                  {"SupportLockFile", false}}},
        {"SystemOptions", QVariantMap{{"AutoRunLogon", true}, {"UseSSL", true}}},
        {"EventLog", QVariantMap()},
        {"FirstLogonKey", QVariantMap{{"FirstLogonKey", true}}},
    };
    // Separates a missing section from a missing key: IsExistSysOption() turns true because the
    // section is there, while IsExistSSL() stays false because UseSSL is not.
    const QVariantMap sectionsOnly{{"MyOptions", QVariantMap()},
                                   {"SystemOptions", QVariantMap()},
                                   {"EventLog", QVariantMap()},
                                   {"FirstLogonKey", QVariantMap()}};
    enum class State { NoFile, ZeroBytes, NotAPropertyList, EmptyDictionary, SectionsWithoutKeys, Full };
    const struct {
        State state;
        const char* what;
        Answers expected;
    } cases[] = {
        // schedule, minutes, cached, sync, lock, autorun, ssl, first, sysOption, ssl key
        {State::NoFile, "no file", {true, 1, false, true, true, false, false, false, false, false}},
        {State::ZeroBytes, "empty file", {true, 1, false, true, true, false, false, false, false, false}},
        {State::NotAPropertyList, "damaged file", {true, 1, false, true, true, false, false, false, false, false}},
        {State::EmptyDictionary, "no sections", {true, 1, false, true, true, false, false, false, false, false}},
        {State::SectionsWithoutKeys, "keys missing", {true, 1, false, true, true, false, false, false, true, false}},
        {State::Full, "full file", {false, 15, true, false, false, true, true, true, true, true}},
    };
    for (const auto& c : cases) {
        // Each state starts from no file; without this the NoFile case would depend on what stood
        // before it in the table.
        QFile::remove(OptionsMan::getOptionsFile());
        switch (c.state) {
            case State::NoFile:
                break;
            case State::ZeroBytes:
                ASSERT_TRUE(vlmtest::writeFile(OptionsMan::getOptionsFile(), ""));
                break;
            case State::NotAPropertyList:
                // The dictionary and the list are never closed and the key has no value, so the
                // text starts like a property list but cannot be parsed as one.
                ASSERT_TRUE(vlmtest::writeFile(OptionsMan::getOptionsFile(), "<plist><dict><key>x</key>"));
                break;
            case State::EmptyDictionary:
                writeOptions(QVariantMap());
                break;
            case State::SectionsWithoutKeys:
                writeOptions(sectionsOnly);
                break;
            case State::Full:
                writeOptions(full);
                break;
        }
        // A new store for each state, so no answer can be left over from the file of the state
        // before.
        const OptionsMan options;
        const Answers a = answersOf(options);
        const Answers& e = c.expected;
        EXPECT_EQ(a.autoSchedule, e.autoSchedule) << c.what;
        EXPECT_EQ(a.minutes, e.minutes) << c.what;
        EXPECT_EQ(a.cachedList, e.cachedList) << c.what;
        EXPECT_EQ(a.syncPerform, e.syncPerform) << c.what;
        EXPECT_EQ(a.lockFile, e.lockFile) << c.what;
        EXPECT_EQ(a.autoRun, e.autoRun) << c.what;
        EXPECT_EQ(a.useSSL, e.useSSL) << c.what;
        EXPECT_EQ(a.firstLogon, e.firstLogon) << c.what;
        EXPECT_EQ(a.existSysOption, e.existSysOption) << c.what;
        EXPECT_EQ(a.existSSL, e.existSSL) << c.what;
    }
}

// The system options page saves through a private store; the shared store,
// loaded before, must not bring the old value back when My Options saves.
TEST_F(OptionsManTest, APrivateSaveSurvivesTheSharedStoresNextSave) {
    writeOptions({{"MyOptions", QVariantMap{{"SupportSyncPerform", true}}},
                  {"SystemOptions", QVariantMap{{"UseSSL", true}, {"AutoRunLogon", true}}}});
    // The shared store outlives a single test, so it is loaded explicitly to take up the file just
    // written.
    OptionsMan& shared = OptionsMan::shareOptionsMan();
    shared.LoadOptions();
    ASSERT_TRUE(shared.IsUseSSL());
    shared.setSupportFileLock(false);  // set on the shared store, not saved yet

    {
        // A second store with its own copy of the options; the block ends its life before the
        // shared store is asked again.
        OptionsMan systemPage;
        systemPage.SetUseSSL(false);
        ASSERT_TRUE(systemPage.SaveOptions());
    }
    // No LoadOptions() was called on the shared store in between: the private save itself has to
    // reach it.
    EXPECT_FALSE(shared.IsUseSSL());
    EXPECT_FALSE(shared.IsSupportLockFlie());  // the unsaved change is still there

    shared.setSupportSyncPerform(false);  // My Options
    // This save must combine three sources: the UseSSL saved by the other store, the lock switch
    // set before that save, and the sync switch set after it.
    ASSERT_TRUE(shared.SaveOptions());
    const QVariantMap root = stored();
    EXPECT_EQ(root["SystemOptions"].toMap()["UseSSL"], QVariant(false));
    // Neither store touched this key, so it shows that saving one key of a section keeps its
    // neighbours.
    EXPECT_EQ(root["SystemOptions"].toMap()["AutoRunLogon"], QVariant(true));
    EXPECT_EQ(root["MyOptions"].toMap()["SupportSyncPerform"], QVariant(false));
    EXPECT_EQ(root["MyOptions"].toMap()["SupportLockFile"], QVariant(false));
    shared.LoadOptions();
}

// The file as another reader sees it: booleans and an integer, reserved keys
// left as they were, a private folder; every setter works without a file.
TEST_F(OptionsManTest, TheFileHoldsBooleansAndAnIntegerThatOtherReadersRead) {
    writeOptions({{"MyOptions", QVariantMap{{"CacheSize", 500}, {"ReportEmail", "me@example.com"}}}});
    {
        OptionsMan options;
        options.SetIntervalMinutes(30);
        options.SetAutoStartScheduleAfterMinutes(false);
        options.setSupportCachedList(true);
        options.SetAutoRun(true);
        ASSERT_TRUE(options.SaveOptions());
    }
    QByteArray out;
    // Python's bool is a subclass of int, so the script compares the exact type for Minutes, and
    // uses "is" for the switches so that a stored 0 or 1 would fail.
    const QString script =
        "import plistlib,sys\n"
        "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
        "m = d['MyOptions']\n"
        "assert type(m['Minutes']) is int and m['Minutes'] == 30, m\n"
        "assert m['AutoScheduleType'] is False and m['SupportCachedList'] is True, m\n"
        "assert d['SystemOptions']['AutoRunLogon'] is True, d\n"
        "assert m['CacheSize'] == 500 and m['ReportEmail'] == 'me@example.com', m\n"
        "print('ok')\n";
    ASSERT_TRUE(vlmtest::writeFile(home.path() + "/check.py", script.toUtf8()));
    // Standard error is merged into the output, so a failed assertion in the script shows its
    // dictionary in the test's message.
    EXPECT_EQ(vlmtest::runCommand("python3 '" + home.path() + "/check.py' '" + file() + "' 2>&1", &out), 0)
        << out.constData();
    // The inner QFileInfo gives the folder that holds the file; neither the group nor others may
    // have read permission on it.
    EXPECT_EQ(QFileInfo(QFileInfo(file()).path()).permissions() & (QFile::ReadOther | QFile::ReadGroup),
              QFile::Permissions());

    // With no file, each setter makes the options first.
    QFile::remove(file());
    // The lambdas capture nothing, which is what lets them convert to plain function pointers.
    const struct {
        const char* what;
        void (*set)(OptionsMan&);
        bool (*check)(const OptionsMan&);
    } setters[] = {
        // The two switches are on without a file: what is checked is that
        // turning them off is kept.
        {"sync", [](OptionsMan& o) { o.setSupportSyncPerform(false); },
         [](const OptionsMan& o) { return !o.IsSupportSyncPerform(); }},
        {"lock", [](OptionsMan& o) { o.setSupportFileLock(false); },
         [](const OptionsMan& o) { return !o.IsSupportLockFlie(); }},
        {"first", [](OptionsMan& o) { o.SetFirstLog(true); }, [](const OptionsMan& o) { return o.IsFirstLogon(); }},
        {"ssl", [](OptionsMan& o) { o.SetUseSSL(true); }, [](const OptionsMan& o) { return o.IsUseSSL(); }},
    };
    for (const auto& s : setters) {
        OptionsMan options;
        // The check must fail before the setter runs, or its success afterwards would prove
        // nothing.
        ASSERT_FALSE(s.check(options)) << s.what;
        s.set(options);
        EXPECT_TRUE(s.check(options)) << s.what;
        EXPECT_TRUE(options.SaveOptions()) << s.what;
        // A new store has only the saved file to go by, so this tells a saved value from one held
        // in memory.
        EXPECT_TRUE(s.check(OptionsMan())) << s.what;
        // The next setter has to start without a file again.
        QFile::remove(file());
    }

    // The product folder follows its text, unless that is no single name.
    bundle.setStrings("resource", {{"CacheRootFolderName", "Other"}});
    // The table has to be reset after the bundle changes, so that the new folder name is looked up
    // again.
    LoadString::shareLoadString().reset();
    EXPECT_EQ(OptionsMan::getOptionsFile(), home.dataHome() + "/Other/Options/FileManager/Options.plist");
    // A name with separators and parent steps could lead out of the data folder, so the path is
    // expected to fall back to the default folder.
    bundle.setStrings("resource", {{"CacheRootFolderName", "../../etc"}});
    LoadString::shareLoadString().reset();
    EXPECT_EQ(OptionsMan::getOptionsFile(), file());
}
