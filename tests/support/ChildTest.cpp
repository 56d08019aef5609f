/*
 * Runs this test binary again for a single disabled test and hands it the parent's home.
 * startChildTest() passes the home variables under prefixed names; in the child, ParentHome copies
 * them back over the values set since, before the other members of ChildClient are built.
 */
#include "ChildTest.h"

#include <QFileInfo>
#include <QStringList>

#include <cstdlib>

namespace vlmtest {

namespace {

const char* const kHomeVariables[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"};

QByteArray parentVariable(const char* name) { return QByteArrayLiteral("VLM_PARENT_") + name; }

}  // namespace

bool startChildTest(ChildProcess& child, const QString& test, const QMap<QString, QString>& extra) {
    QMap<QString, QString> env = extra;
    for (const char* var : kHomeVariables)
        env.insert(QString::fromLatin1(parentVariable(var)), qEnvironmentVariable(var));
    // The filter needs the flag beside it: gtest skips a disabled test even when the filter names
    // it.
    return child.start(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(),
                       {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=") + test},
                       env);
}

ChildClient::ParentHome::ParentHome() {
    for (const char* var : kHomeVariables) ::setenv(var, qgetenv(parentVariable(var).constData()).constData(), 1);
}

ChildClient::Hosts::Hosts(FixtureBundle& bundle, const QString& hostPort) {
    bundle.setSettings({{QStringLiteral("Host1"), hostPort}, {QStringLiteral("Host2"), hostPort}});
}

ChildClient::ChildClient(const QString& hostPort) : m_hosts(m_bundle, hostPort) { ClientSetup::pointAt(hostPort); }

}  // namespace vlmtest
