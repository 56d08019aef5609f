// Backup tasks kept on the service. The application does not use them; they
// follow the common road (status 1: log on again and repeat).
#include "TransferApiUtil.h"

#include "ResultCode.h"
#include "ServiceCall.h"

// The names arrive as one text and are handed on unsplit. The caller's string is assigned only in
// the success handler.
quint64 TransferApiUtil::getTaskNames(const QString& dbVersion, QString& taskNames) {
    return ServiceCall(QStringLiteral("/api/Backup/GetBAckupTaskName.aspx?sesID=%@&DBVersion=%@"),
                       {ServiceCall::sessionID, EncodeURL(dbVersion)})
        .run([&taskNames](const ServiceReply& reply) {
            taskNames = reply.value("RETURN_TASKNAMES");
            return KespNoError;
        });
}

quint64 TransferApiUtil::getTaskList(const QString& taskName, const QString& localPath, QString& taskListInfo) {
    return ServiceCall(QStringLiteral("/api/backup/getBackupTask.aspx?sesID=%@&taskName=%@&getlocalPath=%@"),
                       {ServiceCall::sessionID, EncodeURL(taskName), EncodeURL(localPath)})
        .run([&taskListInfo](const ServiceReply& reply) {
            // The whole reply text is handed over, not a single field, so reading the tasks out of
            // it is left to the caller.
            taskListInfo = reply.text();
            return KespNoError;
        });
}

quint64 TransferApiUtil::deleteTasks(const QString& taskNames) {
    // An empty list is refused here, before any request, so the page is never asked to delete
    // without a name.
    if (taskNames.isEmpty()) return KespParameterError;
    return ServiceCall(QStringLiteral("/api/backup/DeleteBackupTask.aspx?sesID=%@&taskNames=%@"),
                       {ServiceCall::sessionID, EncodeURL(taskNames)})
        .run([](const ServiceReply&) { return KespNoError; });
}
