/*
 * Steps through the rows of a prepared SQLite statement and converts the current row's columns to
 * Qt values. FMDatabase builds the set; next() moves it from row to row, and the getters read
 * whatever row the last step left. A read by name first turns the name into an index through
 * indexForName(), then follows the same path as a read by index, where validIndex() refuses
 * unknown columns and closed sets. The set shares its statement and holds a plain pointer to its
 * database; close() gives up both, after which reads answer 0 or null values.
 */
#include "FMResultSet.h"

#include "FMDatabase.h"

#include <sqlite3.h>

#include <cstring>

// The statement object must not be null, because its query is read here; its SQLite handle may be,
// and then the column count is 0 and validIndex() refuses all indexes. The count is taken once, so
// the bounds check on each read needs no call into SQLite.
FMResultSet::FMResultSet(const std::shared_ptr<FMStatement>& statement, FMDatabase* parentDB)
    : m_parentDB(parentDB),
      m_statement(statement),
      m_query(statement->query()),
      m_columnCount(statement->statement() ? sqlite3_column_count(statement->statement()) : 0) {}

FMResultSet::~FMResultSet() { close(); }

// Null once close() has dropped the statement, which is how next() and the readers notice a closed
// set.
inline sqlite3_stmt* FMResultSet::handle() const { return m_statement ? m_statement->statement() : nullptr; }

// May be called repeatedly: both pointers are cleared on the first call, so the destructor does
// nothing more after next() or the caller has closed the set.
void FMResultSet::close() {
    if (m_statement) {
        // The arrow call is the statement's own reset; the dot call below drops this set's share
        // of it. The order matters, since the pointer is null after the second.
        m_statement->reset();
        m_statement.reset();  // an uncached statement is finalised here
    }
    if (m_parentDB) {
        // The database is told before the pointer is cleared, so it hears of the closing once.
        m_parentDB->resultSetDidClose(this);
        m_parentDB = nullptr;
    }
}

// Must be called before the first read, as a new set stands before its first row. SQLITE_ROW is
// the one result that keeps the set open: the normal end, SQLITE_DONE, closes it silently, and
// other codes are logged first if the database wants errors logged.
bool FMResultSet::next() {
    sqlite3_stmt* stmt = handle();
    if (!stmt) return false;
    const int rc = sqlite3_step(stmt);
    // Kept for hasAnotherRow(), which compares it with SQLITE_ROW.
    m_lastStep = rc;
    if (rc == SQLITE_ROW) return true;

    const bool logs = !m_parentDB || m_parentDB->logsErrors();
    if (logs && rc != SQLITE_DONE) {
        sqlite3* db = sqlite3_db_handle(stmt);
        // The message belongs to the connection and describes its latest failure, so it is copied
        // before close() makes further calls on the statement.
        const QString text = QString::fromUtf8(sqlite3_errmsg(db));
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
            FMDatabase::logMessage(QStringLiteral("%1:%2 Database busy (%3)")
                                       .arg(QLatin1String(__func__))
                                       .arg(__LINE__)
                                       .arg(m_parentDB ? m_parentDB->databasePath() : QString()));
            FMDatabase::logMessage(QStringLiteral("Database busy"));
        } else if (rc == SQLITE_ERROR || rc == SQLITE_MISUSE) {
            FMDatabase::logMessage(QStringLiteral("Error calling sqlite3_step (%1: %2) rs").arg(rc).arg(text));
        } else {
            FMDatabase::logMessage(QStringLiteral("Unknown error calling sqlite3_step (%1: %2) rs").arg(rc).arg(text));
        }
    }
    // Closing comes after the logging, which still needs the statement and the parent's path.
    close();
    return false;
}

// Tells about the step already made and does not look ahead: on the last row it still answers
// true, and the following next() answers false.
bool FMResultSet::hasAnotherRow() const { return m_statement && m_lastStep == SQLITE_ROW; }

int FMResultSet::columnCount() const { return m_statement ? m_columnCount : 0; }

inline int FMResultSet::indexForName(const QString& columnName) {
    // Callers ask for the same few names on every row, spelled the same way:
    // a short list of their spellings is searched before the lower-cased map.
    // They also read the columns in the same order, so the search starts
    // after the last hit.
    const size_t cached = m_lookupCache.size();
    // The search is circular. With 3 cached names and the last hit at index 1, it tries 2, 0, 1;
    // names read in the same order are therefore found at the first try.
    for (size_t n = 0; n < cached; ++n) {
        size_t at = m_lookupNext + n;
        if (at >= cached) at -= cached;
        const auto& [name, index] = m_lookupCache[at];
        // Sizes are compared first, then the data pointers: a caller that passes the same shared
        // QString matches without its characters being compared.
        if (name.size() == columnName.size() && (name.constData() == columnName.constData() || name == columnName)) {
            m_lookupNext = at + 1 < cached ? at + 1 : 0;
            return index;
        }
    }
    return lookUpColumnName(columnName);
}

int FMResultSet::columnIndexForName(const QString& columnName) { return indexForName(columnName); }

// The slow path, reached when a spelling is not in the short list. The map is filled once from all
// columns; if two columns have the same lower-cased name the later index replaces the earlier, so
// "id" at 0 and "ID" at 2 both read column 2.
int FMResultSet::lookUpColumnName(const QString& columnName) {
    if (!m_columnNamesSetup) {
        const int count = columnCount();
        for (int i = 0; i < count; ++i)
            m_columnNameToIndexMap.insert(QString::fromUtf8(sqlite3_column_name(handle(), i)).toLower(), i);
        // Stays false when there were no columns to read, as on a closed set, so an empty map is
        // not taken for a finished one.
        m_columnNamesSetup = count > 0;
    }
    auto it = m_columnNameToIndexMap.constFind(columnName.toLower());
    if (it != m_columnNameToIndexMap.cend()) {
        // A full list stops growing; further spellings are still answered by the map. Failed names
        // are not stored, so each such lookup warns again.
        if (m_lookupCache.size() < kLookupCacheSize) m_lookupCache.emplace_back(columnName, *it);
        return *it;
    }
    FMDatabase::logMessage(QStringLiteral("Warning: I could not find the column named '%1'.").arg(columnName));
    return -1;
}

QString FMResultSet::columnNameForIndex(int columnIdx) const {
    if (!validIndex(columnIdx)) return QString();
    return QString::fromUtf8(sqlite3_column_name(handle(), columnIdx));
}

// Exact bytes are compared, so letter case counts here, unlike in lookups by name.
bool FMResultSet::columnNameIs(int columnIdx, QLatin1StringView name) const {
    if (!validIndex(columnIdx)) return false;
    const char* own = sqlite3_column_name(handle(), columnIdx);
    return own && qstrlen(own) == size_t(name.size()) && std::memcmp(own, name.data(), size_t(name.size())) == 0;
}

inline bool FMResultSet::validIndex(int columnIdx) const {
    return m_statement && columnIdx >= 0 && columnIdx < m_columnCount;
}

// An index out of range and a closed set count as null too, so the date, data and text getters
// need just this one test before using the handle.
bool FMResultSet::columnIndexIsNull(int columnIdx) const {
    return !validIndex(columnIdx) || sqlite3_column_type(handle(), columnIdx) == SQLITE_NULL;
}

bool FMResultSet::columnIsNull(const QString& columnName) { return columnIndexIsNull(indexForName(columnName)); }

// The readers shared by the getters by index and by name, inlined into both
// so that a read by name costs one call. A null statement reads as 0 or nil.
namespace {
// SQLite hands back the low 32 bits of a wider integer: 4294967297 reads as 1. Columns that may
// exceed an int need int64At.
inline int intAt(sqlite3_stmt* stmt, int columnIdx) { return stmt ? sqlite3_column_int(stmt, columnIdx) : 0; }

inline long long int64At(sqlite3_stmt* stmt, int columnIdx) { return stmt ? sqlite3_column_int64(stmt, columnIdx) : 0; }

inline double doubleAt(sqlite3_stmt* stmt, int columnIdx) {
    return stmt ? sqlite3_column_double(stmt, columnIdx) : 0.0;
}

inline QString stringAt(sqlite3_stmt* stmt, int columnIdx) {
    if (!stmt) return QString();
    // SQLite answers a null pointer for NULL.
    const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, columnIdx));
    if (!text) return QString();
    // Asked after sqlite3_column_text, which may convert the value: the size is then that of the
    // UTF-8 text. Passing it on keeps text with embedded NUL characters whole.
    const int size = sqlite3_column_bytes(stmt, columnIdx);
    if (size == 0) return QString(QLatin1String(""));  // empty, not nil
    return QString::fromUtf8(text, size);
}
}  // namespace

// Turns a bad index, including the -1 of an unknown name, into a null statement, which the readers
// above answer with 0 or a null string.
inline sqlite3_stmt* FMResultSet::handleForColumn(int columnIdx) const {
    return validIndex(columnIdx) ? handle() : nullptr;
}

int FMResultSet::intForColumnIndex(int columnIdx) const { return intAt(handleForColumn(columnIdx), columnIdx); }

long FMResultSet::longForColumnIndex(int columnIdx) const {
    return static_cast<long>(int64At(handleForColumn(columnIdx), columnIdx));
}

long long FMResultSet::longLongIntForColumnIndex(int columnIdx) const {
    return int64At(handleForColumn(columnIdx), columnIdx);
}

unsigned long long FMResultSet::unsignedLongLongIntForColumnIndex(int columnIdx) const {
    // SQLite integers are signed, so the bits are reinterpreted: a stored -1 reads as
    // 18446744073709551615.
    return static_cast<unsigned long long>(int64At(handleForColumn(columnIdx), columnIdx));
}

bool FMResultSet::boolForColumnIndex(int columnIdx) const { return intAt(handleForColumn(columnIdx), columnIdx) != 0; }

double FMResultSet::doubleForColumnIndex(int columnIdx) const {
    return doubleAt(handleForColumn(columnIdx), columnIdx);
}

QString FMResultSet::stringForColumnIndex(int columnIdx) const {
    return stringAt(handleForColumn(columnIdx), columnIdx);
}

QDateTime FMResultSet::dateForColumnIndex(int columnIdx) const {
    if (columnIndexIsNull(columnIdx)) return QDateTime();
    // The database's formatter, when set, decides how the text is read; otherwise the column is a
    // number of seconds since 1970, fractions included: 1.5 becomes 1500 ms. That choice needs the
    // parent, so it must be made while the set is open.
    if (m_parentDB && m_parentDB->hasDateFormatter())
        return m_parentDB->dateFromString(stringForColumnIndex(columnIdx));
    const double seconds = doubleForColumnIndex(columnIdx);
    return QDateTime::fromMSecsSinceEpoch(qRound64(seconds * 1000.0));
}

QByteArray FMResultSet::dataForColumnIndex(int columnIdx) const {
    if (columnIndexIsNull(columnIdx)) return QByteArray();
    sqlite3_stmt* stmt = handle();
    const void* bytes = sqlite3_column_blob(stmt, columnIdx);
    const int size = sqlite3_column_bytes(stmt, columnIdx);
    // SQLite may answer a null pointer for a zero-length blob; real NULL values have already
    // returned above.
    if (!bytes || size == 0) return QByteArray("", 0);  // empty, not nil
    return QByteArray(static_cast<const char*>(bytes), size);
}

QByteArray FMResultSet::dataNoCopyForColumnIndex(int columnIdx) const {
    if (columnIndexIsNull(columnIdx)) return QByteArray();
    sqlite3_stmt* stmt = handle();
    const void* bytes = sqlite3_column_blob(stmt, columnIdx);
    const int size = sqlite3_column_bytes(stmt, columnIdx);
    if (!bytes || size == 0) return QByteArray("", 0);
    // The array points into SQLite's memory. Copies of the QByteArray share that pointer, so bytes
    // to be kept past the row need dataForColumnIndex().
    return QByteArray::fromRawData(static_cast<const char*>(bytes), size);
}

const unsigned char* FMResultSet::UTF8StringForColumnIndex(int columnIdx) const {
    if (columnIndexIsNull(columnIdx)) return nullptr;
    return sqlite3_column_text(handle(), columnIdx);
}

QVariant FMResultSet::objectForColumnIndex(int columnIdx) const {
    if (!validIndex(columnIdx)) return QVariant();
    // The type is asked before the value is read, because a conversion made by a read can change
    // what SQLite reports.
    switch (sqlite3_column_type(handle(), columnIdx)) {
        case SQLITE_INTEGER:
            return QVariant(static_cast<qlonglong>(longLongIntForColumnIndex(columnIdx)));
        case SQLITE_FLOAT:
            return QVariant(doubleForColumnIndex(columnIdx));
        case SQLITE_BLOB:
            return QVariant(dataForColumnIndex(columnIdx));
        case SQLITE_TEXT:
            return QVariant(stringForColumnIndex(columnIdx));
        default:
            return QVariant();
    }
}

int FMResultSet::intForColumn(const QString& columnName) {
    const int columnIdx = indexForName(columnName);
    return intAt(handleForColumn(columnIdx), columnIdx);
}

long FMResultSet::longForColumn(const QString& columnName) {
    const int columnIdx = indexForName(columnName);
    return static_cast<long>(int64At(handleForColumn(columnIdx), columnIdx));
}

long long FMResultSet::longLongIntForColumn(const QString& columnName) {
    const int columnIdx = indexForName(columnName);
    return int64At(handleForColumn(columnIdx), columnIdx);
}

unsigned long long FMResultSet::unsignedLongLongIntForColumn(const QString& columnName) {
    const int columnIdx = indexForName(columnName);
    return static_cast<unsigned long long>(int64At(handleForColumn(columnIdx), columnIdx));
}

bool FMResultSet::boolForColumn(const QString& columnName) {
    const int columnIdx = indexForName(columnName);
    return intAt(handleForColumn(columnIdx), columnIdx) != 0;
}

double FMResultSet::doubleForColumn(const QString& columnName) {
    const int columnIdx = indexForName(columnName);
    return doubleAt(handleForColumn(columnIdx), columnIdx);
}

QString FMResultSet::stringForColumn(const QString& columnName) {
    const int columnIdx = indexForName(columnName);
    return stringAt(handleForColumn(columnIdx), columnIdx);
}

QDateTime FMResultSet::dateForColumn(const QString& columnName) { return dateForColumnIndex(indexForName(columnName)); }

QByteArray FMResultSet::dataForColumn(const QString& columnName) {
    return dataForColumnIndex(indexForName(columnName));
}

QByteArray FMResultSet::dataNoCopyForColumn(const QString& columnName) {
    return dataNoCopyForColumnIndex(indexForName(columnName));
}

const unsigned char* FMResultSet::UTF8StringForColumnName(const QString& columnName) {
    return UTF8StringForColumnIndex(indexForName(columnName));
}

QVariant FMResultSet::objectForColumnName(const QString& columnName) {
    return objectForColumnIndex(indexForName(columnName));
}

QVariantMap FMResultSet::resultDictionary() const {
    QVariantMap dictionary;
    const int count = columnCount();
    // The map is sorted by name and keeps the column's own letter case as key. NULL columns stay
    // in it with an invalid QVariant; of two columns with the same name the later value remains.
    for (int i = 0; i < count; ++i) dictionary.insert(columnNameForIndex(i), objectForColumnIndex(i));
    return dictionary;
}
