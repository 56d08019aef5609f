/*
 * Hands the area's dialogs to its hooks as plain function pointers, so the code that calls a hook
 * need not know the widget classes.
 */
#include "server/widgets/ServerWidgets.h"

#include "server/EditFileConflict.h"
#include "server/widgets/EditFileConflictDlg.h"
#include "server/widgets/FileHistoryWindow.h"
#include "server/widgets/ServerInfoWindows.h"

namespace server {

void installServerWidgets() {
    setEditFileConflictPrompt(&runEditFileConflictDlg);
    installSearchWindows();
    setInfoWindowRunner(&runServerInfoWindow);
    setHistoryWindowRunner(&runFileHistoryWindow);
}

}  // namespace server
