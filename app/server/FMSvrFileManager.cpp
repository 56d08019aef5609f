#include "server/FMSvrFileManager.h"

#include "server/FMSvrFileUIController.h"
#include "server/ServerLog.h"

#include "shell/FMGlobalFunction.h"
#include "shell/FMLogonController.h"

#include <Bundle.h>
#include <Functions.h>
#include <LoadString.h>
#include <MainThread.h>
#include <ManageDebugLog.h>
#include <NSString+ServerPath.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <ShareTaskController.h>
#include <StringFormat.h>
#include <TransferApiUtil.h>

#include <QHash>
#include <QMimeDatabase>

namespace server {

namespace {

const QString kRoot = QStringLiteral("FMRoot");

QString text(const char* key, const char* fallback = "") {
    return LoadString::GetValueByKey(QString::fromLatin1(key), QString::fromUtf8(fallback));
}

// A bundled image's path, looked for on disk once for each resource folder
// and name: a listing asks for the same few images on every row. Each thread
// keeps its own copy, so no lock is taken.
QString bundledImage(const QString& name) {
    thread_local QHash<QString, QString> found;
    const QString key = vlm::Bundle::resourceRoot() + QLatin1Char('\n') + name;
    const auto known = found.constFind(key);
    if (known != found.constEnd()) return *known;
    const QString path = vlm::Bundle::pathForResource(name, QStringLiteral("png"));
    found.insert(key, path);
    return path;
}

QString folderIcon() { return QStringLiteral("folder|") + bundledImage(QStringLiteral("GenericFolder")); }

// The desktop theme's icon of a file's type, known by its lower-cased
// extension, with the program's own document image last. The icon names
// are worked out once for each type.
QString fileIcon(const QString& path) {
    const QString name = svrLastPathComponent(path).toLower();
    thread_local QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    thread_local QHash<QString, QString> byType;
    const QString document = bundledImage(QStringLiteral("GenericDocument"));
    const QString key = type.name() + QLatin1Char('\n') + document;
    const auto known = byType.constFind(key);
    if (known != byType.constEnd()) return *known;
    const QString icon = type.iconName() + QLatin1Char('|') + type.genericIconName() + QLatin1Char('|') + document;
    byType.insert(key, icon);
    return icon;
}

// The extension of an item's name, its last path component ("" for none; a
// name that begins with its only dot has none).
QString extensionOfName(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? QString() : name.mid(dot + 1);
}

// The name a file's kind is read from. The recycle bin keeps an item under
// its name with the service's mark added ("report.csv_DeletedItem3"), which
// says nothing of what the file is: its kind is that of the name before the
// mark, the one the item had and gets back when restored.
QString nameOfKind(const QString& path, const QString& name) {
    if (!FMGlobalFunction::isSvrPathOfRecycle(path)) return name;
    const QString mark = LoadString::KeptText([] { return text("recycleDeleteExtension", "_DeletedItem"); });
    if (mark.isEmpty()) return name;
    const qsizetype at = name.lastIndexOf(mark, -1, Qt::CaseInsensitive);
    return at > 0 ? name.left(at) : name;
}

// A file's kind: its extension before the word for a file, or the word.
QString kindOfExtension(const QString& extension, const QString& fileWord) {
    return extension.isEmpty() ? fileWord : extension + QLatin1Char(' ') + fileWord;
}

// The kind texts of one listing's rows: the words looked up once, and one
// text for each extension, which its rows share (a look-up in the string
// table and two new strings for every row cost as much as the rest of the
// row).
class KindTexts {
public:
    const QString& folder() const { return m_folder; }
    // The kind of a file by its name (not its path).
    QString file(const QString& name) {
        const QString extension = extensionOfName(name);
        if (extension.isEmpty()) return m_file;
        auto it = m_byExtension.constFind(extension);
        if (it == m_byExtension.cend()) it = m_byExtension.insert(extension, kindOfExtension(extension, m_file));
        return *it;
    }

private:
    QString m_folder = text("stringFolder", "Folder");
    QString m_file = text("stringFile", "File");
    QHash<QString, QString> m_byExtension;
};

bool loggedOn() {
    if (!FMLogonController::isLogon()) return false;
    const QString session = TransferApiUtil::shareTransferApiUtil().sessionID();
    return !session.isEmpty() && session != QLatin1String("0");
}

}  // namespace

// ---------------------------------------------------------------- the pane

browser::FMFileManagerDelegate* FMSvrFileManager::delegate() const { return m_pane; }

void FMSvrFileManager::setDelegate(browser::FMFileManagerDelegate* delegate) {
    m_pane = dynamic_cast<FMSvrFileUIController*>(delegate);
}

// ---------------------------------------------------------------- logon

void FMSvrFileManager::logon() {
    if (FMLogonController::isLogon()) return;
    const bool automatic = m_isAuotLogon.load();
    // The logon window is modal: it runs on the GUI thread only.
    if (vlm::isMainThread())
        FMLogonController::logonWithSavedAccount(automatic);
    else
        vlm::runOnMainThreadAndWait([automatic] { FMLogonController::logonWithSavedAccount(automatic); });
}

void FMSvrFileManager::initOutlineByPath(const QString& path) {
    if (!FMLogonController::isLogon()) {
        logon();
        if (m_pane) m_pane->setRootContents(getAllRootNodes());
    }
    walkOutlineByPath(path);
}

namespace {

// The pane shows a folder's listed children. The list is read under the
// pane's lock: the server's notices append to it on their own threads.
void showChildren(FMSvrFileUIController& pane, const std::shared_ptr<FileAttributeNode>& folder) {
    FMSvrFileUIController::Locker guard(pane);
    pane.setParentNode(folder);
    const auto children = folder->children();
    pane.setCurrentContents(children ? *children : FileAttributeNodes());
}

}  // namespace

void FMSvrFileManager::walkOutlineByPath(const QString& path) {
    if (!m_pane) return;
    FMSvrFileUIController& pane = *m_pane;
    if (pane.rootContents().isEmpty()) pane.setRootContents(getAllRootNodes());
    pane.setCurrentDirectory(path);
    if (path == kRoot) {
        pane.setCurrentContents(pane.rootContents());
        return;
    }
    if (!loggedOn()) {
        pane.setCurrentContents(getAllRootNodes());
        return;
    }
    const bool share = Functions::IsSharePath(path);
    const QString root = share ? vlmShareRootName : vlmRootName;
    if (const auto rootNode = pane.findAttributeFromContents(root, true)) loadChildren(rootNode);
    // Each level below the root, from the left: its node, when the level
    // above listed it, is listed in turn and shown.
    for (qsizetype slash = path.indexOf(QLatin1Char('/'), share ? 2 : 1); slash > 0;
         slash = path.indexOf(QLatin1Char('/'), slash + 1)) {
        const auto level = pane.findAttributeFromContents(path.left(slash), true);
        if (!level) break;
        loadChildren(level);
        showChildren(pane, level);
    }
    // The path itself (a file stays in its folder's list).
    const auto target = pane.findAttributeFromContents(path, true);
    if (!target || target->isLeaf()) return;
    loadChildren(target);
    showChildren(pane, target);
}

// ---------------------------------------------------------------- nodes

namespace {

std::shared_ptr<FileAttributeNode> nodeOf(const PathInfo& info, bool listing, KindTexts& kinds) {
    FileAttributeNode::Fields fields;
    fields.filePath = info.path();
    if (listing && fields.filePath.size() > 2 && fields.filePath.endsWith(QLatin1Char('/'))) fields.filePath.chop(1);
    fields.name = svrLastPathComponent(fields.filePath);
    fields.dateModified = info.modifyTime();
    // The service's levels are floats (6.5); the node keeps the whole part.
    fields.permission = int(info.permissionID());
    fields.size = info.iSize();
    const bool folder = info.isFolder();
    fields.isLeaf = !folder;
    if (folder) {
        fields.fileKind = kinds.folder();
        fields.childCount = listing ? 1 : info.iFiles() + info.iFolders();
    } else {
        fields.fileKind = kinds.file(nameOfKind(fields.filePath, fields.name));
    }
    return std::make_shared<FileAttributeNode>(std::move(fields));
}

}  // namespace

std::shared_ptr<FileAttributeNode> FMSvrFileManager::nodeFromPathInfo(const PathInfo& info, bool listing) {
    KindTexts kinds;
    return nodeOf(info, listing, kinds);
}

QString FMSvrFileManager::fileKindText(const QString& path) {
    return kindOfExtension(extensionOfName(nameOfKind(path, svrLastPathComponent(path))), text("stringFile", "File"));
}

FileAttributeNodes FMSvrFileManager::getAllRootNodes() {
    FileAttributeNodes roots;
    const QStringList expanded = FMSvrFileUIConfiguration::getExpandPathArray();
    for (const QString& root : {vlmRootName, vlmShareRootName}) {
        auto node = std::make_shared<FileAttributeNode>();
        node->setFilePath(root);
        node->setName(root == vlmRootName ? ownStorageName() : shareRootName());
        node->setIsLeaf(false);
        node->setFileKind(text("stringFolder", "Folder"));
        std::shared_ptr<PathInfo> info;
        // Nobody logged on: no record to ask for (no request without a session).
        if (loggedOn()) TransferApiUtil::sharePathTreeController().FindPath(root, info, false);
        if (info) {
            node->setDateModified(info->modifyTime());
            node->setPermission(int(info->permissionID()));
            node->setSize(info->iSize());
            node->setChildCount(root == vlmRootName ? info->iFiles() + info->iFolders() : 0);
            node->setIsExpanded(expanded.contains(root));
        } else {
            node->setDateModified(QDateTime::currentDateTime());
            node->setPermission(0);
            node->setSize(0);
            node->setChildCount(0);
            node->setIsExpanded(false);
        }
        roots << node;
    }
    return roots;
}

bool FMSvrFileManager::listSubItems(const QString& folder, FileAttributeNodes& items) {
    if (m_pane) m_pane->setBClickSvrPath(true);
    PathInfoArray records;
    const quint64 code =
        loggedOn() ? TransferApiUtil::sharePathTreeController().GetSubList(folder, records, m_bShowLoop.load(), false)
                   : quint64(KespNotLogon);
    if (code != KespNoError) {
        FMGlobalFunction::FMLog(QStringLiteral(" Failed to get cur sub path:%1").arg(folder),
                                QStringLiteral("FMSvrFileManager:addCurChildItems"));
        if (m_pane) m_pane->setBClickSvrPath(false);
        return false;
    }
    items.clear();
    items.reserve(records.size());
    KindTexts kinds;
    for (const auto& record : records)
        if (record && record->isShow()) items << nodeOf(*record, true, kinds);
    if (m_pane) m_pane->setBClickSvrPath(false);
    return true;
}

FileAttributeNodes FMSvrFileManager::getCurSubItems(const QString& folder) {
    FileAttributeNodes items;
    listSubItems(folder, items);
    return items;
}

FileAttributeNodes FMSvrFileManager::getCurSubItems(const QString& folder, const QStringList&) {
    return getCurSubItems(folder);
}

void FMSvrFileManager::loadChildren(const std::shared_ptr<FileAttributeNode>& folder) {
    if (!folder) return;
    const bool wasInTree = m_pane && m_pane->isInTree(folder);
    FileAttributeNodes children;
    if (!listSubItems(folder->filePath(), children)) return;  // the rows stay
    if (m_pane) {
        m_pane->attachChildren(folder, children, wasInTree);
    } else {
        folder->setChildren(std::make_shared<FileAttributeNodes>(children));
        folder->setChildCount(quint64(children.size()));
    }
}

void FMSvrFileManager::addCurChildItems(const std::shared_ptr<FileAttributeNode>& folder) {
    FMGlobalFunction::FMLog(QStringLiteral("get sub path"), QStringLiteral("FMSvrFileManager:addCurChildItems"));
    m_bShowLoop = false;
    loadChildren(folder);
}

void FMSvrFileManager::addCurChildItemsWithLoop(const std::shared_ptr<FileAttributeNode>& folder) {
    FMGlobalFunction::FMLog(QStringLiteral("get sub path"),
                            QStringLiteral("FMSvrFileManager:addCurChildItemsWithLoop"));
    m_bShowLoop = true;
    loadChildren(folder);
    m_bShowLoop = false;
}

std::shared_ptr<FileAttributeNode> FMSvrFileManager::getFileAttributeByPath(const QString& path) {
    if (path.isEmpty() || path == kRoot || !loggedOn()) return nullptr;
    std::shared_ptr<PathInfo> info;
    if (TransferApiUtil::sharePathTreeController().FindPath(path, info, false) != KespNoError || !info) return nullptr;
    return nodeFromPathInfo(*info, false);
}

// ---------------------------------------------------------------- menus, icons

QString FMSvrFileManager::ownStorageName() { return text("stringMyStorge"); }

QString FMSvrFileManager::shareRootName() {
    return stringWithFormat(text("stringShareRoot"), {text("stringCompanyName")});
}

QString FMSvrFileManager::paneRootName() { return stringWithFormat(text("stringRoot"), {text("stringCompanyName")}); }

QString FMSvrFileManager::controlPanelName() {
    return stringWithFormat(text("stringControlPanel"), {text("stringCompanyName")});
}

QStringList FMSvrFileManager::getRootPaths() { return {vlmRootName, vlmShareRootName}; }

void FMSvrFileManager::refreshPathMenuStatus(browser::FMMenu* pathMenu, const QString& directory) {
    if (!pathMenu) return;
    if (m_pane)
        m_pane->removeAllMenuItems(pathMenu);
    else
        browser::removeAllMenuItems(pathMenu);
    auto add = [&](const QString& title, const QString& path) {
        browser::FMMenuItem item;
        item.title = title;
        item.representedObject = path;
        item.iconName = getIconForFile(path, true);
        pathMenu->addItem(item);
    };
    if (directory != kRoot && !directory.isEmpty()) {
        QString path = directory;
        if (path != QLatin1String("ManageShare") && path != QLatin1String("ManagePublish")) {
            // Each level up to its root; a path that is no server path ends
            // at the top without a root.
            while (!path.isEmpty() && path != vlmRootName && path != vlmShareRootName) {
                add(svrLastPathComponent(path), path);
                const QString parent = stringByDeletingSvrLastPathComponent(path);
                if (parent == path) break;
                path = parent;
            }
        }
        if (path == vlmRootName)
            add(ownStorageName(), path);
        else if (path == vlmShareRootName)
            add(shareRootName(), path);
    }
    add(paneRootName(), kRoot);
}

QString FMSvrFileManager::getIconForFile(const QString& path, bool isFolder) {
    return GetIconWithFile(path, isFolder, false);
}

QString FMSvrFileManager::GetIconWithFile(const QString& path, bool isFolder, bool) {
    // The first rule that matches gives the image.
    if (path == kRoot) return bundledImage(QStringLiteral("root"));
    if (path == vlmRootName) return bundledImage(QStringLiteral("MyStorage"));
    if (path == vlmShareRootName) return bundledImage(QStringLiteral("ShareDrive"));
    const QString controlPanel = controlPanelName();
    if (!controlPanel.isEmpty() && path == controlPanel) return bundledImage(QStringLiteral("Control"));
    if (path.compare(FMGlobalFunction::svrRecycleRootPath(), Qt::CaseInsensitive) == 0)
        return bundledImage(QStringLiteral("FullTrashIcon"));
    const QString encrypted = LoadString::GetValueByKey(QStringLiteral("EncryptionFolder"),
                                                        QStringLiteral("/My Documents/My Encrypted Data"));
    if (path.compare(QString(encrypted).replace(QLatin1Char('\\'), QLatin1Char('/')), Qt::CaseInsensitive) == 0)
        return bundledImage(QStringLiteral("EncryptionFolder"));
    if (isFolder && FMLogonController::isLogon() && ManageSyncTask::shareManageSyncTask().IsSyncTaskPath(path, false))
        return bundledImage(QStringLiteral("SynchronizeFolder"));
    if (Functions::IsSharePath(path)) {
        const qsizetype user = path.indexOf(QLatin1Char('/'), 2);
        // "//bob" or "//bob/": a sharing user's folder.
        if (user < 0 || user == path.size() - 1) return bundledImage(QStringLiteral("UserFolder"));
        // "//bob/Music": one share of that user.
        if (path.indexOf(QLatin1Char('/'), user + 1) < 0) return bundledImage(QStringLiteral("share"));
        return isFolder ? folderIcon() : fileIcon(path);
    }
    // The shared and published marks: the path's folder id is looked up once,
    // and only when the account shares or publishes anything.
    if (loggedOn()) {
        const ShareTaskController& shares = TransferApiUtil::shareTaskController();
        const bool anyShare = shares.HasEntries(true);
        const bool anyPublish = shares.HasEntries(false);
        if (anyShare || anyPublish) {
            const quint64 folderID = TransferApiUtil::sharePathTreeController().GetFolderID(path, false);
            if (anyShare && shares.IsSharedPath(folderID, false)) return bundledImage(QStringLiteral("share"));
            if (anyPublish && shares.IsSharedPath(folderID, true)) return bundledImage(QStringLiteral("publish"));
        }
    }
    return isFolder ? folderIcon() : fileIcon(path);
}

bool FMSvrFileManager::isMySharedPath(const QString& path, bool isPublish) {
    if (Functions::IsSharePath(path) || !loggedOn()) return false;
    if (!TransferApiUtil::shareTaskController().HasEntries(!isPublish)) return false;
    const quint64 folderID = TransferApiUtil::sharePathTreeController().GetFolderID(path, false);
    if (folderID == 0) return false;
    return TransferApiUtil::shareTaskController().IsSharedPath(folderID, isPublish);
}

bool FMSvrFileManager::isPathOfRecycle(const QString& path) { return FMGlobalFunction::isSvrPathOfRecycle(path); }

}  // namespace server
