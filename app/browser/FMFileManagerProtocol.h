#pragma once
// The contract between a browser pane and the object that does its file work:
// listing folders into node trees, creating, copying, moving, renaming and
// deleting items, icons, the path menu and opening items. The local file
// manager fulfils it for the local pane, the server file manager for the
// server pane; each implements the part its pane and the other callers use,
// and every member but the delegate's pair has an inert default (NO, nothing,
// empty), so a caller never needs to ask whether a manager implements one.
//
// The pane holds its manager and sets itself as the manager's delegate; the
// manager calls back into the pane through the delegate to change what the
// pane shows. The delegate is not owned (the pane owns the manager).
//
// Paths are local paths for the local manager, server paths for the server
// manager, and "FMRoot", the pane's virtual top level. Nodes handed back are
// new and belong to the caller. Failure is NO (or a nonzero code); nothing
// throws across this contract. The pane calls its manager on the GUI thread,
// inside the pane lock where its operation holds it; callbacks into the pane
// take the pane lock themselves.
#include "browser/FMMenu.h"
#include "shell/Neighbours.h"

#include <QDateTime>
#include <QList>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

namespace browser {

class FMFileManagerDelegate;

// The defaults name their parameters for the reader and use none of them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"

class FMFileManagerProtocol : public ::FMFileManagerProtocol {
public:
    ~FMFileManagerProtocol() override = default;

    virtual FMFileManagerDelegate* delegate() const = 0;
    // Not retained: the pane outlives its manager's use of it.
    virtual void setDelegate(FMFileManagerDelegate* delegate) = 0;

    // Listing.
    virtual QStringList getCurSubPathArray(const QString& folder) { return {}; }
    virtual quint64 getCurSubItemCount(const QString& folder) { return 0; }
    // New child nodes of the folder, in the manager's order.
    virtual FileAttributeNodes getCurSubItems(const QString& folder) { return {}; }
    virtual FileAttributeNodes getCurSubItems(const QString& folder, const QStringList& expandPath) { return {}; }
    virtual void refreshItems(const QString& folder) {}
    virtual QVariantMap getCurSubItemsEx(const QString& folder) { return {}; }
    // "Name", "Size", "DateModified", "Type", "Kind", "Path".
    virtual QVariantMap getFileAttribute(const QString& path) { return {}; }
    // A new node; null when the item is missing.
    virtual std::shared_ptr<FileAttributeNode> getFileAttributeByPath(const QString& path) { return nullptr; }

    // Operations on items; destinations are folders, the item keeps its name.
    virtual bool doFileOperation(const QString& source, const QString& destination, const QString& operationType) {
        return false;
    }
    virtual bool moveToTrash(const QString& path) { return false; }
    virtual bool dupliacate(const QString& path) { return false; }
    virtual bool compress(const QString& path) { return false; }
    virtual bool decompress(const QString& path) { return false; }
    virtual bool copyFile(const QString& source, const QString& destinationFolder) { return false; }
    virtual bool movefile(const QString& source, const QString& destinationFolder) { return false; }
    virtual bool openSysInfoWindow(const QString& path) { return false; }
    virtual bool makeAlias(const QString& path) { return false; }
    virtual bool isLinkFile(const QString& path) { return false; }
    virtual bool isAliasFile(const QString& path) { return false; }
    // Resolves an alias; the outs stay as they were when it cannot be resolved.
    virtual void checkAliasFile(const QString& path, QString* targetPath, bool* targetIsFolder) {}
    virtual void movefiles(const QStringList& paths, const QString& destinationFolder) {}
    virtual void movefilesByURL(const QList<QUrl>& urls, const QString& destinationFolder) {}

    // Children of a node about to be shown, into its children and dictionary.
    virtual void addCurChildItems(const std::shared_ptr<FileAttributeNode>& folder) {}
    // The same under the wait dialog.
    virtual void addCurChildItemsWithLoop(const std::shared_ptr<FileAttributeNode>& folder) {}
    // Invalid when the item is missing.
    virtual QDateTime getFileModifyDate(const QString& path) { return {}; }

    // Menus.
    virtual void refreshRightMenuStatus(FMMenu* menu) {}
    // Empties the menu (the delegate's removeAllMenuItems), then one entry per
    // level of the directory, nearest first, each representing its path, and
    // last one representing "FMRoot".
    virtual void refreshPathMenuStatus(FMMenu* pathMenu, const QString& directory) {}

    virtual QStringList getRootPaths() { return {}; }
    virtual bool createNewPath(const QString& path) { return false; }
    virtual bool createNewFile(const QString& localPath, const QString& serverPath) { return false; }
    virtual bool fileExistsAtPath(const QString& path) { return false; }
    virtual bool fileExistsAtPath(const QString& path, bool* isDirectory) { return false; }
    virtual void removeFromWatched(const QString& path) {}
    // An icon name (theme name or the path of one of the program's images);
    // browser::iconForName makes the icon.
    virtual QString getIconForFile(const QString& path, bool isFolder) { return {}; }
    // The icon name of a file this manager listed, from what its node kept;
    // a manager that cannot tell from the node looks at the file again.
    virtual QString getIconForListedFile(const FileAttributeNode& node) {
        return getIconForFile(node.filePath(), false);
    }
    virtual bool isFilePackage(const QString& path) { return false; }
    virtual bool openFile(const QString& path) { return false; }
    // Fills the pane at start ("FMRoot") or shows a folder.
    virtual void initOutlineByPath(const QString& path) {}

    bool deleteSelectedItems(bool isMoveToTrash) override { return false; }
    // The server pane's delete: the items and the dictionary of getItemsToOperate.
    virtual bool deleteSelectedItems(const FileAttributeNodes& items, bool isMoveToTrash,
                                     QVariantMap& outlineViewItemDict) {
        return false;
    }
    virtual bool isDirectory(const QString& path) { return false; }
    virtual bool isPathOfRecycle(const QString& path) { return false; }
    virtual FileAttributeNodes getAllRootNodes() { return {}; }
    virtual bool moveItems(const QStringList& paths, const QString& destination, bool isCut) { return false; }
    virtual std::shared_ptr<FileAttributeNode> getAddedItem(const QString& path, FileAttributeNodes& recordChildren) {
        return nullptr;
    }
    // Also sent with the node's unchanged name when the pane refused a rename.
    virtual void renameNode(const std::shared_ptr<FileAttributeNode>& node, const QString& newName) {}
    // A result code (0: success).
    virtual quint64 emptyFolder(const QString& folder, const QString& information) { return 0; }
    virtual qint32 refreshSettings(bool value) { return 0; }
    virtual void setIsAuotLogon(bool value) {}

    void stopMonitorThread() override {}
    QThread* monitorThread() const override { return nullptr; }
};

#pragma GCC diagnostic pop

}  // namespace browser
