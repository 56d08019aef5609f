// What the server pane shows of the service after the user changed it:
// items restored from the recycle bin show in every folder the pane holds
// where they went back, and the sizes the pane and Get Info show for
// folders are the service's after uploads that end, fail or are deleted,
// and after deletes into the recycle bin and restores from it.
#include "ProgramWindowFixture.h"

#include "browser/FileTreeModel.h"
#include "queue/TaskArrayModel.h"
#include "shell/FileAttributeNode.h"

#include <Emulator.h>
#include <Functions.h>
#include <PathInfo.h>
#include <ResultCode.h>
#include <TestHome.h>

#include <QFile>

namespace {

using queue::TaskArrayModel;
using vlmtest::ProgramWindowTest;
using vlmtest::writeFile;

const QString kUploadPage = QStringLiteral("/api/file/Upload.aspx");

class WindowServerFiguresTest : public ProgramWindowTest {
protected:
    // The size the service gives the folder now (its own record in a
    // listing of it); null when the listing failed.
    static std::optional<quint64> serviceSize(const QString& folder) {
        PathInfoArray listing;
        if (TransferApiUtil::GetSubFileFolderList(folder, true, 2, 1, listing) != KespNoError || listing.isEmpty() ||
            !listing.first())
            return std::nullopt;
        return listing.first()->iSize();
    }
    static QString sizeText(std::optional<quint64> size) { return FileAttributeNode::formatFileSize(size); }
    // The Size column of the row (names down the tree: "Documents/Notes").
    QString shownSize(const QString& path) const {
        return row(serverTree(), path).siblingAtColumn(browser::FileTreeModel::SizeColumn).data().toString();
    }
    // Waits until the row shows the service's size of the folder; the
    // difference when it never does.
    ::testing::AssertionResult showsServiceSize(const QString& rowPath, const QString& folder) {
        std::optional<quint64> service;
        const bool same = waitFor(
            [&] {
                service = serviceSize(folder);
                return service && shownSize(rowPath) == sizeText(service);
            },
            5000);
        if (same) return ::testing::AssertionSuccess();
        // What each side holds of the folder's items.
        QStringList held, listed;
        for (const auto& r : TransferApiUtil::sharePathTreeController().GetSubPathList(folder, false))
            held << QStringLiteral("%1 %2").arg(r->path()).arg(r->iSize());
        PathInfoArray listing;
        TransferApiUtil::GetSubFileFolderList(folder, true, 2, 1000, listing);
        for (const auto& r : listing) listed << QStringLiteral("%1 %2").arg(r->path()).arg(r->iSize());
        return ::testing::AssertionFailure()
               << rowPath.toStdString() << " shows " << shownSize(rowPath).toStdString() << ", the service holds "
               << sizeText(service).toStdString() << "\n  the tree: " << held.join(QStringLiteral(", ")).toStdString()
               << "\n  the service: " << listed.join(QStringLiteral(", ")).toStdString();
    }
    // The storage's figures a user reads: its row at the pane's top, its Get
    // Info window (both its sizes), and a folder's row in it. The pane is
    // left showing the storage.
    void expectStorageFigures(const QString& folder) {
        SCOPED_TRACE(folder.toStdString());
        ASSERT_NO_FATAL_FAILURE(choosePath(serverView(), QStringLiteral("FMRoot")));
        ASSERT_TRUE(waitFor([this] { return serverPane().currentDirectory() == QLatin1String("FMRoot"); }));
        const QString storage = FMSvrFileManagerName();
        ASSERT_TRUE(waitFor([&] { return row(serverTree(), storage).isValid(); }));
        EXPECT_TRUE(showsServiceSize(storage, QStringLiteral("/")));
        QString infoSize, infoMore;
        atModal(QStringLiteral("VirtualFolderInfo"), [&](QWidget* w) {
            infoSize = w->findChild<QLabel*>(QStringLiteral("size"))->text();
            infoMore = w->findChild<QLabel*>(QStringLiteral("moreSize"))->text();
            w->close();
        });
        EXPECT_EQ(chooseFromMenu(rightClickOn(serverTree(), storage), {"getInfoAction"}), 1);
        EXPECT_TRUE(waitFor([&] { return !infoSize.isNull(); }));
        const std::optional<quint64> root = serviceSize(QStringLiteral("/"));
        ASSERT_TRUE(root);
        EXPECT_EQ(infoSize, Functions::FormatSizeToString(*root));
        EXPECT_TRUE(infoMore.contains(Functions::FormatSizeToBytesString(*root))) << infoMore.toStdString();
        ASSERT_NO_FATAL_FAILURE(showStorage());
        EXPECT_TRUE(showsServiceSize(folder.mid(1), folder));
    }
    static QString FMSvrFileManagerName() { return LoadString::GetValueByKey(QStringLiteral("stringMyStorge"), ""); }
    // The storage shown: from the pane's top by its row, else by the path
    // pop-up.
    void showStorage() {
        if (serverPane().currentDirectory() == QLatin1String("FMRoot")) {
            ASSERT_TRUE(waitFor([this] { return row(serverTree(), FMSvrFileManagerName()).isValid(); }));
            ASSERT_NO_FATAL_FAILURE(openFolder(
                serverTree(), [this] { return serverPane().currentDirectory(); }, FMSvrFileManagerName()));
        } else {
            ASSERT_NO_FATAL_FAILURE(openServerFolder(QString()));
        }
        ASSERT_EQ(serverPane().currentDirectory(), QStringLiteral("/"));
    }

    // A local file of that many bytes in the test's home, shown in the local
    // pane.
    void localFile(const QString& name, int bytes) {
        QByteArray data(bytes, '\0');
        for (int i = 0; i < bytes; ++i) data[i] = char(i * 7 + i / 4093);
        ASSERT_TRUE(writeFile(m_home.path() + QStringLiteral("/work/") + name, data));
        if (localPane().currentDirectory() != m_home.path() + QStringLiteral("/work")) {
            ASSERT_TRUE(waitFor([this] { return row(localTree(), QStringLiteral("work")).isValid(); }));
            ASSERT_NO_FATAL_FAILURE(openLocalFolder(QStringLiteral("work")));
        }
        ASSERT_TRUE(waitFor([&] { return row(localTree(), name).isValid(); }));
    }
};

// Restored items show at once in the loaded folders they go back to: one
// expanded in place, and the shown folder itself; their rows leave the bin
// expanded beside them, and the rows' sizes are the service's.
TEST_F(WindowServerFiguresTest, ARestoredItemShowsInTheLoadedFolderItGoesBackTo) {
    ASSERT_NO_FATAL_FAILURE(logOn(m_emu.user(QStringLiteral("recycler"))));
    ASSERT_NO_FATAL_FAILURE(showStorage());
    QTreeView* server = serverTree();
    for (const QString& folder : {QStringLiteral("Documents"), QStringLiteral("Recycle Bin")}) {
        click(server, folder);
        QTest::keyClick(server, Qt::Key_Right);
        ASSERT_TRUE(waitFor([&] { return server->isExpanded(row(server, folder)); }, 5000));
    }
    ASSERT_TRUE(waitFor([&] { return row(server, QStringLiteral("Recycle Bin/old.txt_DeletedItem1")).isValid(); }));
    ASSERT_TRUE(row(server, QStringLiteral("Documents/keep.txt")).isValid());

    const struct {
        const char* binRow;
        const char* returned;
    } cases[] = {
        {"Recycle Bin/old.txt_DeletedItem1", "Documents/old.txt"},  // into a folder expanded in place
        {"Recycle Bin/Gone_DeletedItem1", "Gone"},                  // into the folder shown
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.binRow);
        EXPECT_EQ(chooseFromMenu(rightClickOn(server, QLatin1String(c.binRow)), {"restoreRecycleBinAction"}), 1);
        EXPECT_TRUE(waitFor([&] { return row(server, QLatin1String(c.returned)).isValid(); }, 3000))
            << rowNames(server).join('|').toStdString() << " / "
            << rowNames(server, row(server, QStringLiteral("Documents"))).join('|').toStdString();
        EXPECT_TRUE(waitFor([&] { return !row(server, QLatin1String(c.binRow)).isValid(); }));
        EXPECT_TRUE(showsServiceSize(QStringLiteral("Documents"), QStringLiteral("/Documents")));
        EXPECT_TRUE(showsServiceSize(QStringLiteral("Recycle Bin"), QStringLiteral("/Recycle Bin")));
    }
}

// An upload that ends whole, one deleted from the transfer pane while it
// runs, one the service refuses halfway, a delete into the recycle bin and a
// restore from it: after each, the storage's row, its Get Info and the
// folder's row read the service's figures.
TEST_F(WindowServerFiguresTest, FolderSizesAreTheServicesAfterUploadsDeletesAndRestores) {
    ASSERT_NO_FATAL_FAILURE(logOn(m_emu.normalUser()));
    ASSERT_NO_FATAL_FAILURE(showStorage());
    ASSERT_NO_FATAL_FAILURE(expectStorageFigures(QStringLiteral("/Projects")));
    const int big = 2 * 1024 * 1024;

    {
        SCOPED_TRACE("an upload that ends");
        ASSERT_NO_FATAL_FAILURE(localFile(QStringLiteral("whole.bin"), big));
        click(localTree(), QStringLiteral("whole.bin"));
        ASSERT_TRUE(dragSelected(localTree(), serverTree(), QStringLiteral("Projects")));
        ASSERT_TRUE(waitFor(
            [this] {
                return !m_emu.storedFilePath(m_emu.normalUser().name, QStringLiteral("\\Projects\\whole.bin"))
                            .isEmpty();
            },
            30000));
        ASSERT_TRUE(waitFor([this] { return transferTable()->model()->rowCount() == 0; }, 30000));
        ASSERT_NO_FATAL_FAILURE(expectStorageFigures(QStringLiteral("/Projects")));
    }
    {
        SCOPED_TRACE("an upload deleted while it runs");
        ASSERT_NO_FATAL_FAILURE(localFile(QStringLiteral("deleted.bin"), big));
        m_emu.setDelay(kUploadPage, 150);
        m_emu.clearRequests();
        click(localTree(), QStringLiteral("deleted.bin"));
        ASSERT_TRUE(dragSelected(localTree(), serverTree(), QStringLiteral("Projects")));
        ASSERT_TRUE(waitFor([this] { return m_emu.requests(kUploadPage).size() >= 3; }, 30000));
        QTableView* table = transferTable();
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                          table->visualRect(table->model()->index(0, TaskArrayModel::kLocalColumn)).center());
        m_presenter.answer(0);  // Yes
        QTest::mouseClick(button(transferView(), "deleteBtn"), Qt::LeftButton);
        ASSERT_TRUE(waitFor([this] { return transferTable()->model()->rowCount() == 0; }, 30000));
        m_emu.clearFault(kUploadPage);
        ASSERT_NO_FATAL_FAILURE(expectStorageFigures(QStringLiteral("/Projects")));
    }
    {
        SCOPED_TRACE("an upload the service refuses halfway");
        ASSERT_NO_FATAL_FAILURE(localFile(QStringLiteral("refused.bin"), big));
        m_emu.setDelay(kUploadPage, 150);
        m_emu.clearRequests();
        click(localTree(), QStringLiteral("refused.bin"));
        ASSERT_TRUE(dragSelected(localTree(), serverTree(), QStringLiteral("Projects")));
        ASSERT_TRUE(waitFor([this] { return m_emu.requests(kUploadPage).size() >= 3; }, 30000));
        m_emu.forceUploadStatus(5, -1);  // a file error: the row stops
        ASSERT_TRUE(waitFor(
            [this] { return transferColumn(TaskArrayModel::kStatusColumn).value(0) != QLatin1String("Transferring"); },
            30000))
            << transferColumn(TaskArrayModel::kStatusColumn).join('|').toStdString();
        m_emu.forceUploadStatus(0, 0);
        m_emu.clearFault(kUploadPage);
        ASSERT_NO_FATAL_FAILURE(expectStorageFigures(QStringLiteral("/Projects")));
    }
    {
        SCOPED_TRACE("a delete into the recycle bin");
        m_presenter.answer(0);  // Yes
        EXPECT_EQ(chooseFromMenu(rightClickOn(serverTree(), QStringLiteral("Documents")), {"deleteAction"}), 1);
        ASSERT_TRUE(waitFor([this] { return !row(serverTree(), QStringLiteral("Documents")).isValid(); }));
        ASSERT_NO_FATAL_FAILURE(expectStorageFigures(QStringLiteral("/Projects")));
        ASSERT_TRUE(waitFor([this] { return row(serverTree(), QStringLiteral("Recycle Bin")).isValid(); }));
        EXPECT_TRUE(showsServiceSize(QStringLiteral("Recycle Bin"), QStringLiteral("/Recycle Bin")));
    }
    {
        SCOPED_TRACE("a restore from the recycle bin");
        QTreeView* server = serverTree();
        click(server, QStringLiteral("Recycle Bin"));
        QTest::keyClick(server, Qt::Key_Right);
        ASSERT_TRUE(waitFor([&] { return rowNames(server, row(server, QStringLiteral("Recycle Bin"))).size() == 1; }));
        const QString deleted = rowNames(server, row(server, QStringLiteral("Recycle Bin"))).first();
        EXPECT_EQ(
            chooseFromMenu(rightClickOn(server, QStringLiteral("Recycle Bin/") + deleted), {"restoreRecycleBinAction"}),
            1);
        ASSERT_TRUE(waitFor([&] { return row(server, QStringLiteral("Documents")).isValid(); }));
        EXPECT_TRUE(showsServiceSize(QStringLiteral("Documents"), QStringLiteral("/Documents")));
        EXPECT_TRUE(showsServiceSize(QStringLiteral("Recycle Bin"), QStringLiteral("/Recycle Bin")));
        ASSERT_NO_FATAL_FAILURE(expectStorageFigures(QStringLiteral("/Projects")));
    }
}

}  // namespace
