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
    if (terminal && showsOnTerminal(type, context.category, g_userRules.load())) terminal(type, context, message);
}

// The categories of the web engine's lines: the pages' console and Qt's
// engine.
bool isWebEngineCategory(const char* category) {
    if (!category) return false;
    const QByteArray name(category);
    return name == "js" || name.startsWith("qt.webengine");
}

bool userRulesSet() { return !qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"); }

}  // namespace

bool showsOnTerminal(QtMsgType type, const char* category, bool userRules) {
    if (userRules || type == QtFatalMsg) return true;
    if (isWebEngineCategory(category)) return false;
    return type == QtWarningMsg || type == QtCriticalMsg;
}

QByteArray webEngineFlags(const QByteArray& userFlags, bool userRules) {
    if (userRules) return userFlags;
    for (const QByteArray& flag : userFlags.split(' '))
        if (flag.startsWith("--enable-logging") || flag.startsWith("--disable-logging") ||
            flag.startsWith("--log-level"))
            return userFlags;
    // Fatal lines only, and those of the engine's own processes too.
    return (userFlags.trimmed() + " --disable-logging --log-level=3").trimmed();
}

void quietWebEngine() {
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    const QByteArray wanted = webEngineFlags(flags, userRulesSet());
    if (wanted != flags) qputenv("QTWEBENGINE_CHROMIUM_FLAGS", wanted);
}

void install() {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return;
    g_userRules = userRulesSet();
    // Qt's own handler prints to the terminal as it did before.
    g_terminal = qInstallMessageHandler(handle);
}

}  // namespace ProgramLog
