/*
 * Wraps one SQLite connection: opening, binding Qt values, running statements, transactions, save
 * points and SQL functions. Queries and updates claim the connection in beginStatement, get a
 * bound statement from prepareAndBind and give the connection back with endStatement. An update is
 * stepped at once, while a query returns a result set that is registered here so that close can
 * end it. Statements can be kept in a cache by their SQL text. The error getters read SQLite's
 * latest state, so callers save the codes before running anything else on the connection.
 */
#include "FMDatabase.h"

#include "FoundationLog.h"

#include <QFile>
#include <QTimeZone>
#include <QtGlobal>

#include <sqlite3.h>

#include <cerrno>
#include <cstdlib>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// ---------------------------------------------------------------------------
// FMDateFormatter

QString FMDateFormatter::stringFromDate(const QDateTime& date) const {
    if (isNull() || !date.isValid()) return QString();
    // The fixed locale keeps month and day names the same whatever language the user has set, so
    // stored text can be read back on another system.
    return QLocale(QStringLiteral("en_US")).toString(date.toUTC(), m_format);
}

QDateTime FMDateFormatter::dateFromString(const QString& text) const {
    if (isNull() || text.isNull()) return QDateTime();
    // The parser reads the fields as local time, which has no such hour when
    // the clocks go forward; only the fields are taken, as GMT.
    const QDateTime parsed = QLocale(QStringLiteral("en_US")).toDateTime(text, m_format);
    const QDate day = parsed.date();
    const QTime time = parsed.time();
    if (!day.isValid() || !time.isValid()) return QDateTime();
    // The fields are taken as GMT and the result is given in local time: text saying 12:00 comes
    // back as 14:00 in a zone two hours ahead.
    return QDateTime(day, time, QTimeZone::utc()).toLocalTime();
}

// ---------------------------------------------------------------------------
// FMStatement

FMStatement::FMStatement(sqlite3_stmt* statement, const QString& query) : m_statement(statement), m_query(query) {}

FMStatement::~FMStatement() { close(); }

// May be called repeatedly, as the pointer is cleared after finalising and later calls return
// SQLITE_OK. A cached statement can be shared with a result set, and whichever side closes it
// first leaves nothing for the other to finalise. The code returned by sqlite3_finalize is that of
// the last failed step, not a failure to finalise.
int FMStatement::close() {
    int rc = SQLITE_OK;
    if (m_statement) {
        rc = sqlite3_finalize(m_statement);
        m_statement = nullptr;
    }
    m_inUse = false;
    return rc;
}

// Makes the statement ready to run again and free for the cache to hand out. sqlite3_reset keeps
// the bound values, so the next user has to bind all parameters anew; prepareAndBind enforces this
// by its count check.
int FMStatement::reset() {
    int rc = SQLITE_OK;
    if (m_statement) {
        rc = sqlite3_reset(m_statement);
    }
    m_inUse = false;
    return rc;
}

// ---------------------------------------------------------------------------
// FMDatabase: life

namespace {
// One counter for the whole process, so nested save points never share a name.
std::atomic<long> g_savePointIndex{0};

QString errorText(sqlite3* db) { return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("not open"); }
}  // namespace

FMDatabase::FMDatabase(const QString& path) : m_databasePath(path) {
    // The layer relies on a thread-safe SQLite build.
    Q_ASSERT_X(sqlite3_threadsafe(), "FMDatabase", "SQLite is not thread-safe");
}

FMDatabase::~FMDatabase() { close(); }

std::unique_ptr<FMDatabase> FMDatabase::databaseWithPath(const QString& path) {
    return std::make_unique<FMDatabase>(path);
}

void FMDatabase::logMessage(const QString& message) { qCWarning(lcFoundation).noquote() << message; }

void FMDatabase::logError(const QString& message) const {
    if (m_logsErrors) logMessage(message);
}

QString FMDatabase::description() const {
    return QStringLiteral("<FMDatabase: 0x%1>").arg(reinterpret_cast<quintptr>(this), 0, 16);
}

bool FMDatabase::open() { return openHandle(0, false); }

bool FMDatabase::openWithFlags(int flags) { return openHandle(flags, true); }

bool FMDatabase::openHandle(int flags, bool useFlags) {
    // An open connection is kept as it is, and flags passed in a second call have no effect.
    if (m_db) return true;
    // A null path opens a private database in memory, which is gone once the connection closes.
    const QByteArray path = m_databasePath.isNull() ? QByteArray(":memory:") : QFile::encodeName(m_databasePath);
    sqlite3* db = nullptr;
    const int err =
        useFlags ? sqlite3_open_v2(path.constData(), &db, flags, nullptr) : sqlite3_open(path.constData(), &db);
    if (err != SQLITE_OK) {
        logError(QStringLiteral("error opening!: %1").arg(err));
        // The low byte is the primary code: SQLITE_CANTOPEN_ISDIR, 526, becomes SQLITE_CANTOPEN,
        // 14. The details below have to be read before sqlite3_close, since they live in the
        // handle. The three members answer the error getters while the object is closed.
        m_openErrorCode = err & 0xff;
        m_openExtendedErrorCode = db ? sqlite3_extended_errcode(db) : err;
        m_openSystemErrno = db ? sqlite3_system_errno(db) : 0;
        // The failed handle is released so that the object stays closed.
        sqlite3_close(db);
        return false;
    }
    m_openErrorCode = m_openExtendedErrorCode = m_openSystemErrno = 0;
    m_db = db;
    applyBusyTimeout();
    return true;
}

void FMDatabase::applyBusyTimeout() {
    // SQLite counts in milliseconds, so 2.5 seconds become 2500. A new connection has no busy
    // handler, so a timeout of 0 needs no call here.
    if (m_db && m_busyTimeout > 0) sqlite3_busy_timeout(m_db, static_cast<int>(m_busyTimeout * 1000));
}

// Statements have to go before the connection, because sqlite3_close answers SQLITE_BUSY while one
// is left. The cached ones are finalised first, then the open result sets are closed. Returns true
// even when SQLite had to postpone the release.
bool FMDatabase::close() {
    clearCachedStatements();
    closeOpenResultSets();
    if (!m_db) return true;

    bool triedFinalizingOpenStatements = false;
    bool retry;
    int rc;
    do {
        retry = false;
        rc = sqlite3_close(m_db);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
            // Leftover statements are finalised in one pass only. If at least one was found the
            // close is tried again; a second busy answer leaves retry false and ends the loop.
            if (!triedFinalizingOpenStatements) {
                triedFinalizingOpenStatements = true;
                // Asking for the first statement each time is deliberate: the one just finalised
                // can no longer serve as the starting point for the next.
                while (sqlite3_stmt* stmt = sqlite3_next_stmt(m_db, nullptr)) {
                    logMessage(QStringLiteral("Closing leaked statement"));
                    sqlite3_finalize(stmt);
                    retry = true;
                }
            }
        } else if (rc != SQLITE_OK) {
            logError(QStringLiteral("error closing!: %1").arg(rc));
        }
    } while (retry);
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        // Something outside our statements still holds the connection; it is
        // released as soon as that is done.
        logError(QStringLiteral("error closing!: %1").arg(rc));
        // Unlike sqlite3_close, this call accepts a busy connection and lets SQLite free it when
        // the last user is finished. The handle must not be used afterwards, hence the null below.
        sqlite3_close_v2(m_db);
    }
    m_db = nullptr;
    m_inTransaction = false;
    return true;
}

bool FMDatabase::goodConnection() {
    if (!m_db) return false;
    // No row is asked for; getting a result set at all is the answer.
    auto rs = executeQuery(QStringLiteral("select name from sqlite_master where type='table'"));
    if (rs) {
        rs->close();
        return true;
    }
    return false;
}

void FMDatabase::setShouldCacheStatements(bool value) {
    m_shouldCacheStatements = value;
    // Closes the cached statements that open result sets are using as well, so finish reading
    // before switching the cache off.
    if (!value) clearCachedStatements();
}

void FMDatabase::setRetryTimeout(double seconds) {
    m_busyTimeout = seconds;
    // On an open connection 0 has to be passed on, because it removes a busy handler set earlier.
    // Negative values are treated as 0.
    if (m_db) sqlite3_busy_timeout(m_db, seconds > 0 ? static_cast<int>(seconds * 1000) : 0);
}

void FMDatabase::setBusyRetryTimeout(int value) {
    Q_UNUSED(value);
    logMessage(QStringLiteral("FMDB: setBusyRetryTimeout does nothing, please use setRetryTimeout:"));
}

int FMDatabase::busyRetryTimeout() {
    logMessage(QStringLiteral("FMDB: busyRetryTimeout no longer works, please use retryTimeout"));
    return -1;
}

// ---------------------------------------------------------------------------
// Result sets and cached statements

void FMDatabase::closeOpenResultSets() {
    std::unordered_set<FMResultSet*> sets;
    {
        std::lock_guard<std::mutex> lock(m_openResultSetsLock);
        // The set is swapped out under the lock and the closing is done after its release.
        // resultSetDidClose takes the same lock, which is not recursive, and erasing from the set
        // would disturb the loop below.
        sets.swap(m_openResultSets);
    }
    for (FMResultSet* rs : sets) {
        rs->m_parentDB = nullptr;  // already removed from the list
        rs->close();
    }
}

bool FMDatabase::hasOpenResultSets() const {
    std::lock_guard<std::mutex> lock(m_openResultSetsLock);
    return !m_openResultSets.empty();
}

// Erasing a pointer that is not in the set does nothing, so a late or repeated report does no
// harm.
void FMDatabase::resultSetDidClose(FMResultSet* resultSet) {
    std::lock_guard<std::mutex> lock(m_openResultSetsLock);
    m_openResultSets.erase(resultSet);
}

void FMDatabase::clearCachedStatements() {
    // The statements are closed explicitly because a result set may still share one; dropping the
    // list's pointers alone would leave it alive and hold up sqlite3_close.
    for (auto& list : m_cachedStatements)
        for (auto& statement : list) statement->close();
    m_cachedStatements.clear();
    m_lastCachedStatement.reset();
}

// A statement returned from here is also the one in m_lastCachedStatement, on both paths.
// executeQueryImpl depends on that to get the shared pointer that belongs to the raw one.
FMStatement* FMDatabase::cachedStatementForQuery(const QString& sql) {
    // Loops run one statement over and over: try the last one first.
    // The caller usually passes the very text the statement was made from.
    if (FMStatement* last = m_lastCachedStatement.get(); last && !last->inUse()) {
        const QString& query = last->query();
        if (query.size() == sql.size() && (query.constData() == sql.constData() || query == sql)) return last;
    }
    // One text can have several statements. While a result set is reading from the first, a nested
    // run of the same query finds it in use, gets null here and has a second one prepared, which
    // then joins the list.
    auto it = m_cachedStatements.find(sql);
    if (it == m_cachedStatements.end()) return nullptr;
    for (const auto& statement : *it) {
        if (!statement->inUse()) {
            m_lastCachedStatement = statement;
            return statement.get();
        }
    }
    return nullptr;
}

void FMDatabase::setCachedStatement(const std::shared_ptr<FMStatement>& statement, const QString& sql) {
    // Creates the list when the text is new. The statement also becomes the last one used, so an
    // immediate repeat takes the short path in cachedStatementForQuery.
    QList<std::shared_ptr<FMStatement>>& list = m_cachedStatements[sql];
    if (!list.contains(statement)) list.append(statement);
    m_lastCachedStatement = statement;
}

// ---------------------------------------------------------------------------
// Errors and state

QString FMDatabase::lastErrorMessage() const { return errorText(m_db); }

namespace {

// The errors of a read that SQLite's unix layer answers as damage of the
// file (SQLITE_IOERR_CORRUPTFS).
bool isReadErrorTakenForDamage(int error) { return error == EIO || error == ENXIO || error == ERANGE; }

// A file that is not open has no method table, and a file layer that does not know the request
// answers with something other than SQLITE_OK. Both cases count as no error.
int lastErrnoOf(sqlite3_file* file) {
    int error = 0;
    if (file && file->pMethods && file->pMethods->xFileControl(file, SQLITE_FCNTL_LAST_ERRNO, &error) != SQLITE_OK)
        error = 0;
    return error;
}

// The file's read error that SQLite took for damage, 0 for none.
int readErrorOf(sqlite3* db) {
    // The main file is asked first and the journal second, as either may be the one whose read
    // failed.
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK) {
        const int error = lastErrnoOf(file);
        if (isReadErrorTakenForDamage(error)) return error;
    }
    sqlite3_file* journal = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &journal) == SQLITE_OK) {
        const int error = lastErrnoOf(journal);
        if (isReadErrorTakenForDamage(error)) return error;
    }
    return 0;
}

// SQLite's unix file layer keeps the errno of a file's last failed call for
// as long as the file is open, and answers it to SQLITE_FCNTL_LAST_ERRNO
// after later reads went well: on a long-lived connection one read error of
// the moment would speak for every later failure, damage found later among
// them. Only a read that comes up short sets it back to 0 ("not a system
// error"), so a kept read error is cleared by reading one byte at the
// file's end; a disk that still fails the read keeps it.
void forgetReadError(sqlite3_file* file) {
    if (!file || !file->pMethods || !isReadErrorTakenForDamage(lastErrnoOf(file))) return;
    sqlite3_int64 size = 0;
    if (file->pMethods->xFileSize(file, &size) != SQLITE_OK) return;
    char byte = 0;
    // Reading at the offset equal to the size is bound to come up short, and that is the purpose.
    // The result is ignored because an error here is the expected outcome.
    file->pMethods->xRead(file, &byte, 1, size);
}

void forgetReadErrors(sqlite3* db) {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK) forgetReadError(file);
    sqlite3_file* journal = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &journal) == SQLITE_OK) forgetReadError(journal);
}

// The failure SQLite's API reports for the connection's last statement:
// its extended code and errno, a read error dressed as damage undressed.
struct Failure {
    int extended;
    int systemErrno;
};
Failure failureOf(sqlite3* db) {
    const int extended = sqlite3_extended_errcode(db);
    // SQLITE_CORRUPT is 11. If a read error lies behind it, the answer is SQLITE_IOERR_CORRUPTFS,
    // 8458, whose low byte is 10, SQLITE_IOERR. Callers of lastErrorCode then see a failed read
    // and not a damaged file.
    if (extended == SQLITE_CORRUPT)
        if (const int error = readErrorOf(db)) return {SQLITE_IOERR_CORRUPTFS, error};
    return {extended, sqlite3_system_errno(db)};
}

}  // namespace

int FMDatabase::readErrorOfFiles() const { return m_db ? readErrorOf(m_db) : 0; }

// While the object is closed this answers for the last attempt to open it; a successful open sets
// the stored codes back to 0.
int FMDatabase::lastErrorCode() const {
    if (!m_db) return m_openErrorCode;
    return failureOf(m_db).extended & 0xff;
}

int FMDatabase::lastExtendedErrorCode() const { return m_db ? failureOf(m_db).extended : m_openExtendedErrorCode; }

int FMDatabase::lastSystemErrno() const { return m_db ? failureOf(m_db).systemErrno : m_openSystemErrno; }

bool FMDatabase::hadError() const {
    const int code = lastErrorCode();
    // SQLITE_ROW, 100, and SQLITE_DONE, 101, are results of a normal step, so the range of errors
    // ends below them.
    return code > SQLITE_OK && code < SQLITE_ROW;
}

FMError FMDatabase::lastError() const {
    return FMError{QStringLiteral("FMDatabase"), lastErrorCode(), lastErrorMessage()};
}

qint64 FMDatabase::lastInsertRowId() const { return m_db ? sqlite3_last_insert_rowid(m_db) : 0; }

int FMDatabase::changes() const { return m_db ? sqlite3_changes(m_db) : 0; }

QString FMDatabase::sqliteLibVersion() { return QString::fromUtf8(sqlite3_libversion()); }

bool FMDatabase::isSQLiteThreadSafe() { return sqlite3_threadsafe() != 0; }

QDateTime FMDatabase::dateFromString(const QString& text) const { return m_dateFormat.dateFromString(text); }

QString FMDatabase::stringFromDate(const QDateTime& date) const { return m_dateFormat.stringFromDate(date); }

FMDateFormatter FMDatabase::storeableDateFormat(const QString& format) { return FMDateFormatter(format); }

// The four key methods ignore their argument and report failure, so a caller must not take the
// database as keyed after them.
bool FMDatabase::setKey(const QString&) { return false; }
bool FMDatabase::setKeyWithData(const QByteArray&) { return false; }
bool FMDatabase::rekey(const QString&) { return false; }
bool FMDatabase::rekeyWithData(const QByteArray&) { return false; }

// ---------------------------------------------------------------------------
// Running statements

bool FMDatabase::beginStatement() {
    if (!m_db) {
        logError(QStringLiteral("The FMDatabase %1 is not open.").arg(description()));
        return false;
    }
    bool expected = false;
    // Claims the connection without waiting: a second thread, or an SQL function that runs a
    // statement on the same object during an update, is refused. After a true result every way out
    // of the caller has to pass through endStatement, or later statements are refused too.
    if (!m_isExecutingStatement.compare_exchange_strong(expected, true)) {
        logError(QStringLiteral("The FMDatabase %1 is currently in use.").arg(description()));
        if (m_crashOnErrors) std::abort();
        return false;
    }
    // A read error is judged for the statement that met it.
    forgetReadErrors(m_db);
    return true;
}

// Turns printf-style places into SQL parameters. In "id = %lld and name = %@" the length letters
// ll are skipped, d ends the first place and @ the second, giving "id = ? and name = ?". A doubled
// percent sign becomes a single one, and a form with a width, such as %5d, is copied unchanged.
QString FMDatabase::queryFromFormat(const QString& format) {
    QString sql;
    sql.reserve(format.size());
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c != QLatin1Char('%') || i + 1 >= format.size()) {
            sql.append(c);
            continue;
        }
        if (format.at(i + 1) == QLatin1Char('%')) {
            sql.append(QLatin1Char('%'));
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        while (j < format.size() && QStringLiteral("hlqLzjt").contains(format.at(j))) ++j;
        if (j < format.size() && (format.at(j).isLetter() || format.at(j) == QLatin1Char('@'))) {
            sql.append(QLatin1Char('?'));
            // Continues after the conversion letter, since the loop's own increment steps past j.
            i = j;
        } else {
            sql.append(c);
        }
    }
    return sql;
}

namespace {

// Narrows UTF-16 text to bytes; false (with `out` partly written) when a
// unit is not ASCII.
bool narrowAscii(const char16_t* units, qsizetype length, char* out) {
    // Needs room for length bytes in out. The vector loop runs only while eight units remain, so
    // its eight-byte stores stay within that room, and the plain loop handles the rest, or all of
    // it without SSE2.
    qsizetype i = 0;
#ifdef __SSE2__
    __m128i any = _mm_setzero_si128();
    for (; i + 8 <= length; i += 8) {
        const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
        // All units are combined with OR and tested once after the loop, which avoids a branch for
        // each block. Packing spoils units above 255, but the test then returns false and the
        // caller discards the bytes.
        any = _mm_or_si128(any, eight);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(eight, eight));
    }
    // Any unit with a bit at 0x80 or above.
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(any, _mm_set1_epi16(qint16(0xFF80))), _mm_setzero_si128())) !=
        0xFFFF)
        return false;
#endif
    char16_t rest = 0;
    for (; i < length; ++i) {
        rest |= units[i];
        out[i] = char(units[i]);
    }
    return rest < 0x80;
}

// Binds text as UTF-8. Text of plain ASCII, the usual case for names and
// paths, is narrowed on the stack; anything else goes through toUtf8. Both
// give the same bytes.
int bindText(sqlite3_stmt* statement, int index, const QString& text) {
    constexpr qsizetype kStackText = 256;
    const qsizetype length = text.size();
    // The limit counts UTF-16 units, and an ASCII unit takes one byte, so the stack buffer is
    // large enough. SQLITE_TRANSIENT makes SQLite copy the bytes during the call; without it the
    // statement would keep a pointer to a dead stack frame. The literal for length 0 keeps empty
    // text from being bound as NULL.
    if (length <= kStackText) {
        char narrow[kStackText];
        if (narrowAscii(reinterpret_cast<const char16_t*>(text.constData()), length, narrow))
            return sqlite3_bind_text64(statement, index, length ? narrow : "", static_cast<sqlite3_uint64>(length),
                                       SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    const QByteArray utf8 = text.toUtf8();
    return sqlite3_bind_text64(statement, index, utf8.isEmpty() ? "" : utf8.constData(),
                               static_cast<sqlite3_uint64>(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// The value of a variant known to hold a T, without a conversion call.
template <typename T>
const T& held(const QVariant& value) {
    // No type check is made: T must be exactly the type that typeId reported. Cases that serve
    // several types use the converting calls of QVariant for that reason.
    return *static_cast<const T*>(value.constData());
}

}  // namespace

bool FMDatabase::bindObject(const QVariant& value, int index, sqlite3_stmt* statement) const {
    switch (value.typeId()) {
        case QMetaType::UnknownType:
        case QMetaType::Nullptr:
            return sqlite3_bind_null(statement, index) == SQLITE_OK;
        case QMetaType::QByteArray: {
            const QByteArray& data = held<QByteArray>(value);
            // A non-null pointer keeps empty data a zero-length blob instead of NULL.
            // Lengths go in whole (64-bit): a value beyond SQLite's limit fails
            // instead of being cut short.
            const char* bytes = data.isEmpty() ? "" : data.constData();
            return sqlite3_bind_blob64(statement, index, bytes, static_cast<sqlite3_uint64>(data.size()),
                                       SQLITE_TRANSIENT) == SQLITE_OK;
        }
        case QMetaType::QDateTime: {
            const QDateTime& date = held<QDateTime>(value);
            if (!date.isValid()) return sqlite3_bind_null(statement, index) == SQLITE_OK;
            // With a date format set, the column receives UTC text, otherwise seconds since the
            // epoch as a floating-point number: 1500 milliseconds are stored as 1.5. Changing the
            // format on a database in use therefore mixes two kinds of values.
            if (!m_dateFormat.isNull()) {
                const QByteArray text = m_dateFormat.stringFromDate(date).toUtf8();
                return sqlite3_bind_text64(statement, index, text.constData(), static_cast<sqlite3_uint64>(text.size()),
                                           SQLITE_TRANSIENT, SQLITE_UTF8) == SQLITE_OK;
            }
            return sqlite3_bind_double(statement, index, static_cast<double>(date.toMSecsSinceEpoch()) / 1000.0) ==
                   SQLITE_OK;
        }
        case QMetaType::Bool:
            return sqlite3_bind_int(statement, index, held<bool>(value) ? 1 : 0) == SQLITE_OK;
        case QMetaType::Int:
            return sqlite3_bind_int(statement, index, held<int>(value)) == SQLITE_OK;
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
        case QMetaType::Short:
        case QMetaType::UShort:
            return sqlite3_bind_int(statement, index, value.toInt()) == SQLITE_OK;
        case QMetaType::LongLong:
            return sqlite3_bind_int64(statement, index, held<qlonglong>(value)) == SQLITE_OK;
        case QMetaType::UInt:
        case QMetaType::Long:
            // Goes through 64 bits because a large unsigned int does not fit a signed 32-bit one:
            // 4294967295 is stored as that number and not as -1.
            return sqlite3_bind_int64(statement, index, value.toLongLong()) == SQLITE_OK;
        case QMetaType::ULong:
        case QMetaType::ULongLong:
            // SQLite integers are signed, so values from 2^63 upwards are stored as negative ones
            // with the same bits: 18446744073709551615 becomes -1. A reader has to cast back to
            // quint64.
            return sqlite3_bind_int64(statement, index, static_cast<sqlite3_int64>(value.toULongLong())) == SQLITE_OK;
        case QMetaType::Double:
            return sqlite3_bind_double(statement, index, held<double>(value)) == SQLITE_OK;
        case QMetaType::Float:
            return sqlite3_bind_double(statement, index, value.toDouble()) == SQLITE_OK;
        case QMetaType::QString: {
            const QString& text = held<QString>(value);
            // A null string is stored as NULL, while an empty one that is not null is stored as
            // text of length 0.
            if (text.isNull()) return sqlite3_bind_null(statement, index) == SQLITE_OK;
            return bindText(statement, index, text) == SQLITE_OK;
        }
        default:
            return bindText(statement, index, value.toString()) == SQLITE_OK;
    }
}

// Returns a statement with all its parameters bound, or null. A newly prepared one is owned by
// *fresh, which the caller must keep while using the raw pointer; when *fresh stays null, the
// cache owns the statement. The caller must already hold the connection through beginStatement.
FMStatement* FMDatabase::prepareAndBind(const QString& sql, Values values, const QVariantMap* dictionaryArgs, Kind kind,
                                        std::shared_ptr<FMStatement>* fresh) {
    if (m_traceExecution)
        logMessage(QStringLiteral("%1 %2: %3")
                       .arg(description(),
                            kind == Kind::Query ? QStringLiteral("executeQuery") : QStringLiteral("executeUpdate"),
                            sql));

    FMStatement* statement = nullptr;
    if (m_shouldCacheStatements) {
        statement = cachedStatementForQuery(sql);
        // A free cached statement was reset when its last run ended; one that
        // was stepped since is reset here.
        if (statement && sqlite3_stmt_busy(statement->statement())) statement->reset();
    }
    // Remembered because the failure paths differ: a cached statement belongs to the list and is
    // just reset, a fresh one has no other owner and goes away with *fresh.
    const bool fromCache = statement != nullptr;
    if (!statement) {
        const QByteArray utf8 = sql.toUtf8();
        sqlite3_stmt* pStmt = nullptr;
        // SQLite compiles the first statement in the text. The null last argument means that the
        // position of anything after it is not reported.
        const int rc = sqlite3_prepare_v2(m_db, utf8.constData(), static_cast<int>(utf8.size()), &pStmt, nullptr);
        if (rc != SQLITE_OK) {
            if (m_logsErrors) {
                logMessage(QStringLiteral("DB Error: %1 \"%2\"").arg(lastErrorCode()).arg(lastErrorMessage()));
                logMessage(QStringLiteral("DB Query: %1").arg(sql));
                logMessage(QStringLiteral("DB Path: %1").arg(m_databasePath));
            }
            sqlite3_finalize(pStmt);
            if (m_crashOnErrors) std::abort();
            return nullptr;
        }
        *fresh = std::make_shared<FMStatement>(pStmt, sql);
        statement = fresh->get();
    }
    sqlite3_stmt* pStmt = statement->statement();

    int idx = 0;
    bool bindFailed = false;  // a value SQLite refused (too long, say)
    const int queryCount = sqlite3_bind_parameter_count(pStmt);
    if (dictionaryArgs) {
        // Keys are given without the colon: the entry "name" fills the parameter :name. A name
        // used twice in the SQL has one index and counts once. An unknown key is logged and not
        // counted, so it causes a failure only if a parameter is left without a value.
        for (auto it = dictionaryArgs->cbegin(); it != dictionaryArgs->cend(); ++it) {
            const QByteArray parameterName = (QLatin1Char(':') + it.key()).toUtf8();
            const int namedIdx = sqlite3_bind_parameter_index(pStmt, parameterName.constData());
            if (namedIdx > 0) {
                if (!bindObject(it.value(), namedIdx, pStmt)) bindFailed = true;
                ++idx;
            } else {
                logMessage(QStringLiteral("Could not find index for %1").arg(it.key()));
            }
        }
    } else {
        // SQLite numbers parameters from 1, hence idx + 1 below. With two parameters, three values
        // bind the first two and pass, while one value leaves idx at 1 and fails the count check.
        while (idx < queryCount && idx < values.size) {
            if (!bindObject(values.data[idx], idx + 1, pStmt)) bindFailed = true;
            ++idx;
        }
    }

    if (bindFailed) {
        if (m_logsErrors) {
            logMessage(QStringLiteral("DB Error: %1 \"%2\"").arg(lastErrorCode()).arg(lastErrorMessage()));
            logMessage(QStringLiteral("DB Query: %1").arg(sql));
            logMessage(QStringLiteral("DB Path: %1").arg(m_databasePath));
        }
        // A cached statement stays cached (reset); a fresh one is finalised.
        if (fromCache)
            statement->reset();
        else
            *fresh = nullptr;
        return nullptr;
    }

    // Running with a missing value would use NULL or, in a cached statement, the value from its
    // previous run.
    if (idx != queryCount) {
        if (kind == Kind::Query)
            logMessage(QStringLiteral("Error: the bind count is not correct for the # of variables (executeQuery)"));
        else
            logMessage(QStringLiteral("Error: the bind count (%1) is not correct for the # of variables in the "
                                      "query (%2) (%3) (executeUpdate)")
                           .arg(idx)
                           .arg(queryCount)
                           .arg(sql));
        // A cached statement stays cached (reset); a fresh one is finalised.
        if (fromCache)
            statement->reset();
        else
            *fresh = nullptr;
        return nullptr;
    }
    return statement;
}

std::unique_ptr<FMResultSet> FMDatabase::executeQueryImpl(const QString& sql, Values values,
                                                          const QVariantMap* dictionaryArgs) {
    if (!beginStatement()) return nullptr;
    std::shared_ptr<FMStatement> fresh;
    if (!prepareAndBind(sql, values, dictionaryArgs, Kind::Query, &fresh)) {
        endStatement();
        return nullptr;
    }
    // The fresh statement is entered in the cache before the next line moves the pointer away.
    // Without caching, the result set becomes its owner.
    if (m_shouldCacheStatements && fresh) setCachedStatement(fresh, sql);
    // An empty fresh means the statement came from the cache, and then cachedStatementForQuery has
    // left it in m_lastCachedStatement.
    const std::shared_ptr<FMStatement> statement = fresh ? std::move(fresh) : m_lastCachedStatement;
    statement->setUseCount(statement->useCount() + 1);
    // Keeps the cache from giving this statement to another query while the result set is still
    // reading; reset or close sets it free again.
    statement->setInUse(true);
    std::unique_ptr<FMResultSet> rs(new FMResultSet(statement, this));
    {
        std::lock_guard<std::mutex> lock(m_openResultSetsLock);
        m_openResultSets.insert(rs.get());
    }
    // The connection is free again before the first row is read, so other statements can run while
    // the result set is open.
    endStatement();
    return rs;
}

bool FMDatabase::executeUpdateImpl(const QString& sql, Values values, const QVariantMap* dictionaryArgs,
                                   FMError* error) {
    if (!beginStatement()) {
        if (error) *error = lastError();
        return false;
    }
    std::shared_ptr<FMStatement> fresh;
    FMStatement* statement = prepareAndBind(sql, values, dictionaryArgs, Kind::Update, &fresh);
    if (!statement) {
        if (error) *error = lastError();
        // The codes are saved before endStatement, because another statement may change them as
        // soon as the connection is free. The handler runs after it, so it can use this database
        // itself.
        const int extended = lastExtendedErrorCode();
        const int systemErrno = lastSystemErrno();
        endStatement();
        // A wrong number of values is found without SQLite failing, so its code can still be
        // SQLITE_OK. SQLITE_MISUSE takes its place to keep the handler from reading a failure as
        // success.
        if (m_updateHandler) m_updateHandler(extended == SQLITE_OK ? SQLITE_MISUSE : extended, systemErrno);
        return false;
    }
    sqlite3_stmt* pStmt = statement->statement();
    // Both values have to be taken before the step, for the test at the end that decides whether
    // this statement stored a change by itself.
    const bool outsideTransaction = sqlite3_get_autocommit(m_db) != 0;
    const sqlite3_int64 changesBefore = sqlite3_total_changes64(m_db);
    const int rc = sqlite3_step(pStmt);
    // The failure as the step left it: resetting the statement may change it.
    const Failure failure = failureOf(m_db);
    const int extended = failure.extended;
    const int systemErrno = failure.systemErrno;
    bool ok = false;
    if (rc == SQLITE_DONE || rc == SQLITE_OK) {
        ok = true;
    } else if (rc == SQLITE_ROW) {
        // A row-returning statement belongs in executeQuery: a caller's mistake,
        // reported as a failure (and stopped in debug builds).
        logMessage(QStringLiteral("A executeUpdate is being called with a query string '%1'").arg(sql));
        Q_ASSERT_X(false, "FMDatabase::executeUpdate", "executeUpdate called with a row-returning statement");
    } else if (m_logsErrors) {
        const QString text = errorText(m_db);
        if (rc == SQLITE_ERROR)
            logMessage(QStringLiteral("Error calling sqlite3_step (%1: %2) SQLITE_ERROR").arg(rc).arg(text));
        else if (rc == SQLITE_MISUSE)
            logMessage(QStringLiteral("Error calling sqlite3_step (%1: %2) SQLITE_MISUSE").arg(rc).arg(text));
        else
            logMessage(QStringLiteral("Unknown error calling sqlite3_step (%1: %2) eu").arg(rc).arg(text));
        logMessage(QStringLiteral("DB Query: %1").arg(sql));
    }
    if (!ok && error)
        *error = FMError{
            QStringLiteral("FMDatabase"), rc == SQLITE_ROW ? SQLITE_MISUSE : rc,
            rc == SQLITE_ROW ? QStringLiteral("A executeUpdate is being called with a query string") : errorText(m_db)};

    int closeErrorCode;
    if (m_shouldCacheStatements) {
        statement->setUseCount(statement->useCount() + 1);
        // After a failed step, reset and finalize return that step's error again, so the message
        // below can follow the one already logged for the step.
        closeErrorCode = statement->reset();
        // Cached after the reset, so the statement enters the list ready for its next run, even if
        // this step failed.
        if (fresh) setCachedStatement(fresh, sql);
    } else {
        closeErrorCode = statement->close();
    }
    if (closeErrorCode != SQLITE_OK)
        logError(QStringLiteral("Unknown error finalizing or resetting statement (%1: %2)")
                     .arg(closeErrorCode)
                     .arg(errorText(m_db)));
    endStatement();
    if (m_updateHandler) {
        if (!ok)
            m_updateHandler(rc == SQLITE_ROW ? SQLITE_MISUSE : extended, systemErrno);
        else if (outsideTransaction && sqlite3_get_autocommit(m_db) && sqlite3_total_changes64(m_db) != changesBefore)
            m_updateHandler(SQLITE_OK, 0);  // a change of its own transaction, stored
    }
    return ok;
}

std::unique_ptr<FMResultSet> FMDatabase::executeQuery(const QString& sql) {
    return executeQueryImpl(sql, Values{}, nullptr);
}

std::unique_ptr<FMResultSet> FMDatabase::executeQuery(const QString& sql, const QVariantList& arguments) {
    return executeQueryImpl(sql, valuesOf(arguments), nullptr);
}

std::unique_ptr<FMResultSet> FMDatabase::executeQueryWithParameterDictionary(const QString& sql,
                                                                             const QVariantMap& arguments) {
    return executeQueryImpl(sql, Values{}, &arguments);
}

bool FMDatabase::executeUpdate(const QString& sql) { return executeUpdateImpl(sql, Values{}, nullptr, nullptr); }

bool FMDatabase::executeUpdate(const QString& sql, const QVariantList& arguments) {
    return executeUpdateImpl(sql, valuesOf(arguments), nullptr, nullptr);
}

bool FMDatabase::executeUpdateWithParameterDictionary(const QString& sql, const QVariantMap& arguments) {
    return executeUpdateImpl(sql, Values{}, &arguments, nullptr);
}

bool FMDatabase::update(const QString& sql, FMError* error, const QVariantList& arguments) {
    // Clears what an earlier call left, so that after a success the caller finds an empty error.
    if (error) *error = FMError();
    return executeUpdateImpl(sql, valuesOf(arguments), nullptr, error);
}

// ---------------------------------------------------------------------------
// Transactions and save points

bool FMDatabase::beginTransaction() {
    // Exclusive takes the locks at once, so a conflict with another connection shows here and not
    // halfway through the work. The deferred form below waits with its locks until the first read
    // or write.
    const bool ok = executeUpdate(QStringLiteral("begin exclusive transaction"));
    if (ok) m_inTransaction = true;
    return ok;
}

bool FMDatabase::beginDeferredTransaction() {
    const bool ok = executeUpdate(QStringLiteral("begin deferred transaction"));
    if (ok) m_inTransaction = true;
    return ok;
}

bool FMDatabase::commit() {
    const bool ok = executeUpdate(QStringLiteral("commit transaction"));
    // A commit refused as busy leaves the transaction open in SQLite, so the flag stays set and
    // the caller can commit again or roll back.
    if (ok) m_inTransaction = false;
    // This is the report for the changes made since the transaction began, which executeUpdateImpl
    // left out one by one.
    if (ok && m_updateHandler) m_updateHandler(SQLITE_OK, 0);
    return ok;
}

bool FMDatabase::rollback() {
    const bool ok = executeUpdate(QStringLiteral("rollback transaction"));
    if (ok) m_inTransaction = false;
    return ok;
}

namespace {
QString quotedName(const QString& name) {
    QString escaped = name;
    // Doubling is SQL's way to put a quote inside a quoted name: it's becomes it''s. The
    // surrounding quotes are added by the callers.
    escaped.replace(QLatin1Char('\''), QStringLiteral("''"));
    return escaped;
}
}  // namespace

bool FMDatabase::startSavePointWithName(const QString& name, FMError* error) {
    const bool ok = executeUpdate(QStringLiteral("savepoint '%1';").arg(quotedName(name)));
    if (!ok && error) *error = lastError();
    return ok;
}

bool FMDatabase::releaseSavePointWithName(const QString& name, FMError* error) {
    const bool ok = executeUpdate(QStringLiteral("release savepoint '%1';").arg(quotedName(name)));
    if (!ok && error) *error = lastError();
    return ok;
}

bool FMDatabase::rollbackToSavePointWithName(const QString& name, FMError* error) {
    const bool ok = executeUpdate(QStringLiteral("rollback transaction to savepoint '%1';").arg(quotedName(name)));
    if (!ok && error) *error = lastError();
    return ok;
}

// Runs the block between a savepoint and its release and returns the first error met, or an empty
// one. If the savepoint cannot be started, the block is not run. Calls can be nested, as each one
// takes a new number for its name.
FMError FMDatabase::inSavePoint(const std::function<void(bool* rollback)>& block) {
    const long index = ++g_savePointIndex;
    const QString name = QStringLiteral("dbSavePoint%1").arg(index);
    FMError error;
    if (!startSavePointWithName(name, &error)) return error;
    bool shouldRollback = false;
    if (block) block(&shouldRollback);
    if (shouldRollback) rollbackToSavePointWithName(name, &error);
    FMError releaseError;
    // Needed after a rollback as well: rolling back to a savepoint undoes the changes but leaves
    // the savepoint itself open.
    releaseSavePointWithName(name, &releaseError);
    return error.isNull() ? releaseError : error;
}

// ---------------------------------------------------------------------------
// SQL functions

namespace {
void callFunctionBlock(sqlite3_context* context, int argc, sqlite3_value** argv) {
    auto* block = static_cast<FMDatabase::FMFunctionBlock*>(sqlite3_user_data(context));
    // The block has to set its result through the context; SQLite returns NULL to the SQL when no
    // result is set, which is also what an empty block gives.
    if (block && *block) (*block)(context, argc, argv);
}
}  // namespace

// The function belongs to the current connection, so it has to be registered again after the
// database is reopened. SQLite takes maximumArguments as the exact number of arguments, with -1
// allowing any number.
void FMDatabase::makeFunctionNamed(const QString& name, int maximumArguments, FMFunctionBlock block) {
    if (!m_db) {
        logError(QStringLiteral("The FMDatabase %1 is not open.").arg(description()));
        return;
    }
    // SQLite keeps the raw address of the block for as long as the function is registered. Each
    // block is allocated separately so that its address stays valid when the vector grows.
    m_openFunctions.push_back(std::make_unique<FMFunctionBlock>(std::move(block)));
    const QByteArray utf8 = name.toUtf8();
    const int rc = sqlite3_create_function(m_db, utf8.constData(), maximumArguments, SQLITE_UTF8,
                                           m_openFunctions.back().get(), &callFunctionBlock, nullptr, nullptr);
    if (rc != SQLITE_OK) logError(QStringLiteral("DB Error: %1 \"%2\"").arg(lastErrorCode()).arg(lastErrorMessage()));
}
