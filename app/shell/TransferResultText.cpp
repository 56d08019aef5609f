/*
 * Maps the code a transfer ended with to the text a user reads. ofCode makes the choice in one
 * switch and answers nullopt for a code without a case. reasonOf looks in the result-code table
 * first, then asks ofCode, and ends at stringWithReturnCode, so it has a string to return on every
 * path.
 */
#include "shell/TransferResultText.h"

#include <LoadString.h>
#include <ResultCode.h>
#include <TransferApiUtil.h>

#include <algorithm>
#include <iterator>

namespace TransferResultText {

namespace {

// Keys and defaults are read as Latin-1, so literals passed here must stay within that set.
QString text(const char* key, const char* defaultValue) {
    return LoadString::GetValueByKey(QString::fromLatin1(key), QString::fromLatin1(defaultValue));
}

}  // namespace

std::optional<QString> ofCode(quint64 code, bool bUpload) {
    switch (code) {
        case KespNotLogon:
            return text("notLogon", "Not Logon");
        case KespNetError:
            return text("netError", "Net Error");
        case KespFileError:
            return text("KespFileError", "File Error");
        case KespInvalidpath:
            // The one code whose text depends on the direction: an upload and a download use
            // different keys.
            return bUpload ? text("stringInvalidPath", "") : text("stringInvalidDownloadPath", "");
        case KespPermissionDenied:
        case KespNoDownloadBytesShare:
        case KespDownloadPaidFile:
        case KespPartFileInTheWay:
        case KespListingUnsettled:
        case KespPartRecordNotStored:
            // These codes share the general message of stringWithReturnCode; a new code with a
            // message there can join this group.
            return TransferApiUtil::stringWithReturnCode(code);
        case KespNoSpace:
            return text("KespNoSpace", "No Space");
        case KespEncryNoPassword:
            return text("encryptNoPassword", "");
        case KespNotEnoughBalance:
            return text("notEnoughCashBalance", "");
        case KespNegativeCash:
            return text("negativeCashBalance", "Negative Cash Balance");
        case KespNegativeBalanceOfShare:
            return text("negativeBalanceofShare", "");
        case KespSubItemLimitation:
        case KespServerFileMOdifyed:
            return text("subItemLimitation", "");
        case KespFreeSubItemLimit:
            return text("serverFileModified", "");
        case KespInvalidFileName:
        case KespInvalidFolderName:
            return text("msgFileNameError", "");
        case KespFileLockedByOther:
            return text("LockFileByOtherInTaskList", "");
        case KespLocalFileModified:
            return text("LocalFileBeenModified", "");
        case KespTaskFileNotExist:
            return text("fileNotExist", "");
        case KespTaskNoDownloadBytes:
            return text("noDownLoadBytes", "No Download Bytes");
        default:
            // Nullopt differs from an empty text: it tells the caller that no case matched, and
            // reasonOf relies on that to go on to its fallback.
            return std::nullopt;
    }
}

QString reasonOf(quint64 code, bool bUpload) {
    const bool ownText = std::any_of(std::begin(kResultCodeKeys), std::end(kResultCodeKeys),
                                     [code](const ResultCodeKey& row) { return row.code == code; });
    if (!ownText)
        if (std::optional<QString> text = ofCode(code, bUpload)) return *text;
    // Reached in two cases: the code has a row in the table, or ofCode had no case for it.
    return TransferApiUtil::stringWithReturnCode(code);
}

}  // namespace TransferResultText
