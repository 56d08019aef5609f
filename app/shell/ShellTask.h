#pragma once
// A command line run by the system shell, "/bin/sh -c <line>", with its
// standard input from the null device.
//
// The line is handed to the shell as it is, so it must be made only of fixed
// text and numbers ("lsof -p 1234", a find by inode number): never paste a
// path, a name or any other outside text into it. A program that needs such
// an argument runs from an argument list (QProcess), not through here.
#include <QString>

#include <memory>

class QProcess;

class ShellTask {
public:
    ShellTask() = delete;

    // A process, not started, that runs "/bin/sh" "-c" <line> with its
    // standard input from the null device.
    static std::unique_ptr<QProcess> taskForShellCommand(const QString& commandLine);
    // Runs the line with its standard output and standard error joined in one
    // pipe, in the order written, and blocks until it has ended: what it
    // wrote, decoded as UTF-8; null when the bytes are not valid UTF-8 or the
    // shell could not be started.
    static QString executeShellCommandSynchronously(const QString& commandLine);
    // Starts the line on its own (detached) and returns at once, collecting
    // nothing; false when it could not be started.
    static bool executeShellCommandAsynchronously(const QString& commandLine);
};
