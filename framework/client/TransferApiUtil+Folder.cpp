// The folder family: the listing of a server folder, a folder's details, and
// making, renaming and describing folders. Its pages are the emulator's
// folder family (service/pages/FolderPages.cpp).
#include "TransferApiUtil.h"

#include "APISettings.h"
#include "FileNameOfCharacterMapping.h"
#include "Functions.h"
#include "ItemChangeSupport.h"
#include "ManageDebugLog.h"
#include "NSString+ServerPath.h"
#include "PathDetailInfo.h"
#include "PathInfo.h"
#include "PathTreeController.h"
#include "ResultCode.h"
#include "ServiceCall.h"

#include <QStringList>

#include <mutex>

namespace {

// Both path overloads fill this in order: session, parent path, the recursive flag as 1 or 0,
// fetch mode, fetch number. The argument lists they build must keep that order, since nothing but
// position ties a value to its parameter.
const QString kListFormat = QStringLiteral(
    "/api/file/GetFolderFileList.aspx?sesID=%@&parentPath=%@&recursive=%d&fetchMethod=%d&fetchNumber=%d&newReturn=1");
const QString kListFailure = QStringLiteral("GetSubFileFolderList error:%1");
const QString kGzipFlag = QStringLiteral("&velmorazip=true");

// The compressed reply when the service allows it.
QString gzipTail() { return APISettings::shareSettings().bSupportGZip() ? kGzipFlag : QString(); }

// The digits at [at, at + count) as a number; -1 when one is no digit.
int digitsAt(const QString& text, qsizetype at, int count) {
    // The caller must make sure that at + count stays inside the text, because at() does no
    // growing or clipping. With at most four digits the value cannot overflow: "2024" builds up as
    // 2, 20, 202, 2024.
    int value = 0;
    for (int k = 0; k < count; ++k) {
        const char16_t c = text.at(at + k).unicode();
        if (c < u'0' || c > u'9') return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// A server date (UTC). Listings carry two per item: the service's own form
// "MM/dd/yyyy HH:mm:ss" is read directly; anything else goes the long way,
// through the ISO text, with the same result.
QDateTime isoDate(const QString& serverDate) {
    // The length test must stand first, as it makes every fixed position read here and below a
    // valid index.
    if (serverDate.size() == 19 && serverDate.at(2) == QLatin1Char('/') && serverDate.at(5) == QLatin1Char('/') &&
        serverDate.at(10) == QLatin1Char(' ') && serverDate.at(13) == QLatin1Char(':') &&
        serverDate.at(16) == QLatin1Char(':')) {
        // Month comes first in the text and year last, while QDate wants year, month, day.
        // "03/07/2024 14:05:09" reads 2024 at 6, 03 at 0 and 07 at 3, which is 7 March 2024.
        const QDate date(digitsAt(serverDate, 6, 4), digitsAt(serverDate, 0, 2), digitsAt(serverDate, 3, 2));
        const QTime time(digitsAt(serverDate, 11, 2), digitsAt(serverDate, 14, 2), digitsAt(serverDate, 17, 2));
        // The year test also catches a failed digitsAt: QDate accepts -1 as a year (1 BCE), so
        // isValid() alone would let it through. A -1 in any other field makes the date or time
        // invalid. Whatever is refused here still gets its chance on the ISO route below.
        if (date.isValid() && time.isValid() && date.year() >= 1000) return QDateTime(date, time, Qt::UTC);
    }
    const QString iso = Functions::ConverToISO8601(serverDate);
    // A text that cannot be converted gives an invalid QDateTime, so the item is kept without a
    // date instead of failing the listing.
    if (iso.isNull()) return QDateTime();
    return QDateTime::fromString(iso, Qt::ISODate);
}

// The signed parse comes first so that a negative number is recognised and becomes 0: "-5" gives
// 0, "42" gives 42. "9223372036854775808" is one past the signed range, so it fails there and is
// read by the unsigned parse.
quint64 unsignedOrZero(const QString& text) {
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (ok) return value > 0 ? quint64(value) : 0;
    return text.toULongLong();  // beyond the signed range, or no number (0)
}

// The items of a listing reply whose status is "0", 14 values each, in
// reply order; a reply cut inside an item is no listing.
quint64 readListing(const ServiceReply& reply, PathInfoArray& outArray) {
    const std::optional<QStringList> values = Functions::GetValueArrayByKeyEx(reply.text());
    // Both refusals come before anything is appended, so a bad reply leaves outArray as it was. 28
    // values make two items and 27 make none at all. An empty list of values passes the test and
    // is a success with no items.
    if (!values || values->size() % 14 != 0) return KespNetError;
    const FileNameOfCharacterMapping& mapping = FileNameOfCharacterMapping::shareFileNameMap();
    // Taken once, so all items of one reply carry the same refresh time.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Items are added behind what outArray already holds; it is not cleared here. A caller that
    // wants only this listing must pass an empty array.
    outArray.reserve(outArray.size() + values->size() / 14);
    for (qsizetype i = 0; i < values->size(); i += 14) {
        // The pointer stays good only while values is left unchanged, and the size test above
        // guarantees that g[0] to g[13] exist.
        const QString* g = values->constData() + i;  // the item's 14 values, read in place
        auto item = std::make_shared<PathInfo>();
        item->setIPathID(g[0].toULongLong());
        item->setName(mapping.mappingLocalName(g[1]));
        // The server's spelling of the path is kept beside the local one set next, because the
        // character mapping changes the text.
        item->setMapPath(g[2]);
        item->setPath(mapping.mappingLocal(g[2]));
        // Exactly "0" marks a folder; any other value, an empty one included, makes the item a
        // file.
        item->setBFolder(g[3] == QStringLiteral("0"));
        item->setISize(unsignedOrZero(g[4]));  // never negative
        item->setIFiles(unsignedOrZero(g[5]));
        item->setIFolders(unsignedOrZero(g[6]));
        item->setModifyTime(isoDate(g[7]));
        item->setCreatedTime(isoDate(g[8]));
        item->setIShareID(g[9].toULongLong());
        item->setPermissionID(g[10].toFloat());
        // Only an exact "N" hides the item, so an empty or unknown value leaves it shown.
        item->setBShow(g[11] != QStringLiteral("N"));
        item->setFileMD5Code(g[12]);
        item->setICreateID(g[13].toULongLong());
        item->setLastRefreshDate(now);
        outArray.append(item);
    }
    return KespNoError;
}

// The service has no paging: a folder larger than the count asked for comes
// cut short. A listing that fills the count (the folder's own record not
// counted) may be such a folder; the debug log says so.
void noteFullListing(const QString& path, int fetchNumber, const PathInfoArray& items) {
    // With 100 asked for, 101 items (the folder and 100 entries) are logged and 100 items are not.
    // A count of zero or less sets no limit to compare with. The size is that of the whole array,
    // so items present before the call count too.
    if (fetchNumber <= 0 || items.size() - 1 < fetchNumber) return;
    ManageDebugLog::shareManageDebugLog().AddLog(
        QStringLiteral("GetSubFileFolderList: %1 filled the %2 entries asked for; the folder may hold more")
            .arg(path)
            .arg(fetchNumber));
}

}  // namespace

// A reply without a status line is no listing: read as an empty folder it
// would make the items look deleted (the road reads it as KespNetError).

quint64 TransferApiUtil::GetSubFileFolderList(const QString& address, bool, bool, PathInfoArray& outArray) {
    // No format is filled here, so the address must already carry the folder and the options of
    // the listing. There is also no fetch number to compare with, hence no noteFullListing. The
    // lambda may hold outArray by reference because run hands back the result code before this
    // method returns.
    return ServiceCall::toAddress(address)
        .withoutReLogon()
        .logsFailure(kListFailure)
        .run([&outArray](const ServiceReply& reply) { return readListing(reply, outArray); });
}

quint64 TransferApiUtil::GetSubFileFolderList(const QString& path, bool isRecursive, int fetchMode, int fetchNumber,
                                              PathInfoArray& outArray) {
    if (path.isEmpty()) return KespParameterError;
    ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("GetSubFileFolderList:%1").arg(path));
    // The name mapping works on the plain characters and so must come before the URL encoding,
    // which would hide them.
    const QString serverPath = EncodeURL(FileNameOfCharacterMapping::shareFileNameMap().mappingSvcPath(path, false));
    const quint64 code =
        ServiceCall(kListFormat, {ServiceCall::sessionID, serverPath, QString::number(isRecursive ? 1 : 0),
                                  QString::number(fetchMode), QString::number(fetchNumber)})
            .append(gzipTail())
            .logsFailure(kListFailure)
            .run([&outArray](const ServiceReply& reply) { return readListing(reply, outArray); });
    // Only a successful listing says anything about the folder's size; after a failure the array
    // may be empty for other reasons.
    if (code == KespNoError) noteFullListing(path, fetchNumber, outArray);
    return code;
}

// Unlike the overload above, this one hands the path over as given, without mappingSvcPath or
// EncodeURL, and turns off the renewed logon.
quint64 TransferApiUtil::GetSubFileFolderList(const QString& path, bool isRecursive, int fetchMode, int fetchNumber,
                                              bool isShare, bool isPublish, quint64 shareID, PathInfoArray& outArray) {
    if (path.isEmpty()) return KespParameterError;
    // The share id is sent when either flag is set, even if it is 0; with both flags off it is
    // ignored.
    const QString shareTail = isShare || isPublish ? QStringLiteral("&shareID=%1").arg(shareID) : QString();
    const quint64 code = ServiceCall(kListFormat, {ServiceCall::sessionID, path, QString::number(isRecursive ? 1 : 0),
                                                   QString::number(fetchMode), QString::number(fetchNumber)})
                             .append(shareTail + gzipTail())
                             .withoutReLogon()
                             .logsFailure(kListFailure)
                             .run([&outArray](const ServiceReply& reply) { return readListing(reply, outArray); });
    if (code == KespNoError) noteFullListing(path, fetchNumber, outArray);
    return code;
}

// ---- Folder details ----

quint64 TransferApiUtil::GetFolderDetailInfo(const QString& path, quint64 shareID, FolderDetailInfo* outInformation) {
    // outInformation is input as well as output: with an empty path, the id it already holds names
    // the folder. At least one of the two must be there, and the null test has to come before
    // pathID() is read.
    if (!outInformation || (path.isEmpty() && outInformation->pathID() == 0)) return KespParameterError;
    QString format = QStringLiteral("/api/file/GetFolderDetail.aspx?sesID=%@");
    QString where;
    if (!path.isEmpty()) {
        // Either branch adds exactly one placeholder, so the two arguments passed below fit both
        // formats. The publish form of the path is decoded first, then mapped to the server's
        // characters, then URL-encoded.
        format += QStringLiteral("&folderPath=%@");
        where = EncodeURL(
            FileNameOfCharacterMapping::shareFileNameMap().mappingSvcPath(Functions::DecodePublishPath(path), false));
    } else {
        format += QStringLiteral("&folderID=%qu");
        where = QString::number(outInformation->pathID());
    }
    // A shareID of 0 means the folder is not reached through a share, and no share parameters are
    // sent.
    const QString shareTail = shareID != 0 ? QStringLiteral("&shareID=%1&share=true").arg(shareID) : QString();
    // The details are written only in the success handler, so after an error status the caller's
    // object still holds what it came in with.
    FolderDetailInfo& detail = *outInformation;
    return ServiceCall(format, {ServiceCall::sessionID, where})
        .append(shareTail)
        .readsMissingStatusAs(KespUnexpectedReply)
        .logsUnexpected(QStringLiteral("GetFolderDetailInfo"))
        .run(
            [&detail](const ServiceReply& reply) {
                const FileNameOfCharacterMapping& mapping = FileNameOfCharacterMapping::shareFileNameMap();
                detail.setPathName(mapping.mappingLocalName(reply.value("RETURN_FOLDERNAME")));
                detail.setStatus(reply.value("RETURN_FOLDERSTATUS"));
                detail.setDescription(reply.value("RETURN_FOLDERDESCR"));
                detail.setCaption(reply.value("RETURN_FOLDERCAPTION"));
                detail.setFullPath(mapping.mappingLocal(reply.value("RETURN_FOLDERPATH")));
                // This replaces the id that may have been used to ask for the folder.
                detail.setPathID(reply.value("RETURN_FOLDERID").toULongLong());
                detail.setPathSize(reply.value("RETURN_FOLDERSIZE").toULongLong());
                detail.setCustomerID(reply.value("RETURN_CUSTOMERID").toULongLong());
                detail.setParentID(reply.value("RETURN_PARENTID").toULongLong());
                detail.setCreatorID(reply.value("RETURN_CREATORID").toULongLong());
                detail.setType(reply.value("RETURN_FOLDERTYPE").toInt());
                detail.setModifyDate(Functions::GetDateFromString(reply.value("RETURN_MODIFYTIME")));
                detail.setCreateDate(Functions::GetDateFromString(reply.value("RETURN_CREATETIME")));
                return KespNoError;
            },
            // The service does not know the folder: an invalid path.
            [](const ServiceReply& reply) {
                // Status 2 gets its own code; other failure statuses go to the caller as their
                // number.
                return reply.status() == QStringLiteral("2") ? quint64(KespInvalidpath) : reply.statusCode();
            });
}

// ---- Making and editing folders ----

namespace {

// AddFolder and EditFolder share this request, and the new name tells them apart: AddFolder sends
// it empty, EditFolder refuses an empty one.
const QString kNewEditFolderFormat = QStringLiteral(
    "/api/file/NewEditFolder.aspx?sesID=%@&folderPath=%@&folderDescr=%@&folderCaption=%@&newFolderName=%@&"
    "checkMaxSubItems=true");

// A status AddFolder does not know is asked again this many times.
constexpr int kAddFolderRetries = 4;

// Guards g_subItemLimitPrompt, which is set and read only under this lock.
std::mutex g_limitPromptLock;
std::function<bool(const QString&, quint64)> g_subItemLimitPrompt;

// Returns a copy, so the prompt runs after the lock is released. Called under the lock, a prompt
// that itself sets a new prompt would deadlock, since std::mutex is not recursive.
std::function<bool(const QString&, quint64)> subItemLimitPrompt() {
    std::lock_guard<std::mutex> g(g_limitPromptLock);
    return g_subItemLimitPrompt;
}

// The record of a folder just made, as a listing would have it.
std::shared_ptr<PathInfo> newFolderRecord(const QString& path, quint64 folderID) {
    // Built from local knowledge, without another request: the name is the last part of the path,
    // the times are this machine's clock in UTC, and the creator is the current customer.
    auto record = std::make_shared<PathInfo>();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    record->setPath(path);
    record->setName(svrLastPathComponent(path));
    record->setBFolder(true);
    record->setIPathID(folderID);
    record->setISize(0);
    record->setModifyTime(now);
    record->setCreatedTime(now);
    record->setPermissionID(7.0f);
    record->setICreateID(TransferApiUtil::shareTransferApiUtil().customerID().toULongLong());
    return record;
}

}  // namespace

// An empty function removes the prompt, and AddFolder then treats the limit as declined. A prompt
// already fetched by a running AddFolder is not affected.
void TransferApiUtil::SetSubItemLimitPrompt(std::function<bool(const QString&, quint64)> prompt) {
    std::lock_guard<std::mutex> g(g_limitPromptLock);
    g_subItemLimitPrompt = std::move(prompt);
}

// Each round of the loop sends one request. The handlers run inside the call and cannot repeat it,
// so they leave their wish in next and the switch after the call acts on it.
quint64 TransferApiUtil::AddFolder(const QString& path, const QString& folderDescription, const QString& folderCaption,
                                   bool isNeedLimitSubItems, quint64* outFolderID) {
    if (path.isEmpty()) return KespParameterError;
    enum class Next { Answer, AskAgain, ItemLimit };
    // The folder's id and the result are apart: an id is never read as a code.
    int retries = 0;
    for (;;) {
        // These three are set afresh each round because the handlers write to them by reference.
        // If run returns a failure without calling the error handler, next is still Answer and the
        // code goes straight to the caller.
        Next next = Next::Answer;
        quint64 folderID = 0;
        quint64 limitCount = 0;
        const quint64 code =
            ServiceCall(kNewEditFolderFormat,
                        {ServiceCall::sessionID, vlm::items::pathValue(path), vlm::items::textValue(folderDescription),
                         vlm::items::textValue(folderCaption), QStringLiteral("")})
                .append(isNeedLimitSubItems ? QStringLiteral("&checkMaxSubItem=true")
                                            : QStringLiteral("&checkMaxSubItem=false"))
                .run(
                    [&folderID](const ServiceReply& reply) {
                        folderID = reply.value("RETURN_FOLDERID").toULongLong();
                        return KespNoError;
                    },
                    [&](const ServiceReply& reply) -> quint64 {
                        const QString& status = reply.status();
                        if (status == QStringLiteral("18")) return KespNegativeCash;
                        if (status == QStringLiteral("10")) return KespNoSpace;
                        if (status == QStringLiteral("7")) return KespPermissionDenied;
                        if (status == QStringLiteral("12")) {
                            next = Next::ItemLimit;
                            limitCount = reply.number("RETURN_MAXSUBITEMSCOUNT");
                            return KespSubItemLimitation;
                        }
                        // Any status not named above lands here and is asked again, so a new
                        // status with a final meaning needs its own line before this one.
                        next = Next::AskAgain;
                        return KespNetError;
                    });
        if (code == KespNoError) {
            TransferApiUtil& self = shareTransferApiUtil();
            // The new id is also left on the shared object, where a later AddFolder overwrites it;
            // outFolderID is the caller's own copy and may be null.
            self.setFileID(folderID);
            if (outFolderID) *outFolderID = folderID;
            PathTreeController& tree = sharePathTreeController();
            // The tree changes only once the service has made the folder, and the test keeps a
            // path already in the tree from being entered twice.
            if (!tree.IsPathExist(path)) tree.AddPath(newFolderRecord(path, folderID), true);
            return KespNoError;
        }
        switch (next) {
            case Next::Answer:
                return code;
            case Next::AskAgain:
                // The count is compared before it is raised: 0, 1, 2 and 3 ask again and 4 gives
                // up, so five requests go out at most for this cause. There is no pause between
                // them, and rounds caused by the prompt do not reset the count.
                if (retries++ < kAddFolderRetries) continue;
                return KespNetError;
            case Next::ItemLimit: {
                // A paid user is never prompted and gets a different code from the one below, so
                // callers can tell the two cases apart.
                if (IsPaidUser(QString())) return KespSubItemLimitation;
                const auto prompt = subItemLimitPrompt();
                // The prompt receives the parent folder, which is the one that is full, and the
                // limit from the reply. True sends the request again, and these rounds have no
                // upper count: they end when the prompt says no or the service answers otherwise.
                // No prompt counts as a no.
                if (prompt && prompt(stringByDeletingSvrLastPathComponent(path), limitCount)) continue;
                return KespFreeSubItemLimit;
            }
        }
    }
}

quint64 TransferApiUtil::EditFolder(const QString& path, const QString& newFolderName, const QString& folderDescription,
                                    const QString& folderCaption) {
    // The name is required even when only the description or caption changes; the caller then
    // passes the present name.
    if (path.isEmpty() || newFolderName.isEmpty()) return KespParameterError;
    const QString oldName = svrLastPathComponent(path);
    // The user is asked last, and only if the name differs in more than case and the path lies in
    // application data. "Docs" to "docs" is renamed without a question. Refusal returns before any
    // request is sent.
    if (newFolderName.compare(oldName, Qt::CaseInsensitive) != 0 && vlm::items::isInApplicationData(path) &&
        !vlm::items::confirmApplicationDataChange(false))
        return KespCancelled;
    return ServiceCall(kNewEditFolderFormat,
                       {ServiceCall::sessionID, vlm::items::pathValue(path), vlm::items::textValue(folderDescription),
                        vlm::items::textValue(folderCaption), vlm::items::nameValue(newFolderName)})
        .run(
            [&](const ServiceReply&) {
                // A change of case only is a rename too: the tree takes the
                // name the service now has.
                if (newFolderName != oldName) sharePathTreeController().RenamePath(path, newFolderName, true);
                return KespNoError;
            },
            [](const ServiceReply& reply) -> quint64 {
                // Unlike AddFolder, nothing is asked again here: a status not listed is
                // KespNetError at once. Status 11, a name already taken, is told apart only in
                // this method.
                const QString& status = reply.status();
                if (status == QStringLiteral("18")) return KespNegativeCash;
                if (status == QStringLiteral("2")) {
                    vlm::items::logUnexpected(QStringLiteral("EditFolder"), reply);
                    return KespUnexpectedReply;
                }
                if (status == QStringLiteral("7")) return KespPermissionDenied;
                if (status == QStringLiteral("11")) return KespDuplicatedName;
                return KespNetError;
            });
}
