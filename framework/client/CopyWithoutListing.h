#pragma once
// TransferApiUtil::CopyPaths (a copy, no progress record) without the
// listing of the destination that follows a successful copy there: for a
// caller making several copies into one folder, who has the path tree list
// the folder once afterwards (or marks it not listed). Until then the tree
// knows nothing of the new items. The same results as CopyPaths.
#include "PathInfo.h"

#include <QString>

namespace vlm {

quint64 copyPathsWithoutListing(const PathInfoArray& paths, const QString& destinationFolder, QString* lockRet);

}  // namespace vlm
