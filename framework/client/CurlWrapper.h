#pragma once
// The transport of the service's API: one HTTP POST per request on a pooled
// libcurl handle, the reply decoded to text. A failed request never raises and
// never answers null: it comes back as a reply whose RETURN_STATUS is 3.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

typedef void CURL;
class DownloadParameter;
class UploadParameter;

// An address split at its first "?": the base before it and the parameters
// after it ("" when there is no "?").
class CStringURL {
public:
    static CStringURL initWithString(const QString& address);
    QString baseURL;
    QString params;
};

class CurlWrapper {
public:
    CurlWrapper() = delete;

    // One API request: POST to the address's base with "?sesID=" and the current
    // session id, the address's parameters as the form body. Returns the decoded
    // reply; a transport failure, an HTTP status of 400 or more, a reply of more
    // than kMaxApiReplyBytes, or a reply that leads to the service's error page
    // gives the status-3 failure text. A request of a thread whose service call
    // is cancelled is not sent (the failure text with libcurl's code for an
    // aborted request); one sent while the thread holds the session gate's
    // exclusive side has a total time-out (SessionGate.h), and so has one
    // given a total time-out in milliseconds (0: none).
    static QString GetURLReturnValue(const QString& address, long totalTimeOutMs = 0);
    // Plain text, or Base64 of a gzip or length-prefixed zlib stream; a Base64
    // reply that does not decompress, or that inflates beyond
    // kMaxApiReplyBytes, gives "".
    static QString stringWithReturnData(const QByteArray& data);

    // The most an API reply may hold, as received and as inflated (the
    // transfer pages stream to files and are no API replies). A listing page of
    // thousands of items stays far below it.
    static constexpr qint64 kMaxApiReplyBytes = qint64(256) << 20;
    // "<P>RETURN_STATUS=3</P>..." with the given libcurl code and description.
    static QString FailureReply(int curlCode, const QString& description);
    // Empties the registry of running requests.
    static void Cleanup();
    static void initialize() {}

    // A new easy handle (libcurl initialised for the process first), reset to
    // the options every handle carries; null when libcurl cannot make one.
    static CURL* getCURLHandle();
    static void CleanupCURLHandle(CURL* handle);
    // Options every request of the service sets on its handle: the certificate
    // authorities (the system's, plus the file of the setting "ExtraCAFile"
    // when it names one) and, in debug builds only, the capture proxy of the
    // setting "UseCaptureTool". Certificate checks always stay on.
    static void ApplyTransportOptions(CURL* handle);

    // ---- File transfers: defined by the transfer engine (framework/transfer,
    // CurlWrapper+Transfer.cpp), which owns their parameters ----
    // One request of the download stream: POST to the address's base (no
    // "?sesID="), the address's parameters (which hold the session id) as
    // the form body; the stream goes through DownloadData. Answers
    // "<P>RETURN_STATUS=0</P>\r\n", or the status-3 failure text when libcurl
    // failed, the HTTP status was 400 or more, the stream ended early, or the
    // write callback stopped it: then the parameter's nRetCode says why (0 for
    // a network failure).
    static QString DownloadURL(const QString& address, DownloadParameter& params);
    // One part of an upload: POST of the parameter's data to the address as
    // given, with the parameter's Content-Type line. Answers the reply text
    // (not decoded), "<P>RETURN_STATUS=7</P>\r\n" when no handle can be had,
    // or the status-3 failure text ("CurlErrorDesc:" form).
    static QString UploadFile(const QString& address, UploadParameter& params);
    // One POST of the body to the address as given (its query stays in it),
    // with libcurl's form Content-Type. No registry entry: it cannot be
    // cancelled, and the stall rule does not reach it. Answers the reply text
    // (not decoded; at most kMaxApiReplyBytes), or "<P>RETURN_STATUS=1</P>"
    // followed by the "CurlErrorDesc:" description when the request failed
    // (the same status alone when no handle can be had).
    static QString ProduceJSONRequest(const QString& address, const QByteArray& bodyData);
    // The write callback of downloads; state is a DownloadDataParam.
    static size_t DownloadData(char* ptr, size_t size, size_t nmemb, void* state);

    // libcurl callbacks. The write callbacks append to the QByteArray given as
    // their user data and restart the calling thread's stall timer.
    static size_t WriteData(char* ptr, size_t size, size_t nmemb, void* userdata);
    // The write callback of API requests: as WriteData, but its user data is
    // the request's reply buffer, and it ends the request when the reply would
    // grow beyond kMaxApiReplyBytes.
    static size_t WriteApiReply(char* ptr, size_t size, size_t nmemb, void* userdata);
    static size_t GetReturnValue(char* ptr, size_t size, size_t nmemb, void* userdata);
    // Transfer-info callback: non-zero (libcurl aborts) when the calling thread's
    // request is cancelled, has stalled, or is not registered.
    static int WriteProgressCallback(void* clientp, std::int64_t dltotal, std::int64_t dlnow, std::int64_t ultotal,
                                     std::int64_t ulnow);
};
