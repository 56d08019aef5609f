#pragma once
// Where the program's log lines go. Every line that the logging categories
// let through (the program's own, "vlm.*", let their info lines through by
// default) is written to the debug log (ManageDebugLog, "VLMLog.txt"). The
// terminal shows warnings and errors only, unless the user asked for more
// by setting QT_LOGGING_RULES: then it shows every line those rules let
// through. main() installs it once, after the application object and
// before anything logs; the tests build the program without it.
//
// The web engine of the logon's web windows (Chromium, in the plugin) logs
// as the program does: its own lines (failed certificate checks of the
// certificates the windows' rule then lets pass, handshakes, the GPU) stay
// off the terminal, and the lines Qt's engine gives the message handler (the
// pages' "js" console, "qt.webengine*") reach the terminal only when the
// user's rules ask, as the program's own debug lines do. QT_LOGGING_RULES,
// or a logging switch of the user's own in QTWEBENGINE_CHROMIUM_FLAGS, asks
// for them.
#include <QByteArray>
#include <QtGlobal>

namespace ProgramLog {

// Installs the program's message handler (once; a second call does nothing).
void install();
// Keeps Chromium's own lines off the terminal, unless the user asked for them
// (above): sets its switches in QTWEBENGINE_CHROMIUM_FLAGS. main() calls it
// before any thread exists; the engine reads them when it starts.
void quietWebEngine();
// The engine's switches for the flags the user gave (maybe none), with or
// without rules of the user's: unchanged when either asks for its lines.
QByteArray webEngineFlags(const QByteArray& userFlags, bool userRules);
// Whether a line of this type and category goes to the terminal, with or
// without rules of the user's (a non-empty QT_LOGGING_RULES).
bool showsOnTerminal(QtMsgType type, const char* category, bool userRules);

}  // namespace ProgramLog
