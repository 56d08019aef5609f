#include "DownloadDataParam.h"

#include "DownloadParameter.h"
#include "FileHandle.h"
#include "PieceBufferPool.h"
#include "ProgressCallback.h"
#include "TransferLog.h"
#include "WriteFileForDownload.h"

#include <CurlHandleController.h>
#include <EncryManager.h>
#include <Functions.h>
#include <ManageDebugLog.h>
#include <ResultCode.h>

#include <curl/curl.h>

#include <mutex>
#include <thread>

static_assert(DownloadDataParam::kPieceSize == PieceBufferPool::kPieceSize, "pieces fill the pool's buffers");

namespace {

std::mutex g_hookLock;
DownloadDataParam::QuotaHook g_quotaHook;

DownloadDataParam::QuotaHook quotaHook() {
    std::lock_guard<std::mutex> lock(g_hookLock);
    return g_quotaHook;
}

void logUnexpected(const QByteArray& text) {
    ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("Unexpected error: DownloadData"));
    ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("Unexpected error:") +
                                                 QString::fromUtf8(text.left(DownloadDataParam::kMaxHeaderBytes)));
}

// The code of a short reply read as text: a non-zero RETURN_STATUS, else,
// without that key, a BEGINSTATUSCODE of "2" (the service cannot read the
// file: KespFileError); 0 when it names neither.
quint64 errorReplyCode(const QByteArray& reply) {
    const QString status = Functions::GetValueByKey(QStringLiteral("RETURN_STATUS"), QString::fromUtf8(reply));
    if (!status.isNull() && !status.trimmed().isEmpty()) {
        bool ok = false;
        const quint64 value = status.trimmed().toULongLong(&ok);
        return ok ? value : 0;
    }
    if (Functions::GetDownloadValueByKey(QByteArrayLiteral("BEGINSTATUSCODE"), reply, nullptr) == QLatin1String("2"))
        return KespFileError;
    return 0;
}

}  // namespace

void DownloadDataParam::setQuotaHook(QuotaHook hook) {
    std::lock_guard<std::mutex> lock(g_hookLock);
    g_quotaHook = std::move(hook);
}

DownloadDataParam::DownloadDataParam(DownloadParameter* params, CURL* handle)
    : m_params(params), m_handle(handle), m_piece(PieceBufferPool::take()) {
    // A request from a non-zero offset carries no cipher header.
    m_bFirstDecrypt = params && params->bEncrypt() && params->offset() == 0;
    if (params) params->setBFirstDecrypt(m_bFirstDecrypt);
}

DownloadDataParam::~DownloadDataParam() { PieceBufferPool::recycle(std::move(m_piece)); }

void DownloadDataParam::AddData(const char* data, qsizetype length) {
    if (!data || length <= 0) return;
    appendPayload(data, length);
}

qsizetype DownloadDataParam::GetDataLength() const { return m_header.size() + m_piece.size(); }

void DownloadDataParam::stop(quint64 code) {
    if (!m_code) m_code = code;
    if (code != KespCancelled) m_stopNow = true;
}

size_t DownloadDataParam::consume(const char* ptr, size_t n) {
    CurlHandleController::SetStartTimeToNow(std::this_thread::get_id());
    if (!m_params) {
        m_code = KespParameterError;
        return 0;
    }
    if (m_code) return 0;
    if (!m_httpChecked && m_handle) {
        // A 4xx or 5xx reply is no stream, whatever its body looks like.
        long status = 0;
        curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 400) {
            m_httpError = true;
            return 0;
        }
        m_httpChecked = true;
    }
    if (!n) return n;

    if (m_params->bDownloadFile() && m_params->bFirstDownload()) {
        m_header.append(ptr, qsizetype(n));
        if (!readHeader()) return m_code ? 0 : n;
    } else {
        appendPayload(ptr, qsizetype(n));
    }
    if (m_code) {
        m_params->setNRetCode(m_code);
        return 0;
    }
    return n;
}

bool DownloadDataParam::readHeader() {
    // A bounded, terminated copy: only header bytes are searched.
    const QByteArray text = m_header.left(kMaxHeaderBytes);
    quint64 afterQuote = 0;
    const QString length = Functions::GetDownloadValueByKey(QByteArrayLiteral("FILELENGTH"), text, &afterQuote);
    // afterQuote is the closing quote + 2; the file bytes begin at the closing quote + 6.
    const qsizetype payloadStart = length.isNull() ? -1 : qsizetype(afterQuote) + 4;
    if (length.isNull() || payloadStart > m_header.size()) {
        if (m_header.size() > kMaxHeaderBytes) {
            logUnexpected(m_header);
            stop(KespUnexpectedReply);
        }
        return false;  // wait for the rest of the header
    }
    // A short header is read as an error reply first: one that says the
    // file cannot be read may still name a length, and none of it follows.
    if (payloadStart <= kMaxErrorReplyBytes) {
        if (const quint64 code = errorReplyCode(m_header.left(payloadStart))) {
            stop(code);
            return false;
        }
    }
    bool ok = false;
    const quint64 fileLength = length.trimmed().toULongLong(&ok);
    if (!ok || fileLength == 0) {
        logUnexpected(m_header);
        stop(KespUnexpectedReply);
        return false;
    }
    if (m_params->expectedLength() && fileLength != m_params->expectedLength()) {
        // The service's size disagrees with the one the request was built
        // from (the file changed): no byte of it is used.
        logUnexpected(m_header);
        stop(KespUnexpectedReply);
        return false;
    }
    m_params->setFileLength(fileLength);
    m_params->setBFirstDownload(false);
    const QByteArray header = std::move(m_header);
    m_header = QByteArray();
    appendPayload(header.constData() + payloadStart, header.size() - payloadStart);
    return true;
}

quint64 DownloadDataParam::remainingToAccept() const {
    if (!m_params->bDownloadFile()) return ~quint64(0);
    const quint64 have = m_readBytes + quint64(m_piece.size());
    const quint64 length = m_params->fileLength();
    return have >= length ? 0 : length - have;
}

void DownloadDataParam::appendPayload(const char* data, qsizetype length) {
    while (length > 0 && !m_stopNow) {
        const quint64 remaining = remainingToAccept();
        if (remaining == 0) return;  // beyond FILELENGTH: dropped
        const qsizetype take = qsizetype(qMin<quint64>(quint64(qMin(length, kPieceSize - m_piece.size())), remaining));
        m_piece.append(data, take);
        data += take;
        length -= take;
        if (m_piece.size() == kPieceSize || remainingToAccept() == 0) handPiece();
    }
}

void DownloadDataParam::handPiece() {
    DownloadParameter& params = *m_params;
    QByteArray piece = std::move(m_piece);
    m_piece = QByteArray();
    const std::shared_ptr<WriteFileForDownload> writer = params.writeFileThread();
    const std::shared_ptr<FileHandle> file = params.fileHandle();

    if (params.bEncrypt()) {
        const std::shared_ptr<EncryManager> cipher = params.encryMan();
        if (!cipher) {
            stop(KespParameterError);
            PieceBufferPool::recycle(std::move(piece));
            return;
        }
        if (m_bFirstDecrypt) {
            // The first piece of a request from offset 0 starts with the header.
            if (piece.size() < qsizetype(kEncryptHeaderSize) ||
                !cipher->CheckHeader(QByteArray::fromRawData(piece.constData(), qsizetype(kEncryptHeaderSize)))) {
                stop(KespEncryNoPassword);
                PieceBufferPool::recycle(std::move(piece));
                return;
            }
            piece.remove(0, qsizetype(kEncryptHeaderSize));
            m_bFirstDecrypt = false;
            params.setBFirstDecrypt(false);
            m_readBytes += kEncryptHeaderSize;
            m_headerBytes = kEncryptHeaderSize;
        }
        if (!piece.isEmpty()) cipher->DecryptBuffer(piece.data(), piece.size());
    }

    const qint64 size = piece.size();
    if (size > 0 && (writer || file)) {
        if (writer) {
            // The key is the piece's server offset: the local position, + 128
            // for an encrypted file (whose header is not stored locally).
            const qint64 local = qint64(params.offset() + m_readBytes - m_headerBytes);
            const qint64 key = local + (params.bEncrypt() ? qint64(kEncryptHeaderSize) : 0);
            qCDebug(lcTransfer) << "DownloadData threadID:" << params.threadID()
                                << "starting offset:" << params.offset() << "moving offset:" << key
                                << "download size:" << size;
            if (!writer->insertWriteData(key, std::move(piece), size, params.threadID())) {
                const quint64 failure = writer->failureCode();
                stop(failure ? failure : KespCancelled);
                return;
            }
            // A wait for the writer to make room is no stall of the peer.
            CurlHandleController::SetStartTimeToNow(std::this_thread::get_id());
        } else if (!file->writeData(piece.constData(), size)) {
            ManageDebugLog::shareManageDebugLog().AddLog(
                QStringLiteral("DownloadData: writing %1 failed: %2")
                    .arg(file->path(), QString::fromLocal8Bit(strerror(file->lastError()))));
            stop(KespFileError);
            PieceBufferPool::recycle(std::move(piece));
            return;
        }
    }
    if (!writer) m_piece = std::move(piece);  // its room serves the next piece
    if (m_piece.capacity() < kPieceSize) m_piece = PieceBufferPool::take();
    m_piece.truncate(0);

    if (size > 0) {
        if (const QuotaHook hook = quotaHook(); hook && !hook(params, quint64(size))) {
            stop(KespCancelled);
            m_stopNow = true;
            return;
        }
    }
    m_readBytes += quint64(size);

    if (const std::shared_ptr<ProgressCallback> progress = params.progress(); progress && size > 0) {
        bool goOn = true;
        {
            ProgressPair pair(*progress);
            goOn = pair->DoProgress(quint64(size), QString());
            pair->DoneProgress();
        }
        // A report that waited for a pause is no stall of the peer.
        CurlHandleController::SetStartTimeToNow(std::this_thread::get_id());
        if (!goOn) stop(KespCancelled);
    }
}

quint64 DownloadDataParam::finish(bool transferSucceeded) {
    if (m_params && !m_code && transferSucceeded && !m_httpError) {
        if (m_params->bDownloadFile() && m_params->bFirstDownload()) {
            // No header came whole: the reply is an error text, when short enough.
            quint64 code = KespUnexpectedReply;
            if (m_header.size() <= kMaxErrorReplyBytes) {
                if (const quint64 value = errorReplyCode(m_header)) code = value;
            }
            if (code == KespUnexpectedReply) logUnexpected(m_header);
            m_code = code;
        } else if (m_params->bDownloadFile()) {
            // Fewer file bytes than FILELENGTH: the unfinished piece is not written.
            m_shortStream = m_readBytes < m_params->fileLength();
        } else if (!m_piece.isEmpty()) {
            // A stream without a header (a thumbnail) ends where it ends.
            handPiece();
        }
    }
    if (m_params && m_code) m_params->setNRetCode(m_code);
    return m_code;
}

QString DownloadDataParam::failureText() const {
    if (m_httpError) return QStringLiteral("HTTP error status");
    if (m_shortStream)
        return QStringLiteral("the stream ended after %1 of %2 bytes").arg(m_readBytes).arg(m_params->fileLength());
    if (m_code) return QStringLiteral("download stopped with code %1").arg(m_code);
    return QString();
}
