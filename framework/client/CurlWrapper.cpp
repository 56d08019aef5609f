#include "CurlWrapper.h"

#include "CurlHandleController.h"
#include "ManagerLibcurlHandlePool.h"
#include "SessionGate.h"
#include "TransferApiUtil.h"

#include <ManageDebugLog.h>
#include <NSData+Encryption.h>
#include <NSData+GZip.h>
#include <VLMSetting.h>

#include <curl/curl.h>

#include <QDir>
#include <QFile>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

static_assert(std::is_same_v<curl_off_t, std::int64_t>, "the progress callback takes curl_off_t figures");

namespace {

// Looked for in the reply's bytes before they become text: the same finding
// (an ASCII mark in UTF-8 is the same characters in the text; a byte that
// does not decode never takes an ASCII byte with it).
constexpr QByteArrayView kErrorPageMark("/errorpage.aspx?");

// Whether the bytes hold the error page's mark: found by its last character,
// "?", which most replies never hold (memchr skips them at its own speed).
bool holdsErrorPageMark(QByteArrayView bytes) {
    const qsizetype n = kErrorPageMark.size();
    if (bytes.size() < n) return false;
    const char* const end = bytes.data() + bytes.size();
    const char* from = bytes.data() + n - 1;
    while (from < end) {
        const void* found = std::memchr(from, kErrorPageMark.back(), size_t(end - from));
        if (!found) return false;
        const char* last = static_cast<const char*>(found);
        if (std::memcmp(last - (n - 1), kErrorPageMark.data(), size_t(n)) == 0) return true;
        from = last + 1;
    }
    return false;
}

// libcurl's built-in directory of system authorities, when it has one that
// holds hashed names: OpenSSL then reads only the authorities a server's
// chain names, where the built-in bundle is read and parsed whole (some 140
// certificates, 30 to 50 ms of CPU) for every new TLS connection. Null
// otherwise: the bundle stays.
const char* systemAuthorityDirectory() {
    static const char* const directory = []() -> const char* {
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        if (!info || !info->capath) return nullptr;
        const QDir hashed(QFile::decodeName(info->capath));
        return hashed.entryList({QStringLiteral("*.0")}, QDir::Files | QDir::System).isEmpty() ? nullptr : info->capath;
    }();
    return directory;
}

// Appends the text in UTF-8: plain ASCII (every address and session id the
// service hands out) byte for byte, eight characters at a time where the
// processor has SSE2, anything else through the converter. The copy looks at
// no character alone: what was not ASCII shows in all of them or'ed together.
void appendUtf8(QByteArray& to, QStringView text) {
    const qsizetype at = to.size();
    const qsizetype n = text.size();
    to.resize(at + n);
    char* out = to.data() + at;
    const char16_t* in = text.utf16();
    qsizetype i = 0;
    bool ascii = true;
#if defined(__SSE2__)
    __m128i all8 = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        all8 = _mm_or_si128(all8, chunk);
        // Beyond 0xFF a character saturates; it is not ASCII, and the
        // converter below writes the text again.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(chunk, chunk));
    }
    const __m128i high = _mm_and_si128(all8, _mm_set1_epi16(short(0xFF80)));
    ascii = _mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) == 0xFFFF;
#endif
    char16_t all = 0;
    for (; i < n; ++i) {
        all |= in[i];
        out[i] = char(in[i]);
    }
    if (!ascii || all >= 0x80) {
        to.truncate(at);
        to.append(text.toUtf8());
    }
}

// The received bytes of an API request, refused beyond the cap.
struct ReplyBuffer {
    QByteArray bytes;
    bool tooLarge = false;
};

// What an API request sets on its handle beside its own address, body, header
// list and buffers: the same for every request but for the extra authority (a
// setting), the total time-out (requests on the logon side) and, in debug
// builds, the capture proxy. A pooled handle goes back to the pool with them
// (checkinKeeping) and names the set it holds as its CURLOPT_PRIVATE; the next
// API request that finds its own set there sets only its own options, and any
// other set (or none) means a reset and the whole set, as on a new handle. A
// reset clears the mark with the options. Sets are made once and never freed;
// a process has a few (the authority rarely changes), and past kMaxKeptSets a
// request's handle is reset when given back, as before.
struct KeptOptions {
    QString caFile;
    long totalTimeOutMs = 0;
    bool captureProxy = false;

    bool same(const QString& ca, long timeOutMs, bool proxy) const {
        return totalTimeOutMs == timeOutMs && captureProxy == proxy && caFile == ca;
    }
};

constexpr int kMaxKeptSets = 8;
KeptOptions* const g_keptSets = new KeptOptions[kMaxKeptSets];  // never destroyed: threads may outlive main
std::atomic<int> g_keptCount{0};
std::mutex g_keptLock;

// The set a handle's mark names; null for no mark or anything not of the table.
const KeptOptions* keptSetOf(const void* mark) {
    const auto at = reinterpret_cast<std::uintptr_t>(mark);
    const auto first = reinterpret_cast<std::uintptr_t>(g_keptSets);
    if (at < first || at - first >= sizeof(KeptOptions) * kMaxKeptSets || (at - first) % sizeof(KeptOptions) != 0)
        return nullptr;
    const KeptOptions* set = static_cast<const KeptOptions*>(mark);
    return set - g_keptSets < g_keptCount.load(std::memory_order_acquire) ? set : nullptr;
}

// The table's set for these values, made when new; null when the table is full.
const KeptOptions* keptSetFor(const QString& ca, long timeOutMs, bool proxy) {
    std::lock_guard<std::mutex> lock(g_keptLock);
    const int count = g_keptCount.load(std::memory_order_relaxed);
    for (int i = 0; i < count; ++i)
        if (g_keptSets[i].same(ca, timeOutMs, proxy)) return &g_keptSets[i];
    if (count == kMaxKeptSets) return nullptr;
    KeptOptions& set = g_keptSets[count];
    set.caFile = ca;
    set.totalTimeOutMs = timeOutMs;
    set.captureProxy = proxy;
    g_keptCount.store(count + 1, std::memory_order_release);
    return &set;
}

void applyTransportOptions(CURL* curl, const QString& caFile, bool captureProxy) {
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // An extra certificate authority (a test or company CA). libcurl keeps its
    // directory of system authorities, so this adds to them.
    // Without one, the system's authorities come from libcurl's directory
    // alone where it has one (the same authorities as its bundle).
    if (!caFile.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.toUtf8().constData());
    else if (systemAuthorityDirectory())
        curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    // The local capture proxy is a developer's tool; release builds never use it.
    if (captureProxy) curl_easy_setopt(curl, CURLOPT_PROXY, "127.0.0.1:8888");
}

QString extraAuthorityFile() {
    return VLMSetting::GetSettingValueForKey(QStringLiteral("ExtraCAFile"), QStringLiteral(""));
}

bool usesCaptureProxy() {
#ifndef NDEBUG
    return VLMSetting::GetSettingValueForKey(QStringLiteral("UseCaptureTool"), QStringLiteral("0")) ==
           QLatin1String("1");
#else
    return false;
#endif
}

// Hands the handle back to the pool, or cleans up a private one, on every
// path. A pooled handle goes back with its options when the request says it
// holds only a kept set (keepOptions); otherwise it is reset.
class HandleGuard {
public:
    HandleGuard() {
        m_pooled = ManagerLibcurlHandlePool::shareLibcurlHandlePool().checkoutKeeping(&m_curl, &m_kept);
        if (!m_pooled) m_curl = CurlWrapper::getCURLHandle();
    }
    ~HandleGuard() {
        if (!m_curl) return;
        ManagerLibcurlHandlePool& pool = ManagerLibcurlHandlePool::shareLibcurlHandlePool();
        if (!m_pooled)
            CurlWrapper::CleanupCURLHandle(m_curl);
        else if (m_keepOptions)
            pool.checkinKeeping(m_curl);
        else
            pool.curHandle_pool_checkin(m_curl);
    }
    CURL* get() const { return m_curl; }
    // The handle came from the pool with the options an API request gave it back with.
    bool kept() const { return m_kept; }
    void keepOptions(bool keep) { m_keepOptions = keep; }

private:
    CURL* m_curl = nullptr;
    bool m_pooled = false;
    bool m_kept = false;
    bool m_keepOptions = false;
};

}  // namespace

CStringURL CStringURL::initWithString(const QString& address) {
    CStringURL url;
    const qsizetype mark = address.indexOf(QLatin1Char('?'));
    if (mark < 0) {
        url.baseURL = address.isNull() ? QStringLiteral("") : address;
        url.params = QStringLiteral("");
    } else {
        url.baseURL = address.left(mark);
        url.params = address.mid(mark + 1);
        if (url.params.isNull()) url.params = QStringLiteral("");
    }
    return url;
}

QString CurlWrapper::FailureReply(int curlCode, const QString& description) {
    return QStringLiteral("<P>RETURN_STATUS=3</P>\r\n") +
           QStringLiteral("<P>RETURN_STATUSDESCR=</P>\r\n<P>CurlErrorCode=%1</P>\r\n<P>CurlErrorDesc=%2</P>\r\n")
               .arg(curlCode)
               .arg(description);
}

CURL* CurlWrapper::getCURLHandle() {
    vlmCurlGlobalInit();
    CURL* curl = curl_easy_init();
    rcvr_curl_reset(curl);
    return curl;
}

void CurlWrapper::CleanupCURLHandle(CURL* handle) {
    if (handle) curl_easy_cleanup(handle);
}

void CurlWrapper::Cleanup() { CurlHandleController::RemoveAllConnections(); }

void CurlWrapper::ApplyTransportOptions(CURL* curl) {
    if (!curl) return;
    applyTransportOptions(curl, extraAuthorityFile(), usesCaptureProxy());
}

size_t CurlWrapper::WriteData(char* ptr, size_t size, size_t nmemb, void* userdata) {
    const size_t bytes = size * nmemb;
    CurlHandleController::SetStartTimeToNow(std::this_thread::get_id());
    if (userdata && bytes) static_cast<QByteArray*>(userdata)->append(ptr, static_cast<qsizetype>(bytes));
    return bytes;
}

size_t CurlWrapper::WriteApiReply(char* ptr, size_t size, size_t nmemb, void* userdata) {
    const size_t bytes = size * nmemb;
    CurlHandleController::SetStartTimeToNow(std::this_thread::get_id());
    auto* reply = static_cast<ReplyBuffer*>(userdata);
    if (!reply || !bytes) return bytes;
    if (qint64(reply->bytes.size()) + qint64(bytes) > kMaxApiReplyBytes) {
        reply->tooLarge = true;
        return 0;  // libcurl ends the request with a write error
    }
    reply->bytes.append(ptr, static_cast<qsizetype>(bytes));
    return bytes;
}

size_t CurlWrapper::GetReturnValue(char* ptr, size_t size, size_t nmemb, void* userdata) {
    const size_t bytes = size * nmemb;
    if (userdata && bytes) static_cast<QByteArray*>(userdata)->append(ptr, static_cast<qsizetype>(bytes));
    CurlHandleController::SetStartTimeToNow(std::this_thread::get_id());
    return bytes;
}

int CurlWrapper::WriteProgressCallback(void*, std::int64_t, std::int64_t, std::int64_t, std::int64_t) {
    if (CurlHandleController::IsCancelOrTimeOut(std::this_thread::get_id())) {
        ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("WriteProgressCallback time out"));
        return 1;
    }
    return 0;
}

namespace {

// The reply as text (see stringWithReturnData) and, given errorPage, whether
// its text holds the service's error page address.
QString textOfReply(const QByteArray& data, bool* errorPage) {
    if (errorPage) *errorPage = false;
    if (qint64(data.size()) > CurlWrapper::kMaxApiReplyBytes) return QStringLiteral("");
    const QByteArray decoded = decodeBase64(data);
    const QByteArray bytes = decoded.isEmpty() ? data : decompressGZip(decoded, CurlWrapper::kMaxApiReplyBytes);
    if (errorPage) *errorPage = holdsErrorPageMark(bytes);
    QString text = QString::fromUtf8(bytes);
    if (text.isNull()) text = QStringLiteral("");
    return text;
}

}  // namespace

QString CurlWrapper::stringWithReturnData(const QByteArray& data) { return textOfReply(data, nullptr); }

QString CurlWrapper::GetURLReturnValue(const QString& address, long totalTimeOutMs) {
    HandleGuard handle;
    CURL* curl = handle.get();
    if (!curl) return FailureReply(CURLE_FAILED_INIT, QString::fromUtf8(curl_easy_strerror(CURLE_FAILED_INIT)));

    const std::thread::id self = std::this_thread::get_id();
    // The thread's call was cancelled before this request: nothing is sent.
    if (CurlHandleController::IsCancelConnection(self))
        return FailureReply(CURLE_ABORTED_BY_CALLBACK,
                            QString::fromUtf8(curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK)));
    const auto info = CurlConnectionInfo::initWith(curl, self, QStringLiteral(""), QStringLiteral(""));
    CurlHandleController::AddConnectionInfo(info);

    // The address split at its first "?" (as CStringURL splits it), each part
    // written once into the bytes libcurl is given.
    TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    const QStringView whole(address);
    const qsizetype mark = whole.indexOf(u'?');
    const QStringView base = mark < 0 ? whole : whole.left(mark);
    const QStringView params = mark < 0 ? QStringView() : whole.sliced(mark + 1);
    const QString session = api.sessionID();
    const QString agent = api.userAgent();
    QByteArray url;
    url.reserve(base.size() + 7 + session.size());
    appendUtf8(url, base);
    url.append("?sesID=");
    appendUtf8(url, session);
    QByteArray body;
    appendUtf8(body, params);
    QByteArray userAgent;
    userAgent.reserve(12 + agent.size());
    userAgent.append("User-Agent: ");
    appendUtf8(userAgent, agent);

    char errorBuffer[CURL_ERROR_SIZE] = {0};
    ReplyBuffer received;
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, userAgent.constData());
    headers = curl_slist_append(headers, "Expect:");

    // Requests of a logon, renewal or log-off hold every other call at the
    // session gate: a peer that trickles its reply must not hold them for ever.
    if (totalTimeOutMs <= 0 && vlm::session::holdsLogonSide()) totalTimeOutMs = vlm::session::logonRequestTimeOutMs();
    if (totalTimeOutMs < 0) totalTimeOutMs = 0;
    const QString caFile = extraAuthorityFile();
    const bool captureProxy = usesCaptureProxy();
    void* keptMark = nullptr;
    if (handle.kept()) curl_easy_getinfo(curl, CURLINFO_PRIVATE, &keptMark);
    const KeptOptions* kept = keptSetOf(keptMark);
    if (!kept || !kept->same(caFile, totalTimeOutMs, captureProxy)) {
        // Another set's options go first (a handle that was not kept is reset).
        if (handle.kept()) rcvr_curl_reset(curl);
        applyTransportOptions(curl, caFile, captureProxy);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, nTimeOut);
        if (totalTimeOutMs > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, totalTimeOutMs);
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // A 404 or 500 page carries no status line and must not read as success.
        curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CurlWrapper::WriteApiReply);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &CurlWrapper::WriteProgressCallback);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);
        kept = keptSetFor(caFile, totalTimeOutMs, captureProxy);
        curl_easy_setopt(curl, CURLOPT_PRIVATE, static_cast<const void*>(kept));
    }
    handle.keepOptions(kept != nullptr);
    // The request's own options.
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.constData());
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);

    CurlHandleController::SetStartTimeToNow(self);
    const CURLcode code = curl_easy_perform(curl);
    // A request that found its kept connection closed by the peer (over TLS
    // the peer's close is seen only when the request meets it) is sent again
    // by libcurl on a new connection, and libcurl counts these new tries in
    // the handle, not in the request: the count goes back to 0 only with
    // curl_easy_reset, and its sixth try ends the request at once ("Connection
    // died, tried 5 times before giving up", code 55). So a handle that made
    // a connection in this request, or failed, goes back reset: every request
    // starts with the count at 0 and may try a new connection.
    long connects = 0;
    if (code != CURLE_OK || curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects) != CURLE_OK || connects != 0)
        handle.keepOptions(false);
    curl_slist_free_all(headers);
    CurlHandleController::RemoveConnectionInfo(info);
    // The handle must not keep pointers to this frame's buffers.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);

    if (code != CURLE_OK) {
        // The head of the address only, and never its query (which may hold a password).
        const qsizetype query = address.indexOf(QLatin1Char('?'));
        if (address.size() > 24)
            ManageDebugLog::shareManageDebugLog().AddLog(
                QStringLiteral("GetURLReturnValue:%1").arg(address.left(query < 0 ? 24 : qMin<qsizetype>(24, query))));
        QString description = QString::fromUtf8(errorBuffer);
        if (received.tooLarge) description = QStringLiteral("reply larger than %1 bytes").arg(kMaxApiReplyBytes);
        if (description.isEmpty()) description = QString::fromUtf8(curl_easy_strerror(code));
        const QString failure = FailureReply(static_cast<int>(code), description);
        ManageDebugLog::shareManageDebugLog().AddLog(failure);
        return failure;
    }

    bool errorPage = false;
    const QString reply = textOfReply(received.bytes, &errorPage);
    return errorPage ? FailureReply(0, QString::fromUtf8(errorBuffer)) : reply;
}
