// The emulator as a strict and fast peer: breaches of the wire recorded as
// violations, the rate of kept-alive requests, peers that stall or crowd in,
// the clock and session controls, stream and multipart page kinds, the
// request log's bounded bodies, and form bodies too large to be forms.
#include <Multipart.h>
#include <Pages.h>
#include <Service.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <fstream>

#include <chrono>
#include <cstdio>
#include <thread>

#include <SanitizerReports.h>
#include "ServiceTestSupport.h"

using namespace svctest;

namespace {

// Paths without a query, so a case can append "?sesID=", leave it out or add fields to it. The
// request log is searched by this same bare path.
const char* const kBalance = "/api/secure/accountBalance.aspx";
const char* const kLogon = "/api/secure/ApiLogon.aspx";

// Gives a connected descriptor that the caller must close, or -1. A failed socket() needs no check
// of its own, because connect() on -1 fails too. The close-on-exec flag keeps these sockets out of
// the processes that the tests start.
int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Gives up silently when the peer has closed or reset. The tests judge a request by its reply, so
// a broken send shows up there as an empty or odd answer.
void sendAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // One send may take only part of the bytes, hence the loop from `done`. MSG_NOSIGNAL turns
        // a write to a closed peer into an error return; otherwise SIGPIPE would end the whole
        // test program.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// Reads until the peer closes or `timeoutMs` passes without data.
std::string readAll(int fd, int timeoutMs) {
    std::string out;
    char buf[16384];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The time-out counts from the last data and not from the start: each piece received
        // begins a new wait, so a slow but steady stream is read to its end. An empty result can
        // mean a close, an error or silence.
        if (::poll(&p, 1, timeoutMs) <= 0) break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // Zero is an orderly close and a negative value an error such as a reset. In both cases
        // what has arrived so far is kept.
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// One request written by hand, answered on a connection of its own.
std::string roundTrip(int port, const std::string& request, int timeoutMs = 3000) {
    // The answer ends when the peer closes, so a request should carry "Connection: close" as those
    // of formPost do. With a connection left open, readAll would sit out the full time-out after
    // the reply. No connection gives an empty string, which httpStatus reads as 0.
    const int fd = connectTo(port);
    if (fd < 0) return {};
    sendAll(fd, request);
    std::string out = readAll(fd, timeoutMs);
    ::close(fd);
    return out;
}

// Writes target and body exactly as given, without escaping, so that a case can send a malformed
// one. Just the length is worked out here, in bytes, which keeps the framing sound whatever the
// body holds.
std::string formPost(const std::string& target, const std::string& body,
                     const std::string& type = "application/x-www-form-urlencoded") {
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The prefix is nine characters long and atoi stops at the blank after the number: "HTTP/1.1 404
// Not Found" gives 404. An empty or foreign answer gives 0, which matches no real status.
int httpStatus(const std::string& response) {
    if (response.rfind("HTTP/1.1 ", 0) != 0) return 0;
    return std::atoi(response.c_str() + 9);
}

// Splits at the first blank line and undoes no chunking or compression: the tests compare the
// bytes as they came over the wire.
std::string bodyOf(const std::string& response) {
    const std::size_t at = response.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : response.substr(at + 4);
}

// Flattens the violations of every logged request for `path` into one list. It covers the whole
// log since the last clear, so a test that wants one request's violations has to clear the log
// first.
QStringList violationsOf(const vlmtest::Emulator& emu, const QString& path) {
    QStringList out;
    for (const auto& r : emu.requests(path)) out << r.violations;
    return out;
}

}  // namespace

// Each row of the table is sent against an empty log and looked up by its page. A sound row must
// leave nothing and succeed; a faulty one must leave its reason, and leave it under its own page
// alone.
TEST(Strictness, HandMadeRequestsLeaveTheViolationTheyShould) {
    vlmtest::Emulator emu;
    // This session serves the balance rows throughout. It outlives both the clearing of the log
    // and the further logon of the same user in the first row.
    const std::string sid = logon(emu, emu.normalUser());
    const auto ann = emu.normalUser();
    // The password has to be escaped before it goes into a body, or the sound logon would itself
    // break the escaping rule.
    const std::string pw = enc(ann.password.toStdString());
    const std::string logonBody =
        "username=ann&password=" + pw + "&encrypt=false&DeviceID=D1&ReturnLogonStatus=1&srcID=0&refID=0";
    const int web = emu.webPort();
    // `page` is the path without its query, the key for the log, while `request` holds the full
    // target. As an example of a reason, "password=a&b&encrypt=false" splits at each "&" into
    // "password=a", "b" and "encrypt=false", and the middle item has no "=".
    const struct Case {
        const char* what;
        int port;
        std::string request;
        const char* page;
        const char* reason;  // null: a sound request, no violation
    } cases[] = {
        {"sound logon", web, formPost(std::string(kLogon) + "?sesID=", logonBody), kLogon, nullptr},
        {"sound balance", web,
         formPost(std::string(kBalance) + "?sesID=" + sid, "sesID=" + sid + "&action=refresh&srcID=0&refID=0"),
         kBalance, nullptr},
        {"session id only in the body", web,
         formPost(std::string(kBalance) + "?sesID=", "sesID=" + sid + "&action=refresh&srcID=0&refID=0"), kBalance,
         "session id only in the body"},
        {"no ?sesID= at all", web, formPost(kBalance, "sesID=" + sid + "&action=refresh"), kBalance,
         "no \"?sesID=\" in the address"},
        {"page query in the address", web,
         formPost(std::string(kBalance) + "?sesID=" + sid + "&action=refresh", "sesID=" + sid), kBalance,
         "fields beside sesID in the address"},
        {"a raw & in a value", web,
         formPost(std::string(kLogon) + "?sesID=", "username=ann&password=a&b&encrypt=false&DeviceID=D1"), kLogon,
         "an item without \"=\""},
        {"%2C in upper case", web,
         formPost(std::string(kLogon) + "?sesID=", "username=a%2Cb&password=x&encrypt=false&DeviceID=D1"), kLogon,
         "value of \"username\" is not escaped"},
        {"+ for a space", web,
         formPost(std::string(kLogon) + "?sesID=", "username=a+b&password=x&encrypt=false&DeviceID=D1"), kLogon,
         "value of \"username\" is not escaped"},
        {"escaped UTF-8", web,
         formPost(std::string(kLogon) + "?sesID=", "username=%C3%A9&password=x&encrypt=false&DeviceID=D1"), kLogon,
         "value of \"username\" is not escaped"},
        {"GET logon", web,
         "GET " + std::string(kLogon) + "?sesID=&username=ann&password=" + pw +
             " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
         kLogon, "method GET instead of POST"},
        {"another Content-Type", web, formPost(std::string(kLogon) + "?sesID=", logonBody, "text/plain"), kLogon,
         "Content-Type \"text/plain\""},
        {"a field name in another letter case", web,
         formPost(std::string(kLogon) + "?sesID=", "username=ann&password=x&deviceid=D1"), kLogon,
         "field \"deviceid\" is spelled \"DeviceID\""},
        {"a field the page does not name", web,
         formPost(std::string(kLogon) + "?sesID=", "username=ann&password=x&colour=red"), kLogon,
         "field \"colour\" is not one of the page's"},
        {"a body on the settings page", emu.port(), formPost("/api/file/setting.aspx?sesID=", "a=1"),
         "/api/file/setting.aspx", "a body on a page that takes none"},
        {"an API page on the working host", emu.port(), formPost(std::string(kLogon) + "?sesID=", logonBody), kLogon,
         "asked on the working host"},
        {"the redirect on the web-application host", web, formPost("/api/Redirect.aspx?sesID=", "srcID=0&refID=0"),
         "/api/Redirect.aspx", "asked on the web-application host"},
    };
    for (const Case& c : cases) {
        // Without this the violations of earlier rows would count towards this one, and the sound
        // rows would fail.
        emu.clearRequests();
        const std::string response = roundTrip(c.port, c.request);
        EXPECT_NE(httpStatus(response), 0) << c.what;  // answered either way
        const QStringList v = violationsOf(emu, QString::fromLatin1(c.page));
        if (!c.reason) {
            EXPECT_TRUE(v.isEmpty()) << c.what << ": " << v.join(QStringLiteral("; ")).toStdString();
            EXPECT_EQ(value(bodyOf(response), "RETURN_STATUS"), "0") << c.what;
            continue;
        }
        // A request can break more than one rule, so the expected reason need only be among those
        // recorded. The next check compares with the count over all pages, which catches a
        // violation filed under another path.
        EXPECT_TRUE(v.join(QStringLiteral("\n")).contains(QString::fromLatin1(c.reason)))
            << c.what << ": " << v.join(QStringLiteral("; ")).toStdString();
        EXPECT_EQ(emu.violations().size(), v.size()) << c.what;
    }

    // Recorded, not refused: the service is lenient where the wire is.
    emu.clearRequests();
    // Two departures at once: the field name in the wrong case and the id missing from the
    // address. The session is still found and the page answers 0. This request also leaves the
    // entry that the HTTP query below looks for, so the log must not be cleared in between.
    const std::string lenient =
        roundTrip(web, formPost(std::string(kBalance) + "?sesID=", "SESID=" + sid + "&action=refresh"));
    EXPECT_EQ(value(bodyOf(lenient), "RETURN_STATUS"), "0");
    // A page asked on the wrong host is not answered there.
    EXPECT_EQ(httpStatus(roundTrip(emu.port(), formPost(std::string(kBalance) + "?sesID=" + sid, "sesID=" + sid))),
              404);
    // Over HTTP, and cleared with the log.
    httplib::Client cli("127.0.0.1", emu.port());
    // The control page answers on the working host's port and shows the same record that
    // emu.violations() reads in process.
    auto res = cli.Get("/__emulator/violations");
    ASSERT_TRUE(res);
    EXPECT_NE(res->body.find("session id only in the body"), std::string::npos) << res->body;
    emu.clearRequests();
    EXPECT_TRUE(emu.violations().isEmpty());
}

TEST(Strictness, WireEscapingIsTheClientsTable) {
    // The expected escapes are in upper-case hex except for the comma, which becomes "%2c"; that
    // is why "%2C" counts as unescaped in the test above. A percent sign in the text is escaped as
    // well: "a%20b" becomes "a%2520b". The last row passes unchanged, non-ASCII letters included.
    const struct {
        std::string text, wire;
    } cases[] = {
        {"a%20b", "a%2520b"},
        {"x=1,y", "x%3D1%2cy"},
        {"\\ ", "%5C%20"},
        {"%\"^&$#@!()[]{}'=/\\+`,", "%25%22%5E%26%24%23%40%21%28%29%5B%5D%7B%7D%27%3D%2F%5C%2B%60%2c"},
        {"-_.~:;?<>|é日", "-_.~:;?<>|é日"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(velmora::wireEscape(c.text), c.wire) << c.text;
        // Decoding a correct value and escaping it again must give the same bytes. This fails if
        // the decoder loses something or the two disagree about one character.
        EXPECT_EQ(velmora::wireEscape(velmora::decodeLenient(c.wire)), c.wire) << c.text;
    }
}

TEST(Speed, ThousandKeptAliveRequestsToTheRedirect) {
    vlmtest::Emulator emu;
    httplib::Client cli("127.0.0.1", emu.port());
    cli.set_keep_alive(true);
    // Without this the small writes of a request could wait for the peer's delayed
    // acknowledgement, and the printed rate would measure that wait.
    cli.set_tcp_nodelay(true);  // as the client's libcurl does
    const httplib::Headers headers{{"User-Agent", "Velmora test"}, {"Expect", ""}};
    constexpr int kRequests = 1000;
    int ok = 0;
    // The steady clock is used because a correction of the system time during the run would
    // distort the rate.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRequests; ++i) {
        auto res =
            cli.Post("/api/Redirect.aspx?sesID=", headers, "srcID=0&refID=0", "application/x-www-form-urlencoded");
        // A dropped connection leaves `res` empty and so lowers the count as a wrong status does.
        // The total checked after the loop then covers transport, HTTP status and reply status
        // together.
        if (res && res->status == 200 && value(res->body, "RETURN_STATUS") == "0") ++ok;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(ok, kRequests);
    EXPECT_TRUE(emu.violations().isEmpty());
    // The rate is shown, not held to: timing belongs to the benchmarks.
    std::printf("[ rate     ] %d kept-alive requests to the redirect in %.3f s: %.0f requests/s\n", kRequests, seconds,
                kRequests / seconds);
}

TEST(SlowPeers, StalledPeersCannotHoldTheWorkers) {
    // The fewest workers and a one-second read time-out keep the test short;
    // the default is five seconds.
    QTemporaryDir dir;
    // The service is started directly here, since the test sets its worker count and time-outs. It
    // is declared after `dir`, so it is destroyed before its data folder is removed.
    velmora::ServiceOptions o;
    o.dataDir = (dir.path() + QStringLiteral("/data")).toStdString();
    o.seedFile = vlmtest::Emulator::defaultSeedFile().toStdString();
    o.pbkdf2Iterations = 1000;
    o.threads = 32;
    o.readTimeoutSeconds = 1;
    o.keepAliveSeconds = 1;
    velmora::Service service;
    ASSERT_TRUE(service.start(o, nullptr));
    const int web = service.webPort();
    // An unknown user is enough here: the page's own status 62 proves that a worker read the form
    // and ran the logon.
    const std::string next = formPost("/api/secure/ApiLogon.aspx?sesID=", "username=nobody&password=x");

    // A POST without a length is refused at once.
    const auto t0 = std::chrono::steady_clock::now();
    // This request does not ask for the connection to be closed. The service must both answer and
    // close by itself, or roundTrip would wait ten seconds for more data and break the
    // three-second bound below.
    EXPECT_EQ(httpStatus(roundTrip(web, "POST /api/secure/ApiLogon.aspx?sesID= HTTP/1.1\r\nHost: x\r\n\r\nusername=ann",
                                   10000)),
              400);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    bool recorded = false;
    for (const velmora::Violation& v : service.controls().violations()) recorded |= v.reason == "no Content-Length";
    EXPECT_TRUE(recorded);

    // More stalled peers than workers: headers promising a body that never
    // comes, and headers that never end.
    std::vector<int> stalled;
    // 40 peers against 32 workers: if each holds a worker until the one-second read time-out, the
    // first 32 are gone after about a second and the other 8 after another. The bound of five
    // seconds below leaves room for that.
    for (int i = 0; i < 40; ++i) {
        const int fd = connectTo(web);
        ASSERT_GE(fd, 0);
        // Odd peers finish their headers and send 9 of the 100 bytes promised; even ones never
        // send the blank line that ends the headers. The two stall the service in different stages
        // of reading.
        sendAll(fd, i % 2 ? "POST /api/secure/ApiLogon.aspx?sesID= HTTP/1.1\r\nHost: x\r\nContent-Type: "
                            "application/x-www-form-urlencoded\r\nContent-Length: 100\r\n\r\nusername="
                          : "POST /api/secure/ApiLogon.aspx?sesID= HTTP/1.1\r\nHost: x\r\n");
        // The descriptors stay open on purpose. Closing one would show the service an end of input
        // and free its worker, and nothing would be stalled.
        stalled.push_back(fd);
    }
    // The next peer of the same listener is answered within a few seconds.
    const auto t1 = std::chrono::steady_clock::now();
    EXPECT_EQ(value(bodyOf(roundTrip(web, next, 10000)), "RETURN_STATUS"), "62");
    EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(5));
    // The stalled ones end with 400 or a closed connection.
    int ended = 0;
    // Read only after the next peer has been served, so that its answer is measured while these
    // connections are still open on this side.
    for (int fd : stalled) {
        const std::string r = readAll(fd, 10000);
        if (r.empty() || httpStatus(r) == 400 || httpStatus(r) == 408) ++ended;
        ::close(fd);
    }
    EXPECT_EQ(ended, 40);
    service.stop();
}

TEST(SlowPeers, FiveHundredPeersAtOnceAreServedOrRefused) {
    // The emulator as its own process, as benchmarks and the demo run it: the
    // test's 500 sockets are not counted against its descriptors.
    QTemporaryDir dir;
    QProcess p;
    p.start(QStringLiteral(VELMORA_SERVICE_EXE), {QStringLiteral("--data"), dir.path() + QStringLiteral("/d"),
                                                  QStringLiteral("--seed"), vlmtest::Emulator::defaultSeedFile()});
    ASSERT_TRUE(p.waitForStarted(10000));
    QStringList lines;
    // The process prints one address for each listener, the working host first and the
    // web-application host second. The loop waits for both lines, which also means that it is
    // ready to accept; it gives up after 30 seconds without output.
    while (lines.size() < 2 && p.waitForReadyRead(30000))
        while (p.canReadLine()) lines << QString::fromUtf8(p.readLine()).trimmed();
    ASSERT_EQ(lines.size(), 2);
    // The port is what follows the last colon, so colons earlier in the line do no harm: a line
    // ending in ":8080" gives 8080. The trimming above removed the newline.
    const int working = lines[0].section(QLatin1Char(':'), -1).toInt();
    const int web = lines[1].section(QLatin1Char(':'), -1).toInt();

    std::vector<int> crowd;
    for (int i = 0; i < 500; ++i) {
        // Even peers go to the working host and odd ones to the web-application host, each with a
        // request for a page that its host answers. A request sent to the other host would get 404
        // and be counted as refused.
        const int fd = connectTo(i % 2 ? web : working);
        if (fd >= 0)
            sendAll(fd, i % 2 ? formPost("/api/secure/ApiLogon.aspx?sesID=", "username=nobody&password=x")
                              : formPost("/api/Redirect.aspx?sesID=", "srcID=0&refID=0"));
        // A failed connection is kept as -1, so the list has 500 entries and that peer is counted
        // as refused below.
        crowd.push_back(fd);
    }
    int served = 0, refused = 0;
    for (int fd : crowd) {
        const std::string r = fd < 0 ? std::string() : readAll(fd, 20000);
        // Any reply status counts as served, since the logon of an unknown user is a proper answer
        // although it is not 0. Everything else is a refusal: no connection, no reply or another
        // HTTP status.
        httpStatus(r) == 200 && value(bodyOf(r), "RETURN_STATUS") != "" ? ++served : ++refused;
        if (fd >= 0) ::close(fd);
    }
    std::printf("[ crowd    ] 500 peers at once: %d served, %d refused\n", served, refused);
    EXPECT_EQ(served + refused, 500);
    EXPECT_GT(served, 0);
    // Still answering, and its catalogue whole.
    const std::string again = roundTrip(working, formPost("/api/Redirect.aspx?sesID=", "srcID=0&refID=0"));
    EXPECT_EQ(value(bodyOf(again), "RETURN_STATUS"), "0");
    EXPECT_EQ(p.state(), QProcess::Running);
    // The process is asked to end and must do so by itself with exit code 0. Only then is the
    // catalogue opened by another program, when the emulator no longer writes to it.
    p.terminate();
    EXPECT_TRUE(p.waitForFinished(10000));
    vlmtest::expectNoSanitizerReport(QStringLiteral("the emulator"), p);
    EXPECT_EQ(p.exitCode(), 0);
    QByteArray out;
    ASSERT_EQ(vlmtest::runCommand(
                  QStringLiteral("sqlite3 '%1/d/catalogue.db' 'PRAGMA integrity_check; SELECT COUNT(*) FROM users'")
                      .arg(dir.path()),
                  &out),
              0);
    // The first line is the verdict of the integrity check and the second the number of users,
    // which must still be 8 after the crowd.
    EXPECT_EQ(out.trimmed(), QByteArray("ok\n8"));
}

TEST(SessionControls, ClockAndCountdownExpireSessions) {
    vlmtest::Emulator emu;
    const auto ann = emu.normalUser();
    const std::string sid = logon(emu, ann);
    // The status is compared as text, so an answer without RETURN_STATUS fails each comparison and
    // cannot pass for 0.
    const auto balance = [&](const std::string& id) {
        return value(post(emu, kBalance, "sesID=" + id + "&action=refresh&srcID=0&refID=0", id).body, "RETURN_STATUS");
    };
    // Two more requests, then gone.
    emu.expireSessionAfter(QString::fromStdString(sid), 2, false);
    // The countdown of 2 allows exactly these two requests; the third is answered with 1. With
    // `false` as the last argument the session cannot be renewed either, so the relogon gets 1
    // too, unlike the idle session below.
    EXPECT_EQ(balance(sid), "0");
    EXPECT_EQ(balance(sid), "0");
    EXPECT_EQ(balance(sid), "1");
    EXPECT_EQ(value(post(emu, kLogon, "relogon=true&sesID=" + sid, sid).body, "RETURN_STATUS"), "1");

    // Idle beyond the time-out: renewable, and renewed under a new id.
    const std::string idle = logon(emu, ann);
    // 480 minutes are 28800 seconds, and the extra second puts the session just beyond the
    // time-out. The emulator's clock is moved, so the test need not wait.
    emu.advanceClock(480 * 60 + 1);
    EXPECT_EQ(balance(idle), "1");
    const std::string renewed = value(post(emu, kLogon, "relogon=true&sesID=" + idle, idle).body, "RETURN_SESSIONID");
    // Checked first because an empty id also differs from `idle`: a failed renewal would pass the
    // comparison below.
    ASSERT_FALSE(renewed.empty());
    EXPECT_NE(renewed, idle);
    EXPECT_EQ(balance(renewed), "0");

    // A lock-out ends when the clock has moved past it.
    const std::string wrong = "username=bob&password=wrong&encrypt=false&DeviceID=D1";
    // Five wrong passwords lock the account. The correct one is then refused with 65, which shows
    // that the lock is judged before a good password can help.
    for (int i = 0; i < 5; ++i) post(emu, kLogon, wrong);
    const std::string right =
        "username=bob&password=" + enc(emu.secondUser().password.toStdString()) + "&encrypt=false&DeviceID=D1";
    EXPECT_EQ(value(post(emu, kLogon, right).body, "RETURN_STATUS"), "65");
    // 301 seconds are enough to outlast the lock. The same body that just got 65 is sent again, so
    // the clock is the only thing that has changed.
    emu.advanceClock(301);
    EXPECT_EQ(value(post(emu, kLogon, right).body, "RETURN_STATUS"), "0");
}

namespace {

// Page kinds of the transfer pages, on pages of this test's own.
void testPages(velmora::PageRegistry& registry) {
    using namespace velmora;
    // No handler is passed, because the answer comes from the `stream` function set below. The
    // session is expected in the body, which is why the test can post to this page without
    // "?sesID=" and leave no violation.
    ApiPage stream = apiPage(SessionRule::Required, nullptr,
                             {SessionIn::Body, BodyKind::Form, {"sesID", "filePath", "startByte", "numBytes"}});
    stream.neverCompress = true;
    stream.stream = [](PageContext& ctx) {
        StreamReply out;
        auto path = parseServicePath(ctx.request.value("filePath"));
        // A path that cannot be parsed becomes an empty Resolved and goes through the same check
        // as a path that was looked up. A folder is refused as well, since it has no content to
        // send.
        const Resolved where = path ? resolvePath(ctx.store, *ctx.user, *path) : Resolved{};
        if (where.kind != Resolved::Item || where.item.folder) {
            out.failure = Reply::failure(5, "no such file");
            return out;
        }
        const std::uint64_t start = parseU64(ctx.request.value("startByte")).value_or(0);
        const std::uint64_t size = static_cast<std::uint64_t>(where.item.size);
        // The offset is clamped first, so `size - out.offset` cannot wrap below zero. For a file
        // of 70000 bytes, start 1000 and count 5000 give 5000 bytes; without a count it is the
        // remaining 69000. A start of 80000 gives offset 70000 and length 0.
        out.offset = std::min(start, size);
        out.length = std::min(parseU64(ctx.request.value("numBytes")).value_or(size), size - out.offset);
        out.file = ctx.store.contentPath(where.item.id);
        // FILELENGTH is the length of this piece and not of the whole file. The blank line ends
        // the header, and the file's bytes follow directly.
        out.header = "BEGINSTATUSCODE=\"0\" FILELENGTH=\"" + std::to_string(out.length) + "\" \r\n\r\n";
        return out;
    };
    registry.addApi("/file/TestStream.aspx", stream);

    ApiPage upload = apiPage(SessionRule::Required,
                             [](PageContext& ctx) {
                                 auto items = parseMultipart(ctx.request.header("Content-Type"), ctx.request.rawBody);
                                 if (!items) return Reply::failure(2, "not a multipart form");
                                 std::uint64_t offset = 0;
                                 // A view into the parsed form, not a copy. It stays valid because
                                 // the items and the request body both live until the handler
                                 // returns, after the write.
                                 std::string_view data;
                                 for (const MultipartItem& item : *items) {
                                     // The write waits until the loop is done, so the offset
                                     // counts wherever it stands in the form. The file is
                                     // recognised by having a file name, whatever its field is
                                     // called.
                                     if (item.name == "offset") offset = parseU64(item.value).value_or(0);
                                     if (item.fileName) data = item.value;
                                 }
                                 // One key for each user: user 1001 writes to "t1001", the name
                                 // the test looks up later. Successive posts of the same user thus
                                 // fill the same .part file.
                                 const std::string key = "t" + std::to_string(ctx.user->id);
                                 if (!ctx.service.parts().write(key, offset, data))
                                     return Reply::failure(2, "cannot write");
                                 Reply r(0);
                                 // Asked after the write, so the figure includes the piece just
                                 // received.
                                 r.add("RETURN_COVERED", ctx.service.parts().coveredBytes(key));
                                 return r;
                             },
                             {SessionIn::Query, BodyKind::Multipart, {"sesID", "shareID", "srcID", "refID"}});
    upload.neverCompress = true;
    registry.addApi("/api/file/TestUpload.aspx", upload);
}

std::string multipartBody(const std::string& boundary, std::uint64_t offset, const std::string& data,
                          const std::string& sid) {
    // The 27 dashes belong to the boundary and must also stand in the Content-Type that the caller
    // sends. The two dashes in front mark a delimiter, and two more behind the last one end the
    // form.
    const std::string d = "--" + std::string(27, '-') + boundary;
    const std::string begin = d + "\r\nContent-Disposition: form-data; name=\"";
    return begin + "offset\"\r\n\r\n" + std::to_string(offset) + "\r\n" + begin + "bytes\"\r\n\r\n" +
           std::to_string(data.size()) + "\r\n" + begin + "sesID\"\r\n\r\n" + sid + "\r\n" + begin +
           "KEspGroupUpload\"; filename=\"/tmp/a.bin\"\r\nContent-Type: image/jpeg\r\n\r\n" + data + "\r\n" + d +
           "--\r\n";
}

}  // namespace

// The plain pages the program sends the user's browser to (with the source
// reference it appends) answer on either host and leave no violation; other
// web pages still answer only on the web-application host.
TEST(PageKinds, PlainPagesABrowserIsSentToAnswerOnEitherHost) {
    vlmtest::Emulator emu;
    for (const char* path : {"/?srcID=0&refID=0", "/help/default.aspx?srcID=0&refID=0",
                             "/secure/forgotpassword.aspx?srcID=0&refID=0", "/Secure/Subscribe.aspx?srcID=0&refID=0"}) {
        // Every path is asked on both listeners without a session. The trace names path and host,
        // because the checks are the same for all eight combinations.
        for (const int port : {emu.port(), emu.webPort()}) {
            SCOPED_TRACE(testing::Message() << path << " on " << (port == emu.port() ? "working" : "web") << " host");
            httplib::Client cli("127.0.0.1", port);
            auto res = cli.Get(path);
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, 200);
            EXPECT_NE(res->body.find("<p>"), std::string::npos) << res->body;
        }
    }
    EXPECT_TRUE(emu.violations().isEmpty()) << emu.violations().join(QStringLiteral("; ")).toStdString();
    httplib::Client working("127.0.0.1", emu.port());
    auto deposit = working.Get("/secure/Deposit.aspx");
    ASSERT_TRUE(deposit);
    EXPECT_EQ(deposit->status, 404);
    // Exactly one: the list was empty before this request, so the refused page is what left it.
    EXPECT_EQ(emu.violations().size(), 1);
}

TEST(PageKinds, StreamsAndMultipartPartsBesideTheStore) {
    // The two pages above are registered through this argument, so they run in the real service
    // with its session checks, log and store.
    vlmtest::Emulator emu(vlmtest::Emulator::defaultSeedFile(), testPages);
    const std::string sid = logon(emu, emu.normalUser());

    // A stream from an offset: the header, then exactly the asked bytes.
    const std::string streamBody =
        "sesID=" + sid + "&filePath=" + enc("\\Documents\\Notes\\Deep\\deep.bin") + "&startByte=1000&numBytes=5000";
    const std::string r = bodyOf(roundTrip(emu.webPort(), formPost("/file/TestStream.aspx", streamBody)));
    const std::string header = "BEGINSTATUSCODE=\"0\" FILELENGTH=\"5000\" \r\n\r\n";
    // The size is checked before the bytes: a short answer stops here, and the comparisons below
    // can rely on header and content being complete.
    ASSERT_EQ(r.size(), header.size() + 5000);
    EXPECT_EQ(r.substr(0, header.size()), header);
    std::string deep;
    for (const auto& item : listing(listFolder(emu, sid, "\\Documents\\Notes\\Deep")))  // the content file of deep.bin
        if (item["RETURN_OBJNAME"] == "deep.bin") {
            // Content files are named by object id, so the listing is needed to get from
            // "deep.bin" to its file on disk. If the name is not found, `deep` stays empty and the
            // size check below stops the test.
            QFile f(emu.dataDir() + QStringLiteral("/files/") + QString::fromStdString(item["RETURN_OBJID"]));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            deep = f.readAll().toStdString();
        }
    ASSERT_EQ(deep.size(), 70000u);
    // This acts on the requests that follow. `r` was fetched before the switch, so the capped
    // stream below, which must equal it, also proves that the page stays uncompressed.
    emu.compressAllReplies(true);  // never for these pages
    EXPECT_EQ(r.substr(header.size()), deep.substr(1000, 5000));
    // Under a bandwidth cap the stream still arrives whole.
    emu.limitBandwidth(QStringLiteral("/file/TestStream.aspx"), 200000, 1);
    EXPECT_EQ(bodyOf(roundTrip(emu.webPort(), formPost("/file/TestStream.aspx", streamBody), 10000)), r);
    // A missing file answers in the reply grammar.
    EXPECT_EQ(
        value(bodyOf(roundTrip(emu.webPort(), formPost("/file/TestStream.aspx", "sesID=" + sid + "&filePath=%5Cnope"))),
              "RETURN_STATUS"),
        "5");

    // Two parts of an upload, the second first: the .part file and its coverage.
    const std::string type = "multipart/form-data: boundary=" + std::string(27, '-') + "1234123412343";
    const std::string first(70000, 'a'), second(30000, 'b');
    const std::string target = "/api/file/TestUpload.aspx?sesID=" + sid + "&shareID=0&srcID=0&refID=0";
    // The second part goes to offset 70000 first. Coverage must be 30000, the bytes received,
    // although the file already reaches to 100000. The first part then closes the gap: 70000 +
    // 30000 = 100000.
    std::string u =
        bodyOf(roundTrip(emu.webPort(), formPost(target, multipartBody("1234123412343", 70000, second, sid), type)));
    EXPECT_EQ(value(u, "RETURN_COVERED"), "30000") << u;
    u = bodyOf(roundTrip(emu.webPort(), formPost(target, multipartBody("1234123412343", 0, first, sid), type)));
    EXPECT_EQ(value(u, "RETURN_COVERED"), "100000") << u;
    EXPECT_TRUE(emu.service().parts().complete("t1001", 100000));
    QFile part(QString::fromStdString(emu.service().parts().path("t1001")));
    ASSERT_TRUE(part.open(QIODevice::ReadOnly));
    // The content must be in the order of the offsets, not in the order of arrival.
    EXPECT_EQ(part.readAll().toStdString(), first + second);
    EXPECT_TRUE(emu.violations().isEmpty()) << emu.violations().join(QStringLiteral("; ")).toStdString();

    // A multipart body in the usual form (a semicolon after form-data) breaks the client's.
    const std::string usual = "multipart/form-data; boundary=" + std::string(27, '-') + "1234123412343";
    // Sent last, after the .part file has been compared and the list of violations found empty.
    // This one-byte piece uses the same key, and its violation would spoil the earlier check.
    roundTrip(emu.webPort(), formPost(target, multipartBody("1234123412343", 0, "x", sid), usual));
    EXPECT_TRUE(emu.violations().join(QStringLiteral(" ")).contains(QStringLiteral("multipart body")));
}

TEST(RequestLog, KeepsTheHeadOfLargeBodiesWithTheirSizeAndDigest) {
    vlmtest::Emulator emu;
    const std::string sid = logon(emu, emu.normalUser());
    emu.clearRequests();
    // A valid form far above the log's limit: the large description is what makes the body exceed
    // 128 KiB.
    std::string big = "sesID=" + sid + "&folderPath=%5CBig&folderDescr=" + std::string(128 * 1024, 'x') +
                      "&newFolderName=&srcID=0&refID=0";
    EXPECT_EQ(post(emu, "/api/file/NewEditFolder.aspx", big, sid).http, 200);
    const auto log = emu.requests(QStringLiteral("/api/file/NewEditFolder.aspx"));
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0].bodySize, big.size());
    // The log keeps just the first 4096 bytes. Size and digest are those of the full body, so a
    // test can still tell whether the whole of it arrived unchanged.
    EXPECT_EQ(log[0].body, QByteArray::fromStdString(big.substr(0, 4096)));
    EXPECT_EQ(log[0].bodySha256,
              QCryptographicHash::hash(QByteArray::fromStdString(big), QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(log[0].listener, QStringLiteral("webapp"));
    EXPECT_TRUE(log[0].violations.isEmpty()) << log[0].violations.join(QStringLiteral("; ")).toStdString();
}

TEST(FolderTotals, KeptUpToDateThroughChanges) {
    vlmtest::Emulator emu;
    const std::string sid = logon(emu, emu.normalUser());
    // Gives "files/folders/bytes" from the first item of the root's listing. A failed listing
    // gives an empty string, which equals none of the expected figures.
    const auto rootTotals = [&] {
        const auto items = listing(listFolder(emu, sid, "\\"));
        return items.empty() ? std::string()
                             : items[0]["RETURN_SUBFILESCOUNT"] + "/" + items[0]["RETURN_SUBFOLDERSCOUNT"] + "/" +
                                   items[0]["RETURN_OBJSIZE"];
    };
    EXPECT_EQ(rootTotals(), "12/8/70152");
    // One request creates the three nested folders A, B and C: 8 + 3 = 11 folders, with files and
    // bytes unchanged.
    post(emu, "/api/file/NewEditFolder.aspx", "sesID=" + sid + "&folderPath=%5CA%5CB%5CC&newFolderName=", sid);
    EXPECT_EQ(rootTotals(), "12/11/70152");
    // Into the recycle bin: still below the root, now under the bin.
    std::string docs;
    for (const auto& item : listing(listFolder(emu, sid, "\\")))
        if (item["RETURN_OBJNAME"] == "Documents") docs = item["RETURN_OBJID"];
    post(emu, "/api/file/DeletePaths.aspx",
         "sesID=" + sid + "&folderID=" + docs + "&fileID=&share=false&shareID=0&newReturn=1&moveTotrashFolder=true",
         sid);
    EXPECT_EQ(rootTotals(), "12/12/70152");  // the bin is a folder of its own
    const auto bin = listing(listFolder(emu, sid, "\\Recycle Bin"));
    ASSERT_FALSE(bin.empty());
    EXPECT_EQ(bin[0]["RETURN_OBJSIZE"], "70042");
    // For good: gone from every total above it.
    post(emu, "/api/file/DeletePaths.aspx",
         "sesID=" + sid + "&folderID=" + bin[0]["RETURN_OBJID"] +
             "&fileID=&share=false&shareID=0&newReturn=1&moveTotrashFolder=false",
         sid);
    // The deleted tree held 4 files and 70042 bytes: 12 - 4 = 8 files and 70152 - 70042 = 110
    // bytes. The folders fall from 12 to 8.
    EXPECT_EQ(rootTotals(), "8/8/110");
    // The same figures as a walk of the catalogue.
    QByteArray out;
    // Counts the rows directly, independently of the totals the service reports, so a total that
    // has drifted is noticed. COALESCE turns the NULL that SUM gives for no rows into 0.
    ASSERT_EQ(vlmtest::runCommand(QStringLiteral("sqlite3 '%1/catalogue.db' \"SELECT COUNT(*), COALESCE(SUM(size),0) "
                                                 "FROM items WHERE owner = 1001 AND is_folder = 0\"")
                                      .arg(emu.dataDir()),
                                  &out),
              0);
    EXPECT_EQ(out.trimmed(), QByteArray("8|110"));
}

TEST(ReplyValues, UserTextThatReadsAsAKeyIsSentAsItIs) {
    // The seed's \\Projects holds "RETURN_FOLDERTYPE=1" in its description: the
    // service sends user text raw, so a client that takes the first
    // "RETURN_FOLDERTYPE=" of the reply reads the wrong type.
    vlmtest::Emulator emu;
    const std::string sid = logon(emu, emu.normalUser());
    const std::string r =
        post(emu, "/api/file/GetFolderDetail.aspx", "sesID=" + sid + "&folderPath=%5CProjects&srcID=0&refID=0", sid)
            .body;
    EXPECT_EQ(value(r, "RETURN_FOLDERDESCR"), "Plans; RETURN_FOLDERTYPE=1 is not this folder's type");
    // Finds the key wherever it occurs, inside the description too, hence two hits for one real
    // field.
    const std::vector<std::string> types = values(r, "RETURN_FOLDERTYPE");
    ASSERT_EQ(types.size(), 2u);
    EXPECT_EQ(types.front(), "1 is not this folder's type");  // what a first-match reader gets
    std::vector<std::pair<std::string, std::string>> all;
    // Splits the reply into its lines first, so a key counts only where a line names it. This is
    // how the folder's real type, 0, is told from the text in the description.
    ASSERT_TRUE(lines(r, &all));
    bool real = false;
    for (const auto& [k, v] : all) real |= k == "RETURN_FOLDERTYPE" && v == "0";
    EXPECT_TRUE(real);  // the folder's own line
}

namespace {

// Resident size in bytes of a process (VmRSS of /proc/<pid>/status); 0 when unknown.
std::uint64_t residentBytes(qint64 pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // The kernel gives the figure in kB, and strtoull skips the blanks before it: "VmRSS:    20480
    // kB" becomes 20480 * 1024 = 20971520. A process that has ended has no such file, and the
    // result is 0.
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    return 0;
}

}  // namespace

// A form page answers a body above 1 MiB with 413 and records it; 1 MiB is
// still a form; the upload page still takes larger bodies.
TEST(LargeForms, AboveOneMebibyteAnsweredWith413AndRecorded) {
    vlmtest::Emulator emu;
    const std::string sid = logon(emu, emu.normalUser());
    const std::string page = "/api/file/GetFolderFileList.aspx";
    const std::string field = "sesID=" + sid + "&parentPath=";
    // The filler takes up what the field names and the session id leave, so the whole body is
    // exactly 1048576 bytes. The limit applies to the body and not to one value.
    const std::string atLimit = field + std::string((1 << 20) - field.size(), 'a');
    emu.clearRequests();
    const Answer served = post(emu, page, atLimit, sid);
    EXPECT_EQ(served.http, 200);
    // The path of many "a" names no folder, so the status itself is left open. That there is one
    // shows that the page read the form and answered.
    EXPECT_FALSE(value(served.body, "RETURN_STATUS").empty());
    EXPECT_TRUE(violationsOf(emu, QString::fromStdString(page)).filter(QStringLiteral("form body")).isEmpty());

    // One byte more, 1048577 in all, which is the number expected in the violation below.
    const std::string over = atLimit + "a";
    emu.clearRequests();
    const Answer refused = post(emu, page, over, sid);
    EXPECT_EQ(refused.http, 413);
    const auto logged = emu.requests(QString::fromStdString(page));
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(logged[0].bodySize, over.size());
    EXPECT_EQ(logged[0].violations, QStringList{QStringLiteral("form body of 1048577 bytes")});
    emu.clearRequests();

    // A peer that keeps its connection is answered and served on: the
    // refused body was read to its end.
    httplib::Client cli("127.0.0.1", portOf(emu, page));
    cli.set_keep_alive(true);
    const httplib::Headers headers{{"Expect", ""}};
    auto first = cli.Post((page + "?sesID=" + sid).c_str(), headers, over, "application/x-www-form-urlencoded");
    // The first 200 characters still make a form with the session id. If part of the refused body
    // were left unread on the connection, the service would take those bytes for the start of this
    // request.
    auto second = cli.Post((page + "?sesID=" + sid).c_str(), headers, atLimit.substr(0, 200),
                           "application/x-www-form-urlencoded");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->status, 413);
    EXPECT_EQ(second->status, 200);
    emu.clearRequests();
}

// Resident memory of the emulator's own process after 96 form posts of 8 MiB
// from eight peers at once: the bodies are not kept.
TEST(LargeForms, ResidentMemoryStaysLowAfterManyLargePosts) {
    QTemporaryDir dir;
    QProcess p;
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer keeps freed blocks in a quarantine (256 MB) to
    // catch late uses: what is measured is what the emulator keeps.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Appended to the options already set, so that settings from the environment stay in force in
    // the child process.
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":quarantine_size_mb=0"));
    p.setProcessEnvironment(env);
#endif
    p.start(QStringLiteral(VELMORA_SERVICE_EXE), {QStringLiteral("--data"), dir.path() + QStringLiteral("/d"),
                                                  QStringLiteral("--seed"), vlmtest::Emulator::defaultSeedFile()});
    ASSERT_TRUE(p.waitForStarted(10000));
    QStringList lines;
    while (lines.size() < 2 && p.waitForReadyRead(30000))
        while (p.canReadLine()) lines << QString::fromUtf8(p.readLine()).trimmed();
    ASSERT_EQ(lines.size(), 2);
    const int web = lines[1].section(QLatin1Char(':'), -1).toInt();

    // The value alone is 8388608 bytes, well above the form limit. "x" is no session, yet 413 is
    // expected: the size decides before the session does. All threads share this one string and
    // only read it.
    const std::string body = "sesID=x&parentPath=" + std::string(8 << 20, 'a');
    std::atomic<int> refused{0};
    std::vector<std::thread> peers;
    for (int t = 0; t < 8; ++t) {
        // Each peer has a client and so a connection of its own, which is what makes the eight
        // posts run at once. The shared counter is atomic for the same reason.
        peers.emplace_back([&] {
            httplib::Client cli("127.0.0.1", web);
            // Generous limits, so that a slow build does not lose posts to time-outs and miss the
            // count of 8 * 12 = 96.
            cli.set_read_timeout(60, 0);
            cli.set_write_timeout(60, 0);
            for (int i = 0; i < 12; ++i) {
                auto res = cli.Post("/api/file/GetFolderFileList.aspx?sesID=x", httplib::Headers{{"Expect", ""}}, body,
                                    "application/x-www-form-urlencoded");
                if (res && res->status == 413) ++refused;
            }
        });
    }
    for (auto& peer : peers) peer.join();
    EXPECT_EQ(refused.load(), 96);
    // Taken after all peers have finished but before the process is ended, since its entry under
    // /proc goes with it.
    const std::uint64_t resident = residentBytes(p.processId());
    std::printf("[ memory   ] after 96 posts of 8 MiB: %.1f MB resident\n", double(resident) / 1e6);
    // Needed because residentBytes gives 0 when it cannot tell, and 0 would pass the upper bound
    // below.
    EXPECT_GT(resident, 0u);
    // Keeping all bodies would take 96 * 8 MiB, about 805 MB. Even eight at once are about 67 MB,
    // so 200 MB tells the two cases apart with room for the program itself.
    EXPECT_LT(resident, std::uint64_t(200) * 1000 * 1000);
    p.terminate();
    EXPECT_TRUE(p.waitForFinished(10000));
    vlmtest::expectNoSanitizerReport(QStringLiteral("the emulator"), p);
}
