// The request of an upload batch: several small files whole in one multipart
// request to the upload page, their fields numbered per file, their bytes one
// after the other in the one file item (gzipped together when the service
// allows it); the service answers one file id per file.
#include <TransferApiUtil.h>

#include "BatchFileInfo.h"
#include "BatchMode.h"
#include "BatchSending.h"
#include "HeadInfo.h"
#include "ProgressCallback.h"
#include "TransferLog.h"
#include "UploadParameter.h"

#include <APISettings.h>
#include <CurlWrapper.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <SessionGate.h>

#include <EncryManager.h>
#include <FileNameOfCharacterMapping.h>
#include <Functions.h>
#include <LoadString.h>
#include <ManageDebugLog.h>
#include <NSData+GZip.h>
#include <NSString+ServerPath.h>
#include <StringFormat.h>

#include <Dispatch.h>

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace {

constexpr qsizetype kEncryptedHeader = 128;

// A file of the batch that could not be read or enciphered: the batch fails
// with nothing sent.
quint64 fileFailure(const char* what, const QString& locFile) {
    ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("Unexpected error:") + QLatin1String(what));
    ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("Unexpected error:") + locFile);
    return KespUnexpectedReply;
}

// Where the files of a batch go: requests carry one folder type and one share.
struct Place {
    bool encrypted = false;
    quint64 shareID = 0;
    bool operator==(const Place&) const = default;
};

// What one request of the batch carries, read before it is sent.
struct Prepared {
    QList<HeadInfo> heads;
    QList<QDateTime> modified;
    QByteArray payload;  // the files' bytes, gzipped when compressed
    bool compressed = false;
    quint64 sentSize = 0;   // bytes the service stores
    quint64 localSize = 0;  // the files' own bytes
};

// Reads the files of one request through one descriptor each, up to the size
// fstat gives: a file that grew beyond what a batch may carry since it was
// collected fails the batch, as a read failure does.
quint64 prepareFiles(QList<BatchFileInfo>& files, bool encrypted, Prepared& out) {
    const FileNameOfCharacterMapping& names = FileNameOfCharacterMapping::shareFileNameMap();
    QByteArray data;
    for (BatchFileInfo& f : files) {
        const int fd = ::open(QFile::encodeName(f.strLocal).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return fileFailure("batchUploadFile2", f.strLocal);
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return fileFailure("batchUploadFile3", f.strLocal);
        }
        if (quint64(st.st_size) > bacthMaxSize - 1) {
            ::close(fd);
            return fileFailure("batchUploadFile-size", f.strLocal);
        }
        const qsizetype header = encrypted ? kEncryptedHeader : 0;
        const qsizetype at = data.size();
        data.resize(at + header + qsizetype(st.st_size));
        char* const bytes = data.data() + at + header;
        qsizetype got = 0;
        while (got < qsizetype(st.st_size)) {
            const ssize_t r = ::pread(fd, bytes + got, size_t(st.st_size - got), off_t(got));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {
                ::close(fd);
                return fileFailure("batchUploadFile2", f.strLocal);
            }
            if (r == 0) break;  // it shrank meanwhile: what is there is the file
            got += r;
        }
        ::close(fd);
        data.resize(at + header + got);
        const QString name = QFileInfo(f.strLocal).fileName();
        if (encrypted) {
            EncryManager cipher(stringByAppendingSvrPathComponent(f.strServer, name));
            if (!cipher.InitInfo(true)) return fileFailure("batchUploadFile-encry", f.strLocal);
            const QByteArray head = cipher.CreateHeader();
            if (head.size() != kEncryptedHeader) return fileFailure("batchUploadFile-encry", f.strLocal);
            std::memcpy(data.data() + at, head.constData(), size_t(kEncryptedHeader));
            if (got > 0 && !cipher.EncryptBuffer(data.data() + at + header, got))
                return fileFailure("batchUploadFile-encry", f.strLocal);
        }
        const QDateTime modified =
            QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000, Qt::UTC);
        f.iSize = quint64(header + got);
        if (f.pCallBack) f.pCallBack->setTotalSize(f.iSize);
        HeadInfo h;
        h.strFileNameParam = names.mappingSvcPath(name, false);
        h.strFileCaption = f.strCap;
        h.strFileDescr = f.strDescr;
        h.strEncoLocalFolderPath = QStringLiteral("");
        h.strServerPath = names.mappingSvcPath(f.strServer, false);
        h.strProModifyTime = QStringLiteral("");
        h.strModifyTime = Functions::stringFromSvrDate(modified);
        h.strFileSize = QString::number(f.iSize);
        out.heads << h;
        out.modified << modified;
        out.sentSize += f.iSize;
        out.localSize += quint64(got);
    }
    out.compressed = APISettings::sharedInstance().bSupportGZip() && !data.isEmpty();
    if (out.compressed) {
        out.payload = compressGZip(data);
        if (out.payload.isNull()) {
            qCWarning(lcTransfer) << "Failed to gzip";
            ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("Unexpected error:batchUploadFile-gzip"));
            return KespUnexpectedReply;
        }
    } else {
        out.payload = std::move(data);
    }
    return KespNoError;
}

// The reply's status as the batch's code (0 and 24 are handled by the caller).
quint64 refusalCode(quint64 status) {
    switch (status) {
        case 2:
            return KespUploadFailed;
        case 5:
            return KespFileError;
        case 7:
            return KespNoSpace;
        case 18:
            return KespNegativeCash;
        case 10:
            return KespPermissionDenied;
        case 11:
            return KespSubItemLimitation;
        case 3:
            return KespNetError;
        default:
            return status;
    }
}

// Sends one request of the batch: files of one folder type and one share,
// their bytes prepared (`prepared`, or the code of a failed preparation).
// renewed: whether the batch has renewed a lost session already (once per batch).
quint64 sendFiles(const QList<BatchFileInfo>& files, const Place& place, const Prepared& prepared, quint64 preparedCode,
                  bool& renewed) {
    const BatchFileInfo& first = files.first();
    const QString folder = first.strServer;
    const QString msg = stringWithFormat(
        LoadString::GetValueByKey(QStringLiteral("UploadingMessage"), QStringLiteral("UploadingMessage")),
        {first.strLocal});
    const std::shared_ptr<TrueProgressCallback> progress = first.pCallBack;

    const bool freePlan = !TransferApiUtil::IsPaidUser(QString());
    if (freePlan) {
        std::atomic<quint64> shareCount{0};
        const bool goOn = Functions::IsSharePath(folder)
                              ? TransferApiUtil::AddUploadShareBytes(0, folder, true, shareCount)
                              : TransferApiUtil::AddUploadOwnerBytes(0, true);
        if (!goOn) return KespCancelled;
    }

    if (preparedCode != KespNoError) return preparedCode;

    const FileNameOfCharacterMapping& names = FileNameOfCharacterMapping::shareFileNameMap();
    // The file item's head: named after the last file, its file name the
    // first file's local path, both in the service's token form.
    const QString itemName = names.mappingSvcName(QFileInfo(files.last().strLocal).fileName());
    const QString itemFileName = names.mappingSvcPath(first.strLocal, true);
    const QString tail =
        prepared.compressed ? QStringLiteral("&compress=true&separator=|") : QStringLiteral("&separator=|");

    for (;;) {
        // The session id of this sending, read on the gate's shared side, in
        // the address and the form alike.
        QString sessionID;
        quint64 generation = 0;
        if (const quint64 code = vlm::session::callWithoutReLogon([&] {
                generation = vlm::session::generation();
                sessionID = TransferApiUtil::shareTransferApiUtil().sessionID();
                return quint64(KespNoError);
            });
            code != KespNoError)
            return code;
        const QString format = TransferApiUtil::GetFullURLWithSubURL(
            QStringLiteral("/api/file/Upload.aspx?sesID=%@&shareID=%qu&checkMaxSubItems=true"));
        if (const quint64 code = TransferApiUtil::checkFullURL(format); code != KespNoError) return code;
        const QString address = stringWithFormat(format, {TransferApiUtil::EncodeURL(sessionID), place.shareID}) + tail;

        const QString boundary = TransferApiUtil::BuildRandomBoundaryText();
        const QString begin = TransferApiUtil::GetParamBegin(boundary);
        QString head;
        head.reserve(512 * prepared.heads.size() + 512);
        for (qsizetype i = 0; i < prepared.heads.size(); ++i)
            head += HeadInfo::GetHeadInfo(false, prepared.heads[i], begin, int(i));
        head += HeadInfo::getHeadItem(QStringLiteral("overwrite"), QStringLiteral("true"), begin);
        head += HeadInfo::getHeadItem(QStringLiteral("numFiles"), QString::number(files.size()), begin);
        head += HeadInfo::getHeadItem(QStringLiteral("sesID"), sessionID, begin);
        head += HeadInfo::GetLastItem(itemName, itemFileName, begin);
        const QByteArray headBytes = head.toUtf8();
        const QByteArray tailBytes = TransferApiUtil::GetBodyTail(boundary).toUtf8();
        QByteArray body;
        body.reserve(headBytes.size() + prepared.payload.size() + tailBytes.size());
        body += headBytes;
        body += prepared.payload;
        body += tailBytes;

        UploadParameter params;
        params.setHeader(TransferApiUtil::GetUploadContentTypeLine(boundary));
        params.setData(body);
        params.setSvrFile(folder);
        params.setLocFile(first.strLocal);
        params.setBPublish(false);
        params.setOffset(0);
        params.setBytes(prepared.sentSize);
        params.setFileLength(prepared.sentSize);
        params.setProgress(progress);
        const QString reply = CurlWrapper::UploadFile(address, params);

        const QString status = Functions::GetValueByKey(QStringLiteral("RETURN_STATUS"), reply);
        ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("batch upload:") + status);
        bool numeric = false;
        const quint64 statusCode = status.trimmed().toULongLong(&numeric);
        // No status, or one that is no number, is no success.
        if (status.isEmpty() || !numeric) return KespUploadFailed;
        if (statusCode == KespNotLogon) {
            // One renewal for the whole batch, shared with the other threads
            // that met the lost session; the batch is then built and sent again.
            if (renewed) return KespNotLogon;
            renewed = true;
            qCInfo(lcTransfer) << "KESP_NOTLOGON";
            if (const quint64 code = TransferApiUtil::ReLogonAfterLostSession(generation); code != KespNoError)
                return code;
            continue;
        }
        if (statusCode != KespNoError && statusCode != KespWholeFileUploaded) return refusalCode(statusCode);

        if (progress) {
            {
                ProgressPair pair(*progress);
                pair->DoProgress(prepared.localSize, msg);
                pair->DoneProgress();
            }
            progress->stopCalThread();
        }
        const QString idText = Functions::GetValueByKey(QStringLiteral("RETURN_FILEID"), reply);
        const QStringList ids = idText.split(QLatin1Char(','));
        if (ids.size() != files.size()) {
            ManageDebugLog::shareManageDebugLog().AddLog(
                QStringLiteral("Unexpected error:batchUploadFile-RETURN_FILEID"));
            ManageDebugLog::shareManageDebugLog().AddLog(idText);
            ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("Unexpected error:") + reply);
            return KespUnexpectedReply;
        }
        PathTreeController& tree = TransferApiUtil::sharePathTreeController();
        for (qsizetype i = 0; i < files.size(); ++i) {
            const BatchFileInfo& f = files[i];
            tree.UpdateServerPath(stringByAppendingSvrPathComponent(f.strServer, QFileInfo(f.strLocal).fileName()),
                                  f.strLocal, ids[i], f.iSize, prepared.modified[i], true);
        }
        if (freePlan) {
            TransferApiUtil& self = TransferApiUtil::shareTransferApiUtil();
            if (Functions::IsSharePath(folder))
                self.AddUploadShareBytes(prepared.sentSize);
            else
                self.AddTotalUploadBytes(prepared.sentSize);
        }
        return KespNoError;
    }
}

}  // namespace

// One request of a batch: a run of files of the same place, and its bytes.
struct BatchSending::State {
    struct Run {
        QList<BatchFileInfo> files;
        Place place;
        Prepared prepared;
        quint64 preparedCode = KespNoError;
    };
    quint64 placeCode = KespNoError;  // a failed look-up of the places: nothing is sent
    std::vector<Run> runs;
    mutable std::mutex lock;
    std::condition_variable readyChanged;
    bool ready = false;
    bool sent = false;

    // Reads (and gzips) the runs' files in order; after a failed run the rest
    // is never sent, so it is not read.
    void prepare() {
        for (Run& run : runs) {
            run.preparedCode = prepareFiles(run.files, run.place.encrypted, run.prepared);
            if (run.preparedCode != KespNoError) break;
        }
        std::lock_guard<std::mutex> guard(lock);
        ready = true;
        readyChanged.notify_all();
    }
};

BatchSending::BatchSending(const QList<BatchFileInfo>& files) : m_state(std::make_shared<State>()) {
    // A request carries one folder type and one share: the files go in runs
    // of the same place, in list order (each file names its own folder in
    // the form), so a file of an encrypted folder is always enciphered and
    // every file goes to its own share.
    PathTreeController& tree = TransferApiUtil::sharePathTreeController();
    QHash<QString, Place> known;
    QList<Place> places;
    for (const BatchFileInfo& f : files) {
        const QString key = f.strServer.toLower();
        auto it = known.constFind(key);
        if (it == known.constEnd()) {
            int folderType = 0;
            if (const quint64 code = tree.GetFolderType(f.strServer, folderType); code != KespNoError) {
                m_state->placeCode = code;
                return;
            }
            Place p;
            p.encrypted = folderType == 1;
            p.shareID = tree.GetPathShareID(f.strServer);
            // A share's files go to their share only: without its id, nothing is sent.
            if (Functions::IsSharePath(f.strServer) && p.shareID == 0) {
                m_state->placeCode = KespInvalidpath;
                return;
            }
            it = known.insert(key, p);
        }
        places << *it;
    }
    for (qsizetype start = 0; start < files.size();) {
        qsizetype end = start + 1;
        while (end < files.size() && places[end] == places[start]) ++end;
        State::Run run;
        run.files = files.mid(start, end - start);
        run.place = places[start];
        m_state->runs.push_back(std::move(run));
        start = end;
    }
}

BatchSending::~BatchSending() = default;

struct BatchSending::Lanes::State {
    std::mutex lock;
    std::deque<std::shared_ptr<BatchSending::State>> waiting;
    int running = 0;
    int count = 1;

    // Prepares the batch, then those waiting, oldest first, until none waits.
    static void run(const std::shared_ptr<Lanes::State>& lanes, std::shared_ptr<BatchSending::State> batch) {
        for (;;) {
            batch->prepare();
            std::lock_guard<std::mutex> guard(lanes->lock);
            if (lanes->waiting.empty()) {
                --lanes->running;
                return;
            }
            batch = std::move(lanes->waiting.front());
            lanes->waiting.pop_front();
        }
    }
};

BatchSending::Lanes::Lanes(int count) : m_state(std::make_shared<State>()) { m_state->count = std::max(1, count); }

void BatchSending::start() {
    if (m_state->placeCode != KespNoError || m_state->runs.empty()) {
        std::lock_guard<std::mutex> guard(m_state->lock);
        m_state->ready = true;
        return;
    }
    m_state->prepare();
}

void BatchSending::start(Lanes& lanes) {
    if (m_state->placeCode != KespNoError || m_state->runs.empty()) {
        start();
        return;
    }
    {
        std::lock_guard<std::mutex> guard(lanes.m_state->lock);
        if (lanes.m_state->running >= lanes.m_state->count) {
            lanes.m_state->waiting.push_back(m_state);
            return;
        }
        ++lanes.m_state->running;
    }
    vlm::dispatch::async([lanes = lanes.m_state, state = m_state] { Lanes::State::run(lanes, state); });
}

bool BatchSending::ready() const {
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->ready;
}

quint64 BatchSending::send() {
    {
        std::unique_lock<std::mutex> guard(m_state->lock);
        m_state->readyChanged.wait(guard, [this] { return m_state->ready; });
        if (m_state->sent) return KespUnexpectedReply;
        m_state->sent = true;
    }
    if (m_state->placeCode != KespNoError) return m_state->placeCode;
    bool renewed = false;
    for (const State::Run& run : m_state->runs) {
        if (const quint64 code = sendFiles(run.files, run.place, run.prepared, run.preparedCode, renewed);
            code != KespNoError)
            return code;
    }
    return KespNoError;
}

quint64 TransferApiUtil::batchUploadFile(const QList<BatchFileInfo>& files, const QString& returnValue,
                                         bool bSendNotify) {
    Q_UNUSED(returnValue);
    Q_UNUSED(bSendNotify);
    if (files.isEmpty()) {
        ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("Unexpected error: batchUploadFile1"));
        return KespUnexpectedReply;
    }
    BatchSending sending(files);
    sending.start();
    return sending.send();
}
