/*
 * Turns requests to upload or download into rows of the task list. The start methods build one map
 * per chosen item and run addTaskProc under a wait dialog; it settles name conflicts through
 * overrideHintEx, then queues single files directly and walks folders to queue the files below
 * them. Remembered answers and refused names belong to one run of addTaskProc and are handed down
 * by pointer. Rows are stored once its loop has ended, before a failed listing or refused names
 * are reported. Empty server folders found by an upload walk are made on a separate thread.
 */
#include "queue/FMTransferController.h"

#include "queue/FMLimitTransferItemController.h"
#include "queue/QueueLog.h"
#include "shell/FMGlobalFunction.h"
#include "shell/FMLogonController.h"
#include "shell/FMLoopController.h"
#include "shell/FileManagerAppDelegate.h"
#include "shell/LocalFs.h"
#include "shell/UnsavableNames.h"

#include <Functions.h>
#include <LoadString.h>
#include <ManageLogonStatus.h>
#include <NSString+ServerPath.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <StringFormat.h>
#include <TransferApiUtil.h>
#include <VLMMessagebox.h>
#include <VLMSetting.h>

#include <deque>

#include <sys/stat.h>

namespace queue {

namespace {

QString lastPathComponent(const QString& path) {
    // One trailing slash is dropped first, so "/a/b/" gives "b" and not an empty name. A lone "/"
    // is left as it is and yields "".
    const QString trimmed = path.endsWith(QLatin1Char('/')) && path.size() > 1 ? path.chopped(1) : path;
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

quint64 localFileSize(const QString& path) {
    const std::optional<LocalFs::Entry> entry = LocalFs::entry(path);
    // A file that is gone counts as 0 bytes, so it can still be queued, with a total of 0.
    return entry ? entry->size : 0;
}

// The lowest value accepted for an upload: the check is "less than", so 6 itself passes.
constexpr int kWritePermission = 6;

QString withoutTrailingSlash(const QString& path) {
    // The size test keeps the root: "/a//" becomes "/a", while "//" stops at "/" and does not
    // become empty.
    QString out = path;
    while (out.size() > 1 && out.endsWith(QLatin1Char('/'))) out.chop(1);
    return out;
}

QString joinLocal(const QString& folder, const QString& name) {
    // The root needs its own case, as a plain join would give "//name". With it "/" and "a" make
    // "/a", and "/x/" and "a" make "/x/a".
    return withoutTrailingSlash(folder) == QLatin1String("/") ? QLatin1Char('/') + name
                                                              : withoutTrailingSlash(folder) + QLatin1Char('/') + name;
}

// The number of parts is what addTaskProc hands on as the hierarchy: "/a/b" and "/a/b/" both count
// 3.
QStringList localPathComponents(const QString& path) {
    // As the platform counts them: "/" first, then each name.
    QStringList out{QStringLiteral("/")};
    out << path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return out;
}

// Whether each name of a path below a downloaded folder can be saved.
bool canBeDownloadedBelow(const QString& relative) {
    // Skipping empty parts allows the leading slash of "/a/b" and lets "" pass, which stands for
    // the chosen folder itself. It would also hide an empty name in the middle, hence the separate
    // test for "//".
    const QStringList names = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return !relative.contains(QLatin1String("//")) &&
           std::all_of(names.begin(), names.end(), UnsavableNames::canBeDownloadedAs);
}

QString text(const char* key, const char* defaultValue) {
    return LoadString::GetValueByKey(QString::fromLatin1(key), QString::fromUtf8(defaultValue));
}

constexpr const char* kUploadPermDeniedText = "You do not have permission to upload into this folder.";
// The placeholders take the kind ("Folder" or "File") and then the item's name, so a text stored
// under "replaceHint" needs both in this order.
constexpr const char* kReplaceHintText = "%@ \"%@\" already exists in this location. Do you want to replace it?";

// The "when" and "how big" lines of both sides of a file conflict.
QString sideInfo(const QString& localFile, const std::shared_ptr<PathInfo>& record) {
    // A missing local entry or a null record gives a null date and size 0, so the prompt can be
    // built even when a look-up has failed.
    const std::optional<LocalFs::Entry> entry = LocalFs::entry(localFile);
    const QDateTime localTime = entry ? QDateTime::fromMSecsSinceEpoch(entry->modifiedMs, Qt::UTC) : QDateTime();
    QString out = stringWithFormat(
        text("stringSourceInfo", "\n\nThis item: modified %@, size %@"),
        {Functions::stringFromSvrDate(localTime), Functions::FormatSizeToString(entry ? entry->size : 0)});
    out += stringWithFormat(text("stringDestinationInfo", "\n\nThe item it would replace: modified %@, size %@"),
                            {Functions::stringFromSvrDate(record ? record->modifyTime() : QDateTime()),
                             Functions::FormatSizeToString(record ? record->iSize() : 0)});
    return out;
}

}  // namespace

// ------------------------------------------------------------ commands

void FMTransferController::startUploadToCurrent(const QStringList& paths) {
    if (!FMLogonController::isLogon()) return;
    FileManagerAppDelegate* appDelegate = delegate();
    FMSvrFileUIController* pane = appDelegate ? appDelegate->svrFileUIController() : nullptr;
    // No delegate, no pane and no parent node all end as a null folder, which is answered below
    // with the same message as a lack of permission.
    const std::shared_ptr<FileAttributeNode> folder = pane ? pane->parentNode() : nullptr;
    if (!folder || folder->permission() < kWritePermission) {
        VLMMessagebox::InitWithMessage(QStringLiteral(""), text("uploadPermDenied", kUploadPermDeniedText), 0);
        return;
    }
    startAddTaskThread(uploadItems(paths, folder->filePath()), kTaskUpload);
}

QVariantList FMTransferController::uploadItems(const QStringList& paths, const QString& folder) {
    QVariantList items;
    for (const QString& path : paths) {
        const std::optional<LocalFs::Entry> entry = LocalFs::entry(path);
        // A path with no entry on disk is marked as a file, not left out; the map list thus has
        // one item per path, in the order given.
        items << QVariantMap{{kItemType, kTaskUpload},     {kItemLocalPath, path},
                             {kItemSvrFolderPath, folder}, {kItemIsFolder, entry && entry->isDirectory()},
                             {kItemMode, kTaskModePlain},  {kItemShareName, QStringLiteral("")}};
    }
    return items;
}

void FMTransferController::startUpload(const QStringList& paths, const QString& folder) {
    // Only a null folder is turned away here: an empty string that is not null goes on, unlike in
    // startDownLoad, which refuses both.
    if (folder.isNull() || !FMLogonController::isLogon()) return;
    startAddTaskThread(uploadItems(paths, folder), kTaskUpload);
}

void FMTransferController::startDownLoadToCurrent(const FileAttributeNodes& nodes) {
    if (!FMLogonController::isLogon()) return;
    FileManagerAppDelegate* appDelegate = delegate();
    FMFileUIController* pane = appDelegate ? appDelegate->locFileUIController() : nullptr;
    const std::shared_ptr<FileAttributeNode> folder = pane ? pane->parentNode() : nullptr;
    // While the pane stands at "FMRoot" nothing is queued, even if it has a parent node.
    if (!folder || pane->currentDirectory() == QLatin1String("FMRoot")) return;
    QVariantList items;
    for (const std::shared_ptr<FileAttributeNode>& node : nodes) {
        if (!node) continue;
        // The node itself tells file from folder, so no look-up in the path tree is needed before
        // the add thread starts on these items.
        items << QVariantMap{{kItemType, kTaskDownload},
                             {kItemServerPath, node->filePath()},
                             {kItemLocFolderPath, folder->filePath()},
                             {kItemIsFolder, !node->isLeaf()},
                             {kItemMode, kTaskModePlain}};
    }
    startAddTaskThread(items, kTaskDownload);
}

void FMTransferController::startDownLoad(const QStringList& paths, const QString& folder) {
    if (folder.isEmpty() || !FMLogonController::isLogon() || !FMGlobalFunction::hasWritePrivilegesForPath(folder))
        return;
    // "IsFolder" comes from the path tree, whose look-ups may ask the
    // service: the add thread fills it in before its first item.
    QVariantList items;
    for (const QString& path : paths)
        items << QVariantMap{{kItemType, kTaskDownload},
                             {kItemServerPath, path},
                             {kItemLocFolderPath, folder},
                             {kItemIsFolder, false},
                             {kItemMode, kTaskModePlain}};
    // The last argument makes runAddThread replace the provisional "IsFolder" of false. Without it
    // a folder would be queued through doDownloadFile as if it were one file.
    runAddThread(items, false, true);
}

void FMTransferController::startAddTaskThread(const QVariantList& items, int type) {
    // Any type other than kTaskUpload takes the download path.
    runAddThread(items, type == kTaskUpload, false);
}

void FMTransferController::runAddThread(const QVariantList& items, bool isUpload, bool lookUpFolders) {
    // With nothing to add, no wait dialog is opened.
    if (items.isEmpty()) return;
    // The items are captured by reference, so this relies on runUnderWaitDialog returning only
    // after the work has ended. If it ever returned earlier, the list would have to be captured by
    // value.
    FMLoopController::runUnderWaitDialog([this, &items, isUpload, lookUpFolders](QThread*) {
        QVariantList own = items;
        if (lookUpFolders) {
            PathTreeController& tree = TransferApiUtil::sharePathTreeController();
            for (QVariant& value : own) {
                // toMap gives a copy, so the changed map has to be assigned back to the list's
                // value below.
                QVariantMap item = value.toMap();
                std::shared_ptr<PathInfo> record;
                // The result code is not needed: a failed look-up leaves the record null and the
                // item counts as a file. doDownloadFile then looks it up again and queues nothing
                // if there is still no record.
                tree.FindPath(item.value(kItemServerPath).toString(), record, false);
                item.insert(kItemIsFolder, record && record->isFolder());
                value = item;
            }
        }
        if (isUpload)
            addUpTaskProc(own);
        else
            addDownTaskProc(own);
    });
}

// ------------------------------------------------------------ add threads

void FMTransferController::addUpTaskProc(const QVariantList& items) { addTaskProc(items, true); }

void FMTransferController::addDownTaskProc(const QVariantList& items) { addTaskProc(items, false); }

void FMTransferController::addTaskProc(const QVariantList& items, bool isUpload) {
    LoopWork work(QThread::currentThread());
    work.begin(isUpload ? text("uploadPath", "Adding files to the upload list...")
                        : text("downloadPath", "Adding files to the download list..."));
    // One remembered answer per kind for this thread.
    int folderAnswer = -1;
    int fileAnswer = -1;
    bool listingFailed = false;
    QStringList refusedNames;  // of downloads: names no local file can take
    for (const QVariant& value : items) {
        // A cancel is noticed here between items; inside a folder the walks ask the loop
        // controller themselves.
        if (work.cancelled()) break;
        const QVariantMap item = value.toMap();
        const bool isFolder = item.value(kItemIsFolder).toBool();
        const int type = item.value(kItemType).toInt();
        const int mode = item.value(kItemMode).toInt();
        // A reference, so that a lasting answer is stored for the right kind, while "answer" below
        // is a copy: a plain Yes or No holds for this item only, and Yes to all for files never
        // decides about a folder.
        int& remembered = isFolder ? folderAnswer : fileAnswer;
        int answer = remembered;
        if (isUpload) {
            const QString localPath = item.value(kItemLocalPath).toString();
            const QString serverFolder = item.value(kItemSvrFolderPath).toString();
            const QString shareName = item.value(kItemShareName).toString();
            const bool free = overrideHintEx(true, isFolder, localPath, serverFolder, &answer);
            // Only these two answers outlive the item. A remembered Cancel does not end the loop:
            // it settles later conflicts of the same kind without asking, and items with nothing
            // in the way are still queued.
            if (answer == kAnswerYesToAll || answer == kAnswerCancel) remembered = answer;
            if (!free && (answer == kAnswerNo || answer == kAnswerCancel)) continue;
            if (!isFolder) {
                doUploadFile(type, mode, localPath, serverFolder, QStringLiteral(""), shareName, 0, false);
            } else if (feeder() && VLMSetting::GetSettingValueForKey(QStringLiteral("SupportLimitTransferList"),
                                                                     QStringLiteral("0")) == QLatin1String("1")) {
                // Here the whole folder goes to the feeder and this thread adds no rows for it;
                // doUploadFolder is the other way, used when there is no feeder or the setting is
                // not "1".
                FMLimitTransferItemController& limit = *feeder();
                // The feeder is given the full target path, whereas doUploadFolder takes the
                // parent folder and appends the name itself.
                const QString serverPath =
                    stringByAppendingSvrPathComponent(serverFolder, lastPathComponent(localPath));
                const int hierarchy = int(localPathComponents(localPath).size());
                limit.reset();
                limit.addInfoToDB(type, mode, localPath, serverPath, true, hierarchy, shareName, QStringLiteral(""));
                limit.addFolder(type, mode, localPath, serverPath, hierarchy, shareName, QStringLiteral(""));
            } else {
                doUploadFolder(type, mode, localPath, serverFolder, QStringLiteral(""), shareName);
            }
        } else {
            const QString serverPath = item.value(kItemServerPath).toString();
            const QString localFolder = item.value(kItemLocFolderPath).toString();
            // A name no local item can take, or one the service cannot have
            // given: refused by name as below a chosen folder, nothing made.
            const QString refused = UnsavableNames::refusedNameOf(serverPath);
            if (!refused.isNull()) {
                qCDebug(lcQueue) << "download of an item whose name cannot be saved refused:" << serverPath;
                // The same name met under several folders is shown once in the closing message.
                if (!refusedNames.contains(refused)) refusedNames << refused;
                continue;
            }
            const bool free = overrideHintEx(false, isFolder, localFolder, serverPath, &answer);
            if (answer == kAnswerYesToAll || answer == kAnswerCancel) remembered = answer;
            // Skips only on a conflict answered with No or Cancel. When "free" is true an earlier
            // remembered answer has no say.
            if (!free && (answer == kAnswerNo || answer == kAnswerCancel)) continue;
            if (!isFolder) {
                doDownloadFile(type, mode, localFolder, serverPath, QStringLiteral(""), false);
            } else if (downloadFolderRows(type, mode, localFolder, serverPath, QStringLiteral(""), false,
                                          &refusedNames) == KespNetError) {
                // Only remembered here, so several folders that cannot be listed give one message
                // after the loop and the items after them are still handled.
                listingFailed = true;
            }
        }
    }
    // What was queued is kept, also after a cancel.
    m_list.storeTaskList();
    // Both messages come after the rows are stored, so a dialog left open does not hold up the
    // saving.
    if (listingFailed)
        VLMMessagebox::InitWithMessage(QStringLiteral(""), TransferApiUtil::stringWithReturnCode(KespNetError), 0);
    UnsavableNames::showNamesCannotBeSaved(refusedNames);
}

// ------------------------------------------------------------ overwrite prompt

bool FMTransferController::overrideHintEx(bool isUpload, bool isFolder, const QString& local, const QString& server,
                                          int* answer) {
    // True means nothing is in the way. False covers an identical file as well as a conflict, and
    // the caller then reads *answer: it holds the remembered choice on entry, the user's choice
    // after a prompt, and stays untouched when no question was asked.
    PathTreeController& tree = TransferApiUtil::sharePathTreeController();
    const QString kind = isFolder ? text("stringFolder", "Folder") : text("stringFile", "File");
    QString message;
    if (isUpload) {
        const QString localName = lastPathComponent(local);
        const QString targetServer = stringByAppendingSvrPathComponent(server, localName);
        std::shared_ptr<PathInfo> record;
        // A failed look-up counts as "not there".
        if (tree.FindPath(targetServer, record, false) != KespNoError || !record) return true;
        // The record found may be spelled otherwise than the path asked for, so the name shown and
        // compared is taken from the record.
        const QString serverName = svrLastPathComponent(record->path());
        // For a local "Report.txt" that meets a record named "report.txt" this is true, and the
        // prompt then shows both names. Folders are never compared this way.
        const bool namesDiffer =
            !isFolder && Functions::IsContainUpperChacaters(localName) && localName.compare(serverName) != 0;
        // An identical file returns without a question. With differing names the comparison is
        // skipped, since the user has to be told of the other spelling even if the contents match.
        if (!isFolder && !namesDiffer && Functions::CheckFilesSame(targetServer, local) == Functions::kFilesSame)
            return false;
        message = stringWithFormat(text("replaceHint", kReplaceHintText), {kind, svrLastPathComponent(targetServer)});
        // A remembered answer ends it here without a prompt, and Yes to all thereby covers files
        // whose names differ in spelling too.
        if (*answer == kAnswerYesToAll || *answer == kAnswerCancel) return false;
        if (namesDiffer) {
            message = QStringLiteral("The file name is different. Are you sure to overwrite it?") +
                      stringWithFormat(QStringLiteral("\n\nCloud file name: %@;"), {serverName}) +
                      stringWithFormat(QStringLiteral("\n\nLocal file name: %@;"), {localName});
        } else if (!isFolder) {
            // Dates and sizes are added for files only; a folder's prompt is just the question.
            message += sideInfo(local, record);
        }
    } else {
        const QString serverName = svrLastPathComponent(server);
        // Nothing of that name can be in the way; the row is refused later.
        if (!UnsavableNames::canBeLocalName(serverName)) return true;
        const QString targetLocal = joinLocal(local, serverName);
        // Nothing at the target means no conflict, and this is settled on the local disk before
        // files are compared or a record is looked up.
        if (!LocalFs::entry(targetLocal)) return true;
        if (!isFolder && Functions::CheckFilesSame(server, targetLocal) == Functions::kFilesSame) return false;
        message = stringWithFormat(text("replaceHint", kReplaceHintText), {kind, lastPathComponent(targetLocal)});
        if (*answer == kAnswerYesToAll || *answer == kAnswerCancel) return false;
        if (!isFolder) {
            std::shared_ptr<PathInfo> record;
            // The result can be ignored because sideInfo copes with a null record.
            tree.FindPath(server, record, false);
            message += sideInfo(targetLocal, record);
        }
    }
    const int code = VLMMessagebox::InitWithMessage(QStringLiteral(""), message, 4);
    switch (code) {
        case VLMMessagebox::kYes:
            *answer = kAnswerYes;
            break;
        case VLMMessagebox::kYesToAll:
            *answer = kAnswerYesToAll;
            break;
        case VLMMessagebox::kNo:
            *answer = kAnswerNo;
            break;
        case VLMMessagebox::kCancel:
            *answer = kAnswerCancel;
            break;
        default:
            break;
    }
    // Even a Yes comes back as false: the caller tells replacing from skipping by *answer alone.
    return false;
}

// ------------------------------------------------------------ folder creator

void FMTransferController::startCreateNewFolderThread(const QStringList& paths) {
    // An empty list starts no thread, so doUploadFolder can call this after a walk that found no
    // empty folder.
    if (paths.isEmpty() || ManageLogonStatus::shareManageLogonStatus().logonStatus() == 1) return;
    // The paths are captured by value because the thread goes on after this call has returned.
    QThread* thread = QThread::create([this, paths] { createNewFolderProc(QVariantMap{{"PathArray", paths}}); });
    {
        std::lock_guard<std::mutex> guard(m_threadLock);
        // Runs with m_threadLock held, so it must not take that lock itself: a std::mutex cannot
        // be locked twice by one thread.
        dropFinishedThreads();
        // Kept (not detached) until it has ended.
        m_ended << thread;
    }
    // Started only once it is in m_ended, so even a very short run is on record there before it
    // can finish.
    thread->start();
}

void FMTransferController::createNewFolderProc(const QVariantMap& info) {
    PathTreeController& tree = TransferApiUtil::sharePathTreeController();
    for (const QString& path : info.value(QStringLiteral("PathArray")).toStringList()) {
        // Once logged off, no more calls to the service.
        if (!FMLogonController::isLogon() || QThread::currentThread()->isInterruptionRequested()) break;
        bool valid = true;
        // One bad component rules out the whole path, as the folders above it are not asked for
        // separately; the other paths still get their turn.
        for (const QString& component : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
            if (!Functions::validFileNameFormat(component)) valid = false;
        // The path may exist by now, for instance made by the upload of a file, and is then left
        // alone.
        if (!valid || tree.IsPathExist(path)) continue;
        // Only the need for a new two-factor logon stops the rest. Any other failure concerns this
        // path alone and the loop goes on.
        if (TransferApiUtil::AddFolder(path, QStringLiteral(""), QStringLiteral(""), false) ==
            KespReLogonNeedsTwoFactor)
            break;
    }
}

// ------------------------------------------------------------ row entry points

void FMTransferController::doUploadFile(int type, int mode, const QString& localFile, const QString& serverFolder,
                                        const QString& cutFolder, const QString& shareName, quint64 size,
                                        bool prepare) {
    // A size of 0 means "not known" and is read from disk. An empty file is thus looked at a
    // second time and still gives 0.
    const quint64 total = size != 0 ? size : localFileSize(localFile);
    m_list.addTasklistInfo(type, mode, localFile,
                           stringByAppendingSvrPathComponent(serverFolder, lastPathComponent(localFile)), total,
                           prepare, cutFolder, shareName);
    resumeSaveThread();
}

void FMTransferController::doUploadFileEx(int type, int mode, const QString& localFile, const QString& serverFolder,
                                          const QString& cutFolder, const QString& shareName, quint64 size,
                                          bool prepare, int status) {
    // The same size rule as in doUploadFile; the difference is that the caller's status goes along
    // with the row.
    const quint64 total = size != 0 ? size : localFileSize(localFile);
    m_list.addTasklistInfoEx(type, mode, localFile,
                             stringByAppendingSvrPathComponent(serverFolder, lastPathComponent(localFile)), total,
                             prepare, cutFolder, shareName, status);
    resumeSaveThread();
}

void FMTransferController::doDownloadFile(int type, int mode, const QString& localFolder, const QString& serverFile,
                                          const QString& cutFolder, bool prepare) {
    std::shared_ptr<PathInfo> record;
    const quint64 ret = TransferApiUtil::sharePathTreeController().FindPath(serverFile, record, false);
    // The row needs the record's path and size, so without a record none is added. The caller is
    // not told: the log line is the sole trace.
    if (ret != KespNoError || !record) {
        qCDebug(lcQueue) << "doDownloadFile: no record of" << serverFile << "code" << ret;
        return;
    }
    doDownloadFileEx(type, mode, localFolder, record, cutFolder, prepare);
}

void FMTransferController::doDownloadFileEx(int type, int mode, const QString& localFolder,
                                            const std::shared_ptr<PathInfo>& serverFile, const QString& cutFolder,
                                            bool prepare) {
    // The flag has no effect here: the row is added with false whatever the caller passes.
    Q_UNUSED(prepare);
    if (!serverFile) return;
    // Path and local name come from the record, not from the path asked for, so the saved file
    // follows the record's spelling.
    const QString serverPath = serverFile->path();
    // A name the service gives ("", ".", "..") still makes a row: the
    // download worker ends it with 5 before anything is written.
    m_list.addTasklistInfo(type, mode, localFolder + QLatin1Char('/') + svrLastPathComponent(serverPath), serverPath,
                           serverFile->iSize(), false, cutFolder, QStringLiteral(""));
    resumeSaveThread();
}

void FMTransferController::doDownloadFileHistory(int type, int mode, const QString& localFile,
                                                 const QString& serverPath, quint64 totalBytes,
                                                 const QString& cutFolder, bool prepare) {
    Q_UNUSED(prepare);
    // Unlike the other downloads this looks up no record: the caller gives the size, and localFile
    // is the complete target, with no name appended.
    m_list.addTasklistInfo(type, mode, localFile, serverPath, totalBytes, false, cutFolder, QStringLiteral(""));
    resumeSaveThread();
}

// ------------------------------------------------------------ folder walks

void FMTransferController::doUploadFolder(int type, int mode, const QString& localFolder, const QString& serverFolder,
                                          const QString& cutFolder, const QString& shareName) {
    QThread* self = QThread::currentThread();
    FMLoopController& loop = FMLoopController::shareLoopController();
    const QString top = withoutTrailingSlash(localFolder);
    const QString serverRoot = stringByAppendingSvrPathComponent(serverFolder, lastPathComponent(top));
    // Cuts the local root off each path. For "/home/me/docs" sent to "/team" it is 13, so
    // "/home/me/docs/a/b" leaves "/a/b" and goes to "/team/docs/a/b"; the top folder leaves "" and
    // maps to the server root itself.
    const qsizetype prefix = top.size();
    // A queue in place of recursion: folders are taken level by level, and deep trees cost no
    // stack.
    std::deque<QString> folders{top};
    QStringList toCreate;
    bool first = true;
    while (!folders.empty()) {
        if (loop.IsCancelLoopModel(self)) break;
        const QString folder = folders.front();
        folders.pop_front();
        // Looked up again when its turn comes, because a folder may have vanished since its parent
        // was listed.
        const std::optional<LocalFs::Entry> self_entry = LocalFs::entry(folder);
        if (!self_entry || !self_entry->isDirectory()) {
            // The chosen folder gone ends the walk; a sub-folder gone is skipped.
            if (first) break;
            qCDebug(lcQueue) << "upload walk: folder gone, skipped:" << folder;
            continue;
        }
        first = false;
        // A listing that fails counts as empty, so such a folder is asked for on the server like
        // one without contents.
        const QList<LocalFs::Entry> entries = LocalFs::list(folder).value_or(QList<LocalFs::Entry>());
        const QString fileServerFolder = serverRoot + folder.mid(prefix);
        // Other entries, such as links, set neither flag, so a folder holding just those counts as
        // empty. If docs holds only a, and a only an empty b, the one folder asked for is
        // docs/a/b.
        bool holdsFile = false;
        bool holdsFolder = false;
        for (const LocalFs::Entry& entry : entries) {
            if (loop.IsCancelLoopModel(self)) break;
            // Links are never followed; only plain files and folders count.
            if (entry.isDirectory()) {
                holdsFolder = true;
                folders.push_back(entry.path);
            } else if ((entry.type & S_IFMT) == S_IFREG) {
                holdsFile = true;
                // The size from the listing is passed on, which spares a second look at the disk
                // unless it is 0.
                doUploadFile(type, mode, entry.path, fileServerFolder, cutFolder, shareName, entry.size, false);
            } else {
                qCDebug(lcQueue) << "upload walk: neither file nor folder, skipped:" << entry.path;
            }
        }
        // The upload of a file makes the folders above it, and the service
        // makes the missing folders above one it is asked to make: only the
        // folders without files or folders are asked for. (A folder above
        // them asked for too would be asked for twice, by this thread and
        // by the upload worker, which races it.)
        if (!holdsFile && !holdsFolder) toCreate << fileServerFolder;
    }
    resumeSaveThread();
    // Also reached after a cancel, so empty folders found up to then are still made. The requests
    // run on their own thread and the walk does not wait for them.
    startCreateNewFolderThread(toCreate);
}

quint64 FMTransferController::doDownloadFolder(int type, int mode, const QString& localFolder,
                                               const QString& serverFolder, const QString& cutFolder, bool prepare) {
    QStringList refused;
    // For a single folder the refused names are collected and shown right here, whatever code
    // comes back; addTaskProc calls downloadFolderRows itself to gather them over all its items.
    const quint64 code = downloadFolderRows(type, mode, localFolder, serverFolder, cutFolder, prepare, &refused);
    UnsavableNames::showNamesCannotBeSaved(refused);
    return code;
}

quint64 FMTransferController::downloadFolderRows(int type, int mode, const QString& localFolder,
                                                 const QString& serverFolder, const QString& cutFolder, bool prepare,
                                                 QStringList* refusedNames) {
    QThread* self = QThread::currentThread();
    FMLoopController& loop = FMLoopController::shareLoopController();
    const QString name = svrLastPathComponent(serverFolder);
    // Checked before a listing is asked for or a local folder made. The name is not added to
    // refusedNames, so the caller learns of it from the return code alone.
    if (!UnsavableNames::canBeDownloadedAs(name)) {
        qCDebug(lcQueue) << "download of a folder with a name that is no local name refused:" << serverFolder;
        return KespInvalidpath;
    }
    PathInfoArray files;
    PathInfoArray subFolders;
    PathTreeController& tree = TransferApiUtil::sharePathTreeController();
    // Items whose names cannot be saved (the list leaves out those no
    // request can reach) are refused by name, from the listings read; the
    // rest still comes.
    const auto refuseBelow = [&] {
        bool any = false;
        for (const std::shared_ptr<PathInfo>& item : tree.GetSubPathList(serverFolder, true)) {
            if (!item || UnsavableNames::canBeDownloaded(*item)) continue;
            // Set before the check for a repeated name: the result tells whether this folder holds
            // a refused item, not whether a new name was added.
            any = true;
            qCDebug(lcQueue) << "download: a name that cannot be saved, refused:" << item->path();
            if (!refusedNames->contains(item->name())) *refusedNames << item->name();
        }
        return any;
    };
    // A folder the tree made up to file a name no request can reach (a "\"
    // or "/" in "a\b" files it as "b" below an "a" the service does not
    // have) is named by no listing and cannot be listed: it holds nothing
    // but names refused. Any other listing that fails queues nothing of the
    // folder.
    const std::shared_ptr<PathInfo> record = UnsavableNames::listedRecord(serverFolder);
    const bool madeUp = record && record->mapPath().isEmpty();
    // On failure the order of the test matters: refusals are gathered only for a made-up folder,
    // and only if there are some does it end without an error. Every other failure returns
    // KespNetError, which addTaskProc turns into its message.
    if (!tree.GetDownlist(serverFolder, files, subFolders, false, true))
        return madeUp && refuseBelow() ? KespNoError : KespNetError;
    // Called after the listing has been read, since the refused items are found in it. The result
    // is of no use here, as the remaining items are queued either way.
    refuseBelow();
    const QString localRoot = joinLocal(localFolder, name);
    // The root must exist before rows are added below it. Failing here is no listing error, so it
    // does not return the code that addTaskProc reports as one.
    if (!FMGlobalFunction::CreateSubDir(localRoot)) {
        qCDebug(lcQueue) << "download: cannot make" << localRoot;
        return KespNoError;
    }
    // Trimmed first so that "/team/docs/" and "/team/docs" both give 10. The parent of
    // "/team/docs/a/x.txt" then leaves "/a", which is appended to the local root; a file directly
    // in the folder leaves "".
    const qsizetype prefix = withoutTrailingSlash(serverFolder).size();
    for (const std::shared_ptr<PathInfo>& file : files) {
        if (loop.IsCancelLoopModel(self)) break;
        if (!file || !file->isShow()) continue;
        const QString parent = stringByDeletingSvrLastPathComponent(file->path());
        // Refused above, itself or a folder it is in.
        if (!UnsavableNames::canBeDownloaded(*file) || !canBeDownloadedBelow(parent.mid(prefix))) continue;
        doDownloadFileEx(type, mode, localRoot + parent.mid(prefix), file, cutFolder, prepare);
    }
    for (const std::shared_ptr<PathInfo>& folder : subFolders) {
        if (loop.IsCancelLoopModel(self)) break;
        if (!folder || !folder->isShow()) continue;
        const QString relative = folder->path().mid(prefix);
        // The whole relative path is tested, not just the last name, so folders below a refused
        // one are left out with it.
        if (!canBeDownloadedBelow(relative)) {
            qCDebug(lcQueue) << "download: a folder name that is no local name, not made:" << folder->path();
            continue;
        }
        // Made for each accepted sub-folder, with or without files, so empty folders arrive too.
        FMGlobalFunction::CreateSubDir(localRoot + relative);
    }
    resumeSaveThread();
    // A cancelled walk also ends with this code, and the rows queued before the cancel stay.
    return KespNoError;
}

}  // namespace queue
