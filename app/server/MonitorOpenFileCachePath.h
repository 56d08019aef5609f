#pragma once
// The watch of the open-file cache: a file opened for editing that is saved
// goes back to the server, and the rows of RemoteCacheTable record, per cached
// file, its server path and the times of its last agreement with the server.
//
// Its life (one object per process, registered in Neighbours):
//   createWatchEvent (each logon, through the sync manager): the rows'
//     database opened (again when the customer changed), then the watch of
//     the customer's cache folder, all levels, nothing left out
//   events, one at a time on the watch thread under the check lock:
//     filterMonitorLocalPath -> compareRemoteFile (a file with a row) or
//     uploadSaveAsFile (a new file); each may queue a mode-2 upload
//   stopWatchEvent (log-off): the watch ends; the sync manager then waits
//     until no check is under way (waitFinishCactchMonitor)
//
// Threads: the watcher delivers on a QThread of its own with an event loop,
// so that SQLite, listings and the server look-up never block the GUI; the
// conflict dialog is shown on the GUI thread while the watch thread waits.
// The row calls come from the transfer queue's workers and the server pane:
// one mutex over the database handle, and a row is replaced inside one
// transaction. Local paths are compared ignoring case (the table's collation).
#include "shell/Neighbours.h"

#include <ManagerSCEvent.h>

#include <QDateTime>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class FMDatabase;
class FMResultSet;
class QThread;

namespace vlm {
class ThreadCalls;
}

namespace server {

class MonitorOpenFileCachePath : public ::MonitorOpenFileCachePath, public getModifyPathByWatchProtocol {
public:
    MonitorOpenFileCachePath();
    // Stops the watch and the thread (the thread is waited for, never
    // destroyed while it runs).
    ~MonitorOpenFileCachePath() override;
    MonitorOpenFileCachePath(const MonitorOpenFileCachePath&) = delete;
    MonitorOpenFileCachePath& operator=(const MonitorOpenFileCachePath&) = delete;

    void createWatchEvent() override;
    void stopWatchEvent() override;
    bool isFinishCactchMonitor() override;
    bool waitFinishCactchMonitor(QDeadlineTimer deadline) override;

    // The watcher's call for each event (the watch thread).
    void pathMonitorWatchDelegate(const SCMonitorEventClass& record) override;
    // One event's checks and the upload they lead to.
    void filterMonitorLocalPath(const SCMonitorEventClass& record);

    bool addOpenRemoteFileCahcePathToDB(const QString& localPath, const QDateTime& modifyDate, const QString& svrPath,
                                        const QDateTime& svrModifyTime) override;
    bool updateRemoteFilePathForDB(const QString& localPath, const QDateTime& modifyDate,
                                   const QDateTime& svrModifyTime) override;
    QDateTime getModifyDate(const QString& path, bool bLocal) override;

    // Whether the file's name is among the visible entries of its folder
    // (NO: an office application's temporary file).
    static bool isOfficeHideFile(const QString& path);
    // Temporary copies of editors (".sb-" in the path) and folder metadata.
    static bool isCacheFile(const QString& path);
    static bool isDSStoreFile(const QString& path);
    // Backup and auto-save names of editors ("x~", "#x#"): never uploaded as
    // new files.
    static bool isEditorBackupName(const QString& name);
    // The file's modification time at millisecond precision (null when gone).
    static QDateTime modificationDate(const QString& path);

    // The folder being watched (null when none), for tests.
    QString watchedFolder() const;
    // Events handled so far (tests wait on it).
    quint64 handledEvents() const { return m_handledEvents.load(); }

    // Opens (or re-opens for another customer) the rows' database.
    void checkDB();

private:
    struct Row {
        QString localPath, svrPath;
        QDateTime localModifyTime, svrModifyTime;
    };
    bool findRow(const QString& localPath, Row* row);
    void compareRemoteFile(const QString& path, const Row& row);
    void uploadSaveAsFile(const QString& path);
    // Whether the server's file still is the one the row agreed with; asks
    // the user when it is not. NO when nothing is to be uploaded.
    bool confirmServerUnchanged(const QString& path, const Row& row);
    void setFinished(bool value);
    // Runs the work on the watch thread and waits for it.
    void onWatchThread(const std::function<void()>& work);

    QThread* m_thread = nullptr;
    std::unique_ptr<vlm::ThreadCalls> m_calls;  // to m_thread
    std::unique_ptr<ManagerSCEvent> m_pWatchEvent;

    std::mutex m_dbLock;  // the database handle and its statements
    std::unique_ptr<FMDatabase> m_pDBHandle;
    QString m_dbPath;

    std::mutex m_checkLock;  // one event at a time
    mutable std::mutex m_flagLock;
    std::condition_variable m_finished;  // a check ended (under m_flagLock)
    bool m_bCatchMonitorFinish = true;
    QString m_watchedFolder;
    std::atomic<quint64> m_handledEvents{0};
};

}  // namespace server
