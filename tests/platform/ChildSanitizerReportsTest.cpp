// How a sanitizer's report in a child process reaches its test (the test
// support's starters, SanitizerReports.h): here with children that print a
// report's line or end with the sanitizers' status, in every build. The two
// disabled tests are the asan run's probe (tests/sanitizers/probe asan): a
// child with real undefined behaviour, which must fail its parent test.
#include <ChildProcess.h>
#include <SanitizerReports.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>

#include <climits>

namespace {

// A shell child that prints `text` on its error output and ends with `status`.
QStringList shell(const QString& text, int status) {
    return {QStringLiteral("-c"), QStringLiteral("printf '%s\\n' \"$0\" >&2; exit %1").arg(status), text};
}

// The cases of a child: its output, its status, whether it is killed, and
// whether it must fail the test that started it.
struct Case {
    const char* name;
    QString text;
    int status;
    bool killed;
    bool fails;
};
const Case kCases[] = {
    {"undefined behaviour", "x.cpp:3:9: runtime error: signed integer overflow", 0, false, true},
    {"a data race, then killed", "WARNING: ThreadSanitizer: data race (pid=1)", 0, true, true},
    {"a memory error", "==1==ERROR: AddressSanitizer: heap-use-after-free", 1, false, true},
    {"the sanitizers' status", "nothing printed", vlmtest::kSanitizerExitStatus, false, true},
    {"a failure of its own", "usage: tool", 2, false, false},
    {"clean", "done", 0, false, false},
};

}  // namespace

// A child's report line or the sanitizers' status fails the test that
// started it, whether it ended by itself or was killed; a clean child does
// not, whatever its status.
TEST(ChildSanitizerReports, AReportOrTheSanitizersStatusFailsTheStartersTest) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto run = [&c] {
            vlmtest::ChildProcess child;
            QStringList arguments = shell(c.text, c.status);
            // Killed once its line is out, while it sleeps.
            if (c.killed) arguments[1].replace(QStringLiteral("exit"), QStringLiteral("sleep 60; exit"));
            ASSERT_TRUE(child.start(QStringLiteral("/bin/sh"), arguments));
            if (c.killed) {
                while (!child.output().contains('\n')) child.waitForFinished(10);
                child.kill();
            } else {
                ASSERT_TRUE(child.waitForFinished(30000));
            }
        };
        if (c.fails)
            EXPECT_NONFATAL_FAILURE(run(), "a sanitizer reported in the child /bin/sh");
        else
            run();
    }
}

// The same through a QProcess and the starters' check. (Not under the
// thread sanitizer's run: QProcess starts its child with a clone that shares
// the parent's memory until the exec, after which the sanitizer no longer
// sees the starting thread's locks, and the debug log's writer reads as a
// race with it.)
TEST(ChildSanitizerReports, AQProcessChildsReportFailsTheStartersTest) {
    for (const Case& c : kCases) {
        if (c.killed) continue;
        SCOPED_TRACE(c.name);
        const auto run = [&c] {
            QProcess child;
            child.start(QStringLiteral("/bin/sh"), shell(c.text, c.status));
            ASSERT_TRUE(child.waitForFinished(30000));
            vlmtest::expectNoSanitizerReport(QStringLiteral("sh"), child);
        };
        if (c.fails)
            EXPECT_NONFATAL_FAILURE(run(), "a sanitizer reported in the child sh");
        else
            run();
    }
}

// The asan run's probe (run by tests/sanitizers/probe, never by the suite):
// this test must fail there, its child's undefined behaviour printed where
// only this test sees it.
TEST(DISABLED_SanitizerProbe, AChildsUndefinedBehaviourFailsItsTest) {
    vlmtest::ChildProcess child;
    ASSERT_TRUE(child.start(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(),
                            {QStringLiteral("--gtest_also_run_disabled_tests"),
                             QStringLiteral("--gtest_filter=DISABLED_SanitizerProbeChild.SignedOverflow")}));
    ASSERT_TRUE(child.waitForFinished(60000));
}

// The probe's child: a signed overflow.
TEST(DISABLED_SanitizerProbeChild, SignedOverflow) {
    volatile int largest = INT_MAX;
    volatile int one = 1;
    const int sum = largest + one;
    EXPECT_NE(sum, 0);
}
