// Download of one file: one stream of 64 MiB requests, or parallel ranges
// through the ordered writer, into "<local>.part", which takes the local
// file's place only when it holds every byte.
//
// Byte counts. A request whose stream announces another length than it
// asked for fails with KespUnexpectedReply (the service's file is not the
// listed one; asking again would loop); one that delivers fewer bytes than
// announced is a network failure (a range retries from its buffered
// pieces). Before the rename the ".part" must hold the file's size (an
// encrypted file's less its 128-byte header, which is not stored): else it
// stays, and the answer is KespUnexpectedReply.
//
// Sessions. The address of each request reads the session id on the
// session gate's shared side, under the owner the download began with; the
// gate is never held across a request. A lost session (status 1) ends the
// attempt; the download then renews the session once (shared with every
// other thread that met the same lost session) and runs once more, going
// on from its ".part" where it can.
#include <TransferApiUtil.h>

#include "CLimitTransferSpeed.h"
#include "DownloadContext.h"
#include "DownloadDataParam.h"
#include "DownloadParameter.h"
#include "FileHandle.h"
#include "ManageTransferThreadPool.h"
#include "PartLedger.h"
#include "PieceBufferPool.h"
#include "ProgressCallback.h"
#include "ResumeTransferMan.h"
#include "TransferInfo.h"
#include "TransferLog.h"
#include "WriteFileForDownload.h"

#include <CurlWrapper.h>
#include <PathDetailInfo.h>
#include <PathInfo.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <ServiceCall.h>
#include <SessionGate.h>

#include <Dispatch.h>
#include <EncryManager.h>
#include <FileNameOfCharacterMapping.h>
#include <Functions.h>
#include <LoadString.h>
#include <ManageDebugLog.h>
#include <NSString+ServerPath.h>
#include <StringFormat.h>
#include <VLMSetting.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// TransferApiUtil+EndDownload.cpp
void installDownloadQuotaHook();
bool checkOwnerDownloadQuota(const std::shared_ptr<DownloadContext>& context, const QString& svrFile, quint64 size);

namespace {

const QString kDownloadFormat =
    QStringLiteral("/file/DF.aspx?sesID=%@&filePath=%@&startByte=%qu&numBytes=%qu&apiVersion=2.2&separator=|");

constexpr quint64 kStreamRequestBytes = quint64(64) << 20;
constexpr quint64 kEncryptedFirstRequest = 32768;
constexpr quint64 kHeaderSize = 128;
constexpr qint64 kFirstRangeThreadID = 1001;
constexpr int kFirstRetryWaitSeconds = 2;

// What tests set of a range's retry waits (TransferApiUtil::SetRangeRetryWaitForTesting).
struct RetryWaitForTesting {
    int firstWaitSeconds = kFirstRetryWaitSeconds;
    std::function<void()> onWait;
};
std::mutex& retryWaitLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
RetryWaitForTesting& retryWaitForTesting() {
    static auto* set = new RetryWaitForTesting;
    return *set;
}
RetryWaitForTesting currentRetryWait() {
    std::lock_guard<std::mutex> hold(retryWaitLock());
    return retryWaitForTesting();
}
constexpr qsizetype kMaxNameBytes = 255;  // NAME_MAX of the local file systems
// What ranges may buffer ahead of the writer: the span of seven 8 MiB ranges,
// the most that run at once. Within what the piece pool keeps while a writer
// exists (with room for the pieces being filled), so a buffered piece never
// costs fresh memory.
constexpr qint64 kBufferedAhead = qint64(56) << 20;
static_assert(kBufferedAhead + 16 * PieceBufferPool::kPieceSize <=
                  PieceBufferPool::kKeptWhileWriting * PieceBufferPool::kPieceSize,
              "buffered pieces fit in the kept buffers");

QString partOf(const QString& path) { return ResumeTransferMan::DownloadPartOf(path); }

void log(const QString& text) { ManageDebugLog::shareManageDebugLog().AddLog(text); }

// Range size by file size.
quint64 rangeSizeFor(quint64 size) {
    if (size < 5242880) return 524288;
    if (size < 10485760) return 1048576;
    if (size < 52428800) return 2097152;
    if (size < 104857600) return 4194304;
    return 8388608;
}

// False when a component of the path is "." or "..": a path made of server
// names must stay below the folder it was built under. Both separators
// count, since a server path may come in either form.
bool componentsStayBelow(const QString& path) {
    for (const QStringView c : QStringView(path).split(u'/')) {
        for (const QStringView part : c.split(u'\\'))
            if (part == u"." || part == u"..") return false;
    }
    return true;
}

// A control character (C0, DEL, C1: a terminal escape among them) in a
// name the download would write; uploads refuse such paths too.
bool holdsControlCharacter(const QString& text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) return true;
    }
    return false;
}

bool cancelledBy(const std::shared_ptr<TrueProgressCallback>& progress) {
    return progress && (progress->IsCancelled() || progress->IsClickedCancel());
}

quint64 fileSizeOf(const QString& path) {
    const QFileInfo info(path);
    return info.exists() ? quint64(info.size()) : 0;
}

// The address of one request, with the session id of now, built on the
// gate's shared side under the download's owner. KespNotLogon when the
// session changed owner; the code of checkFullURL when there is no address.
quint64 requestAddress(const QString& svrFile, quint64 start, quint64 count, QString& address) {
    return vlm::session::callWithoutReLogon([&]() -> quint64 {
        const QString mapped = FileNameOfCharacterMapping::shareFileNameMap().mappingSvcPath(svrFile, false);
        address = fillPageFormat(TransferApiUtil::GetFullURLWithSubURL(kDownloadFormat),
                                 {TransferApiUtil::shareTransferApiUtil().sessionID(),
                                  TransferApiUtil::EncodeURL(mapped), QString::number(start), QString::number(count)});
        if (Functions::IsSharePath(svrFile)) address += QStringLiteral("&share=true");
        return TransferApiUtil::checkFullURL(address);
    });
}

// What one attempt of a download works with.
struct Attempt {
    QString svrFile;
    QString locFile;
    QString part;
    quint64 size = 0;
    bool encrypted = false;
    bool share = false;
    bool publish = false;
    bool resumeAllowed = false;
    QString msg;
    std::shared_ptr<TrueProgressCallback> progress;
    std::shared_ptr<DownloadContext> context;
    std::shared_ptr<EncryManager> cipher;
    // The server file the download began with: its time (the listing's or
    // the details'; invalid when neither gave one) and `size`.
    QDateTime serverTime;
    // Whether the details were asked already and agree with `size` and
    // `serverTime` (a file the service says is empty).
    bool versionChecked = false;
    // The caller's test of the local file (TransferInfo::localUnchanged).
    std::function<bool(const QString&)> localUnchanged;
    // This run's mark in the record of the ".part" it made or opened (0:
    // none yet).
    quint64 partRun = 0;

    // A request's record, as every request of the download has it.
    TransferInfo request(quint64 offset, quint64 bytes) const {
        TransferInfo info;
        info.setSvrFile(svrFile);
        info.setLocFile(part);
        info.setProgress(progress);
        info.setBShare(share);
        info.setBPublish(publish);
        info.setMsg(msg);
        info.setEncryMan(cipher);
        info.setOffset(offset);
        info.setBytes(bytes);
        info.setDownloadContext(context);
        return info;
    }
    void record(quint64 offset) const {
        if (resumeAllowed) ResumeTransferMan::ModifyLogData(svrFile, locFile, offset, false, publish);
    }
};

// One range block: its span until it is whole or fails with something other
// than a network failure; the result goes to the pool.
void runRange(const Attempt& a, std::shared_ptr<ManageTransferThreadPool> pool,
              std::shared_ptr<WriteFileForDownload> writer, TransferInfo info) {
    // The address of a retry is built here: a range carries on the download's call.
    const vlm::session::CallScope scope(a.context->ownerEpoch());
    const double startTime = CLimitTransferSpeed::now();
    const quint64 start = info.offset();
    const quint64 end = start + info.bytes();
    const qint64 threadID = info.threadID();
    log(QStringLiteral("download threadID:%1, starting offset:%2, end offset:%3,byte:%4")
            .arg(threadID)
            .arg(start)
            .arg(end)
            .arg(info.bytes()));
    quint64 result = TransferApiUtil::DownloadURL(&info);
    // While this range delivers nothing, the others must not wait for the
    // writer: it may be waiting for this range's pieces.
    bool stopped = false;
    const auto stop = [&] {
        if (!stopped) writer->rangeStopped();
        stopped = true;
    };
    const auto goOn = [&] {
        if (stopped) writer->rangeGoesOn();
        stopped = false;
    };
    const RetryWaitForTesting retryWait = currentRetryWait();
    int wait = retryWait.firstWaitSeconds;
    while (result == KespNetError) {
        stop();
        pool->setCurrentAdjustCount(LimitThreadCount);
        if (retryWait.onWait) retryWait.onWait();
        // A cancel ends the wait at once; the range ends with the network
        // failure, the download with the cancel.
        bool cancelled = false;
        if (a.progress)
            cancelled = a.progress->waitForCancel(std::chrono::seconds(wait));
        else
            std::this_thread::sleep_for(std::chrono::seconds(wait));  // a pause as such: nothing can cancel it
        if (cancelled) break;
        wait = wait >= 10 ? 2 : wait + 1;
        const qint64 resumeAt = writer->getResumeBufferOffset(threadID, qint64(start), qint64(end));
        if (resumeAt == qint64(end)) {
            log(QStringLiteral("resume download finished threadID:%1").arg(threadID));
            result = KespNoError;
            break;
        }
        const quint64 from = resumeAt > qint64(start) && resumeAt < qint64(end) ? quint64(resumeAt) : start;
        // A retry from inside the range asks for that span: the range's first
        // address would stream its bytes from the range's start.
        QString address;
        result = requestAddress(a.svrFile, from, end - from, address);
        if (result != KespNoError) break;
        info.setOffset(from);
        info.setBytes(end - from);
        info.setUrl(address);
        log(QStringLiteral("resume download threadID:%1, starting offset:%2, end offset:%3,byte:%4")
                .arg(threadID)
                .arg(from)
                .arg(end)
                .arg(end - from));
        goOn();
        result = TransferApiUtil::DownloadURL(&info);
    }
    if (result != KespNoError)
        stop();  // for good: its bytes will not come
    else
        goOn();
    if (result == KespNoError) {
        CLimitTransferSpeed speed;
        speed.CheckDownloadSpeed(qint64(end - start), startTime);
        pool->adjustThreadCount(speed.llDownloadBuf());
    }
    pool->setCurrentTransferRet(result);
    pool->decreaseRunningCount(1);
}

// The ranges from start; the code that ended them (0 when every range came).
quint64 downloadRanges(const Attempt& a, quint64 resumeOffset) {
    quint64 start = resumeOffset;
    if (a.encrypted) {
        // The header comes first, checked and stripped: the ranges then go on
        // at local offset 32,640, keyed by their server offsets.
        TransferInfo first = a.request(0, kEncryptedFirstRequest);
        QString address;
        quint64 code = requestAddress(a.svrFile, 0, kEncryptedFirstRequest, address);
        if (code != KespNoError) return code;
        first.setUrl(address);
        code = TransferApiUtil::DownloadURL(&first);
        if (code != KespNoError) return code;
        start = kEncryptedFirstRequest;
    }
    auto pool = std::make_shared<ManageTransferThreadPool>();
    pool->setCurrentOffset(qint64(resumeOffset));
    auto writer = std::make_shared<WriteFileForDownload>();
    writer->setAheadLimit(kBufferedAhead);
    writer->setCurrentOffset(qint64(a.encrypted ? start - kHeaderSize : start));
    writer->setCurrentLocalPath(a.locFile);
    writer->setPrgbar(a.progress);
    writer->saveEncryptFlag(a.encrypted);
    if (!writer->startWriteThread())
        return PartLedger::LocalOwner(a.part) == PartOwner::User ? quint64(KespPartFileInTheWay)
                                                                 : quint64(KespFileError);
    a.record(resumeOffset);

    const quint64 rangeSize = rangeSizeFor(a.size);
    qint64 threadID = kFirstRangeThreadID;
    quint64 stopped = KespNoError;  // why the producer stopped early
    for (quint64 offset = start; offset < a.size;) {
        qCDebug(lcTransfer) << "Download running count:" << pool->getCurrentRunningCount()
                            << "adjust count:" << pool->getAdjustRunningCount();
        const quint64 bytes = qMin(rangeSize, a.size - offset);
        pool->waitForRoom();
        if (!writer->waitForCacheRoom(qint64(bytes))) {
            stopped = writer->failureCode() ? writer->failureCode() : quint64(KespCancelled);
            break;
        }
        if (pool->getCurrentTransferRet() != KespNoError) break;
        if (cancelledBy(a.progress)) {
            stopped = KespCancelled;
            break;
        }
        QString address;
        const quint64 code = requestAddress(a.svrFile, offset, bytes, address);
        if (code != KespNoError) {
            stopped = code;
            break;
        }
        TransferInfo info = a.request(offset, bytes);
        info.setUrl(address);
        info.setWriteFileThread(writer);
        info.setThreadID(threadID++);
        pool->increaseRunningCount(1);
        vlm::dispatch::async([a, pool, writer, info] { runRange(a, pool, writer, info); });
        offset += bytes;
    }
    pool->waitUntilNoneRunning();
    writer->waitingThreadFinished();
    quint64 result = stopped != KespNoError ? stopped : pool->getCurrentTransferRet();
    if (result == KespNoError && writer->failureCode()) result = writer->failureCode();
    // Ranges cancelled while they waited to retry end with the network
    // failure: the user's cancel is what ended the download.
    if (result == KespNetError && cancelledBy(a.progress)) result = KespCancelled;
    if (result != KespNoError) a.record(quint64(writer->getCurrentOffset()));
    return result;
}

// One stream of requests of at most 64 MiB from the offset.
quint64 downloadStream(const Attempt& a, quint64 offset) {
    bool resumedAfterPause = false;
    while (offset < a.size) {
        const quint64 bytes = qMin(a.size, offset + kStreamRequestBytes) - offset;
        TransferInfo info = a.request(offset, bytes);
        QString address;
        quint64 code = requestAddress(a.svrFile, offset, bytes, address);
        if (code == KespNoError) {
            info.setUrl(address);
            const quint64 pausesBefore = a.progress ? a.progress->pauseCount() : 0;
            code = TransferApiUtil::DownloadURL(&info);
            if (code == KespNetError && !resumedAfterPause && a.progress && a.progress->pauseCount() != pausesBefore &&
                !cancelledBy(a.progress)) {
                // The peer may drop a connection that stopped reading during a
                // pause: go on once from what the ".part" holds.
                resumedAfterPause = true;
                const quint64 local = fileSizeOf(a.part);
                offset = a.encrypted && local > 0 ? local + kHeaderSize : local;
                if (a.encrypted && local == 0) offset = 0;
                continue;
            }
        }
        if (code != KespNoError) {
            a.record(fileSizeOf(a.part));
            return code;
        }
        offset += bytes;
        if (a.size > kStreamRequestBytes) {
            if (a.progress) a.progress->DoneProgress();
            a.record(offset);
        }
    }
    return KespNoError;
}

// Sets the file's modification time; false when it cannot be set.
bool setModificationTime(const QString& path, const QDateTime& time) {
    if (!time.isValid()) return false;
    const qint64 ms = time.toMSecsSinceEpoch();
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(ms / 1000);
    times[1].tv_nsec = long(ms % 1000) * 1000000L;
    return utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// The server file's details now; the code of the call, or
// KespServerFileChanged when they no longer match the file the download
// began with: then the ".part" and its resume record are dropped (their
// bytes may be of two versions), and the local file stays as it was.
quint64 checkServerVersion(const Attempt& a) {
    FileDetailInfo now;
    const quint64 code = TransferApiUtil::GetFileDetailInfo(a.svrFile, &now);
    if (code != KespNoError) return code;  // the ".part" stays for a later run
    const bool sizeDiffers = !now.pathSizeKnown() || now.pathSize() != a.size;
    const bool timeDiffers = a.serverTime.isValid() && now.modifyDate().isValid() &&
                             a.serverTime.toSecsSinceEpoch() != now.modifyDate().toSecsSinceEpoch();
    if (!sizeDiffers && !timeDiffers) return KespNoError;
    log(QStringLiteral("DownloadFile: %1 changed on the server while it was downloaded (%2 bytes of %3, now %4 of %5)")
            .arg(a.svrFile)
            .arg(a.size)
            .arg(a.serverTime.toString(Qt::ISODate))
            .arg(now.pathSizeKnown() ? QString::number(now.pathSize()) : QStringLiteral("unknown"))
            .arg(now.modifyDate().toString(Qt::ISODate)));
    PartLedger::RemoveOwnLocalPart(a.part);
    ResumeTransferMan::DeleteLogData(a.svrFile, a.locFile, false);
    return KespServerFileChanged;
}

// The whole ".part" takes the local file's place in one step: the old file
// stays whole until the new one is. A caller that looked at the local file
// (a sync pass) must get back any file that changed since: the two names
// are exchanged, the file now under the ".part" name is looked at, and one
// that changed (a save during the download, in place or through a file
// renamed over it) is exchanged back. Where nothing was to be replaced, the
// ".part" goes only to a free name. A file system that cannot exchange
// names gets the look just before the rename.
quint64 putInPlace(const Attempt& a) {
    const QByteArray part = QFile::encodeName(a.part);
    const QByteArray local = QFile::encodeName(a.locFile);
    if (!a.localUnchanged) return std::rename(part.constData(), local.constData()) == 0 ? KespNoError : KespFileError;
    if (::renameat2(AT_FDCWD, part.constData(), AT_FDCWD, local.constData(), RENAME_EXCHANGE) == 0) {
        if (a.localUnchanged(a.part)) {
            // The replaced version: the caller has kept what it needs of it.
            if (::unlink(part.constData()) != 0)
                log(QStringLiteral("DownloadFile: the replaced %1 stays: %2")
                        .arg(a.part, QString::fromLocal8Bit(strerror(errno))));
            return KespNoError;
        }
        if (::renameat2(AT_FDCWD, part.constData(), AT_FDCWD, local.constData(), RENAME_EXCHANGE) != 0)
            log(QStringLiteral("DownloadFile: %1 and %2 cannot be exchanged back: %3")
                    .arg(a.part, a.locFile, QString::fromLocal8Bit(strerror(errno))));
        return KespLocalFileModified;
    }
    if (errno == ENOENT) {
        // No local file now: the ".part" takes the free name, or, when one
        // came meanwhile, stays.
        if (::renameat2(AT_FDCWD, part.constData(), AT_FDCWD, local.constData(), RENAME_NOREPLACE) == 0)
            return KespNoError;
        return errno == EEXIST ? quint64(KespLocalFileModified) : quint64(KespFileError);
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return KespFileError;
    if (!a.localUnchanged(a.locFile)) return KespLocalFileModified;
    return std::rename(part.constData(), local.constData()) == 0 ? KespNoError : KespFileError;
}

// The end of a complete download: the ".part" checked and put in place.
quint64 finishDownload(const Attempt& a) {
    // The file at the partial file's name must be the one this download
    // wrote: one the user saved there meanwhile (renamed over it) is theirs,
    // neither put in place nor removed.
    switch (PartLedger::LocalOwner(a.part)) {
        case PartOwner::Own:
            break;
        case PartOwner::Unknown:
            return KespPartRecordNotStored;
        default:
            log(QStringLiteral("DownloadFile: %1 is no longer the partial file this download wrote; it stays")
                    .arg(a.part));
            return KespPartFileInTheWay;
    }
    const quint64 expected = a.encrypted ? (a.size >= kHeaderSize ? a.size - kHeaderSize : 0) : a.size;
    const quint64 have = fileSizeOf(a.part);
    if (!QFileInfo::exists(a.part) || have != expected) {
        log(QStringLiteral("DownloadFile: %1 holds %2 bytes, not %3").arg(a.part).arg(have).arg(expected));
        return KespUnexpectedReply;
    }
    // Requests of one download read the file at different times, and the
    // size they asked for came from the listing: the file must still be
    // the one the download began with, of that size.
    if (!a.versionChecked) {
        if (const quint64 code = checkServerVersion(a); code != KespNoError) return code;
    }
    // The server's time goes on the ".part", which then replaces the local
    // file in one step: the old file stays whole until the new one is.
    std::shared_ptr<PathInfo> server;
    TransferApiUtil::sharePathTreeController().FindPath(a.publish ? Functions::EncodePublishPath(a.svrFile) : a.svrFile,
                                                        server, false);
    if (server) setModificationTime(a.part, server->modifyTime());
    // While the names are exchanged the ".part" holds the replaced file: no
    // resume record may then name it (a download started anew costs less).
    if (a.localUnchanged) ResumeTransferMan::DeleteLogData(a.svrFile, a.locFile, false);
    const quint64 placed = putInPlace(a);
    if (placed == KespLocalFileModified) {
        log(QStringLiteral("DownloadFile: %1 changed during the download; the download stays in %2")
                .arg(a.locFile, a.part));
        ResumeTransferMan::DeleteLogData(a.svrFile, a.locFile, false);
        return placed;
    }
    if (placed != KespNoError) {
        log(QStringLiteral("DownloadFile: %1 cannot replace %2: %3")
                .arg(a.part, a.locFile, QString::fromLocal8Bit(strerror(errno))));
        return placed;
    }
    PartLedger::DropLocalPart(a.part);
    ResumeTransferMan::DeleteLogData(a.svrFile, a.locFile, false);
    return KespNoError;
}

// Whether a later run can go on from what a failed download leaves: a
// ".part" with its resume record (files above the resume size, not
// encrypted), ended by a fault that passes: the network, a cancel, the
// session, the local disk, the account's download allowance or balance.
bool resumableAfter(const Attempt& a, quint64 code) {
    if (!a.resumeAllowed) return false;
    switch (code) {
        case KespNetError:
        case KespCancelled:
        case KespNotLogon:
        case KespReLogonNeedsTwoFactor:
        case KespFileError:
        case KespNoSpace:
        case KespNoDownloadBytesShare:
        case KespDownloadPaidFile:
        case KespNoDownloadBytes:
        case KespNotEnoughBalance:
            return true;
        default:
            return false;
    }
}

// A failed download's ".part" that no run will go on from (a small or
// encrypted file's starts again from 0; a refusal, a missing file or a
// reply that does not match the listing comes again) is removed with its
// record: nothing else ever would, and a sync root never lists ".part"
// names. A whole download that found the local file changed waits in the
// ".part" for its caller. A stopped one, whatever it ended with, leaves it
// to the row: the row may already run again, writing the same ".part" (a
// new run of a file that cannot resume starts it again from 0).
void dropUnusablePart(const Attempt& a, quint64 code) {
    if (code == KespLocalFileModified || code == KespCancelled || cancelledBy(a.progress) || resumableAfter(a, code))
        return;
    // Only the download's own: a file of the user's under that name stays.
    if ((QFileInfo::exists(a.part) || QFileInfo(a.part).isSymLink()) &&
        PartLedger::LocalOwner(a.part) == PartOwner::Own) {
        log(QStringLiteral("DownloadFile: %1 ended with %2; its partial file goes").arg(a.svrFile).arg(code));
        PartLedger::RemoveOwnLocalPart(a.part);
    }
    ResumeTransferMan::DeleteLogData(a.svrFile, a.locFile, false);
}

quint64 downloadOnce(Attempt& a) {
    // Resume when the record's server time still matches; the ".part" is the offset.
    quint64 offset = a.resumeAllowed ? ResumeTransferMan::CheckResume(a.svrFile, a.locFile, a.publish, false) : 0;
    if (offset > a.size) offset = 0;  // a ".part" longer than the file is none of it
    if (offset > 0) {
        // Written into again: its record says so first, so that a run
        // killed from here on still leaves a file the program knows.
        if (const quint64 code = PartLedger::ReopenLocalPart(a.part, &a.partRun); code != KespNoError) return code;
        if (a.progress) {
            ProgressPair pair(*a.progress);
            pair->DoProgress(offset, QString());
            pair->DoneProgress();
        }
    } else {
        if (QFileInfo::exists(a.part) || QFileInfo(a.part).isSymLink()) {
            // An earlier run's partial file makes way; a file of the user's
            // that only bears its name is never overwritten: the download
            // waits.
            switch (PartLedger::LocalOwner(a.part)) {
                case PartOwner::Own:
                    if (!PartLedger::RemoveOwnLocalPart(a.part)) return KespFileError;
                    break;
                case PartOwner::Unknown:
                    return KespPartRecordNotStored;
                default:
                    log(QStringLiteral("DownloadFile: %1 is no partial file of this program's; %2 is not downloaded")
                            .arg(a.part, a.svrFile));
                    return KespPartFileInTheWay;
            }
        }
        // Recorded, then made: the ".part" exists from here on (the resume
        // record needs it), and is known for the program's own whatever
        // ends the run.
        if (const quint64 code = PartLedger::MakeLocalPart(a.part, a.svrFile, a.locFile, &a.partRun);
            code != KespNoError) {
            if (code == KespPartFileInTheWay)
                log(QStringLiteral("DownloadFile: %1 was made by someone else meanwhile; %2 is not downloaded")
                        .arg(a.part, a.svrFile));
            return code;
        }
    }
    if (offset >= a.size) return finishDownload(a);

    a.cipher = a.encrypted ? std::make_shared<EncryManager>(a.svrFile) : nullptr;
    const quint64 limit =
        VLMSetting::GetSettingValueForKey(QStringLiteral("LimitThreadPoolSize"), QStringLiteral("3169280"))
            .toULongLong();
    const bool ranges = VLMSetting::GetSettingValueForKey(QStringLiteral("TransferThreadPool"), QStringLiteral("1")) ==
                            QLatin1String("1") &&
                        a.size > limit && a.size - offset >= limit;
    quint64 code = KespNoError;
    if (ranges) {
        code = downloadRanges(a, offset);
    } else {
        a.record(offset);
        code = downloadStream(a, offset);
    }
    if (code != KespNoError) return code;
    return finishDownload(a);
}

}  // namespace

void TransferApiUtil::SetRangeRetryWaitForTesting(int firstWaitSeconds, std::function<void()> onWait) {
    std::lock_guard<std::mutex> hold(retryWaitLock());
    retryWaitForTesting().firstWaitSeconds = firstWaitSeconds > 0 ? firstWaitSeconds : kFirstRetryWaitSeconds;
    retryWaitForTesting().onWait = std::move(onWait);
}

quint64 TransferApiUtil::DownloadFile(TransferInfo* info) {
    if (!info) return KespParameterError;
    installDownloadQuotaHook();
    const vlm::session::CallScope call;  // the owner the download began with
    const std::shared_ptr<TrueProgressCallback> progress = info->progress();
    const CalThreadStopper stopSpeed(progress);

    Attempt a;
    a.svrFile = info->svrFile();
    a.locFile = info->locFile();
    a.part = partOf(a.locFile);
    a.size = info->bytes();
    a.progress = progress;
    a.localUnchanged = info->localUnchanged();
    a.msg = stringWithFormat(
        LoadString::GetValueByKey(QStringLiteral("DownloadFileMsg"), QStringLiteral("Downloading file %@")),
        {a.locFile});
    info->setMsg(a.msg);
    if (progress)
        progress->DoProgress(0, stringWithFormat(LoadString::GetValueByKey(QStringLiteral("DownloadingMessage"),
                                                                           QStringLiteral("DownloadingMessage")),
                                                 {a.svrFile}));

    // Server names make up the local path: neither may climb out of the
    // folder it was built under, whatever the service sends.
    if (a.svrFile.isEmpty() || a.locFile.isEmpty() || !componentsStayBelow(a.svrFile) ||
        !componentsStayBelow(a.locFile)) {
        log(QStringLiteral("DownloadFile: refused %1 to %2").arg(a.svrFile, a.locFile));
        return KespInvalidpath;
    }
    // A name no file can take: empty, or with control characters that a
    // terminal listing the folder would obey.
    const qsizetype lastSeparator =
        qMax(a.svrFile.lastIndexOf(QLatin1Char('/')), a.svrFile.lastIndexOf(QLatin1Char('\\')));
    if (a.svrFile.mid(lastSeparator + 1).isEmpty() || QFileInfo(a.locFile).fileName().isEmpty() ||
        holdsControlCharacter(a.svrFile) || holdsControlCharacter(a.locFile)) {
        // Escaped in the log, which a terminal may show too.
        log(QStringLiteral("DownloadFile: refused the name of %1 to %2")
                .arg(QString::fromLatin1(a.svrFile.toUtf8().toPercentEncoding("/\\ ")),
                     QString::fromLatin1(a.locFile.toUtf8().toPercentEncoding("/ "))));
        return KespInvalidFileName;
    }
    // A name longer than a file name may be on this computer: its bytes
    // would fill the ".part" and then never take the name.
    if (QFile::encodeName(QFileInfo(a.locFile).fileName()).size() > kMaxNameBytes) {
        log(QStringLiteral("DownloadFile: refused the name of %1: longer than %2 bytes")
                .arg(QString::fromLatin1(a.locFile.toUtf8().toPercentEncoding("/ ")))
                .arg(kMaxNameBytes));
        return KespInvalidFileName;
    }
    // A folder in the local file's place is never replaced.
    if (QFileInfo(a.locFile).isDir()) {
        log(QStringLiteral("DownloadFile: %1 is a folder").arg(a.locFile));
        return KespFileError;
    }

    // A free plan's limit on the size of one file, on the server's size.
    if (!IsPaidUser(QString()) && !CheckFileSizeForFreeUser(a.size, svrLastPathComponent(a.svrFile)))
        return KespMaxSingleFileforFreeUser;

    int folderType = 0;
    const quint64 typeCode = sharePathTreeController().GetFolderType(a.svrFile, folderType);
    if (typeCode != KespNoError) return typeCode;
    a.encrypted = folderType == 1;
    if (a.encrypted) log(QStringLiteral("DownloadFile EncryptedFolder:%1").arg(a.svrFile));
    a.publish = Functions::IsPublishPath(a.svrFile);
    if (a.publish) a.svrFile = Functions::DecodePublishPath(a.svrFile);
    a.share = Functions::IsSharePath(a.svrFile);
    if (a.share && !IsPaidUser(QString())) AddDownloadShareBytes(a.size, a.svrFile, false);
    a.context = std::make_shared<DownloadContext>(vlm::session::ownerEpochOfCall());
    {
        std::shared_ptr<PathInfo> listed;
        sharePathTreeController().FindPath(info->svrFile(), listed, false);
        if (listed) a.serverTime = listed->modifyTime();
    }
    if (a.size == 0) {
        // A listing gives 0 for a size it could not read (-1, no number): the
        // file's details say what it holds, and only their 0 is an empty file.
        FileDetailInfo details;
        const quint64 code = GetFileDetailInfo(a.svrFile, &details);
        if (code != KespNoError) return code;
        if (!details.pathSizeKnown()) {
            log(QStringLiteral("DownloadFile: the size of %1 is not known").arg(a.svrFile));
            return KespServerFileSizeUnknown;
        }
        a.size = details.pathSize();
        if (details.modifyDate().isValid()) a.serverTime = details.modifyDate();
        a.versionChecked = a.size == 0;
        if (progress && progress->thisSize() == 0) progress->setThisSize(a.size);
        if (a.size > 0 && !IsPaidUser(QString()) && !CheckFileSizeForFreeUser(a.size, svrLastPathComponent(a.svrFile)))
            return KespMaxSingleFileforFreeUser;
    }
    a.resumeAllowed = a.size > ResumeTransferMan::kResumeThreshold && !a.encrypted;

    quint64 code = KespNoError;
    for (int run = 0;; ++run) {
        const quint64 generationSeen = vlm::session::generation();
        code = downloadOnce(a);
        if (code != KespNotLogon || run > 0) break;
        // A lost session: renewed once for every thread that met it, then
        // the download once more (from its ".part" where it can).
        if (vlm::session::ownerChanged()) break;
        const quint64 logon = ReLogonAfterLostSession(generationSeen);
        if (logon != KespNoError) {
            code = logon;
            break;
        }
    }
    if (code != KespNoError) {
        dropUnusablePart(a, code);
        // What the run left, as its last write left it.
        PartLedger::SettleLocalPart(a.part, a.partRun);
    }
    return code;
}

quint64 TransferApiUtil::DownloadURL(TransferInfo* info) {
    if (!info) return KespParameterError;
    const QString url = info->url();
    const QString svrFile = info->svrFile();
    const quint64 offset = info->offset();
    const std::shared_ptr<WriteFileForDownload> writer = info->writeFileThread();
    const std::shared_ptr<TrueProgressCallback> progress = info->progress();

    std::shared_ptr<FileHandle> file;
    if (!writer) {
        file = offset == 0 ? FileHandle::fileHandleCreatingAtPath(info->locFile())
                           : FileHandle::fileHandleForWritingAtPath(info->locFile());
        if (!file) return KespFileError;
        // A request that goes on writing a partial file writes only into
        // the program's own: a file saved at its name since is the user's.
        if (offset > 0 && !PartLedger::HoldsOpenFile(info->locFile(), file->descriptor())) return KespPartFileInTheWay;
    }

    const bool isFile = !url.contains(QStringLiteral("size=th"));
    bool encrypted = false;
    if (isFile) {
        int folderType = 0;
        const quint64 code = sharePathTreeController().GetFolderType(svrFile, folderType);
        if (code != KespNoError) return code;
        encrypted = folderType == 1;
        if (encrypted) {
            log(QStringLiteral("DownloadURL EncryptedFolder:%1").arg(svrFile));
            if (!info->encryMan()) return KespParameterError;
        }
        if (offset == 0 && !Functions::IsSharePath(svrFile) && !IsPaidUser(QString()) &&
            !checkOwnerDownloadQuota(info->downloadContext(), svrFile, sharePathTreeController().GetFileSize(svrFile)))
            return KespCancelled;
    }
    // An encrypted file's header is not stored: past it, local = server − 128.
    const quint64 shift = encrypted && offset > kHeaderSize ? kHeaderSize : 0;
    if (file) file->seekToFileOffset(offset - shift);

    QString localPath = info->locFile();
    if (isFile && localPath.endsWith(QStringLiteral(".part"))) localPath.chop(5);
    std::set<quint64> retried;  // codes this request was sent again for
    for (;;) {
        DownloadParameter params;
        params.setFileHandle(file);
        params.setProgress(progress);
        params.setBDownloadFile(isFile);
        params.setBPublish(info->bPublish());
        params.setSvrFile(svrFile);
        params.setBEncrypt(encrypted);
        params.setLocFile(localPath);
        params.setWriteFileThread(writer);
        params.setThreadID(info->threadID());
        params.setBFirstDecrypt(encrypted && offset == 0);
        params.setEncryMan(info->encryMan());
        params.setOffset(offset - shift);
        params.setExpectedLength(isFile ? info->bytes() : 0);
        params.setDownloadContext(info->downloadContext());
        if (progress) progress->setTempSize(0);
        if (file) file->seekToFileOffset(offset - shift);

        const QString reply = CurlWrapper::DownloadURL(url, params);
        log(QStringLiteral("download file partex:%1").arg(reply));
        const QString status = Functions::GetValueByKey(QStringLiteral("RETURN_STATUS"), reply);
        quint64 code = status.trimmed().toULongLong();
        if (code == KespNetError) {
            if (params.nRetCode() == KespNoError) return KespNetError;
            code = params.nRetCode();
            if (code == KespCancelled || cancelledBy(progress)) return KespCancelled;
            if (code == KespNetError) return KespNetError;
        }
        bool retry = false;
        code = EndDownload(info, code, &retry);
        // Once per code: refused again, the code is the answer.
        if (retry && retried.insert(code).second) continue;
        if (code == KespNoError && progress) progress->DoneProgress();
        return code;
    }
}
