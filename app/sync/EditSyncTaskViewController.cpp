#include "sync/EditSyncTaskViewController.h"

#include "shell/FMGlobalFunction.h"
#include "sync/SyncClock.h"
#include "sync/SyncFs.h"
#include "sync/SyncLog.h"
#include "sync/SyncTask.h"
#include "sync/SyncTaskStates.h"

#include <Functions.h>
#include <NSString+ServerPath.h>
#include <PathInfo.h>
#include <PathTreeController.h>
#include <StringFormat.h>
#include <TransferApiUtil.h>
#include <VLMMessagebox.h>

#include <QFileInfo>

#include <mutex>

namespace foldersync {

namespace {

std::mutex g_choosersMutex;
EditSyncTaskViewController::LocalFolderChooser g_localChooser;
EditSyncTaskViewController::ServerFolderPicker g_serverPicker;

QStringList texts(std::initializer_list<const char*> keys) {
    QStringList out;
    for (const char* key : keys) out << K(key);
    return out;
}

}  // namespace

EditSyncTaskViewController::EditSyncTaskViewController(ManageSyncTask* manager) : m_manager(manager) {}

EditSyncTaskViewController::~EditSyncTaskViewController() = default;

void EditSyncTaskViewController::setLocalFolderChooser(LocalFolderChooser chooser) {
    std::lock_guard<std::mutex> guard(g_choosersMutex);
    g_localChooser = std::move(chooser);
}

void EditSyncTaskViewController::setServerFolderPicker(ServerFolderPicker picker) {
    std::lock_guard<std::mutex> guard(g_choosersMutex);
    g_serverPicker = std::move(picker);
}

ManageSyncTask* EditSyncTaskViewController::manager() const {
    return m_manager ? m_manager : ManageSyncTask::shareManageSyncTask();
}

void EditSyncTaskViewController::setPresetPath(const QString& path, bool bLocal) {
    if (bLocal)
        setStrSyncLocalPath(path);
    else
        setStrSyncServerPath(path);
}

void EditSyncTaskViewController::changed() {
    if (onChanged) onChanged();
}

int EditSyncTaskViewController::runModal() {
    awakeFromNib();
    changed();
    m_closed = false;
    if (onRunModal) onRunModal();
    m_closed = true;
    return m_nType;
}

// ---------------------------------------------------------------- opening

void EditSyncTaskViewController::awakeFromNib() {
    EditSyncTaskControls& c = m_controls;
    c = EditSyncTaskControls();
    if (m_task) m_info = m_task->pTaskInfo();
    c.syncDirectionItems = texts({"SyncBoth", "SyncSvrToLoc", "SyncLocToSvr"});
    c.overwriteDirectionItems = texts({"OverwriteOlder", "OverwriteLocal", "OverwriteReomte"});
    c.dayItems = texts({"IDS_STRSUNDAY", "IDS_STRMONDAY", "IDS_STRTUESDAY", "IDS_STRWEDNESDAY", "IDS_STRTHURSDAY",
                        "IDS_STRFRIDAY", "IDS_STRSATURDAY"});
    c.backupTypeTitles = texts({"CommonDaily", "CommonWeekly", "CommonOneTime", "Periodically"});
    c.periodicallyEnabled = false;
    c.daysPopupButtonEnabled = false;
    c.startTimePickerEnabled = false;
    c.beginDate = SyncClock::now();
    c.endDate = QDateTime(QDate(2099, 1, 1), QTime(0, 0));
    c.saveCopyCheckBox = true;
    c.showDeleteMessageCheckBox = false;
    c.title = m_strTitle;
    m_nType = 1;
    initView();
    m_nType = 1;
}

void EditSyncTaskViewController::initView() {
    if (m_bCreateSyncTask)
        createSyncTask();
    else
        editSyncTaskView();
    static const std::pair<const char*, const char*> kTexts[] = {
        {"localFolerDescription", "LocalFolder"},
        {"serverFolderDescription", "ServerFolder"},
        {"selectSyncLocalPathButton", "SelectButton"},
        {"selectSyncSvrPathButton", "SelectButton"},
        {"confictDescription", "OverwriteDirection"},
        {"helpButton", "HowWork"},
        {"frequencyDescription", "SynFrequency"},
        {"realTimeCheckBox", "StringRealTime"},
        {"schedulerCheckBox", "Scheduled"},
        {"selectWeekDescription", "SelectWeek"},
        {"startBackTimeDescription", "StartingTime"},
        {"hourDescription", "HourTitle"},
        {"minuteDescription", "MinuteTitel"},
        {"clearAllCacheButton", "ClearAllCache"},
        {"timeValidDescription", "TimeFromText"},
        {"timeValidToDescription", "StringTo"},
        {"filterFileDescription", "ExcludeFile"},
        {"filterFolderDescription", "ExcludeFolder"},
        {"filterEgDescription", "ExcludeForExample"},
        {"cancelButton", "CancelButtonTitle"},
        {"saveButton", "SaveButtonTitle"},
        {"saveCopyCheckBox", "SaveDeletedFiles"},
        {"showDeleteMessageCheckBox", "ShowDeleteMessage"},
        {"directionDescription", "SynchronizationDirection"},
    };
    for (const auto& [field, key] : kTexts) m_controls.texts[QString::fromLatin1(field)] = K(key);
}

void EditSyncTaskViewController::createSyncTask() {
    EditSyncTaskControls& c = m_controls;
    c.schedulerCheckBoxEnabled = true;
    c.schedulerCheckBox = true;
    c.realTimeCheckBox = false;
    c.backupTypeEnabled = true;
    setBackupTypeMatrixRadio(SyncSchedule::Daily);
    setBackupDate(true);
    if (!m_strSyncLocalPath.isEmpty()) {
        c.strLocalPath = m_strSyncLocalPath;
        c.selectSyncLocalPathButtonEnabled = false;
        c.selectSyncSvrPathButtonEnabled = true;
    } else if (!m_strSyncServerPath.isEmpty()) {
        c.strSvrPath = m_strSyncServerPath;
        c.selectSyncSvrPathButtonEnabled = false;
        c.selectSyncLocalPathButtonEnabled = true;
        m_serverReadOnly = m_task && m_task->getSvrPathPermission(m_strSyncServerPath) < kPermissionUploadAdd;
        applyDirection(false);
    }
    m_info.setBHasSync(false);
}

void EditSyncTaskViewController::editSyncTaskView() {
    if (!m_task) return;
    EditSyncTaskControls& c = m_controls;
    const SyncTaskInfo& info = m_info;
    c.strLocalPathEnabled = false;
    c.strSvrPathEnabled = false;
    c.selectSyncLocalPathButtonEnabled = false;
    c.selectSyncSvrPathButtonEnabled = false;
    c.strLocalPath = info.localPath();
    c.strSvrPath = info.serverPath();
    c.daysPopupButton = qMax(0, Functions::getDayOfWeekly(info.dating()) - 1);
    if (info.schedule() != SyncSchedule::RealTime) {
        c.backupTypeEnabled = true;
        c.backupType = info.schedule();
    } else {
        c.backupTypeEnabled = false;
    }
    setBackupTypeMatrixRadio(info.schedule());
    c.startTimePicker = getBackupTime(info.dating());
    c.beginDate = info.validBeginDate();
    c.endDate = info.validEndDate();
    c.syncDirectionPop = info.direction();
    c.overwriteDirectionPop = info.nSyncOverwriteType();
    // A one-way task shows the rule its direction gives it.
    applyDirection(false);
    c.saveCopyCheckBox = info.bSaveCopy();
    c.showDeleteMessageCheckBox = info.bShowDeleteMessage();
    c.strFolerFiletr = info.folderFilter();
    c.strFileFilter = info.fileFilter();
}

// ------------------------------------------------------------- schedule

void EditSyncTaskViewController::setBackupTypeMatrixRadio(SyncSchedule type) {
    EditSyncTaskControls& c = m_controls;
    c.schedulerCheckBox = true;
    switch (type) {
        case SyncSchedule::RealTime:
            c.realTimeCheckBox = true;
            c.schedulerCheckBox = false;
            return;
        case SyncSchedule::Daily:
        case SyncSchedule::OneTime:
            c.startTimePickerEnabled = true;
            c.periodicallyEnabled = false;
            c.daysPopupButtonEnabled = false;
            break;
        case SyncSchedule::Weekly:
            c.startTimePickerEnabled = true;
            c.daysPopupButtonEnabled = true;
            c.periodicallyEnabled = false;
            break;
        case SyncSchedule::Periodically:
            c.periodicallyEnabled = true;
            c.daysPopupButtonEnabled = false;
            c.startTimePickerEnabled = false;
            c.periodicallyHour = QString::number(m_info.periodicallyHour() > 0 ? m_info.periodicallyHour() : 1);
            c.periodicallyMin = QString::number(m_info.periodicallyMin());
            break;
        default:
            return;
    }
    c.backupType = type;
}

void EditSyncTaskViewController::setBackupDate(bool value) {
    if (!value) {
        m_controls.startTimePicker = getBackupTime(m_info.dating());
        return;
    }
    QDateTime now = SyncClock::now();
    now.setTime(QTime(now.time().hour(), now.time().minute(), 0));
    m_controls.startTimePicker = now.addSecs(1800);
}

QDateTime EditSyncTaskViewController::getBackupTime(const QDateTime& date) {
    const QDateTime now = SyncClock::now();
    const QTime time = date.isValid() ? date.time() : QTime(0, 0);
    return QDateTime(now.date(), QTime(time.hour(), time.minute(), 0));
}

QDateTime EditSyncTaskViewController::getDating() {
    const QDateTime now = SyncClock::now();
    const EditSyncTaskControls& c = m_controls;
    switch (c.backupType) {
        case SyncSchedule::Periodically: {
            const int h = c.periodicallyHour.toInt();
            const int m = c.periodicallyMin.toInt();
            m_info.setPeriodicallyHour(h);
            m_info.setPeriodicallyMin(m);
            return now.addSecs(qint64(h * 60 + m) * 60);
        }
        case SyncSchedule::Weekly: {
            // Calendar days: the start time stays the same time of day across
            // a change of the clock.
            const int d = (c.daysPopupButton - Functions::getDayOfWeekly(now) + 8) % 7;
            return c.startTimePicker.addDays(d);
        }
        case SyncSchedule::Daily:
        case SyncSchedule::OneTime:
            return c.startTimePicker < now ? c.startTimePicker.addDays(1) : c.startTimePicker;
        default:
            return c.startTimePicker;
    }
}

void EditSyncTaskViewController::realTimeCheckBoxAction() {
    EditSyncTaskControls& c = m_controls;
    c.realTimeCheckBox = true;
    c.schedulerCheckBox = false;
    c.backupTypeEnabled = false;
    c.startTimePickerEnabled = false;
    c.daysPopupButtonEnabled = false;
    c.periodicallyEnabled = false;
    changed();
}

void EditSyncTaskViewController::schedulerCheckBoxAction() {
    EditSyncTaskControls& c = m_controls;
    c.realTimeCheckBox = false;
    c.schedulerCheckBox = true;
    c.backupTypeEnabled = true;
    setBackupTypeMatrixRadio(c.backupType);
    changed();
}

void EditSyncTaskViewController::backupTypeMatrixRadioAction(SyncSchedule tag) {
    setBackupTypeMatrixRadio(tag);
    changed();
}

void EditSyncTaskViewController::controlTextDidEndEditing(int tag) {
    EditSyncTaskControls& c = m_controls;
    if (tag == 0) {
        const int h = c.periodicallyHour.toInt();
        if (h == 0)
            c.periodicallyHour = QStringLiteral("1");
        else if (h >= 24)
            c.periodicallyHour = QStringLiteral("23");
    } else if (tag == 1) {
        if (c.periodicallyMin.toInt() >= 60) c.periodicallyMin = QStringLiteral("59");
    }
    changed();
}

// ---------------------------------------------------- direction, folders

void EditSyncTaskViewController::applyDirection(bool resetToNewer) {
    EditSyncTaskControls& c = m_controls;
    switch (c.syncDirectionPop) {
        case SyncDirection::BothWays:
            if (m_serverReadOnly) {
                c.overwriteDirectionPop = 1;
                c.overwriteDirectionPopEnabled = false;
            } else {
                c.overwriteDirectionPopEnabled = true;
                if (resetToNewer) c.overwriteDirectionPop = 0;
            }
            break;
        case SyncDirection::ServerToLocal:
            c.overwriteDirectionPop = 1;
            c.overwriteDirectionPopEnabled = false;
            break;
        case SyncDirection::LocalToServer:
            c.overwriteDirectionPop = 2;
            c.overwriteDirectionPopEnabled = false;
            break;
        default:
            c.overwriteDirectionPopEnabled = false;
            break;
    }
}

void EditSyncTaskViewController::syncDirectionPopAction() {
    applyDirection(false);
    changed();
}

void EditSyncTaskViewController::serverFolderChosen(const QString& path) {
    m_controls.strSvrPath = path;
    m_serverReadOnly = !m_task || m_task->getSvrPathPermission(path) < kPermissionUploadAdd;
    applyDirection(true);
}

void EditSyncTaskViewController::selectSyncSvrPathButtonAction() {
    ServerFolderPicker picker;
    {
        std::lock_guard<std::mutex> guard(g_choosersMutex);
        picker = g_serverPicker;
    }
    if (!picker) return;
    const QString path = picker();
    if (path.isEmpty()) return;
    serverFolderChosen(path);
    changed();
}

void EditSyncTaskViewController::selectSyncLocalPathButtonAction() {
    LocalFolderChooser chooser;
    {
        std::lock_guard<std::mutex> guard(g_choosersMutex);
        chooser = g_localChooser;
    }
    if (!chooser) return;
    const QString path = chooser(K("SyncDestinationFolder"));
    if (path.isEmpty()) return;
    // Stored canonical: the overlap checks of the tasks compare the text.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    m_controls.strLocalPath = canonical.isEmpty() ? path : canonical;
    changed();
}

bool EditSyncTaskViewController::overlapsTask(const QString& path, bool bLocal) const {
    ManageSyncTask* tasks = manager();
    if (!tasks || path.isEmpty()) return false;
    const Qt::CaseSensitivity cs = bLocal ? Qt::CaseSensitive : Qt::CaseInsensitive;
    for (const auto& task : tasks->tasks()) {
        if (task == m_task) continue;
        const SyncTaskInfo info = task->pTaskInfo();
        const QString root = bLocal ? info.localPath() : info.serverPath();
        if (root.isEmpty()) continue;
        if (!SyncFs::relativePath(root, path, cs).isNull() || !SyncFs::relativePath(path, root, cs).isNull())
            return true;
    }
    return false;
}

// ----------------------------------------------------------- other buttons

void EditSyncTaskViewController::saveCopyCheckBoxButton() {
    if (m_controls.saveCopyCheckBox) return;
    if (VLMMessagebox::InitWithMessage(QStringLiteral(""), K("SaveCopyForSyncPath"), 1) != VLMMessagebox::kOK)
        m_controls.saveCopyCheckBox = true;
    changed();
}

void EditSyncTaskViewController::clearAllCacheButtonAction() {
    if (!m_task) return;
    m_task->pSyncPath().deleteSyncCachePath(true);
    m_task->pSyncPath().deleteSyncCachePath(false);
}

void EditSyncTaskViewController::helpButtonAction() {
    Functions::OpenURLLink(stringWithFormat(K("stringHelpURL"), {K("StringHelpSynchronize")}), false);
}

void EditSyncTaskViewController::cancelButtonAction() {
    m_nType = 1;
    endModalLoopAndCloseView();
}

void EditSyncTaskViewController::endModalLoopAndCloseView() {
    if (onClose) onClose();
    m_closed = true;
}

void EditSyncTaskViewController::windowWillClose() { m_closed = true; }

void EditSyncTaskViewController::refuse(const QString& text) {
    VLMMessagebox::InitWithMessage(QStringLiteral(""), text, 0);
    changed();
}

// ------------------------------------------------------------------ save

void EditSyncTaskViewController::saveButtonAction() {
    if (!m_task) return;
    EditSyncTaskControls& c = m_controls;
    // Everything is checked before the task's record changes.
    const QString svrPath = FMGlobalFunction::removeSvrBackslash(c.strSvrPath);
    if (c.strSvrPath.isEmpty()) return refuse(K("EmptySncySvrPath"));
    if (m_bCreateSyncTask && overlapsTask(svrPath, false)) {
        const QString name = svrLastPathComponent(svrPath);
        c.strSvrPath = QStringLiteral("");
        return refuse(stringWithFormat(K("CheckSyncPath"), {name}));
    }
    const QString localPath = c.strLocalPath;
    if (localPath.isEmpty()) return refuse(K("EmptySyncLocalPath"));
    if (m_bCreateSyncTask && overlapsTask(localPath, true)) {
        const QString name = QFileInfo(localPath).fileName();
        c.strLocalPath = QStringLiteral("");
        return refuse(stringWithFormat(K("CheckSyncPath"), {name}));
    }
    const bool scheduled = !c.realTimeCheckBox && c.schedulerCheckBox;
    if (scheduled && c.backupType == SyncSchedule::Periodically) {
        if (c.periodicallyHour.toInt() > 23) return refuse(stringWithFormat(K("PeriodicallyRange"), {1, 23}));
        if (c.periodicallyMin.toInt() > 59) return refuse(stringWithFormat(K("PeriodicallyRange"), {0, 59}));
    }
    applyDirection(false);

    // The live record as it is now (a pass may have changed its state since
    // the window opened), with what the user chose.
    const QDateTime now = SyncClock::now();
    SyncTaskInfo info = m_task->pTaskInfo();
    if (m_bCreateSyncTask) info.setBHasSync(false);
    info.setServerPath(svrPath);
    info.setLocalPath(localPath);
    info.setDirection(c.syncDirectionPop);
    info.setNSyncOverwriteType(c.overwriteDirectionPop);
    if (c.realTimeCheckBox) {
        if (info.schedule() != SyncSchedule::RealTime) info.setMTaskState(kSyncReady);
        info.setSchedule(SyncSchedule::RealTime);
        info.setDating(now);
    } else if (c.schedulerCheckBox) {
        const QDateTime dating = getDating();
        info.setSchedule(c.backupType);
        info.setDating(dating);
        info.setPeriodicallyHour(m_info.periodicallyHour());
        info.setPeriodicallyMin(m_info.periodicallyMin());
    }
    info.setBSaveCopy(c.saveCopyCheckBox);
    info.setBShowDeleteMessage(c.showDeleteMessageCheckBox);
    info.setFileFilter(c.strFileFilter);
    info.setFolderFilter(c.strFolerFiletr);
    // The period ends with its last day.
    info.setValidEndDate(QDateTime(c.endDate.date(), QTime(23, 59, 59)));
    info.setValidBeginDate(c.beginDate);
    if (m_bCreateSyncTask) {
        info.setBackupDate(now);
        info.setLastRefreshSvrPathDate(placeholderDate());
    }
    m_task->setPTaskInfo(info);
    m_info = info;
    m_task->createSyncPathTable();

    if (m_bCreateSyncTask && Functions::IsSharePath(svrPath)) {
        std::shared_ptr<PathInfo> found;
        TransferApiUtil::sharePathTreeController().FindPath(svrPath, found, false);
        if (found && found->permissionID() < kPermissionFullAccess)
            VLMMessagebox::InitWithMessage(QStringLiteral(""), K("SyncShareFolder"), 0);
    }
    m_nType = 0;
    endModalLoopAndCloseView();
}

}  // namespace foldersync
