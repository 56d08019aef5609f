/*
 * Answers questions about editors from the desktop, either afresh on each call or from tables that
 * last for one monitor cycle. DesktopEditorQueries forwards to the shell's helpers, and its
 * forOneCycle makes a CycleEditorQueries, which overrides three of the lookups with hashes filled
 * on first use. Entries are never renewed, so a cycle object has to be dropped after its round or
 * its answers grow stale.
 */
#include "server/EditorQueries.h"

#include "shell/FMGlobalFunction.h"
#include "shell/LaunchedEditors.h"

#include <QHash>

#include <optional>

namespace server {
namespace {

class DesktopEditorQueries : public EditorQueries {
public:
    bool pathExists(const QString& path) override { return FMGlobalFunction::IsPathExistEx(path); }
    QString fileType(const QString& path) override { return FMGlobalFunction::getFileUTI(path); }
    QString defaultApplication(const QString& type) override { return FMGlobalFunction::getFileDefaultOpenWith(type); }
    QStringList associatedApplications(const QString& path) override {
        return FMGlobalFunction::getFileAssociatedWithApps(path);
    }
    QList<qint64> runningProcesses(const QString& appName) override {
        return FMGlobalFunction::getRunningAppPIDs(appName);
    }
    bool holdsFile(qint64 pid, const QString& path) override {
        return FMGlobalFunction::existInOpenFilesAndPorts(pid, path);
    }
    bool launchedEditorStarting(const QString& path) override {
        return LaunchedEditors::shareLaunchedEditors().isStarting(path);
    }
    std::unique_ptr<EditorQueries> forOneCycle() override;
};

// The desktop's answers, each read once: a monitor cycle asks about every
// watched file, mostly of the same application and its processes.
class CycleEditorQueries : public DesktopEditorQueries {
public:
    QString defaultApplication(const QString& type) override {
        // Tested with contains and not by the value, so a type without a default application is
        // remembered as well and not looked up again.
        if (!m_defaults.contains(type)) m_defaults.insert(type, DesktopEditorQueries::defaultApplication(type));
        return m_defaults.value(type);
    }
    QList<qint64> runningProcesses(const QString& appName) override {
        if (!m_processes.contains(appName))
            m_processes.insert(appName, DesktopEditorQueries::runningProcesses(appName));
        return m_processes.value(appName);
    }
    bool holdsFile(qint64 pid, const QString& path) override {
        // The list is read once per process and later paths are matched against it. A missing list
        // is stored too: the process is not asked again in this cycle and counts as not holding
        // the file.
        if (!m_files.contains(pid)) m_files.insert(pid, FMGlobalFunction::getOpenFilesAndPorts(pid));
        const std::optional<QStringList>& files = m_files[pid];
        return files && FMGlobalFunction::isPathInOpenFiles(path, *files);
    }
    std::unique_ptr<EditorQueries> forOneCycle() override { return nullptr; }

private:
    QHash<QString, QString> m_defaults;
    QHash<QString, QList<qint64>> m_processes;
    QHash<qint64, std::optional<QStringList>> m_files;
};

// Defined down here because make_unique needs CycleEditorQueries as a complete type, and that
// class derives from this one.
std::unique_ptr<EditorQueries> DesktopEditorQueries::forOneCycle() { return std::make_unique<CycleEditorQueries>(); }

}  // namespace

std::shared_ptr<EditorQueries> EditorQueries::desktop() { return std::make_shared<DesktopEditorQueries>(); }

}  // namespace server
