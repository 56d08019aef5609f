/*
 * Brings saved copies back from a sync cache folder to a chosen destination, on a worker thread.
 * windowDidLoad fills the controls and notes the task's state; restoreAction fixes the user's
 * choices and starts the worker. The worker disables the task, walks the cache, keeps the newest
 * fitting copy for each destination, and then puts these in place one by one. Status lines reach
 * the GUI thread through a locked list, and a cancel flag stops the worker between steps.
 * finishRestore waits for the thread, gives the task its state back, reports the counts if asked
 * and closes the window.
 */
#include "sync/RestoreSyncFilesWindowController.h"

#include "shell/FMGlobalFunction.h"
#include "sync/ManageSyncTask.h"
#include "sync/SyncClock.h"
#include "sync/SyncFs.h"
#include "sync/SyncLog.h"
#include "sync/SyncTaskStates.h"

#include <MainThread.h>
#include <NSString+ServerPath.h>
#include <PathInfo.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <StringFormat.h>
#include <TransferApiUtil.h>
#include <VLMMessagebox.h>

#include <QDir>
#include <QPointer>
#include <QThread>

#include <chrono>
#include <thread>

namespace foldersync {

namespace {

const QString kHistoryMarker = QStringLiteral("_History");
const QString kCacheMarker = QStringLiteral("_DeletedItem");
const QString kPartSuffix = QStringLiteral(".part");

// Guards g_chooser, which is shared by the process; changeDestinationPathAction copies it under
// this lock.
std::mutex g_chooserMutex;
RestoreSyncFilesWindowController::DestinationChooser g_chooser;

// The hour stamp ("MM-dd-yyyy-HH", local time) of the deepest history folder
// in a relative folder; invalid when there is none.
QDateTime historyStamp(const QString& relativeFolder) {
    const QStringList parts = relativeFolder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Goes from the innermost part outwards. A history part whose start is no valid stamp is
    // passed over and the search continues further out.
    for (auto it = parts.crbegin(); it != parts.crend(); ++it) {
        if (!it->contains(kHistoryMarker)) continue;
        // The stamp is 13 characters long: 2+1+2+1+4+1+2 for month, day, year and hour with their
        // dashes.
        const QDateTime stamp = QDateTime::fromString(it->left(13), QStringLiteral("MM-dd-yyyy-HH"));
        if (stamp.isValid()) return stamp;
    }
    return {};
}

// Gives "a/b" for "a/b/c", and an empty string for "c", which has no folder.
QString parentOf(const QString& relative) {
    const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QStringLiteral("") : relative.left(slash);
}

// Without a slash lastIndexOf gives -1, so mid starts at 0 and returns the whole text.
QString lastOf(const QString& relative) { return relative.mid(relative.lastIndexOf(QLatin1Char('/')) + 1); }

// The destination of a cached folder: history folders left out, a cache
// folder's name cut before its marker.
QString convertCachePath(const QString& destination, const QString& relativeFolder, bool server) {
    QString out = destination;
    // For destination D and the folder "x_DeletedItem/<stamp>_History/sub" the parts give "x",
    // nothing and "sub", so the result is D/x/sub.
    for (const QString& part : relativeFolder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part.contains(kHistoryMarker)) continue;
        const qsizetype marker = part.indexOf(kCacheMarker);
        const QString name = marker >= 0 ? part.left(marker) : part;
        // A part that begins with the marker leaves no name and adds no level.
        if (name.isEmpty()) continue;
        out = server ? stringByAppendingSvrPathComponent(out, name) : SyncFs::joinPath(out, name);
    }
    return out;
}

}  // namespace

RestoreSyncFilesWindowController::RestoreSyncFilesWindowController(ManageSyncTask* manager, QObject* parent)
    : QObject(parent), m_manager(manager) {}

RestoreSyncFilesWindowController::~RestoreSyncFilesWindowController() {
    // The worker uses this object's members, so it has to end before they are destroyed.
    if (m_restoreThread) {
        m_bCancelRestore = true;
        vlm::waitForThread(m_restoreThread.get());
    }
    // Gives the task its state back if finishRestore has not done so; otherwise the call has no
    // effect.
    if (m_stateTaken) restoreTaskState();
}

void RestoreSyncFilesWindowController::setDestinationChooser(DestinationChooser chooser) {
    std::lock_guard<std::mutex> guard(g_chooserMutex);
    g_chooser = std::move(chooser);
}

ManageSyncTask* RestoreSyncFilesWindowController::manager() const {
    // The shared manager stands in when none was given. The result can still be null, so the
    // callers test it.
    return m_manager ? m_manager : ManageSyncTask::shareManageSyncTask();
}

void RestoreSyncFilesWindowController::changed() {
    if (onChanged) onChanged();
}

void RestoreSyncFilesWindowController::runModal() {
    // The paths are copied into the controls and the task's state is read here, so source,
    // destination and root path have to be set before the run.
    windowDidLoad();
    changed();
    if (onRunModal) onRunModal();
}

// ----------------------------------------------------------------- window

void RestoreSyncFilesWindowController::windowDidLoad() {
    RestoreSyncFilesControls& c = m_controls;
    c.ruleItems = QStringList({K("RestoreCacheSkip"), K("RestoreCacheSkipNewer"), K("RestoreCacheOverwrite")});
    c.ruleComboBox = 0;
    c.sourcePathTextField = m_sourcePath;
    c.destinationPathTextField = m_destinationPath;
    const QDateTime now = SyncClock::now();
    // The first range offered is the last 86400 seconds, 24 hours, up to now.
    c.beginDatePicker = now.addSecs(-86400);
    c.endDatePicker = now;
    c.title = K("RestoreSyncDlgTitle");
    c.settingViewVisible = true;
    c.restoreViewVisible = false;
    m_bCancelRestore = false;
    m_totalCount = 0;
    m_successCount = 0;
    m_failedCount = 0;
    if (ManageSyncTask* tasks = manager()) {
        // Read before a restore disables the task: this is the value restoreTaskState writes back.
        m_state = tasks->GetSyncTaskState(m_rootSyncPath, m_bLocalCache);
    }
}

void RestoreSyncFilesWindowController::beginDateAction() {
    RestoreSyncFilesControls& c = m_controls;
    // Keeps the range from being empty or reversed. With a range of day 1 to day 2, moving the
    // start to day 5 moves the end to day 6.
    if (c.beginDatePicker >= c.endDatePicker) c.endDatePicker = c.beginDatePicker.addSecs(86400);
    changed();
}

void RestoreSyncFilesWindowController::endDateAction() {
    RestoreSyncFilesControls& c = m_controls;
    // The same rule from the other side: with a start on day 4, moving the end to day 2 moves the
    // start to day 1.
    if (c.endDatePicker <= c.beginDatePicker) c.beginDatePicker = c.endDatePicker.addSecs(-86400);
    changed();
}

void RestoreSyncFilesWindowController::changeDestinationPathAction() {
    DestinationChooser chooser;
    {
        std::lock_guard<std::mutex> guard(g_chooserMutex);
        chooser = g_chooser;
    }
    if (chooser) {
        const QString chosen = chooser(m_bLocalCache);
        // An empty answer counts as no choice and keeps the path already in the field.
        if (!chosen.isEmpty()) m_controls.destinationPathTextField = chosen;
    }
    m_destinationPath = m_controls.destinationPathTextField;
    changed();
}

void RestoreSyncFilesWindowController::restoreAction() {
    if (m_restoreThread) return;
    // Taken from the field before the question, so the path the user confirms is the one the
    // worker uses.
    m_destinationPath = m_controls.destinationPathTextField;
    if (VLMMessagebox::InitWithMessage(QStringLiteral(""),
                                       stringWithFormat(K("RestoreCacheConfirmationMsg"), {m_destinationPath}),
                                       2) != VLMMessagebox::kYes)
        return;
    // The worker reads these members, not the controls, which belong to the GUI thread. Changes to
    // the pickers after this point do not reach the run.
    m_startDate = m_controls.beginDatePicker;
    m_endDate = m_controls.endDatePicker;
    m_ruleIndex = m_controls.ruleComboBox;
    m_controls.settingViewVisible = false;
    m_controls.restoreViewVisible = true;
    m_listedFolders.clear();
    changed();
    // Set before the worker starts, because the worker may disable the task at once; from here on
    // the destructor knows that a state has to be given back.
    m_stateTaken = true;
    m_restoreThread.reset(vlm::createThread([this] {
        if (m_bLocalCache)
            restoreLocalCacheFilesProc();
        else
            restoreServerCacheFilesProc();
    }));
    // The end is handed to the GUI thread from the worker through the
    // platform's post (a queued connection posts inside Qt).
    connect(
        m_restoreThread.get(), &QThread::finished, this,
        [self = QPointer<RestoreSyncFilesWindowController>(this)] {
            vlm::postToMainThread([self] {
                if (self) self->finishRestore(true);
            });
        },
        Qt::DirectConnection);
    // Started after the connect, so that even a very short run cannot finish unheard.
    m_restoreThread->start();
}

void RestoreSyncFilesWindowController::stopRestoreAction() {
    // The caller blocks until the worker next looks at the flag, so a copy already under way is
    // completed first. The finish posted by the worker then finds m_finished set and returns.
    m_bCancelRestore = true;
    vlm::waitForThread(m_restoreThread.get());
    finishRestore(true);
}

void RestoreSyncFilesWindowController::cancelAction() { endModalCloseView(); }

void RestoreSyncFilesWindowController::windowWillClose() {
    // However the window closes, no worker outlives its run.
    if (m_restoreThread && !m_finished) {
        m_bCancelRestore = true;
        vlm::waitForThread(m_restoreThread.get());
        // No result message while the window is closing, but the task's state is still given back.
        finishRestore(false);
    }
}

void RestoreSyncFilesWindowController::endModalCloseView() {
    if (onClose) onClose();
}

void RestoreSyncFilesWindowController::postStatus(const QString& text) {
    {
        // The text goes into a list and not into the posted call, so finishRestore can collect
        // lines whose calls have not run yet.
        std::lock_guard<std::mutex> guard(m_postedStatusLock);
        m_postedStatus << text;
    }
    QPointer<RestoreSyncFilesWindowController> self(this);
    vlm::postToMainThread([self] {
        if (self) self->takePostedStatus();
    });
}

void RestoreSyncFilesWindowController::takePostedStatus() {
    QStringList lines;
    {
        std::lock_guard<std::mutex> guard(m_postedStatusLock);
        // Takes all waiting lines at once. If three were posted before the GUI thread got here,
        // the first call takes them and shows the third, and the other two calls find an empty
        // list.
        lines.swap(m_postedStatus);
    }
    if (lines.isEmpty()) return;
    m_controls.statusTextField = lines.last();
    m_statusLines << lines;
    changed();
}

void RestoreSyncFilesWindowController::restoreTaskState() {
    // Both finishRestore and the destructor lead here. The first call writes the state, so a state
    // set by someone else afterwards is not overwritten.
    if (m_stateRestored) return;
    m_stateRestored = true;
    if (ManageSyncTask* tasks = manager()) tasks->SetSyncTaskState(m_rootSyncPath, m_bLocalCache, m_state);
}

void RestoreSyncFilesWindowController::finishRestore(bool report) {
    // Stop, close and the worker's posted finish can all arrive for one run; the first does the
    // work and the others return here.
    if (m_finished || !m_restoreThread) return;
    // Its finished signal comes a moment before the thread has ended.
    vlm::waitForThread(m_restoreThread.get());
    // Set ahead of the message box, so a finish that arrives while it is open does not report a
    // second time.
    m_finished = true;
    // Status lines still on their way come first.
    takePostedStatus();
    // Done before the message, so the task does not stay disabled until the user has answered.
    restoreTaskState();
    if (report)
        VLMMessagebox::InitWithMessage(
            QStringLiteral(""), stringWithFormat(K("RestoreCacheResultMsg"), {successCount(), failedCount()}), 0);
    endModalCloseView();
}

// Sleeps in slices so that a stop is noticed soon: 250 ms become 100, 100 and 50. The result is
// false when the restore is to stop.
bool RestoreSyncFilesWindowController::pause(int ms) {
    // A pause as such (before a failed listing is asked again), looking at
    // the stop every 0.1 s as the restore's other loops do.
    for (int waited = 0; waited < ms; waited += 100) {
        if (m_bCancelRestore) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(qMin(100, ms - waited)));
    }
    return !m_bCancelRestore;
}

// --------------------------------------------------------------- choosing

QString RestoreSyncFilesWindowController::convertServerCacehPath(const QString& relativeFolder) const {
    return convertCachePath(m_destinationPath, relativeFolder, true);
}

QString RestoreSyncFilesWindowController::convertLocalCacehPath(const QString& relativeFolder) const {
    return convertCachePath(m_destinationPath, relativeFolder, false);
}

bool RestoreSyncFilesWindowController::isHidePath(const QString& path) {
    return path.contains(QStringLiteral("/.")) || lastOf(path).startsWith(QLatin1Char('.'));
}

bool RestoreSyncFilesWindowController::isSystemPath(const QString& path) {
    if (path == QLatin1String("/dev") || path.startsWith(QLatin1String("/dev/")) ||
        path.startsWith(QLatin1String("/proc/")) || path.startsWith(QLatin1String("/sys/")))
        return true;
    // Sockets, pipes and devices are nothing a sync saved.
    const SyncFs::Identity item = SyncFs::identify(path);
    // A link does not count as a system item; the local walk drops links by a test of its own.
    return item.exists && !item.isDir && !item.isFile && !item.isLink;
}

bool RestoreSyncFilesWindowController::destinationAllowed(const QString& destination, bool bLocal) const {
    // The copy's place is below the chosen folder, by names that climb
    // nowhere, and outside every sync cache.
    const QString relative =
        SyncFs::relativePath(m_destinationPath, destination, bLocal ? Qt::CaseSensitive : Qt::CaseInsensitive);
    // An empty relative path would be the chosen folder itself, which cannot be the place of a
    // file.
    if (relative.isNull() || relative.isEmpty() || !SyncFs::isSafeRelativePath(relative)) return false;
    ManageSyncTask* tasks = manager();
    return !tasks || !tasks->IsSyncCachePath(destination, bLocal);
}

// Tells whether a copy saved at date may go to filePath, which is the destination and not the
// cached file. Both ends of the range count: for 10:00 to 12:00 a copy of 12:00 passes and one of
// 12:01 does not. Rule 2 asks for nothing beyond the dates.
bool RestoreSyncFilesWindowController::canRestore(const QDateTime& date, const QString& filePath, bool bLocal) {
    if (!date.isValid() || date < m_startDate || date > m_endDate) return false;
    if (m_ruleIndex == 0 || m_ruleIndex == 1) {
        if (bLocal) {
            const SyncFs::Identity item = SyncFs::identify(filePath);
            if (m_ruleIndex == 0) return !item.exists;
            return item.exists && item.modifyDate() <= date;
        }
        PathTreeController& tree = TransferApiUtil::sharePathTreeController();
        // The destination folder is read afresh once per restore: its level in
        // the tree may be older than the cache.
        const QString folder = stringByDeletingSvrLastPathComponent(filePath);
        // In lower case, so that "Docs" and "docs" are refreshed once between them. A failed
        // refresh is noted too and not tried again in this run.
        const QString folderKey = folder.toLower();
        if (!m_listedFolders.contains(folderKey))
            m_listedFolders.insert(folderKey, tree.RefreshSvrPath(folder, false) == KespNoError);
        if (m_ruleIndex == 0) return !tree.IsPathExist(filePath);
        std::shared_ptr<PathInfo> found;
        // When the lookup itself fails it is unknown what stands at the destination, so the copy
        // is left out.
        if (tree.FindPath(filePath, found, false) != KespNoError) return false;
        return !found || found->modifyTime() <= date;
    }
    return true;
}

// Keeps the newest copy for a key. After one of 10:00, a copy of 12:00 takes its place and a later
// offer of 11:00 is ignored; at equal times the first stays. The dates were checked before, so the
// newest is the newest within the chosen range.
void RestoreSyncFilesWindowController::offer(QMap<QString, Copy>& copies, const QString& key, const Copy& copy) {
    auto it = copies.find(key);
    if (it == copies.end())
        copies.insert(key, copy);
    else if (copy.saved > it->saved)
        *it = copy;
}

// ----------------------------------------------------------------- server

void RestoreSyncFilesWindowController::restoreServerCacheFilesProc() {
    ManageSyncTask* tasks = manager();
    // The task stays disabled for the length of the run, until restoreTaskState writes m_state
    // back. One that was disabled already is left as it is.
    if (tasks && m_state != kSyncDisableStatus) tasks->SetSyncTaskState(m_rootSyncPath, false, kSyncDisableStatus);
    PathTreeController& tree = TransferApiUtil::sharePathTreeController();
    QMap<QString, Copy> copies;
    QStringList queue{m_sourcePath};
    while (!queue.isEmpty() && !m_bCancelRestore) {
        const QString folder = queue.first();
        postStatus(stringWithFormat(K("RestoreCacheCheckingMsg"), {folder}));
        // A failed listing is asked again after 100, 200, 400, 800, 1600 and 3200 ms, then every
        // 5000 ms. There is no limit on the tries; success or a stop ends the loop.
        int wait = 100;
        while (tree.RefreshSvrPath(folder, false) != KespNoError) {
            if (!pause(wait)) break;
            wait = qMin(wait * 2, 5000);
        }
        // A stop also ends the retries, and the folder may then be unlisted, so its items must not
        // be read.
        if (m_bCancelRestore) break;
        queue.removeFirst();
        for (const auto& item : tree.GetSubPathList(folder, false)) {
            if (m_bCancelRestore) break;
            if (!item || !item->isShow()) continue;
            const QString path = item->path();
            const QString name = svrLastPathComponent(path);
            // Holds for files and folders alike, so the walk does not go down into a folder with a
            // dot name or the cache marker.
            if (name.startsWith(QLatin1Char('.')) || name.contains(kCacheMarker)) continue;
            if (item->isFolder()) {
                queue << path;
                continue;
            }
            if (name.endsWith(kPartSuffix, Qt::CaseInsensitive)) continue;
            // The place below the source decides the place below the destination:
            // "sub/<stamp>_History/a.txt" becomes "sub/a.txt" there, since the history level is
            // left out.
            const QString relative = FMGlobalFunction::getServerSubFolder(path, m_sourcePath);
            const QString destination =
                stringByAppendingSvrPathComponent(convertServerCacehPath(parentOf(relative)), name);
            if (!destinationAllowed(destination, false)) continue;
            if (!canRestore(item->createdTime(), destination, false)) continue;
            // The lower-case key makes "A.txt" and "a.txt" one destination on the server, of which
            // the newest copy is kept.
            offer(copies, destination.toLower(), Copy{path, destination, item->createdTime()});
        }
    }
    m_totalCount = copies.size();
    // Starts after the whole walk, because the newest copy for a destination is not known before
    // then. After a stop the loop ends at its first turn.
    for (const Copy& copy : copies) {
        if (m_bCancelRestore) break;
        std::shared_ptr<PathInfo> cached;
        // A failed lookup leaves cached null; the copy then counts as failed and no destination
        // folder is made for it.
        tree.FindPath(copy.source, cached, false);
        const QString folder = stringByDeletingSvrLastPathComponent(copy.destination);
        bool ok = cached && FMGlobalFunction::createServerDir(folder, false) == KespNoError;
        QString lockRet;
        // Rule 0 has nothing to clear, as canRestore let the copy through because nothing stood at
        // its destination.
        if (ok && m_ruleIndex >= 1) {
            // What stands in the way (rule 1: an item not newer than the
            // copy) goes to the recycle bin first: a move never replaces a
            // name.
            std::shared_ptr<PathInfo> inTheWay;
            tree.FindPath(copy.destination, inTheWay, false);
            if (inTheWay) ok = TransferApiUtil::DeletePaths({copy.destination}, nullptr, true, &lockRet) == KespNoError;
        }
        // Reached with ok still true when the folder exists and the way is clear, so a failed
        // delete is not followed by a copy.
        if (ok) ok = TransferApiUtil::CopyPaths({cached}, folder, nullptr, true, &lockRet) == KespNoError;
        // One failure does not end the run. Copies left over after a stop count neither as failed
        // nor as restored, so the two counts can add up to less than the total.
        if (!ok) {
            ++m_failedCount;
            continue;
        }
        // The status is renewed at 10, 20, 30 and so on, not for single files; the local restore
        // does so by hundreds.
        const qint64 done = ++m_successCount;
        if (done >= 10 && done % 10 == 0)
            postStatus(stringWithFormat(K("RestoreCacheToDestinationMsg"),
                                        {done, totalCount(), copy.source, copy.destination}));
    }
}

// ------------------------------------------------------------------ local

bool RestoreSyncFilesWindowController::cutPath(const QString& path, const QString& toFolder) {
    if (path.isEmpty() || toFolder.isEmpty()) return false;
    const QString target = SyncFs::joinPath(toFolder, lastOf(path));
    // Checked on the final target, name included, right before the move, so a target outside the
    // chosen folder is refused.
    if (!SyncFs::isConfined(m_destinationPath, target)) return false;
    // The move fails when the target exists, so an item that appeared there since the check is
    // kept and the copy counts as failed.
    return SyncFs::moveNoReplace(path, target) == 0;
}

void RestoreSyncFilesWindowController::restoreLocalCacheFilesProc() {
    ManageSyncTask* tasks = manager();
    if (tasks && m_state != kSyncDisableStatus) tasks->SetSyncTaskState(m_rootSyncPath, true, kSyncDisableStatus);
    QMap<QString, Copy> copies;
    QStringList queue{m_sourcePath};
    while (!queue.isEmpty() && !m_bCancelRestore) {
        // Taken off the queue at once, unlike on the server: a folder that cannot be read gives an
        // empty list here and is not tried again.
        const QString folder = queue.takeFirst();
        postStatus(stringWithFormat(K("RestoreCacheCheckingMsg"), {folder}));
        const QStringList names =
            QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString& name : names) {
            if (m_bCancelRestore) break;
            const QString path = SyncFs::joinPath(folder, name);
            if (name.startsWith(QLatin1Char('.')) || name.contains(kCacheMarker)) continue;
            const SyncFs::Identity item = SyncFs::identify(path);
            // Links are passed over, so a linked folder cannot lead the walk out of the cache or
            // round in a circle.
            if (!item.exists || item.isLink || isSystemPath(path)) continue;
            if (item.isDir) {
                queue << path;
                continue;
            }
            if (!item.isFile || name.endsWith(kPartSuffix)) continue;
            const QString relative = FMGlobalFunction::getMacSubFolder(path, m_sourcePath);
            // The file keeps its own name; the folders above it go through convertLocalCacehPath.
            // cutPath relies on that, as it builds its target from the name of the source.
            const QString destination = SyncFs::joinPath(convertLocalCacehPath(parentOf(relative)), name);
            if (!destinationAllowed(destination, true)) continue;
            // The copy was made when it was saved: its birth time; where the
            // file system keeps none, the hour of its history folder.
            const QDateTime saved = item.btimeNs >= 0 ? QDateTime::fromMSecsSinceEpoch(item.btimeNs / 1000000)
                                                      : historyStamp(parentOf(relative));
            // A file with neither a birth time nor a readable history stamp has an invalid date,
            // fails this test and stays in the cache.
            if (!canRestore(saved, destination, true)) continue;
            // The key keeps its case, unlike on the server, so "A.txt" and "a.txt" are two
            // destinations here.
            offer(copies, destination, Copy{path, destination, saved});
        }
    }
    m_totalCount = copies.size();
    // Placing begins once the walk is over, so the moves do not change folders that are still
    // being listed.
    for (const Copy& copy : copies) {
        if (m_bCancelRestore) break;
        const QString folder = parentOf(copy.destination);
        // The folders have to exist before anything is cleared away: if they cannot be made, the
        // item at the destination stays untouched.
        bool ok = SyncFs::makeFolders(m_destinationPath, folder);
        // What stands in the way goes to the Trash first (rule 1: an item
        // not newer than the copy): a move never replaces a name.
        if (ok && m_ruleIndex >= 1 && SyncFs::identify(copy.destination).exists)
            ok = SyncFs::isConfined(m_destinationPath, copy.destination) &&
                 FMGlobalFunction::movePathToLocalTrash(copy.destination);
        // Skipped when an item in the way could not be put in the Trash; the copy then stays in
        // the cache and counts as failed.
        if (ok) ok = cutPath(copy.source, folder);
        if (!ok) {
            ++m_failedCount;
            continue;
        }
        const qint64 done = ++m_successCount;
        if (done >= 100 && done % 100 == 0)
            postStatus(stringWithFormat(K("RestoreCacheToDestinationMsg"),
                                        {done, totalCount(), copy.source, copy.destination}));
    }
}

}  // namespace foldersync
