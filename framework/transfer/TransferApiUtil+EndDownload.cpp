// The end of a download request: what the user is asked when the service
// refuses a file for its price or the account's download allowance, and the
// download quota of each piece (the hook of the download stream).
//
// Codes: 14 a share whose owner has no download bytes left, 15 a paid
// file, 16 no download bytes left, 17 a balance below the price. Answers are
// remembered per share folder for the session (ShowDlgMan): type 1 go on,
// 2 no, 3 go on without balance (after a deposit).
//
// Bounds. Each code is asked about once per download, and a request retries
// each code once (DownloadURL): when the service refuses again with the same
// code, that code ends the download, whatever was answered or remembered (a
// remembered "go on" would otherwise retry for as long as the service
// refuses). The prompts of one download come one at a time
// (DownloadContext).
#include <TransferApiUtil.h>

#include "DownloadContext.h"
#include "DownloadDataParam.h"
#include "DownloadParameter.h"
#include "TransferInfo.h"

#include <PaidDialog.h>
#include <ResultCode.h>
#include <ShowDlgMan.h>

#include <AccountBalance.h>
#include <Functions.h>
#include <LoadString.h>
#include <ManageDebugLog.h>
#include <PathDetailInfo.h>
#include <StringFormat.h>
#include <VLMMessagebox.h>

#include <mutex>
#include <optional>

namespace {

// Remembered answers.
constexpr int kRememberGoOn = 1;
constexpr int kRememberNo = 2;
constexpr int kRememberGoOnWithoutBalance = 3;

// The prompt with the key's text (the key itself when the tables lack it)
// and its values; the prompt's code.
int ask(const char* key, const QList<FormatValue>& values, PaidDialogStyle style) {
    const QString k = QString::fromLatin1(key);
    QVariantMap info{{QStringLiteral("PaidDialogMSGKey"), stringWithFormat(LoadString::GetValueByKey(k, k), values)},
                     {QStringLiteral("PaidDialogStyleKey"), paidDialogStyleValue(style)}};
    TransferApiUtil::showPaidDlgPro(info);
    return info.value(QStringLiteral("PaidDialogCodeKey")).toInt();
}

double priceOf(const QString& path, bool publish) {
    FileDetailInfo detail;
    if (TransferApiUtil::GetFileDetailInfo(path, &detail) != KespNoError) return 0;
    return publish ? detail.publishPrice() : detail.downloadPrice();
}

// Codes 14 to 17: true to send the request again.
bool askAbout(quint64 code, const QString& path, const AccountBalance& balance) {
    ShowDlgMan& answers = TransferApiUtil::shareShowDlgMan();
    const double cash = balance.cashBalance();
    int type = 0;
    switch (code) {
        case KespNoDownloadBytesShare: {
            if (priceOf(path, false) > cash) {
                if (answers.FindNoDownloadBytesSharePath(path, true, &type) && type == kRememberGoOnWithoutBalance)
                    return false;
                if (ask("SharePaidNoCash", {}, PaidDialogStyle::DepositCancelAll) != PaidDialog::kGoOn) return false;
                answers.AddNoDownloadBytesSharePath(path, kRememberGoOnWithoutBalance, true);
                return true;
            }
            if (answers.FindNoDownloadBytesSharePath(path, false, &type)) return type == kRememberGoOn;
            // The text goes as the box's informative text: a box without one
            // is never shown, and the user would not learn why the download
            // ended (nor that the answer stands for the share from now on).
            const QString key = QStringLiteral("KespNoDownloadBytesShare");
            VLMMessagebox::InitWithMessage(QStringLiteral(""), LoadString::GetValueByKey(key, key), 0);
            answers.AddNoDownloadBytesSharePath(path, kRememberNo, false);
            return false;
        }
        case KespDownloadPaidFile: {
            const double price = priceOf(path, true);
            if (price > cash) {
                if (answers.FindPaidFolderPath(path, true, &type) && type == kRememberGoOnWithoutBalance) return true;
                if (ask("PublishPaidNoCash", {price}, PaidDialogStyle::DepositCancelAll) != PaidDialog::kGoOn)
                    return false;
                answers.AddPaidFolderPath(path, kRememberGoOnWithoutBalance, true);
                return true;
            }
            if (answers.FindPaidFolderPath(path, false, &type)) {
                if (type == kRememberGoOn) return true;
                if (type == kRememberNo) return false;
            }
            const int answer = ask("PublishPaid", {price, cash}, PaidDialogStyle::AgreeCancel);
            // Agree is the user's yes to paying: go on, as the prompt's "go on" does.
            if (answer == PaidDialog::kAgree || answer == PaidDialog::kGoOn) {
                answers.AddPaidFolderPath(path, kRememberGoOn, false);
                return true;
            }
            if (answer == PaidDialog::kNo) answers.AddPaidFolderPath(path, kRememberNo, false);
            return false;
        }
        case KespNoDownloadBytes:
            return ask("NoDownloadBytes",
                       {Functions::FormatSizeToString(balance.maxSpace()),
                        Functions::FormatSizeToString(balance.fileSpaceUsed() + balance.msgSpaceUsed()),
                        Functions::FormatSizeToString(balance.maxDownloadBytes()),
                        Functions::FormatSizeToString(balance.downloadBytesUsed())},
                       PaidDialogStyle::SubscribeCancel) == PaidDialog::kGoOn;
        case KespNotEnoughBalance: {
            double price = 0;
            if (Functions::IsSharePath(path)) price = priceOf(path, true);
            if (price <= 0) price = priceOf(path, false);
            return ask("NotEnoughBalance", {price, cash}, PaidDialogStyle::DepositCancel) == PaidDialog::kGoOn;
        }
        default:
            return false;
    }
}

bool isPromptCode(quint64 code) {
    return code == KespNoDownloadBytesShare || code == KespDownloadPaidFile || code == KespNoDownloadBytes ||
           code == KespNotEnoughBalance;
}

// The download quota of a user who is not on a paid plan: the owner's
// allowance, or the share's. The quota's prompt comes once per download:
// its requests and ranges count one at a time, a count that restarts (the
// prompt was answered) marks the download as agreed, and after a refusal
// the other ranges stop without asking.
bool countQuota(const std::shared_ptr<DownloadContext>& context, const QString& svrFile, quint64 bytes, bool isAdd) {
    if (TransferApiUtil::IsPaidUser(QString())) return true;
    TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    const bool share = Functions::IsSharePath(svrFile);
    std::unique_lock<std::mutex> lock;
    if (context) {
        lock = std::unique_lock<std::mutex>(context->promptLock());
        if (context->quotaRefused()) return false;
        if (context->quotaAgreed()) return true;
    }
    const quint64 before = share ? api.downloadShareBytes() : api.totalDownloadBytes();
    const bool goOn = share ? TransferApiUtil::AddDownloadShareBytes(bytes, svrFile, isAdd)
                            : TransferApiUtil::AddDownloadOwnerBytes(bytes, isAdd);
    const quint64 after = share ? api.downloadShareBytes() : api.totalDownloadBytes();
    if (context) {
        if (!goOn) {
            context->setQuotaRefused();
        } else if (!share &&
                   (isAdd ? after < before + bytes : api.maxDownloadBytes() && bytes > api.maxDownloadBytes())) {
            context->setQuotaAgreed();  // the count restarted: the prompt was answered
        } else if (share && isAdd && before != 0 && after < before + bytes) {
            context->setQuotaAgreed();
        }
    }
    return goOn;
}

bool countPiece(const DownloadParameter& params, quint64 bytes) {
    return countQuota(params.downloadContext(), params.svrFile(), bytes, true);
}

}  // namespace

// Installs the download quota of pieces (DownloadFile calls it).
void installDownloadQuotaHook() { DownloadDataParam::setQuotaHook(&countPiece); }

// The check of the owner's allowance before a download of the owner's file.
bool checkOwnerDownloadQuota(const std::shared_ptr<DownloadContext>& context, const QString& svrFile, quint64 size) {
    return countQuota(context, svrFile, size, false);
}

quint64 TransferApiUtil::EndDownload(TransferInfo* info, quint64 returnCode, bool* isRetryDownload) {
    if (isRetryDownload) *isRetryDownload = false;
    if (returnCode == KespNoError || returnCode == KespNetError || !info) return returnCode;
    // The account's balance as it stands now (prices are compared with it).
    AccountBalance balance;
    GetAccountBalance(balance);
    if (!isPromptCode(returnCode)) return returnCode;

    const std::shared_ptr<DownloadContext> context = info->downloadContext();
    std::unique_lock<std::mutex> lock;
    if (context) {
        lock = std::unique_lock<std::mutex>(context->promptLock());
        // Asked already in this download (another range met it too).
        if (const std::optional<bool> decided = context->decision(returnCode)) {
            if (isRetryDownload) *isRetryDownload = *decided;
            return returnCode;
        }
    }
    const bool retry = askAbout(returnCode, info->svrFile(), balance);
    if (context) context->setDecision(returnCode, retry);
    if (isRetryDownload) *isRetryDownload = retry;
    return returnCode;
}
