#pragma once
// Test switches of the transfer pages (downloads from /file/DF.aspx, uploads
// to the upload pages), beside the per-page faults of Controls. Thread-safe;
// everything off after reset().
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace velmora {

// How one download stream is shaped, taken (and counted) per DF request.
struct DownloadPlan {
    std::int64_t splitHeaderAt = -1;     // the stream's first write holds this many header bytes, -1: not split
    int splitPauseMs = 0;                // the wait between the two writes
    bool clamp = false;                  // FILELENGTH = what the file holds from startByte, not an error
    std::int64_t shortAfter = -1;        // the reply ends (cleanly) after this many payload bytes, -1: whole
    bool http500 = false;                // HTTP 500 with the stream as its body
    bool unreadable = false;             // the reply of stored bytes that cannot be read
    std::int64_t unreadableLength = -1;  // ... naming this FILELENGTH, -1: none
};

// A forced reply of an upload page: a status, or no RETURN_STATUS at all.
struct ForcedUpload {
    std::optional<int> status;  // nullopt: a reply without RETURN_STATUS
};

class TransferSwitches {
public:
    // Downloads. `times` counts the DF requests a switch still applies to; -1: until cleared.
    void splitHeaderAt(std::int64_t bytes, int pauseMs, int times);
    void setClamp(bool on);
    void shortenStreams(std::int64_t payloadBytes, int times);
    // The n-th DF request from now (1 = the next) answers HTTP 500 with a sound stream.
    void http500OnRequest(int n);
    // The next `times` DF requests (-1: until cleared, 0: off) get the reply
    // of stored bytes that cannot be read, naming FILELENGTH = `length` when
    // it is 0 or more.
    void unreadableDownloads(int times, std::int64_t length);
    DownloadPlan takeDownloadPlan();

    // Uploads: the next `count` requests to the page (-1: every one) get only
    // this reply, and the page does nothing. `page` is compared without regard to case.
    void forceUploadReply(const std::string& page, ForcedUpload reply, int count);
    std::optional<ForcedUpload> takeForcedUpload(const std::string& page);

    // 74: previousModifyTime given and more than 2 s away from the stored file's time.
    void setConflictMode(bool on);
    bool conflictMode() const;
    // 24: a first part whose magicCode and fileSize match the stored file.
    void setSameFileMode(bool on);
    bool sameFileMode() const;
    // The magicCode of a finished upload is checked (on by default).
    void setMagicCheck(bool on);
    bool magicCheck() const;
    // Each gzip part (compress=true) that inflates cleanly is also written,
    // as received, to <dir>/<offset>.gz (a part sent again replaces it), so
    // that a test can read the parts with other tools. Empty: off.
    void setKeepGzipParts(const std::string& dir);
    std::string keepGzipParts() const;

    void reset();

private:
    mutable std::mutex m_mutex;
    std::int64_t m_splitAt = -1;
    int m_splitPauseMs = 0;
    int m_splitTimes = 0;
    bool m_clamp = false;
    std::int64_t m_shortAfter = -1;
    int m_shortTimes = 0;
    int m_http500In = 0;  // 0: off; else the DF requests until it (1 = the next)
    int m_unreadableTimes = 0;
    std::int64_t m_unreadableLength = -1;
    struct Forced {
        ForcedUpload reply;
        int count = 0;
    };
    std::map<std::string, Forced> m_forced;  // key: lower-case page
    bool m_conflict = false;
    bool m_sameFile = false;
    bool m_magicCheck = true;
    std::string m_keepGzipParts;
};

}  // namespace velmora
