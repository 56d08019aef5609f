// The server pane and its file manager against the emulator's test seed (ann
// with her start folder, bob sharing "Music" at 3, tom "Work Files" at 7, ann
// "Projects" with bob at 6.5): nodes, icons and the path pop-up, the start
// folder after logon, the status line, the walk to a path, automatic logon
// and the after-logon steps (recording neighbours), history, and the
// log-off on every road.
#include "server/FMSvrFileManager.h"
#include "server/FMSvrFileUIController.h"
#include "server/widgets/FMSvrFileUIView.h"

#include "browser/FMFileUIController.h"
#include "browser/FMLocFileManager.h"

#include "../shell/RecordingNeighbours.h"
#include "../shell/ScriptedForms.h"

#include "shell/FMLogonController.h"
#include "shell/FMLoopController.h"
#include "shell/FileManagerAppDelegate.h"
#include "shell/OptionsMan.h"

#include "browser/widgets/BrowserWidgets.h"

#include <APISettings.h>
#include <AccountBalance.h>
#include <Bundle.h>
#include <ClientTest.h>
#include <GuiApplication.h>
#include <ListingCut.h>
#include <LoadString.h>
#include <ManageLogonStatus.h>
#include <NotificationCenter.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <ScriptedPresenter.h>
#include <ShareTaskController.h>
#include <TransferApiUtil.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMenu>
#include <QMimeDatabase>
#include <QTemporaryDir>
#include <QThread>
#include <QTreeView>

#include <atomic>
#include <thread>

namespace {

const QString kListPage = QStringLiteral("/api/file/GetFolderFileList.aspx");
const QString kLogonPage = QStringLiteral("/api/secure/ApiLogon.aspx");
const QString kCipherKey = QStringLiteral("19880317nightlyvault");

// The images the icon rules name, as the bundle holds them.
const char* const kImages[] = {"root",          "MyStorage",        "ShareDrive",        "Control",
                               "FullTrashIcon", "EncryptionFolder", "SynchronizeFolder", "UserFolder",
                               "share",         "publish",          "GenericFolder",     "GenericDocument"};

QString image(const char* name) {
    return vlm::Bundle::pathForResource(QString::fromLatin1(name), QStringLiteral("png"));
}

class RecordingView : public MainWindowView {
public:
    QString status;
    void setWindowTitle(const QString&) override {}
    void setItemTitle(const QString&, const QString&) override {}
    void setItemEnabled(const QString&, bool) override {}
    void setItemImage(const QString&, const QString&) override {}
    void setItemTextColor(const QString&, bool) override {}
    void setStatusText(const QString& t) override { status = t; }
    void miniaturize() override {}
    bool isDarkAppearance() const override { return false; }
    void selectAll(QObject*) override {}
};

class RecordingWelcome : public WelcomeSyncWindow {
public:
    explicit RecordingWelcome(vlmtest::Trace& trace) : m_trace(trace) {}
    void setShowType(int type) override { m_trace.add(QStringLiteral("welcome.setShowType:%1").arg(type)); }
    void runModal() override { m_trace.add(QStringLiteral("welcome.runModal")); }

private:
    vlmtest::Trace& m_trace;
};

bool waitFor(const std::function<bool()>& condition, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

QStringList pathsOf(const FileAttributeNodes& nodes) {
    QStringList out;
    for (const auto& n : nodes) out << (n ? n->filePath() : QStringLiteral("<null>"));
    return out;
}

class ServerPaneTest : public vlmtest::EmulatorClientTest {
protected:
    void SetUp() override {
        vlmtest::guiApplication();
        EmulatorClientTest::SetUp();
        FMLoopController::setPauseAfterModalForTesting(5);
        for (const char* table : {"common", "resource"}) {
            const QString name = QStringLiteral("strings/en.lproj/%1.strings").arg(QLatin1String(table));
            m_bundle.writeFile(name, vlmtest::readFile(QStringLiteral(VLM_SOURCE_RESOURCES_DIR "/") + name));
        }
        for (const char* name : kImages)
            m_bundle.writeFile(QString::fromLatin1(name) + QStringLiteral(".png"),
                               vlmtest::readFile(QStringLiteral(VLM_SOURCE_RESOURCES_DIR "/") +
                                                 QString::fromLatin1(name) + QStringLiteral(".png")));
        m_bundle.updateSettings({{QStringLiteral("usersettingpsw"), kCipherKey}});
        LoadString::shareLoadString().reset();
        OptionsMan::shareOptionsMan().LoadOptions();  // this test's home: no first logon recorded
        FMLogonController::setIsLogon(false);
        FMSvrFileUIConfiguration::setLogPath(QStringLiteral("FMRoot"));
        pane = std::make_unique<server::FMSvrFileUIController>();
        Neighbours n = Neighbours::current();
        n.svrFileUIController = std::shared_ptr<FMSvrFileUIController>(pane.get(), [](FMSvrFileUIController*) {});
        n.makeWelcomeSyncWindow = [this] { return std::make_unique<RecordingWelcome>(fakes.trace); };
        Neighbours::install(n);
        delegate = std::make_unique<FileManagerAppDelegate>(&view);
        TransferApiUtil::sharePathTreeController().setNotifyDelegate(pane->svrFileManager());
        // The service offers default sync and the account has room for it:
        // the welcome window may show on a first logon.
        m_emu.overrideSetting(QStringLiteral("RETURN_ENABLEDEFAULTSYNC"), QStringLiteral("true"));
        APISettings::shareSettings().reset();
        ASSERT_EQ(APISettings::shareSettings().GetSettingInfo(), 0);
        auto balance = std::make_shared<AccountBalance>();
        balance->setMaxSpace(quint64(2048) * 1024 * 1024);
        fakes.transfer->balance = balance;
    }
    void TearDown() override {
        APISettings::shareSettings().reset();
        TransferApiUtil::sharePathTreeController().setNotifyDelegate(nullptr);
        if (pane) {
            EXPECT_TRUE(pane->waitForLogOff(5000));
        }
        delegate.reset();
        pane.reset();
        FMLogonController::setIsLogon(false);
        FMLoopController::setPauseAfterModalForTesting(2000);
        EmulatorClientTest::TearDown();
        LoadString::shareLoadString().reset();
    }

    server::FMSvrFileManager& manager() { return *pane->manager(); }

    // Logs the user on as the logon flow does (session, tree, flag).
    void logOn(const vlmtest::EmulatorUser& user) {
        ASSERT_EQ(TransferApiUtil::Logon(user.name, user.password), KespNoError);
        ASSERT_EQ(TransferApiUtil::sharePathTreeController().InitSvrPathTree(), KespNoError);
        FMLogonController::setIsLogon(true);
        session();
    }
    QStringList listedFolders() const {
        QStringList out;
        for (const auto& r : m_emu.requests(kListPage)) out << r.param(QStringLiteral("parentPath"));
        return out;
    }
    QStringList shownPaths() { return pathsOf(pane->currentContents()); }

    vlmtest::ScriptedPresenter presenter;
    vlmtest::RecordingNeighbours fakes;
    vlmtest::ScriptedForms forms;
    RecordingView view;
    std::unique_ptr<server::FMSvrFileUIController> pane;
    std::unique_ptr<FileManagerAppDelegate> delegate;
};

}  // namespace

// Nodes made from the path tree's records: the listing's form (kind with a
// blank, folders counted 1, hidden entries left out, one trailing "/" cut),
// the single look-up's (files plus folders), the roots, and a 6.5 level
// held as 6.
TEST_F(ServerPaneTest, NodesFromRecords) {
    logOn(m_emu.normalUser());
    const FileAttributeNodes top = manager().getCurSubItems(QStringLiteral("/"));
    const QStringList paths = pathsOf(top);
    EXPECT_TRUE(paths.contains(QStringLiteral("/Documents")));
    EXPECT_FALSE(paths.contains(QStringLiteral("/Private"))) << "hidden folder";
    EXPECT_FALSE(paths.contains(QStringLiteral("/hidden.txt"))) << "hidden file";
    for (const auto& node : top) {
        SCOPED_TRACE(node->filePath().toStdString());
        EXPECT_FALSE(node->filePath().endsWith(QLatin1Char('/')));
        EXPECT_EQ(node->name(), node->filePath().mid(1));
        if (node->filePath() == QLatin1String("/Documents")) {
            EXPECT_FALSE(node->isLeaf());
            EXPECT_EQ(node->fileKind(), QStringLiteral("Folder"));
            EXPECT_EQ(node->childCount(), 1u);
        } else if (node->filePath() == QLatin1String("/readme.txt")) {
            EXPECT_TRUE(node->isLeaf());
            EXPECT_EQ(node->fileKind(), QStringLiteral("txt File"));
            EXPECT_EQ(node->childCount(), 0u);
            EXPECT_EQ(node->getFileSize(), std::optional<quint64>(20));
        }
    }
    const auto documents = manager().getFileAttributeByPath(QStringLiteral("/Documents"));
    ASSERT_TRUE(documents);
    EXPECT_EQ(documents->childCount(), 6u);  // everything below: Report.txt, "Q: what?.txt", Notes and its 3
    const auto readme = manager().getFileAttributeByPath(QStringLiteral("/readme.txt"));
    ASSERT_TRUE(readme);
    EXPECT_EQ(readme->fileKind(), QStringLiteral("txt File"));
    EXPECT_FALSE(manager().getFileAttributeByPath(QStringLiteral("/No such thing")));

    PathInfo record;
    record.setPath(QStringLiteral("//ann/Projects/"));
    record.setBFolder(true);
    record.setPermissionID(6.5f);
    const auto listed = server::FMSvrFileManager::nodeFromPathInfo(record, true);
    EXPECT_EQ(listed->filePath(), QStringLiteral("//ann/Projects"));
    EXPECT_EQ(listed->name(), QStringLiteral("Projects"));
    EXPECT_EQ(listed->permission(), 6);

    const FileAttributeNodes roots = manager().getAllRootNodes();
    ASSERT_EQ(pathsOf(roots), (QStringList{"/", "//"}));
    EXPECT_EQ(roots[0]->name(), QStringLiteral("My Storage"));
    EXPECT_EQ(roots[1]->name(), QStringLiteral("Shared with me on Velmora"));
    EXPECT_GT(roots[0]->childCount(), 5u);
    EXPECT_EQ(roots[1]->childCount(), 0u);
    m_emu.expectNoViolations();
}

// The icon rules in their order, and the recycle tests on "/" paths.
TEST_F(ServerPaneTest, IconsOfServerPaths) {
    logOn(m_emu.normalUser());
    ASSERT_EQ(TransferApiUtil::shareTaskController().RefreshShareTasks(true), KespNoError);
    fakes.sync->syncPaths << QStringLiteral("/Documents/Notes");
    const QMimeType mp3 = QMimeDatabase().mimeTypeForFile(QStringLiteral("song.mp3"), QMimeDatabase::MatchExtension);
    const QString mp3Icon = mp3.iconName() + '|' + mp3.genericIconName() + '|' + image("GenericDocument");
    const QString folder = QStringLiteral("folder|") + image("GenericFolder");
    const struct {
        QString path;
        bool isFolder;
        QString icon;
    } cases[] = {
        {"FMRoot", true, image("root")},
        {"/", true, image("MyStorage")},
        {"//", true, image("ShareDrive")},
        {"Velmora Control Panel", true, image("Control")},
        {"/Recycle Bin", true, image("FullTrashIcon")},
        {"/recycle bin", true, image("FullTrashIcon")},
        {"/My Documents/My Encrypted Data", true, image("EncryptionFolder")},
        {"/Documents/Notes", true, image("SynchronizeFolder")},
        {"//bob", true, image("UserFolder")},
        {"//bob/", true, image("UserFolder")},
        {"//bob/Music", true, image("share")},
        {"//bob/Music/song.mp3", false, mp3Icon},
        {"//bob/Music/Sub", true, folder},
        {"/Projects", true, image("share")},
        {"/Documents", true, folder},
        {"/Documents/Report.MP3", false, mp3Icon},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_FALSE(c.icon.endsWith(QLatin1Char('|')) || c.icon.isEmpty());
        EXPECT_EQ(manager().getIconForFile(c.path, c.isFolder), c.icon);
    }
    // The marks follow the share lists as they change, after rows were drawn:
    // a share withdrawn and a folder published.
    ShareTaskController& shares = TransferApiUtil::shareTaskController();
    shares.DeleteShareByPath(QStringLiteral("/Projects"), true, false);
    EXPECT_EQ(manager().getIconForFile(QStringLiteral("/Projects"), true), folder);
    auto published = std::make_shared<ShareDetailInfo>();
    published->setShareID(9001);
    published->setFolderPath(QStringLiteral("/Documents"));
    published->setFolderID(TransferApiUtil::sharePathTreeController().GetFolderID(QStringLiteral("/Documents"), false));
    ASSERT_NE(published->folderID(), 0u);
    shares.AddShare(published, false, false);
    EXPECT_EQ(manager().getIconForFile(QStringLiteral("/Documents"), true), image("publish"));
    shares.DeleteShareByID(9001, false, false);
    EXPECT_EQ(manager().getIconForFile(QStringLiteral("/Documents"), true), folder);
    // Every row of a listing has an icon name.
    for (const auto& node : manager().getCurSubItems(QStringLiteral("/")))
        EXPECT_FALSE(manager().getIconForFile(node->filePath(), !node->isLeaf()).isEmpty())
            << node->filePath().toStdString();

    EXPECT_TRUE(manager().isPathOfRecycle(QStringLiteral("/Recycle Bin/old.txt_DeletedItem")));
    EXPECT_TRUE(manager().isPathOfRecycle(QStringLiteral("/RECYCLE BIN")));
    EXPECT_FALSE(manager().isPathOfRecycle(QStringLiteral("/Recycle Binder")));
    EXPECT_FALSE(manager().isPathOfRecycle(QStringLiteral("/Documents")));
    m_emu.expectNoViolations();
}

// The path pop-up: each level up to its root, the root's name, the pane's
// top last; the share tables and the top show the top alone.
TEST_F(ServerPaneTest, PathMenu) {
    const struct {
        QString directory;
        QStringList titles;
        QStringList paths;
    } cases[] = {
        {"/Documents/Notes",
         {"Notes", "Documents", "My Storage", "Velmora Cloud"},
         {"/Documents/Notes", "/Documents", "/", "FMRoot"}},
        {"//bob/Music",
         {"Music", "bob", "Shared with me on Velmora", "Velmora Cloud"},
         {"//bob/Music", "//bob", "//", "FMRoot"}},
        {"/", {"My Storage", "Velmora Cloud"}, {"/", "FMRoot"}},
        {"FMRoot", {"Velmora Cloud"}, {"FMRoot"}},
        {"ManageShare", {"Velmora Cloud"}, {"FMRoot"}},
        {"ManagePublish", {"Velmora Cloud"}, {"FMRoot"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.directory.toStdString());
        browser::FMMenu menu;
        browser::FMMenuItem stale;
        stale.title = QStringLiteral("stale");
        menu.addItem(stale);
        manager().refreshPathMenuStatus(&menu, c.directory);
        QStringList titles, paths;
        for (const auto& item : menu.itemArray()) {
            titles << item.title;
            paths << item.representedObject.toString();
            EXPECT_EQ(item.iconName, manager().getIconForFile(item.representedObject.toString(), true));
        }
        EXPECT_EQ(titles, c.titles);
        EXPECT_EQ(paths, c.paths);
    }
    m_emu.expectNoViolations();
}

// After logon the pane opens the service's start folder; without one, the
// last server folder only with "OpenServerHistoryPath" = "1", never "FMRoot".
// The after-logon steps run once each, the welcome window on the first
// logon only.
TEST_F(ServerPaneTest, StartFolderAfterLogon) {
    logOn(m_emu.normalUser());
    pane->initOutlineProc(QStringLiteral("FMRoot"));
    EXPECT_EQ(pane->currentDirectory(), QStringLiteral("/Documents/Notes"));
    EXPECT_EQ(shownPaths(), (QStringList{"/Documents/Notes/todo.txt", "/Documents/Notes/Deep"}));
    EXPECT_TRUE(pane->backLogArray().isEmpty());
    EXPECT_FALSE(pane->isSegmentEnabled(0));
    const QStringList calls = fakes.trace.calls();
    EXPECT_EQ(calls.count("sync.initSyncTaskList"), 1);
    EXPECT_EQ(calls.count("lockList.createMonitorThread"), 1);
    EXPECT_EQ(calls.count("lockList.createWatingThread"), 1);
    EXPECT_EQ(calls.count("welcome.runModal"), 1);
    EXPECT_LT(calls.indexOf("lockList.createMonitorThread"), calls.indexOf("lockList.createWatingThread"));
    EXPECT_TRUE(OptionsMan::shareOptionsMan().IsFirstLogon());

    // bob has no start folder: his last folder, by the setting.
    const vlmtest::EmulatorUser bob = m_emu.secondUser();
    const struct {
        const char* setting;
        QString history;
        QString shown;
    } cases[] = {
        {"1", "//ann/Projects", "//ann/Projects"},
        {"1", "FMRoot", "FMRoot"},
        {"0", "//ann/Projects", "FMRoot"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " " + c.history.toStdString());
        FMLogonController::setIsLogon(false);
        pane->logoff(false);
        ASSERT_TRUE(pane->waitForLogOff(5000));
        logOn(bob);
        m_bundle.updateSettings({{QStringLiteral("OpenServerHistoryPath"), QString::fromLatin1(c.setting)}});
        pane->saveHistoryPath(false, c.history);
        fakes.trace.clear();
        pane->initOutlineProc(QStringLiteral("FMRoot"));
        EXPECT_EQ(pane->currentDirectory(), c.shown);
        if (c.shown == QLatin1String("//ann/Projects")) {
            EXPECT_TRUE(shownPaths().contains(QStringLiteral("//ann/Projects/plan.txt")))
                << shownPaths().join(',').toStdString();
        }
        EXPECT_EQ(fakes.trace.calls().count("welcome.runModal"), 0);
    }
    m_emu.expectNoViolations();
}

// The status line: the permission message inside a share below 6 only.
TEST_F(ServerPaneTest, StatusLine) {
    logOn(m_emu.normalUser());
    const QString music = server::FMSvrFileUIController::pathPermissionText(QStringLiteral("//bob/Music"));
    EXPECT_TRUE(music.contains(QStringLiteral("Music"))) << music.toStdString();
    EXPECT_TRUE(music.contains(TransferApiUtil::stringWithPermission(3.0f))) << music.toStdString();
    for (const QString path : {"//tom/Work Files", "//bob", "/Documents", "FMRoot", "//bob/Nothing"})
        EXPECT_EQ(server::FMSvrFileUIController::pathPermissionText(path), QStringLiteral("")) << path.toStdString();
    pane->showPathPermission(QStringLiteral("//bob/Music"));
    EXPECT_EQ(view.status, music);
    pane->showPathPermission(QStringLiteral("//bob"));
    EXPECT_EQ(view.status, QStringLiteral(""));

    TransferApiUtil::Logoff();
    logOn(m_emu.secondUser());
    EXPECT_EQ(server::FMSvrFileUIController::pathPermissionText(QStringLiteral("//ann/Projects")), QStringLiteral(""));
    m_emu.expectNoViolations();
}

// The service has no paging: a folder whose listing filled the page size
// says on the status line that it shows only its first items; one whose
// listing came short of it says nothing.
TEST_F(ServerPaneTest, StatusLineOfAListingCutAtThePageSize) {
    m_emu.overrideSetting(QStringLiteral("RETURN_MAXSUBPATHCOUNT"), QStringLiteral("3"));
    APISettings::sharedInstance().reset();
    logOn(m_emu.normalUser());
    PathTreeController& tree = TransferApiUtil::sharePathTreeController();
    ASSERT_EQ(tree.RefreshSvrPath(QStringLiteral("/Documents"), false), KespNoError);        // three items
    ASSERT_EQ(tree.RefreshSvrPath(QStringLiteral("/Documents/Notes"), false), KespNoError);  // two
    EXPECT_EQ(vlm::listing::cutAt(QStringLiteral("/Documents")), 3u);
    EXPECT_EQ(vlm::listing::cutAt(QStringLiteral("/DOCUMENTS")), 3u);
    EXPECT_EQ(vlm::listing::cutAt(QStringLiteral("/Documents/Notes")), 0u);
    const QString cut = server::FMSvrFileUIController::listingCutText(QStringLiteral("/Documents"), 3);
    EXPECT_TRUE(cut.contains(QStringLiteral("Documents")) && cut.contains(QLatin1Char('3'))) << cut.toStdString();
    pane->showPathPermission(QStringLiteral("/Documents"));
    EXPECT_EQ(view.status, cut);
    pane->showPathPermission(QStringLiteral("/Documents/Notes"));
    EXPECT_EQ(view.status, QStringLiteral(""));
    APISettings::sharedInstance().reset();
    m_emu.expectNoViolations();
}

// Opening a share path lists each level once, from "//" down; with a level
// deleted by its owner, the walk stops there and only the full path is
// looked up (no listing below the gap).
TEST_F(ServerPaneTest, WalkToAPathListsEachLevelOnce) {
    logOn(m_emu.normalUser());
    pane->setRootContents(manager().getAllRootNodes());
    m_emu.clearRequests();
    manager().initOutlineByPath(QStringLiteral("//bob/Music/song.mp3"));
    QStringList listed = listedFolders();
    EXPECT_EQ(listed.size(), 2) << listed.join(',').toStdString();  // "//" came with the logon's tree
    EXPECT_EQ(listed.removeDuplicates(), 0) << listed.join(',').toStdString();
    EXPECT_EQ(pane->currentDirectory(), QStringLiteral("//bob/Music/song.mp3"));
    ASSERT_TRUE(pane->parentNode());
    EXPECT_EQ(pane->parentNode()->filePath(), QStringLiteral("//bob/Music"));
    EXPECT_EQ(shownPaths(), QStringList{QStringLiteral("//bob/Music/song.mp3")});
    EXPECT_TRUE(pane->findAttributeFromContents(QStringLiteral("//BOB/music/"), true));

    // bob deletes Music (another client, curl).
    const vlmtest::EmulatorUser bob = m_emu.secondUser();
    const QString web = QStringLiteral("http://") + m_emu.webHostPort();
    QByteArray out;
    ASSERT_EQ(
        vlmtest::runCommand(QStringLiteral("curl -s -d 'username=%1&password=%2' '%3/api/secure/ApiLogon.aspx?sesID='")
                                .arg(bob.name, TransferApiUtil::EncodeURL(bob.password), web),
                            &out),
        0);
    QString reply = QString::fromUtf8(out);
    qsizetype at = reply.indexOf(QStringLiteral("RETURN_SESSIONID="));
    ASSERT_GE(at, 0) << out.toStdString();
    const QString bobSession = reply.mid(at + 17, 32);
    ASSERT_EQ(vlmtest::runCommand(QStringLiteral("curl -s -d 'sesID=%1&parentPath=%5CMusic' "
                                                 "'%2/api/file/GetFolderFileList.aspx?sesID=%1'")
                                      .arg(bobSession, web),
                                  &out),
              0);
    reply = QString::fromUtf8(out);
    at = reply.indexOf(QStringLiteral("RETURN_OBJID="));
    ASSERT_GE(at, 0) << out.toStdString();
    const QString musicId = reply.mid(at + 13).section(QLatin1Char('<'), 0, 0);
    ASSERT_EQ(vlmtest::runCommand(QStringLiteral("curl -s -d 'sesID=%1&folderID=%2&fileID=&moveTotrashFolder=false' "
                                                 "'%3/api/file/DeletePaths.aspx?sesID=%1'")
                                      .arg(bobSession, musicId, web),
                                  &out),
              0);
    ASSERT_TRUE(out.contains("RETURN_STATUS=0<")) << out.toStdString();

    // A fresh tree: the walk meets the gap at "//bob".
    FMLogonController::setIsLogon(false);
    TransferApiUtil::Logoff();
    logOn(m_emu.normalUser());
    pane->setRootContents(manager().getAllRootNodes());
    pane->populateByPath(QStringLiteral("FMRoot"));
    m_emu.clearRequests();
    manager().initOutlineByPath(QStringLiteral("//bob/Music/song.mp3"));
    listed = listedFolders();
    for (const QString& folder : listed)
        EXPECT_FALSE(folder.contains(QStringLiteral("Music"), Qt::CaseInsensitive)) << listed.join(',').toStdString();
    EXPECT_FALSE(pane->findAttributeFromContents(QStringLiteral("//bob/Music"), true));
    EXPECT_FALSE(pane->parentNode() && pane->parentNode()->filePath() == QLatin1String("//bob/Music"));
    m_emu.clearRequests();  // bob's requests kept rules of their own
    m_emu.expectNoViolations();
}

// Automatic logon at start: no window, the after-logon steps, the welcome
// window on the first logon; after a log-off the window comes pre-filled, and
// closing it starts nothing.
TEST_F(ServerPaneTest, AutomaticLogonAtStartThenTheWindowAfterLogOff) {
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    ASSERT_TRUE(FMLogonController::saveLogonAccount(ann.name, ann.password, true, true));
    pane->startInitSvrOutlineView(true);
    ASSERT_TRUE(waitFor([] { return FMLogonController::isLogon(); }, 20000));
    ASSERT_TRUE(waitFor([this] { return fakes.trace.calls().contains("lockList.createWatingThread"); }, 20000));
    EXPECT_FALSE(forms.trace().contains("LogonWnd.run")) << forms.trace().join(',').toStdString();
    EXPECT_EQ(fakes.trace.calls().count("sync.initSyncTaskList"), 1);
    EXPECT_EQ(fakes.trace.calls().count("welcome.runModal"), 1);
    EXPECT_EQ(pane->currentDirectory(), QStringLiteral("/Documents/Notes"));

    delegate->logoffAction();
    ASSERT_FALSE(FMLogonController::isLogon());
    ASSERT_TRUE(pane->waitForLogOff(5000));
    fakes.trace.clear();
    forms.clearTrace();
    bool prefilled = false;
    forms.script("LogonWnd", [&](vlmtest::ScriptedFormView& v) {
        prefilled = v.texts["userNameCtrl"] == ann.name && v.checked["logonAutoBtn"];
        v.press("cancelAction");
    });
    delegate->logonAction();
    ASSERT_TRUE(waitFor([this] { return forms.trace().contains("LogonWnd.run"); }, 20000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(prefilled);
    EXPECT_FALSE(FMLogonController::isLogon());
    EXPECT_FALSE(fakes.trace.calls().contains("sync.initSyncTaskList"));
    EXPECT_FALSE(fakes.trace.calls().contains("lockList.createMonitorThread"));
    EXPECT_EQ(pane->currentDirectory(), QStringLiteral("FMRoot"));
    m_emu.expectNoViolations();
}

// Both panes bind their rows before the sync tasks are known (the local
// pane before the logon): the sync badge of a task's folder shows once the
// logon has loaded them, and goes with the log-off.
TEST_F(ServerPaneTest, SyncBadgesFollowTheLogon) {
    QTemporaryDir dir;
    const QString synced = dir.filePath(QStringLiteral("Synced"));
    ASSERT_TRUE(QDir().mkpath(synced));
    browser::FMLocFileManager localManager;
    browser::FMFileUIController local(&localManager);
    localManager.setDelegate(&local);
    // The program's neighbours again however the test ends.
    struct Restore {
        Neighbours before = Neighbours::current();
        ~Restore() { Neighbours::install(before); }
    } restore;
    Neighbours n = restore.before;
    n.locFileUIController = std::shared_ptr<FMFileUIController>(&local, [](FMFileUIController*) {});
    Neighbours::install(n);
    local.pathPopButtonClickedAction(dir.path());
    fakes.sync->syncPaths << synced;
    const auto badged = [&] {
        const int row = local.findRowIndexByPath(synced);
        return row >= 0 && local.rowIndex(row)
                               .data(browser::FileTreeModel::IconNameRole)
                               .toString()
                               .contains(QStringLiteral("SynchronizeFolder"));
    };
    EXPECT_FALSE(badged());

    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    ASSERT_TRUE(FMLogonController::saveLogonAccount(ann.name, ann.password, true, true));
    pane->startInitSvrOutlineView(true);
    ASSERT_TRUE(waitFor([this] { return fakes.trace.calls().contains("lockList.createWatingThread"); }, 20000));
    EXPECT_TRUE(waitFor(badged, 5000));

    delegate->logoffAction();
    ASSERT_TRUE(pane->waitForLogOff(5000));
    EXPECT_TRUE(waitFor([&] { return !badged(); }, 5000));
    m_emu.expectNoViolations();
}

// Back to a folder that is gone: it leaves both lists, the pane stays.
TEST_F(ServerPaneTest, BackToADeletedFolder) {
    logOn(m_emu.normalUser());
    pane->initOutlineProc(QStringLiteral("FMRoot"));
    ASSERT_EQ(pane->currentDirectory(), QStringLiteral("/Documents/Notes"));
    const int deep = pane->findRowIndexByPath(QStringLiteral("/Documents/Notes/Deep"));
    ASSERT_GE(deep, 0);
    pane->openByRowIndex(deep);
    ASSERT_EQ(pane->currentDirectory(), QStringLiteral("/Documents/Notes/Deep"));
    pane->segmentAction(0);  // back to Notes
    ASSERT_EQ(pane->currentDirectory(), QStringLiteral("/Documents/Notes"));
    ASSERT_EQ(pane->forwardLogArray(), QStringList{QStringLiteral("/Documents/Notes/Deep")});

    // Deep goes on the service and in the tree, as the pane's delete does.
    QString lockText;
    ASSERT_EQ(TransferApiUtil::DeletePaths({QStringLiteral("/Documents/Notes/Deep")}, nullptr, false, &lockText),
              KespNoError);
    pane->deleteFileFromContents(QStringLiteral("/Documents/Notes/Deep"));
    pane->segmentAction(1);  // forward to Deep
    EXPECT_EQ(pane->currentDirectory(), QStringLiteral("/Documents/Notes"));
    EXPECT_FALSE(pane->forwardLogArray().contains(QStringLiteral("/Documents/Notes/Deep")));
    EXPECT_FALSE(pane->backLogArray().contains(QStringLiteral("/Documents/Notes/Deep")));
    m_emu.expectNoViolations();
}

// Every road of log-off ends the service's session, after its worker; NO
// leaves the roots at size 0 at "FMRoot".
TEST_F(ServerPaneTest, LogOffRoadsEndTheSession) {
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    const struct {
        const char* road;
        std::function<void(FileManagerAppDelegate&)> run;
        bool quitting;
    } roads[] = {
        {"Connect", [](FileManagerAppDelegate& d) { d.connectAction(); }, false},
        {"menu", [](FileManagerAppDelegate& d) { d.logoffAction(); }, false},
        {"forced",
         [](FileManagerAppDelegate& d) {
             ManageLogonStatus::shareManageLogonStatus().setLogonStatus(1);
             d.handleMonitorLogonStatusNotification();
         },
         false},
        {"quit", [](FileManagerAppDelegate& d) { d.applicationWillTerminate(); }, true},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.road);
        // The forced road starts the pane again: its logon window is closed.
        if (QLatin1String(road.road) == QLatin1String("forced"))
            forms.script("LogonWnd", [](vlmtest::ScriptedFormView& v) { v.press("cancelAction"); });
        logOn(ann);
        pane->initOutlineProc(QStringLiteral("FMRoot"));
        ASSERT_EQ(m_emu.liveSessions(ann.name).size(), 1);
        road.run(*delegate);
        if (road.quitting) {
            EXPECT_TRUE(m_emu.liveSessions(ann.name).isEmpty());  // waited for
        }
        ASSERT_TRUE(pane->waitForLogOff(5000));
        EXPECT_TRUE(m_emu.liveSessions(ann.name).isEmpty());
        EXPECT_EQ(TransferApiUtil::shareTransferApiUtil().sessionID(), QStringLiteral(""));
        if (!road.quitting) {
            EXPECT_EQ(pane->currentDirectory(), QStringLiteral("FMRoot"));
            ASSERT_EQ(pathsOf(pane->rootContents()), (QStringList{"/", "//"}));
            for (const auto& root : pane->rootContents()) EXPECT_EQ(root->getFileSize(), std::optional<quint64>(0));
            EXPECT_EQ(pathsOf(pane->currentContents()), (QStringList{"/", "//"}));
            EXPECT_TRUE(pane->backLogArray().isEmpty());
        }
        QCoreApplication::processEvents();
        FMLogonController::setIsLogon(false);
        ManageLogonStatus::shareManageLogonStatus().setLogonStatus(0);
    }
    m_emu.expectNoViolations();
}

// A log-off held back while a new logon completes ends nothing of the new
// session.
TEST_F(ServerPaneTest, HeldBackLogOffKeepsANewLogon) {
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    const vlmtest::EmulatorUser bob = m_emu.secondUser();
    logOn(ann);
    const QString annSession = session();
    // bob's logon is on its way (held at the service) when the log-off begins.
    m_emu.setDelay(kLogonPage, 600, 1);
    m_emu.clearRequests();
    std::thread logon([&] { TransferApiUtil::Logon(bob.name, bob.password); });
    ASSERT_TRUE(waitFor([this] { return !m_emu.requests(kLogonPage).isEmpty(); }, 5000));
    FMLogonController::setIsLogon(false);
    pane->logoff(false);
    logon.join();
    ASSERT_TRUE(pane->waitForLogOff(5000));
    EXPECT_EQ(m_emu.liveSessions(bob.name).size(), 1);
    EXPECT_EQ(TransferApiUtil::shareTransferApiUtil().userName(), bob.name);
    EXPECT_FALSE(TransferApiUtil::shareTransferApiUtil().sessionID().isEmpty());
    (void)annSession;
    session();
    m_emu.expectNoViolations();
}

// Navigation on the GUI thread while four threads load paths into the pane
// through its manager (the thread sanitizer's case).
TEST_F(ServerPaneTest, NavigationWhileThreadsLoadPaths) {
    logOn(m_emu.normalUser());
    pane->initOutlineProc(QStringLiteral("FMRoot"));
    const QStringList folders{"/Documents", "/Documents/Notes", "/Projects", "/Projects/Drafts", "/", "//bob/Music"};
    std::atomic<bool> stop{false};
    std::vector<std::thread> loaders;
    for (int t = 0; t < 4; ++t)
        loaders.emplace_back([&, t] {
            for (int i = 0; !stop.load(); ++i) {
                const QString path = folders[(t + i) % folders.size()];
                if (const auto node = pane->findAttributeFromContents(path, true)) manager().addCurChildItems(node);
                (void)pane->currentContents();
            }
        });
    for (int round = 0; round < 5; ++round) {
        pane->openFolder(QStringLiteral("/Projects/Drafts"));
        pane->segmentAction(0);
        pane->segmentAction(1);
        pane->populateByPath(QStringLiteral("FMRoot"));
        pane->openFolder(QStringLiteral("//bob/Music"));
    }
    stop = true;
    for (auto& t : loaders) t.join();
    EXPECT_EQ(pane->currentDirectory(), QStringLiteral("//bob/Music"));
    EXPECT_EQ(shownPaths(), QStringList{QStringLiteral("//bob/Music/song.mp3")});
    m_emu.expectNoViolations();
}

// The pseudo folders put the share table in place of the outline, and a
// folder brings the outline back; a name's "&" stays one in a menu.
TEST_F(ServerPaneTest, ShareTableInPlaceOfTheOutline) {
    logOn(m_emu.normalUser());
    server::FMSvrFileUIView view(*pane);
    pane->initOutlineProc(QStringLiteral("FMRoot"));
    ASSERT_FALSE(view.isShareTableShown());
    pane->displayShareUI(1);
    EXPECT_TRUE(view.isShareTableShown());
    EXPECT_TRUE(pane->shareUIController()->isPublish());
    EXPECT_EQ(pane->currentDirectory(), QStringLiteral("ManagePublish"));
    EXPECT_EQ(pane->backLogArray().last(), QStringLiteral("/Documents/Notes"));
    pane->displayShareUI(0);
    EXPECT_FALSE(pane->shareUIController()->isPublish());
    EXPECT_EQ(pane->backLogArray().last(), QStringLiteral("ManagePublish"));
    pane->segmentAction(0);  // back to the publishes
    EXPECT_TRUE(view.isShareTableShown());
    EXPECT_TRUE(pane->shareUIController()->isPublish());
    pane->segmentAction(0);  // back to the folder
    EXPECT_FALSE(view.isShareTableShown());
    EXPECT_EQ(pane->currentDirectory(), QStringLiteral("/Documents/Notes"));
    EXPECT_EQ(view.outlineView()->model()->rowCount(), 2);

    browser::FMMenu menu;
    browser::FMMenuItem item;
    item.title = QStringLiteral("Tom & Co");
    menu.addItem(item);
    std::unique_ptr<QMenu> built(browser::makeQMenu(menu));
    EXPECT_EQ(built->actions().first()->text(), QStringLiteral("Tom && Co"));
    m_emu.expectNoViolations();
}

// The lock list's redraw of a folder: the shown folder's rows are drawn
// again (also when asked from another thread); another folder is left alone.
TEST_F(ServerPaneTest, UpdateLockIconRedrawsTheShownFolder) {
    logOn(m_emu.normalUser());
    pane->initOutlineProc(QStringLiteral("FMRoot"));
    ASSERT_EQ(pane->currentDirectory(), QStringLiteral("/Documents/Notes"));
    int redraws = 0;
    QObject::connect(pane.get(), &server::FMSvrFileUIController::rowsNeedRedraw, [&redraws] { ++redraws; });
    pane->updateLockIcon(QStringLiteral("/Documents"));
    EXPECT_EQ(redraws, 0);
    pane->updateLockIcon(QStringLiteral("/documents/NOTES"));
    EXPECT_EQ(redraws, 1);
    std::thread([this] { pane->updateLockIcon(QStringLiteral("/Documents/Notes")); }).join();
    EXPECT_EQ(redraws, 1);
    EXPECT_TRUE(waitFor([&redraws] { return redraws == 2; }, 5000));
    EXPECT_EQ(pane->model().rowCount(), 2);
    m_emu.expectNoViolations();
}

// The list bound again from the tree after queued changes: the shown
// folder's children as they stand now, the roots at the top.
TEST_F(ServerPaneTest, ReloadSvrListItemsExBindsTheTreeAsItStands) {
    logOn(m_emu.normalUser());
    pane->initOutlineProc(QStringLiteral("FMRoot"));
    const auto notes = pane->parentNode();
    ASSERT_TRUE(notes);
    {
        auto extra = std::make_shared<FileAttributeNode>();
        extra->setFilePath(QStringLiteral("/Documents/Notes/new.txt"));
        extra->setName(QStringLiteral("new.txt"));
        auto children = std::make_shared<FileAttributeNodes>(*notes->children());
        children->append(extra);
        std::lock_guard<std::recursive_mutex> guard(pane->paneLock());
        notes->setChildren(children);
    }
    pane->reloadSvrListItemsEx();
    EXPECT_EQ(pane->model().rowCount(), 3);
    EXPECT_GE(pane->findRowIndexByPath(QStringLiteral("/documents/notes/NEW.txt")), 0);
    pane->populateByPath(QStringLiteral("FMRoot"));
    pane->reloadSvrListItemsEx();
    EXPECT_EQ(shownPaths(), (QStringList{"/", "//"}));
    m_emu.expectNoViolations();
}
