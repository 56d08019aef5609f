// The pane's context menu by table, and its actions against the local disk
// with recording transfer, sync, share and restore fakes.
#include "browser/FMFileUIController.h"
#include "browser/FMLocFileManager.h"
#include "shell/FMLogonController.h"
#include "shell/FileManagerAppDelegate.h"

#include "ScriptedPane.h"

#include <GuiApplication.h>
#include <QtPrinters.h>
#include <ScriptedPresenter.h>
#include <TestHome.h>
#include <VLMMessagebox.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTest>
#include <QUrl>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using browser::FMFileUIController;
using browser::FMLocFileManager;
using vlmtest::writeFile;

// A menu as lines: "-" for a separator, else "title|tag" with "|hidden".
QStringList lines(const browser::FMMenu& menu) {
    QStringList out;
    for (const auto& item : menu.itemArray()) {
        if (item.separator) {
            out << QStringLiteral("-");
            continue;
        }
        out << item.title + QLatin1Char('|') + QString::number(item.tag) + (item.hidden ? "|hidden" : "");
    }
    return out;
}

class PaneMenusTest : public ::testing::Test {
protected:
    void SetUp() override {
        vlmtest::guiApplication();
        folder = home.path() + QStringLiteral("/shown");
        for (const char* name : {"a.txt", "b.txt", "f/inside.txt", "A long name of thirty chars.txt"})
            ASSERT_TRUE(writeFile(folder + QLatin1Char('/') + QLatin1String(name), name));
        manager.setDelegate(&pane);
        pane.pathPopButtonClickedAction(folder);
        ASSERT_EQ(pane.currentDirectory(), folder);
    }
    void TearDown() override { FMLogonController::setIsLogon(false); }
    int rowOf(const QString& name) { return pane.findRowIndexByPath(folder + QLatin1Char('/') + name); }
    QStringList contextMenu(int clicked) {
        pane.setClickedRow(clicked);
        pane.menuNeedsUpdate();
        pane.setClickedRow(-1);
        return lines(pane.rightClickMenu());
    }
    bool exists(const QString& name) { return QFileInfo::exists(folder + QLatin1Char('/') + name); }

    vlmtest::TestHome home;
    vlmtest::RecordingNeighbours neighbours;
    vlmtest::ScriptedPresenter presenter;
    QString folder;
    FMLocFileManager manager;
    FMFileUIController pane{&manager};
};

TEST_F(PaneMenusTest, MenusForNoneOneAndSeveralItems) {
    const QStringList arrange = {QStringLiteral("Arrange By|5017")};
    // Nothing clicked: the folder's menu; Paste only with a clipboard.
    EXPECT_EQ(contextMenu(-1), QStringList({"New Folder|5008", "-", "Refresh|0", "-", "Get Info|5004", "-"}) + arrange);
    neighbours.pasteboard->items << vlmtest::fileNode(folder + QStringLiteral("/a.txt"));
    EXPECT_EQ(
        contextMenu(-1),
        QStringList({"New Folder|5008", "-", "Refresh|0", "-", "Get Info|5004", "-", "Paste|5022", "-"}) + arrange);
    const auto& submenu = pane.rightClickMenu().itemArray().last().submenu;
    ASSERT_TRUE(submenu);
    EXPECT_EQ(lines(*submenu), QStringList({"Name|5018", "Date Modified|5019", "Size|5020", "Kind|5021"}));
    neighbours.pasteboard->items.clear();

    // One file, logged off; a long name shortened in the Copy title.
    const int longRow = rowOf(QStringLiteral("A long name of thirty chars.txt"));
    pane.selectRow(longRow);
    EXPECT_EQ(contextMenu(longRow),
              QStringList({"Open|5001", "-", "Rename|5032", "Move to Trash|5003", "-", "Duplicate|5005",
                           "Copy \"A long name...y chars.txt\"|5002", "-", "Get Info|5004"}));

    // A click on an unselected row beside two selected rows: its one-item
    // menu (no Rename: two rows are selected); logged on, a folder offers
    // a new sync task (no Upload without the shell's consent).
    FMLogonController::setIsLogon(true);
    pane.selectRow(rowOf(QStringLiteral("a.txt")));
    pane.selectRow(rowOf(QStringLiteral("b.txt")), true);
    EXPECT_EQ(contextMenu(rowOf(QStringLiteral("f"))),
              QStringList({"Open|5001", "-", "Move to Trash|5003", "-", "Duplicate|5005", "Copy \"f\"|5002", "-",
                           "Share \"f\"|5011", "Publish \"f\"|5012", "-", "Synchronize|5025", "Get Info|5004"}));
    neighbours.sync->syncPaths << folder + QStringLiteral("/f");
    EXPECT_TRUE(contextMenu(rowOf(QStringLiteral("f"))).contains(QStringLiteral("Synchronize Now|5026")));
    neighbours.sync->cachePaths << folder + QStringLiteral("/f");
    EXPECT_FALSE(contextMenu(rowOf(QStringLiteral("f"))).join(' ').contains(QStringLiteral("Synchronize")));

    // A click on one of the two selected rows: the several-items menu, with
    // Upload whenever logged on.
    EXPECT_EQ(
        contextMenu(rowOf(QStringLiteral("a.txt"))),
        QStringList({"Open|5001", "-", "Move to Trash|5003", "-", "Duplicate|5005", "Copy 2 items|5002", "-",
                     "Upload 2 items|5010", "Share 2 items|5011", "Publish 2 items|5012", "-", "-", "Get Info|5004"}));
    FMLogonController::setIsLogon(false);
    EXPECT_EQ(contextMenu(rowOf(QStringLiteral("a.txt"))),
              QStringList({"Open|5001", "-", "Move to Trash|5003", "-", "Duplicate|5005", "Copy 2 items|5002", "-",
                           "Get Info|5004"}));

    // The action button: no clicked row, by the selection.
    pane.actionButtonAction();
    EXPECT_EQ(lines(pane.rightClickMenu()).first(), QStringLiteral("Open|5001"));
    pane.removeAllSelections();
    pane.actionButtonAction();
    EXPECT_EQ(lines(pane.rightClickMenu()).first(), QStringLiteral("New Folder|5008"));
}

TEST_F(PaneMenusTest, AtTheRootsAndInAReadOnlyFolder) {
    pane.pathPopButtonClickedAction(QStringLiteral("FMRoot"));
    EXPECT_EQ(contextMenu(-1), QStringList({"Refresh|0", "-", "Get Info|5004", "-", "Arrange By|5017"}));

    // Nothing writable (procfs, even for a user who writes everywhere): the
    // changing items are there but hidden.
    pane.pathPopButtonClickedAction(QStringLiteral("/proc/sys"));
    if (pane.currentDirectory() != QLatin1String("/proc/sys") || ::access("/proc/sys/kernel", W_OK) == 0)
        GTEST_SKIP() << "no read-only folder here";
    FMLogonController::setIsLogon(true);
    const int row = pane.findRowIndexByPath(QStringLiteral("/proc/sys/kernel"));
    ASSERT_GE(row, 0);
    pane.selectRow(row);
    EXPECT_EQ(contextMenu(row),
              QStringList({"Open|5001", "-", "Rename|5032", "Move to Trash|5003|hidden", "-", "Duplicate|5005|hidden",
                           "Copy \"kernel\"|5002|hidden", "-", "Share \"kernel\"|5011|hidden",
                           "Publish \"kernel\"|5012|hidden", "-", "Synchronize|5025|hidden", "Get Info|5004"}));
    EXPECT_EQ(contextMenu(-1).first(), QStringLiteral("New Folder|5008|hidden"));
}

TEST_F(PaneMenusTest, TheRestoreItemOnlyInsideTheSyncCache) {
    const QString cache = folder + QStringLiteral("/f/SyncCache_DeletedItem");
    ASSERT_TRUE(writeFile(cache + QStringLiteral("/old.txt"), "o"));
    neighbours.sync->syncPaths << folder + QStringLiteral("/f");
    pane.pathPopButtonClickedAction(cache);
    const int row = pane.findRowIndexByPath(cache + QStringLiteral("/old.txt"));
    ASSERT_GE(row, 0);
    EXPECT_TRUE(contextMenu(row).contains(QStringLiteral("Restore from Sync Cache...|5034")));
    pane.setClickedRow(row);
    pane.restoreSyncFilesAction();
    pane.setClickedRow(-1);
    const QStringList calls = neighbours.trace.calls().filter(QStringLiteral("restore."));
    EXPECT_EQ(calls,
              QStringList({"restore.local:YES", "restore.source:" + cache + "/old.txt", "restore.root:" + folder + "/f",
                           "restore.destination:" + folder + "/f/", "restore.runModal"}));
    // Outside the cache: no such item.
    pane.pathPopButtonClickedAction(folder);
    EXPECT_FALSE(contextMenu(rowOf(QStringLiteral("a.txt"))).join(' ').contains(QStringLiteral("Restore")));
}

TEST_F(PaneMenusTest, NewFolderIsMadeShownAndEditedWithTheWatchBackOn) {
    pane.startMonitorThread();
    pane.monitorCurrentPath(folder);
    QModelIndex edited;
    QObject::connect(&pane, &FMFileUIController::editRequested, [&](const QModelIndex& index) { edited = index; });
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/untitled folder")));
    pane.refreshAction();
    pane.newFolderAction();
    EXPECT_TRUE(exists(QStringLiteral("untitled folder 2")));
    ASSERT_TRUE(edited.isValid());
    EXPECT_EQ(edited.data().toString(), QStringLiteral("untitled folder 2"));
    EXPECT_EQ(pane.watchedPath(), folder);
    pane.stopMonitorThread();
}

TEST_F(PaneMenusTest, PasteDuplicatesInItsOwnFolderAsksOnClashesAndTellsTheSyncManager) {
    auto clip = [&](const QStringList& paths) {
        neighbours.pasteboard->items.clear();
        for (const QString& path : paths) neighbours.pasteboard->items << vlmtest::fileNode(path);
    };
    // Two files pasted into their own folder: duplicated, no box.
    clip({folder + QStringLiteral("/a.txt"), folder + QStringLiteral("/b.txt")});
    pane.pasteAction();
    EXPECT_TRUE(exists(QStringLiteral("a copy.txt")));
    EXPECT_TRUE(exists(QStringLiteral("b copy.txt")));
    EXPECT_TRUE(presenter.shown().empty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return rowOf(QStringLiteral("b copy.txt")) >= 0; }, 5000));

    // Into f: a clash asks once; No stops the rest, nothing is told.
    const QString f = folder + QStringLiteral("/f");
    ASSERT_TRUE(writeFile(home.path() + QStringLiteral("/src/inside.txt"), "new"));
    ASSERT_TRUE(writeFile(home.path() + QStringLiteral("/src/other.txt"), "other"));
    neighbours.sync->syncPaths << f;
    clip({home.path() + QStringLiteral("/src/inside.txt"), home.path() + QStringLiteral("/src/other.txt")});
    presenter.answer(1);  // No
    pane.pasteToParentNode(pane.nodeAtRow(rowOf(QStringLiteral("f"))));
    ASSERT_EQ(presenter.shown().size(), 1u);
    EXPECT_EQ(presenter.shown().back().informative,
              QStringLiteral("File \"inside.txt\" already exists in this location. Do you want to replace it?"));
    EXPECT_FALSE(QFileInfo::exists(f + QStringLiteral("/other.txt")));
    EXPECT_EQ(vlmtest::readFile(f + QStringLiteral("/inside.txt")), QByteArray("f/inside.txt"));
    EXPECT_TRUE(neighbours.trace.calls().filter(QStringLiteral("sync.syncPastPathByUser")).isEmpty());

    // Yes replaces (the old file to the trash) and the rest goes on; the
    // sync manager hears of the copies.
    presenter.answer(0);  // Yes
    pane.pasteToParentNode(pane.nodeAtRow(rowOf(QStringLiteral("f"))));
    EXPECT_EQ(vlmtest::readFile(f + QStringLiteral("/inside.txt")), QByteArray("new"));
    EXPECT_EQ(vlmtest::readFile(f + QStringLiteral("/other.txt")), QByteArray("other"));
    EXPECT_EQ(neighbours.trace.calls().filter(QStringLiteral("sync.syncPastPathByUser")),
              QStringList({"sync.syncPastPathByUser:" + home.path() + "/src/inside.txt," + home.path() +
                           "/src/other.txt:" + f + ":YES:NO"}));
    // The replaced file is in the trash, with where it came from.
    const QString trash = home.dataHome() + QStringLiteral("/Trash");
    EXPECT_EQ(vlmtest::readFile(trash + QStringLiteral("/files/inside.txt")), QByteArray("f/inside.txt"));
    const QList<QByteArray> info = vlmtest::readFile(trash + QStringLiteral("/info/inside.txt.trashinfo")).split('\n');
    EXPECT_EQ(info.value(0), QByteArray("[Trash Info]"));
    EXPECT_TRUE(info.contains("Path=" + QUrl::toPercentEncoding(f + QStringLiteral("/inside.txt"), "/")))
        << info.join('|').toStdString();

    // Server items: downloaded into the folder, the tree untouched.
    clip({QStringLiteral("/srv/x.bin")});
    neighbours.pasteboard->itemsAreLocal = false;
    pane.pasteAction();
    EXPECT_TRUE(neighbours.trace.calls().contains(QStringLiteral("transfer.startDownLoad:/srv/x.bin:") + folder));
}

// The replacing copy runs out of space midway (a small tmpfs): the old item
// stays as it was and nothing half-copied is left.
TEST_F(PaneMenusTest, AReplacingPasteThatRunsOutOfSpaceKeepsTheOldItem) {
    const QString small = home.path() + QStringLiteral("/small");
    ASSERT_TRUE(QDir().mkpath(small));
    const QByteArray mountPoint = QFile::encodeName(small);
    if (::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "no small file system can be mounted here";
    struct Unmount {
        QByteArray at;
        ~Unmount() { ::umount2(at.constData(), MNT_DETACH); }
    } unmount{mountPoint};
    ASSERT_TRUE(writeFile(small + QStringLiteral("/big.bin"), "old"));
    ASSERT_TRUE(writeFile(home.path() + QStringLiteral("/src/big.bin"), QByteArray(1024 * 1024, 'x')));
    neighbours.pasteboard->items.clear();
    neighbours.pasteboard->items << vlmtest::fileNode(home.path() + QStringLiteral("/src/big.bin"));
    pane.pathPopButtonClickedAction(small);
    ASSERT_EQ(pane.currentDirectory(), small);
    presenter.answer(0);  // Yes, replace
    pane.pasteAction();
    EXPECT_EQ(presenter.shown().size(), 1u);
    EXPECT_EQ(vlmtest::readFile(small + QStringLiteral("/big.bin")), QByteArray("old"));
    EXPECT_EQ(QDir(small).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList({"big.bin"}));
    EXPECT_FALSE(QFileInfo::exists(home.dataHome() + QStringLiteral("/Trash/info/big.bin.trashinfo")));
}

// A main window that shows nothing: the shell's menu commands alone.
class NoWindow : public MainWindowView {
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

TEST_F(PaneMenusTest, TheUsersSelectionMarksThePaneAndTheShellsPasteReachesIt) {
    NoWindow window;
    FileManagerAppDelegate app(&window);
    Neighbours withPane = Neighbours::current();
    withPane.locFileUIController = std::shared_ptr<::FMFileUIController>(&pane, [](::FMFileUIController*) {});
    Neighbours::install(withPane);

    app.setForcusWndType(1);
    pane.selectRow(rowOf(QStringLiteral("a.txt")));
    EXPECT_EQ(app.forcusWndType(), 0u);
    // The pane clearing its selection itself (a reload) moves no focus.
    app.setForcusWndType(1);
    pane.removeAllSelections();
    EXPECT_EQ(app.forcusWndType(), 1u);
    pane.setClickedRow(-1);
    pane.menuNeedsUpdate();
    EXPECT_EQ(app.forcusWndType(), 0u);

    // Edit > Paste goes to the pane with the focus: the file lands in the
    // shown folder.
    ASSERT_TRUE(writeFile(home.path() + QStringLiteral("/src/pasted.txt"), "p"));
    neighbours.pasteboard->items.clear();
    neighbours.pasteboard->items << vlmtest::fileNode(home.path() + QStringLiteral("/src/pasted.txt"));
    app.pasteAction();
    EXPECT_EQ(vlmtest::readFile(folder + QStringLiteral("/pasted.txt")), QByteArray("p"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return rowOf(QStringLiteral("pasted.txt")) >= 0; }, 5000));
    // With the server pane's focus, the server pane's paste.
    app.setForcusWndType(1);
    app.pasteAction();
    EXPECT_TRUE(neighbours.trace.calls().contains(QStringLiteral("svr.pasteAction")))
        << neighbours.trace.calls().join('\n').toStdString();
}

TEST_F(PaneMenusTest, ItemActionsReachTheirNeighbours) {
    FMLogonController::setIsLogon(true);
    pane.selectRow(rowOf(QStringLiteral("a.txt")));
    pane.selectRow(rowOf(QStringLiteral("f")), true);
    const QString a = folder + QStringLiteral("/a.txt"), f = folder + QStringLiteral("/f");
    pane.uploadAction();
    pane.copyAction();
    EXPECT_TRUE(neighbours.trace.calls().contains(QStringLiteral("transfer.startUploadToCurrent:") + a + "," + f));
    EXPECT_TRUE(neighbours.trace.calls().contains(QStringLiteral("pasteboard.addToPastBoard:2:YES")));
    // The new sync task after the warning, unless the answer is 1.
    pane.removeAllSelections();
    pane.selectRow(rowOf(QStringLiteral("f")));
    presenter.answer(1);
    pane.createSyncAction();
    EXPECT_TRUE(neighbours.trace.calls().filter(QStringLiteral("sync.createNewSyncTask")).isEmpty());
    presenter.answer(0);
    pane.createSyncAction();
    EXPECT_EQ(neighbours.trace.calls().filter(QStringLiteral("sync.createNewSyncTask")),
              QStringList({"sync.createNewSyncTask:1:" + f}));
    pane.syncAction();
    EXPECT_TRUE(neighbours.trace.calls().contains(QStringLiteral("sync.syncTaskByUser:") + f + ":YES"));
    // Duplicate shows its copy without a refresh; the queue is empty after.
    pane.removeAllSelections();
    pane.selectRow(rowOf(QStringLiteral("b.txt")));
    EXPECT_TRUE(pane.runMenuAction(QStringLiteral("duplicateAction")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return rowOf(QStringLiteral("b copy.txt")) >= 0; }, 5000));
    EXPECT_EQ(pane.queuedChangeCount(), 0);
    EXPECT_FALSE(pane.runMenuAction(QStringLiteral("noSuchAction")));
}

TEST_F(PaneMenusTest, RenameInPlaceSlashesCaseAndTheSyncRefusal) {
    // Typed in the name cell: the model hands it to the pane.
    auto type = [&](const QString& name, const QString& text) {
        const QModelIndex index = pane.rowIndex(rowOf(name));
        return pane.proxy().setData(index, text, Qt::EditRole);
    };
    EXPECT_TRUE(type(QStringLiteral("a.txt"), QStringLiteral("a/b")));
    EXPECT_TRUE(exists(QStringLiteral("a:b")));
    EXPECT_FALSE(exists(QStringLiteral("a.txt")));
    EXPECT_GE(rowOf(QStringLiteral("a:b")), 0);
    // Only the letter case: renamed on disk too.
    EXPECT_TRUE(type(QStringLiteral("b.txt"), QStringLiteral("B.txt")));
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).contains(QStringLiteral("B.txt")));
    EXPECT_FALSE(QDir(folder).entryList(QDir::Files).contains(QStringLiteral("b.txt")));
    const auto node = pane.nodeAtRow(rowOf(QStringLiteral("B.txt")));
    ASSERT_TRUE(node);
    EXPECT_EQ(pane.parentNode()->childrenDictionary().value(QStringLiteral("B.txt")), node);
    EXPECT_FALSE(pane.parentNode()->childrenDictionary().contains(QStringLiteral("b.txt")));
    // A synchronised item: another name is refused and put back; a change
    // of letter case alone passes.
    neighbours.sync->busyPaths << folder + QStringLiteral("/f");
    presenter.answer(0);
    type(QStringLiteral("f"), QStringLiteral("g"));
    ASSERT_EQ(presenter.shown().size(), 1u);
    EXPECT_TRUE(presenter.shown().back().informative.contains(folder + QStringLiteral("/f")));
    EXPECT_TRUE(exists(QStringLiteral("f")));
    EXPECT_GE(rowOf(QStringLiteral("f")), 0);
    type(QStringLiteral("f"), QStringLiteral("F"));
    EXPECT_EQ(presenter.shown().size(), 1u);
    EXPECT_TRUE(QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot).contains(QStringLiteral("F")));
    // Nothing while a change is applied.
    pane.setIsUIReloading(true);
    EXPECT_FALSE(type(QStringLiteral("F"), QStringLiteral("G")));
    pane.setIsUIReloading(false);
    EXPECT_TRUE(exists(QStringLiteral("F")));
}

}  // namespace
