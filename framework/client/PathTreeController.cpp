#include "PathTreeController.h"

#include "APISettings.h"
#include "ClientLog.h"
#include "ListingCut.h"
#include "PathInfo+ServiceName.h"
#include "PathTree.h"
#include "ResultCode.h"
#include "TransferApiUtil.h"

#include <Functions.h>
#include <LoadString.h>
#include <NSString+ServerPath.h>
#include <PathDetailInfo.h>

#include <QHash>
#include <QThread>
#include <QTimeZone>

#include <climits>
#include <deque>

const QString commandIDKey = QStringLiteral("CommandIDKey");
const QString pathArrayKey = QStringLiteral("PathArrayKey");
const QString pathKey = QStringLiteral("PathKey");
const QString pathInfoArrayKey = QStringLiteral("PathInfoArrayKey");
const QString removePathTypeKey = QStringLiteral("RemovePathTypeKey");
const QString isUpdateTopKey = QStringLiteral("IsUpdateTopKey");
const QString newNameKey = QStringLiteral("NewNameKey");
const QString topPathKey = QStringLiteral("TopPathKey");

namespace {

const QString kRefreshInfoPathKey = QStringLiteral("RefreshInfoPathKey");
const QString kRefreshInfoRetKey = QStringLiteral("RefreshInfoRetKey");
const QString kRefreshEventAction = QStringLiteral("PathTreeController:RefreshPath");
// The count the wait dialog's refresh asks for.
constexpr quint64 kDialogFetchNumber = 3000;

// A folder record standing for an uncached ancestor of a listed share folder.
std::shared_ptr<PathInfo> shareAncestor(const QString& path, const PathInfo& listed) {
    auto folder = std::make_shared<PathInfo>();
    folder->setPath(path);
    folder->setName(svrLastPathComponent(path));
    folder->setFolderType(0);
    folder->setBShow(listed.isShow());
    const PathInfo::Totals t = listed.totals();
    folder->setTotals({t.size, t.files, t.folders + 1});
    folder->setICreateID(listed.iCreateID());
    folder->setCreatedTime(listed.createdTime());
    folder->setModifyTime(listed.modifyTime());
    folder->setBFolder(true);
    folder->setPermissionID(Functions::IsShareUserNamePath(path) ? 0.0f : listed.permissionID());
    return folder;
}

QVariantMap notice(quint64 command) { return {{commandIDKey, QVariant::fromValue(command)}}; }

}  // namespace

PathTreeController::PathTreeController() : m_pathTree(std::make_unique<PathTree>()) {}

PathTreeController::~PathTreeController() = default;

// ---- Listings cut at their count ----

namespace {

std::mutex g_cutLock;
QHash<QString, quint64> g_cutListings;  // case-folded folder path -> the count its last listing filled

// A listing of the folder by the process's tree that asked for `asked`
// items and got `items`; an empty path forgets every folder.
void noteListing(const QString& path, qsizetype asked, qsizetype items) {
    std::lock_guard<std::mutex> g(g_cutLock);
    if (path.isEmpty())
        g_cutListings.clear();
    else if (asked > 0 && items >= asked)
        g_cutListings.insert(path.toCaseFolded(), quint64(asked));
    else
        g_cutListings.remove(path.toCaseFolded());
}

}  // namespace

quint64 vlm::listing::cutAt(const QString& path) {
    std::lock_guard<std::mutex> g(g_cutLock);
    return g_cutListings.value(path.toCaseFolded(), 0);
}

// ---- Delegates ----

void PathTreeController::setNotifyDelegate(std::shared_ptr<PathTreeControllerNotifyDelegate> delegate) {
    std::lock_guard<std::mutex> g(m_delegateLock);
    m_notifyDelegate = std::move(delegate);
}

void PathTreeController::setLoopDelegate(std::shared_ptr<PathTreeControllerLoopDlgDelegate> delegate) {
    std::lock_guard<std::mutex> g(m_delegateLock);
    m_loopDelegate = std::move(delegate);
}

std::shared_ptr<PathTreeControllerNotifyDelegate> PathTreeController::notifyDelegate() const {
    std::lock_guard<std::mutex> g(m_delegateLock);
    return m_notifyDelegate;
}

std::shared_ptr<PathTreeControllerLoopDlgDelegate> PathTreeController::loopDelegate() const {
    std::lock_guard<std::mutex> g(m_delegateLock);
    return m_loopDelegate;
}

// ---- Loading ----

quint64 PathTreeController::InitSvrPathTree() {
    const quint64 own = RefreshSvrPath(vlmRootName, false);
    if (own != KespNoError) return own;
    return RefreshSvrPath(vlmShareRootName, false);
}

void PathTreeController::ClearSvrPathTree() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    ++m_listingsDropped;
    m_pathTree->ResetPathTree();
    if (this == &TransferApiUtil::sharePathTreeController()) noteListing(QString(), 0, 0);
}

quint64 PathTreeController::RefreshSvrPath(const QString& path, bool bSendNotify) {
    RefreshRequest request{path, APISettings::sharedInstance().maxSubPathCount(), KespNoError, false};
    RefreshPath(request, bSendNotify);
    return request.result;
}

quint64 PathTreeController::RefreshSvrPath(const QString& path, quint64 fetchNumber) {
    RefreshRequest request{path, fetchNumber, KespNoError, false};
    RefreshPath(request, true);
    return request.result;
}

void PathTreeController::RefreshPath(RefreshRequest& request, bool bSendNotify) {
    const std::shared_ptr<PathTreeControllerLoopDlgDelegate> loop = request.showProgress ? loopDelegate() : nullptr;
    QThread* const self = QThread::currentThread();
    // Until the dialog is up; a dialog that never will be (none for this
    // thread, or the logon status forces a cancel) answers at once, and the
    // cancel check below ends the refresh.
    if (loop) loop->WaitForCreateModel(self);
    qCDebug(lcClient).noquote() << QStringLiteral("RefreshPath: ") + request.path;
    const auto cancelled = [&] { return loop && loop->IsCancelLoopModel(self); };
    if (loop) {
        QString text = LoadString::GetValueByKey(QStringLiteral("GetSubPathList"), QString(""));
        loop->SetLoopModelMessage(self, text.replace(QStringLiteral("%@"), request.path));
        if (cancelled()) {
            request.result = KespCancelled;
            return;
        }
    }

    PathInfoArray listing;
    const int fetchNumber = int(qMin<quint64>(request.fetchNumber, INT_MAX));
    quint64 code = TransferApiUtil::GetSubFileFolderList(request.path, true, 2, fetchNumber, listing);
    // A listing always begins with the folder's own record: a success without
    // any record is a reply without a list, not an empty folder.
    if (code == KespNoError && listing.isEmpty()) code = KespUnexpectedReply;
    if (code != KespNoError) {
        Functions::FMEnventLog(QString::number(code), kRefreshEventAction);
        request.result = code;
        return;
    }
    if (cancelled()) {
        request.result = KespCancelled;
        return;
    }

    // A share folder whose ancestors are not cached: one placeholder per
    // missing ancestor, the top-most first.
    PathInfoArray merged = listing;
    if (Functions::IsSharePath(request.path)) {
        for (QString up = stringByDeletingSvrLastPathComponent(request.path); !up.isEmpty() && !IsPathExist(up);) {
            merged.prepend(shareAncestor(up, *listing.first()));
            const QString next = stringByDeletingSvrLastPathComponent(up);
            if (next == up) break;
            up = next;
        }
    }
    quint64 merge = KespNoError;
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        if (const PathTreeItem* before = m_pathTree->FindItemByPath(request.path); before && before->IsInit())
            ++m_listingsDropped;
        merge = m_pathTree->RefreshItem(merged, merged.size() - listing.size());
        // The folder's own record comes first and is not counted.
        if (merge == KespNoError && this == &TransferApiUtil::sharePathTreeController())
            noteListing(request.path, fetchNumber, listing.size() - 1);
    }
    if (merge != KespNoError) {
        request.result = merge;
        return;
    }
    if (cancelled()) {
        request.result = KespCancelled;
        return;
    }
    if (bSendNotify) SendRefreshPathNotify(request.path, listing);
    request.result = KespNoError;
    if (loop) loop->LeaveLoopModel(self);
}

quint64 PathTreeController::RefreshSvrFolder(const QString& path, bool isShowProgress) {
    const std::shared_ptr<PathTreeControllerLoopDlgDelegate> loop = loopDelegate();
    if (!isShowProgress || !loop) return RefreshSvrPath(path, isShowProgress);

    // The worker's dictionary is handed over under a mutex of our own, so that
    // the hand-over is seen as such also by tools that do not see into Qt.
    std::mutex infoLock;
    QVariantMap info{{kRefreshInfoPathKey, path}};
    std::unique_ptr<QThread> worker(QThread::create([this, &info, &infoLock] {
        QVariantMap mine;
        {
            std::lock_guard<std::mutex> g(infoLock);
            mine = info;
        }
        refreshPathWitLoopProc(mine);
        std::lock_guard<std::mutex> g(infoLock);
        info = mine;
    }));
    loop->EnterLoopModel(worker.get());
    worker->wait();  // never deleted unfinished, whatever the dialog did
    std::lock_guard<std::mutex> g(infoLock);
    // No code: the dialog never ran the worker.
    return info.contains(kRefreshInfoRetKey) ? info.value(kRefreshInfoRetKey).toULongLong() : quint64(KespCancelled);
}

void PathTreeController::refreshPathWitLoopProc(QVariantMap& info) {
    RefreshRequest request{info.value(kRefreshInfoPathKey).toString(), kDialogFetchNumber, KespNoError, true};
    RefreshPath(request, false);
    info.insert(kRefreshInfoRetKey, QVariant::fromValue(request.result));
}

bool PathTreeController::IsPathListed(const QString& path) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    const PathTreeItem* node = m_pathTree->FindItemByPath(path);
    return !node || node->IsInit();
}

quint64 PathTreeController::MakeLevelsListed(const QString& folderPath, bool isShowProgress) {
    if (folderPath.isEmpty()) return KespParameterError;
    {
        // Most look-ups find every level listed: one descent of the tree.
        std::lock_guard<std::recursive_mutex> g(m_lock);
        if (m_pathTree->levelsListed(folderPath)) return KespNoError;
    }
    // From the root down: the root "/" too is listed when it is not yet, so
    // that an item right below it is found like any other.
    QString prefix;
    for (const QString& component : svrPathComponents(folderPath)) {
        prefix = prefix.isEmpty() ? component : stringByAppendingSvrPathComponent(prefix, component);
        if (IsPathListed(prefix)) continue;
        const quint64 code = RefreshSvrFolder(prefix, isShowProgress);
        if (code != KespNoError) return code;
    }
    return KespNoError;
}

// ---- Lookup ----

std::shared_ptr<PathInfo> PathTreeController::FindPath(const QString& path) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    const PathTreeItem* node = m_pathTree->FindItemByPath(path);
    return node ? node->getPathInfo() : nullptr;
}

quint64 PathTreeController::FindPath(const QString& path, std::shared_ptr<PathInfo>& outPathInfo, bool isShowProgress) {
    outPathInfo = nullptr;
    if (path.isEmpty()) return KespParameterError;
    if (IsRootPath(path)) {
        outPathInfo = FindPath(path);
        return KespNoError;
    }
    QString folder = stringByDeletingSvrLastPathComponent(path);
    if (folder.isEmpty()) folder = path;
    // A refresh of a folder above, on another thread, drops the listings
    // below it: an item missing then says nothing about the server. Levels
    // found unlisted after such a drop are listed again before the look-up,
    // a few times; levels dropped again every time leave the item untold
    // (KespListingUnsettled), never "not there".
    quint64 dropsBefore = 0;
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        dropsBefore = m_listingsDropped;
    }
    for (int listing = 1;; ++listing) {
        const quint64 code = MakeLevelsListed(folder, isShowProgress);
        if (code != KespNoError) return code;
        std::lock_guard<std::recursive_mutex> g(m_lock);
        if (m_listingsDropped != dropsBefore && !m_pathTree->levelsListed(folder)) {
            if (listing == kFindPathListings) return KespListingUnsettled;
            dropsBefore = m_listingsDropped;
            continue;
        }
        const PathTreeItem* node = m_pathTree->FindItemByPath(path);
        outPathInfo = node ? node->getPathInfo() : nullptr;
        return KespNoError;
    }
}

bool PathTreeController::IsPathExist(const QString& path) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_pathTree->FindItemByPath(path) != nullptr;
}

bool PathTreeController::IsRootPath(const QString& path) const {
    return path == vlmRootName || path == vlmShareRootName;
}

quint64 PathTreeController::GetFileSize(const QString& path) {
    std::shared_ptr<PathInfo> info;
    if (FindPath(path, info, false) != KespNoError || !info) return 0;
    return info->iSize();
}

quint64 PathTreeController::GetFolderID(const QString& path, bool isShowProgress) {
    std::shared_ptr<PathInfo> info;
    if (FindPath(path, info, isShowProgress) != KespNoError || !info) return 0;
    return info->iPathID();
}

quint64 PathTreeController::ScanSubList(const QString& path, PathInfoArray& outArray, bool isShowProgress,
                                        bool isRecursion, int scanType) {
    const quint64 levels = MakeLevelsListed(path, isShowProgress);
    if (levels != KespNoError) return levels;
    const std::shared_ptr<PathInfo> folder = FindPath(path);
    if (!folder) return KespParameterError;

    const bool files = scanType == PathTreeItem::ScanFiles || scanType == PathTreeItem::ScanAll;
    const bool folders = scanType == PathTreeItem::ScanFolders || scanType == PathTreeItem::ScanAll;
    PathInfoArray result;
    std::deque<QString> walk{folder->path()};
    while (!walk.empty()) {
        const QString next = walk.front();
        walk.pop_front();
        if (!IsPathListed(next)) {
            const quint64 code = RefreshSvrFolder(next, isShowProgress);
            if (code != KespNoError) return code;
        }
        std::lock_guard<std::recursive_mutex> g(m_lock);
        const PathTreeItem* node = m_pathTree->FindFolderByPath(next);
        if (!node) continue;
        if (files) result += node->GetSubFiles(false);
        if (isRecursion || folders) {
            const PathInfoArray below = node->GetSubFolders(false);
            if (isRecursion)
                for (const std::shared_ptr<PathInfo>& f : below) walk.push_back(f->path());
            if (folders) result += below;
        }
    }
    outArray = result;
    return KespNoError;
}

quint64 PathTreeController::GetSubList(const QString& path, PathInfoArray& outArray, bool isShowProgress,
                                       bool isRecursion) {
    return ScanSubList(path, outArray, isShowProgress, isRecursion, PathTreeItem::ScanAll);
}

quint64 PathTreeController::GetSubFolderList(const QString& path, PathInfoArray& outArray, bool isShowProgress,
                                             bool isRecursion) {
    return ScanSubList(path, outArray, isShowProgress, isRecursion, PathTreeItem::ScanFolders);
}

quint64 PathTreeController::GetSubFileList(const QString& path, PathInfoArray& outArray, bool isShowProgress,
                                           bool isRecursion) {
    return ScanSubList(path, outArray, isShowProgress, isRecursion, PathTreeItem::ScanFiles);
}

PathInfoArray PathTreeController::GetSubPathList(const QString& path, bool isRecursion) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_pathTree->GetSubPathList(path, isRecursion).value_or(PathInfoArray());
}

bool PathTreeController::GetDownlist(const QString& path, PathInfoArray& outFileArray, PathInfoArray& outFolderArray,
                                     bool isShowProgress, bool isRecursion) {
    if (MakeLevelsListed(path, isShowProgress) != KespNoError) return false;
    // An item whose name is no path component ("", ".", "..", a "/" or NUL
    // inside), or was listed under a name the service takes in no name (a
    // "\", ":" or another character it refuses), cannot be addressed below
    // the folder (the folder "a/b" or "a\b" would be listed as "/Docs/a/b",
    // "a:b" as "a_-ColNb"): it is left out, a folder not walked. Its record
    // stays in the cached listings for the caller to name.
    const auto addressable = [](const std::shared_ptr<PathInfo>& item) {
        const QString name = item->name();
        return hasServiceName(*item) && !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
               !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0'));
    };
    PathInfoArray files;
    PathInfoArray emptyFolders;
    std::deque<QString> walk{path};
    while (!walk.empty()) {
        const QString next = walk.front();
        walk.pop_front();
        // A folder that cannot be listed fails the whole list: a download of
        // part of it must not look like a download of all of it. Only a
        // folder the tree made up to file a name holding "/" or "\" ("a/b"
        // filed as "b" below an "a" the service does not have) is no folder
        // to list.
        if (!IsPathListed(next) && RefreshSvrFolder(next, isShowProgress) != KespNoError) {
            bool madeUp = false;
            for (const std::shared_ptr<PathInfo>& below : GetSubPathList(next, true))
                if (below && !addressable(below)) madeUp = true;
            if (!madeUp || next == path) return false;
            continue;
        }
        std::lock_guard<std::recursive_mutex> g(m_lock);
        const PathTreeItem* node = m_pathTree->FindFolderByPath(next);
        if (!node) continue;
        for (const std::shared_ptr<PathInfo>& file : node->GetSubFiles(false))
            if (addressable(file)) files << file;
        for (const std::shared_ptr<PathInfo>& folder : node->GetSubFolders(false)) {
            if (!addressable(folder)) continue;
            const PathInfo::Totals t = folder->totals();
            if (t.files == 0 && t.folders == 0) emptyFolders.append(folder);  // no file download makes it
            if (isRecursion) walk.push_back(folder->path());
        }
    }
    outFileArray = files;
    outFolderArray = emptyFolders;
    return true;
}

quint64 PathTreeController::GetPathShareID(const QString& path) {
    if (path.isEmpty() || !Functions::IsSharePath(path)) return 0;
    std::shared_ptr<PathInfo> item;
    if (FindPath(path, item, false) != KespNoError || !item) return 0;
    if (const quint64 own = item->iShareID()) return own;
    const QString rootPath = GetShareRootFolderPath(path);
    if (rootPath.isEmpty()) return 0;
    std::shared_ptr<PathInfo> root;
    if (FindPath(rootPath, root, false) != KespNoError || !root) return 0;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    const quint64 shareID = root->iShareID();
    item->setIShareID(shareID);
    return shareID;
}

quint64 PathTreeController::GetFolderType(const QString& path, int& outFolderType) {
    outFolderType = 0;
    if (path.isEmpty()) return KespParameterError;
    if (!Functions::IsSharePath(path)) {
        if (Functions::IsEncryptPath(path)) {
            qCDebug(lcClient).noquote() << QStringLiteral("EncryptPath2:") + path;
            outFolderType = 1;
        }
        return KespNoError;
    }
    const QString rootPath = GetShareRootFolderPath(path);
    if (rootPath.isEmpty()) return KespNoError;
    std::shared_ptr<PathInfo> root;
    const quint64 found = FindPath(rootPath, root, false);
    if (found != KespNoError) return found;
    if (!root) return KespNoError;

    int type = root->folderType();
    if (type == -1) {
        FolderDetailInfo detail;
        detail.setPathID(root->iPathID());
        const quint64 code = TransferApiUtil::GetFolderDetailInfo(QString(), root->iShareID(), &detail);
        if (code != KespNoError) return code;
        type = detail.type();
        {
            std::lock_guard<std::recursive_mutex> g(m_lock);
            root->setFolderType(type);
        }
        if (type == 1) qCDebug(lcClient).noquote() << QStringLiteral("EncryptPath4:") + path;
    }
    outFolderType = type;
    // A share of a whole storage: its encrypted folder lies at the same path
    // below the share's root as in the owner's storage.
    if (type == 2 && path.size() > rootPath.size()) {
        const QString below = path.mid(rootPath.size());
        if (below.startsWith(QLatin1Char('/')) && Functions::IsEncryptPath(below)) {
            qCDebug(lcClient).noquote() << QStringLiteral("GetShareFolderType encryptName:") + below;
            qCDebug(lcClient).noquote() << QStringLiteral("GetShareFolderType:") + path;
            outFolderType = 1;
        }
    }
    return KespNoError;
}

void PathTreeController::updatePathInfo(const PathInfo& pathInfo) {
    std::shared_ptr<PathInfo> cached;
    if (FindPath(pathInfo.path(), cached, false) != KespNoError || !cached || cached.get() == &pathInfo) return;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    cached->setBFolder(pathInfo.isFolder());
    cached->setCreatedTime(pathInfo.createdTime());
    cached->setIFiles(pathInfo.iFiles());
    cached->setIFolders(pathInfo.iFolders());
    cached->setIPathID(pathInfo.iPathID());
    cached->setPermissionID(pathInfo.permissionID());
    cached->setISize(pathInfo.iSize());
    cached->setModifyTime(pathInfo.modifyTime());
    cached->setPath(pathInfo.path());
    cached->setICreateID(pathInfo.iCreateID());
}

void PathTreeController::resetInitStatus(const QString& path) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (PathTreeItem* node = m_pathTree->FindItemByPath(path)) {
        node->setBInit(false);
        ++m_listingsDropped;
    }
}

// ---- Edits ----

quint64 PathTreeController::AddPath(const std::shared_ptr<PathInfo>& pathInfo, bool isSendNotify) {
    if (!pathInfo) return KespParameterError;
    bool added = false;
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        added = m_pathTree->AddPath(pathInfo, true);
    }
    if (!added) return KespOperationFailed;
    if (isSendNotify) SendAddPathsNotify({pathInfo});
    return KespNoError;
}

quint64 PathTreeController::RenamePath(const QString& path, const QString& newPathName, bool isSendNotify) {
    if (path.isEmpty()) return KespParameterError;
    bool renamed = false;
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        renamed = m_pathTree->RenamePath(path, newPathName);
    }
    if (!renamed) return KespOperationFailed;
    if (isSendNotify) SendRenamePathNotify(path, newPathName);
    return KespNoError;
}

quint64 PathTreeController::RemovePath(const QString& path, bool isSendNotify) {
    if (path.isEmpty()) return KespParameterError;
    bool removed = false;
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        removed = m_pathTree->RemovePath(path);
    }
    if (!removed) return KespOperationFailed;
    if (isSendNotify) SendRemovePathsNotify({path});
    return KespNoError;
}

quint64 PathTreeController::RemovePaths(const QStringList& paths, bool isSendNotify) {
    if (paths.isEmpty()) return KespParameterError;
    bool last = false;
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        for (const QString& path : paths) last = m_pathTree->RemovePath(path);
    }
    if (!last) return KespOperationFailed;
    if (isSendNotify) SendRemovePathsNotify(paths);
    return KespNoError;
}

quint64 PathTreeController::RemovePathsByPathInfo(const PathInfoArray& pathInfos, bool isSendNotify) {
    if (pathInfos.isEmpty()) return KespParameterError;
    QStringList paths;
    for (const std::shared_ptr<PathInfo>& info : pathInfos) paths << (info ? info->path() : QString());
    return RemovePaths(paths, isSendNotify);
}

quint64 PathTreeController::RemovePathsInto(const QStringList& paths, const QString& folder, bool isSendNotify) {
    if (paths.isEmpty()) return KespParameterError;
    bool last = false;
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        for (const QString& path : paths) last = m_pathTree->RemovePathInto(path, folder);
    }
    if (!last) return KespOperationFailed;
    if (isSendNotify) SendRemovePathsNotify(paths);
    return KespNoError;
}

quint64 PathTreeController::RefreshFileSize(const QString& path) {
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        const PathTreeItem* node = m_pathTree->FindItemByPath(path);
        if (!node || node->IsFolder()) return KespOperationFailed;
    }
    FileDetailInfo detail;
    const quint64 code = TransferApiUtil::GetFileDetailInfo(path, &detail);
    // A failed read says nothing of the size (nor whether the file is
    // still there): the record stays as it is.
    if (code != KespNoError) return code;
    if (!detail.pathSizeKnown()) return KespUnexpectedReply;
    std::shared_ptr<PathInfo> record;
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        // Gone meanwhile (deleted): nothing to follow.
        if (!m_pathTree->SetFileSize(path, detail.pathSize())) return KespNoError;
        record = FindPath(path);
    }
    if (record) SendAddPathsNotify({record});
    return KespNoError;
}

quint64 PathTreeController::EmptyFolder(const QString& path, bool isSendNotify) {
    if (path.isEmpty()) return KespParameterError;
    bool emptied = false;
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        emptied = m_pathTree->EmptyFolder(path);
    }
    if (!emptied) return 0;
    if (isSendNotify) SendEmptyFolderNotify(path);
    return 1;
}

quint64 PathTreeController::UpdateServerPath(const QString& svrFilePath, const QString& locFilePath,
                                             const QString& serverFileID, quint64 fileSize, const QDateTime& modifyTime,
                                             bool isRename) {
    qCDebug(lcClient).noquote() << QStringLiteral("UpdateServerPath") << svrFilePath << locFilePath << serverFileID
                                << fileSize << modifyTime << isRename;
    const QString partPath = svrFilePath + QStringLiteral(".part");
    const QString finalName = svrLastPathComponent(svrFilePath);
    std::shared_ptr<PathInfo> record = FindPath(partPath);
    const bool found = record != nullptr;
    if (found && !isRename) return KespNoError;
    // Whether the record is one the tree holds (its size changes are carried
    // through its ancestors here) or a new one (counted when it is added).
    bool held = found;
    if (found) {
        {
            std::lock_guard<std::recursive_mutex> g(m_lock);
            record->setPath(svrFilePath);
        }
        RenamePath(partPath, finalName, true);
    } else if (std::shared_ptr<PathInfo> replaced = isRename ? FindPath(svrFilePath) : nullptr;
               replaced && !replaced->isFolder()) {
        // A file sent whole over one the tree holds: its record takes the
        // new version's values.
        record = replaced;
        held = true;
    } else {
        qCDebug(lcClient, "UpdateServerPath -- add");
        record = std::make_shared<PathInfo>();
        record->setIFiles(0);
        record->setIFolders(0);
        record->setPath(isRename ? svrFilePath : partPath);
        // Named as a listing names it: the queue and the panes know an item
        // by its name (a record without one would be refused as unsavable).
        record->setName(svrLastPathComponent(record->path()));
    }
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        if (held) {
            // The file the tree holds at the final path now: the part's record
            // renamed, or a namesake the rename kept (the part's record then
            // left the tree, its size with it).
            if (const std::shared_ptr<PathInfo> kept = FindPath(svrFilePath); kept && !kept->isFolder()) record = kept;
            m_pathTree->SetFileSize(svrFilePath, fileSize);
        }
        if (const quint64 id = serverFileID.toULongLong()) record->setIPathID(id);
        record->setBFolder(false);
        record->setISize(fileSize);
        // The service keeps whole seconds (the wire's dates have no more),
        // and its listings show the time so.
        record->setModifyTime(modifyTime.isValid()
                                  ? QDateTime::fromSecsSinceEpoch(modifyTime.toSecsSinceEpoch(), QTimeZone::utc())
                                  : modifyTime);
        record->setCreatedTime(QDateTime::currentDateTimeUtc());
    }
    const QString folder = stringByDeletingSvrLastPathComponent(svrFilePath);
    const std::shared_ptr<PathInfo> parent = FindPath(folder);
    if (!parent) return KespNoError;
    const quint64 customerID = TransferApiUtil::shareTransferApiUtil().customerID().toULongLong();
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        record->setPermissionID(parent->permissionID());
        record->setICreateID(customerID);
    }
    if (found) {
        if (record->path().compare(partPath, Qt::CaseInsensitive) != 0) SendRenamePathNotify(partPath, finalName);
        return KespNoError;
    }
    // A file the tree does not hold, in a folder whose level is not listed:
    // the folder's figure came from a listing of the level above, which may
    // count this upload's ".part" already (a listing made while it ran).
    // The folder is listed instead, its items and its own figure the
    // service's (notice 1026); only when that fails is the record added.
    if (!held && !IsPathListed(folder) && RefreshSvrPath(folder, true) == KespNoError) return KespNoError;
    AddPath(record, true);
    return KespNoError;
}

// Moves and copies refresh their destination afterwards; these stay for the
// callers of the interface and do nothing.
quint64 PathTreeController::CutPaths(const PathInfoArray&, const QString&, bool) { return KespNoError; }
quint64 PathTreeController::CutPath(const QString&, const QString&, bool) { return KespNoError; }
quint64 PathTreeController::CopyPaths(const PathInfoArray&, const QString&, const QStringList&, const QStringList&,
                                      bool) {
    return KespNoError;
}
quint64 PathTreeController::CopyPath(const QString&, const QString&, quint64, bool) { return KespNoError; }
bool PathTreeController::SendCutPathsNotify(const PathInfoArray&, const QString&) { return false; }
bool PathTreeController::SendCopyPathsNotify(const PathInfoArray&, const QString&) { return false; }

// ---- Notices ----

bool PathTreeController::SendPathChangeNotify(QVariantMap* notice) {
    if (!notice) return false;
    const std::shared_ptr<PathTreeControllerNotifyDelegate> delegate = notifyDelegate();
    if (!delegate) return true;
    return delegate->ProcessPathChangeNotify(*notice);
}

bool PathTreeController::SendAddPathsNotify(const PathInfoArray& pathInfos) {
    if (pathInfos.isEmpty()) return false;
    QVariantMap n = notice(kPathsAddedCommand);
    n.insert(pathInfoArrayKey, QVariant::fromValue(pathInfos));
    n.insert(isUpdateTopKey, true);
    return SendPathChangeNotify(&n);
}

bool PathTreeController::SendRemovePathsNotify(const QStringList& paths) {
    if (paths.isEmpty()) return false;
    QVariantMap n{{commandIDKey, QVariant::fromValue(quint32(kPathsRemovedCommand))}};
    n.insert(pathArrayKey, paths);
    n.insert(removePathTypeKey, QVariant::fromValue(quint32(0)));
    n.insert(isUpdateTopKey, true);
    return SendPathChangeNotify(&n);
}

bool PathTreeController::SendEmptyFolderNotify(const QString& path) {
    if (path.isEmpty()) return false;
    QVariantMap n = notice(kFolderEmptiedCommand);
    n.insert(pathKey, path);
    return SendPathChangeNotify(&n);
}

bool PathTreeController::SendRenamePathNotify(const QString& path, const QString& newName) {
    if (path.isEmpty()) return false;
    QVariantMap n = notice(kPathRenamedCommand);
    n.insert(pathKey, path);
    n.insert(newNameKey, newName);
    return SendPathChangeNotify(&n);
}

bool PathTreeController::SendRefreshPathNotify(const QString& path, const PathInfoArray& pathInfos) {
    if (path.isEmpty() || pathInfos.isEmpty()) return false;
    QVariantMap n = notice(kFolderListedCommand);
    n.insert(pathKey, path);
    n.insert(pathInfoArrayKey, QVariant::fromValue(pathInfos));
    n.insert(isUpdateTopKey, true);
    return SendPathChangeNotify(&n);
}

bool PathTreeController::SendRefreshSubPathNotify(const QString& path, const QString& topPath,
                                                  const PathInfoArray& subPathArray) {
    if (path.isEmpty() || subPathArray.isEmpty()) return false;
    QVariantMap n = notice(kSubFolderListedCommand);
    n.insert(pathKey, path);
    n.insert(topPathKey, topPath);
    n.insert(pathInfoArrayKey, QVariant::fromValue(subPathArray));
    n.insert(isUpdateTopKey, true);
    return SendPathChangeNotify(&n);
}
