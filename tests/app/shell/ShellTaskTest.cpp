#include "shell/ShellTask.h"

#include <QtPrinters.h>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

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

    QTemporaryDir dir;
    const QString mark = dir.filePath(QStringLiteral("mark"));
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(ShellTask::executeShellCommandAsynchronously(QStringLiteral("sleep 0.3; touch '%1'").arg(mark)));
    EXPECT_LT(t.elapsed(), 300) << "the call waited for the command";
    EXPECT_FALSE(QFileInfo::exists(mark));
    while (!QFileInfo::exists(mark) && t.elapsed() < 10000) QThread::msleep(10);
    EXPECT_TRUE(QFileInfo::exists(mark));
}

}  // namespace
