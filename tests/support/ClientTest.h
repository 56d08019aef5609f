#pragma once
// The service client in tests: one helper that brings the client's
// singletons to a known state and points the client at a peer, and the two
// fixtures built on it.
//
//   class LogonTest : public vlmtest::EmulatorClientTest {};   // the emulator, one per suite
//   TEST_F(LogonTest, ...) { ... m_emu.normalUser() ... }
//
//   class FixedReplyTest : public vlmtest::FixedReplyClientTest {};
//   TEST_F(FixedReplyTest, ...) { serve("<P>RETURN_STATUS=9</P>"); ... }
//
// Use the emulator for what the service does; the fixed-reply server
// (LocalHttpServer.h) for replies the service never sends.
#include "Emulator.h"
#include "LocalHttpServer.h"
#include "TestHome.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace vlmtest {

// Construct it after the test's TestHome and FixtureBundle (it is destroyed
// before them).
class ClientSetup {
public:
    static const QString kUserAgent;  // "Velmora test agent"
    static const QString kDeviceID;   // "dev-test-1"

    // Resets the client (see reset()).
    ClientSetup();
    // Waits until the debug log has written every line (inside the test's
    // home), then resets the client again.
    ~ClientSetup();
    ClientSetup(const ClientSetup&) = delete;
    ClientSetup& operator=(const ClientSetup&) = delete;

    // The client's singletons as at the start of a run: nobody logged on (the
    // session fields reset), the web-application host unknown, SSL off, the
    // server settings not fetched, the logon-status flags 0, no re-logon
    // handler, no item-limit prompt, the share list's own hook of deletes,
    // the stall time-out at its default, the server path tree and the share
    // list empty and without delegates; the test's user agent and device id.
    static void reset();
    // Makes hostPort the client's only host, probed now and working.
    static void pointAt(const QString& hostPort);
};

// Fails the running test when the debug log holds one of the secrets, raw or
// in their query form (secrets shorter than 4 characters are skipped).
void expectNoSecretsInDebugLog(const QStringList& secrets);

// A test of the client against the service emulator: one emulator for the
// suite, brought back to its seed before each test, the client reset and
// pointed at it. Every test ends by checking that the debug log holds no
// password and no session id of the run, and that every request kept the
// wire's rules (Emulator::expectNoViolations).
class EmulatorClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // The client's session id now, also kept for the debug-log check.
    QString session();
    // Full logons (not renewals, not log-offs) and renewals in the request log.
    int fullLogons() const;
    int renewals() const;

    static Emulator* s_emu;
    TestHome m_home;
    Emulator& m_emu = *s_emu;
    FixtureBundle m_bundle;
    ClientSetup m_client;
    QStringList m_sessions;
};

// A test of the client against a local server that answers every request
// with one fixed reply.
class FixedReplyClientTest : public ::testing::Test {
protected:
    // Answers every request with this HTTP status and body from now on; the
    // client is reset and pointed at the server.
    void serve(const QByteArray& body, int httpStatus = 200);
    // The server's address of a page ("http://127.0.0.1:PORT" + path).
    QString address(const QString& path) const;
    void TearDown() override;

    TestHome m_home;
    FixtureBundle m_bundle;
    ClientSetup m_client;
    std::unique_ptr<LocalHttpServer> m_server;
};

}  // namespace vlmtest
