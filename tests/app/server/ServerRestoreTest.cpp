// Restore from the recycle bin against the emulator's test seed (rita's bin:
// marked items, a marked folder, and an unmarked folder holding marked items
// at two levels): a marked item goes back to its folder, an unmarked folder
// is walked breadth first and a cancel stops the walk, a refused restore
// keeps its row, and so does an item the tree no longer holds. The rows follow
// the bin's listing.
#include "ServerPaneFixture.h"

#include "shell/WorkerDialog.h"

#include <LoadString.h>
#include <StringFormat.h>

#include <QTimer>

namespace {

const QString kRestorePage = QStringLiteral("/api/file/RestoreFileFolder.aspx");
const QString kBin = QStringLiteral("/Recycle Bin");

// A wait dialog without a window that presses Cancel after a while.
class CancellingLoopView : public workerdialog::WindowlessView<LoopWndView, FMLoopWndController> {
public:
    explicit CancellingLoopView(FMLoopWndController& dialog)
        : WindowlessView(dialog, [&dialog] {
              dialog.windowDidLoad();
              QTimer::singleShot(300, &dialog, [&dialog] { dialog.cancelAction(); });
          }) {}
    void setDescription(const QString&) override {}
};

class ServerRestoreTest : public vlmtest::ServerPaneFixture {
protected:
    void TearDown() override {
        FMLoopController::setWindowFactory(nullptr);
        m_emu.clearFaults();
        ServerPaneFixture::TearDown();
    }
    void logOnRita() {
        const vlmtest::EmulatorUser rita = m_emu.user(QStringLiteral("recycler"));
        ASSERT_FALSE(rita.isNull());
        logOn(rita);
    }
    void click(const QString& path) {
        pane->removeAllSelections();
        pane->setClickedRow(pane->findRowIndexByPath(path));
        ASSERT_GE(pane->clickedRow(), 0) << path.toStdString();
    }
    // Whether rita's storage holds the item (service form).
    bool stored(const char* servicePath) {
        return !m_emu.storedFilePath(QStringLiteral("rita"), QString::fromUtf8(servicePath)).isEmpty();
    }
};

}  // namespace

// A marked file and a marked folder go back where they were deleted from;
// their rows leave the bin.
TEST_F(ServerRestoreTest, MarkedItemsReturn) {
    logOnRita();
    show(kBin);
    click(kBin + "/old.txt_DeletedItem1");
    m_emu.clearRequests();
    pane->restoreRecycleBinAction();
    EXPECT_EQ(m_emu.requests(kRestorePage).size(), 1);
    EXPECT_TRUE(stored("\\Documents\\old.txt"));
    click(kBin + "/Gone_DeletedItem1");
    pane->restoreRecycleBinAction();
    EXPECT_TRUE(stored("\\Gone\\inside.txt"));
    settle();
    EXPECT_EQ(shownPaths(), (QStringList{kBin + "/Old Stuff"}));
    EXPECT_TRUE(presenter.shown().empty());
    m_emu.expectNoViolations();
}

// An unmarked folder: each marked item below it, breadth first (a level's
// files before its folders); unmarked items stay, and so does the folder.
TEST_F(ServerRestoreTest, AnUnmarkedFolderIsWalked) {
    logOnRita();
    show(kBin);
    click(kBin + "/Old Stuff");
    m_emu.clearRequests();
    pane->restoreRecycleBinAction();
    QStringList ids;
    for (const auto& r : m_emu.requests(kRestorePage)) ids << r.param(QStringLiteral("fileIDs"));
    EXPECT_EQ(ids.size(), 3);
    for (const char* path : {"\\Documents\\a.txt", "\\Documents\\c.txt", "\\Documents\\b.txt"})
        EXPECT_TRUE(stored(path)) << path;
    EXPECT_TRUE(stored("\\Recycle Bin\\Old Stuff\\Inner\\plain.txt"));
    settle();
    EXPECT_TRUE(shownPaths().contains(kBin + "/Old Stuff"));
    m_emu.expectNoViolations();
}

// A cancel of the wait dialog stops the walk before the next item.
TEST_F(ServerRestoreTest, ACancelStopsTheWalk) {
    logOnRita();
    show(kBin);
    click(kBin + "/Old Stuff");
    m_emu.setDelay(kRestorePage, 800);
    FMLoopController::setWindowFactory(
        [](FMLoopWndController& dialog) { return std::make_unique<CancellingLoopView>(dialog); });
    m_emu.clearRequests();
    pane->restoreRecycleBinAction();
    EXPECT_EQ(m_emu.requests(kRestorePage).size(), 1);
    EXPECT_TRUE(stored("\\Documents\\a.txt"));
    EXPECT_FALSE(stored("\\Documents\\c.txt"));
    EXPECT_FALSE(stored("\\Documents\\b.txt"));
    m_emu.expectNoViolations();
}

// A restore the service refuses keeps its row and its item.
TEST_F(ServerRestoreTest, ARefusedRestoreKeepsItsRow) {
    logOnRita();
    show(kBin);
    click(kBin + "/old.txt_DeletedItem1");
    m_emu.forceStatus(kRestorePage, 2);
    pane->restoreRecycleBinAction();
    settle();
    EXPECT_TRUE(shownPaths().contains(kBin + "/old.txt_DeletedItem1"));
    EXPECT_FALSE(stored("\\Documents\\old.txt"));
    EXPECT_EQ(server::FMSvrFileUIController::restoringMsg(false, QStringLiteral("/x")),
              stringWithFormat(
                  LoadString::GetValueByKey(QStringLiteral("Restoring"), QStringLiteral("")),
                  {LoadString::GetValueByKey(QStringLiteral("stringFile"), QStringLiteral("")), QStringLiteral("/x")}));
    m_emu.expectNoViolations();
}

// A row whose item the path tree no longer holds (dropped by another road
// meanwhile) sends no restore and stays while the bin still holds it.
TEST_F(ServerRestoreTest, AnItemMissingFromTheTreeKeepsItsRow) {
    logOnRita();
    show(kBin);
    const QString item = kBin + "/old.txt_DeletedItem1";
    click(item);
    ASSERT_EQ(tree().RemovePath(item, false), quint64(KespNoError));
    pane->restoreRecycleBinAction();
    settle();
    EXPECT_TRUE(m_emu.requests(kRestorePage).isEmpty());
    EXPECT_TRUE(shownPaths().contains(item));
    EXPECT_FALSE(stored("\\Documents\\old.txt"));
    m_emu.expectNoViolations();
}
