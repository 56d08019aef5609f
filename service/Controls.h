#pragma once
// Test controls of the emulator: the request log and the faults injected per
// page. Thread-safe; shared by the HTTP workers and the in-process fixture.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

// One request as it arrived (API and web pages; control pages are not logged).
// Only the head of a body is kept: the log must not grow with upload sizes.
struct LoggedRequest {
    std::uint64_t seq = 0;
    std::string listener;  // "working" (settings, redirect) or "webapp" (every other page)
    std::string method;
    std::string path;   // as sent, without the query
    std::string query;  // raw text after the first "?", "" when none
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;                     // the body's first kMaxLoggedBody bytes
    std::uint64_t bodySize = 0;           // the full body size
    std::string bodySha256;               // of the full body, lower-case hex ("" when digests are off)
    std::string sessionId;                // the session id the emulator took (URL first, else body)
    std::vector<std::string> violations;  // breaches of the wire's rules, empty for a sound request
};

// A breach of the wire's rules, as listed by Controls::violations().
struct Violation {
    std::uint64_t seq = 0;  // of the logged request
    std::string method;
    std::string path;
    std::string reason;
};

// Faults of one page (or of every page, key "*"). A field left at its default
// does nothing. `times` counts the requests the fault still applies to; -1
// means until cleared. A forced status has its own counter.
struct PageFault {
    int delayMs = 0;                     // wait before answering
    bool http500 = false;                // answer HTTP 500 with an error text
    bool http500WithStatusZero = false;  // ... whose body is "<P>RETURN_STATUS=0</P>"
    bool errorPageRedirect = false;      // answer 302 to "/errorpage.aspx?aspxerrorpath=<page>"
    std::optional<int> forcedStatus;     // answer only RETURN_STATUS=<n> (the page does nothing)
    int forcedStatusCount = 1;           // how many requests get the forced status
    std::string statusText;              // answer only RETURN_STATUS=<text>, a status that is no number ("": none)
    std::int64_t cutAfterBytes = -1;     // close the connection after this many body bytes
    std::int64_t bytesPerSecond = 0;     // bandwidth cap of the reply body, 0 = none
    int times = -1;
};

// An account's quotas as a test sets them beyond what the seed can say (the
// seed gives quotas in MiB): fields left empty keep the catalogue's values.
struct AccountSettings {
    std::optional<std::int64_t> maxSpace;          // bytes
    std::optional<std::int64_t> usedSpace;         // bytes shown used now; later uploads add to it
    std::optional<std::int64_t> maxDownloadBytes;  // bytes; the download page refuses beyond it (16)
    std::optional<std::int64_t> usedDownloadBytes;
    std::optional<double> cashBalance;
    std::optional<double> svcCouponBalance;
    std::optional<double> creditLine;
    std::optional<std::string> type;  // account type letter
};

// What the pages add to the catalogue's account values.
struct AccountOverride {
    std::int64_t usedSpaceOffset = 0;              // added to the stored files' sizes
    std::optional<std::int64_t> maxDownloadBytes;  // in bytes, over the user's MiB value
};

// What the dispatcher does to one request, taken (and counted) from the faults.
struct FaultPlan {
    int delayMs = 0;
    bool http500 = false;
    bool http500WithStatusZero = false;
    bool errorPageRedirect = false;
    std::optional<int> forcedStatus;
    std::string statusText;
    std::int64_t cutAfterBytes = -1;
    std::int64_t bytesPerSecond = 0;
};

class Controls {
public:
    static constexpr std::size_t kMaxLoggedBody = 4096;
    static constexpr std::size_t kMaxLogEntries = 20000;
    static constexpr std::size_t kMaxViolations = 10000;

    // Request log. Clearing it clears the violations too. Returns the entry's seq.
    std::uint64_t logRequest(LoggedRequest entry);
    // A breach found by the page itself (one that needs the catalogue to see),
    // added to the logged request `seq` and to the violations.
    void addViolation(std::uint64_t seq, const std::string& method, const std::string& path, const std::string& reason);
    std::vector<LoggedRequest> requests() const;
    void clearRequests();
    // Waits until the log holds `count` requests of the page (compared without
    // regard to case): a test waits on what arrived, not on the clock.
    void waitForRequests(const std::string& page, std::size_t count) const;
    // Every breach of the wire since the log was last cleared, in arrival order
    // (kept even when their requests have left the log).
    std::vector<Violation> violations() const;

    // Faults. Pages are compared without regard to case; "*" is every page.
    // A fault with a path applies only to requests of the page that name
    // that item (parentPath, folderPath, filePath or path; ASCII case
    // ignored) and wins over the page's own fault; clearing a page clears
    // its path faults too.
    void setFault(const std::string& page, const PageFault& fault);
    void setFault(const std::string& page, const std::string& path, const PageFault& fault);
    void clearFault(const std::string& page);
    void clearFaults();
    // Takes the fault plan for one request to `page` (naming the item
    // `itemPath`, "" for none) and counts it down.
    FaultPlan takePlan(const std::string& page, const std::string& itemPath = std::string());

    // Compress every API reply (not only those that asked for it).
    void setCompressAll(bool on);
    bool compressAll() const;
    // Use gzip instead of length + zlib for compressed replies.
    void setGzipCompression(bool on);
    bool gzipCompression() const;

    // Overrides of values of the settings page (key -> value), e.g. RETURN_GZIP=0.
    void overrideSetting(const std::string& key, const std::string& value);
    void clearSettingOverrides();
    std::map<std::string, std::string> settingOverrides() const;

    // The log keeps the SHA-256 of each whole body (on; benchmarks turn it off:
    // it costs about as much as storing an upload's bytes).
    void setBodyDigests(bool on);
    bool bodyDigests() const;

    // Listings carry extra keys between the fourteen of each item.
    void setListingExtraKeys(bool on);
    bool listingExtraKeys() const;

    // The session answers `requests` more requests, then is expired (renewable
    // or gone) before the next one is served.
    void expireSessionAfter(const std::string& sessionId, int requests, bool renewable);
    // Counts one request of the session; true (with the mode) when it must expire now.
    bool takeSessionUse(const std::string& sessionId, bool* renewable);

    // Requests of a page being served at once: a request counts from the
    // moment it is logged (its body read) until its reply is handed back.
    // The peak per page is kept until the log is cleared.
    void enterRequest(const std::string& page);
    void leaveRequest(const std::string& page);
    int peakConcurrent(const std::string& page) const;

    // Account overrides by customer id (setAccount of the service).
    void setAccountOverride(std::uint64_t userId, const AccountOverride& value);
    std::optional<AccountOverride> accountOverride(std::uint64_t userId) const;

    // Everything back to the start: empty log, no faults, no overrides.
    void reset();

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_logged;
    std::deque<LoggedRequest> m_log;
    std::vector<Violation> m_violations;
    std::uint64_t m_seq = 0;
    bool m_listingExtraKeys = false;
    bool m_bodyDigests = true;
    struct Countdown {
        int left = 0;
        bool renewable = true;
    };
    std::map<std::string, Countdown> m_countdowns;
    std::map<std::string, PageFault> m_faults;  // key: lower-case page or "*"
    // key: lower-case page, then lower-case item path
    std::map<std::pair<std::string, std::string>, PageFault> m_pathFaults;
    bool m_compressAll = false;
    bool m_gzip = false;
    std::map<std::string, std::string> m_settings;
    struct Concurrency {
        int now = 0;
        int peak = 0;
    };
    std::map<std::string, Concurrency> m_concurrency;  // key: lower-case page
    std::map<std::uint64_t, AccountOverride> m_accounts;
};

std::string lowerAscii(std::string s);

}  // namespace velmora
