// Upload limits of the free plan: the single file's size, the folder's item
// limit, the session's upload volume and one upload's volume into another
// user's share, each asking a free user through the paid-plan prompt.
//
// Counters are read, tested and changed in one hold of the session mutex (or
// atomically, for an upload's own count), so that parts in parallel neither
// lose bytes nor ask twice for one crossing; no lock is held while the
// prompt is up.
#include "TransferApiUtil.h"

#include "APISettings.h"
#include "PaidDialog.h"
#include "ResultCode.h"

#include <LoadString.h>
#include <StringFormat.h>

namespace {

QString text(const char* key, const QList<FormatValue>& values) {
    return stringWithFormat(LoadString::GetValueByKey(QString::fromLatin1(key), QString::fromLatin1(key)), values);
}

// The paid-plan prompt: true to go on.
bool ask(const QString& message, PaidDialogStyle style) {
    QVariantMap info{{QStringLiteral("PaidDialogMSGKey"), message},
                     {QStringLiteral("PaidDialogStyleKey"), paidDialogStyleValue(style)}};
    TransferApiUtil::showPaidDlgPro(info);
    return info.value(QStringLiteral("PaidDialogRetKey")).toBool();
}

}  // namespace

bool TransferApiUtil::CheckFileSizeForFreeUser(quint64 size, const QString& fileName) {
    const quint64 limit = APISettings::sharedInstance().maxSingleFileBytes();
    if (limit == 0 || size <= limit || IsPaidUser(QString())) return true;
    return ask(text("MaxSingleFileforFreeUser", {fileName, limit >> 20}), PaidDialogStyle::UpgradeCancel);
}

bool TransferApiUtil::AddUploadOwnerFileNumber(const QString& svrFolder, quint64 limitCount) {
    if (IsPaidUser(QString())) return true;
    return ask(text("FreeSubItemLimitation", {svrFolder, limitCount}), PaidDialogStyle::UpgradeCancel);
}

bool TransferApiUtil::AddUploadOwnerBytes(quint64 bytes, bool isAdd) {
    TransferApiUtil& self = shareTransferApiUtil();
    quint64 limit = 0;
    {
        std::lock_guard<std::mutex> g(self.m_sessionMutex);
        limit = self.m_maxUploadBytes;
        if (limit == 0 || !isAdd) return true;
        if (self.m_totalUploadBytes <= limit) {
            self.m_totalUploadBytes += bytes;
            return true;
        }
        self.m_totalUploadBytes = 0;  // past the limit: count afresh
    }
    if (IsPaidUser(QString())) return true;
    return ask(text("MaxUploadBytesforFreeUser", {limit >> 20}), PaidDialogStyle::UpgradeOK);
}

bool TransferApiUtil::AddUploadShareBytes(quint64 bytes, const QString& serverFilePath, bool isAdd,
                                          std::atomic<quint64>& callCount) {
    const quint64 limit = APISettings::sharedInstance().maxShareBytes();
    if (limit == 0) return true;
    quint64 counted = callCount.load();
    if (!isAdd) {
        if (bytes <= limit) return true;
        QString ownerType = QStringLiteral("");  // never null: null names the session's own type
        if (GetOwnerUserType(serverFilePath, &ownerType) != KespNoError || IsPaidUser(QString()) ||
            IsPaidUser(ownerType))
            return true;
        callCount.store(1);
        return true;
    }
    for (;;) {
        if (counted == 0) return true;  // not counting
        if (counted <= limit) {
            if (callCount.compare_exchange_weak(counted, counted + bytes)) return true;
            continue;
        }
        // Past the limit: one part restarts the count and asks.
        if (callCount.compare_exchange_weak(counted, 1)) break;
    }
    if (IsPaidUser(QString())) {
        callCount.store(0);
        return true;
    }
    return ask(text("MaxShareBytes", {counted >> 20}), PaidDialogStyle::UpgradeOK);
}
