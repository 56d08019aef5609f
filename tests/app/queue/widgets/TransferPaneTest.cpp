// The transfer pane offscreen over a task list of the test's own, with
// crafted rows and no network: the columns, the status line and colours,
// the buttons, the selection across refreshes, and the refresh thread.
#include "../EnglishTables.h"
#include "../TaskListSupport.h"

#include "queue/FMTransferWndController.h"
#include "queue/widgets/FMTransferWndView.h"
#include "shell/FMLogonController.h"
#include "shell/FMLoopController.h"
#include "shell/widgets/FileManagerWindow.h"
#include "shell/widgets/NSButton+TextColor.h"
#include "shell/widgets/QtPresenter.h"

#include <GuiApplication.h>
#include <ScriptedPresenter.h>
#include <TestHome.h>
#include <TransferApiUtil.h>

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QMessageBox>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QTableView>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

using namespace queue;

namespace {

// Runs the event loop until the condition holds or the time is up.
bool spinUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs) {
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

class TransferPaneTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { vlmtest::guiApplication(); }
    void SetUp() override {
        FMLoopController::setPauseAfterModalForTesting(0);
        TransferApiUtil::shareTransferApiUtil().setCustomerID("123");
        FMLogonController::setIsLogon(false);
        controller.setResumeSaveThread([this] { ++saveResumes; });
        list.setListView(&controller);
        controller.initControlTitle();
        view.resize(1000, 240);
    }
    void TearDown() override {
        FMLoopController::setPauseAfterModalForTesting(2000);
        TransferApiUtil::shareTransferApiUtil().setCustomerID("");
        FMLogonController::setIsLogon(false);
    }
    TaskRow add(int type, const QString& name, quint64 size = 100, const QString& folder = "/Docs/") {
        list.addTasklistInfo(type, 0, home.path() + "/" + name, folder + name, size, false, "", "");
        return list.findTaskInfo(home.path() + "/" + name, folder + name);
    }
    // One refresh as the refresh thread hands it over, and the status line
    // it queues.
    void refresh() {
        controller.refreshUIProc();
        QCoreApplication::processEvents();
    }
    QString cell(int row, int column) const { return view.tableView()->model()->index(row, column).data().toString(); }
    bool enabled(const char* field) const {
        return view.findChild<QAbstractButton*>(QString::fromLatin1(field))->isEnabled();
    }
    QString status() const { return view.statusTextField()->text(); }
    QList<int> selectedIndexes() const {
        QList<int> indexes;
        for (const TaskRow& row : controller.selectedRows()) indexes << row->index();
        return indexes;
    }
    void select(const QList<TaskRow>& rows) {
        view.tableView()->clearSelection();
        for (const TaskRow& row : rows)
            view.tableView()->selectionModel()->select(
                controller.model().index(controller.model().positionOfIndex(row->index()), 0),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    vlmtest::TestHome home;
    vlmtest::EnglishTables english;
    vlmtest::RecordingNeighbours neighbours;
    queue::FMTaskListController list;
    queue::FMTransferWndController controller{list};
    FMTransferWndView view{controller};
    int saveResumes = 0;
};

TEST_F(TransferPaneTest, AnEmptyListIsReadyWithItsButtonsOff) {
    refresh();
    EXPECT_EQ(status(), "Ready");
    EXPECT_EQ(view.statusTextField()->toolTip(), "Ready");
    for (const char* field : {"resumeBtn", "stopBtn", "deleteBtn", "syncRotateBtn"})
        EXPECT_FALSE(enabled(field)) << field;
    EXPECT_EQ(view.findChild<QAbstractButton*>("resumeBtn")->text(), "Resume");
    EXPECT_EQ(view.findChild<QAbstractButton*>("stopBtn")->text(), "Stop");
    EXPECT_EQ(view.findChild<QAbstractButton*>("deleteBtn")->text(), "Delete");
    QStringList titles;
    for (int column = 0; column < TaskArrayModel::kColumnCount; ++column)
        titles << controller.model().headerData(column, Qt::Horizontal).toString();
    EXPECT_EQ(titles.join('|'), "Progress|Size|Time Left|Speed|Status|Local|Server Path|Action");
    EXPECT_EQ(controller.model().headerData(TaskArrayModel::kStatusColumn, Qt::Horizontal, Qt::UserRole).toString(),
              "statusIdentifier");
    // The sync button follows the logon alone.
    FMLogonController::setIsLogon(true);
    refresh();
    EXPECT_TRUE(enabled("syncRotateBtn"));
    EXPECT_FALSE(enabled("stopBtn"));
}

TEST_F(TransferPaneTest, ColumnsShowTheRowsTexts) {
    const TaskRow down = add(kTaskDownload, "a.bin", 2048);
    const TaskRow up = add(kTaskUpload, "b.txt", 10);
    ASSERT_TRUE(list.getNextTransferItem(kTaskUpload));
    const TaskRow failed = add(kTaskUpload, "c.txt", 5);
    vlmtest::endRow(list, failed, KespNoSpace);
    refresh();
    ASSERT_EQ(controller.model().rowCount(), 3);
    const QStringList expected[] = {
        {"0 %", "2 KB(0 KB)", "00:00:00", "0 B/s", "waiting", home.path() + "/a.bin", "/Docs/a.bin", "DownLoad"},
        {"0 %", "10 Bytes(0 KB)", "00:00:00", "0 B/s", "Transferring", home.path() + "/b.txt", "/Docs/b.txt", "Upload"},
        {"0 %", "5 Bytes(0 KB)", "00:00:00", "0 B/s", "There is not enough storage space left in your account.",
         home.path() + "/c.txt", "/Docs/c.txt", "Upload"},
    };
    for (int row = 0; row < 3; ++row) {
        QStringList shown;
        for (int column = 0; column < TaskArrayModel::kColumnCount; ++column) shown << cell(row, column);
        EXPECT_EQ(shown, expected[row]) << row;
    }
    // Rows to stop and rows to resume: all three buttons on.
    EXPECT_TRUE(enabled("stopBtn"));
    EXPECT_TRUE(enabled("resumeBtn"));
    EXPECT_TRUE(enabled("deleteBtn"));
    EXPECT_TRUE(status().startsWith("Time left:") || status().startsWith("Estimating")) << status().toStdString();
    Q_UNUSED(down);
    Q_UNUSED(up);
}

TEST_F(TransferPaneTest, OnlyAnErrorTextIsRed) {
    const TaskRow waiting = add(kTaskDownload, "w");
    const TaskRow running = add(kTaskUpload, "r");
    ASSERT_TRUE(list.getNextTransferItem(kTaskUpload));
    const TaskRow stopped = add(kTaskDownload, "s");
    const TaskRow failed = add(kTaskDownload, "f");
    const TaskRow cancelled = add(kTaskDownload, "c");
    refresh();
    view.tableView()->selectionModel()->clearSelection();
    select({stopped});
    {
        vlmtest::ScriptedPresenter presenter;
        presenter.answer(0, true);
        controller.stopAction();
    }
    vlmtest::endRow(list, failed, KespNoSpace);
    {
        std::lock_guard<std::mutex> guard(list.taskInfoLock());
        list.setRowStatusLocked(cancelled, kTaskCancelled);
    }
    refresh();
    const auto colorOf = [&](const TaskRow& row) {
        return controller.willDisplayCell(
            controller.model().index(controller.model().positionOfIndex(row->index()), TaskArrayModel::kStatusColumn));
    };
    using Color = queue::FMTransferWndController::CellColor;
    ASSERT_EQ(cell(controller.model().positionOfIndex(cancelled->index()), TaskArrayModel::kStatusColumn), "Cancel");
    EXPECT_EQ(colorOf(failed), Color::Red);
    for (const TaskRow& row : {waiting, running, stopped, cancelled}) EXPECT_EQ(colorOf(row), Color::Black);
    EXPECT_EQ(controller.willDisplayCell(controller.model().index(0, TaskArrayModel::kLocalColumn)), Color::Unchanged);
    // A dark window: the normal texts white, the error still red.
    QPalette dark = view.palette();
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    view.setPalette(dark);
    EXPECT_EQ(colorOf(running), Color::White);
    EXPECT_EQ(colorOf(failed), Color::Red);
    // The exact texts only: another letter case is an error text.
    EXPECT_FALSE(queue::FMTransferWndController::isErrorStatus("Transferring"));
    EXPECT_TRUE(queue::FMTransferWndController::isErrorStatus("transferring"));
    EXPECT_TRUE(queue::FMTransferWndController::isErrorStatus(""));
}

// Rows come and go while two rows stay selected: the selection and the
// current row follow the rows, not their positions.
TEST_F(TransferPaneTest, TheSelectionSurvivesRefreshesWhileRowsComeAndGo) {
    QList<TaskRow> rows;
    for (int i = 0; i < 6; ++i) rows << add(kTaskDownload, QString("r%1").arg(i));
    refresh();
    select({rows[2], rows[4]});
    view.tableView()->selectionModel()->setCurrentIndex(controller.model().index(4, 1), QItemSelectionModel::NoUpdate);
    int added = 0;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        if (round % 3 != 2) add(kTaskDownload, QString("n%1").arg(added++));
        if (round % 2 == 0) {
            // The first row that is neither selected nor already gone.
            for (const TaskRow& row : list.getTaskArrayCopy())
                if (row != rows[2] && row != rows[4]) {
                    list.findTaskInfoAndRemove(row->index());
                    break;
                }
        }
        refresh();
        EXPECT_EQ(selectedIndexes(), (QList<int>{rows[2]->index(), rows[4]->index()}));
        EXPECT_EQ(controller.model().rowAt(view.tableView()->currentIndex().row()), rows[4]);
        EXPECT_EQ(controller.model().rowCount(), list.getTaskCount());
    }

    // Many separate gaps at once (every other row gone): the survivors keep
    // their selection, the removed rows leave it.
    QList<TaskRow> many;
    for (int i = 0; i < 300; ++i) many << add(kTaskUpload, QString("m%1").arg(i));
    refresh();
    select({rows[2], many[10], many[11], many[299]});
    for (int i = 0; i < 300; i += 2) list.findTaskInfoAndRemove(many[i]->index());
    refresh();
    EXPECT_EQ(selectedIndexes(), (QList<int>{rows[2]->index(), many[11]->index(), many[299]->index()}));
    QStringList shown;
    for (int i = 0; i < controller.model().rowCount(); ++i) shown << cell(i, TaskArrayModel::kLocalColumn);
    QStringList listed;
    for (const TaskRow& row : list.getTaskArrayCopy()) listed << row->localPath();
    EXPECT_EQ(shown, listed);
}

TEST_F(TransferPaneTest, TheButtonsActOnTheSelectedRowsOnlyWhenTheBoxIsTicked) {
    const TaskRow a = add(kTaskDownload, "a");
    const TaskRow b = add(kTaskDownload, "b");
    const TaskRow c = add(kTaskDownload, "c");
    const TaskRow d = add(kTaskDownload, "d");
    refresh();
    vlmtest::ScriptedPresenter presenter;

    // With a selection the box is offered; ticked, only the rows selected at
    // the answer stop: d was selected, but left the list under the question.
    select({a, c, d});
    presenter.setOnShow([&](const vlmtest::ScriptedPresenter::Shown&) {
        list.findTaskInfoAndRemove(d->index());
        refresh();
    });
    presenter.answer(0, true);
    controller.stopAction();
    presenter.setOnShow({});
    ASSERT_EQ(presenter.shown().size(), 1u);
    EXPECT_EQ(presenter.shown()[0].informative, "Stop the transfers?");
    EXPECT_EQ(presenter.shown()[0].checkTitle, "Only the selected transfers");
    EXPECT_EQ(a->status(), kTaskEnded);
    EXPECT_EQ(b->status(), kTaskWaiting);
    EXPECT_EQ(c->status(), kTaskEnded);
    EXPECT_EQ(list.findTaskInfoByIndex(d->index()), nullptr);
    EXPECT_EQ(saveResumes, 1);
    EXPECT_TRUE(controller.selectedItems() == controller.selectedRows());  // nothing captured any more

    // No: nothing happens.
    presenter.answer(1, true);
    controller.resumeAction();
    EXPECT_EQ(a->status(), kTaskEnded);
    EXPECT_EQ(saveResumes, 1);

    // Without a selection no box, and the answer acts on every row.
    view.tableView()->clearSelection();
    presenter.answer(0);
    controller.resumeAction();
    EXPECT_EQ(presenter.shown().back().checkTitle, "");
    EXPECT_EQ(presenter.shown().back().informative, "Resume the transfers?");
    for (const TaskRow& row : {a, b, c}) EXPECT_EQ(row->status(), kTaskWaiting) << row->localPath().toStdString();

    // The box left unticked with a selection: all rows as well.
    select({b});
    presenter.answer(0, false);
    controller.stopAction();
    for (const TaskRow& row : {a, b, c}) EXPECT_EQ(row->status(), kTaskEnded) << row->localPath().toStdString();
    refresh();
    EXPECT_FALSE(enabled("stopBtn"));
    EXPECT_TRUE(enabled("resumeBtn"));
    EXPECT_TRUE(enabled("deleteBtn"));
    EXPECT_EQ(saveResumes, 3);
}

TEST_F(TransferPaneTest, TheSyncButtonSpinsOnRequestAndOpensTheSyncWindows) {
    QAbstractButton* sync = view.findChild<QAbstractButton*>("syncRotateBtn");
    neighbours.sync->startingTask = true;
    controller.refreshButtonState();
    EXPECT_FALSE(neighbours.sync->startingTask.load());
    EXPECT_EQ(sync->property(kSpinDurationProperty).toString(), "2.000000");
    EXPECT_EQ(sync->property(kSpinDirectionProperty).toInt(), 1);
    neighbours.sync->stopingTask = true;
    controller.refreshButtonState();
    EXPECT_FALSE(neighbours.sync->stopingTask.load());
    EXPECT_FALSE(sync->property(kSpinDurationProperty).isValid());

    vlmtest::ScriptedPresenter presenter;
    controller.syncRotateAction();  // logged off: nothing
    EXPECT_TRUE(presenter.shown().empty());
    FMLogonController::setIsLogon(true);
    neighbours.trace.clear();
    neighbours.sync->tasks = 1;
    controller.syncRotateAction();
    EXPECT_EQ(neighbours.trace.calls(), QStringList{"sync.showManageTaskView"});
    neighbours.sync->tasks = 0;
    presenter.answer(0);
    controller.syncRotateAction();
    ASSERT_EQ(presenter.shown().size(), 1u);
    EXPECT_EQ(presenter.shown()[0].informative, "There is no synchronization task yet.");
}

TEST_F(TransferPaneTest, ASyncMessageKeepsTheLineWhileNothingRuns) {
    neighbours.sync->setTaskMsg("Synchronizing /Docs");
    refresh();
    EXPECT_EQ(status(), "Synchronizing /Docs");
    EXPECT_EQ(view.statusTextField()->toolTip(), "Ready");
    add(kTaskUpload, "u", 1000);
    list.setSpeedUpload(500);
    refresh();
    EXPECT_EQ(status(), "Time left: 0 min 2 s, upload 1 KB/s, 1 to transfer (1000 Bytes); 1 in total (1000 Bytes)")
        << status().toStdString();
    EXPECT_EQ(view.statusTextField()->toolTip(), status());
}

// The refresh thread fills the table by itself, ends at once when stopped
// (a thread that sleeps twenty minutes between refreshes ends only when the
// stop wakes it), and a controller with its thread waiting on the GUI
// thread can be destroyed from it.
TEST_F(TransferPaneTest, TheRefreshThreadFollowsTheListAndStops) {
    controller.awakeFromNib();
    EXPECT_EQ(list.listView(), &controller);
    add(kTaskDownload, "x");
    add(kTaskUpload, "y");
    EXPECT_TRUE(spinUntil([&] { return controller.model().rowCount() == 2; }, 3000));
    EXPECT_TRUE(spinUntil([&] { return enabled("stopBtn"); }, 3000));
    QThread* first = controller.refreshTableThread();
    ASSERT_NE(first, nullptr);
    queue::FMTransferWndController::setRefreshIntervalForTesting(20 * 60 * 1000);
    controller.startRefreshTableThread();  // after a logon: a new one, the old one cancelled
    queue::FMTransferWndController::setRefreshIntervalForTesting(1000);
    EXPECT_NE(controller.refreshTableThread(), first);
    EXPECT_TRUE(first->wait());
    controller.stopRefreshTableThread();
    EXPECT_TRUE(controller.refreshTableThread()->wait());

    auto other = std::make_unique<queue::FMTransferWndController>(list);
    other->startRefreshTableThread();
    QThread::msleep(50);  // its first hand-over is queued for this thread by now
    other.reset();        // never waits for itself
    list.setListView(&controller);
}

// Left to the refresh thread alone (a refresh every 0.1 s here), the pane
// shows every change within a refresh or two of it, idle or busy: a sync
// message and its end, the logon, a spin request, a row that comes, moves
// (the table is told) and goes.
TEST_F(TransferPaneTest, TheRefreshThreadShowsEachChangeSoonAfterIt) {
    QAbstractButton* sync = view.findChild<QAbstractButton*>("syncRotateBtn");
    queue::FMTransferWndController::setRefreshIntervalForTesting(100);
    controller.awakeFromNib();
    queue::FMTransferWndController::setRefreshIntervalForTesting(1000);
    ASSERT_TRUE(spinUntil([&] { return status() == "Ready"; }, 3000)) << status().toStdString();
    neighbours.sync->setTaskMsg("Synchronizing /Docs");
    EXPECT_TRUE(spinUntil([&] { return status() == "Synchronizing /Docs"; }, 3000)) << status().toStdString();
    neighbours.sync->setTaskMsg("");
    EXPECT_TRUE(spinUntil([&] { return status() == "Ready"; }, 3000)) << status().toStdString();
    FMLogonController::setIsLogon(true);
    EXPECT_TRUE(spinUntil([&] { return enabled("syncRotateBtn"); }, 3000));
    neighbours.sync->startingTask = true;
    EXPECT_TRUE(spinUntil([&] { return sync->property(kSpinDurationProperty).isValid(); }, 3000));
    EXPECT_FALSE(neighbours.sync->startingTask.load());
    neighbours.sync->stopingTask = true;
    EXPECT_TRUE(spinUntil([&] { return !sync->property(kSpinDurationProperty).isValid(); }, 3000));

    const TaskRow row = add(kTaskUpload, "u", 1000);
    ASSERT_TRUE(list.getNextTransferItem(kTaskUpload));
    EXPECT_TRUE(spinUntil([&] { return controller.model().rowCount() == 1 && enabled("stopBtn"); }, 3000));
    QSignalSpy told(&controller.model(), &QAbstractItemModel::dataChanged);
    row->progress()->setPercent(50);
    list.setSpeedUpload(500);
    EXPECT_TRUE(spinUntil([&] { return status().contains("upload 1 KB/s") && !told.isEmpty(); }, 3000))
        << status().toStdString();
    EXPECT_EQ(cell(0, TaskArrayModel::kProgressColumn), "50 %");
    list.findTaskInfoAndRemove(row->index());
    EXPECT_TRUE(spinUntil([&] { return controller.model().rowCount() == 0 && status() == "Ready"; }, 3000))
        << status().toStdString();
    EXPECT_FALSE(enabled("stopBtn"));
    controller.stopRefreshTableThread();
    EXPECT_TRUE(controller.refreshTableThread()->wait(1000));
}

// Log-off stops the refresh thread, then cancels and empties the list on
// its worker: the table and its buttons follow the empty list.
TEST_F(TransferPaneTest, TheTableEmptiesWithTheListAtLogOff) {
    add(kTaskDownload, "a");
    add(kTaskUpload, "b");
    refresh();
    ASSERT_EQ(controller.model().rowCount(), 2);
    ASSERT_TRUE(enabled("stopBtn"));
    ASSERT_TRUE(enabled("deleteBtn"));
    std::thread worker([&] {
        controller.stopRefreshTableThread();
        controller.cancelAllTask();
        controller.clearAllTask();
    });
    worker.join();
    EXPECT_TRUE(spinUntil([&] { return controller.model().rowCount() == 0; }, 3000));
    for (const char* field : {"resumeBtn", "stopBtn", "deleteBtn"}) EXPECT_FALSE(enabled(field)) << field;
    EXPECT_TRUE(spinUntil([&] { return status() == "Ready"; }, 3000)) << status().toStdString();
}

TEST_F(TransferPaneTest, ThePaneInTheMainWindowKeepsBothSidesOfTheSplit) {
    add(kTaskDownload, "shown-in-the-window");
    FileManagerWindow window;
    auto* pane = new FMTransferWndView(controller);
    window.setTransferPaneView(pane, queue::FMTransferWndController::kSplitMinimum);
    EXPECT_EQ(window.findChild<QWidget*>("transferTableView"), nullptr);
    auto* split = window.findChild<QSplitter*>("windowSplitView");
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(split->widget(1), pane);
    window.resize(1000, 700);
    window.show();
    QCoreApplication::processEvents();
    // Shown, with its table and buttons, within the window.
    EXPECT_TRUE(pane->isVisible());
    EXPECT_TRUE(pane->tableView()->isVisible());
    EXPECT_TRUE(pane->findChild<QAbstractButton*>("stopBtn")->isVisible());
    QWidget* panes = window.findChild<QWidget*>("splitView");
    ASSERT_NE(panes, nullptr);
    ASSERT_GT(split->height(), 300);
    for (const QList<int>& sizes : {QList<int>{10000, 0}, QList<int>{0, 10000}}) {
        split->setSizes(sizes);
        QCoreApplication::processEvents();
        EXPECT_GE(pane->height(), 100) << split->height();
        EXPECT_GE(panes->height(), 100) << split->height();
    }
    window.hide();
}

// The pane reads at a small and at a large size: the figures and the
// action whole, in columns as wide as their texts; the paths cut in the
// middle where they must, so that the file name shows, and whole in the
// tooltip.
TEST_F(TransferPaneTest, TheColumnsReadAtASmallAndALargeSize) {
    const QString deep = "Pictures/Holidays in the mountains 2026/Second week by the lake/";
    const TaskRow running = add(kTaskUpload, deep + "evening-at-the-lake.jpg", 209'715'200, "/Backups/Phone/");
    ASSERT_TRUE(list.getNextTransferItem(kTaskUpload));
    running->progress()->setSentSize(12'936'192);
    running->progress()->setPercent(6);
    running->progress()->setNowSpeed(49'470'000);
    list.setSpeedUpload(49'470'000);
    add(kTaskDownload, "Reports/quarterly-report-final.pdf", 1'234'567, "/Documents/Company/Reports/2026/");
    const TaskRow failed = add(kTaskDownload, "q2.pdf", 80'000);
    vlmtest::endRow(list, failed, KespNoSpace);
    view.show();
    refresh();
    QTableView* table = view.tableView();
    QFont cellFont = table->font();
    cellFont.setPointSizeF(12.0);
    const QFontMetrics metrics(cellFont);
    const QList<int> figures = {TaskArrayModel::kProgressColumn, TaskArrayModel::kSizeColumn,
                                TaskArrayModel::kTimeLeftColumn, TaskArrayModel::kSpeedColumn,
                                TaskArrayModel::kActionColumn};
    ASSERT_EQ(cell(0, TaskArrayModel::kSizeColumn), "200.0 MB(12.3 MB)");
    ASSERT_EQ(cell(0, TaskArrayModel::kSpeedColumn), "49470 KB/s");
    for (const QSize size : {QSize(760, 200), QSize(1600, 400)}) {
        SCOPED_TRACE(size.width());
        view.resize(size);
        QCoreApplication::processEvents();
        for (int row = 0; row < controller.model().rowCount(); ++row) {
            SCOPED_TRACE(row);
            for (int column : figures) {
                EXPECT_EQ(view.displayedText(row, column), cell(row, column)) << column;
                EXPECT_GE(table->columnWidth(column), metrics.horizontalAdvance(cell(row, column))) << column;
            }
            for (int column : {TaskArrayModel::kLocalColumn, TaskArrayModel::kServerColumn}) {
                const QString path = cell(row, column);
                const QString shown = view.displayedText(row, column);
                const QString name = path.mid(path.lastIndexOf('/') + 1);
                // The whole name where the cell has room for it beside a cut
                // folder, else its end with the extension.
                const bool roomForName = metrics.horizontalAdvance("/" + QString(QChar(0x2026)) + "/" + name) + 12 <=
                                         table->columnWidth(column);
                EXPECT_TRUE(shown.endsWith(roomForName ? name : name.right(3))) << shown.toStdString();
                EXPECT_TRUE(shown == path || shown.contains(QChar(0x2026))) << shown.toStdString();
                EXPECT_LE(metrics.horizontalAdvance(shown), table->columnWidth(column)) << shown.toStdString();
                const QModelIndex index = controller.model().index(row, column);
                EXPECT_EQ(index.data(Qt::ToolTipRole).toString(), path);
            }
        }
        // Nothing runs off the right edge: the table needs no scroll bar.
        EXPECT_FALSE(table->horizontalScrollBar()->isVisible());
    }
    // The large size shows more of each path than the small one.
    QStringList large;
    for (int row = 0; row < 2; ++row) large << view.displayedText(row, TaskArrayModel::kServerColumn);
    view.resize(760, 200);
    QCoreApplication::processEvents();
    for (int row = 0; row < 2; ++row)
        EXPECT_GT(large[row].size(), view.displayedText(row, TaskArrayModel::kServerColumn).size()) << row;
    view.hide();
}

// The question of Stop, Resume and Delete, short as it is, leaves room for
// its whole title beside the frame's buttons (three on either side of a
// title in the middle, 24 px each).
TEST_F(TransferPaneTest, TheButtonsQuestionShowsItsWholeTitle) {
    add(kTaskDownload, "a");
    refresh();
    QtPresenter presenter;
    Presenter::install(&presenter);
    QFont bold = QApplication::font();
    bold.setBold(true);
    int width = 0;
    QString title;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        timer.stop();
        width = box->width();
        title = box->windowTitle();
        box->reject();
    });
    timer.start();
    controller.stopAction();
    Presenter::install(nullptr);
    EXPECT_EQ(title, "Velmora FileManager");
    EXPECT_GE(width, QFontMetrics(bold).horizontalAdvance(title) + 2 * 3 * 24);
}

TEST_F(TransferPaneTest, Screenshots) {
    const TaskRow running = add(kTaskUpload, "Pictures/holiday.jpg", 3'000'000);
    ASSERT_TRUE(list.getNextTransferItem(kTaskUpload));
    running->progress()->setPercent(40);
    add(kTaskDownload, "Reports/q3.pdf", 120'000);
    const TaskRow failed = add(kTaskDownload, "Reports/q2.pdf", 80'000);
    vlmtest::endRow(list, failed, KespNoSpace);
    list.setSpeedUpload(250'000);
    refresh();
    const QString artefacts = QDir::currentPath() + "/artefacts";
    QDir().mkpath(artefacts);
    view.show();
    view.resize(760, 200);
    QCoreApplication::processEvents();
    EXPECT_TRUE(view.grab().toImage().save(artefacts + "/TransferPane-small.png"));
    view.resize(1000, 240);
    QCoreApplication::processEvents();
    const QImage light = view.grab().toImage();
    EXPECT_FALSE(light.isNull());
    EXPECT_TRUE(light.save(artefacts + "/TransferPane-light.png"));
    QPalette dark = view.palette();
    for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::AlternateBase, QPalette::Button})
        dark.setColor(role, QColor(40, 40, 40));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(role, QColor(230, 230, 230));
    view.setPalette(dark);
    const QImage darkImage = view.grab().toImage();
    EXPECT_TRUE(darkImage.save(artefacts + "/TransferPane-dark.png"));
    EXPECT_NE(light, darkImage);
    view.hide();
}

}  // namespace
