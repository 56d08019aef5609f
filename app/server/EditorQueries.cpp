#include "server/EditorQueries.h"

#include "shell/FMGlobalFunction.h"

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
};

}  // namespace

std::shared_ptr<EditorQueries> EditorQueries::desktop() { return std::make_shared<DesktopEditorQueries>(); }

}  // namespace server
