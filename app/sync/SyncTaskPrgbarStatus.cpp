/*
 * Keeps the shared progress state of running sync transfers: two keyed lists of progress objects,
 * one for single transfers and one for batches, plus counters, a last error code and display text.
 * Transfers register a progress object under a path and remove it when done, while a reader calls
 * getProgressBarInfo to copy the front entry's figures into fields. One mutex guards the lists,
 * the batch file array and the strings. SyncTransferProgress separately turns running byte totals
 * into increments that are handed out once.
 */
#include "sync/SyncTaskPrgbarStatus.h"

#include "sync/SyncLog.h"

#include <CurlHandleController.h>
#include <ResultCode.h>

#include <algorithm>

namespace foldersync {

// Raises the counter to moved and returns the difference, or 0 if the counter is already there.
// With 100 counted, moved = 150 returns 50, and a later 120 returns 0. A failed exchange reloads
// counted, so the loop tests again against the newer value and two threads cannot both claim the
// same bytes.
quint64 SyncTransferProgress::takeUpTo(quint64 moved) {
    quint64 counted = m_counted.load();
    while (moved > counted)
        if (m_counted.compare_exchange_weak(counted, moved)) return moved - counted;
    return 0;
}

quint64 SyncTransferProgress::takeNewBytes() { return takeUpTo(sentSize() + tempSize()); }

// Shares its counter with takeNewBytes, so bytes already reported while temporary are not reported
// again once sent: after 100 sent plus 50 temporary, a confirmed total of 150 yields 0.
quint64 SyncTransferProgress::takeConfirmedBytes() { return takeUpTo(sentSize()); }

// Leaves both progress lists and the batch file array alone; they have their own clear methods.
void SyncTaskPrgbarStatus::reSet() {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_path = QStringLiteral("");
        m_syncStatus = QStringLiteral("");
    }
    m_fileSize = 0;
    m_speed = 0;
    m_percent = 0;
    m_totalSize = 0;
    m_hadSentSize = 0;
    m_multipleTransferCount = 0;
    m_transferRet = 0;
    m_hadTransferFileCount = 0;
    m_transferErrorFileCount = 0;
}

void SyncTaskPrgbarStatus::addMultipleTransferCount(int /*count*/) {
    const int now = ++m_multipleTransferCount;
    qCDebug(lcSync).noquote() << QStringLiteral("addMultipleTransferCount:%1").arg(now);
}

void SyncTaskPrgbarStatus::decreaseMultipleTransferCount(int /*count*/) {
    int current = m_multipleTransferCount.load();
    // Stops at zero, so a decrease that arrives after reSet cannot drive the count negative.
    while (current > 0 && !m_multipleTransferCount.compare_exchange_weak(current, current - 1)) {}
    qCDebug(lcSync).noquote() << QStringLiteral("decreaseMultipleTransferCount:%1").arg(m_multipleTransferCount.load());
}

void SyncTaskPrgbarStatus::setCurrentTransferRet(qint64 code) {
    switch (code) {
        case KespNoError:
        case KespCancelled:
        case KespEncryNoPassword:
        case KespSubItemLimitation:
        case KespServerFileMOdifyed:
        // The codes listed up to here leave m_transferRet as it was, so a success or a cancel
        // after a real error does not hide that error.
        case KespFreeSubItemLimit:
            return;
        default:
            m_transferRet = code;
    }
}

// Callers hold m_mutex. A known key is overwritten in place and keeps its position, which matters
// because readers look at the front entry.
void SyncTaskPrgbarStatus::put(Entries& entries, const QString& key, const Progress& progress) {
    for (auto& entry : entries)
        if (entry.first == key) {
            entry.second = progress;
            return;
        }
    entries.emplace_back(key, progress);
}

void SyncTaskPrgbarStatus::drop(Entries& entries, const QString& key) {
    entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == key; }),
                  entries.end());
}

// Runs on copies without m_mutex. The flags are set before the connection is cancelled, so a
// transfer that returns because of it finds them already set.
void SyncTaskPrgbarStatus::cancel(const Entries& entries) {
    for (const auto& entry : entries) {
        const Progress& progress = entry.second;
        if (!progress) continue;
        progress->setBCancelled(true);
        progress->setBClickedCancel(true);
        progress->setBCancelMD5(true);
        CurlHandleController::CancelConnectionWithPath(progress->svrPath(), progress->localPath());
    }
}

void SyncTaskPrgbarStatus::addNewPrgbar(const Progress& progress, const QString& path) {
    std::lock_guard<std::mutex> guard(m_mutex);
    put(m_prgbarDict, path, progress);
}

void SyncTaskPrgbarStatus::removeUnusedPrgbar(const QString& path) {
    std::lock_guard<std::mutex> guard(m_mutex);
    drop(m_prgbarDict, path);
}

// Only forgets the entries; stopping the transfers is the job of stopAllPrgbar.
void SyncTaskPrgbarStatus::clearAllPrgbar() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_prgbarDict.clear();
}

void SyncTaskPrgbarStatus::addNewBatchPrgbar(const Progress& progress, const QString& path) {
    std::lock_guard<std::mutex> guard(m_mutex);
    put(m_batchPrgbarDict, path, progress);
}

void SyncTaskPrgbarStatus::removeBatchUnusedPrgbar(const QString& path) {
    std::lock_guard<std::mutex> guard(m_mutex);
    drop(m_batchPrgbarDict, path);
}

void SyncTaskPrgbarStatus::clearAllBatchPrgbar() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_batchPrgbarDict.clear();
}

void SyncTaskPrgbarStatus::stopAllPrgbar() {
    // Copies: a cancelled transfer removes its own entry when it returns.
    Entries single;
    Entries batch;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        single = m_prgbarDict;
        batch = m_batchPrgbarDict;
    }
    cancel(single);
    cancel(batch);
}

// Single transfers take precedence over batches, and the earliest entry still listed wins. The
// result can be null.
SyncTaskPrgbarStatus::Progress SyncTaskPrgbarStatus::getPrgbarObject() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_prgbarDict.empty()) return m_prgbarDict.front().second;
    if (!m_batchPrgbarDict.empty()) return m_batchPrgbarDict.front().second;
    return nullptr;
}

// On false the fields keep their previous values. A null front entry also gives false, even if
// later entries are usable.
bool SyncTaskPrgbarStatus::getProgressBarInfo() {
    std::lock_guard<std::mutex> guard(m_mutex);
    const Entries& from = !m_prgbarDict.empty() ? m_prgbarDict : m_batchPrgbarDict;
    if (from.empty() || !from.front().second) return false;
    const Progress& progress = from.front().second;
    m_path = from.front().first;
    m_fileSize = qint64(progress->totalSize());
    m_percent = qint64(progress->percent());
    m_speed = progress->nowSpeed();
    return true;
}

void SyncTaskPrgbarStatus::addBatchFile(const BatchFile& file) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_batchArray.push_back(file);
}

// Returns a copy, so the caller can iterate without the lock while files are added.
std::vector<SyncTaskPrgbarStatus::BatchFile> SyncTaskPrgbarStatus::batchArray() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_batchArray;
}

void SyncTaskPrgbarStatus::clearBatchArray() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_batchArray.clear();
}

QString SyncTaskPrgbarStatus::path() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_path;
}

QString SyncTaskPrgbarStatus::syncStatus() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_syncStatus;
}

void SyncTaskPrgbarStatus::setSyncStatus(const QString& text) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_syncStatus = text;
}

}  // namespace foldersync
