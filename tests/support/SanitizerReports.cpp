/*
 * Turns a sanitizer's report in a child process into a failure of the current test. The output is
 * searched line by line for the report patterns, and the exit status is judged beside it. The
 * QProcess overload collects both from the process and hands them to the plain one.
 */
#include "SanitizerReports.h"

#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace vlmtest {

QByteArrayList sanitizerReportLines(const QByteArray& output) {
    static const QRegularExpression report(
        QStringLiteral("runtime error:|ERROR: (AddressSanitizer|LeakSanitizer|ThreadSanitizer)|"
                       "WARNING: ThreadSanitizer"));
    QByteArrayList lines;
    for (const QByteArray& line : output.split('\n'))
        if (report.match(QString::fromUtf8(line)).hasMatch()) lines << line;
    return lines;
}

void expectNoSanitizerReport(const QString& child, bool exitedByItself, int exitCode, const QByteArray& output) {
    const QByteArrayList lines = sanitizerReportLines(output);
    // Either sign is enough: status 66 without a matching line fails too, and the message then
    // carries the whole output.
    if (lines.isEmpty() && !(exitedByItself && exitCode == kSanitizerExitStatus)) return;
    ADD_FAILURE() << "a sanitizer reported in the child " << child.toStdString() << " (its status "
                  << (exitedByItself ? std::to_string(exitCode) : std::string("a signal")) << "):\n"
                  << (lines.isEmpty() ? output : lines.join('\n')).toStdString();
}

void expectNoSanitizerReport(const QString& child, QProcess& process, const QByteArray& outputRead) {
    // What was read earlier goes first, so a line split between the two reads is whole again.
    const QByteArray output = outputRead + process.readAllStandardError();
    const bool ended = process.state() == QProcess::NotRunning;
    expectNoSanitizerReport(child, ended && process.exitStatus() == QProcess::NormalExit, process.exitCode(), output);
}

}  // namespace vlmtest
