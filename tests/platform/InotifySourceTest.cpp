// The raw inotify source on a temporary folder: watches follow the tree, the
// ids tell move halves from other events, batches arrive on the loop.
#include <EventWaiter.h>
#include <InotifySource.h>
#include <TestHome.h>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace {

using vlm::InotifySource;
using vlm::RawFsEvent;

// Watches "root" inside a temporary folder and records what the source delivers, both batch by
// batch and as one flat list. Tests change files through sh and then run the event loop with
// waitFor until the expected event is recorded.
class InotifySourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Other tests of this binary make and drop their own application.
        if (!QCoreApplication::instance()) {
            // QCoreApplication keeps references to argc and argv, so they must live as long as it
            // does; static storage also serves the application the next test makes.
            static int argc = 1;
            static char name[] = "test_platform";
            static char* argv[] = {name, nullptr};
            m_app = std::make_unique<QCoreApplication>(argc, argv);
        }
        ASSERT_TRUE(m_dir.isValid());
        // One level below the temporary folder, so that tests can move folders out to a neighbour
        // that is not watched but lies on the same file system, where mv is a plain rename.
        m_root = m_dir.path() + "/root";
        ASSERT_TRUE(QDir().mkpath(m_root));
        m_source.setBatchHandler([this](const std::vector<RawFsEvent>& batch) {
            m_batches.push_back(batch);
            for (const RawFsEvent& e : batch) m_events.push_back(e);
            // Runs after the batch is recorded, so a hook that stops the source still leaves its
            // batch in the lists. The wake comes last, so a waiting test checks its condition
            // against the complete lists.
            if (m_onBatch) m_onBatch();
            m_waiter.wake();
        });
    }

    // The handler refers to the fixture, so delivery ends before its members go. When a test has
    // already stopped the source, stop just returns false.
    void TearDown() override { m_source.stop(); }

    void sh(const QString& command) {
        ASSERT_EQ(vlmtest::runCommand("cd '" + m_dir.path() + "' && " + command), 0) << command.toStdString();
    }

    // Runs the event loop until the predicate holds or the time is up.
    bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000) {
        return m_waiter.waitUntil(done, timeoutMs);
    }

    // One common bit is enough: a mask of two flags matches an event that has either of them.
    bool sawPath(const QString& path, quint32 flag) const {
        for (const RawFsEvent& e : m_events)
            if (e.eventPath == path && (e.eventFlags & flag)) return true;
        return false;
    }

    // Compares plain text prefixes. "/d/" matches only what is below d, while "/d" would also
    // match the folder itself and a neighbour such as "/data".
    bool sawAnythingUnder(const QString& folder) const {
        for (const RawFsEvent& e : m_events)
            if (e.eventPath.startsWith(folder)) return true;
        return false;
    }

    // Makes a change that must be reported and waits for it, so that what
    // should not be reported before it has had its chance.
    void sentinel() {
        // The counter lives as long as the process, so each call makes a new file. Touching an
        // existing one would give no creation event to wait for.
        static int n = 0;
        const QString name = QString("root/sentinel%1").arg(++n);
        sh("touch " + name);
        ASSERT_TRUE(waitFor([&] { return sawPath(m_dir.path() + "/" + name, InotifySource::kCreated); }));
    }

    // Declared first and therefore destroyed last, after the source and the waiter that depend on
    // the event loop.
    std::unique_ptr<QCoreApplication> m_app;
    vlmtest::TestHome m_home;
    QTemporaryDir m_dir;
    QString m_root;
    InotifySource m_source;
    std::vector<std::vector<RawFsEvent>> m_batches;
    std::vector<RawFsEvent> m_events;
    std::function<void()> m_onBatch;
    vlmtest::EventWaiter m_waiter;
};

constexpr int kFast = 100;  // latency of these tests, ms

TEST_F(InotifySourceTest, StartRefusals) {
    EXPECT_FALSE(m_source.start(m_root + "/missing", false, kFast));
    EXPECT_FALSE(m_source.start(QString(), false, kFast));
    sh("touch root/file");
    EXPECT_FALSE(m_source.start(m_root + "/file", false, kFast));
    EXPECT_TRUE(m_source.description().isNull());
    // Refused starts leave the source stopped, so there is nothing to stop. After the good start
    // below, a second one is refused and the first keeps running.
    EXPECT_FALSE(m_source.stop());
    ASSERT_TRUE(m_source.start(m_root, false, kFast));
    EXPECT_FALSE(m_source.start(m_root, false, kFast));
    EXPECT_TRUE(m_source.isRunning());
    EXPECT_TRUE(m_source.description().contains(m_root));
    EXPECT_TRUE(m_source.stop());
    EXPECT_FALSE(m_source.isRunning());
}

TEST_F(InotifySourceTest, MoveHalvesAreAdjacentAndOtherIdsTwoApart) {
    // Made before the start, so their creation is not reported and only the changes under test
    // arrive.
    sh("touch root/old1 root/old2 && mkdir root/sub");
    ASSERT_TRUE(m_source.start(m_root, false, kFast));
    sh("touch root/a && mv root/old1 root/renamed && echo x >> root/old2 && "
       "mv root/renamed root/sub/moved && rm root/old2");
    // The removal is the last command of the chain, so once it is seen the earlier changes have
    // arrived as well.
    ASSERT_TRUE(waitFor([&] { return sawPath(m_root + "/old2", InotifySource::kRemoved); }));

    int pairs = 0;
    for (const auto& batch : m_batches) {
        for (size_t i = 0; i < batch.size(); ++i) {
            const RawFsEvent& e = batch[i];
            if (i > 0) {
                ASSERT_GT(e.eventId, batch[i - 1].eventId);
            }
            // "renamed" is the target of the first move and the source of the second. Its arrival
            // is skipped below together with the first pair, so only its departure starts a pair
            // here.
            const bool moveFrom = (e.eventPath == m_root + "/old1" || e.eventPath == m_root + "/renamed") &&
                                  e.eventFlags == InotifySource::kRenamed;
            if (moveFrom) {
                // Both halves must be in the same batch; a pair split over two batches would fail
                // here.
                ASSERT_LT(i + 1, batch.size());
                EXPECT_EQ(batch[i + 1].eventFlags, InotifySource::kRenamed);
                EXPECT_EQ(batch[i + 1].eventId, e.eventId + 1);
                ++pairs;
                // Steps onto the second half, so the next check measures the gap behind the pair.
                // With ids 10 and 11 for the halves, the following event needs at least 13, since
                // a gap of one is reserved for moves.
                ++i;
                if (i + 1 < batch.size()) {
                    EXPECT_GE(batch[i + 1].eventId, batch[i].eventId + 2);
                }
                continue;
            }
            if (i + 1 < batch.size()) {
                EXPECT_GE(batch[i + 1].eventId, e.eventId + 2) << e.eventPath.toStdString();
            }
        }
    }
    EXPECT_EQ(pairs, 2);
    // Created, then written and closed: one event with both flags.
    EXPECT_TRUE(sawPath(m_root + "/a", InotifySource::kCreated | InotifySource::kModified));
    int eventsForA = 0;
    for (const RawFsEvent& e : m_events) eventsForA += e.eventPath == m_root + "/a";
    EXPECT_EQ(eventsForA, 1);
    EXPECT_TRUE(sawPath(m_root + "/old2", InotifySource::kModified));
}

TEST_F(InotifySourceTest, IdsGrowAcrossBatches) {
    ASSERT_TRUE(m_source.start(m_root, false, kFast));
    sh("touch root/a");
    // Waiting for the first batch before the second touch keeps the two files from sharing one.
    ASSERT_TRUE(waitFor([&] { return m_batches.size() >= 1; }));
    sh("touch root/b");
    ASSERT_TRUE(waitFor([&] { return m_batches.size() >= 2; }));
    EXPECT_GE(m_batches[1].front().eventId, m_batches[0].back().eventId + 2);
}

TEST_F(InotifySourceTest, NewFolderTreeIsScannedAndWatched) {
    ASSERT_TRUE(m_source.start(m_root, false, kFast));
    EXPECT_EQ(m_source.watchCount(), 1);
    // Everything is made before the watcher can place a watch on x.
    sh("mkdir -p root/x/y/z && touch root/x/y/z/f root/x/g");
    ASSERT_TRUE(waitFor([&] {
        return sawPath(m_root + "/x/y/z/f", InotifySource::kCreated) &&
               sawPath(m_root + "/x/g", InotifySource::kCreated);
    }));
    for (const char* p : {"/x", "/x/y", "/x/y/z"}) EXPECT_TRUE(sawPath(m_root + p, InotifySource::kCreated)) << p;
    // The root, x, y and z have one watch each; files get none.
    EXPECT_EQ(m_source.watchCount(), 4);
    // The files above may have been found by scanning the new folders. This one is made after the
    // scan, so its event shows that the deepest folder is really watched.
    sh("touch root/x/y/z/later");
    EXPECT_TRUE(waitFor([&] { return sawPath(m_root + "/x/y/z/later", InotifySource::kCreated); }));
}

TEST_F(InotifySourceTest, MovedFolderKeepsItsWatchesUnderTheNewPath) {
    sh("mkdir -p root/d/sub");
    ASSERT_TRUE(m_source.start(m_root, false, kFast));
    EXPECT_EQ(m_source.watchCount(), 3);
    sh("mv root/d root/e");
    ASSERT_TRUE(waitFor([&] { return sawPath(m_root + "/e", InotifySource::kRenamed); }));
    sh("touch root/e/sub/f");
    ASSERT_TRUE(waitFor([&] { return sawPath(m_root + "/e/sub/f", InotifySource::kCreated); }));
    // inotify watches belong to the folder, not to its path, and survive a rename. The source has
    // to update the paths it keeps for d and for sub, or this file would be reported under the old
    // name.
    EXPECT_FALSE(sawAnythingUnder(m_root + "/d/"));
    EXPECT_EQ(m_source.watchCount(), 3);
}

TEST_F(InotifySourceTest, FoldersMovedOutOrRemovedDropTheirWatches) {
    sh("mkdir -p root/out/sub root/gone/sub");
    ASSERT_TRUE(m_source.start(m_root, false, kFast));
    // The root, out, gone and the two sub folders.
    EXPECT_EQ(m_source.watchCount(), 5);
    sh("mv root/out outside && rm -r root/gone");
    ASSERT_TRUE(waitFor([&] {
        return sawPath(m_root + "/out", InotifySource::kRenamed) && sawPath(m_root + "/gone", InotifySource::kRemoved);
    }));
    // A folder moved out would still send events through its old watches, unlike a deleted one,
    // whose watches the kernel removes. These files would be reported if the watches had been
    // kept.
    sh("touch outside/sub/f outside/f");
    sentinel();
    EXPECT_FALSE(sawAnythingUnder(m_root + "/out/"));
    EXPECT_FALSE(sawAnythingUnder(m_dir.path() + "/outside"));
    EXPECT_EQ(m_source.watchCount(), 1);
}

TEST_F(InotifySourceTest, FolderMovedInIsWatched) {
    sh("mkdir -p outside/sub");
    ASSERT_TRUE(m_source.start(m_root, false, kFast));
    sh("mv outside root/in");
    ASSERT_TRUE(waitFor([&] { return sawPath(m_root + "/in", InotifySource::kRenamed); }));
    // New to the tree: created as well as renamed.
    EXPECT_TRUE(sawPath(m_root + "/in", InotifySource::kCreated));
    // sub existed before the move and gave no event of its own, so its watch can only come from
    // walking the folder that moved in.
    sh("touch root/in/sub/f");
    EXPECT_TRUE(waitFor([&] { return sawPath(m_root + "/in/sub/f", InotifySource::kCreated); }));
}

TEST_F(InotifySourceTest, OneLayerWatchesOnlyTheRoot) {
    sh("mkdir -p root/sub/deeper");
    ASSERT_TRUE(m_source.start(m_root, true, kFast));
    EXPECT_EQ(m_source.watchCount(), 1);
    sh("touch root/sub/f && mkdir root/new && touch root/new/f");
    ASSERT_TRUE(waitFor([&] { return sawPath(m_root + "/new", InotifySource::kCreated); }));
    sentinel();
    EXPECT_FALSE(sawAnythingUnder(m_root + "/sub/"));
    // The slash matters: root/new itself is reported as an entry of the root, but nothing inside
    // it.
    EXPECT_FALSE(sawAnythingUnder(m_root + "/new/"));
    EXPECT_EQ(m_source.watchCount(), 1);
}

TEST_F(InotifySourceTest, AttributeChangesAreNotReported) {
    sh("touch root/a");
    ASSERT_TRUE(m_source.start(m_root, false, kFast));
    // touch without -h opens the file for writing, which is a modification.
    sh("chmod 600 root/a && touch -h -d '2001-01-01' root/a");
    sentinel();
    EXPECT_FALSE(sawAnythingUnder(m_root + "/a"));
}

TEST_F(InotifySourceTest, StopInsideTheHandlerEndsDelivery) {
    ASSERT_TRUE(m_source.start(m_root, false, kFast));
    m_onBatch = [this] { EXPECT_TRUE(m_source.stop()); };
    sh("touch root/a");
    ASSERT_TRUE(waitFor([&] { return !m_batches.empty(); }));
    sh("touch root/b");
    // The condition is never true, so this just runs the loop for 300 ms, three times the latency.
    waitFor([] { return false; }, 3 * kFast);  // a batch would have come by now
    EXPECT_EQ(m_batches.size(), 1u);
    EXPECT_FALSE(m_source.isRunning());
}

TEST_F(InotifySourceTest, CreationAge) {
    EXPECT_FALSE(InotifySource::creationAgeSeconds(m_root + "/missing").has_value());
    EXPECT_FALSE(InotifySource::creationAgeSeconds(QString()).has_value());
    sh("touch root/new");
    const auto age = InotifySource::creationAgeSeconds(m_root + "/new");
    ASSERT_TRUE(age.has_value());
    EXPECT_GE(*age, 0.0);
    // The upper limit is wide, so a slow machine does not fail the test, yet it would catch an age
    // counted from a wrong starting point.
    EXPECT_LT(*age, 60.0);
}

TEST_F(InotifySourceTest, FolderMovedOutAndBackInOneBatchStaysWatched) {
    sh("mkdir -p root/d/sub");
    // A latency long enough for both moves to land in one batch.
    ASSERT_TRUE(m_source.start(m_root, false, 1000));
    ASSERT_EQ(m_source.watchCount(), 3);
    // The folder leaves the tree and comes back under its old name before the
    // batch is delivered.
    sh("mv root/d outside && mv outside root/d");
    ASSERT_TRUE(waitFor([&] { return sawPath(m_root + "/d", InotifySource::kRenamed); }));
    sentinel();
    // The way out drops the watches and the way back needs them. Adding a watch to a folder that
    // still has one returns the same descriptor, so a late removal for the first move would also
    // end the watching after the second. The count must again be root, d and sub.
    EXPECT_EQ(m_source.watchCount(), 3);
    sh("touch root/d/sub/f");
    EXPECT_TRUE(waitFor([&] { return sawPath(m_root + "/d/sub/f", InotifySource::kCreated); }));
}

}  // namespace
