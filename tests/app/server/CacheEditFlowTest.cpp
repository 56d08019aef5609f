// Editing a server file end to end: the server pane's double-click, the real
// transfer queue, lock list and open-file cache watch against the emulator.
// The editors are python3 scripts saving as editors do; each save must reach
// the server once, with the copy's bytes.
#include "ServerPaneFixture.h"

#include "queue/FMTaskListController.h"
#include "queue/FMTransferController.h"
#include "server/EditFileConflict.h"
#include "server/ManageFileLockList.h"
#include "server/MonitorOpenFileCachePath.h"
#include "server/ServerCachePath.h"

#include "shell/FMGlobalFunction.h"
#include "shell/NeighbourStandIns.h"
#include "shell/UnsavableNames.h"
#include "sync/ManageSyncTask.h"

#include <FileNameOfCharacterMapping.h>
#include <LoadString.h>
#include <StringFormat.h>

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

class CacheEditFlowTest : public vlmtest::ServerPaneFixture {
protected:
    void SetUp() override {
        ServerPaneFixture::SetUp();
        FMLoopController::setPauseAfterModalForTesting(0);
        logOn(m_emu.normalUser());
        m_list = std::make_unique<queue::FMTaskListController>();
        m_controller = std::make_unique<queue::FMTransferController>(*m_list);
        m_locks = std::make_shared<server::ManageFileLockList>();
        m_locks->setBSupportLock(true);
        Neighbours n = Neighbours::current();
        n.transferController = std::shared_ptr<FMTransferController>(m_controller.get(), [](FMTransferController*) {});
        n.taskListController = std::shared_ptr<FMTaskListController>(m_list.get(), [](FMTaskListController*) {});
        n.fileLockList = m_locks;
        n.openFileCacheMonitor = monitor;
        Neighbours::install(n);
        m_controller->loadHistory();
        m_locks->createWatingThread();
        monitor->createWatchEvent();
        ASSERT_FALSE(monitor->watchedFolder().isEmpty());
        server::setEditFileConflictPrompt([this](const QString& message) {
            prompts << message;
            return answers.isEmpty() ? 4 : answers.takeFirst();
        });
    }
    void TearDown() override {
        server::setEditFileConflictPrompt(nullptr);
        monitor->stopWatchEvent();
        m_locks->logOff();
        if (m_controller) {
            m_controller->stopTranferThread();
            m_controller->stopCalSpeedThread();
            for (QThread* thread :
                 {m_controller->uploadThread(), m_controller->downloadThread(), m_controller->calSpeedThread()})
                if (thread) vlmtest::waitUntil([thread] { return thread->isFinished(); }, 30000);
        }
        Neighbours n = Neighbours::current();
        n.openFileCacheMonitor = nullptr;
        Neighbours::install(n);
        ServerPaneFixture::TearDown();
    }

    // Double-clicks the row of the path in the shown folder.
    void doubleClick(const QString& path) {
        const int row = pane->findRowIndexByPath(path);
        ASSERT_GE(row, 0) << path.toStdString();
        pane->setClickedRow(row);
        pane->doubleClickAction();
    }
    // Shows the file's folder, double-clicks the file and waits until its
    // cached copy (`file`) has been opened.
    void openCopy(const QString& path, QString& file) {
        show(path.left(path.lastIndexOf(QLatin1Char('/'))));
        doubleClick(path);
        file = server::cachePathOfServerPath(path);
        ASSERT_TRUE(vlmtest::waitUntil([&] { return presenter.openedLocalFiles().contains(file); }, 60000));
    }
    // The same, then the watch has handled the download's own events.
    void openCopyAndSettle(const QString& path, QString& file) {
        ASSERT_NO_FATAL_FAILURE(openCopy(path, file));
        settleWatch();
    }
    // Another user's newer version of ann's "/Projects/plan.txt" put on the
    // server (two minutes ahead); `bobs` holds its bytes.
    void placeNewerPlan(QString& bobs) {
        bobs = m_home.path() + QStringLiteral("/bobs-plan.txt");
        ASSERT_TRUE(vlmtest::writeFile(bobs, "bob's newer plan"));
        ASSERT_NE(m_emu.placeFile(QStringLiteral("ann"), QStringLiteral("\\Projects\\plan.txt"), bobs,
                                  QDateTime::currentDateTimeUtc().addSecs(120)),
                  0u);
    }
    int uploadsEnded(const QString& local) {
        return int(fakes.trace.calls().count(QStringLiteral("sync.finishedUploadOpenRemoteFileChacePath:") + local +
                                             QLatin1Char(':') + serverPathOf(local)));
    }
    static QString serverPathOf(const QString& local) { return server::serverPathOfCachePath(local); }
    // Every event the watch has had so far handled: a file of its own made
    // and seen (".part": never uploaded).
    void settleWatch() {
        const quint64 before = monitor->handledEvents();
        const QString mark = FMGlobalFunction::getCacheFolder() + QStringLiteral("/storage/mark%1.part").arg(++m_marks);
        ASSERT_TRUE(vlmtest::writeFile(mark, "m"));
        ASSERT_TRUE(vlmtest::waitUntil([&] { return monitor->handledEvents() > before; }, 20000));
        QFile::remove(mark);
    }
    bool storedEquals(const QString& servicePath, const QString& local) {
        const QString stored = m_emu.storedFilePath(QStringLiteral("ann"), servicePath);
        return !stored.isEmpty() && vlmtest::readFile(stored) == vlmtest::readFile(local);
    }
    // Runs a python3 editor's save of the file.
    static void save(const QString& script, const QString& file) {
        ASSERT_EQ(vlmtest::runCommand(QStringLiteral("python3 -c \"%1\" '%2'").arg(script, file)), 0)
            << script.toStdString();
    }
    QString sqlite(const QString& query) {
        QByteArray out;
        EXPECT_EQ(
            vlmtest::runCommand(
                QStringLiteral("sqlite3 '%1' \"%2\"").arg(FMGlobalFunction::getOpenRemoteFileCacheDBPath(), query),
                &out),
            0);
        return QString::fromUtf8(out).trimmed();
    }

    std::shared_ptr<server::MonitorOpenFileCachePath> monitor = std::make_shared<server::MonitorOpenFileCachePath>();
    QStringList prompts;
    QList<int> answers;
    std::unique_ptr<queue::FMTaskListController> m_list;
    std::unique_ptr<queue::FMTransferController> m_controller;
    std::shared_ptr<server::ManageFileLockList> m_locks;
    int m_marks = 0;
};

TEST_F(CacheEditFlowTest, OpenedFileIsLockedAndEachEditorsSaveUploadsOnce) {
    const QString plan = QStringLiteral("/Projects/plan.txt");
    QString file;
    ASSERT_NO_FATAL_FAILURE(openCopy(plan, file));
    ASSERT_TRUE(vlmtest::waitUntil([&] { return m_locks->isLockFile(plan) == 1; }, 30000));
    EXPECT_EQ(vlmtest::readFile(file), QByteArray("the plan"));
    EXPECT_EQ(sqlite(QStringLiteral("select SvrPath, typeof(LocalModidfyTime), typeof(SvrModifyTime) from "
                                    "RemoteCacheTable")),
              plan + QStringLiteral("|real|real"));
    EXPECT_EQ(sqlite(QStringLiteral("pragma user_version")), QStringLiteral("1"));
    // The download's own ".part" and rename uploaded nothing.
    settleWatch();
    EXPECT_EQ(uploadsEnded(file), 0);

    const QString dir = QFileInfo(file).absolutePath();
    const QStringList editors = {
        // A temporary file in the same folder renamed over the file.
        QStringLiteral("import os,sys; p=sys.argv[1]; t=p+'.tmp4711'; open(t,'w').write('saved by rename'); "
                       "os.rename(t,p)"),
        // A write in place.
        QStringLiteral("import sys; f=open(sys.argv[1],'r+'); f.seek(0); f.write('written in place!'); "
                       "f.truncate(); f.close()"),
        // A hidden temporary file renamed over the file.
        QStringLiteral("import os,sys; p=sys.argv[1]; d,n=os.path.split(p); t=os.path.join(d,'.'+n+'.swp'); "
                       "open(t,'w').write('saved from a hidden file'); os.rename(t,p)"),
    };
    int expected = 0;
    for (const QString& editor : editors) {
        SCOPED_TRACE(editor.toStdString());
        save(editor, file);
        ++expected;
        ASSERT_TRUE(vlmtest::waitUntil([&] { return uploadsEnded(file) >= expected; }, 60000));
        EXPECT_TRUE(storedEquals(QStringLiteral("\\Projects\\plan.txt"), file));
        settleWatch();
        EXPECT_EQ(uploadsEnded(file), expected);
    }
    EXPECT_TRUE(prompts.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/plan.txt.tmp4711")));
    m_emu.expectNoViolations();
}

TEST_F(CacheEditFlowTest, AnotherUsersNewerVersionIsNeverOverwrittenSilently) {
    QString file;
    ASSERT_NO_FATAL_FAILURE(openCopyAndSettle(QStringLiteral("/Projects/plan.txt"), file));
    // bob uploads a newer version meanwhile.
    QString bobs;
    ASSERT_NO_FATAL_FAILURE(placeNewerPlan(bobs));
    answers << server::kConflictNothing;
    save(QStringLiteral("import sys; open(sys.argv[1],'w').write('ann edits')"), file);
    ASSERT_TRUE(vlmtest::waitUntil([&] { return !prompts.isEmpty(); }, 30000));
    settleWatch();
    EXPECT_EQ(uploadsEnded(file), 0);
    EXPECT_TRUE(storedEquals(QStringLiteral("\\Projects\\plan.txt"), bobs));
    // Saved again, ann keeps her copy: it goes up.
    answers << server::kConflictKeepLocal;
    save(QStringLiteral("import sys; open(sys.argv[1],'w').write('ann edits, kept')"), file);
    ASSERT_TRUE(vlmtest::waitUntil([&] { return uploadsEnded(file) == 1; }, 60000));
    EXPECT_EQ(prompts.size(), 2);
    EXPECT_TRUE(storedEquals(QStringLiteral("\\Projects\\plan.txt"), file));
    m_emu.expectNoViolations();
}

TEST_F(CacheEditFlowTest, ReadOnlyShareCopyHasNoWriteBitsAndNoLock) {
    const QString song = QStringLiteral("//bob/Music/song.mp3");
    QString file;
    ASSERT_NO_FATAL_FAILURE(openCopy(song, file));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    settleWatch();
    EXPECT_EQ(m_locks->isLockFile(song), 0);
    m_emu.expectNoViolations();
}

TEST_F(CacheEditFlowTest, EditsBelowAServerDownloadsFolderUpload) {
    const QString source = m_home.path() + QStringLiteral("/n.txt");
    ASSERT_TRUE(vlmtest::writeFile(source, "note"));
    ASSERT_NE(m_emu.placeFile(QStringLiteral("ann"), QStringLiteral("\\Downloads\\n.txt"), source,
                              QDateTime::currentDateTimeUtc().addSecs(-3600)),
              0u);
    ASSERT_EQ(tree().RefreshSvrPath(QStringLiteral("/"), false), KespNoError);
    QString file;
    ASSERT_NO_FATAL_FAILURE(openCopyAndSettle(QStringLiteral("/Downloads/n.txt"), file));
    save(QStringLiteral("import sys; open(sys.argv[1],'w').write('note, edited')"), file);
    ASSERT_TRUE(vlmtest::waitUntil([&] { return uploadsEnded(file) == 1; }, 60000));
    EXPECT_TRUE(storedEquals(QStringLiteral("\\Downloads\\n.txt"), file));
    m_emu.expectNoViolations();
}

TEST_F(CacheEditFlowTest, OldListingIsRefreshedOnDoubleClick) {
    m_bundle.updateSettings({{QStringLiteral("AutoRefreshTime"), QStringLiteral("1")}});
    m_emu.folderTimesFollow(true);
    show(QStringLiteral("/Projects"));
    show(QStringLiteral("/"));
    std::shared_ptr<PathInfo> listed;
    ASSERT_EQ(tree().FindPath(QStringLiteral("/Projects"), listed, false), KespNoError);
    ASSERT_TRUE(listed);
    const QDateTime listedTime = listed->modifyTime();
    const QString source = m_home.path() + QStringLiteral("/late.txt");
    ASSERT_TRUE(vlmtest::writeFile(source, "late"));
    // Folder times have whole seconds: the placement must fall in a later
    // second than the listing, or the folder looks unchanged.
    m_emu.advanceClock(2);
    ASSERT_NE(m_emu.placeFile(QStringLiteral("ann"), QStringLiteral("\\Projects\\late.txt"), source,
                              QDateTime::currentDateTimeUtc()),
              0u);
    // The listing of /Projects is older than the setting's second.
    std::shared_ptr<PathInfo> projects;
    ASSERT_EQ(tree().FindPath(QStringLiteral("/Projects"), projects, false), KespNoError);
    ASSERT_TRUE(projects);
    projects->setLastRefreshDate(QDateTime::currentDateTimeUtc().addSecs(-60));
    // The folder's record as its listing left it (a listing of its parent
    // meanwhile may have brought the new time without the new file).
    projects->setModifyTime(listedTime);
    doubleClick(QStringLiteral("/Projects"));
    EXPECT_EQ(pane->currentDirectory(), QStringLiteral("/Projects"));
    EXPECT_TRUE(shownPaths().contains(QStringLiteral("/Projects/late.txt"))) << shownPaths().join(',').toStdString();
    m_emu.expectNoViolations();
}

// Server files whose names a download cannot save, as a folder download
// and a chosen item refuse them: no local name ("..", ".", NUL inside),
// "\\" here (the token of "\\"), control characters, over 255 bytes, or a
// character the service refuses in names stored as it stands (no request
// reaches it). A double-click refuses each with a notice naming it, and
// nothing is queued, fetched or written.
TEST_F(CacheEditFlowTest, AFileWhoseNameCannotBeSavedIsRefusedByName) {
    const quint64 projects = m_emu.folderId(QStringLiteral("ann"), QStringLiteral("\\Projects"));
    ASSERT_NE(projects, 0u);
    std::string twoByte;
    for (int i = 0; i < 128; ++i) twoByte += "\xc3\xa9";
    std::vector<std::string> names = {"..",
                                      ".",
                                      std::string("n\0ul.txt", 8),
                                      "a_-BslAb.txt",
                                      ".._-BslA.._-BslAx",
                                      "new\nline.txt",
                                      "tab\tbed.txt",
                                      "del\x7f.txt",
                                      "esc\x1b[31m.txt",
                                      std::string(252, 'n') + ".txt",
                                      twoByte + ".txt"};
    for (const char* c : {"\"", ":", "*", "?", "|", "<", ">"}) names.push_back(std::string("q") + c + "q.txt");
    for (const std::string& name : names)
        ASSERT_NE(
            m_emu.placeRawItem(QStringLiteral("ann"), projects, name, false, "evil", QDateTime::currentDateTimeUtc()),
            0u);
    show(QStringLiteral("/Projects"));
    const QString cache = FMGlobalFunction::getCacheFolder();
    const auto listing = [&cache] {
        QByteArray out;
        vlmtest::runCommand(QStringLiteral("find '%1' | sort").arg(cache), &out);
        return out;
    };
    const QByteArray before = listing();
    for (const std::string& raw : names) {
        // As the listing names it here.
        const QString name = FileNameOfCharacterMapping::shareFileNameMap().mappingLocalName(
            QString::fromUtf8(raw.data(), qsizetype(raw.size())));
        SCOPED_TRACE(UnsavableNames::shownName(name).toStdString());
        std::shared_ptr<FileAttributeNode> target;
        for (const std::shared_ptr<FileAttributeNode>& n : pane->currentContents())
            if (n && n->name() == name) target = n;
        ASSERT_TRUE(target) << shownPaths().join(',').toStdString();
        const size_t shown = presenter.shown().size();
        presenter.answer(0);  // OK
        doubleClick(target->filePath());
        ASSERT_EQ(presenter.shown().size(), shown + 1);
        EXPECT_EQ(presenter.shown().back().informative,
                  stringWithFormat(LoadString::GetValueByKey(QStringLiteral("msgNameCannotBeSaved"), QString()),
                                   {UnsavableNames::shownName(name)}));
    }
    EXPECT_EQ(m_list->getTaskCount(), 0);
    EXPECT_EQ(listing(), before);
}

TEST_F(CacheEditFlowTest, LogOffWaitsForARunningCheck) {
    // The check of a save waits in the conflict dialog while log-off stops
    // the watch: the sync manager's stop returns only once it has ended.
    QString file;
    ASSERT_NO_FATAL_FAILURE(openCopyAndSettle(QStringLiteral("/Projects/plan.txt"), file));
    QString bobs;
    ASSERT_NO_FATAL_FAILURE(placeNewerPlan(bobs));
    foldersync::ManageSyncTask sync;
    std::atomic<bool> stopped{false};
    std::thread logOff;
    bool checkedWhileOpen = false;
    // The dialog (GUI thread) starts the log-off and answers only after a
    // while: the log-off must still be waiting then.
    server::setEditFileConflictPrompt([&](const QString&) {
        EXPECT_FALSE(monitor->isFinishCactchMonitor());
        logOff = std::thread([&] {
            sync.stopDoScheduleTaskThread();
            stopped = true;
        });
        vlmtest::waitUntil([] { return false; }, 500);
        EXPECT_FALSE(stopped.load());
        checkedWhileOpen = true;
        return int(server::kConflictNothing);
    });
    save(QStringLiteral("import sys; open(sys.argv[1],'w').write('ann edits')"), file);
    ASSERT_TRUE(vlmtest::waitUntil([&] { return stopped.load(); }, 60000));
    logOff.join();
    EXPECT_TRUE(checkedWhileOpen);
    EXPECT_TRUE(monitor->isFinishCactchMonitor());
    m_emu.expectNoViolations();
}

}  // namespace
