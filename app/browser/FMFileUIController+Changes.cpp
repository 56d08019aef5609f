// The pane's change queue with its change thread, and the folder monitor of
// the local pane (FMFileUIController.h).
#include "browser/FMFileUIController.h"

#include "browser/BrowserLog.h"

#include "shell/LocalFs.h"

#include <MainThread.h>
#include <ResumeTransferMan.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QThread>
#include <QTimer>

namespace browser {

// A change is a map: kMsgType holds one of the three kMsg values, kParetNode the folder and
// kFileNode the item. Either node may be absent, and dealWtihUIChangeProcEx decides by that what
// it can do.
const QString FMFileUIController::kMsgType = QStringLiteral("msgType");
const QString FMFileUIController::kMsgAdd = QStringLiteral("msgAdd");
const QString FMFileUIController::kMsgDelete = QStringLiteral("msgDelete");
const QString FMFileUIController::kMsgRename = QStringLiteral("msgRename");
const QString FMFileUIController::kParetNode = QStringLiteral("paretNode");
const QString FMFileUIController::kFileNode = QStringLiteral("fileNode");
// Set for renames only: the node already carries its new name by then, so the old dictionary key
// can be had only from this path.
const QString FMFileUIController::kOrignalPathKey = QStringLiteral("FMOrignalPathKey");

namespace {

// Null when the key is absent, so callers test the pointer and not the map.
std::shared_ptr<FileAttributeNode> nodeOf(const QVariantMap& change, const QString& key) {
    return change.value(key).value<std::shared_ptr<FileAttributeNode>>();
}

// Cuts the last component: "/a/b" gives "/a". For "/a" the slash is at 0 and for "a" it is -1;
// both give "/".
QString folderOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString nameOf(const QString& path) { return path.section(QLatin1Char('/'), -1); }

}  // namespace

// ---------------------------------------------------------------- change queue

void FMFileUIController::addChangedInfo(const QVariantMap& change) {
    // Empty maps are refused because getFirstChangedInfo answers an empty map for an empty queue;
    // a queued one would end the drain early.
    if (change.isEmpty()) return;
    {
        std::lock_guard<std::mutex> guard(m_changedInfoLock);
        // A change about a path already queued is the same change; a change
        // without a node is never a duplicate.
        if (const auto node = nodeOf(change, kFileNode)) {
            const QString path = node->filePath();
            for (const QVariantMap& queued : m_changedInfoArray)
                if (const auto other = nodeOf(queued, kFileNode); other && pathsEqual(other->filePath(), path)) return;
        }
        m_changedInfoArray << change;
    }
    // Once a change thread was started it takes the changes; before that they are applied on the
    // GUI thread by a posted applyLocalChanges.
    m_changeWake.notify_all();
    if (!m_changeThreadStarted) scheduleLocalChanges();
}

void FMFileUIController::addChangedAboutCreate(const std::shared_ptr<FileAttributeNode>& folder) {
    if (!folder || !m_fileManager) return;
    // Held over the listing and the comparison, so that the dictionary cannot change between two
    // children. The lock is held while isTreeBusy is asked elsewhere, so slices wait meanwhile.
    Locker guard(*this);
    const FileAttributeNodes children = m_fileManager->getCurSubItems(folder->filePath());
    // Queues only the children the dictionary lacks, last one first; the queue is first in, first
    // out, so they are applied in that reverse order.
    for (auto it = children.crbegin(); it != children.crend(); ++it)
        if (!folder->childrenDictionary().contains(folder->childKey((*it)->name())))
            addChangedAboutCreateEx(folder, *it);
}

void FMFileUIController::addChangedAboutCreateEx(const std::shared_ptr<FileAttributeNode>& folder,
                                                 const std::shared_ptr<FileAttributeNode>& item) {
    // The nodes are added only when set: without a folder the item counts as a root.
    QVariantMap change{{kMsgType, kMsgAdd}};
    if (folder) change.insert(kParetNode, QVariant::fromValue(folder));
    if (item) change.insert(kFileNode, QVariant::fromValue(item));
    addChangedInfo(change);
}

void FMFileUIController::addChangedAboutDelete(const std::shared_ptr<FileAttributeNode>& folder,
                                               const std::shared_ptr<FileAttributeNode>& item) {
    QVariantMap change{{kMsgType, kMsgDelete}};
    if (folder) change.insert(kParetNode, QVariant::fromValue(folder));
    if (item) change.insert(kFileNode, QVariant::fromValue(item));
    addChangedInfo(change);
}

// Carries no node, so applying it changes nothing in the tree; it still counts as a change, and so
// it leads to a list reload. The rename variant below works the same way.
void FMFileUIController::addChangeAboutDeleteEx() { addChangedInfo({{kMsgType, kMsgDelete}}); }

void FMFileUIController::addChangedAboutReNameEx() { addChangedInfo({{kMsgType, kMsgRename}}); }

QVariantMap FMFileUIController::getFirstChangedInfo() {
    std::lock_guard<std::mutex> guard(m_changedInfoLock);
    // Counted before the take, so the change handed out is included: five queued changes give 5,
    // 4, 3, 2, 1 over five takes. The change thread tells a burst from single changes by this
    // number.
    m_changedInfoCount = m_changedInfoArray.size();
    return m_changedInfoArray.isEmpty() ? QVariantMap() : m_changedInfoArray.takeFirst();
}

void FMFileUIController::removeChangedInfo(const QVariantMap& change) {
    std::lock_guard<std::mutex> guard(m_changedInfoLock);
    // Takes out at most one equal entry; nothing happens when it was taken already.
    m_changedInfoArray.removeOne(change);
}

bool FMFileUIController::hasSameParentChangedInfo(const std::shared_ptr<FileAttributeNode>& node) {
    if (!node) return false;
    std::lock_guard<std::mutex> guard(m_changedInfoLock);
    // Compares node identity, not paths: another node object for the same folder does not match.
    for (const QVariantMap& queued : m_changedInfoArray)
        if (nodeOf(queued, kParetNode) == node) return true;
    return false;
}

qint64 FMFileUIController::changedInfoCount() const {
    std::lock_guard<std::mutex> guard(m_changedInfoLock);
    // The number seen at the last take, not the present length: with five queued, one take leaves
    // this at 5 while queuedChangeCount answers 4.
    return m_changedInfoCount;
}

int FMFileUIController::queuedChangeCount() const {
    std::lock_guard<std::mutex> guard(m_changedInfoLock);
    return int(m_changedInfoArray.size());
}

// ---------------------------------------------------------------- change thread

void FMFileUIController::postChange() {
    // The server pane's list, reloaded on the GUI thread (nothing once the
    // application is gone).
    if (!QCoreApplication::instance()) return;
    // Captures nothing of this pane and looks the server pane up only when it runs, so either pane
    // may be gone by then.
    vlm::postToMainThread([] {
        if (const auto server = Neighbours::current().svrFileUIController) server->reloadSvrListItemsEx();
    });
}

void FMFileUIController::postToPane(std::function<void()> work) {
    if (!QCoreApplication::instance()) return;
    // The work runs only if the pane's m_alive token still exists on the GUI thread. The closures
    // posted here capture the bare pane pointer and rely on this test.
    vlm::postToMainThread([alive = std::weak_ptr<char>(m_alive), work = std::move(work)] {
        if (const auto held = alive.lock()) work();
    });
}

void FMFileUIController::startProcessChangeThread() {
    if (m_processUIChangeThread && !m_processUIChangeThread->isFinished()) return;  // one at a time
    if (m_processUIChangeThread) {
        // A finished thread object is joined and deleted before a new one takes its place, so the
        // pane holds at most one.
        m_processUIChangeThread->wait();
        // The thread's last act is a release of this lock (see its body).
        { std::lock_guard<std::mutex> guard(m_changedInfoLock); }
        delete m_processUIChangeThread;
    }
    // Both flags are set before the thread runs: the first turns addChangedInfo away from the GUI
    // thread path, and a stop flag left set would end the new loop at once.
    m_changeThreadStarted = true;
    m_stopDealWithChange = false;
    m_processUIChangeThread = QThread::create([this] { processUIChangeThreadProc(); });
    m_processUIChangeThread->setObjectName(QStringLiteral("processUIChangeThread"));
    m_processUIChangeThread->start();
}

void FMFileUIController::stopProcessChangeThread() {
    {
        // Set under the queue's lock, so that a wait cannot miss it.
        std::lock_guard<std::mutex> guard(m_changedInfoLock);
        m_stopDealWithChange = true;
    }
    // Only asks the thread to end and returns without waiting for it. Changes still queued stay in
    // the queue.
    m_changeWake.notify_all();
}

void FMFileUIController::clearAllThread() { stopProcessChangeThread(); }

QThread* FMFileUIController::processUIChangeThread() const { return m_processUIChangeThread; }

bool FMFileUIController::waitForChange() {
    // Asleep until a change is queued or the thread is stopped (both notify
    // under the queue's lock): an idle pane wakes nobody.
    std::unique_lock<std::mutex> lock(m_changedInfoLock);
    // The predicate is checked before sleeping and after each wake, so a change queued just before
    // the call is not slept over and a spurious wake has no effect.
    m_changeWake.wait(lock, [this] { return m_stopDealWithChange.load() || !m_changedInfoArray.isEmpty(); });
    return !m_stopDealWithChange;
}

void FMFileUIController::processUIChangeThreadProc() {
    // Counts the takes of a burst that passed without a reload.
    int counter = 0;
    while (!m_stopDealWithChange) {
        // The change is only taken off here and not applied to a tree; its type and the queue
        // length decide when the server pane reloads its list.
        const QVariantMap change = getFirstChangedInfo();
        if (change.isEmpty()) {
            waitForChange();
            continue;
        }
        // An added item gets its reload at once, however long the queue is.
        if (change.value(kMsgType).toString() == kMsgAdd) {
            postChange();
            continue;
        }
        // In a burst most reloads are left out: the counter must reach 16, so 16 takes pass and
        // the 17th posts. As the count falls to 4 and below, each take posts again, so the end of
        // a burst is shown.
        if (changedInfoCount() >= 5) {
            if (counter > 15) {
                postChange();
                counter = 0;
            } else {
                ++counter;
            }
            // A pause between takes, ended early only by a stop.
            std::unique_lock<std::mutex> lock(m_changedInfoLock);
            m_changeWake.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_stopDealWithChange.load(); });
        } else {
            postChange();
        }
    }
    // The thread's last act on the pane: whoever deletes the thread takes
    // this lock after wait(), which orders everything above before the
    // deletion where the thread sanitizer sees it (wait() orders it through
    // a lock inside Qt it does not see).
    std::lock_guard<std::mutex> guard(m_changedInfoLock);
}

// ---------------------------------------------------------------- applying a change

bool FMFileUIController::dealWtihUIChangeProcEx(const QVariantMap& change) {
    // Works on the tree only and reloads no list; the callers do that once for several changes.
    const QString type = change.value(kMsgType).toString();
    const auto folder = nodeOf(change, kParetNode);
    const auto node = nodeOf(change, kFileNode);
    // The user's actions wait while a change is applied. A change is never
    // dropped: one applied inside another (on the same thread) goes on.
    const bool wasReloading = m_isUIReloading.exchange(true);
    {
        // One lock over the whole change: the child list, the dictionary and the child count must
        // agree whenever another holder of the lock looks.
        Locker guard(*this);
        if (type == kMsgAdd) {
            if (folder) {
                // The folder's own date moves when its contents change, so it is read again even
                // if its children are not loaded.
                if (m_fileManager) folder->setDateModified(m_fileManager->getFileModifyDate(folder->filePath()));
                // A null child list means that the folder holds no rows to extend; then only its
                // date is updated.
                if (folder->children() && node) {
                    const QString key = folder->childKey(node->name());
                    if (const auto listed = folder->childrenDictionary().value(key)) {
                        // Listed already (the other of event and change came
                        // first): that row is refreshed, not doubled.
                        if (listed != node) {
                            // The listed node stays in place and takes over the size and date, so
                            // references to it remain valid.
                            listed->setSize(node->getFileSize());
                            listed->setDateModified(node->getFileDateModified());
                        }
                    } else {
                        // List and dictionary are changed together: look-ups go through the
                        // dictionary, while the count below comes from the list.
                        folder->children()->append(node);
                        folder->setChildrenDict(node, key);
                    }
                }
                if (folder->children()) folder->setChildCount(quint64(folder->children()->size()));
            } else if (node) {
                // Roots have no dictionary here, so a duplicate is found by comparing paths.
                const bool listed = std::any_of(m_rootContents.cbegin(), m_rootContents.cend(), [&](const auto& root) {
                    return root && pathsEqual(root->filePath(), node->filePath());
                });
                if (!listed) m_rootContents << node;
            }
        } else if (type == kMsgDelete && node) {
            // Done before the tree is touched and whether or not the item is listed, as both calls
            // need only its path.
            removeFromPathMenu(node->filePath());
            deleteLogDirectory(node->filePath());
            if (folder) {
                if (m_fileManager) folder->setDateModified(m_fileManager->getFileModifyDate(folder->filePath()));
                // The row is found by key, so the change's node may be a mere carrier of name and
                // path. What take() returns is the node really listed, and that one is removed
                // from the list.
                const auto listed = folder->childrenDictionary().take(folder->childKey(node->name()));
                if (listed && folder->children()) folder->children()->removeAll(listed);
                if (folder->children()) folder->setChildCount(quint64(folder->children()->size()));
            } else {
                m_rootContents.removeIf(
                    [&](const auto& root) { return root && pathsEqual(root->filePath(), node->filePath()); });
            }
        } else if (type == kMsgRename && folder && node) {
            // If the old name is not listed, take() gives null and the rename changes nothing.
            const QString oldKey = folder->childKey(nameOf(change.value(kOrignalPathKey).toString()));
            if (const auto listed = folder->childrenDictionary().take(oldKey)) {
                const QString newKey = folder->childKey(node->name());
                // A row listed under the new name (the rename replaced it)
                // goes, or the folder would show the name twice.
                const auto replaced = folder->childrenDictionary().take(newKey);
                if (folder->children()) {
                    // The old row, a replaced row and the node itself all go before the one
                    // append, so the node stands in the list once, at its end. If the old and new
                    // keys are equal, the first take() has emptied the entry and nothing counts as
                    // replaced.
                    folder->children()->removeAll(listed);
                    if (replaced && replaced != node) folder->children()->removeAll(replaced);
                    folder->children()->removeAll(node);
                    folder->children()->append(node);
                    folder->setChildCount(quint64(folder->children()->size()));
                }
                folder->setChildrenDict(node, newKey);
            }
        }
    }
    // Restores the earlier value instead of false: a change applied inside another must not let
    // the user's actions through before the outer one is done.
    m_isUIReloading = wasReloading;
    return true;
}

void FMFileUIController::scheduleLocalChanges() {
    // One posted run is enough for many changes, since it empties the queue.
    if (m_localChangesQueued.exchange(true)) return;
    postToPane([this] { applyLocalChanges(); });
}

void FMFileUIController::applyLocalChanges() {
    // Cleared before the queue is read, so a change arriving during the drain posts a run of its
    // own and is not left behind.
    m_localChangesQueued = false;
    if (m_changeThreadStarted) return;
    if (isTreeBusy()) {
        // A locked action or a listing runs: once it is over.
        m_workDeferred = true;
        // Asked again after the flag is set: if the action ended between the two steps, its own
        // resume saw no flag, and without this second test the work would stay put.
        if (!isTreeBusy()) resumeDeferredWork();
        return;
    }
    bool applied = false;
    for (QVariantMap change = getFirstChangedInfo(); !change.isEmpty(); change = getFirstChangedInfo()) {
        dealWtihUIChangeProcEx(change);
        applied = true;
    }
    // One reload after the whole drain, however many changes it held.
    if (applied) reloadListItemsEx();
}

// ---------------------------------------------------------------- refresh of one folder

void FMFileUIController::refreshItemByPath(const QString& path) {
    // Compares the tree with a new listing. With a and b in the tree and b and c on disk, b gets
    // its new size and date, c is queued as an add and a as a delete.
    auto node = findAttributeFromContents(path, true);
    if (!node) {
        // The shown folder may hang below no root (a folder shown by path).
        const auto shown = parentNode();
        if (shown && pathsEqual(shown->filePath(), path)) node = shown;
    }
    // Folders that are neither shown nor expanded and have no loaded children are left alone.
    if (node && m_fileManager &&
        ((node->children() && !node->children()->isEmpty()) || node == parentNode() || node->isExpanded())) {
        // A copy, because the listing below runs without the pane lock and the node's own list may
        // change meanwhile.
        FileAttributeNodes old;
        {
            Locker guard(*this);
            if (node->children()) old = *node->children();
        }
        FileAttributeNodes current;
        // The result is written through a reference and read right after, so the listing must be
        // finished when this call returns.
        listOnWorker([&] { current = m_fileManager->getCurSubItems(path); });
        QHash<QString, std::shared_ptr<FileAttributeNode>> oldByKey;
        for (const auto& child : old)
            if (child) oldByKey.insert(node->childKey(child->name()), child);
        for (auto it = current.crbegin(); it != current.crend(); ++it) {
            const QString key = node->childKey((*it)->name());
            const auto match = oldByKey.value(key);
            // The key alone does not settle it: the paths must match as well before an old row is
            // taken for the same item.
            if (match && pathsEqual(match->filePath(), (*it)->filePath())) {
                Locker guard(*this);
                match->setSize((*it)->getFileSize());
                match->setDateModified((*it)->getFileDateModified());
                // Matched rows leave the table; what remains in it was not found by the listing
                // and is queued as deleted below.
                oldByKey.remove(key);
            } else {
                addChangedAboutCreateEx(node, *it);
            }
        }
        for (const auto& child : old)
            if (child && oldByKey.value(node->childKey(child->name())) == child) addChangedAboutDelete(node, child);
        if (m_changeThreadStarted) {
            // The change thread's reload follows its changes.
        } else if (queuedChangeCount() == 0 && vlm::isMainThread()) {
            // With changes in the queue, applyLocalChanges does the reload; here nothing is
            // queued, so refreshed sizes would otherwise not be shown.
            reloadListItemsEx();  // only sizes and dates changed
        }
    }
    // Done even when no node was found or nothing was compared.
    if (m_fileManager) m_fileManager->removeFromWatched(path);
}

// ---------------------------------------------------------------- folder monitor

void FMFileUIController::startMonitorThread() {
    // Starts no thread: events are worked off in short slices on the GUI thread. The watcher is
    // made once and kept, so a call after a stop goes on with the same object.
    if (!m_pWatchEvent) {
        m_pWatchEvent = std::make_unique<ManagerSCEvent>();
        m_pWatchEvent->set_delegate(this);
    }
    // Cleared first, since scheduleMonitorSlice does nothing while it is set.
    m_bStopMinitorQueue = false;
    scheduleMonitorSlice();
}

void FMFileUIController::stopMonitorThread() {
    // Set before the watch ends, so that a slice already posted returns without doing anything.
    m_bStopMinitorQueue = true;
    stopWatchEvent();
}

void FMFileUIController::monitorCurrentPath(const QString& path) {
    // The previous folder's watch and its queued events go first, also when the new path is not
    // watched.
    stopWatchEvent();
    if (path.isEmpty() || path == QLatin1String("FMRoot")) return;  // the roots are no folder
    startWatchEvent(path);
}

void FMFileUIController::startWatchEvent(const QString& path) {
    // Without an earlier startMonitorThread there is no watcher, and the path is not remembered
    // either.
    if (!m_pWatchEvent || path.isEmpty()) return;
    m_pWatchEvent->setupEventListener(path, true);
    m_watchedPath = path;
    // Watched again after a stop: what changed meanwhile was reported to
    // nobody, so the folder is compared with the disk once.
    if (path == m_stoppedWatchPath) reconcileLater(path);
    // Good for one comparison only. After /a is stopped and /b watched, a later return to /a
    // compares only if it was the last folder stopped.
    m_stoppedWatchPath.clear();
}

void FMFileUIController::reconcileLater(const QString& path) {
    // Holds one path; a later call replaces a comparison that has not run yet.
    m_reconcilePath = path;
    scheduleMonitorSlice();
}

void FMFileUIController::stopWatchEvent() {
    if (!m_pWatchEvent) return;
    // The watcher is stopped before the queue is emptied, so that the old folder's events are not
    // added behind the clearing.
    m_pWatchEvent->stopMonitor(true);
    m_pWatchEvent->clearEventsClass();
    clearAllMinitorArray();
    // Two stops in a row are normal, as stopMonitorThread and then monitorCurrentPath both stop.
    // The second finds no watched path and must not wipe the remembered one.
    if (!m_watchedPath.isEmpty()) m_stoppedWatchPath = m_watchedPath;
    m_watchedPath.clear();
}

// Only queues the event; the tree is changed later, in runMonitorSlice.
void FMFileUIController::pathMonitorWatchDelegate(const SCMonitorEventClass& event) { addMonitorArray(event); }

void FMFileUIController::addMonitorArray(const SCMonitorEventClass& event) {
    {
        std::lock_guard<std::mutex> guard(m_monitorLock);
        m_minitorArray.push_back(event);
    }
    scheduleMonitorSlice();
}

void FMFileUIController::clearAllMinitorArray() {
    std::lock_guard<std::mutex> guard(m_monitorLock);
    m_minitorArray.clear();
}

int FMFileUIController::queuedEventCount() const {
    std::lock_guard<std::mutex> guard(m_monitorLock);
    return int(m_minitorArray.size());
}

std::optional<SCMonitorEventClass> FMFileUIController::getMonitorEventClass() {
    std::lock_guard<std::mutex> guard(m_monitorLock);
    // Includes the event about to be taken, as with the change queue; runMonitorSlice uses it to
    // space out reloads.
    m_localMonitorCount = qint64(m_minitorArray.size());
    if (m_minitorArray.empty()) return std::nullopt;
    m_getEventClass = m_minitorArray.front();
    m_minitorArray.pop_front();
    return m_getEventClass;
}

// Busy while the pane lock is held at any depth or a listing is under way. Changes and events then
// wait, as they would alter a tree in use.
bool FMFileUIController::isTreeBusy() const { return m_lockDepth.load() > 0 || m_listingDepth > 0; }

void FMFileUIController::listOnWorker(const std::function<void()>& work) {
    // A depth and not a flag, so that an inner listing's end does not report the tree free while
    // an outer one still runs.
    ++m_listingDepth;
    runListing(work);
    --m_listingDepth;
    if (!isTreeBusy()) resumeDeferredWork();
}

void FMFileUIController::resumeDeferredWork() {
    // The exchange lets one caller win: if the end of an action and the second test of a deferred
    // slice both get here, the work is scheduled once.
    if (!m_workDeferred.exchange(false)) return;
    scheduleMonitorSlice();
    scheduleLocalChanges();
}

void FMFileUIController::scheduleMonitorSlice() {
    // No polling: a slice is queued when an event arrives, and again while
    // events wait; idle, nothing runs.
    if (m_bStopMinitorQueue || m_monitorSliceQueued.exchange(true)) return;
    postToPane([this] { runMonitorSlice(); });
}

void FMFileUIController::runMonitorSlice() {
    // Cleared first, so that an event arriving from here on can queue the next slice.
    m_monitorSliceQueued = false;
    if (m_bStopMinitorQueue) return;
    if (isTreeBusy()) {
        // A locked action (a message box's nested loop) or a listing runs:
        // the slices go on once it is over.
        m_workDeferred = true;
        if (!isTreeBusy()) resumeDeferredWork();
        return;
    }
    if (!m_reconcilePath.isEmpty()) {
        // Emptied before the refresh, which may itself lead to new slices. A path the user has
        // left meanwhile is dropped.
        const QString path = std::exchange(m_reconcilePath, QString());
        if (pathsEqual(path, currentDirectory())) refreshItemByPath(path);
    }
    QElapsedTimer slice;
    slice.start();
    // Stops after about 10 ms to give the GUI its turn. The other two conditions are tested for
    // each event, since handling one may stop the monitor or leave the tree busy.
    while (!m_bStopMinitorQueue && !isTreeBusy() && slice.elapsed() < 10) {
        const auto event = getMonitorEventClass();
        if (!event) break;
        // An event that does not concern the shown folder asks for no reload and does not move the
        // counter.
        if (!switchEventClass(*event)) continue;
        // With fewer than five events waiting each one asks for a reload. In a longer burst 16
        // pass and the 17th asks, since the counter must exceed 15.
        if (m_localMonitorCount < 5) {
            m_monitorCounter = 0;
            requestListReload();
        } else if (m_monitorCounter > 15) {
            requestListReload();
            m_monitorCounter = 0;
        } else {
            ++m_monitorCounter;
        }
    }
    // The rest waits for another posted slice. If the tree is busy by then, that slice defers
    // itself.
    if (queuedEventCount() > 0) scheduleMonitorSlice();
}

void FMFileUIController::requestListReload() {
    // Counts each request, including those merged into a waiting reload.
    ++m_listReloadRequests;
    if (m_listReloadQueued.exchange(true)) return;  // one waiting reload is enough
    postToPane([this] {
        // Cleared before the reload, so that a request made during it gets a reload of its own.
        m_listReloadQueued = false;
        reloadListItemsEx();
    });
}

std::shared_ptr<FileAttributeNode> FMFileUIController::findMonitorAttributeFromContents(
    const QString& path, const std::shared_ptr<FileAttributeNode>& parent) {
    if (!parent) return nullptr;
    Locker guard(*this);
    // Looks among the direct children only. The key finds a candidate and the path comparison
    // confirms it, so a child that merely shares the key is not answered.
    const auto child = parent->childrenDictionary().value(parent->childKey(nameOf(path)));
    return child && pathsEqual(child->filePath(), path) ? child : nullptr;
}

bool FMFileUIController::hidePath(const QString& path) { return LocalFs::isHidden(path); }

bool FMFileUIController::addMonitorNode(const QString& path, const std::shared_ptr<FileAttributeNode>& parent) {
    if (const auto listed = findMonitorAttributeFromContents(path, parent)) {
        // Null if the item vanished again; the listed row then keeps its values.
        const auto fresh = m_fileManager ? m_fileManager->getFileAttributeByPath(path) : nullptr;
        if (fresh) {
            Locker guard(*this);
            listed->setSize(fresh->getFileSize());
            listed->setDateModified(fresh->getFileDateModified());
        }
        return true;
    }
    // Stands after the look-up, so a hidden item already listed is still refreshed, while a new
    // one is not added.
    if (hidePath(path) || !m_fileManager) return true;
    const auto node = m_fileManager->getFileAttributeByPath(path);
    if (!node) return true;  // gone again: its delete event follows
    // Applied directly, past the change queue and its duplicate test; the calling slice asks for
    // the reload.
    return dealWtihUIChangeProcEx(
        {{kMsgType, kMsgAdd}, {kParetNode, QVariant::fromValue(parent)}, {kFileNode, QVariant::fromValue(node)}});
}

bool FMFileUIController::renameMonitorNode(const std::shared_ptr<FileAttributeNode>& node, const QString& oldPath,
                                           const QString& newPath, const std::shared_ptr<FileAttributeNode>& parent) {
    if (m_fileManager) {
        // Read before the lock is taken, so that the file access does not hold up the pane.
        const QVariantMap attributes = m_fileManager->getFileAttribute(newPath);
        Locker guard(*this);
        // The listed node is changed in place, so it stays the same object for whoever holds it.
        node->setName(nameOf(newPath));
        node->setFilePath(newPath);
        // An empty map means no attributes could be had; the old date, size and kind then stay.
        if (!attributes.isEmpty()) {
            node->setDateModified(attributes.value(QStringLiteral("DateModified")).toDateTime());
            node->setSize(attributes.value(QStringLiteral("Size")).toULongLong());
            node->setFileKind(attributes.value(QStringLiteral("Kind")).toString());
        }
    }
    // The dictionary still files the node under its old name, so the old path goes along to find
    // that entry.
    return dealWtihUIChangeProcEx({{kMsgType, kMsgRename},
                                   {kOrignalPathKey, oldPath},
                                   {kParetNode, QVariant::fromValue(parent)},
                                   {kFileNode, QVariant::fromValue(node)}});
}

bool FMFileUIController::switchEventClass(const SCMonitorEventClass& event) {
    // Answers whether the event concerns the shown folder and so counts towards a reload, not
    // whether the tree really changed.
    const QString shown = currentDirectory();
    const QString oldFolder = folderOf(event.originalPath);
    const QString newFolder = folderOf(event.sourcePath);
    if (event.monitorEvents == SCMonitorEventClass::kMove) {
        // A move matters from either side: /a/x moved to /b/x counts while /a or /b is shown, but
        // not for /c. Other events are judged by their original path alone.
        if (newFolder != shown && oldFolder != shown) return false;
    } else if (oldFolder != shown) {
        return false;
    }
    const auto parent = parentNode();
    if (!parent) return false;
    switch (event.monitorEvents) {
        case SCMonitorEventClass::kAdd:
            return addMonitorNode(event.originalPath, parent);
        case SCMonitorEventClass::kDelete: {
            // The item can no longer be read from disk, so a bare node is built; name and path are
            // all that a delete needs to find the listed row.
            auto gone = std::make_shared<FileAttributeNode>();
            gone->setName(nameOf(event.originalPath));
            gone->setFilePath(event.originalPath);
            return dealWtihUIChangeProcEx({{kMsgType, kMsgDelete},
                                           {kParetNode, QVariant::fromValue(parent)},
                                           {kFileNode, QVariant::fromValue(gone)}});
        }
        case SCMonitorEventClass::kRename: {
            const auto listed = findMonitorAttributeFromContents(event.originalPath, parent);
            if (!listed) {
                // Made and renamed within one batch of the watcher: the new
                // name is shown, or the folder would lack an item it holds.
                qCDebug(lcBrowser) << "a rename of an item the pane does not list:" << event.originalPath;
                if (newFolder == shown) addMonitorNode(event.sourcePath, parent);
                return true;
            }
            return renameMonitorNode(listed, event.originalPath, event.sourcePath, parent);
        }
        case SCMonitorEventClass::kModify: {
            // If the download's part file is listed, its row becomes the row of the finished file,
            // instead of a second row appearing beside it.
            const QString part = ResumeTransferMan::DownloadPartOf(event.originalPath);
            if (const auto listed = findMonitorAttributeFromContents(part, parent))
                return renameMonitorNode(listed, part, event.sourcePath, parent);
            return addMonitorNode(event.sourcePath, parent);  // a listed item is only refreshed
        }
        case SCMonitorEventClass::kMove: {
            // Leaving the shown folder removes the row; otherwise the test above has shown that
            // the item arrived here, and it is added.
            if (oldFolder == shown) {
                const auto listed = findMonitorAttributeFromContents(event.originalPath, parent);
                if (!listed) return true;
                return dealWtihUIChangeProcEx({{kMsgType, kMsgDelete},
                                               {kParetNode, QVariant::fromValue(parent)},
                                               {kFileNode, QVariant::fromValue(listed)}});
            }
            return addMonitorNode(event.sourcePath, parent);
        }
        // Other event kinds change no node but still count towards a reload.
        default:
            return true;
    }
}

}  // namespace browser
