// The server pane's item operations and commands against the emulator's test
// seed: paste with namesakes and sync refusals, the delete questions and
// their setting button, Empty Recycle Bin's answers, rename in place, the
// lock states with the real lock list (bob holds ann's draft), Copy Publish
// URL, drags and drops, the names promised to a local folder, and the
// commands handed to sync, the transfer queue and sharing.
#include "ServerPaneFixture.h"

#include "server/ManageFileLockList.h"

#include "browser/DragTypes.h"

#include "shell/FMGlobalFunction.h"

#include <FileNameOfCharacterMapping.h>
#include <PropertyList.h>
#include <ShareTaskController.h>
#include <StringFormat.h>
#include <VLMMessagebox.h>

#include <QMimeData>
#include <QRegularExpression>
#include <QUrl>

namespace {

const QString kCopy = QStringLiteral("/api/file/Copy.aspx");
const QString kMove = QStringLiteral("/api/file/Move.aspx");
const QString kDelete = QStringLiteral("/api/file/DeletePaths.aspx");
const QString kEmpty = QStringLiteral("/api/file/EmptyFolder.aspx");
const QString kEditFile = QStringLiteral("/api/file/EditFile.aspx");

QString text(const char* key, const char* fallback = "") {
    return LoadString::GetValueByKey(QString::fromLatin1(key), QString::fromUtf8(fallback));
}

class ServerItemActionsTest : public vlmtest::ServerPaneFixture {
protected:
    void TearDown() override {
        TransferApiUtil::shareTransferApiUtil().setDeleteToTrash(false);
        m_emu.clearFaults();
        ServerPaneFixture::TearDown();
    }
    int rowOf(const QString& path) {
        const int row = pane->findRowIndexByPath(path);
        EXPECT_GE(row, 0) << path.toStdString();
        return row;
    }
    void select(const QStringList& paths) {
        pane->removeAllSelections();
        for (const QString& path : paths) pane->selectRow(rowOf(path), true);
        pane->setClickedRow(paths.isEmpty() ? -1 : rowOf(paths.first()));
    }
    QStringList takeShown() {
        QStringList out;
        for (const auto& s : presenter.shown()) out << s.informative;
        const QStringList fresh = out.mid(m_seen);
        m_seen = out.size();
        return fresh;
    }
    QStringList traced(const QString& prefix) { return fakes.trace.calls().filter(prefix); }
    bool onServer(const QString& path) {
        std::shared_ptr<PathInfo> info;
        return tree().FindPath(path, info, false) == KespNoError;
    }
    int m_seen = 0;
};

// Paste: a namesake answered No is left out of the copy; local items that a
// sync may not upload are refused with one message, the rest uploaded.
TEST_F(ServerItemActionsTest, PasteAsksForNamesakes) {
    logOn(m_emu.normalUser());
    show(QStringLiteral("/Documents"));
    fakes.pasteboard->itemsAreLocal = false;
    fakes.pasteboard->items = {vlmtest::node(QStringLiteral("/Documents/Report.txt")),
                               vlmtest::node(QStringLiteral("/readme.txt"))};
    m_emu.clearRequests();
    presenter.answer(1);  // No
    pane->pasteAction();
    settle();
    EXPECT_EQ(takeShown(), QStringList{stringWithFormat(text("replaceHint"),
                                                        {QStringLiteral("File"), QStringLiteral("Report.txt")})});
    const auto copies = m_emu.requests(kCopy);
    ASSERT_EQ(copies.size(), 1);
    const QString body = QUrl::fromPercentEncoding(copies.first().body + copies.first().query);
    EXPECT_TRUE(body.contains(QStringLiteral("readme.txt"))) << body.toStdString();
    EXPECT_FALSE(body.contains(QStringLiteral("Report.txt"))) << body.toStdString();
    EXPECT_TRUE(onServer(QStringLiteral("/Documents/readme.txt")));

    // Local items: the first refused path is told once.
    fakes.pasteboard->itemsAreLocal = true;
    fakes.pasteboard->items = {vlmtest::node(QStringLiteral("/home/u/a")), vlmtest::node(QStringLiteral("/home/u/b")),
                               vlmtest::node(QStringLiteral("/home/u/c"))};
    fakes.sync->busyPaths = {QStringLiteral("/home/u/a"), QStringLiteral("/home/u/b")};
    presenter.answer(0);
    pane->pasteAction();
    EXPECT_EQ(takeShown(), QStringList{stringWithFormat(text("CanNotUploadSyncPath"), {QStringLiteral("/home/u/a")})});
    EXPECT_EQ(traced(QStringLiteral("transfer.startUpload:")),
              QStringList{QStringLiteral("transfer.startUpload:/home/u/c:/Documents")});
    // "FMRoot" takes nothing.
    show(QStringLiteral("FMRoot"));
    pane->pasteAction();
    EXPECT_EQ(traced(QStringLiteral("transfer.startUpload:")).size(), 1);
    m_emu.expectNoViolations();
}

// The delete questions: one item names its kind and name, several a plain
// text; to the trash or for good. No deletes nothing; Setting opens the
// options page with automatic logon, reads the settings again and answers
// No; Yes deletes.
TEST_F(ServerItemActionsTest, DeleteQuestions) {
    logOn(m_emu.normalUser());
    show(QStringLiteral("/Projects"));
    const auto plan = node(QStringLiteral("/Projects/plan.txt"));
    const auto drafts = node(QStringLiteral("/Projects/Drafts"));
    ASSERT_TRUE(plan && drafts);
    struct Case {
        FileAttributeNodes items;
        bool toTrash;
        QString message;
    };
    const Case cases[] = {
        {{plan},
         true,
         stringWithFormat(text("delSingleItemToTrash"), {text("stringFile"), QStringLiteral("plan.txt")})},
        {{drafts},
         false,
         stringWithFormat(text("delSingleItemPermanently"), {text("stringFolder"), QStringLiteral("Drafts")})},
        {{plan, drafts}, true, text("delMultiItemToTrash")},
        {{plan, drafts}, false, text("delMultiItemPermanently")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        presenter.answer(1);  // No
        EXPECT_EQ(pane->promptBeforeDelete(c.items, c.toTrash), VLMMessagebox::kNo);
        EXPECT_EQ(takeShown(), QStringList{c.message});
        EXPECT_EQ(presenter.shown().back().buttons.size(), 3);
    }
    EXPECT_EQ(pane->promptBeforeDelete({}, true), VLMMessagebox::kNo);
    EXPECT_TRUE(takeShown().isEmpty());

    // Setting: the options page, the notice, the settings read again; No.
    m_emu.clearRequests();
    select({QStringLiteral("/Projects/plan.txt")});
    presenter.answer(2);  // Setting
    presenter.answer(0);  // the notice
    pane->deleteAction();
    EXPECT_EQ(takeShown().value(1), text("promptRefresh"));
    ASSERT_EQ(presenter.openedAddresses().size(), 1);
    EXPECT_TRUE(presenter.openedAddresses().first().contains(QStringLiteral("autologon.aspx"), Qt::CaseInsensitive));
    EXPECT_TRUE(presenter.openedAddresses().first().contains(QStringLiteral("custOption.aspx"), Qt::CaseInsensitive));
    EXPECT_TRUE(m_emu.requests(kDelete).isEmpty());
    // Without the setting button: a Yes/No box.
    presenter.answer(0);
    EXPECT_EQ(pane->promptWithSetting(QStringLiteral("100% sure?"), false), VLMMessagebox::kYes);
    EXPECT_EQ(presenter.shown().back().buttons.size(), 2);
    takeShown();

    // Yes: deleted for good (the session does not delete to the trash).
    presenter.answer(0);
    pane->deleteAction();
    settle();
    EXPECT_EQ(m_emu.requests(kDelete).size(), 1);
    EXPECT_FALSE(shownPaths().contains(QStringLiteral("/Projects/plan.txt")));
    m_emu.expectNoViolations();
}

// Empty Recycle Bin: 0, 6 and 18 show nothing more, 76 its own text, any
// other code the failure; after 0 the bin's rows are gone.
TEST_F(ServerItemActionsTest, EmptyRecycleBin) {
    logOn(m_emu.normalUser());
    TransferApiUtil::shareTransferApiUtil().setDeleteToTrash(true);
    show(QStringLiteral("/"));
    select({QStringLiteral("/readme.txt")});
    presenter.answer(0);
    pane->deleteAction();
    settle();
    pane->setClickedRow(-1);
    pane->refreshAction();
    settle();
    EXPECT_TRUE(onServer(QStringLiteral("/Recycle Bin")));
    takeShown();
    struct Case {
        int status;
        QString message;  // "" for none
    };
    const Case cases[] = {{6, ""}, {18, ""}, {76, text("fileOfRecycleBeingUsed")}, {4, text("failEmptyRecycle")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        m_emu.forceStatus(kEmpty, c.status);
        presenter.answer(0);  // Yes
        if (!c.message.isEmpty()) presenter.answer(0);
        pane->emptyRecycleBinAction();
        const QStringList shown = takeShown();
        ASSERT_FALSE(shown.isEmpty());
        EXPECT_EQ(shown.first(), text("emptyRecycleMsg"));
        EXPECT_EQ(shown.mid(1), c.message.isEmpty() ? QStringList() : QStringList{c.message});
        m_emu.clearFaults();
    }
    show(QStringLiteral("/Recycle Bin"));
    const auto inBin = [&] {
        QStringList found;
        for (const QString& path : shownPaths())
            if (path.startsWith(QStringLiteral("/Recycle Bin/"), Qt::CaseInsensitive)) found << path;
        return found;
    };
    EXPECT_FALSE(inBin().isEmpty());
    presenter.answer(1);  // No: nothing sent
    m_emu.clearRequests();
    pane->emptyRecycleBinAction();
    EXPECT_TRUE(m_emu.requests(kEmpty).isEmpty());
    presenter.answer(0);
    pane->emptyRecycleBinAction();
    settle();
    EXPECT_EQ(m_emu.requests(kEmpty).size(), 1);
    EXPECT_TRUE(inBin().isEmpty()) << inBin().join(',').toStdString();
    m_emu.expectNoViolations();
}

// Rename in place: "/" is stored as ":", the parent's dictionary re-keyed; a
// rename a sync forbids puts the old name back; roots, the bin and low
// levels are not editable.
TEST_F(ServerItemActionsTest, RenameInPlace) {
    logOn(m_emu.normalUser());
    show(QStringLiteral("/Documents"));
    const auto report = node(QStringLiteral("/Documents/Report.txt"));
    ASSERT_TRUE(report);
    EXPECT_TRUE(pane->outlineViewShouldEditTableColumn(QStringLiteral("Name"), report));
    EXPECT_FALSE(pane->outlineViewShouldEditTableColumn(QStringLiteral("Size"), report));

    // Refused by a sync: the message, the old name, nothing sent.
    fakes.sync->busyPaths = {QStringLiteral("/Documents/Report.txt")};
    m_emu.clearRequests();
    presenter.answer(0);
    report->setName(QStringLiteral("Other.txt"));  // as the cell left it
    EXPECT_TRUE(pane->outlineViewSetObjectValue(report, QStringLiteral("Other.txt")));
    EXPECT_EQ(takeShown(),
              QStringList{stringWithFormat(text("CanNotRenameSyncPath"), {QStringLiteral("/Documents/Report.txt")})});
    EXPECT_EQ(report->name(), QStringLiteral("Report.txt"));
    EXPECT_TRUE(m_emu.requests(kEditFile).isEmpty());
    fakes.sync->busyPaths.clear();

    EXPECT_TRUE(pane->outlineViewSetObjectValue(report, QStringLiteral("a/b")));
    settle();
    EXPECT_TRUE(onServer(QStringLiteral("/Documents/a:b")));
    EXPECT_EQ(report->name(), QStringLiteral("a:b"));
    const auto parent = pane->parentNode();
    ASSERT_TRUE(parent);
    EXPECT_TRUE(parent->childrenDictionary().contains(QStringLiteral("a:b")));
    EXPECT_FALSE(parent->childrenDictionary().contains(QStringLiteral("report.txt")));

    show(QStringLiteral("FMRoot"));
    EXPECT_FALSE(pane->outlineViewShouldEditTableColumn(QStringLiteral("Name"), node(QStringLiteral("/"))));
    show(QStringLiteral("//bob/Music"));
    EXPECT_FALSE(
        pane->outlineViewShouldEditTableColumn(QStringLiteral("Name"), node(QStringLiteral("//bob/Music/song.mp3"))));
    m_emu.expectNoViolations();
}

// Lock states with the real lock list: bob's lock on ann's draft is state 2
// for ann (Unlock, "LockBy16.png"); ann locks "plan.txt" from the action
// menu (its item turns to Unlock, "Lock16.png"); bob then sees state 3 (no
// lock item, "LockBy16.png").
TEST_F(ServerItemActionsTest, LockStatesAndMarks) {
    auto locks = std::make_shared<server::ManageFileLockList>();
    locks->setBSupportLock(true);
    Neighbours n = Neighbours::current();
    n.fileLockList = locks;
    Neighbours::install(n);
    for (const char* mark : {"Lock16.png", "LockBy16.png"})
        m_bundle.writeFile(QString::fromLatin1(mark),
                           vlmtest::readFile(QStringLiteral(VLM_SOURCE_RESOURCES_DIR "/") + QString::fromLatin1(mark)));

    logOn(m_emu.normalUser());
    locks->refeshLockList(QStringLiteral("/Projects/Drafts"), QStringLiteral("false"), false);
    show(QStringLiteral("/Projects/Drafts"));
    select({QStringLiteral("/Projects/Drafts/draft1.txt")});
    EXPECT_EQ(pane->canShowLockMenu(), 2);
    pane->menuNeedsUpdate();
    EXPECT_GE(pane->rightClickMenu().indexOfItemWithTag(5030), 0);
    bool unlock = false;
    for (const auto& item : pane->rightClickMenu().itemArray()) unlock |= item.action == QLatin1String("UnlockAction");
    EXPECT_TRUE(unlock);
    EXPECT_TRUE(pane->cellIconName(*node(QStringLiteral("/Projects/Drafts/draft1.txt")))
                    .endsWith(QStringLiteral("/LockBy16.png")));

    show(QStringLiteral("/Projects"));
    select({QStringLiteral("/Projects/plan.txt")});
    pane->setClickedRow(-1);
    pane->addActionMenuItemName();
    pane->refreshActionMenu();
    EXPECT_EQ(pane->actionMenu().itemWithTag(1011)->title, text("menuItemLock"));
    EXPECT_FALSE(pane->cellIconName(*node(QStringLiteral("/Projects/plan.txt"))).contains(QLatin1Char('\n')));
    presenter.answer(0);  // OK
    EXPECT_TRUE(pane->runActionMenuItem(QStringLiteral("lockMenuItem")));
    EXPECT_EQ(takeShown().value(0), stringWithFormat(text("LockItemSure"), {QStringLiteral("plan.txt")}));
    EXPECT_EQ(locks->isLockFile(QStringLiteral("/Projects/plan.txt")), 1);
    EXPECT_EQ(pane->actionMenu().itemWithTag(1011)->title, text("menuItemUnLock"));
    EXPECT_TRUE(
        pane->cellIconName(*node(QStringLiteral("/Projects/plan.txt"))).endsWith(QStringLiteral("/Lock16.png")));
    // The row shows the mark at once, without leaving the folder.
    EXPECT_TRUE(pane->rowIndex(rowOf(QStringLiteral("/Projects/plan.txt")))
                    .data(browser::FileTreeModel::IconNameRole)
                    .toString()
                    .endsWith(QStringLiteral("/Lock16.png")));
    pane->logoff(false);
    ASSERT_TRUE(pane->waitForLogOff(5000));
    locks->logOff();

    logOn(m_emu.secondUser());
    locks->refeshLockList(QStringLiteral("//ann/Projects"), QStringLiteral("false"), false);
    show(QStringLiteral("//ann/Projects"));
    select({QStringLiteral("//ann/Projects/plan.txt")});
    EXPECT_EQ(pane->canShowLockMenu(), 3);
    pane->menuNeedsUpdate();
    for (const auto& item : pane->rightClickMenu().itemArray()) {
        EXPECT_NE(item.action, QStringLiteral("lockAction"));
        EXPECT_NE(item.action, QStringLiteral("UnlockAction"));
    }
    EXPECT_TRUE(
        pane->cellIconName(*node(QStringLiteral("//ann/Projects/plan.txt"))).endsWith(QStringLiteral("/LockBy16.png")));
    locks->logOff();
    m_emu.expectNoViolations();
}

// Copy Publish URL: the first publish's address on the clipboard as text;
// the notice's check box stops the notice.
TEST_F(ServerItemActionsTest, CopyPublishURL) {
    logOn(m_emu.normalUser());
    ASSERT_EQ(TransferApiUtil::shareTaskController().RefreshShareTasks(), KespNoError);
    show(QStringLiteral("/"));
    const QString fotos = QStringLiteral("/Fotos 日本");
    const auto publishes = TransferApiUtil::shareTaskController().FindSharesByPath(fotos, false);
    ASSERT_FALSE(publishes.isEmpty());
    const QString address = FMGlobalFunction::getPublishURL(
        FileNameOfCharacterMapping::shareFileNameMap().mappingSvcName(publishes.first()->name()));
    ASSERT_FALSE(address.isEmpty());
    const bool notice = FMGlobalFunction::isShowCopyURLMsgBox();
    pane->setClickedRow(rowOf(fotos));
    if (notice) presenter.answer(0, true);  // OK, do not show again
    pane->copyPublishURLAction();
    EXPECT_EQ(traced(QStringLiteral("pasteboard.addStringToPastBoard:")),
              QStringList{QStringLiteral("pasteboard.addStringToPastBoard:") + address});
    if (notice) {
        EXPECT_EQ(takeShown(), QStringList{stringWithFormat(text("copySuccess"), {text("publishURL")})});
        EXPECT_FALSE(FMGlobalFunction::isShowCopyURLMsgBox());
    }
    pane->copyPublishURLAction();
    EXPECT_TRUE(takeShown().isEmpty());
    // No publish on the path: nothing.
    pane->setClickedRow(rowOf(QStringLiteral("/Projects")));
    pane->copyPublishURLAction();
    EXPECT_EQ(traced(QStringLiteral("pasteboard.addStringToPastBoard:")).size(), 2);
    m_emu.expectNoViolations();
}

// Drags out: only logged on, items at 7 outside the bin, no root; the data
// carries the marker, the paths and their property list.
TEST_F(ServerItemActionsTest, DragsOut) {
    logOn(m_emu.normalUser());
    show(QStringLiteral("/Projects"));
    const auto plan = node(QStringLiteral("/Projects/plan.txt"));
    const auto drafts = node(QStringLiteral("/Projects/Drafts"));
    std::unique_ptr<QMimeData> data(pane->outlineViewWriteItems({plan, drafts}));
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->hasFormat(QLatin1String(browser::kSvrOutlineDragType)));
    EXPECT_EQ(QString::fromUtf8(data->data(QLatin1String(browser::kServerPathsType))),
              QStringLiteral("/Projects/plan.txt\n/Projects/Drafts"));
    EXPECT_EQ(vlm::plist::fromData(data->text().toUtf8()).toStringList(),
              (QStringList{QStringLiteral("/Projects/plan.txt"), QStringLiteral("/Projects/Drafts")}));
    EXPECT_EQ(vlmtest::pathsOf(pane->draggedNodes()), (QStringList{"/Projects/plan.txt", "/Projects/Drafts"}));

    show(QStringLiteral("FMRoot"));
    EXPECT_EQ(pane->outlineViewWriteItems({node(QStringLiteral("/"))}), nullptr);
    show(QStringLiteral("//bob/Music"));
    EXPECT_EQ(pane->outlineViewWriteItems({node(QStringLiteral("//bob/Music/song.mp3"))}), nullptr);
    FMLogonController::setIsLogon(false);
    EXPECT_EQ(pane->outlineViewWriteItems({plan}), nullptr);
    FMLogonController::setIsLogon(true);

    // Promised names: one that would leave the destination is left out.
    auto climbing = vlmtest::node(QStringLiteral("/x/.."));
    climbing->setName(QStringLiteral(".."));
    auto slashed = vlmtest::node(QStringLiteral("/x/a"));
    slashed->setName(QStringLiteral("a/b"));
    EXPECT_TRUE(
        pane->outlineViewNamesOfPromisedFilesDroppedAtDestination(QStringLiteral("/home/u/dest"), {climbing, slashed})
            .isEmpty());
    EXPECT_TRUE(traced(QStringLiteral("transfer.startDownLoad:")).isEmpty());
    pane->outlineViewNamesOfPromisedFilesDroppedAtDestination(QStringLiteral("/home/u/dest"), {climbing, plan});
    EXPECT_EQ(traced(QStringLiteral("transfer.startDownLoad:")),
              QStringList{QStringLiteral("transfer.startDownLoad:/Projects/plan.txt:/home/u/dest")});
    m_emu.expectNoViolations();
}

// Drops: the table of targets for a move of this pane's items and for local
// files; a move to the items' own folder is refused.
TEST_F(ServerItemActionsTest, Drops) {
    logOn(m_emu.normalUser());
    show(QStringLiteral("/Projects"));
    const int draftsRow = rowOf(QStringLiteral("/Projects/Drafts"));
    pane->outlineViewItemDidExpand(pane->rowIndex(draftsRow));
    std::unique_ptr<QMimeData> own(pane->outlineViewWriteItems({node(QStringLiteral("/Projects/Drafts"))}));
    ASSERT_TRUE(own);
    // Onto the dragged folder or below it: refused.
    EXPECT_FALSE(pane->outlineViewValidateDrop(own.get(), draftsRow, true));
    EXPECT_FALSE(pane->outlineViewValidateDrop(own.get(), rowOf(QStringLiteral("/Projects/Drafts/draft1.txt")), true));
    // Onto its own folder: nothing to move.
    EXPECT_TRUE(pane->outlineViewValidateDrop(own.get(), -1, true));
    EXPECT_FALSE(pane->outlineViewAcceptDrop(own.get(), -1, true, Qt::MoveAction));

    QMimeData local;
    local.setUrls(
        {QUrl::fromLocalFile(QStringLiteral("/home/u/x.txt")), QUrl(QStringLiteral("http://example.test/y"))});
    struct Case {
        const char* shown;
        const char* row;  // "" for between rows
        bool taken;
        const char* upload;  // the folder uploaded to, "" for none
    };
    const Case cases[] = {
        {"/Projects", "", true, "/Projects"},
        {"/Projects", "/Projects/Drafts", true, "/Projects/Drafts"},
        {"/Projects", "/Projects/plan.txt", false, ""},  // a file row without a folder row
        {"/Projects", "/Projects/Drafts/draft1.txt", true, "/Projects/Drafts"},
        {"//bob/Music", "", false, ""},
        {"FMRoot", "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.shown, c.row).toStdString());
        show(QString::fromUtf8(c.shown));
        if (QString::fromUtf8(c.row).contains(QStringLiteral("draft1")))
            pane->outlineViewItemDidExpand(pane->rowIndex(rowOf(QStringLiteral("/Projects/Drafts"))));
        const int row = *c.row ? rowOf(QString::fromUtf8(c.row)) : -1;
        fakes.trace.clear();
        EXPECT_EQ(pane->outlineViewAcceptDrop(&local, row, false, Qt::CopyAction), c.taken);
        const QStringList uploads = traced(QStringLiteral("transfer.startUpload:"));
        if (*c.upload)
            EXPECT_EQ(uploads, QStringList{QStringLiteral("transfer.startUpload:/home/u/x.txt:") + c.upload});
        else
            EXPECT_TRUE(uploads.isEmpty());
    }
    EXPECT_FALSE(pane->outlineViewValidateDrop(&local, rowOf(QStringLiteral("/")), false));

    // A move of this pane's item into a folder: the service moves it.
    show(QStringLiteral("/"));
    std::unique_ptr<QMimeData> readme(pane->outlineViewWriteItems({node(QStringLiteral("/readme.txt"))}));
    ASSERT_TRUE(readme);
    m_emu.clearRequests();
    EXPECT_TRUE(pane->outlineViewAcceptDrop(readme.get(), rowOf(QStringLiteral("/Projects")), true, Qt::MoveAction));
    settle();
    EXPECT_EQ(m_emu.requests(kMove).size(), 1);
    EXPECT_TRUE(onServer(QStringLiteral("/Projects/readme.txt")));

    // Into the recycle bin and into a folder at 6.5 (bob).
    TransferApiUtil::shareTransferApiUtil().setDeleteToTrash(true);
    select({QStringLiteral("/Empty")});
    presenter.answer(0);
    pane->deleteAction();
    settle();
    pane->refreshAction();
    settle();
    fakes.trace.clear();
    EXPECT_FALSE(pane->outlineViewAcceptDrop(&local, rowOf(QStringLiteral("/Recycle Bin")), false, Qt::CopyAction));
    pane->logoff(false);
    ASSERT_TRUE(pane->waitForLogOff(5000));
    logOn(m_emu.secondUser());
    show(QStringLiteral("//ann/Projects"));
    EXPECT_TRUE(pane->outlineViewAcceptDrop(&local, -1, false, Qt::CopyAction));
    EXPECT_EQ(traced(QStringLiteral("transfer.startUpload:")),
              QStringList{QStringLiteral("transfer.startUpload:/home/u/x.txt://ann/Projects")});
    m_emu.expectNoViolations();
}

// The commands hand their work on: sync, the transfer queue, sharing.
TEST_F(ServerItemActionsTest, CommandsHandTheirWorkOn) {
    logOn(m_emu.normalUser());
    show(QStringLiteral("/"));
    select({QStringLiteral("/Projects"), QStringLiteral("/readme.txt")});
    presenter.answer(1);  // Cancel
    pane->createSyncAction();
    presenter.answer(0);
    pane->createSyncAction();
    pane->syncAction();
    pane->downloadAction();
    EXPECT_EQ(fakes.trace.calls().filter(QRegularExpression(QStringLiteral("^(sync|transfer)\\."))),
              (QStringList{QStringLiteral("sync.createNewSyncTask:0:/Projects"),
                           QStringLiteral("sync.syncTaskByUser:/Projects:NO"),
                           QStringLiteral("transfer.startDownLoadToCurrent:2")}));
    pane->shareAction();
    pane->publishAction();
    fakes.shares.managed = QStringLiteral("Projects");
    pane->manageShareAction();
    EXPECT_EQ(
        fakes.shares.calls,
        (QStringList{QStringLiteral("startShareSvr:/Projects:NO:YES"), QStringLiteral("startShareSvr:/Projects:NO:NO"),
                     QStringLiteral("manageShare:/Projects:NO"), QStringLiteral("table.refreshShareTableView"),
                     QStringLiteral("table.slecteItemByShareName:Projects")}));
    EXPECT_TRUE(pane->isShareTableShown());
    EXPECT_FALSE(pane->shareUIController()->isPublish());
    // The toolbar's Refresh on the list is the table's own.
    fakes.shares.calls.clear();
    pane->refreshAction();
    EXPECT_EQ(fakes.shares.calls, QStringList{QStringLiteral("table.refreshAction")});

    // Restore Sync Files: the clicked folder of a task's cache.
    show(QStringLiteral("/"));
    fakes.sync->syncPaths = {QStringLiteral("/Documents")};
    pane->setClickedRow(-1);
    pane->restoreSyncFilesAction();  // no clicked row: nothing
    EXPECT_TRUE(traced(QStringLiteral("restore.")).isEmpty());
    pane->setClickedRow(rowOf(QStringLiteral("/Documents")));
    pane->restoreSyncFilesAction();
    EXPECT_TRUE(traced(QStringLiteral("restore.runModal")).size() == 1);
    EXPECT_TRUE(traced(QStringLiteral("restore.local:NO")).size() == 1);
    m_emu.expectNoViolations();
}

}  // namespace
