#pragma once
// The progress and result state of one sync task's pass: how many parallel
// transfers run, the progress objects of the transfers running now (single
// files, and files waiting in a batch of small uploads), the batch list, the
// pass's current transfer result, the bytes sent and the files done and
// failed, and a summary of the transfer shown.
//
// Threads: the pass thread and its parallel jobs write, the progress window
// reads. Counts, sizes and the result are atomics; the two dictionaries and
// the batch list share one mutex. The dictionaries keep their insertion
// order: the oldest registered transfer is the one shown.
#include <ProgressCallback.h>

#include <QString>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace foldersync {

// The progress object of one transfer of a pass. It remembers how many of
// its bytes the pass has counted, so that each report adds only the bytes
// moved since the last one (a part sent again after a failure is not counted
// twice).
class SyncTransferProgress : public TrueProgressCallback {
public:
    // The bytes moved so far (confirmed and under way) beyond those already
    // counted; 0 when none.
    quint64 takeNewBytes();
    // Counts the confirmed bytes not yet counted (a transfer that ended
    // without a report for its last bytes).
    quint64 takeConfirmedBytes();

private:
    quint64 takeUpTo(quint64 moved);
    std::atomic<quint64> m_counted{0};
};

class SyncTaskPrgbarStatus {
public:
    // A small upload waiting in the batch.
    struct BatchFile {
        QString localPath;
        quint64 localSize = 0;
        quint64 localFileID = 0;
    };
    using Progress = std::shared_ptr<TrueProgressCallback>;

    // Most parallel transfers of a pass.
    static constexpr int kMaxMultipleTransfer = 3;

    SyncTaskPrgbarStatus() { reSet(); }
    SyncTaskPrgbarStatus(const SyncTaskPrgbarStatus&) = delete;
    SyncTaskPrgbarStatus& operator=(const SyncTaskPrgbarStatus&) = delete;

    // ---- Start of a pass: summary, sizes, counts and result back to
    // nothing; the dictionaries and the batch list stay as they are. ----
    void reSet();

    // ---- Parallel transfers ----
    void addMultipleTransferCount(int count = 1);
    // Never below 0.
    void decreaseMultipleTransferCount(int count = 1);
    bool isMaxMultipleTransferCount() const { return m_multipleTransferCount.load() >= kMaxMultipleTransfer; }
    bool isEqualZero() const { return m_multipleTransferCount.load() == 0; }
    int multipleTransferCount() const { return m_multipleTransferCount.load(); }

    // ---- Result and counters ----
    // Keeps code unless it is 0 or one that does not stick (6 cancelled,
    // 12, 73, 74, 75): once stored, a code stays until another storable
    // one replaces it or the pass resets.
    void setCurrentTransferRet(qint64 code);
    qint64 getCurrentTransferRet() const { return m_transferRet.load(); }
    // A new phase of the pass starts without the last one's result.
    void resetCurrentTransferRet() { m_transferRet = 0; }
    void addtHadTransferFileCount(qint64 count) { m_hadTransferFileCount += count; }  // spelling kept
    qint64 getCurrentHadTransferFileCount() const { return m_hadTransferFileCount.load(); }
    void addCurrentTransferErrorFileCount(qint64 count) { m_transferErrorFileCount += count; }
    qint64 getCurrentTransferErrorFileCount() const { return m_transferErrorFileCount.load(); }
    void addHadSentSize(qint64 bytes) { m_hadSentSize += bytes; }
    qint64 getHadSentSize() const { return m_hadSentSize.load(); }
    qint64 totalSize() const { return m_totalSize.load(); }
    void setTotalSize(qint64 bytes) { m_totalSize.store(bytes); }

    // ---- Progress objects (key: the local path of an upload, the server
    // path of a download) ----
    void addNewPrgbar(const Progress& progress, const QString& path);
    void removeUnusedPrgbar(const QString& path);
    void clearAllPrgbar();
    void addNewBatchPrgbar(const Progress& progress, const QString& path);
    void removeBatchUnusedPrgbar(const QString& path);
    void clearAllBatchPrgbar();
    // Cancels every registered transfer: its flags, and its request.
    void stopAllPrgbar();
    // The transfer to show: the oldest single-file one, else the oldest
    // batch file; null when none runs.
    Progress getPrgbarObject() const;
    // The summary from getPrgbarObject(): NO (nothing changed) when none.
    bool getProgressBarInfo();

    // ---- The batch list ----
    void addBatchFile(const BatchFile& file);
    std::vector<BatchFile> batchArray() const;
    void clearBatchArray();

    // ---- Summary of the transfer shown ----
    QString path() const;
    qint64 fileSize() const { return m_fileSize.load(); }
    qint64 speed() const { return m_speed.load(); }
    qint64 percent() const { return m_percent.load(); }
    QString syncStatus() const;
    void setSyncStatus(const QString& text);

private:
    using Entries = std::vector<std::pair<QString, Progress>>;
    static void put(Entries& entries, const QString& key, const Progress& progress);
    static void drop(Entries& entries, const QString& key);
    static void cancel(const Entries& entries);

    mutable std::mutex m_mutex;  // both dictionaries, the batch list and the two texts
    Entries m_prgbarDict;
    Entries m_batchPrgbarDict;
    std::vector<BatchFile> m_batchArray;
    QString m_path;
    QString m_syncStatus;

    std::atomic<qint64> m_fileSize{0};
    std::atomic<qint64> m_speed{0};
    std::atomic<qint64> m_percent{0};
    std::atomic<qint64> m_totalSize{0};
    std::atomic<qint64> m_hadSentSize{0};
    std::atomic<int> m_multipleTransferCount{0};
    std::atomic<qint64> m_transferRet{0};
    std::atomic<qint64> m_hadTransferFileCount{0};
    std::atomic<qint64> m_transferErrorFileCount{0};
};

}  // namespace foldersync
