#include "queue/widgets/EncryKeyController.h"

#include "queue/EncryKeyRules.h"
#include "queue/FMTaskListController.h"
#include "queue/QueueLog.h"
#include "queue/widgets/EncryKeyDialogs.h"

#include <MainThread.h>

#include <QApplication>

namespace queue {

namespace {

// Runs the dialog modally; true with the key after OK. A dialog still
// visible after its run (closed by other means than its buttons) answers
// no key.
template <typename Dialog>
bool runDialog(Dialog& dialog, QString& key, int& returnCode) {
    dialog.exec();
    returnCode = dialog.returnCode();
    bool answer = false;
    if (dialog.isVisible()) {
        dialog.close();
        returnCode = 1;
    } else if (returnCode == 0 && !dialog.strPSW().isEmpty()) {
        key = dialog.strPSW();
        answer = true;
    }
    dialog.wipe();
    return answer;
}

}  // namespace

EncryKeyController::EncryKeyController(FMTaskListController& list) : m_list(list) {}

EncryKeyController& EncryKeyController::shareEncryKeyController() {
    static auto* prompt = new EncryKeyController(FMTaskListController::shareTaskListController());
    return *prompt;
}

void EncryKeyController::registerShared() {
    static const bool registered = [] {
        EncryManager::SetEnterEncryKeyProc(&shareEncryKeyController());
        return true;
    }();
    Q_UNUSED(registered);
}

bool EncryKeyController::EnterEncryKeyProc(QString& key, bool isEncrypt) {
    // Asked here, on the transfer thread: it may ask the service.
    const quint64 waiting = isEncrypt ? 0 : m_list.encryptedDownloadCount();
    bool answer = false;
    int returnCode = 1;
    QString entered;
    vlm::runOnMainThreadAndWait([&] {
        if (isEncrypt) {
            SetEncryKeyDlg dialog(QApplication::activeWindow());
            answer = runDialog(dialog, entered, returnCode);
        } else {
            InputEncryKeyDlg dialog(QApplication::activeWindow());
            dialog.setEncryptedCount(waiting);
            answer = runDialog(dialog, entered, returnCode);
        }
    });
    if (!isEncrypt && returnCode == 2) {
        qCInfo(lcQueue) << "encryption key: Cancel All, the waiting rows in encrypted folders stop";
        m_list.stopAllTask(kTaskDownload, true);
    }
    if (answer) key = entered;
    wipeKey(entered);
    return answer;
}

}  // namespace queue
