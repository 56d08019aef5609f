// API round trips per second on loopback, on 1 and 8 threads: the client's
// whole road of a call (GetAccountBalance: the address with the
// web-application host and the source fragment, the settings it reads, the
// session gate, a pooled handle, the reply decoded and read) against a loop of
// libcurl easy calls, one kept handle per thread, posting the same address and
// body and taking the same reply. The service emulator answers in a child
// process. A second baseline by CPU time: the same loop reading each reply
// into a balance, the simplest fast way (decodeBalance).
#include "BenchBundle.h"
#include "BenchEmulator.h"

#include <AccountBalance.h>
#include <TestHome.h>
#include <TransferApiUtil.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QTemporaryDir>
#include <QTimeZone>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <ctime>
#include <functional>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr int kPerThread = 200;  // calls of each thread in one timed slice
const QString kBalancePage = QStringLiteral("/api/secure/accountBalance.aspx?sesID=%@&action=refresh");
const QString kUserAgent = QStringLiteral("Velmora bench agent");

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Runs `once` perThread times on each of `threads` threads (slot = the
// thread's index); the work done and the wall time (or, with `cpu`, the CPU
// time the calling threads spent, summed), or a failure. The CPU time covers
// the calls' own threads: the client's calls run on the calling thread.
vlmbench::Sample runThreads(int threads, const std::function<bool(int)>& once, bool cpu = false) {
    std::atomic<int> failures{0};
    std::vector<std::thread> running;
    std::vector<double> cpuSeconds(size_t(threads), 0.0);
    const vlmbench::Clock::time_point t0 = vlmbench::Clock::now();
    for (int slot = 0; slot < threads; ++slot) {
        running.emplace_back([&, slot] {
            const double c0 = threadCpuSeconds();
            for (int i = 0; i < kPerThread; ++i)
                if (!once(slot)) ++failures;
            cpuSeconds[size_t(slot)] = threadCpuSeconds() - c0;
        });
    }
    for (std::thread& t : running) t.join();
    const double seconds = vlmbench::secondsBetween(t0, vlmbench::Clock::now());
    if (failures.load() > 0) {
        std::fprintf(stderr, "%d calls failed\n", failures.load());
        return {-1, {}};
    }
    double cpuTotal = 0;
    for (double c : cpuSeconds) cpuTotal += c;
    return {double(threads) * kPerThread, cpu ? cpuTotal : seconds};
}

// The session switches the balance page also carries.
struct BalanceSwitches {
    bool showHidden = false;
    bool keepVersions = false;
    bool deleteToTrash = false;
    quint64 versionCount = 0;
};

quint64 plainNumber(std::string_view v) {
    quint64 n = 0;
    std::from_chars(v.data(), v.data() + v.size(), n);
    return n;
}

double plainDecimal(std::string_view v) {
    double d = 0;
    std::from_chars(v.data(), v.data() + v.size(), d);
    return d;
}

// "MM/dd/yyyy HH:mm:ss", the service's date, in UTC.
QDateTime plainDate(std::string_view v) {
    if (v.size() != 19) return QDateTime();
    const auto at = [v](size_t i, size_t n) { return int(plainNumber(v.substr(i, n))); };
    return QDateTime(QDate(at(6, 4), at(0, 2), at(3, 2)), QTime(at(11, 2), at(14, 2), at(17, 2)), QTimeZone::utc());
}

// The simplest fast reading of the balance page: one pass over the reply's
// bytes, each element's key matched by its text, its value converted where
// it lies (no copies but the texts the record keeps). The same 25 fields the
// client's call fills, the four switches beside them; false unless the status
// is 0.
bool decodeBalance(const QByteArray& reply, AccountBalance& b, BalanceSwitches& s) {
    const std::string_view text(reply.constData(), size_t(reply.size()));
    bool ok = false;
    for (size_t open = text.find("<P>"); open != std::string_view::npos; open = text.find("<P>", open)) {
        const size_t key = open + 3;
        const size_t equals = text.find('=', key);
        const size_t close = equals == std::string_view::npos ? equals : text.find("</P>", equals);
        if (close == std::string_view::npos) break;
        const std::string_view k = text.substr(key, equals - key);
        const std::string_view v = text.substr(equals + 1, close - equals - 1);
        const auto str = [v] { return QString::fromUtf8(v.data(), qsizetype(v.size())); };
        const auto flag = [v] {
            const char c = v.empty() ? '0' : v[0];
            return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
        };
        if (k == "RETURN_STATUS")
            ok = v == "0";
        else if (k == "RETURN_MAXSPACE")
            b.setMaxSpace(plainNumber(v));
        else if (k == "RETURN_FILESPACEUSED")
            b.setFileSpaceUsed(plainNumber(v));
        else if (k == "RETURN_MSGSPACEUSED")
            b.setMsgSpaceUsed(plainNumber(v));
        else if (k == "RETURN_MAXDOWNLOADBYTES")
            b.setMaxDownloadBytes(plainNumber(v));
        else if (k == "RETURN_USEDDOWNLOADBYTES")
            b.setDownloadBytesUsed(plainNumber(v));
        else if (k == "RETURN_LASTLOGONDATE")
            b.setLastLogonDate(plainDate(v));
        else if (k == "RETURN_TOTALLOGONTIMES")
            b.setLogonTimes(plainNumber(v));
        else if (k == "RETURN_TOTALSHARELOGONTIMES")
            b.setShareLogonTimes(plainNumber(v));
        else if (k == "RETURN_TOTALFILES")
            b.setNumFiles(plainNumber(v));
        else if (k == "RETURN_TOTALMSGS")
            b.setNumEmails(plainNumber(v));
        else if (k == "RETURN_TOTALPOINTS")
            b.setPoints(plainNumber(v));
        else if (k == "RETURN_CASHBALANCE")
            b.setCashBalance(plainDecimal(v));
        else if (k == "RETURN_SVCCOUPONBALANCE")
            b.setSvcCouponBalance(plainDecimal(v));
        else if (k == "RETURN_PRODCOUPONBALANCE")
            b.setProdCouponBalance(plainDecimal(v));
        else if (k == "RETURN_CREDITLINE")
            b.setCreditLine(plainDecimal(v));
        else if (k == "RETURN_MAXSUBITEMS")
            b.setLimitUploadNumber(quint64(std::max(0.0, plainDecimal(v))));
        else if (k == "RETURN_USERTYPE")
            b.setUserType(str());
        else if (k == "RETURN_MAXSPACE_DESCR")
            b.setStrMaxSpaceDescr(str());
        else if (k == "RETURN_USEDMAXSPACE_DESCR")
            b.setStrUseMaxSpaceDescr(str());
        else if (k == "RETURN_MAXDOWNLOADBYTES_DESCR")
            b.setStrMaxDownloadBytesDescr(str());
        else if (k == "RETURN_USEDDOWNLOADBYTES_DESCR")
            b.setStrUseMaxDownloadBytesDescr(str());
        else if (k == "RETURN_SHOWHIDDENITEM")
            s.showHidden = flag();
        else if (k == "RETURN_KEEPFILEVERSION")
            s.keepVersions = flag();
        else if (k == "RETURN_DELETEFILETOTRASHFOLDER")
            s.deleteToTrash = flag();
        else if (k == "RETURN_FILEVERSIONNUM")
            s.versionCount = plainNumber(v);
        open = close + 4;
    }
    return ok;
}

// One kept easy handle per thread, set up once with the client's request.
class CurlLoop {
public:
    CurlLoop(int slots, const QByteArray& url, const QByteArray& body) : m_url(url), m_body(body) {
        m_headers = curl_slist_append(m_headers, ("User-Agent: " + kUserAgent).toUtf8().constData());
        m_headers = curl_slist_append(m_headers, "Expect:");
        for (int i = 0; i < slots; ++i) {
            Slot slot;
            slot.handle = curl_easy_init();
            curl_easy_setopt(slot.handle, CURLOPT_URL, m_url.constData());
            curl_easy_setopt(slot.handle, CURLOPT_POST, 1L);
            curl_easy_setopt(slot.handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_body.size()));
            curl_easy_setopt(slot.handle, CURLOPT_POSTFIELDS, m_body.constData());
            curl_easy_setopt(slot.handle, CURLOPT_HTTPHEADER, m_headers);
            curl_easy_setopt(slot.handle, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(slot.handle, CURLOPT_WRITEFUNCTION, &CurlLoop::write);
            m_slots.push_back(std::move(slot));
        }
        for (Slot& slot : m_slots) curl_easy_setopt(slot.handle, CURLOPT_WRITEDATA, &slot.reply);
    }
    ~CurlLoop() {
        for (Slot& slot : m_slots) curl_easy_cleanup(slot.handle);
        curl_slist_free_all(m_headers);
    }
    bool once(int slot) {
        Slot& s = m_slots[size_t(slot)];
        s.reply.clear();
        long http = 0;
        if (curl_easy_perform(s.handle) != CURLE_OK) return false;
        curl_easy_getinfo(s.handle, CURLINFO_RESPONSE_CODE, &http);
        return http == 200 && s.reply.contains("<P>RETURN_STATUS=0</P>");
    }
    // The same request, its reply then read into a balance (decodeBalance).
    bool onceDecoded(int slot) {
        Slot& s = m_slots[size_t(slot)];
        s.reply.clear();
        long http = 0;
        if (curl_easy_perform(s.handle) != CURLE_OK) return false;
        curl_easy_getinfo(s.handle, CURLINFO_RESPONSE_CODE, &http);
        AccountBalance balance;
        BalanceSwitches switches;
        return http == 200 && decodeBalance(s.reply, balance, switches) && balance.maxSpace() > 0;
    }

private:
    struct Slot {
        CURL* handle = nullptr;
        QByteArray reply;
    };
    static size_t write(char* ptr, size_t size, size_t n, void* userdata) {
        static_cast<QByteArray*>(userdata)->append(ptr, qsizetype(size * n));
        return size * n;
    }
    QByteArray m_url;
    QByteArray m_body;
    curl_slist* m_headers = nullptr;
    std::vector<Slot> m_slots;
};

}  // namespace

int main(int argc, char** argv) {
    const vlmbench::Options options = vlmbench::parseOptions(argc, argv);
    QTemporaryDir data;
    // Started before any thread of ours.
    const vlmbench::EmulatorChild emulator = vlmbench::startEmulatorChild(data.path().toStdString());
    if (emulator.pid < 0) return 1;
    const auto stopEmulator = [&emulator] { emulator.stop(); };

    QCoreApplication app(argc, argv);
    vlmtest::TestHome home;
    vlmtest::FixtureBundle bundle;
    if (!vlmbench::useShippedBundle(bundle)) {
        stopEmulator();
        return 1;
    }
    const QString host = QStringLiteral("127.0.0.1:%1").arg(emulator.working);
    bundle.updateSettings({{"Host1", host}, {"Host2", host}});
    vlmbench::pointClientAt(host);
    TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    api.setUserAgent(kUserAgent);
    api.setUniqueIdentifierOfDevice(QStringLiteral("bench-device"));
    const auto user = vlmbench::seedUser("normal");
    if (TransferApiUtil::Logon(user.first, user.second) != 0) {
        std::fprintf(stderr, "logon failed\n");
        stopEmulator();
        return 1;
    }

    // The address and body the client sends for the balance.
    const QString address =
        TransferApiUtil::GetFullURLWithSubURL(kBalancePage).replace(QStringLiteral("%@"), api.sessionID());
    const qsizetype mark = address.indexOf(QLatin1Char('?'));
    const QByteArray url = (address.left(mark) + QStringLiteral("?sesID=") + api.sessionID()).toUtf8();
    const QByteArray body = address.mid(mark + 1).toUtf8();

    vlmbench::printHeader("API round trips per second (account balance) against a libcurl easy loop", options,
                          "rounds, the sides taking turns of 200 calls a thread within each, each side at least %1 s "
                          "a round after a warm-up");
    // --threads N: that count alone.
    std::vector<int> counts{1, 8};
    if (const qsizetype at = options.rest.indexOf(QStringLiteral("--threads")); at >= 0 && at + 1 < options.rest.size())
        counts = {std::max(1, options.rest.at(at + 1).toInt())};
    for (int threads : counts) {
        CurlLoop loop(threads, url, body);
        // Our call, on every thread; byCpu: timed by the calling threads' CPU.
        const auto ours = [threads](bool byCpu) {
            return runThreads(
                threads,
                [](int) {
                    AccountBalance balance;
                    return TransferApiUtil::GetAccountBalance(balance) == 0;
                },
                byCpu);
        };
        const vlmbench::Comparison c = vlmbench::compareInTurns(
            options, [&ours] { return ours(false); },
            [threads, &loop] { return runThreads(threads, [&loop](int slot) { return loop.once(slot); }); });
        const QByteArray what = QByteArray::number(threads) + (threads == 1 ? " thread" : " threads");
        vlmbench::printComparison(what.constData(), c, vlmbench::Reading::Speed, 1.0, "calls/s");
        // The same calls by the CPU time of the calling threads: steadier than
        // the wall clock on a shared machine (calls per CPU second; the cost
        // of a call is its inverse).
        const vlmbench::Comparison cpu = vlmbench::compareInTurns(
            options, [&ours] { return ours(true); },
            [threads, &loop] {
                return runThreads(
                    threads, [&loop](int slot) { return loop.once(slot); }, true);
            });
        vlmbench::printComparison((what + ", CPU").constData(), cpu, vlmbench::Reading::Speed, 1.0, "calls per CPU s");
        // A second baseline: the loop that also reads the reply into a
        // balance, the work our call does beyond the request (the line above
        // stays the aim's baseline).
        const vlmbench::Comparison decoded = vlmbench::compareInTurns(
            options, [&ours] { return ours(true); },
            [threads, &loop] {
                return runThreads(
                    threads, [&loop](int slot) { return loop.onceDecoded(slot); }, true);
            });
        vlmbench::printComparison((what + ", CPU, loop with decode").constData(), decoded, vlmbench::Reading::Speed,
                                  1.0, "calls per CPU s");
    }
    vlmbench::printFooter();
    stopEmulator();
    // Pooled connections stay open for the life of the process.
    std::_Exit(0);
}
