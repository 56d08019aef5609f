#pragma once
// Result codes the queue gives rows itself (beside the service's and the
// engine's in ResultCode.h), and the service's code the queue shows under a
// text of its own: the shell's, whose texts the transfer window shows.
#include "shell/TransferResultText.h"

namespace queue {

// The file of a row is gone (server or local) when its transfer starts.
using TransferResultText::KespTaskFileNotExist;
// A download refused for want of download bytes.
using TransferResultText::KespTaskNoDownloadBytes;
// The owner of a share folder has a negative balance.
using TransferResultText::KespNegativeBalanceOfShare;

}  // namespace queue
