#include "server/widgets/ServerWidgets.h"

#include "server/EditFileConflict.h"
#include "server/widgets/EditFileConflictDlg.h"

namespace server {

void installServerWidgets() {
    setEditFileConflictPrompt(&runEditFileConflictDlg);
    installSearchWindows();
}

}  // namespace server
