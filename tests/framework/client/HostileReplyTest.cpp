// The client against peers and inputs that try to hurt it: a process with
// more descriptors than select can watch, passwords holding white space, user
// text in the two-factor address, values that read as reply keys, and
// compressed or plain replies far larger than any the service sends.
#include <APISettings.h>
#include <ClientTest.h>
#include <CurlWrapper.h>
#include <Functions.h>
#include <ManageDebugLog.h>
#include <ManageHosts.h>
#include <NSData+Encryption.h>
#include <NSData+GZip.h>
#include <PathDetailInfo.h>
#include <PathInfo.h>
#include <TransferApiUtil.h>

#include <QFile>

#include <gtest/gtest.h>

#include <zlib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {

QString debugLogText() {
    ManageDebugLog& log = ManageDebugLog::shareManageDebugLog();
    EXPECT_TRUE(log.waitUntilWritten(5000));
    const QString path = log.getDebugFilePath();
    if (path.isNull()) return QString();
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

class HostileReplyTest : public vlmtest::FixedReplyClientTest {};

// A listening socket on 127.0.0.1 (connects complete through its backlog).
class Listener {
public:
    Listener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(m_fd, 16) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
            m_port = ntohs(addr.sin_port);
    }
    ~Listener() { ::close(m_fd); }
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
};

TEST(HostProbe, WorksWithMoreDescriptorsOpenThanSelectCanWatch) {
    // The probe's socket gets the lowest free descriptor: with 1,100 taken it
    // lies above 1023, where an fd_set ends.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 1300) GTEST_SKIP() << "the hard descriptor limit is low";
    const rlimit saved = limit;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? 4096 : std::min<rlim_t>(limit.rlim_max, 4096);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);

    Listener listener;
    ASSERT_NE(listener.port(), 0);
    std::vector<int> taken;
    for (int i = 0; i < 1100; ++i) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        taken.push_back(fd);
    }
    HostInfo info;
    const QString host = QStringLiteral("127.0.0.1:%1").arg(listener.port());
    const bool reachable = ManageHosts::shareMnageHosts().isHostConnection(host, info);
    for (int fd : taken) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_TRUE(reachable);
    EXPECT_TRUE(info.bAvailable);
}

TEST_F(HostileReplyTest, APasswordHoldingWhiteSpaceNeverReachesTheDebugLog) {
    // A logon reply without a status line is logged as unexpected, with its
    // address: the query of the logon page (and its password) must stay out,
    // whatever the password holds.
    serve("<html><body>maintenance</body></html>");
    APISettings::sharedInstance().fillWithReply(QStringLiteral("<P>RETURN_STATUS=0</P>"));
    const QString password = QStringLiteral("lead\ttab-tail-7q2\nbreak-tail-9f3 space-tail-4k1");
    EXPECT_EQ(TransferApiUtil::Logon(QStringLiteral("carl"), password), 2u);
    const QString log = debugLogText();
    EXPECT_TRUE(log.contains(QStringLiteral("Unexpected error: Logon")));
    for (const char* tail : {"tab-tail-7q2", "break-tail-9f3", "space-tail-4k1"})
        EXPECT_FALSE(log.contains(QLatin1String(tail))) << "debug log holds " << tail;
}

TEST_F(HostileReplyTest, TwoFactorAddressCarriesEachValueWhole) {
    serve("<P>RETURN_STATUS=0</P>\r\n");
    TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    api.setSessionID(QStringLiteral("S1"));
    api.setUserAgent(QStringLiteral("Velmora/2.0 (X11; a=b&c)"));
    const QString deviceName = QStringLiteral("Bob's box & co #2");
    const QString address = TransferApiUtil::GetTwoFactorAuthenticationURL(QStringLiteral("DedOD"), deviceName);
    ASSERT_FALSE(address.isEmpty());
    EXPECT_FALSE(address.contains(QLatin1Char('#'))) << "a fragment would cut the address";
    const QStringList fields = address.mid(address.indexOf(QLatin1Char('?')) + 1).split(QLatin1Char('&'));
    QStringList names;
    QMap<QString, QString> values;
    for (const QString& field : fields) {
        const QString name = field.section(QLatin1Char('='), 0, 0);
        names << name;
        values[name] = QString::fromUtf8(QByteArray::fromPercentEncoding(field.section(QLatin1Char('='), 1).toUtf8()));
    }
    EXPECT_EQ(names,
              (QStringList{"SesID", "DeviceID", "ClientType", "UserAgent", "DeviceName", "t", "srcID", "refID"}));
    EXPECT_EQ(values.value("DeviceName"), deviceName);
    EXPECT_EQ(values.value("UserAgent"), api.userAgent());
    EXPECT_EQ(values.value("ClientType"), QStringLiteral("DedOD"));
    EXPECT_EQ(values.value("DeviceID"), QStringLiteral("dev-test-1"));
    EXPECT_EQ(values.value("SesID"), QStringLiteral("S1"));
}

TEST_F(HostileReplyTest, ListingNamesThatReadAsKeysAreNames) {
    // User text in a value may spell other keys, in any case; the list reader
    // searches keys without regard to case.
    const QByteArray name = "plan RETURN_OBJPATH=/evil return_objtype=0 RETURN_OBJSIZE=9";
    const QByteArray item = "<P>RETURN_OBJID=7</P><P>RETURN_OBJNAME=" + name + "</P><P>RETURN_OBJPATH=/" + name +
                            "</P><P>RETURN_OBJTYPE=1</P><P>RETURN_OBJSIZE=25</P>"
                            "<P>RETURN_SUBFILESCOUNT=0</P><P>RETURN_SUBFOLDERSCOUNT=0</P>"
                            "<P>RETURN_MODIFYTIME=03/01/2014 10:20:30</P><P>RETURN_CREATETIME=03/01/2014 10:20:30</P>"
                            "<P>RETURN_SHAREID=0</P><P>RETURN_PERMISSIONID=3</P><P>RETURN_OBJSTATUS=Y</P>"
                            "<P>RETURN_MD5CODE=abc</P><P>RETURN_CREATEID=1001</P>\r\n";
    serve("<P>RETURN_STATUS=0</P>\r\n<P>RETURN_NOTE=x RETURN_OBJID=666</P>\r\n" + item);
    PathInfoArray items;
    ASSERT_EQ(TransferApiUtil::GetSubFileFolderList(
                  address(QStringLiteral("/api/file/GetFolderFileList.aspx?parentPath=%2F")), false, false, items),
              0u);
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0]->iPathID(), 7u);
    EXPECT_EQ(items[0]->name(), QString::fromLatin1(name));
    EXPECT_EQ(items[0]->mapPath(), QStringLiteral("/") + QString::fromLatin1(name));
    EXPECT_FALSE(items[0]->bFolder());
    EXPECT_EQ(items[0]->iSize(), 25u);
    EXPECT_EQ(items[0]->iCreateID(), 1001u);
}

TEST_F(HostileReplyTest, AFolderDescriptionThatReadsAsKeysIsADescription) {
    // The description comes before the real lines: read as keys, it would
    // make a plain folder an encrypted one and change its size.
    const QByteArray description = "x RETURN_FOLDERSIZE=9 RETURN_FOLDERTYPE=1";
    serve("<P>RETURN_STATUS=0</P>\r\n<P>RETURN_FOLDERDESCR=" + description +
          "</P>\r\n<P>RETURN_FOLDERNAME=Plans</P>\r\n<P>RETURN_FOLDERPATH=\\Docs\\Plans</P>\r\n"
          "<P>RETURN_FOLDERID=12</P>\r\n<P>RETURN_FOLDERSIZE=350</P>\r\n<P>RETURN_FOLDERTYPE=0</P>\r\n");
    TransferApiUtil::shareTransferApiUtil().setSessionID(QStringLiteral("S1"));
    FolderDetailInfo detail;
    ASSERT_EQ(TransferApiUtil::GetFolderDetailInfo(QStringLiteral("/Docs/Plans"), 0, &detail), 0u);
    EXPECT_EQ(detail.description(), QString::fromLatin1(description));
    EXPECT_EQ(detail.type(), 0);
    EXPECT_EQ(detail.pathSize(), 350u);
    EXPECT_EQ(detail.pathID(), 12u);
}

// gzip of `mib` MiB of zeros, built without compressing them all: after a
// full flush deflate's output no longer depends on what came before, so the
// compressed form of one MiB can be repeated. The trailer is that of the
// whole: the stream is valid.
QByteArray gzipOfZeros(int mib) {
    const QByteArray zeros(1 << 20, '\0');
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    auto run = [&zs](const QByteArray& in, int flush) {
        QByteArray out;
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
        zs.avail_in = uInt(in.size());
        unsigned char buffer[16384];
        do {
            zs.next_out = buffer;
            zs.avail_out = sizeof buffer;
            deflate(&zs, flush);
            out.append(reinterpret_cast<const char*>(buffer), qsizetype(sizeof buffer - zs.avail_out));
        } while (zs.avail_out == 0);
        return out;
    };
    QByteArray out = run(zeros, Z_FULL_FLUSH);
    const QByteArray unit = run(zeros, Z_FULL_FLUSH);
    QByteArray tail = run(QByteArray(), Z_FINISH);
    deflateEnd(&zs);
    tail.chop(8);
    for (int i = 2; i < mib; ++i) out += unit;
    if (mib >= 2) out += unit;
    out += tail;
    const uLong one = crc32(0, reinterpret_cast<const Bytef*>(zeros.constData()), uInt(zeros.size()));
    uLong crc = one;
    for (int i = 1; i < mib; ++i) crc = crc32_combine(crc, one, 1 << 20);
    const quint32 size = quint32(quint64(mib) << 20);
    for (quint32 v : {quint32(crc), size})
        for (int b = 0; b < 4; ++b) out += char((v >> (8 * b)) & 0xFF);
    return out;
}

QByteArray lengthPrefixedZlib(quint32 claimed, const QByteArray& data) {
    uLongf bound = compressBound(uLong(data.size()));
    QByteArray packed(qsizetype(bound), '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &bound, reinterpret_cast<const Bytef*>(data.constData()),
              uLong(data.size()), 9);
    packed.truncate(qsizetype(bound));
    QByteArray out;
    for (int b = 3; b >= 0; --b) out += char((claimed >> (8 * b)) & 0xFF);
    return out + packed;
}

TEST(ReplyInflation, BothCompressedFormsAreCappedAlike) {
    // The builder makes valid streams.
    EXPECT_EQ(decompressGZip(gzipOfZeros(3)), QByteArray(3 << 20, '\0'));

    const qint64 cap = qint64(8) << 20;
    struct Case {
        const char* what;
        QByteArray data;
        bool inflates;
    } cases[] = {
        {"gzip below the cap", gzipOfZeros(4), true},
        {"gzip beyond the cap", gzipOfZeros(16), false},
        {"length and zlib below the cap", lengthPrefixedZlib(4 << 20, QByteArray(4 << 20, 'a')), true},
        {"length and zlib beyond the cap", lengthPrefixedZlib(16 << 20, QByteArray(16 << 20, 'a')), false},
    };
    for (const Case& c : cases) EXPECT_EQ(!decompressGZip(c.data, cap).isNull(), c.inflates) << c.what;

    // An API reply of 1.4 MB, Base64 of the gzip of 1 GiB, reads as no reply
    // (which callers take for a network failure) instead of taking gigabytes.
    const QByteArray bomb = encodeBase64(gzipOfZeros(1024));
    EXPECT_LT(bomb.size(), 1500000);
    EXPECT_EQ(CurlWrapper::stringWithReturnData(bomb), QStringLiteral(""));
}

TEST_F(HostileReplyTest, APlainReplyBeyondTheCapIsANetworkFailure) {
    serve("<P>RETURN_STATUS=0</P>\r\n<P>RETURN_PAD=" + QByteArray(CurlWrapper::kMaxApiReplyBytes, 'x') + "</P>\r\n");
    const QString reply =
        CurlWrapper::GetURLReturnValue(address(QStringLiteral("/api/secure/accountBalance.aspx?a=1")));
    EXPECT_EQ(Functions::GetValueByKey(QStringLiteral("RETURN_STATUS"), reply), QStringLiteral("3"));
    EXPECT_EQ(Functions::GetValueByKey(QStringLiteral("CurlErrorCode"), reply), QStringLiteral("23"));  // write error
    EXPECT_LT(reply.size(), 1000);
}

}  // namespace
