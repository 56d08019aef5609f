// Test controls (request log, faults, reset), the control pages, restarts on
// the same data folder and the command-line program.
#include <Request.h>
#include <Service.h>

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include <SanitizerReports.h>
#include "ServiceTestSupport.h"

using namespace svctest;

namespace {
// Requests, the log filter and the fault controls share these paths. The pages are matched without
// regard to case: the tests also name them in lower and mixed case.
const char* const kBalance = "/api/secure/accountBalance.aspx";
const char* const kList = "/api/file/GetFolderFileList.aspx";

// Serves as the probe for a session: "0" while it lives, "1" once it is gone. Each call is a
// request of its own, so it also uses up one count of a fault set on the balance page.
std::string balanceStatus(const vlmtest::Emulator& emu, const std::string& sid) {
    return value(post(emu, kBalance, "sesID=" + sid + "&action=refresh", sid).body, "RETURN_STATUS");
}

// Sends a control command to the emulator's own port, which need not be the port the service pages
// answer on. The comparison is exact, so "/__emulator/log" is fetched with GET while
// "/__emulator/log/clear" is posted like the other commands.
std::string control(const vlmtest::Emulator& emu, const std::string& pathAndQuery) {
    httplib::Client cli("127.0.0.1", emu.port());
    auto res = pathAndQuery == "/__emulator/log"
                   ? cli.Get(pathAndQuery.c_str())
                   : cli.Post(pathAndQuery.c_str(), "", "application/x-www-form-urlencoded");
    // No answer becomes an empty string, so a check that looks for "ok" in the reply fails instead
    // of reading a missing result.
    return res ? res->body : std::string();
}
}  // namespace

TEST(Controls, RequestLogKeepsWhatArrived) {
    vlmtest::Emulator emu;
    const std::string sid = logon(emu, emu.normalUser());
    // The logon is a request too. Without this the count of one in the unfiltered log at the end
    // would not hold.
    emu.clearRequests();
    // The body names a session "stale" and the URL the real one, so the logged session id tells
    // which of the two was taken.
    post(emu, kList, "sesID=stale&parentPath=%5CDocuments&fetchNumber=3000&srcID=0&refID=0", sid);
    // Asks in lower case while the page was called in mixed case: the filter ignores case, yet the
    // entry keeps the path as it was sent.
    const auto log = emu.requests(QString::fromLatin1(kList).toLower());
    ASSERT_EQ(log.size(), 1);
    const vlmtest::EmulatorRequest& r = log[0];
    EXPECT_EQ(r.method, QStringLiteral("POST"));
    EXPECT_EQ(r.path, QString::fromLatin1(kList));
    EXPECT_EQ(r.query, QByteArray("sesID=") + QByteArray::fromStdString(sid));
    // The body is kept as raw bytes, with %5C still escaped. Decoding happens in param(), which
    // also finds "parentPath" under a lower-case name.
    EXPECT_EQ(r.body, QByteArray("sesID=stale&parentPath=%5CDocuments&fetchNumber=3000&srcID=0&refID=0"));
    EXPECT_EQ(r.param(QStringLiteral("parentpath")), QStringLiteral("\\Documents"));
    EXPECT_EQ(r.sessionId, QString::fromStdString(sid));  // the URL wins
    EXPECT_EQ(r.header("user-agent"), QByteArray("Velmora File Manager for Mac"));
    // The server side of cpp-httplib adds a REMOTE_ADDR entry to the headers of a request it
    // receives, so a plain copy of its header list would fail here.
    EXPECT_TRUE(r.header("REMOTE_ADDR").isEmpty());  // only what the peer sent
    EXPECT_EQ(emu.requests().size(), 1);

    // The same over HTTP; control pages are not logged themselves.
    const std::string json = control(emu, "/__emulator/log");
    EXPECT_NE(json.find("parentPath=%5CDocuments"), std::string::npos) << json;
    control(emu, "/__emulator/log/clear");
    EXPECT_TRUE(emu.requests().isEmpty());
}

TEST(Controls, ForcedStatusHttp500AndErrorPageRedirect) {
    vlmtest::Emulator emu;
    const std::string sid = logon(emu, emu.normalUser());
    // Status 1 for two requests. The post below uses the first, the next balanceStatus the second,
    // and the third request gets the page's real answer.
    emu.forceStatus(QString::fromLatin1(kBalance), 1, 2);
    const std::string forced = post(emu, kBalance, "sesID=" + sid, sid).body;
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
    // status line has to be the very first thing in the body.
    EXPECT_EQ(forced.rfind("<P>RETURN_STATUS=1</P>\r\n", 0), 0u);
    EXPECT_FALSE(value(forced, "RETURN_STATUSDESCR").empty());
    EXPECT_EQ(balanceStatus(emu, sid), "1");
    EXPECT_EQ(balanceStatus(emu, sid), "0");                          // two requests only
    // Status 1 is also what a dead session gives, so the session list is asked directly to tell
    // the two apart.
    EXPECT_FALSE(emu.liveSessions(QStringLiteral("ann")).isEmpty());  // the session itself is untouched

    // "*" stands for any page. The count of 1 is used up by the next post, so the probe after it
    // reads "0" again.
    emu.failWithHttp500(QStringLiteral("*"), 1);
    Answer a = post(emu, kBalance, "sesID=" + sid, sid);
    EXPECT_EQ(a.http, 500);
    // A failure at the HTTP level carries no status field, unlike a forced status, which arrives
    // in an ordinary reply.
    EXPECT_FALSE(has(a.body, "RETURN_STATUS"));
    EXPECT_EQ(balanceStatus(emu, sid), "0");

    // No count is given here: the redirect stays until clearFaults(). The odd spelling of the path
    // shows that faults are matched without regard to case.
    emu.redirectToErrorPage(QStringLiteral("/API/SECURE/accountbalance.aspx"));
    a = post(emu, kBalance, "sesID=" + sid, sid);
    // The reply is looked at as it comes, without following the redirect, so that the 302 and its
    // Location can be checked.
    EXPECT_EQ(a.http, 302);
    EXPECT_EQ(a.location.rfind("/errorpage.aspx?", 0), 0u);
    EXPECT_NE(a.body.find("/errorpage.aspx?"), std::string::npos);
    EXPECT_EQ(value(post(emu, "/api/Redirect.aspx", "").body, "RETURN_STATUS"), "0");  // other pages answer
    emu.clearFaults();
    EXPECT_EQ(balanceStatus(emu, sid), "0");

    // The same switches over HTTP.
    control(emu, "/__emulator/fault?page=" + std::string(kBalance) + "&status=18&count=1");
    EXPECT_EQ(balanceStatus(emu, sid), "18");
    EXPECT_EQ(balanceStatus(emu, sid), "0");
    control(emu, "/__emulator/fault?page=*&http500=1");
    EXPECT_EQ(post(emu, kBalance, "sesID=" + sid, sid).http, 500);
    // The command above left out the count, so the faults are cleared before the next probe
    // instead of relying on how many requests it covers.
    control(emu, "/__emulator/faults/clear");
    EXPECT_EQ(balanceStatus(emu, sid), "0");
}

TEST(Controls, DelayCutAndBandwidthShapeTheReply) {
    vlmtest::Emulator emu;
    const std::string sid = logon(emu, emu.normalUser());
    // The undisturbed reply, against which each shaped reply below is compared byte for byte.
    const std::string full = listFolder(emu, sid, "\\");

    // The delay of 3000 ms is ten times the client's 300 ms, so the client ends without a reply,
    // which shows as http 0. The abandoned request still uses up the count of 1, and so the next
    // listing comes at once.
    emu.setDelay(QString::fromLatin1(kList), 3000, 1);
    EXPECT_EQ(post(emu, kList, "sesID=" + sid + "&parentPath=%5C", sid, 300).http, 0);  // the client gave up
    EXPECT_EQ(listFolder(emu, sid, "\\"), full);

    // A delay of ten minutes that the test ends once the request arrived
    // (by call, then over HTTP): the requests are answered in full, and a
    // request that comes after the end waits out its own delay again.
    for (const bool overHttp : {false, true}) {
        // Forgets the listings asked for so far. Otherwise waitForRequests below would be content
        // with an old entry and return before the new request is there.
        emu.clearRequests();
        // A count of 2 covers the request held in the thread and the one sent after the delays
        // were ended.
        emu.setDelay(QString::fromLatin1(kList), 600000, 2);
        std::string held;
        // The thread writes to held by reference, so the string may be read only after join().
        std::thread asker([&] { held = listFolder(emu, sid, "\\"); });
        // Ending the delays frees just the requests already waiting. Ended too early, the request
        // would still sit out its ten minutes and join() would hang that long.
        emu.waitForRequests(QString::fromLatin1(kList), 1);
        if (overHttp)
            control(emu, "/__emulator/delays/end");
        else
            emu.endDelays();
        asker.join();
        EXPECT_EQ(held, full) << overHttp;
        // The second delay of the two is still in force: within 300 ms there is no answer.
        // clearFaults() then leaves nothing over for the next round.
        EXPECT_EQ(post(emu, kList, "sesID=" + sid + "&parentPath=%5C", sid, 300).http, 0) << overHttp;
        emu.clearFaults();
    }

    // The header promises the whole reply; the connection ends after 100 bytes.
    emu.cutConnectionAfter(QString::fromLatin1(kList), 100, 1);
    QByteArray out;
    // The two-argument arg() fills the two lowest markers, %1 and %2, so the %5 in the escaped
    // backslash stays as it is. Curl is used because it reports the bytes it got and its exit code
    // separately.
    const QString curl = QStringLiteral(
                             "curl -s -o /dev/null -w '%{size_download}' -d 'sesID=%1&parentPath=%5C' "
                             "'http://%2/api/file/GetFolderFileList.aspx?sesID=%1'; echo \" $?\"")
                             .arg(QString::fromStdString(sid), emu.webHostPort());
    // The shell returns the status of the last command, the echo, so 0 is expected here although
    // curl itself fails. Curl's own code is in the output, after the byte count.
    ASSERT_EQ(vlmtest::runCommand(curl, &out), 0);
    EXPECT_EQ(out.trimmed(), QByteArray("100 18"));  // 18: partial file
    EXPECT_EQ(listFolder(emu, sid, "\\"), full);

    emu.limitBandwidth(QString::fromLatin1(kList), 4000, 1);
    EXPECT_EQ(listFolder(emu, sid, "\\"), full);  // slow, but whole
}

TEST(Controls, SessionExpiryDeviceRevocationAndResetOverHttp) {
    vlmtest::Emulator emu;
    const auto tom = emu.twoFactorUser();
    const std::string sid = logon(emu, emu.normalUser());
    // Ends ann's session from the service's side; the id the client holds is then refused with
    // status 1.
    control(emu, "/__emulator/session/expire?user=ann&mode=gone");
    EXPECT_EQ(balanceStatus(emu, sid), "1");

    // The same body is used for three logons. The device id D1 stays the same, so a change in the
    // answer comes from what the service remembers about that device.
    const std::string body = "username=tom&password=" + enc(tom.password.toStdString()) + "&DeviceID=D1";
    std::string r = post(emu, "/api/secure/ApiLogon.aspx", body).body;
    // Status 69 asks for the device to be verified first. The reply still carries a session id,
    // which the next two steps need, hence the ASSERT.
    ASSERT_EQ(value(r, "RETURN_STATUS"), "69");
    // Stands in for the user's second factor and has to come before VerifyDevice, which then makes
    // D1 known for tom.
    control(emu, "/__emulator/twofactor/pass?session=" + value(r, "RETURN_SESSIONID"));
    r = post(emu, "/api/secure/VerifyDevice.aspx", "SesID=" + value(r, "RETURN_SESSIONID") + "&DeviceID=D1",
             value(r, "RETURN_SESSIONID"))
            .body;
    EXPECT_EQ(value(r, "RETURN_STATUS"), "0");
    EXPECT_EQ(value(post(emu, "/api/secure/ApiLogon.aspx", body).body, "RETURN_STATUS"), "0");
    control(emu, "/__emulator/device/revoke?user=tom");
    // With the device revoked, the logon that just gave "0" asks for verification again.
    EXPECT_EQ(value(post(emu, "/api/secure/ApiLogon.aspx", body).body, "RETURN_STATUS"), "69");

    // Reset brings back the seeded tree, empties the drop box and ends every session.
    const std::string ann = logon(emu, emu.normalUser());
    post(emu, "/api/file/NewEditFolder.aspx", "sesID=" + ann + "&folderPath=%5CExtra&newFolderName=", ann);
    // Shows that the folder was really made, so that its absence after the reset means something.
    EXPECT_EQ(value(listFolder(emu, ann, "\\Extra"), "RETURN_STATUS"), "0");
    const QString dropped = emu.dropboxDir() + QStringLiteral("/support/ann/DedOD 2024-05-01 10-00-00/VLMLog.txt");
    ASSERT_TRUE(vlmtest::writeFile(dropped, "sent before the reset"));
    EXPECT_NE(control(emu, "/__emulator/reset").find("\"ok\":true"), std::string::npos);
    EXPECT_FALSE(QFileInfo::exists(dropped));
    // The old id is tried before the new logon: the reset ended the session, and a new one is
    // needed to look at the tree.
    EXPECT_EQ(balanceStatus(emu, ann), "1");
    const std::string again = logon(emu, emu.normalUser());
    EXPECT_EQ(value(listFolder(emu, again, "\\Extra"), "RETURN_STATUS"), "5");
    // The first row of a listing is the folder itself, so ten rows are the root and nine entries
    // in it.
    EXPECT_EQ(listing(listFolder(emu, again, "\\")).size(), 10u);
}

TEST(Controls, UnknownPagesStillAnswerWithAStatus) {
    vlmtest::Emulator emu;
    const Answer a = post(emu, "/api/file/NoSuchPage.aspx", "");
    // The page is unknown both to HTTP, with 404, and to a client that reads only the status
    // field, which finds 2 there.
    EXPECT_EQ(a.http, 404);
    EXPECT_EQ(value(a.body, "RETURN_STATUS"), "2");
}

TEST(Controls, FixtureWritesTheBundleHosts) {
    vlmtest::Emulator emu;
    vlmtest::FixtureBundle bundle;
    emu.applyToBundle(bundle);
    EXPECT_EQ(bundle.settings().value(QStringLiteral("Host1")).toString(), emu.hostPort());
    // Both host settings get the same address, so a client that turns to its second host reaches
    // the same emulator.
    EXPECT_EQ(bundle.settings().value(QStringLiteral("Host2")).toString(), emu.hostPort());
    EXPECT_TRUE(emu.hostPort().startsWith(QStringLiteral("127.0.0.1:")));
    EXPECT_EQ(emu.user(QStringLiteral("bob")).role, QStringLiteral("second"));
    EXPECT_TRUE(emu.user(QStringLiteral("nobody")).isNull());
}

TEST(Restart, StateSurvivesOnTheSameDataFolder) {
    // Declared before both services, so it is destroyed after them and the data folder outlives
    // each run.
    QTemporaryDir dir;
    velmora::ServiceOptions o;
    o.dataDir = (dir.path() + QStringLiteral("/data")).toStdString();
    // The seed file is named for both starts. The count of users at the end shows that the second
    // start did not load it again.
    o.seedFile = vlmtest::Emulator::defaultSeedFile().toStdString();
    o.pbkdf2Iterations = 1000;
    std::string sid, id;
    int port = 0;
    {
        // This service lives only in the inner block. Its end closes the data folder and frees the
        // port, and both are needed by the service started below.
        velmora::Service s;
        ASSERT_TRUE(s.start(o, nullptr));
        port = s.port();
        httplib::Client cli("127.0.0.1", s.webPort());
        auto r = cli.Post("/api/secure/ApiLogon.aspx?sesID=", "username=bob&password=bob-secret-2",
                          "application/x-www-form-urlencoded");
        ASSERT_TRUE(r);
        sid = value(r->body, "RETURN_SESSIONID");
        r = cli.Post(("/api/file/NewEditFolder.aspx?sesID=" + sid).c_str(),
                     "folderPath=%5CKept&newFolderName=", "application/x-www-form-urlencoded");
        ASSERT_TRUE(r);
        id = value(r->body, "RETURN_FOLDERID");
        // An empty id would make the comparison after the restart pass on two missing values.
        ASSERT_FALSE(id.empty());
    }
    velmora::Service s;
    o.port = port;  // the same port is free again (the web-application host takes a new one)
    ASSERT_TRUE(s.start(o, nullptr));
    // The port is asked for anew, since the second run answers these pages on another one. The
    // session id in the URL is still the one from the first run.
    httplib::Client cli("127.0.0.1", s.webPort());
    auto r = cli.Post(("/api/file/GetFolderDetail.aspx?sesID=" + sid).c_str(), "folderPath=%5CKept",
                      "application/x-www-form-urlencoded");
    ASSERT_TRUE(r);
    EXPECT_EQ(value(r->body, "RETURN_STATUS"), "0");  // the session and the folder are kept
    EXPECT_EQ(value(r->body, "RETURN_FOLDERID"), id);
    EXPECT_EQ(s.store().users().size(), 8u);  // the seed was not loaded twice
    // The password is stored salted and hashed, never in the clear.
    QFile db(QString::fromStdString(o.dataDir) + QStringLiteral("/catalogue.db"));
    ASSERT_TRUE(db.open(QIODevice::ReadOnly));
    EXPECT_FALSE(db.readAll().contains("bob-secret-2"));
}

TEST(CommandLine, StartsAndAnswersALogonFromCurl) {
    QTemporaryDir dir;
    QProcess p;
    p.start(QStringLiteral(VELMORA_SERVICE_EXE),
            {QStringLiteral("--data"), dir.path() + QStringLiteral("/x"), QStringLiteral("--seed"),
             QStringLiteral(VELMORA_SERVICE_SEED_DIR "/demo.json")});
    ASSERT_TRUE(p.waitForStarted(10000));
    ASSERT_TRUE(p.waitForReadyRead(30000));
    // The address is the last word of the line, so section() with -1 finds it whatever text stands
    // before it.
    const QString first = QString::fromUtf8(p.readLine()).trimmed();
    ASSERT_TRUE(first.section(QLatin1Char(' '), -1).startsWith(QStringLiteral("127.0.0.1:"))) << first.toStdString();
    // The logon page answers on the web-application host, named on the second line.
    if (!p.canReadLine()) p.waitForReadyRead(10000);
    const QString second = QString::fromUtf8(p.readLine()).trimmed();
    const QString hostPort = second.section(QLatin1Char(' '), -1);
    ASSERT_TRUE(hostPort.startsWith(QStringLiteral("127.0.0.1:"))) << second.toStdString();
    QByteArray out;
    vlmtest::runCommand(QStringLiteral("curl -s -d 'username=demo&password=demo-pass-1' "
                                       "'http://%1/api/secure/ApiLogon.aspx?sesID='")
                            .arg(hostPort),
                        &out);
    EXPECT_TRUE(out.startsWith("<P>RETURN_STATUS=0</P>\r\n")) << out.toStdString();
    EXPECT_EQ(value(out.toStdString(), "RETURN_SESSIONID").size(), 32u);
    // On Unix terminate() sends SIGTERM. The program is expected to take it as an order to close
    // down in the ordinary way, with exit code 0.
    p.terminate();
    EXPECT_TRUE(p.waitForFinished(10000));
    vlmtest::expectNoSanitizerReport(QStringLiteral("the emulator"), p);
    EXPECT_EQ(p.exitCode(), 0);
}

TEST(Controls, LongFormBodiesAreReadAndLoggedWithTheirContentType) {
    vlmtest::Emulator emu;
    const std::string sid = logon(emu, emu.normalUser());
    // A folder text far beyond the HTTP library's own limit for form bodies.
    const std::string descr(20000, 'd');
    emu.clearRequests();
    const std::string body = "sesID=" + sid + "&folderPath=%5CLong&folderDescr=" + descr + "&newFolderName=";
    const Answer a = post(emu, "/api/file/NewEditFolder.aspx", body, sid);
    EXPECT_EQ(a.http, 200);
    EXPECT_EQ(value(a.body, "RETURN_STATUS"), "0");
    const std::string detail =
        post(emu, "/api/file/GetFolderDetail.aspx", "sesID=" + sid + "&folderPath=%5CLong", sid).body;
    // Read back through another page, so the whole text must have been stored and not just
    // accepted.
    EXPECT_EQ(value(detail, "RETURN_FOLDERDESCR"), descr);

    // The log shows the peer's own Content-Type.
    const auto log = emu.requests(QStringLiteral("/api/file/neweditfolder.aspx"));
    // The filter leaves out the request for the folder's details, which was logged as well.
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0].header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    EXPECT_EQ(log[0].bodySize, body.size());
}

// 500 connections that send nothing hold the workers they were handed: a new
// request is still answered at once, not after their time-outs.
TEST(Controls, IdleConnectionsDoNotDelayANewRequest) {
    vlmtest::Emulator emu;
    const std::string sid = logon(emu, emu.normalUser());
    // The idle sockets must go to the same server that answers the balance page, or they would not
    // compete with the probe.
    const int port = portOf(emu, kBalance);
    std::vector<int> idle;
    for (int i = 0; i < 500; ++i) {
        // SOCK_CLOEXEC keeps the sockets out of programs started by this process, where they would
        // stay open after the close below.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << i;
        idle.push_back(fd);
    }
    // connect() returns as soon as the kernel has completed the handshake, which can be before the
    // server has accepted the connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // all of them handed to workers
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(balanceStatus(emu, sid), "0");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // Closed after the time was taken: the connections have to be open while the probe is
    // answered.
    for (const int fd : idle) ::close(fd);
}

TEST(Controls, AccountQuotasInBytesReachTheBalancePage) {
    vlmtest::Emulator emu;
    const std::string sid = logon(emu, emu.normalUser());
    const auto balance = [&] { return post(emu, kBalance, "sesID=" + sid + "&action=refresh", sid).body; };
    const std::string seeded = balance();
    // 2048 MiB is 2147483648 bytes, one more than a signed 32-bit number holds, so the shift is
    // done in long long.
    EXPECT_EQ(value(seeded, "RETURN_MAXSPACE"), std::to_string(2048LL << 20));
    EXPECT_EQ(value(seeded, "RETURN_MAXDOWNLOADBYTES"), std::to_string(700LL << 20));

    // The sizes are no whole numbers of MiB. Had a value been rounded to MiB on its way, it would
    // not come back as 1000001 or 4999.
    EXPECT_NE(control(emu,
                      "/__emulator/account?user=ann&maxSpace=1000001&usedSpace=999999&maxDownload=5000"
                      "&usedDownload=4999&cash=-2.5&coupon=1.25&credit=3&type=F")
                  .find("\"ok\":true"),
              std::string::npos);
    const std::string set = balance();
    EXPECT_EQ(value(set, "RETURN_MAXSPACE"), "1000001");
    EXPECT_EQ(value(set, "RETURN_FILESPACEUSED"), "999999");
    EXPECT_EQ(value(set, "RETURN_MAXDOWNLOADBYTES"), "5000");
    EXPECT_EQ(value(set, "RETURN_USEDDOWNLOADBYTES"), "4999");
    // Amounts are compared as numbers, so their number of decimals does not matter. The values
    // chosen are exact in binary, which allows a plain comparison.
    EXPECT_EQ(std::stod(value(set, "RETURN_CASHBALANCE")), -2.5);
    EXPECT_EQ(std::stod(value(set, "RETURN_SVCCOUPONBALANCE")), 1.25);
    EXPECT_EQ(std::stod(value(set, "RETURN_CREDITLINE")), 3.0);
    EXPECT_EQ(value(set, "RETURN_USERTYPE"), "F");

    // Fields left out stay; bad values and unknown users are refused.
    control(emu, "/__emulator/account?user=ann&cash=7");
    EXPECT_EQ(value(balance(), "RETURN_MAXSPACE"), "1000001");
    EXPECT_NE(control(emu, "/__emulator/account?user=ann&maxSpace=-1").find("\"ok\":false"), std::string::npos);
    EXPECT_NE(control(emu, "/__emulator/account?user=nobody&cash=1").find("\"ok\":false"), std::string::npos);
    // A reset brings the seed's values back.
    control(emu, "/__emulator/reset");
    // The reset ended the session behind balance(), so that lambda would now get a refusal instead
    // of the quotas.
    const std::string again = logon(emu, emu.normalUser());
    EXPECT_EQ(value(post(emu, kBalance, "sesID=" + again + "&action=refresh", again).body, "RETURN_MAXSPACE"),
              std::to_string(2048LL << 20));
}

// Folder times follow changes below them as the service's do: on from the
// start and after a reset, the seed's folders keeping their own times; a
// change sets the modify time of every folder above it to the service's now
// (both parents of a move), folders beside it keep theirs; follow=0 turns it
// off.
TEST(Controls, FolderTimesFollowChangesBelowByDefault) {
    vlmtest::Emulator emu;
    velmora::Store& store = emu.service().store();
    const std::uint64_t owner = store.userByName("ann")->id;
    // Looks the folder up on each call, so it shows the present time even after the reset at the
    // end.
    const auto documents = [&] { return *store.child(store.root(owner).id, "Documents"); };
    const std::int64_t seeded = *velmora::parseServerDate("03/01/2014 10:20:30");
    EXPECT_EQ(documents().mtime, seeded);

    const velmora::Item root = store.root(owner);
    const auto folder = [&](std::uint64_t parent, const char* name) {
        velmora::Item it;
        it.owner = owner;
        it.parent = parent;
        it.name = name;
        it.folder = true;
        it.mtime = it.ctime = 1000;
        return *store.addItem(it);
    };
    // The tree is TimesA with B and D in it, and C in B. C gives a chain of three folders, D a
    // neighbour that must stay untouched by changes in C.
    const std::uint64_t a = folder(root.id, "TimesA");
    const std::uint64_t b = folder(a, "B");
    const std::uint64_t c = folder(b, "C");
    const std::uint64_t d = folder(a, "D");
    const auto mtimes = [&] {
        std::vector<std::int64_t> out;
        // The order A, B, C, D fixes the indexes used below: 2 is C and 3 is D.
        for (std::uint64_t id : {a, b, c, d}) out.push_back(store.item(id)->mtime);
        return out;
    };
    // Folders made meanwhile touched what is above them: back to 1000 (a
    // folder's own time is stored as given), lowest first.
    const auto resetTimes = [&](std::initializer_list<std::uint64_t> ids) {
        for (std::uint64_t id : ids) {
            velmora::Item it = *store.item(id);
            it.mtime = 1000;
            ASSERT_TRUE(store.updateItem(it));
        }
    };
    // Moves the service's clock on, so that its present time is taken well after the folders were
    // made.
    control(emu, "/__emulator/clock?advance=100000");
    const std::int64_t now = emu.service().clock().now();
    resetTimes({d, c, b, a});
    EXPECT_EQ(mtimes(), std::vector<std::int64_t>({1000, 1000, 1000, 1000}));

    velmora::Item file;
    file.owner = owner;
    file.parent = c;
    file.name = "f.txt";
    // The file's own time is 5, so a folder that took over the time of the file instead of the
    // clock's would fail the checks.
    file.mtime = file.ctime = 5;
    const std::uint64_t f = *store.addItem(file);
    std::vector<std::int64_t> after = mtimes();
    // The clock may run on between the two readings, hence "not before now" instead of equality.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_GE(after[i], now) << i;  // A, B, C
    EXPECT_EQ(after[3], 1000);                                          // D beside it
    EXPECT_GE(store.item(root.id)->mtime, now);

    // A size change, a move (both parents) and a removal.
    resetTimes({d, c, b, a});
    ASSERT_TRUE(store.setFileSize(f, 42));
    EXPECT_GE(mtimes()[2], now);
    resetTimes({d, c, b, a});
    velmora::Item moved = *store.item(f);
    // Only the parent changes in the record. The store has to find the old parent from what it
    // held before the update.
    moved.parent = d;
    ASSERT_TRUE(store.updateItem(moved));
    after = mtimes();
    EXPECT_GE(after[2], now);  // C, where it was
    EXPECT_GE(after[3], now);  // D, where it is
    // Only D, which now holds the file, and A above it are checked after the removal. D goes first
    // for the same reason as before.
    resetTimes({d, a});
    ASSERT_TRUE(store.removeTree(f));
    EXPECT_GE(store.item(d)->mtime, now);
    EXPECT_GE(store.item(a)->mtime, now);

    // Off: nothing moves.
    EXPECT_NE(control(emu, "/__emulator/folderTimes?follow=0").find("\"ok\":true"), std::string::npos);
    resetTimes({d, c, b, a});
    file.name = "g.txt";
    store.addItem(file);
    EXPECT_EQ(mtimes(), std::vector<std::int64_t>({1000, 1000, 1000, 1000}));

    // A reset brings the seed's times back, and following on.
    control(emu, "/__emulator/reset");
    EXPECT_EQ(documents().mtime, seeded);
    velmora::Item inside;
    inside.owner = owner;
    inside.parent = documents().id;
    inside.name = "x";
    // The time 7 lies long before the seed's, so a later time on Documents can only come from the
    // clock.
    inside.mtime = inside.ctime = 7;
    store.addItem(inside);
    EXPECT_GT(documents().mtime, seeded);
}
