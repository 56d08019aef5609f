// The browser pane over the local file manager in a temporary home, and over
// a scripted manager where a table of nodes shows the rule better.
#include "browser/FMFileUIController.h"
#include "browser/FMLocFileManager.h"
#include "shell/FMGlobalFunction.h"
#include "shell/FMLogonController.h"
#include "shell/FileManagerAppDelegate.h"

#include "ScriptedPane.h"

#include <GuiApplication.h>
#include <LoadString.h>
#include <QtPrinters.h>
#include <ScriptedPresenter.h>
#include <TestHome.h>
#include <TransferApiUtil.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <future>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using browser::FMFileUIController;
using browser::FMLocFileManager;
using vlmtest::runCommand;
using vlmtest::writeFile;

using vlmtest::shellQuoted;

// The names at the pane's top level, in its order.
QStringList shownNames(FMFileUIController& pane) {
    QStringList names;
    // Rows come from the proxy, so the names are in sorted order with hidden entries already left
    // out. No parent index is passed, so the contents of an expanded folder do not appear here.
    for (int r = 0; r < pane.proxy().rowCount(); ++r) names << pane.proxy().index(r, 0).data().toString();
    return names;
}

// Unlike shownNames, this walks the visible rows, so the children of an expanded folder are
// included. It gives paths because a bare name would not tell which folder a row belongs to.
QStringList rowPaths(FMFileUIController& pane) {
    QStringList paths;
    for (const QModelIndex& index : pane.visibleRows())
        paths << index.data(browser::FileTreeModel::PathRole).toString();
    return paths;
}

// A pane over the local file manager, with only "/" as a root, in a home of
// its own: the home three levels below the temporary folder.
class LocalPaneTest : public ::testing::Test {
protected:
    // The pane is a member and so already exists when this runs. That works because it reads the
    // mount table and HOME when start() wakes it, so both have to be in place before then.
    void SetUp() override {
        vlmtest::guiApplication();
        ASSERT_TRUE(writeFile(home.path() + QStringLiteral("/mountinfo"), "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"));
        FMGlobalFunction::setMountInfoPath(home.path() + QStringLiteral("/mountinfo"));
        me = home.path() + QStringLiteral("/var/home/me");
        // Each file holds ten bytes per character of its name, so sizes differ with the length:
        // "notes.txt" has 90 bytes, "secret.txt" 100, "Big.bin" 70.
        for (const char* name : {"notes.txt", "Big.bin", "a b.txt", ".dot", "secret.txt"})
            ASSERT_TRUE(
                writeFile(me + QLatin1Char('/') + QLatin1String(name), QByteArray(std::strlen(name) * 10, 'x')));
        // A .hidden file names entries that a file manager leaves out although they have no
        // leading dot. Here that is secret.txt, which the first test therefore takes off its
        // expected list.
        ASSERT_TRUE(writeFile(me + QStringLiteral("/.hidden"), "secret.txt\n"));
        // Nothing here creates the folders themselves: writeFile has to make the missing parents,
        // and for the files above it has made the home too.
        ASSERT_TRUE(writeFile(me + QStringLiteral("/Docs/inner/deep.txt"), "d"));
        // "A" and "a" differ by case alone, so the fixture needs a case-sensitive file system. The
        // files inside have different names, which lets a test tell which of the two folders was
        // opened.
        ASSERT_TRUE(writeFile(me + QStringLiteral("/A/x.txt"), "A"));
        ASSERT_TRUE(writeFile(me + QStringLiteral("/a/y.txt"), "a"));
        // The environment belongs to the whole process, so the old value is kept for TearDown;
        // otherwise later tests would run with this test's temporary home.
        oldHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(me));
    }
    void TearDown() override {
        qputenv("HOME", oldHome);
        FMGlobalFunction::setMountInfoPath(QString());
    }
    // Starts the pane as the program does and waits for its first tree.
    void start() {
        // The first tree arrives asynchronously, so qWaitFor runs the event loop until the home is
        // shown, for at most ten seconds. A timeout marks the test as failed but returns from
        // start() alone; the caller's next lines still run.
        pane.awakeFromNib();
        ASSERT_TRUE(QTest::qWaitFor([&] { return pane.currentDirectory() == me; }, 10000));
    }
    // The number counts visible rows, so it holds only until something is expanded, collapsed,
    // sorted or opened. The tests ask for it again right before each use.
    int rowOf(const QString& name) { return pane.findRowIndexByPath(me + QLatin1Char('/') + name); }

    vlmtest::TestHome home;
    vlmtest::RecordingNeighbours neighbours;
    vlmtest::ScriptedPresenter presenter;
    QString me;
    QByteArray oldHome;
    // Declared before the pane, which keeps a pointer to it: members are destroyed in reverse
    // order, so the pane goes first.
    FMLocFileManager manager;
    FMFileUIController pane{&manager};
};

TEST_F(LocalPaneTest, StartsAtTheRootsThenShowsTheHomeAsLsListsIt) {
    EXPECT_EQ(pane.currentDirectory(), QStringLiteral("FMRoot"));
    start();
    QByteArray out;
    // The expected names come from ls and not from the code under test. The option -A also lists
    // dot files, so the loop below has to apply the pane's hiding rules itself: no leading dot,
    // and nothing named in .hidden.
    ASSERT_EQ(runCommand(QStringLiteral("ls -A ") + shellQuoted(me), &out), 0);
    QStringList expected;
    // The output ends with a newline, so split yields one empty last piece, which the isEmpty
    // check drops.
    for (const QByteArray& name : out.split('\n'))
        if (!name.isEmpty() && !name.startsWith('.') && name != "secret.txt") expected << QString::fromUtf8(name);
    QStringList shown = shownNames(pane);
    // Both lists are sorted alike because ls and the pane order names differently; this compares
    // the set of names, and the pane's own order is checked at the end.
    shown.sort();
    expected.sort();
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(pane.parentNode()->filePath(), me);
    // The path pop-up: me, home, var, the temporary folders, "/", the computer.
    ASSERT_GE(pane.pathMenu().itemArray().size(), 4);
    EXPECT_EQ(pane.pathMenu().itemArray().first().representedObject.toString(), me);
    EXPECT_EQ(pane.pathMenu().itemArray().last().representedObject.toString(), QStringLiteral("FMRoot"));
    // Sorted by name, ascending, without case ("a" and "A" tie).
    EXPECT_EQ(shownNames(pane).mid(2), QStringList({"a b.txt", "Big.bin", "Docs", "notes.txt"}));
}

TEST_F(LocalPaneTest, DoubleClickBackForwardAndTheHistoryLists) {
    start();
    // The double click acts on the clicked row, not on the selection, so the row is set first. The
    // action clears it to -1 again, as checked below.
    pane.setClickedRow(rowOf(QStringLiteral("Docs")));
    pane.doubleClickAction();
    EXPECT_EQ(pane.currentDirectory(), me + QStringLiteral("/Docs"));
    EXPECT_EQ(shownNames(pane), QStringList({"inner"}));
    // Segment 0 is the back arrow and segment 1 the forward arrow, for isSegmentEnabled as well as
    // for segmentAction.
    EXPECT_TRUE(pane.isSegmentEnabled(0));
    EXPECT_FALSE(pane.isSegmentEnabled(1));
    EXPECT_TRUE(pane.forwardLogArray().isEmpty());
    // The list holds the home alone: the move from "FMRoot" to the home during start() is not
    // remembered as a step.
    EXPECT_EQ(pane.backLogArray(), QStringList({me}));
    EXPECT_EQ(pane.clickedRow(), -1);

    pane.segmentAction(0);
    EXPECT_EQ(pane.currentDirectory(), me);
    // The six are "a", "A", "a b.txt", "Big.bin", "Docs" and "notes.txt".
    EXPECT_EQ(shownNames(pane).size(), 6);
    EXPECT_FALSE(pane.isSegmentEnabled(0));
    EXPECT_TRUE(pane.isSegmentEnabled(1));
    pane.segmentAction(1);
    EXPECT_EQ(pane.currentDirectory(), me + QStringLiteral("/Docs"));

    // Going back to a deleted folder keeps the content and forgets it.
    pane.pathPopButtonClickedAction(me + QStringLiteral("/Docs/inner"));
    EXPECT_EQ(shownNames(pane), QStringList({"deep.txt"}));
    // The oldest entry comes first and the next step back is taken from the end. The forward step
    // had put the home back on this list before the inner folder was opened.
    EXPECT_EQ(pane.backLogArray(), QStringList({me, me + QStringLiteral("/Docs")}));
    // The inner folder is moved before its parent, so neither the folder on show nor the one
    // behind it can be found at its old path.
    ASSERT_TRUE(QDir(me).rename(QStringLiteral("Docs/inner"), QStringLiteral("inner moved")));
    ASSERT_TRUE(QDir(me).rename(QStringLiteral("Docs"), QStringLiteral("Gone")));
    ASSERT_TRUE(writeFile(me + QStringLiteral("/Docs"), "now a file"));  // a file at a remembered folder's path
    pane.segmentAction(0);
    EXPECT_EQ(pane.currentDirectory(), me + QStringLiteral("/Docs/inner"));
    EXPECT_EQ(shownNames(pane), QStringList({"deep.txt"}));
    EXPECT_EQ(pane.backLogArray(), QStringList({me}));
    EXPECT_TRUE(pane.isSegmentEnabled(0));
    // The same path chosen from the pop-up is refused too, and a refused opening must not add the
    // folder on show to the back list.
    pane.pathPopButtonClickedAction(me + QStringLiteral("/Docs"));
    EXPECT_EQ(pane.currentDirectory(), me + QStringLiteral("/Docs/inner"));
    EXPECT_EQ(pane.backLogArray(), QStringList({me}));
    // Entries below a deleted folder go, a sibling with a longer name stays.
    pane.pathPopButtonClickedAction(me);
    // The folder being left is remembered although its path no longer exists; whether it can be
    // opened is decided when the user steps to it.
    EXPECT_EQ(pane.backLogArray(), QStringList({me, me + QStringLiteral("/Docs/inner")}));
    // "/Do" begins the text of "/Docs/inner" but is not a parent folder of it, so both entries
    // stay. "/Docs" is a parent and takes that entry with it.
    pane.deleteLogDirectory(me + QStringLiteral("/Do"));
    EXPECT_EQ(pane.backLogArray().size(), 2);
    pane.deleteLogDirectory(me + QStringLiteral("/Docs"));
    EXPECT_EQ(pane.backLogArray(), QStringList({me}));

    // Deleting the only back entry's folder turns back off (posted).
    FMFileUIController other(&manager);
    other.awakeFromNib();
    ASSERT_TRUE(QTest::qWaitFor([&] { return other.currentDirectory() == me; }, 10000));
    other.setClickedRow(other.findRowIndexByPath(me + QStringLiteral("/a")));
    other.doubleClickAction();
    ASSERT_TRUE(other.isSegmentEnabled(0));
    other.deleteLogDirectory(me);
    // The list is empty as soon as the call returns, but the arrow changes in a later turn of the
    // event loop, hence the wait on the next line.
    EXPECT_TRUE(other.backLogArray().isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !other.isSegmentEnabled(0); }, 5000));
}

TEST(PaneHistoryTest, ElevenBackStepsKeepTenForwardEntries) {
    vlmtest::guiApplication();
    vlmtest::TestHome home;
    vlmtest::ScriptedFileManager manager;
    FMFileUIController pane(&manager);
    FileAttributeNodes roots;
    auto folder = [&](int i) { return home.path() + QStringLiteral("/f%1").arg(i); };
    for (int i = 0; i < 12; ++i) {
        // The folders are made on disk as well as in the node table, since the history refuses a
        // step to a path that is no longer a folder.
        ASSERT_TRUE(QDir().mkpath(folder(i)));
        roots << vlmtest::fileNode(folder(i), true);
    }
    pane.setRootContents(roots);
    // Starting at "FMRoot", twelve openings leave the back list as FMRoot, f0 to f10, with f11 on
    // show.
    for (int i = 0; i < 12; ++i) pane.pathPopButtonClickedAction(folder(i));
    EXPECT_EQ(pane.backLogArray().size(), 12);  // opening folders never trims
    // Eleven steps back go from f11 to f0 and put f11, f10 and so on down to f1 on the forward
    // list. That is one more than its ten places, so f11 drops out and f10 becomes the first
    // entry; f1, the last one added, is the next step forward.
    for (int i = 0; i < 11; ++i) pane.segmentAction(0);
    EXPECT_EQ(pane.currentDirectory(), folder(0));
    EXPECT_EQ(pane.forwardLogArray().size(), 10);
    EXPECT_EQ(pane.forwardLogArray().first(), folder(10));  // the oldest, f11, dropped
    EXPECT_TRUE(pane.isSegmentEnabled(0));                  // FMRoot is still behind
    EXPECT_TRUE(pane.isSegmentEnabled(1));
    pane.segmentAction(1);
    EXPECT_EQ(pane.currentDirectory(), folder(1));
}

// A pane whose back list the test fills, as opening folders would.
class HistoryPane : public FMFileUIController {
public:
    using FMFileUIController::FMFileUIController;
    // The inner braces end the lock before setSegments runs, so whatever the arrow change sets off
    // does not run under the pane's lock. The arrows are set by hand because writing the list
    // directly does not update them.
    void rememberBack(const QStringList& paths) {
        {
            Locker guard(*this);
            m_backLogArray = paths;
        }
        setSegments(true, false);
    }
};

// The change thread drops deleted folders from the history one by one while
// the GUI thread turns the arrows off for what is left: the GUI thread reads
// the lists under the pane's lock too (a thread sanitizer reports the read
// otherwise), and back goes off once the last entry has gone.
TEST(PaneHistoryTest, FoldersDeletedOnTheChangeThreadLeaveTheListsWhileTheGuiReadsThem) {
    vlmtest::guiApplication();
    vlmtest::ScriptedFileManager manager;
    HistoryPane pane(&manager);
    QStringList remembered;
    // Many of these names begin another one, such as f1 and f10. Paths are compared by whole
    // components, so each call below removes one entry, and the list shrinks in 400 small steps
    // that the GUI thread can run into.
    for (int i = 0; i < 400; ++i) remembered << QStringLiteral("/r/f%1").arg(i);
    for (int round = 0; round < 3; ++round) {
        pane.rememberBack(remembered);
        ASSERT_TRUE(pane.isSegmentEnabled(0));
        QEventLoop loop;
        // The loop is the connection's context, so the lambda runs in the GUI thread even for a
        // signal sent from the other one. It looks at the arrow because the signal alone does not
        // say that back went off.
        const auto connection = QObject::connect(&pane, &FMFileUIController::segmentsChanged, &loop, [&] {
            if (!pane.isSegmentEnabled(0)) loop.quit();
        });
        // A guard against hanging: if back never goes off, the loop ends after a minute and the
        // checks below fail. The loop is also the timer's receiver, so the shot of a finished
        // round cannot reach a later one.
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        // Starting the thread before exec() loses nothing: the arrow changes are posted to the GUI
        // thread and wait there until the loop runs.
        std::thread changes([&] {
            for (const QString& path : remembered) pane.deleteLogDirectory(path);
        });
        loop.exec();
        // The loop can end while the thread is still returning from its last call, or earlier on a
        // timeout. Joining first makes the final state settled, and a thread object destroyed
        // unjoined would end the program.
        changes.join();
        QObject::disconnect(connection);
        EXPECT_TRUE(pane.backLogArray().isEmpty());
        EXPECT_FALSE(pane.isSegmentEnabled(0));
    }
}

// The server pane's notices drop a removed folder's entries on the thread
// that made the change while the user steps back and forward on the GUI
// thread: each step reads the lists under the pane's lock (a thread
// sanitizer reports a read without it), and the steps keep their order
// whatever the other thread removes meanwhile.
TEST(PaneHistoryTest, FoldersDeletedOnTheChangeThreadWhileBackAndForwardStep) {
    vlmtest::guiApplication();
    vlmtest::TestHome home;
    vlmtest::ScriptedFileManager manager;
    HistoryPane pane(&manager);
    const QString first = home.path() + QStringLiteral("/first");
    const QString second = home.path() + QStringLiteral("/second");
    ASSERT_TRUE(QDir().mkpath(first));
    ASSERT_TRUE(QDir().mkpath(second));
    pane.setRootContents({vlmtest::fileNode(first, true), vlmtest::fileNode(second, true)});
    QStringList gone;
    for (int i = 0; i < 2000; ++i) gone << QStringLiteral("/gone/f%1").arg(i);
    // The pane is at "FMRoot". The two real folders stand at the end of the back list, where the
    // steps work, and the 2000 entries to be removed lie before them.
    pane.rememberBack(gone + QStringList{first, second});

    // The thread waits on this promise until one full round of back and forward is done, so the
    // removals start while the stepping is under way and not before it.
    std::promise<void> stepping;
    std::atomic<bool> removed{false};
    std::thread changes([&] {
        stepping.get_future().wait();
        for (const QString& path : gone) pane.deleteLogDirectory(path);
        removed = true;
    });
    int steps = 0;
    do {
        // Back takes "second" off the end and puts "FMRoot" on the forward list; forward undoes
        // both. Each round thus ends where it began, and the same checks hold for every round,
        // however many entries the other thread has removed by then.
        pane.segmentAction(0);
        EXPECT_EQ(pane.currentDirectory(), second);
        EXPECT_EQ(pane.forwardLogArray(), QStringList{QStringLiteral("FMRoot")});
        pane.segmentAction(1);
        EXPECT_EQ(pane.currentDirectory(), QStringLiteral("FMRoot"));
        EXPECT_EQ(pane.backLogArray().mid(pane.backLogArray().size() - 2), (QStringList{first, second}));
        // Set in the first round alone, because a second set_value on the same promise throws.
        if (steps++ == 0) stepping.set_value();
    } while (!removed);
    changes.join();
    QCoreApplication::processEvents();  // the arrows' turns the removals posted
    EXPECT_EQ(pane.backLogArray(), (QStringList{first, second}));
    EXPECT_TRUE(pane.forwardLogArray().isEmpty());
    EXPECT_TRUE(pane.isSegmentEnabled(0));
    EXPECT_FALSE(pane.isSegmentEnabled(1));
}

TEST_F(LocalPaneTest, AliasesShowTheirTargetInItsOwnCaseAndFilesOpenThroughThePresenter) {
    // The target lies outside the home and has capitals and a space in its name, so a path that
    // was changed in case or cut at the space would not match below.
    ASSERT_TRUE(writeFile(home.path() + QStringLiteral("/Elsewhere/Target Dir/t.txt"), "t"));
    ASSERT_EQ(::symlink(QFile::encodeName(home.path() + QStringLiteral("/Elsewhere/Target Dir")).constData(),
                        QFile::encodeName(me + QStringLiteral("/link")).constData()),
              0);
    // A relative target that does not exist: the link itself can be listed, but it leads nowhere.
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(me + QStringLiteral("/broken")).constData()), 0);
    start();
    pane.setClickedRow(rowOf(QStringLiteral("link")));
    pane.doubleClickAction();
    // The pane moves to the target's real path, not to ".../link", so the history and the path
    // pop-up work with the folder itself.
    EXPECT_EQ(pane.currentDirectory(), home.path() + QStringLiteral("/Elsewhere/Target Dir"));
    EXPECT_EQ(shownNames(pane), QStringList({"t.txt"}));
    EXPECT_TRUE(pane.findAttributeFromContents(home.path() + QStringLiteral("/Elsewhere/Target Dir"), true));
    EXPECT_EQ(pane.backLogArray(), QStringList({me}));

    pane.pathPopButtonClickedAction(me);
    // The answer is queued before the double click, because the message is asked for and answered
    // inside that call.
    presenter.answer(0);
    pane.setClickedRow(rowOf(QStringLiteral("broken")));
    pane.doubleClickAction();
    // Exactly one message, and the pane stays in the home: a broken link changes neither the
    // folder nor its contents.
    ASSERT_EQ(presenter.shown().size(), 1u);
    EXPECT_EQ(presenter.shown().front().informative,
              LoadString::GetValueByKey(QStringLiteral("msgOpenAliasFailed"), QString()));
    EXPECT_EQ(pane.currentDirectory(), me);

    pane.setClickedRow(rowOf(QStringLiteral("notes.txt")));
    pane.doubleClickAction();
    EXPECT_EQ(presenter.openedLocalFiles(), QStringList({me + QStringLiteral("/notes.txt")}));
}

TEST_F(LocalPaneTest, RefreshReExpandsExactlyTheOpenFoldersOfEitherCase) {
    start();
    const QModelIndex lower = pane.rowIndex(rowOf(QStringLiteral("a")));
    // Called directly, as the view's expanded signal would do, so the test needs no tree widget.
    pane.outlineViewItemDidExpand(lower);
    EXPECT_TRUE(rowPaths(pane).contains(me + QStringLiteral("/a/y.txt")));
    EXPECT_FALSE(rowPaths(pane).contains(me + QStringLiteral("/A/x.txt")));
    EXPECT_EQ(pane.getCurrentExpandPath(), QStringList({me + QStringLiteral("/a")}));
    // Written after the folder was listed, so it can show up below only if the refresh reads "a"
    // from disk again and also expands it again.
    ASSERT_TRUE(writeFile(me + QStringLiteral("/a/z.txt"), "z"));
    pane.refreshAction();
    const QStringList rows = rowPaths(pane);
    EXPECT_TRUE(rows.contains(me + QStringLiteral("/a/z.txt"))) << rows.join(' ').toStdString();
    EXPECT_FALSE(rows.contains(me + QStringLiteral("/A/x.txt")));
}

TEST(PaneExpansionTest, ASecondExpandListsNothing) {
    vlmtest::guiApplication();
    vlmtest::ScriptedFileManager manager;
    auto folder = vlmtest::fileNode(QStringLiteral("/r/f"), true);
    manager.listing.insert(QStringLiteral("/r/f"), {vlmtest::fileNode(QStringLiteral("/r/f/x"))});
    FMFileUIController pane(&manager);
    auto root = vlmtest::fileNode(QStringLiteral("/r"), true);
    // The pane is never woken here. Root, parent, directory, contents and model are set one by
    // one, as a loaded folder would leave them, so the listing counter still stands at zero before
    // the first expand.
    root->setChildren(std::make_shared<FileAttributeNodes>(FileAttributeNodes{folder}));
    pane.setRootContents({root});
    pane.setParentNode(root);
    pane.setCurrentDirectory(QStringLiteral("/r"));
    pane.setCurrentContents({folder});
    pane.model().bind({folder});
    pane.outlineViewItemDidExpand(pane.rowIndex(0));
    EXPECT_EQ(manager.listings, 1);
    EXPECT_EQ(pane.numberOfRows(), 2);
    pane.outlineViewItemDidExpand(pane.rowIndex(0));  // the view's signal again
    EXPECT_EQ(manager.listings, 1);
    EXPECT_EQ(pane.numberOfRows(), 2);
    pane.outlineViewItemDidCollapse(pane.rowIndex(0));
    EXPECT_EQ(pane.numberOfRows(), 1);
    // Collapsing hides the row but leaves the node's children in place.
    EXPECT_EQ(folder->children()->size(), 1);  // kept loaded
}

// A scripted tree of ten rows with a folder expanded, for the selection table.
class PaneSelectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        vlmtest::guiApplication();
        root = vlmtest::fileNode(QStringLiteral("/r"), true);
        FileAttributeNodes children;
        // Rows 0 to 9 are named "a" to "j". Row 0 is the one folder, and the size equals the row
        // number, so no two nodes tie when sorted by size.
        for (int i = 0; i < 10; ++i)
            children << vlmtest::fileNode(QStringLiteral("/r/%1").arg(QChar('a' + i)), i == 0, quint64(i));
        root->setChildren(std::make_shared<FileAttributeNodes>(children));
        // Two files for the folder "a", handed out when it is expanded; until then the tree shows
        // ten rows.
        manager.listing.insert(QStringLiteral("/r/a"), {vlmtest::fileNode(QStringLiteral("/r/a/in1")),
                                                        vlmtest::fileNode(QStringLiteral("/r/a/in2"))});
        pane.setRootContents({root});
        pane.setParentNode(root);
        pane.setCurrentDirectory(QStringLiteral("/r"));
        pane.setCurrentContents(children);
        pane.model().bind(children);
    }
    vlmtest::ScriptedFileManager manager;
    FMFileUIController pane{&manager};
    std::shared_ptr<FileAttributeNode> root;
};

TEST_F(PaneSelectionTest, ItemsToOperateAndTheSelectionAfterADelete) {
    auto names = [](const FileAttributeNodes& items) {
        QStringList out;
        for (const auto& item : items) out << item->name();
        return out;
    };
    // A right-click outside a three-row selection: the clicked row alone.
    for (int r : {1, 2, 3}) pane.selectRow(r, true);
    // Row 6 is "g". The returned map is empty in this case, and the selection of rows 1 to 3 stays
    // as it was.
    pane.setClickedRow(6);
    FileAttributeNodes items;
    EXPECT_TRUE(pane.getItemsToOperate(items).isEmpty());
    EXPECT_EQ(names(items), QStringList({"g"}));
    EXPECT_EQ(pane.selectedRows(), QList<int>({1, 2, 3}));
    // Without this the clicked row would still take precedence and the selections made below would
    // be ignored.
    pane.setClickedRow(-1);

    // A folder with two files inside: the folder alone, delete count 1.
    pane.outlineViewItemDidExpand(pane.rowIndex(0));
    ASSERT_EQ(pane.numberOfRows(), 12);
    pane.removeAllSelections();
    // Rows 0 to 2 are "a", "in1" and "in2". The two files go along with their folder, so they are
    // not listed again, while the highest selected index still counts them and is 2.
    for (int r : {0, 1, 2}) pane.selectRow(r, true);
    items.clear();
    QVariantMap dict = pane.getItemsToOperate(items);
    EXPECT_EQ(names(items), QStringList({"a"}));
    EXPECT_EQ(dict.value("OutlineViewDeleteCount").toInt(), 1);
    EXPECT_EQ(dict.value("OutlineViewItemsKey").toInt(), 12);
    EXPECT_EQ(dict.value("OutlineViewMaxSelectIndexKey").toInt(), 2);
    pane.outlineViewItemDidCollapse(pane.rowIndex(0));

    // The expected rows fit the highest selected index less the delete count: 5 - 2 = 3 and 9 - 1
    // = 8. The other two cases give 2 - 2 = 0 and 0 - 1 = -1, and there nothing is selected.
    struct Case {
        int rows;
        QList<int> deleted;
        QList<int> selectedAfter;
    };
    // Rows 4 and 5 of 10 select row 3; 2 of 3 select none.
    for (const Case& c : {Case{10, {4, 5}, {3}}, Case{3, {1, 2}, {}}, Case{10, {0}, {}}, Case{10, {9}, {8}}}) {
        // A copy of the first rows, so taking nodes out below leaves the root's own children
        // complete for the next case.
        FileAttributeNodes shown = root->children()->mid(0, c.rows);
        pane.setCurrentContents(shown);
        pane.model().bind(shown);
        pane.removeAllSelections();
        for (int r : c.deleted) pane.selectRow(r, true);
        items.clear();
        // Taken before the nodes go, since it records the row count and the selection of the old
        // tree. bestSelectAfterDelete needs those figures once the new tree is bound.
        dict = pane.getItemsToOperate(items);
        for (const auto& item : items) shown.removeAll(item);
        pane.setCurrentContents(shown);
        pane.model().rebind(shown);
        pane.bestSelectAfterDelete(dict);
        EXPECT_EQ(pane.selectedRows(), c.selectedAfter) << c.rows << " rows, deleted " << c.deleted.size();
    }
}

TEST_F(PaneSelectionTest, SortingFlipsEachColumnsOwnDirection) {
    auto sizes = [&] {
        QStringList out;
        // Column 0 holds the names, so despite the lambda's name the lists show in which order the
        // rows stand, not their sizes.
        for (int r = 0; r < pane.proxy().rowCount(); ++r) out << pane.proxy().index(r, 0).data().toString();
        return out;
    };
    const QStringList byName = sizes();
    EXPECT_EQ(byName.first(), QStringLiteral("a"));
    pane.arrangeByColumnIdentifier(QStringLiteral("Size"));
    const QStringList first = sizes();
    pane.arrangeByColumnIdentifier(QStringLiteral("Size"));
    QStringList second = sizes();
    std::reverse(second.begin(), second.end());
    // The sizes are all different, so the second click gives the exact reverse. Ascending size
    // would equal the order by name, so the inequality below means that the first click sorts
    // descending.
    EXPECT_EQ(first, second);
    EXPECT_NE(first, byName);
    pane.arrangeByColumnIdentifier(QStringLiteral("Name"));
    EXPECT_EQ(sizes().first(), QStringLiteral("j"));  // Name's own prototype flipped: descending
    EXPECT_EQ(pane.sortColumn(), 0);
    pane.arrangeByColumnIdentifier(QStringLiteral("Name"));
    EXPECT_EQ(sizes(), byName);
}

TEST_F(PaneSelectionTest, LookUpsCompareWholeComponents) {
    auto b = vlmtest::fileNode(QStringLiteral("/r/a/b"), true);
    auto bc = vlmtest::fileNode(QStringLiteral("/r/a/bc"), true);
    auto x = vlmtest::fileNode(QStringLiteral("/r/a/bc/x"));
    bc->setChildren(std::make_shared<FileAttributeNodes>(FileAttributeNodes{x}));
    const auto a = root->children()->first();
    a->setChildren(std::make_shared<FileAttributeNodes>(FileAttributeNodes{b, bc}));
    // A slash at the end of the path is ignored.
    EXPECT_EQ(pane.findAttributeFromContents(QStringLiteral("/r/a/b/"), true), b);
    EXPECT_EQ(pane.findAttributeFromContents(QStringLiteral("/r/a/bc/x"), true), x);
    // The text "/r/a/b" begins "/r/a/bc/x", but "bc" is another component, so a search that starts
    // at b finds nothing. The next line has the node's path in the middle of a longer one, which
    // is no match either.
    EXPECT_EQ(pane.recurFindAttributeByPath(b, QStringLiteral("/r/a/bc/x")), nullptr);
    EXPECT_EQ(pane.recurFindAttributeByPath(b, QStringLiteral("/x/r/a/b/y")), nullptr);
    EXPECT_EQ(pane.findAttributeFromContents(QStringLiteral("FMRoot"), true), nullptr);
    EXPECT_EQ(pane.findAttributeFromContents(QStringLiteral("/r/A"), true), nullptr);  // exact case
    // "/" stays "/".
    auto slash = vlmtest::fileNode(QStringLiteral("/"), true);
    // Dropping the final slash must not leave an empty path for the root itself.
    pane.setRootContents({slash, root});
    EXPECT_EQ(pane.findAttributeFromContents(QStringLiteral("/"), false), slash);

    // Renames and deletes move or drop whole components only.
    pane.recurSetNewPath(a, QStringLiteral("/r/a/b"), QStringLiteral("/r/a/x"));
    // Renaming "b" must leave "bc" and the file inside it alone, although both paths begin with
    // the same text.
    EXPECT_EQ(bc->filePath(), QStringLiteral("/r/a/bc"));
    EXPECT_EQ(x->filePath(), QStringLiteral("/r/a/bc/x"));
    // The flag false adds to the back list, as the next checks show.
    pane.addToBackForwardArray(QStringLiteral("/r/a/bc"), false);
    pane.addToBackForwardArray(QStringLiteral("/r/a/b/deep"), false);
    pane.updateLogDirectory(QStringLiteral("/r/a/b"), QStringLiteral("/r/a/x"));
    EXPECT_EQ(pane.backLogArray(), QStringList({"/r/a/bc", "/r/a/x/deep"}));
    pane.deleteLogDirectory(QStringLiteral("/r/a/x"));
    EXPECT_EQ(pane.backLogArray(), QStringList({"/r/a/bc"}));
}

TEST_F(LocalPaneTest, NewNamesAreFreeWithoutRegardToCaseAndOnDisk) {
    ASSERT_TRUE(QDir().mkpath(me + QStringLiteral("/untitled folder")));
    ASSERT_TRUE(QDir().mkpath(me + QStringLiteral("/Untitled Folder 2")));
    ASSERT_TRUE(writeFile(me + QStringLiteral("/x.txt"), "x"));
    ASSERT_TRUE(writeFile(me + QStringLiteral("/X 2.txt"), "x"));
    start();
    // The plain name is taken and number 2 is taken in other capitals, so 3 is the first free one.
    // For files the number goes before the extension: "x.txt" and "X 2.txt" lead to "x 3.txt".
    EXPECT_EQ(pane.getNewFolderName(), QStringLiteral("untitled folder 3"));
    EXPECT_EQ(pane.getNewFolderpath(), me + QStringLiteral("/untitled folder 3"));
    EXPECT_EQ(pane.getNewFileName(QStringLiteral("x.txt")), QStringLiteral("x 3.txt"));
    EXPECT_EQ(pane.getNewFileName(QStringLiteral("free.txt")), QStringLiteral("free.txt"));
    EXPECT_EQ(pane.getNewFileName(QString()), QString());
    // A folder on disk that the tree does not hold yet is passed over.
    ASSERT_TRUE(QDir().mkpath(me + QStringLiteral("/untitled folder 3")));
    EXPECT_EQ(pane.getNewFolderName(), QStringLiteral("untitled folder 4"));
}

TEST_F(LocalPaneTest, HistoryFilesHoldThePathAndTheMarkerOnly) {
    TransferApiUtil::shareTransferApiUtil().setCustomerID(QStringLiteral("1234"));
    // The argument tells the panes apart: false is the server pane, whose file lies in a folder
    // named after the customer, and true is the local pane, whose file lies one level above and so
    // is the same for every customer.
    const QString serverFile = FMFileUIController::historyFilePath(false);
    const QString localFile = FMFileUIController::historyFilePath(true);
    ASSERT_FALSE(localFile.isEmpty());
    EXPECT_EQ(QFileInfo(serverFile).dir().dirName(), QStringLiteral("1234"));
    EXPECT_EQ(QFileInfo(localFile).dir().absolutePath(),
              QFileInfo(QFileInfo(serverFile).absolutePath()).absolutePath());
    EXPECT_EQ(QFileInfo(localFile).fileName(), QStringLiteral("LocHistoryPath.txt"));

    // Both files owner-only whatever the umask: made empty, written, and an
    // older file readable by others once written again.
    const mode_t umaskBefore = ::umask(022);
    // Gives the permission bits without the file type, or -1 if the file cannot be read, so a
    // missing file never passes for 0600. With the mask at 022 an ordinary new file would be 0644,
    // so 0600 must have been asked for.
    const auto mode = [](const QString& file) {
        struct stat st {};
        return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    };
    EXPECT_EQ(pane.loadHistoryPath(true), QString());  // made empty
    EXPECT_TRUE(QFile::exists(localFile));
    EXPECT_EQ(mode(localFile), 0600);
    pane.saveHistoryPath(false, QStringLiteral("/Documents"));
    EXPECT_EQ(mode(serverFile), 0600);
    // An existing file keeps its mode when it is merely rewritten, so the save has to tighten it
    // itself.
    ASSERT_EQ(::chmod(QFile::encodeName(localFile).constData(), 0644), 0);
    pane.saveHistoryPath(true, QStringLiteral("/first"));
    EXPECT_EQ(mode(localFile), 0600);
    ::umask(umaskBefore);
    pane.saveHistoryPath(true, QStringLiteral("/"));
    QByteArray od;
    ASSERT_EQ(runCommand(QStringLiteral("od -c ") + shellQuoted(localFile), &od), 0);
    // One byte for the path and eight for the marker, with no newline: od prints the end offset in
    // octal, and nine is 11.
    EXPECT_EQ(od.simplified(), QByteArray("0000000 / < V L M E N D > 0000011"));
    EXPECT_EQ(pane.loadHistoryPath(true), QStringLiteral("/"));
    // Loading also moves the current directory to the stored path. This pane was never woken, so
    // nothing else could have set it.
    EXPECT_EQ(pane.currentDirectory(), QStringLiteral("/"));
    // Without the end marker the file counts as incomplete: the load answers "FMRoot" and leaves
    // the current directory as it was.
    ASSERT_TRUE(writeFile(localFile, "/cut short"));
    EXPECT_EQ(pane.loadHistoryPath(true), QStringLiteral("FMRoot"));
    EXPECT_EQ(pane.currentDirectory(), QStringLiteral("/"));
    // The customer ID lives in an object shared by the whole process, so it is not left at 1234
    // for the tests that follow.
    TransferApiUtil::shareTransferApiUtil().setCustomerID(QStringLiteral(""));
}

TEST_F(LocalPaneTest, MenusAtTheRootAndInAFolder) {
    pane.awakeFromNib();
    // The wait of start(), written out here so that a timeout ends this test at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane.currentDirectory() == me; }, 10000));
    // The items of the enable table (the arrange and sync items keep theirs).
    const QStringList table = {"newFolderMenuItem", "openMenuItem",  "renameMenuItem",  "deleteMenuItem",
                               "copyMenuItem",      "pasteMenuItem", "refreshMenuItem", "getInfoMenuItem"};
    auto enabled = [&] {
        QStringList on;
        for (const auto& item : pane.actionMenu().itemArray())
            if (item.enabled && table.contains(item.action)) on << item.action;
        return on;
    };
    ASSERT_EQ(pane.actionMenu().itemArray().size(), 14);
    EXPECT_EQ(pane.actionMenu().itemArray()[6].title, QStringLiteral("Refresh"));
    // At "FMRoot": everything off but Open (with a selection).
    pane.pathPopButtonClickedAction(QStringLiteral("FMRoot"));
    EXPECT_EQ(pane.currentDirectory(), QStringLiteral("FMRoot"));
    pane.selectRow(0);
    EXPECT_EQ(enabled(), QStringList({"openMenuItem"}));
    EXPECT_TRUE(pane.isRootPathSelected());
    EXPECT_FALSE(pane.canShare());
    EXPECT_FALSE(pane.canPaste());
    // In the home with a file selected.
    pane.segmentAction(0);
    // The way back works because choosing "FMRoot" in the pop-up was remembered like any other
    // step.
    ASSERT_EQ(pane.currentDirectory(), me);
    pane.selectRow(rowOf(QStringLiteral("notes.txt")));
    EXPECT_FALSE(pane.isRootPathSelected());
    EXPECT_TRUE(pane.canShare() && pane.canCopy() && pane.canDelete() && pane.canPaste() && pane.canRename());
    // Paste is off in the menu although canPaste() has just answered true, so the one cannot stand
    // in for the other.
    EXPECT_EQ(enabled(), QStringList({"newFolderMenuItem", "openMenuItem", "renameMenuItem", "deleteMenuItem",
                                      "copyMenuItem", "refreshMenuItem", "getInfoMenuItem"}));
    // Synchronisable: a logged-on user's sync folder.
    neighbours.sync->syncPaths = {me + QStringLiteral("/Docs")};
    pane.selectRow(rowOf(QStringLiteral("Docs")));
    // The folder is on the sync list already, so what is still missing is the logon; the same call
    // answers true after it.
    EXPECT_FALSE(pane.canSynchronize());
    FMLogonController::setIsLogon(true);
    EXPECT_TRUE(pane.canSynchronize());
    // The logon state is static and would otherwise carry over into the checks below and into
    // other tests.
    FMLogonController::setIsLogon(false);

    // A read-only folder: a folder without write permission, or, for a user
    // who writes everywhere, a read-only mount.
    QString readOnly = me + QStringLiteral("/Docs");
    // Mode 0555 still lets the folder be listed and entered but takes away writing. Root passes
    // this check regardless, and a mount that is read-only stops root as well, which is why the
    // next line turns to /proc/sys.
    ASSERT_EQ(::chmod(QFile::encodeName(readOnly).constData(), 0555), 0);
    if (::access(QFile::encodeName(readOnly).constData(), W_OK) == 0) readOnly = QStringLiteral("/proc/sys");
    if (::access(QFile::encodeName(readOnly).constData(), W_OK) == 0) GTEST_SKIP() << "no read-only folder here";
    pane.pathPopButtonClickedAction(readOnly);
    ASSERT_EQ(pane.currentDirectory(), readOnly);
    pane.removeAllSelections();
    // With nothing selected, the answer is about the folder on show.
    EXPECT_FALSE(pane.doPathsHaveWritePrivilege());
    EXPECT_EQ(enabled(), QStringList({"refreshMenuItem", "getInfoMenuItem"}));
    pane.selectRow(0);
    EXPECT_EQ(enabled(), QStringList({"openMenuItem", "renameMenuItem", "refreshMenuItem", "getInfoMenuItem"}));
    ::chmod(QFile::encodeName(me + QStringLiteral("/Docs")).constData(), 0755);
}

// The main window as the shell's delegate sees it: the enable states only.
class EnableView : public MainWindowView {
public:
    // Keeps the last state set for each item. An item that was never set has no entry, so a
    // look-up can tell "off" from "not touched".
    QMap<QString, bool> enabled;
    void setWindowTitle(const QString&) override {}
    void setItemTitle(const QString&, const QString&) override {}
    void setItemEnabled(const QString& f, bool e) override { enabled[f] = e; }
    void setItemImage(const QString&, const QString&) override {}
    void setItemTextColor(const QString&, bool) override {}
    void setStatusText(const QString&) override {}
    void miniaturize() override {}
    bool isDarkAppearance() const override { return false; }
    void selectAll(QObject*) override {}
};

TEST_F(LocalPaneTest, RegisteredTheShellsUploadFollowsTheSelectionAndQuitSavesTheFolder) {
    start();
    Neighbours registry = Neighbours::current();
    // The pane belongs to the fixture, so the shared pointer gets a deleter that does nothing; the
    // usual one would delete a member object. The leading :: names the shell's global type, not
    // the browser's class of the same name.
    registry.locFileUIController = std::shared_ptr<::FMFileUIController>(&pane, [](::FMFileUIController*) {});
    Neighbours::install(registry);
    auto serverFolder = vlmtest::fileNode(QStringLiteral("/srv"), true);
    serverFolder->setPermission(7);
    neighbours.server->answers.parent = serverFolder;
    EnableView view;
    {
        // The inner block destroys the delegate before the view it points to.
        FileManagerAppDelegate app(&view);
        FMLogonController::setIsLogon(true);
        app.windowDidUpdate();
        // The default is the opposite of what is expected, here and below, so the check also fails
        // if windowDidUpdate never set the button.
        EXPECT_FALSE(view.enabled.value(QStringLiteral("uploadBtn"), true));
        pane.selectRow(rowOf(QStringLiteral("notes.txt")));
        // The delegate works out the button states in this call, so the test repeats it after
        // every change of the selection.
        app.windowDidUpdate();
        EXPECT_TRUE(view.enabled.value(QStringLiteral("uploadBtn"), false));
        pane.removeAllSelections();
        app.windowDidUpdate();
        EXPECT_FALSE(view.enabled.value(QStringLiteral("uploadBtn"), true));
        FMLogonController::setIsLogon(false);

        // Quitting logged off saves the local folder.
        TransferApiUtil::shareTransferApiUtil().setCustomerID(QStringLiteral("77"));
        pane.pathPopButtonClickedAction(me + QStringLiteral("/Docs"));
        app.applicationWillTerminate();
        // The file is read directly, so this checks the path and the end marker on disk and not
        // merely that loading reverses saving.
        EXPECT_EQ(vlmtest::readFile(FMFileUIController::historyFilePath(true)),
                  (me + QStringLiteral("/Docs<VLMEND>")).toUtf8());
        TransferApiUtil::shareTransferApiUtil().setCustomerID(QStringLiteral(""));
    }
}

}  // namespace
