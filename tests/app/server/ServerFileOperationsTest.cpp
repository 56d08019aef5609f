// The server operations of the server pane against the emulator's test seed:
// each operation with the service's refusals (result, message, rows), the
// delete walk with a sync path, copy and move with the destination reloaded,
// a cancelled operation, new folder with its name opened for editing, the
// pane's refresh, and emptying a folder.
#include "ServerPaneFixture.h"

#include "shell/FMSubscriptionWndController.h"
#include "shell/GroupAccViewController.h"
#include "shell/ProgressBarController.h"

#include <ManageLogonStatus.h>
#include <VLMMessagebox.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <mutex>

namespace {

using vlmtest::childPaths;
using vlmtest::pathsOf;

// A progress dialog without a window that presses Cancel after a while.
class CancellingProgressView : public workerdialog::WindowlessView<ProgressWndView, ProgressBarWndController> {
public:
    explicit CancellingProgressView(ProgressBarWndController& dialog)
        : WindowlessView(dialog, [&dialog] {
              dialog.windowDidShow();
              QTimer::singleShot(400, &dialog, [&dialog] { dialog.cancelAction(); });
          }) {}
    void setMessage(const QString&) override {}
    void setPercent(int) override {}
    void setEstimateTime(const QString&) override {}
    void setTotalObjects(const QString&) override {}
    void setLeftObjects(const QString&) override {}
};

// A progress dialog without a window that records the texts it is given,
// each with whether the dialog had shown by then.
class RecordingProgressView : public workerdialog::WindowlessView<ProgressWndView, ProgressBarWndController> {
public:
    static inline std::mutex lock;
    static inline QStringList messages;  // "shown:" or "hidden:" and the text
    explicit RecordingProgressView(ProgressBarWndController& dialog)
        : WindowlessView(dialog, [this, &dialog] {
              m_shown = true;
              dialog.windowDidShow();
          }) {}
    void setMessage(const QString& text) override {
        std::lock_guard<std::mutex> guard(lock);
        messages << (m_shown ? QStringLiteral("shown:") : QStringLiteral("hidden:")) + text;
    }
    void setPercent(int) override {}
    void setEstimateTime(const QString&) override {}
    void setTotalObjects(const QString&) override {}
    void setLeftObjects(const QString&) override {}

private:
    bool m_shown = false;  // GUI thread
};

// The storage prompt's window: records the bytes it was opened for.
class RecordingSubscriptionView : public SubscriptionWndView {
public:
    static inline std::mutex lock;
    static inline QList<quint64> needs;
    explicit RecordingSubscriptionView(FMSubscriptionWndController& controller) : m_controller(controller) {}
    void setWindowTitle(const QString&) override {}
    void setFieldText(const QString&, const QString&) override {}
    void setUsedValueRed(bool) override {}
    void runModal() override {
        std::lock_guard<std::mutex> guard(lock);
        needs << m_controller.needBytes();
        EXPECT_FALSE(m_controller.isDownload());
    }
    void closeWindow() override {}

private:
    FMSubscriptionWndController& m_controller;
};

class ServerFileOperationsTest : public vlmtest::ServerPaneFixture {
protected:
    void SetUp() override {
        ServerPaneFixture::SetUp();
        FMSubscriptionWndController::setWindowFactory(
            [](FMSubscriptionWndController& c) { return std::make_unique<RecordingSubscriptionView>(c); });
        RecordingSubscriptionView::needs.clear();
    }
    void TearDown() override {
        FMSubscriptionWndController::setWindowFactory(nullptr);
        ProgressBarController::setWindowFactory(nullptr);
        ServerPaneFixture::TearDown();
    }
    // The informative texts shown since the last call.
    QStringList takeShown() {
        QStringList out;
        const auto shown = presenter.shown();
        for (size_t i = m_seen; i < shown.size(); ++i) out << shown[i].informative;
        m_seen = shown.size();
        return out;
    }
    QString text(const char* key) { return LoadString::GetValueByKey(QString::fromLatin1(key), QStringLiteral("")); }
    QString format(const char* key, const QStringList& args) {
        QString out = text(key);
        for (const QString& a : args) out.replace(out.indexOf(QStringLiteral("%@")), 2, a);
        return out;
    }
    // The button of a box style that answers the code.
    static int buttonFor(int style, int code) {
        for (int i = 0; i < VLMMessagebox::AddButtonsWithStyle(style).size(); ++i)
            if (VLMMessagebox::GetReturnCode(i, style) == code) return i;
        ADD_FAILURE() << "no button answers " << code;
        return 0;
    }
    // A worker under the progress dialog, as the delete and copy commands run theirs.
    static void runUnderProgressDialog(const std::function<void(QThread*)>& work) {
        QThread* worker = nullptr;
        worker = QThread::create([&work, &worker] { work(worker); });
        ProgressBarController::shareProgressController().EnterProgressMode(worker);
        worker->wait();
        delete worker;
    }
    bool onServer(const QString& path) {
        std::shared_ptr<PathInfo> info;
        return tree().FindPath(path, info, false) == KespNoError && info;
    }

    size_t m_seen = 0;
};

const QString kNewEditFolder = QStringLiteral("/api/file/NewEditFolder.aspx");
const QString kEditFile = QStringLiteral("/api/file/EditFile.aspx");
const QString kDelete = QStringLiteral("/api/file/DeletePaths.aspx");
const QString kCopy = QStringLiteral("/api/file/Copy.aspx");
const QString kEmpty = QStringLiteral("/api/file/EmptyFolder.aspx");
const QString kLogon = QStringLiteral("/api/secure/ApiLogon.aspx");

// Each operation with the service's refusals: the code its worker leaves
// under its result key, the command's result, the message shown (none for 6,
// 18 and 105), the rows left as they were and a refused rename's name put
// back. 105: the page answers that the session is gone (1) and both the
// renewal and the new logon meet a device to confirm (69).
TEST_F(ServerFileOperationsTest, OperationsAgainstRefusals) {
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    logOn(ann);
    show(QStringLiteral("/Documents"));
    const QStringList rows = shownPaths();
    const QString report = QStringLiteral("/Documents/Report.txt");
    // The process's first such refusal also marks the logon status for the
    // forced log-off, which cancels any open wait (6): the log-off's road,
    // not these operations'. It is taken here so that each row meets 105.
    ManageLogonStatus::shareManageLogonStatus().firstCheckTwoFactorAuthenticationResult();
    enum Op { NewFolder, Rename, Delete, Copy };
    constexpr int kSessionEnded = -1;
    const struct {
        Op op;
        QString page;
        int status;  // kSessionEnded: the road described above
        int count;
        quint64 code;  // under the worker's result key
        bool result;
        QString message;  // key of the text shown, "" for none
    } cases[] = {
        {NewFolder, kNewEditFolder, 7, 1, KespPermissionDenied, false, ""},
        {NewFolder, kNewEditFolder, 10, 1, KespNoSpace, false, ""},
        {NewFolder, kNewEditFolder, 11, 5, KespNetError, false, ""},  // a status it does not know, asked again
        {NewFolder, kNewEditFolder, 18, 1, KespNegativeCash, false, ""},
        {NewFolder, kNewEditFolder, kSessionEnded, 1, KespReLogonNeedsTwoFactor, false, ""},
        {Rename, kEditFile, 2, 1, KespUnexpectedReply, false, "renameFailed"},
        {Rename, kEditFile, 5, 1, KespNetError, false, "renameFailed"},
        {Rename, kEditFile, 11, 1, KespDuplicatedName, false, "fileNameExist"},
        {Rename, kEditFile, 18, 1, KespNegativeCash, false, ""},
        {Rename, kEditFile, kSessionEnded, 1, KespReLogonNeedsTwoFactor, false, ""},
        {Delete, kDelete, 2, 1, KespFileError, false, "failedDeleteSvrPath"},
        {Delete, kDelete, 4, 1, KespPermissionDenied, false, "failedDeleteSvrPath"},
        {Delete, kDelete, 6, 1, KespCancelled, false, ""},
        {Delete, kDelete, 18, 1, KespNegativeCash, false, ""},
        {Delete, kDelete, kSessionEnded, 1, KespReLogonNeedsTwoFactor, false, ""},
        {Copy, kCopy, 2, 1, KespPermissionDenied, true, "msgCopyDenied"},
        {Copy, kCopy, 4, 1, KespOperationFailed, true, "stringWithReturnCode"},
        {Copy, kCopy, 18, 1, KespNegativeCash, true, ""},
        {Copy, kCopy, kSessionEnded, 1, KespReLogonNeedsTwoFactor, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 status %2").arg(c.page).arg(c.status).toStdString());
        const auto force = [&] {
            if (c.status == kSessionEnded) {
                m_emu.forceStatus(c.page, 1, c.count);
                m_emu.forceStatus(kLogon, 69, 2);
            } else {
                m_emu.forceStatus(c.page, c.status, c.count);
            }
        };
        // The session the road above ended is made again for what follows.
        const auto logOnAgain = [&] {
            if (c.status != kSessionEnded) return;
            m_emu.clearFaults();
            ManageLogonStatus::shareManageLogonStatus().setLogonStatus(0);
            ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), KespNoError);
        };

        // The worker alone, as its command runs it.
        force();
        QVariantMap info;
        QString key;
        switch (c.op) {
            case NewFolder:
                key = QStringLiteral("ReturnCode");
                info = {{QStringLiteral("NewPath"), pane->getNewFolderpath()}, {QStringLiteral("NeedLimit"), false}};
                FMLoopController::runUnderWaitDialog(
                    [&info](QThread* self) { server::FMSvrFileManager::newPathProc(self, info); });
                break;
            case Rename:
                key = QStringLiteral("returnCode");
                info = {{QStringLiteral("RenamePath"), report},
                        {QStringLiteral("NewName"), QStringLiteral("Typed.txt")},
                        {QStringLiteral("Type"), QStringLiteral("File")}};
                FMLoopController::runUnderWaitDialog(
                    [&info](QThread* self) { server::FMSvrFileManager::renameProc(self, info); });
                break;
            case Delete:
                key = QStringLiteral("returnCode");
                info = {{QStringLiteral("PathsToDelete"), QStringList{report}}, {QStringLiteral("IsMoveToTrash"), 1}};
                runUnderProgressDialog(
                    [&info](QThread* self) { server::FMSvrFileManager::deleteServerPathProc(self, info); });
                break;
            case Copy:
                key = QStringLiteral("ReturnCode");
                info = {{QStringLiteral("SourcePaths"), QStringList{report}},
                        {QStringLiteral("Destination"), QStringLiteral("/Projects")},
                        {QStringLiteral("IsCut"), false},
                        {QStringLiteral("SyncPath"), true}};
                runUnderProgressDialog([&](QThread* self) { manager().moveItemsProc(self, info); });
                break;
        }
        ASSERT_TRUE(info.contains(key));
        EXPECT_EQ(info.value(key).toULongLong(), c.code);
        logOnAgain();

        // The command: result, rows and message.
        takeShown();
        if (!c.message.isEmpty()) presenter.answer(0);
        force();
        bool result = true;
        switch (c.op) {
            case NewFolder:
                result = manager().createNewPath(pane->getNewFolderpath());
                EXPECT_FALSE(pane->getManualAction());
                break;
            case Rename: {
                const auto item = node(report);
                ASSERT_TRUE(item);
                item->setName(QStringLiteral("Typed.txt"));  // as the name cell left it
                manager().renameNode(item, QStringLiteral("  Typed.txt "));
                result = item->filePath() != report;
                EXPECT_EQ(item->name(), QStringLiteral("Report.txt"));
                break;
            }
            case Delete: {
                FileAttributeNodes items{node(report)};
                QVariantMap dict;
                result = manager().deleteSelectedItems(items, true, dict);
                break;
            }
            case Copy:
                result = manager().moveItems({report}, QStringLiteral("/Projects"), false);
                break;
        }
        logOnAgain();
        settle();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(shownPaths(), rows);
        EXPECT_TRUE(onServer(report));
        const QStringList shown = takeShown();
        if (c.message.isEmpty()) {
            EXPECT_TRUE(shown.isEmpty()) << shown.join('|').toStdString();
        } else {
            const QString expected =
                c.message == QLatin1String("fileNameExist")          ? format("fileNameExist", {"Typed.txt"})
                : c.message == QLatin1String("stringWithReturnCode") ? TransferApiUtil::stringWithReturnCode(9)
                                                                     : text(c.message.toLatin1().constData());
            EXPECT_EQ(shown, QStringList{expected});
        }
        m_emu.clearFaults();
    }
    // A lock of another user: its text from the service.
    ASSERT_TRUE(m_emu.lockFile(QStringLiteral("bob"), report, QStringLiteral("ann")));
    takeShown();
    presenter.answer(0);
    presenter.answer(0);
    const auto item = node(report);
    manager().renameNode(item, QStringLiteral("Typed.txt"));
    FileAttributeNodes items{item};
    QVariantMap dict;
    EXPECT_FALSE(manager().deleteSelectedItems(items, true, dict));
    const QStringList locked = takeShown();
    ASSERT_EQ(locked.size(), 2);
    for (const QString& t : locked) {
        EXPECT_FALSE(t.isEmpty());
        EXPECT_NE(t, text("renameFailed"));
        EXPECT_NE(t, text("failedDeleteSvrPath"));
    }
    EXPECT_EQ(item->name(), QStringLiteral("Report.txt"));
    m_emu.expectNoViolations();
}

// A copy into the own storage without room opens the storage prompt with the
// sources' sizes; into a share, the share's text.
TEST_F(ServerFileOperationsTest, CopyWithoutRoom) {
    logOn(m_emu.normalUser());
    show(QStringLiteral("/Documents"));
    m_emu.forceStatus(kCopy, 10);
    EXPECT_TRUE(manager().moveItems({"/Documents/Report.txt", "/readme.txt"}, QStringLiteral("/Projects"), false));
    EXPECT_EQ(RecordingSubscriptionView::needs,
              (QList<quint64>{tree().GetFileSize(QStringLiteral("/Documents/Report.txt")) +
                              tree().GetFileSize(QStringLiteral("/readme.txt"))}));
    takeShown();
    presenter.answer(0);
    m_emu.forceStatus(kCopy, 10);
    EXPECT_TRUE(manager().moveItems({"//tom/Work Files/a.txt"}, QStringLiteral("//tom/Work Files"), false));
    EXPECT_EQ(takeShown(), QStringList{text("msgShareNoSpace")});
    EXPECT_EQ(RecordingSubscriptionView::needs.size(), 1);
    m_emu.expectNoViolations();
}

// New folder: the add notice of the service's folder is held back while it
// is made; the row comes from the operation's own record, once, selected and
// in name editing. An existing name is refused without a request.
TEST_F(ServerFileOperationsTest, NewFolderEntersNameEditing) {
    logOn(m_emu.normalUser());
    show(QStringLiteral("/Documents"));
    QList<QModelIndex> edited;
    QObject::connect(pane.get(), &browser::FMFileUIController::editRequested,
                     [&](const QModelIndex& index) { edited << index; });
    pane->newFolderAction();
    settle();
    const QString made = QStringLiteral("/Documents/untitled folder");
    EXPECT_EQ(pane->folderPathLog(), made);
    EXPECT_EQ(shownPaths().count(made), 1);
    EXPECT_EQ(childPaths(node(QStringLiteral("/Documents"))).count(made), 1);
    EXPECT_TRUE(onServer(made));
    ASSERT_EQ(edited.size(), 1);
    const int row = pane->findRowIndexByPath(made);
    EXPECT_EQ(pane->selectedRows(), QList<int>{row});
    EXPECT_EQ(pane->nodeAtRow(row)->filePath(), made);
    EXPECT_FALSE(pane->getManualAction());

    m_emu.clearRequests();
    EXPECT_FALSE(manager().createNewPath(made));
    EXPECT_TRUE(m_emu.requests(kNewEditFolder).isEmpty());
    // The next free name.
    EXPECT_EQ(pane->getNewFolderpath(), QStringLiteral("/Documents/untitled folder 2"));
    m_emu.expectNoViolations();
}

// Rename: a change of letter case is a rename, the old name with blanks
// around it is none; the tree's notice renames the row; a folder of a
// sync task tells the sync manager; an item being transferred is refused.
TEST_F(ServerFileOperationsTest, RenameCases) {
    logOn(m_emu.normalUser());
    show(QStringLiteral("/Documents"));
    m_emu.clearRequests();
    manager().renameNode(node(QStringLiteral("/Documents/Report.txt")), QStringLiteral(" Report.txt\n"));
    EXPECT_TRUE(m_emu.requests(kEditFile).isEmpty());

    manager().renameNode(node(QStringLiteral("/Documents/Report.txt")), QStringLiteral("report.txt"));
    settle();
    EXPECT_TRUE(shownPaths().contains(QStringLiteral("/Documents/report.txt")));
    EXPECT_EQ(m_emu.requests(kEditFile).size(), 1);

    manager().renameNode(node(QStringLiteral("/Documents/Notes")), QStringLiteral("Memos"));
    settle();
    EXPECT_TRUE(shownPaths().contains(QStringLiteral("/Documents/Memos")));
    EXPECT_TRUE(
        fakes.trace.calls().contains(QStringLiteral("sync.editSyncFolderNameByUser:/Documents/Notes:Memos:NO")));

    fakes.taskList->copyPastePaths << QStringLiteral("/Documents/report.txt");
    takeShown();
    presenter.answer(0);
    const auto item = node(QStringLiteral("/Documents/report.txt"));
    item->setName(QStringLiteral("busy.txt"));
    manager().renameNode(item, QStringLiteral("busy.txt"));
    EXPECT_EQ(item->name(), QStringLiteral("report.txt"));
    EXPECT_EQ(takeShown(), QStringList{format("editFileUsing", {"File", "report.txt"})});
    EXPECT_EQ(m_emu.requests(kEditFile).size(), 1);
    m_emu.expectNoViolations();
}

// Delete of three items whose second is a sync path answered Cancel: only
// the first goes, on the server and in the pane; the recycle bin is listed
// again next time.
TEST_F(ServerFileOperationsTest, DeleteWalkStopsAtCancel) {
    logOn(m_emu.normalUser());
    show(QStringLiteral("/Documents"));
    fakes.sync->syncPaths << QStringLiteral("/Documents/Notes");
    presenter.answer(buttonFor(4, 1));
    FileAttributeNodes items{node(QStringLiteral("/Documents/Report.txt")), node(QStringLiteral("/Documents/Notes")),
                             node(QStringLiteral("/Documents/Q: what?.txt"))};
    QVariantMap dict;
    EXPECT_TRUE(manager().deleteSelectedItems(items, true, dict));
    settle();
    EXPECT_FALSE(onServer(QStringLiteral("/Documents/Report.txt")));
    EXPECT_TRUE(onServer(QStringLiteral("/Documents/Notes")));
    EXPECT_TRUE(onServer(QStringLiteral("/Documents/Q: what?.txt")));
    EXPECT_EQ(shownPaths(), (QStringList{"/Documents/Q: what?.txt", "/Documents/Notes"}));
    ASSERT_EQ(m_emu.requests(kDelete).size(), 1);
    EXPECT_EQ(fakes.trace.calls().filter(QStringLiteral("sync.deletePathsByUser")), QStringList());

    // Yes deletes the sync folder and tells the sync manager.
    presenter.answer(buttonFor(4, 3));
    FileAttributeNodes notes{node(QStringLiteral("/Documents/Notes"))};
    EXPECT_TRUE(manager().deleteSelectedItems(notes, true, dict));
    settle();
    EXPECT_EQ(shownPaths(), QStringList{"/Documents/Q: what?.txt"});
    EXPECT_TRUE(fakes.trace.calls().contains(QStringLiteral("sync.deletePathsByUser:/Documents/Notes:NO:NO")));
    m_emu.expectNoViolations();
}

// Paste keeps its sources, move removes them; both reload the destination
// folder's rows.
TEST_F(ServerFileOperationsTest, CopyKeepsAndMoveRemovesSources) {
    logOn(m_emu.normalUser());
    show(QStringLiteral("/Projects"));
    show(QStringLiteral("/"));
    const auto projects = node(QStringLiteral("/Projects"));
    ASSERT_TRUE(projects);
    manager().addCurChildItems(projects);
    EXPECT_TRUE(manager().moveItems({"/readme.txt"}, QStringLiteral("/Projects"), false));
    settle();
    EXPECT_TRUE(shownPaths().contains(QStringLiteral("/readme.txt")));
    EXPECT_TRUE(childPaths(node(QStringLiteral("/Projects"))).contains(QStringLiteral("/Projects/readme.txt")));

    // The move's text, set as its worker starts, reaches a dialog that is
    // up: the dialog starts its worker once it has shown.
    ProgressBarController::setWindowFactory(
        [](ProgressBarWndController& dialog) { return std::make_unique<RecordingProgressView>(dialog); });
    RecordingProgressView::messages.clear();
    EXPECT_TRUE(manager().moveItems({"/big-id.txt"}, QStringLiteral("/Projects"), true));
    settle();
    {
        std::lock_guard<std::mutex> guard(RecordingProgressView::lock);
        ASSERT_FALSE(RecordingProgressView::messages.isEmpty());
        EXPECT_TRUE(RecordingProgressView::messages.first().startsWith(QStringLiteral("shown:")))
            << RecordingProgressView::messages.join(", ").toStdString();
        EXPECT_TRUE(RecordingProgressView::messages.first().contains(QStringLiteral("/Projects")))
            << RecordingProgressView::messages.join(", ").toStdString();
    }
    EXPECT_FALSE(shownPaths().contains(QStringLiteral("/big-id.txt")));
    EXPECT_FALSE(onServer(QStringLiteral("/big-id.txt")));
    EXPECT_TRUE(childPaths(node(QStringLiteral("/Projects"))).contains(QStringLiteral("/Projects/big-id.txt")));
    EXPECT_TRUE(takeShown().isEmpty());
    m_emu.expectNoViolations();
}

// Cancel in the progress dialog while the service works item by item: the
// service is asked to stop, the result is 6 and nothing is shown.
TEST_F(ServerFileOperationsTest, CancelStopsTheOperation) {
    logOn(m_emu.normalUser());
    show(QStringLiteral("/"));
    m_emu.setOperationPace(400);
    ProgressBarController::setWindowFactory(
        [](ProgressBarWndController& dialog) { return std::make_unique<CancellingProgressView>(dialog); });
    EXPECT_TRUE(manager().moveItems({"/Documents", "/Projects", "/Fotos 日本"}, QStringLiteral("/Empty"), false));
    m_emu.setOperationPace(0);
    settle();
    bool stopped = false;
    for (const auto& r : m_emu.requests(QStringLiteral("/api/file/GetProgress.aspx")))
        stopped = stopped || r.param(QStringLiteral("action")) == QLatin1String("stop");
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(takeShown().isEmpty());
    m_emu.expectNoViolations();
}

// Emptying: a folder the transfer list is moving an item of gives 76 without
// a request; else the service empties it and the balance is read again.
TEST_F(ServerFileOperationsTest, EmptyFolder) {
    logOn(m_emu.normalUser());
    const QString notes = QStringLiteral("/Documents/Notes");
    show(notes);
    ASSERT_FALSE(shownPaths().isEmpty());
    fakes.taskList->copyPastePaths << notes;
    m_emu.clearRequests();
    EXPECT_EQ(manager().emptyFolder(notes, QStringLiteral("Emptying")), quint64(KespPathInTransfer));
    EXPECT_TRUE(m_emu.requests(kEmpty).isEmpty());
    fakes.taskList->copyPastePaths.clear();
    EXPECT_EQ(manager().emptyFolder(notes, QStringLiteral("Emptying")), quint64(KespNoError));
    EXPECT_EQ(fakes.transfer->balanceCalls(), QList<bool>{false});
    settle();
    // The emptied folder shown is emptied too.
    EXPECT_TRUE(shownPaths().isEmpty());
    EXPECT_TRUE(childPaths(node(notes)).isEmpty());
    m_emu.expectNoViolations();
}

// The pane's Refresh: the folder listed again with the user's refresh
// announced to the sync manager; the server's new item shows.
TEST_F(ServerFileOperationsTest, RefreshAction) {
    logOn(m_emu.normalUser());
    show(QStringLiteral("/Documents"));
    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("new.txt"));
    QFile file(local);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("new");
    file.close();
    ASSERT_NE(m_emu.placeFile(QStringLiteral("ann"), QStringLiteral("\\Documents\\new.txt"), local,
                              QDateTime::currentDateTimeUtc()),
              0u);
    fakes.trace.clear();
    pane->refreshAction();
    settle();
    EXPECT_TRUE(shownPaths().contains(QStringLiteral("/Documents/new.txt")));
    EXPECT_FALSE(pane->getManualRefresh());
    EXPECT_EQ(pane->refreshPath(), QStringLiteral(""));
    const QStringList calls = fakes.trace.calls();
    EXPECT_TRUE(calls.contains(QStringLiteral("sync.setWaitingRefreshByUser:YES")));
    EXPECT_TRUE(calls.contains(QStringLiteral("sync.stopSyncByRefresh:/Documents:NO")));
    EXPECT_TRUE(calls.contains(QStringLiteral("sync.setWaitingRefreshByUser:NO")));
    m_emu.expectNoViolations();
}

// A new file into a share: without the share in the path tree (before its
// load, after the log-off's clearing) no share id is known and nothing is
// sent; after the pane's load it carries the share's id and its row opens
// for naming.
TEST_F(ServerFileOperationsTest, NewFileIntoAShareNeedsItsShareId) {
    logOn(m_emu.normalUser());
    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("note.txt"));
    QFile file(local);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("a note");
    file.close();
    const QString target = QStringLiteral("//tom/Work Files/note.txt");
    const QString uploadPage = QStringLiteral("/api/file/Upload.aspx");

    tree().ClearSvrPathTree();
    m_emu.clearRequests();
    EXPECT_FALSE(manager().createNewFile(local, target));
    EXPECT_TRUE(m_emu.requests(uploadPage).isEmpty());
    EXPECT_FALSE(pane->getManualAction());

    ASSERT_EQ(tree().InitSvrPathTree(), KespNoError);
    show(QStringLiteral("//tom/Work Files"));
    m_emu.clearRequests();
    EXPECT_TRUE(manager().createNewFile(local, target));
    const auto uploads = m_emu.requests(uploadPage);
    ASSERT_FALSE(uploads.isEmpty());
    for (const auto& r : uploads) EXPECT_EQ(r.param(QStringLiteral("shareID")), QStringLiteral("4"));
    settle();
    EXPECT_EQ(shownPaths().count(target), 1);
    m_emu.expectNoViolations();
}

// The group page's upgrade (its box answered Refresh) runs the pane's
// re-logon: a new logon, "/" and "//" listed again with their notices, the
// share list and the balance.
TEST_F(ServerFileOperationsTest, GroupUpgradeRunsThePaneReLogon) {
    logOn(m_emu.normalUser());
    pane->awakeFromNib();
    ASSERT_TRUE(vlmtest::waitUntil([&] { return pane->currentDirectory() == QLatin1String("/Documents/Notes"); }));
    settle();
    m_emu.clearRequests();
    fakes.transfer->balanceArgs.clear();
    GroupAccViewController page;
    presenter.answer(0);
    EXPECT_EQ(page.updateToGroup(), quint64(KespNoError));
    settle();
    QStringList pages;
    for (const auto& r : m_emu.requests()) pages << r.path;
    const qsizetype logon = pages.indexOf(QStringLiteral("/api/secure/ApiLogon.aspx"));
    ASSERT_GE(logon, 0) << pages.join(',').toStdString();
    EXPECT_GE(pages.mid(logon).count(QStringLiteral("/api/file/GetFolderFileList.aspx")), 2);
    EXPECT_GT(pages.lastIndexOf(QStringLiteral("/api/Share/GetShareListDetail.aspx")), logon);
    EXPECT_EQ(fakes.transfer->balanceCalls(), QList<bool>{true});
    // The listing's notices keep the shown folder.
    EXPECT_EQ(shownPaths(), (QStringList{"/Documents/Notes/todo.txt", "/Documents/Notes/Deep"}));
    session();
    m_emu.expectNoViolations();
}

}  // namespace
