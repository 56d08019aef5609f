// The version-history window against the emulator's test seed
// ("/Projects/plan.txt": the file and two kept versions, shared with bob at
// 6.5): the hint
// and the buttons by the user's rights and the account, a rollback that
// fetches the list again and refreshes the file's folder in the pane, a
// version downloaded through the real transfer queue as task mode 7, the
// question before a local file is replaced, and the pane's History command
// with the refresh question a second after the settings page.
#include "ServerPaneFixture.h"

#include "queue/FMTaskDetailsInfo.h"
#include "queue/FMTaskListController.h"
#include "queue/FMTransferController.h"
#include "server/FileHistoryViewController.h"
#include "server/widgets/FileHistoryWindow.h"
#include "shell/FileAttributeNode.h"

#include <LoadString.h>
#include <StringFormat.h>
#include <TestHome.h>
#include <TransferInfo.h>
#include <UploadFileInfo.h>
#include <VLMMessagebox.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include <functional>

namespace {

QString text(const char* key) { return LoadString::GetValueByKey(QString::fromLatin1(key), QStringLiteral("")); }

const QString kPlan = QStringLiteral("/Projects/plan.txt");
const QString kSharedPlan = QStringLiteral("//ann/Projects/plan.txt");
const QString kHistoryPage = QStringLiteral("/api/file/GetArchiveFiles.aspx");
const QString kRollBackPage = QStringLiteral("/api/file/RollBack.aspx");
const QString kLogonPage = QStringLiteral("/api/secure/ApiLogon.aspx");
const QByteArray kSecondDraft = "the plan, second draft";
const QByteArray kFirstDraft = "the plan, first draft";
const QByteArray kPlanNow = "the plan";

// What the pane's History command runs in place of the window.
std::function<void(server::FileHistoryViewController&)> s_window;
void runScriptedWindow(server::FileHistoryViewController& controller) {
    if (s_window) s_window(controller);
}

class ServerHistoryTest : public vlmtest::ServerPaneFixture {
protected:
    void SetUp() override {
        ServerPaneFixture::SetUp();
        m_installed = server::historyWindowRunner();
        server::setHistoryWindowRunner(&runScriptedWindow);
    }
    void TearDown() override {
        s_window = nullptr;
        server::setHistoryWindowRunner(m_installed);
        m_emu.clearFaults();
        ServerPaneFixture::TearDown();
    }
    void logOnAs(const char* role) {
        const vlmtest::EmulatorUser user = m_emu.user(QString::fromLatin1(role));
        ASSERT_FALSE(user.isNull());
        logOn(user);
    }
    // A window's controller loaded for the file at that permission.
    std::unique_ptr<server::FileHistoryViewController> load(const QString& path, int permission) {
        auto history = std::make_unique<server::FileHistoryViewController>();
        history->setFilePath(path);
        history->setPermissionID(permission);
        history->windowDidLoad();
        return history;
    }
    // The local pane shows this folder.
    void showLocalFolder(const QString& folder) {
        auto shown = std::make_shared<FileAttributeNode>();
        shown->setFilePath(folder);
        shown->setIsLeaf(false);
        fakes.local->answers.parent = shown;
        fakes.local->answers.currentDirectory = folder;
    }
    QStringList queuedVersionDownloads() {
        return fakes.trace.calls().filter(QStringLiteral("transfer.doDownloadFileHistory:"));
    }

    server::HistoryWindowRunner m_installed = nullptr;
};

// Buttons of a row: "" none, "D" download, "DR" download and rollback.
QString buttons(const server::FileHistoryViewController& history) {
    return QString::fromLatin1(history.downloadEnabled() ? "D" : "") +
           QString::fromLatin1(history.rollbackEnabled() ? "R" : "");
}

}  // namespace

// The hint and the buttons of the newest (first: the file as it is) and an
// older row by the user's rights in a share, the account's version keeping
// and its plan.
TEST_F(ServerHistoryTest, HintsAndButtons) {
    struct Case {
        const char* what;
        const char* role;
        QString path;
        int permission;
        std::function<void(TransferApiUtil&)> account;  // changes to the session
        const char* hint;
        bool settingHidden;
        const char* settingTitle;  // nullptr: the button's own
        const char* newest;
        const char* older;
    };
    const auto keep = [](bool on, quint64 versions) {
        return [on, versions](TransferApiUtil& s) {
            s.setKeepFileVersion(on);
            s.setFileVersionNum(versions);
        };
    };
    const Case cases[] = {
        {"bob's share at 6.5", "second", kSharedPlan, 6, nullptr, "DownLoadPermission", true, nullptr, "D", "D"},
        {"a share at 2", "second", kSharedPlan, 2, nullptr, "ViewPermission", true, nullptr, "", ""},
        {"a share at 7", "second", kSharedPlan, 7, nullptr, "FullPermission", true, nullptr, "D", "DR"},
        {"own, keeping on", "normal", kPlan, 7, keep(true, 5), "DisableKeepFileVersion", false, nullptr, "D", "DR"},
        {"own, keeping off", "normal", kPlan, 7, keep(false, 5), "EnableKeepFileVersion", false, nullptr, "D", "DR"},
        {"own, no versions kept", "normal", kPlan, 7, keep(true, 0), "EnableKeepFileVersion", false, nullptr, "D",
         "DR"},
        {"a free account", "normal", kPlan, 7, [](TransferApiUtil& s) { s.setUserType(QStringLiteral("F")); },
         "PromptUpgrade", false, "UpgradeButtonTitle", "D", "DR"},
    };
    QString loggedOn;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (loggedOn != QLatin1String(c.role)) {
            logOnAs(c.role);
            loggedOn = QString::fromLatin1(c.role);
        }
        TransferApiUtil& session = TransferApiUtil::shareTransferApiUtil();
        session.setKeepFileVersion(true);
        session.setFileVersionNum(5);
        session.setUserType(QStringLiteral("P"));
        if (c.account) c.account(session);
        const auto history = load(c.path, c.permission);
        EXPECT_EQ(history->settingText(), text(c.hint));
        EXPECT_FALSE(history->settingText().isEmpty());
        EXPECT_EQ(history->settingButtonHidden(), c.settingHidden);
        EXPECT_EQ(history->settingButtonTitle(), c.settingTitle ? text(c.settingTitle) : QString());
        EXPECT_EQ(history->bUpgrade(), c.settingTitle != nullptr);
        EXPECT_EQ(history->ret(), quint64(KespNoError));
        ASSERT_EQ(history->rows().size(), 3);
        EXPECT_TRUE(history->noFilesHidden());
        EXPECT_EQ(buttons(*history), QString()) << "nothing selected";
        EXPECT_EQ(history->rows()[0].versionID, 3);
        history->selectTableViewRow(0);
        EXPECT_EQ(buttons(*history), QLatin1String(c.newest));
        history->selectTableViewRow(1);
        EXPECT_EQ(buttons(*history), QLatin1String(c.older));
    }
    EXPECT_TRUE(presenter.shown().empty());
    m_emu.expectNoViolations();
}

// The rows as the service lists them, and the window over them: the hint,
// the table, the buttons following the table's selection; in a share no
// settings button.
TEST_F(ServerHistoryTest, TheWindowShowsTheVersions) {
    logOnAs("normal");
    TransferApiUtil& session = TransferApiUtil::shareTransferApiUtil();
    session.setKeepFileVersion(true);
    session.setFileVersionNum(5);
    server::FileHistoryViewController history;
    history.setFilePath(kPlan);
    history.setPermissionID(7);
    server::FileHistoryWindow window(history);
    window.windowDidLoad();
    ASSERT_EQ(history.rows().size(), 3);
    const server::FileHistoryInfo& current = history.rows()[0];
    EXPECT_EQ(current.filesize, kPlanNow.size());
    EXPECT_EQ(current.fileSvrPath, kPlan);
    const server::FileHistoryInfo& kept = history.rows()[1];
    EXPECT_EQ(kept.filesize, kSecondDraft.size());
    EXPECT_EQ(kept.filename, QStringLiteral("plan.txt"));
    EXPECT_EQ(kept.modifyUser, QStringLiteral("bob"));
    EXPECT_TRUE(kept.fileSvrPath.startsWith(QLatin1Char('/'))) << kept.fileSvrPath.toStdString();
    EXPECT_TRUE(kept.fileSvrPath.endsWith(QStringLiteral("/plan.txt")));
    EXPECT_EQ(kept.modifyTime, server::FileHistoryViewController::displayTime(QStringLiteral("06/01/2020 17:30:00")));
    EXPECT_FALSE(kept.modifyTime.isEmpty());
    EXPECT_NE(kept.fileID, history.rows()[2].fileID);

    EXPECT_EQ(window.settingTextField()->text(), text("DisableKeepFileVersion"));
    EXPECT_EQ(window.settingTextField()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(window.noFilesTextField()->isHidden());
    EXPECT_FALSE(window.settingButton()->isHidden());
    QTableWidget* table = window.historyTableView();
    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("3"));
    EXPECT_EQ(table->item(1, 3)->text(), QStringLiteral("bob"));
    // Sizes read as the panes write them; each value on one line, whole.
    EXPECT_EQ(table->item(1, 2)->text(), FileAttributeNode::formatFileSize(quint64(kSecondDraft.size())));
    window.show();
    settle();
    EXPECT_FALSE(table->wordWrap());
    for (int column = 0; column < 3; ++column)
        EXPECT_GE(table->columnWidth(column), table->fontMetrics().horizontalAdvance(table->item(1, column)->text()))
            << table->item(1, column)->text().toStdString();
    EXPECT_FALSE(window.rollbackButton()->isEnabled());
    EXPECT_FALSE(window.downloadButton()->isEnabled());
    table->selectRow(1);
    EXPECT_TRUE(window.rollbackButton()->isEnabled());
    EXPECT_TRUE(window.downloadButton()->isEnabled());
    table->selectRow(0);
    EXPECT_FALSE(window.rollbackButton()->isEnabled());

    // The settings page opens with automatic logon and the run ends.
    window.show();
    window.settingButton()->click();
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(history.bClickedSettingButton());
    ASSERT_EQ(presenter.openedAddresses().size(), 1);
    EXPECT_TRUE(presenter.openedAddresses().first().contains(QStringLiteral("CustOption.aspx")));
    EXPECT_TRUE(presenter.openedAddresses().first().contains(QStringLiteral("autologon.aspx")));

    logOnAs("second");
    server::FileHistoryViewController shared;
    shared.setFilePath(kSharedPlan);
    shared.setPermissionID(6);
    server::FileHistoryWindow sharedWindow(shared);
    sharedWindow.windowDidLoad();
    EXPECT_TRUE(sharedWindow.settingButton()->isHidden());
    EXPECT_EQ(sharedWindow.settingTextField()->text(), text("DownLoadPermission"));
    EXPECT_EQ(sharedWindow.historyTableView()->rowCount(), 3);
    m_emu.expectNoViolations();
}

// A free account's settings button opens the subscription page.
TEST_F(ServerHistoryTest, AFreeAccountIsSentToTheSubscription) {
    logOnAs("normal");
    TransferApiUtil::shareTransferApiUtil().setUserType(QStringLiteral("F"));
    const auto history = load(kPlan, 7);
    history->settingAction();
    EXPECT_TRUE(history->bClickedSettingButton());
    ASSERT_EQ(presenter.openedAddresses().size(), 1);
    EXPECT_TRUE(presenter.openedAddresses().first().contains(QStringLiteral("Subscribe.aspx")));
    m_emu.expectNoViolations();
}

// A failed fetch: no rows, the no-versions text and the failure's message.
TEST_F(ServerHistoryTest, AFailedFetchShowsNoVersions) {
    logOnAs("normal");
    m_emu.forceStatus(kHistoryPage, 2);
    presenter.answer(0);
    const auto history = load(kPlan, 7);
    EXPECT_NE(history->ret(), quint64(KespNoError));
    EXPECT_TRUE(history->rows().isEmpty());
    EXPECT_FALSE(history->noFilesHidden());
    ASSERT_EQ(presenter.shown().size(), 1u);
    EXPECT_EQ(presenter.shown()[0].informative, text("FailGetFileVersion"));
    history->selectTableViewRow(0);
    EXPECT_EQ(buttons(*history), QString());
    m_emu.expectNoViolations();
}

// Back to the first draft: the question, the rollback with the version's own
// id, the list fetched again (three versions now, the same one selected)
// and the file's folder in the pane refreshed. No sends nothing; a refusal keeps the rows and says so.
TEST_F(ServerHistoryTest, RollbackFetchesAgainAndRefreshesTheFolder) {
    logOnAs("normal");
    show(QStringLiteral("/Projects"));
    ASSERT_TRUE(node(kPlan));
    const auto history = load(kPlan, 7);
    ASSERT_EQ(history->rows().size(), 3);
    history->selectTableViewRow(2);
    const quint64 firstDraft = history->rows()[2].fileID;

    m_emu.clearRequests();
    presenter.answer(1);  // No
    history->rollbackAction();
    EXPECT_TRUE(m_emu.requests(kRollBackPage).isEmpty());

    presenter.answer(0);  // Yes
    history->rollbackAction();
    ASSERT_EQ(m_emu.requests(kRollBackPage).size(), 1);
    EXPECT_EQ(m_emu.requests(kRollBackPage)[0].param(QStringLiteral("verFileID")), QString::number(firstDraft));
    EXPECT_EQ(m_emu.requests(kHistoryPage).size(), 1);
    EXPECT_EQ(history->ret(), quint64(KespNoError));
    ASSERT_EQ(history->rows().size(), 4);
    EXPECT_EQ(history->rows()[0].versionID, 4);
    // The selection stays on the version rolled back to, not on its row.
    ASSERT_GE(history->selectedRow(), 0);
    EXPECT_EQ(history->rows()[history->selectedRow()].fileID, firstDraft);
    ASSERT_EQ(presenter.shown().size(), 2u);
    EXPECT_EQ(presenter.shown()[1].informative, text("ConfirmRollback"));
    settle();
    ASSERT_TRUE(node(kPlan));
    EXPECT_EQ(node(kPlan)->getFileSize(), quint64(kFirstDraft.size()));

    m_emu.forceStatus(kRollBackPage, 79);
    history->selectTableViewRow(2);
    presenter.answer(0);  // Yes
    presenter.answer(0);  // OK
    history->rollbackAction();
    ASSERT_EQ(presenter.shown().size(), 4u);
    EXPECT_EQ(presenter.shown()[3].informative, text("FailRollBack"));
    EXPECT_EQ(history->rows().size(), 4);
    m_emu.expectNoViolations();
}

// A file edited and saved once has two versions: the file as it is (the
// newest, which cannot be rolled back to) and the bytes it had. Roll Back
// on the older one, through the window, gives the server file its old bytes.
TEST_F(ServerHistoryTest, ASavedChangeIsRolledBackThroughTheWindow) {
    logOnAs("normal");
    const QString report = QStringLiteral("/Documents/Report.txt");
    const auto stored = [this] {
        return vlmtest::readFile(
            m_emu.storedFilePath(QStringLiteral("ann"), QStringLiteral("\\Documents\\Report.txt")));
    };
    const QByteArray before = stored();
    ASSERT_FALSE(before.isEmpty());
    const QString edited = m_home.path() + QStringLiteral("/Report.txt");
    ASSERT_TRUE(vlmtest::writeFile(edited, "edited once"));
    TransferInfo save;
    save.setLocFile(edited);
    save.setSvrFile(report);
    UploadFileInfo saveInfo;
    ASSERT_EQ(TransferApiUtil::UploadFile(&save, &saveInfo), KespNoError);
    ASSERT_EQ(stored(), QByteArray("edited once"));

    server::FileHistoryViewController history;
    history.setFilePath(report);
    history.setPermissionID(7);
    server::FileHistoryWindow window(history);
    window.windowDidLoad();
    QTableWidget* table = window.historyTableView();
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("2"));
    EXPECT_EQ(table->item(1, 0)->text(), QStringLiteral("1"));
    table->selectRow(0);
    EXPECT_FALSE(window.rollbackButton()->isEnabled());
    table->selectRow(1);
    ASSERT_TRUE(window.rollbackButton()->isEnabled());

    presenter.answer(0);  // Yes
    window.rollbackButton()->click();
    EXPECT_EQ(history.ret(), quint64(KespNoError));
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(table->rowCount(), 3);
    ASSERT_EQ(presenter.shown().size(), 1u);
    EXPECT_EQ(presenter.shown()[0].informative, text("ConfirmRollback"));
    m_emu.expectNoViolations();
}

// The service's version ids are unsigned 64-bit numbers: Roll Back, through
// the window, to a version whose id lies above 2^63 sends that very id, the
// file takes that version's bytes, and the selection stays on that version
// in the list fetched again.
TEST_F(ServerHistoryTest, ARollBackSendsAVersionIdAboveTheSignedRange) {
    logOnAs("normal");
    const quint64 kVersionId = 9223372036854775808ULL + 11;  // 2^63 + 11
    m_emu.nextVersionIds(kVersionId);
    const QString report = QStringLiteral("/Documents/Report.txt");
    const auto stored = [this] {
        return vlmtest::readFile(
            m_emu.storedFilePath(QStringLiteral("ann"), QStringLiteral("\\Documents\\Report.txt")));
    };
    const QByteArray before = stored();
    ASSERT_FALSE(before.isEmpty());
    // A saved change keeps the bytes before it as the version of that id.
    const QString edited = m_home.path() + QStringLiteral("/Report.txt");
    ASSERT_TRUE(vlmtest::writeFile(edited, "edited once"));
    TransferInfo save;
    save.setLocFile(edited);
    save.setSvrFile(report);
    UploadFileInfo saveInfo;
    ASSERT_EQ(TransferApiUtil::UploadFile(&save, &saveInfo), KespNoError);

    server::FileHistoryViewController history;
    history.setFilePath(report);
    history.setPermissionID(7);
    server::FileHistoryWindow window(history);
    window.windowDidLoad();
    QTableWidget* table = window.historyTableView();
    ASSERT_EQ(table->rowCount(), 2);
    table->selectRow(1);
    ASSERT_TRUE(window.rollbackButton()->isEnabled());
    m_emu.clearRequests();
    presenter.answer(0);  // Yes
    window.rollbackButton()->click();

    const QList<vlmtest::EmulatorRequest> sent = m_emu.requests(kRollBackPage);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].param(QStringLiteral("verFileID")), QStringLiteral("9223372036854775819"));
    EXPECT_EQ(history.ret(), quint64(KespNoError));
    EXPECT_EQ(stored(), before);
    // Newest first: the file, the edited bytes (2^63 + 12), the version
    // rolled back to, which stays selected.
    ASSERT_EQ(table->rowCount(), 3);
    ASSERT_EQ(history.selectedRow(), 2);
    EXPECT_EQ(quint64(history.rows()[2].fileID), kVersionId);
    EXPECT_EQ(quint64(history.rows()[1].fileID), kVersionId + 1);
    const QList<QTableWidgetItem*> selected = table->selectedItems();
    ASSERT_FALSE(selected.isEmpty());
    EXPECT_EQ(selected.first()->row(), 2);
    ASSERT_EQ(presenter.shown().size(), 1u);
    EXPECT_EQ(presenter.shown()[0].informative, text("ConfirmRollback"));
    m_emu.expectNoViolations();
}

// The name of the local file: the current file's, never a name that leaves
// the folder; an existing local file of that name is replaced only after Yes.
TEST_F(ServerHistoryTest, AnExistingLocalFileAsksFirst) {
    logOnAs("normal");
    const QString folder = m_home.path() + QStringLiteral("/Downloads");
    ASSERT_TRUE(QDir().mkpath(folder));
    showLocalFolder(folder);
    const auto history = load(kPlan, 7);
    history->selectTableViewRow(0);
    const QString serverPath = history->rows()[0].fileSvrPath;
    const QString expected = QStringLiteral("transfer.doDownloadFileHistory:%1:%2:%3/plan.txt:%4")
                                 .arg(kTransferDownload)
                                 .arg(kTransferVersion)
                                 .arg(folder, serverPath);

    history->downloadAction();
    EXPECT_EQ(queuedVersionDownloads(), QStringList{expected});
    EXPECT_TRUE(presenter.shown().empty());

    fakes.trace.clear();
    ASSERT_TRUE(vlmtest::writeFile(folder + QStringLiteral("/plan.txt"), QByteArray("mine")));
    presenter.answer(1);  // No
    history->downloadAction();
    EXPECT_TRUE(queuedVersionDownloads().isEmpty());
    ASSERT_EQ(presenter.shown().size(), 1u);
    EXPECT_EQ(presenter.shown()[0].informative,
              stringWithFormat(text("replaceHint"), {text("stringFile"), QStringLiteral("plan.txt")}));
    presenter.answer(0);  // Yes
    history->downloadAction();
    EXPECT_EQ(queuedVersionDownloads(), QStringList{expected});

    for (const char* name : {"", ".", "..", "a/b"})
        EXPECT_FALSE(server::FileHistoryViewController::isSafeLocalName(QString::fromUtf8(name))) << name;
    EXPECT_FALSE(server::FileHistoryViewController::isSafeLocalName(QStringLiteral("a") + QChar(0)));
    EXPECT_TRUE(server::FileHistoryViewController::isSafeLocalName(QStringLiteral("..plan")));
    m_emu.expectNoViolations();
}

// Version 2 (the second row) through the real transfer queue: a row of task mode 7 that
// stores the version's bytes under the current file's name.
TEST_F(ServerHistoryTest, AVersionDownloadsAsModeSeven) {
    FMLoopController::setPauseAfterModalForTesting(0);
    logOnAs("normal");
    // The real queue in place of the recording one while the test runs.
    struct RealQueue {
        explicit RealQueue(vlmtest::RecordingNeighbours& fakes) : fakes(fakes), controller(list) {
            Neighbours n = Neighbours::current();
            n.transferController = std::shared_ptr<FMTransferController>(&controller, [](FMTransferController*) {});
            n.taskListController = std::shared_ptr<FMTaskListController>(&list, [](FMTaskListController*) {});
            Neighbours::install(n);
            controller.loadHistory();
        }
        ~RealQueue() {
            controller.stopTranferThread();
            controller.stopCalSpeedThread();
            for (QThread* thread :
                 {controller.uploadThread(), controller.downloadThread(), controller.calSpeedThread()}) {
                if (thread) {
                    EXPECT_TRUE(vlmtest::waitUntil([thread] { return thread->isFinished(); }, 30000));
                }
            }
            Neighbours n = Neighbours::current();
            n.transferController = fakes.transfer;
            n.taskListController = fakes.taskList;
            Neighbours::install(n);
        }
        vlmtest::RecordingNeighbours& fakes;
        queue::FMTaskListController list;
        queue::FMTransferController controller;
    } real(fakes);
    const QString folder = m_home.path() + QStringLiteral("/Versions");
    ASSERT_TRUE(QDir().mkpath(folder));
    showLocalFolder(folder);

    const auto history = load(kPlan, 7);
    ASSERT_EQ(history->rows().size(), 3);
    history->selectTableViewRow(1);
    const QString serverPath = history->rows()[1].fileSvrPath;
    history->downloadAction();
    const QString local = folder + QStringLiteral("/plan.txt");
    const auto row = real.list.findTaskInfo(local, serverPath);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->mode(), kTransferVersion);
    EXPECT_TRUE(vlmtest::waitUntil(
        [&] {
            QFile file(local);
            return file.open(QIODevice::ReadOnly) && file.readAll() == kSecondDraft;
        },
        30000))
        << "row status " << row->status() << " code " << row->retCode();
    const QString stored =
        m_emu.storedFilePath(QStringLiteral("ann"), QString(serverPath).replace(QLatin1Char('/'), QLatin1Char('\\')));
    ASSERT_FALSE(stored.isEmpty());
    // cmp through posix_spawn (runCommand), not QProcess, whose child blinds
    // the thread sanitizer to this thread's later hand-overs (the queue's
    // threads end after this).
    EXPECT_EQ(vlmtest::runCommand(QStringLiteral("cmp ") + vlmtest::shellQuoted(stored) + QLatin1Char(' ') +
                                  vlmtest::shellQuoted(local)),
              0);
    m_emu.expectNoViolations();
}

// The History command on the clicked file: the window gets its path and
// permission; after the settings button the refresh question follows a
// second later, and Refresh reads the balance again (a paid account) or logs
// on again (after the upgrade page).
TEST_F(ServerHistoryTest, HistoryCommandAndTheRefreshQuestion) {
    logOnAs("normal");
    show(QStringLiteral("/Projects"));
    struct Case {
        const char* what;
        const char* userType;
        const char* question;
        bool logsOnAgain;
    };
    const Case cases[] = {
        {"a paid account", "P", "promptRefresh", false},
        {"a free account", "F", "GetNewUserInfo", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TransferApiUtil::shareTransferApiUtil().setUserType(QString::fromLatin1(c.userType));
        QString openedPath;
        int openedPermission = -1;
        s_window = [&](server::FileHistoryViewController& history) {
            openedPath = history.filePath();
            openedPermission = history.permissionID();
            history.windowDidLoad();
            history.settingAction();
        };
        pane->removeAllSelections();
        pane->setClickedRow(pane->findRowIndexByPath(kPlan));
        ASSERT_GE(pane->clickedRow(), 0);
        m_emu.clearRequests();
        const int balanceCalls = int(fakes.transfer->balanceCalls().size());
        presenter.answer(0);  // Refresh
        EXPECT_TRUE(pane->runActionMenuItem(QStringLiteral("historyMenuItem")));
        QElapsedTimer sinceWindow;
        sinceWindow.start();
        EXPECT_EQ(openedPath, kPlan);
        EXPECT_EQ(openedPermission, 7);
        EXPECT_EQ(pane->bUpgrade(), c.logsOnAgain);
        EXPECT_TRUE(vlmtest::waitUntil([&] { return presenter.pendingAnswers() == 0; }, 10000));
        EXPECT_GE(sinceWindow.elapsed(), 900);
        ASSERT_FALSE(presenter.shown().empty());
        EXPECT_EQ(presenter.shown().back().informative, text(c.question));
        EXPECT_EQ(presenter.shown().back().buttons, VLMMessagebox::AddButtonsWithStyle(10));
        EXPECT_TRUE(vlmtest::waitUntil([&] { return FMLoopController::shareLoopController().openDialogCount() == 0; }));
        EXPECT_EQ(m_emu.requests(kLogonPage).size(), c.logsOnAgain ? 1 : 0);
        EXPECT_GT(fakes.transfer->balanceCalls().size(), balanceCalls);
        EXPECT_TRUE(fakes.transfer->balanceCalls().last());
    }
    m_emu.expectNoViolations();
}
