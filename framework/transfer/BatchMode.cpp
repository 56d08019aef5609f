#include "BatchMode.h"

#include <ResultCode.h>
#include <TransferApiUtil.h>

#include <mutex>

namespace {

// One lock for every batch.
std::mutex& batchWorkingArrayLock() {
    static std::mutex* lock = new std::mutex;  // never destroyed
    return *lock;
}

bool holdsControlCharacter(const QString& text) {
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) return true;
    return false;
}

}  // namespace

bool BatchMode::takes(const QString& localPath, const QString& svrParentPath, quint64 fileSize) {
    if (fileSize > bacthMaxSize - 1) return false;
    // The local path travels in the file item's head: a line break would end
    // it, a quote its file name. The single-file road decides about such
    // files (it refuses control characters, and maps quotes).
    return !holdsControlCharacter(localPath) && !localPath.contains(QLatin1Char('"')) &&
           !holdsControlCharacter(svrParentPath);
}

quint64 BatchMode::batchFileUpload(const QString& localPath, const QString& svrParentPath, const QString& fileDescr,
                                   const QString& fileCaption, std::shared_ptr<TrueProgressCallback> prgbarCallBack,
                                   quint64 fileSize) {
    if (!takes(localPath, svrParentPath, fileSize)) return KespNoError;
    BatchFileInfo info;
    info.strLocal = localPath;
    info.strServer = svrParentPath;
    info.strCap = fileCaption.isNull() ? QStringLiteral("") : fileCaption;
    info.strDescr = fileDescr.isNull() ? QStringLiteral("") : fileDescr;
    info.iSize = fileSize;
    info.pCallBack = std::move(prgbarCallBack);
    return batchNow(info) ? KespBatchDue : KespBatchQueued;
}

bool BatchMode::batchNow(const BatchFileInfo& info) {
    std::lock_guard<std::mutex> g(batchWorkingArrayLock());
    m_currentBatchTotalSize += info.iSize;
    m_workingArray.append(info);
    m_checkBatchDict.insert(info.strLocal, true);
    return m_workingArray.size() > batchMaxCount - 1 || m_currentBatchTotalSize > bacthMaxSize - 1;
}

quint64 BatchMode::doBatchWork() {
    const quint64 code = TransferApiUtil::batchUploadFile(collectedFiles(), QStringLiteral(""), true);
    clearAll();
    return code;
}

int BatchMode::getBatchCount() const {
    std::lock_guard<std::mutex> g(batchWorkingArrayLock());
    return int(m_workingArray.size());
}

QList<BatchFileInfo> BatchMode::collectedFiles() const {
    std::lock_guard<std::mutex> g(batchWorkingArrayLock());
    return m_workingArray;
}

QMap<QString, bool> BatchMode::checkBatchDict() const {
    std::lock_guard<std::mutex> g(batchWorkingArrayLock());
    return m_checkBatchDict;
}

void BatchMode::clearBatchMode() {
    std::lock_guard<std::mutex> g(batchWorkingArrayLock());
    m_workingArray.clear();
    m_checkBatchDict.clear();
    // The next batch starts from nothing, as after a sending: a size left
    // over would make it due early.
    m_currentBatchTotalSize = 0;
}

void BatchMode::clearAll() {
    std::lock_guard<std::mutex> g(batchWorkingArrayLock());
    m_workingArray.clear();
    m_currentBatchTotalSize = 0;
}

quint64 BatchMode::currentBatchTotalSize() const {
    std::lock_guard<std::mutex> g(batchWorkingArrayLock());
    return m_currentBatchTotalSize;
}
