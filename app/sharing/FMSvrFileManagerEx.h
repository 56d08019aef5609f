#pragma once
// The file manager of the share target folder picker's server pane: the
// pane's own manager, listing folders only under one virtual root.
//
//   "FMRoot"  the text of "stringRoot" with the company name; one child,
//             expanded
//     "/"     "My Storage" (the text of "stringMyStorge"), from the path
//             tree's record (a fixed node when the tree has none); expanded
//       ...   the shown folders of each level, in the tree's order; files and
//             the root of folders shared with the user ("//") never appear
//
// A folder that the tree has not listed yet is listed under the tree's wait
// dialog when asked on the GUI thread, plainly on a worker; a failed listing
// gives no children.
#include "server/FMSvrFileManager.h"

namespace sharing {

class FMSvrFileManagerEx : public server::FMSvrFileManager {
public:
    FMSvrFileManagerEx() = default;

    FileAttributeNodes getAllRootNodes() override;
    FileAttributeNodes getCurSubItems(const QString& folder) override;
    bool listSubItems(const QString& folder, FileAttributeNodes& items) override;

    // The picker's virtual root ("FMRoot").
    static QString rootPath();
};

}  // namespace sharing
