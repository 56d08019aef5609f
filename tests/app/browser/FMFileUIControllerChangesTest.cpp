// The pane's change queue and change thread, and the local pane's folder
// monitor against outside tools changing the folder shown.
#include "browser/FMFileUIController.h"
#include "browser/FMLocFileManager.h"

#include "ScriptedPane.h"

#include <EventWaiter.h>
#include <GuiApplication.h>
#include <QtPrinters.h>
#include <ScriptedPresenter.h>
#include <TestHome.h>
#include <VLMMessagebox.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QPersistentModelIndex>
#include <QThread>
#include <QTimer>

#include <mutex>

namespace {

using browser::FMFileUIController;
using browser::FMLocFileManager;
using vlmtest::runCommand;
using vlmtest::writeFile;

using vlmtest::shellQuoted;

QVariantMap change(const QString& type, const std::shared_ptr<FileAttributeNode>& node = nullptr,
                   const std::shared_ptr<FileAttributeNode>& folder = nullptr) {
    QVariantMap c{{FMFileUIController::kMsgType, type}};
    if (node) c.insert(FMFileUIController::kFileNode, QVariant::fromValue(node));
    if (folder) c.insert(FMFileUIController::kParetNode, QVariant::fromValue(folder));
    return c;
}

// Runs the event loop until the condition holds, looking again every 10 ms
// (the watcher's thread and the workers change things without an event).
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 15000) {
    vlmtest::EventWaiter waiter;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] { waiter.wake(); });
    look.start(10);
    return waiter.waitUntil(done, timeoutMs);
}

// A pane that records, for each reload the change thread posts or the monitor
// asks for, how many changes or events had been taken by then.
class CountingPane : public FMFileUIController {
public:
    using FMFileUIController::FMFileUIController;
    int total = 0;
    std::mutex lock;
    QList<int> posted, reloads;

protected:
    void postChange() override {
        std::lock_guard<std::mutex> guard(lock);
        posted << total - queuedChangeCount();
    }
    void requestListReload() override {
        reloads << total - queuedEventCount();
        FMFileUIController::requestListReload();
    }
};

TEST(PaneChangeQueueTest, DuplicatesByExactPathParentsByIdentity) {
    vlmtest::ScriptedFileManager manager;
    FMFileUIController pane(&manager);
    const auto folder = vlmtest::fileNode(QStringLiteral("/a"), true);
    pane.addChangedInfo(change(FMFileUIController::kMsgDelete, vlmtest::fileNode(QStringLiteral("/a/x")), folder));
    pane.addChangedInfo(change(FMFileUIController::kMsgAdd, vlmtest::fileNode(QStringLiteral("/a/x"))));  // same path
    pane.addChangedInfo(change(FMFileUIController::kMsgAdd, vlmtest::fileNode(QStringLiteral("/A/X"))));  // another
    pane.addChangeAboutDeleteEx();
    pane.addChangeAboutDeleteEx();  // no node: never a duplicate
    pane.addChangedInfo({});
    EXPECT_EQ(pane.queuedChangeCount(), 4);
    EXPECT_TRUE(pane.hasSameParentChangedInfo(folder));
    EXPECT_FALSE(pane.hasSameParentChangedInfo(vlmtest::fileNode(QStringLiteral("/a"), true)));  // equal, not it
    EXPECT_FALSE(pane.hasSameParentChangedInfo(nullptr));
    const QVariantMap first = pane.getFirstChangedInfo();
    EXPECT_EQ(pane.changedInfoCount(), 4);
    EXPECT_EQ(first.value(FMFileUIController::kMsgType).toString(), QStringLiteral("msgDelete"));
    EXPECT_EQ(first.value(FMFileUIController::kFileNode).value<std::shared_ptr<FileAttributeNode>>()->filePath(),
              QStringLiteral("/a/x"));
    pane.getFirstChangedInfo();
    // A record equal to a queued one is that change: removing the bare
    // delete taken removes the other.
    pane.removeChangedInfo(pane.getFirstChangedInfo());
    EXPECT_EQ(pane.queuedChangeCount(), 0);
    EXPECT_TRUE(pane.getFirstChangedInfo().isEmpty());
    EXPECT_EQ(pane.changedInfoCount(), 0);
}

TEST(PaneChangeThreadTest, ReloadsAreThinnedWhileManyChangesWait) {
    vlmtest::guiApplication();
    struct Case {
        int changes;
        bool addFirst;
        QList<int> postedAt;  // takes after which a reload was posted
    };
    for (const Case& c : {Case{20, false, {17, 18, 19, 20}}, Case{40, false, {17, 34, 37, 38, 39, 40}},
                          Case{20, true, {1, 17, 18, 19, 20}}}) {
        SCOPED_TRACE(c.changes);
        vlmtest::ScriptedFileManager manager;
        CountingPane pane(&manager);
        pane.total = c.changes;
        for (int i = 0; i < c.changes; ++i) {
            const QString type = c.addFirst && i == 0 ? FMFileUIController::kMsgAdd : FMFileUIController::kMsgDelete;
            pane.addChangedInfo(change(type, vlmtest::fileNode(QStringLiteral("/f%1").arg(i))));
        }
        pane.startProcessChangeThread();
        EXPECT_TRUE(waitUntil(
            [&] {
                std::lock_guard<std::mutex> guard(pane.lock);
                return pane.posted.size() >= c.postedAt.size();
            },
            20000));
        pane.stopProcessChangeThread();
        ASSERT_TRUE(pane.processUIChangeThread()->wait());
        std::lock_guard<std::mutex> guard(pane.lock);
        EXPECT_EQ(pane.posted, c.postedAt);
    }
}

TEST(PaneChangeThreadTest, OneThreadAtATimeAddsPostAtOnceAndAStopEndsIt) {
    vlmtest::guiApplication();
    vlmtest::RecordingNeighbours neighbours;
    vlmtest::ScriptedFileManager manager;
    FMFileUIController pane(&manager);
    pane.startProcessChangeThread();
    QThread* thread = pane.processUIChangeThread();
    ASSERT_NE(thread, nullptr);
    pane.startProcessChangeThread();  // one runs: none more
    EXPECT_EQ(pane.processUIChangeThread(), thread);
    // Adds while 9 others wait post at once; the server pane reloads on the
    // GUI thread, once per add.
    for (int i = 0; i < 10; ++i)
        pane.addChangedInfo(change(FMFileUIController::kMsgAdd, vlmtest::fileNode(QStringLiteral("/n%1").arg(i))));
    EXPECT_TRUE(waitUntil([&] {
        return neighbours.trace.calls().count(QStringLiteral("svr.reloadSvrListItemsEx")) == 10;
    })) << neighbours.trace.calls().join(' ').toStdString();
    EXPECT_EQ(pane.queuedChangeCount(), 0);
    // Idle, it sleeps until woken: only the stop's wake can end it.
    pane.stopProcessChangeThread();
    EXPECT_TRUE(thread->wait());
    // The quit road's clearAllThread stops a second thread the same way.
    pane.startProcessChangeThread();
    EXPECT_NE(pane.processUIChangeThread(), nullptr);
    pane.clearAllThread();
    EXPECT_TRUE(pane.processUIChangeThread()->wait());
}

// The changes one application makes to a folder's tree, on nodes alone.
TEST(PaneChangeApplyTest, AddDeleteAndRenameByExactNames) {
    vlmtest::ScriptedFileManager manager;
    FMFileUIController pane(&manager);
    const auto folder = vlmtest::fileNode(QStringLiteral("/f"), true);
    folder->setIsCaseSensitive(true);  // a local folder: "A" and "a" are two
    auto add = [&](const QString& name) {
        const auto node = vlmtest::fileNode(QStringLiteral("/f/") + name, false, 1);
        pane.dealWtihUIChangeProcEx(change(FMFileUIController::kMsgAdd, node, folder));
        return node;
    };
    auto names = [&] {
        QStringList out;
        for (const auto& child : *folder->children()) out << child->name();
        return out;
    };
    const auto upper = add(QStringLiteral("A"));
    const auto lower = add(QStringLiteral("a"));
    add(QStringLiteral("b"));
    EXPECT_EQ(names(), QStringList({"A", "a", "b"}));
    // An add for a listed name refreshes that row instead of doubling it.
    const auto again = vlmtest::fileNode(QStringLiteral("/f/a"), false, 7);
    pane.dealWtihUIChangeProcEx(change(FMFileUIController::kMsgAdd, again, folder));
    EXPECT_EQ(names(), QStringList({"A", "a", "b"}));
    EXPECT_EQ(lower->getFileSize(), 7u);
    // Deleting "A" leaves "a".
    pane.dealWtihUIChangeProcEx(
        change(FMFileUIController::kMsgDelete, vlmtest::fileNode(QStringLiteral("/f/A")), folder));
    EXPECT_EQ(names(), QStringList({"a", "b"}));
    EXPECT_EQ(folder->childCount(), 2u);
    // A rename onto a listed name replaces that row.
    lower->setName(QStringLiteral("b"));
    lower->setFilePath(QStringLiteral("/f/b"));
    QVariantMap rename = change(FMFileUIController::kMsgRename, lower, folder);
    rename.insert(FMFileUIController::kOrignalPathKey, QStringLiteral("/f/a"));
    pane.dealWtihUIChangeProcEx(rename);
    EXPECT_EQ(names(), QStringList({"b"}));
    EXPECT_EQ(folder->childrenDictionary().value(QStringLiteral("b")), lower);
    EXPECT_FALSE(pane.isUIReloading());
    (void)upper;
}

// While a change is applied the list is not re-bound; the reload after it is.
TEST(PaneChangeApplyTest, ReBindingWaitsWhileAChangeIsApplied) {
    vlmtest::guiApplication();
    vlmtest::ScriptedFileManager manager;
    FMFileUIController pane(&manager);
    const auto folder = vlmtest::fileNode(QStringLiteral("/f"), true);
    folder->setIsCaseSensitive(true);
    for (const char* name : {"a", "b"})
        folder->children()->append(vlmtest::fileNode(QStringLiteral("/f/") + QLatin1String(name)));
    pane.setParentNode(folder);
    pane.setCurrentDirectory(QStringLiteral("/f"));
    pane.reloadListItemsEx();
    ASSERT_EQ(pane.proxy().rowCount(), 2);
    pane.setIsUIReloading(true);
    folder->children()->append(vlmtest::fileNode(QStringLiteral("/f/c")));
    pane.reloadListItemsEx();
    pane.reloadListItems();
    EXPECT_EQ(pane.proxy().rowCount(), 2);
    pane.setIsUIReloading(false);
    pane.reloadListItemsEx();
    EXPECT_EQ(pane.proxy().rowCount(), 3);
}

// A pane over the local file manager showing a folder of its own, watched.
class MonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        vlmtest::guiApplication();
        folder = home.path() + QStringLiteral("/shown");
        ASSERT_TRUE(writeFile(folder + QStringLiteral("/one.txt"), "1"));
        ASSERT_TRUE(writeFile(folder + QStringLiteral("/sub/inner.txt"), "i"));
        ASSERT_TRUE(QDir().mkpath(home.path() + QStringLiteral("/outside")));
        manager.setDelegate(&pane);
        pane.startMonitorThread();
        pane.pathPopButtonClickedAction(folder);
        ASSERT_EQ(pane.currentDirectory(), folder);
        ASSERT_EQ(pane.watchedPath(), folder);
    }
    void TearDown() override { pane.stopMonitorThread(); }

    QString in(const QString& name) const { return shellQuoted(folder + QLatin1Char('/') + name); }

    // The bound top-level rows against ls -A less hidden names: files with
    // the size and date stat gives, folders by name (a one-layer watch does
    // not report what changes inside them).
    bool matchesDisk() {
        QByteArray out;
        if (runCommand(QStringLiteral("cd ") + shellQuoted(folder) +
                           QStringLiteral(" && ls -A | grep -v '^\\.' | while IFS= read -r f; do "
                                          "if [ -d \"$f\" ]; then echo \"$f/\"; else stat -c '%n %s %Y' \"$f\"; fi; "
                                          "done"),
                       &out) != 0)
            return false;
        QStringList disk;
        for (const QByteArray& line : out.split('\n'))
            if (!line.isEmpty()) disk << QString::fromUtf8(line);
        QStringList rows;
        for (int r = 0; r < pane.proxy().rowCount(); ++r) {
            const auto node = pane.model().nodeAt(pane.proxy().mapToSource(pane.proxy().index(r, 0)));
            const QString shown = pane.proxy().index(r, 0).data().toString();
            rows << (node->isLeaf() ? QStringLiteral("%1 %2 %3")
                                          .arg(shown)
                                          .arg(node->getFileSize().value_or(0))
                                          .arg(node->getFileDateModified().toSecsSinceEpoch())
                                    : shown + QLatin1Char('/'));
        }
        disk.sort();
        rows.sort();
        last = QStringLiteral("rows: ") + rows.join(QLatin1String(" | ")) + QStringLiteral("\ndisk: ") +
               disk.join(QLatin1String(" | "));
        return disk == rows;
    }
    bool waitForDisk(int timeoutMs = 15000) {
        return waitUntil([&] { return matchesDisk(); }, timeoutMs);
    }
    bool shows(const QString& name) { return pane.findRowIndexByPath(folder + QLatin1Char('/') + name) >= 0; }

    vlmtest::TestHome home;
    QString folder;
    FMLocFileManager manager;
    FMFileUIController pane{&manager};
    QString last;
};

TEST_F(MonitorTest, OutsideToolsChangesShowAsLsListsThem) {
    const QString outside = shellQuoted(home.path() + QStringLiteral("/outside"));
    const QStringList steps = {
        QStringLiteral("touch ") + in("new.txt"),
        QStringLiteral("mkdir ") + in("made"),
        QStringLiteral("rm ") + in("one.txt"),
        QStringLiteral("mv ") + in("new.txt") + QLatin1Char(' ') + in("renamed.txt"),
        QStringLiteral("mv ") + in("made") + QLatin1Char(' ') + outside,
        QStringLiteral("mv ") + shellQuoted(home.path() + QStringLiteral("/outside/made")) + QLatin1Char(' ') +
            shellQuoted(folder),
        QStringLiteral("cp ") + in("sub/inner.txt") + QLatin1Char(' ') + in("copy.txt"),
        // Written again once it is no longer new: a modification.
        QStringLiteral("sleep 1.1; printf 'more bytes' >> ") + in("renamed.txt"),
        QStringLiteral("touch ") + in("A") + QLatin1Char(' ') + in("a"),
        QStringLiteral("rm ") + in("A"),
    };
    for (const QString& step : steps) {
        SCOPED_TRACE(step.toStdString());
        ASSERT_EQ(runCommand(step), 0);
        EXPECT_TRUE(waitForDisk()) << last.toStdString();
    }
    EXPECT_TRUE(shows(QStringLiteral("a")));
    EXPECT_FALSE(shows(QStringLiteral("A")));

    // Changes in a subfolder and hidden names change nothing: a file made
    // after them shows, and they did not.
    const int reloads = pane.listReloadRequests();
    ASSERT_EQ(runCommand(QStringLiteral("touch ") + in("sub/deeper.txt") + QLatin1Char(' ') + in(".dot") +
                         QStringLiteral("; sleep 0.2; touch ") + in("after.txt")),
              0);
    EXPECT_TRUE(waitUntil([&] { return shows(QStringLiteral("after.txt")); })) << last.toStdString();
    EXPECT_EQ(pane.listReloadRequests(), reloads + 1);
    EXPECT_TRUE(matchesDisk()) << last.toStdString();
    EXPECT_FALSE(shows(QStringLiteral(".dot")));
}

TEST_F(MonitorTest, APartFileRenamedInPlaceKeepsItsRowAndSelection) {
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/x.part"), "partial"));
    ASSERT_TRUE(waitUntil([&] { return shows(QStringLiteral("x.part")); }));
    const int row = pane.findRowIndexByPath(folder + QStringLiteral("/x.part"));
    pane.selectRow(row);
    const QPersistentModelIndex index(pane.rowIndex(row));
    const auto node = pane.nodeAtRow(row);
    ASSERT_EQ(runCommand(QStringLiteral("mv ") + in("x.part") + QLatin1Char(' ') + in("x")), 0);
    EXPECT_TRUE(waitUntil([&] { return index.data().toString() == QStringLiteral("x"); }))
        << index.data().toString().toStdString();
    ASSERT_TRUE(index.isValid());
    const int now = pane.findRowIndexByPath(folder + QStringLiteral("/x"));
    EXPECT_EQ(pane.nodeAtRow(now), node);
    EXPECT_EQ(pane.selectedRows(), QList<int>({now}));
    EXPECT_TRUE(matchesDisk()) << last.toStdString();

    // A modification of x while x.part is listed (a download ending): the
    // row takes the name in place.
    pane.stopMonitorThread();
    ASSERT_EQ(runCommand(QStringLiteral("mv ") + in("x") + QLatin1Char(' ') + in("y.part")), 0);
    pane.refreshItemByPath(folder);
    ASSERT_TRUE(waitUntil([&] { return shows(QStringLiteral("y.part")); }));
    const auto part = pane.nodeAtRow(pane.findRowIndexByPath(folder + QStringLiteral("/y.part")));
    ASSERT_EQ(runCommand(QStringLiteral("mv ") + in("y.part") + QLatin1Char(' ') + in("y")), 0);
    EXPECT_TRUE(
        pane.switchEventClass(SCMonitorEventClass(folder + QStringLiteral("/y"), SCMonitorEventClass::kModify)));
    pane.reloadListItemsEx();
    EXPECT_EQ(pane.nodeAtRow(pane.findRowIndexByPath(folder + QStringLiteral("/y"))), part);
    EXPECT_FALSE(shows(QStringLiteral("y.part")));
}

TEST_F(MonitorTest, DownloadsSiblingsOfAWatchedFolderShow) {
    ASSERT_EQ(runCommand(QStringLiteral("mkdir ") + in("Downloads") + QStringLiteral(" && touch ") +
                         in("Downloads/inside.txt") + QLatin1Char(' ') + in("Downloads.zip") + QLatin1Char(' ') +
                         in("Downloads 2")),
              0);
    EXPECT_TRUE(waitUntil([&] {
        return shows(QStringLiteral("Downloads.zip")) && shows(QStringLiteral("Downloads 2"));
    })) << last.toStdString();
}

TEST_F(MonitorTest, EventsByTableAndTheirThinning) {
    // A rename of an item the pane does not list: logged, applied.
    EXPECT_TRUE(pane.switchEventClass(SCMonitorEventClass(
        folder + QStringLiteral("/ghost"), folder + QStringLiteral("/ghost2"), SCMonitorEventClass::kRename)));
    // Another folder's event, and one from a subfolder: not applied.
    EXPECT_FALSE(pane.switchEventClass(SCMonitorEventClass(home.path() + QStringLiteral("/outside/x"), 1)));
    EXPECT_FALSE(pane.switchEventClass(SCMonitorEventClass(folder + QStringLiteral("/sub/x"), 1)));
    // A move whose new folder is shown is applied; an unknown kind counts as applied.
    EXPECT_TRUE(pane.switchEventClass(SCMonitorEventClass(
        home.path() + QStringLiteral("/outside/x"), folder + QStringLiteral("/gone"), SCMonitorEventClass::kMove)));
    EXPECT_TRUE(pane.switchEventClass(SCMonitorEventClass(folder + QStringLiteral("/q"), 99)));
    // Stopping the watch empties the queued events.
    pane.stopMonitorThread();
    for (int i = 0; i < 3; ++i) pane.addMonitorArray(SCMonitorEventClass(folder + QStringLiteral("/q"), 99));
    EXPECT_EQ(pane.queuedEventCount(), 3);
    pane.stopWatchEvent();
    EXPECT_EQ(pane.queuedEventCount(), 0);
}

TEST(MonitorThinningTest, ReloadsForScriptedEventsAtTheSameTakesAsTheChangeThread) {
    vlmtest::guiApplication();
    vlmtest::TestHome home;
    const QString folder = home.path() + QStringLiteral("/shown");
    ASSERT_TRUE(QDir().mkpath(folder));
    FMLocFileManager manager;
    CountingPane pane(&manager);
    manager.setDelegate(&pane);
    pane.pathPopButtonClickedAction(folder);  // shown, not watched
    for (const auto& [events, expected] :
         {std::pair{20, QList<int>{17, 18, 19, 20}}, std::pair{40, QList<int>{17, 34, 37, 38, 39, 40}},
          std::pair{3, QList<int>{1, 2, 3}}}) {
        SCOPED_TRACE(events);
        pane.reloads.clear();
        pane.total = events;
        // Queued at once, then the monitor starts taking them.
        for (int i = 0; i < events; ++i) pane.addMonitorArray(SCMonitorEventClass(folder + QStringLiteral("/e"), 99));
        pane.startMonitorThread();
        EXPECT_TRUE(waitUntil([&] { return pane.queuedEventCount() == 0; }));
        EXPECT_EQ(pane.reloads, expected);
        pane.stopMonitorThread();
    }
}

TEST_F(MonitorTest, NothingIsAppliedWhileALockedActionShowsAMessageBox) {
    vlmtest::ScriptedPresenter presenter;
    bool waited = false, appliedMeanwhile = true;
    presenter.setOnShow([&](const vlmtest::ScriptedPresenter::Shown&) {
        // The box is up: a file is made and its event arrives.
        runCommand(QStringLiteral("touch ") + in("during.txt"));
        waited = waitUntil([&] { return pane.queuedEventCount() > 0; });
        QCoreApplication::processEvents();
        appliedMeanwhile =
            shows(QStringLiteral("during.txt")) ||
            pane.findMonitorAttributeFromContents(folder + QStringLiteral("/during.txt"), pane.parentNode()) != nullptr;
    });
    presenter.answer(0);
    {
        FMFileUIController::Locker action(pane);
        VLMMessagebox::InitWithMessage(QStringLiteral(""), QStringLiteral("a question"), 0);
    }
    EXPECT_TRUE(waited);
    EXPECT_FALSE(appliedMeanwhile);
    EXPECT_TRUE(waitUntil([&] { return shows(QStringLiteral("during.txt")); }));
    EXPECT_TRUE(matchesDisk()) << last.toStdString();
}

TEST_F(MonitorTest, WhatChangedWhileTheWatchWasStoppedShowsAfterTheRestart) {
    // New Folder stops the watch around its own change; a child process
    // makes a file meanwhile.
    pane.stopWatchEvent();
    ASSERT_TRUE(manager.createNewPath(folder + QStringLiteral("/untitled folder")));
    ASSERT_EQ(runCommand(QStringLiteral("touch ") + in("unwatched.txt") + QStringLiteral(" && rm ") + in("one.txt")),
              0);
    pane.startWatchEvent(folder);
    EXPECT_TRUE(waitForDisk()) << last.toStdString();
    EXPECT_TRUE(shows(QStringLiteral("unwatched.txt")));
    EXPECT_TRUE(shows(QStringLiteral("untitled folder")));
    // Watched again: later changes show as before.
    ASSERT_EQ(runCommand(QStringLiteral("touch ") + in("later.txt")), 0);
    EXPECT_TRUE(waitForDisk()) << last.toStdString();
}

// A listing that makes a file once it has read the folder: the file is not
// in the listing, and only the watch, started before it, can show it.
class SlowListingManager : public FMLocFileManager {
public:
    using FMLocFileManager::getCurSubItems;
    QString makeDuring;
    FileAttributeNodes getCurSubItems(const QString& folder) override {
        FileAttributeNodes items = FMLocFileManager::getCurSubItems(folder);
        if (!makeDuring.isEmpty() && folder == QFileInfo(makeDuring).path())
            runCommand(QStringLiteral("touch ") + shellQuoted(std::exchange(makeDuring, QString())));
        return items;
    }
};

TEST(MonitorGapTest, AFileMadeDuringALargeListingShows) {
    vlmtest::guiApplication();
    vlmtest::TestHome home;
    const QString folder = home.path() + QStringLiteral("/large");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(runCommand(QStringLiteral("cd ") + shellQuoted(folder) +
                         QStringLiteral(" && seq -f 'f%06g' 1 100000 | xargs touch")),
              0);
    SlowListingManager manager;
    FMFileUIController pane(&manager);
    manager.setDelegate(&pane);
    pane.startMonitorThread();
    manager.makeDuring = folder + QStringLiteral("/during.txt");
    pane.pathPopButtonClickedAction(folder);
    ASSERT_EQ(pane.currentDirectory(), folder);
    EXPECT_TRUE(manager.makeDuring.isEmpty());
    EXPECT_TRUE(waitUntil([&] { return pane.findRowIndexByPath(folder + QStringLiteral("/during.txt")) >= 0; }, 30000));
    EXPECT_EQ(pane.proxy().rowCount(), 100001);
    pane.stopMonitorThread();
}

TEST_F(MonitorTest, ABurstOf2000FilesEndsConsistent) {
    ASSERT_EQ(runCommand(QStringLiteral("cd ") + shellQuoted(folder) +
                         QStringLiteral(" && seq -f 'b%04g' 1 2000 | xargs touch && seq -f 'b%04g' 1 2 1000 | xargs rm "
                                        "&& seq -f 'b%04g' 2 2 200 | xargs -I{} mv {} {}.moved")),
              0);
    // Looked at cheaply while the events are applied, then against the disk.
    EXPECT_TRUE(waitUntil([&] { return pane.queuedEventCount() == 0 && pane.proxy().rowCount() == 2 + 1500; }, 60000))
        << pane.queuedEventCount() << " events wait, rows " << pane.proxy().rowCount();
    EXPECT_TRUE(matchesDisk()) << last.left(2000).toStdString();
}

// The pane's own operations queue changes; the local pane applies them at
// once, also in an expanded subfolder the watch does not see.
TEST_F(MonitorTest, OwnChangesAppearWithoutRefreshAndLeaveTheQueueEmpty) {
    pane.stopMonitorThread();  // only the queue shows them
    const int subRow = pane.findRowIndexByPath(folder + QStringLiteral("/sub"));
    ASSERT_GE(subRow, 0);
    pane.outlineViewItemDidExpand(pane.rowIndex(subRow));
    const auto sub = pane.nodeAtRow(subRow);
    ASSERT_TRUE(manager.dupliacate(folder + QStringLiteral("/one.txt")));
    pane.addChangedAboutCreate(pane.parentNode());
    ASSERT_TRUE(manager.copyFile(folder + QStringLiteral("/one.txt"), folder + QStringLiteral("/sub")));
    pane.addChangedAboutCreate(sub);
    EXPECT_TRUE(waitUntil([&] {
        return shows(QStringLiteral("one copy.txt")) && pane.isInFileUIList(folder + QStringLiteral("/sub/one.txt"));
    })) << pane.visibleRows().size();
    EXPECT_EQ(pane.queuedChangeCount(), 0);
    EXPECT_TRUE(matchesDisk()) << last.toStdString();
}

}  // namespace
