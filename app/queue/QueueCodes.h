#pragma once
// Result codes the queue gives rows itself (beside the service's and the
// engine's in ResultCode.h), and the service's code the queue shows under a
// text of its own.
#include <QtGlobal>

namespace queue {

// The file of a row is gone (server or local) when its transfer starts.
inline constexpr quint64 KespTaskFileNotExist = 1000;  // text key "fileNotExist"
// A download refused for want of download bytes.
inline constexpr quint64 KespTaskNoDownloadBytes = 1001;  // text key "noDownLoadBytes"
// The owner of a share folder has a negative balance.
inline constexpr quint64 KespNegativeBalanceOfShare = 19;  // text key "negativeBalanceofShare"

}  // namespace queue
