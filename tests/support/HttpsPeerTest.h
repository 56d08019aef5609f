#pragma once
// A test of the transport's certificate checks: a TLS peer on 127.0.0.1
// (python's http.server) whose certificate comes from a test authority made
// for the test, the client reset (ClientSetup) in a home of its own.
//
//   class HttpsTest : public vlmtest::HttpsPeerTest {
//       std::vector<Reply> replies() const override { return {{"", "<P>RETURN_STATUS=0</P>\r\n"}}; }
//   };
//   TEST_F(HttpsTest, ...) { ... https://127.0.0.1:m_port/... ; authorityFile() ... }
#include "ClientTest.h"
#include "TestHome.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

#include <sys/types.h>

namespace vlmtest {

class HttpsPeerTest : public ::testing::Test {
protected:
    // A POST whose path starts with pathPrefix is answered with body (the
    // first that matches; "" matches every path), status 200.
    struct Reply {
        QByteArray pathPrefix;
        QByteArray body;
    };
    virtual std::vector<Reply> replies() const = 0;

    // Makes the authority and the peer's certificate (for IP 127.0.0.1) and
    // starts the peer: m_port.
    void SetUp() override;
    void TearDown() override;

    // The test authority's certificate (PEM), for the setting "ExtraCAFile".
    QString authorityFile() const;

    TestHome m_home;
    FixtureBundle m_bundle;
    ClientSetup m_client;
    QTemporaryDir m_dir;
    pid_t m_server = -1;  // the peer, started with posix_spawn (see runCommand)
    int m_port = 0;
};

}  // namespace vlmtest
