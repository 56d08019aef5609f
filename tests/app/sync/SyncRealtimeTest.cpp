// Real-time tasks: the filter of the folder watch, the change recorder's
// rows, the recorded-changes run against the emulator, gaps of the watch
// and a real watch on a task's folder.
#include "shell/FMGlobalFunction.h"
#include "shell/FMManagerSQLite.h"
#include "sync/ManageMonitorLocalPaths.h"
#include "sync/ManageSyncTask.h"
#include "sync/SyncClock.h"
#include "sync/SyncTask.h"
#include "sync/SyncTaskStates.h"
#include "sync/SyncWatch.h"

#include <APISettings.h>
#include <Functions.h>
#include <GuiApplication.h>
#include <PathDetailInfo.h>
#include <SyncHarness.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <sys/stat.h>
#include <utime.h>

namespace {

using foldersync::ManageMonitorLocalPaths;
using foldersync::SyncTask;

const QString S = QStringLiteral("/Documents/Work");
const QString kDeletePage = QStringLiteral("/api/file/DeletePaths.aspx");
const QString kEditFilePage = QStringLiteral("/api/file/EditFile.aspx");
const QString kUploadPage = QStringLiteral("/api/file/Upload.aspx");
const QString kDetailPage = QStringLiteral("/api/file/GetFolderDetail.aspx");

// Looks at the condition every 20 ms until it holds or the time is up (the
// watch and the recorder run on threads of their own).
bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QThread::msleep(20);
    }
    return true;
}

class SyncRealtimeTest : public vlmtest::SyncHarness {
protected:
    // The watch delivers through an event loop.
    static void SetUpTestSuite() {
        vlmtest::guiApplication();
        SyncHarness::SetUpTestSuite();
    }

    QString local(const QString& rel, const QString& name = QStringLiteral("Work")) const {
        return localRoot(name) + QLatin1Char('/') + rel;
    }
    void putBoth(const QString& rel, const QByteArray& bytes) {
        putServer(rel, bytes, at(0));
        putLocal(rel, bytes, at(0));
    }

    // A real-time task (type 0) whose recorder is set up but not started.
    std::shared_ptr<SyncTask> task(SyncDirection direction = SyncDirection::BothWays,
                                   const QString& name = QStringLiteral("Work"), const QString& root = S,
                                   bool withServer = true) {
        auto t = makeTask(name, root, withServer);
        SyncTaskInfo info = t->pTaskInfo();
        info.setDirection(direction);
        info.setSchedule(SyncSchedule::RealTime);
        t->setPTaskInfo(info);
        t->setManageMonitorLocalObject();
        return t;
    }
    // A pass on this thread: full, or the recorded-changes run.
    int pass(const std::shared_ptr<SyncTask>& t, bool recorded = false) {
        t->setBStop(false);
        t->setBMonitorSync(recorded);
        t->startBackupProc();
        return t->pTaskInfo().mTaskState();
    }
    // "action rel" per recorded row, oldest first.
    QStringList monitorRows(const QString& name = QStringLiteral("Work")) const {
        const QString out =
            sqlite3(ManageMonitorLocalPaths::monitorDBFile(name),
                    QStringLiteral("select ActionType, OriginalLocalPath from monitorLocal order by Seq"));
        QStringList lines;
        for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            QString path = line.section(QLatin1Char('|'), 1);
            if (path.startsWith(localRoot(name) + QLatin1Char('/'))) path = path.mid(localRoot(name).size() + 1);
            lines << line.section(QLatin1Char('|'), 0, 0) + QLatin1Char(' ') + path;
        }
        return lines;
    }
    void addRow(int action, const QString& rel, const QString& svrRel) {
        std::unique_ptr<FMDatabase> db =
            FMManagerSQLite::openMonitorLocalTableDB(ManageMonitorLocalPaths::monitorDBFile(QStringLiteral("Work")));
        ASSERT_TRUE(db);
        ASSERT_TRUE(FMManagerSQLite::insertMonitorLocalInfo(
            db.get(), TransferApiUtil::shareTransferApiUtil().customerID().toLongLong(), QStringLiteral("Work"),
            local(rel), S + QLatin1Char('/') + svrRel, action));
    }
    // Another client of the user (curl, with a session of its own) stores
    // the bytes as the server file, with the modify time given, as the
    // client's own upload does: one part.
    void curlUpload(const QString& svrPath, const QByteArray& bytes, const QDateTime& modified) {
        const vlmtest::EmulatorUser user = m_emu.normalUser();
        const QString web = QStringLiteral("http://") + m_emu.webHostPort();
        QByteArray out;
        ASSERT_EQ(vlmtest::runCommand(
                      QStringLiteral("curl -s -d 'username=%1&password=%2' '%3/api/secure/ApiLogon.aspx?sesID='")
                          .arg(user.name, TransferApiUtil::EncodeURL(user.password), web),
                      &out),
                  0);
        const qsizetype found = out.indexOf("RETURN_SESSIONID=");
        ASSERT_GE(found, 0) << out.toStdString();
        const QByteArray session = out.mid(found + 17, 32);
        const QByteArray boundary = QByteArray(27, '-') + "0042731500093";
        QString folder = svrPath.left(svrPath.lastIndexOf(QLatin1Char('/')));
        folder.replace(QLatin1Char('/'), QLatin1Char('\\'));
        const QString name = svrPath.mid(svrPath.lastIndexOf(QLatin1Char('/')) + 1);
        QByteArray body;
        const auto field = [&](const char* key, const QByteArray& value) {
            body +=
                "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + key + "\"\r\n\r\n" + value + "\r\n";
        };
        field("offset", "0");
        field("bytes", QByteArray::number(bytes.size()));
        field("overwrite", "true");
        field("folderPath", folder.toUtf8());
        field("sesID", session);
        field("fileCaption", "");
        field("fileDescr", "");
        field("modifyTime", Functions::stringFromSvrDate(modified).toUtf8());
        field("previousModifyTime", "");
        field("fileSize", QByteArray::number(bytes.size()));
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"KEspGroupUpload\"; filename=\"/tmp/" +
                name.toUtf8() + "\"\r\nContent-Type: image/jpeg\r\n\r\n" + bytes + "\r\n--" + boundary + "--\r\n";
        QTemporaryDir dir;
        ASSERT_TRUE(vlmtest::writeFile(dir.filePath(QStringLiteral("body")), body));
        ASSERT_EQ(vlmtest::runCommand(QStringLiteral("curl -s -H 'Expect:' -H 'Content-Type: multipart/form-data: "
                                                     "boundary=%1' --data-binary @'%2' "
                                                     "'%3/api/file/Upload.aspx?sesID=%4&shareID=0&checkMaxSubItems="
                                                     "true&srcID=0&refID=0'")
                                          .arg(QString::fromLatin1(boundary), dir.filePath(QStringLiteral("body")), web,
                                               QString::fromLatin1(session)),
                                      &out),
                  0);
        ASSERT_TRUE(out.contains("RETURN_STATUS=0<")) << out.toStdString();
    }
    int requests(const QString& page) const { return int(m_emu.requests(page).size()); }
    int eventLinesWith(const QString& text) const {
        const QString log = QString::fromUtf8(vlmtest::readFile(FMGlobalFunction::getSyncTaskEventLogFilePath()));
        return int(log.count(text));
    }
    void TearDown() override {
        foldersync::SyncClock::setForTesting({});
        SyncHarness::TearDown();
    }
};

// ------------------------------------------------------------ the filter

TEST_F(SyncRealtimeTest, TheFilterLetsThroughOnlyWhatTheServerMustKnow) {
    logOn();
    auto t = task();
    SyncTaskInfo info = t->pTaskInfo();
    info.setFolderFilter(QStringLiteral("Build"));
    info.setFileFilter(QStringLiteral("*.tmp"));
    t->setPTaskInfo(info);
    QDir().mkpath(local(QStringLiteral("Build")));
    QDir().mkpath(local(QStringLiteral("Builder")));
    QDir().mkpath(local(QStringLiteral(".hidden")));
    writeLocal(QStringLiteral("a.txt"), "a");
    ASSERT_EQ(::symlink("/etc", QFile::encodeName(local(QStringLiteral("link"))).constData()), 0);
    const QString cache = t->pSyncPath().getSyncCachePath(localRoot(), true);
    using E = SCMonitorEventClass;
    const QString root = localRoot();
    struct Case {
        E record;
        bool queued;
        const char* why;
    };
    const std::vector<Case> cases = {
        {E(root, E::kAdd), false, "the root itself"},
        {E(root, E::kDelete), false, "the root's deletion is a gap"},
        {E(local("a.txt"), E::kModify), true, "a plain file"},
        {E(local("Build/x.c"), E::kAdd), false, "below a filtered folder"},
        {E(local("Builder/x.c"), E::kAdd), true, "a sibling of a filtered folder"},
        {E(local("b.tmp"), E::kDelete), false, "the file filter"},
        {E(local("a.txt.part"), E::kModify), false, ".part"},
        {E(local("a.txt.part"), local("a.txt"), E::kRename), false, "a download renamed in"},
        {E(local("a.txt"), local("a.txt.part"), E::kRename), false, ".part as new name"},
        {E(cache + QStringLiteral("/x"), E::kAdd), false, "the sync cache"},
        {E(local(".hidden/x"), E::kAdd), false, "a dot folder below the root"},
        {E(local(".x.swp"), E::kModify), false, "a dot file"},
        {E(local("link"), E::kAdd), false, "a link"},
        {E(QStringLiteral("/elsewhere/x"), E::kAdd), false, "outside the root"},
        {E(local(".a.txt.kate"), local("a.txt"), E::kRename), true, "an editor's save"},
    };
    for (const Case& c : cases) {
        t->manageMonitorLocalPaths().dropQueue();
        t->filterMonitorLocalPath(c.record);
        EXPECT_EQ(t->manageMonitorLocalPaths().queuedCount(), c.queued ? 1 : 0) << c.why;
    }
    // A rename to a hidden name: for the server the item went.
    t->manageMonitorLocalPaths().dropQueue();
    t->filterMonitorLocalPath(E(local("a.txt"), local(".a.txt"), E::kRename));
    ASSERT_EQ(t->manageMonitorLocalPaths().queuedCount(), 1);

    // A root that itself lies inside a dot folder is watched like any other.
    const QString dotRoot = m_home.path() + QStringLiteral("/.config/Work2");
    QDir().mkpath(dotRoot);
    auto hidden = std::make_shared<SyncTask>();
    SyncTaskInfo hiddenInfo;
    hiddenInfo.setTaskName(QStringLiteral("Work2"));
    hiddenInfo.setLocalPath(dotRoot);
    hiddenInfo.setServerPath(S);
    hidden->setPTaskInfo(hiddenInfo);
    hidden->filterMonitorLocalPath(E(dotRoot + QStringLiteral("/f.txt"), E::kAdd));
    EXPECT_EQ(hidden->manageMonitorLocalPaths().queuedCount(), 1);
}

// ------------------------------------------------------------ the recorder

TEST_F(SyncRealtimeTest, TheRecorderWritesOneRowPerPathAndMakesNewFolders) {
    logOn();
    auto t = task();
    putBoth(QStringLiteral("synced.txt"), "v1");
    putBoth(QStringLiteral("dir/inner.txt"), "in");
    putServer(QStringLiteral("dropped/old.txt"), "old", at(0));
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    ManageMonitorLocalPaths& recorder = t->manageMonitorLocalPaths();

    // Five saves of one file: one row.
    for (int i = 0; i < 5; ++i) {
        putLocal(QStringLiteral("synced.txt"), QByteArray("v") + QByteArray::number(i + 2), at(10 + i));
        recorder.monitorModify(local(QStringLiteral("synced.txt")));
    }
    EXPECT_EQ(monitorRows(), QStringList({"2 synced.txt"}));
    // An unchanged file records nothing.
    recorder.monitorModify(local(QStringLiteral("dir/inner.txt")));
    EXPECT_EQ(monitorRows().size(), 1);

    // A file never synchronised (no row) deleted: nothing.
    writeLocal(QStringLiteral("never.txt"), "n");
    QFile::remove(local(QStringLiteral("never.txt")));
    recorder.monitorDelete(local(QStringLiteral("never.txt")));
    // A synchronised file deleted: a row 5.
    QFile::remove(local(QStringLiteral("dir/inner.txt")));
    recorder.monitorDelete(local(QStringLiteral("dir/inner.txt")));
    EXPECT_EQ(monitorRows(), QStringList({"2 synced.txt", "5 dir/inner.txt"}));

    // Renamed with a server twin: row 7 holding the new server path.
    ASSERT_TRUE(QFile::rename(local(QStringLiteral("synced.txt")), local(QStringLiteral("renamed.txt"))));
    recorder.monitorRename(local(QStringLiteral("synced.txt")), local(QStringLiteral("renamed.txt")));
    EXPECT_EQ(sqlite3(ManageMonitorLocalPaths::monitorDBFile(QStringLiteral("Work")),
                      QStringLiteral("select SvrPath from monitorLocal where ActionType = 7")),
              S + QStringLiteral("/renamed.txt"));
    // Renamed without one: a folder is made on the server and its files recorded.
    QDir().mkpath(local(QStringLiteral("fresh/sub")));
    writeLocal(QStringLiteral("fresh/sub/f.txt"), "f");
    writeLocal(QStringLiteral("fresh/.git/config"), "secret");
    ASSERT_TRUE(QDir().rename(local(QStringLiteral("fresh")), local(QStringLiteral("fresh2"))));
    recorder.monitorRename(local(QStringLiteral("fresh")), local(QStringLiteral("fresh2")));
    EXPECT_TRUE(findServer(S + QStringLiteral("/fresh2/sub")));
    EXPECT_FALSE(findServer(S + QStringLiteral("/fresh2/.git")));
    // A folder dropped in whose server twin exists: not made again, its files recorded.
    writeLocal(QStringLiteral("dropped/new.txt"), "new");
    ASSERT_TRUE(findServer(S + QStringLiteral("/dropped")));
    recorder.monitorAdd(local(QStringLiteral("dropped")));
    // A file moved in from outside: an upload.
    ASSERT_TRUE(vlmtest::writeFile(m_home.path() + QStringLiteral("/outside.txt"), "out"));
    ASSERT_TRUE(QFile::rename(m_home.path() + QStringLiteral("/outside.txt"), local(QStringLiteral("moved.txt"))));
    recorder.monitorAdd(local(QStringLiteral("moved.txt")));
    QStringList rows = monitorRows();
    rows.sort();
    EXPECT_EQ(rows, QStringList({"2 dropped/new.txt", "2 dropped/old.txt", "2 fresh2/sub/f.txt", "2 moved.txt",
                                 "5 dir/inner.txt", "7 synced.txt"}));

    // A save through a temporary file renamed over a synchronised original:
    // the destination changed.
    putBoth(QStringLiteral("doc.txt"), "d1");
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    putLocal(QStringLiteral("doc.tmp"), "d2 longer", at(30));
    ASSERT_EQ(::rename(QFile::encodeName(local(QStringLiteral("doc.tmp"))).constData(),
                       QFile::encodeName(local(QStringLiteral("doc.txt"))).constData()),
              0);
    recorder.monitorRename(local(QStringLiteral("doc.tmp")), local(QStringLiteral("doc.txt")));
    EXPECT_TRUE(monitorRows().contains(QStringLiteral("2 doc.txt")));
}

// ------------------------------------------------------------ the run

TEST_F(SyncRealtimeTest, TheRecordedChangesRunAppliesItsRowsOnce) {
    logOn();
    auto t = task();
    putBoth(QStringLiteral("edit.txt"), "v1");
    putBoth(QStringLiteral("old.txt"), "o");
    putBoth(QStringLiteral("gone.txt"), "g");
    putBoth(QStringLiteral("back.txt"), "b");
    putBoth(QStringLiteral("changed.txt"), "c1");
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);

    // No rows: the run answers YES and asks the server nothing.
    m_emu.clearRequests();
    EXPECT_FALSE(t->needToMonitorSync());
    EXPECT_EQ(pass(t, true), foldersync::kSyncFinished);
    EXPECT_FALSE(t->pSyncPath().bHasError());

    ManageMonitorLocalPaths& recorder = t->manageMonitorLocalPaths();
    putLocal(QStringLiteral("edit.txt"), "v2 local", at(10));
    recorder.monitorModify(local(QStringLiteral("edit.txt")));
    ASSERT_TRUE(QFile::rename(local(QStringLiteral("old.txt")), local(QStringLiteral("new.txt"))));
    recorder.monitorRename(local(QStringLiteral("old.txt")), local(QStringLiteral("new.txt")));
    QFile::remove(local(QStringLiteral("gone.txt")));
    recorder.monitorDelete(local(QStringLiteral("gone.txt")));
    QFile::remove(local(QStringLiteral("back.txt")));
    recorder.monitorDelete(local(QStringLiteral("back.txt")));
    QFile::remove(local(QStringLiteral("changed.txt")));
    recorder.monitorDelete(local(QStringLiteral("changed.txt")));
    // Meanwhile: back.txt is there again, changed.txt changed on the server.
    writeLocal(QStringLiteral("back.txt"), "b");
    putServer(QStringLiteral("changed.txt"), "c2 server", at(20));
    // A rename row whose old server item never existed.
    addRow(ManageMonitorLocalPaths::kMonitorRename, QStringLiteral("ghost.txt"), QStringLiteral("ghost2.txt"));
    ASSERT_EQ(monitorRows().size(), 6);
    EXPECT_TRUE(t->needToMonitorSync());

    // A stop before the run keeps every row.
    t->setBMonitorSync(true);
    t->setBStop(true);
    EXPECT_TRUE(t->compareMonitorLocalPaths());
    EXPECT_EQ(monitorRows().size(), 6);

    m_emu.clearRequests();
    EXPECT_EQ(pass(t, true), foldersync::kSyncFinished);
    EXPECT_EQ(monitorRows(), QStringList());
    EXPECT_EQ(requests(kEditFilePage), 1);  // old.txt only, not the ghost
    EXPECT_EQ(requests(kDeletePage), 1);    // gone.txt only
    const QStringList server = serverTree(S);
    EXPECT_TRUE(server.contains(QStringLiteral("edit.txt 8")));
    EXPECT_TRUE(server.contains(QStringLiteral("new.txt 1")));
    EXPECT_FALSE(server.contains(QStringLiteral("old.txt 1")));
    EXPECT_FALSE(server.contains(QStringLiteral("gone.txt 1")));
    EXPECT_TRUE(server.contains(QStringLiteral("back.txt 1")));
    EXPECT_TRUE(server.contains(QStringLiteral("changed.txt 9")));
    // Never a local deletion.
    EXPECT_TRUE(QFileInfo::exists(local(QStringLiteral("back.txt"))));

    // A second run does nothing.
    m_emu.clearRequests();
    EXPECT_FALSE(t->needToMonitorSync());
    EXPECT_EQ(pass(t, true), foldersync::kSyncFinished);
    EXPECT_EQ(requests(kEditFilePage) + requests(kDeletePage) + requests(kUploadPage), 0);
}

// A recorded rename the server refuses (another user holds the file
// locked) is named with the reason and never holds up the rest: the other
// rows go through, the pass ends with an error, and the next pass, a full
// one, tries the rename again; once the lock is gone, it goes through.
TEST_F(SyncRealtimeTest, ARecordedRenameTheServerRefusesIsTriedAgainByAFullPass) {
    setStrings({{"SyncSkipItem", "left %@: %@."}});
    logOn();
    auto t = task();
    putBoth(QStringLiteral("locked.txt"), "l");
    putBoth(QStringLiteral("edit.txt"), "v1");
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    const QString user = m_emu.normalUser().name;
    ASSERT_TRUE(m_emu.lockFile(m_emu.secondUser().name, S + QStringLiteral("/locked.txt"), user));
    ManageMonitorLocalPaths& recorder = t->manageMonitorLocalPaths();
    ASSERT_TRUE(QFile::rename(local(QStringLiteral("locked.txt")), local(QStringLiteral("renamed.txt"))));
    recorder.monitorRename(local(QStringLiteral("locked.txt")), local(QStringLiteral("renamed.txt")));
    putLocal(QStringLiteral("edit.txt"), "v2 local", at(10));
    recorder.monitorModify(local(QStringLiteral("edit.txt")));
    const QString eventLog = FMGlobalFunction::getSyncTaskEventLogFilePath();
    const qint64 logBefore = QFileInfo(eventLog).size();

    EXPECT_EQ(pass(t, true), foldersync::kSyncHasError);
    EXPECT_TRUE(serverTree(S).contains(QStringLiteral("edit.txt 8")));
    EXPECT_TRUE(serverTree(S).contains(QStringLiteral("locked.txt 1")));
    const QString log = QString::fromUtf8(vlmtest::readFile(eventLog).mid(logBefore));
    EXPECT_TRUE(log.contains(QStringLiteral("left ") + local(QStringLiteral("renamed.txt")) + QStringLiteral(": ")))
        << log.toStdString();
    EXPECT_TRUE(t->bFullRunNeeded());

    // Started as a recorded-changes run, the next pass walks both trees.
    ASSERT_TRUE(m_emu.unlockFile(S + QStringLiteral("/locked.txt"), user));
    EXPECT_EQ(pass(t, true), foldersync::kSyncFinished);
    const QStringList server = serverTree(S);
    EXPECT_TRUE(server.contains(QStringLiteral("renamed.txt 1"))) << server.join(',').toStdString();
    EXPECT_FALSE(server.contains(QStringLiteral("locked.txt 1")));
    EXPECT_TRUE(QFileInfo::exists(local(QStringLiteral("renamed.txt"))));
}

// A file deleted while a new one took its inode (file systems hand freed
// inodes out again soon): the new file is no move of the deleted one, whose
// size and time it does not have. The deletion reaches the server and the
// new file is sent.
TEST_F(SyncRealtimeTest, ANewFileOnAFreedInodeIsNoMoveOfTheDeletedOne) {
    logOn();
    auto t = task();
    putBoth(QStringLiteral("victim.txt"), "v");
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    ManageMonitorLocalPaths& recorder = t->manageMonitorLocalPaths();
    QFile::remove(local(QStringLiteral("victim.txt")));
    recorder.monitorDelete(local(QStringLiteral("victim.txt")));
    putLocal(QStringLiteral("new.txt"), "a new file", at(10));
    recorder.monitorModify(local(QStringLiteral("new.txt")));
    // The inode as the file system would have reused it.
    const quint64 ino = foldersync::SyncFs::identify(local(QStringLiteral("new.txt"))).ino;
    ASSERT_EQ(sqlite3(FMGlobalFunction::getSyncTaskPathDBPath(QStringLiteral("Work")),
                      QStringLiteral("update Work set LocalFileID = %1 where LocalPath = '%2'")
                          .arg(ino)
                          .arg(local(QStringLiteral("victim.txt")))),
              QString());
    ASSERT_EQ(monitorRows(), QStringList({"5 victim.txt", "2 new.txt"}));

    EXPECT_EQ(pass(t, true), foldersync::kSyncFinished);
    EXPECT_EQ(monitorRows(), QStringList());
    const QStringList server = serverTree(S);
    EXPECT_FALSE(server.contains(QStringLiteral("victim.txt 1"))) << server.join(',').toStdString();
    EXPECT_TRUE(server.contains(QStringLiteral("new.txt 10"))) << server.join(',').toStdString();
}

TEST_F(SyncRealtimeTest, BelowWritePermissionTheRowsAreDiscarded) {
    logOn();
    // 3.0 (bob's Music shared with ann): every row goes, nothing is sent.
    auto t = task(SyncDirection::BothWays, QStringLiteral("Music"), QStringLiteral("//bob/Music"), false);
    writeLocal(QStringLiteral("mine.txt"), "mine", QStringLiteral("Music"));
    t->manageMonitorLocalPaths().monitorAdd(local(QStringLiteral("mine.txt"), QStringLiteral("Music")));
    ASSERT_EQ(monitorRows(QStringLiteral("Music")), QStringList({"2 mine.txt"}));
    m_emu.clearRequests();
    EXPECT_TRUE(t->compareMonitorLocalPaths());
    EXPECT_EQ(monitorRows(QStringLiteral("Music")), QStringList());
    EXPECT_EQ(requests(kUploadPage), 0);
}

TEST_F(SyncRealtimeTest, AtSixAndAHalfUploadsRunButNothingIsDeleted) {
    logOn(m_emu.secondUser());
    auto t = task(SyncDirection::BothWays, QStringLiteral("Projects"), QStringLiteral("//ann/Projects"), false);
    putLocal(QStringLiteral("bob.txt"), "from bob", at(0), QStringLiteral("Projects"));
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    ASSERT_TRUE(findServer(QStringLiteral("//ann/Projects/bob.txt")));
    ManageMonitorLocalPaths& recorder = t->manageMonitorLocalPaths();
    putLocal(QStringLiteral("bob2.txt"), "second", at(0), QStringLiteral("Projects"));
    recorder.monitorAdd(local(QStringLiteral("bob2.txt"), QStringLiteral("Projects")));
    // The user may not delete ann's items: the deletion records nothing.
    QFile::remove(local(QStringLiteral("bob.txt"), QStringLiteral("Projects")));
    recorder.monitorDelete(local(QStringLiteral("bob.txt"), QStringLiteral("Projects")));
    EXPECT_EQ(monitorRows(QStringLiteral("Projects")), QStringList({"2 bob2.txt"}));
    m_emu.clearRequests();
    EXPECT_EQ(pass(t, true), foldersync::kSyncFinished);
    EXPECT_EQ(monitorRows(QStringLiteral("Projects")), QStringList());
    EXPECT_TRUE(findServer(QStringLiteral("//ann/Projects/bob2.txt")));
    EXPECT_EQ(requests(kDeletePage), 0);
}

// A task that only downloads never deletes on the server: the local deletion
// asks for a full pass, which brings the item back.
TEST_F(SyncRealtimeTest, ADownloadOnlyTaskRestoresALocalDeletion) {
    logOn();
    auto t = task(SyncDirection::ServerToLocal);
    putBoth(QStringLiteral("keep.txt"), "k");
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    QFile::remove(local(QStringLiteral("keep.txt")));
    t->manageMonitorLocalPaths().monitorDelete(local(QStringLiteral("keep.txt")));
    EXPECT_EQ(monitorRows(), QStringList());
    EXPECT_TRUE(t->bFullRunNeeded());
    m_emu.clearRequests();
    SyncTask::setTransfersForTesting(true);
    // The full pass it asked for downloads the item again.
    EXPECT_EQ(pass(t, true), foldersync::kSyncFinished);
    EXPECT_FALSE(t->bFullRunNeeded());
    EXPECT_EQ(vlmtest::readFile(local(QStringLiteral("keep.txt"))), QByteArray("k"));
    EXPECT_EQ(requests(kDeletePage), 0);
    m_emu.clearRequests();
    EXPECT_EQ(pass(t), foldersync::kSyncFinished);
    EXPECT_EQ(requests(QStringLiteral("/file/DF.aspx")) + requests(kDeletePage) + requests(kUploadPage), 0);
}

// A gap in what the watch saw: the recorded rows and the queue go, and the
// next pass is a full one that carries the change made meanwhile.
TEST_F(SyncRealtimeTest, AGapOfTheWatchMakesTheNextPassFull) {
    logOn();
    auto t = task();
    putBoth(QStringLiteral("a.txt"), "a");
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    putLocal(QStringLiteral("b.txt"), "unseen", at(5));
    addRow(ManageMonitorLocalPaths::kMonitorUpload, QStringLiteral("a.txt"), QStringLiteral("a.txt"));
    t->manageMonitorLocalPaths().addMonitorPathObject(
        SCMonitorEventClass(local("a.txt"), SCMonitorEventClass::kModify));
    t->pathMonitorGapDelegate(QStringLiteral("Folder watcher: inotify event queue overflowed"));
    EXPECT_EQ(monitorRows(), QStringList());
    EXPECT_EQ(t->manageMonitorLocalPaths().queuedCount(), 0);
    EXPECT_TRUE(t->bFullRunNeeded());
    EXPECT_TRUE(t->bManualRunning());
    EXPECT_EQ(pass(t, true), foldersync::kSyncFinished);
    EXPECT_TRUE(findServer(S + QStringLiteral("/b.txt")));
    EXPECT_FALSE(t->bFullRunNeeded());
}

// A conflict met by the recorded-changes run: another client changed the
// server file after the last pass, then the user saved it here (later).
// The overwrite type decides on what the server holds now; the losing
// version is kept in the sync cache of its side, with one event line.
TEST_F(SyncRealtimeTest, AConflictInTheRecordedRunFollowsTheOverwriteType) {
    logOn();
    struct Case {
        int overwrite;
        bool uploads;
    };
    const QByteArray web = "edited on the web";
    const QByteArray mine = "edited here, a little later";
    for (const Case& c : {Case{0, true}, Case{1, false}, Case{2, true}}) {
        const QString name = QStringLiteral("T%1").arg(c.overwrite);
        const QString root = QStringLiteral("/Documents/") + name;
        auto t = task(SyncDirection::BothWays, name, root);
        SyncTaskInfo info = t->pTaskInfo();
        info.setNSyncOverwriteType(c.overwrite);
        t->setPTaskInfo(info);
        putServer(QStringLiteral("f.txt"), "base", at(0), root);
        putLocal(QStringLiteral("f.txt"), "base", at(0), name);
        ASSERT_EQ(pass(t), foldersync::kSyncFinished);
        curlUpload(root + QStringLiteral("/f.txt"), web, at(20));
        putLocal(QStringLiteral("f.txt"), mine, at(30), name);
        t->manageMonitorLocalPaths().monitorModify(local(QStringLiteral("f.txt"), name));
        ASSERT_EQ(monitorRows(name), QStringList({"2 f.txt"})) << name.toStdString();

        ASSERT_EQ(pass(t, true), foldersync::kSyncFinished);
        const QByteArray& winner = c.uploads ? mine : web;
        const QByteArray& loser = c.uploads ? web : mine;
        EXPECT_EQ(vlmtest::readFile(local(QStringLiteral("f.txt"), name)), winner) << name.toStdString();
        QString stored = root + QStringLiteral("/f.txt");
        stored.replace(QLatin1Char('/'), QLatin1Char('\\'));
        EXPECT_EQ(vlmtest::readFile(m_emu.storedFilePath(m_emu.normalUser().name, stored)), winner)
            << name.toStdString();
        const QStringList side = c.uploads ? serverTree(root) : localTree(localRoot(name));
        const QString copy = QStringLiteral("/f.txt ") + QString::number(loser.size());
        EXPECT_EQ(side.filter(QStringLiteral("SyncCache_DeletedItem/")).filter(copy).size(), 1)
            << name.toStdString() << ": " << side.join(QLatin1Char(',')).toStdString();
        const QString target = c.uploads ? root + QStringLiteral("/f.txt") : local(QStringLiteral("f.txt"), name);
        EXPECT_EQ(eventLinesWith(QStringLiteral("The version of ") + target + QStringLiteral(" that was replaced")), 1)
            << name.toStdString();
        EXPECT_EQ(monitorRows(name), QStringList()) << name.toStdString();
    }
}

// A recorded edit of a file the table knows, where the server's file was
// edited later, after the last pass: the run compares with what the server
// holds now, in a listed folder as beyond a listing cut at its count (whose
// file the service is asked about), and the overwrite type (the newer wins)
// keeps the server's edit; the edit made here goes to the sync cache. A
// recorded deletion of a file the server changed deletes nothing; an edit
// made here alone is sent.
TEST_F(SyncRealtimeTest, ARecordedEditMeetsWhatTheServerHoldsNowAlsoBeyondACutListing) {
    m_emu.overrideSetting(QStringLiteral("RETURN_MAXSUBPATHCOUNT"), QStringLiteral("5"));
    APISettings::sharedInstance().reset();
    logOn();
    auto t = task();
    // The listing of "big" shows f1 to f5.
    for (int i = 1; i <= 8; ++i) putBoth(QStringLiteral("big/f%1.txt").arg(i), "f" + QByteArray::number(i));
    putBoth(QStringLiteral("small/g.txt"), "g");
    ASSERT_EQ(pass(t), foldersync::kSyncHasError);  // the cut is reported
    ASSERT_TRUE(QFileInfo::exists(local(QStringLiteral("big/f8.txt"))));

    const QByteArray here = "edited here first";
    const QByteArray server = "edited on the server later";
    const QByteArray deletedServer = "edited on the server after its deletion here";
    const QByteArray hereOnly = "edited here alone";
    ManageMonitorLocalPaths& recorder = t->manageMonitorLocalPaths();
    for (const QString& rel : {QStringLiteral("big/f6.txt"), QStringLiteral("small/g.txt")}) {
        putLocal(rel, here, at(10));
        putServer(rel, server, at(20));
        recorder.monitorModify(local(rel));
    }
    ASSERT_TRUE(QFile::remove(local(QStringLiteral("big/f7.txt"))));
    putServer(QStringLiteral("big/f7.txt"), deletedServer, at(20));
    addRow(ManageMonitorLocalPaths::kMonitorDelete, QStringLiteral("big/f7.txt"), QStringLiteral("big/f7.txt"));
    putLocal(QStringLiteral("big/f8.txt"), hereOnly, at(10));
    recorder.monitorModify(local(QStringLiteral("big/f8.txt")));
    ASSERT_EQ(monitorRows().size(), 4);

    pass(t, true);
    EXPECT_EQ(monitorRows(), QStringList());
    for (const QString& rel : {QStringLiteral("big/f6.txt"), QStringLiteral("small/g.txt")}) {
        SCOPED_TRACE(rel.toStdString());
        QString stored = S + QLatin1Char('/') + rel;
        stored.replace(QLatin1Char('/'), QLatin1Char('\\'));
        EXPECT_EQ(vlmtest::readFile(m_emu.storedFilePath(m_emu.normalUser().name, stored)), server);
        EXPECT_EQ(vlmtest::readFile(local(rel)), server);
    }
    EXPECT_EQ(vlmtest::readFile(
                  m_emu.storedFilePath(m_emu.normalUser().name, QStringLiteral("\\Documents\\Work\\big\\f7.txt"))),
              deletedServer);
    EXPECT_EQ(vlmtest::readFile(
                  m_emu.storedFilePath(m_emu.normalUser().name, QStringLiteral("\\Documents\\Work\\big\\f8.txt"))),
              hereOnly);
    EXPECT_EQ(lostContents({here, server, deletedServer, hereOnly}), QStringList());
    m_emu.expectNoViolations();
    APISettings::sharedInstance().reset();
}

// ------------------------------------------------------------ the server poll

// The poll asks at most every max(30 s, the server's minimum), never less
// often than every 360 s, and measures from its last answer, whatever the
// clock did meanwhile.
TEST_F(SyncRealtimeTest, TheServerPollAsksAtTheServersPace) {
    logOn();
    ASSERT_EQ(FMGlobalFunction::createServerDir(S, true), KespNoError);
    FolderDetailInfo detail;
    ASSERT_EQ(TransferApiUtil::GetFolderDetailInfo(S, 0, &detail), KespNoError);
    QDateTime now = m_base;
    foldersync::SyncClock::setForTesting([&now] { return now; });
    struct Case {
        const char* minimum;
        int interval;
    };
    for (const Case& c : {Case{"10", 30}, Case{"45", 45}, Case{"600", 360}}) {
        m_emu.overrideSetting("RETURN_MININTERTIME", c.minimum);
        APISettings::sharedInstance().reset();
        now = m_base;
        SyncTaskInfo info;
        info.setTaskName(QStringLiteral("Poll"));
        info.setServerPath(S);
        info.setLastRefreshSvrPathDate(detail.modifyDate());
        auto t = std::make_shared<SyncTask>();
        t->setPTaskInfo(info);
        m_emu.clearRequests();
        // Two rounds: from the task's birth, then from the first answer.
        for (int round = 1; round <= 2; ++round) {
            now = m_base.addSecs(qint64(round) * c.interval - 1);
            EXPECT_FALSE(t->isEnableRefreshSvrPath()) << c.minimum;
            EXPECT_EQ(requests(kDetailPage), round - 1) << c.minimum << " round " << round;
            now = now.addSecs(1);
            EXPECT_FALSE(t->isEnableRefreshSvrPath()) << c.minimum;  // unchanged folder
            EXPECT_EQ(requests(kDetailPage), round) << c.minimum << " round " << round;
        }
        // The clock set back an hour: the poll does not wait for it to catch up.
        now = now.addSecs(-3600);
        t->isEnableRefreshSvrPath();
        EXPECT_EQ(requests(kDetailPage), 3) << c.minimum;
    }
}

// YES only for a folder modified after the last full compare; failures
// are written once every 30th time in a row.
TEST_F(SyncRealtimeTest, TheServerPollSeesAChangedFolderAndReportsEveryThirtiethFailure) {
    logOn();
    m_emu.overrideSetting("RETURN_MININTERTIME", "10");
    APISettings::sharedInstance().reset();
    QDateTime now = m_base;
    foldersync::SyncClock::setForTesting([&now] { return now; });
    auto t = task();
    putBoth(QStringLiteral("a.txt"), "a");
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    FolderDetailInfo detail;
    ASSERT_EQ(TransferApiUtil::GetFolderDetailInfo(S, 0, &detail), KespNoError);
    // The pass recorded the folder's time: nothing changed since.
    EXPECT_EQ(t->pTaskInfo().lastRefreshSvrPathDate(), detail.modifyDate());
    const auto poll = [&](const QDateTime& lastCompare) {
        SyncTaskInfo info = t->pTaskInfo();
        info.setLastRefreshSvrPathDate(lastCompare);
        t->setPTaskInfo(info);
        now = now.addSecs(30);
        return t->isEnableRefreshSvrPath();
    };
    EXPECT_FALSE(poll(detail.modifyDate()));
    EXPECT_TRUE(poll(detail.modifyDate().addSecs(-10)));
    EXPECT_FALSE(poll(detail.modifyDate().addSecs(10)));

    // The scheduler: a real-time task whose server folder changed is due,
    // and the full pass it gets brings the server's new file.
    putServer(QStringLiteral("new.txt"), "from the web", at(5));
    SyncTaskInfo info = t->pTaskInfo();
    info.setLastRefreshSvrPathDate(detail.modifyDate().addSecs(-10));
    info.setMTaskState(foldersync::kSyncFinished);
    t->setPTaskInfo(info);
    t->setBStartRealTimeTaskByLogon(true);
    now = now.addSecs(30);
    {
        foldersync::ManageSyncTask manager;
        EXPECT_TRUE(manager.nowDating(t));
    }
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    EXPECT_TRUE(QFileInfo::exists(local(QStringLiteral("new.txt"))));
    now = now.addSecs(30);
    EXPECT_FALSE(t->isEnableRefreshSvrPath());

    // The service cannot be reached: 29 failures write nothing, the 30th
    // one line, and the count starts again.
    setStrings({{"SyncTaskErrorFolderInfo", "Poll of %@ failed: %@"}});
    const QString line = QStringLiteral("Poll of ") + S + QStringLiteral(" failed");
    m_emu.failWithHttp500(kDetailPage);
    m_emu.clearRequests();
    now = now.addSecs(30);  // the interval since the last answer first
    for (int i = 1; i <= 59; ++i) {
        now = now.addSecs(2);
        EXPECT_FALSE(t->isEnableRefreshSvrPath());
        EXPECT_EQ(eventLinesWith(line), i < 30 ? 0 : 1) << i;
    }
    EXPECT_EQ(requests(kDetailPage), 59);
    m_emu.clearFaults();
}

// What another client changes below a real-time task's server folder moves
// the folder's time, as the service's folders do: the poll sees it and the
// pass that follows brings the file down.
TEST_F(SyncRealtimeTest, AServerChangeBelowTheFolderComesDownInARealTimeTask) {
    logOn();
    m_emu.overrideSetting("RETURN_MININTERTIME", "10");
    APISettings::sharedInstance().reset();
    QDateTime now = m_base;
    foldersync::SyncClock::setForTesting([&now] { return now; });
    auto t = task();
    putBoth(QStringLiteral("sub/a.txt"), "a");
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    now = now.addSecs(30);
    EXPECT_FALSE(t->isEnableRefreshSvrPath());

    // A minute later on the service's clock, another client uploads.
    m_emu.advanceClock(60);
    curlUpload(S + QStringLiteral("/sub/b.txt"), "from the web", at(5));
    now = now.addSecs(30);
    {
        foldersync::ManageSyncTask manager;
        EXPECT_TRUE(manager.nowDating(t));
    }
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    EXPECT_EQ(vlmtest::readFile(local(QStringLiteral("sub/b.txt"))), QByteArray("from the web"));
    now = now.addSecs(30);
    EXPECT_FALSE(t->isEnableRefreshSvrPath());
}

// ------------------------------------------------------------ a real watch

TEST_F(SyncRealtimeTest, ARealWatchRecordsWhatTheShellDoes) {
    logOn();
    auto t = task();
    putBoth(QStringLiteral("old.txt"), "o");
    putBoth(QStringLiteral("victim.txt"), "v");
    putBoth(QStringLiteral("doc.txt"), "d1");
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    const QString outside = m_home.path() + QStringLiteral("/outside");
    QDir().mkpath(outside + QStringLiteral("/tree/sub"));
    ASSERT_TRUE(vlmtest::writeFile(outside + QStringLiteral("/tree/sub/c.txt"), "copied"));
    ASSERT_TRUE(vlmtest::writeFile(outside + QStringLiteral("/in.txt"), "moved in"));

    t->createWatchLocalEvent();
    ASSERT_TRUE(waitFor([&] { return t->isWatching(); }, 10000));
    const QString r = localRoot();
    const QString script =
        QStringLiteral(
            "set -e; cd '%1'; touch new.txt; mkdir -p deep/er; echo x > deep/er/f.txt; mv old.txt renamed.txt; "
            "mv '%2/in.txt' in.txt; rm victim.txt; cp -r '%2/tree' tree; "
            "python3 -c \"import os; open('.doc.swp','w').write('d2 saved'); os.replace('.doc.swp','doc.txt')\"")
            .arg(r, outside);
    ASSERT_EQ(vlmtest::runCommand(script), 0);
    const QStringList expected = {"2 deep/er/f.txt",  "2 doc.txt",    "2 in.txt", "2 new.txt",
                                  "2 tree/sub/c.txt", "5 victim.txt", "7 old.txt"};
    QStringList seen;
    const bool recorded = waitFor(
        [&] {
            seen = monitorRows();
            seen.sort();
            return seen == expected;
        },
        20000);
    EXPECT_TRUE(recorded) << seen.join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(findServer(S + QStringLiteral("/deep/er")));
    t->stopWatchEvent();
    EXPECT_FALSE(t->isWatching());

    SyncTask::setTransfersForTesting(true);
    ASSERT_EQ(pass(t, true), foldersync::kSyncFinished);
    EXPECT_EQ(monitorRows(), QStringList());
    // The version the save replaced is kept in the server's sync cache.
    QStringList server = serverTree(S);
    const QStringList cached = server.filter(QStringLiteral("SyncCache_DeletedItem/"));
    EXPECT_EQ(cached.filter(QStringLiteral("/doc.txt 2")).size(), 1) << cached.join(QLatin1Char(',')).toStdString();
    for (const QString& item : cached) server.removeAll(item);
    server.removeAll(QStringLiteral("SyncCache_DeletedItem/"));
    EXPECT_EQ(server, QStringList({"deep/", "deep/er/", "deep/er/f.txt 2", "doc.txt 8", "in.txt 8", "new.txt 0",
                                   "renamed.txt 1", "tree/", "tree/sub/", "tree/sub/c.txt 6"}));
    m_emu.clearRequests();
    ASSERT_EQ(pass(t, true), foldersync::kSyncFinished);
    EXPECT_EQ(requests(kEditFilePage) + requests(kDeletePage) + requests(kUploadPage), 0);
}

// The stop ends a recorder that is scanning a large folder at once: it
// returns with the scan cut short, not waited out.
TEST_F(SyncRealtimeTest, StoppingTheWatchEndsALargeScanPartWay) {
    logOn();
    auto t = task();
    const QString big = m_home.path() + QStringLiteral("/big");
    QDir().mkpath(big);
    for (int i = 0; i < 10000; ++i) {
        QFile file(big + QStringLiteral("/f%1.txt").arg(i));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    t->createWatchLocalEvent();
    ASSERT_TRUE(waitFor([&] { return t->isWatching(); }, 10000));
    ASSERT_TRUE(QDir().rename(big, local(QStringLiteral("big"))));
    ASSERT_TRUE(waitFor([&] { return !monitorRows().isEmpty(); }, 20000));
    t->stopWatchEvent();
    EXPECT_FALSE(t->manageMonitorLocalPaths().isChangeThreadRunning());
    EXPECT_LT(monitorRows().size(), 10000);
}

}  // namespace
