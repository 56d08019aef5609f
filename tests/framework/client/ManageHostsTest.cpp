// Host probe, cache and choice of ManageHosts against ports opened here.
#include <ManageHosts.h>
#include <TestHome.h>

#include <gtest/gtest.h>

#include <LocalHttpServer.h>

using vlmtest::LocalHttpServer;
using vlmtest::RefusingPort;

namespace {

QString loopback(quint16 port) { return QStringLiteral("127.0.0.1:%1").arg(port); }

// ManageHosts is one shared object, so hosts listed by an earlier test would still be there
// without the clear. The order of the list matters: the first host added is the one getDefaultHost
// returns.
void useHosts(const QStringList& hosts) {
    ManageHosts& m = ManageHosts::shareMnageHosts();
    m.clearHosts();
    for (const QString& h : hosts) m.addHost(h, QDateTime::currentDateTime());
}

}  // namespace

TEST(ManageHosts, IPToUIntAndHostPort) {
    // The first number is the highest byte: 10, 1, 2, 3 become 0A 01 02 03.
    EXPECT_EQ(ManageHosts::IPToUInt("10.1.2.3"), 0x0A010203u);
    EXPECT_EQ(ManageHosts::IPToUInt("255.255.255.255"), 0xFFFFFFFFu);
    // Text that is not a full four-part address gives 0, so 0 stands for no address.
    EXPECT_EQ(ManageHosts::IPToUInt("10.1.2"), 0u);
    EXPECT_EQ(ManageHosts::IPToUInt("host"), 0u);
    EXPECT_EQ(ManageHosts::IPToUInt(nullptr), 0u);

    const struct {
        const char* in;
        const char* name;
        quint16 port;
    } cases[] = {
        {"www.velmora.com", "www.velmora.com", 80},
        {"127.0.0.1:8080", "127.0.0.1", 8080},
        {"host:", "host:", 80},
        {"host:99999", "host:99999", 80},
        {"::1", "::1", 80},
    };
    // A port is split off only if it is a usable number after a single colon. For an empty port,
    // one above 65535 as in host:99999, or several colons as in ::1, the whole text stays the name
    // and the port is 80.
    for (const auto& c : cases) {
        QString name;
        quint16 port = 0;
        ManageHosts::splitHostPort(QString::fromLatin1(c.in), &name, &port);
        EXPECT_EQ(name, QLatin1String(c.name)) << c.in;
        EXPECT_EQ(port, c.port) << c.in;
    }
}

TEST(ManageHosts, ProbeConnectsToTheGivenPortAndARefusalIsNotReachable) {
    vlmtest::TestHome home;
    vlmtest::FixtureBundle bundle;
    LocalHttpServer open(LocalHttpServer::answer(200, ""));
    RefusingPort refusing;
    const QString up = loopback(open.port());
    const QString down = loopback(refusing.port());
    // The refusing host comes first, so getAvailableHost at the end has to pass over it rather
    // than take the head of the list.
    useHosts({down, up});
    ManageHosts& m = ManageHosts::shareMnageHosts();

    // Never probed: counts as reachable until the cache runs out.
    EXPECT_TRUE(m.isHostAvailable(down, false));
    // With true the host is probed now, with false the remembered state answers. The calls on this
    // host therefore depend on their order.
    EXPECT_FALSE(m.isHostAvailable(down, true));
    EXPECT_FALSE(m.isHostAvailable(down, false)) << "the probe's answer is cached";
    EXPECT_TRUE(m.isHostAvailable(up, true));
    EXPECT_TRUE(m.isHostAvailable(up.toUpper(), false)) << "names compare without case";
    EXPECT_FALSE(m.isHostAvailable(QStringLiteral("127.0.0.9:1"), true)) << "not in the list";
    EXPECT_EQ(m.getAvailableHost(), up);
}

TEST(ManageHosts, ChoiceFallsToTheSecondHostThenToTheDefault) {
    vlmtest::TestHome home;
    vlmtest::FixtureBundle bundle;
    RefusingPort first;
    ManageHosts& m = ManageHosts::shareMnageHosts();
    {
        // Lives only in this block; the next case needs its port closed.
        LocalHttpServer second(LocalHttpServer::answer(200, ""));
        useHosts({loopback(first.port()), loopback(second.port())});
        // The first host refuses, so the choice passes to the second, and force carries it over to
        // the working host as well.
        m.checkHost(loopback(first.port()), true);
        EXPECT_EQ(m.getVerifiedHost(), loopback(second.port()));
        EXPECT_EQ(m.getWorkingHost(), loopback(second.port()));
        EXPECT_EQ(m.getDefaultHost(), loopback(first.port()));
    }
    RefusingPort second;
    useHosts({loopback(first.port()), loopback(second.port())});
    // The check names the second host but the result is the first: the fallback is the head of the
    // list, not the host asked about.
    m.checkHost(loopback(second.port()), true);
    EXPECT_EQ(m.getVerifiedHost(), loopback(first.port())) << "nobody answers: the default host";
    EXPECT_EQ(m.getWorkingHost(), loopback(first.port()));

    // Without force only the verified host moves.
    LocalHttpServer third(LocalHttpServer::answer(200, ""));
    useHosts({loopback(first.port()), loopback(third.port())});
    // Set by hand to the refusing host, so that a working host moved by the check would show.
    m.setWorkingHost(loopback(first.port()));
    m.checkHost(QStringLiteral("unknown.invalid"), false);
    EXPECT_EQ(m.getVerifiedHost(), loopback(third.port()));
    EXPECT_EQ(m.getWorkingHost(), loopback(first.port()));
}

TEST(ManageHosts, TrustIsInformationFromTheLastProbe) {
    vlmtest::TestHome home;
    vlmtest::FixtureBundle bundle;
    LocalHttpServer open(LocalHttpServer::answer(200, ""));
    const QString host = loopback(open.port());
    useHosts({host});
    ManageHosts& m = ManageHosts::shareMnageHosts();
    m.setWorkingHost(host);
    EXPECT_TRUE(m.isTrustHost()) << "a host never probed counts as trusted";
    EXPECT_TRUE(m.isHostAvailable(host, true));
    EXPECT_FALSE(m.isTrustHost()) << "127.0.0.1 is outside the service's ranges";
    EXPECT_FALSE(m.isBetweenTrustIP(0));
    EXPECT_TRUE(m.isBetweenTrustIP(ManageHosts::IPToUInt("203.0.113.27")));
    // The last number decides: 27 is still inside the range and 28 is already outside, so the
    // upper end is inclusive.
    EXPECT_FALSE(m.isBetweenTrustIP(ManageHosts::IPToUInt("203.0.113.28")));
    // A host without an entry in the list is not trusted, unlike a listed one that was never
    // probed.
    m.setWorkingHost(QStringLiteral("not.listed"));
    EXPECT_FALSE(m.isTrustHost());
}
