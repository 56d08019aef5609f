// The server pane's Get Info (FMSvrFileUIController.h).
#include "server/FMSvrFileUIController.h"
#include "server/FileInfoUIController.h"

#include <NSString+ServerPath.h>

namespace server {

// Opens the info window for the first item acted on, or for the parent node when there is none;
// without a node or a runner nothing happens.
void FMSvrFileUIController::getInfoAction() {
    const FileAttributeNodes items = operateItems();
    const auto node = items.isEmpty() ? parentNode() : items.first();
    if (!node) return;
    const QString path = node->filePath();
    if (InfoWindowRunner run = infoWindowRunner()) run(IsVirtualFolder(path), path);
}

}  // namespace server
