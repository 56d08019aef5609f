#pragma once
// The service emulator: an HTTP server on 127.0.0.1 that answers the
// service's pages from its own catalogue (Store), with test controls
// (Controls) under "/__emulator/".
#include "Clock.h"
#include "Controls.h"
#include "Jobs.h"
#include "PartFiles.h"
#include "Store.h"
#include "TransferSwitches.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velmora {

struct ServiceOptions {
    std::string dataDir;            // created when missing
    std::string seedFile;           // loaded when the data folder holds no users yet (and by reset)
    int port = 0;                   // the working host (settings, redirect); 0: a free port
    int webPort = 0;                // the web-application host (every other page); 0: a free port
    int threads = 64;               // workers of each listener; parallel transfer ranges need many
    int pbkdf2Iterations = 100000;  // for passwords stored from the seed
    int sessionTimeoutMinutes = 480;
    // How long an idle kept-alive connection stays open. Stopping the service
    // waits for idle connections to time out, so tests use a short one.
    int keepAliveSeconds = 5;
    // How long a read from a peer may wait: a peer that stops in its headers
    // or body is answered 400 (or dropped) after this, so that stalled peers
    // cannot hold the workers.
    int readTimeoutSeconds = 5;
    int writeTimeoutSeconds = 60;
    // TLS on both listeners when set (PEM files; both or neither): the
    // addresses the service hands out (redirect, settings) then say https.
    std::string tlsCertFile;
    std::string tlsKeyFile;
};

// A user as the seed file gives it (password in the clear: the seed is test input).
struct SeedUser {
    std::string role;
    std::string name;
    std::string email;
    std::string password;
    std::string type;
    std::uint64_t customerId = 0;
    std::uint64_t parentId = 0;
    bool twoFactor = false;
};

// Reads the users of a seed file; empty on a bad file (with the reason in error).
std::vector<SeedUser> readSeedUsers(const std::string& seedFile, std::string* error = nullptr);
// Values of the settings page that the seed gives (key -> value).
std::map<std::string, std::string> readSeedSettings(const std::string& seedFile);
// Fills an empty store from a seed file.
bool loadSeed(Store& store, const std::string& seedFile, int iterations, std::string* error);
// The item at `path` ("/" or "\\" separated names as users see them) of the user's own storage.
std::optional<Item> seedItem(Store& store, std::uint64_t owner, const std::string& path);
// A lock of `holder` on the file at `path` of `owner`'s storage (the holder's
// when `owner` is empty), from `lockTime` for `seconds`.
bool seedLock(Store& store, const std::string& holder, const std::string& owner, const std::string& path,
              std::int64_t lockTime, std::int64_t seconds, const std::string& type, const std::string& scope,
              std::string* error);

class PageRegistry;

class Service {
public:
    Service();
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    bool start(const ServiceOptions& options, std::string* error);
    void stop();
    bool running() const;

    int port() const;
    std::string hostPort() const;  // "127.0.0.1:PORT" of the working host
    std::string baseUrl() const;   // "http://127.0.0.1:PORT" ("https://" with TLS)
    bool usesTls() const;
    int webPort() const;
    std::string webHostPort() const;  // the web-application host
    std::string webBaseUrl() const;
    const ServiceOptions& options() const { return m_options; }

    Controls& controls() { return m_controls; }
    Store& store() { return m_store; }
    Clock& clock() { return m_clock; }
    const std::map<std::string, std::string>& seedSettings() const { return m_seedSettings; }
    PartFiles& parts() { return m_parts; }
    TransferSwitches& transfers() { return m_transfers; }
    // Bytes of every body posted to the sink page "/__emulator/sink" (read,
    // counted and dropped: the baseline of upload benchmarks).
    std::uint64_t sinkBytes() const { return m_sinkBytes.load(); }
    Jobs& jobs() { return m_jobs; }

    // Page families beyond the built-in ones (tests, benchmarks); before start.
    void addPages(std::function<void(PageRegistry&)> registrar);

    // Test controls beyond the log and faults.
    bool reset(std::string* error = nullptr);  // controls cleared, data rebuilt from the seed
    // Folder times follow changes below them, on the service's clock, as the
    // service's do (on from the start and after a reset; the seed's own
    // times are kept). Off: a folder keeps its time whatever changes below.
    void setFolderTimesFollow(bool on);
    int expireUserSessions(const std::string& userName, bool renewable);
    bool expireSession(const std::string& sessionId, bool renewable);
    bool revokeDevices(const std::string& userName);
    bool passTwoFactor(const std::string& sessionId);
    // Quotas, balances and type of a user's account (false: no such user).
    bool setAccount(const std::string& userName, const AccountSettings& settings);
    // The account's used space and download allowance as the pages see them.
    std::int64_t usedSpace(std::uint64_t userId);
    std::int64_t maxDownloadBytes(const User& user);

    // Waits up to `ms` unless the service stops first; false when stopping.
    bool pause(std::int64_t ms);
    // A request's delay (the fault): as pause, and also ended by endDelays()
    // after `round` (delayRound() taken before the request was logged).
    bool delay(std::int64_t ms, std::uint64_t round);
    std::uint64_t delayRound() const;
    // Ends the delays of every request logged so far: they are answered now.
    // A test holds a reply for minutes and still ends its wait at once.
    void endDelays();

    struct Impl;

private:
    bool listen(std::string* error);
    std::string scheme() const;

    ServiceOptions m_options;
    Controls m_controls;
    Store m_store;
    Clock m_clock;
    PartFiles m_parts;
    TransferSwitches m_transfers;
    std::atomic<std::uint64_t> m_sinkBytes{0};
    Jobs m_jobs;
    std::vector<std::function<void(PageRegistry&)>> m_extraPages;
    std::map<std::string, std::string> m_seedSettings;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace velmora
