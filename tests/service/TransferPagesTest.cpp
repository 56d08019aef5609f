// The transfer pages: uploads of parts (in any order, at once, gzipped, after
// a restart), batches, the drop box, the download stream with its header and
// errors, the test switches of both, the wire's rules they hold requests to,
// and the sink. Requests are written here in the client's form, from the
// wire format.
#include <Service.h>
#include <TransferFiles.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include <SanitizerReports.h>
#include "ServiceTestSupport.h"

using namespace svctest;

namespace {

const char* const kUpload = "/api/file/Upload.aspx";
const char* const kDropbox = "/api/file/Upload_dropbox.aspx";
const char* const kDownload = "/file/DF.aspx";
// The delimiter lines in the body put two more dashes in front of this, so they begin with 29
// dashes. The same string has to stand in kType and in the items, or the page finds no parts.
const std::string kBoundary = std::string(27, '-') + "0042731500093";
// The colon after form-data is the form the page expects. A standard semicolon is served too but
// recorded as a violation, which RequestsThatBreakTheWireAreRecordedAndServed checks.
const std::string kType = "multipart/form-data: boundary=" + kBoundary;
const char* const kTime = "03/01/2014 10:20:30";
// Must change together with kTime: 1393632000 is midnight of that day, and 10:20:30 adds 37230
// seconds. Files placed with this value are compared with listings that show kTime.
const std::int64_t kTimeSeconds = 1393669230;  // kTime in UTC

std::string gzipOf(const std::string& data) {
    z_stream z{};
    // Window bits of 31 are 15 for the largest window plus 16 for the gzip wrapper; without the 16
    // the output would be a zlib stream, which the page would refuse as no gzip stream.
    deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // One call finishes the stream because the output buffer has the size deflateBound gives for
    // this input. The string is then cut to the bytes really written.
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Bytes that no two offsets share a run of.
std::string pattern(std::size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    // The state of this xorshift generator must not be zero, or it would produce zeros for good;
    // the small seeds used here keep it away from that. Equal arguments give equal bytes, so a
    // test can call pattern again for the expected content instead of keeping a copy.
    std::uint32_t x = 2463534242u + seed;
    for (char& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

// One part of an upload as the client sends it.
struct Part {
    std::string folder = "\\Documents";
    std::string localPath = "/home/ann/up.bin";  // the stored name is its last component
    // Counts bytes of the uncompressed file even when data is a gzip stream: the second of two
    // gzip parts of 131072 bytes has offset 131072, however long the first stream was.
    std::uint64_t offset = 0;
    std::string data;  // as sent (a gzip stream when compress)
    // The size of the whole uncompressed file, not of this part. It has to be the same in the
    // parts of one upload; a different value is refused with 13.
    std::uint64_t fileSize = 0;
    std::string magicCode;  // left out when empty
    std::string modifyTime = kTime;
    std::string previousModifyTime;
    bool compress = false;
    std::uint64_t shareId = 0;
    // Lets a test announce a length that is wrong. Left unset, it follows data, which for a
    // compressed part means the length of the gzip stream.
    std::optional<std::uint64_t> bytes;    // the data's length unless set
    std::optional<std::string> formSesID;  // the address's unless set
    std::string extraField;                // a field the page does not name
    std::string fileItemName = "KEspGroupUpload";
};

// The value goes in as it is, with no escaping. The closing line break belongs to the item, so the
// next delimiter starts on a line of its own.
std::string fieldItem(const std::string& name, const std::string& value) {
    return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

// Ends with the closing delimiter, the one with two dashes behind it, so this item has to be the
// last of a body; fields added after it would lie outside the form.
std::string fileItem(const std::string& name, const std::string& fileName, const std::string& data) {
    return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + fileName +
           "\"\r\nContent-Type: image/jpeg\r\n\r\n" + data + "\r\n--" + kBoundary + "--\r\n";
}

std::string partBody(const Part& p, const std::string& sid) {
    std::string b = fieldItem("offset", std::to_string(p.offset)) +
                    fieldItem("bytes", std::to_string(p.bytes.value_or(p.data.size())));
    // The field is left out rather than sent empty, so a part without a digest has no magicCode
    // item in its form.
    if (!p.magicCode.empty()) b += fieldItem("magicCode", p.magicCode);
    b += fieldItem("overwrite", "true") + fieldItem("folderPath", p.folder) +
         fieldItem("sesID", p.formSesID.value_or(sid)) + fieldItem("fileCaption", "") + fieldItem("fileDescr", "") +
         fieldItem("modifyTime", p.modifyTime) + fieldItem("previousModifyTime", p.previousModifyTime) +
         fieldItem("fileSize", std::to_string(p.fileSize));
    if (!p.extraField.empty()) b += fieldItem(p.extraField, "x");
    return b + fileItem(p.fileItemName, p.localPath, p.data);
}

// Sends one request over a connection of its own, which is what lets several threads call it at
// the same time. When no reply arrives the Answer goes back unfilled, so callers see the failure
// through their checks on status and body.
Answer postRaw(int port, const std::string& target, const std::string& body, const std::string& type) {
    httplib::Client cli("127.0.0.1", port);
    cli.set_read_timeout(60, 0);
    const httplib::Headers headers{{"User-Agent", "Velmora test"}, {"Expect", ""}};
    auto res = cli.Post(target.c_str(), headers, body, type.c_str());
    Answer a;
    if (!res) return a;
    a.http = res->status;
    a.body = res->body;
    return a;
}

// The share id and the compress flag travel in the address, not in the form, so a Part needs both
// this and partBody to be sent completely.
std::string uploadTarget(const std::string& sid, const Part& p) {
    return std::string(kUpload) + "?sesID=" + sid + "&shareID=" + std::to_string(p.shareId) +
           "&checkMaxSubItems=true&srcID=0&refID=0" + (p.compress ? "&compress=true" : "");
}

Answer sendPart(int port, const std::string& sid, const Part& p, const std::string& type = kType) {
    return postRaw(port, uploadTarget(sid, p), partBody(p, sid), type);
}

// The whole file in parts of `partSize`, in order; the last reply.
Answer sendFile(int port, const std::string& sid, Part p, const std::string& content, std::size_t partSize) {
    // Overwrites what the caller put into fileSize, offset and data of its copy. The pieces are
    // sent as plain bytes, so the Part passed in must not have compress set.
    p.fileSize = content.size();
    Answer last;
    std::size_t at = 0;
    // The loop runs its body first so that an empty file still sends one part at offset 0. A file
    // of 200000 bytes in parts of 131072 goes out as offsets 0 and 131072, the second with 68928
    // bytes. The first status other than 0 stops the upload, and that reply is returned.
    do {
        p.offset = at;
        p.data = content.substr(at, partSize);
        last = sendPart(port, sid, p);
        at += partSize;
    } while (at < content.size() && value(last.body, "RETURN_STATUS") == "0");
    return last;
}

// Paths that begin with two backslashes lead into someone's share, and for those share=true is
// added. The flag on a path of the own storage is recorded as a violation, so it depends on the
// path here and not on the caller.
std::string downloadBody(const std::string& sid, const std::string& path, std::uint64_t start, std::uint64_t count) {
    return "sesID=" + sid + "&filePath=" + enc(path) + "&startByte=" + std::to_string(start) +
           "&numBytes=" + std::to_string(count) + "&apiVersion=2.2&separator=|&srcID=0&refID=0" +
           (path.rfind("\\\\", 0) == 0 ? "&share=true" : "");
}

Answer download(int port, const std::string& sid, const std::string& path, std::uint64_t start, std::uint64_t count) {
    return postRaw(port, kDownload, downloadBody(sid, path, start, count), "application/x-www-form-urlencoded");
}

// The file bytes of a download reply: after the closing quote of FILELENGTH's value, plus six.
std::optional<std::string> payloadOf(const std::string& reply, std::uint64_t* fileLength = nullptr) {
    const std::size_t key = reply.find("FILELENGTH");
    if (key == std::string::npos) return std::nullopt;
    const std::size_t open = reply.find('"', key);
    // A missing opening quote is carried on as npos, so the single check below covers both quotes
    // as well as a reply that ends too early.
    const std::size_t close = open == std::string::npos ? open : reply.find('"', open + 1);
    // The six bytes are the closing quote itself, then a space, a slash, a greater-than sign, CR
    // and LF. A reply that ends exactly there is accepted and gives an empty payload, which
    // differs from nullopt.
    if (close == std::string::npos || close + 6 > reply.size()) return std::nullopt;
    if (fileLength) *fileLength = std::stoull(reply.substr(open + 1, close - open - 1));
    return reply.substr(close + 6);
}

// Compares names letter for letter, unlike the service, which takes report.txt for Report.txt when
// it stores. A caller must ask for the name as it is listed; a name that is not there gives
// nullopt.
std::optional<Listed> listed(const vlmtest::Emulator& emu, const std::string& sid, const std::string& folder,
                             const std::string& name) {
    for (const Listed& item : listing(listFolder(emu, sid, folder)))
        if (item["RETURN_OBJNAME"] == name) return item;
    return std::nullopt;
}

std::string stored(const vlmtest::Emulator& emu, const QString& user, const QString& path) {
    const QString file = emu.storedFilePath(user, path);
    // A path without a stored file gives a marker text, so a missing file cannot be mistaken in a
    // comparison for one that is stored empty.
    if (file.isEmpty()) return "<none>";
    return vlmtest::readFile(file).toStdString();
}

std::string joined(const QStringList& list) { return list.join(QStringLiteral("; ")).toStdString(); }

// Returns an open socket to the loopback address that the caller has to close, or -1, in which
// case the socket is closed here already.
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

// A raw exchange: what arrives, as (milliseconds since sending, bytes) per read.
std::vector<std::pair<int, std::string>> rawReads(int port, const std::string& request, int quietMs = 1500) {
    std::vector<std::pair<int, std::string>> reads;
    const int fd = connectTo(port);
    if (fd < 0) return reads;
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // The clock starts once the request has been handed to the kernel, so the times are those of
    // the reply. They are meaningful relative to each other, as the split-header check uses them.
    const auto t0 = std::chrono::steady_clock::now();
    char buf[1 << 16];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The exchange ends when nothing arrives for quietMs or when the peer closes. quietMs
        // therefore has to be longer than any pause the service is told to make, or the rest of
        // the reply would be lost.
        if (::poll(&p, 1, quietMs) <= 0) break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        const int ms = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
        // Each read stays a separate entry instead of being joined, since the tests ask which
        // bytes arrived together and when.
        reads.emplace_back(ms, std::string(buf, static_cast<std::size_t>(n)));
    }
    ::close(fd);
    return reads;
}

// Connection: close makes the service end the connection after its reply, so rawReads returns at
// once instead of waiting out its quiet time.
std::string formRequest(const std::string& target, const std::string& body) {
    return "POST " + target +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A fixture with ann logged on.
class Transfers : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test gets a fresh fixture and with it an emulator of its own, so files, shares and
        // switches of one test do not reach another. A failed logon is fatal here and keeps the
        // test body from running without a session.
        sid = logon(emu, emu.normalUser());
        ASSERT_FALSE(sid.empty());
        // The transfer pages are on the web application's listener; the emulator's other port
        // serves the redirect page and the control addresses.
        port = emu.webPort();
    }
    vlmtest::Emulator emu;
    std::string sid;
    int port = 0;
};

}  // namespace

// Each case sends its spans in the order of the table and follows the record through its two
// stages: until the last span it is listed under the name with .part, afterwards under the real
// name with the same id.
TEST_F(Transfers, PartsInAnyOrderMakeTheFile) {
    const std::string text = pattern(300000);
    // The length of 8 is passed because the literal holds zero bytes that would otherwise end it.
    // With the 120 bytes behind them the header is 128 bytes long, the shift seen in the offsets
    // of that case.
    const std::string header128 = std::string("\x80\0\0\0\xF2\x1A\x32\x01", 8) + std::string(120, '\x07');
    const struct Case {
        const char* what;
        std::string content;                                         // the stored file
        // The span at offset 0 has to come first, since a later part without a partial file is
        // refused with 8, and the one that reaches the end comes last, since a gap at that moment
        // gives 2. The spans between may be in any order.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;  // [offset, end) of each part, in sending order
        bool compress;
    } cases[] = {
        {"one part", "hello", {{0, 5}}, false},
        {"empty file", "", {{0, 0}}, false},
        {"middle parts out of order, the last one last",
         text,
         {{0, 100000}, {200000, 250000}, {100000, 200000}, {250000, 300000}},
         false},
        {"gzip parts", text, {{0, 131072}, {131072, 300000}}, true},
        {"encrypted file: header and data at offset 0, later parts 128 further",
         header128 + text.substr(0, 1000),
         {{0, 128 + 600}, {128 + 600, 128 + 1000}},
         false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        emu.clearRequests();
        // A new name each time: the .part becomes the file.
        const std::string name = "Any_-ColN" + std::to_string(++n) + ".bin";
        Part p;
        p.localPath = "/home/ann/" + name;
        p.fileSize = c.content.size();
        p.compress = c.compress;
        std::string partId;
        Answer last;
        for (std::size_t i = 0; i < c.spans.size(); ++i) {
            const auto [b, e] = c.spans[i];
            p.offset = b;
            // The piece is cut from the plain content and compressed afterwards, so offset and
            // fileSize keep counting uncompressed bytes while the bytes field gives the compressed
            // length.
            p.data = c.compress ? gzipOf(c.content.substr(b, e - b)) : c.content.substr(b, e - b);
            last = sendPart(port, sid, p);
            ASSERT_EQ(value(last.body, "RETURN_STATUS"), "0") << last.body;
            // Cases with a single span, such as the empty file, skip this: their first part
            // already completes the file, partId stays empty, and the comparison of ids further
            // down is left out.
            if (i + 1 < c.spans.size()) {
                // The partial file is listed like a file, by its id.
                const auto part = listed(emu, sid, "\\Documents", name + ".part");
                ASSERT_TRUE(part);
                EXPECT_EQ(value(last.body, "RETURN_FILEID"), (*part)["RETURN_OBJID"]);
                EXPECT_EQ((*part)["RETURN_MODIFYTIME"], kTime);
                partId = (*part)["RETURN_OBJID"];
            }
        }
        const auto file = listed(emu, sid, "\\Documents", name);
        ASSERT_TRUE(file);
        EXPECT_EQ(value(last.body, "RETURN_FILEID"), (*file)["RETURN_OBJID"]);
        if (!partId.empty()) {
            EXPECT_EQ(partId, (*file)["RETURN_OBJID"]);  // the .part became the file
        }
        EXPECT_EQ((*file)["RETURN_OBJSIZE"], std::to_string(c.content.size()));
        EXPECT_EQ((*file)["RETURN_MODIFYTIME"], kTime);
        EXPECT_FALSE(listed(emu, sid, "\\Documents", name + ".part"));
        EXPECT_EQ(stored(emu, QStringLiteral("ann"), QString::fromStdString("\\Documents\\" + name)), c.content);
        EXPECT_TRUE(emu.violations().isEmpty()) << joined(emu.violations());
    }
}

TEST_F(Transfers, PartsOfOneFileAtOnceFromManyConnections) {
    // The sizes add up as 32768 for the first part, 39 pieces of 65536, and 20000 for the last,
    // 2608672 bytes together. The last part thus begins at 2588672.
    const std::string content = pattern(32768 + 39 * 65536 + 20000, 7);
    Part p;
    p.localPath = "/home/ann/parallel.bin";
    p.fileSize = content.size();
    p.data = content.substr(0, 32768);  // the first part alone
    // This part creates the partial file. It has to be answered before the threads start, because
    // a later part that arrives without a partial file is refused with 8.
    ASSERT_EQ(value(sendPart(port, sid, p).body, "RETURN_STATUS"), "0");
    // The middle in 40 parts from 8 connections, out of order; the last part alone after them.
    std::vector<std::uint64_t> offsets;
    for (std::uint64_t i = 0; i < 39; ++i) offsets.push_back(32768 + i * 65536);
    std::atomic<std::size_t> next{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // The atomic counter gives each index to one thread. A thread stops at the first index
            // past the end, so the counter ends higher than the number of offsets, which does no
            // harm.
            for (std::size_t i; (i = next++) < offsets.size();) {
                Part q = p;
                // Taken from the back, so the pieces arrive roughly in falling order and nearly
                // every one lies beyond a gap when it is written.
                q.offset = offsets[offsets.size() - 1 - i];
                q.data = content.substr(q.offset, 65536);
                if (value(sendPart(port, sid, q).body, "RETURN_STATUS") != "0") ++failures;
            }
        });
    // The threads must be done before the last part goes out: a part that reaches the end while
    // bytes are missing is answered with 2 and the file is not made.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    const std::uint64_t lastAt = offsets.back() + 65536;
    Part last = p;
    last.offset = lastAt;
    last.data = content.substr(lastAt);
    const Answer done = sendPart(port, sid, last);
    EXPECT_EQ(value(done.body, "RETURN_STATUS"), "0") << done.body;
    EXPECT_EQ(stored(emu, QStringLiteral("ann"), QStringLiteral("\\Documents\\parallel.bin")), content);
}

TEST_F(Transfers, GzipPartsAreKeptAsReceivedAndPartsAtOnceAreCounted) {
    // Kept: each gzip part that inflated cleanly, as it came, by offset; a
    // broken one is refused and not kept.
    QTemporaryDir kept;
    emu.keepGzipParts(kept.path());
    const std::string content = pattern(200000, 9);
    Part p;
    p.localPath = "/home/ann/kept.bin";
    p.fileSize = content.size();
    p.compress = true;
    const std::string first = gzipOf(content.substr(0, 131072)), second = gzipOf(content.substr(131072));
    p.data = first;
    ASSERT_EQ(value(sendPart(port, sid, p).body, "RETURN_STATUS"), "0");
    Part broken = p;
    broken.offset = 131072;
    // Cutting four bytes removes the length field at the end of the gzip trailer. The compressed
    // data itself is whole, so the page has to notice that the stream does not end properly, not
    // merely that the inflated bytes are too few.
    broken.data = second.substr(0, second.size() - 4);
    EXPECT_EQ(value(sendPart(port, sid, broken).body, "RETURN_STATUS"), "13");
    EXPECT_FALSE(QFile::exists(kept.filePath(QStringLiteral("131072.gz"))));
    // The same offset is sent again, whole this time. That it is accepted, and that the file comes
    // out right, shows that the refused part left the partial file usable.
    p.offset = 131072;
    p.data = second;
    ASSERT_EQ(value(sendPart(port, sid, p).body, "RETURN_STATUS"), "0");
    const auto read = [&](const char* name) { return vlmtest::readFile(kept.filePath(QString::fromLatin1(name))); };
    // The kept bytes are compared with the stream that was sent, not with the inflated content, so
    // a service that compressed the data anew would fail here.
    EXPECT_EQ(read("0.gz").toStdString(), first);
    EXPECT_EQ(read("131072.gz").toStdString(), second);
    EXPECT_EQ(stored(emu, QStringLiteral("ann"), QStringLiteral("\\Documents\\kept.bin")), content);
    emu.keepGzipParts(QString());

    // Parts at once: three requests that each wait at the service, from
    // three connections, overlap; one after the other do not.
    emu.clearRequests();
    // The 300 ms each request waits are what makes three threads overlap; without the delay a
    // request might be over before the next one begins.
    emu.setDelay(QString::fromLatin1(kUpload), 300);
    Part q;
    q.localPath = "/home/ann/together.bin";
    q.data = "abc";
    q.fileSize = 3;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) threads.emplace_back([&] { sendPart(port, sid, q); });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(emu.peakConcurrent(QString::fromLatin1(kUpload)), 3);
    // Starts the count of simultaneous requests afresh; the peak of 3 from above would otherwise
    // hide that two requests in sequence reach just 1. The delay is still in force.
    emu.clearRequests();
    sendPart(port, sid, q);
    sendPart(port, sid, q);
    EXPECT_EQ(emu.peakConcurrent(QString::fromLatin1(kUpload)), 1);
    emu.clearFaults();
}

// Two services run one after the other on the same data directory. The first takes two parts of
// 131072 bytes and is stopped; the second has to know the partial file, its length and the
// session, because the test goes on with the old session id and does not log on again.
TEST(TransferRestart, PartialUploadSurvivesARestartOfTheService) {
    QTemporaryDir dir;
    velmora::ServiceOptions o;
    o.dataDir = (dir.path() + QStringLiteral("/data")).toStdString();
    o.seedFile = vlmtest::Emulator::defaultSeedFile().toStdString();
    // A low iteration count keeps the password hashing at start and logon short; the test is not
    // about its strength.
    o.pbkdf2Iterations = 1000;
    o.keepAliveSeconds = 1;
    const std::string content = pattern(400000, 3);
    std::string sid;
    Part p;
    p.localPath = "/home/ann/resume.bin";
    p.fileSize = content.size();
    {
        velmora::Service service;
        ASSERT_TRUE(service.start(o, nullptr));
        std::string pw;
        for (const velmora::SeedUser& u : velmora::readSeedUsers(o.seedFile))
            if (u.role == "normal") pw = enc(u.password);
        sid = value(postRaw(service.webPort(), "/api/secure/ApiLogon.aspx?sesID=",
                            "username=ann&password=" + pw + "&encrypt=false&DeviceID=D1&ReturnLogonStatus=1",
                            "application/x-www-form-urlencoded")
                        .body,
                    "RETURN_SESSIONID");
        ASSERT_FALSE(sid.empty());
        for (std::uint64_t at : {0u, 131072u}) {
            p.offset = at;
            p.data = content.substr(at, 131072);
            ASSERT_EQ(value(sendPart(service.webPort(), sid, p).body, "RETURN_STATUS"), "0");
        }
        // Stopped and then destroyed at the end of the block, so the first instance has let go of
        // the directory before the second opens it.
        service.stop();
    }
    velmora::Service again;
    ASSERT_TRUE(again.start(o, nullptr));
    // The partial file is still listed with its length, and the upload goes on where it was.
    const std::string list = postRaw(again.webPort(), "/api/file/GetFolderFileList.aspx?sesID=" + sid,
                                     "sesID=" + sid +
                                         "&parentPath=%5CDocuments&recursive=1&fetchMethod=2&fetchNumber=3000&"
                                         "newReturn=1&srcID=0&refID=0",
                                     "application/x-www-form-urlencoded")
                                 .body;
    bool partListed = false;
    // The listed size of 262144 is the two parts received so far and not the announced 400000, so
    // a client can tell from it where to go on.
    for (const Listed& item : listing(list))
        partListed |= item["RETURN_OBJNAME"] == "resume.bin.part" && item["RETURN_OBJSIZE"] == "262144";
    EXPECT_TRUE(partListed) << list;
    // Goes on where the listed length ends; the remaining 137856 bytes complete the file.
    p.offset = 262144;
    p.data = content.substr(262144);
    EXPECT_EQ(value(sendPart(again.webPort(), sid, p).body, "RETURN_STATUS"), "0");
    EXPECT_EQ(
        vlmtest::readFile(QString::fromStdString(velmora::storedFilePath(again, "ann", "\\Documents\\resume.bin")))
            .toStdString(),
        content);
    again.stop();
}

TEST_F(Transfers, RefusalsAnswerTheirStatusAndStoreNothing) {
    // A share of ann's that bob may read but not write.
    {
        auto& store = emu.service().store();
        // The share is added to the store directly, not through a page, with ann's user id 1001.
        // The child lookup is asserted before docs is dereferenced.
        const auto docs = store.child(store.root(1001).id, "Documents");
        ASSERT_TRUE(docs);
        velmora::Share s;
        s.owner = 1001;
        s.folderId = docs->id;
        s.name = "ReadOnly";
        s.users = "bob";
        s.permission = 3.0;
        ASSERT_TRUE(store.addShare(s));
    }
    const std::string bob = logon(emu, emu.secondUser());
    const std::string gz = gzipOf("twelve bytes");
    struct Case {
        const char* what;
        std::string sid;
        Part part;
        const char* status;
    };
    std::vector<Case> cases;
    // Every case starts from the same part that would be accepted, ten bytes of a ten-byte file,
    // and change spoils it. A case can thus fail for the reason it names and not by a side effect.
    // Without who, the session is ann's.
    const auto add = [&](const char* what, auto change, const char* status, std::string who = std::string()) {
        Part p;
        p.localPath = "/home/ann/refused.bin";
        p.data = "0123456789";
        p.fileSize = 10;
        change(p);
        cases.push_back({what, who.empty() ? sid : who, p, status});
    };
    // The offset is inside the file and the data ends exactly at its end, so what is wrong is just
    // that no part at offset 0 came before.
    add(
        "a later part with no partial file", [](Part& p) { p.offset = 5, p.data = "56789"; }, "8");
    add(
        "bytes is not the data's length", [](Part& p) { p.bytes = 11; }, "13");
    add(
        "a part beyond the file's size", [](Part& p) { p.fileSize = 9; }, "13");
    add(
        "compress=true on bytes that are no gzip stream", [](Part& p) { p.compress = true; }, "13");
    // The text in gz inflates to 12 bytes, two more than the announced size of 10. The limit is
    // thus applied to the inflated data.
    add(
        "a gzip part larger than the file", [&](Part& p) { p.compress = true, p.data = gz; }, "13");
    // Together the two streams inflate to exactly the ten bytes announced. The size is right, so
    // the refusal concerns the second stream after the end of the first.
    add(
        "two gzip streams in one part", [](Part& p) { p.compress = true, p.data = gzipOf("01234") + gzipOf("56789"); },
        "13");
    add(
        "a missing folder", [](Part& p) { p.folder = "\\Nowhere"; }, "5");
    add(
        "a name with a raw colon", [](Part& p) { p.localPath = "/home/ann/a:b.bin"; }, "13");
    add(
        "a folder holds the name", [](Part& p) { p.localPath = "/home/ann/Notes", p.folder = "\\Documents"; }, "2");
    add(
        "the // view itself", [](Part& p) { p.folder = "\\\\"; }, "10");
    add(
        "a share the user may only read", [](Part& p) { p.folder = "\\\\ann\\ReadOnly", p.shareId = 0; }, "10", bob);
    // Ten bytes are sent but 3 GiB are announced, so the space is checked against fileSize at the
    // first part, before the data could use it up. The ULL suffix is needed because 3 shifted by
    // 30 does not fit an int.
    add(
        "more than the account's space", [](Part& p) { p.fileSize = 3ULL << 30; }, "7");
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Answer a = sendPart(port, c.sid, c.part);
        EXPECT_EQ(a.http, 200);
        EXPECT_EQ(value(a.body, "RETURN_STATUS"), c.status) << a.body;
        // Looked up with ann's session whichever user sent the part. Neither a finished nor a
        // partial file may be left, otherwise the next case would begin with a .part that changes
        // its answer.
        EXPECT_FALSE(listed(emu, sid, "\\Documents", "refused.bin.part"));
        EXPECT_FALSE(listed(emu, sid, "\\Documents", "refused.bin"));
    }
    // A file another user holds locked (the seed's: bob holds ann's
    // draft1.txt): refused at every part, with the holder named; the holder
    // may replace it.
    Part locked;
    locked.folder = "\\Projects\\Drafts";
    locked.localPath = "/home/ann/draft1.txt";
    locked.data = "new draft";
    locked.fileSize = 9;
    // Ann owns the file and is refused all the same, because the lock counts and not the
    // ownership. The description has to name bob so that a client can tell its user who holds it.
    const Answer refused = sendPart(port, sid, locked);
    EXPECT_EQ(value(refused.body, "RETURN_STATUS"), "2");
    EXPECT_NE(value(refused.body, "RETURN_STATUSDESCR").find("bob"), std::string::npos) << refused.body;
    // Bob reaches the same file through ann's share, so the folder has to be written in the share
    // form; with the plain path the part would go to his own storage.
    locked.folder = "\\\\ann\\Projects\\Drafts";
    EXPECT_EQ(value(sendPart(port, bob, locked).body, "RETURN_STATUS"), "0");
    EXPECT_EQ(stored(emu, QStringLiteral("ann"), QStringLiteral("\\Projects\\Drafts\\draft1.txt")), "new draft");

    // A part that reaches the end while bytes before it are missing: the
    // client never sends it; it is kept, the file is not made.
    Part p;
    p.localPath = "/home/ann/gap.bin";
    p.fileSize = 10;
    p.data = "0123";
    ASSERT_EQ(value(sendPart(port, sid, p).body, "RETURN_STATUS"), "0");
    p.offset = 7;
    // Bytes 0 to 3 and 7 to 9 are now there, 4 to 6 are missing.
    p.data = "789";
    EXPECT_EQ(value(sendPart(port, sid, p).body, "RETURN_STATUS"), "2");
    EXPECT_FALSE(listed(emu, sid, "\\Documents", "gap.bin"));
    EXPECT_TRUE(listed(emu, sid, "\\Documents", "gap.bin.part"));
    // fileSize must stay what the first part said.
    p.offset = 4;
    p.data = "456";
    p.fileSize = 11;
    // The refused part must not spoil the partial file, since the same three bytes with the right
    // size are sent next and have to fit.
    EXPECT_EQ(value(sendPart(port, sid, p).body, "RETURN_STATUS"), "13");
    // Filling the gap makes the file.
    p.fileSize = 10;
    // This part ends at byte 7 and not at the end of the file. The file is made nevertheless, so
    // what completes it is that no gap is left, not the position of the part that came last.
    EXPECT_EQ(value(sendPart(port, sid, p).body, "RETURN_STATUS"), "0");
    EXPECT_EQ(stored(emu, QStringLiteral("ann"), QStringLiteral("\\Documents\\gap.bin")), "0123456789");
}

TEST_F(Transfers, ItemLimitCountsNewNamesOnly) {
    // sam may keep 3 items in a folder; his root holds "Inbox".
    const std::string sam = logon(emu, emu.subUser());
    ASSERT_FALSE(sam.empty());
    Part p;
    p.folder = "\\";
    p.data = "x";
    p.fileSize = 1;
    // With Inbox these two fill the three places.
    for (const char* name : {"/tmp/one.txt", "/tmp/two.txt"}) {
        p.localPath = name;
        EXPECT_EQ(value(sendPart(port, sam, p).body, "RETURN_STATUS"), "0");
    }
    p.localPath = "/tmp/three.txt";
    // The reply carries the limit in a field of its own, beside the status, so a client can name
    // the number.
    const Answer full = sendPart(port, sam, p);
    EXPECT_EQ(value(full.body, "RETURN_STATUS"), "11");
    EXPECT_EQ(value(full.body, "RETURN_MAXSUBITEMSCOUNT"), "3");
    p.localPath = "/tmp/ONE.txt";  // replaces one.txt: no new item
    // Names are matched without regard to letter case, so the folder, though full, takes this
    // file. A limit check that ran before the lookup of the existing name would refuse it.
    EXPECT_EQ(value(sendPart(port, sam, p).body, "RETURN_STATUS"), "0");
}

// The upload uses the name in another letter case and two parts, so a partial file of its own
// exists for a while beside the old one. At the end the old record has to live on with its id,
// name and creation time, while size, time and content are new.
TEST_F(Transfers, ReplacingKeepsTheIdTheNameAndTheCreationTime) {
    const auto before = listed(emu, sid, "\\Documents", "Report.txt");
    ASSERT_TRUE(before);
    Part p;
    p.localPath = "/home/ann/report.txt";  // another letter case
    p.modifyTime = "05/06/2021 07:08:09";
    const Answer a = sendFile(port, sid, p, pattern(200000, 9), 131072);
    EXPECT_EQ(value(a.body, "RETURN_STATUS"), "0") << a.body;
    EXPECT_EQ(value(a.body, "RETURN_FILEID"), (*before)["RETURN_OBJID"]);
    const auto after = listed(emu, sid, "\\Documents", "Report.txt");
    ASSERT_TRUE(after);
    EXPECT_EQ((*after)["RETURN_OBJID"], (*before)["RETURN_OBJID"]);
    EXPECT_EQ((*after)["RETURN_CREATETIME"], (*before)["RETURN_CREATETIME"]);
    EXPECT_EQ((*after)["RETURN_MODIFYTIME"], "05/06/2021 07:08:09");
    EXPECT_EQ((*after)["RETURN_OBJSIZE"], "200000");
    // Asked for in the spelling of the upload, as the partial file was named from it.
    EXPECT_FALSE(listed(emu, sid, "\\Documents", "report.txt.part"));
    EXPECT_EQ(stored(emu, QStringLiteral("ann"), QStringLiteral("\\Documents\\Report.txt")), pattern(200000, 9));
}

TEST_F(Transfers, MagicCodeIsCheckedAgainstTheWireDigest) {
    // The service's digest against the fixtures' python reference (one run
    // for every file), on sizes around a block and a 2 MiB chunk.
    QTemporaryDir dir;
    const QString script = QStringLiteral(VLM_TEST_SOURCE_DIR "/tests/support/magic_code.py");
    const std::string content = pattern(300000, 11);
    // Empty, a single byte, exactly one block of 128, one byte more, and 200 bytes past a 2 MiB
    // chunk. These are the edges at which padding and chunk handling change.
    const std::size_t sizes[] = {0, 1, 128, 129, (2 << 20) + 200};
    QStringList files;
    for (std::size_t size : sizes) {
        files << dir.path() + QStringLiteral("/m%1").arg(size);
        ASSERT_TRUE(vlmtest::writeFile(files.back(), QByteArray::fromStdString(pattern(size, 5))));
    }
    // The content used for the uploads is put last, so that refs.back() below is its digest.
    // Another file added after it would break the case with the right digest.
    files << dir.path() + QStringLiteral("/content");
    ASSERT_TRUE(vlmtest::writeFile(files.back(), QByteArray::fromStdString(content)));
    QByteArray out;
    ASSERT_EQ(
        vlmtest::runCommand(QStringLiteral("python3 '%1' '%2'").arg(script, files.join(QStringLiteral("' '"))), &out),
        0);
    const QList<QByteArray> refs = out.trimmed().split('\n');
    // The script prints one line per file in the order of its arguments; with equal counts the
    // index pairs a file with its reference.
    ASSERT_EQ(refs.size(), files.size());
    for (qsizetype i = 0; i < files.size(); ++i)
        EXPECT_EQ(velmora::magicCodeOfFile(files[i].toStdString()), refs[i].toStdString()) << files[i].toStdString();
    // The example of the wire format: one byte 0x41 is digested as one block
    // beginning with the transformed byte 64 of the padding, 0x84.
    const QString one = dir.path() + QStringLiteral("/A");
    ASSERT_TRUE(vlmtest::writeFile(one, "A"));
    std::string block(128, '\0');
    // Each byte gets its position and 0x44 added, modulo 256. Position 0 gives 0x41 + 0x44 = 0x85,
    // and position 64, a zero of the padding, gives 0x40 + 0x44 = 0x84. Turning the block by 64
    // brings the 0x84 to the front and the 0x85 to position 64.
    for (int k = 0; k < 128; ++k) block[k] = static_cast<char>(((k == 0 ? 0x41 : 0) + k + 0x44) & 0xFF);
    std::rotate(block.begin(), block.begin() + 64, block.end());
    EXPECT_EQ(static_cast<unsigned char>(block[0]), 0x84);
    EXPECT_EQ(static_cast<unsigned char>(block[64]), 0x85);

    const struct Case {
        const char* what;
        std::string magic;
        bool check;
        const char* status;
    } cases[] = {
        {"the right digest", refs.back().toStdString(), true, "0"},
        {"a wrong digest", std::string(32, 'A') + "1", true, "9"},
        {"a wrong digest, the check off", std::string(32, 'B') + "1", false, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        emu.checkMagicCode(c.check);
        Part p;
        p.localPath = "/home/ann/digest.bin";
        p.magicCode = c.magic;
        // The cases build on each other: the second upload replaces the file of the first and
        // leaves its .part behind, and the third begins that .part again at offset 0. The digest
        // can be judged only after the last part, so the status of the last reply matters.
        const Answer a = sendFile(port, sid, p, content, 131072);
        EXPECT_EQ(value(a.body, "RETURN_STATUS"), c.status) << a.body;
        if (std::string(c.status) == "9") {
            EXPECT_TRUE(listed(emu, sid, "\\Documents", "digest.bin.part"));  // kept
            continue;
        }
        const auto file = listed(emu, sid, "\\Documents", "digest.bin");
        ASSERT_TRUE(file);
        // The listing shows the digest the client sent, and with the check off that holds for a
        // wrong one too.
        EXPECT_EQ((*file)["RETURN_MD5CODE"], c.magic);
    }
}

TEST_F(Transfers, TestModesAndForcedReplies) {
    // Forced replies: the page stores nothing; "none" has no RETURN_STATUS at all.
    const struct Case {
        int status;
        const char* expected;
    } forced[] = {{-1, ""}, {24, "24"}, {2, "2"}, {8, "8"}, {1, "1"}};
    for (const Case& c : forced) {
        emu.forceUploadStatus(c.status);
        Part p;
        p.localPath = "/home/ann/forced.bin";
        p.data = "abc";
        p.fileSize = 3;
        const Answer a = sendPart(port, sid, p);
        // has() tells a reply without the key from one whose value is empty, which value() alone
        // could not.
        EXPECT_EQ(has(a.body, "RETURN_STATUS"), c.status >= 0) << a.body;
        EXPECT_EQ(value(a.body, "RETURN_STATUS"), c.expected) << a.body;
        EXPECT_FALSE(listed(emu, sid, "\\Documents", "forced.bin"));
        // The same part once more, now answered normally. This shows both that the forced status
        // applied to one request and that the earlier reply left nothing half stored.
        EXPECT_EQ(value(sendPart(port, sid, p).body, "RETURN_STATUS"), "0");  // only the next request
        const auto made = listed(emu, sid, "\\Documents", "forced.bin");
        ASSERT_TRUE(made);
        // Takes the file out again, as the next round begins by checking that forced.bin is not
        // listed.
        emu.service().store().removeTree(std::stoull((*made)["RETURN_OBJID"]));
    }

    // 74: the client's time of the file it replaces is not the stored one.
    emu.conflictMode(true);
    Part p;
    p.localPath = "/home/ann/Report.txt";
    p.data = "new";
    p.fileSize = 3;
    // The stored file has the time 10:20:30. Three seconds off is a conflict, two seconds, as sent
    // below, is not, so the tolerance includes its limit.
    p.previousModifyTime = "03/01/2014 10:20:33";  // 3 s off
    EXPECT_EQ(value(sendPart(port, sid, p).body, "RETURN_STATUS"), "74");
    p.previousModifyTime = "03/01/2014 10:20:32";  // within 2 s
    EXPECT_EQ(value(sendPart(port, sid, p).body, "RETURN_STATUS"), "0");
    emu.conflictMode(false);

    // 24: a first part whose digest and size match the stored file.
    emu.sameFileMode(true);
    const std::string content = pattern(150000, 4);
    QTemporaryDir dir;
    ASSERT_TRUE(vlmtest::writeFile(dir.path() + QStringLiteral("/c"), QByteArray::fromStdString(content)));
    const std::string magic = velmora::magicCodeOfFile((dir.path() + QStringLiteral("/c")).toStdString());
    Part same;
    same.localPath = "/home/ann/same.bin";
    same.magicCode = magic;
    ASSERT_EQ(value(sendFile(port, sid, same, content, 131072).body, "RETURN_STATUS"), "0");
    const auto first = listed(emu, sid, "\\Documents", "same.bin");
    ASSERT_TRUE(first);
    same.modifyTime = "07/07/2022 07:07:07";
    // Set here because sendFile filled in a copy; the Part of the caller still has a size of 0.
    same.fileSize = content.size();
    // Just the first 131072 of 150000 bytes are sent. The 24 comes from comparing digest and size,
    // so the client can save itself the rest.
    same.data = content.substr(0, 131072);
    const Answer again = sendPart(port, sid, same);
    EXPECT_EQ(value(again.body, "RETURN_STATUS"), "24");
    EXPECT_EQ(value(again.body, "RETURN_FILEID"), (*first)["RETURN_OBJID"]);
    // The new time is taken over although no content was stored, so a client that gets 24 has
    // nothing more to send for this file.
    EXPECT_EQ((*listed(emu, sid, "\\Documents", "same.bin"))["RETURN_MODIFYTIME"], "07/07/2022 07:07:07");
    EXPECT_FALSE(listed(emu, sid, "\\Documents", "same.bin.part"));
}

TEST_F(Transfers, BatchStoresEachFileWholeInItsOwnFolder) {
    const struct File {
        std::string name, folder, content;
    } files[] = {
        {"b1.txt", "\\Documents", "first"}, {"b2.txt", "\\Empty", pattern(2000, 2)}, {"b3.txt", "\\Documents", ""}};
    // Builds one form for three files: fields numbered by index, then one file item with the
    // contents joined together. The page can separate them just by the fileSize fields, which is
    // why sizeFix, added to the first size, is enough to spoil the batch.
    const auto batchBody = [&](const std::string& data, std::size_t sizeFix) {
        std::string b;
        for (std::size_t i = 0; i < 3; ++i) {
            const std::string n = std::to_string(i);
            b += fieldItem("fileName" + n, files[i].name) + fieldItem("fileCaption" + n, "") +
                 fieldItem("fileDescr" + n, "") + fieldItem("modifyTime" + n, kTime) +
                 fieldItem("previousModifyTime" + n, "") +
                 fieldItem("fileSize" + n, std::to_string(files[i].content.size() + (i == 0 ? sizeFix : 0))) +
                 fieldItem("folderPath" + n, files[i].folder);
        }
        // The count in numFiles has to agree with the numbered fields above it. The file item
        // closes the form and so comes after the common fields.
        return b + fieldItem("overwrite", "true") + fieldItem("numFiles", "3") + fieldItem("sesID", sid) +
               fileItem(files[2].name, "/home/ann/" + files[0].name, data);
    };
    const std::string data = files[0].content + files[1].content + files[2].content;
    const std::string base =
        std::string(kUpload) + "?sesID=" + sid + "&shareID=0&checkMaxSubItems=true&srcID=0&refID=0";
    // The second round sends the same files compressed as one gzip stream and replaces those of
    // the first, while the sizes in the form stay the uncompressed ones.
    for (bool gzip : {false, true}) {
        SCOPED_TRACE(gzip ? "gzip" : "plain");
        emu.clearRequests();
        const Answer a = postRaw(port, base + (gzip ? "&compress=true" : "") + "&separator=|",
                                 batchBody(gzip ? gzipOf(data) : data, 0), kType);
        ASSERT_EQ(value(a.body, "RETURN_STATUS"), "0") << a.body;
        std::vector<std::string> ids;
        for (const File& f : files) {
            const auto item = listed(emu, sid, f.folder, f.name);
            ASSERT_TRUE(item) << f.name;
            EXPECT_EQ((*item)["RETURN_MODIFYTIME"], kTime);
            ids.push_back((*item)["RETURN_OBJID"]);
            EXPECT_EQ(stored(emu, QStringLiteral("ann"), QString::fromStdString(f.folder + "\\" + f.name)), f.content);
        }
        // The ids come in the order of the request and are joined by commas, although the address
        // asks for | as the separator.
        EXPECT_EQ(value(a.body, "RETURN_FILEID"), ids[0] + "," + ids[1] + "," + ids[2]);
        EXPECT_TRUE(emu.violations().isEmpty()) << joined(emu.violations());
    }
    // Sizes that do not add up to the data: nothing is stored.
    const std::string docsBefore = listFolder(emu, sid, "\\Documents");
    // The sizes now claim 2006 bytes, 6 + 2000 + 0, where 2005 are sent.
    const Answer bad = postRaw(port, base + "&separator=|", batchBody(data, 1), kType);
    EXPECT_EQ(value(bad.body, "RETURN_STATUS"), "13");
    // Compares the number of entries: the names exist from the rounds before, so the check catches
    // new entries, not a rewritten one.
    EXPECT_EQ(listing(listFolder(emu, sid, "\\Documents")).size(), listing(docsBefore).size());
    // A file of a share in a batch whose address names the own storage: stored, and recorded.
    const std::string bob = logon(emu, emu.secondUser());
    emu.clearRequests();
    std::string b = fieldItem("fileName0", "mixed.txt") + fieldItem("fileCaption0", "") + fieldItem("fileDescr0", "") +
                    fieldItem("modifyTime0", kTime) + fieldItem("previousModifyTime0", "") +
                    fieldItem("fileSize0", "2") + fieldItem("folderPath0", "\\\\ann\\Projects") +
                    fieldItem("overwrite", "true") + fieldItem("numFiles", "1") + fieldItem("sesID", bob) +
                    fileItem("mixed.txt", "/home/bob/mixed.txt", "hi");
    // The address says share 0 while the folder lies in ann's share. The folder decides where the
    // file goes, and the contradiction is recorded without changing the answer.
    const Answer mixed = postRaw(
        port, std::string(kUpload) + "?sesID=" + bob + "&shareID=0&checkMaxSubItems=true&srcID=0&refID=0&separator=|",
        b, kType);
    EXPECT_EQ(value(mixed.body, "RETURN_STATUS"), "0");
    EXPECT_TRUE(joined(emu.violations()).find("belongs to share") != std::string::npos) << joined(emu.violations());
}

// A file of a batch whose bytes cannot be put in place (its content file is
// blocked by a folder) ends the batch with status 2 naming it: the files
// before it stay stored, a replaced file keeps its record, and neither a new
// file that failed nor the files after it are listed.
TEST_F(Transfers, ABatchFileThatCannotBePutInPlaceFailsTheBatch) {
    // The files go to \Documents in the order given, and that order fixes the indexes a reply
    // refers to. The list must not be empty, since the file item takes its name from the first
    // entry.
    const auto sendBatch = [&](const std::vector<std::pair<std::string, std::string>>& files) {
        std::string b, data;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string n = std::to_string(i);
            b += fieldItem("fileName" + n, files[i].first) + fieldItem("fileCaption" + n, "") +
                 fieldItem("fileDescr" + n, "") + fieldItem("modifyTime" + n, kTime) +
                 fieldItem("previousModifyTime" + n, "") +
                 fieldItem("fileSize" + n, std::to_string(files[i].second.size())) +
                 fieldItem("folderPath" + n, "\\Documents");
            data += files[i].second;
        }
        b += fieldItem("overwrite", "true") + fieldItem("numFiles", std::to_string(files.size())) +
             fieldItem("sesID", sid) + fileItem(files[0].first, "/home/ann/" + files[0].first, data);
        return postRaw(port,
                       std::string(kUpload) + "?sesID=" + sid + "&shareID=0&checkMaxSubItems=true&srcID=0&refID=0", b,
                       kType);
    };
    // Puts a folder where the content file belongs, so a file cannot be moved there. The folder
    // has a child and so cannot be taken away as an empty one. The result of the removal is
    // ignored because for ids not yet given there is no file to remove.
    const auto blockContent = [](const QString& file) {
        QFile::remove(file);
        return QDir().mkpath(file + "/in the way");
    };
    Part p;
    p.localPath = "/home/ann/blocked.txt";
    ASSERT_EQ(value(sendFile(port, sid, p, "old bytes", 100).body, "RETURN_STATUS"), "0");
    const QString blocked = emu.storedFilePath(QStringLiteral("ann"), QStringLiteral("\\Documents\\blocked.txt"));
    ASSERT_FALSE(blocked.isEmpty());
    // Blocked after the first upload, so the record of blocked.txt is sound and keeps its nine
    // bytes of size while its place on disk can no longer be written.
    ASSERT_TRUE(blockContent(blocked));

    // A replaced file.
    const Answer replaced = sendBatch({{"before.txt", "one"}, {"blocked.txt", "new bytes!"}, {"after.txt", "three"}});
    EXPECT_EQ(value(replaced.body, "RETURN_STATUS"), "2") << replaced.body;
    // Files are counted from 0, so the second of the three is File 1. The space after the number
    // keeps File 10 and the like from matching.
    EXPECT_NE(value(replaced.body, "RETURN_STATUSDESCR").find("File 1 "), std::string::npos) << replaced.body;
    const auto before = listed(emu, sid, "\\Documents", "before.txt");
    ASSERT_TRUE(before);
    EXPECT_EQ(stored(emu, QStringLiteral("ann"), QStringLiteral("\\Documents\\before.txt")), "one");
    const auto kept = listed(emu, sid, "\\Documents", "blocked.txt");
    ASSERT_TRUE(kept);
    // Still the length of "old bytes"; the ten bytes of the failed replacement would show as 10.
    EXPECT_EQ((*kept)["RETURN_OBJSIZE"], "9");
    EXPECT_FALSE(listed(emu, sid, "\\Documents", "after.txt"));
    // The bytes of a batch wait beside the content files under names beginning with batch-. A
    // failure has to clear them away, including those of the files that were not reached.
    EXPECT_TRUE(QDir(QFileInfo(blocked).path()).entryList({QStringLiteral("batch-*")}).isEmpty());

    // A new file: the ids next to be given have their content files blocked.
    const std::uint64_t lastId = std::stoull((*before)["RETURN_OBJID"]);
    // Three ids are blocked, so the new file meets a blocked place even if the number after lastId
    // was already used up by the failed batch.
    for (std::uint64_t id = lastId + 1; id <= lastId + 3; ++id)
        ASSERT_TRUE(blockContent(QFileInfo(blocked).path() + "/" + QString::number(id)));
    const Answer fresh = sendBatch({{"fresh.txt", "four"}});
    EXPECT_EQ(value(fresh.body, "RETURN_STATUS"), "2") << fresh.body;
    EXPECT_FALSE(listed(emu, sid, "\\Documents", "fresh.txt"));
    EXPECT_TRUE(emu.violations().isEmpty()) << joined(emu.violations());
}

TEST_F(Transfers, DropBoxReassemblesPartsUnderItsFolder) {
    const std::string log = pattern(200000, 6);
    const std::string sub = "ann\\DedOD 2024-05-01 10-00-00";
    // Name and Subfolder are parameters, so the refusals below can vary one at a time; the user id
    // 1001 stays ann's.
    const auto target = [&](const std::string& name, const std::string& subfolder) {
        return std::string(kDropbox) + "?sesID=" + sid + "&dropboxID=support&Name=" + enc(name) +
               "&Subfolder=" + enc(subfolder) + "&uniqueID=1001&srcID=0&refID=0&compress=true";
    };
    Part p;
    p.folder = "";
    p.localPath = "/home/ann/.local/share/Velmora/VLMLog.txt";
    p.fileSize = log.size();
    p.compress = true;
    // The log is split by uncompressed offsets, 131072 and then 68928 bytes, and each piece
    // becomes a gzip stream of its own.
    for (std::uint64_t at : {0u, 131072u}) {
        p.offset = at;
        p.data = gzipOf(log.substr(at, 131072));
        const Answer a = postRaw(port, target("ann", sub), partBody(p, sid), kType);
        EXPECT_EQ(value(a.body, "RETURN_STATUS"), "0") << a.body;
    }
    // The file lies below the drop box's id, with the backslash in Subfolder turned into a
    // directory level. Of the client's long local path just the last component is left.
    EXPECT_EQ(vlmtest::readFile(emu.dropboxDir() + QStringLiteral("/support/ann/DedOD 2024-05-01 10-00-00/VLMLog.txt"))
                  .toStdString(),
              log);
    EXPECT_TRUE(emu.violations().isEmpty()) << joined(emu.violations());
    // A folder leading out of the drop box is refused; another user's name is recorded.
    p.offset = 0;
    p.data = gzipOf(log.substr(0, 1000));
    p.fileSize = 1000;
    // The first level is the user's own folder, so a check that looked just at the beginning of
    // the path would let this through.
    EXPECT_EQ(value(postRaw(port, target("ann", "ann\\..\\..\\etc"), partBody(p, sid), kType).body, "RETURN_STATUS"),
              "13");
    // The name does not fit the user of the session. That is noted as a violation, yet the part is
    // stored and answered with 0.
    EXPECT_EQ(value(postRaw(port, target("bob", sub), partBody(p, sid), kType).body, "RETURN_STATUS"), "0");
    EXPECT_TRUE(joined(emu.violations()).find("Name \"bob\"") != std::string::npos) << joined(emu.violations());
}

TEST_F(Transfers, DownloadStreamsAHeaderThenTheAskedBytes) {
    const std::string content = pattern(70000, 8);  // not the seed's: placed by the test
    QTemporaryDir dir;
    ASSERT_TRUE(vlmtest::writeFile(dir.path() + QStringLiteral("/f"), QByteArray::fromStdString(content)));
    // placeFile gives 0 when it fails. The file is put there without an upload, so a fault in the
    // upload page cannot disturb this test.
    ASSERT_NE(emu.placeFile(QStringLiteral("ann"), QStringLiteral("\\Projects\\data.bin"),
                            dir.path() + QStringLiteral("/f"), QDateTime::fromSecsSinceEpoch(kTimeSeconds)),
              0u);
    const std::string bob = logon(emu, emu.secondUser());
    const struct Case {
        const char* what;
        std::string sid, path;
        std::uint64_t start, count;
    } cases[] = {
        {"whole", sid, "\\Projects\\data.bin", 0, 70000},
        {"a middle range", sid, "\\Projects\\data.bin", 1000, 5000},
        {"the last byte", sid, "\\Projects\\data.bin", 69999, 1},
        {"through a share", bob, "\\\\ann\\Projects\\data.bin", 4096, 65904},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        emu.clearRequests();
        const Answer a = download(port, c.sid, c.path, c.start, c.count);
        EXPECT_EQ(a.http, 200);
        // The header as the client reads it: the payload from the sixth byte after the closing quote.
        const std::string header = "BEGINSTATUSCODE=\"0\" FILELENGTH=\"" + std::to_string(c.count) + "\" />\r\n";
        EXPECT_EQ(a.body.substr(0, header.size()), header);
        std::uint64_t length = 0;
        const auto payload = payloadOf(a.body, &length);
        ASSERT_TRUE(payload);
        EXPECT_EQ(length, c.count);
        EXPECT_EQ(*payload, content.substr(c.start, c.count));
        EXPECT_TRUE(emu.violations().isEmpty()) << joined(emu.violations());
    }
    // Never compressed, even when every reply is.
    emu.compressAllReplies(true);
    // The header is text in front of raw bytes that the client cuts at a fixed place, so
    // compression would destroy it. The switch stays on for the upload below, whose reply must
    // still be readable.
    EXPECT_EQ(payloadOf(download(port, sid, "\\Projects\\data.bin", 0, 10).body), content.substr(0, 10));
    Part p;
    p.data = "abc";
    p.fileSize = 3;
    EXPECT_EQ(value(sendPart(port, sid, p).body, "RETURN_STATUS"), "0");
}

TEST_F(Transfers, DownloadErrorsAreShortReplyTexts) {
    {
        auto& store = emu.service().store();
        const auto docs = store.child(store.root(1001).id, "Documents");
        velmora::Share s;
        s.owner = 1001;
        s.folderId = docs->id;
        s.name = "Listed";
        s.users = "bob";
        s.permission = 2.0;  // listed, not readable
        ASSERT_TRUE(store.addShare(s));
    }
    const std::string bob = logon(emu, emu.secondUser());
    // A stored file whose bytes are gone from the disk.
    const auto readme = listed(emu, sid, "\\", "readme.txt");
    ASSERT_TRUE(readme);
    // The content file is named after the object id. The record stays, so the listing knows the
    // file and the page first notices the loss when it opens the bytes.
    QFile::remove(emu.dataDir() + QStringLiteral("/files/") + QString::fromStdString((*readme)["RETURN_OBJID"]));
    const struct Case {
        const char* what;
        std::string sid, path;
        std::uint64_t start, count;
        const char* status;  // "" for the stream's own error form
    } cases[] = {
        {"no such file", sid, "\\Documents\\nothing.txt", 0, 1, "78"},
        {"a folder", sid, "\\Documents", 0, 1, "78"},
        {"a span beyond the end", sid, "\\Documents\\Report.txt", 10, 1000, "13"},
        {"no bytes asked", sid, "\\Documents\\Report.txt", 0, 0, "13"},
        {"a session that is not one", "nosuchsession", "\\Documents\\Report.txt", 0, 5, "1"},
        {"a share the user may not read", bob, "\\\\ann\\Listed\\Report.txt", 0, 5, "8"},
        {"bytes that cannot be read", sid, "\\readme.txt", 0, 5, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Answer a = download(port, c.sid, c.path, c.start, c.count);
        EXPECT_EQ(a.http, 200);
        EXPECT_LE(a.body.size(), 149u) << a.body;
        // FILELENGTH is what tells a client that file bytes follow. An error must not contain it,
        // or its text would be stored as content.
        EXPECT_EQ(a.body.find("FILELENGTH"), std::string::npos);
        // Seven of the cases fail before the stream begins and answer like other pages. The
        // unreadable file is found later and has the form of the stream header with code 2 and no
        // length.
        if (*c.status)
            EXPECT_EQ(value(a.body, "RETURN_STATUS"), c.status) << a.body;
        else
            EXPECT_EQ(a.body.rfind("BEGINSTATUSCODE=\"2\"", 0), 0u) << a.body;
    }
}

TEST_F(Transfers, DownloadSwitchesShapeTheStream) {
    const std::string content = pattern(300000, 12);
    QTemporaryDir dir;
    ASSERT_TRUE(vlmtest::writeFile(dir.path() + QStringLiteral("/f"), QByteArray::fromStdString(content)));
    ASSERT_NE(emu.placeFile(QStringLiteral("ann"), QStringLiteral("\\big.bin"), dir.path() + QStringLiteral("/f"),
                            QDateTime::fromSecsSinceEpoch(kTimeSeconds)),
              0u);
    const std::string header = "BEGINSTATUSCODE=\"0\" FILELENGTH=\"300000\" />\r\n";
    const std::string request = formRequest(kDownload, downloadBody(sid, "\\big.bin", 0, 300000));
    // Joins the reads and cuts at the first blank line. There is no decoding of chunks, so this
    // fits replies that carry a Content-Length or end by closing. Without a complete HTTP head the
    // result is empty.
    const auto bodyOfReads = [](const std::vector<std::pair<int, std::string>>& reads) {
        std::string all;
        for (const auto& r : reads) all += r.second;
        const std::size_t at = all.find("\r\n\r\n");
        return at == std::string::npos ? std::string() : all.substr(at + 4);
    };

    // The header and the first bytes of a tiny file in one write: what looks
    // like a reply inside them is data.
    {
        QTemporaryDir d2;
        ASSERT_TRUE(vlmtest::writeFile(d2.path() + QStringLiteral("/t"), "<P>RETURN_STATUS=5</P>"));
        emu.placeFile(QStringLiteral("ann"), QStringLiteral("\\tiny.txt"), d2.path() + QStringLiteral("/t"),
                      QDateTime::fromSecsSinceEpoch(kTimeSeconds));
        // The file is exactly 22 bytes long and the service makes no pause here, so a short quiet
        // time of 300 ms is enough.
        const auto reads = rawReads(port, formRequest(kDownload, downloadBody(sid, "\\tiny.txt", 0, 22)), 300);
        std::string all;
        for (const auto& r : reads) all += r.second;
        const std::string stream = "BEGINSTATUSCODE=\"0\" FILELENGTH=\"22\" />\r\n<P>RETURN_STATUS=5</P>";
        EXPECT_NE(all.find("\r\n\r\n" + stream), std::string::npos) << all;
        bool together = false;
        // True when a single read holds stream header and file bytes together. Being present in
        // the joined text would not show that they were written at once.
        for (const auto& r : reads) together |= r.second.find(stream) != std::string::npos;
        EXPECT_TRUE(together);
    }
    // Split: the first write holds 10 bytes of the header, the rest comes later.
    {
        // Ten bytes first, then a pause of 300 ms, for one request. The pause is well below the
        // 1500 ms after which rawReads gives up.
        emu.splitDownloadHeader(10, 300, 1);
        const auto reads = rawReads(port, request);
        std::string all;
        int splitAt = -1, restAt = -1;
        for (const auto& [ms, bytes] : reads) {
            all += bytes;
            const std::size_t head = all.find("\r\n\r\n");
            if (head == std::string::npos) continue;
            const std::size_t body = all.size() - head - 4;
            // Notes when the body first has ten bytes and when it first has more. If both came in
            // one read the two times would be equal and the check below would fail.
            if (splitAt < 0 && body >= 10) splitAt = ms;
            if (restAt < 0 && body > 10) restAt = ms;
        }
        EXPECT_EQ(bodyOfReads(reads), header + content);
        // Asks for 200 of the 300 ms, because the times are taken on the receiving side and the
        // first read may itself come late.
        EXPECT_GE(restAt - splitAt, 200) << "the header's rest did not wait";
        EXPECT_EQ(bodyOfReads(rawReads(port, request)), header + content);  // once only
    }
    // Clamp: a span past the end gets what is left; off, it is refused.
    EXPECT_EQ(value(download(port, sid, "\\big.bin", 299000, 5000).body, "RETURN_STATUS"), "13");
    emu.clampDownloads(true);
    {
        std::uint64_t length = 0;
        // Of the 5000 bytes asked from offset 299000 the file has 1000 left, and FILELENGTH names
        // that shorter length.
        const auto payload = payloadOf(download(port, sid, "\\big.bin", 299000, 5000).body, &length);
        ASSERT_TRUE(payload);
        EXPECT_EQ(length, 1000u);
        EXPECT_EQ(*payload, content.substr(299000));
    }
    emu.clampDownloads(false);
    // Short: a whole HTTP reply that stops after 1000 bytes of the promised 300000.
    {
        emu.shortenDownloads(1000, 1);
        const auto reads = rawReads(port, request);
        std::string all;
        for (const auto& r : reads) all += r.second;
        // The Content-Length covers the shortened body, so as HTTP the reply is complete. A client
        // can find the loss just by comparing with the FILELENGTH of 300000.
        EXPECT_NE(all.find("Content-Length: " + std::to_string(header.size() + 1000)), std::string::npos)
            << all.substr(0, 300);
        EXPECT_EQ(bodyOfReads(reads), header + content.substr(0, 1000));
    }
    // HTTP 500 on the second DF request from now, with a sound stream as its body.
    {
        // The argument counts requests from now on, so the first of the three passes, the second
        // fails and the third passes again.
        emu.failDownloadWithHttp500(2);
        const Answer one = download(port, sid, "\\big.bin", 0, 100);
        const Answer two = download(port, sid, "\\big.bin", 0, 100);
        const Answer three = download(port, sid, "\\big.bin", 0, 100);
        EXPECT_EQ(one.http, 200);
        EXPECT_EQ(two.http, 500);
        // The body of the 500 is a perfect stream. A client that looks at the body alone would
        // take it, so the HTTP status has to be checked too.
        EXPECT_EQ(payloadOf(two.body), content.substr(0, 100));
        EXPECT_EQ(three.http, 200);
    }
    // Unreadable: the next request gets the short error form, then one that
    // names a length; the one after is sound again.
    {
        emu.unreadableDownloads(1);
        EXPECT_EQ(download(port, sid, "\\big.bin", 0, 100).body, "BEGINSTATUSCODE=\"2\" />\r\n");
        // A second argument adds a FILELENGTH to the error form. A client that looks for the
        // length before the code would wait for 1000 bytes that do not come.
        emu.unreadableDownloads(1, 1000);
        EXPECT_EQ(download(port, sid, "\\big.bin", 0, 100).body, "BEGINSTATUSCODE=\"2\" FILELENGTH=\"1000\" />\r\n");
        EXPECT_EQ(payloadOf(download(port, sid, "\\big.bin", 0, 100).body), content.substr(0, 100));
    }
    // The per-page faults: a cut inside the payload, and a bandwidth cap.
    {
        emu.cutConnectionAfter(QString::fromLatin1(kDownload), 5000, 1);
        const std::string body = bodyOfReads(rawReads(port, request));
        // The 5000 bytes count from the start of the body, so the stream header is part of them
        // and somewhat fewer bytes of the file arrive.
        EXPECT_EQ(body, (header + content).substr(0, 5000));
        emu.limitBandwidth(QString::fromLatin1(kDownload), 1000000, 1);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(bodyOfReads(rawReads(port, request)), header + content);
        // At that rate the body needs about 300 ms; the limit of 250 leaves room for a first
        // portion that goes out without waiting.
        EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));  // 300 kB at 1 MB/s
    }
}

TEST_F(Transfers, RequestsThatBreakTheWireAreRecordedAndServed) {
    Part sound;
    sound.localPath = "/home/ann/wire.bin";
    sound.data = "abc";
    sound.fileSize = 3;
    const std::string soundBody = partBody(sound, sid);
    // A real second session of the same user from another device, so the form's sesID is valid and
    // wrong just in differing from the address.
    const std::string other = logon(emu, emu.normalUser(), "MAC_FM_OTHER");
    // Changes a copy of the sound part and returns the form alone. The address stays the sound
    // one, so a case breaks a single rule.
    const auto withForm = [&](auto change) {
        Part p = sound;
        change(p);
        return partBody(p, sid);
    };
    const struct Case {
        const char* what;
        std::string target, body, type;
        const char* reason;  // null: sound
    } cases[] = {
        {"a sound part", uploadTarget(sid, sound), soundBody, kType, nullptr},
        {"the form's sesID differs from the address's", uploadTarget(sid, sound),
         withForm([&](Part& p) { p.formSesID = other; }), kType, "the form's sesID differs from the address's"},
        {"a semicolon after form-data", uploadTarget(sid, sound), soundBody,
         "multipart/form-data; boundary=" + kBoundary, "a colon after form-data"},
        {"no sesID in the address", std::string(kUpload) + "?shareID=0&checkMaxSubItems=true&srcID=0&refID=0",
         soundBody, kType, "no sesID in the address"},
        {"a field the page does not name", uploadTarget(sid, sound), withForm([](Part& p) { p.extraField = "colour"; }),
         kType, "multipart field \"colour\" is not one of the page's"},
        {"another file item name", uploadTarget(sid, sound), withForm([](Part& p) { p.fileItemName = "file"; }), kType,
         "not KEspGroupUpload"},
        {"a query on the download address", std::string(kDownload) + "?sesID=" + sid,
         downloadBody(sid, "\\Documents\\Report.txt", 0, 5), "application/x-www-form-urlencoded",
         "a query in the address of a page that takes its session id in the body"},
        {"a download field no caller sends", kDownload,
         downloadBody(sid, "\\Documents\\Report.txt", 0, 5) + "&outputErrorInHeader=true",
         "application/x-www-form-urlencoded", "field \"outputErrorInHeader\" is not one of the page's"},
        {"share=true for the own storage", kDownload,
         downloadBody(sid, "\\Documents\\Report.txt", 0, 5) + "&share=true", "application/x-www-form-urlencoded",
         "share=true for a path of the own storage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        emu.clearRequests();
        const Answer a = postRaw(port, c.target, c.body, c.type);
        EXPECT_EQ(a.http, 200);  // served
        // Both kinds of page are in the table: an upload answers with a status, a download with a
        // stream header. One of the two shows that the request was processed and not turned away.
        EXPECT_TRUE(has(a.body, "RETURN_STATUS") || a.body.find("FILELENGTH") != std::string::npos) << a.body;
        if (!c.reason) {
            EXPECT_TRUE(emu.violations().isEmpty()) << joined(emu.violations());
            continue;
        }
        EXPECT_NE(joined(emu.violations()).find(c.reason), std::string::npos) << joined(emu.violations());
    }
    // The address's session is the one that counts for an upload, the body's for a download.
    emu.clearRequests();
    Part stale = sound;
    stale.formSesID = "stale-session";
    // The form's session id does not exist, yet the part is stored under the one in the address.
    EXPECT_EQ(value(sendPart(port, sid, stale).body, "RETURN_STATUS"), "0");
    const Answer bodyWins =
        postRaw(port, std::string(kDownload) + "?sesID=" + sid,
                downloadBody("nosuchsession", "\\Documents\\Report.txt", 0, 5), "application/x-www-form-urlencoded");
    // The reverse arrangement: the address holds a good session, the body a false one, and the
    // answer is that of a missing session.
    EXPECT_EQ(value(bodyWins.body, "RETURN_STATUS"), "1");
}

TEST_F(Transfers, SinkCountsAndDropsWhatCurlPosts) {
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/body");
    ASSERT_TRUE(vlmtest::writeFile(file, QByteArray::fromStdString(pattern(3 << 20, 13))));
    emu.clearRequests();
    QByteArray out;
    ASSERT_EQ(vlmtest::runCommand(QStringLiteral("curl -s --data-binary @'%1' '%2'").arg(file, emu.sinkUrl()), &out),
              0);
    // The reply gives the count for this one request, 3145728 bytes, while sinkBytes() further
    // down adds up both.
    EXPECT_EQ(value(out.toStdString(), "RETURN_BYTES"), std::to_string(3 << 20));
    // The chunked form announces no length, so the sink has to count what arrives instead of
    // reading it from a header.
    ASSERT_EQ(
        vlmtest::runCommand(
            QStringLiteral("curl -s -H 'Transfer-Encoding: chunked' --data-binary @'%1' '%2'").arg(file, emu.sinkUrl()),
            &out),
        0);
    EXPECT_EQ(emu.sinkBytes(), 2u * (3 << 20));
    EXPECT_TRUE(emu.requests().isEmpty());  // not a page: not logged
}

TEST_F(Transfers, ReplacedBytesBecomeAVersionThatTheStreamServes) {
    // Read before the upload, because afterwards these bytes can be had just through the version's
    // own path.
    const std::string old = stored(emu, QStringLiteral("ann"), QStringLiteral("\\Documents\\Report.txt"));
    Part p;
    p.localPath = "/home/ann/Report.txt";
    ASSERT_EQ(value(sendFile(port, sid, p, pattern(5000, 3), 131072).body, "RETURN_STATUS"), "0");
    const std::string v =
        call(emu, "/api/file/GetArchiveFiles.aspx", sid, {{"sesID", sid}, {"filePath", "\\Documents\\Report.txt"}});
    // The file as it is now (2), then the bytes it replaced (1).
    ASSERT_EQ(values(v, "RETURN_VERSIONID"), (std::vector<std::string>{"2", "1"}));
    // Newest first, in step with the version ids; index 1 in the lines below is therefore the
    // replaced file.
    EXPECT_EQ(values(v, "RETURN_FILESIZE"), (std::vector<std::string>{"5000", std::to_string(old.size())}));
    EXPECT_EQ(values(v, "RETURN_MODIFYUSER")[1], "ann");
    EXPECT_EQ(values(v, "RETURN_FILEPATH")[0], "\\Documents\\Report.txt");
    // The version's archive path streams the old bytes, the file's path the new ones.
    EXPECT_EQ(payloadOf(download(port, sid, values(v, "RETURN_FILEPATH")[1], 0, old.size()).body), old);
    // Both paths are read after the replacement, so the archived copy and the current file have to
    // be separate contents.
    EXPECT_EQ(payloadOf(download(port, sid, "\\Documents\\Report.txt", 0, 5000).body), pattern(5000, 3));
}

namespace {

// The largest resident size of this process since the last resetPeakMemory (-1: unknown).
qint64 peakMemoryBytes() {
    // VmHWM is the high-water mark of the resident size, given in kB, hence the factor 1024. On a
    // system without this file the result is -1 and callers leave out their memory check.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

bool resetPeakMemory() {
    // Writing 5 to clear_refs sets the high-water mark back to the present size. The write can be
    // denied, and then the old peak would make a measurement worthless, so the result has to be
    // looked at.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

QStringList placingFiles(const vlmtest::Emulator& emu) {
    // The names under which bodies are kept in the data directory while they arrive; an empty list
    // means that no arrival was left behind.
    return QDir(emu.dataDir()).entryList({QStringLiteral("placing-*")}, QDir::Files);
}

}  // namespace

// The service runs inside the test process, so the peak of this process shows whether it gathered
// the 48 MiB body in memory. curl sends from a file as a process of its own, so its memory does
// not count.
TEST_F(Transfers, APlacedFileGoesToDiskAsItArrives) {
    constexpr std::size_t kSize = 48 << 20;
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/body");
    {
        // Held in a block of its own so that these 48 MiB are freed before the peak is reset.
        std::string content = pattern(kSize, 21);
        ASSERT_TRUE(vlmtest::writeFile(file, QByteArray::fromStdString(content)));
    }
    const QString address = emu.baseUrl() + QStringLiteral("/__emulator/file/place?user=ann&path=%5CPlaced.bin");
    const bool measured = resetPeakMemory();
    const qint64 before = peakMemoryBytes();
    QByteArray out;
    ASSERT_EQ(vlmtest::runCommand(QStringLiteral("curl -s --data-binary @'%1' '%2'").arg(file, address), &out), 0);
    // Taken before the comparison below, which itself loads the whole file twice and would raise
    // the peak.
    const qint64 peak = peakMemoryBytes();
    EXPECT_NE(out.indexOf("\"ok\":true"), -1) << out.toStdString();
    // Compares inside EXPECT_TRUE, since EXPECT_EQ would print both contents on a mismatch.
    EXPECT_TRUE(stored(emu, QStringLiteral("ann"), QStringLiteral("\\Placed.bin")) ==
                vlmtest::readFile(file).toStdString());
    if (measured && before > 0) {
        EXPECT_LT(peak - before, qint64(kSize / 4)) << "the body was held in memory";
    }
    EXPECT_TRUE(placingFiles(emu).isEmpty());

    // A body that ends before its length places nothing and leaves nothing behind.
    const int fd = connectTo(emu.port());
    ASSERT_GE(fd, 0);
    // Announces 1000000 bytes and brings 5000. Closing the sending side after that tells the
    // service that the rest will not come, while its answer can still be read.
    const std::string head =
        "POST /__emulator/file/place?user=ann&path=%5CCut.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
        "1000000\r\n"
        "Content-Type: application/octet-stream\r\n\r\n" +
        std::string(5000, 'c');
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
    ::shutdown(fd, SHUT_WR);
    char buf[4096];
    // Reads until the service closes its end, so the checks below do not run while it is still
    // waiting for the body.
    while (::recv(fd, buf, sizeof buf, 0) > 0) {}
    ::close(fd);
    // The temporary file may go a moment after the connection has closed, so up to 100 waits of 20
    // ms are allowed, two seconds in all.
    for (int i = 0; i < 100 && !placingFiles(emu).isEmpty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(stored(emu, QStringLiteral("ann"), QStringLiteral("\\Cut.bin")), "<none>");
    EXPECT_TRUE(placingFiles(emu).isEmpty()) << joined(placingFiles(emu));
}

namespace {

// A line of /proc/<pid>/status in bytes ("RssAnon:", "VmRSS:"); -1 when unknown.
qint64 statusBytes(qint64 pid, const std::string& key) {
    // The key must include its colon, because lines are matched by their beginning. The number
    // after it has leading blanks, which strtoll skips, and is in kB.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::strtoll(line.c_str() + key.size(), nullptr, 10) * 1024;
    return -1;
}

}  // namespace

// Ten upload parts of 100 MiB to an emulator of its own (its data in memory
// where /dev/shm has room, so that the disk's pace does not count). Its heap
// (where a body was read whole, and about 63 MiB of every one stayed) never
// holds a body: its anonymous memory grows by far less than one part while
// they arrive, and the nine after the first leave it where the first did.
// The parts still make the file: nine begin it again at offset 0, the tenth
// completes it.
TEST(LargeUploads, PartsOf100MiBGoToTheirFileWithoutStayingInMemory) {
    QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/vlm-uploads-XXXXXX")
                                                                : QDir::tempPath() + QStringLiteral("/vlm-XXXXXX"));
    QProcess p;
    // Runs as a process of its own, unlike the fixture's emulator, so that its anonymous memory
    // can be read apart from the 200 MiB of test data held here.
    p.start(QStringLiteral(VELMORA_SERVICE_EXE), {QStringLiteral("--data"), dir.path() + QStringLiteral("/d"),
                                                  QStringLiteral("--seed"), vlmtest::Emulator::defaultSeedFile()});
    ASSERT_TRUE(p.waitForStarted(10000));
    QStringList lines;
    while (lines.size() < 2 && p.waitForReadyRead(30000))
        while (p.canReadLine()) lines << QString::fromUtf8(p.readLine()).trimmed();
    ASSERT_EQ(lines.size(), 2);
    // The second line names the web application's listener, and the port is what follows its last
    // colon.
    const int web = lines[1].section(QLatin1Char(':'), -1).toInt();
    const Answer logged = postRaw(web, "/api/secure/ApiLogon.aspx?sesID=",
                                  "username=ann&password=" + enc("Ann pass+1&x=y%") +
                                      "&encrypt=false&DeviceID=MAC_FM_TEST&ReturnLogonStatus=1&srcID=0&refID=0",
                                  "application/x-www-form-urlencoded");
    const std::string sid = value(logged.body, "RETURN_SESSIONID");
    ASSERT_FALSE(sid.empty()) << logged.body;

    constexpr std::size_t kPart = 100 << 20;
    const std::string first = pattern(kPart, 71), second = pattern(kPart, 72);
    Part part;
    part.localPath = "/home/ann/large.bin";
    // Two parts long, so that a part at offset 0 does not complete the file and can be sent again
    // and again.
    part.fileSize = 2 * kPart;
    const qint64 pid = p.processId();
    const qint64 before = statusBytes(pid, "RssAnon:");
    std::atomic<bool> done{false};
    std::atomic<qint64> peak{before};
    // Samples the service every 5 ms, since a body held for a short time would not show in the
    // values taken between requests. The thread uses local variables of this test and so has to be
    // joined before they go.
    std::thread sampler([&] {
        while (!done) {
            peak = std::max(peak.load(), statusBytes(pid, "RssAnon:"));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // The bodies go from files through curl, as a client streams them.
    const QString bodies[2] = {dir.path() + QStringLiteral("/first"), dir.path() + QStringLiteral("/second")};
    // Both bodies are written before the first request, so building them does not fall between the
    // measurements of the service.
    for (int k = 0; k < 2; ++k) {
        part.offset = k == 0 ? 0 : kPart;
        part.data = k == 0 ? first : second;
        ASSERT_TRUE(vlmtest::writeFile(bodies[k], QByteArray::fromStdString(partBody(part, sid))));
    }
    // From here on the Part is needed just for its address, which depends on the share id and the
    // compress flag and not on the data.
    part.data.clear();
    const auto post = [&](const QString& body) {
        QByteArray out;
        vlmtest::runCommand(QStringLiteral("curl -s -H 'Expect:' -H 'Content-Type: %1' --data-binary @'%2' "
                                           "'http://127.0.0.1:%3%4'")
                                .arg(QString::fromStdString(kType), body)
                                .arg(web)
                                .arg(QString::fromStdString(uploadTarget(sid, part))),
                            &out);
        // curl passes on the body and not the status, so the 200 is a filler. A failed transfer
        // shows as a body without RETURN_STATUS 0.
        return Answer{200, out.toStdString(), {}};
    };
    Answer last;
    qint64 warm = -1;  // after the first part
    for (int i = 0; i < 10; ++i) {
        // Requests 0 to 8 send the part at offset 0, request 9 the one at 100 MiB, which completes
        // the file.
        last = post(bodies[i < 9 ? 0 : 1]);
        if (value(last.body, "RETURN_STATUS") != "0") {
            // Records the failure and leaves the loop instead of returning, so that the sampler
            // below is still stopped and joined.
            ADD_FAILURE() << "part " << i << ": " << last.body;
            break;
        }
        // The first part may make the service set up buffers it keeps. Measuring growth from here
        // separates that from memory that piles up with every part.
        if (i == 0) warm = statusBytes(pid, "RssAnon:");
    }
    done = true;
    sampler.join();
    const qint64 after = statusBytes(pid, "RssAnon:");
    std::printf(
        "[ memory   ] anonymous: %.1f MB before, %.1f MB after the first part of 100 MiB, %.1f MB at "
        "most, %.1f MB after ten; resident after: %.1f MB\n",
        double(before) / 1e6, double(warm) / 1e6, double(peak.load()) / 1e6, double(after) / 1e6,
        double(statusBytes(pid, "VmRSS:")) / 1e6);
    EXPECT_EQ(value(last.body, "RETURN_STATUS"), "0") << last.body;
    ASSERT_GT(before, 0);
    // A quarter of a part is 25 MiB. One body held whole would exceed it four times over, while
    // ordinary buffers stay below.
    EXPECT_LT(peak.load() - before, qint64(kPart / 4)) << "a body was held in memory";
    EXPECT_LT(after - warm, qint64(8 << 20)) << "the parts after the first left memory behind";

    // The stored file is both parts: bytes across the seam, and its last ones.
    const std::string seam = payloadOf(download(web, sid, "\\Documents\\large.bin", kPart - 10, 20).body).value_or("");
    EXPECT_EQ(seam, first.substr(kPart - 10) + second.substr(0, 10));
    const std::string tail =
        payloadOf(download(web, sid, "\\Documents\\large.bin", 2 * kPart - 7, 7).body).value_or("");
    EXPECT_EQ(tail, second.substr(kPart - 7));
    p.terminate();
    EXPECT_TRUE(p.waitForFinished(10000));
    vlmtest::expectNoSanitizerReport(QStringLiteral("the emulator"), p);
}

TEST_F(Transfers, AnAccountSetInBytesIsHonouredByUploadAndDownload) {
    const std::string text = pattern(5000);
    // Used space set 100 bytes short of the limit: a 101-byte file does not
    // fit (7), one of 100 does, and then nothing more does.
    vlmtest::EmulatorAccount account;
    account.maxSpace = 1 << 20;
    // Sets the used figure itself, without files to match, so the limit can be approached without
    // uploading a megabyte.
    account.usedSpace = (1 << 20) - 100;
    emu.setAccount(QStringLiteral("ann"), account);
    Part p;
    p.localPath = "/home/ann/big.bin";
    // 1048476 used and 101 more would make 1048577, one byte over the limit of 1048576.
    EXPECT_EQ(value(sendFile(port, sid, p, text.substr(0, 101), 1000).body, "RETURN_STATUS"), "7");
    p.localPath = "/home/ann/fits.bin";
    EXPECT_EQ(value(sendFile(port, sid, p, text.substr(0, 100), 1000).body, "RETURN_STATUS"), "0");
    p.localPath = "/home/ann/one.bin";
    // fits.bin was counted into the figure that had been set, so no byte is left for even the
    // smallest file.
    EXPECT_EQ(value(sendFile(port, sid, p, text.substr(0, 1), 1000).body, "RETURN_STATUS"), "7");

    // A download allowance in bytes: each request is counted; one that would
    // pass it is refused with 16.
    vlmtest::EmulatorAccount allowance;
    allowance.maxDownloadBytes = 150;
    allowance.usedDownloadBytes = 0;
    emu.setAccount(QStringLiteral("ann"), allowance);
    // The file has to be the one of exactly 100 bytes that was accepted above. This download
    // leaves 50 of the 150 bytes.
    EXPECT_EQ(payloadOf(download(port, sid, "\\Documents\\fits.bin", 0, 100).body).value_or(""), text.substr(0, 100));
    EXPECT_EQ(value(download(port, sid, "\\Documents\\fits.bin", 0, 51).body, "RETURN_STATUS"), "16");
    // Succeeds just because the refused request for 51 bytes was not counted; had it been, the
    // allowance would be overdrawn. After this one it is used up exactly.
    EXPECT_EQ(payloadOf(download(port, sid, "\\Documents\\fits.bin", 0, 50).body).value_or(""), text.substr(0, 50));
    EXPECT_EQ(value(download(port, sid, "\\Documents\\fits.bin", 0, 1).body, "RETURN_STATUS"), "16");
}

// The used space the upload page checks is a running figure of the owner's
// files: reading it costs an account of 10,000 files the same work as one of
// a single file; after a mix of changes (uploads, a replacement of another
// size, a size set, an item given to another owner, a folder removed) it
// still equals the sum over the items, read by the sqlite3 tool from the
// catalogue, for every owner; and the quota check of a large account refuses
// at the same byte as a small one's.
TEST_F(Transfers, UsedSpaceIsARunningFigureOfTheOwnersFiles) {
    velmora::Store& store = emu.service().store();
    const std::uint64_t ann = store.userByName("ann")->id;
    const std::uint64_t other = store.userByName(emu.secondUser().name.toStdString())->id;
    // Writes a record straight into the catalogue, with no content file behind it. That is enough
    // here, as these items are counted and summed but not downloaded.
    const auto add = [&](std::uint64_t owner, std::uint64_t parent, const std::string& name, bool folder,
                         std::int64_t size) {
        velmora::Item it;
        it.owner = owner;
        it.parent = parent;
        it.name = name;
        it.folder = folder;
        it.size = size;
        it.mtime = it.ctime = kTimeSeconds;
        it.creator = owner;
        return *store.addItem(it);
    };
    std::vector<std::uint64_t> folders, files;
    {
        // Lock and group last to the end of the block, so the bulk insert is over before the
        // outside tool reads the catalogue. The lock is taken first and released last.
        auto lock = store.lock();
        velmora::Store::Group group(store);
        const std::uint64_t big = add(ann, store.root(ann).id, "Big", true, 0);
        for (int f = 0; f < 50; ++f) {
            folders.push_back(add(ann, big, "F" + std::to_string(f), true, 0));
            // The sizes run from 1 to 5000 and, over 10,000 files, go through that range twice.
            // Unequal sizes make a figure that counts a wrong file stand out.
            for (int i = 0; i < 200; ++i)
                files.push_back(add(ann, folders.back(), "f" + std::to_string(i), false, (f * 200 + i) % 5000 + 1));
        }
        add(other, store.root(other).id, "theirs.bin", false, 777);
    }
    // Every owner's figure against the sum over its items, from outside.
    const auto expectFiguresMatchTheItems = [&](const char* when) {
        SCOPED_TRACE(when);
        QByteArray out;
        // Summed by a separate program from the database file, so the expected values do not come
        // from the code under test. Folders are left out, as they use no space.
        ASSERT_EQ(vlmtest::runCommand(QStringLiteral("sqlite3 %1 'SELECT owner, SUM(size), COUNT(*) FROM items "
                                                     "WHERE is_folder = 0 GROUP BY owner'")
                                          .arg(vlmtest::shellQuoted(QString::fromStdString(store.dataDir()) +
                                                                    QStringLiteral("/catalogue.db"))),
                                      &out),
                  0);
        int owners = 0;
        for (const QByteArray& line : out.trimmed().split('\n')) {
            const QList<QByteArray> f = line.split('|');
            ASSERT_EQ(f.size(), 3) << line.toStdString();
            const std::uint64_t owner = f[0].toULongLong();
            EXPECT_EQ(store.usedSpace(owner), f[1].toLongLong()) << "owner " << owner;
            EXPECT_EQ(store.fileCount(owner), f[2].toLongLong()) << "owner " << owner;
            ++owners;
        }
        // Owners without files have no row. Asking for at least two rows makes sure that ann and
        // the second user were really compared.
        EXPECT_GE(owners, 2);
    };
    expectFiguresMatchTheItems("seeded");
    // Measures work by the store's step counter instead of a clock, so the comparison is exact and
    // does not depend on the machine's load.
    const auto work = [&](std::uint64_t owner) {
        const std::int64_t before = store.steps();
        store.usedSpace(owner);
        store.fileCount(owner);
        return store.steps() - before;
    };
    EXPECT_GE(store.fileCount(ann), 10000);
    EXPECT_LT(store.fileCount(other), 100);
    // Equal steps for 10,000 files and for fewer than 100. A sum over the items would cost the
    // large account more, whatever the speed of the machine.
    EXPECT_EQ(work(ann), work(other));

    Part p;
    p.localPath = "/home/ann/new.bin";
    ASSERT_EQ(value(sendFile(port, sid, p, pattern(3000), 1000).body, "RETURN_STATUS"), "0");
    // The figure has to lose the 3000 bytes of the first version and gain 1200, while the number
    // of files stays the same.
    ASSERT_EQ(value(sendFile(port, sid, p, pattern(1200), 1000).body, "RETURN_STATUS"), "0");  // replaced, smaller
    ASSERT_TRUE(store.setFileSize(files[5], 123456));
    // files[5] and files[7] lie in the first folder, F0, so the removal of folders[3] below does
    // not take them along and undo what these changes test.
    velmora::Item given = *store.item(files[7]);
    given.owner = other;
    // Owner, parent and name change in one update. The size has to leave ann's figure and enter
    // the other's, or both sums would be wrong.
    given.parent = store.root(other).id;
    given.name = "given.bin";
    ASSERT_TRUE(store.updateItem(given));
    // Takes away a folder with 200 files in one call, so the figure has to fall by the sum of what
    // lies below it.
    ASSERT_TRUE(store.removeTree(folders[3]));
    expectFiguresMatchTheItems("after uploads, a replacement, a new size, a new owner and a removal");

    // The page's quota check reads that figure: 100 bytes left of a large
    // account, a file of 101 bytes is refused (7) and one of 100 fits.
    vlmtest::EmulatorAccount account;
    // Just the limit is set here and the used space is left to the running figure, unlike the test
    // before, which set both.
    account.maxSpace = store.usedSpace(ann) + 100;
    emu.setAccount(QStringLiteral("ann"), account);
    p.localPath = "/home/ann/big.bin";
    EXPECT_EQ(value(sendFile(port, sid, p, pattern(101), 1000).body, "RETURN_STATUS"), "7");
    p.localPath = "/home/ann/fits.bin";
    EXPECT_EQ(value(sendFile(port, sid, p, pattern(100), 1000).body, "RETURN_STATUS"), "0");
    expectFiguresMatchTheItems("after the quota's uploads");
}
