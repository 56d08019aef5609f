#pragma once
// How a report of a sanitizer in a child process reaches the test that
// started it. Under scripts/asan and scripts/tsan every sanitizer ends a
// process that reported with status 66: the address sanitizer and the
// undefined-behaviour one at the first report, the thread sanitizer at the
// process's end. The undefined-behaviour sanitizer of GCC's combined runtime
// prints on the process's error output whatever its log path says, and the
// thread sanitizer's reports go there too, so a child whose output its test
// keeps (not the run's log) shows them only to that test. Every starter of
// our own programs as children therefore fails its test on that status or
// on a report in the child's output: vlmtest::ChildProcess by itself, the
// QProcess starters through expectNoSanitizerReport.
#include <QByteArray>
#include <QByteArrayList>
#include <QString>

class QProcess;

namespace vlmtest {

// The status a sanitizer gives a process that reported (the scripts' exitcode).
constexpr int kSanitizerExitStatus = 66;

// The lines of sanitizer reports in a process's output: undefined behaviour
// ("runtime error:"), memory and leak errors, data races.
QByteArrayList sanitizerReportLines(const QByteArray& output);

// Fails the current test when the child ended by itself with the
// sanitizers' status or its output holds a report; `output` is what the
// test kept of it.
void expectNoSanitizerReport(const QString& child, bool exitedByItself, int exitCode, const QByteArray& output);
// The same for an ended QProcess, whose error output not yet read is read
// here.
void expectNoSanitizerReport(const QString& child, QProcess& process, const QByteArray& outputRead = {});

}  // namespace vlmtest
