// Every item of every menu of both panes, opened and clicked as a user does,
// runs its action exactly once: the menu signals it once, its question is
// asked once, its window opens once, and the service gets one request for
// it. Questions are declined and windows closed, so that the items after
// it find the same rows.
#include "ProgramWindowFixture.h"

#include "queue/FMTaskListController.h"
#include "queue/FMTransferController.h"
#include "server/ManageFileLockList.h"

#include <ScopedEnv.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>

namespace {

using vlmtest::EmulatorRequest;
using vlmtest::ProgramWindowTest;
using vlmtest::ScriptedPresenter;

class WindowMenusTest : public ProgramWindowTest {
protected:
    struct Menu {
        const char* name;
        std::function<void()> open;
    };

    // The items of the menu, submenus' items as paths (parent, item).
    QList<QStringList> itemPaths(const std::function<void()>& open) {
        QList<QStringList> paths;
        for (const QString& item : menuItems(open)) {
            if (item == QLatin1String("-") || item.endsWith(QLatin1String("(off)"))) continue;
            paths << item.split(QLatin1Char('>'));
        }
        return paths;
    }

    // Clicks each item of the menu that `picked` takes (every item when
    // none is given), one by one, and checks that it ran once. An item that
    // opens another folder is followed by Back. Answers the items clicked.
    QStringList clickEachItem(const Menu& menu, QTreeView* tree, QWidget* paneView,
                              const std::function<QString()>& folder,
                              const std::function<bool(const QStringList&)>& picked = {}) {
        QStringList clicked;
        const QString start = folder();
        QList<QStringList> items = itemPaths(menu.open);
        if (picked) items.removeIf([&](const QStringList& path) { return !picked(path); });
        // Move to Trash asks nothing: it goes last, as the rows go with it.
        std::stable_partition(items.begin(), items.end(),
                              [](const QStringList& path) { return path.last() != "moveItemToTrashAction"; });
        EXPECT_FALSE(items.isEmpty()) << menu.name;
        for (const QStringList& path : items) {
            const QString item = path.join(QLatin1Char('>'));
            SCOPED_TRACE(std::string(menu.name) + ": " + item.toStdString());
            clearWindowsSeen();
            m_emu.clearRequests();
            int asked = 0;
            {
                // A question is declined (the box closed); a second one
                // would be the action run again.
                ScriptedPresenter presenter;
                presenter.answer(-1);
                presenter.answer(-1);
                EXPECT_EQ(chooseFromMenu(menu.open, path), 1);
                settle();
                asked = int(presenter.shown().size());
            }
            EXPECT_LE(asked, 1);
            // A name given in place: the editor closes unchanged.
            if (QLineEdit* editor = nameEditor(tree)) QTest::keyClick(editor, Qt::Key_Escape);
            const QStringList windows = windowsSeen();
            for (const QString& name : windows) EXPECT_EQ(windows.count(name), 1) << name.toStdString();
            QMap<QString, int> pages;
            for (const EmulatorRequest& request : m_emu.requests()) ++pages[request.path.toLower()];
            for (auto page = pages.cbegin(); page != pages.cend(); ++page) {
                if (!page.key().contains(QLatin1String("getprogress"))) {
                    EXPECT_EQ(page.value(), 1) << page.key().toStdString();
                }
            }
            // After its requests were counted: Open on the file locked it.
            if (path.last() == QLatin1String("doubleClickAction") && folder() == start && !m_openedFile.isEmpty())
                giveBackTheOpensLock();
            if (folder() != start) {
                QTest::mouseClick(button(paneView, "backSegment"), Qt::LeftButton);
                EXPECT_TRUE(waitFor([&] { return folder() == start; }));
            }
            clicked << item;
        }
        return clicked;
    }
    // What the item handed to threads has ended, and what they posted to
    // the window has run: the queue's own list holds no waiting or running
    // row and its workers rest (a row's end, with the opening of a
    // downloaded copy, is over once they do), no wait dialog is open, the
    // lock list has locked what was opened, and the server pane's changes
    // are applied. What the workers posted before they rested runs next;
    // whatever that starts is waited for in turn.
    void settle() {
        auto& list = queue::FMTaskListController::shareTaskListController();
        auto& transfers = queue::FMTransferController::shareTransferController();
        server::ManageFileLockList& locks = lockList();
        const auto quiet = [&] {
            for (const auto& row : list.getTaskArrayCopy())
                if (row->status() == queue::kTaskWaiting || row->status() == queue::kTaskTransferring) return false;
            return transfers.workersIdle() && FMLoopController::shareLoopController().openDialogCount() == 0 &&
                   locks.waitingOpenDict().isEmpty() && serverPane().queuedChangeCount() == 0;
        };
        do {
            ASSERT_TRUE(waitFor(quiet, 30000));
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        } while (!quiet());
        // The panes' own follow-ups on the GUI thread (a name editor opened,
        // a folder compared with the disk once its watch is up again).
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    static server::ManageFileLockList& lockList() {
        auto* list = dynamic_cast<server::ManageFileLockList*>(&::ManageFileLockList::shareManageFileLockList());
        EXPECT_NE(list, nullptr);
        return *list;
    }

    // Open locks a file the user may write once its copy is opened, and
    // watches the lock from then on (nothing on this test's desktop opens
    // the file, so nothing gives the lock back by itself). The lock is
    // counted with Open's requests and then given back, so that every later
    // item meets the file as the first menu showed it.
    QString m_openedFile;
    void giveBackTheOpensLock() {
        server::ManageFileLockList& locks = lockList();
        EXPECT_EQ(locks.isLockFile(m_openedFile), 1);
        EXPECT_EQ(locks.monitorLockDict().size(), 1);
        EXPECT_TRUE(locks.deleteLock(m_openedFile, false, false));
        EXPECT_TRUE(locks.monitorLockDict().isEmpty());
        EXPECT_EQ(locks.isLockFile(m_openedFile), 0);
    }

    // The local pane's menus, on the folder "work" with "b.txt" selected.
    QList<Menu> localMenus() {
        QTreeView* tree = localTree();
        return {
            {"context menu of a file", rightClickOn(tree, "a.txt")},
            {"context menu of a folder", rightClickOn(tree, "folder")},
            {"context menu below the rows", rightClickOn(tree, QString())},
            {"action menu", actionButtonOf(localView())},
        };
    }
    static bool isGetInfo(const QStringList& path) { return path.last() == QLatin1String("getInfoAction"); }

    void SetUp() override {
        ProgramWindowTest::SetUp();
        const QString work = m_home.path() + "/work";
        ASSERT_TRUE(vlmtest::writeFile(work + "/a.txt", "alpha"));
        ASSERT_TRUE(vlmtest::writeFile(work + "/b.txt", "bravo"));
        ASSERT_TRUE(vlmtest::writeFile(work + "/folder/inside.txt", "inside"));
        logOn(m_emu.normalUser());
        setCloseWindows(true);
    }

    // A desktop without applications: no default application, none that
    // runs, for any file.
    QTemporaryDir m_desktop;
    vlmtest::ScopedEnv m_dataDirs{"XDG_DATA_DIRS", QFile::encodeName(m_desktop.filePath(QStringLiteral("share")))};
    vlmtest::ScopedEnv m_configDirs{"XDG_CONFIG_DIRS", QFile::encodeName(m_desktop.filePath(QStringLiteral("xdg")))};
};

TEST_F(WindowMenusTest, EachItemOfTheLocalPanesMenusRunsOnce) {
    QTreeView* tree = localTree();
    ASSERT_NO_FATAL_FAILURE(openLocalFolder("work"));
    click(tree, "b.txt");
    QStringList clicked;
    // Get Info has a test of its own (below).
    for (const Menu& menu : localMenus())
        clicked += clickEachItem(
            menu, tree, localView(), [this] { return localPane().currentDirectory(); },
            [](const QStringList& path) { return !isGetInfo(path); });
    // The items that act on the disk acted once, on their row.
    EXPECT_TRUE(clicked.contains("newFolderAction")) << clicked.join(' ').toStdString();
    EXPECT_TRUE(clicked.contains("duplicateAction")) << clicked.join(' ').toStdString();
    const QString work = m_home.path() + "/work";
    // One folder for each New Folder clicked.
    const QStringList made = QDir(work).entryList({"untitled folder*"}, QDir::Dirs);
    EXPECT_EQ(made.size(), clicked.count("newFolderAction")) << made.join('|').toStdString();
    EXPECT_TRUE(QFileInfo::exists(work + "/a copy.txt"));
    EXPECT_FALSE(QFileInfo::exists(work + "/a copy 2.txt"));
}

// Get Info of the local pane asks the desktop for its properties window
// through the session bus, a road of Qt's own threads that the thread
// sanitizer's run leaves out (scripts/tsan): apart, so that every other item
// runs there.
TEST_F(WindowMenusTest, TheLocalPanesGetInfoRunsOnce) {
    ASSERT_NO_FATAL_FAILURE(openLocalFolder("work"));
    click(localTree(), "b.txt");
    QStringList clicked;
    for (const Menu& menu : localMenus())
        clicked += clickEachItem(
            menu, localTree(), localView(), [this] { return localPane().currentDirectory(); }, isGetInfo);
    EXPECT_TRUE(clicked.contains("getInfoAction")) << clicked.join(' ').toStdString();
}

TEST_F(WindowMenusTest, EachItemOfTheServerPanesMenusRunsOnce) {
    QTreeView* tree = serverTree();
    ASSERT_NO_FATAL_FAILURE(openServerFolder("Projects"));
    click(tree, "plan.txt");
    m_openedFile = serverPane().currentDirectory() + QStringLiteral("/plan.txt");
    const Menu menus[] = {
        {"context menu of a file", rightClickOn(tree, "plan.txt")},
        {"context menu of a folder", rightClickOn(tree, "Drafts")},
        {"context menu below the rows", rightClickOn(tree, QString())},
        {"action menu", actionButtonOf(serverView())},
    };
    QStringList clicked;
    for (const Menu& menu : menus)
        clicked += clickEachItem(menu, tree, serverView(), [this] { return serverPane().currentDirectory(); });
    EXPECT_TRUE(clicked.contains("newFolderAction")) << clicked.join(' ').toStdString();
    EXPECT_TRUE(clicked.contains("getInfoAction")) << clicked.join(' ').toStdString();
}

}  // namespace
