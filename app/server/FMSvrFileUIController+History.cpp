// The server pane's version history and the settings refresh after it
// (FMSvrFileUIController.h).
#include "server/FMSvrFileManager.h"
#include "server/FMSvrFileUIController.h"
#include "server/FileHistoryViewController.h"
#include "server/ServerLog.h"

#include "shell/FMLoopController.h"

#include <LoadString.h>
#include <ResultCode.h>
#include <VLMMessagebox.h>

#include <QPointer>
#include <QTimer>

namespace server {

namespace {

QString text(const char* key) { return LoadString::GetValueByKey(QString::fromLatin1(key), QStringLiteral("")); }

// The settings page opens in the browser; the question waits a moment so that
// it does not hide it at once.
constexpr int kPromptRefreshDelayMs = 1000;

}  // namespace

void FMSvrFileUIController::fileHistoryAction() {
    const QString path = selectedFilePath();
    if (path.isEmpty()) return;
    HistoryWindowRunner run = historyWindowRunner();
    if (!run) return;
    FileHistoryViewController history;
    history.setFilePath(path);
    history.setPermissionID(selectedFilePermission());
    run(history);
    m_bUpgrade = history.bUpgrade();
    if (!history.bClickedSettingButton()) return;
    QPointer<FMSvrFileUIController> self(this);
    QTimer::singleShot(kPromptRefreshDelayMs, this, [self] {
        if (self) self->PromptRefresh();
    });
}

void FMSvrFileUIController::PromptRefresh() {
    const bool upgrade = m_bUpgrade;
    const QString message = upgrade ? text("GetNewUserInfo") : text("promptRefresh");
    if (VLMMessagebox::InitWithMessage(QStringLiteral(""), message, 10) != VLMMessagebox::kRefresh) return;
    FMLoopController::runUnderWaitDialog([this, upgrade](QThread* self) { PromptRefreshProc(self, upgrade); });
}

void FMSvrFileUIController::PromptRefreshProc(QThread* self, bool upgrade) {
    LoopWork work(self);
    work.begin(text("RereshSetting"));
    // A new plan comes with the logon: the account logs on again and the
    // pane's trees, the share list and the balance are read anew.
    const quint64 code = upgrade ? FMSvrFileManager::reLogonChangedAccount()
                                 : FMTransferController::shareTransferController().initAccountBalance(true);
    if (code != KespNoError) qCInfo(lcServer) << "settings not read again:" << code;
}

}  // namespace server
