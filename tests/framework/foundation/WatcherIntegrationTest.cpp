// The folder watcher end to end on a temporary folder: shell commands change
// the tree, the owner receives the classified records.
//
// Every item here is less than 180 s old, so a change to an existing file is
// reported as an addition; the modify kind is covered by WatcherClassifyTest.
// Older items are made by a file-system oracle that ages chosen names.
#include <EventWaiter.h>
#include <ManagerSCEvent.h>
#include <TestHome.h>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

void PrintTo(const SCMonitorEventClass& r, std::ostream* os);

namespace {

using K = SCMonitorEventClass;

class WatcherIntegrationTest : public ::testing::Test, public getModifyPathByWatchProtocol {
protected:
    void SetUp() override {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "test_foundation";
            static char* argv[] = {name, nullptr};
            m_app = std::make_unique<QCoreApplication>(argc, argv);
        }
        ASSERT_TRUE(m_dir.isValid());
        m_root = m_dir.path() + "/root";
        ASSERT_TRUE(QDir().mkpath(m_root));
        ASSERT_TRUE(QDir().mkpath(m_dir.path() + "/outside"));
        m_watcher.set_delegate(this);
    }

    void TearDown() override {
        m_watcher.stopMonitor(true);
        m_watcher.clearEventsClass();
    }

    void pathMonitorWatchDelegate(const SCMonitorEventClass& event) override {
        m_records.push_back(event);
        if (m_onRecord) m_onRecord(event);
        m_waiter.wake();
    }

    void watch(bool oneLayer = false) {
        m_watcher.setupEventListener(m_root, oneLayer);
        ASSERT_NE(m_watcher.events(), nullptr);
        ASSERT_TRUE(m_watcher.events()->isWatchingPaths());
    }

    void sh(const QString& command) {
        ASSERT_EQ(vlmtest::runCommand("cd '" + m_dir.path() + "' && " + command), 0) << command.toStdString();
    }

    QString p(const QString& relative) const { return m_dir.path() + "/" + relative; }

    bool has(const K& record) const { return std::find(m_records.begin(), m_records.end(), record) != m_records.end(); }

    // Runs the event loop until the records hold every expected one, or the
    // time is up.
    bool waitFor(const std::vector<K>& expected) {
        return waitUntil(
            [&] { return std::all_of(expected.begin(), expected.end(), [&](const K& r) { return has(r); }); });
    }

    bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
        return m_waiter.waitUntil(done, timeoutMs);
    }

    void expectRecords(const std::vector<K>& expected) {
        EXPECT_TRUE(waitFor(expected)) << ::testing::PrintToString(m_records);
    }

    // A change that must be reported: once it is, what came before it has
    // had its chance.
    void sentinel() {
        static int n = 0;
        const QString name = QString("root/sentinel%1").arg(++n);
        sh("touch " + name);
        ASSERT_TRUE(waitFor({K(p(name), K::kAdd)})) << ::testing::PrintToString(m_records);
    }

    std::vector<K> recordsAbout(const QString& path) const {
        std::vector<K> out;
        for (const K& r : m_records)
            if (r.originalPath == path || r.sourcePath == path) out.push_back(r);
        return out;
    }

    std::unique_ptr<QCoreApplication> m_app;
    vlmtest::TestHome m_home;
    QTemporaryDir m_dir;
    QString m_root;
    ManagerSCEvent m_watcher;
    std::vector<K> m_records;
    std::function<void(const K&)> m_onRecord;
    vlmtest::EventWaiter m_waiter;
};

TEST_F(WatcherIntegrationTest, CopyIn) {
    sh("echo data > outside/src");
    watch();
    sh("cp outside/src root/copied");
    expectRecords({K(p("root/copied"), K::kAdd)});
    for (const K& r : recordsAbout(p("root/copied"))) EXPECT_EQ(r.monitorEvents, K::kAdd);
}

TEST_F(WatcherIntegrationTest, TouchNewAndExisting) {
    sh("touch root/existing");
    watch();
    sh("touch root/new root/existing");
    expectRecords({K(p("root/new"), K::kAdd), K(p("root/existing"), K::kAdd)});
}

TEST_F(WatcherIntegrationTest, RenameInPlace) {
    sh("touch root/a");
    watch();
    sh("mv root/a root/b");
    expectRecords({K(p("root/a"), p("root/b"), K::kRename)});
    EXPECT_EQ(m_records.size(), 1u) << ::testing::PrintToString(m_records);
}

TEST_F(WatcherIntegrationTest, MoveIntoSubfolder) {
    sh("touch root/a && mkdir root/sub");
    watch();
    sh("mv root/a root/sub/");
    expectRecords({K(p("root/a"), p("root/sub/a"), K::kMove)});
    EXPECT_EQ(m_records.size(), 1u) << ::testing::PrintToString(m_records);
}

TEST_F(WatcherIntegrationTest, RemoveFileAndFolder) {
    sh("touch root/a && mkdir -p root/d/e");
    watch();
    sh("rm root/a && rm -r root/d");
    expectRecords({K(p("root/a"), K::kDelete), K(p("root/d"), K::kDelete), K(p("root/d/e"), K::kDelete)});
    for (const K& r : m_records) EXPECT_EQ(r.monitorEvents, K::kDelete) << r.originalPath.toStdString();
}

TEST_F(WatcherIntegrationTest, NewFolderTreeThenFilesInside) {
    watch();
    sh("mkdir -p root/x/y/z && touch root/x/y/z/f1 root/x/y/z/f2");
    expectRecords({K(p("root/x"), K::kAdd), K(p("root/x/y"), K::kAdd), K(p("root/x/y/z"), K::kAdd),
                   K(p("root/x/y/z/f1"), K::kAdd), K(p("root/x/y/z/f2"), K::kAdd)});
    // The new folders are watched from now on.
    sh("touch root/x/y/z/f3");
    expectRecords({K(p("root/x/y/z/f3"), K::kAdd)});
}

TEST_F(WatcherIntegrationTest, MovesOutOfAndIntoTheTree) {
    sh("touch root/leaving outside/arriving && mkdir -p outside/folder/inner");
    watch();
    sh("mv root/leaving outside/ && mv outside/arriving root/ && mv outside/folder root/");
    expectRecords({K(p("root/leaving"), K::kDelete), K(p("root/arriving"), K::kAdd), K(p("root/folder"), K::kAdd)});
    // The folder that came in is watched with what is below it.
    sh("touch root/folder/inner/f");
    expectRecords({K(p("root/folder/inner/f"), K::kAdd)});
}

// The disk, except that items whose name begins with "old" were created long
// ago (the kernel gives every item made here a birth time of now).
class AgedFileSystem : public SCFileSystemOracle {
public:
    bool isExistPath(const QString& path) const override { return m_disk.isExistPath(path); }
    bool isFolderPath(const QString& path) const override { return m_disk.isFolderPath(path); }
    std::optional<double> creationAgeSeconds(const QString& path) const override {
        const std::optional<double> age = m_disk.creationAgeSeconds(path);
        if (age && path.mid(path.lastIndexOf('/') + 1).startsWith(QLatin1String("old"))) return 3600.0;
        return age;
    }

private:
    SCDiskFileSystem m_disk;
};

// Items older than the 180 s of a new item, moved in from outside the tree,
// are added wherever they stand in a batch; a folder's contents then come
// with it.
TEST_F(WatcherIntegrationTest, OldItemsMovedInAreAdded) {
    sh("mkdir -p outside/oldFolder/inner root/sub && touch outside/oldFirst outside/oldLast root/gone "
       "outside/oldFolder/inner/f");
    AgedFileSystem aged;
    watch();
    m_watcher.events()->setFileSystemOracle(&aged);
    // First of the batch, followed by a change elsewhere and by a deletion in
    // its own folder.
    sh("mv outside/oldFolder root/ && touch root/sub/new && mv outside/oldFirst root/ && rm root/gone");
    expectRecords({K(p("root/oldFolder"), K::kAdd), K(p("root/sub/new"), K::kAdd), K(p("root/oldFirst"), K::kAdd),
                   K(p("root/gone"), K::kDelete)});
    // Last of the batch.
    sh("touch root/sub/other && mv outside/oldLast root/");
    expectRecords({K(p("root/sub/other"), K::kAdd), K(p("root/oldLast"), K::kAdd)});
    for (const K& r : m_records) EXPECT_NE(r.monitorEvents, K::kModify) << r.originalPath.toStdString();
}

// A burst far beyond the kernel's queue (16,384 events by default), made
// while the watching thread does nothing but make it: the source's own reader
// drains the queue meanwhile. Every file is reported, once, as added. (On
// tmpfs where there is one: a disk makes and removes the files slowly.)
TEST_F(WatcherIntegrationTest, BurstOfAHundredThousandNewFilesIsReportedWhole) {
    constexpr int kFolders = 1000, kFiles = 100000;
    const bool shm = QFileInfo(QStringLiteral("/dev/shm")).isWritable();
    QTemporaryDir dir(shm ? QStringLiteral("/dev/shm/velmora-burst-XXXXXX") : QString());
    ASSERT_TRUE(dir.isValid());
    QStringList folders;  // ten top folders holding the rest
    for (int i = 0; i < kFolders; ++i) {
        folders.append(i < 10 ? QString("%1/t%2").arg(dir.path()).arg(i)
                              : QString("%1/t%2/f%3").arg(dir.path()).arg(i % 10).arg(i));
        ASSERT_TRUE(QDir().mkpath(folders.back()));
    }
    m_watcher.setupEventListener(dir.path(), false);
    ASSERT_TRUE(m_watcher.events() && m_watcher.events()->isWatchingPaths());
    m_records.reserve(kFiles + 1);
    std::vector<QByteArray> paths;
    paths.reserve(kFiles);
    for (int i = 0; i < kFiles; ++i)
        paths.push_back(QFile::encodeName(QString("%1/n%2").arg(folders[i % kFolders]).arg(i)));
    // Opened for reading only: one creation event per file, nothing else.
    for (const QByteArray& path : paths) {
        const int fd = ::open(path.constData(), O_CREAT | O_EXCL | O_RDONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << path.constData();
        ::close(fd);
    }
    EXPECT_TRUE(waitUntil([&] { return m_records.size() >= size_t(kFiles); }, 60000)) << m_records.size();
    // One more change: once it is reported, anything extra has come too.
    const QString last = dir.path() + "/last";
    ASSERT_TRUE(QFile(last).open(QIODevice::WriteOnly));
    EXPECT_TRUE(waitFor({K(last, K::kAdd)}));
    // Stopped before the files go, so that their removal is not watched.
    m_watcher.stopMonitor(true);
    m_watcher.clearEventsClass();

    QHash<QString, int> added;
    for (const K& r : m_records) {
        if (r.originalPath == last) continue;
        EXPECT_EQ(r.monitorEvents, K::kAdd) << r.originalPath.toStdString();
        ++added[r.originalPath];
    }
    int missing = 0, repeated = 0;
    QString example;
    for (const QByteArray& path : paths) {
        const int times = added.value(QFile::decodeName(path));
        missing += times == 0;
        repeated += times > 1;
        if (times != 1 && example.isEmpty()) example = QFile::decodeName(path);
    }
    EXPECT_EQ(missing, 0) << "for instance " << example.toStdString();
    EXPECT_EQ(repeated, 0) << "for instance " << example.toStdString();
    EXPECT_EQ(added.size(), kFiles);
}

TEST_F(WatcherIntegrationTest, AtomicSaveReportsTheSavedFile) {
    sh("echo old > root/doc");
    watch();
    // sed -i writes a temporary file in the folder and renames it over doc.
    sh("sed -i s/old/new/ root/doc");
    const auto changed = [&] { return !recordsAbout(p("root/doc")).empty(); };
    ASSERT_TRUE(waitUntil(changed)) << ::testing::PrintToString(m_records);
    for (const K& r : m_records) {
        if (r.sourcePath != p("root/doc")) continue;
        // The temporary renamed over the original.
        EXPECT_EQ(r.monitorEvents, K::kRename);
        EXPECT_TRUE(r.originalPath.startsWith(p("root/sed"))) << r.originalPath.toStdString();
    }
    for (const K& r : m_records) EXPECT_FALSE(r.originalPath == p("root/doc") && r.monitorEvents == K::kDelete);
}

TEST_F(WatcherIntegrationTest, ExcludedAndHiddenPathsProduceNothing) {
    sh("mkdir -p root/Downloads/sub root/.hidden");
    watch();
    sh("touch root/Downloads/f root/Downloads/sub/g root/.hidden/h root/.dotfile");
    sentinel();
    EXPECT_EQ(m_records.size(), 1u) << ::testing::PrintToString(m_records);
}

TEST_F(WatcherIntegrationTest, OneLayerReportsOnlyDirectChildren) {
    sh("mkdir -p root/sub");
    watch(true);
    sh("touch root/sub/deep && mkdir root/newdir && touch root/newdir/deep");
    expectRecords({K(p("root/newdir"), K::kAdd)});
    sentinel();
    EXPECT_TRUE(recordsAbout(p("root/sub/deep")).empty());
    EXPECT_TRUE(recordsAbout(p("root/newdir/deep")).empty());
}

TEST_F(WatcherIntegrationTest, StopEndsDeliveryEvenInsideABatch) {
    sh("touch root/a root/b root/c");
    watch();
    m_onRecord = [this](const K&) { m_watcher.stopMonitor(true); };
    sh("rm root/a root/b root/c");
    ASSERT_TRUE(waitFor({K(p("root/a"), K::kDelete)})) << ::testing::PrintToString(m_records);
    m_onRecord = nullptr;
    EXPECT_EQ(m_records.size(), 1u) << ::testing::PrintToString(m_records);
    ASSERT_NE(m_watcher.events(), nullptr);
    EXPECT_FALSE(m_watcher.events()->isWatchingPaths());
    EXPECT_TRUE(m_watcher.events()->bStop());

    // A stopped watcher must be cleared before it watches again.
    m_watcher.setupEventListener(m_root, false);
    EXPECT_FALSE(m_watcher.events()->isWatchingPaths());
    m_watcher.clearEventsClass();
    EXPECT_EQ(m_watcher.events(), nullptr);
    watch();
    m_records.clear();
    sh("touch root/again");
    expectRecords({K(p("root/again"), K::kAdd)});
}

TEST_F(WatcherIntegrationTest, StopFromAnotherThreadEndsTheBatchAtTheNextEvent) {
    sh("touch root/a root/b root/c root/d");
    watch();
    SCEventsClass* events = m_watcher.events();
    std::thread stopper;
    m_onRecord = [&](const K&) {
        if (stopper.joinable()) return;
        stopper = std::thread([this] { m_watcher.stopMonitor(true); });
        // Hold the first record until the other thread has raised the flag
        // (it then waits for this record to be taken).
        for (int i = 0; i < 2000 && !events->bStop(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    sh("rm root/a root/b root/c root/d");
    ASSERT_TRUE(waitUntil([&] { return !m_records.empty(); })) << ::testing::PrintToString(m_records);
    ASSERT_TRUE(stopper.joinable());
    stopper.join();
    m_onRecord = nullptr;
    EXPECT_EQ(m_records.size(), 1u) << ::testing::PrintToString(m_records);
    EXPECT_FALSE(events->isWatchingPaths());
}

TEST_F(WatcherIntegrationTest, OwnerMayClearTheWatcherWhileRecordsArrive) {
    sh("touch root/a root/b root/c");
    watch();
    m_onRecord = [this](const K&) {
        m_watcher.stopMonitor(true);
        m_watcher.clearEventsClass();
    };
    sh("rm root/a root/b root/c");
    ASSERT_TRUE(waitFor({K(p("root/a"), K::kDelete)})) << ::testing::PrintToString(m_records);
    m_onRecord = nullptr;
    EXPECT_EQ(m_records.size(), 1u) << ::testing::PrintToString(m_records);
    EXPECT_EQ(m_watcher.events(), nullptr);
    // The loop goes on (the source is disposed of there).
    watch();
    sh("touch root/again");
    expectRecords({K(p("root/again"), K::kAdd)});
}

TEST_F(WatcherIntegrationTest, SetupRefusesANullPathAndKeepsTheDownloadsExclusion) {
    m_watcher.setupEventListener(QString(), false);
    EXPECT_EQ(m_watcher.events(), nullptr);
    watch();
    EXPECT_EQ(m_watcher.events()->excludedPaths(), QStringList{m_root + "/Downloads"});
    EXPECT_EQ(m_watcher.events()->watchedPaths(), QStringList{m_root});
    EXPECT_FALSE(m_watcher.events()->streamDescription().isNull());
}

}  // namespace

namespace {

TEST_F(WatcherIntegrationTest, WithoutExclusionsADownloadsFolderIsWatchedToo) {
    sh("mkdir -p root/Downloads");
    m_watcher.setupEventListener(m_root, false, QStringList());
    ASSERT_NE(m_watcher.events(), nullptr);
    EXPECT_TRUE(m_watcher.events()->excludedPaths().isEmpty());
    sh("touch root/Downloads/n.txt");
    expectRecords({K(p("root/Downloads/n.txt"), K::kAdd)});
}

}  // namespace
