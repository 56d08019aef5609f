/*
 * Works out what the welcome window shows for its two default sync tasks and creates the ones the
 * user keeps ticked. Loading resets the controls, then for each side on offer prepares the local
 * and cloud folders and notes whether a task already holds the local one. Those two notes and the
 * ticks are the shared state: they decide what the start action creates, when unticking asks for
 * confirmation, and which folder is reported for deletion after closing. Loading must therefore
 * come before any user action, and the show type must be set before loading.
 */
#include "sync/WelcomeSyncController.h"

#include "shell/FMGlobalFunction.h"
#include "sync/ManageSyncTask.h"
#include "sync/SyncClock.h"
#include "sync/SyncLog.h"
#include "sync/SyncTask.h"
#include "sync/SyncTaskStates.h"

#include <Bundle.h>
#include <FileNameOfCharacterMapping.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <StringFormat.h>
#include <TransferApiUtil.h>
#include <VLMMessagebox.h>

#include <QUrl>

namespace foldersync {

namespace {

// Gives the one spelling of a cloud path that is used for labels, lookups and the stored task.
// Callers pass the raw default path around and map it at the point of use, so a path that has been
// mapped should not be passed to createSvrPath or createSyncTask, which map it themselves.
QString serverForm(const QString& svrPath) {
    return FileNameOfCharacterMapping::shareFileNameMap().mappingLocal(svrPath);
}

}  // namespace

WelcomeSyncController::WelcomeSyncController(ManageSyncTask* manager) : m_manager(manager) {}

// Resolved at each call rather than in the constructor, so a controller built with null takes
// whatever shared manager exists at that moment. The assert is active in debug builds only; one of
// the two must be there.
ManageSyncTask& WelcomeSyncController::manager() const {
    ManageSyncTask* manager = m_manager ? m_manager : ManageSyncTask::shareManageSyncTask();
    Q_ASSERT(manager);
    return *manager;
}

void WelcomeSyncController::windowDidLoad() {
    m_bHadCreateStorageTask = false;
    m_bHadCreateShareTask = false;
    m_controls = WelcomeSyncControls();
    m_controls.adminVisible = false;
    m_controls.title = K("simpleWndTitle");
    m_controls.welcomeText = K("WelcomeSyncDlgDescrible");
    if (m_showType == 1) m_controls.title = K("WelcomeSyncDlgTitle");
    if (m_showType == 2) m_controls.welcomeText = K("WelcomeSyncDlgNoSyncTask");

    // A non-empty write path means the account has a writable group share, so the group side is
    // offered and the administrator's offer stays hidden.
    if (!FMGlobalFunction::getShareGroupWritePath().isEmpty()) {
        if (FMGlobalFunction::allowToCreateOwnerSyncTask()) {
            adjustOwner();
        } else {
            // With adjustOwner skipped, m_bHadCreateStorageTask stays false; it is the cleared
            // visible and checked values that keep startAction from creating an owner's task.
            m_controls.owner.visible = false;
            m_controls.owner.checked = false;
            m_controls.owner.enabled = false;
            m_controls.subuserInOwnerPlace = true;
        }
        adjustSubuser();
    } else {
        // The same holds for the group side here: without a share its folders are not even
        // prepared. Only enableAction can bring this line back before the next load.
        m_controls.subuser.visible = false;
        m_controls.subuser.checked = false;
        m_controls.subuser.enabled = false;
        m_controls.adminVisible = FMGlobalFunction::isAdminGroupUser();
        adjustOwner();
    }
    showCloseButton();
}

void WelcomeSyncController::adjustOwner() { adjustSide(false); }

void WelcomeSyncController::adjustSubuser() { adjustSide(true); }

// Both folders are prepared before the task check, so they get created even if the user later
// unticks the side or cancels.
void WelcomeSyncController::adjustSide(bool group) {
    const QString local = FMGlobalFunction::getDefaultSyncLocalPath(group);
    const QString cloud = FMGlobalFunction::getDefaultSyncCloudPath(group);
    // Failures show at the task's first pass.
    FMGlobalFunction::CreateSubDir(local);
    createSvrPath(cloud);
    WelcomeSyncLine& line = group ? m_controls.subuser : m_controls.owner;
    line.text =
        stringWithFormat(K(group ? "WelcomeSyncDlgSubUserPath" : "WelcomeSyncDlgPath"), {local, serverForm(cloud)});
    // An existing task turns the line red and adds the notice to its text, and the flag set here
    // stops startAction from making a second task on the same folder. The line keeps enabled and
    // checked at their false defaults; a free folder gets both set to true.
    if (manager().IsSyncTaskPath(local, true)) {
        (group ? m_bHadCreateShareTask : m_bHadCreateStorageTask) = true;
        line.red = true;
        line.text += QStringLiteral(". ") + K("SyncedFolder");
    } else {
        line.enabled = true;
        line.checked = true;
    }
}

// Looks the folder up first and asks for its creation only when the lookup leaves the pointer
// null, so an existing folder is left alone. An empty mapped path does nothing.
void WelcomeSyncController::createSvrPath(const QString& svrPath) {
    const QString path = serverForm(svrPath);
    if (path.isEmpty()) return;
    std::shared_ptr<PathInfo> found;
    TransferApiUtil::sharePathTreeController().FindPath(path, found, false);
    if (!found) FMGlobalFunction::createServerDir(path, true);
}

void WelcomeSyncController::createSyncTask(const QString& localPath, const QString& serverPath) {
    const QString icon = vlm::Bundle::pathForResource(QStringLiteral("VelmoraFileManager"), QStringLiteral("png"));
    if (!icon.isNull()) FMGlobalFunction::changeFolderIcon(localPath, icon);  // a failure is only cosmetic
    FMGlobalFunction::appendFinderFavoriteItemWithURL(QUrl::fromLocalFile(localPath));

    // One reading of the clock serves the dating, the start of validity and the backup date, so
    // the three are exactly equal.
    const QDateTime now = SyncClock::now();
    SyncTaskInfo info;
    info.setTaskName(manager().CreateRandomName());
    info.setServerPath(serverForm(serverPath));
    info.setLocalPath(localPath);
    info.setDirection(SyncDirection::BothWays);
    info.setNSyncOverwriteType(0);
    info.setSchedule(SyncSchedule::RealTime);
    info.setDating(now);
    info.setBSaveCopy(true);
    info.setBShowDeleteMessage(false);
    info.setFileFilter(QStringLiteral(""));
    info.setFolderFilter(QStringLiteral(""));
    info.setValidBeginDate(now);
    info.setValidEndDate(QDateTime(QDate(2099, 1, 1), QTime(0, 0)));
    info.setBackupDate(now);
    info.setLastRefreshSvrPathDate(placeholderDate());
    info.setStrNeedCompareSubSvrPath(QStringLiteral(""));
    auto task = std::make_shared<SyncTask>();
    task->setPTaskInfo(info);
    task->createSyncPathTable();
    task->closePathDB();
    // A task that cannot be saved is only logged; startAction still goes on to the other side and
    // closes the window.
    if (!manager().saveTask(task)) qCWarning(lcSync).noquote() << "WelcomeSyncWindow: task not made for" << localPath;
}

// A side needs all three: no task yet, visible and ticked. With the owner's task existing and the
// group line ticked, for example, only the group task is made.
void WelcomeSyncController::startAction() {
    if (!m_bHadCreateStorageTask && m_controls.owner.visible && m_controls.owner.checked)
        createSyncTask(FMGlobalFunction::getDefaultSyncLocalPath(false),
                       FMGlobalFunction::getDefaultSyncCloudPath(false));
    if (!m_bHadCreateShareTask && m_controls.subuser.visible && m_controls.subuser.checked)
        createSyncTask(FMGlobalFunction::getDefaultSyncLocalPath(true),
                       FMGlobalFunction::getDefaultSyncCloudPath(true));
    closeWindow();
}

// The flag is set before the callback, so getDeleteTaskLocalPath sees a closed window even when it
// is asked from inside onClose.
void WelcomeSyncController::closeWindow() {
    m_closed = true;
    if (onClose) onClose();
}

void WelcomeSyncController::ownerCheckBoxAction(bool checked) { confirmUntick(false, checked); }

void WelcomeSyncController::subuserCheckBoxAction(bool checked) { confirmUntick(true, checked); }

// The new tick is stored first and the question comes only when an existing task's side is being
// unticked; ticking, or unticking a side without a task, passes silently. Any answer but kYes
// restores the tick.
void WelcomeSyncController::confirmUntick(bool group, bool checked) {
    WelcomeSyncLine& line = group ? m_controls.subuser : m_controls.owner;
    line.checked = checked;
    const bool existed = group ? m_bHadCreateShareTask : m_bHadCreateStorageTask;
    if (!existed || checked) return;
    const QString text = stringWithFormat(K("DeleteDefaultSyncTask"),
                                          {group ? QStringLiteral("GroupSync") : QStringLiteral("VelmoraSync")});
    if (VLMMessagebox::InitWithMessage(QStringLiteral(""), text, 2) != VLMMessagebox::kYes) line.checked = true;
}

QString WelcomeSyncController::getDeleteTaskLocalPath(bool group) const {
    const bool existed = group ? m_bHadCreateShareTask : m_bHadCreateStorageTask;
    const WelcomeSyncLine& line = group ? m_controls.subuser : m_controls.owner;
    if (!m_closed || !existed || line.checked) return QString();
    return FMGlobalFunction::getDefaultSyncLocalPath(group);
}

void WelcomeSyncController::enableAction() {
    QString message;
    const quint64 code = TransferApiUtil::EnableGroupWriteToSubuser(true, message);
    // On failure the server's own message is preferred, with the text for the code as fallback,
    // and the controls stay unchanged so the offer can be tried again.
    if (code != KespNoError) {
        VLMMessagebox::InitWithMessage(QStringLiteral(""),
                                       message.isEmpty() ? TransferApiUtil::stringWithReturnCode(code) : message, 0);
        return;
    }
    // The refresh comes before createSvrPath, which searches the same path tree for the group's
    // folder.
    TransferApiUtil::sharePathTreeController().RefreshSvrPath(
        QStringLiteral("////") + TransferApiUtil::shareTransferApiUtil().userName(), false);
    m_controls.subuser.visible = true;
    m_controls.subuser.checked = true;
    m_controls.subuser.enabled = true;
    m_controls.adminVisible = false;
    const QString local = FMGlobalFunction::getDefaultSyncLocalPath(true);
    const QString cloud = FMGlobalFunction::getDefaultSyncCloudPath(true);
    FMGlobalFunction::CreateSubDir(local);
    createSvrPath(cloud);
    m_controls.subuser.text = stringWithFormat(K("WelcomeSyncDlgSubUserPath"), {local, serverForm(cloud)});
}

// Overrides the true defaults that windowDidLoad has just restored by assigning fresh controls.
void WelcomeSyncController::showCloseButton() {
    m_controls.closeVisible = false;
    m_controls.closeEnabled = false;
}

}  // namespace foldersync
