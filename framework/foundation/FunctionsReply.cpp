// The parsers of the service's reply text: lines such as "<P>KEY=VALUE</P>".
// Every search starts where the previous one ended, so each parser reads a
// reply once from front to back.
#include "Functions.h"

#include <cstring>

namespace {

const QString kEndTag = QStringLiteral("</p>");

QString valueBetween(const QString& text, qsizetype start, qsizetype end) {
    QString value = text.mid(start, end - start);
    if (value.isNull()) value = QStringLiteral("");
    return value;
}

const char* const kListingKeys[] = {
    "RETURN_OBJID",         "RETURN_OBJNAME",         "RETURN_OBJPATH",    "RETURN_OBJTYPE",    "RETURN_OBJSIZE",
    "RETURN_SUBFILESCOUNT", "RETURN_SUBFOLDERSCOUNT", "RETURN_MODIFYTIME", "RETURN_CREATETIME", "RETURN_SHAREID",
    "RETURN_PERMISSIONID",  "RETURN_OBJSTATUS",       "RETURN_MD5CODE",    "RETURN_CREATEID",
};

}  // namespace

QString Functions::GetValueByKey(const QString& key, const QString& stringResource) {
    if (key.isNull() || stringResource.isNull()) return QString();
    const QString needle = key + QLatin1Char('=');
    const qsizetype found = stringResource.indexOf(needle, 0, Qt::CaseSensitive);
    if (found < 0) return QString();
    const qsizetype start = found + needle.size();
    const qsizetype end = stringResource.indexOf(kEndTag, start, Qt::CaseInsensitive);
    if (end < 0) return QString();
    return valueBetween(stringResource, start, end);
}

std::optional<QStringList> Functions::GetValueArrayByKey(const QString& key, const QString& stringResource) {
    if (key.isNull() || stringResource.isNull()) return std::nullopt;
    const QString needle = key + QLatin1Char('=');
    qsizetype found = stringResource.indexOf(needle, 0, Qt::CaseInsensitive);
    if (found < 0) return std::nullopt;
    QStringList values;
    while (found >= 0) {
        const qsizetype start = found + needle.size();
        const qsizetype end = stringResource.indexOf(kEndTag, start, Qt::CaseInsensitive);
        if (end < 0) break;
        values.append(valueBetween(stringResource, start, end));
        found = stringResource.indexOf(needle, end, Qt::CaseInsensitive);
    }
    return values;
}

qsizetype Functions::FindValueByKey(const QString& key, const QString& stringResource, qsizetype from,
                                    QStringList& array) {
    if (key.isNull() || stringResource.isNull() || from < 0) return -1;
    const QString needle = key + QLatin1Char('=');
    const qsizetype found = stringResource.indexOf(needle, from, Qt::CaseInsensitive);
    if (found < 0) return -1;
    const qsizetype start = found + needle.size();
    const qsizetype end = stringResource.indexOf(kEndTag, start, Qt::CaseInsensitive);
    if (end < 0) return -1;
    array.append(valueBetween(stringResource, start, end));
    return end;
}

std::optional<QStringList> Functions::GetValueArrayByKeyEx(const QString& stringResource) {
    if (stringResource.isNull()) return std::nullopt;
    const qsizetype status = stringResource.indexOf(QStringLiteral("RETURN_STATUS="), 0, Qt::CaseSensitive);
    if (status < 0) return std::nullopt;
    qsizetype from = stringResource.indexOf(kEndTag, status, Qt::CaseInsensitive);
    if (from < 0) return std::nullopt;
    QStringList values;
    for (;;) {
        for (const char* key : kListingKeys) {
            from = FindValueByKey(QLatin1String(key), stringResource, from, values);
            if (from < 0) return values;
        }
    }
}

QString Functions::GetDownloadValueByKey(const QByteArray& key, const QByteArray& text, quint64* outPosition) {
    if (key.isNull() || text.isNull()) return QString();
    const char* base = text.constData();
    const char* found = std::strstr(base, key.constData());
    if (!found) return QString();
    const char* open = std::strchr(found + key.size(), '"');
    if (!open) return QString();
    const char* close = std::strchr(open + 1, '"');
    if (!close) return QString();
    if (outPosition) *outPosition = static_cast<quint64>(close - base) + 2;
    QString value = QString::fromUtf8(open + 1, close - open - 1);
    if (value.isNull()) value = QStringLiteral("");
    return value;
}
