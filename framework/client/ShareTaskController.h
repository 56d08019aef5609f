#pragma once
// The client's copy of the account's shares and publishes. Filled from the
// service after logon (RefreshShareTasks), emptied at log-off, and kept in
// step by the share calls of TransferApiUtil (TransferApiUtil+Share.cpp),
// which create, edit and delete shares on the service and then change the
// list here; the application hears of each change through the notify
// delegate it installs (the same protocol as the server path tree's).
//
// One instance, owned by the shared TransferApiUtil
// (TransferApiUtil::shareTaskController()); it lives for the whole run.
//
// Two lists: shares (named people or the account's group) and publishes
// (open to anyone with the address). Every operation's isShare flag picks
// the list: true the shares, false the publishes.
//
// Records are shared: a lookup hands out the stored record itself, which
// stays valid after the list drops it; its fields are guarded by the
// record's own mutex (ShareDetailInfo.h).
//
// Threads: the list is used from the main thread and from the share
// dialogs' workers. One recursive lock guards both lists for each whole scan
// or change; notices are sent after it is released, on the caller's thread,
// so the delegate must accept notices off the main thread. No service
// request is made under the lock.
#include "PathTreeController.h"

#include <ShareDetailInfo.h>

#include <QString>
#include <QVariantMap>

#include <memory>
#include <mutex>

// Keys of the share notices (CommandIDKey is the path tree's); each value is
// the constant's name with a capital first letter.
extern const QString shareDetailInfoKey;  // "ShareDetailInfoKey"
extern const QString isShareKey;          // "IsShareKey"
extern const QString shareNameKey;        // "ShareNameKey"
extern const QString shareIDKey;          // "ShareIDKey"
extern const QString shareArraykey;       // "ShareArrayKey"

// Command ids of the share notices (CommandIDKey, unsigned 64-bit numbers).
enum ShareChangeCommand : quint64 {
    kShareAddedCommand = 1014,          // IsShareKey (bool), ShareDetailInfoKey (the added record)
    kShareDeletedCommand = 1015,        // ShareNameKey, IsShareKey
    kShareListRefreshedCommand = 1016,  // ShareArrayKey (the array given)
    kShareEditedCommand = 1019,         // ShareIDKey (quint64), ShareDetailInfoKey (the new record), IsShareKey
};

class ShareTaskController {
public:
    ShareTaskController() = default;
    ShareTaskController(const ShareTaskController&) = delete;
    ShareTaskController& operator=(const ShareTaskController&) = delete;

    // ---- The lists: copies taken under the lock ----
    ShareDetailInfoArray shareTasks() const;
    ShareDetailInfoArray publishTasks() const;

    // ---- Lookups ----
    // The first entry whose name equals the text without regard to case;
    // null for an empty text.
    std::shared_ptr<ShareDetailInfo> FindShareByName(const QString& name, bool isShare) const;
    // The first entry with that share id.
    std::shared_ptr<ShareDetailInfo> FindShareByID(quint64 shareID, bool isShare) const;
    // Every entry whose folder path equals the path without regard to case
    // (a trailing "/" aside); empty for an empty path.
    ShareDetailInfoArray FindSharesByPath(const QString& path, bool isShare) const;
    // Every entry whose folder path lies below the path; empty for an empty path.
    ShareDetailInfoArray FindSharesByParentPath(const QString& path, bool isShare) const;
    // Every entry whose folder path lies above the path; empty for an empty path.
    ShareDetailInfoArray FindSharesBySubPath(const QString& path, bool isShare) const;
    // Whether the folder of that id is published (isPublish) or shared (not
    // isPublish); id 0 answers false. It matches folder ids, not paths.
    bool IsSharedPath(quint64 folderID, bool isPublish) const;
    // Whether the list the flag picks (shares when isShare) holds any entry.
    bool HasEntries(bool isShare) const;

    // ---- Changes; each sends its notice when asked, after the change ----
    // Appends the record to the list the flag picks (not the record's own
    // isShare); notice 1014. A null record does nothing.
    void AddShare(const std::shared_ptr<ShareDetailInfo>& info, bool isShare, bool isSendNotify);
    // Removes the first entry with that id; notice 1015 with its name only
    // when one was removed.
    void DeleteShareByID(quint64 shareID, bool isShare, bool isSendNotify);
    // Removes the first entry of that name (without regard to case); notice
    // 1015 with the given name whether or not one matched. An empty name
    // does nothing.
    void DeleteShareByName(const QString& name, bool isShare, bool isSendNotify);
    // Removes every entry whose folder path is the path or lies below it
    // (without regard to case), each with its notice 1015 (none for an entry
    // without a name). The server delete of paths calls it for each deleted
    // path. An empty path does nothing.
    void DeleteShareByPath(const QString& path, bool isShare, bool isSendNotify);
    // Copies the new record's fields into the entry with that id (under the
    // lock), then notice 1019 with the id and the new record, sent even when
    // no entry has that id.
    void EditShare(quint64 shareID, const std::shared_ptr<ShareDetailInfo>& newInfo, bool isShare, bool isSendNotify);
    // Every field but fileIDs, in one step; nothing when either is null.
    static void CopyShare(ShareDetailInfo* destination, const ShareDetailInfo* source);
    // Empties both lists (log-off).
    void RemoveAll();
    // The step of a server delete for one deleted path: the shares and then
    // the publishes on it and below it leave the shared list, each with its
    // notice. Installed with the shared TransferApiUtil as the delete's hook
    // (TransferApiUtil::SetDeletedPathShareHook).
    static void DropSharesOfDeletedPath(const QString& path);

    // ---- Loading ----
    // Reads the whole list from the service (TransferApiUtil::GetShareTasks),
    // completes missing folder paths (InitShareTasks), then empties both
    // lists and distributes the new records by their isShare, in one hold of
    // the lock. Any failure leaves the lists as they were. The argument is
    // not used; no notice is sent (the caller redraws its view).
    quint64 RefreshShareTasks(bool = true);
    // The same distribution from a given array, without the service.
    void initShareListForiOS(const ShareDetailInfoArray& array);
    // For each record without a folder path: the folder's details by its id
    // (TransferApiUtil::GetFolderDetailInfo); on success its full path
    // without a trailing "/" becomes the folder path, a failure leaves it
    // empty. KespParameterError for a null array, else KespNoError.
    quint64 InitShareTasks(ShareDetailInfoArray* array);

    // ---- Notices ----
    // Each builds its notice and hands it to the delegate: true without a
    // delegate (nothing is sent), else the delegate's answer. The refresh notice is sent by no
    // operation of the framework.
    bool SendAddShareNotify(const std::shared_ptr<ShareDetailInfo>& info, bool isShare);
    bool SendDeleteShareNotify(const QString& name, bool isShare);
    bool SendRefreshShareNotify(const ShareDetailInfoArray& array);
    bool SendEditShareNotify(quint64 shareID, const std::shared_ptr<ShareDetailInfo>& newInfo, bool isShare);

    // ---- The notify delegate (held until replaced) ----
    void setNotifyDelegate(std::shared_ptr<PathTreeControllerNotifyDelegate> delegate);
    std::shared_ptr<PathTreeControllerNotifyDelegate> notifyDelegate() const;

private:
    ShareDetailInfoArray& listOf(bool isShare) { return isShare ? m_shareTasks : m_publishTasks; }
    const ShareDetailInfoArray& listOf(bool isShare) const { return isShare ? m_shareTasks : m_publishTasks; }
    bool send(QVariantMap& notice);

    mutable std::recursive_mutex m_lock;  // both lists
    ShareDetailInfoArray m_shareTasks;
    ShareDetailInfoArray m_publishTasks;
    mutable std::mutex m_delegateLock;
    std::shared_ptr<PathTreeControllerNotifyDelegate> m_notifyDelegate;
};
