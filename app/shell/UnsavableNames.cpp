#include "shell/UnsavableNames.h"

#include <LoadString.h>
#include <StringFormat.h>
#include <VLMMessagebox.h>

namespace UnsavableNames {

bool canBeLocalName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0'));
}

QString shownName(const QString& name) {
    QString shown = name;
    for (QChar& c : shown)
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F)) c = QChar(0xFFFD);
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
