#pragma once
// A thin object layer over SQLite 3: FMDatabase is one connection, FMStatement
// one prepared statement, FMResultSet (FMResultSet.h) the rows of one query.
//
// Values go in and come out as QVariant and are always bound as statement
// arguments, never pasted into the SQL text:
//   - an invalid QVariant, std::nullptr_t, a null QString and an invalid
//     QDateTime bind NULL; an empty QString binds '' (nil and empty stay apart);
//   - a QByteArray binds a blob; an empty one a zero-length blob, never NULL;
//   - a QDateTime binds its seconds since 1970 as a real (or its text through
//     the date formatter when one is set);
//   - bool binds 0 or 1; char, short and int bind as int; unsigned int and the
//     long types as 64-bit integers; float and double as real; anything else
//     binds its text form as UTF-8.
//
// Arguments are given by position (as a variable list or a QVariantList, one
// value per parameter in order; fewer values than parameters is a logged
// failure, extra values are ignored) or by name (a QVariantMap whose key "key"
// binds the parameter ":key").
//
// A connection is used by one thread at a time; a second statement started
// while one is running is refused and logged. Failures answer false or null
// and are logged to the console while logsErrors() is on (the default).
#include "FMResultSet.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QLocale>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_set>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_context;
struct sqlite3_value;

// An error of the layer; a default-constructed one is nil (no error).
struct FMError {
    QString domain;  // "FMDatabase"
    int code = 0;    // the SQLite result code
    QString message;
    bool isNull() const { return domain.isNull(); }
};

// Turns dates into text and back with a fixed format, locale "en_US" and time
// zone GMT. A formatter with a null format is nil.
class FMDateFormatter {
public:
    FMDateFormatter() = default;
    explicit FMDateFormatter(const QString& format) : m_format(format) {}
    bool isNull() const { return m_format.isNull(); }
    QString format() const { return m_format; }
    QString stringFromDate(const QDateTime& date) const;
    QDateTime dateFromString(const QString& text) const;

private:
    QString m_format;
};

// A prepared statement with its query text. close() finalises it (also done on
// destruction), reset() resets it for another run.
class FMStatement {
public:
    FMStatement(sqlite3_stmt* statement, const QString& query);
    ~FMStatement();
    FMStatement(const FMStatement&) = delete;
    FMStatement& operator=(const FMStatement&) = delete;

    sqlite3_stmt* statement() const { return m_statement; }
    const QString& query() const { return m_query; }
    long useCount() const { return m_useCount; }
    void setUseCount(long count) { m_useCount = count; }
    bool inUse() const { return m_inUse; }
    void setInUse(bool inUse) { m_inUse = inUse; }

    // Finalises the statement; returns the SQLite answer.
    int close();
    // Resets the statement and marks it free; returns the SQLite answer.
    int reset();

private:
    sqlite3_stmt* m_statement = nullptr;
    QString m_query;
    long m_useCount = 0;
    bool m_inUse = false;
};

class FMDatabase {
public:
    // A closed connection object. A null path is an in-memory database
    // (":memory:"), an empty path a temporary one.
    explicit FMDatabase(const QString& path = QString());
    ~FMDatabase();
    FMDatabase(const FMDatabase&) = delete;
    FMDatabase& operator=(const FMDatabase&) = delete;

    static std::unique_ptr<FMDatabase> databaseWithPath(const QString& path);

    // Busy timeout given to every connection unless changed before open().
    static constexpr double kDefaultBusyTimeout = 5.0;

    // --- Opening and closing -------------------------------------------------
    // True when already open or opened (the file is created when missing).
    bool open();
    // Opens with sqlite3_open_v2 flags.
    bool openWithFlags(int flags);
    // Closes the open result sets and cached statements, then the connection.
    // Always true; may be called repeatedly.
    bool close();
    bool goodConnection();
    bool isOpen() const { return m_db != nullptr; }

    // --- Properties ----------------------------------------------------------
    QString databasePath() const { return m_databasePath; }
    sqlite3* sqliteHandle() const { return m_db; }
    bool logsErrors() const { return m_logsErrors; }
    void setLogsErrors(bool value) { m_logsErrors = value; }
    bool crashOnErrors() const { return m_crashOnErrors; }
    void setCrashOnErrors(bool value) { m_crashOnErrors = value; }
    bool traceExecution() const { return m_traceExecution; }
    void setTraceExecution(bool value) { m_traceExecution = value; }
    bool checkedOut() const { return m_checkedOut; }
    void setCheckedOut(bool value) { m_checkedOut = value; }
    bool shouldCacheStatements() const { return m_shouldCacheStatements; }
    // Turning caching off drops the cached statements.
    void setShouldCacheStatements(bool value);
    bool inTransaction() const { return m_inTransaction; }
    bool inUse() const { return m_isExecutingStatement.load(); }

    // Busy timeout in seconds; 0 makes a locked database fail at once.
    // setBusyTimeout takes effect at the next open, setRetryTimeout at once.
    double busyTimeout() const { return m_busyTimeout; }
    void setBusyTimeout(double seconds) { m_busyTimeout = seconds; }
    double retryTimeout() const { return m_busyTimeout; }
    void setRetryTimeout(double seconds);
    // Obsolete: only log that they do nothing.
    void setBusyRetryTimeout(int value);
    int busyRetryTimeout();

    // --- Running statements --------------------------------------------------
    std::unique_ptr<FMResultSet> executeQuery(const QString& sql);
    std::unique_ptr<FMResultSet> executeQuery(const QString& sql, const QVariantList& arguments);
    template <typename... Args>
    requires(sizeof...(Args) > 0) std::unique_ptr<FMResultSet> executeQuery(const QString& sql, const Args&... args) {
        const QVariant values[] = {argument(args)...};
        return executeQueryImpl(sql, Values{values, qsizetype(sizeof...(Args))}, nullptr);
    }
    std::unique_ptr<FMResultSet> executeQueryWithParameterDictionary(const QString& sql, const QVariantMap& arguments);
    // Every placeholder of the format ("%@", "%d", "%lld", "%f", ...) becomes
    // "?" and binds the next value; "%%" stands for "%".
    template <typename... Args>
    std::unique_ptr<FMResultSet> executeQueryWithFormat(const QString& format, const Args&... args) {
        return executeQuery(queryFromFormat(format), QVariantList{argument(args)...});
    }

    bool executeUpdate(const QString& sql);
    bool executeUpdate(const QString& sql, const QVariantList& arguments);
    template <typename... Args>
    requires(sizeof...(Args) > 0) bool executeUpdate(const QString& sql, const Args&... args) {
        const QVariant values[] = {argument(args)...};
        return executeUpdateImpl(sql, Values{values, qsizetype(sizeof...(Args))}, nullptr, nullptr);
    }
    bool executeUpdateWithParameterDictionary(const QString& sql, const QVariantMap& arguments);
    template <typename... Args>
    bool executeUpdateWithFormat(const QString& format, const Args&... args) {
        return executeUpdate(queryFromFormat(format), QVariantList{argument(args)...});
    }
    // An update that also reports the error (left nil on success).
    bool update(const QString& sql, FMError* error, const QVariantList& arguments);
    template <typename... Args>
    bool update(const QString& sql, FMError* error, const Args&... args) {
        return update(sql, error, QVariantList{argument(args)...});
    }

    // --- Transactions and save points ----------------------------------------
    bool beginTransaction();  // exclusive
    bool beginDeferredTransaction();
    bool commit();
    bool rollback();
    bool startSavePointWithName(const QString& name, FMError* error = nullptr);
    bool releaseSavePointWithName(const QString& name, FMError* error = nullptr);
    bool rollbackToSavePointWithName(const QString& name, FMError* error = nullptr);
    // Runs the block inside a save point and rolls back to it when the block
    // sets *rollback. Returns the first error, or nil.
    FMError inSavePoint(const std::function<void(bool* rollback)>& block);

    // --- State ---------------------------------------------------------------
    void closeOpenResultSets();
    bool hasOpenResultSets() const;
    void clearCachedStatements();
    QString lastErrorMessage() const;
    // The code of the last failure: the last statement's while open, the
    // failed open's while closed (SQLITE_OK after a good open, or none).
    int lastErrorCode() const;
    // The same failure's extended code (SQLITE_IOERR_SHMSIZE, say).
    int lastExtendedErrorCode() const;
    // The system's error number (errno) of the last failure to open, read
    // or write the file; 0 when there was none.
    int lastSystemErrno() const;
    // SQLite's file layer answers a read the system failed with EIO (ENXIO,
    // ERANGE) past a file's first page as SQLITE_IOERR_CORRUPTFS, and its
    // API reports that as SQLITE_CORRUPT with no system error: a disk error
    // of the moment dressed as damage. These three answer it as what it was
    // (SQLITE_IOERR, SQLITE_IOERR_CORRUPTFS, the errno) when the file or its
    // journal or write-ahead log failed a read so in the statement run last.
    // readErrorOfFiles() is that errno, 0 when neither file met such a
    // failure in it: each statement starts without the read errors of those
    // before it, so that damage met after a read error of the moment, with
    // the disk well again, is judged as damage.
    int readErrorOfFiles() const;
    bool hadError() const;
    FMError lastError() const;
    // Told how the connection's changes fare, on the thread that ran them:
    // after a statement run by executeUpdate failed (a transaction's begin,
    // commit and rollback among them), with the failure's extended code and
    // system error number; after changes reached the file (a transaction
    // committed, or a change made outside one), with SQLITE_OK and 0. One
    // per connection; none by default.
    using UpdateHandler = std::function<void(int extendedCode, int systemErrno)>;
    void setUpdateHandler(UpdateHandler handler) { m_updateHandler = std::move(handler); }
    qint64 lastInsertRowId() const;
    int changes() const;
    static QString sqliteLibVersion();
    static bool isSQLiteThreadSafe();

    // --- Dates ---------------------------------------------------------------
    // With a formatter set, dates are stored and read as its text.
    void setDateFormat(const FMDateFormatter& formatter) { m_dateFormat = formatter; }
    bool hasDateFormatter() const { return !m_dateFormat.isNull(); }
    QDateTime dateFromString(const QString& text) const;
    QString stringFromDate(const QDateTime& date) const;
    static FMDateFormatter storeableDateFormat(const QString& format);

    // --- Encryption keys: this SQLite has no codec, so these answer false. ---
    bool setKey(const QString& key);
    bool setKeyWithData(const QByteArray& keyData);
    bool rekey(const QString& key);
    bool rekeyWithData(const QByteArray& keyData);

    // --- SQL functions -------------------------------------------------------
    using FMFunctionBlock = std::function<void(sqlite3_context* context, int argc, sqlite3_value** argv)>;
    // Registers a function on the open connection.
    void makeFunctionNamed(const QString& name, int maximumArguments, FMFunctionBlock block);

    // --- Additions (FMDatabaseAdditions.cpp): first column of the first row --
    QString stringForQuery(const QString& sql, const QVariantList& arguments = {});
    int intForQuery(const QString& sql, const QVariantList& arguments = {});
    long longForQuery(const QString& sql, const QVariantList& arguments = {});
    bool boolForQuery(const QString& sql, const QVariantList& arguments = {});
    double doubleForQuery(const QString& sql, const QVariantList& arguments = {});
    QByteArray dataForQuery(const QString& sql, const QVariantList& arguments = {});
    QDateTime dateForQuery(const QString& sql, const QVariantList& arguments = {});
    template <typename... Args>
    requires(sizeof...(Args) > 0) QString stringForQuery(const QString& sql, const Args&... args) {
        return stringForQuery(sql, QVariantList{argument(args)...});
    }
    template <typename... Args>
    requires(sizeof...(Args) > 0) int intForQuery(const QString& sql, const Args&... args) {
        return intForQuery(sql, QVariantList{argument(args)...});
    }
    template <typename... Args>
    requires(sizeof...(Args) > 0) long longForQuery(const QString& sql, const Args&... args) {
        return longForQuery(sql, QVariantList{argument(args)...});
    }
    template <typename... Args>
    requires(sizeof...(Args) > 0) bool boolForQuery(const QString& sql, const Args&... args) {
        return boolForQuery(sql, QVariantList{argument(args)...});
    }
    template <typename... Args>
    requires(sizeof...(Args) > 0) double doubleForQuery(const QString& sql, const Args&... args) {
        return doubleForQuery(sql, QVariantList{argument(args)...});
    }
    template <typename... Args>
    requires(sizeof...(Args) > 0) QByteArray dataForQuery(const QString& sql, const Args&... args) {
        return dataForQuery(sql, QVariantList{argument(args)...});
    }
    template <typename... Args>
    requires(sizeof...(Args) > 0) QDateTime dateForQuery(const QString& sql, const Args&... args) {
        return dateForQuery(sql, QVariantList{argument(args)...});
    }

    // --- Additions: schema ---------------------------------------------------
    // Whether a table of that name exists (letter case ignored).
    bool tableExists(const QString& tableName);
    // Rows of type, name, tbl_name, rootpage and sql for every table, index,
    // view and trigger.
    std::unique_ptr<FMResultSet> getSchema();
    // Rows of "pragma table_info" for the table.
    std::unique_ptr<FMResultSet> getTableSchema(const QString& tableName);
    bool columnExists(const QString& columnName, const QString& tableName);
    uint32_t userVersion();
    void setUserVersion(uint32_t version);
    uint32_t applicationID();
    void setApplicationID(uint32_t appID);
    // The application id as four Latin-1 characters.
    QString applicationIDString();
    // Needs exactly four Latin-1 characters; anything else is logged and ignored.
    void setApplicationIDString(const QString& text);
    // Whether the statement compiles; fills the error when it does not.
    bool validateSQL(const QString& sql, FMError* error = nullptr);

    // A description for log lines: "<FMDatabase: 0x...>".
    QString description() const;

    // Converts one argument of the variable-list forms.
    static QVariant argument(const QVariant& value) { return value; }
    static QVariant argument(const char* text) { return text ? QVariant(QString::fromUtf8(text)) : QVariant(); }
    static QVariant argument(std::nullptr_t) { return QVariant(); }
    // The usual types through their own constructors (the same variants as
    // fromValue gives, made without the generic copy).
    static QVariant argument(const QString& value) { return QVariant(value); }
    static QVariant argument(bool value) { return QVariant(value); }
    static QVariant argument(int value) { return QVariant(value); }
    static QVariant argument(qlonglong value) { return QVariant(value); }
    static QVariant argument(double value) { return QVariant(value); }
    static QVariant argument(const QVariantMap&) = delete;  // use the ...WithParameterDictionary forms
    template <typename T>
    static QVariant argument(const T& value) {
        return QVariant::fromValue(value);
    }

private:
    friend class FMResultSet;
    friend class FMDatabaseQueue;
    friend class FMDatabasePool;

    enum class Kind { Query, Update };
    // Positional values: a list's or the variable arguments' (on the stack).
    struct Values {
        const QVariant* data = nullptr;
        qsizetype size = 0;
    };
    static Values valuesOf(const QVariantList& list) { return Values{list.constData(), list.size()}; }
    static QString queryFromFormat(const QString& format);
    static void logMessage(const QString& message);
    void logError(const QString& message) const;

    bool openHandle(int flags, bool useFlags);
    bool beginStatement();
    void endStatement() { m_isExecutingStatement.store(false); }
    // Takes the statement from the cache (then it is m_lastCachedStatement)
    // or prepares it (then *fresh owns it), and binds the values by position,
    // or by name when dictionaryArgs is given. Null on failure.
    FMStatement* prepareAndBind(const QString& sql, Values values, const QVariantMap* dictionaryArgs, Kind kind,
                                std::shared_ptr<FMStatement>* fresh);
    bool bindObject(const QVariant& value, int index, sqlite3_stmt* statement) const;
    std::unique_ptr<FMResultSet> executeQueryImpl(const QString& sql, Values values, const QVariantMap* dictionaryArgs);
    bool executeUpdateImpl(const QString& sql, Values values, const QVariantMap* dictionaryArgs, FMError* error);
    // A free cached statement for the query, made m_lastCachedStatement; or null.
    FMStatement* cachedStatementForQuery(const QString& sql);
    void setCachedStatement(const std::shared_ptr<FMStatement>& statement, const QString& sql);
    void resultSetDidClose(FMResultSet* resultSet);
    void applyBusyTimeout();

    sqlite3* m_db = nullptr;
    QString m_databasePath;
    bool m_logsErrors = true;
    bool m_crashOnErrors = false;
    bool m_traceExecution = false;
    bool m_checkedOut = false;
    bool m_shouldCacheStatements = false;
    std::atomic<bool> m_isExecutingStatement{false};
    bool m_inTransaction = false;
    double m_busyTimeout = kDefaultBusyTimeout;
    // A failed open's codes, kept while the connection stays closed.
    int m_openErrorCode = 0;
    int m_openExtendedErrorCode = 0;
    int m_openSystemErrno = 0;
    UpdateHandler m_updateHandler;
    QHash<QString, QList<std::shared_ptr<FMStatement>>> m_cachedStatements;
    std::shared_ptr<FMStatement> m_lastCachedStatement;
    mutable std::mutex m_openResultSetsLock;
    std::unordered_set<FMResultSet*> m_openResultSets;  // weak: a set removes itself when it closes
    std::list<std::unique_ptr<FMFunctionBlock>> m_openFunctions;
    FMDateFormatter m_dateFormat;
};
