/*
 * Answers which commands are enabled, each function reading nothing but the snapshot it is given,
 * so equal snapshots give equal answers. Commands tied to one direction or one side test fixed
 * fields of both panes. The others let forcusWndType choose which pane's answers count, and ask
 * for a logon at least on the server side.
 */
#include "EnableRules.h"

namespace EnableRules {

namespace {
// Both limits are inclusive: a level of exactly 6 allows writing and 5 does not, while 3 is enough
// to read.
constexpr double kWritePermission = 6;
constexpr float kReadPermission = 3.0f;
}  // namespace

bool canUpload(const EnableState& s) {
    // An upload needs something to send, so a local selection without a root in it, and somewhere
    // to put it, so an open server folder of level 6 or more outside the recycle bin.
    return s.logon && !s.svrInRecycle && s.locHasSelection && !s.locRootSelected && s.svrHasCurrentFolder &&
           s.svrCurrentFolderPermission >= kWritePermission && s.locWritePrivilege;
}

bool canDownLoad(const EnableState& s) {
    // The level tested is that of the selected server items, not of the open folder as in
    // canUpload.
    return s.logon && s.svrHasSelection && s.locHasCurrentFolder && s.svrSelectPermission >= kReadPermission &&
           s.locWritePrivilege;
}

bool canShare(const EnableState& s) {
    if (!s.logon) return false;
    return s.forcusWndType == 0 ? s.locWritePrivilege && s.locCanShare : s.svrCanShare;
}

bool canPublish(const EnableState& s) {
    if (!s.logon) return false;
    return s.forcusWndType == 0 ? s.locWritePrivilege && s.locCanPublish : s.svrCanPublish;
}

// The logon flag binds to the server branch alone, so local items can be copied while logged off.
bool canCopy(const EnableState& s) { return s.forcusWndType == 0 ? s.locCanCopy : s.logon && s.svrCanCopy; }

bool canPaste(const EnableState& s) {
    // An empty clipboard rules out pasting in either pane before the focus is looked at.
    if (s.pasteboardCount < 1) return false;
    return s.forcusWndType == 0 ? s.locCanPaste : s.logon && s.svrCanPaste;
}

bool canDelete(const EnableState& s) { return s.forcusWndType == 0 ? s.locCanDelete : s.logon && s.svrCanDelete; }

bool canDuplicate(const EnableState& s) {
    return s.forcusWndType == 0 && s.locHasSelection && !s.locRootSelected && s.locWritePrivilege;
}

bool canSynchronize(const EnableState& s, const QString& folderKind) {
    // Nothing is synchronised into the recycle bin, nor out of it.
    if (!s.logon || s.svrInRecycle) return false;
    if (!s.svrHasCurrentFolder || s.svrCurrentFolderPermission < kWritePermission) return false;
    // Exactly one item must be in focus: with two selected the answer is no, even if the first is
    // a folder.
    if (s.focusedItemCount != 1 || s.focusedFirstItemKind != folderKind) return false;
    // With the server pane focused, the local root and write checks below do not apply.
    if (s.forcusWndType == 1) return true;
    return !s.locRootSelected && s.locWritePrivilege;
}

bool canCreateRemoteShortcutOnDesktop(const EnableState& s) { return s.logon && s.svrHasChosenItem; }

bool canCreateRemoteShortcutInFolder(const EnableState& s) {
    return s.logon && s.svrHasChosenItem && s.svrChosenIsFolder && s.svrSelectPermission >= kWritePermission;
}

}  // namespace EnableRules
