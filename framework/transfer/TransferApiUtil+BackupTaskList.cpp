// Posting a backup task list: the list is the whole body of a request sent
// the way an upload part is (CurlWrapper::UploadFile), on the common road of
// the backup-task calls (status 1: log on again and send it once more, with
// the new session id in the address).
#include "UploadParameter.h"

#include <CurlWrapper.h>
#include <ResultCode.h>
#include <ServiceCall.h>
#include <TransferApiUtil.h>

quint64 TransferApiUtil::UploadTaskList(const QString& taskList) {
    if (taskList.isEmpty()) return KespParameterError;
    const QByteArray body = taskList.toUtf8();
    return ServiceCall(QStringLiteral("/api/Backup/NewEditBackupTask.aspx?sesID=%@"), {ServiceCall::sessionID})
        .sentBy([&body](const QString& address) {
            UploadParameter params;
            params.setHeader(QStringLiteral("Content-Type: application/x-www-form-urlencoded"));
            params.setData(body);
            return CurlWrapper::UploadFile(address, params);
        })
        .run([](const ServiceReply&) { return KespNoError; });
}
