// The target folder picker of local shares and publishes, with scripted
// views against the emulator (ann's storage): its folder tree under the
// virtual root, the buttons by selection, new folders and their names,
// delete by the prompt's answer, list-only mode around the picker, and Next
// and Back with the local share and publish dialogs.
#include "../shell/ScriptedForms.h"
#include "SharingAppFixture.h"
#include "server/FMSvrFileUIController.h"
#include "sharing/FMSelectSvrPathWndController.h"
#include "sharing/FMSvrFileManagerEx.h"
#include "sharing/SharingForms.h"
#include "shell/FMLogonController.h"
#include "shell/OptionsMan.h"
#include "shell/widgets/LoopWnd.h"

#include <GuiSteps.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

namespace {

using sharing::FMSelectSvrPathWndController;
using vlmtest::ScriptedFormView;

// Opens no window: runModal just leaves an entry in the trace, so a test can count the welcomes
// without a modal loop holding it up. The trace is kept by reference and must outlive the window.
class RecordingWelcome : public WelcomeSyncWindow {
public:
    explicit RecordingWelcome(vlmtest::Trace& trace) : m_trace(trace) {}
    void setShowType(int) override {}
    void runModal() override { m_trace.add(QStringLiteral("welcome.runModal")); }

private:
    vlmtest::Trace& m_trace;
};

// Polls the condition and runs the event loop for up to 10 ms between polls, so that queued events
// can make it true. The condition is tested before the clock, so one that already holds returns
// true at once, even with ms at 0. A timeout gives false, and the caller has to assert on it.
bool waitUntil(const std::function<bool()>& condition, int ms = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// A null node becomes "<null>" in the list, so a comparison fails with readable output where a
// dereference would crash.
QStringList pathsOf(const FileAttributeNodes& nodes) {
    QStringList out;
    for (const auto& n : nodes) out << (n ? n->filePath() : QStringLiteral("<null>"));
    return out;
}

// Null both when no modal widget is up and when the active one is not a LoopWnd, so a non-null
// result is the sign that the wait dialog is there to be clicked.
LoopWnd* waitDialog() { return dynamic_cast<LoopWnd*>(QApplication::activeModalWidget()); }

class FolderPickerTest : public vlmtest::SharingAppTest {
protected:
    // This hides the static function of the same name in the base class, which therefore has to be
    // called by hand. The GUI application is made before it.
    static void SetUpTestSuite() {
        vlmtest::guiApplication();
        SharingAppTest::SetUpTestSuite();
    }
    void SetUp() override {
        SharingAppTest::SetUp();
        sharing::SharingWindows::install(std::make_shared<sharing::FormSharingWindows>());
        m_bundle.writeFile(QStringLiteral("PublishNotify.txt"),
                           vlmtest::readFile(QStringLiteral(VLM_SOURCE_RESOURCES_DIR "/PublishNotify.txt")));
        OptionsMan::shareOptionsMan().LoadOptions();
        // Starts from the neighbours installed so far and replaces just these three, so whatever
        // else is set there stays as it was.
        Neighbours n = Neighbours::current();
        n.syncTaskManager = m_queue.sync;
        n.fileLockList = m_queue.lockList;
        // The factory captures this fixture, because the windows it makes write to the fixture's
        // own trace; it must not be called once the test object is gone.
        n.makeWelcomeSyncWindow = [this] { return std::make_unique<RecordingWelcome>(m_queue.trace); };
        Neighbours::install(n);
        // The flag is static and the picker switches it on. It is reset here and again in
        // TearDown, so that a test that stops halfway cannot hand list-only mode to the next one.
        FMSvrFileUIConfiguration::setIsJustShowFileList(false);
    }
    void TearDown() override {
        FMLogonController::setIsLogon(false);
        FMSvrFileUIConfiguration::setIsJustShowFileList(false);
        SharingAppTest::TearDown();
    }

    // Two separate steps: the session by logOnAs, then the logon controller's static flag, which
    // TearDown clears again. A test that leaves this out runs with the flag off.
    void logOn() {
        logOnAs(QStringLiteral("normal"));
        FMLogonController::setIsLogon(true);
    }

    // The cast is unchecked, so this may be called just with the view of a "SelectSvrPathWnd"
    // form; any other form's view would be undefined behaviour.
    static FMSelectSvrPathWndController& pickerOf(ScriptedFormView& v) {
        return static_cast<FMSelectSvrPathWndController&>(v.controller());
    }
    // The paths in row order, as the outline shows them now: folders below a closed row are
    // missing. A row without a node is skipped, so a list index equals a row number as long as
    // each row has its node.
    static QStringList rows(const FMSelectSvrPathWndController& picker) {
        QStringList out;
        server::FMSvrFileUIController& pane = picker.svrFileUIController();
        for (int r = 0; r < pane.numberOfRows(); ++r)
            if (const auto node = pane.nodeAtRow(r)) out << node->filePath();
        return out;
    }
    // The picker's first tree: the virtual root, "/" and its folders.
    static void waitLoaded(const FMSelectSvrPathWndController& picker) {
        // Waits for one known folder, "/Shared", which sorts last among the top folders.
        // ASSERT_TRUE leaves this function alone, so after a timeout the calling script still goes
        // on, with the failure recorded.
        ASSERT_TRUE(waitUntil([&] { return rows(picker).contains(QStringLiteral("/Shared")); }))
            << rows(picker).join('|').toStdString();
    }
    // Drops the old selection first, so that the wanted row ends up as the sole one. With an
    // unknown path the assertion returns before that, and the former selection stays.
    static void select(const FMSelectSvrPathWndController& picker, const QString& path) {
        server::FMSvrFileUIController& pane = picker.svrFileUIController();
        const int row = pane.findRowIndexByPath(path);
        ASSERT_GE(row, 0) << path.toStdString();
        pane.removeAllSelections();
        pane.selectRow(row);
    }
    static QString selected(const FMSelectSvrPathWndController& picker) {
        server::FMSvrFileUIController& pane = picker.svrFileUIController();
        const QList<int> selectedRows = pane.selectedRows();
        const auto node = selectedRows.isEmpty() ? nullptr : pane.nodeAtRow(selectedRows.first());
        return node ? node->filePath() : QStringLiteral("<none>");
    }
    // The buttons New folder, Delete and Next, on or off.
    static QString buttons(const ScriptedFormView& v) {
        QString out;
        // One digit per button in this order, so "101" reads as New folder on, Delete off and Next
        // on.
        for (const char* field : {"newFolderBtn", "deleteBtn", "nextBtn"})
            out += v.isEnabled(QLatin1String(field)) ? QLatin1Char('1') : QLatin1Char('0');
        return out;
    }
    // Runs a picker with the script (the tree loaded first).
    void runPicker(sharing::FMShareController& controller,
                   const std::function<void(FMSelectSvrPathWndController&, ScriptedFormView&)>& script) {
        // Queued before runModal, which plays it. The script may refer to the test's locals, since
        // runModal is back before runPicker returns.
        m_forms.script(QStringLiteral("SelectSvrPathWnd"), [script](ScriptedFormView& v) {
            FMSelectSvrPathWndController& picker = pickerOf(v);
            waitLoaded(picker);
            script(picker, v);
        });
        // The picker lives on this stack frame: when runPicker returns it has been destroyed, and
        // with it the list-only mode it switched on.
        FMSelectSvrPathWndController picker(&controller);
        picker.runModal();
    }
    // Compares whole entries, so a recorded "svr.promptBeforeDelete:YES" would not be found by its
    // part before the colon. The size of the result is the number of such calls.
    QStringList calls(const char* call) const {
        QStringList out;
        for (const QString& c : m_queue.trace.calls())
            if (c == QLatin1String(call)) out << c;
        return out;
    }

    // Scripts are queued by form name. Several under one name are used one per opening, in the
    // order they were added, which is how the Back tests give the second opening a script of its
    // own.
    vlmtest::ScriptedForms m_forms;
};

// The rows show the outline as it first opens: the virtual root and "/" are expanded, and the
// folders below are closed. "/Shared/Inner" exists but is therefore not among the rows.
TEST_F(FolderPickerTest, TreeListsOnlyFoldersBelowTheVirtualRoot) {
    logOn();
    sharing::FMShareController controller;
    runPicker(controller, [&](FMSelectSvrPathWndController& picker, ScriptedFormView& v) {
        // The outline sorts by name.
        EXPECT_EQ(rows(picker), (QStringList{"FMRoot", "/", "/Docs", "/Logs", "/Public", "/Shared"}));
        server::FMSvrFileUIController& pane = picker.svrFileUIController();
        const auto root = pane.nodeAtRow(0);
        EXPECT_EQ(root->name(), QStringLiteral("Velmora Cloud"));
        EXPECT_EQ(root->fileKind(), QStringLiteral("Folder"));
        // The single child is "/"; the storage's folders hang below that one and not directly
        // under the virtual root.
        EXPECT_EQ(root->childCount(), 1u);
        const auto storage = pane.nodeAtRow(1);
        EXPECT_EQ(storage->name(), QStringLiteral("My Storage"));
        EXPECT_FALSE(storage->isLeaf());
        EXPECT_EQ(v.title, text("stringShareLocWndTitle"));
        EXPECT_EQ(v.text(QStringLiteral("nextBtn")), QStringLiteral("Next"));

        // The manager's listing: folders only, in the tree's order; a folder
        // of files only has none; "//" never appears.
        sharing::FMSvrFileManagerEx& manager = *picker.fileManager();
        EXPECT_EQ(pathsOf(manager.getCurSubItems(QStringLiteral("FMRoot"))), QStringList{"/"});
        EXPECT_EQ(pathsOf(manager.getCurSubItems(QStringLiteral("/Shared"))), QStringList{"/Shared/Inner"});
        EXPECT_TRUE(manager.getCurSubItems(QStringLiteral("/Docs")).isEmpty());
        const auto inner = manager.getCurSubItems(QStringLiteral("/Shared")).first();
        // The child count includes files, although the listing gives folders alone: Inner holds
        // one file and no folder, and still counts 1.
        EXPECT_EQ(inner->childCount(), 1u);  // b.txt
        EXPECT_FALSE(inner->isExpanded());

        // A listing that fails gives no folders and shows nothing.
        tree().ClearSvrPathTree();
        // The tree was cleared just before, so the answer for "/Logs" cannot come from what the
        // first listing left in it.
        m_emu.failWithHttp500(QStringLiteral("/api/file/GetFolderFileList.aspx"));
        EXPECT_TRUE(manager.getCurSubItems(QStringLiteral("/Logs")).isEmpty());
        m_emu.clearFaults();
    });
    // Checked after the picker has closed, so it covers the whole run, the failed listing
    // included.
    EXPECT_TRUE(boxes().isEmpty()) << boxes().join('|').toStdString();
}

// Needs neither a logon nor the emulator: the nodes are put straight into the pane, and the
// picker's view is used without being run.
TEST_F(FolderPickerTest, ButtonsFollowTheFirstSelectedFolder) {
    FMSelectSvrPathWndController picker;
    auto& v = static_cast<ScriptedFormView&>(picker.view());
    server::FMSvrFileUIController& pane = picker.svrFileUIController();
    FileAttributeNodes nodes;
    for (const char* path : {"FMRoot", "/", "/Recycle Bin", "/recycle bin", "/Recycle Bin/Old", "/Shared"})
        nodes << vlmtest::node(QLatin1String(path), QStringLiteral("Folder"), 7, false);
    // The same flat list goes in as the root contents, as the current contents and into the model,
    // so that each path has a row that select can find.
    pane.setRootContents(nodes);
    pane.setCurrentContents(nodes);
    pane.model().bind(nodes);

    struct Case {
        const char* path;  // nullptr: nothing selected
        const char* buttons;
    };
    // The rule by rows: the virtual root and the recycle bin, in either spelling, allow nothing.
    // "/" takes new folders and can be the target but cannot be deleted. A folder inside the bin
    // can be deleted and no more. An ordinary folder such as "/Shared" allows all three.
    const Case cases[] = {
        {nullptr, "000"},        {"FMRoot", "000"},           {"/", "101"},       {"/Recycle Bin", "000"},
        {"/recycle bin", "000"}, {"/Recycle Bin/Old", "010"}, {"/Shared", "111"},
    };
    for (const Case& c : cases) {
        // Done for the null case as well, where select is not called and nothing else would empty
        // the selection.
        pane.removeAllSelections();
        if (c.path) select(picker, QLatin1String(c.path));
        // Called by hand, because no modal loop runs here to bring the buttons up to date.
        picker.windowDidUpdate();
        EXPECT_EQ(buttons(v), QLatin1String(c.buttons)) << (c.path ? c.path : "nothing");
    }
}

TEST_F(FolderPickerTest, NewFolderNamesSkipEveryNameInUse) {
    struct Case {
        QStringList folders;
        const char* name;
    };
    // Names are compared without regard to case or a trailing slash, and the lowest free number
    // from 2 is taken. In the third row "Untitled Folder 2" is no clash at first; "UNTITLED
    // FOLDER" then moves the name on to 2, and a single pass would end there with a name in use.
    // Walking the list again gives 3.
    const Case cases[] = {
        {{}, "untitled folder"},
        {{"/a/untitled folder", "/a/Untitled Folder 2"}, "untitled folder 3"},
        // A later number found before the clash that leads to it: walked again.
        {{"/a/Untitled Folder 2", "/a/UNTITLED FOLDER"}, "untitled folder 3"},
        {{"/a/untitled folder", "/a/untitled folder 3"}, "untitled folder 2"},
        {{"/a/Untitled folder 2"}, "untitled folder"},
        {{"/a/untitled folder/", "/a/untitled folder 2/"}, "untitled folder 3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FMSelectSvrPathWndController::newFolderName(c.folders), QLatin1String(c.name))
            << c.folders.join('|').toStdString();
}

TEST_F(FolderPickerTest, NewFolderMakesOneFolderPerPressAndSelectsIt) {
    logOn();
    sharing::FMShareController controller;
    runPicker(controller, [&](FMSelectSvrPathWndController& picker, ScriptedFormView& v) {
        select(picker, QStringLiteral("/Shared"));
        picker.newFolderAction();
        // The count runs from the start of the test, so it is 1 after the first press and 2 after
        // the second: one request for each press.
        EXPECT_EQ(count(kFolderPage), 1);
        EXPECT_TRUE(tree().IsPathExist(QStringLiteral("/Shared/untitled folder")));
        EXPECT_EQ(selected(picker), QStringLiteral("/Shared/untitled folder"));
        // The pane's logged path has to move along with the selection to the new folder.
        EXPECT_EQ(picker.svrFileUIController().folderPathLog(), QStringLiteral("/Shared/untitled folder"));
        EXPECT_EQ(buttons(v), QStringLiteral("111"));  // updated by the new selection

        // The first press moved the selection into the new folder. Without going back to
        // "/Shared", the second one would be made inside "untitled folder" and there would be no
        // clash of names to number.
        select(picker, QStringLiteral("/Shared"));
        picker.newFolderAction();
        EXPECT_EQ(count(kFolderPage), 2);
        EXPECT_EQ(selected(picker), QStringLiteral("/Shared/untitled folder 2"));
        // Adding the second folder must not list the first one twice.
        EXPECT_EQ(rows(picker).count(QStringLiteral("/Shared/untitled folder")), 1);
    });
    EXPECT_TRUE(boxes().isEmpty()) << boxes().join('|').toStdString();
}

TEST_F(FolderPickerTest, CancelledCreationStopsBeforeOrAfterTheRequestAndAFailureShowsNothing) {
    logOn();
    // Makes the worker run behind the real wait dialog with its Cancel button. The window factory
    // is static, so the last line of the test clears it again.
    LoopWnd::install();
    // Calls the worker procedure as the picker would, but without a picker. The keys of the
    // returned map show how far it got: "ReturnCode" is missing if it stopped before the request,
    // and "NewFolder" if there is nothing to add to the tree.
    const auto make = [] {
        return sharing::FMShareController::runWorker({{QStringLiteral("ParentPath"), QStringLiteral("/Shared")}},
                                                     &FMSelectSvrPathWndController::newPathProc);
    };
    // Cancelled while the parent is listed: no request.
    tree().ClearSvrPathTree();
    // The listing is slowed down so that the dialog is up, and can be cancelled, while the parent
    // is still being read.
    m_emu.setDelay(QStringLiteral("/api/file/GetFolderFileList.aspx"), 400, 2);
    // Has to be armed before make(), which does not return until the worker is done or cancelled.
    vlmtest::when([] { return waitDialog() != nullptr; },
                  [] { waitDialog()->findChild<QPushButton*>(QStringLiteral("cancelBtn"))->click(); });
    QVariantMap out = make();
    EXPECT_EQ(count(kFolderPage), 0);
    EXPECT_FALSE(out.contains(QStringLiteral("ReturnCode")));

    // Cancelled while the folder is made: it is made, and nothing is added.
    m_emu.clearFaults();
    m_emu.setDelay(QLatin1String(kFolderPage), 600, 1);
    // Also waits until the creation request has reached the emulator. With the dialog alone as the
    // sign, the click could come during the listing and repeat the first case.
    vlmtest::when([this] { return waitDialog() != nullptr && count(kFolderPage) > 0; },
                  [] { waitDialog()->findChild<QPushButton*>(QStringLiteral("cancelBtn"))->click(); });
    out = make();
    // The request did go out; cancelling merely drops its result.
    EXPECT_EQ(count(kFolderPage), 1);
    EXPECT_FALSE(out.contains(QStringLiteral("NewFolder")));

    // Refused by the service: no folder, no message.
    m_emu.clearFaults();
    m_emu.forceStatus(QLatin1String(kFolderPage), 7);
    out = make();
    // A refusal comes back as an error code, which the caller can tell from success without any
    // message being shown.
    EXPECT_NE(out.value(QStringLiteral("ReturnCode")).toULongLong(), quint64(KespNoError));
    EXPECT_FALSE(out.contains(QStringLiteral("NewFolder")));
    EXPECT_TRUE(boxes().isEmpty()) << boxes().join('|').toStdString();
    FMLoopController::setWindowFactory({});
}

TEST_F(FolderPickerTest, DeleteGoesToTheTrashOrForGoodByThePromptsAnswer) {
    logOn();
    const QString deletePage = QStringLiteral("/api/file/DeletePaths.aspx");
    sharing::FMShareController controller;
    runPicker(controller, [&](FMSelectSvrPathWndController& picker, ScriptedFormView& v) {
        // The prompt is asked through this recording server, which replies with promptAnswer and
        // writes down whether the trash was offered.
        picker.setDeletePromptPane(m_queue.server.get());
        struct Case {
            const char* path;
            bool accountTrash;
            int answer;
            const char* prompt;
            bool deleted;
        };
        // Answer 0 declines and answer 3 goes ahead. The order matters: the declined first row
        // leaves "/Public" in place for the second one to delete. YES or NO in the prompt follows
        // the account's trash setting.
        const Case cases[] = {
            {"/Public", true, 0, "svr.promptBeforeDelete:YES", false},
            {"/Public", true, 3, "svr.promptBeforeDelete:YES", true},
            {"/Docs", false, 3, "svr.promptBeforeDelete:NO", true},
        };
        for (const Case& c : cases) {
            // Trace and requests are emptied in each round, so the checks below count this case
            // alone.
            m_queue.trace.clear();
            m_emu.clearRequests();
            TransferApiUtil::shareTransferApiUtil().setDeleteToTrash(c.accountTrash);
            m_queue.server->promptAnswer = c.answer;
            select(picker, QLatin1String(c.path));
            picker.deleteAction();
            EXPECT_EQ(m_queue.trace.calls().filter(QStringLiteral("promptBeforeDelete")), QStringList{c.prompt})
                << c.path;
            EXPECT_EQ(int(m_emu.requests(deletePage).size()), c.deleted ? 1 : 0) << c.path;
            EXPECT_EQ(rows(picker).contains(QLatin1String(c.path)), !c.deleted) << c.path;
            // Off after the declined delete too, although that folder is still in the tree.
            EXPECT_FALSE(v.isEnabled(QStringLiteral("deleteBtn")));
        }
        // The storage root cannot be deleted from here.
        select(picker, QStringLiteral("/"));
        EXPECT_FALSE(v.isEnabled(QStringLiteral("deleteBtn")));
        m_queue.trace.clear();
        // Calls the action past its disabled button: the action itself must refuse "/", before any
        // prompt is asked.
        picker.deleteAction();
        EXPECT_TRUE(m_queue.trace.calls().filter(QStringLiteral("promptBeforeDelete")).isEmpty());
    });
}

TEST_F(FolderPickerTest, RefreshListsTheSelectedFolderAgain) {
    logOn();
    const QString file = m_bundle.path() + QStringLiteral("/later.txt");
    {
        // The inner block closes the file, so its contents are on disk before the emulator is
        // given its path.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("later");
    }
    sharing::FMShareController controller;
    runPicker(controller, [&](FMSelectSvrPathWndController& picker, ScriptedFormView&) {
        // Another client makes a folder meanwhile.
        ASSERT_NE(m_emu.placeFile(QStringLiteral("ann"), QStringLiteral("\\Later\\later.txt"), file,
                                  QDateTime::currentDateTimeUtc()),
                  0u);
        // The folder was put into the emulator directly, so the tree loaded earlier knows nothing
        // of it until the refresh.
        EXPECT_FALSE(rows(picker).contains(QStringLiteral("/Later")));
        select(picker, QStringLiteral("/"));
        m_emu.clearRequests();
        picker.refreshAction();
        EXPECT_TRUE(rows(picker).contains(QStringLiteral("/Later"))) << rows(picker).join('|').toStdString();
        EXPECT_EQ(selected(picker), QStringLiteral("/"));
        // At least one listing proves that the service was asked again; how many a refresh takes
        // is left open.
        EXPECT_GE(count("/api/file/GetFolderFileList.aspx"), 1);
        // The virtual root is not listed again.
        m_emu.clearRequests();
        select(picker, QStringLiteral("FMRoot"));
        picker.refreshAction();
        EXPECT_EQ(count("/api/file/GetFolderFileList.aspx"), 0);
    });
}

TEST_F(FolderPickerTest, ListOnlyModeLastsWhileThePickerLivesAndItsPaneSkipsTheAfterLogonSteps) {
    logOn();
    // The main pane's start after logon.
    {
        // With list-only mode off, setting up the outline runs the steps that follow a logon. The
        // counts of 1 below show that they happen at all; without that, unchanged counts after the
        // picker would prove nothing.
        server::FMSvrFileUIController mainPane;
        mainPane.initOutlineProc(QStringLiteral("FMRoot"));
    }
    EXPECT_EQ(calls("sync.initSyncTaskList").size(), 1);
    EXPECT_EQ(calls("lockList.createMonitorThread").size(), 1);
    EXPECT_EQ(calls("lockList.createWatingThread").size(), 1);
    // Taken as a baseline and not compared with a number: what matters is that the picker adds no
    // further welcome.
    const qsizetype welcomes = calls("welcome.runModal").size();

    sharing::FMShareController controller;
    runPicker(controller, [&](FMSelectSvrPathWndController&, ScriptedFormView&) {
        EXPECT_TRUE(FMSvrFileUIConfiguration::isJustShowFileList());
        EXPECT_EQ(FMSvrFileUIConfiguration::logPath(), QStringLiteral("FMRoot"));
    });
    // runPicker has destroyed its picker by now, and that is what ends the mode.
    EXPECT_FALSE(FMSvrFileUIConfiguration::isJustShowFileList());
    EXPECT_EQ(calls("sync.initSyncTaskList").size(), 1);
    EXPECT_EQ(calls("lockList.createMonitorThread").size(), 1);
    EXPECT_EQ(calls("lockList.createWatingThread").size(), 1);
    EXPECT_EQ(calls("welcome.runModal").size(), welcomes);

    // Made and gone without a run: the mode ends too.
    { FMSelectSvrPathWndController unused; }
    EXPECT_FALSE(FMSvrFileUIConfiguration::isJustShowFileList());
}

TEST_F(FolderPickerTest, NextBackRenameNextSharesUnderTheNewNameAndKeepsTheSelection) {
    logOn();
    sharing::FMShareController controller;
    // The name is joined to the folder picked: "/Shared" and "Trip" give "/Shared/Trip" in the
    // dialog, and the path is built anew when the name changes.
    controller.shareDetailsInfo()->setName(QStringLiteral("Trip"));
    controller.shareDetailsInfo()->setIsShare(true);
    // The four scripts below are played within one runModal, in turn: picker, share dialog, picker
    // by Back, share dialog again. They must all be queued before it starts.
    m_forms.script(QStringLiteral("SelectSvrPathWnd"), [&](ScriptedFormView& v) {
        FMSelectSvrPathWndController& picker = pickerOf(v);
        waitLoaded(picker);
        select(picker, QStringLiteral("/Shared"));
        v.press(QStringLiteral("nextAction"));
    });
    m_forms.script(QStringLiteral("ShareLocWnd"), [&](ScriptedFormView& v) {
        EXPECT_EQ(v.text(QStringLiteral("sharePath")), QStringLiteral("/Shared/Trip"));
        EXPECT_EQ(v.text(QStringLiteral("backButton")), QStringLiteral("Back"));
        v.texts[QStringLiteral("shareName")] = QStringLiteral("Holiday");
        v.texts[QStringLiteral("shareDescription")] = QStringLiteral("our trip");
        v.texts[QStringLiteral("userShareTo")] = QStringLiteral("bob");
        v.selected[QStringLiteral("permissionCombox")] = 3;
        v.checked[QStringLiteral("sendShareChangeNotifyBtn")] = true;
        v.press(QStringLiteral("backAction"));
    });
    m_forms.script(QStringLiteral("SelectSvrPathWnd"), [&](ScriptedFormView& v) {
        // There is no wait for the tree here: the selection made before Next must already be in
        // place when the picker comes back.
        EXPECT_EQ(selected(pickerOf(v)), QStringLiteral("/Shared"));
        v.press(QStringLiteral("nextAction"));
    });
    m_forms.script(QStringLiteral("ShareLocWnd"), [&](ScriptedFormView& v) {
        // What was typed before Back, and the path from the new name.
        EXPECT_EQ(v.text(QStringLiteral("sharePath")), QStringLiteral("/Shared/Holiday"));
        EXPECT_EQ(v.text(QStringLiteral("shareName")), QStringLiteral("Holiday"));
        EXPECT_EQ(v.text(QStringLiteral("userShareTo")), QStringLiteral("bob"));
        EXPECT_EQ(v.selectedIndex(QStringLiteral("permissionCombox")), 3);
        EXPECT_TRUE(v.isChecked(QStringLiteral("sendShareChangeNotifyBtn")));
        v.texts[QStringLiteral("shareDescription")] = QStringLiteral("our trip");
        // Cancel in the confirmation keeps the dialog open.
        m_presenter.answer(1);
        v.press(QStringLiteral("OKAction"));
        // Neither the dialog nor the controller may count as finished after a declined
        // confirmation, so the user can change the entries and press OK again.
        EXPECT_FALSE(v.ended);
        EXPECT_FALSE(controller.finishSetting());
        // The answer is queued before the press, because the confirmation is asked and answered
        // inside it.
        m_presenter.answer(0);
        v.press(QStringLiteral("OKAction"));
        EXPECT_TRUE(v.ended);
    });
    FMSelectSvrPathWndController picker(&controller);
    picker.runModal();
    EXPECT_TRUE(controller.finishSetting());
    EXPECT_TRUE(controller.sendEmail());
    const ShareDetailInfo& info = *controller.shareDetailsInfo();
    EXPECT_EQ(info.folderPath(), QStringLiteral("/Shared/Holiday"));
    EXPECT_EQ(info.name(), QStringLiteral("Holiday"));
    // The fourth entry of the permission box, index 3, is stored as 6.5. It was chosen before Back
    // and not touched afterwards, so it must have been carried over.
    EXPECT_EQ(info.permission(), 6.5f);
    EXPECT_TRUE(info.isSendChangeNotification());
    // The same question twice: once for the declined OK and once for the accepted one.
    EXPECT_EQ(boxes(), (QStringList{text("msgshareLocFile"), text("msgshareLocFile")}));
    EXPECT_EQ(m_forms.trace().count(QStringLiteral("SelectSvrPathWnd.run")), 2);
}

TEST_F(FolderPickerTest, LocalPublishBackKeepsNameAndDescriptionAndReopensAtTheSecondPermission) {
    logOn();
    sharing::FMShareController controller;
    controller.shareDetailsInfo()->setName(QStringLiteral("Flyers"));
    controller.shareDetailsInfo()->setIsShare(false);
    m_forms.script(QStringLiteral("SelectSvrPathWnd"), [&](ScriptedFormView& v) {
        waitLoaded(pickerOf(v));
        select(pickerOf(v), QStringLiteral("/Public"));
        v.press(QStringLiteral("nextAction"));
    });
    m_forms.script(QStringLiteral("PublishLocWnd"), [&](ScriptedFormView& v) {
        EXPECT_EQ(v.text(QStringLiteral("publishPath")), QStringLiteral("/Public/Flyers"));
        v.texts[QStringLiteral("publishName")] = QStringLiteral("Leaflets");
        v.texts[QStringLiteral("publishDescription")] = QStringLiteral("for the fair");
        v.selected[QStringLiteral("permissionCombox")] = 3;
        v.press(QStringLiteral("backAction"));
    });
    // Selects nothing and goes straight on. The next dialog's "/Public/Leaflets" shows that the
    // picker kept "/Public".
    m_forms.script(QStringLiteral("SelectSvrPathWnd"),
                   [&](ScriptedFormView& v) { v.press(QStringLiteral("nextAction")); });
    m_forms.script(QStringLiteral("PublishLocWnd"), [&](ScriptedFormView& v) {
        EXPECT_EQ(v.text(QStringLiteral("publishPath")), QStringLiteral("/Public/Leaflets"));
        EXPECT_EQ(v.text(QStringLiteral("publishName")), QStringLiteral("Leaflets"));
        // The description field opens with the name, "Leaflets", and not with the "for the fair"
        // typed before Back.
        EXPECT_EQ(v.text(QStringLiteral("publishDescription")), QStringLiteral("Leaflets"));
        // Index 3 was chosen before Back, yet the box opens at index 1. Left there, it gives the
        // permission 3.0 checked at the end.
        EXPECT_EQ(v.selectedIndex(QStringLiteral("permissionCombox")), 1);
        // The folder field is what the publish stores.
        v.texts[QStringLiteral("publishPath")] = QStringLiteral("/Public/Leaflets 2021");
        v.checked[QStringLiteral("agreeButton")] = true;
        // Actions are pressed by their exact names: the publish dialog has "OkAction", the share
        // dialog "OKAction".
        v.press(QStringLiteral("OkAction"));
    });
    FMSelectSvrPathWndController picker(&controller);
    picker.runModal();
    EXPECT_TRUE(controller.finishSetting());
    // A publish leaves the e-mail flag off, whereas the share in the test above ends with it on.
    EXPECT_FALSE(controller.sendEmail());
    EXPECT_EQ(controller.shareDetailsInfo()->folderPath(), QStringLiteral("/Public/Leaflets 2021"));
    EXPECT_EQ(controller.shareDetailsInfo()->permission(), 3.0f);
}

TEST_F(FolderPickerTest, LocalFolderShareQueuesItsUploadsUnderTheChosenFolder) {
    logOn();
    // Removed with its contents when the test returns, so the files to upload exist as long as the
    // checks run.
    QTemporaryDir home;
    const QString trip = home.filePath(QStringLiteral("Trip"));
    ASSERT_TRUE(QDir().mkpath(trip));
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        QFile f(trip + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(name);
    }
    // Queued ahead of startShareLoc, which opens the picker and the dialog itself and returns when
    // both are done.
    m_forms.script(QStringLiteral("SelectSvrPathWnd"), [&](ScriptedFormView& v) {
        waitLoaded(pickerOf(v));
        select(pickerOf(v), QStringLiteral("/Shared"));
        v.press(QStringLiteral("nextAction"));
    });
    // Renamed in the dialog: the uploaded folder keeps its own name.
    m_forms.script(QStringLiteral("ShareLocWnd"), [&](ScriptedFormView& v) {
        v.texts[QStringLiteral("shareName")] = QStringLiteral("Holiday");
        v.texts[QStringLiteral("userShareTo")] = QStringLiteral("bob");
        m_presenter.answer(0);
        v.press(QStringLiteral("OKAction"));
    });
    sharing::FMShareController controller;
    controller.startShareLoc({trip}, true);
    // The pending share is filed under the name typed in the dialog, not under the local folder's
    // name.
    ASSERT_TRUE(sharing::FMShareTaskController::shareTaskController().isShareTask(QStringLiteral("Holiday")));
    const QList<QVariantList> added = m_queue.transfer->addedItems();
    // One call with one item: the folder is queued as a whole, and its three files do not appear
    // one by one.
    ASSERT_EQ(added.size(), 1);
    ASSERT_EQ(added.first().size(), 1);
    const QVariantMap item = added.first().first().toMap();
    EXPECT_EQ(item.value(QStringLiteral("LocalPath")).toString(), trip);
    // The target is the folder picked, "/Shared", and not "/Shared/Holiday"; the new name travels
    // separately in ShareName.
    EXPECT_EQ(item.value(QStringLiteral("SvrFolderPath")).toString(), QStringLiteral("/Shared"));
    EXPECT_EQ(item.value(QStringLiteral("Mode")).toInt(), 4);
    EXPECT_EQ(item.value(QStringLiteral("ShareName")).toString(), QStringLiteral("Holiday"));
    // The picker that startShareLoc made is gone, so list-only mode must have ended with it.
    EXPECT_FALSE(FMSvrFileUIConfiguration::isJustShowFileList());
}

}  // namespace
