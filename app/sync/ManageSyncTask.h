#pragma once
// The sync area's task manager as the other areas see it. What is built of
// it so far are the upload marks, over the one registry of the process
// (SyncUploadMarks), so that the transfer queue and a sync pass never upload
// one server path at once; the members of the task list, the scheduler and
// the user's changes in synchronised folders are answered by the object given
// at construction (the shell's stand-in) until they arrive.
#include "shell/Neighbours.h"

#include <memory>

namespace foldersync {

class ManageSyncTask : public ::ManageSyncTask {
public:
    explicit ManageSyncTask(std::shared_ptr<::ManageSyncTask> others);

    // Upload marks: the queue's side. A path the pass holds is never marked
    // for the queue (the mark is set and the pass's side checked in one
    // step); a mark belongs to the thread that set it.
    bool existUploadingFilePath(const QString& serverPath) override;
    void setUIUploadingFilePath(const QString& serverPath) override;
    void releaseUIUploadingFilePath(const QString& serverPath) override;

    void initSyncTaskList() override { m_others->initSyncTaskList(); }
    void setBLogOff(bool value) override { m_others->setBLogOff(value); }
    void stopDoScheduleTaskThread() override { m_others->stopDoScheduleTaskThread(); }
    bool IsSyncTaskPath(const QString& path, bool bLocal) override { return m_others->IsSyncTaskPath(path, bLocal); }
    void syncTaskByUser(const QString& path, bool bLocal) override { m_others->syncTaskByUser(path, bLocal); }
    bool canProceedUserAction(const QString& path, bool bLocal) override {
        return m_others->canProceedUserAction(path, bLocal);
    }
    void creatSyncFolderByUser(const QString& path, bool bLocal) override {
        m_others->creatSyncFolderByUser(path, bLocal);
    }
    void editSyncFolderNameByUser(const QString& oldPath, const QString& newName, bool bLocal) override {
        m_others->editSyncFolderNameByUser(oldPath, newName, bLocal);
    }
    void deletePathsByUser(const QStringList& paths, bool bLocal, bool bStopDelete) override {
        m_others->deletePathsByUser(paths, bLocal, bStopDelete);
    }
    bool IsSyncCachePath(const QString& path, bool bLocal) override { return m_others->IsSyncCachePath(path, bLocal); }
    QString getSyncTaskRootPath(const QString& path, bool bLocal) override {
        return m_others->getSyncTaskRootPath(path, bLocal);
    }
    void syncPastPathByUser(const QStringList& paths, const QString& destinationPath, bool bLocal, bool bCut) override {
        m_others->syncPastPathByUser(paths, destinationPath, bLocal, bCut);
    }
    void createNewSyncTask(int type, const QString& syncPath) override { m_others->createNewSyncTask(type, syncPath); }
    QList<std::shared_ptr<SyncTask>> taskList() override { return m_others->taskList(); }
    void showManageTaskView() override { m_others->showManageTaskView(); }
    bool bStartingTask() const override { return m_others->bStartingTask(); }
    void setBStartingTask(bool value) override { m_others->setBStartingTask(value); }
    bool bStopingTask() const override { return m_others->bStopingTask(); }
    void setBStopingTask(bool value) override { m_others->setBStopingTask(value); }
    QString strTaskMsg() const override { return m_others->strTaskMsg(); }
    void setWaitingRefreshByUser(bool value) override { m_others->setWaitingRefreshByUser(value); }
    void stopSyncByRefresh(const QString& path, bool bLocal) override { m_others->stopSyncByRefresh(path, bLocal); }
    void addOpenRemoteFileCahcePathToDB(const QString& localPath, const QDateTime& modifyDate, const QString& svrPath,
                                        const QDateTime& svrModifyTime) override {
        m_others->addOpenRemoteFileCahcePathToDB(localPath, modifyDate, svrPath, svrModifyTime);
    }
    void finishedUploadOpenRemoteFileChacePath(const QString& localPath, const QDateTime& modifyDate,
                                               const QString& svrPath, const QDateTime& svrModifyTime) override {
        m_others->finishedUploadOpenRemoteFileChacePath(localPath, modifyDate, svrPath, svrModifyTime);
    }
    QDateTime getOpenRemoteFileModifyDate(const QString& path, bool bLocal) override {
        return m_others->getOpenRemoteFileModifyDate(path, bLocal);
    }
    bool IsSyncRunning(const QString& path, bool bLocal) override { return m_others->IsSyncRunning(path, bLocal); }

private:
    std::shared_ptr<::ManageSyncTask> m_others;
};

}  // namespace foldersync
