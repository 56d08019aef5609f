// The transport of file transfers: the download stream and the upload of one
// part, on the same pooled handles, registry of running requests, stall rule
// (120 s without data) and certificate checks as every API request. Neither
// has a total time-out, and neither takes the session gate: the caller reads
// the session id once into the address, so a long transfer never holds up a
// logon or a log-off.
#include <CurlWrapper.h>

#include "DownloadDataParam.h"
#include "DownloadParameter.h"
#include "TransferLog.h"
#include "UploadBodyReader.h"
#include "UploadParameter.h"

#include <CurlHandleController.h>
#include <ManagerLibcurlHandlePool.h>
#include <TransferApiUtil.h>
#include <pool.h>

#include <ManageDebugLog.h>

#include <curl/curl.h>

#include <thread>

namespace {

// An upload page answers a few short lines: its reply has an API reply's cap.
constexpr qint64 kMaxUploadReplyBytes = CurlWrapper::kMaxApiReplyBytes;

// The progress rule of an upload request. While its body goes out a cancel
// or a stall ends it, and the service, which never got the whole body, drops
// it. Once the body has gone out whole the service acts on the part whether
// or not we wait for its reply: a cancel then no longer cuts the request (a
// stall still does), so that the run that sent it ends only once the service
// has answered, and a run begun again on the same file (stopped and resumed
// at once) never meets the part done late behind it. A drop box's upload
// keeps no partial file: its cancel ends it at once.
int uploadProgress(void* data, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
    const auto* params = static_cast<const UploadParameter*>(data);
    if (!params || !params->bAnsweredOnceSent() || ultotal <= 0 || ulnow < ultotal)
        return CurlWrapper::WriteProgressCallback(nullptr, 0, 0, ultotal, ulnow);
    if (!CurlHandleController::IsTimeOutSinceNow(std::this_thread::get_id())) return 0;
    ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("WriteProgressCallback time out"));
    return 1;
}

// A handle of the pool, or a private one when the pool has none free; given
// back on every path.
class HandleLease {
public:
    HandleLease() {
        m_pooled = ManagerLibcurlHandlePool::shareLibcurlHandlePool().curlHanlde_pool_checkout(&m_curl);
        if (!m_pooled) m_curl = CurlWrapper::getCURLHandle();
    }
    ~HandleLease() {
        if (!m_curl) return;
        if (m_pooled)
            ManagerLibcurlHandlePool::shareLibcurlHandlePool().curHandle_pool_checkin(m_curl);
        else
            CurlWrapper::CleanupCURLHandle(m_curl);
    }
    HandleLease(const HandleLease&) = delete;
    HandleLease& operator=(const HandleLease&) = delete;
    CURL* get() const { return m_curl; }

private:
    CURL* m_curl = nullptr;
    bool m_pooled = false;
};

// The registry entry of a request, removed on every path.
class Registration {
public:
    Registration(CURL* curl, const QString& svrFile, const QString& locFile)
        : m_info(CurlConnectionInfo::initWith(curl, std::this_thread::get_id(),
                                              svrFile.isNull() ? QStringLiteral("") : svrFile,
                                              locFile.isNull() ? QStringLiteral("") : locFile)) {
        CurlHandleController::AddConnectionInfo(m_info);
    }
    ~Registration() { CurlHandleController::RemoveConnectionInfo(m_info); }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

private:
    std::shared_ptr<CurlConnectionInfo> m_info;
};

struct UploadReply {
    QByteArray bytes;
    bool tooLarge = false;
};

size_t receiveUploadReply(char* ptr, size_t size, size_t nmemb, void* userdata) {
    const size_t bytes = size * nmemb;
    CurlHandleController::SetStartTimeToNow(std::this_thread::get_id());
    auto* reply = static_cast<UploadReply*>(userdata);
    if (!reply || !bytes) return bytes;
    if (qint64(reply->bytes.size()) + qint64(bytes) > kMaxUploadReplyBytes) {
        reply->tooLarge = true;
        return 0;
    }
    reply->bytes.append(ptr, qsizetype(bytes));
    return bytes;
}

// The failure text of an upload part ("CurlErrorDesc:" with a colon).
QString uploadFailure(CURLcode code, const QString& description, qint64 threadID) {
    QString text = QStringLiteral(
                       "<P>RETURN_STATUS=3</P>\r\n<P>RETURN_STATUSDESCR=</P>\r\n<P>CurlErrorCode=%1</P>\r\n"
                       "<P>CurlErrorDesc:%2</P>\r\n")
                       .arg(QString::number(int(code)), description);
    if (threadID >= 1) text.prepend(QStringLiteral("ThreadID: %1 ").arg(threadID));
    return text;
}

// A body below this goes out in the same write as the request's head (libcurl
// does so for a buffer of post fields under 64 KiB): pieces that small are
// joined into one buffer first.
constexpr qint64 kJoinedBodyLimit = 65536;

size_t readUploadBody(char* buffer, size_t size, size_t nitems, void* userdata) {
    return static_cast<UploadBodyReader*>(userdata)->read(buffer, size * nitems);
}

int seekUploadBody(void* userdata, curl_off_t offset, int origin) {
    if (origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
    return static_cast<UploadBodyReader*>(userdata)->seek(qint64(offset)) ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

QString curlDescription(CURLcode code, const char* errorBuffer) {
    QString description = QString::fromUtf8(errorBuffer);
    if (description.isEmpty()) description = QString::fromUtf8(curl_easy_strerror(code));
    return description;
}

}  // namespace

size_t CurlWrapper::DownloadData(char* ptr, size_t size, size_t nmemb, void* state) {
    if (!state) return 0;
    return static_cast<DownloadDataParam*>(state)->consume(ptr, size * nmemb);
}

QString CurlWrapper::DownloadURL(const QString& address, DownloadParameter& params) {
    // A thread whose call was cancelled sends nothing more.
    if (CurlHandleController::IsCancelConnection(std::this_thread::get_id()))
        return FailureReply(CURLE_ABORTED_BY_CALLBACK,
                            QString::fromUtf8(curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK)));
    HandleLease handle;
    CURL* curl = handle.get();
    if (!curl) return FailureReply(CURLE_FAILED_INIT, QString::fromUtf8(curl_easy_strerror(CURLE_FAILED_INIT)));
    Registration registration(curl, params.svrFile(), params.locFile());

    // The session id travels in the body only.
    const CStringURL split = CStringURL::initWithString(address);
    const QByteArray url = split.baseURL.toUtf8();
    const QByteArray body = split.params.toUtf8();
    const QByteArray userAgent =
        (QStringLiteral("User-Agent: ") + TransferApiUtil::shareTransferApiUtil().userAgent()).toUtf8();

    char errorBuffer[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, userAgent.constData());
    headers = curl_slist_append(headers, "Expect:");
    DownloadDataParam state(&params, curl);

    ApplyTransportOptions(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, nTimeOut);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.constData());
    // An error page is no stream: libcurl stops before its body.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CurlWrapper::DownloadData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
    // Reads of a piece's size: a sixteenth of the receive calls, polls and
    // callbacks of libcurl's default 16 KiB.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, long(DownloadDataParam::kPieceSize));
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &CurlWrapper::WriteProgressCallback);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);

    CurlHandleController::SetStartTimeToNow(std::this_thread::get_id());
    const CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);

    const quint64 stopped = state.finish(code == CURLE_OK);
    QString result;
    if (code != CURLE_OK) {
        const QString description = state.httpError() || code == CURLE_HTTP_RETURNED_ERROR
                                        ? QStringLiteral("HTTP error status")
                                        : (stopped ? state.failureText() : curlDescription(code, errorBuffer));
        result = FailureReply(static_cast<int>(code), description);
    } else if (stopped || state.shortStream()) {
        result = FailureReply(0, state.failureText());
    } else {
        result = QStringLiteral("<P>RETURN_STATUS=0</P>\r\n");
    }
    ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("DownloadURL: %1").arg(address));
    return result;
}

QString CurlWrapper::UploadFile(const QString& address, UploadParameter& params) {
    const qint64 threadID = params.threadID();
    if (threadID >= 1)
        ManageDebugLog::shareManageDebugLog().AddLog(
            QStringLiteral("threadID: %1, UploadFile: %2").arg(QString::number(threadID), address));
    else
        ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("UploadFile: %1").arg(address));

    if (CurlHandleController::IsCancelConnection(std::this_thread::get_id()))
        return uploadFailure(CURLE_ABORTED_BY_CALLBACK,
                             QString::fromUtf8(curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK)), threadID);
    HandleLease handle;
    CURL* curl = handle.get();
    if (!curl) return QStringLiteral("<P>RETURN_STATUS=7</P>\r\n");
    rcvr_curl_reset(curl);
    Registration registration(curl, params.svrFile(), params.locFile());

    const QByteArray url = address.toUtf8();
    const QByteArray contentType = params.header().toUtf8();
    const QByteArray userAgent =
        (QStringLiteral("User-Agent: ") + TransferApiUtil::shareTransferApiUtil().userAgent()).toUtf8();
    // The body as one buffer (shared, not copied: it outlives the request),
    // or as pieces read by libcurl straight from their buffers.
    QByteArray body = params.data();
    UploadBodyReader pieces(params.pieces());
    const bool streamed = pieces.total() >= kJoinedBodyLimit;
    if (!streamed && pieces.total() > 0) {
        body = QByteArray(qsizetype(pieces.total()), Qt::Uninitialized);
        pieces.read(body.data(), size_t(body.size()));
    }

    char errorBuffer[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, contentType.constData());
    headers = curl_slist_append(headers, userAgent.constData());
    headers = curl_slist_append(headers, "Expect:");
    UploadReply reply;

    ApplyTransportOptions(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, nTimeOut);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    if (streamed) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(pieces.total()));
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, &readUploadBody);
        curl_easy_setopt(curl, CURLOPT_READDATA, &pieces);
        curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, &seekUploadBody);
        curl_easy_setopt(curl, CURLOPT_SEEKDATA, &pieces);
    } else {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.constData());
    }
    // An error page is no reply of the upload page.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &receiveUploadReply);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &uploadProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &params);

    CurlHandleController::SetStartTimeToNow(std::this_thread::get_id());
    const CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, nullptr);
    curl_easy_setopt(curl, CURLOPT_READDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, nullptr);
    curl_easy_setopt(curl, CURLOPT_SEEKDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);

    QString result;
    if (code != CURLE_OK) {
        const QString description = reply.tooLarge
                                        ? QStringLiteral("reply larger than %1 bytes").arg(kMaxUploadReplyBytes)
                                        : curlDescription(code, errorBuffer);
        result = uploadFailure(code, description, threadID);
    } else {
        result = QString::fromUtf8(reply.bytes);
        if (result.isNull()) result = QStringLiteral("");
    }
    qCDebug(lcTransfer).noquote() << "curl ret:" << result;
    if (threadID >= 1)
        ManageDebugLog::shareManageDebugLog().AddLog(
            QStringLiteral("ThreadID:%1, UploadFile: %2").arg(QString::number(threadID), result));
    else
        ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("UploadFile: %1").arg(result));
    return result;
}

QString CurlWrapper::ProduceJSONRequest(const QString& address, const QByteArray& bodyData) {
    HandleLease handle;
    CURL* curl = handle.get();
    if (!curl) return QStringLiteral("<P>RETURN_STATUS=1</P>\r\n");
    rcvr_curl_reset(curl);

    const QByteArray url = address.toUtf8();
    const QByteArray userAgent = TransferApiUtil::shareTransferApiUtil().userAgent().toUtf8();
    const QByteArray body = bodyData;  // shared, not copied: it outlives the request
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    UploadReply reply;

    ApplyTransportOptions(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, nTimeOut);
    // The header line carries the value alone, as on every other request.
    curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.constData());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.constData());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &receiveUploadReply);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);

    const CURLcode code = curl_easy_perform(curl);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    if (code != CURLE_OK) {
        const QString description = reply.tooLarge
                                        ? QStringLiteral("reply larger than %1 bytes").arg(kMaxUploadReplyBytes)
                                        : curlDescription(code, errorBuffer);
        return QStringLiteral(
                   "<P>RETURN_STATUS=1</P>\r\n<P>RETURN_STATUSDESCR=</P>\r\n<P>CurlErrorCode=%1</P>\r\n"
                   "<P>CurlErrorDesc:%2</P>\r\n")
            .arg(QString::number(int(code)), description);
    }
    QString result = QString::fromUtf8(reply.bytes);
    if (result.isNull()) result = QStringLiteral("");
    return result;
}
