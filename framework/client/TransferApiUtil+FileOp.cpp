// Changes and details of server items: file edits, delete, copy and move,
// emptying a folder and the progress of those long operations, file details,
// the owner's account type of a server path and the account-type tests. Their pages are the emulator's file-operation
// family (service/pages/FileOpPages.cpp).
#include "TransferApiUtil.h"

#include "ClientLog.h"
#include "CopyWithoutListing.h"
#include "ItemChangeSupport.h"
#include "OperationProgress.h"
#include "PathTreeController.h"
#include "ResultCode.h"
#include "ServiceCall.h"

#include <FileNameOfCharacterMapping.h>
#include <Functions.h>
#include <LoadString.h>
#include <NSString+ServerPath.h>
#include <PathDetailInfo.h>

#include <climits>
#include <mutex>

namespace {

// Guards the hook below, which one thread may replace while another is finishing a delete.
std::mutex g_shareHookLock;
std::function<void(const QString&)> g_deletedPathShareHook;

// Hands out a copy made under the lock. The caller runs it after the lock is released, so a hook
// may itself call SetDeletedPathShareHook without waiting on a mutex its own thread holds.
std::function<void(const QString&)> deletedPathShareHook() {
    std::lock_guard<std::mutex> g(g_shareHookLock);
    return g_deletedPathShareHook;
}

// The recycle bin of the own storage, a folder of "/" in the tree's form.
QString recycleBinPath() {
    // The stored text uses backslashes, while the tree's paths use slashes: "\Recycle Bin" becomes
    // "/Recycle Bin".
    return LoadString::GetValueByKey(QStringLiteral("recycleRootPath"), QStringLiteral("\\Recycle Bin"))
        .replace(QLatin1Char('\\'), QLatin1Char('/'));
}

// The "&progressID=" of an operation given a progress record.
QString progressTail(OperationProgress* progress) {
    // Without a record the field is left out of the request altogether. EmptyFolder differs: it
    // always sends the field, empty if need be.
    if (!progress) return QString();
    return QStringLiteral("&progressID=") + vlm::items::textValue(progress->GetProgressID());
}

// Where an operation's items lie: the own storage, or one share. Items from
// two places are refused, since the request names one share for all.
class OnePlace {
public:
    // Keeps a reference only, so the tree must outlive this object.
    explicit OnePlace(PathTreeController& tree) : m_tree(tree) {}
    // False when the path lies elsewhere than the items before it.
    bool add(const QString& path) {
        // Only a share path is looked up in the tree; the own storage has the share ID 0.
        const bool isShare = Functions::IsSharePath(path);
        const quint64 shareID = isShare ? m_tree.GetPathShareID(path) : 0;
        // The first item sets the place and is always accepted.
        if (m_empty) {
            m_empty = false;
            m_isShare = isShare;
            m_shareID = shareID;
            return true;
        }
        // Both parts must agree. After an item of share 7, one of share 9 is refused, and so is
        // one of the own storage. Comparing the flag as well keeps a share whose ID came back as 0
        // apart from the own storage. A refused item leaves the recorded place unchanged.
        return isShare == m_isShare && shareID == m_shareID;
    }
    bool isShare() const { return m_isShare; }
    quint64 shareID() const { return m_shareID; }

private:
    PathTreeController& m_tree;
    bool m_empty = true;
    bool m_isShare = false;
    quint64 m_shareID = 0;
};

// Returns the given code unchanged and passes the service's description to the caller if it asked
// for one. Edit, delete, and copy or move each use it with their own code for a locked item.
quint64 lockRefusal(const ServiceReply& reply, QString* lockRet, quint64 code) {
    if (lockRet) *lockRet = reply.value("RETURN_STATUSDESCR");
    return code;
}

// Holds large values at the largest signed number instead of letting them wrap. The value 2^64 - 1
// would otherwise become -1, and a total size of -1 is what GetProgressInformation takes as the
// wish to stop.
qint64 signedValue(quint64 value) { return value > quint64(LLONG_MAX) ? LLONG_MAX : qint64(value); }

}  // namespace

// Replaces the hook set before, so there is one at a time. An empty function switches it off,
// since DeletePaths tests it before use.
void TransferApiUtil::SetDeletedPathShareHook(std::function<void(const QString&)> hook) {
    std::lock_guard<std::mutex> g(g_shareHookLock);
    g_deletedPathShareHook = std::move(hook);
}

// ---- File edits ----

quint64 TransferApiUtil::EditFile(const QString& path, const QString& newFileName, const QString& fileDescription,
                                  const QString& fileCaption, QString* lockRet) {
    // The new name is required even when only the description or caption changes, because the
    // request always carries all three.
    if (path.isEmpty() || newFileName.isEmpty()) return KespParameterError;
    const QString oldName = svrLastPathComponent(path);
    // The question is asked only for a real rename inside the application data. The tests run from
    // left to right, so a change of case or of the texts alone never brings it up, and a refusal
    // leaves before anything is sent.
    if (newFileName.compare(oldName, Qt::CaseInsensitive) != 0 && vlm::items::isInApplicationData(path) &&
        !vlm::items::confirmApplicationDataChange(false))
        return KespCancelled;
    return ServiceCall(QStringLiteral("/api/file/EditFile.aspx?sesID=%@&filePath=%@&fileName=%@&fileDescr=%@&"
                                      "fileCaption=%@"),
                       {ServiceCall::sessionID, vlm::items::pathValue(path), vlm::items::nameValue(newFileName),
                        vlm::items::textValue(fileDescription), vlm::items::textValue(fileCaption)})
        .run(
            [&](const ServiceReply&) {
                // A change of case only is a rename too.
                if (newFileName != oldName) sharePathTreeController().RenamePath(path, newFileName, true);
                return KespNoError;
            },
            [lockRet](const ServiceReply& reply) -> quint64 {
                // The status is compared as text, so a missing one matches none of the cases and
                // ends as KespNetError, as does any number not listed.
                const QString& status = reply.status();
                if (status == QStringLiteral("2")) {
                    vlm::items::logUnexpected(QStringLiteral("EditFile"), reply);
                    return KespUnexpectedReply;
                }
                if (status == QStringLiteral("11")) return KespDuplicatedName;
                if (status == QStringLiteral("18")) return KespNegativeCash;
                // Only this case fills lockRet; for all other results the caller's string stays as
                // it was.
                if (status == QStringLiteral("9")) return lockRefusal(reply, lockRet, KespLockedFileEdit);
                return KespNetError;
            });
}

// ---- Delete ----

quint64 TransferApiUtil::DeletePaths(const QStringList& paths, OperationProgress* deleteProgressbar,
                                     bool isMovetoTrashFolder, QString* lockRet) {
    // Set up before the first check, so that it spans the early returns as well as the request.
    vlm::items::EndsProgress ends(deleteProgressbar);
    if (paths.isEmpty()) return KespParameterError;
    PathTreeController& tree = sharePathTreeController();
    // Remembers that the question was put, so a delete of many such items asks once.
    bool asked = false;
    OnePlace place(tree);
    QStringList folderIDs;
    QStringList fileIDs;
    QStringList deleted;
    for (const QString& path : paths) {
        // One question for the whole delete, at its first such item.
        if (!asked && vlm::items::isInApplicationData(path)) {
            // A refusal cancels the whole delete, including items already gone through. Nothing
            // has been sent yet, because the request follows the loop.
            asked = true;
            if (!vlm::items::confirmApplicationDataChange(true)) return KespCancelled;
        }
        std::shared_ptr<PathInfo> item;
        // A path the tree cannot find is skipped and does not fail the rest: of three paths with
        // one unknown, two are deleted. The request needs the object IDs, which only a found item
        // can give.
        if (tree.FindPath(path, item, false) != KespNoError || !item) continue;
        // Items from two places end the delete before the request, so there is no partial delete
        // to undo.
        if (!place.add(path)) return KespIllegal;
        (item->isFolder() ? folderIDs : fileIDs) << QString::number(item->iPathID());
        // Holds just the items named in the request. The tree update and the hook below work from
        // this list, not from the caller's.
        deleted << path;
    }
    // With every path skipped, both ID lists would be empty, so no request is made.
    if (deleted.isEmpty()) return KespParameterError;

    // Goes to the request as raw text with its own "&" signs. The progress ID in it was already
    // escaped by progressTail.
    const QString tail =
        (isMovetoTrashFolder ? QStringLiteral("&moveTotrashFolder=true") : QStringLiteral("&moveTotrashFolder=false")) +
        progressTail(deleteProgressbar);
    // Folders and files travel in separate lists of object IDs: folders 12 and 15 make "12,15" in
    // one field, and files fill the other.
    const quint64 code =
        ServiceCall(
            QStringLiteral("/api/file/DeletePaths.aspx?sesID=%@&folderID=%@&fileID=%@&share=%@&shareID=%qu&"
                           "newReturn=1"),
            {ServiceCall::sessionID, vlm::items::textValue(folderIDs.join(QLatin1Char(','))),
             vlm::items::textValue(fileIDs.join(QLatin1Char(','))),
             place.isShare() ? QStringLiteral("true") : QStringLiteral("false"), QString::number(place.shareID())})
            .append(tail)
            .run([](const ServiceReply&) { return KespNoError; },
                 [lockRet](const ServiceReply& reply) -> quint64 {
                     // Three statuses get a code of their own here; any other is passed on as
                     // statusCode() gives it.
                     const QString& status = reply.status();
                     if (status == QStringLiteral("2")) return KespFileError;
                     if (status == QStringLiteral("4")) return KespPermissionDenied;
                     if (status == QStringLiteral("80")) return lockRefusal(reply, lockRet, KespLockedItemDelete);
                     return reply.statusCode();
                 });
    // The progress ends as soon as the service has answered, before the local tree is brought up
    // to date.
    ends.now();
    if (code != KespNoError) return code;
    // After the call, outside it: what follows may not repeat the delete.
    // Items of the own storage deleted into the recycle bin stay in it (the
    // bin is a folder of "/"): they are counted into the bin, so that the
    // storage keeps its figure, as the service's does.
    if (isMovetoTrashFolder && !place.isShare())
        tree.RemovePathsInto(deleted, recycleBinPath(), false);
    else
        tree.RemovePaths(deleted, false);
    // Fetched once, so every path of this delete goes to the same hook even if another is set
    // meanwhile. It runs only after a successful delete and after the tree has changed.
    if (const auto hook = deletedPathShareHook())
        for (const QString& path : deleted) hook(path);
    return KespNoError;
}

// ---- Copy and move ----

namespace {

// CopyPaths, with or without the listing of the destination after it.
quint64 copyOrMovePaths(const PathInfoArray& paths, const QString& destinationFolder,
                        OperationProgress* copyProgressbar, bool isCut, QString* lockRet, bool listDestination) {
    // Also covers the calls without a progress record, which pass a null pointer.
    vlm::items::EndsProgress ends(copyProgressbar);
    if (paths.isEmpty() || destinationFolder.isEmpty()) return KespParameterError;
    PathTreeController& tree = TransferApiUtil::sharePathTreeController();
    // The destination has its own share ID in the request, separate from that of the items, so
    // copying between a share and the own storage is possible.
    const quint64 destShareID = Functions::IsSharePath(destinationFolder) ? tree.GetPathShareID(destinationFolder) : 0;
    int destType = 0;
    // Any nonzero code is returned as it is. If the kind of folder is unknown, the encryption test
    // below has nothing to compare, so the copy does not start.
    if (const quint64 code = tree.GetFolderType(destinationFolder, destType)) return code;
    // Folder type 1 is the encrypted one; every other type counts as plain.
    const bool destEncrypted = destType == 1;
    if (destEncrypted) qCDebug(lcClient).noquote() << QStringLiteral("copy paths EncryptedFolder:") + destinationFolder;

    OnePlace place(tree);
    QStringList folders;
    QStringList files;
    for (const std::shared_ptr<PathInfo>& item : paths) {
        // One null entry refuses the whole list, unlike DeletePaths, which skips what it cannot
        // find.
        if (!item) return KespParameterError;
        const QString path = item->path();
        int type = 0;
        // Asked for each item, because a list may mix encrypted and plain sources.
        if (const quint64 code = tree.GetFolderType(path, type)) return code;
        if (type == 1) qCDebug(lcClient).noquote() << QStringLiteral("copy paths EncryptedFolder1:") + path;
        // Encrypted bytes never land among plain ones, nor the other way round.
        if ((type == 1) != destEncrypted) return KespIllegal;
        // Concerns the sources only: they must all come from one place, whatever the destination
        // is.
        if (!place.add(path)) return KespIllegal;
        (item->isFolder() ? folders : files) << vlm::items::pathValue(path);
    }

    // Both formats name the same fields in the same order, so one list of values serves copy and
    // move.
    const QString format =
        isCut ? QStringLiteral(
                    "/api/file/Move.aspx?sesID=%@&destFolderPath=%@&folderpath=%@&filepath=%@&destShareID=%"
                    "qu&srcShareID=%qu&newReturn=1")
              : QStringLiteral(
                    "/api/file/Copy.aspx?sesID=%@&destFolderPath=%@&folderpath=%@&filepath=%@&destShareID=%"
                    "qu&srcShareID=%qu&newReturn=1");
    // The lists are joined by a raw "|" (the separator the request names),
    // each item escaped on its own.
    const quint64 code = ServiceCall(format, {ServiceCall::sessionID, vlm::items::pathValue(destinationFolder),
                                              folders.join(QLatin1Char('|')), files.join(QLatin1Char('|')),
                                              QString::number(destShareID), QString::number(place.shareID())})
                             .append(QStringLiteral("&separator=|") + progressTail(copyProgressbar))
                             .run([](const ServiceReply&) { return KespNoError; },
                                  [lockRet](const ServiceReply& reply) -> quint64 {
                                      // Two different statuses mean a missing permission here, and
                                      // 4 means a failed operation, whereas DeletePaths reads 4 as
                                      // a missing permission. The numbers belong to the page and
                                      // cannot share one table.
                                      const QString& status = reply.status();
                                      if (status == QStringLiteral("2") || status == QStringLiteral("3"))
                                          return KespPermissionDenied;
                                      if (status == QStringLiteral("4")) return KespOperationFailed;
                                      if (status == QStringLiteral("7"))
                                          return lockRefusal(reply, lockRet, KespLockedItemCopyMove);
                                      return reply.statusCode();
                                  });
    // Ends the progress before the listing, which is no part of the operation measured.
    ends.now();
    if (code != KespNoError) return code;
    // After the call, outside it: a lost session met by the listing must not
    // send the copy or move again.
    if (isCut) tree.RemovePathsByPathInfo(paths, true);
    // The copy or move is already done, so its result stands whatever the listing brings. The
    // sources of a move have left the tree by now.
    if (listDestination) tree.RefreshSvrPath(destinationFolder, true);
    return KespNoError;
}

}  // namespace

quint64 TransferApiUtil::CopyPaths(const PathInfoArray& paths, const QString& destinationFolder,
                                   OperationProgress* copyProgressbar, bool isCut, QString* lockRet) {
    // The last argument asks for a fresh listing of the destination, so the new items appear in
    // the tree.
    return copyOrMovePaths(paths, destinationFolder, copyProgressbar, isCut, lockRet, true);
}

quint64 vlm::copyPathsWithoutListing(const PathInfoArray& paths, const QString& destinationFolder, QString* lockRet) {
    // Always a copy, never a move, and without progress. The tree is not refreshed here, so a
    // caller with many copies to make can list the destination once at the end.
    return copyOrMovePaths(paths, destinationFolder, nullptr, false, lockRet, false);
}

// ---- Emptying a folder, operation progress ----

quint64 TransferApiUtil::EmptyFolder(const QString& path, OperationProgress* progressbar) {
    vlm::items::EndsProgress ends(progressbar);
    if (path.isEmpty()) return KespParameterError;
    // The format has a fixed place for this value, so a call without a record sends it empty.
    const QString progressID = progressbar ? vlm::items::textValue(progressbar->GetProgressID()) : QStringLiteral("");
    return ServiceCall(QStringLiteral("/api/file/EmptyFolder.aspx?sesID=%@&folderpath=%@&progressID=%@"),
                       {ServiceCall::sessionID, vlm::items::pathValue(path), progressID})
        .withoutReLogon()
        .run([&path](const ServiceReply&) {
            // The tree is changed inside the handler, unlike in DeletePaths. This request is made
            // without a re-logon, so nothing that happens here can lead to it being sent again.
            sharePathTreeController().EmptyFolder(path, true);
            return KespNoError;
        });
}

quint64 TransferApiUtil::GetProgressInformation(OperationProgress* progress) {
    if (!progress) return KespParameterError;
    // A total of -1 in the record is the caller's wish to stop. It is read before the request,
    // because the figures of the reply overwrite it.
    const bool stop = progress->totalSize() == -1;
    return ServiceCall(QStringLiteral("/api/file/GetProgress.aspx?sesID=%@&progressID=%@"),
                       {ServiceCall::sessionID, vlm::items::textValue(progress->GetProgressID())})
        .append(stop ? QStringLiteral("&action=stop") : QString())
        .withoutReLogon()
        .run([progress](const ServiceReply& reply) {
            // The figures are collected first and handed over in one call, so the record is not
            // updated field by field.
            OperationProgress::Figures f;
            // The total is signed because of its special value -1; signedValue keeps a huge number
            // from turning into it.
            f.totalSize = signedValue(reply.number("RETURN_PROGRESSTOTAL"));
            f.doneSize = reply.number("RETURN_PROGRESSVALUE");
            f.totalFiles = reply.number("RETURN_TOTALFILES");
            f.doneFiles = reply.number("RETURN_DONEFILES");
            f.totalFolders = reply.number("RETURN_TOTALFOLDERS");
            f.doneFolders = reply.number("RETURN_DONEFOLDERS");
            f.estimateTime = reply.value("RETURN_ESTIMATETIME");
            f.operatingFile = reply.value("RETURN_OBJECTNOW");
            progress->applyFigures(f);
            return KespNoError;
        });
}

// ---- Details, account types ----

quint64 TransferApiUtil::GetFileDetailInfo(const QString& path, FileDetailInfo* outInformation, bool* outNoFile) {
    // Cleared before any check, so the flag is defined on every way out, including the parameter
    // error below.
    if (outNoFile) *outNoFile = false;
    if (path.isEmpty() || !outInformation) return KespParameterError;
    FileDetailInfo& detail = *outInformation;
    return ServiceCall(QStringLiteral("/api/file/GetFileDetail.aspx?sesID=%@&filePath=%@"),
                       {ServiceCall::sessionID, vlm::items::pathValue(path)})
        .run(
            [&detail](const ServiceReply& reply) {
                // Names and paths arrive in the service's form. A single name and a full path are
                // mapped back by different methods.
                const FileNameOfCharacterMapping& mapping = FileNameOfCharacterMapping::shareFileNameMap();
                detail.setPathID(reply.value("RETURN_FILEID").toULongLong());
                detail.setCustomerID(reply.value("RETURN_CUSTOMERID").toULongLong());
                detail.setParentID(reply.value("RETURN_PARENTID").toULongLong());
                // A size that is no whole number (-1, text) is unknown, not 0.
                bool sizeKnown = false;
                // "1024" gives 1024 and known; "-1", an empty text or a word gives 0 and unknown.
                // Readers must look at the flag before they take 0 for an empty file.
                const quint64 size = reply.value("RETURN_FILESIZE").trimmed().toULongLong(&sizeKnown);
                detail.setPathSize(sizeKnown ? size : 0);
                detail.setPathSizeKnown(sizeKnown);
                detail.setCreatorID(reply.value("RETURN_CREATORID").toULongLong());
                detail.setPathName(mapping.mappingLocalName(reply.value("RETURN_FILENAME")));
                detail.setCaption(reply.value("RETURN_FILECAPTION"));
                detail.setDescription(reply.value("RETURN_FILEDESCR"));
                detail.setFullPath(mapping.mappingLocal(reply.value("RETURN_FILEPATH")));
                detail.setStatus(reply.value("RETURN_FILESTATUS"));
                // A missing or unreadable number gives 0, and a negative one is raised to 0 before
                // the cast, which would otherwise turn -1 into a huge width.
                detail.setPhotoWidth(quint64(qMax(0, reply.value("RETURN_PHOTOWIDTH").toInt())));
                detail.setPhotoHeight(quint64(qMax(0, reply.value("RETURN_PHOTOHEIGHT").toInt())));
                detail.setPermission(reply.value("RETURN_PERMISSION").toFloat());
                detail.setDownloadPrice(reply.decimal("RETURN_DOWNLOADPRICE"));
                detail.setPublishPrice(reply.decimal("RETURN_PUBLISHPRICE"));
                detail.setModifyDate(Functions::GetDateFromString(reply.value("RETURN_MODIFYTIME")));
                detail.setCreateDate(Functions::GetDateFromString(reply.value("RETURN_CREATETIME")));
                return KespNoError;
            },
            [outNoFile](const ServiceReply& reply) {
                const quint64 code = reply.statusCode();
                // The flag needs both a numeric status and this code, so a garbled reply is not
                // taken as proof that the file is gone.
                if (outNoFile) *outNoFile = reply.hasNumericStatus() && code == KespUnexpectedReply;
                return code;
            });
}

quint64 TransferApiUtil::GetOwnerUserType(const QString& path, QString* outType) {
    TransferApiUtil& self = shareTransferApiUtil();
    const QString ownType = self.userType();
    // The session's own type is required even for a share path, where it is not the answer.
    if (!outType || path.isEmpty() || ownType.isEmpty()) return KespParameterError;
    if (!Functions::IsSharePath(path)) {
        *outType = ownType;
        // Outside a share the owner is the signed-in user, so no request is needed.
        return KespNoError;
    }
    const QString serverPath = EncodeURL(FileNameOfCharacterMapping::shareFileNameMap().mappingSvcPath(path, false));
    return ServiceCall(QStringLiteral("/api/file/GetOwnerUserType.aspx?sesID=%@&path=%@"),
                       {ServiceCall::sessionID, serverPath})
        .readsMissingStatusAs(KespUnexpectedReply)
        .logsUnexpected(QStringLiteral("GetOwnerUserType"))
        .run([outType](const ServiceReply& reply) {
            // A null value leaves the caller's string as it was, while an empty but present one is
            // stored.
            const QString type = reply.value("RETURN_USERTYPE");
            if (!type.isNull()) *outType = type;
            return KespNoError;
        });
}

namespace {

// Compares whole texts without regard to case, so "f" matches "F" but "FG" matches nothing.
bool isOneOf(const QString& type, std::initializer_list<const char*> letters) {
    for (const char* letter : letters)
        if (type.compare(QLatin1String(letter), Qt::CaseInsensitive) == 0) return true;
    return false;
}

// Only a null string stands for the session's type. An empty one is kept and matches no letter,
// whereas stringWithUserType falls back on the session for both.
QString typeOrSessions(const QString& userType) {
    return userType.isNull() ? TransferApiUtil::shareTransferApiUtil().userType() : userType;
}

}  // namespace

bool TransferApiUtil::IsFreeUser(const QString& userType) { return isOneOf(typeOrSessions(userType), {"F", "G", "J"}); }

bool TransferApiUtil::IsGroupAdmin(const QString& userType) {
    const QString type = typeOrSessions(userType);
    // Every type but "V" is decided by its letter alone.
    if (type.compare(QLatin1String("V"), Qt::CaseInsensitive) != 0) return isOneOf(type, {"G", "H", "I"});
    // A vendor administers the group it heads.
    const TransferApiUtil& self = shareTransferApiUtil();
    const QString parent = self.parentID();
    // Without a parent group there is nothing for the vendor to administer.
    if (parent.isEmpty() || parent == QStringLiteral("0")) return false;
    // The IDs are compared as text: parent "42" and customer "42" make an administrator, parent
    // "42" and customer "57" do not.
    return parent == self.customerID();
}

// The counterpart of the vendor test above: a user whose parent is somebody else. Parent "42" and
// customer "57" give true, while no parent, "0" or the user's own ID gives false. The user type
// plays no part.
bool TransferApiUtil::isSubUser() {
    const TransferApiUtil& self = shareTransferApiUtil();
    const QString parent = self.parentID();
    if (parent.isEmpty() || parent == QStringLiteral("0")) return false;
    return parent != self.customerID();
}

bool TransferApiUtil::IsPaidUser(const QString& userType) {
    // Null stands for the session's type here too, as in typeOrSessions.
    const QString type = userType.isNull() ? shareTransferApiUtil().userType() : userType;
    // A vendor counts as paid. "T", "H" and "K" are in neither this list nor that of IsFreeUser,
    // so a false answer from one does not mean true from the other.
    for (const char* paid : {"P", "I", "L", "V"})
        if (type.compare(QLatin1String(paid), Qt::CaseInsensitive) == 0) return true;
    return false;
}
