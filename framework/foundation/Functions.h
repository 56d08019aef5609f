#pragma once
// Stateless utilities of the framework: server dates, size texts, name and
// e-mail checks, file comparisons, device identifier, login items, opening the
// service's pages, and the parsers of the service's reply text.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

class Functions {
public:
    Functions() = delete;

    // ---- Reply parsers (FunctionsReply.cpp) ----
    // A reply is lines such as "<P>RETURN_STATUS=0</P>".
    // The first value of KEY (searched with case anywhere), up to the next
    // "</p>" (searched without case); null when absent.
    static QString GetValueByKey(const QString& key, const QString& stringResource);
    // Every value of KEY in order (searched without case); nullopt when the key
    // does not occur at all.
    static std::optional<QStringList> GetValueArrayByKey(const QString& key, const QString& stringResource);
    // Folder listings: 14 values per listed item, in their fixed key order;
    // nullopt without a status line.
    static std::optional<QStringList> GetValueArrayByKeyEx(const QString& stringResource);
    // Finds KEY= from 'from' on (without case), appends the value to 'array' and
    // returns where the next search starts; -1 when the key or the end tag is missing.
    static qsizetype FindValueByKey(const QString& key, const QString& stringResource, qsizetype from,
                                    QStringList& array);
    // The same search as GetValueByKey over raw bytes (the download stream's
    // header); outPosition receives the offset just after the value's end tag.
    static QString GetDownloadValueByKey(const QByteArray& key, const QByteArray& text, quint64* outPosition);
};
