#pragma once
// A child test: this test binary run again, in a process of its own, for
// one of its disabled tests (a transfer stopped or killed there, then gone
// on with here). The child's test main points its home elsewhere; the child
// takes back the home of the test that started it.
#include "ChildProcess.h"
#include "ClientTest.h"
#include "TestHome.h"

#include <QMap>
#include <QString>

namespace vlmtest {

// Starts `child` running this test binary's disabled test `test`
// ("Suite.Name") alone, with the extra variables and this process's home.
bool startChildTest(ChildProcess& child, const QString& test, const QMap<QString, QString>& extra = {});

// The client of a child test: the home of the test that started it, a
// bundle whose hosts are the emulator at `hostPort`, and the client reset
// and pointed there. The child test's first object; the test logs on
// itself.
class ChildClient {
public:
    explicit ChildClient(const QString& hostPort);

private:
    struct ParentHome {
        ParentHome();
    } m_home;
    FixtureBundle m_bundle;
    struct Hosts {
        Hosts(FixtureBundle& bundle, const QString& hostPort);
    } m_hosts;
    ClientSetup m_client;
};

}  // namespace vlmtest
