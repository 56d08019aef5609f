// Download quotas and the paid-plan prompt: the owner's and the shares'
// download byte counters that the download engine checks and grows, the
// prompt (PaidDialog) they show to a free user over a limit, and the
// session's memory of paid-plan answers (ShowDlgMan).
//
// The counters live in the session fields and are read, tested and reset in
// one hold of the session mutex, so that of several download threads
// crossing a limit together exactly one asks; no lock is held while the
// prompt is up.
#include "TransferApiUtil.h"

#include "APISettings.h"
#include "PaidDialog.h"
#include "ResultCode.h"
#include "ShowDlgMan.h"

#include <LoadString.h>
#include <StringFormat.h>

namespace {

// The text of a key (the key itself when the tables lack it) with its one
// number filled in.
QString textWithNumber(const char* key, quint64 number) {
    return stringWithFormat(LoadString::GetValueByKey(QString::fromLatin1(key), QString::fromLatin1(key)), {number});
}

// The prompt for a free user over a limit: true to go on.
bool askFreeUser(const QString& text) {
    QVariantMap info{{QStringLiteral("PaidDialogMSGKey"), text},
                     {QStringLiteral("PaidDialogStyleKey"), paidDialogStyleValue(PaidDialogStyle::UpgradeOK)}};
    TransferApiUtil::showPaidDlgPro(info);
    return info.value(QStringLiteral("PaidDialogRetKey")).toBool();
}

}  // namespace

ShowDlgMan& TransferApiUtil::shareShowDlgMan() {
    static ShowDlgMan* instance = new ShowDlgMan;  // never destroyed
    return *instance;
}

ShowDlgMan& TransferApiUtil::GetShowDlgMan() { return shareShowDlgMan(); }

void TransferApiUtil::showPaidDlgPro(QVariantMap& info) {
    const int code =
        PaidDialog::InitWithMessage(QStringLiteral(""), info.value(QStringLiteral("PaidDialogMSGKey")).toString(),
                                    nullptr, info.value(QStringLiteral("PaidDialogStyleKey")).toInt());
    info.insert(QStringLiteral("PaidDialogRetKey"), code == PaidDialog::kGoOn);
    info.insert(QStringLiteral("PaidDialogCodeKey"), code);
}

bool TransferApiUtil::AddDownloadOwnerBytes(quint64 bytes, bool isAdd) {
    TransferApiUtil& self = shareTransferApiUtil();
    quint64 limit = 0;
    {
        std::lock_guard<std::mutex> g(self.m_sessionMutex);
        limit = self.m_maxDownloadBytes;
        if (limit == 0) return true;
        if (!isAdd && bytes <= limit) return true;
        if (isAdd && self.m_totalDownloadBytes <= limit) {
            self.m_totalDownloadBytes += bytes;
            return true;
        }
        // A file larger than the limit, or the count past it: count afresh.
        self.m_totalDownloadBytes = 0;
    }
    if (IsPaidUser(QString())) return true;
    return askFreeUser(textWithNumber("MaxDownloadBytesforFreeUser", limit >> 20));
}

bool TransferApiUtil::AddDownloadShareBytes(quint64 bytes, const QString& serverFilePath, bool isAdd) {
    const quint64 limit = APISettings::sharedInstance().maxShareBytes();
    if (limit == 0) return true;
    TransferApiUtil& self = shareTransferApiUtil();
    quint64 counted = 0;
    {
        std::lock_guard<std::mutex> g(self.m_sessionMutex);
        counted = self.m_downloadShareBytes;
        if (isAdd && counted == 0) return true;  // not counting
        if (!isAdd && bytes <= limit) return true;
        if (isAdd && counted <= limit) {
            self.m_downloadShareBytes += bytes;
            return true;
        }
        if (isAdd) self.m_downloadShareBytes = 1;  // the count passed the limit: start again
    }

    QString ownerType = QStringLiteral("");  // never null: null would name the session's own type
    const quint64 code = GetOwnerUserType(serverFilePath, &ownerType);
    if (!isAdd) {
        // A check of a file larger than the limit starts the count, unless the
        // owner cannot be told or someone on a paid plan is involved.
        if (code != KespNoError || IsPaidUser(QString()) || IsPaidUser(ownerType)) return true;
        std::lock_guard<std::mutex> g(self.m_sessionMutex);
        self.m_downloadShareBytes = 1;
        return true;
    }
    if (IsPaidUser(QString())) {
        std::lock_guard<std::mutex> g(self.m_sessionMutex);
        self.m_downloadShareBytes = 0;
        return true;
    }
    return askFreeUser(textWithNumber("MaxShareBytes", counted >> 20));
}
