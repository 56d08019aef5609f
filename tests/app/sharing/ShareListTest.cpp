// The server pane's list of shares and publishes against the emulator: its
// rows, selection by name, the context menu, notices from worker threads,
// renaming in place, Refresh, and rows whose share has left the list.
#include "ShareListFixture.h"
#include "server/FMSvrFileUIController.h"
#include "sharing/widgets/ShareListView.h"

#include <ChildProcess.h>
#include <Functions.h>
#include <StringFormat.h>

#include <QAction>
#include <QMenu>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using vlmtest::ShareListTest;

// Runs the table of shares and publishes against the emulator and compares its rows with shares(),
// the program's own list that they mirror. showList logs on, makes the table and fills it. Later
// changes reach the rows by two roads: a refresh rebuilds them at once, while a notice from the
// list takes effect when the GUI thread handles its events. Tests of the second road therefore
// wait with settle for the expected rows and use drain where nothing may change. Expected dates go
// through the program's own date functions, so they are not fixed texts.
QString converted(const char* serverDate) {
    return Functions::stringFromSvrDate(Functions::dateFromSvrString(QLatin1String(serverDate)));
}

TEST_F(ShareListTest, RowsOfSharesAndPublishesWithConvertedDates) {
    // The icon role is checked for a path ending in the image's name, so both images are put in
    // the test bundle before the table is made.
    for (const char* image : {"share.png", "publish.png"})
        m_bundle.writeFile(QLatin1String(image),
                           vlmtest::readFile(QStringLiteral(VLM_SOURCE_RESOURCES_DIR "/") + QLatin1String(image)));
    showList(false);
    // Refers to the model's own rows and is not a copy: after the switch to publishes further
    // down, rows[0] is "Fotos".
    const auto& rows = m_table->arrayController().rows();
    // Asserted, because the two rows are read by index from here on.
    ASSERT_EQ(names(), QStringList({QStringLiteral("Docs"), QStringLiteral("Docs Team")}));
    EXPECT_EQ(rows[0].folder, QStringLiteral("/Docs"));
    EXPECT_EQ(rows[0].date, converted("03/01/2021 10:20:30"));
    // Rules out that the comparison above matched two empty texts.
    EXPECT_FALSE(rows[0].date.isEmpty());
    EXPECT_EQ(rows[1].date, converted("04/02/2021 11:00:00"));
    EXPECT_EQ(rows[0].shareID, idOf(QStringLiteral("Docs")));
    EXPECT_EQ(rows[1].shareID, idOf(QStringLiteral("Docs Team")));
    const sharing::ShareTableModel& model = m_table->arrayController();
    EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), text("ShareHeadName"));
    EXPECT_EQ(model.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), text("ShareHeadModifyTime"));
    EXPECT_TRUE(model.index(0, 0).data(sharing::ShareTableModel::IconNameRole).toString().endsWith("/share.png"));
    EXPECT_TRUE(m_queue.trace.calls().contains(QStringLiteral("svr.refreshPathMenu")));

    // Selection by name in any letter case; an unknown name changes nothing.
    m_table->slecteItemByShareName(QStringLiteral("docs TEAM"));
    EXPECT_EQ(m_table->selectedRow(), 1);
    m_table->slecteItemByShareName(QStringLiteral("Nothing"));
    EXPECT_EQ(m_table->selectedRow(), 1);

    // The publishes' list.
    m_table->setIsPublish(true);
    m_table->refreshShareTableView();
    EXPECT_EQ(names(), QStringList({QStringLiteral("Fotos")}));
    // Row 1 was selected among the shares; that selection does not pass to the other list.
    EXPECT_EQ(m_table->selectedRow(), -1);
    EXPECT_EQ(rows[0].date, converted("05/03/2021 12:30:00"));
    EXPECT_TRUE(model.index(0, 0).data(sharing::ShareTableModel::IconNameRole).toString().endsWith("/publish.png"));
}

TEST_F(ShareListTest, ShareMadeThroughTheActionIsListedAtOnce) {
    showList(false);
    // The scripted window answers for the share dialog, with toBob filling in the record, so the
    // action runs through without a form.
    m_windows->confirm(QStringLiteral("ShareSvrWnd"), &SharingAppTest::toBob);
    sharing::FMShareController controller;
    controller.startShareSvr(QStringLiteral("/Music"), false, true);
    ASSERT_TRUE(shares().FindShareByName(QStringLiteral("Music"), true));
    // The new row comes with a notice and needs the event loop, although the share is already in
    // the list by now.
    EXPECT_TRUE(settle([&] { return names().contains(QStringLiteral("Music")); })) << names().join(',').toStdString();
    m_table->refreshShareTableView();
    // The notice has added the row already; rebuilding from the list must not show it twice.
    EXPECT_EQ(names().count(QStringLiteral("Music")), 1);
}

// menuNeedsUpdate takes the row under the pointer, moves the selection there and then enables the
// items to suit. It is checked directly first, then through the widget.
TEST_F(ShareListTest, MenuFollowsTheRightClickedRow) {
    showList(false);
    // Flattens each item to its tag, action and state, so that order, wiring and enabling are
    // compared in one go.
    const auto states = [this] {
        QStringList out;
        for (const browser::FMMenuItem& item : m_table->rightClickMenu().itemArray())
            out << QStringLiteral("%1 %2 %3").arg(item.tag).arg(item.action).arg(item.enabled ? "on" : "off");
        return out;
    };
    // -1 means no row: only Refresh can run. On a row it is the other way round, with Refresh off
    // and the three others on.
    m_table->menuNeedsUpdate(-1);
    EXPECT_EQ(states(), QStringList({"1000 openShareFolderAction off", "1001 deleteAction off", "1003 refreshAction on",
                                     "1004 propertyAction off"}));
    EXPECT_EQ(m_table->rightClickMenu().itemArray().at(0).title, text("menuOpenShare"));
    m_table->menuNeedsUpdate(1);
    EXPECT_EQ(m_table->selectedRow(), 1);
    EXPECT_EQ(states(), QStringList({"1000 openShareFolderAction on", "1001 deleteAction on", "1003 refreshAction off",
                                     "1004 propertyAction on"}));
    // Outside the rows the selection goes.
    m_table->menuNeedsUpdate(7);
    EXPECT_EQ(m_table->selectedRow(), -1);

    // The widget: a right click on a row selects it before the menu shows.
    sharing::ShareListView view(*m_table);
    // The view needs a size and has to be shown before visualRect can give the place of a row.
    view.resize(500, 300);
    view.show();
    const QPoint onSecond = view.visualRect(m_table->arrayController().index(1, 0)).center();
    // The menu is handed over to the caller, so it is held here and freed at the end of the test.
    std::unique_ptr<QMenu> menu(view.contextMenuAt(onSecond));
    ASSERT_TRUE(menu);
    EXPECT_EQ(m_table->selectedRow(), 1);
    // Asserted, because the items are read by index next: 0 is Open and 2 is Refresh.
    ASSERT_EQ(menu->actions().size(), 4);
    EXPECT_TRUE(menu->actions().at(0)->isEnabled());
    EXPECT_FALSE(menu->actions().at(2)->isEnabled());
    EXPECT_EQ(view.selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(view.font().pointSizeF(), 12.0);

    // Open goes to the row's folder in the pane.
    m_table->runMenuAction(QStringLiteral("openShareFolderAction"));
    EXPECT_TRUE(m_queue.trace.calls().contains(QStringLiteral("svr.openFolder:/Docs")));
}

TEST_F(ShareListTest, OnlyTheNameIsEditable) {
    showList(false);
    const sharing::ShareTableModel& model = m_table->arrayController();
    // Column 0 is the name and column 2 the time of change, as the headers above show. An edit of
    // column 0 is what starts a rename.
    EXPECT_TRUE(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.flags(model.index(0, 1)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.flags(model.index(0, 2)) & Qt::ItemIsEditable);
}

// Notices come from the threads that change the list; the rows change on
// the GUI thread only, and end as the list is.
TEST_F(ShareListTest, NoticesFromWorkerThreadsReachTheRowsOnTheGuiThread) {
    // Four threads change the list while the GUI thread keeps rebuilding the table, then the rows
    // are compared with the list. Handlers on the model count any change made on another thread.
    logOnAs(QStringLiteral("normal"));
    constexpr int kThreads = 4;
    constexpr int kPerThread = 12;
    ShareDetailInfoArray records;
    for (int i = 0; i < kThreads * kPerThread; ++i) {
        // Share i has the ID 1000 + i and its publish 5000 + i. With 48 of each the ranges never
        // meet, so only the names are the same.
        auto share = std::make_shared<ShareDetailInfo>();
        share->setShareID(quint64(1000 + i));
        share->setName(QStringLiteral("S%1").arg(i));
        share->setFolderPath(QStringLiteral("/F%1").arg(i));
        share->setModifyTime(QStringLiteral("01/02/2020 03:04:05"));
        share->setIsShare(true);
        records << share;
        // A publish of the same name as every share.
        auto publish = std::make_shared<ShareDetailInfo>(*share);
        publish->setShareID(quint64(5000 + i));
        publish->setIsShare(false);
        records << publish;
    }
    shares().initShareListForiOS(records);
    // Made after the logon and after the list is filled. showList is not used here, and no kind is
    // set: the table shows shares from the start, as the count of 48 confirms.
    m_table = std::make_unique<sharing::FMShareUIController>();
    m_table->refreshShareTableView();
    ASSERT_EQ(m_table->arrayController().rowCount(), kThreads * kPerThread);

    // Atomic, because a wrong call would count from a worker thread.
    std::atomic<int> offGui{0};
    QThread* gui = QThread::currentThread();
    const auto onGui = [&] {
        if (QThread::currentThread() != gui) ++offGui;
    };
    sharing::ShareTableModel* model = &m_table->arrayController();
    // A direct connection runs the handler on the thread that emits. A queued one would run on the
    // model's own thread and the count would stay 0 whatever happened.
    QObject::connect(model, &QAbstractItemModel::dataChanged, model, onGui, Qt::DirectConnection);
    QObject::connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, model, onGui, Qt::DirectConnection);
    QObject::connect(model, &QAbstractItemModel::modelAboutToBeReset, model, onGui, Qt::DirectConnection);

    // Each thread edits its shares (a new name and date), drops every
    // publish of its range (whose names are the shares'), and deletes every
    // third share.
    std::atomic<int> running{kThreads};
    // Each thread has its own range of twelve, so no two touch the same share; what they contend
    // for is the list and its notices.
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &running] {
            ShareTaskController& list = TransferApiUtil::shareTaskController();
            for (int k = 0; k < kPerThread; ++k) {
                // Thread 2 at step 5 has i = 29: share 1029, publish 5029, name "S29".
                const int i = t * kPerThread + k;
                auto edited = std::make_shared<ShareDetailInfo>();
                edited->setName(QStringLiteral("S%1 edited").arg(i));
                edited->setFolderPath(QStringLiteral("/F%1").arg(i));
                edited->setModifyTime(QStringLiteral("06/07/2022 08:09:10"));
                edited->setShareID(quint64(1000 + i));
                list.EditShare(quint64(1000 + i), edited, true, true);
                // By now the share is called "S29 edited" in the list, but its row may still read
                // "S29", the publish's name. A notice matched by name alone could remove the wrong
                // row.
                list.DeleteShareByID(quint64(5000 + i), false, true);
                // Comes after the edit because it uses the new name, in capitals to try the letter
                // case as well. k = 0, 3, 6 and 9 make four deletions per thread.
                if (k % 3 == 0) list.DeleteShareByName(QStringLiteral("S%1 EDITED").arg(i), true, true);
            }
            --running;
        });
    // The GUI thread rebuilds meanwhile.
    while (running > 0) {
        m_table->refreshShareTableView();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    // Joined before the list is read, so that it can no longer change under the comparison.
    for (std::thread& t : threads) t.join();

    const auto expected = [&] {
        QStringList out;
        for (const auto& share : shares().shareTasks()) out << share->name();
        return out;
    }();
    // 48 shares less 16 deleted leave 32. This checks the list itself before the rows are measured
    // against it.
    ASSERT_EQ(expected.size(), kThreads * kPerThread - kThreads * kPerThread / 3);
    EXPECT_TRUE(settle([&] { return names() == expected; })) << names().join(',').toStdString();
    // The rows may match while notices are still waiting; these run now, and the rows must be the
    // same afterwards.
    drain();
    EXPECT_EQ(names(), expected);
    for (const auto& row : m_table->arrayController().rows())
        EXPECT_EQ(row.date, converted("06/07/2022 08:09:10")) << row.name.toStdString();
    // Read last, once the rebuilds and the late notices have run.
    EXPECT_EQ(offGui.load(), 0);
}

TEST_F(ShareListTest, NoticeOfThePublishKindLeavesTheShareRow) {
    showList(false);
    // A publish of the share's name goes: the share's row stays.
    shares().DeleteShareByName(QStringLiteral("Docs"), false, true);
    // Nothing is expected to change, so there is no condition to wait for; draining gives a wrong
    // removal the chance to show.
    drain();
    EXPECT_TRUE(names().contains(QStringLiteral("Docs")));
    // The share itself goes: its row too, whatever the letter case.
    shares().DeleteShareByName(QStringLiteral("DOCS"), true, true);
    EXPECT_TRUE(settle([&] { return !names().contains(QStringLiteral("Docs")); }));
    EXPECT_EQ(names(), QStringList({QStringLiteral("Docs Team")}));
    // Other commands change nothing.
    QVariantMap other{{commandIDKey, QVariant::fromValue<quint64>(1017)}};
    m_table->ProcessPathChangeNotify(other);
    drain();
    EXPECT_EQ(names(), QStringList({QStringLiteral("Docs Team")}));
}

// A share made meanwhile shows at once; a new publish leaves the share list.
TEST_F(ShareListTest, ANewShareShowsAtOnce) {
    showList(false);
    // Leaves the record's own kind unset, so the second argument of AddShare is what tells the
    // publish from the share.
    const auto made = [](const char* name, quint64 id) {
        auto info = std::make_shared<ShareDetailInfo>();
        info->setName(QString::fromLatin1(name));
        info->setFolderPath(QStringLiteral("/") + QString::fromLatin1(name));
        info->setShareID(id);
        return info;
    };
    shares().AddShare(made("Published", 7001), false, true);
    drain();
    EXPECT_FALSE(names().contains(QStringLiteral("Published")));
    shares().AddShare(made("Shared", 7002), true, true);
    EXPECT_TRUE(settle([&] { return names().contains(QStringLiteral("Shared")); })) << names().join(',').toStdString();
}

// An edit of the name cell is accepted first and judged later, from the event loop. A refused name
// puts the old one back in the same row, with a box or without; a good one sends a single edit
// request.
TEST_F(ShareListTest, RenameInPlaceRefusesOrSendsACopyUnderTheNewName) {
    showList(false);
    ShareDetailInfo pending;
    pending.setName(QStringLiteral("Later"));
    pending.setFolderPath(QStringLiteral("/Later"));
    // A share still waiting in the task controller, so the rename has to look there as well as in
    // the finished list.
    sharing::FMShareTaskController::shareTaskController().addShareTaskInfo(pending, true);

    const QString share = text("stringShare");
    struct Case {
        const char* what;
        QString typed;
        QString box;  // "" none
    };
    // The first three rows are dropped silently, as there is nothing to rename to; the others say
    // why they are refused.
    const QList<Case> cases = {
        {"same name, other case", QStringLiteral("docs team"), QString()},
        {"empty", QStringLiteral(""), QString()},
        {"blank", QStringLiteral("   "), QString()},
        {"129 characters", QString(129, QLatin1Char('n')), stringWithFormat(text("maxShareNameLength"), {share, 128})},
        {"leading dot", QStringLiteral(".x"), stringWithFormat(text("msgShareNameInvalid"), {share})},
        {"another share's", QStringLiteral("docs"), stringWithFormat(text("msgShareExist"), {QStringLiteral("docs")})},
        {"a publish's", QStringLiteral("Fotos"), stringWithFormat(text("msgShareExist"), {QStringLiteral("Fotos")})},
        {"a pending share's", QStringLiteral("later"),
         stringWithFormat(text("msgShareExist"), {QStringLiteral("later")})},
    };
    sharing::ShareTableModel& model = m_table->arrayController();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const qsizetype before = boxes().size();
        // A null text means that no box is expected; an empty one that is not null would count as
        // a box.
        if (!c.box.isNull()) m_presenter.answer(0);
        const int row = rowOf(QStringLiteral("Docs Team"));
        ASSERT_GE(row, 0);
        // True even for names that are refused, because the refusal comes later.
        ASSERT_TRUE(model.setData(model.index(row, 0), c.typed, Qt::EditRole));
        EXPECT_TRUE(settle([&] { return rowOf(QStringLiteral("Docs Team")) == row; }));
        // The old name may still be standing when settle looks, so the posted work is run before
        // boxes and requests are counted.
        drain();
        EXPECT_EQ(boxes().mid(before), c.box.isNull() ? QStringList() : QStringList({c.box}));
        EXPECT_EQ(count(kEditPage), 0);
    }

    // A new name: the share under it, its password kept.
    const int row = rowOf(QStringLiteral("Docs Team"));
    // The spaces around it must be gone in the request, unlike in the share dialog, which keeps
    // the name as typed.
    ASSERT_TRUE(model.setData(model.index(row, 0), QStringLiteral("  Docs for Bob "), Qt::EditRole));
    ASSERT_TRUE(settle([&] { return count(kEditPage) == 1; }));
    const vlmtest::EmulatorRequest request = m_emu.requests(QLatin1String(kEditPage)).first();
    EXPECT_EQ(request.param(QStringLiteral("shareName")), QStringLiteral("Docs for Bob"));
    // The password the share already had: a rename must not draw a new one, or the people it was
    // shared with would be locked out.
    EXPECT_EQ(request.param(QStringLiteral("sharepassword")), QStringLiteral("team4bob0002"));
    // idOf finds the share under its new name, so the list has been changed along with the
    // request.
    EXPECT_EQ(request.param(QStringLiteral("shareID")), QString::number(idOf(QStringLiteral("Docs for Bob"))));
    EXPECT_TRUE(settle([&] { return rowOf(QStringLiteral("Docs for Bob")) == row; }));
    EXPECT_EQ(names().size(), 2);
}

// Refresh from the table's menu and from the server pane's toolbar (the pane
// showing the program's table): both reload, rebuild at once and show the
// same failure.
TEST_F(ShareListTest, RefreshRebuildsAtOnceAndShowsItsFailure) {
    showList(false);
    Neighbours n = Neighbours::current();
    // The current neighbours are copied, given a factory for the real table and installed again,
    // so the other entries stay as the fixture set them.
    n.makeShareUIController = [] { return std::make_unique<sharing::FMShareUIController>(); };
    Neighbours::install(std::move(n));
    server::FMSvrFileUIController pane;
    pane.displayShareUI(0);
    // The pane hands out its table under a more general type; the cast is checked before the table
    // is used.
    auto* paneTable = dynamic_cast<sharing::FMShareUIController*>(pane.shareUIController());
    ASSERT_NE(paneTable, nullptr);

    struct Road {
        const char* name;
        sharing::FMShareUIController* table;
        std::function<void()> refresh;
        const char* madeOutside;  // a share made with ann's session, not through the program
    };
    // The two roads use different names because the first share stays on the server, and the
    // second refresh must find something new.
    const Road roads[] = {
        {"the table's menu", m_table.get(), [this] { m_table->runMenuAction(QStringLiteral("refreshAction")); },
         "Tunes"},
        {"the pane's toolbar", paneTable, [&pane] { pane.refreshAction(); }, "Tunes 2"},
    };
    // names() reads the fixture's table only, while this takes either of the two.
    const auto namesOf = [](sharing::FMShareUIController& table) {
        QStringList out;
        for (const auto& row : table.arrayController().rows()) out << row.name;
        return out;
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        const QString made = QLatin1String(road.madeOutside);
        const QString url = m_emu.webBaseUrl() + QLatin1String(kEditPage) + QStringLiteral("?sesID=") +
                            TransferApiUtil::shareTransferApiUtil().sessionID();
        // Made with the same session but outside the program, so no notice is sent and only a
        // reload can bring it into the rows.
        vlmtest::ChildProcess curl;
        ASSERT_TRUE(
            curl.start(QStandardPaths::findExecutable(QStringLiteral("curl")),
                       {QStringLiteral("-s"), QStringLiteral("-A"), QStringLiteral("Velmora File Manager for Mac"),
                        QStringLiteral("-H"), QStringLiteral("Content-Type: application/x-www-form-urlencoded"),
                        QStringLiteral("--data-binary"),
                        QStringLiteral("shareID=0&shareName=%1&shareDescr=Tunes&sharepassword=tunes0000001&users=bob&"
                                       "permissionID=3&folderPath=%5CMusic&srcID=0&refID=0")
                            .arg(QString::fromLatin1(QUrl::toPercentEncoding(made))),
                        url}));
        ASSERT_TRUE(curl.waitForFinished(30000));
        // Confirms that the server took the share, so that a missing row below can be put down to
        // the refresh.
        ASSERT_TRUE(QString::fromUtf8(curl.output()).contains(QStringLiteral("RETURN_STATUS=0")));
        // Cleared after the outside request, so the count of list requests is that of the refresh
        // alone.
        m_emu.clearRequests();
        const QStringList earlierBoxes = boxes();
        EXPECT_FALSE(namesOf(*road.table).contains(made));

        road.refresh();
        // Checked without settle: the reload and the rebuild are both done when the call returns.
        EXPECT_EQ(count(kListPage), 1);
        EXPECT_TRUE(namesOf(*road.table).contains(made));
        EXPECT_EQ(boxes(), earlierBoxes);

        // A failed refresh says so and keeps the rows.
        const QStringList before = namesOf(*road.table);
        m_emu.forceStatus(QLatin1String(kListPage), 7);
        m_presenter.answer(0);
        road.refresh();
        EXPECT_EQ(boxes(), earlierBoxes + QStringList({stringWithFormat(text("msgRefreshShareFailed"),
                                                                        {text("stringShare").toLower()})}));
        EXPECT_EQ(namesOf(*road.table), before);
        // Lifts the forced failure, so that the refresh of the next road can succeed.
        m_emu.clearFaults();
    }
}

// A share saved from its properties shows its new values and the time of
// the change at once.
TEST_F(ShareListTest, AnEditedShareShowsItsNewValues) {
    showList(false);
    const QString before = m_table->arrayController().rows().at(rowOf(QStringLiteral("Docs Team"))).date;
    // propertyAction works on the selected row and loads its share into the controller's record,
    // so the selection comes first and the record is edited after it.
    select(rowOf(QStringLiteral("Docs Team")));
    m_table->propertyAction();
    m_table->shareController().shareDetailsInfo()->setName(QStringLiteral("Docs Team 2"));
    ASSERT_EQ(m_table->shareController().editShare(), quint64(KespNoError));
    ASSERT_TRUE(settle([&] { return rowOf(QStringLiteral("Docs Team 2")) >= 0; })) << names().join(',').toStdString();
    // The row was found by its new name, and its time must have moved on from the one kept before
    // the edit.
    EXPECT_NE(m_table->arrayController().rows().at(rowOf(QStringLiteral("Docs Team 2"))).date, before);
}

// A row can outlive its share when no notice was sent. An action looks the share up again, and
// when it is missing the table is rebuilt and nothing is opened or requested.
TEST_F(ShareListTest, RowWhoseShareLeftTheListRunsNothing) {
    showList(false);
    select(rowOf(QStringLiteral("Docs")));
    // Gone from the list without a notice.
    shares().DeleteShareByID(idOf(QStringLiteral("Docs")), true, false);
    m_table->propertyAction();
    EXPECT_TRUE(m_windows->names().isEmpty());
    EXPECT_EQ(names(), QStringList({QStringLiteral("Docs Team")}));  // rebuilt
    // After the rebuild "Docs Team" is the first row.
    select(0);
    shares().DeleteShareByID(idOf(QStringLiteral("Docs Team")), true, false);
    m_table->deleteAction();
    EXPECT_EQ(count(kDeletePage), 0);
    EXPECT_TRUE(names().isEmpty());
    // Nothing at all was sent, so the rebuild took its rows from the list in memory and did not
    // reload it.
    EXPECT_TRUE(m_emu.requests().isEmpty());
}

TEST_F(ShareListTest, DeleteAndPropertiesRunOnTheSelectedShare) {
    showList(false);
    // No row: nothing.
    m_table->deleteAction();
    m_table->doubleClickAction();
    EXPECT_TRUE(m_emu.requests().isEmpty());
    EXPECT_TRUE(m_windows->names().isEmpty());

    select(rowOf(QStringLiteral("Docs Team")));
    m_table->propertyAction();
    EXPECT_EQ(m_windows->names(), QStringList({QStringLiteral("EditShareWnd")}));
    EXPECT_EQ(m_table->shareController().shareDetailsInfo()->shareID(), idOf(QStringLiteral("Docs Team")));

    // Kept before the deletion, since idOf gives 0 once the share has left the list.
    const quint64 id = idOf(QStringLiteral("Docs Team"));
    m_table->deleteAction();
    // Asserted, because the first delete request is read next.
    ASSERT_EQ(count(kDeletePage), 1);
    EXPECT_EQ(m_emu.requests(QLatin1String(kDeletePage)).first().param(QStringLiteral("shareID")), QString::number(id));
    // The row goes with the notice of the deletion, so this waits for the events instead of
    // refreshing.
    EXPECT_TRUE(settle([&] { return names() == QStringList({QStringLiteral("Docs")}); }));
}

}  // namespace
