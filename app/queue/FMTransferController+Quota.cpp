// The quota prompts: the need of a transfer against the account's record,
// fetched again when it does not fit, then the subscription window.
#include "queue/FMTransferController.h"
#include "queue/QueueLog.h"
#include "shell/FMLoopController.h"
#include "shell/FMSubscriptionWndController.h"

#include <LoadString.h>
#include <MainThread.h>
#include <ResultCode.h>
#include <TransferApiUtil.h>
#include <VLMMessagebox.h>

namespace queue {

namespace {

const QString kUploadBytes = QStringLiteral("uploadBytes");
const QString kPreUploadRet = QStringLiteral("preUploadRet");
const QString kDownloadBytes = QStringLiteral("downloadBytes");
const QString kPreDownLoadRet = QStringLiteral("preDownLoadRet");
const QString kCancelAllSubscribe = QStringLiteral("cancelAllSubscribe");

// Runs the work on a worker under the wait dialog.
void underWaitDialog(const std::function<void()>& work) {
    FMLoopController::runUnderWaitDialog([&work](QThread* self) {
        const LoopWork held(self);
        work();
    });
}

}  // namespace

bool FMTransferController::fits(quint64 bytes, bool download, bool strict) const {
    const std::shared_ptr<const AccountBalance> held = accountBalance();
    const AccountBalance balance = held ? *held : AccountBalance();
    // A download allowance of 0 is none at all: the account downloads
    // without limit, as the framework's count of downloaded bytes takes it.
    // Storage space has no such value: a maximum of 0 is full.
    if (download && held && balance.maxDownloadBytes() == 0) return true;
    const quint64 used = download ? balance.downloadBytesUsed() : balance.fileSpaceUsed() + balance.msgSpaceUsed();
    const quint64 limit = download ? balance.maxDownloadBytes() : balance.maxSpace();
    const quint64 total = bytes + used;
    return strict ? total < limit : total <= limit;
}

bool FMTransferController::preTransfer(quint64 bytes, bool download, bool* cancelAllSubscribe) {
    if (cancelAllSubscribe && *cancelAllSubscribe) return false;
    if (!download && bytes == 0) return true;
    if (fits(bytes, download, false)) return true;
    underWaitDialog([this] { initAccountBalance(true); });
    if (fits(bytes, download, false)) return true;

    FMSubscriptionWndController window;
    window.setNeedBytes(bytes);
    window.setIsDownload(download);
    window.runModal();
    if (window.isClickedSubscribe()) {
        const int code = VLMMessagebox::InitWithMessage(
            QStringLiteral(""),
            LoadString::GetValueByKey(QStringLiteral("msgRetryOrder"),
                                      QStringLiteral("When you have finished your subscription in the browser, "
                                                     "click Retry to go on.")),
            3);
        if (code == VLMMessagebox::kRetry && !TransferApiUtil::IsPaidUser(QString())) {
            underWaitDialog([this] {
                TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
                const quint64 logon = TransferApiUtil::Logon(api.userName(), api.passWord());
                qCInfo(lcQueue) << "quota: logon again after a subscription:" << logon;
                initAccountBalance(true);
            });
            if (fits(bytes, download, true)) return true;
        } else if (code == VLMMessagebox::kRetry) {
            qCInfo(lcQueue) << "quota: a paid account's Retry sends no logon";
        }
    }
    if (window.isClickedCancelAll() && cancelAllSubscribe) *cancelAllSubscribe = true;
    return false;
}

bool FMTransferController::preUpload(quint64 bytes, bool* cancelAllSubscribe) {
    return preTransfer(bytes, false, cancelAllSubscribe);
}

bool FMTransferController::preDownLoad(quint64 bytes, bool* cancelAllSubscribe) {
    return preTransfer(bytes, true, cancelAllSubscribe);
}

void FMTransferController::showPreUploadDlg(QVariantMap& request) {
    bool cancelAll = false;
    const bool ret = preUpload(request.value(kUploadBytes).toULongLong(), &cancelAll);
    request.insert(kPreUploadRet, ret);
    request.insert(kCancelAllSubscribe, cancelAll);
}

void FMTransferController::showPreDownLoadDlg(QVariantMap& request) {
    bool cancelAll = false;
    const bool ret = preDownLoad(request.value(kDownloadBytes).toULongLong(), &cancelAll);
    request.insert(kPreDownLoadRet, ret);
    request.insert(kCancelAllSubscribe, cancelAll);
}

bool FMTransferController::askUploadQuota(quint64 bytes) {
    // What fits the record goes on without the GUI thread: the check's first
    // steps read the record only.
    if (bytes == 0 || fits(bytes, false, false)) return true;
    QVariantMap request{{kUploadBytes, bytes}};
    vlm::runOnMainThreadAndWait([this, &request] { showPreUploadDlg(request); });
    // The cancel-all choice is reported, not kept: the next transfer that
    // does not fit shows the window again.
    return request.value(kPreUploadRet).toBool();
}

bool FMTransferController::askDownloadQuota(quint64 bytes) {
    if (fits(bytes, true, false)) return true;
    QVariantMap request{{kDownloadBytes, bytes}};
    vlm::runOnMainThreadAndWait([this, &request] { showPreDownLoadDlg(request); });
    return request.value(kPreDownLoadRet).toBool();
}

bool FMTransferController::checkCashBalance(bool force) {
    const auto cashAndCoupons = [this] {
        const auto b = accountBalance();
        return b ? b->cashBalance() + b->svcCouponBalance() : 0.0;
    };
    const auto cashAndCredit = [this] {
        const auto b = accountBalance();
        return b ? b->cashBalance() + b->creditLine() : 0.0;
    };
    if (cashAndCoupons() < 0 || force) initAccountBalance(true);
    if (cashAndCredit() < 0) initAccountBalance(true);
    return true;
}

}  // namespace queue
