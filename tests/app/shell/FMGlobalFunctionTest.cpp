/*
 * Checks the helpers of FMGlobalFunction against written-out results: file comparison, texts and
 * web addresses, per-user paths, glob filters, mount points and the event log. The tests share one
 * fixture, which gives them a home folder of their own and the customer id 123, and afterwards
 * puts the process-wide objects back. Many helpers read such objects when called, so a test first
 * sets the customer id, service reply, string bundle or mount table and only then calls. A new
 * string bundle takes effect after LoadString is reset, and a ScriptedPresenter needs its answer
 * before the call that asks. Most tests run a table of cases, printing the failing case's input.
 */
#include "shell/FMGlobalFunction.h"

#include <APISettings.h>
#include <LoadString.h>
#include <ManageDebugLog.h>
#include <PropertyList.h>
#include <QtPrinters.h>
#include <ScriptedPresenter.h>
#include <TestHome.h>
#include <TransferApiUtil.h>

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// GoogleTest builds a new fixture object for a test, so the home is new each time, while the
// singletons live on for the whole process. What a test changes in them must therefore be undone
// in TearDown, or the next test would start from it.
class FMGlobalFunctionTest : public ::testing::Test {
protected:
    void SetUp() override {
        LoadString::shareLoadString().reset();
        TransferApiUtil::shareTransferApiUtil().setCustomerID("123");
    }
    void TearDown() override {
        // The wait comes first, while the home folder still exists: the member `home` is destroyed
        // only after TearDown has returned.
        ManageDebugLog::shareManageDebugLog().waitUntilWritten(5000);
        TransferApiUtil::shareTransferApiUtil().setCustomerID("");
        TransferApiUtil::shareTransferApiUtil().setParentID("");
        TransferApiUtil::shareTransferApiUtil().setUserName("");
        APISettings::sharedInstance().reset();
        // A null path means the process's own mount table again, so a later test does not look for
        // a table in a home that is gone.
        FMGlobalFunction::setMountInfoPath(QString());
        LoadString::shareLoadString().reset();
    }
    // The expected folder under the default names. It is only put together here, not created, and
    // does not follow a string bundle that renames folders; tests with such a bundle spell their
    // paths out.
    QString global() const { return home.dataHome() + "/Velmora/GlobalData"; }

    vlmtest::TestHome home;
};

}  // namespace

// Equal sizes with dates at most the span apart, or an hour apart within the
// span, are the same file; otherwise the newer side, then the larger one.
TEST_F(FMGlobalFunctionTest, CheckFileSameOverTheSpanAndTheHour) {
    const QDateTime local = QDateTime::fromSecsSinceEpoch(1700000000);
    // A result of 0 means the same file, 1 that the server's side wins and 2 that the local side
    // wins. The three columns are the results for equal sizes, for a server file one byte larger
    // and for a local file one byte larger.
    const struct {
        int seconds;  // server minus local
        int sameSize, serverLarger, localLarger;
    } cases[] = {
        {0, 0, 1, 2},     {3, 0, 1, 2},    {-3, 0, 1, 2},   {4, 1, 1, 1},    {-4, 2, 2, 2},
        {10, 1, 1, 1},    {-10, 2, 2, 2},  {3596, 1, 1, 1}, {3597, 0, 1, 2}, {3600, 0, 1, 2},
        {-3600, 0, 2, 2}, {3603, 0, 1, 2}, {3604, 1, 1, 1},
    };
    // The span is 3 seconds on both sides of zero and of the hour: 3597 and 3603 still count as an
    // hour apart, 3596 and 3604 do not. Where the dates count as equal, the larger size decides.
    // The row -3600 differs from +3600: with unequal sizes the newer local file wins, even when
    // the server's is larger.
    for (const auto& c : cases) {
        const QDateTime server = local.addSecs(c.seconds);
        EXPECT_EQ(FMGlobalFunction::checkFileSame(server, 100, local, 100), c.sameSize) << c.seconds;
        EXPECT_EQ(FMGlobalFunction::checkFileSame(server, 101, local, 100), c.serverLarger) << c.seconds;
        EXPECT_EQ(FMGlobalFunction::checkFileSame(server, 100, local, 101), c.localLarger) << c.seconds;
    }
    // Fractions: 3.5 s is beyond the span, but its whole seconds are not.
    EXPECT_EQ(FMGlobalFunction::checkFileSame(local.addMSecs(3500), 100, local, 100), 0);
    // The same half second the other way does count: -3.5 s gives the result of the row -4, while
    // +3.5 s gave that of the row 3, as whole seconds rounded down would.
    EXPECT_EQ(FMGlobalFunction::checkFileSame(local.addMSecs(-3500), 100, local, 100), 2);
}

TEST_F(FMGlobalFunctionTest, TextsAndAddresses) {
    // 25 characters is the longest title left whole. From 26 on, the first 11 and the last 11 are
    // kept around "...", which makes 25 again; the 30 characters of `title` lose their 8 in the
    // middle.
    EXPECT_EQ(FMGlobalFunction::formatMenuTitle(QString(25, 'a')), QString(25, 'a'));
    const QString title = "abcdefghijk-middle-ABCDEFGHIJK";
    EXPECT_EQ(FMGlobalFunction::formatMenuTitle(title.left(26)), "abcdefghijk...dle-ABCDEFG");
    EXPECT_EQ(FMGlobalFunction::formatMenuTitle(title.left(26)).size(), 25);
    EXPECT_EQ(FMGlobalFunction::formatMenuTitle(title), "abcdefghijk...ABCDEFGHIJK");
    EXPECT_FALSE(FMGlobalFunction::formatMenuTitle(QString()).isNull());

    const struct {
        const char* path;
        const char* encoded;
    } urls[] = {
        {"a/b c", "a/b c"},
        {"100%&#,", "100vlmpercentvlmandvlmpoundvlmcomma"},
        {"%26", "vlmpercent26"},  // "%" first: an escape in a name is not read as one
        {",&", "vlmcommavlmand"},
    };
    for (const auto& u : urls) EXPECT_EQ(FMGlobalFunction::encodeURLPath(u.path), u.encoded) << u.path;

    // The fraction is cut, not rounded: 7.9 still reads as level 7, whereas 8.0 is past the last
    // named level. Numbers outside the levels give an empty text.
    EXPECT_EQ(FMGlobalFunction::getServerPermissionLevel(6.5f), "Add/Edit");
    EXPECT_EQ(FMGlobalFunction::getServerPermissionLevel(7.9f), "Full Access");
    EXPECT_EQ(FMGlobalFunction::getServerPermissionLevel(0.0f), "No Access");
    EXPECT_EQ(FMGlobalFunction::getServerPermissionLevel(8.0f), "");
    EXPECT_EQ(FMGlobalFunction::getServerPermissionLevel(-2.0f), "");

    // The delete question: the path stays text in the string-table format.
    vlmtest::ScriptedPresenter presenter;
    presenter.answer(2);  // "No"
    // The 4 is the function's own code for this choice, not the number given to the presenter.
    EXPECT_EQ(FMGlobalFunction::showMessageForDeleteSyncPath("/a/100% %@", true), 4);
    // An ASSERT, because the next lines read element 0, which would be out of range if no question
    // had been shown.
    ASSERT_EQ(presenter.shown().size(), 1u);
    EXPECT_EQ(presenter.shown()[0].informative,
              "The folder /a/100% %@ is synchronised with the server. Do you want to delete it?");
    EXPECT_EQ(presenter.shown()[0].buttons.size(), 4);
}

// Share and publish addresses: the password escaped, the service's address
// template filled by the safe formatter ("%s" and "%n" stay text).
TEST_F(FMGlobalFunctionTest, ShareAndPublishAddresses) {
    vlmtest::ScriptedPresenter presenter;
    presenter.answer(0);
    EXPECT_EQ(FMGlobalFunction::getShareURL(42, "x"), "");  // no publish address: a message instead
    ASSERT_EQ(presenter.shown().size(), 1u);
    EXPECT_EQ(presenter.shown()[0].informative, LoadString::GetValueByKey("KespNetError", ""));

    // In the addresses expected below, the publish address stands where this template has "%s",
    // "%n" is left as it is, and "%@" has become the user name "jo%@" with its "%" written as
    // vlmpercent.
    APISettings::sharedInstance().fillWithReply(
        "<P>RETURN_STATUS=0</P>\r\n<P>RETURN_PUBLISHURL=https://pub.example</P>\r\n"
        "<P>RETURN_NORMALPUBURL=%s%n%@</P>\r\n");
    TransferApiUtil::shareTransferApiUtil().setUserName("jo%@");
    // Without a password the address is the plain folder form; with one it is the logon page with
    // the password as the last part.
    EXPECT_EQ(FMGlobalFunction::getShareURL(42, ""), "https://pub.example/folder/p42");
    // The id is the largest unsigned 64-bit number, which a signed conversion on the way would
    // turn into -1. In the password even "/" is escaped, since it would otherwise begin a new path
    // component.
    EXPECT_EQ(FMGlobalFunction::getShareURL(18446744073709551615ull, "p&w d/#%"),
              "https://pub.example/sharing/ShareLogon.aspx?key=18446744073709551615/p%26w%20d%2F%23%25");
    // A generated password holds only digits and small letters, so it must come through the
    // escaping unchanged.
    const QString generated = FMGlobalFunction::getRandPassword(12);
    EXPECT_EQ(FMGlobalFunction::getShareURL(7, generated),
              "https://pub.example/sharing/ShareLogon.aspx?key=7/" + generated);
    // The service's escapes, then percent-encoding of what a path may not
    // hold as it is (a blank, letters beyond ASCII, "?", quotes).
    EXPECT_EQ(FMGlobalFunction::getPublishURL("/Docs/100% sure, #1"),
              "https://pub.example%njovlmpercent@/Docs/100vlmpercent%20surevlmcomma%20vlmpound1");
    // Letters beyond ASCII become their UTF-8 bytes, three for each of the two here. The order of
    // the two steps matters: percent-encoding first would bring in new "%" signs, and a blank
    // would end up as vlmpercent20.
    EXPECT_EQ(FMGlobalFunction::getPublishURL(QStringLiteral("/Fotos 日本/\"why?\" (1);a=b:c~d")),
              "https://pub.example%njovlmpercent@/Fotos%20%E6%97%A5%E6%9C%AC/%22why%3F%22%20(1);a=b:c~d");
    // The double slash at the start of a server path is reduced to one before the path is joined
    // to the address.
    EXPECT_EQ(FMGlobalFunction::getPublishURL("//owner/share/f"), "https://pub.example%njovlmpercent@/owner/share/f");
    // Still the one message from the first call: once the publish address is known, none of the
    // later calls shows anything.
    EXPECT_EQ(presenter.shown().size(), 1u);
}

// Random values come from the system's source: no two passwords alike even
// within one second, each character one of the 36.
TEST_F(FMGlobalFunctionTest, RandomValues) {
    EXPECT_EQ(FMGlobalFunction::getRandPassword(0), "");
    EXPECT_EQ(FMGlobalFunction::getRandPassword(-1), "");
    QSet<QString> seen;
    int counts[36] = {};
    for (int i = 0; i < 200; ++i) {
        const QString password = FMGlobalFunction::getRandPassword(16);
        ASSERT_TRUE(QRegularExpression("^[0-9a-z]{16}$").match(password).hasMatch()) << qPrintable(password);
        seen.insert(password);
        // Digits are counted at 0 to 9 and letters at 10 to 35. The ASSERT on the pattern above
        // keeps the index inside the array.
        for (const QChar c : password) ++counts[c.isDigit() ? c.unicode() - '0' : c.unicode() - 'a' + 10];
    }
    EXPECT_EQ(seen.size(), 200);
    // The bound lies about five standard deviations (some 9 each) below the mean, so chance hardly
    // ever fails it, while a character that is missing or strongly disfavoured does.
    for (int n : counts) EXPECT_GT(n, 40);  // 3200 characters, about 89 each
    // Both ends of the range 1 to 73 are allowed; 0 must not come up.
    for (int i = 0; i < 2000; ++i) {
        const int id = FMGlobalFunction::getTaskIDRandom();
        ASSERT_GE(id, 1);
        ASSERT_LE(id, 73);
    }
}

// Per-user folders: the customer id only as a decimal number, file names of
// tasks only as single names, folder-name texts only when they are names.
TEST_F(FMGlobalFunctionTest, PerUserFoldersAndDatabaseFiles) {
    EXPECT_EQ(FMGlobalFunction::getUserGlobalPath(), global() + "/123");
    // Asking for the path is enough to have the folder there, closed to reading by group and
    // others.
    EXPECT_TRUE(QFileInfo(global() + "/123").isDir());
    EXPECT_EQ(QFileInfo(global() + "/123").permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
    EXPECT_EQ(FMGlobalFunction::getCacheFolder(), home.dataHome() + "/Velmora/cacheDir/123");
    EXPECT_EQ(FMGlobalFunction::getFMAppSupportPath(), home.dataHome() + "/Velmora/Velmora FileManager");
    EXPECT_EQ(FMGlobalFunction::getSyncTaskListDBPath(), global() + "/123/VLMSyncTaskList.db");
    EXPECT_EQ(FMGlobalFunction::getOpenRemoteFileCacheDBPath(), global() + "/123/VLMOpenRemoteFileCachePath.db");
    EXPECT_EQ(FMGlobalFunction::getMonitorLocalDBPath(), global() + "/123/MonitorLocalPath.db");
    EXPECT_EQ(FMGlobalFunction::getPerformanceDBPath(), global() + "/123/PerformancePath.db");
    // The event log lies beside the per-user folders, not in one, so its path does not depend on
    // the customer id; it is asked for again below while the id is not valid.
    EXPECT_EQ(FMGlobalFunction::getSyncTaskEventLogFilePath(), global() + "/VelmoraFileManager.log");

    const struct {
        // A QString rather than a C string, because the last row holds a NUL character, at which a
        // C string would end.
        QString name;
        const char* file;  // null: no path
    } tasks[] = {
        {"My task", "My task.db"},
        {"Task_Monitor", "Task_Monitor.db"},
        {"100%@ %d", "100%@ %d.db"},
        {"..x", "..x.db"},
        {"", nullptr},
        {".", nullptr},
        {"..", nullptr},
        {"a/b", nullptr},
        {"../../x", nullptr},
        {QString("a") + QChar(u'\0') + "b", nullptr},
    };
    // A name made only of dots, or holding a slash or a NUL, gives a null path instead of one
    // leading out of the folder. "..x" is an ordinary name, and "%@" and "%d" stay text.
    for (const auto& t : tasks) {
        const QString path = FMGlobalFunction::getSyncTaskPathDBPath(t.name);
        if (t.file)
            EXPECT_EQ(path, global() + "/123/" + t.file);
        else
            EXPECT_TRUE(path.isNull()) << qPrintable(path);
    }

    // The id 123 has just worked, so a null result also shows that no path is carried over from
    // the earlier id. The minus sign is refused too: only digits count.
    for (const char* id : {"", "../1", "12a", "1/2", "-1", "\xd9\xa1\xd9\xa2"}) {
        TransferApiUtil::shareTransferApiUtil().setCustomerID(QString::fromUtf8(id));
        EXPECT_TRUE(FMGlobalFunction::getUserGlobalPath().isNull()) << id;
        EXPECT_TRUE(FMGlobalFunction::getSyncTaskListDBPath().isNull()) << id;
        EXPECT_TRUE(FMGlobalFunction::getSyncTaskPathDBPath("T").isNull()) << id;
    }
    EXPECT_EQ(FMGlobalFunction::getSyncTaskEventLogFilePath(), global() + "/VelmoraFileManager.log");
    TransferApiUtil::shareTransferApiUtil().setCustomerID("123");

    vlmtest::FixtureBundle bundle;
    // Only "Brand" can serve as a single folder name, so it alone replaces its default. The texts
    // with a slash, the empty one and ".." are passed over, and GlobalData, cacheDir, Velmora and
    // Velmora FileManager are used in their place.
    bundle.setStrings("resource", {{"CacheRootFolderName", "Brand"},
                                   {"GlobalDataFolderName", "../../../tmp"},
                                   {"cacheFolder", ""},
                                   {"CompanyName", "a/b"},
                                   {"productName", ".."}});
    LoadString::shareLoadString().reset();
    EXPECT_EQ(FMGlobalFunction::getUserGlobalPath(), home.dataHome() + "/Brand/GlobalData/123");
    EXPECT_EQ(FMGlobalFunction::getCacheFolder(), home.dataHome() + "/Brand/cacheDir/123");
    EXPECT_EQ(FMGlobalFunction::getFMAppSupportPath(), home.dataHome() + "/Velmora/Velmora FileManager");

    // The home folder is $HOME even when the desktop folder is the home folder.
    qputenv("XDG_DESKTOP_DIR", home.path().toUtf8());
    EXPECT_EQ(FMGlobalFunction::getCurrentUserDesktopPath(), home.path());
    EXPECT_EQ(FMGlobalFunction::getCurrentUserPath(), home.path());

    // The copy-address flag.
    EXPECT_TRUE(FMGlobalFunction::isShowCopyURLMsgBox());
    // With nothing stored yet the message box is shown; storing the flag turns it off. The file
    // lands below Brand, as its folder comes from the names in force at the time of the call.
    ASSERT_TRUE(FMGlobalFunction::setNotShowCopyURLMsgBox());
    EXPECT_FALSE(FMGlobalFunction::isShowCopyURLMsgBox());
    EXPECT_EQ(vlm::plist::readFile(home.dataHome() + "/Brand/GlobalData/123/publish"),
              QVariant(QVariantList{QVariantMap{{"NotShow", qint64(1)}}}));
}

TEST_F(FMGlobalFunctionTest, PathHelpers) {
    using F = FMGlobalFunction;
    // The calls run while the table is being built, before the first comparison. Since a null
    // QString equals an empty one, a row expecting "" accepts both; the case that must be null is
    // checked apart, after the loop.
    const struct {
        QString got;
        const char* expected;
    } cases[] = {
        {F::convertServerPathToMacPath("//a/b", true), "/a/b"},
        {F::convertServerPathToMacPath("/a", false), "/a"},
        {F::convertMacPathToServerPath("/a/b", true), "//a/b"},
        {F::convertMacPathToServerPath("", true), ""},
        {F::getServerSubFolder("\\a\\b\\c", "\\a"), "b\\c"},
        {F::getServerSubFolder("\\a", "\\a"), ""},
        {F::getMacSubFolder("/a/b/c", "/a"), "b/c"},
        {F::getMacSubFolder("/a/b", "/"), "a/b"},
        {F::getMacParentFolder("/a/b"), "/a"},
        {F::getMacParentFolder("/a"), "/"},
        {F::getMacParentFolder("a"), ""},
        {F::removeSvrBackslash("/a/"), "/a"},
        {F::removeSvrBackslash("//"), "//"},
        {F::removeSvrBackslash("/"), "/"},
        {F::stringFromNSArray({"a", "", ";", "b"}, ";"), "a;b;"},
        {F::getParentPathFromCopyPath("/x/Folder/y/Folder/z", "/src/Folder"), "/x/Folder/y/Folder"},
    };
    // Two rows need a second look. stringFromNSArray skips the empty entry and the one equal to
    // the separator, and puts a separator after each text it keeps, the last included.
    // getParentPathFromCopyPath cuts behind the last component named like the source folder, so
    // the second "Folder" counts, not the first.
    for (const auto& c : cases) EXPECT_EQ(c.got, QString::fromLatin1(c.expected));
    // No component is called "Folder" here, so there is nothing to cut at.
    EXPECT_TRUE(F::getParentPathFromCopyPath("/x/y", "/src/Folder").isNull());

    const struct {
        bool got, expected;
        const char* what;
    } flags[] = {
        {F::isSvrPathOfRecycle("/recycle bin/x_DeletedItem"), true, "below the bin"},
        {F::isSvrPathOfRecycle("/Recycle Bin"), true, "the bin"},
        {F::isSvrPathOfRecycle("/Recycle Binder"), false, "a namesake's prefix"},
        {F::isSvrPathOfRecycle("\\Recycle Bin"), false, "the backslash text is no tree path"},
        {F::isSvrPathOfRecycle("/Docs"), false, "docs"},
        {F::isAppPath("/Apps/Tool.app"), true, "app"},
        {F::isAppPath("/Apps/Tool.app/x"), false, "inside app"},
        {F::isHideFile("/a/.b/c"), true, "hidden folder"},
        {F::isHideFile(".b"), true, "hidden name"},
        {F::isHideFile("/a/b.c"), false, "plain"},
        {F::RegexBackupPathForServer(""), true, "empty"},
        {F::RegexBackupPathForServer("/a/b c/d.txt"), false, "plain path"},
        {F::RegexBackupPathForServer("/a/b:c/d"), true, "colon"},
        {F::RegexBackupPathForServer("/a/b/d?"), true, "question mark"},
        {F::RegexBackupPathForServer("/a/b\\c"), true, "backslash"},
        {F::RegexBackupPathForServer("c:/a"), false, "first component of a relative path"},
        {F::hasWritePrivilegesForPath(""), true, "empty path"},
    };
    // Letter case does not matter for the recycle bin, but the component must match as a whole.
    // RegexBackupPathForServer answers true for a path that is not usable: an empty one, or one
    // with a colon, question mark or backslash. What stands before the first slash is not looked
    // at, hence false for "c:/a".
    for (const auto& f : flags) EXPECT_EQ(f.got, f.expected) << f.what;

    const QString folder = home.path() + "/perm";
    ASSERT_TRUE(F::CreateSubDir(folder + "/sub"));
    ASSERT_TRUE(vlmtest::writeFile(folder + "/file", "x"));
    // The permissions are set outright so that the umask has no say in the texts expected below.
    QFile::setPermissions(folder + "/file", QFile::ReadOwner | QFile::ExeOwner);
    QFile::setPermissions(folder + "/sub", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // One character for the kind, then the owner's three. As a number the same bits are 4 for
    // reading plus 1 for executing, which makes 5.
    EXPECT_EQ(F::getLocalPathPermissionStr(folder + "/file"), "-r-x");
    EXPECT_EQ(F::getLocalPathPermissionStr(folder + "/sub"), "drrwx");
    EXPECT_EQ(F::getLocalPathPermission(folder + "/file"), 5);
    EXPECT_TRUE(F::isDirectory(folder + "/sub"));
    EXPECT_FALSE(F::isDirectory(folder + "/file"));
    EXPECT_TRUE(F::IsPathExist(folder + "/file", true));
    EXPECT_GT(F::getFileID(folder + "/file"), 0);
    // A missing file gives 0 and an empty path -1, so callers can tell the two apart.
    EXPECT_EQ(F::getFileID(folder + "/missing"), 0);
    EXPECT_EQ(F::getFileID(""), -1);
    EXPECT_TRUE(F::movePathToLocalTrash(folder + "/file"));
    EXPECT_TRUE(QFileInfo::exists(home.dataHome() + "/Trash/files/file"));
}

// Glob filters of sync tasks: "*" crosses "/", "?" is one character, every
// other character (brackets, backslashes) only itself, letter case ignored.
TEST_F(FMGlobalFunctionTest, GlobFilters) {
    const struct {
        const char* pattern;
        bool folder;
        const char* combined;
    } combined[] = {
        {"", true, ""},           {"*", true, "*"},         {"*tmp*", true, "*tmp*"},  {"*tmp", true, "*tmp/*"},
        {"tmp*", true, "*/tmp*"}, {"tmp", true, "*/tmp/*"}, {"*.log", false, "*.log"}, {"a.log", false, "*/a.log"},
        {"a*", false, "*/a*"},    {"*a*b", true, "*a*b/*"},
    };
    for (const auto& c : combined)
        EXPECT_EQ(FMGlobalFunction::RegexCombiningStrings(c.pattern, c.folder), c.combined) << c.pattern;
    // An empty argument on either side finds nothing.
    EXPECT_FALSE(FMGlobalFunction::RegexFindLeftCharacterFromStr("*a", ""));
    EXPECT_FALSE(FMGlobalFunction::RegexFindRightCharacterFromStr("", "*"));

    const struct {
        const char* path;
        QStringList patterns;
        bool folder, matches;
    } filters[] = {
        {"/home/u/Proj/A.TMP", {"*.tmp"}, false, true},
        {"/home/u/proj/a.tmpx", {"*.tmp"}, false, false},
        {"/home/u/x/notes.txt", {"notes.txt"}, false, true},
        {"/home/u/x/mynotes.txt", {"notes.txt"}, false, false},
        {"/home/u/proj/Build", {"build"}, true, true},
        {"/home/u/proj/build2", {"build"}, true, false},
        {"/home/u/proj/[ab]", {"[ab]"}, true, true},
        {"/home/u/proj/a", {"[ab]"}, true, false},
        {"/d/ab.txt", {"a?.txt"}, false, true},
        {"/d/a.txt", {"a?.txt"}, false, false},
        {"/d/x:y.txt", {"x:y.txt"}, false, true},
        {"/d/a\\b.txt", {"a\\*"}, false, true},
        {"/d/ab.txt", {"a\\*"}, false, false},
        {"/a/b.o", {"", "*.o"}, false, true},
        {"/a/b.o", {""}, false, false},
        {"/a/cache/deep/x.bin", {"*cache*"}, false, true},  // "*" crosses "/"
    };
    // One fitting pattern in the list is enough, and an empty one fits nothing, so {"", "*.o"}
    // matches through its second entry. The pattern has to reach the end of the name: "*.tmp" does
    // not take "a.tmpx". A backslash does not escape the "*" after it, so "a\*" needs a real
    // backslash in the path.
    for (const auto& f : filters)
        EXPECT_EQ(FMGlobalFunction::RegexFun(f.path, f.patterns, f.folder), f.matches)
            << f.path << " " << qPrintable(f.patterns.join(','));
}

// Volumes over a mount table: mounted only when the deepest mount point
// holding the path lies below a volume folder.
TEST_F(FMGlobalFunctionTest, VolumesOverTheMountTable) {
    const QString table = home.path() + "/mountinfo";
    // The lines follow the form of /proc/self/mountinfo, where the fifth field is the mount point
    // and a blank in it is written as \040. /media comes last although /media/disk lies below it,
    // so depth has to decide, not the order of lines.
    ASSERT_TRUE(vlmtest::writeFile(table,
                                   "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                                   "23 22 0:22 / /run rw,nosuid shared:5 - tmpfs tmpfs rw\n"
                                   "24 22 8:17 / /media/disk rw - vfat /dev/sdb1 rw\n"
                                   "25 23 8:33 / /run/media/u/USB\\040STICK rw - vfat /dev/sdc1 rw\n"
                                   "26 22 8:49 / /mnt/data rw - ext4 /dev/sdd1 rw\n"
                                   "27 22 0:50 / /media rw - tmpfs tmpfs rw\n"));
    FMGlobalFunction::setMountInfoPath(table);
    const struct {
        const char* path;
        bool volume, mounted;
    } cases[] = {
        {"/media/disk/x", true, true},
        {"/media/disk", true, true},
        {"/media/disk2/x", true, false},
        {"/media/dis", true, false},
        {"/media", true, false},
        {"/run/media/u/USB STICK/f", true, true},
        {"/run/media/u/other/f", true, false},
        {"/mnt/data/../data/f", true, true},
        {"/mnt/other", true, false},
        {"/mediax/a", false, false},
        {"/home/u/f", false, false},
        {"media/disk/x", false, false},
    };
    // IsVolumesPath goes by the path alone, IsVolumesExistByPath also by the table. For
    // /media/disk2/x the deepest mount point holding it is /media, a volume folder itself and not
    // below one, so nothing counts as mounted. For /run/media/u/other/f it is /run. Names are
    // compared whole, which keeps /mediax out.
    for (const auto& c : cases) {
        EXPECT_EQ(FMGlobalFunction::IsVolumesPath(c.path), c.volume) << c.path;
        EXPECT_EQ(FMGlobalFunction::IsVolumesExistByPath(c.path), c.mounted) << c.path;
    }
    // The process's own table is read when none is set.
    FMGlobalFunction::setMountInfoPath(QString());
    EXPECT_TRUE(FMGlobalFunction::mountPoints().contains("/"));
}

// The process's own table, kept between calls, follows mounts and unmounts
// at once (where the test may mount: as root with the right to).
TEST_F(FMGlobalFunctionTest, OwnMountTableFollowsMountsAtOnce) {
    FMGlobalFunction::setMountInfoPath(QString());
    const QStringList before = FMGlobalFunction::mountPoints();
    ASSERT_TRUE(before.contains("/"));
    EXPECT_EQ(FMGlobalFunction::mountPoints(), before);
    // The path is cleaned because it is later looked up as text in the list of mount points.
    const QString folder = QDir::cleanPath(home.path() + "/volume");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Without the right to mount, the test ends here as skipped, and the part below with a table
    // of its own does not run either.
    if (::mount("none", QFile::encodeName(folder).constData(), "tmpfs", 0, nullptr) != 0)
        GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
    // The list is taken while the folder is mounted, and unmounting follows before the checks, so
    // the mount is gone whatever they find.
    const QStringList mounted = FMGlobalFunction::mountPoints();
    ::umount(QFile::encodeName(folder).constData());
    EXPECT_TRUE(mounted.contains(folder));
    EXPECT_EQ(mounted.size(), before.size() + 1);
    EXPECT_EQ(FMGlobalFunction::mountPoints(), before);
    // A table set for a test is read at every call, as it is rewritten.
    const QString table = home.path() + "/mountinfo";
    ASSERT_TRUE(vlmtest::writeFile(table, "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"));
    FMGlobalFunction::setMountInfoPath(table);
    EXPECT_EQ(FMGlobalFunction::mountPoints(), QStringList{"/"});
    ASSERT_TRUE(vlmtest::writeFile(table, "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n24 22 8:17 / /mnt/d rw - vfat x rw\n"));
    // The path was not set again after the rewrite, so the second mount point can only come from
    // reading the file anew.
    EXPECT_EQ(FMGlobalFunction::mountPoints(), (QStringList{"/", "/mnt/d"}));
}

// The event log: whole lines from many threads; emptied once it holds more
// than 10,485,760 bytes.
TEST_F(FMGlobalFunctionTest, EventLogKeepsWholeLinesAndIsEmptiedWhenTooLarge) {
    const QString log = FMGlobalFunction::getSyncTaskEventLogFilePath();
    // In UTF-8 this is 6000 bytes, long enough for lines written at the same time to get mixed if
    // they were not kept apart. All 320 entries come to about 2 MB, well under the size at which
    // the log is emptied.
    const QString payload(3000, QChar(u'é'));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &payload] {
            for (int i = 0; i < 40; ++i)
                FMGlobalFunction::recordEventLogInfo(QString("thread %1 line %2 ").arg(t).arg(i) + payload);
        });
    // The threads hold a reference to `payload`, so they have to end before it goes out of scope,
    // and the log is complete only after that.
    for (std::thread& t : threads) t.join();
    QStringList entries = QString::fromUtf8(vlmtest::readFile(log)).split("\n\n");
    // Entries end in a blank line, so the split leaves one empty piece at the end; anything else
    // there would be a torn entry.
    ASSERT_EQ(entries.takeLast(), "");
    ASSERT_EQ(entries.size(), 320);
    // The pattern is anchored at both ends: 19 characters of date and time, 11 blanks, then the
    // text. An entry with a piece of another inside it does not match.
    const QRegularExpression line("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d {11}thread (\\d) line (\\d+) é{3000}$");
    QSet<QString> seen;
    for (const QString& entry : entries) {
        const auto m = line.match(entry);
        ASSERT_TRUE(m.hasMatch()) << qPrintable(entry.left(80));
        seen.insert(m.captured(1) + "/" + m.captured(2));
    }
    // 8 threads with 40 lines each: 320 different pairs mean that no line was lost or written
    // twice.
    EXPECT_EQ(seen.size(), 320);
    EXPECT_EQ(QFileInfo(log).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());

    const struct {
        qint64 size;
        bool emptied;
    } sizes[] = {{10485760, false}, {10485761, true}};
    for (const auto& s : sizes) {
        // This gives the log an exact size without writing megabytes. It is done anew for both
        // rows, as the first one leaves the file larger than the limit.
        ASSERT_EQ(vlmtest::runCommand(QString("truncate -s %1 '%2'").arg(s.size).arg(log)), 0);
        FMGlobalFunction::recordEventLogInfo("after");
        // The size is looked at before the new line is added: at exactly 10485760 bytes the log is
        // kept and grows by 37, although that takes it over the limit. One byte more and only the
        // new entry is left: 19 for the date, 11 blanks, 5 for "after" and 2 line ends.
        const qint64 size = QFileInfo(log).size();
        if (s.emptied)
            EXPECT_EQ(size, 19 + 11 + 5 + 2) << s.size;
        else
            EXPECT_EQ(size, s.size + 37) << s.size;
    }
}

// The lines of failed transfers, from string-table formats that take paths
// holding "%" as text.
TEST_F(FMGlobalFunctionTest, EventLogLinesOfFailedTransfers) {
    vlmtest::FixtureBundle bundle;
    bundle.setStrings("resource", {{"StrLogUploadFail", "up %@ to %@: %@"},
                                   {"StrLogDownloadFail", "down %@ to %@: %@"},
                                   {"MaxSingleFileforFreeUser", "too big %@ > %qu"},
                                   {"KespNetError", "net"},
                                   {"KespFileError", "file"},
                                   {"msgFileNameError", "bad name"},
                                   {"fileNotExist", "gone"},
                                   {"netError", "window's net"}});
    LoadString::shareLoadString().reset();
    APISettings::sharedInstance().fillWithReply("<P>RETURN_STATUS=0</P>\r\n<P>RETURN_MAXSINGLEFILESIZE=2</P>\r\n");
    const QString log = FMGlobalFunction::getSyncTaskEventLogFilePath();
    QFile::remove(log);
    // Codes 0 and 6 leave no entry; the log was removed above, so the file must not even come into
    // being.
    FMGlobalFunction::recordEventLog(0, "\\a", "/a", true);
    FMGlobalFunction::recordEventLog(6, "\\a", "/a", true);
    EXPECT_FALSE(QFileInfo::exists(log));
    // For an upload the local path comes first and the server's second, for a download the other
    // way round. With an empty server path only the message itself is written. The "%d" and "%@"
    // inside the paths must come out unchanged.
    FMGlobalFunction::recordEventLog(3, "\\s%d", "/l%@", true);
    FMGlobalFunction::recordEventLog(4, "\\s", "/l", false);
    FMGlobalFunction::recordEventLog(3, "", "/l", false);
    FMGlobalFunction::recordEventLog(71, "\\s", "/big %n", true);
    // Codes without a message of their own read as the transfer window
    // gives them (a code with one keeps it); one that neither names, as a
    // code.
    FMGlobalFunction::recordEventLog(90, "\\s", "/l", false);
    FMGlobalFunction::recordEventLog(1000, "\\s", "/l", true);
    FMGlobalFunction::recordEventLog(99, "\\s", "/l", true);
    QStringList texts;
    // The first 30 characters are the date and the blanks, which differ from run to run.
    for (const QString& entry : QString::fromUtf8(vlmtest::readFile(log)).split("\n\n", Qt::SkipEmptyParts))
        texts << entry.mid(30);
    EXPECT_EQ(texts, QStringList({"up /l%@ to \\s%d: net", "down \\s to /l: file", "net", "too big /big %n > 2",
                                  "down \\s to /l: bad name", "up /l to \\s: gone", "up /l to \\s: Error code: 99"}));
}

// The free plan's size limit reads the same in the event log as in the
// upload's prompt: the program's English text, with the limit in MB.
TEST_F(FMGlobalFunctionTest, TheSizeLimitLineAndThePromptGiveTheLimitInMegabytes) {
    vlmtest::FixtureBundle bundle;
    const QString table = QStringLiteral("strings/en.lproj/resource.strings");
    // The program's own English table is copied into the bundle, so a change to its wording shows
    // up here.
    bundle.writeFile(table, vlmtest::readFile(QStringLiteral(VLM_SOURCE_RESOURCES_DIR "/") + table));
    LoadString::shareLoadString().reset();
    APISettings::sharedInstance().fillWithReply("<P>RETURN_STATUS=0</P>\r\n<P>RETURN_MAXSINGLEFILESIZE=3</P>\r\n");
    const QString expected = "big.bin was not uploaded: a free account uploads files of up to 3 MB.";

    const QString log = FMGlobalFunction::getSyncTaskEventLogFilePath();
    QFile::remove(log);
    FMGlobalFunction::recordEventLog(71, "\\big.bin", "big.bin", true);
    // value(0) gives an empty text when nothing was logged, so the check fails instead of reading
    // past the list.
    EXPECT_EQ(QString::fromUtf8(vlmtest::readFile(log)).split("\n\n", Qt::SkipEmptyParts).value(0).mid(30), expected);

    vlmtest::ScriptedPresenter presenter;
    presenter.answer(1);
    // One byte over the limit: 3 MB are 3 * 1048576 = 3145728 bytes.
    EXPECT_FALSE(TransferApiUtil::CheckFileSizeForFreeUser((3u << 20) + 1, "big.bin"));
    ASSERT_EQ(presenter.shown().size(), 1u);
    EXPECT_EQ(presenter.shown()[0].informative, expected);
}
