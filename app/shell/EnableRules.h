#pragma once
// The enable rules of the toolbar and the menus: pure functions of a snapshot
// of what they depend on (the logon flag, the focused pane, the panes'
// answers and the file clipboard), taken on the GUI thread.
#include <QString>

struct EnableState {
    bool logon = false;
    // 0 the local pane, 1 the server pane.
    unsigned forcusWndType = 0;  // spelling kept

    // Local pane.
    bool locHasSelection = false;
    bool locRootSelected = false;
    bool locHasCurrentFolder = false;
    bool locWritePrivilege = false;
    bool locCanShare = false;
    bool locCanPublish = false;
    bool locCanCopy = false;
    bool locCanPaste = false;
    bool locCanDelete = false;

    // Server pane.
    bool svrInRecycle = false;
    bool svrHasSelection = false;
    bool svrHasCurrentFolder = false;
    double svrCurrentFolderPermission = 0;
    float svrSelectPermission = 0;
    bool svrCanShare = false;
    bool svrCanPublish = false;
    bool svrCanCopy = false;
    bool svrCanPaste = false;
    bool svrCanDelete = false;
    // The server item a main-menu command acts on (the clicked row, else the
    // one selected row), and whether it is a folder.
    bool svrHasChosenItem = false;
    bool svrChosenIsFolder = false;

    // The items to operate on of the focused pane: how many, and the kind of
    // the first.
    int focusedItemCount = 0;
    QString focusedFirstItemKind;
    // Items on the file clipboard.
    int pasteboardCount = 0;
};

namespace EnableRules {

bool canUpload(const EnableState& s);
bool canDownLoad(const EnableState& s);
bool canShare(const EnableState& s);
bool canPublish(const EnableState& s);
bool canCopy(const EnableState& s);
bool canPaste(const EnableState& s);
bool canDelete(const EnableState& s);
// Duplicate's rule in the local pane's menus, for the File menu's items that
// act on local items alone (Compress, Decompress, Make Alias): the local pane
// has the focus and a selection, no root among it, and may write there.
bool canDuplicate(const EnableState& s);
// folderKind: the text "stringFolder" (default "Folder").
bool canSynchronize(const EnableState& s, const QString& folderKind);
// The remote shortcuts of the File menu. On the desktop: logged on, with a
// server item chosen. Into the chosen server folder, which the shortcut is
// uploaded to: that folder may be written to (level 6 or more; the roots and
// the recycle bin have level 0).
bool canCreateRemoteShortcutOnDesktop(const EnableState& s);
bool canCreateRemoteShortcutInFolder(const EnableState& s);

}  // namespace EnableRules
