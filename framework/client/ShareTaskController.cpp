/*
 * Keeps two in-memory lists of share records and answers searches by name, id and folder path by
 * scanning one of them from the front. A change runs in two stages: the list is altered inside a
 * block that holds m_lock, and after that block a map of keys and values goes to the installed
 * delegate through send. A reload fetches records, fills in their folder paths and then swaps them
 * into the lists, so the slow service requests are over before the lock is taken. The delegate
 * pointer has its own mutex, so reading it does not wait for a scan.
 */
#include "ShareTaskController.h"

#include "ResultCode.h"
#include "TransferApiUtil.h"

#include <NSString+ServerPath.h>
#include <PathDetailInfo.h>

// The extern declarations in the header give these constants external linkage; a const at
// namespace scope would otherwise be local to this source.
const QString shareDetailInfoKey = QStringLiteral("ShareDetailInfoKey");
const QString isShareKey = QStringLiteral("IsShareKey");
const QString shareNameKey = QStringLiteral("ShareNameKey");
const QString shareIDKey = QStringLiteral("ShareIDKey");
const QString shareArraykey = QStringLiteral("ShareArrayKey");

namespace {

// The parameter type turns the enum value into a quint64 before it is wrapped, so the variant
// holds an unsigned 64-bit number and not an enum type.
QVariantMap notice(quint64 command) { return {{commandIDKey, QVariant::fromValue(command)}}; }

// Folder paths compare without a trailing "/" and without regard to case: a
// share on "/a/" is a share on "/a", not one below it.
bool samePath(const QString& folderPath, const QString& path) {
    return svrRemoveBackslash(folderPath).compare(svrRemoveBackslash(path), Qt::CaseInsensitive) == 0;
}

// The path to test comes first and the possible ancestor second. FindSharesByParentPath and
// FindSharesBySubPath use this same test with the share's folder and the argument in swapped
// roles, so mixing up the order turns one search into the other.
bool isBelow(const QString& path, const QString& parent) {
    return IsSubPathforPath(svrRemoveBackslash(path), svrRemoveBackslash(parent));
}

}  // namespace

// ---- The lists ----

// The lists go out as copies of their own, not as shared copies of the array:
// the caller reads its copy without the lock (the GUI thread drawing the share
// list) while a worker changes the list here, and a list that shares its array
// reads the array's count relaxed when it detaches, which orders nothing with
// the other thread's last read of the elements.
ShareDetailInfoArray ShareTaskController::shareTasks() const {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // The iterator pair builds a new array, but its elements are shared pointers: a later
    // EditShare shows through the copy, while an entry added or removed later does not.
    return ShareDetailInfoArray(m_shareTasks.cbegin(), m_shareTasks.cend());
}

ShareDetailInfoArray ShareTaskController::publishTasks() const {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return ShareDetailInfoArray(m_publishTasks.cbegin(), m_publishTasks.cend());
}

// ---- Lookups ----

std::shared_ptr<ShareDetailInfo> ShareTaskController::FindShareByName(const QString& name, bool isShare) const {
    // Without this check an empty text would match the first record that has no name.
    if (name.isEmpty()) return nullptr;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    for (const auto& share : listOf(isShare))
        if (share->name().compare(name, Qt::CaseInsensitive) == 0) return share;
    return nullptr;
}

std::shared_ptr<ShareDetailInfo> ShareTaskController::FindShareByID(quint64 shareID, bool isShare) const {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // The scans dereference entries without a null check. That holds because AddShare and
    // initShareListForiOS keep null records out of the lists.
    for (const auto& share : listOf(isShare))
        if (share->shareID() == shareID) return share;
    return nullptr;
}

ShareDetailInfoArray ShareTaskController::FindSharesByPath(const QString& path, bool isShare) const {
    ShareDetailInfoArray found;
    // A record whose folder path could not be looked up stays in the list with an empty one, and
    // an empty argument must not match it.
    if (path.isEmpty()) return found;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    for (const auto& share : listOf(isShare))
        if (samePath(share->folderPath(), path)) found.append(share);
    return found;
}

ShareDetailInfoArray ShareTaskController::FindSharesByParentPath(const QString& path, bool isShare) const {
    ShareDetailInfoArray found;
    if (path.isEmpty()) return found;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    for (const auto& share : listOf(isShare))
        if (isBelow(share->folderPath(), path)) found.append(share);
    return found;
}

ShareDetailInfoArray ShareTaskController::FindSharesBySubPath(const QString& path, bool isShare) const {
    ShareDetailInfoArray found;
    if (path.isEmpty()) return found;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    for (const auto& share : listOf(isShare)) {
        const QString folder = share->folderPath();
        // Here the share's folder is the ancestor: for the path "/a/b/c", a share on "/a/b" is
        // found. A record without a folder path is left out first, since its place in the tree is
        // unknown.
        if (!folder.isEmpty() && isBelow(path, folder)) found.append(share);
    }
    return found;
}

bool ShareTaskController::IsSharedPath(quint64 folderID, bool isPublish) const {
    if (folderID == 0) return false;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // The flag is inverted because listOf expects true for shares: isPublish true becomes
    // listOf(false), the publishes.
    for (const auto& share : listOf(!isPublish))
        if (share->folderID() == folderID) return true;
    return false;
}

bool ShareTaskController::HasEntries(bool isShare) const {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return !listOf(isShare).isEmpty();
}

// ---- Changes ----

void ShareTaskController::AddShare(const std::shared_ptr<ShareDetailInfo>& info, bool isShare, bool isSendNotify) {
    if (!info) return;
    {
        // The inner braces end the lock before the notice goes out, so a delegate that is slow or
        // waits for another thread does not hold up users of the lists.
        std::lock_guard<std::recursive_mutex> g(m_lock);
        listOf(isShare).append(info);
    }
    if (isSendNotify) SendAddShareNotify(info, isShare);
}

void ShareTaskController::DeleteShareByID(quint64 shareID, bool isShare, bool isSendNotify) {
    QString name;
    bool removed = false;
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        ShareDetailInfoArray& list = listOf(isShare);
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (list.at(i)->shareID() != shareID) continue;
            // The name is copied out before the removal, since dropping the list's pointer may
            // destroy the record and the notice needs the name later.
            name = list.at(i)->name();
            list.removeAt(i);
            removed = true;
            break;
        }
    }
    if (removed && isSendNotify) SendDeleteShareNotify(name, isShare);
}

void ShareTaskController::DeleteShareByName(const QString& name, bool isShare, bool isSendNotify) {
    if (name.isEmpty()) return;
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        ShareDetailInfoArray& list = listOf(isShare);
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (list.at(i)->name().compare(name, Qt::CaseInsensitive) != 0) continue;
            list.removeAt(i);
            break;
        }
    }
    if (isSendNotify) SendDeleteShareNotify(name, isShare);
}

void ShareTaskController::DeleteShareByPath(const QString& path, bool isShare, bool isSendNotify) {
    if (path.isEmpty()) return;
    // A deleted folder takes every share on it and below it with it.
    QStringList names;
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        ShareDetailInfoArray& list = listOf(isShare);
        // The index moves on only past an entry that stays, because removeAt shifts the next one
        // into the same place. Deleting "/a" from "/a", "/a/b", "/c" removes twice at index 0,
        // then steps over "/c" and ends at index 1, the new size.
        for (qsizetype i = 0; i < list.size();) {
            const QString folder = list.at(i)->folderPath();
            if (folder.isEmpty() || (!samePath(folder, path) && !isBelow(folder, path))) {
                ++i;
                continue;
            }
            names << list.at(i)->name();
            list.removeAt(i);
        }
    }
    if (!isSendNotify) return;
    // All matching entries have left the list before the first notice is sent, so a delegate that
    // reads the list back does not find the ones still to be announced.
    for (const QString& name : names)
        if (!name.isEmpty()) SendDeleteShareNotify(name, isShare);
}

void ShareTaskController::EditShare(quint64 shareID, const std::shared_ptr<ShareDetailInfo>& newInfo, bool isShare,
                                    bool isSendNotify) {
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        // FindShareByID takes m_lock again on this thread, which the recursive mutex allows. The
        // outer hold keeps the entry in the list between finding it and copying into it; an
        // unknown id gives null, which CopyShare ignores.
        const std::shared_ptr<ShareDetailInfo> stored = FindShareByID(shareID, isShare);
        CopyShare(stored.get(), newInfo.get());
    }
    // The notice carries newInfo and not the stored record; their file ids may differ, since
    // CopyShare keeps the stored ones.
    if (isSendNotify) SendEditShareNotify(shareID, newInfo, isShare);
}

void ShareTaskController::CopyShare(ShareDetailInfo* destination, const ShareDetailInfo* source) {
    if (!destination || !source || destination == source) return;
    // The new state is put together in a local record and assigned whole, so the destination does
    // not pass through a stage where it has the source's file ids.
    ShareDetailInfo copy(*source);
    copy.setFileIDs(destination->fileIDs());
    *destination = copy;
}

void ShareTaskController::RemoveAll() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_shareTasks.clear();
    m_publishTasks.clear();
}

void ShareTaskController::DropSharesOfDeletedPath(const QString& path) {
    // Being static, this has no list of its own and works on the shared instance. The two calls
    // lock separately, so another thread may see the shares gone while the publishes are still
    // there.
    ShareTaskController& list = TransferApiUtil::shareTaskController();
    list.DeleteShareByPath(path, true, true);
    list.DeleteShareByPath(path, false, true);
}

// ---- Loading ----

quint64 ShareTaskController::RefreshShareTasks(bool) {
    ShareDetailInfoArray fetched;
    const quint64 code = TransferApiUtil::GetShareTasks(&fetched);
    if (code != KespNoError) return code;
    // The paths are completed while the records are still private to this call. The result can be
    // ignored because the one error code is for a null array, which cannot occur here.
    InitShareTasks(&fetched);
    initShareListForiOS(fetched);
    return KespNoError;
}

void ShareTaskController::initShareListForiOS(const ShareDetailInfoArray& array) {
    // Clearing and refilling under one hold keeps other threads from seeing empty or half-filled
    // lists.
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_shareTasks.clear();
    m_publishTasks.clear();
    for (const auto& share : array) {
        if (!share) continue;
        listOf(share->isShare()).append(share);
    }
}

quint64 ShareTaskController::InitShareTasks(ShareDetailInfoArray* array) {
    if (!array) return KespParameterError;
    for (const auto& share : *array) {
        // Records that already have a path cost no request; each of the others costs one.
        if (!share || !share->folderPath().isEmpty()) continue;
        FolderDetailInfo detail;
        detail.setPathID(share->folderID());
        if (TransferApiUtil::GetFolderDetailInfo(QString(), 0, &detail) != KespNoError) continue;
        QString path = detail.fullPath();
        // The length test keeps the root "/" from becoming empty, while "/docs/" becomes "/docs".
        if (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
        share->setFolderPath(path);
    }
    return KespNoError;
}

// ---- Notices ----

bool ShareTaskController::send(QVariantMap& notice) {
    // The local pointer keeps the delegate alive during the call even if another thread replaces
    // it. The delegate mutex is already released, so the delegate may itself call
    // setNotifyDelegate.
    const std::shared_ptr<PathTreeControllerNotifyDelegate> delegate = notifyDelegate();
    if (!delegate) return true;
    return delegate->ProcessPathChangeNotify(notice);
}

bool ShareTaskController::SendAddShareNotify(const std::shared_ptr<ShareDetailInfo>& info, bool isShare) {
    QVariantMap n = notice(kShareAddedCommand);
    n.insert(isShareKey, isShare);
    // The receiver gets the pointer that AddShare put in the list, not a copy, so later edits show
    // through it.
    n.insert(shareDetailInfoKey, QVariant::fromValue(info));
    return send(n);
}

bool ShareTaskController::SendDeleteShareNotify(const QString& name, bool isShare) {
    QVariantMap n = notice(kShareDeletedCommand);
    n.insert(shareNameKey, name);
    n.insert(isShareKey, isShare);
    return send(n);
}

bool ShareTaskController::SendRefreshShareNotify(const ShareDetailInfoArray& array) {
    QVariantMap n = notice(kShareListRefreshedCommand);
    n.insert(shareArraykey, QVariant::fromValue(array));
    return send(n);
}

bool ShareTaskController::SendEditShareNotify(quint64 shareID, const std::shared_ptr<ShareDetailInfo>& newInfo,
                                              bool isShare) {
    QVariantMap n = notice(kShareEditedCommand);
    n.insert(shareIDKey, QVariant::fromValue(shareID));
    n.insert(shareDetailInfoKey, QVariant::fromValue(newInfo));
    n.insert(isShareKey, isShare);
    return send(n);
}

// ---- The notify delegate ----

void ShareTaskController::setNotifyDelegate(std::shared_ptr<PathTreeControllerNotifyDelegate> delegate) {
    std::lock_guard<std::mutex> g(m_delegateLock);
    m_notifyDelegate = std::move(delegate);
}

std::shared_ptr<PathTreeControllerNotifyDelegate> ShareTaskController::notifyDelegate() const {
    std::lock_guard<std::mutex> g(m_delegateLock);
    return m_notifyDelegate;
}
