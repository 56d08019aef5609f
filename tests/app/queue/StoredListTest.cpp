// The stored list: the "TaskHistory" table as the sqlite3 tool reads it,
// and the rows a later logon loads from it.
#include "TaskListSupport.h"

#include "shell/FMGlobalFunction.h"
#include "shell/FMManagerSQLite.h"

#include <ChildProcess.h>
#include <GuiApplication.h>
#include <LoadString.h>
#include <ScriptedPresenter.h>
#include <StoreFaults.h>
#include <StringFormat.h>
#include <TestHome.h>
#include <TransferApiUtil.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace queue;

namespace {

const char* const kHomeVariables[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"};

// One statement of the sqlite3 tool on the file, its output trimmed.
QString sqliteTool(const QString& file, const QString& statement) {
    const QString script = file + ".sql";
    vlmtest::writeFile(script, statement.toUtf8());
    QByteArray out;
    vlmtest::runCommand(QStringLiteral("sqlite3 -batch '%1' < '%2' 2>&1").arg(file, script), &out);
    QFile::remove(script);
    return QString::fromUtf8(out).trimmed();
}

class StoredListTest : public ::testing::Test {
protected:
    void SetUp() override { TransferApiUtil::shareTransferApiUtil().setCustomerID("123"); }
    void TearDown() override { TransferApiUtil::shareTransferApiUtil().setCustomerID(""); }
    QString file() const { return FMGlobalFunction::getSyncTaskPathDBPath("TaskHistory"); }

    vlmtest::TestHome home;
    vlmtest::RecordingNeighbours neighbours;
};

TEST_F(StoredListTest, RowsOfEveryStatusReloadStoppedInOrder) {
    queue::FMTaskListController list;
    list.loadTaskList();
    ASSERT_TRUE(list.database());
    list.addTasklistInfo(kTaskDownload, 0, "/l/waiting", "/s/waiting", 100'000, false, "", "");
    list.addTasklistInfoEx(kTaskUpload, kTaskModeShare, "/l/ended", "/s/ended", 200'000, true, "/cut", "trip",
                           kTaskEnded);
    list.addTasklistInfo(kTaskUpload, 0, "/l/running", "/s/running", 300'000, false, "", "");
    list.addTasklistInfo(kTaskUpload, 0, "/l/batched", "/s/batched", 10, false, "", "");
    list.findTaskInfo("/l/waiting", "/s/waiting")->setSentSize(50'000);
    list.findTaskInfo("/l/ended", "/s/ended")->setSentSize(50'000);
    const auto running = list.getNextTransferItem(kTaskUpload);
    running->progress()->setSentSize(150'000);  // never painted: the row still reads 0
    list.uploadEnd(KespBatchQueued, list.getNextTransferItem(kTaskUpload)->index());
    ASSERT_TRUE(list.storeTaskList());

    const QString schema = sqliteTool(file(), ".schema");
    EXPECT_TRUE(schema.contains("(TaskType integer, TaskMode integer, ServerPath nvarchar(2048) COLLATE NOCASE"))
        << schema.toStdString();
    EXPECT_TRUE(schema.contains("ServerPathAndLocalPathIndex")) << schema.toStdString();
    EXPECT_EQ(sqliteTool(file(), "PRAGMA user_version;"), "4");
    EXPECT_EQ(sqliteTool(file(), "select LocalPath, SentSize, ValidItem, PathHierarchy from TaskHistory;"),
              "/l/waiting|50000|1|0\n/l/ended|50000|1|0\n/l/running|150000|1|0\n/l/batched|0|1|0");

    queue::FMTaskListController again;
    again.loadTaskList();
    const TaskRows rows = again.getTaskArrayCopy();
    ASSERT_EQ(rows.size(), 4);
    const QStringList order = {"/l/waiting", "/l/ended", "/l/running", "/l/batched"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rows[i]->localPath(), order[i]);
        EXPECT_EQ(rows[i]->status(), kTaskEnded);
        EXPECT_EQ(again.formatStatusColumn(rows[i].get()), "Stopped");
    }
    // Below 0x20000 bytes a file starts again from its first byte.
    EXPECT_EQ(rows[0]->sentSize(), 0u);
    EXPECT_EQ(rows[1]->sentSize(), 50'000u);
    EXPECT_EQ(rows[2]->sentSize(), 150'000u);
    EXPECT_EQ(rows[1]->shareName(), "trip");
    EXPECT_EQ(rows[1]->cutFolder(), "/cut");
    EXPECT_EQ(rows[1]->mode(), kTaskModeShare);
    EXPECT_EQ(again.bytesTotal(), 600'010);
    EXPECT_EQ(again.bytesRemain(), 0);
    vlmtest::expectCountersMatchRows(again, "loaded");
}

// A stored list with one page zeroed behind a sound header: the next logon
// lists every transfer still readable (stopped), tells the user once how
// many, and the list is stored again, in this run and the next.
TEST_F(StoredListTest, ADamagedStoredListShowsWhatCanBeReadTellsOnceAndStoresAgain) {
    vlmtest::guiApplication();
    constexpr int kRows = 2000;
    {
        queue::FMTaskListController list;
        list.loadTaskList();
        for (int i = 0; i < kRows; ++i)
            list.addTasklistInfo(kTaskDownload, 0, QString("/l/a file with a long enough name %1").arg(i),
                                 QString("/s/a file with a long enough name %1").arg(i), 1000, false, "", "");
        ASSERT_TRUE(list.storeTaskList());
    }
    const QStringList leaf = sqliteTool(file(),
                                        "select pageno, ncell from dbstat where name = 'TaskHistory' and "
                                        "pagetype = 'leaf' order by pageno limit 1 offset 5;")
                                 .split('|');
    ASSERT_EQ(leaf.size(), 2);
    const int lost = leaf[1].toInt();
    ASSERT_GT(lost, 0);
    {
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek((leaf[0].toLongLong() - 1) * 4096));
        ASSERT_EQ(f.write(QByteArray(4096, '\0')), 4096);
    }
    ASSERT_EQ(sqliteTool(file(), "PRAGMA user_version;"), "4");  // the header still reads

    vlmtest::ScriptedPresenter presenter;
    presenter.answer(0);
    queue::FMTaskListController again;
    again.loadTaskList();
    EXPECT_EQ(again.getTaskCount(), kRows - lost);
    for (const TaskRow& row : again.getTaskArrayCopy()) EXPECT_EQ(row->status(), kTaskEnded);
    QCoreApplication::processEvents();
    ASSERT_EQ(presenter.shown().size(), 1u);
    EXPECT_TRUE(presenter.shown()[0].informative.contains(QString::number(kRows - lost)))
        << qPrintable(presenter.shown()[0].informative);
    EXPECT_TRUE(presenter.shown()[0].informative.contains(file() + ".damaged"));
    again.addTasklistInfo(kTaskUpload, 0, "/l/new", "/s/new", 10, false, "", "");
    ASSERT_TRUE(again.storeTaskList());
    EXPECT_EQ(sqliteTool(file(), "select count(*) from TaskHistory;"), QString::number(kRows - lost + 1));

    queue::FMTaskListController later;
    later.loadTaskList();
    EXPECT_EQ(later.getTaskCount(), kRows - lost + 1);
    EXPECT_TRUE(later.storeTaskList());
    QCoreApplication::processEvents();
    EXPECT_EQ(presenter.shown().size(), 1u);
}

// The rows of a list as the sqlite3 tool reads them, one line each.
QString storedRows(const QString& file) {
    return sqliteTool(file,
                      "select TaskType, TaskMode, ServerPath, LocalPath, ToatlSize, SentSize, IsFolder, "
                      "ShareName, CutFolder from TaskHistory order by rowid;");
}

// A list of transfers of both directions, stored; the tool's lines of it.
QString storeMixedList(int rows) {
    queue::FMTaskListController list;
    list.loadTaskList();
    for (int i = 0; i < rows; ++i)
        list.addTasklistInfo(i % 3 == 0 ? kTaskUpload : kTaskDownload, i % 5 == 0 ? kTaskModeShare : 0,
                             QString("/l/a transfer with a long enough name %1").arg(i),
                             QString("/s/a transfer with a long enough name %1").arg(i), 1000 + i, false,
                             i % 4 == 0 ? "/cut" : "", i % 5 == 0 ? "trip" : "");
    EXPECT_TRUE(list.storeTaskList());
    return storedRows(FMGlobalFunction::getSyncTaskPathDBPath("TaskHistory"));
}

// What each loaded row holds, as the tool's lines give it.
QString loadedRows(queue::FMTaskListController& list) {
    QStringList lines;
    for (const TaskRow& row : list.getTaskArrayCopy())
        lines << QStringList{QString::number(row->type()),
                             QString::number(row->mode()),
                             row->serverPath(),
                             row->localPath(),
                             QString::number(row->totalSize()),
                             "0",
                             row->isFolder() ? "1" : "0",
                             row->shareName(),
                             row->cutFolder()}
                     .join('|');
    return lines.join('\n');
}

QString text(const char* key) { return LoadString::GetValueByKey(QLatin1String(key), QString()); }

// The list locked by another program past the busy timeout at logon: it
// is neither taken for an old list nor emptied. The session lists nothing
// and stores nothing in its place, the user is told once which list and
// why, the file stays byte for byte, and the next logon lists every
// transfer.
TEST_F(StoredListTest, AListInUseByAnotherProgramAtLogonIsLeftAsItIsAndListedWholeNextTime) {
    vlmtest::guiApplication();
    const QString stored = storeMixedList(400);
    const QByteArray bytes = vlmtest::readFile(file());
    vlmtest::ScriptedPresenter presenter;
    {
        vlmtest::StoreLock locker(file());
        ASSERT_TRUE(locker.locked());
        presenter.answer(0);
        queue::FMTaskListController list;
        list.loadTaskList();
        EXPECT_EQ(list.getTaskCount(), 0);
        EXPECT_FALSE(list.database());
        list.addTasklistInfo(kTaskUpload, 0, "/l/new", "/s/new", 10, false, "", "");
        EXPECT_FALSE(list.storeTaskList());
        QCoreApplication::processEvents();
        ASSERT_EQ(presenter.shown().size(), 1u);
        EXPECT_EQ(presenter.shown()[0].informative,
                  stringWithFormat(text("msgStoreCannotBeRead"),
                                   {text("storeTransfers"), file(), text("storeTroubleInUse")}));
    }
    EXPECT_EQ(vlmtest::readFile(file()), bytes);
    EXPECT_FALSE(QFileInfo::exists(home.dataHome() + "/Trash/files/TaskHistory.db"));

    queue::FMTaskListController later;
    later.loadTaskList();
    EXPECT_EQ(loadedRows(later), stored);
    QCoreApplication::processEvents();
    EXPECT_EQ(presenter.shown().size(), 1u);
}

// A list whose store cannot be written (its folder read-only): the store
// fails, the user is told once which list and why, the rows stay listed,
// and the next store after the cause is gone writes them all.
TEST_F(StoredListTest, AStoreThatCannotBeWrittenIsToldOnceAndTriedAgain) {
    vlmtest::guiApplication();
    vlmtest::ScriptedPresenter presenter;
    queue::FMTaskListController list;
    list.loadTaskList();
    list.addTasklistInfo(kTaskUpload, 0, "/l/first", "/s/first", 10, false, "", "");
    ASSERT_TRUE(list.storeTaskList());
    const QByteArray bytes = vlmtest::readFile(file());
    {
        vlmtest::ReadOnlyFolder readOnly(QFileInfo(file()).path());
        if (!readOnly.holds()) GTEST_SKIP() << "this thread can still write in a read-only folder";
        presenter.answer(0);
        list.addTasklistInfo(kTaskUpload, 0, "/l/second", "/s/second", 10, false, "", "");
        EXPECT_FALSE(list.storeTaskList());
        list.addTasklistInfo(kTaskDownload, 0, "/l/third", "/s/third", 10, false, "", "");
        EXPECT_FALSE(list.storeTaskList());
    }
    QCoreApplication::processEvents();
    ASSERT_EQ(presenter.shown().size(), 1u);
    EXPECT_EQ(presenter.shown()[0].informative,
              stringWithFormat(text("msgStoreCannotBeWritten"),
                               {text("storeTransfers"), file(), text("storeTroubleNoAccess")}));
    EXPECT_EQ(vlmtest::readFile(file()), bytes);
    EXPECT_EQ(list.getTaskCount(), 3);
    ASSERT_TRUE(list.storeTaskList());
    EXPECT_EQ(sqliteTool(file(), "select LocalPath from TaskHistory order by rowid;"), "/l/first\n/l/second\n/l/third");
    QCoreApplication::processEvents();
    EXPECT_EQ(presenter.shown().size(), 1u);
}

// A list damaged from outside while the program runs (its table's root page
// zeroed, its index intact): the store that meets the damage sets the file
// aside as a logon does (the damaged file kept byte for byte), stores the
// session's list in the new one, tells the user once that it did, and later
// stores and logons go on untold. So too when a store of the same session
// failed on a read error of the moment and the next went well: the damage
// is still taken for damage, and no transfer of the session is lost.
TEST_F(StoredListTest, AListDamagedInUseIsSetAsideAndTheSessionsListStoredInTheNewOne) {
    vlmtest::guiApplication();
    constexpr int kRows = 400;
    for (const bool readErrorFirst : {false, true}) {
        SCOPED_TRACE(readErrorFirst ? "a read error, then the disk well, then damage" : "damage");
        for (const QString& name : QDir(QFileInfo(file()).path()).entryList(QDir::Files)) {
            ASSERT_TRUE(QFile::remove(QFileInfo(file()).path() + "/" + name));
        }
        vlmtest::ScriptedPresenter presenter;
        queue::FMTaskListController list;
        list.loadTaskList();
        for (int i = 0; i < kRows; ++i)
            list.addTasklistInfo(kTaskDownload, 0, QString("/l/a transfer with a long enough name %1").arg(i),
                                 QString("/s/a transfer with a long enough name %1").arg(i), 1000, false, "", "");
        ASSERT_TRUE(list.storeTaskList());
        int added = 0;
        if (readErrorFirst) {
            FMManagerSQLite::releaseCache(list.database());
            {
                vlmtest::StoreFaults faults(QFileInfo(file()).path());
                faults.set(vlmtest::StoreFaults::Fault::PageReadError);
                presenter.answer(0);
                list.addTasklistInfo(kTaskUpload, 0, "/l/during", "/s/during", 10, false, "", "");
                EXPECT_FALSE(list.storeTaskList());
            }
            list.addTasklistInfo(kTaskUpload, 0, "/l/after", "/s/after", 10, false, "", "");
            ASSERT_TRUE(list.storeTaskList());
            added = 2;
            QCoreApplication::processEvents();
            ASSERT_EQ(presenter.shown().size(), 1u);
            EXPECT_EQ(presenter.shown()[0].informative,
                      stringWithFormat(text("msgStoreCannotBeWritten"),
                                       {text("storeTransfers"), file(), text("storeTroubleDiskError")}));
        }
        const size_t toldBefore = presenter.shown().size();
        const int root = sqliteTool(file(),
                                    "select rootpage from sqlite_master where type = 'table' and "
                                    "name = 'TaskHistory';")
                             .toInt();
        ASSERT_GT(root, 1);
        {
            QFile f(file());
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.seek(qint64(root - 1) * 4096));
            ASSERT_EQ(f.write(QByteArray(4096, '\0')), 4096);
        }
        FMManagerSQLite::releaseCache(list.database());  // the pages are read from the file again
        const QByteArray damaged = vlmtest::readFile(file());

        presenter.answer(0);
        list.addTasklistInfo(kTaskUpload, 0, "/l/new", "/s/new", 10, false, "", "");
        ASSERT_TRUE(list.storeTaskList());
        QCoreApplication::processEvents();
        ASSERT_EQ(presenter.shown().size(), toldBefore + 1);
        EXPECT_EQ(presenter.shown()[toldBefore].informative,
                  stringWithFormat(text("msgStoreDamagedTransfersMended"), {file() + ".damaged"}));
        EXPECT_FALSE(text("msgStoreDamagedTransfersMended").isEmpty());
        EXPECT_EQ(vlmtest::readFile(file() + ".damaged"), damaged);
        EXPECT_EQ(sqliteTool(file(), "select count(*) from TaskHistory;"), QString::number(kRows + added + 1));
        EXPECT_EQ(sqliteTool(file(), "PRAGMA quick_check;"), "ok");
        list.addTasklistInfo(kTaskUpload, 0, "/l/later", "/s/later", 10, false, "", "");
        ASSERT_TRUE(list.storeTaskList());

        queue::FMTaskListController later;
        later.loadTaskList();
        EXPECT_EQ(later.getTaskCount(), kRows + added + 2);
        EXPECT_TRUE(later.storeTaskList());
        QCoreApplication::processEvents();
        EXPECT_EQ(presenter.shown().size(), toldBefore + 1);
    }
}

// A list whose table's root page is zeroed while its index is intact: the
// index still names every transfer, and each is taken whole (direction,
// mode, sizes, share and cut folder) from the page it was on.
TEST_F(StoredListTest, AListWhoseTableRootIsLostListsEveryTransferWholeThroughItsIndex) {
    vlmtest::guiApplication();
    constexpr int kRows = 400;
    const QString stored = storeMixedList(kRows);
    const int root = sqliteTool(file(), "select rootpage from sqlite_master where name = 'TaskHistory';").toInt();
    ASSERT_GT(root, 1);
    {
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek(qint64(root - 1) * 4096));
        ASSERT_EQ(f.write(QByteArray(4096, '\0')), 4096);
    }
    EXPECT_NE(sqliteTool(file(), "PRAGMA quick_check;"), "ok");

    vlmtest::ScriptedPresenter presenter;
    presenter.answer(0);
    queue::FMTaskListController list;
    list.loadTaskList();
    EXPECT_EQ(loadedRows(list), stored);
    QCoreApplication::processEvents();
    ASSERT_EQ(presenter.shown().size(), 1u);
    EXPECT_EQ(presenter.shown()[0].informative,
              stringWithFormat(text("msgStoreDamagedTransfers"), {kRows, file() + ".damaged"}));
}

// A record's varint (values below 2^56 only).
QByteArray varint(quint64 v) {
    QByteArray out;
    do {
        out.prepend(char((v & 0x7F) | (out.isEmpty() ? 0 : 0x80)));
        v >>= 7;
    } while (v);
    return out;
}

// A stored list in 64 KiB pages (as another program may have written it)
// whose table's root is lost, with one leaf more whose 16,000 cell
// pointers all name one cell: a transfer's rowid and paths (what its index
// holds) with a 32 KB share name. Read as it stands, that page alone kept
// a gigabyte, and every logon met it again. The logon sets the list aside
// once, lists every transfer whole from the pages it was on, and the next
// logon is clean.
TEST_F(StoredListTest, AListWithALeafOfManyPointersToOneCellIsSetAsideOnceEveryTransferWhole) {
    vlmtest::guiApplication();
    constexpr int kRows = 2000;  // over several leaves: the table's root holds none of them
    constexpr int kPage = 65536;
    const QString stored = storeMixedList(kRows);
    ASSERT_EQ(sqliteTool(file(), "PRAGMA page_size = 65536; VACUUM; PRAGMA page_size;"), "65536");
    const QStringList seventh = sqliteTool(file(),
                                           "select rowid, ServerPath, LocalPath from TaskHistory "
                                           "order by rowid limit 1 offset 6;")
                                    .split('|');
    ASSERT_EQ(seventh.size(), 3);
    const int root = sqliteTool(file(), "select rootpage from sqlite_master where name = 'TaskHistory';").toInt();
    ASSERT_GT(root, 1);

    QByteArray types, values;
    for (const QByteArray& text : {seventh[1].toUtf8(), seventh[2].toUtf8(), QByteArray(32000, 'x')}) {
        types += varint(2 * quint64(text.size()) + 13);
        values += text;
    }
    // TaskType, TaskMode, ServerPath, LocalPath, ToatlSize, SentSize,
    // IsFolder, ShareName, CutFolder, ValidItem, PathHierarchy.
    const QByteArray nul = varint(0);
    types = nul + nul + types.left(2) + nul + nul + nul + types.mid(2) + nul + nul + nul;
    ASSERT_EQ(types.size(), 13);
    const QByteArray record = varint(quint64(types.size()) + 1) + types + values;
    const QByteArray cell = varint(quint64(record.size())) + varint(seventh[0].toULongLong()) + record;
    QByteArray leaf(kPage, '\0');
    const int at = kPage - int(cell.size());
    ASSERT_GE(at, 8 + 2 * 16000);
    leaf[0] = 0x0D;
    qToBigEndian(quint16(16000), leaf.data() + 3);
    qToBigEndian(quint16(at), leaf.data() + 5);
    for (int i = 0; i < 16000; ++i) qToBigEndian(quint16(at), leaf.data() + 8 + 2 * i);
    leaf.replace(at, cell.size(), cell);
    {
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek(qint64(root - 1) * kPage));
        ASSERT_EQ(f.write(QByteArray(kPage, '\0')), kPage);
        ASSERT_TRUE(f.seek(f.size()));
        ASSERT_EQ(f.write(leaf), kPage);
    }
    const QByteArray damaged = vlmtest::readFile(file());

    vlmtest::ScriptedPresenter presenter;
    presenter.answer(0);
    {
        queue::FMTaskListController list;
        EXPECT_TRUE(list.loadTaskList());
        EXPECT_EQ(loadedRows(list), stored);
    }
    QCoreApplication::processEvents();
    ASSERT_EQ(presenter.shown().size(), 1u);
    EXPECT_EQ(presenter.shown()[0].informative,
              stringWithFormat(text("msgStoreDamagedTransfers"), {kRows, file() + ".damaged"}));
    EXPECT_EQ(vlmtest::readFile(file() + ".damaged"), damaged);

    queue::FMTaskListController next;
    EXPECT_TRUE(next.loadTaskList());
    EXPECT_EQ(loadedRows(next), stored);
    QCoreApplication::processEvents();
    EXPECT_EQ(presenter.shown().size(), 1u);
    EXPECT_FALSE(QFile::exists(file() + ".damaged.2"));
}

TEST_F(StoredListTest, OpenedFileRowIsStoredWhenAddedAndEmptyListEmptiesTheTable) {
    {
        queue::FMTaskListController list;
        list.loadTaskList();
        list.addTasklistInfo(kTaskDownload, 0, "/l/plain", "/s/plain", 10, false, "", "");
        list.addTasklistInfo(kTaskDownload, kTaskModeOpen, "/l/open", "/s/open", 10, false, "", "");
    }
    EXPECT_EQ(sqliteTool(file(), "select LocalPath, TaskMode from TaskHistory;"), "/l/open|2");
    queue::FMTaskListController list;
    list.loadTaskList();
    ASSERT_EQ(list.getTaskCount(), 1);
    EXPECT_EQ(list.getTaskArrayCopy()[0]->priority(), 10);
    // Stored beside the row written at its add: still one row at the next load.
    ASSERT_TRUE(list.storeTaskList());
    EXPECT_EQ(sqliteTool(file(), "select count(*) from TaskHistory;"), "1");

    list.clearAllTaks();
    ASSERT_TRUE(list.storeTaskList());
    EXPECT_EQ(sqliteTool(file(), "select count(*) from TaskHistory;"), "0");
}

// After a log-off's cancel nothing is stored until the next load; the cancel
// itself stores what was added since the last store.
TEST_F(StoredListTest, CancelAllStoresOnceThenNothing) {
    queue::FMTaskListController list;
    list.loadTaskList();
    list.addTasklistInfo(kTaskUpload, 0, "/l/a", "/s/a", 10, false, "", "");
    list.cancelAllTask();
    EXPECT_TRUE(list.isCancelSaveTask());
    EXPECT_EQ(list.getTaskCount(), 1);
    list.clearAllTaks();
    EXPECT_EQ(list.getTaskCount(), 0);
    EXPECT_FALSE(list.storeTaskList());
    EXPECT_EQ(sqliteTool(file(), "select LocalPath from TaskHistory;"), "/l/a");
    list.loadTaskList();
    EXPECT_FALSE(list.isCancelSaveTask());
    EXPECT_EQ(list.getTaskCount(), 1);
}

// A store killed half-way leaves the table it replaced, whole.
TEST_F(StoredListTest, KilledMidStoreKeepsTheOldTable) {
    {
        queue::FMTaskListController list;
        list.loadTaskList();
        for (int i = 0; i < 10; ++i)
            list.addTasklistInfo(kTaskUpload, 0, QString("/l/old%1").arg(i), QString("/s/old%1").arg(i), 10, false, "",
                                 "");
        ASSERT_TRUE(list.storeTaskList());
    }
    QMap<QString, QString> env;
    for (const char* var : kHomeVariables)
        env.insert(QStringLiteral("VLM_PARENT_") + QLatin1String(var), qEnvironmentVariable(var));
    const QString marker = home.path() + "/storing";
    env.insert("VLM_STORE_CHILD", marker);
    vlmtest::ChildProcess child;
    ASSERT_TRUE(child.start(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(),
                            {QStringLiteral("--gtest_also_run_disabled_tests"),
                             QStringLiteral("--gtest_filter=DISABLED_StoredListChild.StoresForEver")},
                            env));
    QElapsedTimer waited;
    waited.start();
    while (!QFile::exists(marker) && child.running() && waited.elapsed() < 60000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(child.running()) << child.output().constData();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    child.kill();
    EXPECT_EQ(sqliteTool(file(), "PRAGMA integrity_check;"), "ok");
    const QString count = sqliteTool(file(), "select count(*) from TaskHistory;");
    // The old table, or (when a store ended before the kill) the new one whole.
    EXPECT_TRUE(count == "10" || count == "100000") << count.toStdString();
}

// Runs only when the test above starts it: stores 100,000 rows again and
// again in the parent's home.
TEST(DISABLED_StoredListChild, StoresForEver) {
    for (const char* var : kHomeVariables)
        ::setenv(var, qgetenv((QByteArrayLiteral("VLM_PARENT_") + var).constData()).constData(), 1);
    TransferApiUtil::shareTransferApiUtil().setCustomerID("123");
    queue::FMTaskListController list;
    list.loadTaskList();
    list.clearAllTaks();
    for (int i = 0; i < 100'000; ++i)
        list.addTasklistInfo(kTaskUpload, 0, QString("/l/new%1").arg(i), QString("/s/new%1").arg(i), 10, false, "", "");
    vlmtest::writeFile(qEnvironmentVariable("VLM_STORE_CHILD"), "storing");
    for (;;) list.storeTaskList();
}

}  // namespace
