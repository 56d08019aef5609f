#pragma once
// Start at login: XDG autostart entries in $XDG_CONFIG_HOME/autostart.
// A program's entry is "<program file name>.desktop"; an entry belongs to a
// program when its Exec line's program resolves to the same file.
#include <QString>
#include <QStringList>

namespace vlm::autostart {

// The folder of the user's autostart entries.
QString directory();
// The file addEntry writes for the program: "<directory>/<program file
// name>.desktop".
QString entryFile(const QString& programPath);
// Writes the program's entry (replacing an older one); false when it cannot
// be written (*error: the system's error number) or the path is empty
// (EINVAL).
bool addEntry(const QString& programPath, int* error = nullptr);
// Removes every entry of the user whose Exec runs this program; false when one
// of them could not be removed (*error: the system's error number, *failed:
// that entry's file).
bool removeEntries(const QString& programPath, int* error = nullptr, QString* failed = nullptr);
// Whether an enabled entry of the user runs this program.
bool hasEntry(const QString& programPath);
// The entry files of the user that run this program.
QStringList entriesFor(const QString& programPath);

// The Exec value that runs the program without arguments (quoted and escaped
// as desktop entries require).
QString execValue(const QString& programPath);
// The program of an Exec value (its first argument, unescaped); null when the
// value cannot be read.
QString execProgram(const QString& execValue);

}  // namespace vlm::autostart
