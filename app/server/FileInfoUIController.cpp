/*
 * Turns one server path into the texts of an information window, for an ordinary item or for a
 * virtual folder. Each initWindow looks the path up under the wait dialog, fills its InfoTexts
 * from the answer, sets the row labels and marks itself filled only when there is something to
 * show. The item window then starts a worker that asks for the caption and description and posts
 * them back to the GUI thread, where setDetails stores them and emits detailsChanged. The window
 * runner is one process-wide pointer, null until it is installed.
 */
#include "server/FileInfoUIController.h"

#include "server/FMSvrFileManager.h"
#include "server/ServerLog.h"

#include "shell/FMGlobalFunction.h"

#include <Functions.h>
#include <LoadString.h>
#include <MainThread.h>
#include <NSString+ServerPath.h>
#include <PathDetailInfo.h>
#include <PathInfo.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <ShareTaskController.h>
#include <StringFormat.h>
#include <TransferApiUtil.h>
#include <VLMMessagebox.h>

#include <QLocale>
#include <QPointer>
#include <QRegularExpression>
#include <QThread>

#include <atomic>

namespace server {

namespace {

// Keys are read as Latin-1 and fallbacks as UTF-8, so a fallback may hold non-ASCII characters. A
// call without a fallback passes an empty one.
QString text(const char* key, const char* fallback = "") {
    return LoadString::GetValueByKey(QString::fromLatin1(key), QString::fromUtf8(fallback));
}

// Atomic, so that installing the runner and reading it need no lock.
std::atomic<InfoWindowRunner> s_runner{nullptr};

// The locale's long date without its weekday, with short month names.
QString mediumDateFormat(const QLocale& locale) {
    // For US English "dddd, MMMM d, yyyy" becomes "MMM d, yyyy", which prints as "Jun 1, 2020".
    QString format = locale.dateFormat(QLocale::LongFormat);
    // The comma or full stop and the spaces after the weekday go with it, otherwise the date would
    // begin with them.
    format.remove(QRegularExpression(QStringLiteral("dddd[,.]?\\s*")));
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return format.trimmed();
}

// The look-up with the path tree's wait dialog; false (after the message)
// when it failed.
bool lookUp(const QString& path, std::shared_ptr<PathInfo>& info) {
    const quint64 code = TransferApiUtil::sharePathTreeController().FindPath(path, info, true);
    // The callers dereference info after true, so a success code without an item counts as a
    // failure too.
    if (code == KespNoError && info) return true;
    info.reset();
    // The two-factor code stays silent; other failures share one message.
    if (code != KespReLogonNeedsTwoFactor)
        VLMMessagebox::InitWithMessage(QStringLiteral(""), text("FailedToGetFileMsg"), 0);
    return false;
}

// The virtual-folder window has only the first five labels. Both windows call this after a failed
// look-up as well, so the rows keep their names beside empty values.
void setRowLabels(InfoTexts& t, bool itemWindow) {
    t.modifiedTimeDescription = text("PropertyDlgModifyTime");
    t.modifyDescription = t.modifiedTimeDescription;
    t.kindDescription = text("PropertyDlgFileType");
    t.sizeDescription = text("PropertyDlgSize");
    t.createDescription = text("PropertyDlgCreateTime");
    if (!itemWindow) return;
    t.captionDescription = text("PropertyDlgCaption");
    t.Desdescription = text("PropertyDlgDescription");
    t.permissionLabel = text("PropertyDlgPermission");
    t.whereDescripiton = text("PropertyDlgServerPath");
    t.urlLabel = text("publishURL");
}

// The count adds files and folders: 3 files and 2 folders give "for 5 items" with the fallback
// format.
QString folderMoreSize(const PathInfo::Totals& totals) {
    return stringWithFormat(text("FolderMoreSizeFormat", "%@ (%@) for %d items"),
                            {Functions::FormatSizeToString(totals.size),
                             Functions::FormatSizeToBytesString(totals.size), totals.files + totals.folders});
}

}  // namespace

// The time is made local before it is split into date and time, because the day can change with
// the zone: 23:30 UTC on 1 June is 01:30 on 2 June at UTC+2. An invalid time gives an empty text.
QString infoMediumDateTime(const QDateTime& time) {
    if (!time.isValid()) return QStringLiteral("");
    const QLocale locale;
    const QDateTime local = time.toLocalTime();
    return locale.toString(local.date(), mediumDateFormat(locale)) + QLatin1Char(' ') +
           locale.toString(local.time(), QLocale::ShortFormat);
}

// Same rules as the medium form, but the locale's long date stays whole, weekday included.
QString infoFullDateTime(const QDateTime& time) {
    if (!time.isValid()) return QStringLiteral("");
    const QLocale locale;
    const QDateTime local = time.toLocalTime();
    return locale.toString(local.date(), QLocale::LongFormat) + QLatin1Char(' ') +
           locale.toString(local.time(), QLocale::ShortFormat);
}

void setInfoWindowRunner(InfoWindowRunner runner) { s_runner.store(runner); }
InfoWindowRunner infoWindowRunner() { return s_runner.load(); }

// ---------------------------------------------------------------- the item window

FileInfoUIController::FileInfoUIController(QObject* parent) : QObject(parent) {}

// Expects a controller that has not been filled before: the hidden flags are set here and not
// cleared again.
void FileInfoUIController::initWindow() {
    InfoTexts& t = m_texts;
    if (!m_filePath.isEmpty()) {
        std::shared_ptr<PathInfo> info;
        if (lookUp(m_filePath, info)) {
            // Name, location, icon and kind follow the path the look-up returned; the title and
            // the later detail request use the path as it was given.
            const QString path = info->path();
            const PathInfo::Totals totals = info->totals();
            m_bFolder = info->bFolder();
            t.name = svrLastPathComponent(path);
            t.title = stringWithFormat(text("InfoDlgTitle", "%@ Info"), {svrLastPathComponent(m_filePath)});
            t.size = Functions::FormatSizeToString(totals.size);
            t.modifiedTime = infoMediumDateTime(info->modifyTime());
            t.icon = FMSvrFileManager::GetIconWithFile(path, m_bFolder, true);
            if (m_bFolder) {
                t.kind = text("stringFolder", "Folder");
                t.moreSize = folderMoreSize(totals);
            } else {
                t.kind = FMSvrFileManager::fileKindText(path);
                t.moreSize = stringWithFormat(text("FileMoreSizeFormat", "%@ (%@)"),
                                              {t.size, Functions::FormatSizeToBytesString(totals.size)});
            }
            t.where = stringByDeletingSvrLastPathComponent(path);
            t.createdTime = infoFullDateTime(info->createdTime());
            t.moreModified = infoFullDateTime(info->modifyTime());
            // An item in a share shows the user's permission and no URL. An item outside shares
            // shows no permission, and its URL only when it is shared itself.
            if (Functions::IsSharePath(path)) {
                t.urlHidden = true;
                t.permission = TransferApiUtil::stringWithPermission(info->permissionID());
            } else {
                t.permissionHidden = true;
                if (TransferApiUtil::shareTaskController().IsSharedPath(info->iPathID(), true))
                    t.publishURL = FMGlobalFunction::getPublishURL(t.name);
                else
                    t.urlHidden = true;
            }
            // The name of the sharing user replaces a placeholder in the description, and that
            // placeholder is a loaded text itself, so both texts must agree on it.
            if (IsShareRootFolder(path)) {
                const QString user = svrLastPathComponent(GetShareUserPath(path));
                t.virtualFolderDescr =
                    text("ShareTaskDescr", "ShareTaskDescr").replace(text("UserNameLabel", "UserNameLabel"), user);
            } else {
                t.virtualFolderDescrHidden = true;
            }
            m_filled = true;
        }
    }
    setRowLabels(t, true);
    // Without an item there is nothing to ask details for, so no thread starts.
    if (!m_filled) return;

    // The caption and the description come later from the service.
    const QString path = m_filePath;
    // The worker gets copies, since the members belong to the GUI thread and may be gone before
    // the request returns.
    const bool folder = m_bFolder;
    // The weak reference tells the posted call whether the controller still exists. The raw self
    // pointer is used only after that check, on the thread that also destroys the controller, so
    // it cannot vanish between check and use.
    const std::weak_ptr<int> alive = m_alive;
    FileInfoUIController* self = this;
    QThread* thread = QThread::create([path, folder, alive, self] {
        QString caption;
        QString description;
        quint64 code = 0;
        if (folder) {
            FolderDetailInfo detail;
            code = TransferApiUtil::GetFolderDetailInfo(path, 0, &detail);
            caption = detail.caption();
            description = detail.description();
        } else {
            FileDetailInfo detail;
            code = TransferApiUtil::GetFileDetailInfo(path, &detail);
            caption = detail.caption();
            description = detail.description();
        }
        // A failed request is only logged: the window keeps the texts it already shows, and no
        // signal goes out.
        if (code != KespNoError) {
            qCDebug(lcServer) << "item details not read:" << code;
            return;
        }
        // Run on the GUI thread, where the controller is destroyed.
        vlm::postToMainThread([alive, self, caption, description] {
            if (!alive.expired()) self->setDetails(caption, description);
        });
    });
    // Arranged before start, so that a thread that ends at once is deleted as well.
    vlm::deleteThreadWhenFinished(thread);
    thread->start();
}

// An empty answer leaves the text that stands; the signal goes out in either case.
void FileInfoUIController::setDetails(const QString& caption, const QString& description) {
    if (!caption.isEmpty()) m_texts.caption = caption;
    if (!description.isEmpty()) m_texts.description = description;
    Q_EMIT detailsChanged();
}

// ---------------------------------------------------------------- the virtual-folder window

VirtualFolderInfoController::VirtualFolderInfoController(QObject* parent) : QObject(parent) {}

void VirtualFolderInfoController::initWindow() {
    InfoTexts& t = m_texts;
    t.urlHidden = true;
    t.permissionHidden = true;
    const QString kind = text("VirtualFolderType", "Virtual Folder");
    const QString titleFormat = text("InfoDlgTitle", "%@ Info");
    // The control panel has no server path: its loaded title serves both as its name and as the
    // value m_filePath is compared with.
    const QString controlPanel = stringWithFormat(text("stringControlPanel"), {text("stringCompanyName")});
    if (m_filePath.isEmpty()) {
        // Unfilled.
    } else if (m_filePath == controlPanel) {
        // No look-up is made for this entry, so the current time fills the three date texts and
        // both size texts stay empty.
        const QString now = infoMediumDateTime(QDateTime::currentDateTime());
        t.icon = QStringLiteral("Control.png");
        t.name = controlPanel;
        t.title = stringWithFormat(titleFormat, {controlPanel});
        t.kind = kind;
        t.modifiedTime = now;
        t.createdTime = now;
        t.moreModified = now;
        t.virtualFolderDescrHidden = true;
        m_filled = true;
    } else {
        std::shared_ptr<PathInfo> info;
        if (lookUp(m_filePath, info)) {
            // The two roots take their names from the loaded texts; other paths are a sharing
            // user's folder, whose last component is the name and also replaces the placeholder in
            // the description.
            if (m_filePath == vlmRootName) {
                t.name = text("stringMyStorge", "My Storage");
                t.virtualFolderDescr = text("MyStorageDescr", "MyStorageDescr");
            } else if (m_filePath == vlmShareRootName) {
                t.name = stringWithFormat(text("stringShareRoot"), {text("stringCompanyName")});
                t.virtualFolderDescr = text("ShareRootDescr", "ShareRootDescr");
            } else {
                t.name = svrLastPathComponent(m_filePath);
                t.virtualFolderDescr =
                    text("ShareUserDescr", "ShareUserDescr").replace(text("UserNameLabel", "USERNAME"), t.name);
            }
            const PathInfo::Totals totals = info->totals();
            t.title = stringWithFormat(titleFormat, {t.name});
            t.icon = FMSvrFileManager::GetIconWithFile(m_filePath, true, true);
            t.kind = kind;
            t.size = Functions::FormatSizeToString(totals.size);
            t.moreSize = folderMoreSize(totals);
            t.modifiedTime = infoMediumDateTime(info->modifyTime());
            t.createdTime = infoFullDateTime(info->createdTime());
            t.moreModified = infoFullDateTime(info->modifyTime());
            m_filled = true;
        }
    }
    // Reached for an empty path and a failed look-up too; false leaves out the labels of rows this
    // window does not have.
    setRowLabels(t, false);
}

}  // namespace server
