// File operations on the service: for now the owner's account type of a
// server path and the paid-plan test of an account type, which the download
// quotas need. Their pages are the emulator's file-operation family
// (service/pages/FileOpPages.cpp).
#include "TransferApiUtil.h"

#include "ResultCode.h"
#include "ServiceCall.h"

#include <FileNameOfCharacterMapping.h>
#include <Functions.h>

quint64 TransferApiUtil::GetOwnerUserType(const QString& path, QString* outType) {
    TransferApiUtil& self = shareTransferApiUtil();
    const QString ownType = self.userType();
    if (!outType || path.isEmpty() || ownType.isEmpty()) return KespParameterError;
    if (!Functions::IsSharePath(path)) {
        *outType = ownType;
        return KespNoError;
    }
    const QString serverPath = EncodeURL(FileNameOfCharacterMapping::shareFileNameMap().mappingSvcPath(path, false));
    return ServiceCall(QStringLiteral("/api/file/GetOwnerUserType.aspx?sesID=%@&path=%@"),
                       {ServiceCall::sessionID, serverPath})
        .readsMissingStatusAs(KespUnexpectedReply)
        .logsUnexpected(QStringLiteral("GetOwnerUserType"))
        .run([outType](const ServiceReply& reply) {
            const QString type = reply.value("RETURN_USERTYPE");
            if (!type.isNull()) *outType = type;
            return KespNoError;
        });
}

bool TransferApiUtil::IsPaidUser(const QString& userType) {
    const QString type = userType.isNull() ? shareTransferApiUtil().userType() : userType;
    for (const char* paid : {"P", "I", "L", "V"})
        if (type.compare(QLatin1String(paid), Qt::CaseInsensitive) == 0) return true;
    return false;
}
