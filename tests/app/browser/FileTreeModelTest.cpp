/*
 * Tests the tree model that shows file nodes as rows, and the proxy that sorts them. Typically the
 * nodes go to a pane, bind builds the rows, the test changes nodes or lists, and rebind brings the
 * rows up to date. Between those two calls the model shows its own copies, so a new size or date
 * on a node stays invisible until the rebind. Where Qt's model tester is attached, it reports
 * through a message handler, so the handler has to be installed before the tester is made.
 */
#include "ScriptedPane.h"

#include <GuiApplication.h>

#include <QtPrinters.h>

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <QTreeView>

#include <thread>

namespace {

using browser::FileTreeModel;
using vlmtest::fileNode;

// Collects what QAbstractItemModelTester reports; the test fails on any.
class ModelTesterLog {
public:
    // In Warning mode the tester only logs, so its reports are caught here. Qt takes a plain
    // function as handler, with no object to pass along, so the list it fills is static. Clearing
    // it first keeps one test's reports out of the next, but a second log made while one is alive
    // would empty the shared list.
    ModelTesterLog() { s_failures.clear(), m_previous = qInstallMessageHandler(&ModelTesterLog::handler); }
    ~ModelTesterLog() { qInstallMessageHandler(m_previous); }
    static QStringList failures() { return s_failures; }

private:
    // Messages that don't match are dropped, not passed to the previous handler, so other Qt
    // warnings stay silent while a log exists.
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (context.category && QByteArray(context.category).startsWith("qt.modeltest") && type >= QtWarningMsg)
            s_failures << message;
    }
    static inline QStringList s_failures;
    QtMessageHandler m_previous;
};

class FileTreeModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        tester = std::make_unique<QAbstractItemModelTester>(&pane.model,
                                                            QAbstractItemModelTester::FailureReportingMode::Warning);
    }
    void TearDown() override {
        // The tester goes first so that it can add no report after the list is compared.
        tester.reset();
        EXPECT_EQ(ModelTesterLog::failures(), QStringList());
    }
    QStringList names(const QModelIndex& parent = QModelIndex()) const {
        QStringList out;
        for (int row = 0; row < pane.model.rowCount(parent); ++row)
            out << pane.model.index(row, 0, parent).data().toString();
        return out;
    }
    void setRoot(const FileAttributeNodes& nodes) { pane.setRootContents(nodes); }
    void appendToRoot(const std::shared_ptr<FileAttributeNode>& node) {
        auto nodes = pane.rootContents();
        nodes << node;
        pane.setRootContents(nodes);
    }

    // Members are built in this order and destroyed in reverse: the handler is installed before
    // the model exists, and the pane, which is built on the manager, is gone before the manager
    // is.
    ModelTesterLog log;
    vlmtest::ScriptedFileManager manager;
    vlmtest::RecordingPane pane{manager};
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(FileTreeModelTest, BindsExpandsAppendsRemovesAndRenamesRows) {
    const auto folder = fileNode("/h/Folder", true), b = fileNode("/h/b", false, 2048), c = fileNode("/h/c");
    manager.listing["/h/Folder"] = {fileNode("/h/Folder/x"), fileNode("/h/Folder/y")};
    setRoot({folder, b, c});
    pane.model.bind(pane.rootContents());
    EXPECT_EQ(names(), QStringList({"Folder", "b", "c"}));
    const QModelIndex folderIndex = pane.model.index(0, 0);
    EXPECT_TRUE(pane.model.hasChildren(folderIndex));
    EXPECT_FALSE(pane.model.hasChildren(pane.model.index(1, 0)));
    EXPECT_EQ(pane.model.rowCount(folderIndex), 0);  // not yet expanded
    EXPECT_EQ(pane.model.index(1, FileTreeModel::SizeColumn).data().toString(), QStringLiteral("2 KB"));
    EXPECT_EQ(pane.model.index(0, FileTreeModel::KindColumn).data().toString(), QStringLiteral("Folder"));
    EXPECT_EQ(pane.model.index(0, 0).data(FileTreeModel::IconNameRole).toString(), QStringLiteral("folder"));
    EXPECT_EQ(pane.model.nodeAt(pane.model.index(2, 3)), c);
    EXPECT_EQ(pane.model.index(2, 0).data(FileTreeModel::NodeRole).value<std::shared_ptr<FileAttributeNode>>(), c);

    pane.expand(folderIndex);
    pane.expand(folderIndex);  // a second expansion loads nothing again
    EXPECT_EQ(manager.listings, 1);
    EXPECT_EQ(names(folderIndex), QStringList({"x", "y"}));

    // Qt moves persistent indexes along as rows come and go, so they show whether the rebind kept
    // the rows or rebuilt them. A plain index such as folderIndex isn't to be relied on after such
    // a change, so the folder is looked up again there.
    const QPersistentModelIndex cRow(pane.model.index(2, 0)), yRow(pane.model.index(1, 0, folderIndex));
    QItemSelectionModel selection(&pane.model);
    selection.select(cRow, QItemSelectionModel::Select | QItemSelectionModel::Rows);

    // Appended to the top level and to the folder, b removed: one rebind.
    const auto d = fileNode("/h/d");
    {
        std::lock_guard<std::recursive_mutex> guard(pane.lock);
        folder->children()->append(fileNode("/h/Folder/z"));
        auto nodes = pane.rootContents();
        nodes.removeOne(b);
        nodes << d;
        pane.setRootContents(nodes);
    }
    // The spies count only what happens from here on. The rebind has to find one removal, for b,
    // and two insertions, for z in the folder and d at the top level. A reset could give the same
    // rows but would lose the selection and the persistent indexes.
    QSignalSpy removed(&pane.model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&pane.model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&pane.model, &QAbstractItemModel::modelReset);
    pane.model.rebind(pane.rootContents());
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(inserted.count(), 2);
    EXPECT_EQ(names(), QStringList({"Folder", "c", "d"}));
    EXPECT_EQ(names(pane.model.index(0, 0)), QStringList({"x", "y", "z"}));
    ASSERT_TRUE(cRow.isValid());
    EXPECT_EQ(cRow.row(), 1);
    EXPECT_EQ(pane.model.nodeAt(cRow), c);
    EXPECT_EQ(pane.model.nodeAt(yRow)->name(), QStringLiteral("y"));
    EXPECT_TRUE(selection.isRowSelected(1, QModelIndex()));
    EXPECT_EQ(selection.selectedRows().size(), 1);

    // Renaming through the Name column goes to the pane, which rebinds.
    EXPECT_FALSE(pane.model.flags(pane.model.index(1, FileTreeModel::SizeColumn)) & Qt::ItemIsEditable);
    EXPECT_FALSE(pane.model.setData(pane.model.index(1, FileTreeModel::KindColumn), "no"));
    QSignalSpy changed(&pane.model, &QAbstractItemModel::dataChanged);
    EXPECT_TRUE(pane.model.setData(pane.model.index(1, 0), QStringLiteral("c2")));
    // The trace holds the two root lists of three nodes, from the setup and from the change above,
    // then the rename. The refused edit of the Kind column left no entry.
    EXPECT_EQ(pane.trace.calls(), QStringList({"setRootContents:3", "setRootContents:3", "rename:/h/c:c2"}));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(names(), QStringList({"Folder", "c2", "d"}));
    EXPECT_EQ(pane.model.index(1, 0).data(FileTreeModel::PathRole).toString(), QStringLiteral("/h/c2"));
    EXPECT_TRUE(selection.isRowSelected(1, QModelIndex()));
}

TEST_F(FileTreeModelTest, ANodeChangedByAnotherThreadShowsOnlyAfterARebind) {
    const auto file = fileNode("/h/f", false, 100);
    setRoot({file});
    pane.model.bind(pane.rootContents());
    // The join completes the writes before the checks start, so the old texts below come from the
    // model's copies and not from a thread that is still running.
    std::thread([&] {
        std::lock_guard<std::recursive_mutex> guard(pane.lock);
        file->setSize(quint64(1536));
        file->setDateModified(QDateTime::fromSecsSinceEpoch(1700000000));
        file->setFileKind(QStringLiteral("Text"));
    }).join();
    const QModelIndex size = pane.model.index(0, FileTreeModel::SizeColumn);
    EXPECT_EQ(size.data().toString(), QStringLiteral("100 bytes"));
    EXPECT_EQ(pane.model.index(0, FileTreeModel::DateModifiedColumn).data().toString(), QString());
    QSignalSpy changed(&pane.model, &QAbstractItemModel::dataChanged);
    pane.model.rebind(pane.rootContents());
    ASSERT_EQ(changed.count(), 1);
    // 1536 bytes is 1.5 KB and shows as 2 KB, while the sort role keeps the exact number.
    EXPECT_EQ(size.data().toString(), QStringLiteral("2 KB"));
    EXPECT_EQ(size.data(FileTreeModel::SortRole).toULongLong(), 1536u);
    EXPECT_EQ(pane.model.index(0, FileTreeModel::KindColumn).data().toString(), QStringLiteral("Text"));
    EXPECT_EQ(pane.model.index(0, FileTreeModel::DateModifiedColumn).data().toString(), file->dateModified());
    pane.model.rebind(pane.rootContents());  // nothing changed: nothing said
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(FileTreeModelTest, TwoNodesSharingOneArrayShowTheirChildrenOnTwoRowsEach) {
    const auto first = fileNode("/a", true), second = fileNode("/b", true);
    const auto m = fileNode("/a/m");
    first->setChildren(std::make_shared<FileAttributeNodes>(FileAttributeNodes{m}));
    // Both folders now hold the same array, so the later append through first must also appear
    // under second.
    second->setChildren(first->children());
    first->setIsExpanded(true);
    second->setIsExpanded(true);
    setRoot({first, second});
    pane.model.bind(pane.rootContents());
    pane.expand(pane.model.index(0, 0));
    pane.expand(pane.model.index(1, 0));
    const QModelIndex underFirst = pane.model.index(0, 0, pane.model.index(0, 0));
    const QModelIndex underSecond = pane.model.index(0, 0, pane.model.index(1, 0));
    EXPECT_EQ(pane.model.nodeAt(underFirst), m);
    EXPECT_EQ(pane.model.nodeAt(underSecond), m);
    // The node is the same but the rows are not. parent() has only the index to go by, so the two
    // must carry different pointers, or m under /b could be given /a as its parent.
    EXPECT_NE(underFirst.internalPointer(), underSecond.internalPointer());
    EXPECT_EQ(pane.model.parent(underSecond), pane.model.index(1, 0));
    EXPECT_EQ(pane.model.indexesOfNode(m.get()).size(), 2);

    {
        std::lock_guard<std::recursive_mutex> guard(pane.lock);
        first->children()->append(fileNode("/a/n"));
    }
    pane.model.rebind(pane.rootContents());
    EXPECT_EQ(names(pane.model.index(0, 0)), QStringList({"m", "n"}));
    EXPECT_EQ(names(pane.model.index(1, 0)), QStringList({"m", "n"}));
}

TEST_F(FileTreeModelTest, AHundredThousandRowsAtOnceAndARebindThatKeepsThem) {
    FileAttributeNodes nodes;
    nodes.reserve(100000);
    for (int i = 0; i < 100000; ++i) nodes << fileNode(QStringLiteral("/big/file%1").arg(i), false, quint64(i));
    setRoot(nodes);
    tester.reset();  // its full walk of every row is not this test's point
    pane.model.bind(pane.rootContents());
    tester = std::make_unique<QAbstractItemModelTester>(&pane.model,
                                                        QAbstractItemModelTester::FailureReportingMode::Warning);
    EXPECT_EQ(pane.model.rowCount(), 100000);
    const QPersistentModelIndex last(pane.model.index(99999, 0));
    {
        std::lock_guard<std::recursive_mutex> guard(pane.lock);
        nodes.removeAt(0);
        pane.setRootContents(nodes);
    }
    pane.model.rebind(pane.rootContents());
    EXPECT_EQ(pane.model.rowCount(), 99999);
    // Removing the first node moves the last row up by one, from 99999 to 99998, and it must still
    // show the same file.
    EXPECT_EQ(last.row(), 99998);
    EXPECT_EQ(last.data().toString(), QStringLiteral("file99999"));
}

// The texts of date and size and the icon name are made when a row is shown:
// each the same as the node's own (a table of sizes across the units, dates
// inside and outside what the system's clock functions cover, none of
// either, files and folders), also after a rebind of a changed node.
TEST_F(FileTreeModelTest, TextsAndIconsMadeWhenShownAreTheNodesOwn) {
    // 1023 and 1024 lie on either side of the first unit change. The negative time is 400 days
    // before the epoch, in November 1968, and an empty optional means that the value isn't set.
    const struct {
        const char* path;
        bool folder;
        std::optional<quint64> size;
        std::optional<qint64> secs;
    } cases[] = {
        {"/t/none", false, std::nullopt, std::nullopt},
        {"/t/zero", false, 0, 0},
        {"/t/one", false, 1, 1700000000},
        {"/t/kib-1", false, 1023, 1700000030},
        {"/t/kib", false, 1024, 1700000090},
        {"/t/kib-half", false, 1536, 86400},
        {"/t/mib", false, quint64(5) * 1024 * 1024 + 12345, 2145916800},     // 2038-01-01
        {"/t/gib", false, quint64(3) * 1024 * 1024 * 1024 + 7, 4102444800},  // 2100-01-01
        {"/t/before1970", false, 42, -86400 * 400},
        {"/t/Folder", true, std::nullopt, 1700000000},
    };
    FileAttributeNodes nodes;
    for (const auto& c : cases) {
        auto node = fileNode(QLatin1String(c.path), c.folder, c.size);
        // Tests whether a time is given, not whether it is nonzero: /t/zero gets the date of
        // second 0, while /t/none stays without one.
        if (c.secs) node->setDateModified(QDateTime::fromSecsSinceEpoch(*c.secs));
        nodes << node;
    }
    setRoot(nodes);
    pane.model.bind(pane.rootContents());
    // The expected texts are taken from the nodes at each call, so the same check serves before
    // and after the change. A failed ASSERT_EQ leaves only this lambda; the test itself goes on.
    const auto expectRowsShowTheirNodes = [&] {
        ASSERT_EQ(pane.model.rowCount(), int(nodes.size()));
        for (int row = 0; row < pane.model.rowCount(); ++row) {
            const auto node = pane.model.nodeAt(pane.model.index(row, 0));
            SCOPED_TRACE(node->filePath().toStdString());
            EXPECT_EQ(pane.model.index(row, FileTreeModel::SizeColumn).data().toString(), node->size());
            EXPECT_EQ(pane.model.index(row, FileTreeModel::DateModifiedColumn).data().toString(), node->dateModified());
            EXPECT_EQ(pane.model.index(row, 0).data(FileTreeModel::IconNameRole).toString(),
                      manager.getIconForFile(node->filePath(), !node->isLeaf()));
        }
    };
    expectRowsShowTheirNodes();
    {
        std::lock_guard<std::recursive_mutex> guard(pane.lock);
        nodes[1]->setSize(quint64(2048));
        nodes[1]->setDateModified(QDateTime::fromSecsSinceEpoch(1600000000));
        nodes[2]->setSize(std::nullopt);
        nodes[2]->setDateModified(QDateTime());
    }
    pane.model.rebind(pane.rootContents());
    expectRowsShowTheirNodes();
}

// A folder of thousands: binding its rows asks the pane for no icon; the view
// asks for those of the rows it shows, not for the others.
TEST(FileTreeModelShownRowsTest, OnlyTheRowsShownAskThePaneForTheirIcons) {
    vlmtest::guiApplication();
    std::recursive_mutex lock;
    int asked = 0;
    FileTreeModel model;
    FileTreeModel::Pane pane;
    // The model is given the address of the lock and a function that counts in asked. Both are
    // declared before the model, so they outlive it.
    pane.lock = &lock;
    pane.iconName = [&asked](const FileAttributeNode& node) {
        ++asked;
        return node.isLeaf() ? QStringLiteral("text-x-generic") : QStringLiteral("folder");
    };
    model.setPane(pane);
    FileAttributeNodes nodes;
    for (int i = 0; i < 5000; ++i) nodes << fileNode(QStringLiteral("/big/file%1").arg(i), false, quint64(i));
    model.bind(nodes);
    EXPECT_EQ(asked, 0);

    browser::FileTreeSortProxy proxy;
    proxy.setSourceModel(&model);
    // Sorting compares the names of all 5000 rows and must not ask for icons on the way; the limit
    // of 100 below would catch that.
    proxy.sort(FileTreeModel::NameColumn, Qt::AscendingOrder);
    QTreeView view;
    view.setModel(&proxy);
    view.resize(500, 300);
    view.grab();  // draws what a screen shows
    EXPECT_GT(asked, 0);
    EXPECT_LT(asked, 100);
    EXPECT_EQ(proxy.index(0, 0).data().toString(), QStringLiteral("file0"));
    // Row 4999 is far below the visible part, so this read asks for its icon only now. It comes
    // after the counts because it would add to them.
    EXPECT_EQ(proxy.index(4999, 0).data(FileTreeModel::IconNameRole).toString(), QStringLiteral("text-x-generic"));
}

// The proxy's order of each column both ways.
TEST(FileTreeSortProxyTest, SortsEachColumnBothWaysOnTheRawCopies) {
    ModelTesterLog log;
    vlmtest::ScriptedFileManager manager;
    vlmtest::RecordingPane pane(manager);
    // In this helper 0 seconds stands for no date, unlike an optional, where 0 would be a real
    // time.
    auto node = [](const char* name, std::optional<quint64> size, qint64 secs, const char* kind) {
        auto n = fileNode(QStringLiteral("/s/") + QLatin1String(name), false, size);
        n->setDateModified(secs ? QDateTime::fromSecsSinceEpoch(secs) : QDateTime());
        n->setFileKind(QLatin1String(kind));
        return n;
    };
    // Sorting by text would put 10 before 9 and file10 before file2, so these rows tell a numeric
    // order from a textual one. File1 has neither size nor date, and a missing value is expected
    // to sort as the lowest. Names and kinds mix upper and lower case, which must not affect the
    // order.
    pane.setRootContents({node("file10", 10, 300, "b kind"), node("file2", 9, 100, "A kind"),
                          node("File1", std::nullopt, 0, "d kind"), node("a", 1024, 200, "C kind")});
    pane.model.bind(pane.rootContents());
    browser::FileTreeSortProxy proxy;
    proxy.setSourceModel(&pane.model);
    QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::Warning);
    const struct {
        int column;
        QStringList ascending;
    } cases[] = {
        {FileTreeModel::NameColumn, {"a", "File1", "file2", "file10"}},
        {FileTreeModel::SizeColumn, {"File1", "file2", "file10", "a"}},  // none, 9, 10, 1024 bytes
        {FileTreeModel::DateModifiedColumn, {"File1", "file2", "a", "file10"}},
        {FileTreeModel::KindColumn, {"file2", "file10", "a", "File1"}},  // A, b, C, d: without case
    };
    auto order = [&] {
        QStringList out;
        for (int row = 0; row < proxy.rowCount(); ++row) out << proxy.index(row, 0).data().toString();
        return out;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(FileTreeModel::columnIdentifier(c.column).toStdString());
        proxy.sort(c.column, Qt::AscendingOrder);
        EXPECT_EQ(order(), c.ascending);
        proxy.sort(c.column, Qt::DescendingOrder);
        // A plain reversal is right only because no two rows share a value in a column; a stable
        // sort would leave equal rows in the same order both ways.
        QStringList descending = c.ascending;
        std::reverse(descending.begin(), descending.end());
        EXPECT_EQ(order(), descending);
    }

    // Dynamic: an appended row lands in place.
    proxy.sort(FileTreeModel::NameColumn, Qt::AscendingOrder);
    auto nodes = pane.rootContents();
    nodes << node("file3", 1, 1, "x");
    pane.setRootContents(nodes);
    pane.model.rebind(pane.rootContents());
    // No second sort call is made. By number 3 falls between 2 and 10, so file3 takes index 3 of
    // the five rows.
    EXPECT_EQ(order(), QStringList({"a", "File1", "file2", "file3", "file10"}));
    EXPECT_EQ(ModelTesterLog::failures(), QStringList());
    EXPECT_EQ(FileTreeModel::columnIdentifier(1), QStringLiteral("DataModified"));
}

// A folder whose children are not loaded yet has children through the proxy
// as in the model: the view draws its arrow and lets it expand (which loads
// them); a file has none.
TEST(FileTreeSortProxyTest, AFolderNotLoadedYetHasChildren) {
    ModelTesterLog log;
    vlmtest::ScriptedFileManager manager;
    vlmtest::RecordingPane pane(manager);
    pane.setRootContents({fileNode("/s/Folder", true), fileNode("/s/file.txt")});
    pane.model.bind(pane.rootContents());
    browser::FileTreeSortProxy proxy;
    proxy.setSourceModel(&pane.model);
    QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::Warning);
    proxy.sort(FileTreeModel::NameColumn, Qt::AscendingOrder);
    ASSERT_EQ(proxy.rowCount(), 2);
    // Either order is accepted here; the test finds the folder wherever the proxy puts it.
    const bool folderFirst = proxy.index(0, 0).data().toString() == QStringLiteral("Folder");
    const QModelIndex folder = proxy.index(folderFirst ? 0 : 1, 0), file = proxy.index(folderFirst ? 1 : 0, 0);
    ASSERT_EQ(folder.data().toString(), QStringLiteral("Folder"));
    ASSERT_EQ(file.data().toString(), QStringLiteral("file.txt"));
    EXPECT_EQ(proxy.rowCount(folder), 0);
    // With nothing loaded the folder has 0 rows, so this answer has to come from the model and not
    // from counting the proxy's rows.
    EXPECT_TRUE(proxy.hasChildren(folder));
    EXPECT_FALSE(proxy.hasChildren(file));
    // Children belong to column 0, so the same row asked at column 1 reports none.
    EXPECT_FALSE(proxy.hasChildren(folder.siblingAtColumn(1)));
    EXPECT_TRUE(proxy.hasChildren());
    EXPECT_EQ(ModelTesterLog::failures(), QStringList());
}

}  // namespace
