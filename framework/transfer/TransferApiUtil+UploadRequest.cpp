// The request of one upload part (boundary, Content-Type line, items,
// address, body), its sending, and the reading of its reply.
#include <TransferApiUtil.h>

#include "LocalFileState.h"
#include "ManageUploadMD5.h"
#include "PartLedger.h"
#include "PrepareForUpload.h"
#include "ProgressCallback.h"
#include "ReadExactly.h"
#include "TransferInfo.h"
#include "TransferLog.h"
#include "UploadFileInfo.h"
#include "UploadParameter.h"

#include <APISettings.h>
#include <CurlWrapper.h>
#include <ResultCode.h>
#include <SessionGate.h>

#include <EncryManager.h>
#include <FileNameOfCharacterMapping.h>
#include <Functions.h>
#include <ManageDebugLog.h>
#include <NSString+ServerPath.h>
#include <PathTreeController.h>
#include <StringFormat.h>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <random>

namespace {

const QString kCRLF = QStringLiteral("\r\n");
// The boundary of the Content-Type line has 27 hyphens in front of the
// digits; the body's delimiters two more.
const QString kLineHyphens = QStringLiteral("---------------------------");
const QString kDelimiterHyphens = QStringLiteral("-----------------------------");

bool holdsControlCharacter(const QString& text) {
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) return true;
    return false;
}

// The encrypted file's header in front of its body on the server.
constexpr quint64 kEncryptedHeader = 128;
// At most this many bytes the service stores as a file, not a ".part".
constexpr quint64 kWholeFileBytes = 131072;

// The upload address with a given session id (getURLAfterLogon reads the
// current one).
QString uploadAddress(const QString& sessionID, const QString& svrFolder, bool bUploadTaskList, bool bNeedZip) {
    const QString format = TransferApiUtil::GetFullURLWithSubURL(
        QStringLiteral("/api/file/Upload.aspx?sesID=%@&shareID=%qu&checkMaxSubItems=true"));
    if (format.isNull()) return QString();
    const quint64 shareID = TransferApiUtil::sharePathTreeController().GetPathShareID(svrFolder);
    QString address = stringWithFormat(format, {TransferApiUtil::EncodeURL(sessionID), shareID});
    if (bUploadTaskList)
        address +=
            QStringLiteral("&parentPath=") +
            TransferApiUtil::EncodeURL(FileNameOfCharacterMapping::shareFileNameMap().mappingSvcPath(svrFolder, false));
    if (bNeedZip) address += QStringLiteral("&compress=true");
    return address;
}

// The drop box's address (logs sent to support) with a given session id:
// the drop box the settings page names, the user's name and customer id,
// and the folder below the drop box; every value escaped, so that a name
// with "&", "#" or "+" reaches the service as it is.
QString dropBoxAddress(const QString& sessionID, const QString& svrFolder, bool bNeedZip) {
    const QString format = TransferApiUtil::GetFullURLWithSubURL(
        QStringLiteral("/api/file/Upload_dropbox.aspx?sesID=%@&dropboxID=%@&Name=%@&Subfolder=%@&uniqueID=%@"));
    if (format.isNull()) return QString();
    const TransferApiUtil& self = TransferApiUtil::shareTransferApiUtil();
    QString address =
        stringWithFormat(format, {TransferApiUtil::EncodeURL(sessionID),
                                  TransferApiUtil::EncodeURL(APISettings::sharedInstance().strDropBoxID()),
                                  TransferApiUtil::EncodeURL(self.userName()), TransferApiUtil::EncodeURL(svrFolder),
                                  TransferApiUtil::EncodeURL(self.customerID())});
    if (bNeedZip) address += QStringLiteral("&compress=true");
    return address;
}

// The session id for one request and the session generation it belongs to,
// read on the gate's shared side (never while a logon rewrites it); the gate
// is not held while the part travels.
quint64 readSession(QString& sessionID, quint64& generation) {
    return vlm::session::callWithoutReLogon([&] {
        generation = vlm::session::generation();
        sessionID = TransferApiUtil::shareTransferApiUtil().sessionID();
        return quint64(KespNoError);
    });
}

// The request body of the calling thread's part, kept between parts.
QByteArray& threadBodyBuffer() {
    thread_local QByteArray buffer;
    return buffer;
}

// The form's texts that are the same for every part of an upload: the
// server forms of the folder and of the local file's path, and the file's
// modification time. Worked out once per upload on each sending thread (it
// remembers the last upload it sent a part of) instead of once per part.
struct PartNames {
    QString folderPath;
    QString fileName;
    QString modifyTime;
};

const PartNames& partNames(const QString& svrFolder, const QString& locFile, const LocalFileState& state) {
    thread_local struct {
        QString svrFolder, locFile;
        qint64 modifiedNs = 0;
        bool known = false;
        PartNames names;
    } last;
    if (!last.known || last.svrFolder != svrFolder || last.locFile != locFile) {
        const FileNameOfCharacterMapping& map = FileNameOfCharacterMapping::shareFileNameMap();
        last.names.folderPath = map.mappingSvcPath(svrFolder, false);
        last.names.fileName = map.mappingSvcPath(locFile, true);
        last.names.modifyTime = Functions::stringFromSvrDate(state.modified());
        last.svrFolder = svrFolder;
        last.locFile = locFile;
        last.modifiedNs = state.modifiedNs;
        last.known = true;
    } else if (last.modifiedNs != state.modifiedNs) {
        last.names.modifyTime = Functions::stringFromSvrDate(state.modified());
        last.modifiedNs = state.modifiedNs;
    }
    return last.names;
}

bool isCancelled(const std::shared_ptr<TrueProgressCallback>& progress) {
    return progress && (progress->IsCancelled() || progress->IsClickedCancel());
}

// Sends one part and reads its reply. A lost session is renewed once and the
// part sent again; the item-limit prompt is asked once: after a yes the part
// goes once more, and a second refusal is the answer. `send` builds and sends
// the request and sets its code (and the session generation it used);
// `readReply` turns the reply into a code and says whether a retry is offered.
// A stopped upload still reads the reply of a part it sent whole (the
// transport waits for it), but neither renews the session nor asks for it.
template <class Send, class ReadReply>
quint64 sendPartWithRetries(Send& send, ReadReply&& readReply, const QString& svrFolder, const quint64& generation,
                            const std::shared_ptr<TrueProgressCallback>& progress) {
    quint64 code = KespNoError;
    bool renewed = false, limitAsked = false;
    for (;;) {
        const QString reply = send(code);
        if (code != KespNoError) break;
        bool retry = false;
        code = readReply(reply, retry);
        if (isCancelled(progress)) break;
        if (code == KespNotLogon && !renewed) {
            qCInfo(lcTransfer) << "KESP_NOTLOGON";
            renewed = true;
            code = TransferApiUtil::ReLogonAfterLostSession(generation);
            if (code != KespNoError) break;
            continue;
        }
        if (code == KespSubItemLimitation && retry && !limitAsked) {
            limitAsked = true;
            const quint64 limit =
                Functions::GetValueByKey(QStringLiteral("RETURN_MAXSUBITEMSCOUNT"), reply).toULongLong();
            if (TransferApiUtil::AddUploadOwnerFileNumber(svrFolder, limit)) continue;
        }
        break;
    }
    if (code == KespUploadFailed) code = KespFileLockedByOther;
    if (isCancelled(progress)) code = KespCancelled;
    return code;
}

// Sends one part whose body (whole or as pieces) is already in params: the
// rest of the request's parameters come from the upload and the part.
QString sendPart(UploadParameter& params, const QString& address, const QString& boundary, TransferInfo* info,
                 UploadFileInfo* uploadInfo, const std::shared_ptr<TrueProgressCallback>& progress, quint64 offset,
                 quint64 bytes, quint64 fileLength, qint64 threadID, quint64& code) {
    params.setHeader(TransferApiUtil::GetUploadContentTypeLine(boundary));
    params.setSvrFile(info->svrFile());
    params.setLocFile(info->locFile());
    params.setOffset(offset);
    params.setBytes(bytes);
    params.setFileLength(fileLength);
    params.setProgress(progress);
    params.setBPublish(info->bPublish());
    params.setUploadHandle(uploadInfo->uploadHandle());
    params.setThreadID(threadID);
    params.setBAnsweredOnceSent(!uploadInfo->bDropBox());
    if (progress) progress->setTempSize(0);
    code = KespNoError;
    return CurlWrapper::UploadFile(address, params);
}

}  // namespace

QString TransferApiUtil::BuildRandomBoundaryText() {
    // One generator per thread, seeded once from the system's entropy:
    // requests built at once (parallel parts, two uploads) never share a
    // boundary, and no thread waits for another.
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> four(0, 9999), one(0, 9);
    const int a = four(generator), b = four(generator), c = four(generator), d = one(generator);
    char digits[16];
    const int n = std::snprintf(digits, sizeof digits, "%04d%04d%04d%d", a, b, c, d);
    return QString::fromLatin1(digits, n);
}

QString TransferApiUtil::GetUploadContentTypeLine(const QString& boundary) {
    return QStringLiteral("Content-Type: multipart/form-data: boundary=") + kLineHyphens + boundary;
}

QString TransferApiUtil::GetParamBegin(const QString& boundary) {
    return kDelimiterHyphens + boundary + kCRLF + QStringLiteral("Content-Disposition: form-data; name=\"");
}

QString TransferApiUtil::GetHeaderItem(const QString& name, const QString& value, const QString& itemBegin) {
    if (itemBegin.isNull()) return QString();
    return itemBegin + name + QLatin1Char('"') + kCRLF + kCRLF + value + kCRLF;
}

QString TransferApiUtil::GetLastItem(const QString& name, const QString& fileName, const QString& itemBegin) {
    if (itemBegin.isNull()) return QString();
    return itemBegin + name + QStringLiteral("\"; filename=\"") + fileName + QLatin1Char('"') + kCRLF +
           QStringLiteral("Content-Type: image/jpeg") + kCRLF + kCRLF;
}

QString TransferApiUtil::GetHeaderInfo(const QMap<QString, QString>& fields, bool isSupportMD5) {
    const QString begin = fields.value(QStringLiteral("ParamBegin"));
    if (begin.isNull()) return QString();
    const QString fileName = fields.value(QStringLiteral("filename"), QStringLiteral(""));
    if (holdsControlCharacter(fileName)) return QString();
    // Built in one buffer, item by item as GetHeaderItem and GetLastItem
    // write them: the head is made again for every part.
    static const QString kOrder[] = {QStringLiteral("offset"),      QStringLiteral("bytes"),
                                     QStringLiteral("magicCode"),   QStringLiteral("overwrite"),
                                     QStringLiteral("folderPath"),  QStringLiteral("sesID"),
                                     QStringLiteral("fileCaption"), QStringLiteral("fileDescr"),
                                     QStringLiteral("modifyTime"),  QStringLiteral("previousModifyTime"),
                                     QStringLiteral("fileSize")};
    static const QString& kMagicCode = kOrder[2];
    QString out;
    out.reserve(1024);
    for (const QString& key : kOrder) {
        const auto it = fields.constFind(key);
        const QString value = it == fields.constEnd() ? QString() : it.value();
        if (&key == &kMagicCode && (!isSupportMD5 || value.isEmpty())) continue;
        out += begin;
        out += key;
        out += QLatin1Char('"');
        out += kCRLF;
        out += kCRLF;
        out += value;
        out += kCRLF;
    }
    out += begin;
    out += QLatin1String("KEspGroupUpload\"; filename=\"");
    out += fileName;
    out += QLatin1Char('"');
    out += kCRLF;
    out += QLatin1String("Content-Type: image/jpeg");
    out += kCRLF;
    out += kCRLF;
    return out;
}

QString TransferApiUtil::CallGetHeaderInfo(const QMap<QString, QString>& fields, bool isSupportMD5, int) {
    return GetHeaderInfo(fields, isSupportMD5);
}

QString TransferApiUtil::GetBodyTail(const QString& boundary) {
    return kCRLF + kDelimiterHyphens + boundary + QStringLiteral("--") + kCRLF;
}

QString TransferApiUtil::getURLAfterLogon(bool bDropBox, const QString& svrFolder, bool bUploadTaskList,
                                          bool bNeedZip) {
    if (bDropBox) return dropBoxAddress(shareTransferApiUtil().sessionID(), svrFolder, bNeedZip);
    return uploadAddress(shareTransferApiUtil().sessionID(), svrFolder, bUploadTaskList, bNeedZip);
}

quint64 TransferApiUtil::UploadFilePart(TransferInfo* info, UploadFileInfo* uploadInfo, bool bNeedZip,
                                        ManageUploadMD5* manageUploadMD5) {
    if (!info || !uploadInfo) return KespParameterError;
    const QString svrFile = info->svrFile();
    const QString locFile = info->locFile();
    const QString svrFolder = stringByDeletingSvrLastPathComponent(svrFile);
    int folderType = 0;
    if (const quint64 code = sharePathTreeController().GetFolderType(svrFolder, folderType); code != KespNoError)
        return code;
    const bool encrypted = folderType == 1;
    if (encrypted) qCInfo(lcTransfer).noquote() << "UploadFilePart EncryptedFolder:" + svrFolder;

    const std::optional<LocalFileState> state = LocalFileState::of(locFile);
    if (!state) return KespFileError;
    const QDateTime modifyDate = state->modified();
    const quint64 localOffset = info->offset();
    const quint64 localBytes = info->bytes();
    const quint64 serverOffset = localOffset + (encrypted && localOffset != 0 ? kEncryptedHeader : 0);
    const quint64 serverFileSize = uploadInfo->locFileSize() + (encrypted ? kEncryptedHeader : 0);

    std::shared_ptr<EncryManager> encryMan;
    QByteArray encryHeader;
    if (encrypted) {
        encryMan = std::make_shared<EncryManager>(svrFile);
        if (!encryMan->InitInfo(true)) return KespEncryNoPassword;
        if (localOffset == 0) {
            encryHeader = encryMan->CreateHeader();
            if (encryHeader.size() != qsizetype(kEncryptedHeader)) return KespEncryNoPassword;
        }
    }

    const quint64 trueBytes = localBytes + quint64(encryHeader.size());

    const PartNames& names = partNames(svrFolder, locFile, *state);
    const QString md5 = manageUploadMD5 ? manageUploadMD5->getMD5() : QStringLiteral("");
    QMap<QString, QString> fields{
        {QStringLiteral("offset"), QString::number(serverOffset)},
        {QStringLiteral("bytes"), QString::number(trueBytes)},
        {QStringLiteral("overwrite"), QStringLiteral("true")},
        {QStringLiteral("folderPath"), names.folderPath},
        {QStringLiteral("fileCaption"), uploadInfo->caption()},
        {QStringLiteral("fileDescr"), uploadInfo->description()},
        {QStringLiteral("modifyTime"), names.modifyTime},
        {QStringLiteral("previousModifyTime"), uploadInfo->preModifyDate()},
        {QStringLiteral("fileSize"), QString::number(serverFileSize)},
        {QStringLiteral("filename"), names.fileName},
    };
    if (!encrypted && !md5.isEmpty()) fields.insert(QStringLiteral("magicCode"), md5);

    info->setOffset(serverOffset);
    info->setBytes(trueBytes);
    info->setEncryMan(encryMan);
    const std::shared_ptr<TrueProgressCallback> progress = info->progress();

    // One sending with the session id read for it, so that address and form
    // agree. The part's bytes are read once, straight into the first body;
    // a later sending (a renewed session changes the form's "sesID") takes
    // them from the body before.
    QString sessionID;
    quint64 generation = 0;
    qsizetype payloadAt = -1;
    auto send = [&](quint64& code) -> QString {
        if (const quint64 r = readSession(sessionID, generation); r != KespNoError) {
            code = r;
            return QString();
        }
        const QString address = uploadAddress(sessionID, svrFolder, uploadInfo->bUploadTaskList(), bNeedZip);
        if (address.isEmpty()) {
            code = KespNetError;
            return QString();
        }
        qCDebug(lcTransfer).noquote() << "sessionID:***";
        const QString boundary = BuildRandomBoundaryText();
        fields.insert(QStringLiteral("ParamBegin"), GetParamBegin(boundary));
        fields.insert(QStringLiteral("sesID"), sessionID);
        const QString head = GetHeaderInfo(fields, true);
        if (head.isNull()) {
            code = KespInvalidFileName;
            return QString();
        }
        const QByteArray headBytes = head.toUtf8();
        const QByteArray tail = GetBodyTail(boundary).toUtf8();
        // The body goes into the thread's kept buffer: a fresh buffer of a
        // part's size per request costs page faults and the memory's return
        // to the system every time.
        QByteArray& next = threadBodyBuffer();
        QByteArray payload;
        if (payloadAt >= 0) payload = QByteArray(next.constData() + payloadAt, qsizetype(trueBytes));
        next.resize(0);
        next.reserve(headBytes.size() + qsizetype(trueBytes) + tail.size());
        next += headBytes;
        if (payloadAt < 0) {
            next += encryHeader;
            const qsizetype dataAt = next.size();
            next.resize(dataAt + qsizetype(localBytes));
            const int fd = ::open(QFile::encodeName(locFile).constData(), O_RDONLY | O_CLOEXEC);
            const bool read = fd >= 0 && vlm::transfer::readExactly(fd, next.data() + dataAt, qint64(localBytes),
                                                                    qint64(localOffset));
            if (fd >= 0) ::close(fd);
            if (!read) {
                code = KespFileError;
                return QString();
            }
            if (encryMan && localBytes > 0 && !encryMan->EncryptBuffer(next.data() + dataAt, qsizetype(localBytes))) {
                code = KespEncryNoPassword;
                return QString();
            }
        } else {
            next += payload;
        }
        payloadAt = headBytes.size();
        next += tail;
        const QByteArray& body = next;

        UploadParameter params;
        params.setData(body);
        return sendPart(params, address, boundary, info, uploadInfo, progress, serverOffset, trueBytes, serverFileSize,
                        info->threadID(), code);
    };

    return sendPartWithRetries(
        send,
        [&](const QString& reply, bool& retry) {
            return EndUpload(info, uploadInfo, reply, modifyDate, serverFileSize, retry);
        },
        svrFolder, generation, progress);
}

quint64 TransferApiUtil::UploadFilePartEx(TransferInfo* info, UploadFileInfo* uploadInfo, bool bNeedZip,
                                          PrepareForUploadData* part, bool bNeedEncrypt,
                                          ManageUploadMD5* manageUploadMD5) {
    if (!info || !uploadInfo || !part) return KespParameterError;
    const QString svrFile = info->svrFile();
    const QString locFile = info->locFile();
    const QString svrFolder = stringByDeletingSvrLastPathComponent(svrFile);
    const bool dropBox = uploadInfo->bDropBox();
    const std::optional<LocalFileState> state = LocalFileState::of(locFile);
    if (!state) return KespFileError;
    const QDateTime modifyDate = state->modified();

    const QByteArray& data = part->uploadData();
    const QByteArray header = part->encryHeader();
    // A gzipped first part holds the header inside its compressed data.
    const bool headerInFront = !bNeedZip && part->offset() == 0 && !header.isEmpty();
    const quint64 trueBytes = quint64(data.size()) + (headerInFront ? quint64(header.size()) : 0);
    const quint64 serverFileSize = part->localFileSize();
    if (data.isEmpty())
        ManageDebugLog::shareManageDebugLog().AddLog(
            QStringLiteral("prepare upload threadID:%1, uploading offset:%2, orignal offset:%3,byte:%4")
                .arg(std::max<qint64>(1, part->threadID()))
                .arg(part->offset())
                .arg(part->orignalOffset())
                .arg(part->uploadBytes()));

    const PartNames& names = partNames(svrFolder, locFile, *state);
    const QString md5 = manageUploadMD5 ? manageUploadMD5->getMD5() : QStringLiteral("");
    QMap<QString, QString> fields{
        {QStringLiteral("offset"), QString::number(part->offset())},
        {QStringLiteral("bytes"), QString::number(trueBytes)},
        {QStringLiteral("overwrite"), QStringLiteral("true")},
        {QStringLiteral("folderPath"), dropBox ? QStringLiteral("") : names.folderPath},
        {QStringLiteral("fileCaption"), uploadInfo->caption()},
        {QStringLiteral("fileDescr"), uploadInfo->description()},
        {QStringLiteral("modifyTime"), names.modifyTime},
        {QStringLiteral("previousModifyTime"), uploadInfo->preModifyDate()},
        {QStringLiteral("fileSize"), QString::number(serverFileSize)},
        {QStringLiteral("filename"), names.fileName},
    };
    if (!bNeedEncrypt && !md5.isEmpty()) fields.insert(QStringLiteral("magicCode"), md5);

    // Progress, the free plan and the path tree count the local bytes; the
    // header is taken off again where the part carries it.
    info->setOffset(part->offset());
    info->setBytes(part->uploadBytes() + (header.isEmpty() ? 0 : quint64(header.size())));
    if (!header.isEmpty() && !info->encryMan()) info->setEncryMan(std::make_shared<EncryManager>(svrFile));
    const std::shared_ptr<TrueProgressCallback> progress = info->progress();

    QString sessionID;
    quint64 generation = 0;
    auto send = [&](quint64& code) -> QString {
        QString address;
        // The drop box's address carries the session id it reads itself:
        // it is built on the same read as the form's.
        const quint64 r = vlm::session::callWithoutReLogon([&] {
            generation = vlm::session::generation();
            sessionID = shareTransferApiUtil().sessionID();
            if (dropBox) address = getURLAfterLogon(true, svrFolder, false, bNeedZip);
            return quint64(KespNoError);
        });
        if (r != KespNoError) {
            code = r;
            return QString();
        }
        if (!dropBox) address = uploadAddress(sessionID, svrFolder, uploadInfo->bUploadTaskList(), bNeedZip);
        if (address.isEmpty()) {
            code = KespNetError;
            return QString();
        }
        qCDebug(lcTransfer).noquote() << "sessionID:***";
        const QString boundary = BuildRandomBoundaryText();
        fields.insert(QStringLiteral("ParamBegin"), GetParamBegin(boundary));
        fields.insert(QStringLiteral("sesID"), sessionID);
        const QString head = GetHeaderInfo(fields, true);
        if (head.isNull()) {
            code = KespInvalidFileName;
            return QString();
        }
        // The part's bytes go to the transport from the reader's buffer, beside
        // the head and the tail: no copy of a part into one body.
        QList<QByteArray> pieces{head.toUtf8()};
        if (headerInFront) pieces.append(header);
        pieces.append(data);
        pieces.append(GetBodyTail(boundary).toUtf8());

        UploadParameter params;
        params.setPieces(pieces);
        return sendPart(params, address, boundary, info, uploadInfo, progress, part->offset(), trueBytes,
                        serverFileSize, part->threadID(), code);
    };

    return sendPartWithRetries(
        send,
        [&](const QString& reply, bool& retry) {
            return dropBox ? EndDropBoxUpload(reply)
                           : EndUpload(info, uploadInfo, reply, modifyDate, serverFileSize, retry);
        },
        svrFolder, generation, progress);
}

quint64 TransferApiUtil::EndDropBoxUpload(const QString& returnValue) {
    const QString status = Functions::GetValueByKey(QStringLiteral("RETURN_STATUS"), returnValue).trimmed();
    if (status.isEmpty()) return KespNoError;
    bool numeric = false;
    const quint64 code = status.toULongLong(&numeric);
    return !numeric || code == KespUploadFailed ? quint64(KespFileLockedByOther) : code;
}

quint64 TransferApiUtil::EndUpload(TransferInfo* info, UploadFileInfo* uploadInfo, const QString& returnValue,
                                   const QDateTime& modifyDate, quint64 serverFileSize, bool& isRetryUpload) {
    if (!info || !uploadInfo) return KespParameterError;
    const QString status = Functions::GetValueByKey(QStringLiteral("RETURN_STATUS"), returnValue);
    const QString fileID = Functions::GetValueByKey(QStringLiteral("RETURN_FILEID"), returnValue);
    const QString svrFile = info->svrFile();
    const QString svrFolder = stringByDeletingSvrLastPathComponent(svrFile);
    bool numeric = false;
    const quint64 statusCode = status.trimmed().toULongLong(&numeric);
    // No status, or one that is no number, is no success.
    if (status.isEmpty() || !numeric) return KespUploadFailed;

    if (statusCode == KespNoError || statusCode == KespWholeFileUploaded) {
        const bool whole = statusCode == KespWholeFileUploaded;
        shareTransferApiUtil().setFileID(fileID.toULongLong());
        const quint64 offset = info->offset();
        quint64 done = whole ? (serverFileSize > offset ? serverFileSize - offset : 0) : info->bytes();
        // Counted in local bytes: the header of an encrypted file is not the user's.
        if (info->encryMan() && offset == 0) done -= std::min(done, kEncryptedHeader);
        quint64 code = statusCode;
        if (!IsPaidUser(QString())) {
            const bool goOn = Functions::IsSharePath(svrFolder)
                                  ? AddUploadShareBytes(done, svrFolder, true, uploadInfo->uploadShareBytes())
                                  : AddUploadOwnerBytes(done, true);
            if (!goOn) code = KespCancelled;
        }
        if (const std::shared_ptr<TrueProgressCallback> progress = info->progress()) {
            ProgressPair pair(*progress);
            const bool goOn = pair->DoProgress(done, info->msg());
            pair->DoneProgress();
            if (!goOn) code = KespCancelled;
        }
        const bool complete = whole || offset + info->bytes() >= serverFileSize;
        // The id survives a rename of a folder above the ".part": the
        // ledger knows the file by it wherever it is met.
        if (offset == 0 && !complete)
            PartLedger::SetServerPartId(
                (Functions::IsPublishPath(svrFile) ? Functions::DecodePublishPath(svrFile) : svrFile) +
                    QStringLiteral(".part"),
                fileID.toULongLong());
        if (offset == 0 || complete)
            sharePathTreeController().UpdateServerPath(svrFile, info->locFile(), fileID, serverFileSize, modifyDate,
                                                       complete);
        return code;
    }

    switch (statusCode) {
        case 1:
            return KespNotLogon;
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
            // On the free plan the limit may be lifted: the sender asks.
            if (!IsPaidUser(QString())) isRetryUpload = true;
            return KespSubItemLimitation;
        case 8: {
            // The service lost the upload: its copy goes to the recycle bin (the
            // ".part" of a file the service stores in parts).
            const QString path = serverFileSize > kWholeFileBytes ? svrFile + QStringLiteral(".part") : svrFile;
            // A fresh upload took the replaced file out of the tree: list the
            // folder again, or the delete would not find it.
            PathTreeController& tree = sharePathTreeController();
            if (!tree.IsPathExist(path)) tree.RefreshSvrPath(svrFolder, false);
            QString lockRet;
            DeletePaths({path}, nullptr, true, &lockRet);
            isRetryUpload = true;
            return KespDuplicatedName;
        }
        case 3:
            isRetryUpload = true;
            return KespNetError;
        default:
            return statusCode;
    }
}
