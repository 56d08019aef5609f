/*
 * Shows the stored versions of one server file and lets the user roll back to one of them or
 * download it into the folder of the local pane. A worker under the wait dialog leaves the
 * service's flat list of texts in m_fileHistoryArray and its result code in m_ret; the calling
 * thread then turns them into m_rows. These members are shared without a lock, which relies on
 * runUnderWaitDialog returning only once the worker has ended. The selection is kept as a row
 * index, and the button flags derived from it are tested again by the actions themselves.
 */
#include "server/FileHistoryViewController.h"

#include "server/FileInfoUIController.h"
#include "server/ServerLog.h"

#include "shell/FMLoopController.h"
#include "shell/Neighbours.h"

#include <FileNameOfCharacterMapping.h>
#include <Functions.h>
#include <LoadString.h>
#include <NSDate+SSToolkitAdditions.h>
#include <NSString+ServerPath.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <StringFormat.h>
#include <TransferApiUtil.h>
#include <VLMMessagebox.h>

#include <QDir>
#include <QFileInfo>

#include <atomic>

namespace server {

namespace {

// Every text of this window has the empty default.
QString text(const char* key) { return LoadString::GetValueByKey(QString::fromLatin1(key), QStringLiteral("")); }

// Null until a runner is set; atomic, so setting and reading it need no lock.
std::atomic<HistoryWindowRunner> s_runner{nullptr};

// With both limits, level 2 allows neither button, levels 3 to 6 allow the download, and 7 allows
// the rollback as well.
constexpr int kViewLevel = 3;  // below: view only
constexpr int kFullLevel = 7;  // from here: rollback too

// Codes the user is not told of: the logon that needs a new confirmation,
// and the user's own cancel of the wait dialog.
bool isSilent(quint64 code) { return code == KespReLogonNeedsTwoFactor || code == KespCancelled; }

}  // namespace

void setHistoryWindowRunner(HistoryWindowRunner runner) { s_runner.store(runner); }
HistoryWindowRunner historyWindowRunner() { return s_runner.load(); }

FileHistoryViewController::FileHistoryViewController(QObject* parent) : QObject(parent) {}

// The service's date is first brought into ISO 8601 form, since that is what the parser takes, and
// then formatted as the item information window does it.
QString FileHistoryViewController::displayTime(const QString& serverDate) {
    return infoMediumDateTime(dateFromISO8601String(Functions::ConverToISO8601(serverDate)));
}

// The name is later joined to a folder with QDir::filePath, which returns an absolute name
// unchanged and does not resolve "..", so either could lead out of that folder.
bool FileHistoryViewController::isSafeLocalName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

QList<FileHistoryInfo> FileHistoryViewController::rowsOfReply(const QStringList& values) {
    const FileNameOfCharacterMapping& map = FileNameOfCharacterMapping::shareFileNameMap();
    QList<FileHistoryInfo> rows;
    // Each version takes kTextsPerVersion consecutive texts, of which offsets 0 to 9 are read, so
    // that constant must not fall below 10. An incomplete group at the end is dropped: at ten
    // texts a version, a reply of 25 gives two rows and its last five texts are ignored.
    for (qsizetype at = 0; at + kTextsPerVersion <= values.size(); at += kTextsPerVersion) {
        FileHistoryInfo info;
        info.versionID = values[at].toLongLong();
        // An id of the service: unsigned 64-bit, its upper half a number too.
        info.fileID = values[at + 1].toULongLong();
        info.filesize = values[at + 2].toLongLong();
        info.filename = map.mappingLocalName(values[at + 3]);
        info.fileSvrPath = map.mappingLocal(values[at + 4]);
        info.modifyTime = displayTime(values[at + 5]);
        info.createTime = displayTime(values[at + 6]);
        info.modifyUser = values[at + 7];
        // The service writes the level as a decimal ("6.5"): its integer part.
        info.permissionID = qint64(values[at + 8].toDouble());
        info.md5 = values[at + 9];
        rows << info;
    }
    return rows;
}

void FileHistoryViewController::windowDidLoad() {
    m_noFilesHidden = true;
    m_rollbackEnabled = false;
    m_downloadEnabled = false;
    m_bUpgrade = !TransferApiUtil::IsPaidUser(QString());
    // On a share the text tells the user's level, and the setting button is hidden because the
    // account's own version setting does not apply there. Elsewhere the text concerns the
    // subscription or that setting.
    if (Functions::IsSharePath(m_filePath)) {
        if (m_permissionID < kViewLevel)
            m_settingText = text("ViewPermission");
        else if (m_permissionID < kFullLevel)
            m_settingText = text("DownLoadPermission");
        else
            m_settingText = text("FullPermission");
        m_settingButtonHidden = true;
    } else if (m_bUpgrade) {
        m_settingText = text("PromptUpgrade");
        m_settingButtonTitle = text("UpgradeButtonTitle");
    } else {
        const TransferApiUtil& session = TransferApiUtil::shareTransferApiUtil();
        // Keeping versions with a count of 0 is treated like not keeping them.
        m_settingText = session.isKeepFileVersion() && session.fileVersionNum() != 0 ? text("DisableKeepFileVersion")
                                                                                     : text("EnableKeepFileVersion");
    }
    m_bNeedGetFileHisotry = true;
    // Emitted before the fetch, so that the texts and the disabled buttons are known to the window
    // before the wait dialog opens.
    Q_EMIT changed();
    if (m_bNeedGetFileHisotry) getFileHistory();
}

void FileHistoryViewController::getFileHistory() {
    FMLoopController::runUnderWaitDialog([this](QThread* self) { fetchProc(self); });
    // Runs after a failure too: the table is then emptied and the buttons go off before the
    // message appears.
    reloadTableView();
    if (m_ret != KespNoError && !isSilent(m_ret))
        VLMMessagebox::InitWithMessage(QStringLiteral(""), text("FailGetFileVersion"), 0);
}

void FileHistoryViewController::fetchProc(QThread* self) {
    LoopWork work(self);
    work.begin(text("GetFileHistoryVersion"));
    // Emptied first, so that texts of an earlier fetch cannot remain beside a new result code.
    m_fileHistoryArray.clear();
    m_ret = TransferApiUtil::GetFileHistory(m_filePath, m_fileHistoryArray);
}

void FileHistoryViewController::reloadTableView() {
    // Versions only from a fetch that succeeded: a failure's reply lists none
    // that can be trusted.
    m_rows = m_ret == KespNoError ? rowsOfReply(m_fileHistoryArray) : QList<FileHistoryInfo>();
    m_noFilesHidden = !m_rows.isEmpty();
    // A shorter list can leave the old index past the end; an index still in range is kept,
    // whichever version now stands there.
    if (m_selectedRow >= m_rows.size()) m_selectedRow = -1;
    Q_EMIT rowsChanged();
    refreshButtonState();
}

void FileHistoryViewController::selectTableViewRow(int row) {
    m_selectedRow = row >= 0 && row < m_rows.size() ? row : -1;
    refreshButtonState();
}

// The pointer leads into m_rows and is valid only until reloadTableView replaces the list.
const FileHistoryInfo* FileHistoryViewController::selectedInfo() const {
    return m_selectedRow >= 0 && m_selectedRow < m_rows.size() ? &m_rows[m_selectedRow] : nullptr;
}

void FileHistoryViewController::refreshButtonState() {
    const FileHistoryInfo* info = selectedInfo();
    // The buttons follow the user's rights on the selected version; with
    // none selected neither acts.
    m_downloadEnabled = info && m_permissionID >= kViewLevel;
    // The version whose number equals the count of rows is taken as the current one: among five
    // rows, version 5 cannot be rolled back to, while 1 to 4 can at level 7.
    const bool newest = info && info->versionID == m_rows.size();
    m_rollbackEnabled = info && m_permissionID >= kFullLevel && !newest;
    Q_EMIT changed();
}

void FileHistoryViewController::rollbackAction() {
    const FileHistoryInfo* info = selectedInfo();
    if (!info || !m_rollbackEnabled) return;
    // Copied by value because the worker needs the id and the rows are replaced afterwards, when
    // info would no longer be valid.
    const quint64 fileID = info->fileID;
    if (VLMMessagebox::InitWithMessage(QStringLiteral(""), text("ConfirmRollback"), 2) == VLMMessagebox::kNo) return;
    FMLoopController::runUnderWaitDialog([this, fileID](QThread* self) { rollbackProc(self, fileID); });
    if (m_ret == KespNoError) {
        // The new version comes first: the selection stays on the version
        // it named, not on its row.
        const QList<FileHistoryInfo> fresh = rowsOfReply(m_fileHistoryArray);
        // Found again by file id before the table reloads, since the reload only checks the range
        // of the index. If the id is not in the new list, nothing stays selected.
        m_selectedRow = -1;
        for (qsizetype row = 0; row < fresh.size(); ++row)
            if (fresh[row].fileID == fileID) m_selectedRow = int(row);
        reloadTableView();
    } else if (!isSilent(m_ret))
        VLMMessagebox::InitWithMessage(QStringLiteral(""), text("FailRollBack"), 0);
}

void FileHistoryViewController::rollbackProc(QThread* self, quint64 fileID) {
    LoopWork work(self);
    work.begin(text("Rollingback"));
    m_ret = TransferApiUtil::rollbackFileHistory(m_filePath, fileID);
    if (m_ret == KespNoError) {
        work.setMessage(text("GetFileHistoryVersion"));
        QStringList values;
        // Kept apart from m_ret, which must go on telling how the rollback itself ended. A failed
        // fetch stored there would make rollbackAction report a failed rollback.
        const quint64 fetched = TransferApiUtil::GetFileHistory(m_filePath, values);
        // The file's folder reloads with notices: the server pane follows.
        TransferApiUtil::sharePathTreeController().RefreshSvrPath(stringByDeletingSvrLastPathComponent(m_filePath),
                                                                  true);
        // The rollback stands; the table shows the last complete fetch.
        if (fetched == KespNoError)
            m_fileHistoryArray = values;
        else
            qCInfo(lcServer) << "versions not read again after a rollback:" << fetched;
    }
}

void FileHistoryViewController::downloadAction() {
    const FileHistoryInfo* info = selectedInfo();
    if (!info || !m_downloadEnabled) return;
    const FMFileUIController* local = Neighbours::current().locFileUIController.get();
    const auto folder = local ? local->parentNode() : nullptr;
    // At "FMRoot" the local pane lists its roots, so there is no folder to put the file into.
    if (!folder || local->currentDirectory() == QLatin1String("FMRoot")) {
        qCDebug(lcServer) << "version download: the local pane shows no folder";
        return;
    }
    // The current file's name, not the version's; it stays one entry of the
    // local folder.
    const QString name = svrLastPathComponent(m_filePath);
    if (!isSafeLocalName(name)) {
        qCInfo(lcServer) << "version download refused: the name is not a local file name";
        return;
    }
    const QString localFile = QDir(folder->filePath()).filePath(name);
    // exists() follows a symbolic link and is false when its target is gone, so the link is tested
    // separately; otherwise such an entry would be replaced without the question.
    if (QFileInfo(localFile).exists() || QFileInfo(localFile).isSymLink()) {
        const QString message = stringWithFormat(text("replaceHint"), {text("stringFile"), name});
        if (VLMMessagebox::InitWithMessage(QStringLiteral(""), message, 2) != VLMMessagebox::kYes) return;
    }
    // The source path and the size are those of the selected version, while the local file bears
    // the current name: a version stored under an older name still arrives as the file the user
    // knows.
    FMTransferController::shareTransferController().doDownloadFileHistory(
        kTransferDownload, kTransferVersion, localFile, info->fileSvrPath, quint64(info->filesize), QStringLiteral(""),
        false);
}

void FileHistoryViewController::settingAction() {
    // Set before the window closes, so that its opener can tell this from a plain close and offer
    // to read the account's settings again.
    m_bClickedSettingButton = true;
    // An account without a paid subscription is led to the subscribe page, whose address the
    // string table may override; the others go to the options page.
    const QString page =
        m_bUpgrade ? LoadString::GetValueByKey(QStringLiteral("SubscribeURL"), QStringLiteral("/Secure/Subscribe.aspx"))
                   : QStringLiteral("/secure/CustOption.aspx");
    Functions::OpenURLLink(page, true);
    Q_EMIT closeRequested();
}

}  // namespace server
