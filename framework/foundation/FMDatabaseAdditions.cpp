#include "FMDatabaseAdditions.h"

#include <sqlite3.h>

namespace {
// The first row of the query, or null when there is none.
std::unique_ptr<FMResultSet> firstRow(FMDatabase& db, const QString& sql, const QVariantList& arguments) {
    auto rs = db.executeQuery(sql, arguments);
    // A failed query and an empty result both end here. Otherwise the set returned already stands
    // on its first row, so callers read columns without calling next() again.
    if (!rs || !rs->next()) return nullptr;
    return rs;
}

// A table name as an SQL string literal: quotes doubled.
QString quotedLiteral(const QString& text) {
    QString escaped = text;
    // For example, it's becomes 'it''s', so a quote inside the name cannot end the literal early.
    escaped.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}
}  // namespace

QString FMDatabase::stringForQuery(const QString& sql, const QVariantList& arguments) {
    auto rs = firstRow(*this, sql, arguments);
    return rs ? rs->stringForColumnIndex(0) : QString();
}

int FMDatabase::intForQuery(const QString& sql, const QVariantList& arguments) {
    auto rs = firstRow(*this, sql, arguments);
    return rs ? rs->intForColumnIndex(0) : 0;
}

long FMDatabase::longForQuery(const QString& sql, const QVariantList& arguments) {
    auto rs = firstRow(*this, sql, arguments);
    return rs ? rs->longForColumnIndex(0) : 0;
}

bool FMDatabase::boolForQuery(const QString& sql, const QVariantList& arguments) {
    auto rs = firstRow(*this, sql, arguments);
    return rs ? rs->boolForColumnIndex(0) : false;
}

double FMDatabase::doubleForQuery(const QString& sql, const QVariantList& arguments) {
    auto rs = firstRow(*this, sql, arguments);
    return rs ? rs->doubleForColumnIndex(0) : 0.0;
}

QByteArray FMDatabase::dataForQuery(const QString& sql, const QVariantList& arguments) {
    auto rs = firstRow(*this, sql, arguments);
    return rs ? rs->dataForColumnIndex(0) : QByteArray();
}

QDateTime FMDatabase::dateForQuery(const QString& sql, const QVariantList& arguments) {
    auto rs = firstRow(*this, sql, arguments);
    return rs ? rs->dateForColumnIndex(0) : QDateTime();
}

// Both sides are lowered, so Users finds users. Views and indexes do not count, as the type must
// be 'table'.
bool FMDatabase::tableExists(const QString& tableName) {
    auto rs = executeQuery(QStringLiteral("select [sql] from sqlite_master where [type] = 'table' and lower(name) = ?"),
                           QVariantList{tableName.toLower()});
    return rs && rs->next();
}

// The descending type puts a table's triggers first, then the table itself, then its indexes.
std::unique_ptr<FMResultSet> FMDatabase::getSchema() {
    return executeQuery(
        QStringLiteral("select type, name, tbl_name, rootpage, sql from sqlite_master "
                       "where type != 'meta' and name not like 'sqlite_%' order by tbl_name, type desc, name"));
}

std::unique_ptr<FMResultSet> FMDatabase::getTableSchema(const QString& tableName) {
    // A pragma takes no bound arguments: the name goes in as a quoted literal.
    return executeQuery(QStringLiteral("pragma table_info(%1)").arg(quotedLiteral(tableName)));
}

bool FMDatabase::columnExists(const QString& columnName, const QString& tableName) {
    const QString wanted = columnName.toLower();
    auto rs = getTableSchema(tableName);
    if (!rs) return false;
    while (rs->next()) {
        if (rs->stringForColumn(QStringLiteral("name")).toLower() == wanted) {
            // Rows may still be unread here, so the set is closed before leaving the loop early.
            rs->close();
            return true;
        }
    }
    return false;
}

uint32_t FMDatabase::userVersion() {
    auto rs = firstRow(*this, QStringLiteral("pragma user_version"), {});
    // A value above 2147483647 is stored as a negative number; the cast turns it back, for example
    // -1 into 4294967295.
    return rs ? static_cast<uint32_t>(rs->longLongIntForColumnIndex(0)) : 0;
}

void FMDatabase::setUserVersion(uint32_t version) {
    // SQLite keeps the value as a signed 32-bit number.
    executeUpdate(QStringLiteral("pragma user_version = %1").arg(static_cast<int32_t>(version)));
}

uint32_t FMDatabase::applicationID() {
    auto rs = firstRow(*this, QStringLiteral("pragma application_id"), {});
    return rs ? static_cast<uint32_t>(rs->longLongIntForColumnIndex(0)) : 0;
}

void FMDatabase::setApplicationID(uint32_t appID) {
    executeUpdate(QStringLiteral("pragma application_id=%1").arg(static_cast<int32_t>(appID)));
}

QString FMDatabase::applicationIDString() {
    const uint32_t appID = applicationID();
    QString text;
    // Takes the highest byte first: 0x41424344 gives "ABCD". An id of 0 gives four null
    // characters, not an empty string.
    for (int shift = 24; shift >= 0; shift -= 8) text.append(QChar(static_cast<char16_t>((appID >> shift) & 0xFF)));
    return text;
}

void FMDatabase::setApplicationIDString(const QString& text) {
    bool latin1 = text.size() == 4;
    // Each character must fit in one byte, or its high bits would spill into its neighbour when
    // packed below. A rejected text leaves the stored id as it was.
    for (QChar c : text) latin1 = latin1 && c.unicode() < 256;
    if (!latin1) {
        logError(QStringLiteral("setApplicationIDString: must be 4 characters (%1)").arg(text));
        return;
    }
    uint32_t appID = 0;
    for (QChar c : text) appID = (appID << 8) | c.unicode();
    setApplicationID(appID);
}

bool FMDatabase::validateSQL(const QString& sql, FMError* error) {
    if (!m_db) {
        if (error) *error = FMError{QStringLiteral("FMDatabase"), SQLITE_MISUSE, QStringLiteral("not open")};
        return false;
    }
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt* pStmt = nullptr;
    // Compiles without running anything. The tail pointer is null, so only the first statement in
    // the text is checked.
    const int rc = sqlite3_prepare_v2(m_db, utf8.constData(), static_cast<int>(utf8.size()), &pStmt, nullptr);
    const bool ok = rc == SQLITE_OK;
    if (!ok && error) *error = lastError();
    // After a failed prepare pStmt is null, and finalizing null does nothing, so one call serves
    // both outcomes.
    sqlite3_finalize(pStmt);
    return ok;
}
