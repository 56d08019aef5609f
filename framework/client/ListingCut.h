#pragma once
// The service has no paging: a folder larger than the count one listing asks
// for (the server setting maxSubPathCount) comes cut short, and nothing in the
// reply says so. The process's path tree (TransferApiUtil::
// sharePathTreeController()) notes every folder whose last listing filled
// the count it asked for.
#include <QString>

namespace vlm::listing {

// The count the folder's last listing asked for, when the listing filled
// it: the folder may hold more items than the tree shows. 0 when that
// listing came short of it, or the folder was not listed since the tree was
// last emptied. Paths compare without regard to case.
quint64 cutAt(const QString& path);

}  // namespace vlm::listing
