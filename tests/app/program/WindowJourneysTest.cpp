// The program's window driven as a user drives it, one journey per area:
// log on and off, browse and expand both panes, uploads by menu and by drag
// with Stop and Resume in the transfer pane, a download, the Recycle Bin,
// the local pane's own operations on exactly the chosen row, and the File
// menu's Compress, Decompress, Make Alias and remote shortcuts.
#include "ProgramWindowFixture.h"

#include "browser/FileTreeModel.h"
#include "queue/TaskArrayModel.h"
#include "shell/FMGlobalFunction.h"
#include "shell/FileAttributeNode.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMenuBar>
#include <QWindow>

namespace {

using queue::TaskArrayModel;
using vlmtest::ProgramWindowTest;
using vlmtest::readFile;
using vlmtest::writeFile;

class WindowJourneyTest : public ProgramWindowTest {
protected:
    void SetUp() override {
        ProgramWindowTest::SetUp();
        m_work = m_home.path() + QStringLiteral("/work");
        ASSERT_TRUE(writeFile(m_work + "/a.txt", "alpha"));
        ASSERT_TRUE(writeFile(m_work + "/b.txt", "bravo"));
        ASSERT_TRUE(writeFile(m_work + "/c.txt", "charlie"));
        ASSERT_TRUE(writeFile(m_work + "/folder/inside.txt", "inside"));
    }
    QString work(const QString& name) const { return m_work + QLatin1Char('/') + name; }
    QStringList workNames() const {
        return QDir(m_work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    }
    // The files the local trash holds, by name.
    QStringList trashed() const {
        return QDir(m_home.dataHome() + QStringLiteral("/Trash/files"))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    }
    // The bytes the service stores for the user's file, null when none.
    QByteArray stored(const QString& servicePath) const {
        const QString file = m_emu.storedFilePath(m_emu.normalUser().name, servicePath);
        return file.isEmpty() ? QByteArray() : readFile(file);
    }
    int requests(const char* page) const { return int(m_emu.requests(QLatin1String(page)).size()); }
    // Clicks an item of the main window's menu bar: the menu's title, then
    // the item.
    int chooseFromMenuBar(const char* menuName, const char* item) {
        auto* menu = window().findChild<QMenu*>(QLatin1String(menuName));
        EXPECT_NE(menu, nullptr) << menuName;
        if (!menu) return -1;
        QMenuBar* bar = window().menuBar();
        return chooseFromMenu(
            [bar, menu] {
                QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
            },
            {QLatin1String(item)});
    }
    // The items of a menu of the menu bar as menuItems names them.
    QStringList menuBarItems(const char* menuName) {
        auto* menu = window().findChild<QMenu*>(QLatin1String(menuName));
        EXPECT_NE(menu, nullptr) << menuName;
        if (!menu) return {};
        QMenuBar* bar = window().menuBar();
        return menuItems([bar, menu] {
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
        });
    }

    // A click on a pane's row in the window made active first, as the
    // desktop makes the window a user clicks in: the pane clicked takes the
    // focus, and the menus follow the focused pane. (Offscreen nothing
    // activates a window, and a menu closed may leave itself the active
    // one; the main window then counts as active, being the menu's parent,
    // so it is asked for by its handle and waited for by the application's
    // active window.)
    void clickInWindow(QTreeView* tree, const QString& path, Qt::KeyboardModifiers modifiers = {}) {
        window().windowHandle()->requestActivate();
        ASSERT_TRUE(waitFor([this] { return QApplication::activeWindow() == &window(); }));
        click(tree, path, modifiers);
    }

    QString m_work;
};

// A fresh start's logon window, then the whole window shows: both panes, the
// transfer pane with its buttons and status, the toolbar saying Disconnect.
// Both ways of logging off bring "Please log on." back to the status line,
// and every logon takes it away; the Connect button's logon window logs on
// again.
TEST_F(WindowJourneyTest, LogOnAndOffThroughTheWindow) {
    EXPECT_EQ(statusLine(), "Please log on.");
    ASSERT_NO_FATAL_FAILURE(logOn(m_emu.normalUser()));
    EXPECT_TRUE(waitFor([this] { return statusLine().isEmpty(); }, 3000)) << statusLine().toStdString();
    EXPECT_EQ(windowsSeen().value(0), "LogonWnd");
    EXPECT_EQ(toolbarButton("connectBtn")->text(), "Disconnect");
    for (QWidget* part : {static_cast<QWidget*>(localTree()), static_cast<QWidget*>(serverTree()),
                          static_cast<QWidget*>(transferView()), static_cast<QWidget*>(transferTable())})
        EXPECT_TRUE(seen(part)) << part->objectName().toStdString();
    for (const char* name : {"resumeBtn", "stopBtn", "deleteBtn"})
        EXPECT_TRUE(button(transferView(), name)->isVisible()) << name;
    EXPECT_TRUE(transferView()->statusTextField()->isVisible());
    EXPECT_EQ(transferView()->statusTextField()->text(), "Ready");
    EXPECT_GT(serverTree()->model()->rowCount(), 0);

    ASSERT_NO_FATAL_FAILURE(logOffByConnectButton());
    EXPECT_EQ(toolbarButton("connectBtn")->text(), "Connect");
    EXPECT_TRUE(waitFor([this] { return statusLine() == "Please log on."; }, 3000)) << statusLine().toStdString();

    clearWindowsSeen();
    ASSERT_NO_FATAL_FAILURE(logOn(m_emu.normalUser()));
    EXPECT_EQ(windowsSeen().value(0), "LogonWnd");
    EXPECT_TRUE(waitFor([this] { return statusLine().isEmpty(); }, 3000)) << statusLine().toStdString();
    EXPECT_EQ(chooseFromMenuBar("mainFileMenu", "logoffMenuItem"), 1);
    EXPECT_TRUE(waitFor([] { return !FMLogonController::isLogon(); }));
    EXPECT_TRUE(waitFor([this] { return statusLine() == "Please log on."; }, 3000)) << statusLine().toStdString();
    EXPECT_EQ(toolbarButton("connectBtn")->text(), "Connect");

    ASSERT_NO_FATAL_FAILURE(logOn(m_emu.normalUser()));
    EXPECT_TRUE(waitFor([this] { return statusLine().isEmpty(); }, 3000)) << statusLine().toStdString();
}

// Folders open by double-click and expand in place in both panes: the
// arrow is there before the children are loaded, and the Right key opens
// it.
TEST_F(WindowJourneyTest, BrowseAndExpandBothPanes) {
    ASSERT_NO_FATAL_FAILURE(logOn(m_emu.normalUser()));
    QTreeView* local = localTree();
    ASSERT_NO_FATAL_FAILURE(openLocalFolder("work"));
    EXPECT_EQ(rowNames(local), (QStringList{"a.txt", "b.txt", "c.txt", "folder"}));
    const QModelIndex folder = row(local, "folder");
    EXPECT_TRUE(local->model()->hasChildren(folder));
    click(local, "folder");
    QTest::keyClick(local, Qt::Key_Right);
    EXPECT_TRUE(waitFor([&] { return local->isExpanded(row(local, "folder")); }, 3000));
    EXPECT_TRUE(waitFor([&] { return row(local, "folder/inside.txt").isValid(); }, 3000));
    EXPECT_FALSE(local->model()->hasChildren(row(local, "a.txt")));

    QTreeView* server = serverTree();
    ASSERT_NO_FATAL_FAILURE(openServerFolder(QString()));
    const QModelIndex documents = row(server, "Documents");
    ASSERT_TRUE(documents.isValid()) << rowNames(server).join('|').toStdString();
    EXPECT_TRUE(server->model()->hasChildren(documents));
    click(server, "Documents");
    QTest::keyClick(server, Qt::Key_Right);
    EXPECT_TRUE(waitFor([&] { return row(server, "Documents/Report.txt").isValid(); }, 5000))
        << rowNames(server, row(server, "Documents")).join('|').toStdString();
    EXPECT_TRUE(row(server, "Documents/Notes").isValid());
    EXPECT_TRUE(server->model()->hasChildren(row(server, "Documents/Notes")));
    // Into a folder and back.
    ASSERT_NO_FATAL_FAILURE(openServerFolder("Projects"));
    EXPECT_EQ(serverPane().currentDirectory(), "/Projects");
    EXPECT_TRUE(row(server, "plan.txt").isValid());
    QTest::mouseClick(button(serverView(), "backSegment"), Qt::LeftButton);
    EXPECT_TRUE(waitFor([this] { return serverPane().currentDirectory() == "/"; }));
}

// An upload by the local pane's menu shows its row in the transfer pane
// while the service holds it; Stop stops it, Resume ends it, and the service
// holds the bytes, sent once. A file dragged onto the server pane is
// uploaded too. A log-off with a stopped row empties the table and turns its
// buttons off.
TEST_F(WindowJourneyTest, UploadsByMenuAndByDragWithStopAndResume) {
    ASSERT_NO_FATAL_FAILURE(logOn(m_emu.normalUser()));
    QByteArray big(3 * 1024 * 1024, '\0');
    for (int i = 0; i < big.size(); ++i) big[i] = char(i * 7 + i / 4096);
    ASSERT_TRUE(writeFile(work("big.bin"), big));
    ASSERT_NO_FATAL_FAILURE(openServerFolder("Projects"));
    ASSERT_NO_FATAL_FAILURE(openLocalFolder("work"));
    const QString uploadPage = QStringLiteral("/api/file/Upload.aspx");
    m_emu.setDelay(uploadPage, 1500, 1);
    m_emu.clearRequests();

    EXPECT_EQ(chooseFromMenu(rightClickOn(localTree(), "big.bin"), {"uploadAction"}), 1);
    ASSERT_TRUE(waitFor([this] {
        return transferColumn(TaskArrayModel::kStatusColumn) == QStringList{"Transferring"};
    })) << transferColumn(TaskArrayModel::kStatusColumn).join('|').toStdString();
    EXPECT_EQ(transferColumn(TaskArrayModel::kLocalColumn), QStringList{work("big.bin")});
    EXPECT_EQ(transferColumn(TaskArrayModel::kServerColumn), QStringList{"/Projects/big.bin"});
    EXPECT_EQ(transferColumn(TaskArrayModel::kActionColumn), QStringList{"Upload"});
    QAbstractButton* stop = button(transferView(), "stopBtn");
    QAbstractButton* resume = button(transferView(), "resumeBtn");
    ASSERT_TRUE(waitFor([stop] { return stop->isEnabled(); }));
    m_presenter.answer(0);  // Yes, for every row
    QTest::mouseClick(stop, Qt::LeftButton);
    ASSERT_TRUE(waitFor([this] { return transferColumn(TaskArrayModel::kStatusColumn) == QStringList{"Stopped"}; }))
        << transferColumn(TaskArrayModel::kStatusColumn).join('|').toStdString();
    EXPECT_TRUE(waitFor([resume] { return resume->isEnabled(); }));
    EXPECT_TRUE(seen(transferTable()));
    // Resumed at once: the service answers the stopped run's first part
    // only later, and the resumed run must not meet what that part does.
    // Its parts are held 100 ms each, so that it would still be sending
    // then.
    m_emu.setDelay(uploadPage, 100);
    m_presenter.answer(0);
    QTest::mouseClick(resume, Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return stored("\\Projects\\big.bin") == big; }, 20000))
        << transferColumn(TaskArrayModel::kStatusColumn).join('|').toStdString();
    EXPECT_TRUE(waitFor([this] { return transferTable()->model()->rowCount() == 0; }));
    EXPECT_TRUE(waitFor([this] { return row(serverTree(), "big.bin").isValid(); }));
    m_emu.clearFault(uploadPage);

    // By drag: the row selected in the local pane onto the server pane.
    click(localTree(), "a.txt");
    EXPECT_TRUE(dragSelected(localTree(), serverTree()));
    EXPECT_TRUE(waitFor([this] { return stored("\\Projects\\a.txt") == "alpha"; }, 10000));
    EXPECT_TRUE(waitFor([this] { return row(serverTree(), "a.txt").isValid(); }));

    // A stopped row at log-off: the table empties with the list. Stop is
    // clicked once the pane has turned it on for the new row (a click before
    // that is lost, and the row ends).
    m_emu.setDelay(uploadPage, 1500, 1);
    EXPECT_EQ(chooseFromMenu(rightClickOn(localTree(), "c.txt"), {"uploadAction"}), 1);
    ASSERT_TRUE(waitFor([this] { return transferTable()->model()->rowCount() == 1; }));
    ASSERT_TRUE(waitFor([stop] { return stop->isEnabled(); }));
    m_presenter.answer(0);
    QTest::mouseClick(stop, Qt::LeftButton);
    ASSERT_TRUE(waitFor([this] { return transferColumn(TaskArrayModel::kStatusColumn) == QStringList{"Stopped"}; }))
        << transferColumn(TaskArrayModel::kStatusColumn).join('|').toStdString();
    ASSERT_NO_FATAL_FAILURE(logOffByConnectButton());
    EXPECT_TRUE(waitFor([this] { return transferTable()->model()->rowCount() == 0; }, 3000));
    for (const char* name : {"resumeBtn", "stopBtn", "deleteBtn"})
        EXPECT_FALSE(button(transferView(), name)->isEnabled()) << name;
    EXPECT_TRUE(waitFor([this] { return statusLine() == "Please log on."; }, 3000)) << statusLine().toStdString();
}

// A folder expanded in place follows the service's tree as the shown folder
// does: a local folder dropped on its row shows below it, the row's size
// with it; a file deleted and one renamed there change their rows.
TEST_F(WindowJourneyTest, AFolderExpandedInPlaceFollowsItsChanges) {
    ASSERT_NO_FATAL_FAILURE(logOn(m_emu.normalUser()));
    ASSERT_TRUE(writeFile(work("folder/big.txt"), QByteArray(60000, 'x')));
    ASSERT_NO_FATAL_FAILURE(openLocalFolder("work"));
    ASSERT_NO_FATAL_FAILURE(openServerFolder(QString()));
    QTreeView* server = serverTree();
    click(server, "Documents");
    QTest::keyClick(server, Qt::Key_Right);
    ASSERT_TRUE(waitFor([&] { return row(server, "Documents/Report.txt").isValid(); }, 5000));
    const auto shownSize = [server](const QString& path) {
        return row(server, path).siblingAtColumn(browser::FileTreeModel::SizeColumn).data().toString();
    };
    const auto treeSize = [](const QString& path) {
        return FileAttributeNode::formatFileSize(TransferApiUtil::sharePathTreeController().GetFileSize(path));
    };
    const QString sizeBefore = shownSize("Documents");
    ASSERT_EQ(sizeBefore, treeSize("/Documents"));

    click(localTree(), "folder");
    EXPECT_TRUE(dragSelected(localTree(), server, "Documents"));
    EXPECT_TRUE(waitFor([this] { return stored("\\Documents\\folder\\big.txt").size() == 60000; }, 20000));
    EXPECT_TRUE(waitFor([this] { return transferTable()->model()->rowCount() == 0; }));
    EXPECT_TRUE(waitFor([&] { return row(server, "Documents/folder").isValid(); }))
        << rowNames(server, row(server, "Documents")).join('|').toStdString();
    // The row takes the size the tree gives the folder once the file's
    // record is in (the folder's own row may come first).
    EXPECT_TRUE(waitFor([&] {
        return shownSize("Documents") == treeSize("/Documents") && shownSize("Documents") != sizeBefore;
    })) << sizeBefore.toStdString()
        << ", " << shownSize("Documents").toStdString() << " / " << treeSize("/Documents").toStdString();
    const QString sizeWithFolder = shownSize("Documents");

    // A file large enough to go in parts: its ".part" row is renamed when it
    // is whole.
    QByteArray large(300 * 1024, '\0');
    for (int i = 0; i < large.size(); ++i) large[i] = char(i * 13 + i / 1000);
    ASSERT_TRUE(writeFile(work("large.bin"), large));
    ASSERT_TRUE(waitFor([this] { return row(localTree(), "large.bin").isValid(); }));
    click(localTree(), "large.bin");
    EXPECT_TRUE(dragSelected(localTree(), server, "Documents"));
    EXPECT_TRUE(waitFor([this, &large] { return stored("\\Documents\\large.bin") == large; }, 20000));
    EXPECT_TRUE(waitFor([this] { return transferTable()->model()->rowCount() == 0; }));
    EXPECT_TRUE(waitFor([&] {
        return row(server, "Documents/large.bin").isValid() && !row(server, "Documents/large.bin.part").isValid();
    })) << rowNames(server, row(server, "Documents")).join('|').toStdString();
    EXPECT_TRUE(waitFor([&] {
        return shownSize("Documents") == treeSize("/Documents") && shownSize("Documents") != sizeWithFolder;
    })) << sizeWithFolder.toStdString()
        << ", " << shownSize("Documents").toStdString() << " / " << treeSize("/Documents").toStdString();

    // Deleted from the row's context menu, below the expanded row.
    m_presenter.answer(0);  // Yes
    EXPECT_EQ(chooseFromMenu(rightClickOn(server, "Documents/Report.txt"), {"deleteAction"}), 1);
    EXPECT_TRUE(stored("\\Documents\\Report.txt").isNull());
    EXPECT_TRUE(waitFor([&] { return !row(server, "Documents/Report.txt").isValid(); }))
        << rowNames(server, row(server, "Documents")).join('|').toStdString();
    EXPECT_TRUE(waitFor([&] { return shownSize("Documents") == treeSize("/Documents"); }))
        << shownSize("Documents").toStdString() << " / " << treeSize("/Documents").toStdString();
}

// A file the user locks below a folder expanded in place shows the lock mark
// there, and again after a new logon (which starts the lock list afresh)
// once the folder is expanded in place again, as in the shown folder.
TEST_F(WindowJourneyTest, ALockMarkShowsBelowAFolderExpandedInPlaceAfterANewLogon) {
    for (const char* mark : {"Lock16.png", "LockBy16.png"})
        m_bundle.writeFile(QString::fromLatin1(mark),
                           readFile(QStringLiteral(VLM_SOURCE_RESOURCES_DIR "/") + QString::fromLatin1(mark)));
    ASSERT_NO_FATAL_FAILURE(logOn(m_emu.normalUser()));
    QTreeView* server = serverTree();
    const auto expandDocuments = [&] {
        ASSERT_NO_FATAL_FAILURE(openServerFolder(QString()));
        ASSERT_TRUE(waitFor([&] { return row(server, "Documents").isValid(); }));
        click(server, "Documents");
        QTest::keyClick(server, Qt::Key_Right);
        ASSERT_TRUE(waitFor([&] { return row(server, "Documents/Report.txt").isValid(); }, 5000));
    };
    const auto icon = [server] {
        return row(server, "Documents/Report.txt").data(browser::FileTreeModel::IconNameRole).toString();
    };
    ASSERT_NO_FATAL_FAILURE(expandDocuments());
    EXPECT_FALSE(icon().contains(QLatin1Char('\n'))) << icon().toStdString();
    m_presenter.answer(0);  // OK
    EXPECT_EQ(chooseFromMenu(rightClickOn(server, "Documents/Report.txt"), {"lockAction"}), 1);
    EXPECT_TRUE(waitFor([&] { return icon().endsWith("/Lock16.png"); })) << icon().toStdString();

    ASSERT_NO_FATAL_FAILURE(logOffByConnectButton());
    ASSERT_NO_FATAL_FAILURE(logOn(m_emu.normalUser()));
    ASSERT_NO_FATAL_FAILURE(expandDocuments());
    EXPECT_TRUE(waitFor([&] { return icon().endsWith("/Lock16.png"); })) << icon().toStdString();

    // Given back elsewhere while the folder is collapsed: its next expansion
    // asks for the folder's locks again, and the row bound at the earlier
    // one loses its mark.
    QTest::keyClick(server, Qt::Key_Left);
    ASSERT_TRUE(waitFor([&] { return !server->isExpanded(row(server, "Documents")); }));
    ASSERT_TRUE(m_emu.unlockFile(QStringLiteral("/Documents/Report.txt"), m_emu.normalUser().name));
    QTest::keyClick(server, Qt::Key_Right);
    ASSERT_TRUE(waitFor([&] { return server->isExpanded(row(server, "Documents")); }));
    EXPECT_TRUE(waitFor([&] { return !icon().contains(QLatin1Char('\n')); })) << icon().toStdString();

    // A lock the lock list takes by itself (a file opened for editing) is
    // drawn by its redraw of the file's folder, expanded in place here.
    ASSERT_TRUE(
        ManageFileLockList::shareManageFileLockList().addLockEx(QStringLiteral("/Documents/Report.txt"), false, false));
    serverPane().updateLockIcon(QStringLiteral("/Documents"));
    EXPECT_TRUE(icon().endsWith("/Lock16.png")) << icon().toStdString();
}

// The first session on a home the program never ran in: a server file
// opened by a double-click is locked while it is open for editing, as My
// Options shows the switch (on) from the first start.
class FirstSessionTest : public WindowJourneyTest {
protected:
    bool startsOnAFreshHome() const override { return true; }
};

TEST_F(FirstSessionTest, AServerFileOpenedForEditingIsLocked) {
    ASSERT_NO_FATAL_FAILURE(logOn(m_emu.normalUser()));
    EXPECT_TRUE(OptionsMan::shareOptionsMan().IsSupportLockFlie());
    ASSERT_NO_FATAL_FAILURE(openServerFolder("Documents"));
    ASSERT_TRUE(waitFor([this] { return row(serverTree(), "Report.txt").isValid(); }));
    m_emu.clearRequests();
    doubleClick(serverTree(), "Report.txt");
    const auto lockAsked = [this] {
        for (const auto& r : m_emu.requests(QStringLiteral("/api/file/LockUnlockFile.aspx")))
            if (r.param("action") == QLatin1String("lock") && r.param("objPath").endsWith(QLatin1String("Report.txt")))
                return true;
        return false;
    };
    EXPECT_TRUE(waitFor(lockAsked, 20000)) << m_presenter.openedLocalFiles().join('|').toStdString();
    EXPECT_EQ(m_presenter.openedLocalFiles().size(), 1);
}

// A queue stored at log-off comes back stopped at the next logon, and the
// transfer pane's status line tells of it as soon as the logon's wait ends.
TEST_F(WindowJourneyTest, TheTransferStatusTellsOfTheStoredQueueAtLogon) {
    ASSERT_NO_FATAL_FAILURE(logOn(m_emu.normalUser()));
    ASSERT_NO_FATAL_FAILURE(openServerFolder("Projects"));
    ASSERT_NO_FATAL_FAILURE(openLocalFolder("work"));
    QLabel* status = transferView()->statusTextField();
    // A file sent in parts (small ones go in batches).
    ASSERT_TRUE(writeFile(work("large.bin"), QByteArray(300 * 1024, 'L')));
    ASSERT_TRUE(waitFor([this] { return row(localTree(), "large.bin").isValid(); }));
    m_emu.setDelay(QStringLiteral("/api/file/Upload.aspx"), 1500, 1);
    EXPECT_EQ(chooseFromMenu(rightClickOn(localTree(), "large.bin"), {"uploadAction"}), 1);
    ASSERT_TRUE(waitFor([this] { return transferTable()->model()->rowCount() == 1; }));
    m_presenter.answer(0);
    QTest::mouseClick(button(transferView(), "stopBtn"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([this] { return transferColumn(TaskArrayModel::kStatusColumn) == QStringList{"Stopped"}; }));
    ASSERT_TRUE(waitFor([status] { return status->text() != "Ready"; })) << status->text().toStdString();
    ASSERT_NO_FATAL_FAILURE(logOffByConnectButton());
    ASSERT_TRUE(waitFor([status] { return status->text() == "Ready"; }, 3000)) << status->text().toStdString();

    // What the status line says when each wait dialog goes.
    struct AtWaitsEnd : QObject {
        QLabel* status = nullptr;
        QStringList seen;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Hide && watched->isWidgetType() &&
                static_cast<QWidget*>(watched)->isWindow() && watched->objectName() == QLatin1String("LoopWnd"))
                seen << status->text();
            return false;
        }
    } atWaitsEnd;
    atWaitsEnd.status = status;
    qApp->installEventFilter(&atWaitsEnd);
    ASSERT_NO_FATAL_FAILURE(logOn(m_emu.normalUser()));
    qApp->removeEventFilter(&atWaitsEnd);
    EXPECT_TRUE(waitFor([this] { return transferColumn(TaskArrayModel::kStatusColumn) == QStringList{"Stopped"}; }));
    const QString settled = status->text();
    EXPECT_NE(settled, "Ready");
    ASSERT_FALSE(atWaitsEnd.seen.isEmpty());
    EXPECT_EQ(atWaitsEnd.seen.first(), settled) << atWaitsEnd.seen.join('|').toStdString();
}

// A download by the server pane's menu lands in the local pane's folder with
// the service's bytes, fetched once; a file dragged from the server pane
// onto the local pane comes down too.
TEST_F(WindowJourneyTest, DownloadsByMenuAndByDrag) {
    ASSERT_NO_FATAL_FAILURE(logOn(m_emu.normalUser()));
    ASSERT_NO_FATAL_FAILURE(openLocalFolder("work"));
    ASSERT_NO_FATAL_FAILURE(openServerFolder("Documents"));
    m_emu.clearRequests();
    EXPECT_EQ(chooseFromMenu(rightClickOn(serverTree(), "Report.txt"), {"downloadAction"}), 1);
    EXPECT_TRUE(waitFor([this] { return readFile(work("Report.txt")) == "Quarterly report\nline two\n"; }, 10000));
    EXPECT_EQ(requests("/file/DF.aspx"), 1);
    EXPECT_TRUE(waitFor([this] { return row(localTree(), "Report.txt").isValid(); }));

    ASSERT_NO_FATAL_FAILURE(openServerFolder("Projects"));
    click(serverTree(), "plan.txt");
    EXPECT_TRUE(dragSelected(serverTree(), localTree()));
    EXPECT_TRUE(waitFor([this] { return readFile(work("plan.txt")) == "the plan"; }, 10000));
}

// Local folders copied in the local pane and pasted into a server folder
// come up whole, and no folder is asked for twice: one with a file of its
// own, sub-folders and an empty folder, and one that holds folders only
// (which the folder creator and the upload worker both made).
TEST_F(WindowJourneyTest, PastedLocalFoldersAreMadeOnce) {
    ASSERT_TRUE(writeFile(work("folder/sub/deep.txt"), "deep"));
    ASSERT_TRUE(QDir().mkpath(work("folder/sub/empty")));
    ASSERT_TRUE(writeFile(work("tree/left/l.txt"), "l"));
    ASSERT_TRUE(writeFile(work("tree/right/r.txt"), "r"));
    ASSERT_NO_FATAL_FAILURE(logOn(m_emu.normalUser()));
    ASSERT_NO_FATAL_FAILURE(openServerFolder("Projects"));
    ASSERT_NO_FATAL_FAILURE(openLocalFolder("work"));
    const struct {
        const char* folder;
        QStringList files;
        QStringList made;
    } cases[] = {
        {"folder",
         {"folder\\inside.txt", "folder\\sub\\deep.txt"},
         {"\\Projects\\folder", "\\Projects\\folder\\sub", "\\Projects\\folder\\sub\\empty"}},
        {"tree",
         {"tree\\left\\l.txt", "tree\\right\\r.txt"},
         {"\\Projects\\tree", "\\Projects\\tree\\left", "\\Projects\\tree\\right"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        m_emu.clearRequests();
        EXPECT_EQ(chooseFromMenu(rightClickOn(localTree(), c.folder), {"copyAction"}), 1);
        EXPECT_EQ(chooseFromMenu(rightClickOn(serverTree(), QString()), {"pasteAction"}), 1);
        for (const QString& file : c.files)
            EXPECT_TRUE(waitFor([&] { return !stored("\\Projects\\" + file).isNull(); }, 20000)) << file.toStdString();
        EXPECT_TRUE(waitFor([this] { return transferTable()->model()->rowCount() == 0; }));
        EXPECT_TRUE(waitFor([&] { return m_emu.folderId(m_emu.normalUser().name, c.made.last()) != 0; }));
        QStringList made;
        for (const vlmtest::EmulatorRequest& request : m_emu.requests(QStringLiteral("/api/file/NewEditFolder.aspx")))
            made << request.param(QStringLiteral("folderPath"));
        // None asked for twice; a folder above one asked for may come with
        // it from the service unasked.
        const QStringList asked = made;
        EXPECT_EQ(made.removeDuplicates(), 0) << asked.join(' ').toStdString();
        for (const QString& folder : made) EXPECT_TRUE(c.made.contains(folder)) << folder.toStdString();
    }
}

// A folder dragged into the server pane and, once it is up, dragged back
// onto a local folder at once (no refresh between) comes down whole from
// what the upload left in the pane's tree: the small files the upload sent
// in batches, one sent whole, one sent in parts and a subfolder with files
// of its own; byte for byte, and no message.
TEST_F(WindowJourneyTest, AFolderDownloadedRightAfterItsUploadArrivesWhole) {
    QMap<QString, QByteArray> files;  // below the folder
    const auto content = [](int size, int seed) {
        QByteArray bytes(size, '\0');
        for (int i = 0; i < size; ++i) bytes[i] = char(i * seed + i / 511);
        return bytes;
    };
    for (int n = 1; n <= 9; ++n) files.insert(QStringLiteral("small %1.txt").arg(n), content(97 * n * n * n, n + 2));
    files.insert(QStringLiteral("medium.bin"), content(120 * 1024, 5));
    files.insert(QStringLiteral("large.bin"), content(700 * 1024, 7));
    files.insert(QStringLiteral("sub/one.txt"), content(40, 11));
    files.insert(QStringLiteral("sub/two.txt"), content(5000, 13));
    for (auto f = files.begin(); f != files.end(); ++f) ASSERT_TRUE(writeFile(work("up/" + f.key()), f.value()));
    ASSERT_TRUE(QDir().mkpath(work("down")));
    ASSERT_NO_FATAL_FAILURE(logOn(m_emu.normalUser()));
    ASSERT_NO_FATAL_FAILURE(openLocalFolder("work"));
    ASSERT_NO_FATAL_FAILURE(openServerFolder("Projects"));

    click(localTree(), "up");
    ASSERT_TRUE(dragSelected(localTree(), serverTree()));
    for (auto f = files.begin(); f != files.end(); ++f) {
        const QString servicePath = QStringLiteral("\\Projects\\up\\") + QString(f.key()).replace('/', '\\');
        EXPECT_TRUE(waitFor([&] { return stored(servicePath) == f.value(); }, 20000)) << f.key().toStdString();
    }
    EXPECT_TRUE(waitFor([this] { return transferTable()->model()->rowCount() == 0; }));
    ASSERT_TRUE(waitFor([this] { return row(serverTree(), "up").isValid(); }));

    m_emu.clearRequests();
    click(serverTree(), "up");
    ASSERT_TRUE(dragSelected(serverTree(), localTree(), "down"));
    for (auto f = files.begin(); f != files.end(); ++f)
        EXPECT_TRUE(waitFor([&] { return readFile(work("down/up/" + f.key())) == f.value(); }, 20000))
            << f.key().toStdString();
    EXPECT_TRUE(waitFor([this] { return transferTable()->model()->rowCount() == 0; }));
    QStringList arrived;
    for (QDirIterator it(work("down/up"), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        arrived << it.next().mid(work("down/up/").size());
    arrived.sort();
    EXPECT_EQ(arrived, files.keys());
    EXPECT_TRUE(m_presenter.shown().empty()) << m_presenter.shown().front().informative.toStdString();
    EXPECT_EQ(requests("/file/DF.aspx"), int(files.size()));
}

// Delete moves the chosen server file, and it alone, out of its folder
// (asked once), into the Recycle Bin.
TEST_F(WindowJourneyTest, DeleteMovesTheChosenFileToTheRecycleBin) {
    ASSERT_NO_FATAL_FAILURE(logOn(m_emu.normalUser()));
    ASSERT_NO_FATAL_FAILURE(openServerFolder("Projects"));
    click(serverTree(), "Drafts");
    m_emu.clearRequests();
    m_presenter.answer(0);  // Yes
    EXPECT_EQ(chooseFromMenu(rightClickOn(serverTree(), "plan.txt"), {"deleteAction"}), 1);
    EXPECT_EQ(m_presenter.shown().size(), 1u);
    EXPECT_TRUE(waitFor([this] { return !row(serverTree(), "plan.txt").isValid(); }));
    EXPECT_TRUE(row(serverTree(), "Drafts").isValid());
    EXPECT_TRUE(stored("\\Projects\\plan.txt").isNull());
    EXPECT_FALSE(stored("\\Projects\\Drafts\\draft1.txt").isNull());
}

// The local pane's own operations act once, on exactly the row the menu
// names: a right-click on a row outside the selection selects it first.
TEST_F(WindowJourneyTest, LocalNewFolderDuplicateAndTrashOfTheChosenRow) {
    ASSERT_NO_FATAL_FAILURE(logOn(m_emu.normalUser()));
    QTreeView* tree = localTree();
    ASSERT_NO_FATAL_FAILURE(openLocalFolder("work"));

    // New Folder below the rows: one folder, its name open for typing.
    EXPECT_EQ(chooseFromMenu(rightClickOn(tree, QString()), {"newFolderAction"}), 1);
    EXPECT_TRUE(waitFor([this] { return QFileInfo(work("untitled folder")).isDir(); }));
    EXPECT_FALSE(QFileInfo::exists(work("untitled folder 2")));
    ASSERT_TRUE(waitFor([tree] { return nameEditor(tree) != nullptr; }, 3000));
    QLineEdit* editor = nameEditor(tree);
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, "made");
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_TRUE(waitFor([this] { return QFileInfo(work("made")).isDir(); }));
    EXPECT_EQ(workNames(), (QStringList{"a.txt", "b.txt", "c.txt", "folder", "made"}));

    // b.txt selected, a.txt right-clicked: the menu, its title and its
    // action are a.txt's, and a.txt ends selected.
    click(tree, "b.txt");
    EXPECT_EQ(chooseFromMenu(rightClickOn(tree, "a.txt"), {"duplicateAction"}), 1);
    EXPECT_TRUE(waitFor([this] { return QFileInfo::exists(work("a copy.txt")); }));
    EXPECT_EQ(workNames(), (QStringList{"a copy.txt", "a.txt", "b.txt", "c.txt", "folder", "made"}));
    EXPECT_EQ(readFile(work("a copy.txt")), "alpha");
    EXPECT_EQ(selectedNames(tree), QStringList{"a.txt"});

    // Move to Trash of c.txt, right-clicked while b.txt is selected: c.txt
    // alone goes.
    EXPECT_TRUE(waitFor([tree] { return row(tree, "a copy.txt").isValid(); }));
    waitFor([this] { return localPane().queuedChangeCount() == 0; }, 3000);
    click(tree, "b.txt");
    EXPECT_EQ(chooseFromMenu(rightClickOn(tree, "c.txt"), {"moveItemToTrashAction"}), 1);
    EXPECT_TRUE(waitFor([this] { return !QFileInfo::exists(work("c.txt")); }));
    EXPECT_EQ(workNames(), (QStringList{"a copy.txt", "a.txt", "b.txt", "folder", "made"}));
    EXPECT_EQ(trashed(), QStringList{"c.txt"});
    EXPECT_TRUE(waitFor([tree] { return !row(tree, "c.txt").isValid(); }));
    EXPECT_TRUE(row(tree, "b.txt").isValid());

    // A file that sorts first arrives while the menu of b.txt is open: the
    // item still acts on b.txt, not on the row that took its place.
    click(tree, "a.txt");
    EXPECT_EQ(chooseFromMenu(rightClickOn(tree, "b.txt"), {"moveItemToTrashAction"},
                             [this, tree] {
                                 writeFile(work("0 first.txt"), "first");
                                 EXPECT_TRUE(waitFor([tree] { return row(tree, "0 first.txt").isValid(); }));
                             }),
              1);
    EXPECT_TRUE(waitFor([this] { return !QFileInfo::exists(work("b.txt")); }));
    EXPECT_EQ(workNames(), (QStringList{"0 first.txt", "a copy.txt", "a.txt", "folder", "made"}));
    EXPECT_EQ(trashed(), (QStringList{"b.txt", "c.txt"}));

    // Rename, right-clicked on an unselected row: the editor is that row's.
    click(tree, "a copy.txt");
    EXPECT_EQ(chooseFromMenu(rightClickOn(tree, "a.txt"), {"renameAction"}), 1);
    ASSERT_TRUE(waitFor([tree] { return nameEditor(tree) != nullptr; }, 3000));
    EXPECT_EQ(nameEditor(tree)->text(), "a.txt");
    QTest::keyClick(nameEditor(tree), Qt::Key_Escape);
}

// Compress, Decompress and Make Alias are the File menu's, on the local
// pane's chosen rows as Duplicate is: the archive appears beside each item,
// unpacking it brings the item back, the alias is a symbolic link to the
// item. With nothing chosen, or the server pane focused, they are off.
TEST_F(WindowJourneyTest, CompressDecompressAndMakeAliasFromTheFileMenu) {
    ASSERT_NO_FATAL_FAILURE(logOn(m_emu.normalUser()));
    QTreeView* tree = localTree();
    ASSERT_NO_FATAL_FAILURE(openLocalFolder("work"));
    const QStringList localItems{"compressMenuItem", "decompressMenuItem", "makeAliasMenuItem"};
    const auto fileMenuStates = [this, &localItems] {
        QStringList states;
        for (const QString& item : menuBarItems("mainFileMenu"))
            if (localItems.contains(item.section(QLatin1Char('('), 0, 0))) states << item;
        return states;
    };
    const QStringList off{"compressMenuItem(off)", "decompressMenuItem(off)", "makeAliasMenuItem(off)"};
    tree->setFocus();
    tree->clearSelection();
    EXPECT_EQ(fileMenuStates(), off);
    clickInWindow(tree, "a.txt");
    EXPECT_EQ(fileMenuStates(), localItems);
    clickInWindow(serverTree(), rowNames(serverTree()).value(0));
    EXPECT_EQ(fileMenuStates(), off);

    // a.txt zipped beside itself; the archive holds a.txt's bytes.
    clickInWindow(tree, "a.txt");
    EXPECT_EQ(chooseFromMenuBar("mainFileMenu", "compressMenuItem"), 1);
    EXPECT_TRUE(waitFor([this] { return QFileInfo::exists(work("a.txt.zip")); }));
    EXPECT_TRUE(waitFor([tree] { return row(tree, "a.txt.zip").isValid(); }));
    QByteArray listed;
    EXPECT_EQ(vlmtest::runCommand(QStringLiteral("python3 -c 'import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
                                                 "print(z.namelist(), z.read(\"a.txt\"))' '%1'")
                                      .arg(work("a.txt.zip")),
                                  &listed),
              0);
    EXPECT_EQ(listed.trimmed(), "['a.txt'] b'alpha'");
    EXPECT_EQ(readFile(work("a.txt")), "alpha");

    // Unpacking the archive brings a.txt back beside it, under a free name
    // (a.txt is still there).
    clickInWindow(tree, "a.txt.zip");
    EXPECT_EQ(chooseFromMenuBar("mainFileMenu", "decompressMenuItem"), 1);
    EXPECT_TRUE(waitFor([this] { return QFileInfo::exists(work("a 2.txt")); }));
    EXPECT_EQ(readFile(work("a 2.txt")), "alpha");
    EXPECT_TRUE(waitFor([tree] { return row(tree, "a 2.txt").isValid(); }));

    // a.txt deleted outside the program leaves the pane; the archive and the
    // copy unpacked from it, still on disk, keep their rows.
    ASSERT_TRUE(QFile::remove(work("a.txt")));
    EXPECT_TRUE(waitFor([tree] { return !row(tree, "a.txt").isValid(); }));
    EXPECT_TRUE(row(tree, "a.txt.zip").isValid());
    EXPECT_TRUE(row(tree, "a 2.txt").isValid());

    // The folder's alias: a link beside it to the folder's whole path.
    clickInWindow(tree, "folder");
    EXPECT_EQ(chooseFromMenuBar("mainFileMenu", "makeAliasMenuItem"), 1);
    EXPECT_TRUE(waitFor([this] { return QFileInfo(work("folder alias")).isSymLink(); }));
    EXPECT_EQ(QFile::symLinkTarget(work("folder alias")), work("folder"));
    EXPECT_EQ(readFile(work("folder alias/inside.txt")), "inside");
    EXPECT_TRUE(waitFor([tree] { return row(tree, "folder alias").isValid(); }));

    // Two rows chosen: an archive of each.
    clickInWindow(tree, "b.txt");
    clickInWindow(tree, "c.txt", Qt::ControlModifier);
    EXPECT_EQ(chooseFromMenuBar("mainFileMenu", "compressMenuItem"), 1);
    EXPECT_TRUE(
        waitFor([this] { return QFileInfo::exists(work("b.txt.zip")) && QFileInfo::exists(work("c.txt.zip")); }));
    EXPECT_EQ(workNames(), (QStringList{"a 2.txt", "a.txt.zip", "b.txt", "b.txt.zip", "c.txt", "c.txt.zip", "folder",
                                        "folder alias"}));
}

}  // namespace

// The File menu makes remote shortcuts to the server item chosen in the
// server pane: on the desktop, to any item; in a folder the user may write
// to, to that folder, uploaded into it. Opening either shortcut shows its
// folder (a file's folder) in the server pane.
TEST_F(WindowJourneyTest, RemoteShortcutsFromTheFileMenu) {
    ASSERT_NO_FATAL_FAILURE(logOn(m_emu.normalUser()));
    ASSERT_NO_FATAL_FAILURE(openServerFolder(QString()));
    QTreeView* tree = serverTree();
    const QStringList shortcutItems{"createRemoteShortcutOnDesktopItem", "createRemoteShortcutCurrentPathItem"};
    const auto shortcutStates = [this, &shortcutItems] {
        QStringList states;
        for (const QString& item : menuBarItems("mainFileMenu"))
            if (shortcutItems.contains(item.section(QLatin1Char('('), 0, 0))) states << item;
        return states;
    };
    const auto showsFolder = [this](const char* folder) {
        return waitFor([this, folder] { return serverPane().currentDirectory() == QLatin1String(folder); });
    };
    tree->clearSelection();
    EXPECT_EQ(shortcutStates(),
              (QStringList{"createRemoteShortcutOnDesktopItem(off)", "createRemoteShortcutCurrentPathItem(off)"}));

    // A folder: both. On the desktop under the folder's name, naming it.
    const QString desktop = FMGlobalFunction::getCurrentUserDesktopPath();
    clickInWindow(tree, "Documents");
    EXPECT_EQ(shortcutStates(), shortcutItems);
    EXPECT_EQ(chooseFromMenuBar("mainFileMenu", "createRemoteShortcutOnDesktopItem"), 1);
    const QString documents = desktop + QStringLiteral("/Documents.vlmlink");
    EXPECT_TRUE(QFileInfo::exists(documents));
    EXPECT_TRUE(m_program->delegate().applicationOpenFile(documents));
    EXPECT_TRUE(showsFolder("/Documents"));

    // A file: only on the desktop; opened, it shows the file's folder.
    ASSERT_NO_FATAL_FAILURE(openServerFolder(QStringLiteral("Projects")));
    clickInWindow(tree, "plan.txt");
    EXPECT_EQ(shortcutStates(),
              (QStringList{"createRemoteShortcutOnDesktopItem", "createRemoteShortcutCurrentPathItem(off)"}));
    EXPECT_EQ(chooseFromMenuBar("mainFileMenu", "createRemoteShortcutOnDesktopItem"), 1);
    const QString plan = desktop + QStringLiteral("/plan.txt.vlmlink");
    EXPECT_TRUE(QFileInfo::exists(plan));
    ASSERT_NO_FATAL_FAILURE(openServerFolder(QString()));
    EXPECT_TRUE(m_program->delegate().applicationOpenFile(plan));
    EXPECT_TRUE(showsFolder("/Projects"));
    EXPECT_EQ(QDir(desktop).entryList(QDir::Files, QDir::Name), (QStringList{"Documents.vlmlink", "plan.txt.vlmlink"}));

    // Into the chosen folder: uploaded once, shown there; opened, it shows
    // that folder.
    ASSERT_NO_FATAL_FAILURE(openServerFolder(QString()));
    clickInWindow(tree, "Projects");
    m_emu.clearRequests();
    EXPECT_EQ(chooseFromMenuBar("mainFileMenu", "createRemoteShortcutCurrentPathItem"), 1);
    EXPECT_TRUE(waitFor([this] { return requests("/api/file/Upload.aspx") == 1; }));
    const QString uploaded =
        m_emu.storedFilePath(m_emu.normalUser().name, QStringLiteral("\\Projects\\Projects.vlmlink"));
    ASSERT_FALSE(uploaded.isEmpty());
    ASSERT_NO_FATAL_FAILURE(openServerFolder(QStringLiteral("Projects")));
    EXPECT_TRUE(waitFor([tree] { return row(tree, "Projects.vlmlink").isValid(); }));
    ASSERT_NO_FATAL_FAILURE(openServerFolder(QString()));
    const QString fetched = m_home.path() + QStringLiteral("/Projects.vlmlink");
    ASSERT_TRUE(QFile::copy(uploaded, fetched));
    EXPECT_TRUE(m_program->delegate().applicationOpenFile(fetched));
    EXPECT_TRUE(showsFolder("/Projects"));
    EXPECT_EQ(requests("/api/file/Upload.aspx"), 1);
}

// A shortcut made into a folder whose listing was cut at its count, where
// the user's own file of the shortcut's name lies past the cut: the service
// is asked for the name, and the shortcut takes the next free one; the
// user's file stays whole.
TEST_F(WindowJourneyTest, AShortcutInAFolderCutByItsListingLeavesTheUsersFileWhole) {
    const QString ann = m_emu.normalUser().name;
    const QByteArray mine = "the user's own file, not a shortcut";
    ASSERT_TRUE(writeFile(work("mine"), mine));
    ASSERT_TRUE(writeFile(work("filler"), "filler"));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Listed first (folders, then names): Drafts, a1 to a3 and plan.txt fill
    // a listing of five; Projects.vlmlink comes after them.
    for (const char* name : {"a1.txt", "a2.txt", "a3.txt"})
        ASSERT_NE(m_emu.placeFile(ann, QStringLiteral("\\Projects\\") + QLatin1String(name), work("filler"), now), 0u);
    ASSERT_NE(m_emu.placeFile(ann, QStringLiteral("\\Projects\\Projects.vlmlink"), work("mine"), now), 0u);
    m_emu.overrideSetting(QStringLiteral("RETURN_MAXSUBPATHCOUNT"), QStringLiteral("5"));
    ASSERT_NO_FATAL_FAILURE(logOn(m_emu.normalUser()));
    ASSERT_NO_FATAL_FAILURE(openServerFolder(QString()));
    clickInWindow(serverTree(), "Projects");
    m_emu.clearRequests();
    EXPECT_EQ(chooseFromMenuBar("mainFileMenu", "createRemoteShortcutCurrentPathItem"), 1);
    EXPECT_TRUE(waitFor([this] { return requests("/api/file/Upload.aspx") == 1; }));
    EXPECT_EQ(stored("\\Projects\\Projects.vlmlink"), mine);
    const QString made = m_emu.storedFilePath(ann, QStringLiteral("\\Projects\\Projects 2.vlmlink"));
    ASSERT_FALSE(made.isEmpty());
    const QString fetched = m_home.path() + QStringLiteral("/fetched.vlmlink");
    ASSERT_TRUE(QFile::copy(made, fetched));
    ASSERT_NO_FATAL_FAILURE(openServerFolder(QStringLiteral("Documents")));
    EXPECT_TRUE(m_program->delegate().applicationOpenFile(fetched));
    EXPECT_TRUE(waitFor([this] { return serverPane().currentDirectory() == QLatin1String("/Projects"); }));
    EXPECT_TRUE(m_presenter.shown().empty()) << m_presenter.shown().front().informative.toStdString();
}
