// The share family: the account's shares and publishes on the service, and
// the client's share list (ShareTaskController.h) kept in step with them.
// Its pages are the emulator's share family (service/pages/SharePages.cpp).
#include "TransferApiUtil.h"

#include "FileNameOfCharacterMapping.h"
#include "ManageDebugLog.h"
#include "ReplyColumns.h"
#include "ResultCode.h"
#include "ServiceCall.h"
#include "ShareTaskController.h"

#include <LoadString.h>

namespace {

// Compared without regard to case, so "all_members" marks a publish as well. Users that are empty
// or hold any other text make the entry a share.
const QString kPublishUsers = QStringLiteral("ALL_MEMBERS");

// Names and paths pass through this one map in both directions: to the service's form before a
// request, and back to the local form when a reply is read.
const FileNameOfCharacterMapping& mapping() { return FileNameOfCharacterMapping::shareFileNameMap(); }

// EncodeURL gives null back for null, so a null text is made empty first and the result is never
// null. "a&b" becomes "a%26b", which keeps the "&" from starting a new key in the address.
QString escaped(const QString& text) { return TransferApiUtil::EncodeURL(text.isNull() ? QStringLiteral("") : text); }
// The name is mapped first and escaped second. The other way round, the mapping would work on
// "%20" and the like, and characters it puts in would reach the address unescaped.
QString escapedName(const QString& name) { return escaped(mapping().mappingSvcName(name)); }
// The slashes of the mapped path are escaped too, since the path travels as one value of the
// query: a mapped "/a/b" goes out as "%2Fa%2Fb".
QString escapedPath(const QString& path) { return escaped(mapping().mappingSvcPath(path, false)); }

// A share's users name the people it goes to; a publish's are "ALL_MEMBERS".
bool isShareUsers(const QString& users) { return users.compare(kPublishUsers, Qt::CaseInsensitive) != 0; }

// The three debug-log lines of a status a call does not expect (the log
// masks the session id and the share password in the address).
void logUnexpectedStatus(const QString& call, const ServiceReply& reply) {
    ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("Unexpected error:") + call);
    ManageDebugLog::shareManageDebugLog().AddLog(reply.address());
    ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("Unexpected error: ") + reply.text());
}

// Entry i of the list page.
std::shared_ptr<ShareDetailInfo> listedShare(ReplyColumns& c, qsizetype i) {
    auto share = std::make_shared<ShareDetailInfo>();
    share->setShareID(c.unsignedNumber("RETURN_SHAREID", i));
    // Names, descriptions, the folder path and the filters are mapped back to the local form. The
    // password, the times and the users are taken as the page gives them.
    share->setName(mapping().mappingLocalName(c.text("RETURN_SHARENAME", i)));
    share->setDescription(mapping().mappingLocalName(c.text("RETURN_SHAREDESCR", i)));
    share->setPassword(c.text("RETURN_SHAREPASSWORD", i));
    share->setVisitNum(c.unsignedNumber("RETURN_VISITNUM", i));
    share->setCreateTime(c.text("RETURN_CREATETIME", i));
    share->setModifyTime(c.text("RETURN_MODIFYTIME", i));
    share->setUsers(c.text("RETURN_USERS", i));
    share->setCatID(c.signedNumber("RETURN_CATID", i));
    share->setSubCatID(c.signedNumber("RETURN_SUBCATID", i));
    share->setPricePerfile(c.real("RETURN_PRICEPERFILE", i));
    share->setFolderID(c.unsignedNumber("RETURN_OBJID", i));
    share->setFolderTypeID(c.unsignedNumber("RETURN_OBJTYPEID", i));
    // The permission is kept as a float, and EditShare writes it back with two decimals, so 6.5
    // goes out as "6.50".
    share->setPermission(float(c.real("RETURN_PERMISSIONID", i)));
    share->setAccessTimes(c.unsignedNumber("RETURN_ACCESSTIMES", i));
    share->setFolderPath(mapping().mappingLocal(c.text("RETURN_OBJPATH", i)));
    share->setShareFilterPath(mapping().mappingLocal(c.text("RETURN_FILTERS", i)));
    // "Y" and "y" both mean searchable. An empty or different text reads as not searchable.
    share->setIsSearchable(c.text("RETURN_SEARCHABLE", i).compare(QStringLiteral("Y"), Qt::CaseInsensitive) == 0);
    // This reads the users back from the share, so it has to come after setUsers. Before it, the
    // kind would be judged from users not yet filled in.
    share->setIsShare(isShareUsers(share->users()));
    share->setIsSendChangeNotification(c.text("RETURN_SHARECHANGENOTIFICATION", i) == QStringLiteral("1"));
    return share;
}

// The value of a details page's key; "" when the reply lacks it.
QString detail(const ServiceReply& reply, const char* key) {
    // An empty text converts to 0 in Qt's number conversions, so a number missing from the reply
    // is stored as 0 and a missing text as an empty one.
    const QString value = reply.value(key);
    return value.isNull() ? QStringLiteral("") : value;
}

// The placeholders are filled by position from the list in EditShare, where numbers too are
// already texts. A new key needs its value at the same position in that list, or the values after
// it move to the wrong keys.
const QString kEditShareFormat = QStringLiteral(
    "/api/Share/EditShare.aspx?sesID=%@&shareID=%qu&shareName=%@&shareDescr=%@&sharepassword=%@&searchable=%@"
    "&users=%@&catID=%lld&subCatID=%lld&pricePerFile=%f&permissionID=%.2f&isShareToAllMembers=%@&folderPath=%@"
    "&SendChgNotification=%@");

}  // namespace

// The entries are appended and the array is not cleared, so a second call with the same array adds
// the account's shares again. An account without shares gives KespNoError and no new entries. The
// client's own share list is not touched here.
quint64 TransferApiUtil::GetShareTasks(ShareDetailInfoArray* outArray) {
    if (!outArray) return KespParameterError;
    return ServiceCall(QStringLiteral("/api/Share/GetShareListDetail.aspx?sesID=%@"), {ServiceCall::sessionID})
        .logsUnexpected(QStringLiteral("GetShareTasks"))
        .run([outArray](const ServiceReply& reply) {
            ReplyColumns columns(reply.text());
            // The ID column decides how many entries there are. The other columns are then read at
            // the same index, so entry 2 takes the third value of each.
            const qsizetype count = columns.count("RETURN_SHAREID");
            for (qsizetype i = 0; i < count; ++i) outArray->append(listedShare(columns, i));
            return KespNoError;
        });
}

// Creates or changes a share or a publish on the service, then brings the client's list in line
// with it. Both cases use the same page and differ in the list step at the end. After success info
// carries the ID from the reply. After a refusal the list is as before, and info changes in one
// case: with UserNotExist it holds the recipients the service refused.
quint64 TransferApiUtil::EditShare(ShareDetailInfo* info) {
    if (!info) return KespParameterError;
    ShareTaskController& list = shareTaskController();
    const ShareDetailInfo share(*info);  // the values as they are now, read once
    // Decided before the request, while the share still has its old ID. An ID of 0 is new, and so
    // is one the list does not hold under the same kind: 42 missing from the list still goes out
    // as shareID=42, but its answer is added to the list, not edited in it.
    const bool isNew = share.shareID() == 0 || !list.FindShareByID(share.shareID(), share.isShare());

    // What is shared: a folder by id, or files by their ids, or neither (an
    // edit); then the group switch and the left-out folders.
    QString tail;
    // The folder comes first: with a folder ID set, file IDs are not sent even if the share has
    // them.
    if (share.folderID() != 0)
        tail += QStringLiteral("&folderID=") + QString::number(share.folderID());
    else if (!share.fileIDs().isEmpty())
        tail += QStringLiteral("&FileIDs=") + escaped(share.fileIDs());
    // The group is one text of the string tables; with no such text no share
    // goes to the group (an empty text would match every share without users).
    const QString groupUsers = LoadString::GetValueByKey(QStringLiteral("ShareGroupUser"), QStringLiteral(""));
    if (!groupUsers.isEmpty() && share.users().compare(groupUsers, Qt::CaseInsensitive) == 0)
        tail += QStringLiteral("&shareToGroup=Y");
    // The key goes out even when no folder is left out, as "&filters=" with nothing after it.
    tail += QStringLiteral("&filters=") + escaped(share.shareFilterPath());

    // Numbers are written locale-free ("6.50", never "6,50").
    const ServiceCall call =
        ServiceCall(
            kEditShareFormat,
            {ServiceCall::sessionID, QString::number(share.shareID()), escapedName(share.name()),
             escaped(share.description()), escaped(share.password()),
             escaped(share.isSearchable() ? QStringLiteral("Y") : QStringLiteral("N")), escaped(share.users()),
             QString::number(share.catID()), QString::number(share.subCatID()),
             QString::number(share.pricePerfile(), 'f', 6), QString::number(double(share.permission()), 'f', 2),
             escaped(share.isShare() ? QStringLiteral("N") : QStringLiteral("Y")), escapedPath(share.folderPath()),
             escaped(share.isSendChangeNotification() ? QStringLiteral("true") : QStringLiteral("false"))})
            .append(tail)
            .logsUnexpected(QStringLiteral("EditShare"));

    quint64 newID = 0;
    const quint64 code = call.run(
        [&newID](const ServiceReply& reply) {
            newID = reply.value("RETURN_SHAREID").toULongLong();
            return KespNoError;
        },
        [info](const ServiceReply& reply) -> quint64 {
            // These numbers have their meaning on this page alone. "2" is an unexpected reply
            // here, a missing file in SendShareNotification and a file error in DeleteShare, so
            // the mappings can't be shared. A status not named here becomes KespNetError.
            const QString& status = reply.status();
            if (status == QStringLiteral("2")) {
                logUnexpectedStatus(QStringLiteral("EditShare"), reply);
                return KespUnexpectedReply;
            }
            if (status == QStringLiteral("18")) return KespNegativeCash;
            if (status == QStringLiteral("3")) return KespDuplicatedName;
            if (status == QStringLiteral("4")) return KespParameterError;
            if (status == QStringLiteral("5")) return KespFileError;
            if (status == QStringLiteral("6")) {
                // The refused recipients are written to the caller's object, not to the copy the
                // request was built from, because the caller reads them after UserNotExist. The
                // text is empty if the reply names none.
                info->setRetUsers(detail(reply, "RETURN_INVALIDRECIPIENT"));
                return UserNotExist;
            }
            return KespNetError;
        });
    // A failed request ends here, before the list or the ID is touched, so the client goes on
    // showing what it had before the call.
    if (code != KespNoError) return code;

    // The list changes after the request, outside the session's gate.
    info->setShareID(newID);
    // The list gets an object of its own, since info stays with the caller and may change later.
    // It is copied after setShareID so that it carries the new ID: a share sent with ID 0 and
    // answered with 57 enters the list as 57.
    auto stored = std::make_shared<ShareDetailInfo>();
    ShareTaskController::CopyShare(stored.get(), info);
    if (isNew)
        list.AddShare(stored, stored->isShare(), true);
    else
        list.EditShare(newID, stored, share.isShare(), true);
    return KespNoError;
}

// Changes nothing in the client's list or in a share object; the result code is all the caller
// gets.
quint64 TransferApiUtil::SendShareNotification(quint64 shareID) {
    return ServiceCall(QStringLiteral("/api/Share/SendShareNotification.aspx?sesID=%@&shareID=%qu"),
                       {ServiceCall::sessionID, QString::number(shareID)})
        .logsUnexpected(QStringLiteral("SendShareNotification"))
        .run([](const ServiceReply&) { return KespNoError; },
             [](const ServiceReply& reply) -> quint64 {
                 // Returned without a log entry, as an answer the call knows. Other refusals are
                 // logged with their address and text.
                 if (reply.status() == QStringLiteral("2")) return KespFileNotExist;
                 logUnexpectedStatus(QStringLiteral("SendShareNotification"), reply);
                 return KespUnexpectedReply;
             });
}

// Overwrites the fields it reads. A key missing from the reply sets its field to an empty text, 0
// or false and does not keep the old value, so info should not hold unsaved edits.
quint64 TransferApiUtil::GetShareDetails(quint64 shareID, ShareDetailInfo* info) {
    if (!info) return KespParameterError;
    // A read: a reply without a status reads as one with status 0.
    return ServiceCall(QStringLiteral("/api/share/getsharedetails.aspx?sesID=%@&ShareID=%qu"),
                       {ServiceCall::sessionID, QString::number(shareID)})
        .readsMissingStatusAs(KespNoError)
        .run([info](const ServiceReply& reply) {
            // Read once, because the text fills the users and also decides between share and
            // publish below.
            const QString users = detail(reply, "RETURN_USERS");
            info->setShareID(detail(reply, "RETURN_SHAREID").toULongLong());
            info->setName(mapping().mappingLocalName(detail(reply, "RETURN_SHARENAME")));
            info->setDescription(mapping().mappingLocalName(detail(reply, "RETURN_SHAREDESCR")));
            info->setPassword(detail(reply, "RETURN_SHAREPASSWORD"));
            info->setVisitNum(detail(reply, "RETURN_VISITNUM").toULongLong());
            info->setCreateTime(detail(reply, "RETURN_CREATETIME"));
            info->setModifyTime(detail(reply, "RETURN_MODIFYTIME"));
            info->setUsers(users);
            info->setCatID(detail(reply, "RETURN_CATID").toLongLong());
            info->setSubCatID(detail(reply, "RETURN_SUBCATID").toLongLong());
            info->setPricePerfile(detail(reply, "RETURN_PRICEPERFILE").toDouble());
            // This page names some values differently from the list page: RETURN_FOLDERID and
            // RETURN_FOLDERPATH here are RETURN_OBJID and RETURN_OBJPATH there, and
            // RETURN_SHARECHGNOTIFICATION is RETURN_SHARECHANGENOTIFICATION. The folder's type is
            // RETURN_OBJTYPEID on both. Keys can't be copied from one reader to the other
            // unchecked.
            info->setFolderID(detail(reply, "RETURN_FOLDERID").toULongLong());
            info->setFolderTypeID(detail(reply, "RETURN_OBJTYPEID").toULongLong());
            info->setPermission(detail(reply, "RETURN_PERMISSIONID").toFloat());
            info->setAccessTimes(detail(reply, "RETURN_ACCESSTIMES").toULongLong());
            info->setFolderPath(mapping().mappingLocal(detail(reply, "RETURN_FOLDERPATH")));
            info->setIsSearchable(
                detail(reply, "RETURN_SEARCHABLE").compare(QStringLiteral("Y"), Qt::CaseInsensitive) == 0);
            info->setIsShare(isShareUsers(users));
            info->setIsSendChangeNotification(detail(reply, "RETURN_SHARECHGNOTIFICATION") == QStringLiteral("1"));
            info->setShareFilterPath(mapping().mappingLocal(detail(reply, "RETURN_FILTERS")));
            return KespNoError;
        });
}

// Adds the password, the notification switch and the users to an object that already describes the
// share. The other fields stay as they are, the share-or-publish flag included.
quint64 TransferApiUtil::GetShareMoreInfo(quint64 shareID, ShareDetailInfo* info) {
    if (!info) return KespParameterError;
    return ServiceCall(QStringLiteral("/api/Share/GetShareMoreInfo.aspx?sesID=%@&shareID=%qu"),
                       {ServiceCall::sessionID, QString::number(shareID)})
        .readsMissingStatusAs(KespNoError)
        .run([info](const ServiceReply& reply) {
            info->setPassword(detail(reply, "RETURN_SHAREPASSWORD"));
            info->setIsSendChangeNotification(detail(reply, "RETURN_SHARECHGNOTIFICATION") == QStringLiteral("1"));
            info->setUsers(detail(reply, "RETURN_USERS"));
            return KespNoError;
        });
}

// The service is asked first and the list follows. If the request fails, the entry stays in the
// list, since the share may still exist on the service.
quint64 TransferApiUtil::DeleteShare(quint64 shareID) {
    const quint64 code = ServiceCall(QStringLiteral("/api/Share/DeleteShare.aspx?sesID=%@&shareID=%qu"),
                                     {ServiceCall::sessionID, QString::number(shareID)})
                             .logsUnexpected(QStringLiteral("DeleteShare"))
                             .run([](const ServiceReply&) { return KespNoError; },
                                  [](const ServiceReply& reply) -> quint64 {
                                      if (reply.status() == QStringLiteral("2")) return KespFileError;
                                      if (reply.status() == QStringLiteral("18")) return KespNegativeCash;
                                      return KespUnexpectedReply;
                                  });
    if (code != KespNoError) return code;
    // The delegate hears 1015 from the list that held it.
    ShareTaskController& list = shareTaskController();
    // The caller passes an ID without its kind, so it is removed from the shares and then from the
    // publishes.
    list.DeleteShareByID(shareID, true, true);
    list.DeleteShareByID(shareID, false, true);
    return KespNoError;
}
