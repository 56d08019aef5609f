#include "Service.h"

#include "Pages.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

namespace velmora {

void PageRegistry::addApi(const std::string& path, ApiPage page) { m_api[lowerAscii(path)] = std::move(page); }
void PageRegistry::addWeb(const std::string& path, WebPage page) { m_web[lowerAscii(path)] = std::move(page); }

const ApiPage* PageRegistry::api(const std::string& path) const {
    auto it = m_api.find(lowerAscii(path));
    return it == m_api.end() ? nullptr : &it->second;
}

const WebPage* PageRegistry::web(const std::string& path) const {
    auto it = m_web.find(lowerAscii(path));
    return it == m_web.end() ? nullptr : &it->second;
}

void registerControlPages(Service& service, httplib::Server& server);  // pages/ControlPages.cpp

struct Service::Impl {
    httplib::Server server;
    std::thread thread;
    PageRegistry pages;
    int port = 0;
    std::atomic<bool> running{false};
    std::mutex stopMutex;
    std::condition_variable stopCv;
    bool stopping = false;
};

namespace {

const char* const kReplyType = "text/html; charset=utf-8";
// Where the peer's Content-Type is kept while the library sees another one.
const char* const kPeerContentType = "X-Velmora-Content-Type";

ApiRequest makeRequest(const httplib::Request& req) {
    ApiRequest r;
    r.method = req.method;
    r.path = req.path;
    const std::size_t q = req.target.find('?');
    if (q != std::string::npos) r.rawQuery = req.target.substr(q + 1);
    r.rawBody = req.body;
    r.remoteAddr = req.remote_addr;
    const std::string peerType = req.get_header_value(kPeerContentType);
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
    // Multipart bodies are parsed by their page; every other body is a form.
    if (lowerAscii(r.header("Content-Type").substr(0, 10)) != "multipart/") r.body = Params::parse(r.rawBody);
    return r;
}

// Sends `body`, shaped by the fault plan: cut after some bytes, or paced.
void sendBody(Service& service, httplib::Response& res, std::string body, const std::string& type,
              const FaultPlan& plan) {
    if (plan.cutAfterBytes < 0 && plan.bytesPerSecond <= 0) {
        res.set_content(body, type.c_str());
        return;
    }
    auto data = std::make_shared<std::string>(std::move(body));
    const std::int64_t cut = plan.cutAfterBytes;
    const std::int64_t rate = plan.bytesPerSecond;
    res.set_content_provider(
        data->size(), type.c_str(),
        [data, cut, rate, &service](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            std::size_t n = length;
            if (cut >= 0) {
                if (offset >= static_cast<std::size_t>(cut)) return false;  // close the connection
                n = std::min(n, static_cast<std::size_t>(cut) - offset);
            }
            if (rate > 0) {
                // Slices of a tenth of a second.
                const std::size_t slice = std::max<std::size_t>(1, static_cast<std::size_t>(rate / 10));
                n = std::min(n, slice);
                if (!service.pause(static_cast<std::int64_t>(n) * 1000 / rate)) return false;
            }
            return sink.write(data->data() + offset, n);
        });
}

}  // namespace

Service::Service() : m_impl(std::make_unique<Impl>()) {}

Service::~Service() { stop(); }

bool Service::pause(std::int64_t ms) {
    std::unique_lock lock(m_impl->stopMutex);
    return !m_impl->stopCv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_impl->stopping; });
}

bool Service::start(const ServiceOptions& options, std::string* error) {
    if (running()) return true;
    m_options = options;
    if (!m_store.open(options.dataDir, error)) return false;
    if (!m_store.hasUsers() && !options.seedFile.empty()) {
        if (!loadSeed(m_store, options.seedFile, options.pbkdf2Iterations, error)) return false;
    }

    Impl& d = *m_impl;
    registerSessionPages(d.pages);
    registerFolderPages(d.pages);
    registerControlPages(*this, d.server);

    const int threads = std::max(32, options.threads);
    d.server.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
    d.server.set_keep_alive_max_count(100000);
    d.server.set_keep_alive_timeout(std::max(1, options.keepAliveSeconds));
    d.server.set_read_timeout(300, 0);
    d.server.set_write_timeout(300, 0);

    // Bodies are read raw and parsed here: a multipart body (upload pages) is
    // hidden from the library's own parser, which does not know the client's
    // header form, and so is a form body, which the library would refuse
    // beyond 8 KiB (with HTTP 413 and no reply) and decode with "+" as space.
    d.server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
        auto& r = const_cast<httplib::Request&>(req);
        auto it = r.headers.find("Content-Type");
        if (it != r.headers.end() && (lowerAscii(it->second.substr(0, 10)) == "multipart/" ||
                                      lowerAscii(it->second).rfind("application/x-www-form-urlencoded", 0) == 0)) {
            const std::string original = it->second;
            r.headers.erase(it);
            r.headers.emplace("Content-Type", "application/octet-stream");
            r.headers.emplace(kPeerContentType, original);
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        Impl& d = *m_impl;
        const ApiRequest request = makeRequest(req);
        LoggedRequest entry;
        entry.method = request.method;
        entry.path = request.path;
        entry.query = request.rawQuery;
        entry.headers = request.headers;
        entry.body = request.rawBody;
        entry.bodySize = request.rawBody.size();
        entry.sessionId = request.sessionId();
        m_controls.logRequest(std::move(entry));

        const FaultPlan plan = m_controls.takePlan(request.path);
        if (plan.delayMs > 0 && !pause(plan.delayMs)) return;
        if (plan.http500) {
            res.status = 500;
            sendBody(*this, res, "<html><body><h1>Server Error</h1></body></html>", kReplyType, plan);
            return;
        }
        if (plan.errorPageRedirect) {
            const std::string target = "/errorpage.aspx?aspxerrorpath=" + request.path;
            res.status = 302;
            res.set_header("Location", target);
            sendBody(*this, res,
                     "<html><head><title>Object moved</title></head><body><h2>Object moved to <a href=\"" + target +
                         "\">here</a>.</h2></body></html>\r\n",
                     kReplyType, plan);
            return;
        }

        PageContext ctx{*this, m_store, request, std::nullopt, std::nullopt};
        if (const WebPage* web = d.pages.web(request.path)) {
            int httpStatus = 200;
            std::string html = web->handler(ctx, &httpStatus);
            res.status = httpStatus;
            sendBody(*this, res, std::move(html), kReplyType, plan);
            return;
        }

        const ApiPage* page = d.pages.api(request.path);
        Reply reply;
        if (!page) {
            res.status = 404;
            reply = Reply::failure(status::Failed, "Unknown page");
        } else if (plan.forcedStatus) {
            reply = *plan.forcedStatus == 0 ? Reply(0) : Reply::failure(*plan.forcedStatus, "Injected status");
        } else {
            bool allowed = true;
            if (page->rule != SessionRule::None) {
                auto s = m_store.session(request.sessionId());
                const std::int64_t now = nowSeconds();
                if (s && s->state == SessionState::Live &&
                    now - s->lastUse > static_cast<std::int64_t>(m_options.sessionTimeoutMinutes) * 60) {
                    m_store.setSessionState(s->id, SessionState::Renewable);
                    s->state = SessionState::Renewable;
                }
                auto u = s ? m_store.userById(s->userId) : std::nullopt;
                allowed = s && u && u->active && s->state == SessionState::Live &&
                          (s->confirmed || page->rule == SessionRule::Unconfirmed);
                if (allowed) {
                    m_store.touchSession(s->id);
                    ctx.session = s;
                    ctx.user = u;
                }
            }
            reply = allowed ? page->handler(ctx) : Reply::failure(status::NotLoggedOn, "Session is not valid");
        }
        std::string text = reply.text();
        const bool compress =
            m_controls.compressAll() || (page && page->compressible && isTrue(request.value("velmorazip")));
        if (compress) text = compressReply(text, m_controls.gzipCompression() ? Compression::Gzip : Compression::Zlib);
        sendBody(*this, res, std::move(text), kReplyType, plan);
    };
    // Control pages are registered first and so win over this catch-all.
    d.server.Post(R"(/.*)", handler);
    d.server.Get(R"(/.*)", handler);

    if (options.port == 0) {
        d.port = d.server.bind_to_any_port("127.0.0.1");
        if (d.port <= 0) {
            if (error) *error = "cannot bind 127.0.0.1";
            return false;
        }
    } else {
        if (!d.server.bind_to_port("127.0.0.1", options.port)) {
            if (error) *error = "cannot bind 127.0.0.1:" + std::to_string(options.port);
            return false;
        }
        d.port = options.port;
    }
    {
        std::lock_guard lock(d.stopMutex);
        d.stopping = false;
    }
    d.running = true;
    d.thread = std::thread([&d] { d.server.listen_after_bind(); });
    // The library ignores a stop that comes before its accept loop has begun,
    // and the loop would then wait for a connection for ever: start returns
    // only once the loop runs. The library offers no signal for that moment.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!d.server.is_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void Service::stop() {
    Impl& d = *m_impl;
    if (!d.running) return;
    {
        std::lock_guard lock(d.stopMutex);
        d.stopping = true;
    }
    d.stopCv.notify_all();
    d.server.stop();
    if (d.thread.joinable()) d.thread.join();
    d.running = false;
    m_store.close();
}

bool Service::running() const { return m_impl->running; }
int Service::port() const { return m_impl->port; }
std::string Service::hostPort() const { return "127.0.0.1:" + std::to_string(port()); }
std::string Service::baseUrl() const { return "http://" + hostPort(); }

bool Service::reset(std::string* error) {
    m_controls.reset();
    auto lock = m_store.lock();
    if (!m_store.wipe()) {
        if (error) *error = "cannot empty the catalogue";
        return false;
    }
    if (m_options.seedFile.empty()) return true;
    return loadSeed(m_store, m_options.seedFile, m_options.pbkdf2Iterations, error);
}

int Service::expireUserSessions(const std::string& userName, bool renewable) {
    auto u = m_store.userByNameOrEmail(userName);
    if (!u) return 0;
    return m_store.setUserSessionsState(u->id, renewable ? SessionState::Renewable : SessionState::Gone);
}

bool Service::expireSession(const std::string& sessionId, bool renewable) {
    if (!m_store.session(sessionId)) return false;
    m_store.setSessionState(sessionId, renewable ? SessionState::Renewable : SessionState::Gone);
    return true;
}

bool Service::revokeDevices(const std::string& userName) {
    auto u = m_store.userByNameOrEmail(userName);
    if (!u) return false;
    m_store.revokeDevices(u->id);
    return true;
}

bool Service::passTwoFactor(const std::string& sessionId) {
    if (!m_store.session(sessionId)) return false;
    m_store.setSessionTwoFactorPassed(sessionId);
    return true;
}

}  // namespace velmora
