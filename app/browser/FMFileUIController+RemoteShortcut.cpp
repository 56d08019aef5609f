// The desktop's remote shortcut to a server item (FMFileUIController.h).
#include "browser/BrowserLog.h"
#include "browser/FMFileUIController.h"

#include "shell/FMGlobalFunction.h"

#include <LoadString.h>
#include <NSString+ServerPath.h>
#include <StringFormat.h>
#include <TransferApiUtil.h>

#include <QDir>

namespace browser {

namespace {

QString text(const char* key) { return LoadString::GetValueByKey(QString::fromLatin1(key), QStringLiteral("")); }

// The file's base name: the item's name; the two roots by their shown names.
QString shortcutBaseName(const QString& serverPath) {
    if (serverPath == vlmShareRootName)
        return stringWithFormat(text("stringShareRoot"), {text("stringCompanyName")}).remove(QLatin1Char('/'));
    QString name = svrLastPathComponent(serverPath);
    if (name == vlmRootName) name = LoadString::GetValueByKey(QStringLiteral("stringMyStorge"), "My Storage");
    return name.remove(QLatin1Char('/'));
}

}  // namespace

void FMFileUIController::createRemoteShortcutOnDesktop(const QString& serverPath) {
    if (serverPath.isNull()) return;
    const auto make = Neighbours::current().makeRemoteShortcut;
    const auto shortcut = make ? make() : nullptr;
    if (!shortcut) return;
    const QString base = shortcutBaseName(serverPath);
    if (base.isEmpty()) return;
    const QString desktop = FMGlobalFunction::getCurrentUserDesktopPath();
    const QStringList taken =
        QDir(desktop).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    const QString extension = text("RemoteShortcutFileType");
    QString name = base + extension;
    for (int n = 2; taken.contains(name, Qt::CaseInsensitive); ++n)
        name = QStringLiteral("%1 %2%3").arg(base).arg(n).arg(extension);
    // The whole server path: the item's name alone names nothing to open.
    shortcut->setStrPath(serverPath);
    shortcut->setStrUserID(TransferApiUtil::shareTransferApiUtil().customerID());
    if (!shortcut->createRemoteShortcutFile(QDir(desktop).filePath(name)))
        qCInfo(lcBrowser) << "desktop shortcut not written:" << name;
}

}  // namespace browser
