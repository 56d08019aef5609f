#pragma once
// What the requests of one download share: made by DownloadFile, handed to
// each request and range through the transfer records.
//
// - The prompts of a download are one at a time: the download-quota prompt
//   that a piece may raise and the paid-content prompts after a request
//   (EndDownload) take promptLock, so ranges that cross a limit together
//   ask once, and once the user refused, the other ranges stop without
//   asking again.
// - The answer to each code's prompt is kept for the download: ranges that
//   met the same refusal together follow the one answer. A request retries
//   each code once (DownloadURL): refused again with it, it ends, so a
//   service that keeps refusing cannot make the download ask or retry for
//   ever.
// - The session's owner when the download began: requests built on range
//   threads compare it (a download never goes on under another account).
#include <QtGlobal>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>

class DownloadContext {
public:
    explicit DownloadContext(quint64 ownerEpoch) : m_ownerEpoch(ownerEpoch) {}
    DownloadContext(const DownloadContext&) = delete;
    DownloadContext& operator=(const DownloadContext&) = delete;

    quint64 ownerEpoch() const { return m_ownerEpoch; }

    std::mutex& promptLock() { return m_promptLock; }
    // Under promptLock: the retry decided for a code in this download, if any.
    std::optional<bool> decision(quint64 code) const {
        const auto it = m_decisions.find(code);
        return it == m_decisions.end() ? std::nullopt : std::optional<bool>(it->second);
    }
    void setDecision(quint64 code, bool retry) { m_decisions[code] = retry; }

    // The download quota's prompt, once per download: refused, every range
    // stops; agreed, the rest of the download goes on without asking again.
    bool quotaRefused() const { return m_quotaRefused.load(); }
    void setQuotaRefused() { m_quotaRefused.store(true); }
    bool quotaAgreed() const { return m_quotaAgreed.load(); }
    void setQuotaAgreed() { m_quotaAgreed.store(true); }

private:
    const quint64 m_ownerEpoch;
    std::mutex m_promptLock;
    std::map<quint64, bool> m_decisions;
    std::atomic<bool> m_quotaRefused{false};
    std::atomic<bool> m_quotaAgreed{false};
};
