#pragma once
// What a file manager calls in its pane: the pane's content, its look-ups
// and its updates after the manager changed items. The local and the server
// pane implement it; every member takes the pane lock itself.
#include "browser/FMMenu.h"
#include "shell/FileAttributeNode.h"

#include <QString>
#include <QVariantMap>

namespace browser {

class FMFileManagerProtocol;

class FMFileManagerDelegate {
public:
    virtual ~FMFileManagerDelegate() = default;

    // The top-level nodes (volumes, or the server roots).
    virtual FileAttributeNodes rootContents() const = 0;
    virtual void setRootContents(const FileAttributeNodes& contents) = 0;
    // The nodes shown at the outline's top level.
    virtual void setCurrentContents(const FileAttributeNodes& contents) = 0;
    // The shown folder's path, or "FMRoot".
    virtual void setCurrentDirectory(const QString& path) = 0;
    // The shown folder's node (null at "FMRoot").
    virtual void setParentNode(const std::shared_ptr<FileAttributeNode>& node) = 0;
    virtual std::shared_ptr<FileAttributeNode> parentNode() const = 0;
    virtual FMFileManagerProtocol* fileManager() = 0;

    // The node of a path among the roots (and below them with needRecur);
    // null for "FMRoot" or when none matches.
    virtual std::shared_ptr<FileAttributeNode> findAttributeFromContents(const QString& path, bool needRecur) = 0;
    // Fills the nodes to operate on; answers "OutlineViewItemsKey",
    // "OutlineViewMaxSelectIndexKey", "OutlineViewDeleteCount", or nothing
    // when a clicked row outside the selection is the item.
    virtual QVariantMap getItemsToOperate(FileAttributeNodes& items) = 0;
    // Removes a path's node from its parent (or from the roots).
    virtual void deleteFileFromContents(const QString& path) = 0;
    // The shown contents again from the parent node's children.
    virtual void reloadListItemsEx() = 0;
    virtual void bestSelectAfterDelete(const QVariantMap& itemDict) = 0;
    // Empties a menu, last entry first; nothing for null.
    virtual void removeAllMenuItems(FMMenu* menu) = 0;
    // Compares a shown or expanded folder with the file system again.
    virtual void refreshItemByPath(const QString& path) = 0;
    // Moves every descendant's path from the old parent path to the new one.
    virtual void recurSetNewPath(const std::shared_ptr<FileAttributeNode>& node, const QString& oldParentPath,
                                 const QString& newParentPath) = 0;
    virtual void startMonitorThread() = 0;
};

}  // namespace browser
