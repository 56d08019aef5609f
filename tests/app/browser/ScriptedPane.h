/*
 * Lets tests drive file-manager code without a real window, against folders that exist only in a
 * table. On construction a pane makes itself its manager's delegate, so the manager's calls land
 * in the pane, which mostly just logs them in order as strings. The tree model reaches the pane
 * through a shared lock and two callbacks, for icons and renames. Storing new roots does not
 * rebind the model, so a test does that itself before it looks at rows.
 */
#pragma once
// A scripted file manager and a recording pane for the browser's tests: the
// manager answers listings from a table of paths; the pane keeps its nodes
// under its lock as the real pane does, records every call a manager makes
// into it, and binds its outline model on the test's thread.
#include "browser/FMFileManagerDelegate.h"
#include "browser/FMFileManagerProtocol.h"
#include "browser/FileTreeModel.h"

#include "../shell/RecordingNeighbours.h"

#include <QHash>

#include <mutex>

namespace vlmtest {

// The name is what follows the last slash: "/d/a.txt" gives "a.txt", and a path ending in a slash
// gives an empty name.
inline std::shared_ptr<FileAttributeNode> fileNode(const QString& path, bool folder = false,
                                                   std::optional<quint64> size = std::nullopt) {
    auto n = std::make_shared<FileAttributeNode>();
    n->setFilePath(path);
    n->setName(path.section(QLatin1Char('/'), -1));
    n->setIsLeaf(!folder);
    n->setFileKind(folder ? QStringLiteral("Folder") : QStringLiteral("Document"));
    n->setSize(size);
    return n;
}

class ScriptedFileManager : public browser::FMFileManagerProtocol {
public:
    browser::FMFileManagerDelegate* delegate() const override { return m_delegate; }
    void setDelegate(browser::FMFileManagerDelegate* delegate) override { m_delegate = delegate; }
    // A path missing from the table gives an empty list, just like an empty folder, and still
    // counts as a listing. The nodes are shared with the table, so changes made through a pane
    // show up in later listings.
    FileAttributeNodes getCurSubItems(const QString& folder) override {
        ++listings;
        return listing.value(folder);
    }
    QString getIconForFile(const QString&, bool isFolder) override {
        return isFolder ? QStringLiteral("folder") : QStringLiteral("text-x-generic");
    }
    QHash<QString, FileAttributeNodes> listing;
    int listings = 0;

private:
    browser::FMFileManagerDelegate* m_delegate = nullptr;
};

class RecordingPane : public browser::FMFileManagerDelegate {
public:
    explicit RecordingPane(browser::FMFileManagerProtocol& manager) : m_manager(manager) {
        manager.setDelegate(this);
        browser::FileTreeModel::Pane pane;
        pane.lock = &lock;
        pane.iconName = [this](const FileAttributeNode& node) {
            return m_manager.getIconForFile(node.filePath(), !node.isLeaf());
        };
        // The trace shows the old path because it is written before the node changes. Renaming
        // "/d/a.txt" to "b.txt" drops the last section, leaving "/d", then adds "/b.txt". The
        // manager is not asked.
        pane.rename = [this](const std::shared_ptr<FileAttributeNode>& node, const QString& name) {
            trace.add(QStringLiteral("rename:") + node->filePath() + QStringLiteral(":") + name);
            {
                std::lock_guard<std::recursive_mutex> guard(lock);
                node->setName(name);
                node->setFilePath(node->filePath().section(QLatin1Char('/'), 0, -2) + QLatin1Char('/') + name);
            }
            model.rebind(rootContents());
            return true;
        };
        model.setPane(pane);
    }

    // The pane's expansion: the manager's children into the node, once.
    void expand(const QModelIndex& index) {
        const auto node = model.nodeAt(index);
        {
            std::lock_guard<std::recursive_mutex> guard(lock);
            // The flag stays set even when the listing is empty, so expanding again asks the
            // manager nothing and only binds.
            if (!node->isExpanded()) {
                node->setIsExpanded(true);
                node->clearAllChildren();
                for (const auto& child : m_manager.getCurSubItems(node->filePath())) {
                    node->children()->append(child);
                    node->setChildrenDict(child, node->childKey(child->name()));
                }
                node->setChildCount(quint64(node->children()->size()));
            }
        }
        model.bindChildren(index);
    }

    // The list is copied under the lock, so callers can loop over it unlocked; the nodes
    // themselves are still shared.
    FileAttributeNodes rootContents() const override {
        std::lock_guard<std::recursive_mutex> guard(lock);
        return m_root;
    }
    void setRootContents(const FileAttributeNodes& contents) override {
        trace.add(QStringLiteral("setRootContents:%1").arg(contents.size()));
        std::lock_guard<std::recursive_mutex> guard(lock);
        m_root = contents;
    }
    void setCurrentContents(const FileAttributeNodes& contents) override {
        trace.add(QStringLiteral("setCurrentContents:%1").arg(contents.size()));
    }
    void setCurrentDirectory(const QString& path) override { trace.add(QStringLiteral("setCurrentDirectory:") + path); }
    void setParentNode(const std::shared_ptr<FileAttributeNode>& node) override {
        trace.add(QStringLiteral("setParentNode:") + (node ? node->filePath() : QStringLiteral("nil")));
        m_parent = node;
    }
    std::shared_ptr<FileAttributeNode> parentNode() const override { return m_parent; }
    browser::FMFileManagerProtocol* fileManager() override { return &m_manager; }
    // Searches the roots only, by exact path: children added by expand() are not found, and the
    // flag is ignored.
    std::shared_ptr<FileAttributeNode> findAttributeFromContents(const QString& path, bool) override {
        for (const auto& node : rootContents())
            if (node->filePath() == path) return node;
        return nullptr;
    }
    // Replaces whatever the caller's list held with the nodes the test put in operateOn.
    QVariantMap getItemsToOperate(FileAttributeNodes& items) override {
        trace.add(QStringLiteral("getItemsToOperate"));
        items = operateOn;
        return {};
    }
    void deleteFileFromContents(const QString& path) override {
        trace.add(QStringLiteral("deleteFileFromContents:") + path);
    }
    void reloadListItemsEx() override { trace.add(QStringLiteral("reloadListItemsEx")); }
    void bestSelectAfterDelete(const QVariantMap&) override { trace.add(QStringLiteral("bestSelectAfterDelete")); }
    void removeAllMenuItems(browser::FMMenu* menu) override {
        trace.add(QStringLiteral("removeAllMenuItems"));
        // The namespace is needed: the bare name would find this method and recurse without end.
        browser::removeAllMenuItems(menu);
    }
    void refreshItemByPath(const QString& path) override { trace.add(QStringLiteral("refreshItemByPath:") + path); }
    void recurSetNewPath(const std::shared_ptr<FileAttributeNode>&, const QString& oldParent,
                         const QString& newParent) override {
        trace.add(QStringLiteral("recurSetNewPath:") + oldParent + QStringLiteral(":") + newParent);
    }
    void startMonitorThread() override { trace.add(QStringLiteral("startMonitorThread")); }

    // Mutable so that the const rootContents() can lock it; recursive, so a manager may call
    // rootContents() or setRootContents() on the same thread while expand() holds it.
    mutable std::recursive_mutex lock;
    browser::FileTreeModel model;
    Trace trace;
    FileAttributeNodes operateOn;

private:
    // Not owned: the manager must outlive the pane, whose callbacks use it.
    browser::FMFileManagerProtocol& m_manager;
    FileAttributeNodes m_root;
    std::shared_ptr<FileAttributeNode> m_parent;
};

}  // namespace vlmtest
