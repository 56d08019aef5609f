#pragma once
// A reply that lists several entries as parallel value lists: every key once
// per entry, entry i taking the i-th value of each key
// (Functions::GetValueArrayByKey). A list shorter than the others reads as
// empty text (or 0) past its end, never past the list.
#include <Functions.h>

#include <QHash>
#include <QString>
#include <QStringList>

class ReplyColumns {
public:
    explicit ReplyColumns(const QString& reply) : m_reply(reply) {}

    // Every value of the key, in order (none when the reply lacks it).
    const QStringList& values(const char* key) {
        const QString name = QString::fromLatin1(key);
        auto it = m_columns.constFind(name);
        if (it == m_columns.constEnd())
            it = m_columns.insert(name, Functions::GetValueArrayByKey(name, m_reply).value_or(QStringList()));
        return *it;
    }
    qsizetype count(const char* key) { return values(key).size(); }
    // The i-th value of the key; "" past the end of its list.
    QString text(const char* key, qsizetype i) {
        const QStringList& list = values(key);
        return i < list.size() ? list.at(i) : QStringLiteral("");
    }
    quint64 unsignedNumber(const char* key, qsizetype i) { return text(key, i).toULongLong(); }
    qint64 signedNumber(const char* key, qsizetype i) { return text(key, i).toLongLong(); }
    double real(const char* key, qsizetype i) { return text(key, i).toDouble(); }

private:
    QString m_reply;
    QHash<QString, QStringList> m_columns;
};
