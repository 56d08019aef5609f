#pragma once
// Outside tools run from their argument list, without a shell.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace vlm {

// Runs the program found on PATH with the arguments, in `folder` (the
// caller's when empty), standard input from /dev/null and standard error
// dropped; its exit status, -1 when it could not run, was ended by a signal
// or, with a timeout (milliseconds, -1 for none), did not end in time (it is
// then killed). Standard output goes into *out, or is dropped when out is
// null. Started with posix_spawn rather than QProcess: QProcess starts its
// child as a copy sharing the calling thread's memory until the exec, in
// which the thread sanitizer loses that thread's ordering with the others
// for good, and every later hand-over from it (a join, a lock) reads as a
// race.
int runTool(const QString& program, const QStringList& arguments, QByteArray* out, int timeoutMs = -1,
            const QString& folder = QString());

}  // namespace vlm
