#include "sync/ManageSyncTask.h"

#include "sync/SyncUploadMarks.h"

namespace foldersync {

ManageSyncTask::ManageSyncTask(std::shared_ptr<::ManageSyncTask> others) : m_others(std::move(others)) {}

bool ManageSyncTask::existUploadingFilePath(const QString& serverPath) {
    return SyncUploadMarks::shareSyncUploadMarks().existUploadingFilePath(serverPath);
}

void ManageSyncTask::setUIUploadingFilePath(const QString& serverPath) {
    SyncUploadMarks::shareSyncUploadMarks().setUIUploadingFilePath(serverPath);
}

void ManageSyncTask::releaseUIUploadingFilePath(const QString& serverPath) {
    // One path only: "" would release every mark of the thread.
    if (serverPath.isEmpty()) return;
    SyncUploadMarks::shareSyncUploadMarks().release(SyncUploadMarks::kQueue, serverPath);
}

}  // namespace foldersync
