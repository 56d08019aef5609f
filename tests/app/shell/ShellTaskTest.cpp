#include "shell/ShellTask.h"

#include <QtPrinters.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

TEST(ShellTaskTest, RunsTheLineThroughTheShellAndReturnsBothStreamsAsUtf8) {
    const struct {
        const char* line;
        QString output;  // null: no text
    } cases[] = {
        {"printf a; printf b >&2; printf c", QStringLiteral("abc")},
        {"printf 'caf\\303\\251 \\342\\202\\254'", QStringLiteral(u"café €")},
        {"true", QStringLiteral("")},                  // nothing written: empty, not null
        {"printf 'a\\377b'", QString()},               // not UTF-8
        {"printf '\\303'", QString()},                 // cut inside a character
        {"cat; printf done", QStringLiteral("done")},  // stdin is the null device
        {"printf out; exit 3", QStringLiteral("out")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const QString output = ShellTask::executeShellCommandSynchronously(QString::fromUtf8(c.line));
        EXPECT_EQ(output.isNull(), c.output.isNull());
        EXPECT_EQ(output, c.output);
    }
}

TEST(ShellTaskTest, TheTaskIsTheShellWithTheLineAndAStartedOneRunsOnItsOwn) {
    const std::unique_ptr<QProcess> task = ShellTask::taskForShellCommand(QStringLiteral("echo hi"));
    EXPECT_EQ(task->program(), QStringLiteral("/bin/sh"));
    EXPECT_EQ(task->arguments(), QStringList({"-c", "echo hi"}));
    EXPECT_EQ(task->state(), QProcess::NotRunning);

    // The command waits for a line on a pipe that the test writes only once
    // the call has returned, then hands the line back through a second one:
    // a call that waited for the command would never return.
    QTemporaryDir dir;
    const QString go = dir.filePath(QStringLiteral("go"));
    const QString back = dir.filePath(QStringLiteral("back"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(go).constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(back).constData(), 0600), 0);
    ASSERT_TRUE(ShellTask::executeShellCommandAsynchronously(
        QStringLiteral("read line < '%1'; printf '%s' \"$line\" > '%2'").arg(go, back)));
    QFile toCommand(go);
    ASSERT_TRUE(toCommand.open(QIODevice::WriteOnly));  // until the command opens its end
    ASSERT_EQ(toCommand.write("ran on its own\n"), 15);
    toCommand.close();
    QFile fromCommand(back);
    ASSERT_TRUE(fromCommand.open(QIODevice::ReadOnly));
    EXPECT_EQ(fromCommand.readAll(), QByteArrayLiteral("ran on its own"));  // to the command's end
}

}  // namespace
