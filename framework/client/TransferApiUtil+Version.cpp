// File versions and the recycle bin: a file's versions, the rollback to one
// of them, and the restore of deleted items. Their pages are in the emulator's
// file-operation family (service/pages/FileOpPages.cpp).
#include "TransferApiUtil.h"

#include "ItemChangeSupport.h"
#include "ResultCode.h"
#include "ServiceCall.h"

#include <Functions.h>

namespace {

// The values of one version, in the order callers read them.
const char* const kVersionKeys[] = {
    "RETURN_VERSIONID",  "RETURN_FILEID",     "RETURN_FILESIZE",   "RETURN_FILENAME",     "RETURN_FILEPATH",
    "RETURN_MODIFYTIME", "RETURN_CREATETIME", "RETURN_MODIFYUSER", "RETURN_PERMISSIONID", "RETURN_MD5CODE"};

}  // namespace

bool TransferApiUtil::getHistoryFileArray(const QString& reply, QStringList& historyArray) {
    if (reply.isEmpty()) return false;
    QStringList status;
    qsizetype at = Functions::FindValueByKey(QStringLiteral("RETURN_STATUS"), reply, 0, status);
    if (at < 0) return false;
    // Key after key, each after the value before it; the first key missing
    // ends the list (a version cut short leaves its first values).
    for (;;) {
        for (const char* key : kVersionKeys) {
            at = Functions::FindValueByKey(QLatin1String(key), reply, at, historyArray);
            if (at < 0) return true;
        }
    }
}

quint64 TransferApiUtil::GetFileHistory(const QString& filePath, QStringList& historyArray) {
    if (filePath.isEmpty()) return KespParameterError;
    // The versions a reply holds are taken whatever its status.
    const ServiceCall::Reading read = [&historyArray](const ServiceReply& reply) {
        getHistoryFileArray(reply.text(), historyArray);
        return reply.statusCode();
    };
    return ServiceCall(QStringLiteral("/api/file/GetArchiveFiles.aspx?sesID=%@&filePath=%@"),
                       {ServiceCall::sessionID, vlm::items::pathValue(filePath)})
        .run(read, read);
}

quint64 TransferApiUtil::rollbackFileHistory(const QString& filePath, quint64 fileID) {
    if (filePath.isEmpty()) return KespParameterError;
    return ServiceCall(QStringLiteral("/api/file/RollBack.aspx?sesID=%@&filePath=%@&verFileID=%@"),
                       {ServiceCall::sessionID, vlm::items::pathValue(filePath), QString::number(fileID)})
        .run([](const ServiceReply&) { return KespNoError; });
}

quint64 TransferApiUtil::restoreFile(const QString& idList, bool bFolder, const QString& overWrite) {
    const QString tail = (bFolder ? QStringLiteral("&folderIDs=") : QStringLiteral("&fileIDs=")) +
                         vlm::items::textValue(idList) + QStringLiteral("&overWrite=") +
                         vlm::items::textValue(overWrite);
    return ServiceCall(QStringLiteral("/api/file/RestoreFileFolder.aspx?sesID=%@"), {ServiceCall::sessionID})
        .append(tail)
        .run([](const ServiceReply&) { return KespNoError; });
}
