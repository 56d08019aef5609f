#pragma once
// A child process of a test that the test stops half-way (killed while it
// transfers), started with posix_spawn like runCommand's commands, not with
// QProcess (see runCommand). Its stdout and stderr go to a file of its own,
// read with output(). The destructor kills a child still running and reaps
// it. A child that a sanitizer reported in (its status, or a report in its
// output: SanitizerReports.h) fails the test once it is reaped.
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

namespace vlmtest {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the program (a path) with the arguments, in this process's
    // environment with the extra variables set; false when it did not start.
    bool start(const QString& program, const QStringList& arguments, const QMap<QString, QString>& extra = {});
    pid_t pid() const { return m_pid; }
    // Started and not ended yet.
    bool running();
    // Ends it with SIGKILL and reaps it.
    void kill();
    // Waits up to timeoutMs for its end; true when it has ended.
    bool waitForFinished(int timeoutMs);
    // What it has written on stdout and stderr so far.
    QByteArray output() const;

private:
    bool reap(bool wait);

    QTemporaryDir m_dir;
    QString m_program;
    pid_t m_pid = -1;
    bool m_ended = false;
};

}  // namespace vlmtest
