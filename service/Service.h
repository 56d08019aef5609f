#pragma once
// The service emulator: an HTTP server on 127.0.0.1 that answers the
// service's pages from its own catalogue (Store), with test controls
// (Controls) under "/__emulator/".
#include "Controls.h"
#include "Store.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmora {

struct ServiceOptions {
    std::string dataDir;            // created when missing
    std::string seedFile;           // loaded when the data folder holds no users yet (and by reset)
    int port = 0;                   // 0: a free port
    int threads = 64;               // workers; parallel transfer ranges need many
    int pbkdf2Iterations = 100000;  // for passwords stored from the seed
    int sessionTimeoutMinutes = 480;
    // How long an idle kept-alive connection stays open. Stopping the service
    // waits for idle connections to time out, so tests use a short one.
    int keepAliveSeconds = 5;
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
// Fills an empty store from a seed file.
bool loadSeed(Store& store, const std::string& seedFile, int iterations, std::string* error);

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
    std::string hostPort() const;  // "127.0.0.1:PORT"
    std::string baseUrl() const;   // "http://127.0.0.1:PORT"
    const ServiceOptions& options() const { return m_options; }

    Controls& controls() { return m_controls; }
    Store& store() { return m_store; }

    // Test controls beyond the log and faults.
    bool reset(std::string* error = nullptr);  // controls cleared, data rebuilt from the seed
    int expireUserSessions(const std::string& userName, bool renewable);
    bool expireSession(const std::string& sessionId, bool renewable);
    bool revokeDevices(const std::string& userName);
    bool passTwoFactor(const std::string& sessionId);

    // Waits up to `ms` unless the service stops first; false when stopping.
    bool pause(std::int64_t ms);

    struct Impl;

private:
    ServiceOptions m_options;
    Controls m_controls;
    Store m_store;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace velmora
