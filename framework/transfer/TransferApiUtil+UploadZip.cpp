// Upload of one file: the gzip road (parts prepared by the reader thread,
// sent in sequence or as parallel blocks).
#include <TransferApiUtil.h>

#include "CLimitTransferSpeed.h"
#include "GZipFile.h"
#include "LocalFileState.h"
#include "ManageTransferThreadPool.h"
#include "ManageUploadMD5.h"
#include "PrepareForUpload.h"
#include "ProgressCallback.h"
#include "ResumeTransferMan.h"
#include "TransferInfo.h"
#include "TransferLog.h"
#include "UploadFileInfo.h"

#include <PathTreeController.h>
#include <ResultCode.h>

#include <ManageDebugLog.h>
#include <NSString+ServerPath.h>
#include <VLMSetting.h>

#include <Dispatch.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Above this size the part size follows the measured speed.
constexpr quint64 kSpeedThreshold = 524288;
// Ids of the parallel blocks: the first is 1001.
constexpr quint64 kFirstThreadID = 1000;

// "<what> threadID:1001, uploading offset:..., orignal offset:...,byte:...":
// the line of each part sent (formatted in one pass, as it is written for
// every part).
void partLine(const char* what, quint64 threadID, const PrepareForUploadData& part) {
    ManageDebugLog::shareManageDebugLog().AddLog(QString::asprintf(
        "%s threadID:%llu, uploading offset:%llu, orignal offset:%llu,byte:%llu", what,
        static_cast<unsigned long long>(threadID), static_cast<unsigned long long>(part.offset()),
        static_cast<unsigned long long>(part.orignalOffset()), static_cast<unsigned long long>(part.uploadBytes())));
}

bool isCancelled(const std::shared_ptr<TrueProgressCallback>& progress) {
    return progress && (progress->IsCancelled() || progress->IsClickedCancel());
}

// Waits the seconds of a network retry in 1 s steps; false when the
// transfer was cancelled meanwhile. A pause as such (the service is given
// time before the part is sent again), not a wait for another thread.
bool waitBeforeRetry(int seconds, const std::shared_ptr<TrueProgressCallback>& progress) {
    for (int i = 0; i < seconds; ++i) {
        if (isCancelled(progress)) return false;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return !isCancelled(progress);
}

// What one parallel block needs; the road outlives every block (it waits
// for none to run), except the pool, which a block touches last.
struct BlockContext {
    UploadFileInfo* uploadInfo;
    PrepareForUpload* reader;
    std::shared_ptr<ManageTransferThreadPool> pool;
    ManageUploadMD5* md5;
    std::atomic<quint64>* threadID;  // the last id given to a part
    bool bNeedZip;
    bool encrypted;
};

// Sends one part of parallel mode (again after network failures) and feeds
// its outcome to the reader and the pool; false when the upload must stop.
bool sendBlockPart(const BlockContext& ctx, TransferInfo& info, const std::shared_ptr<PrepareForUploadData>& part) {
    const quint64 threadID = quint64(part->threadID());
    partLine("upload", threadID, *part);
    if (part->bLastPart())
        ManageDebugLog::shareManageDebugLog().AddLog(
            QStringLiteral("start uploading last part threadID:%1").arg(threadID));
    info.setThreadID(part->threadID());
    double t0 = CLimitTransferSpeed::now();
    quint64 r =
        TransferApiUtil::UploadFilePartEx(&info, ctx.uploadInfo, ctx.bNeedZip, part.get(), ctx.encrypted, ctx.md5);
    if (part->bLastPart())
        ManageDebugLog::shareManageDebugLog().AddLog(
            QStringLiteral("Complete the last part of the upload threadID:%1").arg(threadID));
    int wait = 2;
    while (r == KespNetError) {
        qCInfo(lcTransfer) << "upload-retry-start";
        const bool goOn = waitBeforeRetry(wait, info.progress());
        wait = wait >= 10 ? 2 : wait + 1;
        qCInfo(lcTransfer) << "upload-retry-finish";
        if (!goOn) {
            ctx.reader->setBStop(true);
            break;
        }
        ctx.pool->setCurrentAdjustCount(LimitThreadCount);
        partLine("retry upload", threadID, *part);
        t0 = CLimitTransferSpeed::now();
        r = TransferApiUtil::UploadFilePartEx(&info, ctx.uploadInfo, ctx.bNeedZip, part.get(), ctx.encrypted, ctx.md5);
    }
    if (r == KespNoError || r == KespWholeFileUploaded) {
        CLimitTransferSpeed speed;
        speed.CheckUploadSpeed(qint64(part->uploadBytes()), t0);
        ctx.reader->setUploadSpeed(speed.llUploadBuf());
        ctx.pool->adjustThreadCount(speed.llUploadBuf());
        ctx.pool->addOffsetBuffer(qint64(part->orignalOffset()), qint64(part->uploadBytes()));
    } else {
        ctx.reader->setBStop(true);
    }
    ctx.pool->setCurrentTransferRet(r);
    if (part->bFirstPart()) ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("Upload done first part"));
    return r == KespNoError;
}

// One block of parallel mode, on its own copy of the transfer record (the
// progress object is shared): offsets and byte counts of concurrent parts
// never overwrite each other. After its part the block goes on with the next
// one itself, on the same thread and connection, while the pool lets as many
// blocks run and nothing failed: a part then waits for no hand-over through
// the road. The first part (it goes alone) and the last (alone, after all
// the others) are the road's.
void uploadBlock(const BlockContext& ctx, TransferInfo info, std::shared_ptr<PrepareForUploadData> part) {
    while (sendBlockPart(ctx, info, part) && !part->bFirstPart() && !part->bLastPart() && ctx.pool->mayGoOn() &&
           ctx.pool->getCurrentTransferRet() == KespNoError && !ctx.reader->bStop()) {
        part = ctx.reader->WaitUploadDataBeforeLast();
        // A part still queued when the upload stopped meanwhile is not sent,
        // as the road does not send it.
        if (!part || ctx.reader->bStop() || ctx.pool->getCurrentTransferRet() != KespNoError) break;
        part->setThreadID(qint64(++*ctx.threadID));
    }
    // Last: the road may return as soon as no block runs.
    const std::shared_ptr<ManageTransferThreadPool> pool = ctx.pool;
    pool->decreaseRunningCount(1);
}

}  // namespace

quint64 TransferApiUtil::ZipUploadFileData(const QString& locFile, const QString& svrFile, quint64 locFileSize,
                                           quint64 bytes, TransferInfo* info, UploadFileInfo* uploadInfo,
                                           quint64 offset, bool bNeedResume, const QString& realSvrPath, bool bPublish,
                                           ManageUploadMD5* manageUploadMD5, const LocalFileState& startState) {
    if (!info || !uploadInfo) return KespParameterError;
    ManageDebugLog::shareManageDebugLog().AddLog(
        QStringLiteral("uploading file path:%1, to server path:%2").arg(locFile, svrFile));
    const bool dropBox = uploadInfo->bDropBox();
    const bool bNeedZip = GZipFile::shareGzipFile().IsNeedZip(locFile);
    const QString svrFolder = stringByDeletingSvrLastPathComponent(svrFile);
    bool encrypted = false;
    if (!dropBox) {
        int folderType = 0;
        if (const quint64 code = sharePathTreeController().GetFolderType(svrFolder, folderType); code != KespNoError)
            return code;
        encrypted = folderType == 1;
        if (encrypted) qCInfo(lcTransfer).noquote() << "ZipUploadFileData EncryptedFolder:" + svrFolder;
    }
    const qint64 limit =
        VLMSetting::GetSettingValueForKey(QStringLiteral("LimitThreadPoolSize"), QStringLiteral("3169280"))
            .trimmed()
            .toLongLong();
    const bool parallel = VLMSetting::GetSettingValueForKey(QStringLiteral("TransferThreadPool"),
                                                            QStringLiteral("1")) == QLatin1String("1") &&
                          qint64(locFileSize) > limit && qint64(locFileSize - std::min(offset, locFileSize)) >= limit;

    auto pool = std::make_shared<ManageTransferThreadPool>();
    pool->setCurrentOffset(qint64(offset));
    PrepareForUpload reader;
    reader.setStrLocalFilePath(locFile);
    reader.setSvrFile(svrFile);
    reader.setOffset(qint64(offset));
    reader.setLocFileSize(qint64(locFileSize));
    reader.setUploadSpeed(qint64(bytes));
    reader.setBNeedEncrypt(encrypted);
    reader.setBNeedZip(bNeedZip);
    reader.setBSupportThreadPool(parallel);
    reader.setModifyDate(startState);
    // Each part is a gzip stream of its own: parts may be compressed on as
    // many threads as the process has cores, and still go out in order.
    reader.setCompressorCount(bNeedZip ? PrepareForUpload::availableCores() : 1);
    if (manageUploadMD5 && manageUploadMD5->fedByReader()) reader.setDigestManager(manageUploadMD5);
    reader.StartThread();
    uploadInfo->setLocFileSize(locFileSize);

    quint64 result = KespNoError;
    if (!parallel) {
        // Local bytes done, from where the upload goes on.
        quint64 uploaded = offset;
        for (;;) {
            const std::shared_ptr<PrepareForUploadData> part = reader.WaitUploadData();
            if (!part) {
                // Ran dry: the reader's failure when it stopped early.
                result = reader.failureCode();
                break;
            }
            const double t0 = CLimitTransferSpeed::now();
            const quint64 r = UploadFilePartEx(info, uploadInfo, bNeedZip, part.get(), encrypted, manageUploadMD5);
            uploaded += part->uploadBytes();
            quint64 code = r;
            if (!dropBox) {
                CLimitTransferSpeed speed;
                code = EndUploadFilePartEx(r, locFileSize, *part, speed, reader, t0, bNeedResume, uploaded, realSvrPath,
                                           locFile, svrFolder, bPublish);
            }
            if (uploaded >= locFileSize || r == KespWholeFileUploaded || code != KespNoError) {
                result = code;
                break;
            }
        }
    } else {
        std::atomic<quint64> threadID{kFirstThreadID};
        const BlockContext ctx{uploadInfo, &reader, pool, manageUploadMD5, &threadID, bNeedZip, encrypted};
        bool firstHanded = false, firstAlone = false, lastLeftOut = false;
        for (;;) {
            // The first part travels alone.
            if (firstHanded && !firstAlone) {
                pool->waitUntilNoneRunning();
                firstAlone = true;
            }
            ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("upload running count:%1, adjust count:%2")
                                                             .arg(pool->getCurrentRunningCount())
                                                             .arg(pool->getAdjustRunningCount()));
            pool->waitForRoom();
            const std::shared_ptr<PrepareForUploadData> part = reader.WaitUploadData();
            if (!part) break;
            if (part->bLastPart()) {
                // The last part goes alone, after all the others.
                ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("Uploading last part"));
                pool->waitUntilNoneRunning();
            }
            const bool first = !firstHanded;
            if (first) ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("Uploading first part"));
            if (part->bLastPart() && qint64(part->orignalOffset()) != pool->getFinalOffset()) {
                ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("Uploading error last part"));
                lastLeftOut = true;
                break;
            }
            const quint64 ret = pool->getCurrentTransferRet();
            if (ret != KespNoError) {
                reader.setBStop(true);
                break;
            }
            pool->increaseRunningCount(1);
            const quint64 id = ++threadID;
            part->setThreadID(qint64(id));
            part->setBFirstPart(first);
            firstHanded = true;
            ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("start create threadID:%1").arg(id));
            vlm::dispatch::async([ctx, copy = *info, part]() mutable { uploadBlock(ctx, std::move(copy), part); });
            ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("finish create threadID:%1").arg(id));
        }
        pool->waitUntilNoneRunning();
        const quint64 r = pool->getCurrentTransferRet();
        const qint64 finalOffset = pool->getFinalOffset();
        if (r == KespWholeFileUploaded || (r == KespNoError && finalOffset >= qint64(locFileSize))) {
            ResumeTransferMan::DeleteLogData(realSvrPath, locFile, true);
            result = KespNoError;
        } else {
            // Not whole: never a success. The block's code, else why the
            // reader stopped, else the service did not take the last part.
            result = r != KespNoError ? r : reader.failureCode() != 0 ? reader.failureCode() : KespFileLockedByOther;
            if (lastLeftOut)
                ManageDebugLog::shareManageDebugLog().AddLog(
                    QStringLiteral("the last part was not sent: %1").arg(locFile));
            if (bNeedResume)
                ResumeTransferMan::ModifyLogData(realSvrPath, locFile, quint64(finalOffset), true, bPublish);
        }
    }

    reader.setBStop(true);
    reader.waitFinishedThread();
    // A part sent after the file went away fails for want of the file's
    // attributes (whether or not the reader met the loss first): the file
    // gone is the reader's code.
    if (result == KespFileError) {
        if (reader.failureCode() != 0)
            result = reader.failureCode();
        else if (!LocalFileState::of(locFile))
            result = KespUnexpectedReply;
    }
    if (reader.bFileBeenModified()) {
        ResumeTransferMan::DeleteLogData(realSvrPath, locFile, true);
        result = KespLocalFileModified;
    }
    ManageDebugLog::shareManageDebugLog().AddLog(
        QStringLiteral("uploading file path:%1, to server path:%2, ret:%3").arg(locFile, svrFile).arg(result));
    return result;
}

quint64 TransferApiUtil::EndUploadFilePartEx(quint64 r, quint64 locFileSize, const PrepareForUploadData& data,
                                             CLimitTransferSpeed& checkSpeed, PrepareForUpload& prepareForUploadHandler,
                                             double startTime, bool bNeedResume, quint64 hasUploadedSize,
                                             const QString& realSvrPath, const QString& locFile,
                                             const QString& svrFolder, bool bPublish) {
    Q_UNUSED(svrFolder);
    // The free plan's counts were advanced once per accepted part when its
    // reply was read (EndUpload): not a second time here.
    if (r == KespWholeFileUploaded) {
        prepareForUploadHandler.setBStop(true);
        ResumeTransferMan::DeleteLogData(realSvrPath, locFile, true);
        return KespNoError;
    }
    if (r != KespNoError) {
        prepareForUploadHandler.setBStop(true);
        return r;
    }
    if (locFileSize > kSpeedThreshold) {
        checkSpeed.CheckUploadSpeed(qint64(data.uploadBytes()), startTime);
        prepareForUploadHandler.setUploadSpeed(checkSpeed.llUploadBuf());
    }
    if (bNeedResume) {
        if (hasUploadedSize >= locFileSize) {
            ResumeTransferMan::DeleteLogData(realSvrPath, locFile, true);
            prepareForUploadHandler.setBStop(true);
        } else {
            ResumeTransferMan::ModifyLogData(realSvrPath, locFile, data.orignalOffset() + data.uploadBytes(), true,
                                             bPublish);
        }
    }
    return KespNoError;
}
