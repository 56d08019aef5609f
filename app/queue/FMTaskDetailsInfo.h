#pragma once
// One row of the transfer queue (FMTaskDetailsInfo) and the record a worker
// receives when the list hands it a row (FMTransferInfo).
//
// A row is shared: the list's array and map, the window's snapshot, the
// workers and their blocks all hold it. Its paths, share name and cut folder
// are set before the row enters the list and never change afterwards, so
// they are read without a lock; the numbers and flags are atomics; the
// progress object is swapped whole at each hand-out under a small lock of
// the row's own, so a reader keeps the one it loaded alive. A row's status moves only through the list while the
// row is in it (the list keeps a set of its waiting rows).
#include "queue/FMTaskPrgCallBack.h"
#include "shell/Neighbours.h"

#include <RecordProperty.h>

#include <QDateTime>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

class QThread;

namespace queue {

// Directions and modes, as the shell's entry points name them.
inline constexpr int kTaskDownload = kTransferDownload;
inline constexpr int kTaskUpload = kTransferUpload;
inline constexpr int kTaskModePlain = kTransferPlain;
inline constexpr int kTaskModeOpen = kTransferOpen;
inline constexpr int kTaskModeShare = kTransferShare;
inline constexpr int kTaskModeVersion = kTransferVersion;

// Statuses.
inline constexpr int kTaskWaiting = 0;
inline constexpr int kTaskEnded = 1;  // stopped, or failed with retCode
inline constexpr int kTaskTransferring = 2;
inline constexpr int kTaskReserved = 3;
inline constexpr int kTaskCancelled = 4;
inline constexpr int kTaskPrepared = 5;
inline constexpr int kTaskInBatch = 6;  // waiting in a small-file upload batch

class FMTaskDetailsInfo {
public:
    int type() const { return m_type.load(); }
    void setType(int value) { m_type.store(value); }
    int mode() const { return m_mode.load(); }
    void setMode(int value) { m_mode.store(value); }
    int status() const { return m_status.load(); }
    void setStatus(int value) { m_status.store(value); }
    int index() const { return m_index.load(); }
    void setIndex(int value) { m_index.store(value); }
    QString localPath() const { return m_localPath; }
    void setLocalPath(const QString& value) { m_localPath = value; }
    QString serverPath() const { return m_serverPath; }
    void setServerPath(const QString& value) { m_serverPath = value; }
    quint64 totalSize() const { return m_totalSize.load(); }
    void setTotalSize(quint64 value) { m_totalSize.store(value); }
    quint64 sentSize() const { return m_sentSize.load(); }
    void setSentSize(quint64 value) { m_sentSize.store(value); }
    int priority() const { return m_priority.load(); }
    void setPriority(int value) { m_priority.store(value); }
    QThread* thread() const { return m_thread.load(); }
    void setThread(QThread* value) { m_thread.store(value); }
    std::shared_ptr<FMTaskPrgCallBack> progress() const {
        std::lock_guard<std::mutex> guard(m_progressLock);
        return m_progress;
    }
    // The old object is released after the swap, outside the row's lock.
    void setProgress(std::shared_ptr<FMTaskPrgCallBack> value) {
        std::lock_guard<std::mutex> guard(m_progressLock);
        m_progress.swap(value);
    }
    bool isFolder() const { return m_isFolder.load(); }
    void setIsFolder(bool value) { m_isFolder.store(value); }
    quint64 retCode() const { return m_retCode.load(); }
    void setRetCode(quint64 value) { m_retCode.store(value); }
    bool isTransfered() const { return m_isTransfered.load(); }
    void setIsTransfered(bool value) { m_isTransfered.store(value); }
    QString shareName() const { return m_shareName; }
    void setShareName(const QString& value) { m_shareName = value; }
    bool isSelected() const { return m_isSelected.load(); }
    void setIsSelected(bool value) { m_isSelected.store(value); }
    QString cutFolder() const { return m_cutFolder; }
    void setCutFolder(const QString& value) { m_cutFolder = value; }
    int pathHierachy() const { return m_pathHierachy.load(); }  // spelling kept
    void setPathHierachy(int value) { m_pathHierachy.store(value); }

    // Whether the row is counted in its pending share (a mode-4 upload):
    // set when it is counted in, cleared when counted out, so that a row
    // lowers the share's count once however it leaves. Memory only.
    // Sets the flag; answers whether it was clear.
    bool markShareCounted() { return !m_shareCounted.exchange(true); }
    // Clears the flag; answers whether it was set.
    bool clearShareCounted() { return m_shareCounted.exchange(false); }

    // The window's column texts, by the shared task list.
    QString formatProgress() const;
    QString formatTotalBytes() const;
    QString formatLeftTime() const;
    QString formatStatus() const;
    QString formatMode() const;
    QString formatSpeed() const;
    // The progress object's percent; 0 without one.
    quint64 progressPercent() const;

    // Percent 0 and status 0: a row that has just left the list after its
    // success.
    void resetInfo();

private:
    std::atomic<int> m_type{kTaskDownload};
    std::atomic<int> m_mode{kTaskModePlain};
    std::atomic<int> m_status{kTaskWaiting};
    std::atomic<int> m_index{-1};
    QString m_localPath{QStringLiteral("")};
    QString m_serverPath{QStringLiteral("")};
    std::atomic<quint64> m_totalSize{0};
    std::atomic<quint64> m_sentSize{0};
    std::atomic<int> m_priority{0};
    std::atomic<QThread*> m_thread{nullptr};
    // A pointer swapped under a lock of its own: libstdc++'s
    // std::atomic<std::shared_ptr> guards its pointer with a lock bit that
    // ThreadSanitizer cannot follow.
    mutable std::mutex m_progressLock;
    std::shared_ptr<FMTaskPrgCallBack> m_progress;
    std::atomic<bool> m_isFolder{false};
    std::atomic<quint64> m_retCode{0};
    std::atomic<bool> m_isTransfered{false};
    QString m_shareName{QStringLiteral("")};
    std::atomic<bool> m_isSelected{false};
    QString m_cutFolder{QStringLiteral("")};
    std::atomic<int> m_pathHierachy{0};
    std::atomic<bool> m_shareCounted{false};
};

using TaskRow = std::shared_ptr<FMTaskDetailsInfo>;

// What a worker needs for one transfer of a row; the worker owns it.
class FMTransferInfo {
    VLM_PROPERTY(QString, localPath, setLocalPath, QStringLiteral(""))
    VLM_PROPERTY(QString, serverPath, setServerPath, QStringLiteral(""))
    VLM_PROPERTY(quint64, sentSize, setSentSize, 0)
    // The same object the row holds.
    VLM_PROPERTY(std::shared_ptr<TrueProgressCallback>, progress, setProgress)
    VLM_PROPERTY(QString, cutPath, setCutPath, QStringLiteral(""))
    VLM_PROPERTY(int, type, setType, kTaskDownload)
    VLM_PROPERTY(int, mode, setMode, kTaskModePlain)
    VLM_PROPERTY(int, status, setStatus, kTaskWaiting)
    // Given back to the end handlers.
    VLM_PROPERTY(int, index, setIndex, -1)
    VLM_PROPERTY(QDateTime, modifyDate, setModifyDate)
};

}  // namespace queue
