#pragma once
// The progress of one long operation on the service (a delete, copy, move or
// folder emptying of many items), with the thread that polls the service for
// it.
//
// The operation's call sends the record's progress id with its request
// (GetProgressID); meanwhile the poller asks the progress page under the same
// id every 0.5 s (TransferApiUtil::GetProgressInformation) and the progress
// dialog shows the figures. The operation's call sets totalSize to -1 when
// its request has returned, whatever the result: the poller then ends. A
// cancel of the dialog (setCanceled) makes the poller ask the service to
// stop the operation (the progress page with "action=stop") and end; the
// operation's request then comes back with the service's "stopped" status.
//
// Records live in a std::shared_ptr (create()): the poller holds one while it
// runs, so the dialog may drop its record at any time and nobody has to wait
// for the poller. Every field is read and written under the record's mutex.
#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>

class OperationProgress : public std::enable_shared_from_this<OperationProgress> {
public:
    // The numbers at 0, the texts and the id null, not cancelled; the poller
    // not started.
    static std::shared_ptr<OperationProgress> create();
    OperationProgress() = default;
    OperationProgress(const OperationProgress&) = delete;
    OperationProgress& operator=(const OperationProgress&) = delete;

    // Total amount of the operation as the service reports it; -1 marks the
    // end (set by the operation's call when its request has returned, or by
    // a cancel), and no later report changes it.
    qint64 totalSize() const;
    void setTotalSize(qint64 value);
    quint64 doneSize() const;
    void setDoneSize(quint64 value);
    quint64 totalFiles() const;
    void setTotalFiles(quint64 value);
    quint64 doneFiles() const;
    void setDoneFiles(quint64 value);
    quint64 totalFolders() const;
    void setTotalFolders(quint64 value);
    quint64 doneFolders() const;
    void setDoneFolders(quint64 value);
    // The service's text of the time left.
    QString estimateTime() const;
    void setEstimateTime(const QString& value);
    // The item the service is working on.
    QString operatingFile() const;
    void setOperatingFile(const QString& value);
    // Set by the dialog when it is cancelled or closed.
    bool isCanceled() const;
    void setCanceled(bool value);
    // The last percentage the poller computed, 0 to 99.
    quint64 percent() const;
    void setPercent(quint64 value);

    // The operation's progress id: a 64-bit random number in decimal, made on
    // the first call; later calls answer the same text.
    QString GetProgressID();

    // One report of the progress page.
    struct Figures {
        qint64 totalSize = 0;
        quint64 doneSize = 0;
        quint64 totalFiles = 0;
        quint64 doneFiles = 0;
        quint64 totalFolders = 0;
        quint64 doneFolders = 0;
        QString estimateTime;
        QString operatingFile;
    };
    // Takes a report whole, unless the operation has ended meanwhile
    // (totalSize -1): then nothing changes and the answer is false.
    bool applyFigures(const Figures& figures);

    // Starts the poller once (false when it was started before, or when the
    // record is not held by a std::shared_ptr). The poller waits 0.5 s; then
    // a cancel asks the service to stop and ends it, an ended operation ends
    // it, else it asks for the progress, stores the percentage (ending once
    // the service reports 100 % or more) and waits again. Failed requests are
    // asked again after the next wait.
    bool startRefreshThread();
    // Whether the poller is running now.
    bool isRefreshThreadRunning() const;
    // Waits until the poller has ended (or was never started); false when
    // timeoutMs passed first.
    bool waitRefreshThreadFinished(int timeoutMs) const;

private:
    enum class Poller { NotStarted, Running, Finished };
    void refreshPrgInfoProc();

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;  // cancel, end, poller state
    qint64 m_totalSize = 0;
    quint64 m_doneSize = 0;
    quint64 m_totalFiles = 0;
    quint64 m_doneFiles = 0;
    quint64 m_totalFolders = 0;
    quint64 m_doneFolders = 0;
    QString m_estimateTime;
    QString m_operatingFile;
    QString m_progressID;
    bool m_isCanceled = false;
    quint64 m_percent = 0;
    Poller m_poller = Poller::NotStarted;
};
