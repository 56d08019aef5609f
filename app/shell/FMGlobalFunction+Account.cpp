// The account's sync defaults and the main window's status line.
#include "FMGlobalFunction.h"
#include "FMLogonController.h"
#include "FileManagerAppDelegate.h"
#include "Neighbours.h"

#include <APISettings.h>
#include <NSString+ServerPath.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <TransferApiUtil.h>

namespace {
// The limit is inclusive: a maximum space of exactly 300 MiB qualifies.
constexpr quint64 kOwnerSyncMinimumSpace = 314572800;  // 300 MiB
}

bool FMGlobalFunction::allowToCreateOwnerSyncTask() {
    const auto balance = FMTransferController::shareTransferController().accountBalance();
    // Without a balance the space counts as 0, so the task is refused rather than allowed on a
    // guess. The test uses the total space, not what is still free.
    const quint64 maxSpace = balance ? balance->maxSpace() : 0;
    return maxSpace >= kOwnerSyncMinimumSpace;
}

bool FMGlobalFunction::isAllowShowWelcomeSyncWindow() {
    // The setting overrides everything else; after it, either a writable share group path or
    // enough space is sufficient.
    if (!APISettings::shareSettings().bEnableDefaultSync()) return false;
    return !getShareGroupWritePath().isEmpty() || allowToCreateOwnerSyncTask();
}

void FMGlobalFunction::changeCloudFileListStatusDes(const QString& text) {
    // Without a delegate there is no status line to change, and the text is dropped.
    if (FileManagerAppDelegate* delegate = FMLogonController::delegate()) delegate->changeCloudFileListStatusDes(text);
}
