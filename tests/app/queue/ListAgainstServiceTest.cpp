// The task list's operations that reach the service, against the emulator:
// the opened copy of a downloaded file (the path tree's permission decides
// read-only or lock), the server's partial files of deleted uploads, and the
// log-off road through the program's transfer window.
#include "TaskListSupport.h"

#include "queue/FMTransferWndController.h"
#include "queue/QueueCodes.h"
#include "shell/FMGlobalFunction.h"
#include "shell/FMLogonController.h"
#include "shell/FMLoopController.h"
#include "shell/FileManagerAppDelegate.h"

#include <ClientTest.h>
#include <GuiApplication.h>
#include <PathTreeController.h>
#include <ScriptedPresenter.h>
#include <TestHome.h>
#include <TransferApiUtil.h>

#include <QDateTime>
#include <QFile>
#include <QTimer>

#include <ResumeTransferMan.h>

#include <gtest/gtest.h>

#include <atomic>

using namespace queue;

namespace {

const QString kDeletePage = QStringLiteral("/api/file/DeletePaths.aspx");

QString octalMode(const QString& path) {
    QByteArray out;
    vlmtest::runCommand(QStringLiteral("stat -c %a '%1'").arg(path), &out);
    return QString::fromUtf8(out).trimmed();
}

QString storedLocalPaths(const QString& file) {
    QByteArray out;
    vlmtest::runCommand(QStringLiteral("sqlite3 -batch '%1' 'select LocalPath from TaskHistory;' 2>&1").arg(file),
                        &out);
    return QString::fromUtf8(out).trimmed();
}

class ListAgainstServiceTest : public vlmtest::EmulatorClientTest {
protected:
    void SetUp() override {
        vlmtest::guiApplication();
        FMLoopController::setPauseAfterModalForTesting(0);
        EmulatorClientTest::SetUp();
        const vlmtest::EmulatorUser ann = m_emu.normalUser();
        ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), KespNoError);
        session();
        TransferApiUtil::sharePathTreeController().ClearSvrPathTree();
        m_emu.clearRequests();
    }
    void TearDown() override {
        TransferApiUtil::sharePathTreeController().ClearSvrPathTree();
        FMLoopController::setPauseAfterModalForTesting(2000);
        EmulatorClientTest::TearDown();
    }
    // Hands rows of the type out until the row runs.
    std::shared_ptr<FMTransferInfo> start(queue::FMTaskListController& list, const TaskRow& row) {
        while (const auto info = list.getNextTransferItem(row->type()))
            if (info->index() == row->index()) return info;
        ADD_FAILURE() << "not handed out: " << row->localPath().toStdString();
        return nullptr;
    }

    vlmtest::RecordingNeighbours neighbours;
};

// A file opened for editing, downloaded: below permission 6 the copy loses
// its write bits only (no execute bit appears) and is opened, nothing
// locked; at 6 or above it is opened and locked unless the lock list holds
// it; a file that runs code is never opened.
TEST_F(ListAgainstServiceTest, OpenedCopyByPermission) {
    vlmtest::ScriptedPresenter presenter;
    queue::FMTaskListController list;
    const QString todo = m_home.path() + "/cache/todo.txt";
    const QString report = m_home.path() + "/cache/Report.txt";
    const QString draft = m_home.path() + "/cache/plan.txt";
    const QString script = m_home.path() + "/cache/run.sh";
    for (const QString& file : {todo, report, draft}) ASSERT_TRUE(vlmtest::writeFile(file, "bytes\n"));
    ASSERT_TRUE(vlmtest::writeFile(script, "#!/bin/sh\necho hi\n"));
    for (const QString& file : {todo, report, draft, script})
        ASSERT_TRUE(
            QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    neighbours.lockList->locked << "/Projects/plan.txt";
    // A folder the user may only read: the path tree's record says so.
    std::shared_ptr<PathInfo> readOnly;
    ASSERT_EQ(TransferApiUtil::sharePathTreeController().FindPath("/Documents/Notes/todo.txt", readOnly, false),
              KespNoError);
    ASSERT_TRUE(readOnly);
    readOnly->setPermissionID(5.5f);

    struct Case {
        QString local, server;
        QString mode;  // after the end
        bool opened;
    };
    const Case cases[] = {
        {todo, "/Documents/Notes/todo.txt", "444", true},  // permission 5.5
        {report, "/Documents/Report.txt", "644", true},    // own storage: 7
        {draft, "/Projects/plan.txt", "644", true},        // already locked
        {script, "/Documents/run.sh", "644", false},       // not in the tree; a shell script
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server.toStdString());
        list.addTasklistInfo(kTaskDownload, kTaskModeOpen, c.local, c.server, 6, false, "", "");
        const TaskRow row = list.findTaskInfo(c.local, c.server);
        ASSERT_TRUE(row);
        EXPECT_TRUE(list.downloadEnd(KespNoError, start(list, row)->index()));
        EXPECT_EQ(octalMode(c.local), c.mode);
    }
    // The openings were posted to this (the GUI) thread.
    QCoreApplication::processEvents();
    EXPECT_EQ(presenter.openedLocalFiles(), (QStringList{todo, report, draft}));
    EXPECT_EQ(neighbours.lockList->askedLocks, (QStringList{"/Documents/Report.txt", "/Projects/plan.txt"}));
    EXPECT_EQ(neighbours.trace.calls().filter("lockList.").join(','),
              "lockList.updateAfterUploading:" + report + ":/Documents/Report.txt");
}

// Deleting upload rows removes the server ".part" files their records show
// for their own in one request (a file of the user's at such a name stays),
// made after the rows' lock is released and while the GUI thread keeps
// serving its timers.
TEST_F(ListAgainstServiceTest, DeletedUploadsPartialFilesInOneRequest) {
    queue::FMTaskListController list;
    const char* names[] = {"a.bin", "b.bin", "c.bin"};
    TaskRows rows;
    for (const char* name : names) {
        list.addTasklistInfo(kTaskUpload, 0, m_home.path() + "/" + name, QString("/Documents/") + name, 1 << 20, false,
                             "", "");
        rows << list.findTaskInfo(m_home.path() + "/" + name, QString("/Documents/") + name);
    }
    // The partial files the uploads left on the server, with the uploads'
    // records of them; d's is a file of the user's that no upload began.
    const QString part = m_home.path() + "/part";
    ASSERT_TRUE(vlmtest::writeFile(part, QByteArray(4096, 'p')));
    for (const char* name : names) {
        ASSERT_NE(
            m_emu.placeFile("ann", QString("\\Documents\\%1.part").arg(name), part, QDateTime::currentDateTimeUtc()),
            0u);
        ResumeTransferMan::NoteUploadStart(QString("/Documents/") + name, m_home.path() + "/" + name);
    }
    list.addTasklistInfo(kTaskUpload, 0, m_home.path() + "/d.bin", "/Documents/d.bin", 1 << 20, false, "", "");
    rows << list.findTaskInfo(m_home.path() + "/d.bin", "/Documents/d.bin");
    ASSERT_NE(m_emu.placeFile("ann", "\\Documents\\d.bin.part", part, QDateTime::currentDateTimeUtc()), 0u);
    rows[3]->setSentSize(4096);
    // a and b sent bytes (b's are known only to its progress object); c none.
    const auto a = start(list, rows[0]);
    list.uploadEnd(KespNetError, a->index());
    rows[0]->setSentSize(4096);
    const auto b = start(list, rows[1]);
    b->progress()->DoProgress(8192, QString());
    b->progress()->DoneProgress();

    m_emu.setDelay(kDeletePage, 300);
    std::atomic<int> ticks{0}, ticksWhileDeleting{0}, lockFreeWhileDeleting{0};
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        if (m_emu.requests(kDeletePage).isEmpty()) return;
        ++ticksWhileDeleting;
        if (list.taskInfoLock().try_lock()) {
            list.taskInfoLock().unlock();
            ++lockFreeWhileDeleting;
        }
    });
    timer.start(10);
    list.deleteAllTask(false);
    timer.stop();

    const QList<vlmtest::EmulatorRequest> deletes = m_emu.requests(kDeletePage);
    ASSERT_EQ(deletes.size(), 1);
    EXPECT_TRUE(m_emu.storedFilePath("ann", "\\Documents\\a.bin.part").isEmpty());
    EXPECT_TRUE(m_emu.storedFilePath("ann", "\\Documents\\b.bin.part").isEmpty());
    // c's too: its record shows it for the row's own, whatever the row sent
    // in this run (a row stopped before a quit sent nothing since).
    EXPECT_TRUE(m_emu.storedFilePath("ann", "\\Documents\\c.bin.part").isEmpty());
    EXPECT_FALSE(m_emu.storedFilePath("ann", "\\Documents\\d.bin.part").isEmpty());
    EXPECT_GT(ticksWhileDeleting.load(), 5);
    EXPECT_EQ(lockFreeWhileDeleting.load(), ticksWhileDeleting.load());
    EXPECT_EQ(list.getTaskCount(), 0);
    EXPECT_EQ(list.tempBytesUpload(), 0);
    vlmtest::expectCountersMatchRows(list, "after");
}

// The main window as the delegate sees it; nothing to record here.
class QuietView : public MainWindowView {
public:
    void setWindowTitle(const QString&) override {}
    void setItemTitle(const QString&, const QString&) override {}
    void setItemEnabled(const QString&, bool) override {}
    void setItemImage(const QString&, const QString&) override {}
    void setItemTextColor(const QString&, bool) override {}
    void setStatusText(const QString&) override {}
    void miniaturize() override {}
    bool isDarkAppearance() const override { return false; }
    void selectAll(QObject*) override {}
};

std::atomic<int> g_storeLines{0};
QtMessageHandler g_previousHandler = nullptr;

// The log-off with rows in the list: they are stored once (running ones as
// stopped rows of the next logon) and the list empties; an end reported
// afterwards finds no row.
TEST_F(ListAgainstServiceTest, LogOffStoresTheRowsOnceAndEmptiesTheList) {
    queue::FMTaskListController list;
    list.loadTaskList();
    queue::FMTransferWndController window(list);
    Neighbours n = Neighbours::current();
    n.transferWndController = std::shared_ptr<::FMTransferWndController>(&window, [](::FMTransferWndController*) {});
    Neighbours::install(std::move(n));

    list.addTasklistInfo(kTaskDownload, 0, m_home.path() + "/a", "/Documents/a", 10, false, "", "");
    list.addTasklistInfo(kTaskUpload, 0, m_home.path() + "/b", "/Documents/b", 10, false, "", "");
    const auto running = list.getNextTransferItem(kTaskUpload);

    g_storeLines = 0;
    g_previousHandler = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& m) {
        if (m.contains("storeTaskList - finish")) ++g_storeLines;
        g_previousHandler(type, context, m);
    });
    QuietView view;
    FileManagerAppDelegate delegate(&view);
    FMLogonController::setIsLogon(true);
    delegate.logoffAction();
    qInstallMessageHandler(g_previousHandler);

    EXPECT_EQ(g_storeLines.load(), 1);
    EXPECT_TRUE(running->progress()->IsClickedCancel());
    EXPECT_EQ(list.getTaskCount(), 0);
    EXPECT_EQ(list.totalItemsUpload() + list.totalItemsDownload(), 0);
    EXPECT_FALSE(list.uploadEnd(KespCancelled, running->index()));
    EXPECT_EQ(storedLocalPaths(FMGlobalFunction::getSyncTaskPathDBPath("TaskHistory")),
              m_home.path() + "/a\n" + m_home.path() + "/b");

    // The next logon's load: both back, stopped.
    list.loadTaskList();
    const TaskRows rows = list.getTaskArrayCopy();
    ASSERT_EQ(rows.size(), 2);
    for (const TaskRow& row : rows) EXPECT_EQ(list.formatStatusColumn(row.get()), "Stopped");
}

}  // namespace
