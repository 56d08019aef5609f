#pragma once
// The plain event log "Info.txt" in the user's documents folder: one line per
// entry, "yyyy-MM-dd HH:mm:ss : text". Failures are silent.
#include <QString>

class LogFile {
public:
    static void WriteLogFile(const QString& text);
    static QString ReadLogFile();  // null when the file is missing
    static void DeleteLogFile();
    static QString logFilePath();
    LogFile() = delete;
};
