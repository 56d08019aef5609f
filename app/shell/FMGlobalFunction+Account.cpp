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
constexpr quint64 kOwnerSyncMinimumSpace = 314572800;  // 300 MiB
}

QString FMGlobalFunction::getShareGroupWritePath() {
    PathTreeController& tree = TransferApiUtil::sharePathTreeController();
    PathInfoArray roots;
    if (tree.GetSubList(QStringLiteral("//"), roots, false, false) != KespNoError) return QStringLiteral("");
    bool ok = false;
    const quint64 parentID = TransferApiUtil::shareTransferApiUtil().parentID().toULongLong(&ok);
    if (!ok) return QStringLiteral("");
    for (const auto& root : roots) {
        if (!root) continue;
        std::shared_ptr<PathInfo> groupWrite;
        const QString path = stringByAppendingSvrPathComponent(root->path(), QStringLiteral("GroupWrite"));
        if (tree.FindPath(path, groupWrite, false) == KespNoError && groupWrite && groupWrite->iCreateID() == parentID)
            return root->path();
    }
    return QStringLiteral("");
}

bool FMGlobalFunction::allowToCreateOwnerSyncTask() {
    const auto balance = FMTransferController::shareTransferController().accountBalance();
    const quint64 maxSpace = balance ? balance->maxSpace() : 0;
    return maxSpace >= kOwnerSyncMinimumSpace;
}

bool FMGlobalFunction::isAllowShowWelcomeSyncWindow() {
    if (!APISettings::shareSettings().bEnableDefaultSync()) return false;
    return !getShareGroupWritePath().isEmpty() || allowToCreateOwnerSyncTask();
}

void FMGlobalFunction::changeCloudFileListStatusDes(const QString& text) {
    if (FileManagerAppDelegate* delegate = FMLogonController::delegate()) delegate->changeCloudFileListStatusDes(text);
}
