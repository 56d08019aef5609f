#include "Service.h"

#include "Dispatcher.h"
#include "Pages.h"
#include "TransferFiles.h"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora {

namespace {

// The workers of a listener: each connection holds one for as long as it is
// kept alive, so a crowd of idle connections would make a new one wait for
// their time-outs. A connection that finds no worker waiting gets a new one
// (up to `most`); the workers stay for later connections.
class GrowingPool : public httplib::TaskQueue {
public:
    GrowingPool(std::size_t start, std::size_t most) : m_most(std::max(start, most)) {
        std::lock_guard lock(m_mutex);
        for (std::size_t i = 0; i < start; ++i) m_threads.emplace_back([this] { work(); });
    }
    ~GrowingPool() override { shutdown(); }

    void enqueue(std::function<void()> job) override {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        // m_waiting still counts a worker that was notified but has not yet taken its job, so the
        // whole queue is compared with it: with two waiting, a first and a second job in quick
        // succession start no thread, and a third does.
        if (m_jobs.size() > m_waiting && m_threads.size() < m_most) m_threads.emplace_back([this] { work(); });
        m_wake.notify_one();
    }

    void shutdown() override {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopped) return;
            m_stopped = true;
            // The threads are taken out under the lock but joined without it, since each worker
            // needs m_mutex to see m_stopped. The flag also lets the destructor's call return at
            // once after an earlier shutdown().
            threads.swap(m_threads);
        }
        m_wake.notify_all();
        for (std::thread& t : threads) t.join();
    }

private:
    void work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                ++m_waiting;
                // Jobs still queued at a stop are run first: a worker leaves only when the queue
                // is empty. m_waiting and the queue shrink under the same lock, which keeps the
                // comparison in enqueue() right.
                m_wake.wait(lock, [this] { return m_stopped || !m_jobs.empty(); });
                --m_waiting;
                if (m_jobs.empty()) return;  // stopped, nothing left
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }

    const std::size_t m_most;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
    std::size_t m_waiting = 0;
    bool m_stopped = false;
};

// Workers a listener may grow to.
constexpr std::size_t kMostWorkers = 2048;

}  // namespace

// An assignment, so a later registration of the same path, in any letter case, replaces the
// earlier one.
void PageRegistry::addApi(const std::string& path, ApiPage page) { m_api[lowerAscii(path)] = std::move(page); }
void PageRegistry::addWeb(const std::string& path, WebPage page) { m_web[lowerAscii(path)] = std::move(page); }

const ApiPage* PageRegistry::api(const std::string& path) const {
    auto it = m_api.find(lowerAscii(path));
    return it == m_api.end() ? nullptr : &it->second;
}

const WebPage* PageRegistry::web(const std::string& path) const {
    const std::string key = lowerAscii(path);
    auto it = m_web.find(key);
    if (it != m_web.end()) return &it->second;
    // A page registered as "<prefix>*" answers every path below its prefix.
    const WebPage* best = nullptr;
    std::size_t bestLength = 0;
    for (const auto& [registered, page] : m_web) {
        if (registered.empty() || registered.back() != '*') continue;
        const std::size_t length = registered.size() - 1;
        if (length > bestLength && key.size() > length && key.compare(0, length, registered, 0, length) == 0) {
            best = &page;
            bestLength = length;
        }
    }
    return best;
}

// One listener: a server on 127.0.0.1 (plain HTTP, or TLS with the options'
// certificate) with its own workers and accept thread.
struct Endpoint {
    // owned must stay declared before server, which is bound to the object it points to. The
    // reference cannot be rebound, so listen() replaces whole Endpoints, not just their servers.
    std::unique_ptr<httplib::Server> owned = std::make_unique<httplib::Server>();
    httplib::Server& server = *owned;
    std::thread thread;
    int port = 0;
    int listenFd = -1;

    Endpoint() = default;
    explicit Endpoint(std::unique_ptr<httplib::Server> tlsServer) : owned(std::move(tlsServer)), server(*owned) {}
};

// Members are destroyed from last to first, so both servers go before the dispatcher that their
// handlers point to. stopMutex guards stopping and delayRound; running is atomic because it is
// read without a lock.
struct Service::Impl {
    PageRegistry pages;
    ControlPages controls;
    std::unique_ptr<Dispatcher> dispatcher;
    std::unique_ptr<Endpoint> working = std::make_unique<Endpoint>();
    std::unique_ptr<Endpoint> webapp = std::make_unique<Endpoint>();
    std::atomic<bool> running{false};
    std::mutex stopMutex;
    std::condition_variable stopCv;
    bool stopping = false;
    std::uint64_t delayRound = 0;  // under stopMutex
};

Service::Service() : m_impl(std::make_unique<Impl>()) {}

// stop() has to join the accept threads before the members go, since destroying a joinable
// std::thread ends the program.
Service::~Service() { stop(); }

// True when the full time passed, false when stop() cut it short or had already begun. endDelays()
// wakes it too, but the condition is then still false and the wait goes on.
bool Service::pause(std::int64_t ms) {
    std::unique_lock lock(m_impl->stopMutex);
    return !m_impl->stopCv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_impl->stopping; });
}

// The round is a value read earlier from delayRound(). If endDelays() ran since, the numbers
// differ and the wait ends at once, so no wake-up is lost: with the count at 5, a delay holding 4
// ends and one holding 5 waits. A delay ended that way still returns true; only a stop gives
// false.
bool Service::delay(std::int64_t ms, std::uint64_t round) {
    std::unique_lock lock(m_impl->stopMutex);
    m_impl->stopCv.wait_for(lock, std::chrono::milliseconds(ms),
                            [&] { return m_impl->stopping || m_impl->delayRound != round; });
    return !m_impl->stopping;
}

std::uint64_t Service::delayRound() const {
    std::lock_guard lock(m_impl->stopMutex);
    return m_impl->delayRound;
}

void Service::endDelays() {
    {
        std::lock_guard lock(m_impl->stopMutex);
        ++m_impl->delayRound;
    }
    m_impl->stopCv.notify_all();
}

void Service::addPages(std::function<void(PageRegistry&)> registrar) { m_extraPages.push_back(std::move(registrar)); }

bool Service::start(const ServiceOptions& options, std::string* error) {
    if (running()) return true;
    m_options = options;
    if (!m_store.open(options.dataDir, error)) return false;
    // The seed's folders keep the times it gives them; from then on folder
    // times follow changes below them, as the service's do.
    setFolderTimesFollow(false);
    if (!m_store.hasUsers() && !options.seedFile.empty()) {
        if (!loadSeed(m_store, options.seedFile, options.pbkdf2Iterations, error)) return false;
    }
    setFolderTimesFollow(true);
    m_parts.open(options.dataDir);
    m_seedSettings = readSeedSettings(options.seedFile);

    Impl& d = *m_impl;
    d.pages = PageRegistry();
    d.controls.clear();
    registerSessionPages(d.pages);
    registerAccountPages(d.pages);
    registerFolderPages(d.pages);
    registerTransferPages(d.pages);
    registerFileOpPages(d.pages);
    registerSharePages(d.pages);
    registerContactPages(d.pages);
    registerSearchPages(d.pages);
    registerLockPages(d.pages);
    registerWebPages(d.pages);
    // These run after the built-in pages, so a registrar can replace one of them by registering
    // its path again.
    for (const auto& registrar : m_extraPages) registrar(d.pages);
    registerControlPages(*this, d.controls);
    registerTransferControls(*this, d.controls);
    registerOperationControls(*this, d.controls);
    d.dispatcher = std::make_unique<Dispatcher>(*this, d.pages, d.controls);
    return listen(error);
}

// Both ports are bound before either accept thread starts, so a port already in use fails the call
// with no thread running. The dispatcher must exist by now, because the handlers capture its raw
// pointer.
bool Service::listen(std::string* error) {
    Impl& d = *m_impl;
    const int threads = std::max(32, m_options.threads);
    const auto configure = [&](Endpoint& e, Listener which) {
        e.server.new_task_queue = [threads] {
            return new GrowingPool(static_cast<std::size_t>(threads), kMostWorkers);
        };
        // Small replies on kept-alive connections must not wait for the
        // peer's delayed acknowledgement.
        e.server.set_tcp_nodelay(true);
        // The listening socket, kept to widen its backlog once bound (the
        // library's own is 5: a crowd of peers would wait for SYN retries).
        e.server.set_socket_options([fd = &e.listenFd](socket_t sock) {
            // This callback takes the place of the library's default one, so address reuse is
            // requested here; it lets a restart bind a port whose old connections are still in
            // TIME_WAIT.
            int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            *fd = sock;
        });
        e.server.set_keep_alive_max_count(100000);
        e.server.set_keep_alive_timeout(std::max(1, m_options.keepAliveSeconds));
        e.server.set_read_timeout(std::max(1, m_options.readTimeoutSeconds), 0);
        e.server.set_write_timeout(std::max(1, m_options.writeTimeoutSeconds), 0);
        Dispatcher* dispatcher = d.dispatcher.get();
        e.server.set_pre_routing_handler([dispatcher, which](const httplib::Request& req, httplib::Response& res) {
            return dispatcher->preRouting(which, req, res);
        });
        // The sink reads a body of any size as it arrives and keeps nothing:
        // not a page of the service, not logged.
        e.server.Post("/__emulator/sink",
                      [this](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
                          std::uint64_t n = 0;
                          reader([&n](const char*, std::size_t length) {
                              n += length;
                              return true;
                          });
                          m_sinkBytes += n;
                          res.set_content("<P>RETURN_STATUS=0</P>\r\n<P>RETURN_BYTES=" + std::to_string(n) + "</P>\r\n",
                                          "text/html; charset=utf-8");
                      });
        // A file placed by a test or a benchmark goes to disk as it arrives.
        e.server.Post("/__emulator/file/place",
                      [this](const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader& reader) { placeFileFromBody(*this, req, res, reader); });
        // Every other POST: its body read by the dispatcher (the sink, registered
        // first, is matched first).
        e.server.Post(R"(/.*)", [dispatcher, which](const httplib::Request& req, httplib::Response& res,
                                                    const httplib::ContentReader& reader) {
            dispatcher->handlePost(which, req, res, reader);
        });
        // The library routes HEAD requests to the GET handlers as well, so handle() gets both.
        e.server.Get(R"(/.*)", [dispatcher, which](const httplib::Request& req, httplib::Response& res) {
            dispatcher->handle(which, req, res);
        });
    };
    const auto bind = [&](Endpoint& e, int port, const char* what) {
        bool bound = false;
        if (port == 0) {
            // Port 0 lets the system pick a free port; e.port keeps the number it chose, which
            // port() and webPort() then report.
            e.port = e.server.bind_to_any_port("127.0.0.1");
            bound = e.port > 0;
        } else if (e.server.bind_to_port("127.0.0.1", port)) {
            e.port = port;
            bound = true;
        }
        if (bound) {
            if (e.listenFd >= 0) ::listen(e.listenFd, 1024);
            return true;
        }
        if (error) *error = std::string("cannot bind the ") + what + " on 127.0.0.1:" + std::to_string(port);
        return false;
    };
    // One file alone is enough to ask for TLS and then fails below, so half a setup never falls
    // back to plain HTTP.
    const bool tls = !m_options.tlsCertFile.empty() || !m_options.tlsKeyFile.empty();
    if (tls && (m_options.tlsCertFile.empty() || m_options.tlsKeyFile.empty())) {
        if (error) *error = "TLS needs both a certificate and a key file";
        return false;
    }
    const auto endpoint = [&]() -> std::unique_ptr<Endpoint> {
        if (!tls) return std::make_unique<Endpoint>();
        auto server = std::make_unique<httplib::SSLServer>(m_options.tlsCertFile.c_str(), m_options.tlsKeyFile.c_str());
        if (!server->is_valid()) return nullptr;
        return std::make_unique<Endpoint>(std::move(server));
    };
    d.working = endpoint();
    d.webapp = endpoint();
    if (!d.working || !d.webapp) {
        // Unbound endpoints are put back because port() and webPort() follow these pointers
        // without a null check; both then give 0.
        d.working = std::make_unique<Endpoint>();
        d.webapp = std::make_unique<Endpoint>();
        if (error) *error = "cannot read the TLS certificate or key";
        return false;
    }
    configure(*d.working, Listener::Working);
    configure(*d.webapp, Listener::WebApp);
    if (!bind(*d.working, m_options.port, "working host") ||
        !bind(*d.webapp, m_options.webPort, "web-application host"))
        return false;
    {
        // Cleared before any request can run: left over from an earlier stop(), it would make
        // pause() and delay() return false at once.
        std::lock_guard lock(d.stopMutex);
        d.stopping = false;
    }
    d.running = true;
    for (Endpoint* e : {d.working.get(), d.webapp.get()}) {
        e->thread = std::thread([e] { e->server.listen_after_bind(); });
        // The library ignores a stop that comes before its accept loop has
        // begun, and the loop would then wait for a connection for ever: start
        // returns only once the loop runs. The library offers no signal for
        // that moment.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!e->server.is_running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The order matters. Setting stopping first releases handlers asleep in pause() or delay(), as
// each accept loop joins its workers before it ends. Both servers are told to stop before either
// thread is joined, and the store closes last, when no worker is left to use it.
void Service::stop() {
    Impl& d = *m_impl;
    if (!d.running) return;
    {
        std::lock_guard lock(d.stopMutex);
        d.stopping = true;
    }
    d.stopCv.notify_all();
    for (Endpoint* e : {d.working.get(), d.webapp.get()}) e->server.stop();
    for (Endpoint* e : {d.working.get(), d.webapp.get()})
        if (e->thread.joinable()) e->thread.join();
    d.running = false;
    m_store.close();
}

bool Service::running() const { return m_impl->running; }
int Service::port() const { return m_impl->working->port; }
std::string Service::hostPort() const { return "127.0.0.1:" + std::to_string(port()); }
std::string Service::scheme() const { return usesTls() ? "https://" : "http://"; }
// The certificate alone decides, since listen() refuses one file without the other.
bool Service::usesTls() const { return !m_options.tlsCertFile.empty(); }
std::string Service::baseUrl() const { return scheme() + hostPort(); }
int Service::webPort() const { return m_impl->webapp->port; }
std::string Service::webHostPort() const { return "127.0.0.1:" + std::to_string(webPort()); }
std::string Service::webBaseUrl() const { return scheme() + webHostPort(); }

void Service::setFolderTimesFollow(bool on) {
    if (on)
        m_store.setFolderTimesFollow([this] { return m_clock.now(); });
    else
        m_store.setFolderTimesFollow({});
}

bool Service::reset(std::string* error) {
    setFolderTimesFollow(false);
    m_controls.reset();
    m_transfers.reset();
    m_jobs.reset();
    m_clock.resetOffset();
    m_parts.removeAll();
    // What the drop box received goes with the catalogue.
    std::error_code ec;
    std::filesystem::remove_all(dropboxRoot(*this), ec);
    // Held over both the wipe and the seeding, so that others who take this lock do not see the
    // catalogue between the two.
    auto lock = m_store.lock();
    if (!m_store.wipe()) {
        if (error) *error = "cannot empty the catalogue";
        return false;
    }
    if (!m_options.seedFile.empty() && !loadSeed(m_store, m_options.seedFile, m_options.pbkdf2Iterations, error))
        return false;
    setFolderTimesFollow(true);
    return true;
}

bool Service::setAccount(const std::string& userName, const AccountSettings& a) {
    auto lock = m_store.lock();
    auto u = m_store.userByNameOrEmail(userName);
    if (!u) return false;
    // Starts from the present override, so settings not given in this call keep their earlier
    // values.
    AccountOverride o = m_controls.accountOverride(u->id).value_or(AccountOverride{});
    if (a.maxSpace) u->maxSpace = *a.maxSpace;
    // Kept as a difference, so later uploads and deletions still count: asking for 500 with 300
    // stored gives an offset of 200, and 50 more stored bytes make usedSpace() report 550.
    if (a.usedSpace) o.usedSpaceOffset = *a.usedSpace - m_store.usedSpace(u->id);
    if (a.maxDownloadBytes) o.maxDownloadBytes = *a.maxDownloadBytes;
    if (a.usedDownloadBytes) u->usedDownloadBytes = *a.usedDownloadBytes;
    if (a.cashBalance) u->cashBalance = *a.cashBalance;
    if (a.svcCouponBalance) u->svcCouponBalance = *a.svcCouponBalance;
    if (a.creditLine) u->creditLine = *a.creditLine;
    if (a.type) u->type = *a.type;
    if (!m_store.updateUser(*u) || !m_store.setAccountLimits(u->id, u->maxSpace, u->usedDownloadBytes)) return false;
    m_controls.setAccountOverride(u->id, o);
    return true;
}

std::int64_t Service::usedSpace(std::uint64_t userId) {
    const std::int64_t offset = m_controls.accountOverride(userId).value_or(AccountOverride{}).usedSpaceOffset;
    // A negative offset can outweigh what is stored: an offset of -200 with 150 bytes left would
    // give -50, which is reported as 0.
    return std::max<std::int64_t>(0, m_store.usedSpace(userId) + offset);
}

std::int64_t Service::maxDownloadBytes(const User& user) {
    const auto o = m_controls.accountOverride(user.id);
    // Presence is tested, not the value, so an override of 0 counts. Without one, MiB become
    // bytes: 5 << 20 is 5242880.
    if (o && o->maxDownloadBytes) return *o->maxDownloadBytes;
    return user.maxDownloadMiB << 20;
}

int Service::expireUserSessions(const std::string& userName, bool renewable) {
    auto u = m_store.userByNameOrEmail(userName);
    if (!u) return 0;
    return m_store.setUserSessionsState(u->id, renewable ? SessionState::Renewable : SessionState::Gone);
}

// The session is looked up first so that an unknown id gives false and not a silent success;
// passTwoFactor() does the same.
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
