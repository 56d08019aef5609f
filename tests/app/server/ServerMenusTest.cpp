// The server pane's menus under the permission rules, against the emulator's
// test seed (ann's own storage at 7, bob's "//ann/Projects" at 6.5, ann's
// "//bob/Music" at 3, the recycle bin after a delete to it): one table from
// fixtures to context menus, the action menu's states, the can… tests and
// the level of a selection.
#include "ServerPaneFixture.h"

#include <VLMMessagebox.h>

#include <QMap>

namespace {

using vlmtest::FakePasteboard;

// Tags of the menus' actions; several actions share one (5030, 5008, 5024).
const QMap<QString, int> kTags = {
    {"doubleClickAction", 5001},
    {"fileHistoryAction", 5030},
    {"lockAction", 5030},
    {"UnlockAction", 5030},
    {"renameAction", 5032},
    {"deleteAction", 5003},
    {"copyAction", 5002},
    {"pasteAction", 5022},
    {"downloadAction", 5009},
    {"shareAction", 5011},
    {"publishAction", 5012},
    {"manageShareAction", 5023},
    {"managePublishAction", 5024},
    {"copyPublishURLAction", 5024},
    {"restoreSyncFilesAction", 5034},
    {"emptyRecycleBinAction", 5008},
    {"restoreRecycleBinAction", 5033},
    {"syncAction", 5026},
    {"createSyncAction", 5025},
    {"getInfoAction", 5004},
    {"newFolderAction", 5008},
    {"refreshAction", 0},
};

class ServerMenusTest : public vlmtest::ServerPaneFixture {
protected:
    void TearDown() override {
        TransferApiUtil::shareTransferApiUtil().setDeleteToTrash(false);
        ServerPaneFixture::TearDown();
    }

    int rowOf(const QString& path) {
        const int row = pane->findRowIndexByPath(path);
        EXPECT_GE(row, 0) << path.toStdString();
        return row;
    }
    // Selects the rows (none: nothing) and right-clicks the first, or clicks
    // `clicked` when given.
    void select(const QStringList& paths, const QString& clicked = QString()) {
        pane->removeAllSelections();
        for (const QString& path : paths) pane->selectRow(rowOf(path), true);
        const QString click = !clicked.isNull() ? clicked : paths.value(0);
        pane->setClickedRow(click.isEmpty() ? -1 : rowOf(click));
    }
    void expand(const QString& path) {
        const int row = rowOf(path);
        pane->outlineViewItemDidExpand(pane->rowIndex(row));
    }
    // The menu as its actions ("-" a separator, "arrange" the submenu); each
    // entry's tag is checked, and carried as its data.
    static QString actionsOf(const browser::FMMenu& menu) {
        QStringList out;
        for (const browser::FMMenuItem& item : menu.itemArray()) {
            if (item.separator) {
                out << QStringLiteral("-");
            } else if (item.submenu) {
                out << QStringLiteral("arrange");
                EXPECT_EQ(item.tag, 5017);
                EXPECT_EQ(item.submenu->numberOfItems(), 4);
            } else {
                out << item.action;
                EXPECT_EQ(item.tag, kTags.value(item.action, -1)) << item.action.toStdString();
                EXPECT_EQ(item.representedObject.toInt(), item.tag) << item.action.toStdString();
            }
        }
        return out.join(QLatin1Char(' '));
    }
    QString contextMenu() {
        pane->menuNeedsUpdate();
        return actionsOf(pane->rightClickMenu());
    }
    QString titleOf(const QString& action) {
        for (const browser::FMMenuItem& item : pane->rightClickMenu().itemArray())
            if (item.action == action) return item.title;
        return QString();
    }
    void fillClipboard() { fakes.pasteboard->items = {vlmtest::node(QStringLiteral("/readme.txt"))}; }
    // ann's "/readme.txt" deleted into the recycle bin, which the pane then
    // lists.
    void trashReadme() {
        TransferApiUtil::shareTransferApiUtil().setDeleteToTrash(true);
        show(QStringLiteral("/"));
        select({QStringLiteral("/readme.txt")});
        presenter.answer(0);  // Yes
        pane->deleteAction();
        settle();
        pane->setClickedRow(-1);
        pane->refreshAction();
        settle();
    }
    QString binItem() {
        std::shared_ptr<PathInfo> info;
        for (int n = 1; n < 5; ++n) {
            const QString path = QStringLiteral("/Recycle Bin/readme.txt_DeletedItem%1").arg(n);
            if (tree().FindPath(path, info, false) == KespNoError) return path;
        }
        ADD_FAILURE() << "nothing in the recycle bin";
        return QString();
    }
};

// From fixtures to context menus: no, one and several items, for every level
// and special path. A folder and its child count as two rows in the title,
// one item for the builder.
TEST_F(ServerMenusTest, ContextMenusFollowLevelsAndPaths) {
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    struct Case {
        const char* name;
        const char* shown;
        QStringList selected;
        std::function<void()> setup;
        const char* expected;
    };
    const QString plan = QStringLiteral("/Projects/plan.txt");
    const Case cases[] = {
        {"own folder, nothing selected",
         "/Projects",
         {},
         nullptr,
         "newFolderAction - refreshAction - getInfoAction - arrange"},
        {"own folder, clipboard full",
         "/Projects",
         {},
         [this] { fillClipboard(); },
         "newFolderAction - pasteAction - refreshAction - getInfoAction - arrange"},
        {"FMRoot", "FMRoot", {}, nullptr, "arrange"},
        {"own file",
         "/Projects",
         {plan},
         nullptr,
         "doubleClickAction fileHistoryAction lockAction - renameAction deleteAction - copyAction - shareAction "
         "publishAction - getInfoAction"},
        {"own file locked by ann",
         "/Projects",
         {plan},
         [this, plan] { fakes.lockList->locked << plan; },
         "doubleClickAction fileHistoryAction UnlockAction - renameAction deleteAction - copyAction - shareAction "
         "publishAction - getInfoAction"},
        {"own shared folder, clipboard full",
         "/",
         {"/Projects"},
         [this] {
             fillClipboard();
             fakes.shares.counts.insert(QStringLiteral("share:/Projects"), 1);
         },
         "doubleClickAction - renameAction deleteAction - copyAction pasteAction - shareAction publishAction "
         "manageShareAction - createSyncAction getInfoAction"},
        {"own published folder",
         "/",
         {"/Fotos 日本"},
         [this] { fakes.shares.counts.insert(QStringLiteral("publish:/Fotos 日本"), 1); },
         "doubleClickAction - renameAction deleteAction - copyAction - shareAction publishAction managePublishAction "
         "copyPublishURLAction - createSyncAction getInfoAction"},
        {"sync task's folder",
         "/",
         {"/Projects"},
         [this] { fakes.sync->syncPaths << QStringLiteral("/Projects"); },
         "doubleClickAction - renameAction deleteAction - copyAction - shareAction publishAction - syncAction "
         "getInfoAction"},
        {"sync cache folder",
         "/",
         {"/Projects"},
         [this] { fakes.sync->cachePaths << QStringLiteral("/Projects"); },
         "doubleClickAction - renameAction deleteAction - copyAction - shareAction publishAction - getInfoAction"},
        {"share root", "FMRoot", {"//"}, nullptr, "doubleClickAction - getInfoAction"},
        {"own root", "FMRoot", {"/"}, nullptr, "doubleClickAction - getInfoAction"},
        {"several own items",
         "/Projects",
         {plan, "/Projects/Drafts"},
         nullptr,
         "doubleClickAction - deleteAction - copyAction - downloadAction - getInfoAction"},
        {"several with a root", "FMRoot", {"/", "//"}, nullptr, "doubleClickAction - getInfoAction"},
        {"a folder, its child and a file",
         "/Projects",
         {"/Projects/Drafts", "/Projects/Drafts/draft1.txt", plan},
         [this] { expand(QStringLiteral("/Projects/Drafts")); },
         "doubleClickAction - deleteAction - copyAction - downloadAction - getInfoAction"},
    };
    logOn(ann);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakes.pasteboard->items.clear();
        fakes.lockList->locked.clear();
        fakes.sync->syncPaths.clear();
        fakes.sync->cachePaths.clear();
        fakes.shares.counts.clear();
        show(QString::fromUtf8(c.shown));
        if (c.setup) c.setup();
        select(c.selected);
        EXPECT_EQ(contextMenu(), QString::fromUtf8(c.expected));
    }

    // Titles: a quoted, shortened name; "%@ %lu items" with the selected rows;
    // the paste item's trailing space; a name's "%" stays text.
    show(QStringLiteral("/Projects"));
    select({plan});
    contextMenu();
    EXPECT_EQ(titleOf(QStringLiteral("deleteAction")), QStringLiteral("Delete \"plan.txt\""));
    EXPECT_EQ(titleOf(QStringLiteral("lockAction")), QStringLiteral("Lock"));
    expand(QStringLiteral("/Projects/Drafts"));
    select({QStringLiteral("/Projects/Drafts"), QStringLiteral("/Projects/Drafts/draft1.txt"), plan});
    contextMenu();
    EXPECT_EQ(titleOf(QStringLiteral("copyAction")), QStringLiteral("Copy 3 items"));
    fillClipboard();
    select({});
    contextMenu();
    EXPECT_EQ(titleOf(QStringLiteral("pasteAction")), QStringLiteral("Paste "));
    m_emu.expectNoViolations();
}

// Shares: bob at 6.5 (held as 6) may copy, paste into a folder and lock, not
// delete; ann at 3 may copy only; share paths never offer Share or Publish.
TEST_F(ServerMenusTest, ShareLevels) {
    logOn(m_emu.secondUser());
    show(QStringLiteral("//ann/Projects"));
    ASSERT_TRUE(node(QStringLiteral("//ann/Projects/plan.txt")));
    EXPECT_EQ(node(QStringLiteral("//ann/Projects/plan.txt"))->permission(), 6);
    select({QStringLiteral("//ann/Projects/plan.txt")});
    EXPECT_FLOAT_EQ(pane->getSelectPermission(), 6.0f);
    EXPECT_EQ(contextMenu(),
              QStringLiteral("doubleClickAction fileHistoryAction lockAction - renameAction copyAction - "
                             "getInfoAction"));
    fillClipboard();
    select({QStringLiteral("//ann/Projects/Drafts")});
    EXPECT_EQ(
        contextMenu(),
        QStringLiteral("doubleClickAction - renameAction copyAction pasteAction - createSyncAction getInfoAction"));
    select({QStringLiteral("//ann/Projects/Drafts"), QStringLiteral("//ann/Projects/plan.txt")});
    EXPECT_EQ(contextMenu(), QStringLiteral("doubleClickAction - copyAction - downloadAction - getInfoAction"));
    ASSERT_NO_FATAL_FAILURE(pane->logoff(false));
    ASSERT_TRUE(pane->waitForLogOff(5000));

    logOn(m_emu.normalUser());
    show(QStringLiteral("//bob/Music"));
    select({QStringLiteral("//bob/Music/song.mp3")});
    EXPECT_FLOAT_EQ(pane->getSelectPermission(), 3.0f);
    EXPECT_EQ(contextMenu(), QStringLiteral("doubleClickAction fileHistoryAction - copyAction - getInfoAction"));
    m_emu.expectNoViolations();
}

// The recycle bin: its root offers Empty Recycle Bin, a deleted item
// Restore; nothing in it is deleted, copied or synchronised from the menu.
// Inside it, both menus offer Empty Recycle Bin, and the action menu neither
// New Folder nor Synchronize.
TEST_F(ServerMenusTest, RecycleBinMenus) {
    pane->addActionMenuItemName();
    auto actionItem = [&](const char* field) {
        for (const browser::FMMenuItem& item : pane->actionMenu().itemArray())
            if (item.action == QLatin1String(field)) return item;
        ADD_FAILURE() << field;
        return browser::FMMenuItem();
    };
    logOn(m_emu.normalUser());
    trashReadme();
    show(QStringLiteral("/"));
    select({QStringLiteral("/Recycle Bin")});
    EXPECT_FLOAT_EQ(pane->getSelectPermission(), 0.0f);
    EXPECT_EQ(contextMenu(), QStringLiteral("doubleClickAction - emptyRecycleBinAction - getInfoAction"));
    select({});
    pane->refreshActionMenu();
    EXPECT_TRUE(actionItem("newFolderMenuItem").enabled);
    EXPECT_TRUE(actionItem("newSyncMenuItem").enabled);
    EXPECT_TRUE(actionItem("emptyRecycleMenuItem").hidden);
    EXPECT_FALSE(pane->runActionMenuItem(QStringLiteral("emptyRecycleMenuItem")));

    show(QStringLiteral("/Recycle Bin"));
    select({});
    EXPECT_EQ(contextMenu(), QStringLiteral("emptyRecycleBinAction - refreshAction - getInfoAction - arrange"));
    pane->refreshActionMenu();
    EXPECT_FALSE(actionItem("newFolderMenuItem").enabled);
    EXPECT_FALSE(actionItem("newSyncMenuItem").enabled);
    EXPECT_FALSE(actionItem("emptyRecycleMenuItem").hidden);
    EXPECT_TRUE(actionItem("emptyRecycleMenuItem").enabled);
    EXPECT_EQ(actionItem("emptyRecycleMenuItem").title, QStringLiteral("Empty Recycle Bin"));
    select({binItem()});
    EXPECT_EQ(contextMenu(), QStringLiteral("doubleClickAction - restoreRecycleBinAction getInfoAction"));

    // The action menu's item empties the bin after the question.
    select({});
    presenter.answer(0);  // Yes
    EXPECT_TRUE(pane->runActionMenuItem(QStringLiteral("emptyRecycleMenuItem")));
    settle();
    EXPECT_TRUE(shownPaths().isEmpty());
    m_emu.expectNoViolations();
}

// The level of a selection, and the tests the menus, toolbar and main menu
// ask, on the same fixtures.
TEST_F(ServerMenusTest, LevelsAndTests) {
    logOn(m_emu.normalUser());
    trashReadme();
    struct Case {
        const char* shown;
        QStringList selected;
        float level;
        bool copy, paste, del, share, rename;
    };
    const Case cases[] = {
        {"/Projects", {}, 7.0f, false, true, false, false, false},
        {"/Projects", {"/Projects/plan.txt"}, 7.0f, true, true, true, true, true},
        {"/Projects", {"/Projects/plan.txt", "/Projects/Drafts"}, 7.0f, true, true, true, false, false},
        {"FMRoot", {"/"}, 0.0f, false, false, false, false, false},
        {"FMRoot", {"//"}, 0.0f, false, false, false, false, false},
        {"/", {"/Recycle Bin"}, 0.0f, false, true, false, false, false},
        {"//bob/Music", {"//bob/Music/song.mp3"}, 3.0f, true, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.shown, c.selected.join(',')).toStdString());
        show(QString::fromUtf8(c.shown));
        select(c.selected);
        EXPECT_FLOAT_EQ(pane->getSelectPermission(), c.level);
        EXPECT_EQ(pane->canCopy(), c.copy);
        EXPECT_EQ(pane->canPaste(), c.paste);
        EXPECT_EQ(pane->canDelete(), c.del);
        EXPECT_EQ(pane->canShare(), c.share);
        EXPECT_EQ(pane->canPublish(), c.share);
        EXPECT_EQ(pane->canRename(), c.rename);
    }
    // An item in the bin: no copy; delete only for the toolbar (level 7 and
    // not the bin itself), the context menu has none.
    show(QStringLiteral("/Recycle Bin"));
    select({binItem()});
    EXPECT_FALSE(pane->canCopy());
    EXPECT_TRUE(pane->canDelete());
    EXPECT_FALSE(pane->canPaste());
    EXPECT_TRUE(pane->isPathOfRecycle());
    // Sync: the first item's folder, else the shown folder, is a task's.
    show(QStringLiteral("/Projects"));
    select({});
    EXPECT_FALSE(pane->canSynchronize());
    fakes.sync->syncPaths << QStringLiteral("/Projects");
    EXPECT_TRUE(pane->canSynchronize());
    select({QStringLiteral("/Projects/plan.txt")});
    EXPECT_FALSE(pane->canSynchronize());
    m_emu.expectNoViolations();
}

// The action menu: logged off the eleven items are disabled; at "FMRoot"
// refresh and get info are; the lock item follows the lock state.
TEST_F(ServerMenusTest, ActionMenu) {
    pane->addActionMenuItemName();
    auto enabled = [&](const char* field) {
        for (const browser::FMMenuItem& item : pane->actionMenu().itemArray())
            if (item.action == QLatin1String(field)) return item.enabled;
        ADD_FAILURE() << field;
        return false;
    };
    const char* eleven[] = {"openMenuItem",   "newFolderMenuItem", "refreshMenuItem", "getInfoMenuItem",
                            "deleteMenuItem", "renameMenuItem",    "copyMenuItem",    "pasteMenuItem",
                            "searchMenuItem", "historyMenuItem",   "lockMenuItem"};
    pane->refreshActionMenu();
    for (const char* field : eleven) EXPECT_FALSE(enabled(field)) << field;
    EXPECT_EQ(pane->actionMenu().itemWithTag(1011)->action, QStringLiteral("lockMenuItem"));

    logOn(m_emu.normalUser());
    show(QStringLiteral("FMRoot"));
    pane->refreshActionMenu();
    EXPECT_TRUE(enabled("searchMenuItem"));
    EXPECT_FALSE(enabled("refreshMenuItem"));
    EXPECT_FALSE(enabled("getInfoMenuItem"));
    EXPECT_FALSE(enabled("newFolderMenuItem"));

    show(QStringLiteral("/Projects"));
    select({QStringLiteral("/Projects/plan.txt")});
    pane->setClickedRow(-1);
    pane->refreshActionMenu();
    for (const char* field : {"openMenuItem", "newFolderMenuItem", "refreshMenuItem", "getInfoMenuItem",
                              "deleteMenuItem", "renameMenuItem", "copyMenuItem", "historyMenuItem", "lockMenuItem"})
        EXPECT_TRUE(enabled(field)) << field;
    EXPECT_FALSE(enabled("pasteMenuItem"));
    EXPECT_EQ(pane->actionMenu().itemWithTag(1011)->title, QStringLiteral("Lock"));
    fillClipboard();
    fakes.lockList->locked << QStringLiteral("/Projects/plan.txt");
    pane->refreshActionMenu();
    EXPECT_TRUE(enabled("pasteMenuItem"));
    EXPECT_EQ(pane->actionMenu().itemWithTag(1011)->title, QStringLiteral("Unlock"));
    // A folder: no lock item, no history.
    select({QStringLiteral("/Projects/Drafts")});
    pane->setClickedRow(-1);
    pane->refreshActionMenu();
    EXPECT_FALSE(enabled("lockMenuItem"));
    EXPECT_FALSE(enabled("historyMenuItem"));
    m_emu.expectNoViolations();
}

}  // namespace
