#pragma once
// The pending shares of local items: shares and publishes that can be made
// on the server only once their items have been uploaded.
//
// Road of one pending share:
//   1. The share controller registers it (addShareTaskInfo) and queues one
//      upload of mode 4 per local item, carrying the share's name.
//   2. The transfer queue counts each queued upload in (plusShareFileCount,
//      on its adding threads) and each ended one out (minusShareFileCount,
//      on the GUI thread; isEnd YES only for an upload that succeeded).
//   3. When the last one is out, the entry leaves the list and the file is
//      written; then, when at least one upload succeeded, the share is made
//      through the share controller's server flow (wait dialog, result
//      window), with no lock held. With none uploaded nothing is made.
// An entry with no upload left to count also ends when asked
// (checkEmptyShareTask), and leaves with removeShareTaskInfo and
// clearShareTask.
//
// Across runs the records live in "ShareTaskHistory" in the per-customer
// data folder: an XML property list, one dictionary of 19 keys per entry,
// written atomically with mode 0600. The password is kept enciphered (the
// saved accounts' key); one that does not read back gets a new random one.
// A restart loses the counters: the transfer queue counts its reloaded
// uploads of mode 4 in after the load; an entry loaded but never counted in
// has no upload left (the queue's stored list was lost): the next store
// drops it and tells the user which (the queue stores right after its
// count-in). A count-out of an entry at 0 completes it rather than going
// below 0.
//
// A file that cannot be read (cut short, overwritten) is kept aside as
// "ShareTaskHistory.damaged"; what it still holds is loaded, and the user
// is told once which pending shares were lost (by name where the bytes
// still show one).
//
// The list belongs to the customer it was loaded for: the store writes into
// that customer's folder even when the session has already forgotten the
// customer (log-off); after a store, or for another customer, a load starts
// from an empty list; two loads without a store in between append.
//
// Names compare without regard to case. One recursive lock guards the list
// and the counters; nothing waits for the GUI thread or the network under it.
#include "shell/Neighbours.h"

#include <ShareDetailInfo.h>

#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <mutex>

namespace sharing {

class FMShareTaskInfo {
public:
    bool isSendEmail = true;
    std::shared_ptr<ShareDetailInfo> shareDetailsInfo;
    // Uploads still queued, and uploads that have succeeded.
    qint64 files = 0;
    qint64 uploadFiles = 0;
    // Read from the file while the queue was read whole (so that every
    // upload it waits for is counted in at the logon), and whether an upload
    // was counted in since.
    bool loaded = false;
    bool countedIn = false;
};

class FMShareTaskController : public ::FMShareTaskController {
public:
    // The one list of the process (the shell reaches it as its interface).
    static FMShareTaskController& shareTaskController();

    // The entries in registration order (the list itself is not handed out).
    QList<std::shared_ptr<FMShareTaskInfo>> shareTaskArray() const;

    void addShareTaskInfo(const ShareDetailInfo& info, bool isSendEmail) override;
    // The first entry of that name; null when none.
    std::shared_ptr<FMShareTaskInfo> findShareTaskInfo(const QString& name) const;
    bool isShareTask(const QString& name) override;
    void plusShareFileCount(const QString& name) override;
    void minusShareFileCount(const QString& name, bool isEnd) override;
    void checkEmptyShareTask(const QString& name) override;
    void removeShareTaskInfo(const QString& name) override;
    void clearShareTask() override;
    void loadShareTaskInfo(bool queueReadWhole) override;
    void storeShareTaskInfo() override;

    // The file's path for the customer now logged on (null when none).
    static QString historyPath();
    // One entry's record as stored, and back (missing keys: 0, NO, "").
    static QVariantMap dictionaryOfRecord(const ShareDetailInfo& info);
    static std::shared_ptr<ShareDetailInfo> recordOfDictionary(const QVariantMap& dictionary);

private:
    FMShareTaskController() = default;
    // Under the lock: the entry of that name taken out of the list (null
    // when none), and the file written.
    std::shared_ptr<FMShareTaskInfo> takeLocked(const QString& name);
    // Under the lock: the list written as the customer's file in the folder,
    // unless that could not be read at its load; a failure told once.
    void writeList(const QString& folder, const QVariantList& list);
    // Makes the share of an ended entry when an upload succeeded (no lock).
    static void complete(const std::shared_ptr<FMShareTaskInfo>& entry);
    // Under the lock: the list's dictionaries and the folder to write them
    // to; the names of the entries dropped for having no upload left go to
    // `dropped` when given.
    QVariantList snapshotLocked(QString* folder, QStringList* dropped = nullptr);

    mutable std::recursive_mutex m_lock;
    QList<std::shared_ptr<FMShareTaskInfo>> m_shareTaskArray;
    QString m_ownerFolder;  // the customer's folder the list belongs to
    bool m_storedSinceLoad = false;
    // A customer's file that was there but could not be read at its load:
    // never written over (the next load reads it again).
    QString m_unreadablePath;
};

}  // namespace sharing
