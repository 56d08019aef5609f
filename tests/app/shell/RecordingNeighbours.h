/*
 * Stands in for the neighbours the shell talks to, so tests can check which calls it makes and in
 * what order. Most fakes hold a reference to one Trace and add a line of text for an action, while
 * questions are answered from public fields the test fills in; the sharing fakes write to a list
 * of their own. A few keep real state, such as upload marks, share counts and cache rows, because
 * callers depend on how it changes. RecordingNeighbours builds the set, installs it as the current
 * neighbours and removes it when destroyed, so it must outlive the code under test.
 */
#pragma once
// Recording fakes of the shell's neighbours: every call the shell makes goes
// to one trace, in order, from whatever thread made it. The panes' answers
// to the enable rules are plain fields the test sets. Threads named by the
// fakes are whatever the test hands them (null by default).
#include "shell/Neighbours.h"

#include <QItemSelectionModel>
#include <QMap>
#include <QSet>
#include <QStandardItemModel>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vlmtest {

// The lock makes the order of the lines the order in which threads entered add(). The fakes hold
// it by reference, so it has to outlive them.
class Trace {
public:
    // The line is stored before the listener runs, so a listener that reads calls() finds the call
    // it was told about.
    void add(const QString& call) {
        std::function<void(const QString&)> listener;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_calls << call;
            // Copied under the lock and called after it is released: the mutex is not recursive,
            // so a listener calling calls() or clear() would otherwise deadlock.
            listener = m_listener;
        }
        if (listener) listener(call);
    }
    // Called with each call as it is added, on the caller's thread (a test
    // acting at a given step of a road); empty: none.
    void setListener(std::function<void(const QString&)> listener) {
        // Takes effect from the next add(); one already under way on another thread may still call
        // the old listener from its copy.
        std::lock_guard<std::mutex> guard(m_lock);
        m_listener = std::move(listener);
    }
    QStringList calls() const {
        std::lock_guard<std::mutex> guard(m_lock);
        // A list of its own, not one sharing the array: add() grows an
        // unshared array in place, and Qt tells "unshared" by a relaxed read
        // of the count, which orders nothing with the caller's earlier reads.
        return QStringList(m_calls.cbegin(), m_calls.cend());
    }
    // Forgets the calls but keeps the listener, so a test can drop the noise of its setup and go
    // on listening.
    void clear() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.clear();
    }

private:
    mutable std::mutex m_lock;
    QStringList m_calls;
    std::function<void(const QString&)> m_listener;
};

// The defaults make a plain document leaf; a folder needs its kind and leaf = false passed
// explicitly.
inline std::shared_ptr<FileAttributeNode> node(const QString& path, const QString& kind = QStringLiteral("Document"),
                                               int permission = 0, bool leaf = true) {
    auto n = std::make_shared<FileAttributeNode>();
    n->setFilePath(path);
    n->setFileKind(kind);
    n->setPermission(permission);
    n->setIsLeaf(leaf);
    return n;
}

// The name it is given is the prefix of its lines: the server pane's manager writes
// "svr.fm.deleteSelectedItems:YES", which differs from the "svrfm." lines of FakeSvrFileManager.
class FakeFileManager : public FMFileManagerProtocol {
public:
    FakeFileManager(Trace& trace, QString name) : m_trace(trace), m_name(std::move(name)) {}
    bool deleteSelectedItems(bool trash) override {
        m_trace.add(m_name + QStringLiteral(".deleteSelectedItems:") + (trash ? "YES" : "NO"));
        return true;
    }
    void stopMonitorThread() override { m_trace.add(m_name + QStringLiteral(".stopMonitorThread")); }
    QThread* monitorThread() const override { return thread; }
    // Null unless the test sets it; stopMonitorThread() only records and leaves this thread
    // running.
    QThread* thread = nullptr;

private:
    Trace& m_trace;
    QString m_name;
};

// The answers of a pane.
struct PaneAnswers {
    FileAttributeNodes items;  // getItemsToOperate
    bool selected = false;     // treeControll has a selection
    std::shared_ptr<FileAttributeNode> parent;
    bool rootSelected = false;
    bool writable = false;
    bool share = false, publish = false, copy = false, paste = false, del = false;
    QString currentDirectory = QStringLiteral("/cur");
};

// Shared by the local and the server pane, which differ in their base interface and in the name
// that starts their lines, "loc" or "svr".
template <class Base>
class FakePane : public Base {
public:
    // The file manager's name is built from m_name and not from the parameter, which has been
    // moved from by then; this relies on m_name being declared before m_fileManager.
    FakePane(Trace& trace, QString name)
        : m_trace(trace), m_name(std::move(name)), m_fileManager(trace, m_name + ".fm") {
        // The single row exists so that treeControll() has something to select; the model takes
        // ownership of the item.
        m_model.appendRow(new QStandardItem(QStringLiteral("row")));
    }
    PaneAnswers answers;
    QThread* changeThread = nullptr;
    QObject* view = nullptr;

    // Puts the pane's name before the call, so pasteAction() on the local pane is traced as
    // "loc.pasteAction".
    void add(const QString& call) const { m_trace.add(m_name + QLatin1Char('.') + call); }

    // The returned count follows the items: two items give OutlineViewDeleteCount 2, which a
    // caller can pass on to FakeSvrFileManager::deleteSelectedItems() to have it traced there.
    QVariantMap getItemsToOperate(FileAttributeNodes& items) override {
        items = answers.items;
        return {{QStringLiteral("OutlineViewDeleteCount"), int(items.size())}};
    }
    void saveHistoryPath(bool local, const QString& path) override {
        add(QStringLiteral("saveHistoryPath:") + (local ? "YES" : "NO") + QLatin1Char(':') + path);
    }
    // The selection is rebuilt from answers.selected at each call, so the test never touches the
    // model, and a selection made by the caller is lost at the next call.
    QItemSelectionModel* treeControll() const override {
        // The interface makes this method const, but the selection has to change; the cast is
        // allowed because the member itself is not const.
        auto* selection = const_cast<QItemSelectionModel*>(&m_selection);
        selection->clearSelection();
        if (answers.selected) selection->select(m_model.index(0, 0), QItemSelectionModel::Select);
        return selection;
    }
    std::shared_ptr<FileAttributeNode> parentNode() const override { return answers.parent; }
    bool isRootPathSelected() override { return answers.rootSelected; }
    bool doPathsHaveWritePrivilege() override { return answers.writable; }
    bool canShare() override { return answers.share; }
    bool canPublish() override { return answers.publish; }
    bool canCopy() override { return answers.copy; }
    bool canPaste() override { return answers.paste; }
    bool canDelete() override { return answers.del; }
    QObject* outlineViewCtrl() const override { return view; }
    QString currentDirectory() const override { return answers.currentDirectory; }
    void pasteAction() override { add(QStringLiteral("pasteAction")); }
    void createSyncAction() override { add(QStringLiteral("createSyncAction")); }
    void compressAction() override { add(QStringLiteral("compressAction")); }
    void decompressAction() override { add(QStringLiteral("decompressAction")); }
    void makeAliasAction() override { add(QStringLiteral("makeAliasAction")); }
    void createRemoteShortcutOnDesktop(const QString& name) override {
        add(QStringLiteral("createRemoteShortcutOnDesktop:") + name);
    }
    void clearAllThread() override { add(QStringLiteral("clearAllThread")); }
    void stopMonitorThread() override { add(QStringLiteral("stopMonitorThread")); }
    QThread* processUIChangeThread() const override { return changeThread; }
    // Only the number of nodes is traced, so a test cannot tell from the trace which nodes were
    // set.
    void setCurrentContents(const FileAttributeNodes& contents) override {
        add(QStringLiteral("setCurrentContents:%1").arg(contents.size()));
    }
    // Accepted without a trace line, so a test that compares the whole trace need not expect it;
    // pathMonitorWatchDelegate() below does the same.
    void setBClickSvrPath(bool) override {}
    FMFileManagerProtocol* fileManager() override { return &m_fileManager; }
    void pathMonitorWatchDelegate(const SCMonitorEventClass&) override {}
    // The same object as fileManager() returns, in its concrete type, so that the test can set its
    // thread.
    FakeFileManager& fakeFileManager() { return m_fileManager; }

protected:
    Trace& m_trace;
    QString m_name;

private:
    FakeFileManager m_fileManager;
    // Must stay above m_selection, which is built on this model and destroyed before it.
    QStandardItemModel m_model;
    QItemSelectionModel m_selection{&m_model};
};

// Reached through FakeSvrPane::svrFileManager(), and separate from the FakeFileManager that the
// same pane returns from fileManager().
class FakeSvrFileManager : public FMSvrFileManager {
public:
    explicit FakeSvrFileManager(Trace& trace) : m_trace(trace) {}
    void logon() override { m_trace.add(QStringLiteral("svrfm.logon")); }
    // Traces the number of items and the count in the dictionary side by side: two items passed
    // with their own dictionary give "svrfm.deleteSelectedItems:2:YES:2", and a missing key shows
    // as 0.
    void deleteSelectedItems(const FileAttributeNodes& items, bool trash, const QVariantMap& dict) override {
        m_trace.add(QStringLiteral("svrfm.deleteSelectedItems:%1:%2:%3")
                        .arg(items.size())
                        .arg(trash ? "YES" : "NO")
                        .arg(dict.value(QStringLiteral("OutlineViewDeleteCount")).toInt()));
    }
    // Says the change was handled and leaves no line in the trace.
    bool ProcessPathChangeNotify(QVariantMap&) override { return true; }

private:
    Trace& m_trace;
};

// Adds the server's side to FakePane: actions go to the trace under "svr.", and questions such as
// isPathOfRecycle() are answered from the fields without a line.
class FakeSvrPane : public FakePane<FMSvrFileUIController> {
public:
    explicit FakeSvrPane(Trace& trace)
        : FakePane(trace, QStringLiteral("svr")), manager(std::make_shared<FakeSvrFileManager>(trace)) {}
    bool recycle = false;
    float selectPermission = 0;
    // Returned as it is by promptBeforeDelete(); the test sets it to steer what the caller does
    // after the prompt.
    int promptAnswer = 3;
    QString selectedPath;
    // Made once with the pane and handed out at each request, so callers and the test share one
    // object.
    std::shared_ptr<FakeSvrFileManager> manager;

    void startInitSvrOutlineView(bool autoLogon) override {
        add(QStringLiteral("startInitSvrOutlineView:") + (autoLogon ? "YES" : "NO"));
    }
    void initOutlineProc() override { add(QStringLiteral("initOutlineProc")); }
    void logoff(bool quitting) override { add(QStringLiteral("logoff:") + (quitting ? "YES" : "NO")); }
    bool isPathOfRecycle() override { return recycle; }
    float getSelectPermission() override { return selectPermission; }
    QString getServerSelectedPath() override { return selectedPath; }
    void openFolder(const QString& path) override { add(QStringLiteral("openFolder:") + path); }
    void displayShareUI(int type) override { add(QStringLiteral("displayShareUI:%1").arg(type)); }
    void refreshPathMenu() override { add(QStringLiteral("refreshPathMenu")); }
    void createRemoteShortcutMenuCurrentPath() override { add(QStringLiteral("createRemoteShortcutMenuCurrentPath")); }
    // The question is traced before the answer is given, so the trace shows the prompt even when
    // the answer makes the caller stop. The items are not recorded.
    int promptBeforeDelete(const FileAttributeNodes&, bool trash) override {
        add(QStringLiteral("promptBeforeDelete:") + (trash ? "YES" : "NO"));
        return promptAnswer;
    }
    std::shared_ptr<FMSvrFileManager> svrFileManager() override { return manager; }
    void updateLockIcon(const QString& folderPath) override { add(QStringLiteral("updateLockIcon:") + folderPath); }
    void reloadSvrListItemsEx() override { add(QStringLiteral("reloadSvrListItemsEx")); }
};

// Transfers nothing: an entry point records its arguments and returns at once. Arguments that
// appear neither in the trace line nor in a list here cannot be checked by a test.
class FakeTransferController : public FMTransferController {
public:
    explicit FakeTransferController(Trace& trace) : m_trace(trace) {}
    // In the order upload, download, save task, speed calculation, as the four getters below index
    // them. The stop methods do not change them.
    QThread* threads[4] = {nullptr, nullptr, nullptr, nullptr};
    // Read without a lock, so the test should set it before another thread can ask for it.
    std::shared_ptr<const AccountBalance> balance;
    QList<bool> balanceArgs;
    mutable std::mutex m_balanceLock;

    void setDelegate(FileManagerAppDelegate* d) override { m_delegate = d; }
    FileManagerAppDelegate* delegate() const override { return m_delegate; }
    std::shared_ptr<const AccountBalance> accountBalance() const override { return balance; }
    // The trace line is added before the lock is taken, so a listener may call balanceCalls()
    // without a deadlock. It also means that the line can be seen a moment before its argument is
    // in the list.
    quint64 initAccountBalance(bool value) override {
        m_trace.add(QStringLiteral("transfer.initAccountBalance"));
        std::lock_guard<std::mutex> guard(m_balanceLock);
        balanceArgs << value;
        return 0;
    }
    // The argument of each initAccountBalance, in order.
    QList<bool> balanceCalls() const {
        // Returns a copy taken under the lock, because the calls may come from another thread than
        // the one checking them.
        std::lock_guard<std::mutex> guard(m_balanceLock);
        return balanceArgs;
    }
    void loadHistory() override { m_trace.add(QStringLiteral("transfer.loadHistory")); }
    void saveHistory() override { m_trace.add(QStringLiteral("transfer.saveHistory")); }
    // Paths are joined with commas, so "/a" and "/b" give "transfer.startUploadToCurrent:/a,/b"; a
    // comma within a path cannot be told from the separator.
    void startUploadToCurrent(const QStringList& paths) override {
        m_trace.add(QStringLiteral("transfer.startUploadToCurrent:") + paths.join(QLatin1Char(',')));
    }
    void startUpload(const QStringList& paths, const QString& folder) override {
        m_trace.add(QStringLiteral("transfer.startUpload:") + paths.join(QLatin1Char(',')) + QStringLiteral(":") +
                    folder);
    }
    void startDownLoad(const QStringList& paths, const QString& folder) override {
        m_trace.add(QStringLiteral("transfer.startDownLoad:") + paths.join(QLatin1Char(',')) + QStringLiteral(":") +
                    folder);
    }
    void startDownLoadToCurrent(const FileAttributeNodes& nodes) override {
        m_trace.add(QStringLiteral("transfer.startDownLoadToCurrent:%1").arg(nodes.size()));
    }
    // The items of every add, in order.
    void startAddTaskThread(const QVariantList& items, int type) override {
        m_trace.add(QStringLiteral("transfer.startAddTaskThread:%1:%2").arg(type).arg(items.size()));
        std::lock_guard<std::mutex> guard(m_lock);
        m_added << items;
    }
    QList<QVariantList> addedItems() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_added;
    }
    // Row entry points: "transfer.<name>:<type>:<mode>:<local>:<server>".
    void doUploadFile(int type, int mode, const QString& localFile, const QString& serverFolder, const QString&,
                      const QString&, quint64, bool) override {
        row("doUploadFile", type, mode, localFile, serverFolder);
    }
    void doUploadFileEx(int type, int mode, const QString& localFile, const QString& serverFolder, const QString&,
                        const QString&, quint64, bool, int) override {
        row("doUploadFileEx", type, mode, localFile, serverFolder);
    }
    void doDownloadFile(int type, int mode, const QString& localFolder, const QString& serverFile, const QString&,
                        bool) override {
        row("doDownloadFile", type, mode, localFolder, serverFile);
    }
    // A null record is allowed and leaves the last part of the line empty, so the line then ends
    // in a colon.
    void doDownloadFileEx(int type, int mode, const QString& localFolder, const std::shared_ptr<PathInfo>& record,
                          const QString&, bool) override {
        row("doDownloadFileEx", type, mode, localFolder, record ? record->path() : QString());
    }
    void doDownloadFileHistory(int type, int mode, const QString& localFile, const QString& serverPath, quint64,
                               const QString&, bool) override {
        row("doDownloadFileHistory", type, mode, localFile, serverPath);
    }
    void doUploadFolder(int type, int mode, const QString& localFolder, const QString& serverFolder, const QString&,
                        const QString&) override {
        row("doUploadFolder", type, mode, localFolder, serverFolder);
    }
    // Answers 0 after recording, whatever the arguments.
    quint64 doDownloadFolder(int type, int mode, const QString& localFolder, const QString& serverFolder,
                             const QString&, bool) override {
        row("doDownloadFolder", type, mode, localFolder, serverFolder);
        return 0;
    }
    void stopTranferThread() override { m_trace.add(QStringLiteral("transfer.stopTranferThread")); }
    void stopCalSpeedThread() override { m_trace.add(QStringLiteral("transfer.stopCalSpeedThread")); }
    QThread* uploadThread() const override { return threads[0]; }
    QThread* downloadThread() const override { return threads[1]; }
    QThread* saveTaskThread() const override { return threads[2]; }
    QThread* calSpeedThread() const override { return threads[3]; }

private:
    // Type 1 and mode 2 with "/a" and "/b" give "transfer.doUploadFile:1:2:/a:/b". The two paths
    // are filled in by one arg() call, so a "%5" inside the local path is kept as text and not
    // replaced by the server path.
    void row(const char* name, int type, int mode, const QString& local, const QString& server) {
        m_trace.add(
            QStringLiteral("transfer.%1:%2:%3:%4:%5").arg(QLatin1String(name)).arg(type).arg(mode).arg(local, server));
    }

    Trace& m_trace;
    // A plain pointer that is handed back and never followed or deleted here.
    FileManagerAppDelegate* m_delegate = nullptr;
    mutable std::mutex m_lock;
    QList<QVariantList> m_added;
};

// Traces how many rows it was given and drops the rows themselves.
class FakeTaskArray : public TaskArrayController {
public:
    explicit FakeTaskArray(Trace& trace) : m_trace(trace) {}
    void setContent(const QVariantList& content) override {
        m_trace.add(QStringLiteral("taskArray.setContent:%1").arg(content.size()));
    }

private:
    Trace& m_trace;
};

// Owns its task array, so the pointer from taskArraryController() is good for as long as the
// window lives.
class FakeTransferWnd : public FMTransferWndController {
public:
    explicit FakeTransferWnd(Trace& trace) : m_trace(trace), m_array(trace) {}
    // Set by the test alone; starting and stopping the refresh is recorded but does not change it.
    QThread* refreshThread = nullptr;
    void startRefreshTableThread() override { m_trace.add(QStringLiteral("transferWnd.startRefreshTableThread")); }
    void stopRefreshTableThread() override { m_trace.add(QStringLiteral("transferWnd.stopRefreshTableThread")); }
    QThread* refreshTableThread() const override { return refreshThread; }
    void cancelAllTask() override { m_trace.add(QStringLiteral("transferWnd.cancelAllTask")); }
    void clearAllTask() override { m_trace.add(QStringLiteral("transferWnd.clearAllTask")); }
    TaskArrayController* taskArraryController() override { return &m_array; }

private:
    Trace& m_trace;
    FakeTaskArray m_array;
};

// Has no trace, since it only answers questions. It keeps a plain pointer to the window, which
// therefore has to live as long as this list is used.
class FakeTaskList : public FMTaskListController {
public:
    explicit FakeTaskList(FMTransferWndController* window) : m_window(window) {}
    FMTransferWndController* delegate() const override { return m_window; }
    // Paths (server, else local) the copy-paste test answers YES for, and the
    // type each path's row answers.
    QStringList copyPastePaths;
    QMap<QString, int> rowTypes;
    // The local path counts only when the server path is empty: with "/s" and "/l" the list is
    // searched for "/s", and with "" and "/l" for "/l".
    bool isCopyPastePath(const QString& serverPath, const QString& localPath) override {
        return copyPastePaths.contains(serverPath.isEmpty() ? localPath : serverPath);
    }
    // A path without an entry in rowTypes answers -1, so no row has to be set up for the case
    // where nothing is found.
    int findTaskInfoByPath(const QString& path, bool) override { return rowTypes.value(path, -1); }

private:
    FMTransferWndController* m_window;
};

// Records the flags and waits without keeping any state. The waiting methods return at once, so a
// test sees that a wait was asked for, and its place in the order, without being held up.
class FakeScanner : public FMLimitTransferItemController {
public:
    explicit FakeScanner(Trace& trace) : m_trace(trace) {}
    void setBPauseScan(bool v) override { m_trace.add(QStringLiteral("scanner.setBPauseScan:") + (v ? "YES" : "NO")); }
    void setBStopAddFile(bool v) override {
        m_trace.add(QStringLiteral("scanner.setBStopAddFile:") + (v ? "YES" : "NO"));
    }
    void setBClearAll(bool v) override { m_trace.add(QStringLiteral("scanner.setBClearAll:") + (v ? "YES" : "NO")); }
    void waitingClearAllTask() override { m_trace.add(QStringLiteral("scanner.waitingClearAllTask")); }
    void cancelThread() override { m_trace.add(QStringLiteral("scanner.cancelThread")); }
    void waitingForThread() override { m_trace.add(QStringLiteral("scanner.waitingForThread")); }

private:
    Trace& m_trace;
};

// Reading and writing are not connected: text or nodes put on the board are traced and dropped,
// and reads of paths answer from `items`, which the test fills.
class FakePasteboard : public FMPasteboardController {
public:
    explicit FakePasteboard(Trace& trace) : m_trace(trace) {}
    FileAttributeNodes items;
    void addToPastBoard(const FileAttributeNodes& n, bool isLocal) override {
        m_trace.add(QStringLiteral("pasteboard.addToPastBoard:%1:%2").arg(n.size()).arg(isLocal ? "YES" : "NO"));
    }
    QStringList readFromPastBoard(bool* local) override {
        QStringList paths;
        for (const auto& n : items) paths << n->filePath();
        // The caller's flag is written only when there are paths, so with an empty board it keeps
        // the value it had; a null pointer is accepted.
        if (local && !paths.isEmpty()) *local = itemsAreLocal;
        return paths;
    }
    qint64 recordCountOfPasteBoard() override { return items.size(); }
    void addStringToPastBoard(const QString& text) override {
        m_trace.add(QStringLiteral("pasteboard.addStringToPastBoard:") + text);
    }
    QString readStringFromPastBoard() override { return {}; }
    bool itemsAreLocal = true;

private:
    Trace& m_trace;
};

// The open-file cache watch: its calls recorded, rows kept by local path.
// setBusy sets the check-under-way flag (isFinishCactchMonitor answers
// !busy); finishWaits counts the waits for the check's end begun.
class FakeCacheMonitor : public MonitorOpenFileCachePath {
public:
    explicit FakeCacheMonitor(Trace& trace) : m_trace(trace) {}
    // Atomic because the waiting thread raises it while the test's thread polls it.
    std::atomic<int> finishWaits{0};
    // The flag changes under the same lock the waiter checks it with, so a wake-up cannot fall
    // between the waiter's check and its sleep.
    void setBusy(bool value) {
        {
            std::lock_guard<std::mutex> guard(m_busyLock);
            m_busy = value;
        }
        m_busyChanged.notify_all();
    }
    void pathMonitorWatchDelegate(const SCMonitorEventClass&) override {
        m_trace.add(QStringLiteral("cache.pathMonitorWatchDelegate"));
    }
    void createWatchEvent() override { m_trace.add(QStringLiteral("cache.createWatchEvent")); }
    void stopWatchEvent() override { m_trace.add(QStringLiteral("cache.stopWatchEvent")); }
    bool isFinishCactchMonitor() override {
        std::lock_guard<std::mutex> guard(m_busyLock);
        return !m_busy;
    }
    // With the flag down this returns true without sleeping; otherwise it sleeps until
    // setBusy(false) or the deadline and answers whether the check has ended. A deadline that
    // passes while busy gives false.
    bool waitFinishCactchMonitor(QDeadlineTimer deadline) override {
        // Counted before the lock and the wait, so a test can hold the flag up until it sees the
        // count rise and then let it go.
        ++finishWaits;
        std::unique_lock<std::mutex> guard(m_busyLock);
        return m_busyChanged.wait_until(guard, deadline.deadline<std::chrono::steady_clock>(),
                                        [this] { return !m_busy; });
    }
    // A second call for the same path replaces its date, so there is one row for each local path;
    // the server's path and date are not kept.
    bool addOpenRemoteFileCahcePathToDB(const QString& localPath, const QDateTime& modifyDate, const QString&,
                                        const QDateTime&) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_rows.insert(localPath, modifyDate);
        return true;
    }
    bool updateRemoteFilePathForDB(const QString& localPath, const QDateTime& modifyDate, const QDateTime&) override {
        std::lock_guard<std::mutex> guard(m_lock);
        // An update never creates a row: a path that was not added first answers false and stays
        // unknown.
        if (!m_rows.contains(localPath)) return false;
        m_rows.insert(localPath, modifyDate);
        return true;
    }
    QDateTime getModifyDate(const QString& path, bool) override {
        std::lock_guard<std::mutex> guard(m_lock);
        // A path without a row gives a null QDateTime, and asking does not insert one.
        return m_rows.value(path);
    }

private:
    Trace& m_trace;
    std::mutex m_lock;
    QMap<QString, QDateTime> m_rows;
    // Apart from the lock on the rows, so waiting for the flag and reading or writing rows do not
    // involve each other.
    std::mutex m_busyLock;
    std::condition_variable m_busyChanged;
    bool m_busy = false;
};

// Adding and deleting locks is recorded and answers true but does not change `locked`, so a later
// isLockFile() still answers what the test set.
class FakeLockList : public ManageFileLockList {
public:
    explicit FakeLockList(Trace& trace) : m_trace(trace) {}
    void logOff() override { m_trace.add(QStringLiteral("lockList.logOff")); }
    // The arguments are left out of the line, so the trace shows that a refresh was asked for but
    // not for what.
    void refeshLockList(const QString&, const QString&, bool) override {
        m_trace.add(QStringLiteral("lockList.refesh"));
    }
    void setBSupportLock(bool) override {}
    // Paths answered as locked (1); every question is kept.
    QStringList locked;
    // Grows by one for each question, repeats included, so a test can check which paths were
    // looked at and how often. It has no lock, unlike the trace.
    QStringList askedLocks;
    int isLockFile(const QString& path) override {
        askedLocks << path;
        return locked.contains(path) ? 1 : 0;
    }
    bool addLockEx(const QString& path, bool, bool) override {
        m_trace.add(QStringLiteral("lockList.addLockEx:") + path);
        return true;
    }
    bool deleteLock(const QString& path, bool, bool) override {
        m_trace.add(QStringLiteral("lockList.deleteLock:") + path);
        return true;
    }
    void updateAfterUploading(const QString& localPath, const QString& serverPath) override {
        m_trace.add(QStringLiteral("lockList.updateAfterUploading:") + localPath + QLatin1Char(':') + serverPath);
    }
    void createMonitorThread() override { m_trace.add(QStringLiteral("lockList.createMonitorThread")); }
    void createWatingThread() override { m_trace.add(QStringLiteral("lockList.createWatingThread")); }

private:
    Trace& m_trace;
};

// Most of this records calls or looks paths up in lists the test fills. The upload marks are real
// state, because the queue's behaviour depends on who holds a path; they and the task message have
// locks of their own, as other threads use them. The path lists have no lock and should be set
// before those threads start.
class FakeSync : public ManageSyncTask {
public:
    explicit FakeSync(Trace& trace) : m_trace(trace) {}
    // Used in two ways: IsSyncTaskPath() looks for the exact path, while getSyncTaskRootPath()
    // treats the entries as roots and also matches what lies below them.
    QStringList syncPaths;
    int tasks = 0;
    void initSyncTaskList() override { m_trace.add(QStringLiteral("sync.initSyncTaskList")); }
    void setBLogOff(bool v) override { m_trace.add(QStringLiteral("sync.setBLogOff:") + (v ? "YES" : "NO")); }
    void stopDoScheduleTaskThread() override { m_trace.add(QStringLiteral("sync.stopDoScheduleTaskThread")); }
    bool IsSyncTaskPath(const QString& path, bool) override { return syncPaths.contains(path); }
    void syncTaskByUser(const QString& path, bool local) override {
        m_trace.add(QStringLiteral("sync.syncTaskByUser:") + path + (local ? ":YES" : ":NO"));
    }
    // Returns a list of `tasks` null pointers, enough for callers that look at its size; an entry
    // must not be dereferenced.
    QList<std::shared_ptr<SyncTask>> taskList() override { return QList<std::shared_ptr<SyncTask>>(tasks); }
    void showManageTaskView() override { m_trace.add(QStringLiteral("sync.showManageTaskView")); }
    // The spin requests and the status message, set by the test.
    std::atomic<bool> startingTask{false}, stopingTask{false};
    // The message is read by the transfer pane's refresh thread too.
    void setTaskMsg(const QString& message) {
        std::lock_guard<std::mutex> guard(m_taskMsgLock);
        m_taskMsg = message;
    }
    bool bStartingTask() const override { return startingTask.load(); }
    void setBStartingTask(bool value) override { startingTask.store(value); }
    bool bStopingTask() const override { return stopingTask.load(); }
    void setBStopingTask(bool value) override { stopingTask.store(value); }
    QString strTaskMsg() const override {
        std::lock_guard<std::mutex> guard(m_taskMsgLock);
        return m_taskMsg;
    }
    bool canProceedUserAction(const QString& path, bool) override { return !busyPaths.contains(path); }
    void creatSyncFolderByUser(const QString& path, bool local) override {
        m_trace.add(QStringLiteral("sync.creatSyncFolderByUser:") + path + (local ? ":YES" : ":NO"));
    }
    void editSyncFolderNameByUser(const QString& oldPath, const QString& newName, bool local) override {
        m_trace.add(QStringLiteral("sync.editSyncFolderNameByUser:") + oldPath + ":" + newName +
                    (local ? ":YES" : ":NO"));
    }
    void deletePathsByUser(const QStringList& paths, bool local, bool stop) override {
        m_trace.add(QStringLiteral("sync.deletePathsByUser:") + paths.join(',') + (local ? ":YES" : ":NO") +
                    (stop ? ":YES" : ":NO"));
    }
    void setWaitingRefreshByUser(bool v) override {
        m_trace.add(QStringLiteral("sync.setWaitingRefreshByUser:") + (v ? "YES" : "NO"));
    }
    void stopSyncByRefresh(const QString& path, bool local) override {
        m_trace.add(QStringLiteral("sync.stopSyncByRefresh:") + path + (local ? ":YES" : ":NO"));
    }
    bool IsSyncCachePath(const QString& path, bool) override { return cachePaths.contains(path); }
    // The entries are tried in list order and the first match wins, so with nested roots the order
    // decides. No match gives an empty string.
    QString getSyncTaskRootPath(const QString& path, bool) override {
        for (const QString& root : syncPaths)
            if (path == root || path.startsWith(root + QLatin1Char('/'))) return root;
        return QStringLiteral("");
    }
    // Two paths pasted locally without a cut give "sync.syncPastPathByUser:/a,/b:/dst:YES:NO":
    // local comes first, then cut.
    void syncPastPathByUser(const QStringList& paths, const QString& destination, bool local, bool cut) override {
        m_trace.add(QStringLiteral("sync.syncPastPathByUser:") + paths.join(',') + ":" + destination +
                    (local ? ":YES" : ":NO") + (cut ? ":YES" : ":NO"));
    }
    void createNewSyncTask(int type, const QString& path) override {
        m_trace.add(QStringLiteral("sync.createNewSyncTask:%1:").arg(type) + path);
    }
    QStringList busyPaths;   // canProceedUserAction answers NO
    QStringList cachePaths;  // IsSyncCachePath answers YES

    // Upload marks: the paths a pass holds (set by the test) and the queue's
    // marks, by path (case ignored), each with its holder thread, which may
    // mark a path again and releases it as often as it marked it.
    bool existUploadingFilePath(const QString& path) override {
        std::lock_guard<std::mutex> guard(m_markLock);
        return passUploading.contains(path.toCaseFolded());
    }
    // True means the calling thread now holds the path, and each true needs its own release. A
    // path held by the pass or by another thread is refused at once, without waiting.
    bool setUIUploadingFilePath(const QString& path) override {
        // An empty path is a command, not a path: it drops all marks of the calling thread,
        // however often each was taken, and leaves those of other threads.
        if (path.isEmpty()) {
            std::lock_guard<std::mutex> guard(m_markLock);
            for (auto it = m_queueMarks.begin(); it != m_queueMarks.end();)
                it = it.value().first == std::this_thread::get_id() ? m_queueMarks.erase(it) : std::next(it);
            return false;
        }
        // Runs before the lock is taken, so the hook may call setPassUploading() and have the pass
        // take the path just ahead of the queue.
        if (beforeMark) beforeMark(path);
        // The lambda is there to limit the lock: it is released when the lambda returns, before
        // afterMark runs, and each early return still reaches that hook.
        const bool marked = [&] {
            std::lock_guard<std::mutex> guard(m_markLock);
            const QString key = path.toCaseFolded();
            if (passUploading.contains(key)) return false;
            const auto held = m_queueMarks.find(key);
            if (held != m_queueMarks.end()) {
                // Only the holder may mark again. The thread's identity decides, so marks cannot
                // be handed from one thread to another.
                if (held.value().first != std::this_thread::get_id()) return false;
                ++held.value().second;
                return true;
            }
            m_queueMarks.insert(key, {std::this_thread::get_id(), 1});
            // Reached for a new mark only, not for a repeat by its holder. The path is kept as it
            // was written, while queueMarks() returns the case-folded keys: "/A/b" is listed here
            // as "/A/b" and there as "/a/b".
            m_everMarked << path;
            return true;
        }();
        if (afterMark) afterMark(path, marked);
        return marked;
    }
    // Run on the queue's thread around each mark of a path (outside the
    // marks' lock), so that a test can have the pass take or let go of a
    // path at that moment.
    std::function<void(const QString& path)> beforeMark;
    std::function<void(const QString& path, bool marked)> afterMark;
    void releaseUIUploadingFilePath(const QString& path) override {
        std::lock_guard<std::mutex> guard(m_markLock);
        const auto it = m_queueMarks.find(path.toCaseFolded());
        // The order of the tests matters: the count goes down only for a mark that exists and
        // belongs to this thread. Marked twice, the count is 2; the first release leaves 1 and
        // keeps the mark, the second reaches 0 and removes it.
        if (it != m_queueMarks.end() && it.value().first == std::this_thread::get_id() && --it.value().second == 0)
            m_queueMarks.erase(it);
    }
    // Folds the case just as the marking does, so "/A" set here blocks a mark of "/a". It does not
    // look at the queue's marks, so a test can have both sides hold one path.
    void setPassUploading(const QString& path, bool on) {
        std::lock_guard<std::mutex> guard(m_markLock);
        if (on)
            passUploading.insert(path.toCaseFolded());
        else
            passUploading.remove(path.toCaseFolded());
    }
    // The queue's marks now, and every path it ever marked.
    QStringList queueMarks() const {
        std::lock_guard<std::mutex> guard(m_markLock);
        return m_queueMarks.keys();
    }
    QStringList everMarked() const {
        std::lock_guard<std::mutex> guard(m_markLock);
        return m_everMarked;
    }
    // The open-file cache's rows: recorded, and handed to the cache watch
    // when one is registered.
    void addOpenRemoteFileCahcePathToDB(const QString& localPath, const QDateTime& modifyDate, const QString& svrPath,
                                        const QDateTime& svrModifyTime) override {
        m_trace.add(QStringLiteral("sync.addOpenRemoteFileCahcePathToDB:") + localPath + ":" + svrPath);
        // Looked up at each call, so a monitor installed later is found too. RecordingNeighbours
        // registers none, in which case the call is traced and no row is kept.
        if (const auto monitor = Neighbours::current().openFileCacheMonitor)
            monitor->addOpenRemoteFileCahcePathToDB(localPath, modifyDate, svrPath, svrModifyTime);
    }
    // Goes to the monitor's update and not its add, so a path that was never added gets no row
    // from a finished upload.
    void finishedUploadOpenRemoteFileChacePath(const QString& localPath, const QDateTime& modifyDate,
                                               const QString& svrPath, const QDateTime& svrModifyTime) override {
        m_trace.add(QStringLiteral("sync.finishedUploadOpenRemoteFileChacePath:") + localPath + ":" + svrPath);
        if (const auto monitor = Neighbours::current().openFileCacheMonitor)
            monitor->updateRemoteFilePathForDB(localPath, modifyDate, svrModifyTime);
    }
    // Without a monitor the answer is a null date, the same as for a path the monitor has no row
    // for.
    QDateTime getOpenRemoteFileModifyDate(const QString& path, bool bLocal) override {
        const auto monitor = Neighbours::current().openFileCacheMonitor;
        return monitor ? monitor->getModifyDate(path, bLocal) : QDateTime();
    }
    QStringList runningPaths;  // IsSyncRunning answers YES
    bool IsSyncRunning(const QString& path, bool) override { return runningPaths.contains(path); }

private:
    Trace& m_trace;
    mutable std::mutex m_markLock;
    mutable std::mutex m_taskMsgLock;
    QString m_taskMsg{QStringLiteral("")};
    // Holds case-folded paths; whoever reads or writes it must fold the path first and hold
    // m_markLock.
    QSet<QString> passUploading;
    QMap<QString, std::pair<std::thread::id, int>> m_queueMarks;  // holder, how many of its marks
    QStringList m_everMarked;
};

// The pending shares' counts; a share completes when its count returns to 0
// after an uploaded file.
class FakeShareTasks : public FMShareTaskController {
public:
    explicit FakeShareTasks(Trace& trace) : m_trace(trace) {}
    void plusShareFileCount(const QString& name) override {
        m_trace.add(QStringLiteral("share.plus:") + name);
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_counts[name];
    }
    // Two files added, then one ended with YES and one with NO, bring the count from 2 to 0. The
    // share is complete, since one upload is enough and it need not be the last.
    void minusShareFileCount(const QString& name, bool isEnd) override {
        m_trace.add(QStringLiteral("share.minus:") + name + (isEnd ? ":YES" : ":NO"));
        std::lock_guard<std::mutex> guard(m_lock);
        if (isEnd) m_uploaded.insert(name);
        // The count goes down at every call, because the decrement is the first operand. Reaching
        // 0 with no uploaded file completes nothing.
        if (--m_counts[name] == 0 && m_uploaded.contains(name)) {
            m_completed << name;
            // Forgets the upload, so a later round under the same name needs an uploaded file of
            // its own before it completes again.
            m_uploaded.remove(name);
        }
    }
    void loadShareTaskInfo(bool queueReadWhole) override {
        m_trace.add(QStringLiteral("share.load"));
        std::lock_guard<std::mutex> guard(m_lock);
        m_loads << queueReadWhole;
    }
    void storeShareTaskInfo() override { m_trace.add(QStringLiteral("share.store")); }
    void addShareTaskInfo(const ShareDetailInfo& info, bool isSendEmail) override {
        m_trace.add(QStringLiteral("share.add:") + info.name() + (isSendEmail ? ":YES" : ":NO"));
    }
    bool isShareTask(const QString& name) override {
        m_trace.add(QStringLiteral("share.isShareTask:") + name);
        // Ignores case, unlike the counts above, which are kept under the exact name.
        return pendingNames.contains(name, Qt::CaseInsensitive);
    }
    void checkEmptyShareTask(const QString& name) override { m_trace.add(QStringLiteral("share.checkEmpty:") + name); }
    void removeShareTaskInfo(const QString& name) override { m_trace.add(QStringLiteral("share.remove:") + name); }
    void clearShareTask() override { m_trace.add(QStringLiteral("share.clear")); }
    QStringList pendingNames;  // isShareTask answers YES
    int count(const QString& name) const {
        std::lock_guard<std::mutex> guard(m_lock);
        // An unknown name gives 0 and is not added to the map.
        return m_counts.value(name);
    }
    QStringList completed() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_completed;
    }
    // Each load's word on the queue: whether it was read whole.
    QList<bool> loads() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_loads;
    }

private:
    Trace& m_trace;
    mutable std::mutex m_lock;
    QList<bool> m_loads;
    QMap<QString, int> m_counts;
    QSet<QString> m_uploaded;
    QStringList m_completed;
};

// All fakes on one trace, installed for the fixture's life (the stand-ins
// come back afterwards).
// The restore window: records what it is given and whether it ran.
class FakeRestoreWindow : public RestoreSyncFilesWindowController {
public:
    explicit FakeRestoreWindow(Trace& trace) : m_trace(trace) {}
    void setBLocalCache(bool value) override { m_trace.add(QStringLiteral("restore.local:") + (value ? "YES" : "NO")); }
    void setSourcePath(const QString& path) override { m_trace.add(QStringLiteral("restore.source:") + path); }
    void setRootSyncPath(const QString& path) override {
        // The one setting that is kept, because rootSyncPath() has to give it back.
        m_root = path;
        m_trace.add(QStringLiteral("restore.root:") + path);
    }
    void setDestinationPath(const QString& path) override {
        m_trace.add(QStringLiteral("restore.destination:") + path);
    }
    QString rootSyncPath() const override { return m_root; }
    void runModal() override { m_trace.add(QStringLiteral("restore.runModal")); }

private:
    Trace& m_trace;
    QString m_root;
};

// The server-folder picker: records its settings and runs, and answers
// `answer` (0 a pick of `path`, 1 a close) to each run.
struct FakePickerScript {
    int answer = 1;
    QString path = QStringLiteral("");
};

// Copies the script when it is made: a change to the script reaches pickers made later, not one
// that already exists.
class FakeSvrPathPicker : public SelectSyncSvrPathViewController {
public:
    FakeSvrPathPicker(Trace& trace, const FakePickerScript& script) : m_trace(trace), m_script(script) {}
    void setBSearch(bool value) override { m_trace.add(QStringLiteral("picker.search:") + (value ? "YES" : "NO")); }
    void setHeadTitle(const QString& title) override { m_trace.add(QStringLiteral("picker.title:") + title); }
    int runModal() override {
        m_trace.add(QStringLiteral("picker.runModal"));
        return m_script.answer;
    }
    // Gives the same value as runModal(), so callers that look at either see one outcome.
    int nType() const override { return m_script.answer; }
    // The path is given only for a pick; after a close it is empty even if the script names one.
    QString currentSelectedPath() const override { return m_script.answer == 0 ? m_script.path : QStringLiteral(""); }

private:
    Trace& m_trace;
    FakePickerScript m_script;
};

// Sharing as the panes see it: each share controller made and the share
// table record their calls (GUI thread) in `calls`; getShareCount answers
// from `counts` ("share:<path>" or "publish:<path>"), manageShare `managed`.
struct FakeShares {
    QStringList calls;
    QMap<QString, quint64> counts;
    QString managed = QStringLiteral("");
};

// Several controllers may be alive at once; they write to the one FakeShares they refer to, so
// their calls form a single ordered list.
class FakeShareController : public FMShareController {
public:
    explicit FakeShareController(FakeShares& shares) : m_shares(shares) {}
    void startShareLoc(const QStringList& paths, bool isShare) override {
        m_shares.calls << QStringLiteral("startShareLoc:") + paths.join(',') + (isShare ? ":YES" : ":NO");
    }
    void startShareSvr(const QString& path, bool isFile, bool isShare) override {
        m_shares.calls << QStringLiteral("startShareSvr:") + path + (isFile ? ":YES" : ":NO") +
                              (isShare ? ":YES" : ":NO");
    }
    // Not recorded. The kind is part of the key, so "share:/a" and "publish:/a" can have different
    // counts, and a path without an entry gives 0.
    quint64 getShareCount(const QString& path, bool isPublish) override {
        return m_shares.counts.value((isPublish ? QStringLiteral("publish:") : QStringLiteral("share:")) + path);
    }
    // The call is recorded first, then the test's `managed` text is returned, whatever the path.
    QString manageShare(const QString& path, bool isPublish) override {
        m_shares.calls << QStringLiteral("manageShare:") + path + (isPublish ? ":YES" : ":NO");
        return m_shares.managed;
    }
    quint64 refreshShare(bool isPublish) override {
        m_shares.calls << QStringLiteral("refreshShare:") + (isPublish ? "YES" : "NO");
        return 0;
    }

private:
    FakeShares& m_shares;
};

// Writes to the same list as the controllers, so a test can check a table refresh against the
// share call before it.
class FakeShareTable : public FMShareUIController {
public:
    explicit FakeShareTable(FakeShares& shares) : m_shares(shares) {}
    bool ProcessPathChangeNotify(QVariantMap&) override { return true; }
    // Kept for isPublish() and not recorded, so the list does not show when the kind was switched.
    void setIsPublish(bool value) override { m_isPublish = value; }
    bool isPublish() const override { return m_isPublish; }
    void refreshShareTableView() override { m_shares.calls << QStringLiteral("table.refreshShareTableView"); }
    void refreshAction() override { m_shares.calls << QStringLiteral("table.refreshAction"); }
    void slecteItemByShareName(const QString& name) override {
        m_shares.calls << QStringLiteral("table.slecteItemByShareName:") + name;
    }

private:
    FakeShares& m_shares;
    bool m_isPublish = false;
};

// The members keep the concrete types, so a test can set answers on the very objects the shell
// reaches through their interfaces.
struct RecordingNeighbours {
    // Has to stay first: the fakes below take a reference to it in their initializers, which run
    // in the order of declaration, and members are destroyed in the reverse order.
    Trace trace;
    std::shared_ptr<FakeTransferController> transfer = std::make_shared<FakeTransferController>(trace);
    std::shared_ptr<FakeTransferWnd> transferWnd = std::make_shared<FakeTransferWnd>(trace);
    // Takes a plain pointer from transferWnd, so that member must be declared, and thus built,
    // before this one.
    std::shared_ptr<FakeTaskList> taskList = std::make_shared<FakeTaskList>(transferWnd.get());
    std::shared_ptr<FakeScanner> scanner = std::make_shared<FakeScanner>(trace);
    // The server pane below sets its own name, "svr"; the local one gets "loc" here, and the trace
    // tells the two apart by it.
    std::shared_ptr<FakePane<FMFileUIController>> local =
        std::make_shared<FakePane<FMFileUIController>>(trace, QStringLiteral("loc"));
    std::shared_ptr<FakeSvrPane> server = std::make_shared<FakeSvrPane>(trace);
    std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>(trace);
    std::shared_ptr<FakeLockList> lockList = std::make_shared<FakeLockList>(trace);
    std::shared_ptr<FakeSync> sync = std::make_shared<FakeSync>(trace);
    std::shared_ptr<FakeShareTasks> shareTasks = std::make_shared<FakeShareTasks>(trace);
    QStringList shareCalls;
    FakeShares shares;
    // Read each time the shell asks for a picker, so it can be changed between two runs.
    FakePickerScript picker;

    // Installing comes last, when the members and the factories are complete. The neighbours share
    // ownership of the fakes with this struct.
    RecordingNeighbours() {
        Neighbours n;
        n.transferController = transfer;
        n.transferWndController = transferWnd;
        n.taskListController = taskList;
        n.limitTransferItemController = scanner;
        n.locFileUIController = local;
        n.svrFileUIController = server;
        n.pasteboardController = pasteboard;
        n.fileLockList = lockList;
        n.syncTaskManager = sync;
        n.shareTaskController = shareTasks;
        // The four factories capture this object, so they may be called only while it lives. Each
        // call makes a new window or controller, which the caller owns.
        n.makeRestoreSyncFilesWindow = [this] { return std::make_unique<FakeRestoreWindow>(trace); };
        n.makeSelectSyncSvrPathWindow = [this] { return std::make_unique<FakeSvrPathPicker>(trace, picker); };
        n.makeShareController = [this] { return std::make_unique<FakeShareController>(shares); };
        n.makeShareUIController = [this] { return std::make_unique<FakeShareTable>(shares); };
        Neighbours::install(std::move(n));
    }
    // Replaces the whole set with an empty one before the members are destroyed, so the factories
    // that point at this object are no longer installed by then.
    ~RecordingNeighbours() { Neighbours::install({}); }
};

}  // namespace vlmtest
