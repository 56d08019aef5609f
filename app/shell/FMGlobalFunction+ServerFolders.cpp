// FMGlobalFunction: server folders made level by level, and the defaults of
// the sync tasks offered at first logon.
#include "shell/FMGlobalFunction.h"

#include "shell/ShellLog.h"

#include <FileNameOfCharacterMapping.h>
#include <Functions.h>
#include <NSString+ServerPath.h>
#include <PathInfo.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <TransferApiUtil.h>

#include <QDir>

namespace {

// The codes that end the walk: the session, the network or the account stop
// every further level as well.
bool stopsTheWalk(quint64 code) {
    switch (code) {
        case KespNotLogon:
        case KespUnexpectedReply:
        case KespNetError:
        case KespNegativeCash:
        case KespSubItemLimitation:
        case KespFreeSubItemLimit:
        case KespReLogonNeedsTwoFactor:
            return true;
        default:
            return false;
    }
}

}  // namespace

quint64 FMGlobalFunction::createServerDir(const QString& path, bool needLimit) {
    if (path.isEmpty()) return KespParameterError;
    const bool share = Functions::IsSharePath(path);
    const QString root = share ? QStringLiteral("//") : QStringLiteral("/");
    const QStringList components = path.mid(root.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& component : components)
        if (!Functions::validFileNameFormat(component)) return KespInvalidFolderName;

    PathTreeController& tree = TransferApiUtil::sharePathTreeController();
    QString level = root;
    quint64 deepest = KespNoError;
    for (qsizetype i = 0; i < components.size(); ++i) {
        level = stringByAppendingSvrPathComponent(level, components.at(i));
        if (tree.IsPathExist(level)) {
            deepest = KespNoError;
            continue;
        }
        // The folder's id comes apart from the result: a code is never an id.
        const quint64 code = TransferApiUtil::AddFolder(level, QString(""), QString(""), needLimit);
        if (stopsTheWalk(code)) return code;
        if (code != KespNoError)
            qCDebug(lcShell).noquote() << QStringLiteral("createServerDir: %1 gave %2").arg(level).arg(code);
        deepest = code;
    }
    // A level above may fail where the deepest one (which makes its missing
    // parents) succeeds; a deepest level that was not made is no success.
    return deepest;
}

QString FMGlobalFunction::getShareGroupWritePath() {
    const QString parent = TransferApiUtil::shareTransferApiUtil().parentID();
    if (parent.isEmpty()) return QString("");
    PathTreeController& tree = TransferApiUtil::sharePathTreeController();
    PathInfoArray owners;
    if (tree.GetSubList(QStringLiteral("//"), owners, false, false) != KespNoError) return QString("");
    for (const std::shared_ptr<PathInfo>& owner : owners) {
        if (!owner) continue;
        const QString candidate = stringByAppendingSvrPathComponent(owner->path(), QStringLiteral("GroupWrite"));
        std::shared_ptr<PathInfo> found;
        if (tree.FindPath(candidate, found, false) != KespNoError || !found) continue;
        if (QString::number(found->iCreateID()) == parent) return candidate;
    }
    return QString("");
}

QString FMGlobalFunction::getDefaultSyncCloudPath(bool group) {
    if (!group) return QStringLiteral("\\VelmoraSync");
    const QString path = stringByAppendingSvrPathComponent(getShareGroupWritePath(), QStringLiteral("GroupSync"));
    return FileNameOfCharacterMapping::shareFileNameMap().mappingSvcPath(path, false);
}

QString FMGlobalFunction::getDefaultSyncLocalPath(bool group) {
    return QDir(getCurrentUserPath()).filePath(group ? QStringLiteral("GroupSync") : QStringLiteral("VelmoraSync"));
}
