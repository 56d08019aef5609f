#pragma once
// The loop both walks of a pass share: a folder tree taken level by level.
//
//   SyncFolderWalker walk(pDB, transactionCount, showCount, [this] { return needStopSyncTask(); });
//   const WalkResult result = walk.run(root, [&](const QString& folder) {
//       ... list the folder (a listing that fails: walk.fail(); return) ...
//       walk.forEachItem(items, [&](const Item& item) {
//           walk.countItem();
//           ... the walk's steps for the item; a sub-folder: walk.enqueue(path);
//           ... a step that fails: walk.fail() ...
//       });
//   });
//
// The walker holds what is the same for both walks: the queue of folders
// still to list (the root first, each folder's sub-folders after the folders
// queued before them), the count n of the walk's items, the last n whose
// counts were shown, the result and the transaction. The transaction is
// begun when the walk starts, committed and begun again every
// `transactionCount` items where the walk's steps ask (commitAtCount), and
// committed when the walk ends, whether it ended complete, stopped or failed:
// what the walk wrote stays. These are the connection's own begin and
// commit, not an FMTransaction: a walk can run inside another (a folder moved
// on the server is walked from renamePath), where the begin finds the outer
// walk's transaction open and the inner walk's commits end it, as a guard
// that did not begin would not. The task's stop test runs before each folder
// and before each item; a stop or a failure ends the walk after the step
// that set it.
//
// The walks keep their own steps (what an item is, which are skipped, how
// one is compared): those are the task's, in SyncLocalWalk.cpp and
// SyncServerWalk.cpp.
#include "shell/FMManagerSQLite.h"
#include "sync/SyncTask.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

namespace foldersync {

class SyncFolderWalker {
public:
    SyncFolderWalker(FMDatabase* pDB, int transactionCount, int showCount, std::function<bool()> needStop)
        : m_db(pDB),
          m_transactionCount(quint64(transactionCount)),
          m_showCount(quint64(showCount)),
          m_needStop(std::move(needStop)) {}
    SyncFolderWalker(const SyncFolderWalker&) = delete;
    SyncFolderWalker& operator=(const SyncFolderWalker&) = delete;

    // Walks from root: walkFolder(folder) for each folder the queue holds,
    // until the queue is empty, the task must stop or a step failed.
    template <class WalkFolder>
    WalkResult run(const QString& root, WalkFolder&& walkFolder) {
        FMManagerSQLite::SQLiteBeginTransaction(m_db);
        m_queue = QStringList{root};
        while (!m_queue.isEmpty() && m_result == WalkResult::Complete) {
            if (mustStop()) break;
            walkFolder(m_queue.takeFirst());
        }
        FMManagerSQLite::SQLiteCommit(m_db);
        return m_result;
    }

    // visit(item) for each of a folder's items, in their order, while the
    // task need not stop and no step failed.
    template <class Items, class Visit>
    void forEachItem(const Items& items, Visit&& visit) {
        for (const auto& item : items) {
            if (mustStop()) return;
            visit(item);
            if (m_result != WalkResult::Complete) return;
        }
    }

    FMDatabase* db() const { return m_db; }
    void enqueue(const QString& folder) { m_queue << folder; }
    // n, raised once for each item the walk counts.
    quint64 countItem() { return ++m_n; }
    bool complete() const { return m_result == WalkResult::Complete; }
    void fail() { m_result = WalkResult::Failed; }
    // YES when the task must stop; the walk then ends stopped.
    bool mustStop() {
        if (!m_needStop()) return false;
        m_result = WalkResult::Stopped;
        return true;
    }

    // A new transaction when n is a multiple of `transactionCount`.
    void commitAtCount() {
        if (m_n % m_transactionCount != 0) return;
        FMManagerSQLite::SQLiteCommit(m_db);
        FMManagerSQLite::SQLiteBeginTransaction(m_db);
    }
    // YES (once for an n) when n is a multiple of `showCount` not shown yet:
    // the walk then shows its counts.
    bool showCountsDue() {
        if (m_n % m_showCount != 0 || m_n == m_lastShown) return false;
        m_lastShown = m_n;
        return true;
    }
    bool atShowCount() const { return m_n % m_showCount == 0; }

private:
    FMDatabase* m_db;
    const quint64 m_transactionCount;
    const quint64 m_showCount;
    const std::function<bool()> m_needStop;
    QStringList m_queue;
    quint64 m_n = 0;
    quint64 m_lastShown = 0;
    WalkResult m_result = WalkResult::Complete;
};

}  // namespace foldersync
