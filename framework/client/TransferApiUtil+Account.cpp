// The account family: the account's space, money and counters. Its page is
// answered by the emulator's session family for now.
#include "TransferApiUtil.h"

#include "AccountBalance.h"
#include "Functions.h"
#include "ResultCode.h"
#include "ServiceCall.h"

quint64 TransferApiUtil::GetAccountBalance(AccountBalance& balance) {
    return ServiceCall(QStringLiteral("/api/secure/accountBalance.aspx?sesID=%@&action=refresh"),
                       {ServiceCall::sessionID})
        .run([&balance](const ServiceReply& reply) {
            TransferApiUtil& self = shareTransferApiUtil();
            balance.setMaxSpace(reply.number("RETURN_MAXSPACE"));
            balance.setFileSpaceUsed(reply.number("RETURN_FILESPACEUSED"));
            balance.setMsgSpaceUsed(reply.number("RETURN_MSGSPACEUSED"));
            balance.setMaxDownloadBytes(reply.number("RETURN_MAXDOWNLOADBYTES"));
            balance.setDownloadBytesUsed(reply.number("RETURN_USEDDOWNLOADBYTES"));
            balance.setLastLogonDate(Functions::dateFromSvrString(reply.value("RETURN_LASTLOGONDATE")));
            balance.setLogonTimes(reply.number("RETURN_TOTALLOGONTIMES"));
            balance.setShareLogonTimes(reply.number("RETURN_TOTALSHARELOGONTIMES"));
            balance.setNumFiles(reply.number("RETURN_TOTALFILES"));
            balance.setNumEmails(reply.number("RETURN_TOTALMSGS"));
            balance.setPoints(reply.number("RETURN_TOTALPOINTS"));
            balance.setCashBalance(reply.value("RETURN_CASHBALANCE").toDouble());
            balance.setSvcCouponBalance(reply.value("RETURN_SVCCOUPONBALANCE").toDouble());
            balance.setProdCouponBalance(reply.value("RETURN_PRODCOUPONBALANCE").toDouble());
            balance.setCreditLine(reply.value("RETURN_CREDITLINE").toDouble());
            const double maxSubItems = reply.value("RETURN_MAXSUBITEMS").toDouble();
            balance.setLimitUploadNumber(maxSubItems > 0 ? static_cast<quint64>(maxSubItems) : 0);
            const QString userType = reply.value("RETURN_USERTYPE");
            balance.setUserType(userType);
            self.setUserType(userType);
            balance.setStrMaxSpaceDescr(reply.value("RETURN_MAXSPACE_DESCR"));
            balance.setStrUseMaxSpaceDescr(reply.value("RETURN_USEDMAXSPACE_DESCR"));
            balance.setStrMaxDownloadBytesDescr(reply.value("RETURN_MAXDOWNLOADBYTES_DESCR"));
            balance.setStrUseMaxDownloadBytesDescr(reply.value("RETURN_USEDDOWNLOADBYTES_DESCR"));
            self.setShowHideFolder(reply.flag("RETURN_SHOWHIDDENITEM"));
            self.setKeepFileVersion(reply.flag("RETURN_KEEPFILEVERSION"));
            self.setDeleteToTrash(reply.flag("RETURN_DELETEFILETOTRASHFOLDER"));
            self.setFileVersionNum(reply.number("RETURN_FILEVERSIONNUM"));
            return KespNoError;
        });
}
