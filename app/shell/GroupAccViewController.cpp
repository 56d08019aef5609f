/*
 * Shows whether the account administers a group and walks the user through upgrading it. The
 * upgrade opens the web page, waits on a message box, then logs on again in a worker thread while
 * the wait dialog runs, and finally draws the page's message anew. The logon step can be replaced
 * through a function shared by the process, guarded by a mutex.
 */
#include "GroupAccViewController.h"

#include "FMLoopController.h"
#include "OptionPageText.h"

#include <Functions.h>
#include <ResultCode.h>
#include <TransferApiUtil.h>

#include <QThread>

#include <mutex>

using optionpage::keyText;
using optionpage::message;
using optionpage::text;

namespace {
std::mutex s_reLogonLock;
GroupAccViewController::ReLogon s_reLogon;

quint64 runReLogon() {
    GroupAccViewController::ReLogon reLogon;
    {
        // Only the copy is made under the lock; the logon itself runs outside it, so a long logon
        // never blocks setReLogon.
        std::lock_guard<std::mutex> guard(s_reLogonLock);
        reLogon = s_reLogon;
    }
    if (reLogon) return reLogon();
    const TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    return TransferApiUtil::Logon(api.userName(), api.passWord());
}
}  // namespace

void GroupAccViewController::setReLogon(ReLogon reLogon) {
    std::lock_guard<std::mutex> guard(s_reLogonLock);
    s_reLogon = std::move(reLogon);
}

void GroupAccViewController::loadView() { showMessage(); }

void GroupAccViewController::showMessage() {
    m_view->setFieldText(QStringLiteral("groupAccountMsg"), TransferApiUtil::IsGroupAdmin(QString())
                                                                ? keyText("GroupAccountMsg")
                                                                : keyText("NotGroupAccountMessage"));
}

quint64 GroupAccViewController::updateToGroup() {
    Functions::OpenURLLink(text("UpgradeGroupURL", QStringLiteral("/Group/GroupIntro.aspx")), true);
    // Any answer but Refresh ends here, before a worker exists.
    if (message(text("promptUpgradeGroup"), 8) != VLMMessagebox::kRefresh) return KespCancelled;

    quint64 returnCode = KespCancelled;
    // The worker writes returnCode by reference, which is sound because this function stays in
    // EnterLoopModel until the worker has finished.
    QThread* worker = QThread::create([&returnCode] {
        LoopWork work(QThread::currentThread());
        if (!work.waitForDialog() || work.cancelled()) {
            returnCode = KespCancelled;
            return;
        }
        work.setMessage(text("rereshSetting"));
        returnCode = work.orCancelled(runReLogon());
    });
    FMLoopController::shareLoopController().EnterLoopModel(worker);
    // EnterLoopModel returns once the worker has finished.
    delete worker;

    if (returnCode != KespNoError && returnCode != KespCancelled) message(text("failRefreshSetting"));
    // The account is asked again whatever the code was.
    if (TransferApiUtil::IsGroupAdmin(QString()) && m_view) showMessage();
    return returnCode;
}
