// The server pane's tree upkeep against the emulator's test seed: a folder's
// refresh compared with the path tree level by level, and the path tree's
// change notices (add, remove, rename, folder listed, folder emptied) under
// the pane's gates.
#include "ServerPaneFixture.h"

#include <NSString+ServerPath.h>

#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <thread>

namespace {

using vlmtest::childPaths;
using vlmtest::pathsOf;

class ServerTreeUpkeepTest : public vlmtest::ServerPaneFixture {
protected:
    // A node the server does not hold, put into a loaded folder of the pane.
    std::shared_ptr<FileAttributeNode> plant(const std::shared_ptr<FileAttributeNode>& folder, const QString& name) {
        auto stale = server::FMSvrFileManager::nodeFromPathInfo(
            *record(stringByAppendingSvrPathComponent(folder->filePath(), name), false, 1), true);
        browser::FMFileUIController::Locker guard(*pane);
        folder->children()->append(stale);
        folder->setChildrenDict(stale, folder->childKey(stale->name()));
        return stale;
    }
    void unplant(const std::shared_ptr<FileAttributeNode>& folder, const QString& name) {
        browser::FMFileUIController::Locker guard(*pane);
        const auto held = folder->childrenDictionary().take(name.toLower());
        folder->children()->removeAll(held);
    }
};

// One refresh of the shown folder (asked with a trailing "/") finds each
// kind of difference: an item added on the server, one gone, one whose size
// changed, one renamed in letter case only; an expanded subfolder is
// compared too; the list shows the result.
TEST_F(ServerTreeUpkeepTest, RefreshAppliesEveryKindOfDifference) {
    logOn(m_emu.normalUser());
    show(QStringLiteral("/Documents"));
    const auto documents = node(QStringLiteral("/Documents"));
    ASSERT_TRUE(documents);
    const auto notes = node(QStringLiteral("/Documents/Notes"));
    ASSERT_TRUE(notes);
    manager().addCurChildItems(notes);
    notes->setIsExpanded(true);
    ASSERT_EQ(childPaths(notes), (QStringList{"/Documents/Notes/todo.txt", "/Documents/Notes/Deep"}));

    plant(documents, QStringLiteral("gone.txt"));
    plant(notes, QStringLiteral("gone too.txt"));
    unplant(documents, QStringLiteral("Q: what?.txt"));
    const auto report = node(QStringLiteral("/Documents/Report.txt"));
    ASSERT_TRUE(report);
    report->setSize(1);
    {
        // The pane holds the name in other letters than the server.
        browser::FMFileUIController::Locker guard(*pane);
        report->setFilePath(QStringLiteral("/Documents/report.TXT"));
        report->setName(QStringLiteral("report.TXT"));
    }
    pane->setCurrentContents({});

    pane->refreshItemsByPath(QStringLiteral("/Documents/"));
    settle();

    EXPECT_EQ(report->filePath(), QStringLiteral("/Documents/Report.txt"));
    EXPECT_EQ(report->name(), QStringLiteral("Report.txt"));
    EXPECT_EQ(report->getFileSize(), std::optional<quint64>(26));
    EXPECT_EQ(documents->childrenDictionary().value(QStringLiteral("report.txt")), report);
    const QStringList children = childPaths(documents);
    EXPECT_FALSE(children.contains(QStringLiteral("/Documents/gone.txt")));
    EXPECT_FALSE(documents->childrenDictionary().contains(QStringLiteral("gone.txt")));
    EXPECT_TRUE(children.contains(QStringLiteral("/Documents/Q: what?.txt")));
    EXPECT_EQ(children.size(), 3);
    EXPECT_EQ(documents->childCount(), 3u);
    EXPECT_EQ(childPaths(notes), (QStringList{"/Documents/Notes/todo.txt", "/Documents/Notes/Deep"}));
    // The list shows the patched folder.
    EXPECT_EQ(shownPaths(), children);
    m_emu.expectNoViolations();
}

// Folders the pane never loaded are not compared: a refresh of one that is
// neither shown nor expanded is refused without a request, and a loaded
// subfolder that is not expanded is compared only when it has children.
TEST_F(ServerTreeUpkeepTest, RefreshOfAFolderNeverLoadedIsRefused) {
    logOn(m_emu.normalUser());
    show(QStringLiteral("/Documents"));
    const auto projects = node(QStringLiteral("/Projects"));
    ASSERT_TRUE(projects);
    ASSERT_TRUE(childPaths(projects).isEmpty());
    m_emu.clearRequests();
    pane->refreshItemsByPath(QStringLiteral("/Projects"));
    pane->refreshItemsByPath(QStringLiteral("/No such folder"));
    settle();
    EXPECT_TRUE(childPaths(projects).isEmpty());
    EXPECT_TRUE(m_emu.requests().isEmpty());
    EXPECT_EQ(pane->currentDirectory(), QStringLiteral("/Documents"));
    m_emu.expectNoViolations();
}

// A refresh that finds no difference still shows the folder's rows again;
// one whose listing fails keeps the rows it had.
TEST_F(ServerTreeUpkeepTest, EmptyDiffRebindsAndAFailedListingKeepsRows) {
    logOn(m_emu.normalUser());
    show(QStringLiteral("/Documents"));
    const QStringList before = shownPaths();
    ASSERT_EQ(before.size(), 3);

    pane->setCurrentContents({});
    pane->refreshItemsByPath(QStringLiteral("/Documents"));
    EXPECT_TRUE(vlmtest::waitUntil([&] { return shownPaths() == before; }));

    // The level is listed again, and the listing fails.
    tree().resetInitStatus(QStringLiteral("/Documents"));
    m_emu.failWithHttp500(QStringLiteral("/api/file/GetFolderFileList.aspx"));
    pane->refreshItemsByPath(QStringLiteral("/Documents"));
    settle();
    m_emu.clearFaults();
    EXPECT_EQ(childPaths(node(QStringLiteral("/Documents"))), before);
    EXPECT_EQ(shownPaths(), before);
    m_emu.clearRequests();  // the failed listing's requests are the fault's
}

// Each notice under each gate: applied, or held back while the user's
// refresh runs (adds also while the file manager creates an item, refresh
// notices while the pane lists a clicked folder). 1027 changes nothing.
TEST_F(ServerTreeUpkeepTest, NoticesUnderTheirGates) {
    logOn(m_emu.normalUser());
    enum Gate { None, ManualRefresh, ManualAction, ClickSvrPath };
    const struct {
        quint64 command;
        Gate gate;
        bool applied;
    } cases[] = {
        {kPathsAddedCommand, None, true},
        {kPathsAddedCommand, ManualRefresh, false},
        {kPathsAddedCommand, ManualAction, false},
        {kPathsRemovedCommand, None, true},
        {kPathsRemovedCommand, ManualRefresh, false},
        {kPathsRemovedCommand, ManualAction, true},
        {kPathRenamedCommand, None, true},
        {kPathRenamedCommand, ManualRefresh, false},
        {kPathRenamedCommand, ManualAction, true},
        {kFolderListedCommand, None, true},
        {kFolderListedCommand, ManualRefresh, true},
        {kFolderListedCommand, ClickSvrPath, false},
        {kSubFolderListedCommand, None, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("command %1 gate %2").arg(c.command).arg(int(c.gate)).toStdString());
        show(QStringLiteral("/Documents"));
        const auto documents = node(QStringLiteral("/Documents"));
        ASSERT_TRUE(documents);
        const QStringList before = childPaths(documents);
        QVariantMap notice{{commandIDKey, c.command}};
        QStringList expected = before;
        switch (c.command) {
            case kPathsAddedCommand:
                notice.insert(
                    pathInfoArrayKey,
                    QVariant::fromValue(PathInfoArray{record(QStringLiteral("/Documents/new.txt"), false, 3)}));
                expected << QStringLiteral("/Documents/new.txt");
                break;
            case kPathsRemovedCommand:
                notice.insert(pathArrayKey, QStringList{QStringLiteral("/Documents/Report.txt")});
                expected.removeAll(QStringLiteral("/Documents/Report.txt"));
                break;
            case kPathRenamedCommand:
                notice.insert(pathKey, QStringLiteral("/Documents/Report.txt"));
                notice.insert(newNameKey, QStringLiteral("Renamed.txt"));
                expected.replace(expected.indexOf(QStringLiteral("/Documents/Report.txt")),
                                 QStringLiteral("/Documents/Renamed.txt"));
                break;
            default:
                // The pane holds a row the server does not: a refresh drops it.
                plant(documents, QStringLiteral("stale.txt"));
                notice.insert(pathKey, QStringLiteral("/Documents"));
                notice.insert(topPathKey, QStringLiteral("/Documents"));
                break;
        }
        const QStringList withStale = childPaths(documents);
        pane->setManualRefresh(c.gate == ManualRefresh);
        pane->setManualAction(c.gate == ManualAction);
        pane->setBClickSvrPath(c.gate == ClickSvrPath);
        EXPECT_TRUE(manager().ProcessPathChangeNotify(notice));
        pane->setManualRefresh(false);
        pane->setManualAction(false);
        pane->setBClickSvrPath(false);
        settle();
        EXPECT_EQ(childPaths(documents), c.applied ? expected : withStale);
        if (c.applied) {
            EXPECT_EQ(shownPaths(), expected);
        }
        EXPECT_EQ(pane->refreshPath(), QStringLiteral(""));
        // Each case shows the folder anew, listed from the path tree, which
        // the notices above did not change.
        pane->openFolder(QStringLiteral("/"));
    }
    m_emu.expectNoViolations();
}

// Adds, removes and renames in folders the pane has not loaded change
// nothing; an add of a name the folder holds updates that row; a remove
// takes each of its paths out where the pane holds it.
TEST_F(ServerTreeUpkeepTest, NoticesOutsideTheLoadedFoldersAreSkipped) {
    logOn(m_emu.normalUser());
    show(QStringLiteral("/Documents"));
    const auto documents = node(QStringLiteral("/Documents"));
    ASSERT_TRUE(documents);
    const QStringList before = childPaths(documents);
    QVariantMap add{{commandIDKey, quint64(kPathsAddedCommand)},
                    {pathInfoArrayKey,
                     QVariant::fromValue(PathInfoArray{record(QStringLiteral("/Projects/elsewhere.txt"), false, 1),
                                                       record(QStringLiteral("/Documents/report.txt"), false, 99)})}};
    manager().ProcessPathChangeNotify(add);
    QVariantMap remove{{commandIDKey, quint64(kPathsRemovedCommand)},
                       {pathArrayKey, QStringList{"/Projects/plan.txt"}}};
    manager().ProcessPathChangeNotify(remove);
    QVariantMap rename{{commandIDKey, quint64(kPathRenamedCommand)},
                       {pathKey, QStringLiteral("/Documents/Notes/todo.txt")},
                       {newNameKey, QStringLiteral("done.txt")}};
    manager().ProcessPathChangeNotify(rename);
    settle();
    EXPECT_EQ(childPaths(documents), before);
    EXPECT_EQ(shownPaths(), before);
    EXPECT_EQ(node(QStringLiteral("/Documents/Report.txt"))->getFileSize(), std::optional<quint64>(99));

    QVariantMap mixed{{commandIDKey, quint64(kPathsRemovedCommand)},
                      {pathArrayKey, QStringList{"/Projects/plan.txt", "/Documents/Report.txt"}}};
    manager().ProcessPathChangeNotify(mixed);
    settle();
    EXPECT_FALSE(node(QStringLiteral("/Documents/Report.txt")));
    EXPECT_FALSE(shownPaths().contains(QStringLiteral("/Documents/Report.txt")));
    m_emu.expectNoViolations();
}

// A remove in the shown folder: the folders above get their sizes from the
// path tree, a removed folder leaves the history; a folder's rename rewrites
// the paths of the loaded items below it and keys it anew.
TEST_F(ServerTreeUpkeepTest, RemoveAndRenameInTheShownFolder) {
    logOn(m_emu.normalUser());
    show(QStringLiteral("/Documents/Notes/Deep"));
    show(QStringLiteral("/Documents/Notes"));
    ASSERT_TRUE(pane->backLogArray().contains(QStringLiteral("/Documents/Notes/Deep")));
    const auto documents = node(QStringLiteral("/Documents"));
    const auto notes = node(QStringLiteral("/Documents/Notes"));
    ASSERT_TRUE(documents && notes);
    documents->setSize(1);
    QVariantMap remove{{commandIDKey, quint64(kPathsRemovedCommand)},
                       {pathArrayKey, QStringList{"/Documents/Notes/Deep", "/Documents/Notes/todo.txt"}}};
    manager().ProcessPathChangeNotify(remove);
    settle();
    EXPECT_TRUE(childPaths(notes).isEmpty());
    EXPECT_TRUE(notes->childrenDictionary().isEmpty());
    EXPECT_TRUE(shownPaths().isEmpty());
    EXPECT_EQ(documents->getFileSize(), std::optional<quint64>(tree().GetFileSize(QStringLiteral("/Documents"))));
    EXPECT_FALSE(pane->backLogArray().contains(QStringLiteral("/Documents/Notes/Deep")));

    show(QStringLiteral("/Documents"));
    const auto shownNotes = node(QStringLiteral("/Documents/Notes"));
    ASSERT_TRUE(shownNotes);
    manager().addCurChildItems(shownNotes);
    QVariantMap renameFolder{{commandIDKey, quint64(kPathRenamedCommand)},
                             {pathKey, QStringLiteral("/Documents/Notes")},
                             {newNameKey, QStringLiteral("Memos")}};
    manager().ProcessPathChangeNotify(renameFolder);
    settle();
    const auto folder = node(QStringLiteral("/Documents"));
    EXPECT_EQ(shownNotes->filePath(), QStringLiteral("/Documents/Memos"));
    EXPECT_EQ(shownNotes->name(), QStringLiteral("Memos"));
    EXPECT_EQ(shownNotes->fileKind(), QStringLiteral("Folder"));
    EXPECT_EQ(childPaths(shownNotes), (QStringList{"/Documents/Memos/todo.txt", "/Documents/Memos/Deep"}));
    EXPECT_EQ(folder->childrenDictionary().value(QStringLiteral("memos")), shownNotes);
    EXPECT_FALSE(folder->childrenDictionary().contains(QStringLiteral("notes")));
    EXPECT_EQ(node(QStringLiteral("/Documents/Memos/Deep")), shownNotes->children()->at(1));
    m_emu.expectNoViolations();
}

// addFileToContents works anywhere in the loaded tree (not only the shown
// folder) and refreshes the sizes on the way; a record of a folder never
// loaded is not attached.
TEST_F(ServerTreeUpkeepTest, AddFileToContentsAnywhere) {
    logOn(m_emu.normalUser());
    show(QStringLiteral("/Documents/Notes"));
    const auto documents = node(QStringLiteral("/Documents"));
    ASSERT_TRUE(documents);
    documents->setSize(1);
    pane->addFileToContents(*record(QStringLiteral("/Documents/added.txt"), false, 5), false);
    pane->addFileToContents(*record(QStringLiteral("/Projects/Drafts/never.txt"), false, 5), false);
    settle();
    EXPECT_TRUE(childPaths(documents).contains(QStringLiteral("/Documents/added.txt")));
    EXPECT_EQ(documents->childrenDictionary().value(QStringLiteral("added.txt"))->fileKind(),
              QStringLiteral("txt File"));
    EXPECT_EQ(documents->getFileSize(), std::optional<quint64>(tree().GetFileSize(QStringLiteral("/Documents"))));
    EXPECT_EQ(shownPaths(), (QStringList{"/Documents/Notes/todo.txt", "/Documents/Notes/Deep"}));
    const auto projects = node(QStringLiteral("/Projects"));
    ASSERT_TRUE(projects);
    EXPECT_TRUE(childPaths(projects).isEmpty());
    m_emu.expectNoViolations();
}

// A server change by another client reaches the pane through the path
// tree's listing: an item placed on the server shows after the folder is
// listed again with notices.
TEST_F(ServerTreeUpkeepTest, ServerListingWithNoticesPatchesTheShownFolder) {
    logOn(m_emu.normalUser());
    show(QStringLiteral("/Documents"));
    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("placed.txt"));
    QFile file(local);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("placed");
    file.close();
    ASSERT_NE(m_emu.placeFile(QStringLiteral("ann"), QStringLiteral("\\Documents\\placed.txt"), local,
                              QDateTime::currentDateTimeUtc()),
              0u);
    ASSERT_EQ(tree().RefreshSvrPath(QStringLiteral("/Documents"), true), KespNoError);
    settle();
    EXPECT_TRUE(shownPaths().contains(QStringLiteral("/Documents/placed.txt")));
    EXPECT_EQ(node(QStringLiteral("/Documents/placed.txt"))->getFileSize(), std::optional<quint64>(6));
    m_emu.expectNoViolations();
}

// Four threads send notices (adds, removes, renames, refreshes) about the
// shown folder while the GUI thread goes back and forth between two
// folders: nothing breaks, and the folder ends as the tree holds it.
TEST_F(ServerTreeUpkeepTest, NoticesFromFourThreadsWhileNavigating) {
    logOn(m_emu.normalUser());
    show(QStringLiteral("/Documents"));
    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t)
        senders.emplace_back([&, t] {
            // A few notices each, spread over the navigation (the change
            // thread takes a long queue slowly).
            for (int i = 0; i < 12 && !stop; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(15));
                const QString name = QStringLiteral("/Documents/t%1-%2.txt").arg(t).arg(i % 5);
                QVariantMap notice;
                switch (i % 4) {
                    case 0:
                        notice = {{commandIDKey, quint64(kPathsAddedCommand)},
                                  {pathInfoArrayKey, QVariant::fromValue(PathInfoArray{record(name, false, 1)})}};
                        break;
                    case 1:
                        notice = {{commandIDKey, quint64(kPathRenamedCommand)},
                                  {pathKey, name},
                                  {newNameKey, QStringLiteral("r%1.txt").arg(t)}};
                        break;
                    case 2:
                        notice = {{commandIDKey, quint64(kPathsRemovedCommand)},
                                  {pathArrayKey, QStringList{QStringLiteral("/Documents/r%1.txt").arg(t)}}};
                        break;
                    default:
                        notice = {{commandIDKey, quint64(kFolderListedCommand)},
                                  {pathKey, QStringLiteral("/Documents")}};
                        break;
                }
                manager().ProcessPathChangeNotify(notice);
            }
        });
    for (int round = 0; round < 10; ++round) {
        pane->openFolder(round % 2 ? QStringLiteral("/Documents") : QStringLiteral("/Projects"));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    for (auto& s : senders) s.join();
    stop = true;
    show(QStringLiteral("/Documents"));
    pane->refreshItemsByPath(QStringLiteral("/Documents"));
    EXPECT_TRUE(vlmtest::waitUntil([&] { return pane->queuedChangeCount() == 0; }, 30000));
    settle();
    // The rows, whatever order the notices left them in.
    QStringList shown = shownPaths();
    shown.sort();
    EXPECT_EQ(shown, (QStringList{"/Documents/Notes", "/Documents/Q: what?.txt", "/Documents/Report.txt"}));
    m_emu.expectNoViolations();
}

// Rows follow the changes the client makes, without a Refresh: the end of a
// resumed upload (the part file's row, listed with its partial size, takes
// the final name and the whole size), the first delete into the trash (the
// bin's row comes), and Empty Recycle Bin (the bin's row loses its size).
TEST_F(ServerTreeUpkeepTest, RowsFollowWithoutARefresh) {
    const auto sizeShown = [&](const QString& path) {
        const int row = pane->findRowIndexByPath(path);
        if (row < 0) return QVariant();
        return pane->rowIndex(row)
            .siblingAtColumn(browser::FileTreeModel::SizeColumn)
            .data(browser::FileTreeModel::SortRole);
    };
    logOn(m_emu.normalUser());
    QTemporaryDir dir;
    const QString part = dir.filePath(QStringLiteral("part"));
    {
        QFile file(part);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(10, 'p'));
    }
    ASSERT_NE(m_emu.placeFile(QStringLiteral("ann"), QStringLiteral("\\Documents\\big.bin.part"), part,
                              QDateTime::currentDateTimeUtc()),
              0u);
    show(QStringLiteral("/Documents"));
    ASSERT_EQ(sizeShown(QStringLiteral("/Documents/big.bin.part")), QVariant(quint64(10)));
    tree().UpdateServerPath(QStringLiteral("/Documents/big.bin"), part, QStringLiteral("4242"), 100,
                            QDateTime::currentDateTimeUtc(), true);
    settle();
    EXPECT_EQ(sizeShown(QStringLiteral("/Documents/big.bin.part")), QVariant());
    EXPECT_EQ(sizeShown(QStringLiteral("/Documents/big.bin")), QVariant(quint64(100)));

    // ann has no recycle bin yet.
    TransferApiUtil::shareTransferApiUtil().setDeleteToTrash(true);
    show(QStringLiteral("/"));
    ASSERT_FALSE(shownPaths().contains(QStringLiteral("/Recycle Bin")));
    pane->removeAllSelections();
    pane->selectRow(pane->findRowIndexByPath(QStringLiteral("/readme.txt")));
    presenter.answer(0);  // Yes
    pane->deleteAction();
    settle();
    EXPECT_FALSE(shownPaths().contains(QStringLiteral("/readme.txt")));
    EXPECT_TRUE(shownPaths().contains(QStringLiteral("/Recycle Bin"))) << shownPaths().join(',').toStdString();
    const QVariant binSize = sizeShown(QStringLiteral("/Recycle Bin"));
    EXPECT_GT(binSize.toULongLong(), 0u);

    pane->removeAllSelections();
    pane->setClickedRow(-1);
    presenter.answer(0);  // Yes
    pane->emptyRecycleBinAction();
    settle();
    EXPECT_EQ(sizeShown(QStringLiteral("/Recycle Bin")), QVariant(quint64(0)));
    TransferApiUtil::shareTransferApiUtil().setDeleteToTrash(false);
    m_emu.expectNoViolations();
}

}  // namespace
