/*
 * Decides which server names can be saved locally, finds the name that stops a download, and tells
 * the user. The name tests build on each other: canBeDownloaded adds the service's rule to
 * canBeDownloadedAs, which narrows canBeLocalName. refusedNameOf applies them first to the listed
 * record and then to the path's names.
 */
#include "shell/UnsavableNames.h"

#include <FileNameOfCharacterMapping.h>
#include <LoadString.h>
#include <NSString+ServerPath.h>
#include <PathInfo+ServiceName.h>
#include <PathTreeController.h>
#include <StringFormat.h>
#include <TransferApiUtil.h>
#include <VLMMessagebox.h>

#include <QFile>

#include <algorithm>

namespace UnsavableNames {

namespace {

// Counted in encoded bytes, not characters: in UTF-8, 128 letters "é" take 256 bytes and are
// refused.
constexpr qsizetype kMaxNameBytes = 255;

// Covers both control ranges and DEL: 0x1F, 0x7F and 0x9F match, 0x20 and 0xA0 do not.
bool isControl(QChar c) { return c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F); }

// The size test keeps a lone "/" from becoming empty.
QString withoutTrailingSlash(const QString& path) {
    QString out = path;
    while (out.size() > 1 && out.endsWith(QLatin1Char('/'))) out.chop(1);
    return out;
}

}  // namespace

bool canBeLocalName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0'));
}

bool canBeDownloadedAs(const QString& name) {
    return canBeLocalName(name) && !name.contains(QLatin1Char('\\')) &&
           std::none_of(name.begin(), name.end(), isControl) && QFile::encodeName(name).size() <= kMaxNameBytes;
}

bool canBeDownloaded(const PathInfo& item) { return hasServiceName(item) && canBeDownloadedAs(item.name()); }

std::shared_ptr<PathInfo> listedRecord(const QString& serverPath) {
    const QString wanted = withoutTrailingSlash(serverPath);
    // Searches the parent folder's listing, ignoring case and trailing slashes, so "/A/b/" finds
    // "/a/B".
    for (const std::shared_ptr<PathInfo>& item :
         TransferApiUtil::sharePathTreeController().GetSubPathList(stringByDeletingSvrLastPathComponent(wanted), false))
        if (item && withoutTrailingSlash(item->path()).compare(wanted, Qt::CaseInsensitive) == 0) return item;
    return nullptr;
}

QString refusedNameOf(const QString& serverPath) {
    if (const std::shared_ptr<PathInfo> record = listedRecord(serverPath))
        if (serverPath != vlmRootName && serverPath != vlmShareRootName && !canBeDownloaded(*record))
            return record->name();
    // Also runs when the record itself passed, since a folder higher in the path may have a name
    // that cannot be saved.
    for (const QString& name : svrPathComponents(serverPath)) {
        if (name == vlmRootName || name == vlmShareRootName) continue;
        // Mapped before the test, because a harmless-looking token may stand for a refused
        // character.
        const QString local = FileNameOfCharacterMapping::shareFileNameMap().mappingLocalName(name);
        if (!canBeDownloadedAs(local)) return local;
    }
    return QString();
}

QString shownName(const QString& name) {
    QString shown = name;
    for (QChar& c : shown)
        if (isControl(c)) c = QChar(0xFFFD);
    return shown;
}

void showNamesCannotBeSaved(const QStringList& names) {
    if (names.isEmpty()) return;
    QStringList shown;
    for (const QString& name : names) shown << shownName(name);
    const QString format = LoadString::GetValueByKey(QStringLiteral("msgNameCannotBeSaved"), QStringLiteral(""));
    // Only the quotes between names are added here: a and b become a", "b.
    VLMMessagebox::InitWithMessage(QStringLiteral(""), stringWithFormat(format, {shown.join(QStringLiteral("\", \""))}),
                                   0);
}

}  // namespace UnsavableNames
