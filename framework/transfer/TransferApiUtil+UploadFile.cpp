// Upload of one file: the decision road and the plain road (parts read and
// sent in sequence); the gzip road is TransferApiUtil+UploadZip.cpp.
#include <TransferApiUtil.h>

#include "CLimitTransferSpeed.h"
#include "LocalFileState.h"
#include "ManageUploadMD5.h"
#include "PartLedger.h"
#include "ProgressCallback.h"
#include "ResumeTransferMan.h"
#include "TransferInfo.h"
#include "TransferLog.h"
#include "UploadFileInfo.h"
#include "VLMMD5.h"

#include <ListingCut.h>
#include <PathTreeController.h>
#include <ResultCode.h>

#include <Functions.h>
#include <LoadString.h>
#include <ManageDebugLog.h>
#include <NSString+ServerPath.h>
#include <PathDetailInfo.h>
#include <StringFormat.h>
#include <VLMSetting.h>

#include <QFileInfo>
#include <QSet>

#include <condition_variable>
#include <mutex>

namespace {

// Parts of this size; a file must be larger to be resumed or digested.
constexpr quint64 kPartSize = 131072;
// Above this size the part size follows the measured speed.
constexpr quint64 kSpeedThreshold = 524288;

bool holdsControlCharacter(const QString& text) {
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) return true;
    return false;
}

bool settingIsOne(const char* key, const char* defaultValue) {
    return VLMSetting::GetSettingValueForKey(QString::fromLatin1(key), QString::fromLatin1(defaultValue))
               .trimmed()
               .toLongLong() == 1;
}

// The local name's last component.
QString localName(const QString& locFile) { return QFileInfo(locFile).fileName(); }

// Nothing to send: the server copy is the local file. A server name that
// differs in letter case only takes the local name.
quint64 renameSameFile(const QString& svrFile, const QString& locFile) {
    std::shared_ptr<PathInfo> node;
    if (TransferApiUtil::sharePathTreeController().FindPath(svrFile, node, false) != KespNoError || !node)
        return KespNoError;
    const QString name = localName(locFile);
    if (!Functions::IsContainUpperChacaters(name)) return KespNoError;
    if (node->name() == name) return KespNoError;
    QString lockRet;
    const quint64 code = TransferApiUtil::EditFile(svrFile, name, QStringLiteral(""), QStringLiteral(""), &lockRet);
    return code == KespDuplicatedName ? quint64(KespNoError) : code;
}

// The runs of UploadFile under way, one per server path (compared without
// regard to case). A run of a file whose earlier run has not ended yet (a row
// stopped and resumed at once) waits for that run's end before it looks at
// anything: the earlier run ends only once the service has answered each part
// it sent whole (see the transport), so the new run reads the resume record
// and the server's ".part" as that run left them, and no part of it meets a
// part of the earlier run done late behind it. The wait is as long as the
// earlier run's last reply; the waiting run then finds its own cancel at its
// first part.
class UploadRunFence {
public:
    explicit UploadRunFence(const QString& svrFile) : m_key(svrFile.toLower()) {
        std::unique_lock<std::mutex> lock(s_lock);
        if (s_running.contains(m_key))
            ManageDebugLog::shareManageDebugLog().AddLog(
                QStringLiteral("upload waits for the earlier run of %1 to end").arg(svrFile));
        s_ended.wait(lock, [this] { return !s_running.contains(m_key); });
        s_running.insert(m_key);
    }
    ~UploadRunFence() {
        {
            std::lock_guard<std::mutex> lock(s_lock);
            s_running.remove(m_key);
        }
        s_ended.notify_all();
    }
    UploadRunFence(const UploadRunFence&) = delete;
    UploadRunFence& operator=(const UploadRunFence&) = delete;

private:
    const QString m_key;
    static inline std::mutex s_lock;
    static inline std::condition_variable s_ended;
    static inline QSet<QString> s_running;
};

}  // namespace

quint64 TransferApiUtil::CheckUploadPart(const QString& svrFile, const QString& locFile, bool askService,
                                         bool* outOwnPart) {
    if (outOwnPart) *outOwnPart = false;
    if (svrFile.isEmpty() || locFile.isEmpty()) return KespParameterError;
    const QString part = svrFile + QStringLiteral(".part");
    bool partThere = false;
    quint64 partId = 0;  // the service's id of the file there, 0 when not known
    if (askService) {
        // Only the service's own answer that it holds no such file means
        // none; a reply that cannot be read stops the upload.
        FileDetailInfo detail;
        bool noFile = false;
        const quint64 code = GetFileDetailInfo(part, &detail, &noFile);
        if (code != KespNoError && !noFile) return code;
        partThere = code == KespNoError;
        if (partThere) partId = detail.pathID();
    } else {
        // The folder's listing, made again where a refresh above dropped it:
        // a name the cache does not hold is no answer that the service holds
        // no such file.
        std::shared_ptr<PathInfo> partRecord;
        if (const quint64 code = sharePathTreeController().FindPath(part, partRecord, false); code != KespNoError)
            return code;
        partThere = partRecord != nullptr;
        if (partThere) partId = partRecord->iPathID();
        if (!partThere && vlm::listing::cutAt(stringByDeletingSvrLastPathComponent(svrFile)) != 0)
            // The folder's listing was cut at its count: what it did not show
            // is asked for.
            return CheckUploadPart(svrFile, locFile, true, outOwnPart);
    }
    if (!partThere) return KespNoError;
    const QString realSvrPath = Functions::IsPublishPath(svrFile) ? Functions::DecodePublishPath(svrFile) : svrFile;
    switch (PartLedger::ServerOwner(realSvrPath + QStringLiteral(".part"), partId)) {
        case PartOwner::Own:
            if (outOwnPart) *outOwnPart = true;
            return KespNoError;
        case PartOwner::Unknown:
            return KespPartRecordNotStored;
        default:
            return KespPartFileInTheWay;
    }
}

quint64 TransferApiUtil::UploadFile(TransferInfo* info, UploadFileInfo* uploadInfo) {
    if (!info || !uploadInfo) return KespParameterError;
    const QString svrFile = info->svrFile();
    const QString locFile = info->locFile();
    const std::shared_ptr<TrueProgressCallback> progress = info->progress();
    CalThreadStopper stopSpeedThread(progress);
    const bool dropBox = uploadInfo->bDropBox();

    ManageUploadMD5 md5;
    info->setMsg(stringWithFormat(
        LoadString::GetValueByKey(QStringLiteral("UploadFIleMsg"), QStringLiteral("Uploading file %@")), {locFile}));
    if (progress) {
        progress->setMD5Code(QStringLiteral(""));
        progress->setBCancelMD5(false);
    }
    // The whole local path travels as the file item's file name, in a line
    // of the form's head: a control character would end that line.
    if (holdsControlCharacter(locFile)) return KespInvalidFileName;
    // The drop box has a road of its own.
    if (dropBox) return UploadDropBoxFile(info, uploadInfo, &md5);
    if (localName(locFile).compare(svrLastPathComponent(svrFile), Qt::CaseInsensitive) != 0)
        ManageDebugLog::shareManageDebugLog().AddLog(
            QStringLiteral("upload stores the local name, not the server path's: %1 -> %2").arg(locFile, svrFile));

    const UploadRunFence fence(svrFile);
    if (Functions::CheckFilesSame(svrFile, locFile) == Functions::kFilesSame) return renameSameFile(svrFile, locFile);

    const std::optional<LocalFileState> state = LocalFileState::of(locFile);
    if (!state) return KespFileError;
    const quint64 size = quint64(state->size);
    if (!CheckFileSizeForFreeUser(size, localName(locFile))) return KespMaxSingleFileforFreeUser;

    const QString svrFolder = stringByDeletingSvrLastPathComponent(svrFile);
    uploadInfo->uploadShareBytes().store(0);
    if (!IsPaidUser(QString()) && Functions::IsSharePath(svrFolder))
        AddUploadShareBytes(size, svrFolder, false, uploadInfo->uploadShareBytes());

    PathTreeController& tree = sharePathTreeController();
    int folderType = 0;
    if (const quint64 code = tree.GetFolderType(svrFolder, folderType); code != KespNoError) return code;
    // An upload into a share names its share; without the id the service
    // would take the bytes for the wrong place.
    if (Functions::IsSharePath(svrFolder) && tree.GetPathShareID(svrFolder) == 0) return KespInvalidpath;
    const bool encrypted = folderType == 1;
    if (encrypted) qCInfo(lcTransfer).noquote() << "UploadFile EncryptedFolder:" + svrFolder;

    const bool bPublish = info->bPublish();
    const QString realSvrPath = Functions::IsPublishPath(svrFile) ? Functions::DecodePublishPath(svrFile) : svrFile;
    const bool resumable = !encrypted && size > kPartSize;
    const quint64 offset = resumable ? ResumeTransferMan::CheckResume(realSvrPath, locFile, bPublish, true) : 0;

    if (offset == 0) {
        // The service writes the file to "<svrFile>.part" and, at a first
        // part, begins that file anew. An earlier run's (its record shows it)
        // goes for good; one of the user's that only bears the name is never
        // deleted nor written into: the upload waits. A file sent in parts
        // asks the service now, just before its first part: a listing may be
        // minutes old (a long sync pass), and a file saved there since would
        // be lost.
        bool ownPart = false;
        if (const quint64 code = CheckUploadPart(svrFile, locFile, size > kPartSize, &ownPart); code != KespNoError) {
            if (code == KespPartFileInTheWay)
                ManageDebugLog::shareManageDebugLog().AddLog(
                    QStringLiteral("upload of %1 waits: %2.part is no partial file of this program's")
                        .arg(locFile, svrFile));
            return code;
        }
        // Recorded before the service makes it: an upload whose record
        // cannot be kept makes no ".part" that would then be nobody's.
        if (const quint64 code = ResumeTransferMan::NoteUploadStart(realSvrPath, locFile); code != KespNoError)
            return code;
        if (ownPart) {
            QString lockRet;
            if (const quint64 code = DeletePaths({svrFile + QStringLiteral(".part")}, nullptr, false, &lockRet);
                code != KespNoError)
                return code;
        } else if (tree.IsPathExist(svrFile)) {
            std::shared_ptr<PathInfo> node;
            if (tree.FindPath(svrFile, node, false) == KespNoError && node)
                uploadInfo->setPreModifyDate(Functions::stringFromSvrDate(node->modifyTime()));
            tree.RemovePath(svrFile, true);
        }
    }

    const QString msg = stringWithFormat(
        LoadString::GetValueByKey(QStringLiteral("UploadingMessage"), QStringLiteral("UploadingMessage")), {locFile});
    if (progress && offset > 0) {
        ProgressPair pair(*progress);
        pair->DoProgress(offset, msg);
        pair->DoneProgress();
    }

    const bool gzipRoad = size > kSpeedThreshold && settingIsOne("SupportZip", "1");
    if (!encrypted && settingIsOne("SupportMD5", "1") && size > kPartSize) {
        // A large file that the gzip road's reader reads whole, in order, is
        // digested from the bytes it reads: one read of the file, and the
        // digest is there before the last part is queued.
        if (gzipRoad && offset == 0 && size > VLMMD5::kThreadThreshold)
            md5.setFedByReader(true);
        else
            VLMMD5::CreateFileMD5(locFile, size, progress, md5);
    }

    quint64 result;
    if (size > 0) {
        if (gzipRoad)
            result = ZipUploadFileData(locFile, svrFile, size, kPartSize, info, uploadInfo, offset, resumable,
                                       realSvrPath, bPublish, &md5, *state);
        else
            result = UNZipUploadFileData(locFile, svrFile, size, info, uploadInfo, offset, resumable, realSvrPath,
                                         bPublish, msg, &md5, *state);
    } else {
        info->setOffset(0);
        info->setBytes(0);
        uploadInfo->setLocFileSize(0);
        result = UploadFilePart(info, uploadInfo, false, &md5);
    }
    if (progress) progress->setBCancelMD5(true);
    if (result == KespWholeFileUploaded) result = KespNoError;
    // Stored whole: no ".part" of this upload is left.
    if (result == KespNoError) {
        ResumeTransferMan::DeleteLogData(realSvrPath, locFile, true);
        PartLedger::DropServerPart(realSvrPath + QStringLiteral(".part"));
    }
    // Refused with 9 (the service's digest of the parts differs): going on
    // from the same parts would be refused again, so the next run starts
    // afresh.
    if (result == KespOperationFailed && resumable) ResumeTransferMan::DeleteLogData(realSvrPath, locFile, true);
    md5.waitingMD5ThreadFinish();
    // An upload that ended short of the whole file (failed, stopped, or to be
    // deleted) leaves the ".part" its first part made at the length the
    // service holds, or none: the tree counted it at the whole file's size,
    // and takes the service's figure now. Without a session nothing is asked.
    if (result != KespNoError && result != KespNotLogon) tree.RefreshFileSize(svrFile + QStringLiteral(".part"));
    return result;
}

quint64 TransferApiUtil::UNZipUploadFileData(const QString& locFile, const QString& svrFile, quint64 locFileSize,
                                             TransferInfo* info, UploadFileInfo* uploadInfo, quint64 offset,
                                             bool bNeedResume, const QString& realSvrPath, bool bPublish,
                                             const QString& msg, ManageUploadMD5* manageUploadMD5,
                                             const LocalFileState& startState) {
    if (!info || !uploadInfo) return KespParameterError;
    Q_UNUSED(svrFile);
    CLimitTransferSpeed speed;
    if (offset >= locFileSize) return KespNoError;
    for (quint64 pos = offset; pos < locFileSize;) {
        // A file saved again meanwhile would mix old and new bytes.
        const std::optional<LocalFileState> now = LocalFileState::of(locFile);
        if (!now || !(*now == startState)) {
            ResumeTransferMan::DeleteLogData(realSvrPath, locFile, true);
            return KespLocalFileModified;
        }
        const quint64 n = std::min<quint64>(quint64(speed.llUploadBuf()), locFileSize - pos);
        info->setOffset(pos);
        info->setBytes(n);
        info->setMsg(msg);
        uploadInfo->setLocFileSize(locFileSize);
        const double t0 = CLimitTransferSpeed::now();
        const quint64 r = UploadFilePart(info, uploadInfo, false, manageUploadMD5);
        if (r == KespWholeFileUploaded) {
            ResumeTransferMan::DeleteLogData(realSvrPath, locFile, true);
            return KespNoError;
        }
        if (r != KespNoError) return r;
        if (locFileSize > kSpeedThreshold) speed.CheckUploadSpeed(qint64(n), t0);
        // The next part starts behind this one, whatever size the speed
        // gives the next.
        pos += n;
        if (bNeedResume) {
            if (pos < locFileSize) {
                ResumeTransferMan::ModifyLogData(realSvrPath, locFile, pos, true, bPublish);
            } else {
                ResumeTransferMan::DeleteLogData(realSvrPath, locFile, true);
                return KespNoError;
            }
        }
    }
    return KespNoError;
}
