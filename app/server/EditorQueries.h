#pragma once
// What the lock list asks the desktop about a cached file opened for editing:
// its content type, the applications that open it, which of them run,
// whether a process holds the file and whether one the program launched on
// it may still be starting. The program answers from the shell's
// desktop queries; tests answer from a table.
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace server {

class EditorQueries {
public:
    virtual ~EditorQueries() = default;
    // The desktop's answers (FMGlobalFunction's desktop queries).
    static std::shared_ptr<EditorQueries> desktop();

    virtual bool pathExists(const QString& path) = 0;
    // The MIME type name; null for a missing file.
    virtual QString fileType(const QString& path) = 0;
    // The default application's desktop entry name ("org.example.Editor.desktop"); null when none.
    virtual QString defaultApplication(const QString& type) = 0;
    // The desktop entry names of the applications that can open the file.
    virtual QStringList associatedApplications(const QString& path) = 0;
    // The processes of an application (desktop id), lowest first; empty when it does not run.
    virtual QList<qint64> runningProcesses(const QString& appName) = 0;
    // Whether the process has the file open.
    virtual bool holdsFile(qint64 pid, const QString& path) = 0;
    // Whether an application this program launched on the file may still be
    // starting (LaunchedEditors): no process of it need exist yet.
    virtual bool launchedEditorStarting(const QString& path) = 0;
    // Answers for one round of questions about many files, each application's
    // processes and each process's files read once; null when these answers
    // are as cheap as any.
    virtual std::unique_ptr<EditorQueries> forOneCycle() { return nullptr; }
};

}  // namespace server
