#include "shell/UnsavableNames.h"

#include <LoadString.h>
#include <PathInfo+ServiceName.h>
#include <StringFormat.h>
#include <VLMMessagebox.h>

#include <QFile>

#include <algorithm>

namespace UnsavableNames {

namespace {

constexpr qsizetype kMaxNameBytes = 255;

bool isControl(QChar c) { return c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F); }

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
    VLMMessagebox::InitWithMessage(QStringLiteral(""), stringWithFormat(format, {shown.join(QStringLiteral("\", \""))}),
                                   0);
}

}  // namespace UnsavableNames
