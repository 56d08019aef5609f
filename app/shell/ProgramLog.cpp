#include "shell/ProgramLog.h"

#include <ManageDebugLog.h>

#include <QMessageLogContext>
#include <QString>

#include <atomic>

namespace ProgramLog {

namespace {

std::atomic<QtMessageHandler> g_terminal{nullptr};
std::atomic<bool> g_userRules{false};
// A line logged while this thread hands a line to the debug log is not
// handed again.
thread_local bool t_handing = false;

const char* levelName(QtMsgType type) {
    switch (type) {
        case QtDebugMsg:
            return "debug";
        case QtInfoMsg:
            return "info";
        case QtWarningMsg:
            return "warning";
        case QtCriticalMsg:
            return "critical";
        case QtFatalMsg:
            return "fatal";
    }
    return "?";
}

void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (!t_handing) {
        t_handing = true;
        const QString category = QString::fromLatin1(context.category ? context.category : "default");
        ManageDebugLog::shareManageDebugLog().AddLog(
            QStringLiteral("%1 %2: %3").arg(category, QLatin1String(levelName(type)), message));
        t_handing = false;
    }
    const QtMessageHandler terminal = g_terminal.load();
    if (terminal && showsOnTerminal(type, g_userRules.load())) terminal(type, context, message);
}

}  // namespace

bool showsOnTerminal(QtMsgType type, bool userRules) {
    return userRules || type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg;
}

void install() {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return;
    g_userRules = !qEnvironmentVariableIsEmpty("QT_LOGGING_RULES");
    // Qt's own handler prints to the terminal as it did before.
    g_terminal = qInstallMessageHandler(handle);
}

}  // namespace ProgramLog
