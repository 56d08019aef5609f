// Whole passes of a sync task against the emulator (no transfers yet): the
// action each row ends with, the deletions on both sides and what keeps a
// pass from deleting, the ends of a pass, and the next run date.
#include "shell/FMGlobalFunction.h"
#include "shell/FMManagerSQLite.h"
#include "shell/OptionsMan.h"
#include "sync/SyncClock.h"
#include "sync/SyncFs.h"
#include "sync/SyncTask.h"
#include "sync/SyncTaskStates.h"

#include <APISettings.h>
#include <AccountBalance.h>
#include <QtPrinters.h>
#include <ResumeTransferMan.h>
#include <ScriptedPresenter.h>
#include <ShareDetailInfo.h>
#include <SyncHarness.h>
#include <TestCertificates.h>
#include <ZoneGuard.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QTimeZone>

#include <sys/stat.h>
#include <utime.h>

namespace {

using foldersync::SyncTask;

const QString S = QStringLiteral("/Documents/Work");
const QString kListPage = QStringLiteral("/api/file/GetFolderFileList.aspx");
const QString kDeletePage = QStringLiteral("/api/file/DeletePaths.aspx");

// A progress listener that can act at a chosen refresh (stop the pass, swap
// the root) and records the final state.
class PassDelegate : public foldersync::RefreshTaskByBackupProtocol {
public:
    std::function<void(SyncTask*)> onProgress;
    // Called at each stop test of the pass (between its steps and rows).
    std::function<void()> onStopTest;
    int refreshes = 0;
    void refreshTaskByBackupDelegate(SyncTask*) override {}
    void refreshTaskProgressBarDelegate(SyncTask* task) override {
        ++refreshes;
        if (onProgress) onProgress(task);
    }
    void setWorkingTaskDelegate(SyncTask*) override {}
    bool isStoppingAllTasks() override {
        if (onStopTest) onStopTest();
        return false;
    }
};

class SyncPassTest : public vlmtest::SyncHarness {
protected:
    void TearDown() override {
        SyncHarness::TearDown();
        SyncTask::setTransfersForTesting(true);
    }
    void SetUp() override {
        SyncHarness::SetUp();
        SyncTask::setTransfersForTesting(false);
        setStrings({{"SyncCompare", "Comparing %@..."},
                    {"CheckSyncingPath", "Checked %@ files. Checking %@..."},
                    {"SyncConfirmDeletions", "This synchronization deletes %@ items, among them %@."}});
    }

    void setLocalTime(const QString& rel, const QDateTime& modified) {
        const QString path = localRoot() + QLatin1Char('/') + rel;
        struct utimbuf times {};
        times.actime = time_t(modified.toSecsSinceEpoch());
        times.modtime = time_t(modified.toSecsSinceEpoch());
        ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0) << path.toStdString();
    }
    // The same file on both sides.
    void putBoth(const QString& rel, const QByteArray& bytes, int minutes = 0) {
        putServer(rel, bytes, at(minutes));
        putLocal(rel, bytes, at(minutes));
    }

    std::shared_ptr<SyncTask> task(SyncDirection direction = SyncDirection::BothWays, int overwrite = 0,
                                   SyncSchedule taskType = SyncSchedule::Daily) {
        auto t = makeTask(QStringLiteral("Work"), S);
        SyncTaskInfo info = t->pTaskInfo();
        info.setDirection(direction);
        info.setNSyncOverwriteType(overwrite);
        info.setSchedule(taskType);
        info.setDating(at(60 * 24));
        t->setPTaskInfo(info);
        t->setDelegate(&m_delegate);
        return t;
    }

    // One pass on this thread; the task's state after it.
    int pass(const std::shared_ptr<SyncTask>& t) {
        t->setBStop(false);
        t->startBackupProc();
        return t->pTaskInfo().mTaskState();
    }

    // "rel action" per row below the root (the root's own row left out).
    QStringList rows() const {
        const QString out = sqlite3(FMGlobalFunction::getSyncTaskPathDBPath(QStringLiteral("Work")),
                                    QStringLiteral("select LocalPath, ActionType from Work order by LocalPath"));
        QStringList lines;
        for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QString path = line.section(QLatin1Char('|'), 0, 0);
            if (path == localRoot()) continue;
            lines << path.mid(localRoot().size() + 1) + QLatin1Char(' ') + line.section(QLatin1Char('|'), 1, 1);
        }
        return lines;
    }
    QString actionOf(const QString& rel) const {
        for (const QString& line : rows())
            if (line.section(QLatin1Char(' '), 0, -2) == rel) return line.section(QLatin1Char(' '), -1);
        return QStringLiteral("none");
    }
    // No task, no path table, both roots empty.
    void startOver() {
        m_tasks.clear();
        const QString db = FMGlobalFunction::getSyncTaskPathDBPath(QStringLiteral("Work"));
        for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(db + QString::fromLatin1(suffix));
        QDir(localRoot()).removeRecursively();
        TransferApiUtil::DeletePaths({S}, nullptr, true, nullptr);
    }
    int deleteRequests() const { return m_emu.requests(kDeletePage).size(); }
    bool localExists(const QString& rel) const { return QFileInfo::exists(localRoot() + QLatin1Char('/') + rel); }
    bool serverExists(const QString& rel) { return serverTreeHas(rel); }
    bool serverTreeHas(const QString& rel) {
        const QStringList items = serverTree(S);
        for (const QString& item : items)
            if (item == rel + QLatin1Char('/') || item.section(QLatin1Char(' '), 0, -2) == rel) return true;
        return false;
    }

    PassDelegate m_delegate;
};

TEST_F(SyncPassTest, NewItemsOnEachSideAreMarkedAndFoldersMade) {
    logOn();
    auto t = task();
    putServer(QStringLiteral("fromServer.txt"), "server", at(0));
    putServer(QStringLiteral("srvDir/inner.txt"), "inner", at(0));
    putLocal(QStringLiteral("fromLocal.txt"), "local", at(0));
    QDir().mkpath(localRoot() + QStringLiteral("/locDir"));

    EXPECT_EQ(pass(t), foldersync::kSyncFinished);
    EXPECT_EQ(rows(),
              QStringList({"fromLocal.txt 2", "fromServer.txt 1", "locDir 9", "srvDir 0", "srvDir/inner.txt 1"}));
    EXPECT_TRUE(QFileInfo(localRoot() + QStringLiteral("/srvDir")).isDir());
    EXPECT_TRUE(findServer(S + QStringLiteral("/locDir")));
    EXPECT_EQ(deleteRequests(), 0);
}

TEST_F(SyncPassTest, ChangedAndDeletedOnEachSide) {
    logOn();
    auto t = task();
    for (const char* name : {"same.txt", "editLocal.txt", "editServer.txt", "goneLocal.txt", "goneServer.txt"})
        putBoth(QString::fromLatin1(name), "v1");
    putBoth(QStringLiteral("dirGoneLocal/x.txt"), "x");
    putBoth(QStringLiteral("dirGoneServer/y.txt"), "y");
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    // Both sides held the same files: nothing to do.
    for (const QString& line : rows())
        EXPECT_TRUE(line.endsWith(QLatin1String(" 0")) || line.endsWith(QLatin1String(" 9"))) << line.toStdString();

    putLocal(QStringLiteral("editLocal.txt"), "v2 local", at(10));
    putServer(QStringLiteral("editServer.txt"), "v2 server", at(10));
    QFile::remove(localRoot() + QStringLiteral("/goneLocal.txt"));
    QDir(localRoot() + QStringLiteral("/dirGoneLocal")).removeRecursively();
    const QStringList trashBefore = trashed();
    ASSERT_TRUE(FMGlobalFunction::createServerDir(S + QStringLiteral("/tmp"), true) == 0);
    {
        QStringList gone{S + QStringLiteral("/goneServer.txt"), S + QStringLiteral("/dirGoneServer")};
        ASSERT_EQ(TransferApiUtil::DeletePaths(gone, nullptr, true, nullptr), 0u);
    }
    m_emu.clearRequests();
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    EXPECT_EQ(actionOf(QStringLiteral("same.txt")), QStringLiteral("0"));
    EXPECT_EQ(actionOf(QStringLiteral("editLocal.txt")), QStringLiteral("2"));
    EXPECT_EQ(actionOf(QStringLiteral("editServer.txt")), QStringLiteral("1"));
    // Deleted locally: gone from the server (its recycle bin), row gone.
    EXPECT_FALSE(serverExists(QStringLiteral("goneLocal.txt")));
    EXPECT_FALSE(serverExists(QStringLiteral("dirGoneLocal")));
    EXPECT_EQ(actionOf(QStringLiteral("goneLocal.txt")), QStringLiteral("none"));
    // Deleted on the server: gone locally, into the trash.
    EXPECT_FALSE(localExists(QStringLiteral("goneServer.txt")));
    EXPECT_FALSE(localExists(QStringLiteral("dirGoneServer")));
    EXPECT_EQ(trashed().size(), trashBefore.size() + 2);
    EXPECT_TRUE(localExists(QStringLiteral("same.txt")));
    EXPECT_TRUE(serverExists(QStringLiteral("same.txt")));

    // A second pass over the unchanged trees deletes nothing more and leaves
    // the pending transfers as they were.
    m_emu.clearRequests();
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    EXPECT_EQ(deleteRequests(), 0);
    EXPECT_EQ(actionOf(QStringLiteral("editLocal.txt")), QStringLiteral("2"));
    EXPECT_EQ(actionOf(QStringLiteral("same.txt")), QStringLiteral("0"));
    m_emu.expectNoViolations();
}

TEST_F(SyncPassTest, BothChangedFollowTheOverwriteType) {
    // T: 0 the newer wins, 1 the server wins, 2 the local side wins.
    const struct {
        int overwrite;
        bool localNewer;
        const char* action;
    } cases[] = {
        {0, true, "2"}, {0, false, "1"}, {1, true, "1"}, {1, false, "1"}, {2, true, "2"}, {2, false, "2"},
    };
    logOn();
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "T " << c.overwrite << (c.localNewer ? " local newer" : " server newer"));
        const QString name = QStringLiteral("both%1.txt").arg(round++);
        auto t = task(SyncDirection::BothWays, c.overwrite);
        putBoth(name, "v1");
        ASSERT_EQ(pass(t), foldersync::kSyncFinished);
        putLocal(name, "local edit", at(c.localNewer ? 20 : 10));
        putServer(name, "server edit!", at(c.localNewer ? 10 : 20));
        ASSERT_EQ(pass(t), foldersync::kSyncFinished);
        EXPECT_EQ(actionOf(name), QString::fromLatin1(c.action));
        startOver();
    }
}

TEST_F(SyncPassTest, OneWayTasksNeverDeleteOnTheirSource) {
    logOn();
    {
        // Server to local: a local deletion is restored, the server keeps it.
        auto t = task(SyncDirection::ServerToLocal, 1);
        putBoth(QStringLiteral("keep.txt"), "keep");
        putBoth(QStringLiteral("keepDir/in.txt"), "in");
        ASSERT_EQ(pass(t), foldersync::kSyncFinished);
        QFile::remove(localRoot() + QStringLiteral("/keep.txt"));
        QDir(localRoot() + QStringLiteral("/keepDir")).removeRecursively();
        m_emu.clearRequests();
        ASSERT_EQ(pass(t), foldersync::kSyncFinished);
        EXPECT_EQ(deleteRequests(), 0);
        EXPECT_TRUE(serverExists(QStringLiteral("keep.txt")));
        EXPECT_EQ(actionOf(QStringLiteral("keep.txt")), QStringLiteral("1"))
            << rows().join(QLatin1Char(',')).toStdString();
        EXPECT_TRUE(QFileInfo(localRoot() + QStringLiteral("/keepDir")).isDir());
        EXPECT_EQ(actionOf(QStringLiteral("keepDir/in.txt")), QStringLiteral("1"));
    }
    {
        // Local to server: a server deletion is restored, the local file kept.
        startOver();
        auto t = task(SyncDirection::LocalToServer, 2);
        putBoth(QStringLiteral("mine.txt"), "mine");
        ASSERT_EQ(pass(t), foldersync::kSyncFinished);
        ASSERT_EQ(TransferApiUtil::DeletePaths({S + QStringLiteral("/mine.txt")}, nullptr, true, nullptr), 0u);
        const QStringList trashBefore = trashed();
        ASSERT_EQ(pass(t), foldersync::kSyncFinished);
        EXPECT_TRUE(localExists(QStringLiteral("mine.txt")));
        EXPECT_EQ(trashed(), trashBefore);
        EXPECT_EQ(actionOf(QStringLiteral("mine.txt")), QStringLiteral("2"));
    }
}

TEST_F(SyncPassTest, NothingIsDeletedAfterAnIncompleteWalk) {
    // Each case leaves a file deleted on the server and one deleted locally,
    // then breaks the next pass; neither deletion may happen.
    enum Break { ListingStatus, ListingWithoutList, StopMidWalk, RootSwapped };
    const struct {
        Break kind;
        const char* name;
        int state;
    } cases[] = {
        {ListingStatus, "a sub-folder's listing fails", foldersync::kSyncHasError},
        {ListingWithoutList, "a sub-folder's reply holds no list", foldersync::kSyncHasError},
        {StopMidWalk, "the pass is stopped in its walk", foldersync::kSyncFinished},
        {RootSwapped, "the local root is swapped for an empty folder", foldersync::kSyncHasError},
    };
    logOn();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = task();
        putBoth(QStringLiteral("sub/deep/a.txt"), "a");
        putBoth(QStringLiteral("sub/b.txt"), "b");
        putBoth(QStringLiteral("c.txt"), "c");
        ASSERT_EQ(pass(t), foldersync::kSyncFinished);
        ASSERT_EQ(TransferApiUtil::DeletePaths({S + QStringLiteral("/c.txt")}, nullptr, true, nullptr), 0u);
        QFile::remove(localRoot() + QStringLiteral("/sub/b.txt"));
        const QStringList trashBefore = trashed();
        m_emu.clearRequests();

        switch (c.kind) {
            case ListingStatus: {
                vlmtest::EmulatorFault fault;
                fault.forcedStatus = 9;
                fault.forcedStatusCount = -1;
                m_emu.setFault(kListPage, QStringLiteral("\\Documents\\Work\\sub\\deep"), fault);
                break;
            }
            case ListingWithoutList: {
                vlmtest::EmulatorFault fault;
                fault.forcedStatus = 0;
                fault.forcedStatusCount = -1;
                m_emu.setFault(kListPage, QStringLiteral("\\Documents\\Work\\sub\\deep"), fault);
                break;
            }
            case StopMidWalk:
                m_delegate.onProgress = [](SyncTask* task) {
                    if (task->scanMsg().contains(QLatin1String("Checked"))) task->setBStop(true);
                };
                break;
            case RootSwapped:
                m_delegate.onProgress = [this](SyncTask* task) {
                    if (task->scanMsg() == QStringLiteral("Comparing ") + localRoot() + QStringLiteral("...")) {
                        QDir().rename(localRoot(), localRoot() + QStringLiteral(".old"));
                        QDir().mkpath(localRoot());
                        m_delegate.onProgress = nullptr;
                    }
                };
                break;
        }
        const int state = [&] {
            t->startBackupProc();
            return t->pTaskInfo().mTaskState();
        }();
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(deleteRequests(), 0);
        EXPECT_EQ(trashed(), trashBefore);
        m_emu.clearFaults();
        m_delegate.onProgress = nullptr;
        if (c.kind == RootSwapped) {
            QDir(localRoot()).removeRecursively();
            QDir().rename(localRoot() + QStringLiteral(".old"), localRoot());
        }
        EXPECT_TRUE(localExists(QStringLiteral("c.txt")));
        EXPECT_TRUE(serverExists(QStringLiteral("sub/b.txt")));

        startOver();
    }
}

// The server folder of the task replaced by another folder of its name
// while a pass runs (moved away, a new one made in its place): the pass
// deletes nothing on either side after that, whether it happened after the
// walks or between the server's deletions and the local ones.
TEST_F(SyncPassTest, AServerRootReplacedDuringAPassStopsItsDeletions) {
    enum When { AfterTheServerWalk, BetweenTheDeletionPhases };
    const struct {
        When when;
        const char* name;
        int serverDeletions;  // made before the swap
    } cases[] = {
        {AfterTheServerWalk, "after the server walk", 0},
        {BetweenTheDeletionPhases, "between the deletion phases", 1},
    };
    logOn();
    // Moves the server root away and makes an empty folder of its name.
    const auto swapServerRoot = [this] {
        velmora::Store& store = m_emu.service().store();
        const auto user = store.userByNameOrEmail(m_emu.normalUser().name.toStdString());
        ASSERT_TRUE(user);
        auto root = velmora::seedItem(store, user->id, "\\Documents\\Work");
        ASSERT_TRUE(root);
        velmora::Item fresh = *root;
        root->name = "Work.old";
        ASSERT_TRUE(store.updateItem(*root));
        fresh.id = 0;
        fresh.below = {};
        EXPECT_TRUE(store.addItem(fresh));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = task();
        putBoth(QStringLiteral("sub/b.txt"), "b");
        putBoth(QStringLiteral("c.txt"), "c");
        ASSERT_EQ(pass(t), foldersync::kSyncFinished);
        // Gone locally (to go on the server), and on the server (to go
        // locally).
        QFile::remove(localRoot() + QStringLiteral("/sub/b.txt"));
        ASSERT_EQ(TransferApiUtil::DeletePaths({S + QStringLiteral("/c.txt")}, nullptr, true, nullptr), 0u);
        m_emu.clearRequests();
        bool swapped = false;
        if (c.when == AfterTheServerWalk) {
            m_delegate.onProgress = [&](SyncTask* task) {
                if (!swapped && task->scanMsg() == QStringLiteral("Comparing ") + localRoot() + QStringLiteral("...")) {
                    swapped = true;
                    swapServerRoot();
                }
            };
        } else {
            m_delegate.onStopTest = [&] {
                if (!swapped && deleteRequests() > 0) {
                    swapped = true;
                    swapServerRoot();
                }
            };
        }
        EXPECT_EQ(pass(t), foldersync::kSyncHasError);
        m_delegate.onProgress = nullptr;
        m_delegate.onStopTest = nullptr;
        EXPECT_TRUE(swapped);
        EXPECT_EQ(deleteRequests(), c.serverDeletions);
        EXPECT_TRUE(localExists(QStringLiteral("c.txt")));
        m_emu.expectNoViolations();
        TransferApiUtil::DeletePaths({S + QStringLiteral(".old")}, nullptr, true, nullptr);
        startOver();
    }
}

TEST_F(SyncPassTest, FolderDeletionsSpareWhatTheOtherSideDoesNotKnow) {
    logOn();
    auto t = task();
    putBoth(QStringLiteral("shared/old.txt"), "old");
    putBoth(QStringLiteral("mine/old.txt"), "old");
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    // Deleted locally while a collaborator added a file on the server.
    QDir(localRoot() + QStringLiteral("/shared")).removeRecursively();
    putServer(QStringLiteral("shared/new from colleague.txt"), "new", at(30));
    // Deleted on the server while the user added a file locally.
    ASSERT_EQ(TransferApiUtil::DeletePaths({S + QStringLiteral("/mine")}, nullptr, true, nullptr), 0u);
    putLocal(QStringLiteral("mine/new.txt"), "new", at(30));
    m_emu.clearRequests();
    const QStringList trashBefore = trashed();
    pass(t);
    EXPECT_EQ(deleteRequests(), 0);
    EXPECT_TRUE(serverExists(QStringLiteral("shared/new from colleague.txt")));
    EXPECT_TRUE(localExists(QStringLiteral("mine/new.txt")));
    EXPECT_EQ(trashed(), trashBefore);
    // The next pass meets both as new: the server folder is made locally
    // again, the local one on the server.
    pass(t);
    EXPECT_TRUE(QFileInfo(localRoot() + QStringLiteral("/shared")).isDir());
    EXPECT_EQ(actionOf(QStringLiteral("shared/new from colleague.txt")), QStringLiteral("1"));
    EXPECT_TRUE(findServer(S + QStringLiteral("/mine")));
    EXPECT_EQ(actionOf(QStringLiteral("mine/new.txt")), QStringLiteral("2"));
}

TEST_F(SyncPassTest, SkippedLocalItemsKeepTheirRowsAndServerTwins) {
    logOn();
    auto t = task();
    SyncTaskInfo info = t->pTaskInfo();
    info.setFolderFilter(QStringLiteral("Build"));
    t->setPTaskInfo(info);
    putBoth(QStringLiteral("locked.txt"), "secret");
    putBoth(QStringLiteral("Build/out.o"), "obj");
    putServer(QStringLiteral("Builder/keep.txt"), "keep", at(0));
    putServer(QStringLiteral(".dotted"), "dot", at(0));
    putLocal(QStringLiteral(".localdot"), "dot", at(0));
    putLocal(QStringLiteral("A.txt"), "upper", at(0));
    putLocal(QStringLiteral("a.txt"), "lower", at(0));
    // A download's partial file, beside the server's file it is written for.
    putServer(QStringLiteral("half.txt"), "whole", at(0));
    putLocal(QStringLiteral("half.txt.part"), "partial", at(0));
    ResumeTransferMan::NoteDownloadPart(localRoot() + QStringLiteral("/half.txt.part"));
    QTemporaryDir outside;
    ASSERT_TRUE(vlmtest::writeFile(outside.path() + QStringLiteral("/id_rsa"), "private"));
    ASSERT_TRUE(QFile::link(outside.path(), localRoot() + QStringLiteral("/link")));
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    const QStringList first = rows();
    EXPECT_TRUE(first.contains(QStringLiteral("Builder 0"))) << first.join(QLatin1Char(',')).toStdString();
    EXPECT_FALSE(first.contains(QStringLiteral("Build 0")));
    EXPECT_TRUE(first.contains(QStringLiteral("A.txt 2")));
    for (const QString& line : first) {
        EXPECT_FALSE(line.startsWith(QLatin1String("link"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QLatin1String("dot"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QLatin1String(".part"))) << line.toStdString();
    }

    // An unreadable file and the filtered folder are left alone: their
    // server twins stay, their rows too.
    ASSERT_EQ(::chmod(QFile::encodeName(localRoot() + QStringLiteral("/locked.txt")).constData(), 0), 0);
    m_emu.clearRequests();
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    ::chmod(QFile::encodeName(localRoot() + QStringLiteral("/locked.txt")).constData(), 0644);
    EXPECT_EQ(deleteRequests(), 0);
    EXPECT_TRUE(serverExists(QStringLiteral("locked.txt")));
    EXPECT_TRUE(serverExists(QStringLiteral("Build/out.o")));
    EXPECT_EQ(actionOf(QStringLiteral("locked.txt")), QStringLiteral("0"));
    EXPECT_TRUE(QFileInfo::exists(outside.path() + QStringLiteral("/id_rsa")));
    EXPECT_FALSE(findServer(S + QStringLiteral("/link")));
}

TEST_F(SyncPassTest, RenamesAndMovesKeepTheirIds) {
    logOn();
    auto t = task();
    putBoth(QStringLiteral("a.txt"), "a");
    putBoth(QStringLiteral("dir/b.txt"), "b");
    putBoth(QStringLiteral("other/keep.txt"), "k");
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    const quint64 idA = findServer(S + QStringLiteral("/a.txt"))->iPathID();
    const quint64 idDir = findServer(S + QStringLiteral("/dir"))->iPathID();

    // Locally: a file renamed, a folder moved into another one.
    ASSERT_TRUE(QFile::rename(localRoot() + QStringLiteral("/a.txt"), localRoot() + QStringLiteral("/renamed.txt")));
    ASSERT_TRUE(QDir().rename(localRoot() + QStringLiteral("/dir"), localRoot() + QStringLiteral("/other/dir")));
    m_emu.clearRequests();
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    EXPECT_EQ(deleteRequests(), 0);
    ASSERT_TRUE(findServer(S + QStringLiteral("/renamed.txt")));
    EXPECT_EQ(findServer(S + QStringLiteral("/renamed.txt"))->iPathID(), idA);
    ASSERT_TRUE(findServer(S + QStringLiteral("/other/dir/b.txt")));
    EXPECT_EQ(findServer(S + QStringLiteral("/other/dir"))->iPathID(), idDir);
    EXPECT_EQ(actionOf(QStringLiteral("renamed.txt")), QStringLiteral("0"));
    EXPECT_EQ(actionOf(QStringLiteral("other/dir/b.txt")), QStringLiteral("0"));

    // On the server: the file renamed back, the folder moved back.
    ASSERT_EQ(t->pSyncPath().editFile(S + QStringLiteral("/renamed.txt"), QStringLiteral("back.txt"), false, false), 0);
    ASSERT_TRUE(t->pSyncPath().cutSvrPath(S + QStringLiteral("/other/dir"), S + QStringLiteral("/dir")));
    const QStringList trashBefore = trashed();
    m_emu.clearRequests();
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    EXPECT_EQ(deleteRequests(), 0);
    EXPECT_EQ(trashed(), trashBefore);
    EXPECT_TRUE(localExists(QStringLiteral("back.txt")));
    EXPECT_TRUE(localExists(QStringLiteral("dir/b.txt")));
    EXPECT_FALSE(localExists(QStringLiteral("other/dir")));
    EXPECT_EQ(actionOf(QStringLiteral("back.txt")), QStringLiteral("0"));
    EXPECT_EQ(actionOf(QStringLiteral("dir/b.txt")), QStringLiteral("0"));
}

TEST_F(SyncPassTest, ASaveThroughATemporaryFileIsCompared) {
    logOn();
    auto t = task();
    putBoth(QStringLiteral("doc.txt"), "v1");
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    // An editor writes a new file and renames it over the old one.
    putLocal(QStringLiteral("doc.txt.tmp~"), "v2 saved", at(15));
    ASSERT_EQ(::rename(QFile::encodeName(localRoot() + QStringLiteral("/doc.txt.tmp~")).constData(),
                       QFile::encodeName(localRoot() + QStringLiteral("/doc.txt")).constData()),
              0);
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    EXPECT_EQ(actionOf(QStringLiteral("doc.txt")), QStringLiteral("2"));
    EXPECT_EQ(deleteRequests(), 0);
}

TEST_F(SyncPassTest, AConfirmedDeletionAskedOnceAndANoKeepsBothSides) {
    logOn();
    vlmtest::ScriptedPresenter presenter;
    auto t = task();
    SyncTaskInfo info = t->pTaskInfo();
    info.setBShowDeleteMessage(true);
    t->setPTaskInfo(info);
    putBoth(QStringLiteral("one.txt"), "1");
    putBoth(QStringLiteral("two.txt"), "2");
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    QFile::remove(localRoot() + QStringLiteral("/one.txt"));
    ASSERT_EQ(TransferApiUtil::DeletePaths({S + QStringLiteral("/two.txt")}, nullptr, true, nullptr), 0u);
    presenter.answer(1);  // No
    m_emu.clearRequests();
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    ASSERT_EQ(presenter.shown().size(), 1u);
    EXPECT_TRUE(presenter.shown()[0].informative.contains(QLatin1String("2 items")));
    EXPECT_EQ(deleteRequests(), 0);
    EXPECT_TRUE(localExists(QStringLiteral("two.txt")));
    // Both meet as new next time.
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    EXPECT_EQ(actionOf(QStringLiteral("one.txt")), QStringLiteral("1"));
    EXPECT_EQ(actionOf(QStringLiteral("two.txt")), QStringLiteral("2"));
}

TEST_F(SyncPassTest, EndsOfAPass) {
    logOn();
    {
        // The local root gone: state 2, an error.
        auto t = task();
        QDir(localRoot()).removeRecursively();
        EXPECT_EQ(pass(t), foldersync::kSyncNoExistLoc);
        EXPECT_EQ(t->iErrorTimes(), 1);
        m_tasks.clear();
        QDir().mkpath(localRoot());
    }
    {
        // Disabled before its preparation: it stays disabled, no error.
        auto t = task();
        t->setTaskState(foldersync::kSyncDisableStatus);
        EXPECT_EQ(pass(t), foldersync::kSyncDisableStatus);
        EXPECT_EQ(t->iErrorTimes(), 0);
        m_tasks.clear();
    }
    {
        // Queued again while running: it stays queued.
        auto t = task();
        m_delegate.onProgress = [](SyncTask* task) { task->setTaskState(foldersync::kSyncWaiting); };
        EXPECT_EQ(pass(t), foldersync::kSyncWaiting);
        m_delegate.onProgress = nullptr;
        m_tasks.clear();
    }
    {
        // Three failed passes: the retry is 3 x 360 s after the third.
        auto t = task();
        vlmtest::EmulatorFault fault;
        fault.forcedStatus = 9;
        fault.forcedStatusCount = -1;
        m_emu.setFault(kListPage, QStringLiteral("\\Documents\\Work"), fault);
        const QDateTime now = at(0);
        foldersync::SyncClock::setForTesting([now] { return now; });
        for (int i = 0; i < 3; ++i) EXPECT_EQ(pass(t), foldersync::kSyncHasError);
        foldersync::SyncClock::setForTesting({});
        EXPECT_EQ(t->iErrorTimes(), 3);
        EXPECT_EQ(t->pTaskInfo().resumeDate(), now.addSecs(1080));
        EXPECT_TRUE(t->pTaskInfo().bResumeTask());
        m_emu.clearFaults();
        EXPECT_EQ(pass(t), foldersync::kSyncFinished);
        EXPECT_EQ(t->iErrorTimes(), 0);
        m_tasks.clear();
    }
}

// Server items whose names no local item can take (a "/" or NUL inside):
// left on the server, each named in the event log, and the pass ends with
// an error; the rest of the folder is synchronised.
TEST_F(SyncPassTest, ServerNamesNoLocalItemCanTakeAreNamedAndThePassEndsWithAnError) {
    setStrings({{"SyncCompare", "Comparing %@..."},
                {"CheckSyncingPath", "Checked %@ files. Checking %@..."},
                {"SyncSkipUnsavableName", "cannot be saved here: %@"}});
    logOn();
    auto t = task();
    putServer(QStringLiteral("ok.txt"), "ok", at(0));
    const QString user = m_emu.normalUser().name;
    const quint64 work = m_emu.folderId(user, QStringLiteral("\\Documents\\Work"));
    ASSERT_NE(work, 0u);
    const auto add = [&](quint64 parent, const std::string& name, bool folder) {
        return m_emu.placeRawItem(user, parent, name, folder, "evil", at(0));
    };
    add(add(work, "a/b", true), "in.txt", false);
    add(work, "x/y.txt", false);
    add(work, std::string("n\0ul.txt", 8), false);
    const QString eventLog = FMGlobalFunction::getSyncTaskEventLogFilePath();
    const qint64 logBefore = QFileInfo(eventLog).size();

    EXPECT_EQ(pass(t), foldersync::kSyncHasError);
    EXPECT_EQ(rows(), QStringList{QStringLiteral("ok.txt 1")});
    EXPECT_TRUE(localTree(localRoot()).isEmpty()) << localTree(localRoot()).join(',').toStdString();
    const QString log = QString::fromUtf8(vlmtest::readFile(eventLog).mid(logBefore));
    for (const QString& name : {QStringLiteral("/a/b"), QStringLiteral("/x/y.txt"),
                                QStringLiteral("/n") + QChar(0xFFFD) + QStringLiteral("ul.txt")})
        EXPECT_TRUE(log.contains(QStringLiteral("cannot be saved here: ") + S + name)) << log.toStdString();
    // (A listing of the whole tree would meet "a/b" as two folders.)
    tree().RefreshSvrPath(S, false);
    EXPECT_TRUE(findServer(S + QStringLiteral("/ok.txt")));
}

TEST_F(SyncPassTest, ThePassThreadEndsBeforeTheTaskIsReleased) {
    logOn();
    auto t = task();
    for (int i = 0; i < 20; ++i) putBoth(QStringLiteral("f%1.txt").arg(i), "x");
    EXPECT_TRUE(t->startBackupSyncTask());
    EXPECT_TRUE(t->IsSyncTaskWorking());
    EXPECT_TRUE(t->startBackupSyncTask());  // a second start while it runs does nothing
    t->stopBackupThread();
    EXPECT_FALSE(t->IsSyncTaskWorking());
    EXPECT_TRUE(t->bFinishedBackup());
    EXPECT_EQ(t->pTaskInfo().mTaskState(), foldersync::kSyncFinished);
    // Started again and released while it may still run: the release waits.
    EXPECT_TRUE(t->startBackupSyncTask());
    t->setBStop(true);
    m_tasks.clear();
    t.reset();
}

// The service has no paging: a listing holds at most the page size. A
// folder that fills it is compared as far as it shows, but nothing in it
// counts as gone: no local file of it is trashed, no row of it marked for a
// deletion, and the pass ends with an error naming the folder. Elsewhere the
// pass deletes as usual; once the folder fits one listing again, the pass
// ends without error.
TEST_F(SyncPassTest, AListingCutAtThePageSizeDeletesNothingInItsFolder) {
    setStrings({{"SyncCompare", "Comparing %@..."},
                {"CheckSyncingPath", "Checked %@ files. Checking %@..."},
                {"SyncFolderListingCut", "%@ holds more than one listing: only %@ compared."}});
    m_emu.overrideSetting(QStringLiteral("RETURN_MAXSUBPATHCOUNT"), QStringLiteral("6"));
    APISettings::sharedInstance().reset();
    logOn();
    auto t = task();
    for (int i = 1; i <= 5; ++i) putBoth(QStringLiteral("big/f%1.txt").arg(i), "f");
    putBoth(QStringLiteral("gone.txt"), "g");
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);  // five items: one listing holds them

    // Two more on the server: the listing (folders first, then by name)
    // shows a1, a2 and f1 to f4, not f5.
    putServer(QStringLiteral("big/a1.txt"), "a1", at(5));
    putServer(QStringLiteral("big/a2.txt"), "a2", at(5));
    ASSERT_EQ(TransferApiUtil::DeletePaths({S + QStringLiteral("/gone.txt")}, nullptr, true, nullptr), 0u);
    const QStringList trashBefore = trashed();
    const QString log = FMGlobalFunction::getSyncTaskEventLogFilePath();
    const qsizetype logBefore = vlmtest::readFile(log).size();
    m_emu.clearRequests();
    EXPECT_EQ(pass(t), foldersync::kSyncHasError);
    EXPECT_TRUE(localExists(QStringLiteral("big/f5.txt")));
    EXPECT_EQ(actionOf(QStringLiteral("big/f5.txt")), QStringLiteral("0"));
    EXPECT_EQ(actionOf(QStringLiteral("big/a1.txt")), QStringLiteral("1"));
    EXPECT_EQ(deleteRequests(), 0);
    // Elsewhere: the file deleted on the server goes to the trash.
    EXPECT_FALSE(localExists(QStringLiteral("gone.txt")));
    EXPECT_EQ(trashed().size(), trashBefore.size() + 1);
    EXPECT_TRUE(QString::fromUtf8(vlmtest::readFile(log).mid(logBefore))
                    .contains(S + QStringLiteral("/big holds more than one listing: only 6 compared.")));

    ASSERT_EQ(TransferApiUtil::DeletePaths({S + QStringLiteral("/big/a1.txt"), S + QStringLiteral("/big/a2.txt")},
                                           nullptr, true, nullptr),
              0u);
    EXPECT_EQ(pass(t), foldersync::kSyncFinished);
    EXPECT_EQ(actionOf(QStringLiteral("big/f5.txt")), QStringLiteral("0"));
    EXPECT_TRUE(localExists(QStringLiteral("big/f5.txt")));
    APISettings::sharedInstance().reset();
    m_emu.expectNoViolations();
}

// Rows of earlier passes never pass for rows seen in this one, whatever
// numbers they carry. A filtered server file whose local copy was deleted
// keeps its old row, which neither walk stamps: it goes as stale, and must
// never count as seen on the server only (whose item the pass deletes).
// The old rows carry every number from 1 to 74, each value a pass number
// drawn at random could take.
TEST_F(SyncPassTest, AStaleRowNeverCarriesThisPassNumber) {
    logOn();
    auto t = task();
    for (int i = 1; i <= 74; ++i) putBoth(QStringLiteral("f%1.log").arg(i), "log");
    putBoth(QStringLiteral("keep.txt"), "keep");
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    const QString db = FMGlobalFunction::getSyncTaskPathDBPath(QStringLiteral("Work"));
    const QString prefix = localRoot() + QStringLiteral("/f");
    sqlite3(db, QStringLiteral("update Work set compareNumber = "
                               "cast(replace(replace(LocalPath, '%1', ''), '.log', '') as integer) "
                               "where LocalPath like '%.log'")
                    .arg(prefix));
    ASSERT_EQ(
        sqlite3(db, QStringLiteral("select count(distinct compareNumber) from Work where LocalPath like '%.log'")),
        QStringLiteral("74"));
    SyncTaskInfo info = t->pTaskInfo();
    info.setFileFilter(QStringLiteral("*.log"));
    t->setPTaskInfo(info);
    for (int i = 1; i <= 74; ++i) QFile::remove(localRoot() + QStringLiteral("/f%1.log").arg(i));

    m_emu.clearRequests();
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    EXPECT_EQ(deleteRequests(), 0);
    int onServer = 0;
    for (const QString& line : serverTree(S)) onServer += line.endsWith(QLatin1String(".log 3")) ? 1 : 0;
    EXPECT_EQ(onServer, 74);
    EXPECT_EQ(sqlite3(db, QStringLiteral("select count(*) from Work where LocalPath like '%.log'")),
              QStringLiteral("0"));
}

TEST_F(SyncPassTest, ManyPassesLeaveNoStaleRowsAndNoCollisions) {
    logOn();
    auto t = task();
    putBoth(QStringLiteral("a/b/c.txt"), "c");
    putBoth(QStringLiteral("d.txt"), "d");
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(pass(t), foldersync::kSyncFinished) << i;
        if (i % 50 == 0) putLocal(QStringLiteral("new%1.txt").arg(i), "n", at(i));
    }
    const QString db = FMGlobalFunction::getSyncTaskPathDBPath(QStringLiteral("Work"));
    EXPECT_EQ(sqlite3(db, QStringLiteral("select count(*) from Work")), QStringLiteral("9"));
    EXPECT_EQ(
        sqlite3(db, QStringLiteral(
                        "select count(*) from (select LocalPath from Work group by LocalPath having count(*) > 1)")),
        QStringLiteral("0"));
    EXPECT_EQ(sqlite3(db, QStringLiteral("select count(distinct compareNumber) <= 2 from Work")), QStringLiteral("1"));
    EXPECT_EQ(sqlite3(db, QStringLiteral(
                              "select group_concat(distinct ActionType) from Work where LocalPath not like '%new%'")),
              QStringLiteral("0"));
}

// ---------------------------------------------------------------- dates

class SyncNextDateTest : public ::testing::Test {
protected:
    void TearDown() override { foldersync::SyncClock::setForTesting({}); }
    static QDateTime local(int y, int m, int d, int h, int min = 0) {
        return QDateTime(QDate(y, m, d), QTime(h, min), Qt::LocalTime);
    }
    QDateTime next(SyncSchedule type, const QDateTime& dating, const QDateTime& now, int hours = 0, int minutes = 0) {
        foldersync::SyncClock::setForTesting([now] { return now; });
        SyncTask task;
        SyncTaskInfo info;
        info.setTaskName(QStringLiteral("Dates"));
        info.setSchedule(type);
        info.setDating(dating);
        info.setPeriodicallyHour(hours);
        info.setPeriodicallyMin(minutes);
        task.setPTaskInfo(info);
        task.SetNextDating();
        return task.pTaskInfo().dating();
    }
};

TEST_F(SyncNextDateTest, StepsBySchedule) {
    const QDateTime now = local(2024, 1, 31, 8);
    const struct {
        const char* name;
        SyncSchedule type;
        QDateTime dating;
        QDateTime expected;
    } cases[] = {
        {"daily, due yesterday", SyncSchedule::Daily, local(2024, 1, 30, 9), local(2024, 1, 31, 9)},
        {"daily, three days late: one step", SyncSchedule::Daily, local(2024, 1, 28, 9), local(2024, 1, 29, 9)},
        {"daily, run early: tomorrow, across the month", SyncSchedule::Daily, local(2024, 1, 31, 9),
         local(2024, 2, 1, 9)},
        {"weekly, run early", SyncSchedule::Weekly, local(2024, 1, 31, 9), local(2024, 2, 7, 9)},
        {"one time, like daily", SyncSchedule::OneTime, local(2024, 1, 30, 9), local(2024, 1, 31, 9)},
        {"real time: unchanged", SyncSchedule::RealTime, local(2024, 1, 30, 9), local(2024, 1, 30, 9)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(next(c.type, c.dating, now), c.expected);
    }
    EXPECT_EQ(next(SyncSchedule::Periodically, local(2024, 1, 1, 0), now, 2, 30), now.addSecs(9000));
}

TEST_F(SyncNextDateTest, ASkippedLocalTimeGivesTheNextValidOne) {
    // Berlin: 2024-03-31 02:00 does not exist (clocks go to 03:00). The
    // oracle is python3's zoneinfo.
    vlmtest::ZoneGuard zone("Europe/Berlin");
    const QDateTime now = local(2024, 3, 30, 1);
    const QDateTime result = next(SyncSchedule::Daily, local(2024, 3, 30, 2, 30), now);
    QByteArray out;
    vlmtest::runCommand(QStringLiteral("python3 -c \"import datetime, zoneinfo; "
                                       "z = zoneinfo.ZoneInfo('Europe/Berlin'); "
                                       "d = datetime.datetime(2024, 3, 31, 2, 30, tzinfo=z); "
                                       "print(int(d.timestamp()))\""),
                        &out);
    const qint64 oracle = out.trimmed().toLongLong();
    // zoneinfo maps a skipped wall time forward by the gap (fold 0).
    EXPECT_EQ(result.toSecsSinceEpoch(), oracle);
    EXPECT_EQ(result.time(), QTime(3, 30));
}

}  // namespace

// A real-time task's walks skip server folders unchanged since their rows,
// which holds only because folder times follow changes below them (as the
// service's do, and the emulator's when switched on): a pass over a tree in
// step lists the root alone, and a file changed two levels down still
// brings its folders' times along, so the next pass finds it.
TEST_F(SyncPassTest, ARealTimeTaskSkipsUnchangedServerFolders) {
    m_emu.folderTimesFollow(true);
    // The user's option that allows the shortcut (the test's home holds no
    // options: they are read again from it at the end).
    OptionsMan& options = OptionsMan::shareOptionsMan();
    options.initOptions();
    options.setSupportSyncPerform(true);
    struct Reload {
        ~Reload() { OptionsMan::shareOptionsMan().LoadOptions(); }
    } reload;
    logOn();
    auto t = task(SyncDirection::BothWays, 0, SyncSchedule::RealTime);
    putBoth(QStringLiteral("a/x.txt"), "x");
    putBoth(QStringLiteral("b/y.txt"), "y");
    putBoth(QStringLiteral("c/deep/z.txt"), "z");
    // Which of the folders below the root a pass listed.
    const auto listed = [&] {
        QStringList out;
        for (const auto& r : m_emu.requests(kListPage)) {
            const QString folder = r.param(QStringLiteral("parentPath"));
            const QString below = QStringLiteral("\\Documents\\Work\\");
            if (folder.startsWith(below, Qt::CaseInsensitive) && !out.contains(folder.mid(below.size())))
                out << folder.mid(below.size());
        }
        out.sort();
        return out;
    };
    m_emu.clearRequests();
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);  // the first pass compares everything
    EXPECT_EQ(listed(), QStringList({"a", "b", "c", "c\\deep"}));
    m_emu.clearRequests();
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    EXPECT_EQ(listed(), QStringList());
    EXPECT_EQ(rows(), QStringList({"a 0", "a/x.txt 0", "b 0", "b/y.txt 0", "c 0", "c/deep 0", "c/deep/z.txt 0"}));

    // Later than the folders' rows by more than the time span a pass takes
    // for no change.
    m_emu.advanceClock(60);
    putServer(QStringLiteral("c/deep/z.txt"), "changed on the server", at(30));
    m_emu.clearRequests();
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    EXPECT_EQ(actionOf(QStringLiteral("c/deep/z.txt")), QStringLiteral("1"));
    EXPECT_EQ(actionOf(QStringLiteral("a/x.txt")), QStringLiteral("0"));
    EXPECT_EQ(listed(), QStringList({"c", "c\\deep"}));
}

namespace {

// The pass's fixture against an emulator over TLS, which closes a kept-alive
// connection after a second of idleness (the tests' keep-alive), as the
// service closes the connections it keeps once their time is up; over TLS a
// client sees such a close only when its next request meets it.
class IdleConnectionsTest : public SyncPassTest {
protected:
    static void SetUpTestSuite() {
        s_certs = new vlmtest::TestCertificates;
        s_emu =
            new vlmtest::Emulator(vlmtest::Emulator::defaultSeedFile(), s_certs->serverCert(), s_certs->serverKey());
    }
    static void TearDownTestSuite() {
        EmulatorClientTest::TearDownTestSuite();
        delete s_certs;
        s_certs = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(s_certs->isValid()) << s_certs->error().toStdString();
        SyncPassTest::SetUp();
        setSettings({{QStringLiteral("ExtraCAFile"), s_certs->caFile()}});
        TransferApiUtil::shareTransferApiUtil().setEnableSSL(true);
    }

    // Whether this machine holds a TCP connection to one of the emulator's
    // listeners that its peer has not closed (the kernel's table of IPv4
    // connections: the remote port, and state 01, established).
    bool anyOpenConnection() const {
        QFile table(QStringLiteral("/proc/net/tcp"));
        if (!table.open(QIODevice::ReadOnly)) return true;
        const QSet<QString> ports = {QStringLiteral("%1").arg(m_emu.port(), 4, 16, QLatin1Char('0')).toUpper(),
                                     QStringLiteral("%1").arg(m_emu.webPort(), 4, 16, QLatin1Char('0')).toUpper()};
        for (const QByteArray& line : table.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 4) continue;
            const QString remotePort = QString::fromLatin1(fields[2]).section(QLatin1Char(':'), 1, 1).toUpper();
            if (ports.contains(remotePort) && fields[3] == "01") return true;
        }
        return false;
    }
    // Waits until the emulator has closed every connection the client kept.
    void idle() {
        ASSERT_TRUE(QTest::qWaitFor([this] { return !anyOpenConnection(); }, 10000));
    }

    static vlmtest::TestCertificates* s_certs;
};

vlmtest::TestCertificates* IdleConnectionsTest::s_certs = nullptr;

}  // namespace

// Each call after a pause meets the connection its handle kept, closed by the
// peer meanwhile: it is sent again on a new connection, also when that has
// happened on the same handle many times before, and so is every request of
// a pass after a pause.
TEST_F(IdleConnectionsTest, CallsAndAPassAfterThePeerClosedTheKeptConnections) {
    logOn();
    auto t = task();
    putServer(QStringLiteral("fromServer.txt"), "server", at(0));
    QDir().mkpath(localRoot() + QStringLiteral("/locDir"));

    const QString made = S + QStringLiteral("/made");
    const struct {
        const char* what;
        std::function<quint64()> call;
    } calls[] = {
        {"new folder", [&] { return TransferApiUtil::AddFolder(made, QString(), QString(), false); }},
        {"listing",
         [&] {
             PathInfoArray items;
             return TransferApiUtil::GetSubFileFolderList(S, false, 0, 1000, items);
         }},
        {"rename", [&] { return TransferApiUtil::EditFolder(made, QStringLiteral("renamed"), QString(), QString()); }},
        {"account balance",
         [] {
             AccountBalance balance;
             return TransferApiUtil::GetAccountBalance(balance);
         }},
        {"shares",
         [] {
             ShareDetailInfoArray shares;
             return TransferApiUtil::GetShareTasks(&shares);
         }},
        {"delete",
         [&] { return TransferApiUtil::DeletePaths({S + QStringLiteral("/renamed")}, nullptr, true, nullptr); }},
    };
    // More pauses on one kept handle than libcurl's five new tries.
    for (const auto& c : calls) {
        SCOPED_TRACE(c.what);
        idle();
        EXPECT_EQ(c.call(), KespNoError);
    }

    idle();
    m_emu.clearRequests();
    EXPECT_EQ(pass(t), foldersync::kSyncFinished);  // not kSyncHasError
    EXPECT_EQ(actionOf(QStringLiteral("fromServer.txt")), QStringLiteral("1"));
    EXPECT_TRUE(findServer(S + QStringLiteral("/locDir")));
}
