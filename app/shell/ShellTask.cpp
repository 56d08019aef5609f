/*
 * Both ways of running a line build the same unstarted process and differ in the launch: one
 * blocks and returns the decoded output, the other detaches. Neither looks at the command's exit
 * code.
 */
#include "shell/ShellTask.h"

#include "shell/ShellLog.h"

#include <QProcess>
#include <QStringDecoder>

namespace {
const QString kShell = QStringLiteral("/bin/sh");
}

std::unique_ptr<QProcess> ShellTask::taskForShellCommand(const QString& commandLine) {
    auto task = std::make_unique<QProcess>();
    task->setProgram(kShell);
    task->setArguments({QStringLiteral("-c"), commandLine});
    task->setStandardInputFile(QProcess::nullDevice());
    return task;
}

QString ShellTask::executeShellCommandSynchronously(const QString& commandLine) {
    std::unique_ptr<QProcess> task = taskForShellCommand(commandLine);
    task->setProcessChannelMode(QProcess::MergedChannels);
    task->start(QIODevice::ReadOnly);
    // -1 means no time limit, here and in the wait for the end.
    if (!task->waitForStarted(-1)) {
        qCWarning(lcShell).noquote() << "ShellTask: the shell could not be started:" << task->errorString();
        return QString();
    }
    // QProcess reads the pipe while it waits, so a long output never blocks
    // the command.
    task->waitForFinished(-1);
    const QByteArray output = task->readAll();
    // Stateless makes a character cut off at the end count as an error instead of being held back
    // for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(output);
    if (decoder.hasError()) return QString();
    // Keeps a command that wrote nothing (empty) distinct from a failure (null).
    if (text.isNull()) text = QString(QLatin1String(""));
    return text;
}

bool ShellTask::executeShellCommandAsynchronously(const QString& commandLine) {
    std::unique_ptr<QProcess> task = taskForShellCommand(commandLine);
    // The detached process outlives the QProcess object destroyed here.
    return task->startDetached();
}
