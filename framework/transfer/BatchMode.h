#pragma once
// The batch of small uploads that an owner (the transfer queue, a sync pass)
// collects: files of at most 131,071 bytes, sent together in one multipart
// request to the upload page (TransferApiUtil::batchUploadFile) once 50 are
// collected or their sizes add up to more than 131,071 bytes.
//
// Collecting is serialised by one lock shared by every BatchMode; sending
// runs on the owner's thread, which alone collects into its batch.
#include "BatchFileInfo.h"

#include <QList>
#include <QMap>
#include <QString>

#include <memory>

class TrueProgressCallback;

// A file must be smaller than this to join a batch (name: spelling kept).
inline constexpr quint64 bacthMaxSize = 131072;
// A batch is due when it holds this many files.
inline constexpr int batchMaxCount = 50;

class BatchMode {
public:
    BatchMode() = default;
    BatchMode(const BatchMode&) = delete;
    BatchMode& operator=(const BatchMode&) = delete;

    // Offers a file to the batch. KespNoError (0): not batched, the caller
    // uploads it alone: a file above 131,071 bytes, or one whose local path
    // (or server folder) holds a character the batch's form cannot carry (a
    // control character; a double quote in the local path). KespBatchQueued
    // (70): collected. KespBatchDue (20): collected, and the batch is due
    // (the caller sends it with doBatchWork).
    quint64 batchFileUpload(const QString& localPath, const QString& svrParentPath, const QString& fileDescr,
                            const QString& fileCaption, std::shared_ptr<TrueProgressCallback> prgbarCallBack,
                            quint64 fileSize);
    // Whether batchFileUpload takes such a file (else it is uploaded alone).
    static bool takes(const QString& localPath, const QString& svrParentPath, quint64 fileSize);
    // Collects the file; true when the batch is now due (more than 49 files,
    // or sizes adding up to more than 131,071 bytes).
    bool batchNow(const BatchFileInfo& info);
    // Sends the collected files (TransferApiUtil::batchUploadFile), then
    // empties the list and the running size; the code of the sending.
    quint64 doBatchWork();
    int getBatchCount() const;
    // The files collected, in order (what doBatchWork would send).
    QList<BatchFileInfo> collectedFiles() const;
    // The local paths collected since the last clearBatchMode (the values
    // carry no meaning).
    QMap<QString, bool> checkBatchDict() const;
    // Gives the batch up: the list, the paths and the running size emptied.
    void clearBatchMode();
    // Empties the list and the running size (the paths stay).
    void clearAll();
    // The sizes collected since the batch was last emptied.
    quint64 currentBatchTotalSize() const;

private:
    QList<BatchFileInfo> m_workingArray;
    quint64 m_currentBatchTotalSize = 0;
    QMap<QString, bool> m_checkBatchDict;
};
