// The stored list: table "TaskHistory" of the per-user file "TaskHistory.db",
// rewritten whole by each store and read back as stopped rows after logon.
#include "queue/FMTaskListController.h"
#include "queue/QueueLog.h"
#include "shell/FMGlobalFunction.h"
#include "shell/FMManagerSQLite.h"

#include <FMTransaction.h>

#include <QSet>
#include <QThread>

namespace queue {

namespace {
// A smaller file starts again from its first byte.
constexpr quint64 kMinResumeSize = 0x20000;
}  // namespace

bool FMTaskListController::loadTaskList() {
    TaskRows loaded;
    bool whole = false;
    {
        std::lock_guard<std::mutex> guard(m_taskInfoLock);
        m_db.reset();
        m_isCancelSaveTask.store(false);
        const QString path = FMGlobalFunction::getSyncTaskPathDBPath(QStringLiteral("TaskHistory"));
        // Damage found while storing is mended by the store (storeTaskList).
        if (!path.isNull()) m_db = FMManagerSQLite::openTaskHistoryDBMendingDamage(path);
        if (!m_db) {
            // The file, if any, stays as it is (the opener told the user
            // why) and is opened again at the next logon.
            qCWarning(lcQueue) << "the stored task list could not be opened: the list lives in memory";
            return false;
        }
        std::unique_ptr<FMResultSet> rows = FMManagerSQLite::selectTaskListHistory(m_db.get());
        for (bool more = bool(rows); more; more = rows->next()) {
            auto row = std::make_shared<FMTaskDetailsInfo>();
            row->setType(rows->intForColumn(QStringLiteral("TaskType")));
            row->setMode(rows->intForColumn(QStringLiteral("TaskMode")));
            row->setServerPath(rows->stringForColumn(QStringLiteral("ServerPath")));
            row->setLocalPath(rows->stringForColumn(QStringLiteral("LocalPath")));
            row->setTotalSize(quint64(qMax(0LL, rows->longLongIntForColumn(QStringLiteral("ToatlSize")))));
            row->setSentSize(quint64(qMax(0LL, rows->longLongIntForColumn(QStringLiteral("SentSize")))));
            row->setIsFolder(rows->boolForColumn(QStringLiteral("IsFolder")));
            QString shareName = rows->stringForColumn(QStringLiteral("ShareName"));
            row->setShareName(shareName.isNull() ? QStringLiteral("") : shareName);
            QString cutFolder = rows->stringForColumn(QStringLiteral("CutFolder"));
            row->setCutFolder(cutFolder.isNull() ? QStringLiteral("") : cutFolder);
            // A pair stored twice (a mode-2 row inserted beside a store) is
            // one transfer.
            if (findTaskInDictionary(row->localPath(), row->serverPath())) continue;
            row->setPriority(row->mode() == kTaskModeOpen ? 10 : 1);
            row->setStatus(kTaskEnded);
            row->setRetCode(0);
            modifyRemainByte(row->totalSize(), true, row->type(), true);
            modifyItems(row->type(), false, false, true, kTaskEnded);
            if (row->totalSize() < kMinResumeSize) row->setSentSize(0);
            appendRowLocked(row);
            loaded.append(row);
        }
        rows.reset();
        // A list not read whole is never stored in place of the file: the
        // rows read are listed, the list lives in memory, the file stays.
        if (FMManagerSQLite::readWasCut(m_db.get(), path)) {
            qCWarning(lcQueue) << "the stored task list could not be read whole: the list lives in memory";
            m_db.reset();
        } else {
            whole = true;
        }
    }
    for (const TaskRow& row : loaded) notifyAdded(row);
    return whole;
}

bool FMTaskListController::storeTaskList() {
    std::lock_guard<std::mutex> guard(m_taskInfoLock);
    if (!m_db || m_isCancelSaveTask.load()) return false;
    if (!m_rows.empty()) qCInfo(lcQueue).noquote() << "\nstoreTaskList\n";
    bool damaged = false;
    bool stored = storeRowsLocked(&damaged);
    // Damage found while storing: the file is set aside and what can be
    // read of it carried into a new one as at logon, the list is stored
    // there, and the user told what became of it.
    if (!stored && damaged)
        FMManagerSQLite::mendDamagedStore(m_db, m_db->databasePath(), FMManagerSQLite::taskHistoryLayout(),
                                          FMManagerSQLite::DamageInUse::Mended,
                                          [&] { return stored = storeRowsLocked(&damaged); });
    if (!stored) {
        qCWarning(lcQueue) << "storeTaskList failed: the stored list is kept as it was";
        return false;
    }
    if (!m_rows.empty()) qCInfo(lcQueue).noquote() << "\nstoreTaskList - finish\n";
    return true;
}

bool FMTaskListController::storeRowsLocked(bool* damaged) {
    FMDatabase* db = m_db.get();
    *damaged = false;
    // One transaction: a store that fails or is cut short leaves the last
    // whole table, never a prefix of the list or an empty table.
    FMTransaction transaction(db);
    if (!transaction.begun()) {
        *damaged = FMManagerSQLite::failedOnDamage(db);
        return false;
    }
    const bool cached = db->shouldCacheStatements();
    db->setShouldCacheStatements(true);
    bool ok = FMManagerSQLite::deleteAllTaskListHistory(db);
    QThread* self = QThread::currentThread();
    for (auto it = m_rows.begin(); ok && it != m_rows.end(); ++it) {
        if (self->isInterruptionRequested()) {
            ok = false;
            break;
        }
        const TaskRow& row = it->second;
        // Only the window's formatter keeps a running row's sent bytes: take
        // them from its progress object.
        quint64 sent = row->sentSize();
        if (row->status() == kTaskTransferring)
            if (const auto progress = row->progress()) sent = progress->sentSize();
        ok = FMManagerSQLite::insertTaskListHistoryData(db, row->type(), row->mode(), row->localPath(),
                                                        row->serverPath(), qint64(row->totalSize()), qint64(sent),
                                                        row->isFolder(), row->shareName(), row->cutFolder(), true, 0);
    }
    db->setShouldCacheStatements(cached);
    if (!ok) {
        *damaged = FMManagerSQLite::failedOnDamage(db);
        return false;
    }
    return transaction.commit();
}

}  // namespace queue
