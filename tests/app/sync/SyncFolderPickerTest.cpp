// The server folder picker against the emulator: one listing per first
// expansion on a worker, children in the reverse of the listing's order, a
// failed listing tried again at the next expansion, which folders can be
// picked (search mode too), what Select, Close and the close box return,
// and the rows' icons asked of the server pane.
#include "shell/FMGlobalFunction.h"
#include "shell/NeighbourStandIns.h"
#include "sync/SelectSyncSvrPathViewController.h"

#include <GuiApplication.h>
#include <QtPrinters.h>
#include <SyncHarness.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

namespace {

using foldersync::SelectSyncSvrPathViewController;

const QString kListPage = QStringLiteral("/api/file/GetFolderFileList.aspx");

// The condition is tested before the clock, so one that already holds returns true without
// handling an event, and false comes back once more than timeoutMs has passed with it still unmet.
// The 10 ms limit lets the condition be looked at again between batches of events.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class SyncFolderPickerTest : public vlmtest::SyncHarness {
protected:
    // Posted work reaches the test's thread through the application's loop.
    static void SetUpTestSuite() {
        SyncHarness::SetUpTestSuite();
        vlmtest::guiApplication();
    }
    void SetUp() override {
        SyncHarness::SetUp();
        logOn();
    }
    // Paths in row order, which the tests on ordering depend on. An invalid parent gives the
    // top-level rows.
    static QStringList names(SelectSyncSvrPathViewController& picker, const QModelIndex& parent) {
        QStringList out;
        for (int row = 0; row < picker.model().rowCount(parent); ++row)
            out << picker.model().nodeOf(picker.model().index(row, 0, parent))->path;
        return out;
    }
    // Calls the expansion handler directly, with no view on screen, then pumps until no listing is
    // pending. An expansion that starts no listing returns at once, so this also serves for
    // repeated expansions.
    static void expand(SelectSyncSvrPathViewController& picker, const QModelIndex& index) {
        picker.outlineViewItemDidExpand(index);
        EXPECT_TRUE(pumpUntil([&] { return picker.pendingListings() == 0; }));
    }
};

TEST_F(SyncFolderPickerTest, AFirstExpansionListsOnceAndInsertsInReverse) {
    for (const char* folder : {"/Alpha", "/Beta", "/Gamma"})
        ASSERT_EQ(FMGlobalFunction::createServerDir(QString::fromLatin1(folder), true), KespNoError);
    SelectSyncSvrPathViewController picker;
    picker.awakeFromNib();
    ASSERT_EQ(names(picker, {}), QStringList({"//", "/"}));
    const QModelIndex own = picker.model().index(1, 0);
    // Whatever the set-up asked of the list page is dropped, so the counts below cover the
    // expansions alone.
    m_emu.clearRequests();
    expand(picker, own);
    EXPECT_EQ(m_emu.requests(kListPage).size(), 1u);

    // The listing's folders (files never), last first.
    PathInfoArray listing = tree().GetSubPathList(QStringLiteral("/"), false);
    // Prepending turns the order round: a listing of /Alpha, /Beta, /Gamma is expected as /Gamma,
    // /Beta, /Alpha.
    QStringList expected;
    for (const auto& item : listing)
        if (item->isShow() && item->isFolder()) expected.prepend(item->path());
    EXPECT_EQ(names(picker, own), expected);
    // Two empty lists would also compare equal above. This shows that real folders arrived, and
    // the row number of /Beta is taken from this list below.
    EXPECT_TRUE(expected.contains(QStringLiteral("/Beta")));
    // Expanded again: nothing more is asked or added.
    expand(picker, own);
    // The log was not cleared since the first expansion, so a count still at 1 also requires the
    // direct GetSubPathList call to have sent nothing to this page.
    EXPECT_EQ(m_emu.requests(kListPage).size(), 1u);
    EXPECT_EQ(names(picker, own), expected);

    // A listing that fails adds nothing; the next expansion asks again.
    const int beta = int(expected.indexOf(QStringLiteral("/Beta")));
    ASSERT_EQ(FMGlobalFunction::createServerDir(QStringLiteral("/Beta/Inner"), true), KespNoError);
    // A position in the expected list serves as a model row because the two were just compared
    // equal.
    const QModelIndex betaIndex = picker.model().index(beta, 0, own);
    m_emu.clearRequests();
    m_emu.forceStatus(kListPage, 3, 1);
    expand(picker, betaIndex);
    EXPECT_TRUE(names(picker, betaIndex).isEmpty());
    expand(picker, betaIndex);
    EXPECT_EQ(names(picker, betaIndex), QStringList({"/Beta/Inner"}));
    // One request for the failed listing and one for the retry. A count of 1 would mean the
    // failure had been taken for a finished, empty listing.
    EXPECT_EQ(m_emu.requests(kListPage).size(), 2u);
}

TEST_F(SyncFolderPickerTest, WhichFoldersCanBePickedAndWhatEachCloseReturns) {
    // The first four fields are the input and pickable is the expected result. Outside search mode
    // the table refuses roots, the recycle path and permission 2, while 3 and 7 pass; search mode
    // accepts a root and permission 2 as well.
    struct Case {
        QString path;
        int permission;
        bool root;
        bool search;
        bool pickable;
    };
    const QString recycle = QStringLiteral("/Recycle Bin/old");
    const QList<Case> cases = {
        {"/", 7, true, false, false},
        {"//", 7, true, false, false},
        {"/Documents", 7, false, false, true},
        {"//bob/Music", 3, false, false, true},
        {"//ann/View", 2, false, false, false},
        {recycle, 7, false, false, false},
        {"/", 7, true, true, true},
        {"//ann/View", 2, false, true, true},
    };
    // The recycle row proves something only if this path is recognised as one; its permission of 7
    // would otherwise make it pickable.
    ASSERT_TRUE(FMGlobalFunction::isSvrPathOfRecycle(recycle));
    for (const Case& k : cases) {
        // A new picker for each case, because a selected path outlives a later selection that
        // cannot be picked, and would show up in the next case.
        SelectSyncSvrPathViewController picker;
        picker.setBSearch(k.search);
        picker.awakeFromNib();
        // The row is put straight into the model, so path, root flag and permission can be
        // combined freely without such a folder on the server.
        const QModelIndex index = picker.model().addFodlerContents(k.path, {}, k.path, k.root, k.permission);
        picker.outlineViewSelectionDidChange(index);
        EXPECT_EQ(picker.selectButtonEnabled(), k.pickable) << k.path.toStdString() << k.search;
        EXPECT_EQ(picker.currentSelectedPath(), k.pickable ? k.path : QString("")) << k.path.toStdString();
    }

    // A pickable folder, then one that is not: the button goes off, the path
    // stays; Select returns it, Close and the close box return nothing.
    const auto run = [&](const std::function<void(SelectSyncSvrPathViewController&)>& script) {
        SelectSyncSvrPathViewController picker;
        // The script runs while runModal is in progress, so what it triggers decides the value
        // runModal hands back.
        picker.onRunModal = [&] {
            // Added with a trailing slash, yet expected back as "/Documents" without it.
            const QModelIndex docs = picker.model().addFodlerContents(QStringLiteral("/Documents/"), {},
                                                                      QStringLiteral("Documents"), false, 7);
            picker.outlineViewSelectionDidChange(docs);
            // The new row lands above "/", which moves from row 1 to row 2. As a root outside
            // search mode it cannot be picked.
            picker.outlineViewSelectionDidChange(picker.model().index(2, 0));  // "/" is now third
            EXPECT_FALSE(picker.selectButtonEnabled());
            EXPECT_EQ(picker.currentSelectedPath(), QStringLiteral("/Documents"));
            script(picker);
        };
        return picker.runModal();
    };
    // The action works from the kept path, not from the highlighted row: "/" is selected and the
    // button is off, but "/Documents" is returned.
    EXPECT_EQ(run([](SelectSyncSvrPathViewController& p) { p.selectPathAction(); }), QStringLiteral("/Documents"));
    // A null result even though "/Documents" is still held, so closing is told apart from
    // choosing.
    EXPECT_TRUE(run([](SelectSyncSvrPathViewController& p) { p.closeAction(); }).isNull());
    EXPECT_TRUE(run([](SelectSyncSvrPathViewController& p) { p.windowWillClose(); }).isNull());
    // Search mode shows the caller's heading.
    SelectSyncSvrPathViewController search;
    search.setBSearch(true);
    search.setHeadTitle(QStringLiteral("Restore into"));
    search.awakeFromNib();
    EXPECT_EQ(search.model().headerData(0, Qt::Horizontal).toString(), QStringLiteral("Restore into"));
}

TEST_F(SyncFolderPickerTest, RowsShowTheServerPanesIconsAskedOncePerRow) {
    ASSERT_EQ(FMGlobalFunction::createServerDir(QStringLiteral("/Alpha"), true), KespNoError);
    const Neighbours saved = Neighbours::current();
    QStringList asked;
    // A copy of the current set with one entry replaced, so the other neighbour calls behave as
    // before.
    Neighbours n = saved;
    n.svrItemIcon = [&asked](const QString& path, bool isFolder) {
        // The suffix records the flag, so one list checks both how often a path was asked for and
        // that it was asked for as a folder.
        asked << path + (isFolder ? QStringLiteral(" folder") : QStringLiteral(" file"));
        return QVariant(QStringLiteral("icon of ") + path);
    };
    Neighbours::install(n);
    {
        SelectSyncSvrPathViewController picker;
        picker.awakeFromNib();
        const QModelIndex own = picker.model().index(1, 0);
        expand(picker, own);
        QStringList paths = names(picker, {}) + names(picker, own);
        ASSERT_TRUE(paths.contains(QStringLiteral("/Alpha")));
        // The second pass must get the same icons without another call: "/Alpha folder" may stand
        // once in the list, not twice.
        for (int pass = 0; pass < 2; ++pass)
            for (const QModelIndex& parent : {QModelIndex(), own})
                for (int row = 0; row < picker.model().rowCount(parent); ++row) {
                    const QModelIndex index = picker.model().index(row, 0, parent);
                    EXPECT_EQ(picker.model().data(index, Qt::DecorationRole).toString(),
                              QStringLiteral("icon of ") + picker.model().nodeOf(index)->path);
                }
        // Each row once, as a folder.
        QStringList expected;
        for (const QString& path : paths) expected << path + QStringLiteral(" folder");
        // The order of the asking is left open, so both lists are sorted. Duplicates survive
        // sorting, and a row asked twice would still make the lists differ.
        expected.sort();
        asked.sort();
        EXPECT_EQ(asked, expected);
    }
    // Put back after the inner block, when the picker that used the replaced entry is already
    // gone.
    Neighbours::install(saved);
    // Without the server area: the theme's folder icon by name.
    EXPECT_EQ(NeighbourStandIns::all().svrItemIcon(QStringLiteral("/Alpha"), true), QVariant(QStringLiteral("folder")));
}

}  // namespace
