// A share of local items from the first window to the share on the server,
// with the program's queue uploading into the emulator: the picker and the
// local dialog as scripted forms, the result window scripted.
#include "../shell/ScriptedForms.h"
#include "SharingAppFixture.h"
#include "queue/FMTaskListController.h"
#include "queue/FMTransferController.h"
#include "queue/QueueCodes.h"
#include "server/FMSvrFileUIController.h"
#include "sharing/FMSelectSvrPathWndController.h"
#include "sharing/SharingForms.h"
#include "shell/FMGlobalFunction.h"
#include "shell/FMLogonController.h"

#include <ProgressCallback.h>
#include <ShareDetailInfo.h>
#include <StringFormat.h>
#include <TransferInfo.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

namespace {

using vlmtest::ScriptedFormView;

// The dialogs as forms; the result windows through the script.
class FormsThenScript : public sharing::SharingWindows {
public:
    explicit FormsThenScript(vlmtest::ScriptedWindows& script) : m_script(script) {}
    sharing::WindowAnswer runModal(const QString& window, sharing::FMShareController& delegate,
                                   const QVariantMap& properties) override {
        if (window == QLatin1String("SelectSvrPathWnd") || window == QLatin1String("ShareLocWnd") ||
            window == QLatin1String("PublishLocWnd"))
            return sharing::FormSharingWindows::runForm(window, delegate, properties);
        return m_script.runModal(window, delegate, properties);
    }

private:
    vlmtest::ScriptedWindows& m_script;
};

bool waitWithEvents(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return done();
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

class LocalShareEndToEndTest : public vlmtest::SharingAppTest {
protected:
    void SetUp() override {
        SharingAppTest::SetUp();
        sharing::SharingWindows::install(std::make_shared<FormsThenScript>(*m_windows));
        m_list = std::make_unique<queue::FMTaskListController>();
        m_controller = std::make_unique<queue::FMTransferController>(*m_list);
        Neighbours n = Neighbours::current();
        n.transferController = std::shared_ptr<FMTransferController>(m_controller.get(), [](FMTransferController*) {});
        Neighbours::install(n);
    }
    void TearDown() override {
        if (m_controller) {
            m_controller->stopTranferThread();
            m_controller->stopCalSpeedThread();
            for (QThread* thread :
                 {m_controller->uploadThread(), m_controller->downloadThread(), m_controller->calSpeedThread()})
                if (thread) waitWithEvents([thread] { return thread->isFinished(); }, 30000);
        }
        m_controller.reset();
        m_list.reset();
        FMLogonController::setIsLogon(false);
        SharingAppTest::TearDown();
    }

    // A local folder "Trip" of three files.
    QString makeTrip() {
        const QString trip = m_local.filePath(QStringLiteral("Trip"));
        EXPECT_TRUE(QDir().mkpath(trip));
        for (int i = 0; i < 3; ++i) {
            QFile f(trip + QStringLiteral("/photo%1.jpg").arg(i));
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(20000 + i, char('a' + i)));
        }
        return trip;
    }
    // The picker on the folder, Next, and the local dialog with the name and
    // bob, confirmed.
    void scriptDialogs(const QString& folder, const QString& name) {
        m_forms.script(QStringLiteral("SelectSvrPathWnd"), [folder](ScriptedFormView& v) {
            auto& picker = static_cast<sharing::FMSelectSvrPathWndController&>(v.controller());
            server::FMSvrFileUIController& pane = picker.svrFileUIController();
            ASSERT_TRUE(waitWithEvents([&] { return pane.findRowIndexByPath(folder) >= 0; }, 10000));
            pane.removeAllSelections();
            pane.selectRow(pane.findRowIndexByPath(folder));
            v.press(QStringLiteral("nextAction"));
        });
        m_forms.script(QStringLiteral("ShareLocWnd"), [this, name](ScriptedFormView& v) {
            v.texts[QStringLiteral("shareName")] = name;
            v.texts[QStringLiteral("userShareTo")] = QStringLiteral("bob");
            m_presenter.answer(0);
            v.press(QStringLiteral("OKAction"));
        });
    }
    int shareRows() {
        int n = 0;
        for (const queue::TaskRow& row : m_list->getTaskArrayCopy())
            if (row->mode() == queue::kTaskModeShare) ++n;
        return n;
    }

    QTemporaryDir m_local;
    vlmtest::ScriptedForms m_forms;
    std::unique_ptr<queue::FMTaskListController> m_list;
    std::unique_ptr<queue::FMTransferController> m_controller;
};

TEST_F(LocalShareEndToEndTest, AnnSharesALocalFolderWithBobWhoDownloadsFromIt) {
    logOnAs(QStringLiteral("normal"));
    FMLogonController::setIsLogon(true);
    const QString trip = makeTrip();
    m_controller->loadHistory();
    // Renamed in the dialog: the uploaded folder keeps its local name.
    scriptDialogs(QStringLiteral("/Shared"), QStringLiteral("Holiday"));
    sharing::FMShareController share;
    share.startShareLoc({trip}, true);
    EXPECT_TRUE(sharing::FMShareTaskController::shareTaskController().isShareTask(QStringLiteral("Holiday")));

    ASSERT_TRUE(waitWithEvents([&] { return m_windows->names().contains(QStringLiteral("ShareSuccess")); }, 60000))
        << boxes().join('|').toStdString();
    EXPECT_EQ(m_windows->names().count(QStringLiteral("ShareSuccess")), 1);
    EXPECT_EQ(m_list->getTaskCount(), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(
            m_emu.storedFilePath(QStringLiteral("ann"), QStringLiteral("\\Shared\\Trip\\photo%1.jpg").arg(i)).isEmpty())
            << i;
    EXPECT_EQ(count(kEditPage), 1);
    EXPECT_FALSE(sharing::FMShareTaskController::shareTaskController().isShareTask(QStringLiteral("Holiday")));
    ASSERT_EQ(shares().RefreshShareTasks(true), KespNoError);
    const auto made = shares().FindShareByName(QStringLiteral("Holiday"), true);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->folderPath(), QStringLiteral("/Shared/Trip"));

    // bob finds the share and downloads a file of it.
    const vlmtest::EmulatorUser bob = m_emu.user(QStringLiteral("bob"));
    ASSERT_EQ(TransferApiUtil::Logon(bob.name, bob.password), KespNoError);
    tree().ClearSvrPathTree();
    ASSERT_EQ(tree().InitSvrPathTree(), KespNoError);
    const QString remote = QStringLiteral("//ann/Holiday/photo1.jpg");
    std::shared_ptr<PathInfo> found;
    ASSERT_EQ(tree().FindPath(remote, found, false), KespNoError);
    ASSERT_TRUE(found);
    const QString back = m_local.filePath(QStringLiteral("back.jpg"));
    TransferInfo info;
    info.setSvrFile(remote);
    info.setLocFile(back);
    info.setBytes(found->iSize());
    auto progress = std::make_shared<TrueProgressCallback>();
    progress->setThisSize(found->iSize());
    info.setProgress(progress);
    ASSERT_EQ(TransferApiUtil::DownloadFile(&info), KespNoError);
    EXPECT_EQ(vlmtest::readFile(back), vlmtest::readFile(trip + QStringLiteral("/photo1.jpg")));
}

// Two local files published: the folder field of the dialog names the
// folder they go into, the publish is made on it, and nobody is mailed.
TEST_F(LocalShareEndToEndTest, LocalFilesPublishedIntoTheDialogsFolderMailNobody) {
    logOnAs(QStringLiteral("normal"));
    FMLogonController::setIsLogon(true);
    m_bundle.writeFile(QStringLiteral("PublishNotify.txt"),
                       vlmtest::readFile(QStringLiteral(VLM_SOURCE_RESOURCES_DIR "/PublishNotify.txt")));
    QStringList files;
    for (const char* name : {"a.txt", "b.txt"}) {
        files << m_local.filePath(QLatin1String(name));
        ASSERT_TRUE(vlmtest::writeFile(files.last(), QByteArray("content of ") + name));
    }
    m_controller->loadHistory();
    m_forms.script(QStringLiteral("SelectSvrPathWnd"), [](ScriptedFormView& v) {
        auto& picker = static_cast<sharing::FMSelectSvrPathWndController&>(v.controller());
        server::FMSvrFileUIController& pane = picker.svrFileUIController();
        ASSERT_TRUE(waitWithEvents([&] { return pane.findRowIndexByPath(QStringLiteral("/Public")) >= 0; }, 10000));
        pane.selectRow(pane.findRowIndexByPath(QStringLiteral("/Public")));
        v.press(QStringLiteral("nextAction"));
    });
    m_forms.script(QStringLiteral("PublishLocWnd"), [](ScriptedFormView& v) {
        // Several files and no name yet: the chosen folder itself.
        EXPECT_EQ(v.text(QStringLiteral("publishPath")), QStringLiteral("/Public"));
        v.texts[QStringLiteral("publishPath")] = QStringLiteral("/Public/Fair");
        v.texts[QStringLiteral("publishName")] = QStringLiteral("Fair");
        v.texts[QStringLiteral("publishDescription")] = QStringLiteral("for the fair");
        v.checked[QStringLiteral("agreeButton")] = true;
        v.press(QStringLiteral("OkAction"));
    });
    sharing::FMShareController publish;
    publish.startShareLoc(files, false);
    ASSERT_TRUE(waitWithEvents([&] { return m_windows->names().contains(QStringLiteral("PublishSuccess")); }, 60000))
        << boxes().join('|').toStdString();
    EXPECT_EQ(m_windows->names().count(QStringLiteral("PublishSuccess")), 1);
    for (const char* name : {"a.txt", "b.txt"})
        EXPECT_FALSE(
            m_emu.storedFilePath(QStringLiteral("ann"), QStringLiteral("\\Public\\Fair\\") + QLatin1String(name))
                .isEmpty())
            << name;
    ASSERT_EQ(shares().RefreshShareTasks(false), KespNoError);
    const auto made = shares().FindShareByName(QStringLiteral("Fair"), false);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->folderPath(), QStringLiteral("/Public/Fair"));
    EXPECT_TRUE(m_emu.mails().isEmpty());
}

// Stopped after the first of three uploads: the queue's rows and the pending
// share are stored; new controllers load them, the two rows left count in,
// and the share is made once when they end.
TEST_F(LocalShareEndToEndTest, AnInterruptedShareCompletesAfterTheNextStart) {
    logOnAs(QStringLiteral("normal"));
    FMLogonController::setIsLogon(true);
    const QString trip = m_local.filePath(QStringLiteral("Trip"));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(
            vlmtest::writeFile(trip + QStringLiteral("/part%1.bin").arg(i), QByteArray(1 << 20, char('x' + i))));
    // One upload at a time, each slow enough to stop after the first.
    m_bundle.updateSettings({{QStringLiteral("SupportMultipleFileTransfer"), QStringLiteral("0")}});
    m_emu.setDelay(QStringLiteral("/api/file/Upload.aspx"), 700);
    m_controller->loadHistory();
    scriptDialogs(QStringLiteral("/Shared"), QStringLiteral("Trip"));
    sharing::FMShareController share;
    share.startShareLoc({trip}, true);
    ASSERT_TRUE(waitWithEvents([&] { return shareRows() == 3; }, 20000)) << shareRows();
    ASSERT_TRUE(waitWithEvents([&] { return shareRows() <= 2; }, 60000));
    // The log-off road: workers stopped, rows and pending shares stored.
    m_controller->stopTranferThread();
    for (QThread* thread : {m_controller->uploadThread(), m_controller->downloadThread()}) {
        if (!thread) continue;
        ASSERT_TRUE(waitWithEvents([thread] { return thread->isFinished(); }, 30000));
    }
    const int left = shareRows();
    ASSERT_GE(left, 1);
    ASSERT_TRUE(m_list->storeTaskList());
    sharing::FMShareTaskController::shareTaskController().storeShareTaskInfo();
    EXPECT_EQ(count(kEditPage), 0);
    m_controller->stopCalSpeedThread();
    if (QThread* thread = m_controller->calSpeedThread())
        waitWithEvents([thread] { return thread->isFinished(); }, 30000);
    m_controller.reset();
    m_list.reset();

    // The next start.
    m_emu.clearFaults();
    m_list = std::make_unique<queue::FMTaskListController>();
    m_controller = std::make_unique<queue::FMTransferController>(*m_list);
    Neighbours n = Neighbours::current();
    n.transferController = std::shared_ptr<FMTransferController>(m_controller.get(), [](FMTransferController*) {});
    Neighbours::install(n);
    m_controller->loadHistory();
    EXPECT_TRUE(sharing::FMShareTaskController::shareTaskController().isShareTask(QStringLiteral("Trip")));
    EXPECT_EQ(shareRows(), left);
    // Rows stopped by the log-off come back stopped; the user resumes them.
    m_list->resumeAllTask(false);
    ASSERT_TRUE(waitWithEvents([&] { return m_windows->names().contains(QStringLiteral("ShareSuccess")); }, 60000))
        << boxes().join('|').toStdString();
    EXPECT_EQ(count(kEditPage), 1);
    EXPECT_EQ(m_windows->names().count(QStringLiteral("ShareSuccess")), 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(
            m_emu.storedFilePath(QStringLiteral("ann"), QStringLiteral("\\Shared\\Trip\\part%1.bin").arg(i)).isEmpty())
            << i;
    // The history no longer names it.
    sharing::FMShareTaskController::shareTaskController().storeShareTaskInfo();
    const QString history = sharing::FMShareTaskController::historyPath();
    ASSERT_FALSE(history.isEmpty());
    EXPECT_FALSE(vlmtest::readFile(history).contains("Trip")) << history.toStdString();
}

// The queue's stored list damaged (it goes to the trash): a pending share
// whose uploads it held can never be made. It is dropped from the list and
// its file, and the user is told which, once.
TEST_F(LocalShareEndToEndTest, ADamagedTaskListDropsThePendingSharesItHeldAndSaysWhich) {
    logOnAs(QStringLiteral("normal"));
    sharing::FMShareTaskController& pending = sharing::FMShareTaskController::shareTaskController();
    ShareDetailInfo info;
    info.setName(QStringLiteral("Trip"));
    info.setFolderPath(QStringLiteral("/Shared/Trip"));
    toBob(info);
    pending.addShareTaskInfo(info, true);
    pending.plusShareFileCount(QStringLiteral("Trip"));
    pending.storeShareTaskInfo();
    pending.clearShareTask();
    const QString taskList = FMGlobalFunction::getSyncTaskPathDBPath(QStringLiteral("TaskHistory"));
    ASSERT_FALSE(taskList.isEmpty());
    ASSERT_TRUE(vlmtest::writeFile(taskList, QByteArray(4096, '\x5a')));

    m_presenter.answer(0);  // OK, the shares it held
    m_presenter.answer(0);  // OK, the damaged list
    m_controller->loadHistory();
    // The damaged list's notice is posted to the GUI thread (the list is
    // opened under its lock); the shares' notice is shown at the load's store.
    QCoreApplication::sendPostedEvents();
    ASSERT_FALSE(text("msgPendingSharesDropped").isEmpty());
    ASSERT_FALSE(text("msgStoreDamagedTransfers").isEmpty());
    EXPECT_EQ(boxes(), (QStringList{stringWithFormat(text("msgPendingSharesDropped"), {QStringLiteral("Trip")}),
                                    stringWithFormat(text("msgStoreDamagedTransfers"), {0, taskList + ".damaged"})}));
    EXPECT_FALSE(pending.isShareTask(QStringLiteral("Trip")));
    EXPECT_FALSE(vlmtest::readFile(sharing::FMShareTaskController::historyPath()).contains("Trip"));
    EXPECT_EQ(count(kEditPage), 0);
}

}  // namespace
