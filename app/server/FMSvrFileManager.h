#pragma once
// The server pane's file manager: the pane's requests turned into calls on
// the framework's path tree, and the nodes the pane shows built from the
// tree's records. It also starts the logon when the pane is first filled and
// is the path tree's notify delegate.
//
//   server::FMSvrFileManager manager;
//   manager.setDelegate(&pane);
//   manager.initOutlineByPath("//bob/Music");   // logs on if needed, lists each level
//   manager.getIconForFile("//bob", true);      // an icon name: the bundled "UserFolder.png"
//
// Listing a folder: the pane's bClickSvrPath is raised, the path tree lists
// the folder (from its cache, or from the service), the hidden entries are
// left out, and each record becomes a new node. A failed listing keeps the
// rows the pane had. Nothing here holds the pane's lock across a request:
// the nodes are made first, then attached under the lock (a node the tree
// lost meanwhile is skipped).
//
// The manager keeps no cache: every listing reads the path tree. Icons are
// names (browser/IconProvider.h): the program's images for the fixed server
// folders, the desktop theme's for other files and folders.
#include "browser/FMFileManagerProtocol.h"
#include "shell/Neighbours.h"

#include <PathInfo.h>

#include <atomic>
#include <memory>

namespace server {

class FMSvrFileUIController;

class FMSvrFileManager : public ::FMSvrFileManager, public browser::FMFileManagerProtocol {
public:
    FMSvrFileManager() = default;

    // ---- the pane
    browser::FMFileManagerDelegate* delegate() const override;
    // The server pane (not owned: it owns its manager).
    void setDelegate(browser::FMFileManagerDelegate* delegate) override;
    // Automatic logon with the remembered account is allowed (the pane's
    // first load) or not (every later start).
    void setIsAuotLogon(bool value) override { m_isAuotLogon = value; }  // spelling kept
    bool isAuotLogon() const { return m_isAuotLogon; }

    // ---- logon and the first tree
    // The shell's logon flow with the remembered account; nothing when
    // somebody is logged on. GUI thread (the logon window is modal).
    void logon() override;
    // Logs on when needed (on the GUI thread), then walkOutlineByPath.
    void initOutlineByPath(const QString& path) override;
    // Fills the pane's roots and opens the path level by level; no logon.
    // Any thread that holds no pane lock.
    void walkOutlineByPath(const QString& path);

    // ---- nodes
    // The two server roots, "/" and "//", from the path tree's records.
    FileAttributeNodes getAllRootNodes() override;
    // The visible children of a folder; empty when the listing failed.
    FileAttributeNodes getCurSubItems(const QString& folder) override;
    FileAttributeNodes getCurSubItems(const QString& folder, const QStringList& expandPath) override;
    // The same, answering whether the listing succeeded (a picker's manager
    // lists its own way).
    virtual bool listSubItems(const QString& folder, FileAttributeNodes& items);
    void addCurChildItems(const std::shared_ptr<FileAttributeNode>& folder) override;
    void addCurChildItemsWithLoop(const std::shared_ptr<FileAttributeNode>& folder) override;
    // One item from the path tree; null when the tree does not hold it.
    std::shared_ptr<FileAttributeNode> getFileAttributeByPath(const QString& path) override;
    // The node of a record; the listing's form cuts one trailing "/" and
    // counts a folder's children as 1 (they are listed when it opens).
    static std::shared_ptr<FileAttributeNode> nodeFromPathInfo(const PathInfo& info, bool listing);
    // The Kind of a server file, the one form every row, search result and
    // Get Info window shows: its extension, a blank and the word "File"
    // ("txt File"), the word alone without an extension. An item in the
    // recycle bin has the kind of its name before the bin's mark.
    static QString fileKindText(const QString& path);

    // ---- the path pop-up, icons, tests
    void refreshPathMenuStatus(browser::FMMenu* pathMenu, const QString& directory) override;
    QString getIconForFile(const QString& path, bool isFolder) override;
    // The icon name of a server path; large icons are scaled by the maker.
    static QString GetIconWithFile(const QString& path, bool isFolder, bool isLargeIcon);
    // Whether the user shares (publishes) the folder of the own storage.
    static bool isMySharedPath(const QString& path, bool isPublish);
    bool isAliasFile(const QString&) override { return false; }
    bool isPathOfRecycle(const QString& path) override;
    bool openSysInfoWindow(const QString&) override { return true; }
    QStringList getRootPaths() override;

    // ---- the names of the fixed folders
    static QString ownStorageName();
    static QString shareRootName();
    static QString paneRootName();
    static QString controlPanelName();

    // ---- the path tree's notices: on the thread that changed the tree,
    // patching the pane's nodes (always true)
    bool ProcessPathChangeNotify(QVariantMap& notice) override;

    // ---- operations (FMSvrFileManager+Operations.cpp)
    //
    // Each runs its service call on a worker under the wait dialog (new
    // folder, new file, rename, refreshes) or the progress dialog (delete,
    // copy and move, empty); the GUI thread waits in the dialog. A cancel in
    // the dialog gives 6, which shows nothing, nor does 105 (a device to
    // confirm). The worker leaves its code in its dictionary under the key
    // of its operation.
    bool createNewPath(const QString& path) override { return creatServerDir(path, true); }
    bool creatServerDir(const QString& path, bool needLimit);
    bool createNewFile(const QString& localPath, const QString& serverPath) override {
        return createServerNewFile(localPath, serverPath);
    }
    bool createServerNewFile(const QString& localPath, const QString& serverPath);
    void renameNode(const std::shared_ptr<FileAttributeNode>& node, const QString& newName) override;
    void deleteSelectedItems(const FileAttributeNodes& items, bool isMoveToTrash,
                             const QVariantMap& outlineViewItemDict) override;
    bool deleteSelectedItems(bool isMoveToTrash) override;
    bool deleteSelectedItems(const FileAttributeNodes& items, bool isMoveToTrash,
                             QVariantMap& outlineViewItemDict) override;
    // Copy (isCut false) or move on the server; false only for 105.
    bool moveItems(const QStringList& paths, const QString& destination, bool isCut) override;
    // The code; the caller shows the message.
    quint64 emptyFolder(const QString& folder, const QString& information) override;
    void refreshItems(const QString& folder) override;
    qint32 refreshSettings(bool value) override;
    // The account changed on the service (its type, its options): a new
    // logon with the stored account, then the roots "/" and "//" listed
    // again with their notices, the share list and the balance. The group
    // page runs it (GroupAccViewController::setReLogon).
    static quint64 reLogonChangedAccount();

    // The workers (each on its own thread, under its dialog).
    static void newPathProc(QThread* self, QVariantMap& info);
    static void newFileProc(QThread* self, QVariantMap& info);
    static void renameProc(QThread* self, QVariantMap& info);
    static void deleteServerPathProc(QThread* self, QVariantMap& info);
    void moveItemsProc(QThread* self, QVariantMap& info);
    static void emptyFolderProc(QThread* self, QVariantMap& info);
    static void resfreshItemsProc(QThread* self, QVariantMap& info);
    static void resfreshSettingsProc(QThread* self, QVariantMap& info);

private:
    // Lists the folder's children and attaches them under the pane lock.
    void loadChildren(const std::shared_ptr<FileAttributeNode>& folder);

    FMSvrFileUIController* m_pane = nullptr;
    std::atomic<bool> m_isAuotLogon{true};
    std::atomic<bool> m_bShowLoop{false};
};

}  // namespace server
