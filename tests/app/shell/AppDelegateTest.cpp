#include "RecordingNeighbours.h"
#include "shell/DeviceIdentifier.h"
#include "shell/EnableRules.h"
#include "shell/FMGlobalFunction.h"
#include "shell/FMLogonController.h"
#include "shell/FMLoopController.h"
#include "shell/FileManagerAppDelegate.h"
#include "shell/OptionsMan.h"

#include <APISettings.h>
#include <Autostart.h>
#include <Bundle.h>
#include <ClientTest.h>
#include <DeviceSerial.h>
#include <GuiApplication.h>
#include <LoadString.h>
#include <MainThread.h>
#include <ManageDebugLog.h>
#include <PropertyList.h>
#include <QtPrinters.h>
#include <ScriptedPresenter.h>
#include <TestHome.h>
#include <TransferApiUtil.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <mutex>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QThread>

namespace {

// Gives the permission bits alone, or -1 when stat fails, so a missing file can't match an
// expected mode such as 0600.
int fileMode(const QString& file) {
    struct stat st {};
    return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// The main window as the delegate sees it, recording what it is told.
class RecordingView : public MainWindowView {
public:
    QString windowTitle, status;
    // Keyed by item name with the last write kept, so a map's size counts distinct items and not
    // calls.
    QMap<QString, QString> titles, images;
    // An item that was not reported has no key, and value() then gives false. A test that must see
    // an item actively disabled passes true as the default or checks contains().
    QMap<QString, bool> enabled, dark;
    int minimised = 0;
    bool darkAppearance = false;
    QObject* selectedAllIn = nullptr;

    void setWindowTitle(const QString& t) override { windowTitle = t; }
    void setItemTitle(const QString& f, const QString& t) override { titles[f] = t; }
    void setItemEnabled(const QString& f, bool e) override { enabled[f] = e; }
    void setItemImage(const QString& f, const QString& i) override { images[f] = i; }
    void setItemTextColor(const QString& f, bool d) override { dark[f] = d; }
    void setStatusText(const QString& t) override { status = t; }
    void miniaturize() override { ++minimised; }
    bool isDarkAppearance() const override { return darkAppearance; }
    void selectAll(QObject* v) override { selectedAllIn = v; }
};

// Holds the surroundings a delegate needs. The delegates themselves are locals of the test bodies,
// so they are gone before TearDown runs and before the view they point to is destroyed.
class AppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        vlmtest::guiApplication();
        // Five instead of the 2000 that TearDown puts back, so that modal messages don't slow the
        // tests down.
        FMLoopController::setPauseAfterModalForTesting(5);
        // The texts the assertions expect come from this table. "%@" marks where a value goes in:
        // "Cut %@" with "Local" gives "Cut Local".
        bundle.setStrings(QStringLiteral("common"), {{"productName", "Velmora FileManager"},
                                                     {"PleaseLogOn", "Please log on."},
                                                     {"stringConnect", "Connect"},
                                                     {"stringLocal", "Local"},
                                                     {"stringServer", "Server"},
                                                     {"topMenuItemCut", "Cut %@"},
                                                     {"topMenuItemCopy", "Copy %@"},
                                                     {"topMenuItemPaste", "Paste %@"},
                                                     {"topMenuItemDelete", "Delete %@"},
                                                     {"topMenuItemLogoff", "Log Off"},
                                                     {"StringSynchronizing", "Synchronizing %@"},
                                                     {"stringHelpURL", "/help/%@"},
                                                     {"stringHelpMain", "main.aspx"}});
        // Has to follow setStrings: the loader is shared by the process, and what an earlier test
        // loaded must not answer look-ups meant for the new table.
        LoadString::shareLoadString().reset();
        // The flag is static and outlives a test, so both SetUp and TearDown bring it back to
        // logged off.
        FMLogonController::setIsLogon(false);
        Presenter::install(&presenter);
    }
    void TearDown() override {
        // Undoes the ten-minute wait one test sets. With that value left in place, a test whose
        // threads don't end by themselves would hang for minutes.
        FileManagerAppDelegate::setThreadWaitForTesting(100);
        // A listener may capture a test's locals by reference, and those are already gone when
        // TearDown runs.
        fakes.trace.setListener({});
        // The installed pointer is the address of a fixture member, so it must be withdrawn before
        // the fixture is destroyed.
        Presenter::install(nullptr);
        FMLogonController::setIsLogon(false);
        FMLoopController::setPauseAfterModalForTesting(2000);
        vlm::setMachineIdPath(QString());
        LoadString::shareLoadString().reset();
        // The quit road stops the process-wide debug log for good; the other
        // tests of this binary write to it.
        ManageDebugLog::shareManageDebugLog().restartForTesting();
    }

    // Only builds the path and creates nothing, which lets a test assert that the file does not
    // exist yet.
    QString optionsFile() const { return home.dataHome() + "/Velmora/Options/FileManager/Options.plist"; }
    // The entry is named after the running binary: an executable /x/bin/app gives "app.desktop" in
    // the autostart directory.
    QString autostartEntry() const {
        return vlm::autostart::directory() + QLatin1Char('/') + QFileInfo(vlm::Bundle::executablePath()).fileName() +
               QStringLiteral(".desktop");
    }

    // Members are built from top to bottom and destroyed in reverse, so the test home is there
    // before the other helpers and goes last.
    vlmtest::TestHome home;
    vlmtest::FixtureBundle bundle;
    vlmtest::ClientSetup client;
    vlmtest::ScriptedPresenter presenter;
    vlmtest::RecordingNeighbours fakes;
    RecordingView view;
};

}  // namespace

// A first run: start at login registered (an entry desktop-file-validate
// takes), SSL on, both keys written, as python's plistlib reads them; the
// user agent is the default text itself; title and status line.
TEST_F(AppDelegateTest, FirstRunWritesTheSystemOptionsAndTheStartAtLoginEntry) {
    // The missing file is what makes this a first run; a leftover one would send the delegate down
    // the road for stored options.
    ASSERT_FALSE(QFile::exists(optionsFile()));
    FileManagerAppDelegate delegate(&view);
    delegate.awakeFromNib();

    TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    EXPECT_TRUE(api.isEnableSSL());
    EXPECT_EQ(api.userAgent(), QStringLiteral("Velmora File Manager for Mac"));
    EXPECT_TRUE(api.uniqueIdentifierOfDevice().startsWith(QStringLiteral("MAC_FM_")));
    // 7 is the length of "MAC_FM_", so the part after the prefix must have at least 17 characters.
    // A bare prefix or a short serial fails here.
    EXPECT_GT(api.uniqueIdentifierOfDevice().size(), 7 + 16);
    EXPECT_EQ(view.windowTitle, QStringLiteral("Velmora FileManager"));
    EXPECT_EQ(view.status, QStringLiteral("Please log on."));
    EXPECT_EQ(view.titles.value("connectBtn"), QStringLiteral("Connect"));
    EXPECT_EQ(view.images.value("connectBtn"), QStringLiteral("Signin_1.png"));
    EXPECT_TRUE(view.enabled.value("systemMenuItem"));
    // Counts the items that were given a text colour, whichever colour it was. A second call for
    // the same item would not raise the number.
    EXPECT_EQ(view.dark.size(), 8);

    QByteArray out;
    const QString script = home.path() + "/check.py";
    // "is True" in Python holds for a real boolean and not for the integer 1, so the script also
    // proves the type the keys were written with.
    ASSERT_TRUE(vlmtest::writeFile(script,
                                   "import plistlib,sys\n"
                                   "d = plistlib.load(open(sys.argv[1], 'rb'))['SystemOptions']\n"
                                   "print(d['UseSSL'] is True, d['AutoRunLogon'] is True)\n"));
    // The error stream is merged into the output, so a Python traceback appears in the failure
    // message.
    ASSERT_EQ(vlmtest::runCommand("python3 '" + script + "' '" + optionsFile() + "' 2>&1", &out), 0) << out.data();
    EXPECT_EQ(out.trimmed(), QByteArray("True True"));

    ASSERT_TRUE(QFile::exists(autostartEntry()));
    EXPECT_EQ(vlmtest::runCommand("desktop-file-validate '" + autostartEntry() + "' 2>&1", &out), 0) << out.data();
}

// A damaged options file (each of nine forms): the start goes on with the
// first-run options, written as a good file, the damaged bytes are kept
// aside as "Options.plist.damaged", each later one beside the earlier copies
// as ".damaged.2", ".damaged.3"... (owner-only), and the user is told once.
TEST_F(AppDelegateTest, ADamagedOptionsFileIsKeptAndReplacedByFirstRunOptions) {
    QByteArray good;
    ASSERT_EQ(OptionsMan::getOptionsFile(), optionsFile());  // the folder made
    // This valid list is needed only as raw material: half of its bytes make the "truncated" case
    // below.
    ASSERT_TRUE(vlm::plist::writeFile(optionsFile(), QVariantMap{{"SystemOptions", QVariantMap{{"UseSSL", false}}}}));
    {
        QFile f(optionsFile());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        good = f.readAll();
    }
    QByteArray deep = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    // Opens 20000 arrays and closes none, about 140 kB of text. A reader that recurses once per
    // level would go that deep on the stack.
    for (int i = 0; i < 20000; ++i) deep += "<array>";
    // Each row holds the exact bytes put in place of the options file. Some are no list at all,
    // some break off, and two are well-formed XML lists whose root is not a dictionary. The last
    // is 60 << 20 = 62914560 bytes.
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"garbage", QByteArray("this is no property list \x01\x02\x03")},
        {"empty", QByteArray("")},
        {"NUL bytes", QByteArray(4096, '\0')},
        {"truncated", good.left(good.size() / 2)},
        {"an array for a root", QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>")},
        {"a string for a root", QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><string>x</string></plist>")},
        {"deep nesting", deep},
        {"a damaged binary list", QByteArray("bplist00") + QByteArray(64, '\xff')},
        {"60 MB", QByteArray(60 << 20, 'x')},
    };
    bundle.setStrings(QStringLiteral("resource"), {{"msgOptionsDamaged", "Options damaged, kept as %@."}});
    LoadString::shareLoadString().reset();
    // The baseline of messages shown so far; it moves up by one per round, so each round is
    // checked for exactly one new message.
    size_t told = presenter.shown().size();
    int copies = 0;
    // The rounds share one folder and the kept copies stay there, which is what makes the
    // numbering of later copies visible.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(vlmtest::writeFile(optionsFile(), c.bytes));
        // Opens the mode up first. A copy that merely inherited it would be 0644 and fail the 0600
        // check below.
        ASSERT_EQ(::chmod(QFile::encodeName(optionsFile()).constData(), 0644), 0);
        // One scripted answer for the one message this round is expected to show.
        presenter.answer(0);
        FileManagerAppDelegate delegate(&view);
        delegate.awakeFromNib();
        EXPECT_TRUE(TransferApiUtil::shareTransferApiUtil().isEnableSSL());
        const QVariantMap written = vlm::plist::readFile(optionsFile()).toMap();
        EXPECT_EQ(written.value("SystemOptions").toMap().value("UseSSL"), QVariant(true));
        EXPECT_EQ(written.value("SystemOptions").toMap().value("AutoRunLogon"), QVariant(true));
        ++copies;
        // Round one expects "Options.plist.damaged", round two "Options.plist.damaged.2" and round
        // nine "Options.plist.damaged.9"; there is no ".damaged.1".
        QFile kept(optionsFile() + QStringLiteral(".damaged") +
                   (copies == 1 ? QString() : QStringLiteral(".") + QString::number(copies)));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        // Compared inside EXPECT_TRUE, so a mismatch does not print the contents, which reach 60
        // MB in the last round.
        EXPECT_TRUE(kept.readAll() == c.bytes);
        EXPECT_EQ(fileMode(kept.fileName()), 0600);
        // Told once, naming the copy kept; the next start says nothing.
        QCoreApplication::processEvents();
        // Must be an ASSERT, because the next line calls back() and that is undefined on an empty
        // list.
        ASSERT_EQ(presenter.shown().size(), told + 1);
        EXPECT_EQ(presenter.shown().back().informative, "Options damaged, kept as " + kept.fileName() + ".");
        // A second delegate plays the next start of the program. It finds the good file the first
        // one wrote and so has nothing to report.
        FileManagerAppDelegate later(&view);
        later.awakeFromNib();
        QCoreApplication::processEvents();
        // Raises the baseline and compares in one step. With told at 0, the check above wants 1
        // and this one wants 1 again, so the second start added nothing; the next round then
        // begins from 1.
        EXPECT_EQ(presenter.shown().size(), ++told);
    }
}

// Later runs: the stored SSL switch rules; a section without "UseSSL" gets
// SSL on and the key, and start at login is left as it is.
TEST_F(AppDelegateTest, LaterRunsFollowTheStoredSystemOptions) {
    // "ssl" is the switch expected after the start, and "writesUseSSL" marks the row where the key
    // must have been added to the stored section.
    struct Case {
        const char* name;
        QVariantMap system;
        bool ssl;
        bool writesUseSSL;
    };
    const Case cases[] = {
        {"no UseSSL", QVariantMap{{"AutoRunLogon", false}}, true, true},
        {"UseSSL off", QVariantMap{{"UseSSL", false}, {"AutoRunLogon", true}}, false, false},
        {"UseSSL on", QVariantMap{{"UseSSL", true}}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(vlm::plist::writeFile(OptionsMan::getOptionsFile(), QVariantMap{{"SystemOptions", c.system}}));
        // Starts from the opposite of the expected value, so the check can't pass on what an
        // earlier round left behind: for "UseSSL off" the switch is on before the delegate wakes.
        TransferApiUtil::shareTransferApiUtil().setEnableSSL(!c.ssl);
        FileManagerAppDelegate delegate(&view);
        delegate.awakeFromNib();
        EXPECT_EQ(TransferApiUtil::shareTransferApiUtil().isEnableSSL(), c.ssl);
        const QVariantMap stored = vlm::plist::readFile(optionsFile()).toMap().value("SystemOptions").toMap();
        if (c.writesUseSSL) {
            EXPECT_EQ(stored.value("UseSSL"), QVariant(true));
        }
        // In the "UseSSL on" row neither side has the key, so two invalid variants are compared.
        // That proves the start did not add "AutoRunLogon".
        EXPECT_EQ(stored.value("AutoRunLogon"), c.system.value("AutoRunLogon"));
        // Holds even for the row with "AutoRunLogon" true: a later run does not create the login
        // entry from the stored value.
        EXPECT_FALSE(QFile::exists(autostartEntry()));
    }
}

// The machine's identifier where there is one; else one random identifier,
// kept private and reused, never the bare prefix.
TEST_F(AppDelegateTest, DeviceIdentifierFallsBackToAKeptRandomOne) {
    const QString machineId = home.path() + "/machine-id";
    ASSERT_TRUE(vlmtest::writeFile(machineId, "0123456789abcdef0123456789abcdef\n"));
    vlm::setMachineIdPath(machineId);
    EXPECT_EQ(DeviceIdentifier::identifier(), vlm::deviceSerial());
    // While the machine has an identifier, no random one may be made or kept.
    EXPECT_FALSE(QFile::exists(DeviceIdentifier::keptIdentifierFile()));

    // No file exists at this path, which forces the fallback. The first call below creates the
    // kept identifier and the second must read the same one back.
    vlm::setMachineIdPath(home.path() + "/none");
    const QString first = DeviceIdentifier::identifier();
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(first).hasMatch()) << first.toStdString();
    struct stat st;
    // Asserted, since st is not initialised and its mode is read on the next line.
    ASSERT_EQ(::stat(QFile::encodeName(DeviceIdentifier::keptIdentifierFile()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(DeviceIdentifier::identifier(), first);
    FileManagerAppDelegate delegate(&view);
    delegate.awakeFromNib();
    // The delegate puts the prefix in front of the kept identifier: 7 + 32 = 39 characters.
    EXPECT_EQ(TransferApiUtil::shareTransferApiUtil().uniqueIdentifierOfDevice(), "MAC_FM_" + first);
}

// The enable rules with their edge cases.
TEST(EnableRulesTest, EveryRuleOverItsStates) {
    // Four base states follow, and each meets every condition of the rule it is named after. A row
    // then changes what it wants to test, so a refusal can be traced to that change. The upload
    // state is also the base for the share, publish, copy, delete, paste and duplicate rows.
    EnableState upload;
    upload.logon = true;
    upload.locHasSelection = true;
    upload.svrHasCurrentFolder = true;
    // The lowest server folder permission that still allows an upload; the rows with 5 and 5.9 are
    // refused.
    upload.svrCurrentFolderPermission = 6;
    upload.locWritePrivilege = true;
    EnableState download;
    download.logon = true;
    download.svrHasSelection = true;
    download.locHasCurrentFolder = true;
    // Download needs less than upload: 3 on the selected server item is enough, and 2.9 is not.
    download.svrSelectPermission = 3.0f;
    download.locWritePrivilege = true;
    EnableState sync;
    sync.logon = true;
    sync.svrHasCurrentFolder = true;
    sync.svrCurrentFolderPermission = 6;
    sync.focusedItemCount = 1;
    // Matched against the kind text passed to the rule, which is the same "Folder" in syncRule
    // below.
    sync.focusedFirstItemKind = "Folder";
    sync.locWritePrivilege = true;
    EnableState shortcut;
    shortcut.logon = true;
    shortcut.svrHasChosenItem = true;
    shortcut.svrChosenIsFolder = true;
    // Needed for a shortcut inside a folder. The desktop shortcut ignores it, as its row with
    // permission 0 shows.
    shortcut.svrSelectPermission = 6.0f;

    using Change = std::function<void(EnableState&)>;
    // The change is applied to a copy of the base. The rule is a plain function pointer, so
    // nothing but the state can affect the result.
    struct Case {
        const char* name;
        const EnableState* base;
        Change change;
        bool (*rule)(const EnableState&);
        bool expected;
    };
    // Fixes the second argument so that the rule fits the table's signature. It must stay without
    // captures, since only such a lambda converts to a function pointer.
    const auto syncRule = [](const EnableState& s) { return EnableRules::canSynchronize(s, "Folder"); };
    // The rows just under a limit, 2.9 against 3 and 5.9 against 6, would pass if a rule rounded.
    // With forcusWndType at 1 the server flags decide and logon is required; otherwise the local
    // flags decide, and copying works while logged off. The last sync rows show that the local
    // write and root conditions don't count once the server pane has the focus.
    const Case cases[] = {
        {"upload: all met", &upload, [](EnableState&) {}, EnableRules::canUpload, true},
        {"upload: logged off", &upload, [](EnableState& s) { s.logon = false; }, EnableRules::canUpload, false},
        {"upload: recycle bin", &upload, [](EnableState& s) { s.svrInRecycle = true; }, EnableRules::canUpload, false},
        {"upload: permission 5", &upload, [](EnableState& s) { s.svrCurrentFolderPermission = 5; },
         EnableRules::canUpload, false},
        {"upload: permission 5.9", &upload, [](EnableState& s) { s.svrCurrentFolderPermission = 5.9; },
         EnableRules::canUpload, false},
        {"upload: no server folder", &upload, [](EnableState& s) { s.svrHasCurrentFolder = false; },
         EnableRules::canUpload, false},
        {"upload: local root", &upload, [](EnableState& s) { s.locRootSelected = true; }, EnableRules::canUpload,
         false},
        {"upload: nothing selected", &upload, [](EnableState& s) { s.locHasSelection = false; }, EnableRules::canUpload,
         false},
        {"upload: local unwritable", &upload, [](EnableState& s) { s.locWritePrivilege = false; },
         EnableRules::canUpload, false},
        {"download: all met", &download, [](EnableState&) {}, EnableRules::canDownLoad, true},
        {"download: permission 2.9", &download, [](EnableState& s) { s.svrSelectPermission = 2.9f; },
         EnableRules::canDownLoad, false},
        {"download: no local folder", &download, [](EnableState& s) { s.locHasCurrentFolder = false; },
         EnableRules::canDownLoad, false},
        {"download: logged off", &download, [](EnableState& s) { s.logon = false; }, EnableRules::canDownLoad, false},
        {"share local: needs write", &upload, [](EnableState& s) { s.locCanShare = true, s.locWritePrivilege = false; },
         EnableRules::canShare, false},
        {"share local", &upload, [](EnableState& s) { s.locCanShare = true; }, EnableRules::canShare, true},
        {"publish server", &upload, [](EnableState& s) { s.forcusWndType = 1, s.svrCanPublish = true; },
         EnableRules::canPublish, true},
        {"publish logged off", &upload,
         [](EnableState& s) { s.forcusWndType = 1, s.svrCanPublish = true, s.logon = false; }, EnableRules::canPublish,
         false},
        {"copy local logged off", &upload, [](EnableState& s) { s.logon = false, s.locCanCopy = true; },
         EnableRules::canCopy, true},
        {"copy server logged off", &upload,
         [](EnableState& s) { s.logon = false, s.forcusWndType = 1, s.svrCanCopy = true; }, EnableRules::canCopy,
         false},
        {"delete server", &upload, [](EnableState& s) { s.forcusWndType = 1, s.svrCanDelete = true; },
         EnableRules::canDelete, true},
        {"paste: empty clipboard", &upload, [](EnableState& s) { s.locCanPaste = true; }, EnableRules::canPaste, false},
        {"paste: local", &upload, [](EnableState& s) { s.locCanPaste = true, s.pasteboardCount = 1; },
         EnableRules::canPaste, true},
        {"paste: server logged off", &upload,
         [](EnableState& s) { s.forcusWndType = 1, s.svrCanPaste = true, s.pasteboardCount = 2, s.logon = false; },
         EnableRules::canPaste, false},
        {"local items: logged off", &upload, [](EnableState& s) { s.logon = false; }, EnableRules::canDuplicate, true},
        {"local items: nothing selected", &upload, [](EnableState& s) { s.locHasSelection = false; },
         EnableRules::canDuplicate, false},
        {"local items: a root", &upload, [](EnableState& s) { s.locRootSelected = true; }, EnableRules::canDuplicate,
         false},
        {"local items: unwritable", &upload, [](EnableState& s) { s.locWritePrivilege = false; },
         EnableRules::canDuplicate, false},
        {"local items: the server pane focused", &upload, [](EnableState& s) { s.forcusWndType = 1; },
         EnableRules::canDuplicate, false},
        {"sync: local folder", &sync, [](EnableState&) {}, syncRule, true},
        {"sync: two items", &sync, [](EnableState& s) { s.focusedItemCount = 2; }, syncRule, false},
        {"sync: a file", &sync, [](EnableState& s) { s.focusedFirstItemKind = "Document"; }, syncRule, false},
        {"sync: local root", &sync, [](EnableState& s) { s.locRootSelected = true; }, syncRule, false},
        {"sync: server ignores local write", &sync,
         [](EnableState& s) { s.forcusWndType = 1, s.locWritePrivilege = false, s.locRootSelected = true; }, syncRule,
         true},
        {"sync: server folder permission 5", &sync,
         [](EnableState& s) { s.forcusWndType = 1, s.svrCurrentFolderPermission = 5; }, syncRule, false},
        {"sync: local folder into the recycle bin", &sync, [](EnableState& s) { s.svrInRecycle = true; }, syncRule,
         false},
        {"sync: server folder in the recycle bin", &sync,
         [](EnableState& s) { s.forcusWndType = 1, s.svrInRecycle = true; }, syncRule, false},
        {"desktop shortcut: a file, read only", &shortcut,
         [](EnableState& s) { s.svrChosenIsFolder = false, s.svrSelectPermission = 0; },
         EnableRules::canCreateRemoteShortcutOnDesktop, true},
        {"desktop shortcut: nothing chosen", &shortcut, [](EnableState& s) { s.svrHasChosenItem = false; },
         EnableRules::canCreateRemoteShortcutOnDesktop, false},
        {"desktop shortcut: logged off", &shortcut, [](EnableState& s) { s.logon = false; },
         EnableRules::canCreateRemoteShortcutOnDesktop, false},
        {"folder shortcut: all met", &shortcut, [](EnableState&) {}, EnableRules::canCreateRemoteShortcutInFolder,
         true},
        {"folder shortcut: a file", &shortcut, [](EnableState& s) { s.svrChosenIsFolder = false; },
         EnableRules::canCreateRemoteShortcutInFolder, false},
        {"folder shortcut: permission 5.9 (or a root)", &shortcut, [](EnableState& s) { s.svrSelectPermission = 5.9f; },
         EnableRules::canCreateRemoteShortcutInFolder, false},
        {"folder shortcut: nothing chosen", &shortcut, [](EnableState& s) { s.svrHasChosenItem = false; },
         EnableRules::canCreateRemoteShortcutInFolder, false},
        {"folder shortcut: logged off", &shortcut, [](EnableState& s) { s.logon = false; },
         EnableRules::canCreateRemoteShortcutInFolder, false},
    };
    for (const Case& c : cases) {
        // Works on a copy, because many rows share one base and a change must not leak into the
        // next row.
        EnableState s = *c.base;
        c.change(s);
        EXPECT_EQ(c.rule(s), c.expected) << c.name;
    }
}

// The Edit titles name the focused pane (Cut keeps its title on the server
// side); the log-off title is "%@ %@" of the text and the user name, which
// stays literal; logged off, the Tools items are off but System Options.
TEST_F(AppDelegateTest, MenuTitlesAndStatesFollowFocusAndLogon) {
    FileManagerAppDelegate delegate(&view);
    // The name contains format markers on purpose. If it were used as a format or expanded a
    // second time, the log-off title checked below would come out different.
    TransferApiUtil::shareTransferApiUtil().setUserName(QStringLiteral("ann%@%d"));
    fakes.local->answers.copy = true;
    // awakeFromNib is not called here, so the titles and states checked next come from this call
    // alone.
    delegate.windowDidUpdate();
    EXPECT_EQ(view.titles.value("cutMenuItem"), "Cut Local");
    EXPECT_EQ(view.titles.value("copyMenuItem"), "Copy Local");
    EXPECT_EQ(view.titles.value("pasteMenuItem"), "Paste Local");
    EXPECT_EQ(view.titles.value("deleteMenuItem"), "Delete Local");
    EXPECT_TRUE(view.enabled.value("copyMenuItem"));
    // Cut runs nothing: never enabled, with a selection or without.
    EXPECT_FALSE(view.enabled.value("cutMenuItem", true));
    EXPECT_EQ(view.titles.value("logoffMenuItem"), "Log Off ann%@%d");
    EXPECT_TRUE(view.enabled.value("logonMenuItem"));
    EXPECT_FALSE(view.enabled.value("logoffMenuItem"));
    // The default of true makes an untouched item fail: the delegate must have reported each of
    // these as disabled.
    for (const char* item : {"myProfileMenuItem", "connectMenuItem", "sendSupportItem", "folderOptionsMenuItem",
                             "groupAccountMenuItem", "manageSynchronizationItem"})
        EXPECT_FALSE(view.enabled.value(item, true)) << item;
    // No entry means that the update sent nothing about this item, so the state set at start-up
    // stays.
    EXPECT_FALSE(view.enabled.contains("systemMenuItem"));

    QObject serverView;
    // The pane is recognised by the identity of its view, so a bare QObject is enough to stand for
    // it.
    fakes.server->view = &serverView;
    // There is no windowDidUpdate before the next checks, so the focus change itself must refresh
    // the Edit titles.
    delegate.focusChanged(&serverView);
    EXPECT_EQ(delegate.forcusWndType(), 1u);
    EXPECT_EQ(view.titles.value("cutMenuItem"), "Cut Local");
    EXPECT_EQ(view.titles.value("copyMenuItem"), "Copy Server");
    EXPECT_FALSE(view.enabled.value("copyMenuItem"));  // server side, logged off
    // A focus elsewhere keeps the last pane.
    QObject elsewhere;
    delegate.focusChanged(&elsewhere);
    EXPECT_EQ(delegate.forcusWndType(), 1u);

    // Only the flag changes here; the following windowDidUpdate has to read it afresh and turn the
    // logon and log-off items round.
    FMLogonController::setIsLogon(true);
    delegate.windowDidUpdate();
    EXPECT_TRUE(view.enabled.value("myProfileMenuItem"));
    EXPECT_TRUE(view.enabled.value("logoffMenuItem"));
    EXPECT_FALSE(view.enabled.value("logonMenuItem"));
}

namespace {

// The calls every logged-on road must make, in this order and with nothing in between. The scanner
// is paused and cancelled before it is waited for, and the transfer history is saved before the
// tasks are cleared. A step added to the worker or moved within it must be changed here as well.
const QStringList kWorker{
    "sync.setBLogOff:YES",
    "sync.stopDoScheduleTaskThread",
    "lockList.logOff",
    "scanner.setBPauseScan:YES",
    "scanner.cancelThread",
    "scanner.waitingForThread",
    "transferWnd.cancelAllTask",
    "svr.clearAllThread",
    "transfer.stopTranferThread",
    "transfer.stopCalSpeedThread",
    "transferWnd.stopRefreshTableThread",
    "transfer.saveHistory",
    "transferWnd.clearAllTask",
};

// Appends a single entry to a list. The list is taken by value, so kWorker itself stays unchanged
// when it is the left operand.
QStringList operator+(QStringList a, const char* b) { return a << QString::fromLatin1(b); }

}  // namespace

// Every way of logging off runs the one worker, in order, around the steps
// of its own road.
TEST_F(AppDelegateTest, LogOffAndQuitRoadsInOrder) {
    struct Case {
        const char* name;
        bool logon;
        std::function<void(FileManagerAppDelegate&)> run;
        QStringList expected;
    };
    // The connect button saves the server path before the worker runs, while the menu item does
    // not. Quitting while logged on adds the local pane's steps after the worker and passes YES to
    // svr.logoff. Quitting while logged off skips the worker and only saves the local path and
    // stops its monitor.
    const Case cases[] = {
        {"connect button", true, [](FileManagerAppDelegate& d) { d.connectAction(); },
         QStringList{"svr.saveHistoryPath:NO:/cur"} + kWorker + "svr.logoff:NO"},
        {"log-off menu", true, [](FileManagerAppDelegate& d) { d.logoffAction(); },
         kWorker + QStringList{"svr.logoff:NO"}},
        {"quit logged on", true, [](FileManagerAppDelegate& d) { d.requestQuit(); },
         QStringList{"svr.saveHistoryPath:NO:/cur"} + kWorker +
             QStringList{"loc.fm.stopMonitorThread", "loc.clearAllThread", "loc.saveHistoryPath:YES:/cur",
                         "svr.logoff:YES", "loc.setCurrentContents:0", "svr.setCurrentContents:0",
                         "taskArray.setContent:0", "loc.stopMonitorThread"}},
        {"quit logged off", false, [](FileManagerAppDelegate& d) { d.requestQuit(); },
         QStringList{"loc.saveHistoryPath:YES:/cur", "loc.stopMonitorThread"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new delegate for each row, because a delegate carries out its quit once and would
        // ignore a later request.
        FileManagerAppDelegate delegate(&view);
        int quits = 0;
        // Counts the quits in place of the real ending, which would concern the test process
        // itself.
        delegate.setQuitHandler([&quits] { ++quits; });
        FMLogonController::setIsLogon(c.logon);
        // Cleared after the delegate is built, so the trace holds the calls of the tested road
        // alone.
        fakes.trace.clear();
        // Emptied so that the "Please log on." checked below must have been written by this
        // log-off.
        view.status.clear();
        c.run(delegate);
        // Compares the whole list, so a missing, repeated, extra or swapped call fails.
        EXPECT_EQ(fakes.trace.calls(), c.expected);
        if (QString(c.name).startsWith("quit")) {
            EXPECT_EQ(quits, 1);
            delegate.requestQuit();  // once only
            EXPECT_EQ(quits, 1);
        } else {
            EXPECT_FALSE(FMLogonController::isLogon());
            EXPECT_EQ(view.images.value("connectBtn"), "Signin_1.png");
            EXPECT_EQ(view.titles.value("connectBtn"), "Connect");
        }
        if (!QString(c.name).startsWith("quit")) {
            EXPECT_EQ(view.status, "Please log on.");
        }
    }
}

// Threads that never end: one wait of 0.1 s each, and the log-off ends,
// leaving them running (never destroyed).
TEST_F(AppDelegateTest, LogOffEndsPastThreadsThatNeverEnd) {
    // Plain QThreads run an event loop until told to quit, and nothing in the log-off tells these
    // to. They therefore outlast the wait.
    std::vector<std::unique_ptr<QThread>> threads;
    std::vector<std::unique_ptr<vlm::ThreadCalls>> calls;
    for (int i = 0; i < 6; ++i) {
        threads.push_back(std::make_unique<QThread>());
        calls.push_back(std::make_unique<vlm::ThreadCalls>(threads.back().get()));
        // The threads' own data (their loops' stack) is freed here after
        // they end: the wait below shows that order to the thread sanitizer.
        vlm::orderFinishedBeforeWait(threads.back().get());
        threads.back()->start();
    }
    // The six threads are spread over the places the log-off waits for: one in the server pane,
    // four in the transfer object and one for the table refresh.
    fakes.server->changeThread = threads[0].get();
    for (int i = 0; i < 4; ++i) fakes.transfer->threads[i] = threads[1 + i].get();
    fakes.transferWnd->refreshThread = threads[5].get();

    FileManagerAppDelegate delegate(&view);
    FMLogonController::setIsLogon(true);
    QElapsedTimer timer;
    timer.start();
    delegate.logoffAction();
    const qint64 elapsed = timer.elapsed();
    // Six waits of 100 ms, one after another, make 600 ms. Skipping a thread would give 500 or so.
    // There is no upper limit, so a slow machine does not fail the test.
    EXPECT_GE(elapsed, 600);
    EXPECT_FALSE(FMLogonController::isLogon());
    for (size_t i = 0; i < threads.size(); ++i) {
        EXPECT_TRUE(threads[i]->isRunning());
        // The test ends the threads itself and waits for them, because destroying a QThread that
        // is still running aborts the program.
        calls[i]->quit();
        vlm::waitForThread(threads[i].get());
    }
}

// The log-off's and the quit's one wait for each thread is over when the
// thread ends: with a wait of ten minutes, threads that end once they are
// stopped let both roads finish, and what each wrote before its end is seen
// after them (the wait orders it, for the thread sanitizer too).
TEST_F(AppDelegateTest, LogOffAndQuitWaitForEachThreadsEnd) {
    // 600000 ms, so long that a wait which did not notice the thread's end would show as a hang.
    FileManagerAppDelegate::setThreadWaitForTesting(10 * 60 * 1000);
    // A gate that opens once and stays open, so a thread that arrives late passes straight
    // through.
    struct Gate {
        std::mutex lock;
        std::condition_variable opened;
        bool open = false;
        void wait() {
            std::unique_lock<std::mutex> guard(lock);
            // The condition is checked before sleeping and after each wake-up, which covers both a
            // gate opened earlier and a spurious wake-up.
            opened.wait(guard, [this] { return open; });
        }
        void openNow() {
            {
                // The flag is set under the lock; otherwise a thread could test it, miss the
                // notification and then sleep for good.
                std::lock_guard<std::mutex> guard(lock);
                open = true;
            }
            // Six threads can be waiting at the same gate, so waking just one would leave the
            // others blocked.
            opened.notify_all();
        }
    };
    struct Case {
        const char* name;
        std::function<void(FileManagerAppDelegate&)> road;
    };
    const Case cases[] = {
        {"log-off", [](FileManagerAppDelegate& d) { d.logoffAction(); }},
        {"quit", [](FileManagerAppDelegate& d) { d.requestQuit(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The road's threads end once their stops have been asked for: the
        // workers' after the transfer pane's stop, the local pane's after
        // its folder was saved.
        Gate workers, local;
        // The first text is the eleventh of the thirteen worker calls. A road that waited for one
        // of the worker threads before that call would sit out the ten minutes, so the test also
        // guards the rule that stops are requested before waits begin.
        fakes.trace.setListener([&](const QString& call) {
            if (call == "transferWnd.stopRefreshTableThread") workers.openNow();
            if (call == "loc.saveHistoryPath:YES:/cur") local.openNow();
        });
        // Plain bools without atomics: each thread writes its own slot, and the road's wait for
        // the thread is what makes the later read well ordered.
        bool wrote[8] = {};
        std::vector<std::unique_ptr<QThread>> threads;
        for (int i = 0; i < 8; ++i) {
            // Threads 0 to 5 belong to the log-off worker, 6 and 7 to the local pane.
            Gate& gate = i < 6 ? workers : local;
            // The gate is captured by reference and outlives the threads, while i must be copied
            // because the loop goes on changing it.
            threads.emplace_back(vlm::createThread([&gate, &wrote, i] {
                gate.wait();
                wrote[i] = true;
            }));
            threads.back()->start();
        }
        fakes.server->changeThread = threads[0].get();
        for (int i = 0; i < 4; ++i) fakes.transfer->threads[i] = threads[1 + i].get();
        fakes.transferWnd->refreshThread = threads[5].get();
        // The cast reaches the fake's own thread field. Thread 6 belongs to the local file manager
        // and thread 7 to the local pane itself.
        static_cast<vlmtest::FakeFileManager*>(fakes.local->fileManager())->thread = threads[6].get();
        fakes.local->changeThread = threads[7].get();

        FileManagerAppDelegate delegate(&view);
        delegate.setQuitHandler([] {});
        FMLogonController::setIsLogon(true);
        c.road(delegate);
        // The listener refers to this round's gates, which disappear at the end of the loop body.
        fakes.trace.setListener({});
        const bool quit = QString(c.name) == "quit";
        // The quit road ends the session's threads and leaves the flag to the
        // process's end.
        if (!quit) {
            EXPECT_FALSE(FMLogonController::isLogon());
        }
        for (int i = 0; i < 8; ++i) {
            // Shows which thread failed when one of the checks below does.
            SCOPED_TRACE(i);
            // The quit road alone waits for the local pane's threads.
            if (i < 6 || quit) {
                EXPECT_TRUE(wrote[i]);
                EXPECT_TRUE(threads[i]->isFinished());
            }
        }
        // On the log-off road the local path is not saved, so threads 6 and 7 are still at their
        // gate and the wait below would not end. After a quit the gate is already open and this
        // changes nothing.
        local.openNow();
        // The threads use the gates and the wrote array, so they must have ended before these go
        // out of scope.
        for (auto& t : threads) vlm::waitForThread(t.get());
    }
}

// Closing minimises; actions hand over to the neighbours as their rules say.
TEST_F(AppDelegateTest, WindowAndActions) {
    FileManagerAppDelegate delegate(&view);
    EXPECT_FALSE(delegate.windowShouldClose());
    EXPECT_EQ(view.minimised, 1);

    FMLogonController::setIsLogon(true);
    // Makes "/" the server's current folder, so openMyStorgeAction has nothing to do and leaves no
    // line in the trace.
    fakes.server->answers.parent = vlmtest::node("/", "Folder", 7, false);
    delegate.openMyStorgeAction();         // already there
    delegate.openShareToMeFolderAction();  // opens "//"
    // Two selected local items appear as a comma-separated list in the upload call and as the
    // count 2 in the copy call.
    fakes.local->answers.items = {vlmtest::node("/home/a"), vlmtest::node("/home/b")};
    delegate.uploadAction();
    delegate.copyAction();
    fakes.server->answers.items = {vlmtest::node("/Docs", "Folder", 7, false)};
    // Marks the selected folder as already synchronised, which decides between running its task
    // and creating a new one.
    fakes.sync->syncPaths = {"/Docs"};
    // Answers the one message of this test, the "Synchronizing /Docs" shown before the existing
    // task is run.
    presenter.answer(0);
    delegate.setForcusWndType(1);
    delegate.startSyncAction();  // synchronised: message, then run it
    fakes.sync->syncPaths.clear();
    delegate.startSyncAction();  // not yet: the pane creates a task
    // With deletion to the trash switched on, the NO in the server's delete call comes from the
    // recycle bin and the YES in the local one from this setting.
    TransferApiUtil::shareTransferApiUtil().setDeleteToTrash(true);
    fakes.server->recycle = true;
    delegate.deleteAction();  // inside the recycle bin: no trash
    // With this answer the trace shows the prompt and no delete call after it.
    fakes.server->promptAnswer = 4;
    delegate.deleteAction();  // not confirmed
    // Back on the local pane, deletion goes to the local file manager without the server's prompt.
    delegate.setForcusWndType(0);
    delegate.deleteAction();
    EXPECT_EQ(fakes.trace.calls(),
              (QStringList{"svr.openFolder://", "transfer.startUploadToCurrent:/home/a,/home/b",
                           "pasteboard.addToPastBoard:2:YES", "sync.syncTaskByUser:/Docs:NO", "svr.createSyncAction",
                           "svr.promptBeforeDelete:NO", "svrfm.deleteSelectedItems:1:NO:1", "svr.promptBeforeDelete:NO",
                           "loc.fm.deleteSelectedItems:YES"}));
    // One message for two sync actions: the second one goes to the pane without asking. The ASSERT
    // also guards the index on the next line.
    ASSERT_EQ(presenter.shown().size(), 1u);
    EXPECT_EQ(presenter.shown()[0].informative, "Synchronizing /Docs");
}

// Help pages: the toolbar's and the online help through OpenURLLink (host
// put in front once), the home page straight to the opener.
TEST_F(AppDelegateTest, HelpAddresses) {
    vlmtest::ClientSetup::pointAt(QStringLiteral("127.0.0.1:9"));
    TransferApiUtil::shareTransferApiUtil().setRealWebHost(QStringLiteral("127.0.0.1:9"));
    const QString host = TransferApiUtil::GetHttpHost();
    // The expected addresses are built from this host, so without one the comparison would prove
    // little.
    ASSERT_FALSE(host.isEmpty());
    FileManagerAppDelegate delegate(&view);
    delegate.helpAction();
    delegate.helpOnlineAction();
    delegate.helpHomePageAction();
    // The help pages carry this text whole after the "?", the home page without its first
    // character. The path "/help/main.aspx" comes from "/help/%@" filled with "main.aspx".
    const QString reference = TransferApiUtil::GetSrcRefString();
    EXPECT_EQ(presenter.openedAddresses(),
              (QStringList{host + "/help/main.aspx?" + reference, host + "/help/main.aspx?" + reference,
                           host + "?" + reference.mid(1)}));
}

// The balance is nil until fetched: no owner sync task, no crash.
TEST_F(AppDelegateTest, AMissingBalanceCountsAsNoSpace) {
    EXPECT_FALSE(FMGlobalFunction::allowToCreateOwnerSyncTask());
    auto balance = std::make_shared<AccountBalance>();
    // One byte below the limit of 300 * 1024 * 1024 = 314572800, so it is refused; the limit
    // itself, tested next, is accepted.
    balance->setMaxSpace(314572799);
    fakes.transfer->balance = balance;
    EXPECT_FALSE(FMGlobalFunction::allowToCreateOwnerSyncTask());
    auto enough = std::make_shared<AccountBalance>();
    enough->setMaxSpace(314572800);
    fakes.transfer->balance = enough;
    EXPECT_TRUE(FMGlobalFunction::allowToCreateOwnerSyncTask());
}

// The status line from a worker thread reaches the window on the GUI thread.
TEST_F(AppDelegateTest, StatusLineFromAnyThread) {
    FileManagerAppDelegate delegate(&view);
    // The worker's text finds its way to the window through this delegate, so it has to be
    // registered before the thread starts.
    FMLogonController::setDelegate(&delegate);
    std::unique_ptr<QThread> worker(
        QThread::create([] { FMGlobalFunction::changeCloudFileListStatusDes("from worker"); }));
    worker->start();
    // Blocks the GUI thread without running its event loop, so what the worker posted is still
    // waiting at the next check.
    worker->wait();
    EXPECT_NE(view.status, "from worker");  // posted, not yet run
    QCoreApplication::processEvents();
    EXPECT_EQ(view.status, "from worker");
}
