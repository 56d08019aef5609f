#pragma once
// The rows of one query. The set belongs to the caller; its database keeps a
// weak note of it and closes it when the database closes. The set also closes
// itself when next() answers false.
//
// Columns are read by index or by name; names are matched without regard to
// letter case. An unknown name logs a warning and reads as index -1: numbers
// read 0, strings, data and dates nil. A NULL column reads as nil for strings,
// data and dates (a zero-length blob reads as empty, non-null data).
#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <utility>
#include <vector>

class FMDatabase;
class FMStatement;
struct sqlite3_stmt;

class FMResultSet {
public:
    ~FMResultSet();
    FMResultSet(const FMResultSet&) = delete;
    FMResultSet& operator=(const FMResultSet&) = delete;

    // Steps to the next row; false at the end or on an error (the set is then
    // closed).
    bool next();
    // Whether the last step gave a row.
    bool hasAnotherRow() const;
    void close();
    bool isClosed() const { return !m_statement; }

    int columnCount() const;
    // The index for the name, or -1 (with a warning) when there is none.
    int columnIndexForName(const QString& columnName);
    QString columnNameForIndex(int columnIdx) const;
    // Whether the column's name is exactly the given one (no text is made:
    // a reader that checks a result's layout on every row).
    bool columnNameIs(int columnIdx, QLatin1StringView name) const;

    int intForColumn(const QString& columnName);
    int intForColumnIndex(int columnIdx) const;
    long longForColumn(const QString& columnName);
    long longForColumnIndex(int columnIdx) const;
    long long longLongIntForColumn(const QString& columnName);
    long long longLongIntForColumnIndex(int columnIdx) const;
    unsigned long long unsignedLongLongIntForColumn(const QString& columnName);
    unsigned long long unsignedLongLongIntForColumnIndex(int columnIdx) const;
    bool boolForColumn(const QString& columnName);
    bool boolForColumnIndex(int columnIdx) const;
    double doubleForColumn(const QString& columnName);
    double doubleForColumnIndex(int columnIdx) const;
    QString stringForColumn(const QString& columnName);
    QString stringForColumnIndex(int columnIdx) const;
    QDateTime dateForColumn(const QString& columnName);
    QDateTime dateForColumnIndex(int columnIdx) const;
    QByteArray dataForColumn(const QString& columnName);
    QByteArray dataForColumnIndex(int columnIdx) const;
    // The blob without a copy: valid until the next step or close.
    QByteArray dataNoCopyForColumn(const QString& columnName);
    QByteArray dataNoCopyForColumnIndex(int columnIdx) const;
    // The text as NUL-terminated UTF-8 owned by SQLite (valid until the next
    // step or close); null for NULL.
    const unsigned char* UTF8StringForColumnName(const QString& columnName);
    const unsigned char* UTF8StringForColumnIndex(int columnIdx) const;
    // The value as stored: qlonglong, double, QString, QByteArray, or an
    // invalid QVariant for NULL.
    QVariant objectForColumnName(const QString& columnName);
    QVariant objectForColumnIndex(int columnIdx) const;
    bool columnIsNull(const QString& columnName);
    bool columnIndexIsNull(int columnIdx) const;

    QVariant operator[](const QString& columnName) { return objectForColumnName(columnName); }
    QVariant operator[](int columnIdx) const { return objectForColumnIndex(columnIdx); }

    // Column name to value for the current row (empty when closed).
    QVariantMap resultDictionary() const;

    QString query() const { return m_query; }
    FMDatabase* parentDB() const { return m_parentDB; }
    const std::shared_ptr<FMStatement>& statement() const { return m_statement; }

private:
    friend class FMDatabase;
    FMResultSet(const std::shared_ptr<FMStatement>& statement, FMDatabase* parentDB);
    sqlite3_stmt* handle() const;
    bool validIndex(int columnIdx) const;
    // columnIndexForName for the getters by name: the search of the callers'
    // spellings is inlined into them, the rest is lookUpColumnName.
    int indexForName(const QString& columnName);
    int lookUpColumnName(const QString& columnName);
    // The statement when the index is a column of it, else null.
    sqlite3_stmt* handleForColumn(int columnIdx) const;

    FMDatabase* m_parentDB = nullptr;
    std::shared_ptr<FMStatement> m_statement;
    QString m_query;
    QHash<QString, int> m_columnNameToIndexMap;  // lower-cased names
    static constexpr size_t kLookupCacheSize = 32;
    std::vector<std::pair<QString, int>> m_lookupCache;  // names as the callers spell them
    size_t m_lookupNext = 0;
    bool m_columnNamesSetup = false;
    int m_lastStep = 0;
    int m_columnCount = 0;
};
