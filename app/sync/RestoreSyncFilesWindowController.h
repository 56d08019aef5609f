#pragma once
// The restore window's logic ("RestoreSyncFilesWindowController"): puts
// items that passes saved in a sync task's cache back into the synchronised
// folder.
//
//   windowDidLoad    the rule list, the two paths, the range (the last day)
//   restoreAction    asks (Yes/No), then the progress page and the worker
//   worker           disables the task (state 5); walks the cache folder
//                    breadth first and picks, for each destination, the
//                    newest cached copy saved within the range whose place
//                    passes the rule; then moves each into place
//   end              on the GUI thread: the task's earlier state back, a
//                    message with the restored and failed counts, the
//                    window closed. Stop (stopRestoreAction) ends the worker
//                    at its next step and takes the same road.
//
// Rules: 0 restores only where nothing is in the way, 1 also over an item
// not newer than the copy (on the server also where the item is gone), 2
// over anything. The item in the way goes to the Trash, on the server to
// the recycle bin, before the copy takes its place.
// A copy's save date is the server's created time; locally its birth time,
// else the stamp of its history folder. Left out: ".part" files, names
// beginning with "." below the cache folder, links, special files, entries
// whose own name holds "_DeletedItem", and destinations outside the chosen
// folder or inside a sync cache. Local moves never replace a name. Server
// listings that fail are tried again with growing pauses (0.1 s up to 5 s)
// until they succeed or the user stops.
//
// The worker only reads what restoreAction set before it started; it posts
// its status lines and its end to the GUI thread and never waits for it.
#include "shell/Neighbours.h"

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QThread;

namespace foldersync {

class ManageSyncTask;

struct RestoreSyncFilesControls {
    QString title;
    QString sourcePathTextField;
    QString destinationPathTextField;
    QStringList ruleItems;
    int ruleComboBox = 0;
    QDateTime beginDatePicker;
    QDateTime endDatePicker;
    bool settingViewVisible = true;
    bool restoreViewVisible = false;
    QString statusTextField{QStringLiteral("")};
};

class RestoreSyncFilesWindowController : public QObject, public ::RestoreSyncFilesWindowController {
    Q_OBJECT
public:
    // A folder to restore into: a local folder (bLocal) or a server folder;
    // null when none was chosen.
    using DestinationChooser = std::function<QString(bool bLocal)>;

    // The manager that holds the task (null: the process's).
    explicit RestoreSyncFilesWindowController(ManageSyncTask* manager = nullptr, QObject* parent = nullptr);
    // Stops a running worker and waits for it; the task's state comes back.
    ~RestoreSyncFilesWindowController() override;

    static void setDestinationChooser(DestinationChooser chooser);

    // ::RestoreSyncFilesWindowController
    void setBLocalCache(bool value) override { m_bLocalCache = value; }
    void setSourcePath(const QString& path) override { m_sourcePath = path; }
    void setRootSyncPath(const QString& path) override { m_rootSyncPath = path; }
    void setDestinationPath(const QString& path) override { m_destinationPath = path; }
    QString rootSyncPath() const override { return m_rootSyncPath; }
    void runModal() override;

    RestoreSyncFilesControls& controls() { return m_controls; }
    qint64 totalCount() const { return m_totalCount.load(); }
    qint64 successCount() const { return m_successCount.load(); }
    qint64 failedCount() const { return m_failedCount.load(); }
    // The worker has ended and its end has been handled.
    bool isFinished() const { return m_finished; }
    // Every status line shown, in order.
    QStringList statusLines() const { return m_statusLines; }

    void windowDidLoad();
    void changeDestinationPathAction();
    void restoreAction();
    void stopRestoreAction();
    void cancelAction();
    void beginDateAction();
    void endDateAction();
    void windowWillClose();
    void endModalCloseView();

    // ---- The worker's steps ----
    void restoreServerCacheFilesProc();
    void restoreLocalCacheFilesProc();
    // The destination folder of a cached item's folder (relative to the
    // cache folder): history folders left out, the cache name cut before
    // its marker.
    QString convertServerCacehPath(const QString& relativeFolder) const;  // spelling kept
    QString convertLocalCacehPath(const QString& relativeFolder) const;   // spelling kept
    // The copy saved at date may go to filePath under the chosen range and rule.
    bool canRestore(const QDateTime& date, const QString& filePath, bool bLocal);
    // Moves the item into the folder under its own name, never replacing.
    bool cutPath(const QString& path, const QString& toFolder);
    static bool isHidePath(const QString& path);
    static bool isSystemPath(const QString& path);

    // The widgets' side.
    std::function<void()> onChanged;
    std::function<void()> onRunModal;
    std::function<void()> onClose;

private:
    struct Copy {
        QString source;
        QString destination;
        QDateTime saved;
    };
    ManageSyncTask* manager() const;
    void changed();
    // From the worker: the line waits in m_postedStatus until the GUI
    // thread takes it (a post, or the end of the run).
    void postStatus(const QString& text);
    void takePostedStatus();
    // Keeps the newest copy per destination.
    static void offer(QMap<QString, Copy>& copies, const QString& key, const Copy& copy);
    bool destinationAllowed(const QString& destination, bool bLocal) const;
    // Sleeps ms unless stopped first; false when stopped.
    bool pause(int ms);
    // GUI thread: the task's state back, the counts, the window closed.
    void finishRestore(bool report);
    void restoreTaskState();

    ManageSyncTask* m_manager;
    RestoreSyncFilesControls m_controls;
    bool m_bLocalCache = true;
    QString m_sourcePath{QStringLiteral("")};
    QString m_destinationPath{QStringLiteral("")};
    QString m_rootSyncPath{QStringLiteral("")};
    std::atomic<bool> m_bCancelRestore{false};
    std::atomic<qint64> m_totalCount{0};
    std::atomic<qint64> m_successCount{0};
    std::atomic<qint64> m_failedCount{0};
    std::unique_ptr<QThread> m_restoreThread;
    QDateTime m_startDate;
    QDateTime m_endDate;
    qint64 m_ruleIndex = 0;
    int m_state = 0;
    bool m_stateTaken = false;
    bool m_finished = false;
    bool m_stateRestored = false;
    QStringList m_statusLines;
    std::mutex m_postedStatusLock;
    QStringList m_postedStatus;
    // Destination folders listed afresh in this restore (server).
    QMap<QString, bool> m_listedFolders;
};

}  // namespace foldersync
