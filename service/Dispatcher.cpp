#include "Dispatcher.h"

#include "Service.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace velmora {
namespace {

const char* const kReplyType = "text/html; charset=utf-8";
// Where the peer's Content-Type is kept while the library sees another one.
const char* const kPeerContentType = "X-Velmora-Content-Type";
const char* const kControlPrefix = "/__emulator/";

std::string sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
    static const char* const kHex = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (unsigned int i = 0; i < n; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

ApiRequest makeRequest(const httplib::Request& req, bool parseForm) {
    ApiRequest r;
    r.method = req.method;
    r.path = req.path;
    const std::size_t q = req.target.find('?');
    r.hasQuery = q != std::string::npos;
    if (r.hasQuery) r.rawQuery = req.target.substr(q + 1);
    // The body moves: an upload part may be megabytes, and nothing reads it after this.
    r.rawBody = std::move(const_cast<httplib::Request&>(req).body);
    r.remoteAddr = req.remote_addr;
    const std::string peerType = req.get_header_value(kPeerContentType);
    r.headers.reserve(req.headers.size());
    for (const auto& [k, v] : req.headers) {
        // The library adds the socket's addresses as headers; they are not the peer's.
        if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
        if (k == kPeerContentType) continue;
        // The Content-Type the peer sent, not the one put in its place before routing.
        if (!peerType.empty() && lowerAscii(k) == "content-type")
            r.headers.emplace_back(k, peerType);
        else
            r.headers.emplace_back(k, v);
    }
    r.query = Params::parse(r.rawQuery);
    if (parseForm) r.body = Params::parse(r.rawBody);
    return r;
}

LoggedRequest logEntry(Listener where, const ApiRequest& request, std::vector<std::string> violations,
                       std::string sessionId, bool digest) {
    LoggedRequest entry;
    entry.listener = where == Listener::Working ? "working" : "webapp";
    entry.method = request.method;
    entry.path = request.path;
    entry.query = request.rawQuery;
    entry.headers = request.headers;
    const std::string_view body = request.bodyBytes();
    entry.body = std::string(body.substr(0, Controls::kMaxLoggedBody));
    entry.bodySize = body.size();
    if (digest) entry.bodySha256 = sha256Hex(body);
    entry.sessionId = std::move(sessionId);
    entry.violations = std::move(violations);
    return entry;
}

// What goes out after the HTTP head: a text, then `length` bytes of a file
// from `offset`.
struct Outgoing {
    std::string head;
    int fd = -1;  // owned
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::int64_t splitAt = -1;  // the first write holds only this many bytes
    int splitPauseMs = 0;
};

// Sends the text and the file's bytes, the text and the first bytes in one
// write, shaped by the fault plan: cut after some bytes, or paced.
void sendBody(Service& service, httplib::Response& res, Outgoing out, const FaultPlan& plan) {
    if (out.fd < 0 && out.splitAt < 0 && plan.cutAfterBytes < 0 && plan.bytesPerSecond <= 0) {
        // The text moves into the reply: a long listing is megabytes.
        res.set_content("", 0, kReplyType);
        res.body = std::move(out.head);
        return;
    }
    struct Source {
        Outgoing out;
        std::string buffer;
        bool paused = false;
        ~Source() {
            if (out.fd >= 0) ::close(out.fd);
        }
    };
    auto src = std::make_shared<Source>();
    if (out.fd < 0) out.length = 0;
    const std::size_t total = out.head.size() + static_cast<std::size_t>(out.length);
    src->out = std::move(out);
    const std::int64_t cut = plan.cutAfterBytes;
    const std::int64_t rate = plan.bytesPerSecond;
    res.set_content_provider(total, kReplyType,
                             [src, cut, rate, &service](std::size_t at, std::size_t n, httplib::DataSink& sink) {
                                 constexpr std::size_t kSlice = 1 << 20;
                                 const Outgoing& o = src->out;
                                 n = std::min(n, kSlice);
                                 if (cut >= 0) {
                                     if (at >= static_cast<std::size_t>(cut)) return false;  // close the connection
                                     n = std::min(n, static_cast<std::size_t>(cut) - at);
                                 }
                                 if (o.splitAt >= 0) {
                                     if (at < static_cast<std::size_t>(o.splitAt)) {
                                         n = std::min(n, static_cast<std::size_t>(o.splitAt) - at);
                                     } else if (!src->paused) {
                                         src->paused = true;
                                         if (o.splitPauseMs > 0 && !service.pause(o.splitPauseMs)) return false;
                                     }
                                 }
                                 if (rate > 0) {
                                     // Slices of a tenth of a second.
                                     n = std::min(n, std::max<std::size_t>(1, static_cast<std::size_t>(rate / 10)));
                                     if (!service.pause(static_cast<std::int64_t>(n) * 1000 / rate)) return false;
                                 }
                                 const std::size_t headSize = o.head.size();
                                 if (at + n <= headSize) return sink.write(o.head.data() + at, n);
                                 // The rest of the text and the file's bytes after it, in one write.
                                 std::string& buffer = src->buffer;
                                 buffer.resize(n);
                                 const std::size_t headPart = at < headSize ? headSize - at : 0;
                                 std::memcpy(buffer.data(), o.head.data() + (at < headSize ? at : headSize), headPart);
                                 const std::uint64_t fileStart = o.offset + (at + headPart - headSize);
                                 std::size_t filled = headPart;
                                 while (filled < n) {
                                     const ssize_t got = ::pread(o.fd, buffer.data() + filled, n - filled,
                                                                 static_cast<off_t>(fileStart + (filled - headPart)));
                                     if (got < 0 && errno == EINTR) continue;
                                     if (got <= 0) break;
                                     filled += static_cast<std::size_t>(got);
                                 }
                                 if (filled == 0)
                                     return false;  // the file is shorter than promised: close the connection
                                 return sink.write(buffer.data(), filled);
                             });
}

Outgoing textOnly(std::string text) {
    Outgoing o;
    o.head = std::move(text);
    return o;
}

// A large upload body, written to an unnamed file of the data folder as it
// arrives and then mapped read-only for the page: its bytes stay in the
// kernel's page cache, which can write them out and drop them, instead of in
// the worker's heap (where a body of 100 MiB stayed, in part, for good).
class SpooledBody {
public:
    explicit SpooledBody(const std::string& dir) {
#ifdef O_TMPFILE
        m_fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
        if (m_fd < 0) {  // a file system without unnamed files
            std::string name = dir + "/spool-XXXXXX";
            m_fd = ::mkostemp(name.data(), O_CLOEXEC);
            if (m_fd >= 0) ::unlink(name.c_str());
        }
        if (m_fd < 0) m_error = errno;
        // Mapped apart from the heap, so that it goes back to the system
        // with the request: from a worker's allocator arena it would stay
        // there, one buffer for every worker that ever took an upload.
        void* buffer =
            m_error ? MAP_FAILED : ::mmap(nullptr, kBuffer, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (buffer == MAP_FAILED && !m_error) m_error = errno;
        if (buffer != MAP_FAILED) m_buffer = static_cast<char*>(buffer);
    }
    ~SpooledBody() {
        if (m_buffer) ::munmap(m_buffer, kBuffer);
        if (m_map) ::munmap(m_map, m_size);
        if (m_fd >= 0) ::close(m_fd);
    }
    SpooledBody(const SpooledBody&) = delete;
    SpooledBody& operator=(const SpooledBody&) = delete;

    // Takes the next bytes; after a failure they are only counted, so that
    // the body is still read to its end and the peer gets the answer.
    void append(const char* data, std::size_t n) {
        m_size += n;
        while (n > 0 && !m_error) {
            const std::size_t take = std::min(n, kBuffer - m_used);
            std::memcpy(m_buffer + m_used, data, take);
            m_used += take;
            data += take;
            n -= take;
            if (m_used == kBuffer) flush();
        }
    }
    // Maps the whole body; false (with error() set) when it was not all written.
    bool finish() {
        if (!m_error) flush();
        if (m_error) return false;
        if (m_size == 0) return true;
        void* map = ::mmap(nullptr, m_size, PROT_READ, MAP_SHARED, m_fd, 0);
        if (map == MAP_FAILED) {
            m_error = errno;
            return false;
        }
        m_map = map;
        return true;
    }
    std::string_view bytes() const {
        return m_map ? std::string_view(static_cast<const char*>(m_map), m_size) : std::string_view("", 0);
    }
    int error() const { return m_error; }

private:
    static constexpr std::size_t kBuffer = 1 << 20;
    void flush() {
        std::size_t done = 0;
        while (done < m_used) {
            const ssize_t n = ::write(m_fd, m_buffer + done, m_used - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                m_error = n < 0 ? errno : EIO;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        m_used = 0;
    }

    int m_fd = -1;
    int m_error = 0;
    std::size_t m_size = 0;
    void* m_map = nullptr;
    char* m_buffer = nullptr;  // kBuffer bytes
    std::size_t m_used = 0;
};

}  // namespace

Dispatcher::Dispatcher(Service& service, const PageRegistry& pages, const ControlPages& controls)
    : m_service(service), m_pages(pages), m_controls(controls) {}

httplib::Server::HandlerResponse Dispatcher::preRouting(Listener where, const httplib::Request& req,
                                                        httplib::Response& res) {
    auto& r = const_cast<httplib::Request&>(req);
    // Without a length or chunks the library would read a body until the peer
    // closes the connection, holding a worker: refuse at once.
    if ((req.method == "POST" || req.method == "PUT") && !req.has_header("Content-Length") &&
        !req.has_header("Transfer-Encoding")) {
        if (req.path.rfind(kControlPrefix, 0) != 0) {
            ApiRequest request = makeRequest(req, false);
            m_service.controls().logRequest(logEntry(where, request, {"no Content-Length"}, request.sessionId(), true));
        }
        res.status = 400;
        res.set_header("Connection", "close");
        res.set_content("<html><body><h1>Length required</h1></body></html>", kReplyType);
        return httplib::Server::HandlerResponse::Handled;
    }
    // Bodies are read raw and parsed here: a multipart body (upload pages) is
    // hidden from the library's own parser, which does not know the client's
    // header form, and so is a form body, which the library would refuse
    // beyond 8 KiB (with HTTP 413 and no reply) and decode with "+" as space.
    auto it = r.headers.find("Content-Type");
    if (it != r.headers.end() && (lowerAscii(it->second.substr(0, 10)) == "multipart/" ||
                                  lowerAscii(it->second).rfind("application/x-www-form-urlencoded", 0) == 0)) {
        const std::string original = it->second;
        r.headers.erase(it);
        r.headers.emplace("Content-Type", "application/octet-stream");
        r.headers.emplace(kPeerContentType, original);
    }
    return httplib::Server::HandlerResponse::Unhandled;
}

void Dispatcher::handle(Listener where, const httplib::Request& req, httplib::Response& res) {
    serve(where, req, res, std::string_view(), 0);
}

void Dispatcher::serve(Listener where, const httplib::Request& req, httplib::Response& res, std::string_view spooled,
                       int spoolError) {
    if (req.path.rfind(kControlPrefix, 0) == 0) {
        auto it = m_controls.find({req.method, req.path});
        if (it == m_controls.end()) {
            res.status = 404;
            res.set_content("{\"ok\":false,\"error\":\"no such control\"}", "application/json");
            return;
        }
        it->second(req, res);
        return;
    }

    const ApiPage* page = m_pages.api(req.path);
    const WebPage* web = page ? nullptr : m_pages.web(req.path);
    ApiRequest request = makeRequest(req, page && page->wire.body != BodyKind::Multipart);
    request.spooledBody = spooled;
    request.spoolError = spoolError;
    // The body goes back where it came from when the request is done (see handlePost).
    struct GiveBack {
        std::string& to;
        std::string& from;
        ~GiveBack() { to = std::move(from); }
    } giveBack{const_cast<httplib::Request&>(req).body, request.rawBody};
    if (page && page->wire.body == BodyKind::Multipart && spoolError == 0)
        request.multipart =
            parseMultipart(request.header("Content-Type"), request.bodyBytes(), &request.multipartError);

    std::vector<std::string> violations;
    bool wrongHost = false;
    if (page) {
        violations = wireViolations(request, page->wire);
        const Listener home = page->host == PageHost::Working ? Listener::Working : Listener::WebApp;
        wrongHost = home != where;
        if (wrongHost)
            violations.push_back(home == Listener::Working
                                     ? "asked on the web-application host; the page answers on the working host"
                                     : "asked on the working host; the page answers on the web-application host");
    } else if (web) {
        wrongHost = where != Listener::WebApp && !web->anyHost;
        if (wrongHost) violations.push_back("web page asked on the working host");
    } else {
        violations.push_back("no such page");
    }
    // Taken before the request shows in the log: a test that saw it there and
    // ends the delays ends this one too.
    const std::uint64_t delayRound = m_service.delayRound();
    const std::uint64_t seq = m_service.controls().logRequest(
        logEntry(where, request, std::move(violations), page ? sessionIdOf(request, page->wire) : request.sessionId(),
                 m_service.controls().bodyDigests()));

    struct InFlight {
        Controls& controls;
        const std::string& page;
        ~InFlight() { controls.leaveRequest(page); }
    } inFlight{m_service.controls(), request.path};
    m_service.controls().enterRequest(request.path);

    std::string itemPath;
    for (const char* name : {"parentPath", "folderPath", "filePath", "path"}) {
        itemPath = request.value(name);
        if (!itemPath.empty()) break;
    }
    const FaultPlan plan = m_service.controls().takePlan(request.path, itemPath);
    if (plan.delayMs > 0 && !m_service.delay(plan.delayMs, delayRound)) return;
    if (plan.http500) {
        res.status = 500;
        sendBody(m_service, res,
                 textOnly(plan.http500WithStatusZero ? "<P>RETURN_STATUS=0</P>\r\n"
                                                     : "<html><body><h1>Server Error</h1></body></html>"),
                 plan);
        return;
    }
    if (plan.errorPageRedirect) {
        const std::string target = "/errorpage.aspx?aspxerrorpath=" + request.path;
        res.status = 302;
        res.set_header("Location", target);
        sendBody(m_service, res,
                 textOnly("<html><head><title>Object moved</title></head><body><h2>Object moved to <a href=\"" +
                          target + "\">here</a>.</h2></body></html>\r\n"),
                 plan);
        return;
    }
    if ((!page && !web) || wrongHost) {
        res.status = 404;
        sendBody(m_service, res, textOnly(Reply::failure(status::Failed, "Unknown page").text()), plan);
        return;
    }

    PageContext ctx{m_service, m_service.store(), request, std::nullopt, std::nullopt, seq, std::nullopt};
    if (web) {
        int httpStatus = 200;
        std::string html = web->handler(ctx, &httpStatus);
        res.status = httpStatus;
        sendBody(m_service, res, textOnly(std::move(html)), plan);
        return;
    }
    if (!plan.statusText.empty()) {
        sendBody(m_service, res, textOnly("<P>RETURN_STATUS=" + plan.statusText + "</P>\r\n"), plan);
        return;
    }
    if (plan.forcedStatus) {
        const Reply forced = *plan.forcedStatus == 0 ? Reply(0) : Reply::failure(*plan.forcedStatus, "Injected status");
        sendBody(m_service, res, textOnly(forced.text()), plan);
        return;
    }
    serveApi(where, *page, ctx, plan, res);
}

namespace {
// Bodies larger than this are not kept for the worker's next request, and an
// upload body larger than this goes to a file as it arrives.
constexpr std::size_t kKeptBodyCapacity = 8 << 20;
// No form of the client comes near this (the largest are a few KiB).
constexpr std::uint64_t kMaxFormBody = 1 << 20;
thread_local std::string t_body;

// A peer that closes its connection before the body ends (a cancelled
// upload) has sent no request: nothing of it is served, recorded or judged
// against the wire's rules.
void dropCutRequest(httplib::Response& res) { res.status = 400; }
}  // namespace

void Dispatcher::handlePost(Listener where, const httplib::Request& req, httplib::Response& res,
                            const httplib::ContentReader& reader) {
    const std::uint64_t length = std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10);
    // Upload and stream pages read their bodies themselves; every other body
    // is a form. A larger one is refused before anything of it is kept: read
    // whole, its copies would stay with the worker's allocator for as long as
    // the process lives.
    const ApiPage* page = m_pages.api(req.path);
    const bool ownReader = page && (page->stream || page->wire.body == BodyKind::Multipart);
    if (!ownReader && length > kMaxFormBody) {
        refuseLargeForm(where, req, res, length, reader);
        return;
    }
    if (page && page->wire.body == BodyKind::Multipart && length > kKeptBodyCapacity) {
        SpooledBody spool(m_service.store().dataDir());
        const bool whole = reader([&spool](const char* data, std::size_t n) {
            spool.append(data, n);
            return true;
        });
        spool.finish();
        if (!whole) return dropCutRequest(res);
        serve(where, req, res, spool.bytes(), spool.error());
        return;
    }
    // A body freed after each request lets the allocator hand its memory back
    // to the system, and the next one takes it again page by page: the parts
    // of an upload would pay that on every request.
    std::string& body = t_body;
    body.clear();
    if (length > body.capacity() && length <= kKeptBodyCapacity) body.reserve(static_cast<std::size_t>(length));
    const bool whole = reader([&body](const char* data, std::size_t n) {
        body.append(data, n);
        return true;
    });
    if (!whole) return dropCutRequest(res);
    auto& r = const_cast<httplib::Request&>(req);
    r.body.swap(body);
    handle(where, req, res);
    body.swap(r.body);
    if (body.capacity() > kKeptBodyCapacity) std::string().swap(body);
}

void Dispatcher::refuseLargeForm(Listener where, const httplib::Request& req, httplib::Response& res,
                                 std::uint64_t length, const httplib::ContentReader& reader) {
    // Read and dropped as it arrives, so that the peer is not cut off while
    // sending and gets the answer, and the connection stays usable.
    reader([](const char*, std::size_t) { return true; });
    const ApiRequest request = makeRequest(req, false);
    LoggedRequest entry =
        logEntry(where, request, {"form body of " + std::to_string(length) + " bytes"}, request.sessionId(), false);
    entry.bodySize = length;
    m_service.controls().logRequest(std::move(entry));
    res.status = 413;
    res.set_content("<html><body><h1>Request Entity Too Large</h1></body></html>", kReplyType);
}

bool Dispatcher::admit(const ApiPage& page, PageContext& ctx) {
    if (page.rule == SessionRule::None) return true;
    Store& store = m_service.store();
    const std::string sid = sessionIdOf(ctx.request, page.wire);
    bool renewable = true;
    if (!sid.empty() && m_service.controls().takeSessionUse(sid, &renewable))
        store.setSessionState(sid, renewable ? SessionState::Renewable : SessionState::Gone);
    auto s = store.session(sid);
    const std::int64_t now = m_service.clock().now();
    if (s && s->state == SessionState::Live &&
        now - s->lastUse > static_cast<std::int64_t>(m_service.options().sessionTimeoutMinutes) * 60) {
        store.setSessionState(s->id, SessionState::Renewable);
        s->state = SessionState::Renewable;
    }
    auto u = s ? store.userById(s->userId) : std::nullopt;
    const bool allowed = s && u && u->active && s->state == SessionState::Live &&
                         (s->confirmed || page.rule == SessionRule::Unconfirmed);
    if (!allowed) return false;
    // The last use is written at most once a second.
    if (now - s->lastUse >= 1) store.touchSession(s->id, now);
    ctx.session = s;
    ctx.user = u;
    return true;
}

void Dispatcher::serveApi(Listener, const ApiPage& page, PageContext& ctx, const FaultPlan& plan,
                          httplib::Response& res) {
    if (!admit(page, ctx)) {
        sendBody(m_service, res, textOnly(Reply::failure(status::NotLoggedOn, "Session is not valid").text()), plan);
        return;
    }
    if (page.stream) {
        StreamReply stream = page.stream(ctx);
        if (stream.failure || !stream.failureText.empty()) {
            if (stream.fd >= 0) ::close(stream.fd);
            sendBody(m_service, res, textOnly(stream.failure ? stream.failure->text() : stream.failureText), plan);
            return;
        }
        Outgoing out;
        out.head = std::move(stream.header);
        out.fd =
            stream.fd >= 0 ? stream.fd : (stream.file.empty() ? -1 : ::open(stream.file.c_str(), O_RDONLY | O_CLOEXEC));
        out.offset = stream.offset;
        out.length = stream.sendLength ? std::min(*stream.sendLength, stream.length) : stream.length;
        out.splitAt = stream.splitAt;
        out.splitPauseMs = stream.splitPauseMs;
        res.status = stream.httpStatus;
        if (stream.sendLength) res.set_header("Connection", "close");
        sendBody(m_service, res, std::move(out), plan);
        return;
    }
    const Controls& controls = m_service.controls();
    const bool compress = !page.neverCompress &&
                          (controls.compressAll() || (page.compressible && isTrue(ctx.request.value("velmorazip"))));
    if (compress) ctx.compression = controls.gzipCompression() ? Compression::Gzip : Compression::Zlib;
    Reply reply = page.handler(ctx);
    // A reply compressed as it grew is the compressed text already.
    const bool compressed = reply.isCompressing();
    std::string text = std::move(reply).text();
    if (compress && !compressed) text = compressReply(text, *ctx.compression);
    sendBody(m_service, res, textOnly(std::move(text)), plan);
}

void recordViolation(PageContext& ctx, const std::string& reason) {
    ctx.service.controls().addViolation(ctx.seq, ctx.request.method, ctx.request.path, reason);
}

}  // namespace velmora
