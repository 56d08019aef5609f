#pragma once
// Where the program's log lines go. Every line that the logging categories
// let through (the program's own, "vlm.*", let their info lines through by
// default) is written to the debug log (ManageDebugLog, "VLMLog.txt"). The
// terminal shows warnings and errors only, unless the user asked for more
// by setting QT_LOGGING_RULES: then it shows every line those rules let
// through. main() installs it once, after the application object and
// before anything logs; the tests build the program without it.
#include <QtGlobal>

namespace ProgramLog {

// Installs the program's message handler (once; a second call does nothing).
void install();
// Whether a line of this type goes to the terminal, with or without rules of
// the user's (a non-empty QT_LOGGING_RULES).
bool showsOnTerminal(QtMsgType type, bool userRules);

}  // namespace ProgramLog
