/*
 * Keeps the users, sessions, items, versions, shares, locks, contacts and outbox of the service in
 * one SQLite catalogue, with the bytes of files and versions as plain files named by id beside it.
 * A typical call takes the store's lock, borrows a cached statement through Stmt, binds its values
 * and turns the rows into structs with a read function whose column numbers must match the SELECT
 * list. Calls nest while holding the lock, so it has to be re-entrant. Item changes run in a
 * savepoint that also carries sizes and counts up to the folders above, so reading a folder's
 * totals takes one row. open() has to succeed first: it creates or upgrades the tables, loads the
 * sealing key and sets the first ids.
 */
#include "Store.h"

#include "Request.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace fs = std::filesystem;

namespace velmora {
namespace {

// First item id: above 32 bits, so that a client that keeps ids in 32 bits fails.
constexpr std::int64_t kFirstItemId = 5000000000LL;
// First version id: far above the item ids, so that a version's bytes can sit
// beside the items' in files/ under its own id.
constexpr std::int64_t kFirstVersionId = 7000000000000LL;

// Run on each open. IF NOT EXISTS leaves present tables alone, which is why open() adds later
// columns itself. The unique items_name index allows one folded name per folder and owner, and so
// one root (parent 0, empty name) per owner. AUTOINCREMENT keeps ids from being reused, which
// matters because ids name the files on disk. The tot_ columns are kept by the C++ code,
// owner_usage by the triggers: a file going from 100 to 250 bytes first takes off 100 and one
// file, then adds 250 and one file.
const char* const kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS users(
  id INTEGER PRIMARY KEY, name TEXT NOT NULL, name_key TEXT NOT NULL UNIQUE,
  email TEXT NOT NULL DEFAULT '', email_key TEXT NOT NULL DEFAULT '',
  salt BLOB NOT NULL, hash BLOB NOT NULL, iterations INTEGER NOT NULL,
  type TEXT NOT NULL, parent_id INTEGER NOT NULL DEFAULT 0, active INTEGER NOT NULL DEFAULT 1,
  two_factor INTEGER NOT NULL DEFAULT 0, max_space INTEGER NOT NULL, max_upload_mib INTEGER NOT NULL DEFAULT 0,
  max_download_mib INTEGER NOT NULL DEFAULT 0, max_sub_items INTEGER NOT NULL DEFAULT 0,
  show_hidden INTEGER NOT NULL DEFAULT 1, delete_to_trash INTEGER NOT NULL DEFAULT 1,
  keep_versions INTEGER NOT NULL DEFAULT 1, version_count INTEGER NOT NULL DEFAULT 5,
  first_name TEXT NOT NULL DEFAULT '', last_name TEXT NOT NULL DEFAULT '',
  created INTEGER NOT NULL DEFAULT 0, last_logon INTEGER NOT NULL DEFAULT 0, logon_count INTEGER NOT NULL DEFAULT 0,
  failed_logons INTEGER NOT NULL DEFAULT 0, locked_until INTEGER NOT NULL DEFAULT 0,
  used_download_bytes INTEGER NOT NULL DEFAULT 0, profile TEXT NOT NULL DEFAULT '{}',
  password_box BLOB NOT NULL DEFAULT x'');
CREATE INDEX IF NOT EXISTS users_email ON users(email_key);
CREATE TABLE IF NOT EXISTS trusted_devices(user_id INTEGER NOT NULL, device_id TEXT NOT NULL,
  PRIMARY KEY(user_id, device_id));
CREATE TABLE IF NOT EXISTS sessions(id TEXT PRIMARY KEY, user_id INTEGER NOT NULL, device_id TEXT NOT NULL,
  confirmed INTEGER NOT NULL, tf_passed INTEGER NOT NULL DEFAULT 0, state INTEGER NOT NULL DEFAULT 0,
  created INTEGER NOT NULL, last_use INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS items(id INTEGER PRIMARY KEY AUTOINCREMENT, owner INTEGER NOT NULL,
  parent INTEGER NOT NULL, name TEXT NOT NULL, name_key TEXT NOT NULL, is_folder INTEGER NOT NULL,
  size INTEGER NOT NULL DEFAULT 0, mtime INTEGER NOT NULL, ctime INTEGER NOT NULL, magic TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'Y', creator INTEGER NOT NULL, folder_type INTEGER NOT NULL DEFAULT 0,
  descr TEXT NOT NULL DEFAULT '', caption TEXT NOT NULL DEFAULT '', orig_parent INTEGER NOT NULL DEFAULT 0,
  orig_name TEXT NOT NULL DEFAULT '', tot_size INTEGER NOT NULL DEFAULT 0, tot_files INTEGER NOT NULL DEFAULT 0,
  tot_folders INTEGER NOT NULL DEFAULT 0);
CREATE UNIQUE INDEX IF NOT EXISTS items_name ON items(owner, parent, name_key);
-- A folder's item by name: items_name begins with the owner, which that
-- look-up does not give, so it read every item of the folder.
CREATE INDEX IF NOT EXISTS items_parent_name ON items(parent, name_key);
DROP INDEX IF EXISTS items_parent;
CREATE TABLE IF NOT EXISTS versions(id INTEGER PRIMARY KEY AUTOINCREMENT, file_id INTEGER NOT NULL,
  number INTEGER NOT NULL, size INTEGER NOT NULL, mtime INTEGER NOT NULL, ctime INTEGER NOT NULL,
  modify_user INTEGER NOT NULL, magic TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS shares(id INTEGER PRIMARY KEY AUTOINCREMENT, owner INTEGER NOT NULL,
  folder_id INTEGER NOT NULL DEFAULT 0, file_ids TEXT NOT NULL DEFAULT '', name TEXT NOT NULL,
  name_key TEXT NOT NULL, descr TEXT NOT NULL DEFAULT '', password TEXT NOT NULL DEFAULT '',
  users TEXT NOT NULL DEFAULT '', permission REAL NOT NULL DEFAULT 3, cat_id INTEGER NOT NULL DEFAULT 0,
  sub_cat_id INTEGER NOT NULL DEFAULT 0, price REAL NOT NULL DEFAULT 0, searchable TEXT NOT NULL DEFAULT 'N',
  notify INTEGER NOT NULL DEFAULT 0, filters TEXT NOT NULL DEFAULT '', to_group INTEGER NOT NULL DEFAULT 0,
  is_publish INTEGER NOT NULL DEFAULT 0, created INTEGER NOT NULL DEFAULT 0, modified INTEGER NOT NULL DEFAULT 0,
  visits INTEGER NOT NULL DEFAULT 0, accesses INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS locks(item_id INTEGER PRIMARY KEY, holder INTEGER NOT NULL, type TEXT NOT NULL,
  scope TEXT NOT NULL, lock_time INTEGER NOT NULL, expire_time INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS contact_groups(id INTEGER PRIMARY KEY AUTOINCREMENT, owner INTEGER NOT NULL,
  name TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS contacts(id INTEGER PRIMARY KEY AUTOINCREMENT, owner INTEGER NOT NULL,
  group_id INTEGER NOT NULL DEFAULT 0, email TEXT NOT NULL DEFAULT '', first_name TEXT NOT NULL DEFAULT '',
  last_name TEXT NOT NULL DEFAULT '', created INTEGER NOT NULL DEFAULT 0, details TEXT NOT NULL DEFAULT '{}');
CREATE TABLE IF NOT EXISTS outbox(id INTEGER PRIMARY KEY AUTOINCREMENT, sender INTEGER NOT NULL DEFAULT 0,
  recipients TEXT NOT NULL, subject TEXT NOT NULL, body TEXT NOT NULL, created INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS owner_usage(owner INTEGER PRIMARY KEY, size INTEGER NOT NULL, files INTEGER NOT NULL);
CREATE TRIGGER IF NOT EXISTS items_usage_insert AFTER INSERT ON items WHEN NEW.is_folder = 0 BEGIN
  INSERT INTO owner_usage(owner, size, files) VALUES(NEW.owner, NEW.size, 1)
    ON CONFLICT(owner) DO UPDATE SET size = size + excluded.size, files = files + 1;
END;
CREATE TRIGGER IF NOT EXISTS items_usage_delete AFTER DELETE ON items WHEN OLD.is_folder = 0 BEGIN
  UPDATE owner_usage SET size = size - OLD.size, files = files - 1 WHERE owner = OLD.owner;
END;
CREATE TRIGGER IF NOT EXISTS items_usage_update AFTER UPDATE OF owner, is_folder, size ON items
  WHEN OLD.owner <> NEW.owner OR OLD.is_folder <> NEW.is_folder OR OLD.size <> NEW.size BEGIN
  UPDATE owner_usage SET size = size - OLD.size, files = files - 1 WHERE OLD.is_folder = 0 AND owner = OLD.owner;
  INSERT INTO owner_usage(owner, size, files) SELECT NEW.owner, NEW.size, 1 WHERE NEW.is_folder = 0
    ON CONFLICT(owner) DO UPDATE SET size = size + excluded.size, files = files + 1;
END;
)SQL";

}  // namespace

// A prepared statement borrowed from the store's cache and given back, reset,
// when it goes out of scope. Callers hold the store's lock.
class Stmt {
public:
    // The SQL text is kept as a member because it is also the cache key the statement goes back
    // under. It is moved from the parameter first, so acquire() must be given m_sql and not sql.
    Stmt(const Store& store, std::string sql) : m_store(store), m_sql(std::move(sql)) { m_stmt = store.acquire(m_sql); }
    ~Stmt() { m_store.release(m_sql, m_stmt); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    // False when the SQL could not be prepared. The bind calls then do nothing useful and step()
    // and run() answer false, so a caller may chain binds and test only the result.
    bool ok() const { return m_stmt != nullptr; }
    // Parameters count from 1, while the columns read by i64(), text() and the others count from
    // 0. Each bind returns the statement, so that calls can be chained.
    Stmt& bind(int i, std::int64_t v) {
        sqlite3_bind_int64(m_stmt, i, v);
        return *this;
    }
    // SQLite integers are signed 64-bit, so an unsigned id keeps its bit pattern: 2^63 is stored
    // as the lowest negative number, and u64() turns it back. Comparisons and ORDER BY in SQL see
    // the signed value.
    Stmt& bind(int i, std::uint64_t v) { return bind(i, static_cast<std::int64_t>(v)); }
    Stmt& bind(int i, int v) { return bind(i, static_cast<std::int64_t>(v)); }
    // A bare string literal would pick this overload, since pointer to bool is a built-in
    // conversion and std::string is not. Text must therefore be passed as a std::string.
    Stmt& bind(int i, bool v) { return bind(i, static_cast<std::int64_t>(v ? 1 : 0)); }
    Stmt& bind(int i, double v) {
        sqlite3_bind_double(m_stmt, i, v);
        return *this;
    }
    Stmt& bindNull(int i) {
        sqlite3_bind_null(m_stmt, i);
        return *this;
    }
    // SQLITE_TRANSIENT makes SQLite take its own copy at once, so temporaries such as the result
    // of nameKey() may be bound and be gone before the statement runs.
    Stmt& bind(int i, const std::string& v) {
        sqlite3_bind_text(m_stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // Same as the text bind but stored as a BLOB, for salts, hashes and sealed boxes whose bytes
    // are not text.
    Stmt& blob(int i, const std::string& v) {
        sqlite3_bind_blob(m_stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // True only when a row is ready. The end of the rows and an error both give false, so a loop
    // over step() ends on either.
    bool step() { return m_stmt && sqlite3_step(m_stmt) == SQLITE_ROW; }
    // For statements that return no rows: true only when the statement ran to its end. A broken
    // constraint, such as a duplicate key, gives false. It does not tell whether a row was
    // matched; callers that care ask sqlite3_changes().
    bool run() { return m_stmt && sqlite3_step(m_stmt) == SQLITE_DONE; }
    std::int64_t i64(int c) const { return sqlite3_column_int64(m_stmt, c); }
    std::uint64_t u64(int c) const { return static_cast<std::uint64_t>(i64(c)); }
    double dbl(int c) const { return sqlite3_column_double(m_stmt, c); }
    // Reads through the blob call with an explicit length, so one function serves TEXT and BLOB
    // columns and bytes of value 0 survive. NULL comes back as an empty string. The pointer is
    // fetched before the length, as a type conversion in the first call may change the length.
    std::string text(int c) const {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_blob(m_stmt, c));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, c))) : std::string();
    }

private:
    const Store& m_store;
    std::string m_sql;
    sqlite3_stmt* m_stmt = nullptr;
};

// Takes an idle statement for this exact text, or prepares a new one. Each text has a list and not
// a single slot because uses nest: a forEachChild() callback may itself walk another folder with
// the same SQL and then needs a second statement. Returns null, after logging, when the SQL does
// not compile.
sqlite3_stmt* Store::acquire(const std::string& sql) const {
    auto& free = m_cache[sql];
    if (!free.empty()) {
        sqlite3_stmt* stmt = free.back();
        free.pop_back();
        return stmt;
    }
    sqlite3_stmt* stmt = nullptr;
    // The persistent flag tells SQLite that the statement will be kept for long and reused, which
    // suits the cache.
    if (sqlite3_prepare_v3(m_db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
        std::fprintf(stderr, "velmora-service: sqlite: %s\n", sqlite3_errmsg(m_db));
    return stmt;
}

// Counterpart of acquire(), called by the destructor of Stmt. A statement that never compiled is
// null and is dropped here, so it never enters the cache.
void Store::release(const std::string& sql, sqlite3_stmt* stmt) const {
    if (!stmt) return;
    // The last argument sets the statement's counter back to zero, so each loan adds only its own
    // work to m_steps and a reused statement is not counted twice.
    m_steps += sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_VM_STEP, 1);
    // The reset ends the read the statement may still hold open, for instance after a loop left
    // early. Clearing the bindings makes parameters NULL again, so the next borrower cannot
    // inherit a value.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    // The catalogue was closed while this statement was on loan: it must not go back into a cache
    // that close() has already emptied.
    if (!m_db) {
        sqlite3_finalize(stmt);
        return;
    }
    m_cache[sql].push_back(stmt);
}

// Finalizes the idle statements; those on loan are not in the lists and stay with their borrowers.
// Needed before sqlite3_close(), which refuses a connection with live statements, and after a
// column is added.
void Store::clearCache() const {
    for (auto& [sql, list] : m_cache)
        for (sqlite3_stmt* stmt : list) sqlite3_finalize(stmt);
    m_cache.clear();
}

namespace {

// readUser() reads these columns by position, from id at 0 to profile at 23. Add a new one at the
// end, or renumber there too.
const char* const kUserColumns =
    "id, name, email, type, parent_id, active, two_factor, max_space, max_upload_mib, max_download_mib, "
    "max_sub_items, show_hidden, delete_to_trash, keep_versions, version_count, first_name, last_name, created, "
    "last_logon, logon_count, failed_logons, locked_until, used_download_bytes, profile";

// The values of a profile (the JSON column), parsed once per text and
// thread: every request reads its user, whose profile rarely changes.
User userWithProfile(const std::string& profile) {
    // One cache per thread, so it needs no lock. The key is the whole JSON text, so a changed
    // profile is simply another key and an entry cannot go stale. The cached User holds profile
    // values only; the fields that have columns are filled in by readUser().
    thread_local std::unordered_map<std::string, User> parsed;
    if (auto it = parsed.find(profile); it != parsed.end()) return it->second;
    User u;
    // Text that is not a JSON object gives an empty object, and each field then takes the default
    // named in its line: 5 for minInterTime, 5000 for autoSyncPathCount, true for allowSubscribe.
    const QJsonObject p = QJsonDocument::fromJson(QByteArray::fromStdString(profile)).object();
    u.startFolder = p.value(QLatin1String("startFolder")).toString().toStdString();
    u.allowSubscribe = p.value(QLatin1String("allowSubscribe")).toBool(true);
    u.minInterTime = static_cast<std::int64_t>(p.value(QLatin1String("minInterTime")).toDouble(5));
    u.autoSyncPathCount = static_cast<std::int64_t>(p.value(QLatin1String("autoSyncPathCount")).toDouble(5000));
    u.emailServiceLevel = p.value(QLatin1String("emailServiceLevel")).toInt(1);
    u.cashBalance = p.value(QLatin1String("cashBalance")).toDouble(0);
    u.svcCouponBalance = p.value(QLatin1String("svcCouponBalance")).toDouble(0);
    u.prodCouponBalance = p.value(QLatin1String("prodCouponBalance")).toDouble(0);
    u.creditLine = p.value(QLatin1String("creditLine")).toDouble(0);
    u.points = p.value(QLatin1String("points")).toDouble(0);
    const auto text = [&p](const char* key) { return p.value(QLatin1String(key)).toString().toStdString(); };
    const auto number = [&p](const char* key) {
        return static_cast<std::int64_t>(p.value(QLatin1String(key)).toDouble(0));
    };
    u.addressLine1 = text("addressLine1");
    u.addressLine2 = text("addressLine2");
    u.city = text("city");
    u.zip = text("zip");
    u.stateId = number("stateId");
    u.countryId = number("countryId");
    u.site = number("site");
    u.homePhone = text("homePhone");
    u.cellPhone = text("cellPhone");
    u.referralId = static_cast<std::uint64_t>(number("referralId"));
    u.timezone = text("timezone");
    u.groupWrite = p.value(QLatin1String("groupWrite")).toBool(false);
    // Bounds the memory per thread: the 257th distinct profile empties the map and starts again,
    // which costs only some repeated parsing.
    if (parsed.size() >= 256) parsed.clear();
    parsed.emplace(profile, u);
    return u;
}

// Starts from the profile values and lays the columns over them. The other way round, the
// assignment from userWithProfile() would wipe the fields read from columns.
User readUser(const Stmt& s) {
    User u = userWithProfile(s.text(23));
    u.id = s.u64(0);
    u.name = s.text(1);
    u.email = s.text(2);
    u.type = s.text(3);
    u.parentId = s.u64(4);
    u.active = s.i64(5) != 0;
    u.twoFactor = s.i64(6) != 0;
    u.maxSpace = s.i64(7);
    u.maxUploadMiB = s.i64(8);
    u.maxDownloadMiB = s.i64(9);
    u.maxSubItems = s.i64(10);
    u.showHidden = s.i64(11) != 0;
    u.deleteToTrash = s.i64(12) != 0;
    u.keepVersions = s.i64(13) != 0;
    u.versionCount = static_cast<int>(s.i64(14));
    u.firstName = s.text(15);
    u.lastName = s.text(16);
    u.created = s.i64(17);
    u.lastLogon = s.i64(18);
    u.logonCount = static_cast<int>(s.i64(19));
    u.failedLogons = static_cast<int>(s.i64(20));
    u.lockedUntil = s.i64(21);
    u.usedDownloadBytes = s.i64(22);
    return u;
}

// The inverse of userWithProfile(): a key must be spelled the same in both, and a new profile
// field belongs in both, or it falls back to its default on the next read. Whole numbers pass
// through a double here, which is exact up to 2^53.
std::string profileOf(const User& u) {
    const auto qs = [](const std::string& t) { return QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size())); };
    const QJsonObject profile{{QStringLiteral("startFolder"), qs(u.startFolder)},
                              {QStringLiteral("allowSubscribe"), u.allowSubscribe},
                              {QStringLiteral("minInterTime"), static_cast<double>(u.minInterTime)},
                              {QStringLiteral("autoSyncPathCount"), static_cast<double>(u.autoSyncPathCount)},
                              {QStringLiteral("emailServiceLevel"), u.emailServiceLevel},
                              {QStringLiteral("cashBalance"), u.cashBalance},
                              {QStringLiteral("svcCouponBalance"), u.svcCouponBalance},
                              {QStringLiteral("prodCouponBalance"), u.prodCouponBalance},
                              {QStringLiteral("creditLine"), u.creditLine},
                              {QStringLiteral("points"), u.points},
                              {QStringLiteral("addressLine1"), qs(u.addressLine1)},
                              {QStringLiteral("addressLine2"), qs(u.addressLine2)},
                              {QStringLiteral("city"), qs(u.city)},
                              {QStringLiteral("zip"), qs(u.zip)},
                              {QStringLiteral("stateId"), static_cast<double>(u.stateId)},
                              {QStringLiteral("countryId"), static_cast<double>(u.countryId)},
                              {QStringLiteral("site"), static_cast<double>(u.site)},
                              {QStringLiteral("homePhone"), qs(u.homePhone)},
                              {QStringLiteral("cellPhone"), qs(u.cellPhone)},
                              {QStringLiteral("referralId"), static_cast<double>(u.referralId)},
                              {QStringLiteral("timezone"), qs(u.timezone)},
                              {QStringLiteral("groupWrite"), u.groupWrite}};
    return QJsonDocument(profile).toJson(QJsonDocument::Compact).toStdString();
}

// readItem() reads these by position, from id at 0 to tot_folders at 18, so the order here and the
// numbers there change together.
const char* const kItemColumns =
    "id, owner, parent, name, is_folder, size, mtime, ctime, magic, status, creator, folder_type, descr, caption, "
    "orig_parent, orig_name, tot_size, tot_files, tot_folders";

Item readItem(const Stmt& s) {
    Item it;
    it.id = s.u64(0);
    it.owner = s.u64(1);
    it.parent = s.u64(2);
    it.name = s.text(3);
    it.folder = s.i64(4) != 0;
    it.size = s.i64(5);
    it.mtime = s.i64(6);
    it.ctime = s.i64(7);
    it.magic = s.text(8);
    it.status = s.text(9);
    it.creator = s.u64(10);
    it.folderType = static_cast<int>(s.i64(11));
    it.descr = s.text(12);
    it.caption = s.text(13);
    it.origParent = s.u64(14);
    it.origName = s.text(15);
    // The totals of everything below a folder, as kept by addToTotals(). They are read from the
    // row only; updateItem() ignores whatever a caller puts in them.
    it.below.size = s.i64(16);
    it.below.files = s.i64(17);
    it.below.folders = s.i64(18);
    return it;
}

Session readSession(const Stmt& s) {
    Session x;
    x.id = s.text(0);
    x.userId = s.u64(1);
    x.deviceId = s.text(2);
    x.confirmed = s.i64(3) != 0;
    x.twoFactorPassed = s.i64(4) != 0;
    x.state = static_cast<SessionState>(s.i64(5));
    x.created = s.i64(6);
    x.lastUse = s.i64(7);
    return x;
}

// Source of the password salts, the sealing key, the nonces of seal() and the session ids.
std::string randomBytes(int n) {
    std::string out(static_cast<std::size_t>(n), '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), n);
    return out;
}

// The data folder's sealing key (32 random bytes in "seal.key", mode 0600),
// made on first use.
bool loadSealKey(const std::string& dir, std::string* key) {
    const std::string path = (fs::path(dir) / "seal.key").string();
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Only a file of exactly 32 bytes counts as a key. A missing file or one of any other length
    // leads to a new key below, and boxes sealed under an earlier key then no longer open:
    // unseal() gives an empty string for them.
    if (bytes.size() == 32) {
        *key = bytes;
        return true;
    }
    bytes = randomBytes(32);
    // The mode given to open() applies only when the file is created and is narrowed by the umask,
    // so fchmod() sets it again for a file that was already there.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::fchmod(fd, 0600);
    // A short write counts as failure, and the key is handed out only when all 32 bytes reached
    // the file; otherwise boxes would be sealed with a key that the next start cannot read.
    const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    if (ok) *key = bytes;
    return ok;
}

}  // namespace

// Gives 32 lowercase hex digits from 16 random bytes, the high half of each byte first: byte 0xaf
// has 10 in its high half and 15 in its low half and becomes "af".
std::string newSessionId() {
    const std::string raw = randomBytes(16);
    static const char* const kHex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

// PBKDF2 with HMAC-SHA256 and a 32-byte result. The same password, salt and count give the same
// bytes, which verifyPassword() relies on; salt and count are therefore stored with each user.
std::string pbkdf2(const std::string& password, const std::string& salt, int iterations) {
    std::string out(32, '\0');
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), iterations,
                      EVP_sha256(), static_cast<int>(out.size()), reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

// The form in which names are compared and kept unique: Unicode case folding, so "Report.TXT" and
// "report.txt" give the same key and cannot sit side by side in one folder. E-mail addresses and
// contact group names are compared through it too. Rows store its result, so a change here would
// leave existing keys unmatched.
std::string Store::nameKey(const std::string& name) {
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toCaseFolded().toStdString();
}

Store::~Store() { close(); }

// Runs one or more statements without parameters and stops at the first that fails, with its
// message on stderr. It goes round the statement cache, so its work does not show in steps().
bool Store::exec(const char* sql) const {
    char* err = nullptr;
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &err);
    if (err) {
        std::fprintf(stderr, "velmora-service: sqlite: %s\n", err);
        sqlite3_free(err);
    }
    return rc == SQLITE_OK;
}

// Opens or creates the catalogue in dataDir and brings an older one up to date. It may be called
// on an open store, which is closed first. On failure the reason goes to error, when given, and no
// connection stays open. The order matters: the tables must exist before columns are looked up,
// and the columns before figures are computed from them.
bool Store::open(const std::string& dataDir, std::string* error) {
    auto l = lock();
    close();
    std::error_code ec;
    fs::create_directories(fs::path(dataDir) / "files", ec);
    if (ec) {
        if (error) *error = "cannot create " + dataDir + ": " + ec.message();
        return false;
    }
    // contentPath() builds on this folder, so it is set before any content can be read or written.
    m_dir = dataDir;
    const std::string dbPath = (fs::path(dataDir) / "catalogue.db").string();
    if (sqlite3_open(dbPath.c_str(), &m_db) != SQLITE_OK) {
        if (error) *error = "cannot open " + dbPath;
        close();
        return false;
    }
    // Another connection to the same file may hold a lock; SQLite then retries for up to 5000 ms
    // before it reports the catalogue as busy.
    sqlite3_busy_timeout(m_db, 5000);
    if (!exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;") || !exec(kSchema)) {
        if (error) *error = "cannot create the catalogue in " + dbPath;
        close();
        return false;
    }
    // Catalogues written by older emulators get the columns added since.
    {
        bool hasProfile = false;
        {
            Stmt cols(*this, "SELECT 1 FROM pragma_table_info('users') WHERE name = 'profile'");
            hasProfile = cols.step();
        }
        if (!hasProfile) {
            exec("ALTER TABLE users ADD COLUMN profile TEXT NOT NULL DEFAULT '{}'");
            clearCache();
        }
    }
    // Adds a column only where it is missing, since ALTER TABLE fails on one that exists. The
    // names go into the SQL as text because identifiers cannot be bound, so only constants may be
    // passed. The inner block gives the look-up statement back before the table changes and the
    // cache is cleared.
    const auto addColumn = [this](const char* table, const char* column, const char* declaration) {
        bool has = false;
        {
            Stmt cols(*this,
                      std::string("SELECT 1 FROM pragma_table_info('") + table + "') WHERE name = '" + column + "'");
            has = cols.step();
        }
        if (has) return;
        exec((std::string("ALTER TABLE ") + table + " ADD COLUMN " + column + " " + declaration).c_str());
        clearCache();
    };
    addColumn("users", "password_box", "BLOB NOT NULL DEFAULT x''");
    addColumn("contacts", "details", "TEXT NOT NULL DEFAULT '{}'");
    if (!loadSealKey(dataDir, &m_sealKey)) {
        if (error) *error = "cannot read or make the key file in " + dataDir;
        close();
        return false;
    }
    // The three totals columns came together, so looking for the first is enough. Added columns
    // start at 0, which is wrong for folders with contents, hence the full recount.
    bool hasTotals = false;
    {
        Stmt cols(*this, "SELECT 1 FROM pragma_table_info('items') WHERE name = 'tot_size'");
        hasTotals = cols.step();
    }
    if (!hasTotals) {
        exec(
            "ALTER TABLE items ADD COLUMN tot_size INTEGER NOT NULL DEFAULT 0; "
            "ALTER TABLE items ADD COLUMN tot_files INTEGER NOT NULL DEFAULT 0; "
            "ALTER TABLE items ADD COLUMN tot_folders INTEGER NOT NULL DEFAULT 0;");
        clearCache();
        recomputeTotals();
    }
    // The running figures of used space start from the items themselves (a
    // catalogue of an older emulator has none; triggers keep them after).
    exec(
        "BEGIN; DELETE FROM owner_usage; "
        "INSERT INTO owner_usage(owner, size, files) "
        "SELECT owner, SUM(size), COUNT(*) FROM items WHERE is_folder = 0 GROUP BY owner; COMMIT;");
    // AUTOINCREMENT hands out the number after seq, so seq 4999999999 makes the first item
    // 5000000000. The condition leaves a catalogue that already has a sequence alone, as setting
    // it back would bring old ids round again.
    Stmt seq(*this,
             "INSERT INTO sqlite_sequence(name, seq) SELECT 'items', ? WHERE NOT EXISTS "
             "(SELECT 1 FROM sqlite_sequence WHERE name = 'items')");
    seq.bind(1, kFirstItemId - 1).run();
    Stmt vseq(*this,
              "INSERT INTO sqlite_sequence(name, seq) SELECT 'versions', ? WHERE NOT EXISTS "
              "(SELECT 1 FROM sqlite_sequence WHERE name = 'versions')");
    vseq.bind(1, kFirstVersionId - 1).run();
    return true;
}

// The cached statements go first because sqlite3_close() refuses while any are alive. The null
// m_db makes a second close() harmless and tells release() to finalize a statement that comes back
// late.
void Store::close() {
    auto l = lock();
    clearCache();
    if (m_db) sqlite3_close(m_db);
    m_db = nullptr;
}

bool Store::hasUsers() const {
    auto l = lock();
    Stmt s(*this, "SELECT COUNT(*) FROM users");
    return s.step() && s.i64(0) > 0;
}

// Empties the tables and the content folder but keeps the connection and the sealing key. The
// sequences are deleted with the rest and put back to their first values, so data loaded
// afterwards gets the same ids as in a new catalogue. The result is that of the deletes alone.
bool Store::wipe() {
    auto l = lock();
    // Drops an id chosen through setNextVersionId(), so versions are numbered by the catalogue
    // again.
    m_nextVersionId = 0;
    const bool ok = exec(
        "DELETE FROM users; DELETE FROM trusted_devices; DELETE FROM sessions; DELETE FROM items; "
        "DELETE FROM versions; DELETE FROM shares; DELETE FROM locks; DELETE FROM contact_groups; "
        "DELETE FROM contacts; DELETE FROM outbox; DELETE FROM sqlite_sequence; DELETE FROM owner_usage;");
    Stmt seq(*this, "INSERT INTO sqlite_sequence(name, seq) VALUES('items', ?)");
    seq.bind(1, kFirstItemId - 1).run();
    Stmt vseq(*this, "INSERT INTO sqlite_sequence(name, seq) VALUES('versions', ?)");
    vseq.bind(1, kFirstVersionId - 1).run();
    std::error_code ec;
    fs::remove_all(fs::path(m_dir) / "files", ec);
    fs::create_directories(fs::path(m_dir) / "files", ec);
    return ok;
}

// Stores the user under the id given in u, which is bound as it stands: unlike addItem(), 0 does
// not ask for a new id. Fails with no value when the id or the folded name is taken. The counters
// of logons and downloads are not taken from u and start at 0.
std::optional<std::uint64_t> Store::addUser(const User& u, const std::string& password, int iterations) {
    auto l = lock();
    const std::string salt = randomBytes(16);
    Stmt s(*this,
           "INSERT INTO users(id, name, name_key, email, email_key, salt, hash, iterations, type, parent_id, active, "
           "two_factor, max_space, max_upload_mib, max_download_mib, max_sub_items, show_hidden, delete_to_trash, "
           "keep_versions, version_count, first_name, last_name, created, profile, password_box) "
           "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    s.bind(1, u.id).bind(2, u.name).bind(3, nameKey(u.name)).bind(4, u.email).bind(5, nameKey(u.email));
    // The password is kept in two forms: the salted hash here, which verifyPassword() checks, and
    // the sealed box in the last parameter, from which passwordOf() can give the text back.
    s.blob(6, salt).blob(7, pbkdf2(password, salt, iterations)).bind(8, iterations);
    s.bind(9, u.type).bind(10, u.parentId).bind(11, u.active).bind(12, u.twoFactor).bind(13, u.maxSpace);
    s.bind(14, u.maxUploadMiB).bind(15, u.maxDownloadMiB).bind(16, u.maxSubItems).bind(17, u.showHidden);
    s.bind(18, u.deleteToTrash).bind(19, u.keepVersions).bind(20, u.versionCount).bind(21, u.firstName);
    s.bind(22, u.lastName).bind(23, u.created ? u.created : nowSeconds());
    s.bind(24, profileOf(u));
    s.blob(25, seal(password));
    if (!s.run()) return std::nullopt;
    return static_cast<std::uint64_t>(sqlite3_last_insert_rowid(m_db));
}

// The condition becomes part of the SQL, so it must be a constant with exactly one parameter, and
// the value to look for goes in arg. Gives the first match or no value.
std::optional<User> Store::userWhere(const char* where, const std::string& arg) const {
    auto l = lock();
    const std::string sql = std::string("SELECT ") + kUserColumns + " FROM users WHERE " + where;
    Stmt s(*this, sql);
    s.bind(1, arg);
    if (!s.step()) return std::nullopt;
    return readUser(s);
}

std::optional<User> Store::userById(std::uint64_t id) const {
    auto l = lock();
    const std::string sql = std::string("SELECT ") + kUserColumns + " FROM users WHERE id = ?";
    Stmt s(*this, sql);
    s.bind(1, id);
    if (!s.step()) return std::nullopt;
    return readUser(s);
}

std::optional<User> Store::userByName(const std::string& name) const {
    return userWhere("name_key = ?", nameKey(name));
}

std::optional<User> Store::userByEmail(const std::string& email) const {
    // Users without an address are stored with an empty key, so an empty search would otherwise
    // find one of them. The column is not unique: when users share an address, one of them is
    // returned.
    if (email.empty()) return std::nullopt;
    return userWhere("email_key = ? AND email_key <> ''", nameKey(email));
}

// A name wins over an address: if one user's name equals another user's e-mail address, the user
// with that name is returned.
std::optional<User> Store::userByNameOrEmail(const std::string& text) const {
    if (auto u = userByName(text)) return u;
    return userByEmail(text);
}

std::vector<User> Store::users() const {
    auto l = lock();
    const std::string sql = std::string("SELECT ") + kUserColumns + " FROM users ORDER BY id";
    Stmt s(*this, sql);
    std::vector<User> out;
    while (s.step()) out.push_back(readUser(s));
    return out;
}

// Repeats the derivation with the salt and count stored for this user, so accounts hashed with
// different counts can be checked side by side. An unknown user gives false.
bool Store::verifyPassword(std::uint64_t userId, const std::string& password) const {
    auto l = lock();
    Stmt s(*this, "SELECT salt, hash, iterations FROM users WHERE id = ?");
    s.bind(1, userId);
    if (!s.step()) return false;
    const std::string salt = s.text(0), hash = s.text(1);
    const std::string probe = pbkdf2(password, salt, static_cast<int>(s.i64(2)));
    // CRYPTO_memcmp() takes the same time wherever the bytes differ, so the time shows nothing
    // about the stored hash. Lengths are compared first because it reads hash.size() bytes from
    // both.
    return probe.size() == hash.size() && CRYPTO_memcmp(probe.data(), hash.data(), hash.size()) == 0;
}

// A success clears the failures and the lock and ignores lockedUntil. A failure adds one and
// stores lockedUntil as given, so passing 0 removes a lock; when to lock is for the caller to
// decide.
void Store::updateLogonCounters(std::uint64_t userId, bool success, std::int64_t lockedUntil) {
    auto l = lock();
    if (success) {
        Stmt s(*this,
               "UPDATE users SET failed_logons = 0, locked_until = 0, logon_count = logon_count + 1, "
               "last_logon = ? WHERE id = ?");
        s.bind(1, nowSeconds()).bind(2, userId).run();
    } else {
        Stmt s(*this, "UPDATE users SET failed_logons = failed_logons + 1, locked_until = ? WHERE id = ?");
        s.bind(1, lockedUntil).bind(2, userId).run();
    }
}

bool Store::isTrustedDevice(std::uint64_t userId, const std::string& deviceId) const {
    auto l = lock();
    Stmt s(*this, "SELECT 1 FROM trusted_devices WHERE user_id = ? AND device_id = ?");
    s.bind(1, userId).bind(2, deviceId);
    return s.step();
}

void Store::trustDevice(std::uint64_t userId, const std::string& deviceId) {
    auto l = lock();
    // User and device together are the primary key, so trusting a device again changes nothing.
    Stmt s(*this, "INSERT OR IGNORE INTO trusted_devices(user_id, device_id) VALUES(?, ?)");
    s.bind(1, userId).bind(2, deviceId).run();
}

void Store::revokeDevices(std::uint64_t userId) {
    auto l = lock();
    Stmt s(*this, "DELETE FROM trusted_devices WHERE user_id = ?");
    s.bind(1, userId).run();
}

// The state and the two-factor flag are left to their column defaults of 0. Created and last use
// both start at now, so the idle time counts from the creation. The returned id is the key for the
// other session calls.
std::string Store::createSession(std::uint64_t userId, const std::string& deviceId, bool confirmed, std::int64_t now) {
    auto l = lock();
    const std::string id = newSessionId();
    Stmt s(*this, "INSERT INTO sessions(id, user_id, device_id, confirmed, created, last_use) VALUES(?,?,?,?,?,?)");
    s.bind(1, id).bind(2, userId).bind(3, deviceId).bind(4, confirmed).bind(5, now).bind(6, now).run();
    return id;
}

std::optional<Session> Store::session(const std::string& id) const {
    auto l = lock();
    Stmt s(*this,
           "SELECT id, user_id, device_id, confirmed, tf_passed, state, created, last_use FROM sessions "
           "WHERE id = ?");
    s.bind(1, id);
    if (!s.step()) return std::nullopt;
    return readSession(s);
}

std::vector<Session> Store::sessions() const {
    auto l = lock();
    Stmt s(*this, "SELECT id, user_id, device_id, confirmed, tf_passed, state, created, last_use FROM sessions");
    std::vector<Session> out;
    while (s.step()) out.push_back(readSession(s));
    return out;
}

// Only records the use. Whether a session has been idle too long is not judged here, and an
// unknown id changes nothing.
void Store::touchSession(const std::string& id, std::int64_t now) {
    auto l = lock();
    Stmt s(*this, "UPDATE sessions SET last_use = ? WHERE id = ?");
    s.bind(1, now).bind(2, id).run();
}

void Store::setSessionState(const std::string& id, SessionState state) {
    auto l = lock();
    Stmt s(*this, "UPDATE sessions SET state = ? WHERE id = ?");
    s.bind(1, static_cast<int>(state)).bind(2, id).run();
}

int Store::setUserSessionsState(std::uint64_t userId, SessionState state) {
    auto l = lock();
    // Sessions already in state 2 keep it and are left out of the returned count, so a bulk change
    // cannot bring them back.
    Stmt s(*this, "UPDATE sessions SET state = ? WHERE user_id = ? AND state <> 2");
    s.bind(1, static_cast<int>(state)).bind(2, userId).run();
    return sqlite3_changes(m_db);
}

// Separate from confirmSession(): the two flags are stored in their own columns, and setting one
// leaves the other as it is.
void Store::setSessionTwoFactorPassed(const std::string& id) {
    auto l = lock();
    Stmt s(*this, "UPDATE sessions SET tf_passed = 1 WHERE id = ?");
    s.bind(1, id).run();
}

void Store::confirmSession(const std::string& id) {
    auto l = lock();
    Stmt s(*this, "UPDATE sessions SET confirmed = 1 WHERE id = ?");
    s.bind(1, id).run();
}

void Store::deleteSession(const std::string& id) {
    auto l = lock();
    Stmt s(*this, "DELETE FROM sessions WHERE id = ?");
    s.bind(1, id).run();
}

// Returns the owner's top folder and makes it on first use. It is the row with parent 0 and an
// empty name, which is where the walks up the tree stop. If the insert fails, the returned item
// has id 0.
Item Store::root(std::uint64_t owner) {
    auto l = lock();
    {
        const std::string sql = std::string("SELECT ") + kItemColumns + " FROM items WHERE owner = ? AND parent = 0";
        Stmt s(*this, sql);
        s.bind(1, owner);
        if (s.step()) return readItem(s);
    }
    Item r;
    r.owner = owner;
    r.folder = true;
    r.creator = owner;
    r.mtime = r.ctime = nowSeconds();
    r.id = addItem(r).value_or(0);
    return r;
}

std::optional<Item> Store::item(std::uint64_t id) const {
    auto l = lock();
    const std::string sql = std::string("SELECT ") + kItemColumns + " FROM items WHERE id = ?";
    Stmt s(*this, sql);
    s.bind(1, id);
    if (!s.step()) return std::nullopt;
    return readItem(s);
}

// Matches on the folded name, so "readme.TXT" finds "Readme.txt"; the item returned carries the
// name as it was stored.
std::optional<Item> Store::child(std::uint64_t parent, const std::string& name) const {
    auto l = lock();
    const std::string sql = std::string("SELECT ") + kItemColumns + " FROM items WHERE parent = ? AND name_key = ?";
    Stmt s(*this, sql);
    s.bind(1, parent).bind(2, nameKey(name));
    if (!s.step()) return std::nullopt;
    return readItem(s);
}

std::vector<Item> Store::children(std::uint64_t parent) const {
    std::vector<Item> out;
    forEachChild(parent, [&out](const Item& it) {
        out.push_back(it);
        return true;
    });
    return out;
}

// Passes the children one by one, folders first and then by folded name, until there are no more
// or the callback returns false. The lock and the statement are held throughout, so a slow
// callback holds up the other users of the store. children() is the same walk gathered in a
// vector.
void Store::forEachChild(std::uint64_t parent, const std::function<bool(const Item&)>& each) const {
    auto l = lock();
    const std::string sql =
        std::string("SELECT ") + kItemColumns + " FROM items WHERE parent = ? ORDER BY is_folder DESC, name_key";
    Stmt s(*this, sql);
    s.bind(1, parent);
    while (s.step())
        if (!each(readItem(s))) break;
}

std::size_t Store::childCount(std::uint64_t parent, std::size_t atMost) const {
    auto l = lock();
    // The LIMIT sits inside the count, so with 50000 children and atMost 1000 only 1000 rows are
    // visited and 1000 is returned. The std::min keeps a very large atMost from turning negative
    // in the cast.
    Stmt s(*this, "SELECT COUNT(*) FROM (SELECT 1 FROM items WHERE parent = ? LIMIT ?)");
    s.bind(1, parent).bind(2, static_cast<std::int64_t>(std::min<std::size_t>(atMost, INT64_MAX)));
    return s.step() ? static_cast<std::size_t>(s.i64(0)) : 0;
}

// Everything below id at any depth, without id itself and in no promised order. The recursion
// starts with the direct children and adds the children of each row found, so it relies on the
// tree having no loops.
std::vector<Item> Store::descendants(std::uint64_t id) const {
    auto l = lock();
    const std::string sql = std::string(
                                "WITH RECURSIVE sub(id) AS (SELECT id FROM items WHERE parent = ?1 "
                                "UNION ALL SELECT i.id FROM items i JOIN sub ON i.parent = sub.id) "
                                "SELECT ") +
                            kItemColumns + " FROM items WHERE id IN (SELECT id FROM sub)";
    Stmt s(*this, sql);
    s.bind(1, id);
    std::vector<Item> out;
    while (s.step()) out.push_back(readItem(s));
    return out;
}

// Reads the figures kept in the folder's own row and does not walk the tree, so the cost does not
// grow with the contents.
Totals Store::totals(std::uint64_t folderId) const {
    auto l = lock();
    Stmt s(*this, "SELECT tot_size, tot_files, tot_folders FROM items WHERE id = ?");
    s.bind(1, folderId);
    Totals t;
    if (s.step()) {
        t.size = s.i64(0);
        t.files = s.i64(1);
        t.folders = s.i64(2);
    }
    return t;
}

namespace {
// The statements of one item change (the row, then the totals above it)
// committed together.
class ItemChange {
public:
    // Outside a transaction a SAVEPOINT opens one and its RELEASE commits; inside a Group it only
    // nests, and the commit waits for the outer one. Declare it after the lock and before the
    // statements: locals are destroyed in reverse, so the statements are reset first, then the
    // change is released, then the lock.
    explicit ItemChange(const Store& store) : m_store(store) { Stmt(store, "SAVEPOINT item_change").run(); }
    // There is no rollback: an early return releases what was done up to then. The methods using
    // it therefore test their main row change before they touch any totals.
    ~ItemChange() { Stmt(m_store, "RELEASE item_change").run(); }
    ItemChange(const ItemChange&) = delete;
    ItemChange& operator=(const ItemChange&) = delete;

private:
    const Store& m_store;
};

// What an item adds to the totals of the folders above it.
Totals weightOf(const Item& it) {
    if (!it.folder) return {it.size, 1, 0};
    return {it.below.size, it.below.files, it.below.folders + 1};
}
Totals negated(const Totals& t) { return {-t.size, -t.files, -t.folders}; }
}  // namespace

// Joins several store calls into one commit, which spares a commit for each. The savepoints of the
// single item changes nest inside it and become lasting when the group ends.
Store::Group::Group(const Store& store) : m_store(store) { Stmt(store, "SAVEPOINT change_group").run(); }
Store::Group::~Group() { Stmt(m_store, "RELEASE change_group").run(); }

// Adds d to the given folder and to each folder above it. A new 100-byte file in /a/b adds 100
// bytes and one file to b, to a and to the root. Folder 0 means no parent, and a change of
// nothing, such as a rename, returns at once. The caller holds the lock and the open transaction.
void Store::addToTotals(std::uint64_t folderId, const Totals& d) {
    if (folderId == 0 || (d.size == 0 && d.files == 0 && d.folders == 0)) return;
    // Up the parent chain a row at a time with cached statements. A recursive
    // query would build a temporary table on every call, whose memory the
    // allocator hands back to the system each time: costly when the parts of
    // an upload change a ".part"'s size many times a second.
    std::uint64_t id = folderId;
    // The guard ends the walk even if parent links formed a loop, which would otherwise keep the
    // lock for good.
    for (int guard = 0; id != 0 && guard < 10000; ++guard) {
        {
            Stmt u(*this,
                   "UPDATE items SET tot_size = tot_size + ?, tot_files = tot_files + ?, "
                   "tot_folders = tot_folders + ? WHERE id = ?");
            u.bind(1, d.size).bind(2, d.files).bind(3, d.folders).bind(4, id).run();
        }
        Stmt up(*this, "SELECT parent FROM items WHERE id = ?");
        up.bind(1, id);
        id = up.step() ? up.u64(0) : 0;
    }
}

// An empty function turns the feature off. The function is called with the store's lock held, from
// within item changes.
void Store::setFolderTimesFollow(std::function<std::int64_t()> now) {
    auto l = lock();
    m_folderTimeNow = std::move(now);
}

// Sets the modification time of the folder and of all folders above it. The clock is read once, so
// the whole chain gets the same time. Does nothing while no clock is set.
void Store::touchFolders(std::uint64_t folderId) {
    if (!m_folderTimeNow || folderId == 0) return;
    const std::int64_t now = m_folderTimeNow();
    std::uint64_t id = folderId;
    for (int guard = 0; id != 0 && guard < 10000; ++guard) {
        {
            Stmt u(*this, "UPDATE items SET mtime = ? WHERE id = ? AND is_folder = 1");
            u.bind(1, now).bind(2, id).run();
        }
        Stmt up(*this, "SELECT parent FROM items WHERE id = ?");
        up.bind(1, id);
        id = up.step() ? up.u64(0) : 0;
    }
}

// Rebuilds all folder totals from the items alone, for a catalogue that had none. It opens its own
// transaction, so none may be open already.
void Store::recomputeTotals() {
    struct Row {
        std::uint64_t parent;
        bool folder;
        std::int64_t size;
    };
    std::map<std::uint64_t, Row> rows;
    {
        Stmt s(*this, "SELECT id, parent, is_folder, size FROM items");
        while (s.step()) rows[s.u64(0)] = {s.u64(1), s.i64(2) != 0, s.i64(3)};
    }
    std::map<std::uint64_t, Totals> totals;
    for (const auto& [id, row] : rows) {
        // A folder counts only itself here, unlike in weightOf(): its contents make their own way
        // up in this loop and would be counted twice.
        const Totals w = row.folder ? Totals{0, 0, 1} : Totals{row.size, 1, 0};
        std::uint64_t up = row.parent;
        // Adds this one item to each folder above it. For a 10-byte file in /a/b that is b, a and
        // the root. A parent that is not in the table ends the walk.
        for (int guard = 0; up != 0 && guard < 10000; ++guard) {
            Totals& t = totals[up];
            t.size += w.size;
            t.files += w.files;
            t.folders += w.folders;
            auto p = rows.find(up);
            up = p == rows.end() ? 0 : p->second.parent;
        }
    }
    exec("BEGIN");
    // Zeroed first because a folder with nothing below it has no entry in the map, so the loop
    // after this would not reach it.
    exec("UPDATE items SET tot_size = 0, tot_files = 0, tot_folders = 0");
    for (const auto& [id, t] : totals) {
        Stmt s(*this, "UPDATE items SET tot_size = ?, tot_files = ?, tot_folders = ? WHERE id = ?");
        s.bind(1, t.size).bind(2, t.files).bind(3, t.folders).bind(4, id).run();
    }
    exec("COMMIT");
}

// Inserts the row and counts it in the folders above, as one change. Gives no value when the
// folder already has an item of that folded name or when the given id is taken; the totals are
// then untouched.
std::optional<std::uint64_t> Store::addItem(const Item& it) {
    auto l = lock();
    ItemChange change(*this);
    Stmt s(*this,
           "INSERT INTO items(owner, parent, name, name_key, is_folder, size, mtime, ctime, magic, status, "
           "creator, folder_type, descr, caption, orig_parent, orig_name, id) "
           "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    s.bind(1, it.owner).bind(2, it.parent).bind(3, it.name).bind(4, nameKey(it.name)).bind(5, it.folder);
    s.bind(6, it.size).bind(7, it.mtime).bind(8, it.ctime).bind(9, it.magic).bind(10, it.status);
    s.bind(11, it.creator).bind(12, it.folderType).bind(13, it.descr).bind(14, it.caption);
    s.bind(15, it.origParent).bind(16, it.origName);
    // NULL in the key column makes SQLite choose the next id, whereas 0 would be stored as the id
    // 0.
    if (it.id)
        s.bind(17, it.id);  // a seed's own id
    else
        s.bindNull(17);
    if (!s.run()) return std::nullopt;
    // The value belongs to the connection, so it must be read under the same lock as the insert.
    // The usage trigger also inserts a row, but SQLite restores this value when a trigger ends.
    const auto id = static_cast<std::uint64_t>(sqlite3_last_insert_rowid(m_db));
    Item added = it;
    // The new row starts with totals of 0 whatever the caller's copy holds, for example when it
    // came from another folder. The item must count for just itself; its contents are counted as
    // they are added.
    added.below = {};
    addToTotals(it.parent, weightOf(added));
    touchFolders(it.parent);
    return id;
}

// Writes all fields but the totals and corrects the folders above by the difference between the
// row before and after. Gives false when the id is unknown or the new name is taken in the target
// folder.
bool Store::updateItem(const Item& it) {
    auto l = lock();
    ItemChange change(*this);
    const std::optional<Item> before = item(it.id);
    if (!before) return false;
    Stmt s(*this,
           "UPDATE items SET owner=?, parent=?, name=?, name_key=?, is_folder=?, size=?, mtime=?, ctime=?, "
           "magic=?, status=?, creator=?, folder_type=?, descr=?, caption=?, orig_parent=?, orig_name=? "
           "WHERE id=?");
    s.bind(1, it.owner).bind(2, it.parent).bind(3, it.name).bind(4, nameKey(it.name)).bind(5, it.folder);
    s.bind(6, it.size).bind(7, it.mtime).bind(8, it.ctime).bind(9, it.magic).bind(10, it.status);
    s.bind(11, it.creator).bind(12, it.folderType).bind(13, it.descr).bind(14, it.caption);
    s.bind(15, it.origParent).bind(16, it.origName).bind(17, it.id);
    // sqlite3_changes() counts only the rows of the statement itself and not those changed by the
    // usage trigger, so 1 means that this item was written.
    if (!s.run() || sqlite3_changes(m_db) != 1) return false;
    Item after = it;
    // The contents do not change when a folder is renamed or moved, so its weight uses the stored
    // totals and not the caller's copy, which may be old.
    after.below = before->below;
    const Totals was = weightOf(*before), now = weightOf(after);
    // A move takes the full weight from the old chain and adds it to the new one; folders common
    // to both lose and gain the same. In place only the difference goes up: a file growing from
    // 100 to 250 bytes sends 150 bytes, 0 files and 0 folders.
    if (before->parent != it.parent) {
        addToTotals(before->parent, negated(was));
        addToTotals(it.parent, now);
    } else {
        addToTotals(it.parent, {now.size - was.size, now.files - was.files, now.folders - was.folders});
    }
    if (before->parent != it.parent) touchFolders(before->parent);
    touchFolders(it.parent);
    return true;
}

// A lighter way than updateItem() for a file whose size changes often: the row's other fields, its
// own mtime included, stay as they are. Folders and unknown ids give false.
bool Store::setFileSize(std::uint64_t id, std::int64_t size) {
    auto l = lock();
    std::uint64_t parent = 0;
    std::int64_t was = 0;
    {
        Stmt s(*this, "SELECT parent, size FROM items WHERE id = ? AND is_folder = 0");
        s.bind(1, id);
        if (!s.step()) return false;
        parent = s.u64(0);
        was = s.i64(1);
    }
    // Without a change nothing is written, so the times of the folders above stay too.
    if (was == size) return true;
    ItemChange change(*this);
    Stmt u(*this, "UPDATE items SET size = ? WHERE id = ?");
    u.bind(1, size).bind(2, id).run();
    addToTotals(parent, {size - was, 0, 0});
    touchFolders(parent);
    return true;
}

// Deletes an item with all below it, together with its versions, locks, folder shares and bytes.
// Gives false for an unknown id, or when a row could not be deleted, in which case the rows are
// rolled back and the files stay.
bool Store::removeTree(std::uint64_t id) {
    auto l = lock();
    const std::optional<Item> top = item(id);
    if (!top) return false;
    // All ids are gathered before anything is deleted, since afterwards neither the tree nor the
    // versions could be looked up, and the files on disk are named by these ids.
    std::vector<std::uint64_t> ids{id};
    for (const Item& d : descendants(id)) ids.push_back(d.id);
    std::vector<std::uint64_t> versionIds;
    for (std::uint64_t x : ids)
        for (const Version& v : versions(x)) versionIds.push_back(v.id);
    // A BEGIN cannot nest in SQLite, so no Group or other transaction may be open at this point.
    exec("BEGIN");
    bool ok = true;
    for (std::uint64_t x : ids) {
        Stmt s(*this, "DELETE FROM items WHERE id = ?");
        // The delete comes before ok in the expression, so it still runs for the remaining ids
        // after one has failed.
        ok = s.bind(1, x).run() && ok;
        Stmt v(*this, "DELETE FROM versions WHERE file_id = ?");
        v.bind(1, x).run();
        Stmt k(*this, "DELETE FROM locks WHERE item_id = ?");
        k.bind(1, x).run();
        Stmt sh(*this, "DELETE FROM shares WHERE folder_id = ?");
        sh.bind(1, x).run();
    }
    if (ok) {
        // The weight of the top item already includes its whole tree, so one correction above it
        // is enough. The folders inside are gone and need none.
        addToTotals(top->parent, negated(weightOf(*top)));
        touchFolders(top->parent);
    }
    exec(ok ? "COMMIT" : "ROLLBACK");
    // Files are removed only after the commit, because a rollback could not bring them back. A
    // file that is not there is no error: folders, for example, have none.
    if (ok) {
        std::error_code ec;
        for (std::uint64_t x : ids) {
            fs::remove(contentPath(x), ec);
            // The bytes of an upload still in "<name>.part" (PartFiles).
            const fs::path part = fs::path(m_dir) / "parts" / std::to_string(x);
            fs::remove(part.string() + ".part", ec);
            fs::remove(part.string() + ".cov", ec);
        }
        for (std::uint64_t x : versionIds) fs::remove(contentPath(x), ec);
    }
    return ok;
}

// The names from below the root down to the item: for a.txt in Docs it gives "Docs", "a.txt". The
// loop stops at the item with parent 0 before adding its name, so the root itself gives an empty
// path. If a parent is missing, the names found so far are returned.
std::vector<std::string> Store::pathOf(const Item& it) const {
    auto l = lock();
    std::vector<std::string> rev;
    Item cur = it;
    for (int guard = 0; cur.parent != 0 && guard < 10000; ++guard) {
        rev.push_back(cur.name);
        auto p = item(cur.parent);
        if (!p) break;
        cur = *p;
    }
    return {rev.rbegin(), rev.rend()};
}

// Both read the owner's running figures (one row), which the triggers on the
// items keep: a quota check costs the same whatever the account holds.
std::int64_t Store::usedSpace(std::uint64_t owner) const {
    auto l = lock();
    // Only files in the items table count, not their stored versions. An owner has no row here
    // before the first file, which reads as 0.
    Stmt s(*this, "SELECT size FROM owner_usage WHERE owner = ?");
    s.bind(1, owner);
    return s.step() ? s.i64(0) : 0;
}

// The SQLite work done so far, as a measure of cost that does not depend on the machine's speed.
// It grows when statements are given back, so one still on loan is not included.
std::int64_t Store::steps() const {
    auto l = lock();
    return m_steps;
}

std::int64_t Store::fileCount(std::uint64_t owner) const {
    auto l = lock();
    Stmt s(*this, "SELECT files FROM owner_usage WHERE owner = ?");
    s.bind(1, owner);
    return s.step() ? s.i64(0) : 0;
}

// Items and versions share this folder, so their ids must never meet; this is why the version ids
// start so far above the item ids.
std::string Store::contentPath(std::uint64_t itemId) const {
    return (fs::path(m_dir) / "files" / std::to_string(itemId)).string();
}

// Rewrites the file in place. A version that archiveContent() hard-linked to the same bytes would
// change with it, so the content of an archived file has to be replaced by renaming a new file
// over it.
bool Store::writeContent(std::uint64_t itemId, const std::string& bytes) {
    std::ofstream f(contentPath(itemId), std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

namespace {

// readShare() reads these by position, from id at 0 to accesses at 19. The password comes out
// still sealed, and callers open it with unseal().
const char* const kShareColumns =
    "id, owner, folder_id, name, descr, users, permission, to_group, file_ids, password, cat_id, sub_cat_id, price, "
    "searchable, notify, filters, created, modified, visits, accesses";

Share readShare(const Stmt& s) {
    Share sh;
    sh.id = s.u64(0);
    sh.owner = s.u64(1);
    sh.folderId = s.u64(2);
    sh.name = s.text(3);
    sh.descr = s.text(4);
    sh.users = s.text(5);
    sh.permission = s.dbl(6);
    sh.toGroup = s.i64(7) != 0;
    sh.fileIds = s.text(8);
    sh.password = s.text(9);
    sh.catId = s.i64(10);
    sh.subCatId = s.i64(11);
    sh.price = s.dbl(12);
    sh.searchable = s.text(13) == "Y";
    sh.notify = s.i64(14) != 0;
    sh.filters = s.text(15);
    sh.created = s.i64(16);
    sh.modified = s.i64(17);
    sh.visits = s.i64(18);
    sh.accesses = s.i64(19);
    return sh;
}

// Walks b and fails as soon as a ends or differs; the final test rejects an a that is longer. The
// casts are needed because tolower() is undefined for negative char values.
bool equalsNoCaseAscii(const std::string& a, const char* b) {
    std::size_t n = 0;
    for (; b[n]; ++n)
        if (n >= a.size() ||
            std::tolower(static_cast<unsigned char>(a[n])) != std::tolower(static_cast<unsigned char>(b[n])))
            return false;
    return n == a.size();
}

Version readVersion(const Stmt& s) {
    Version v;
    v.id = s.u64(0);
    v.fileId = s.u64(1);
    // The stored number is 0 in rows made by insertVersion(). versions() replaces it by the
    // position in the list, so use that call to get a number.
    v.number = static_cast<int>(s.i64(2));
    v.size = s.i64(3);
    v.mtime = s.i64(4);
    v.ctime = s.i64(5);
    v.modifyUser = s.u64(6);
    v.magic = s.text(7);
    return v;
}

Lock readLock(const Stmt& s) {
    Lock l;
    l.itemId = s.u64(0);
    l.holder = s.u64(1);
    l.type = s.text(2);
    l.scope = s.text(3);
    l.lockTime = s.i64(4);
    l.expireTime = s.i64(5);
    return l;
}

QString qstr(const std::string& t) { return QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size())); }

}  // namespace

// A share is published when its recipient text is this word in any letter case. The answer is also
// stored in the is_publish column on every write, so that sharesVisibleTo() can filter in SQL.
bool Share::isPublish() const { return equalsNoCaseAscii(users, "ALL_MEMBERS"); }

// Visits and accesses are not taken from sh and start at 0. The times given are kept, so that set
// dates survive, and a time of 0 becomes the present one.
std::optional<std::uint64_t> Store::addShare(const Share& sh) {
    auto l = lock();
    const std::int64_t now = nowSeconds();
    Stmt s(*this,
           "INSERT INTO shares(owner, folder_id, name, name_key, descr, users, permission, to_group, is_publish, "
           "file_ids, password, cat_id, sub_cat_id, price, searchable, notify, filters, created, modified) "
           "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    s.bind(1, sh.owner).bind(2, sh.folderId).bind(3, sh.name).bind(4, nameKey(sh.name)).bind(5, sh.descr);
    s.bind(6, sh.users).bind(7, sh.permission).bind(8, sh.toGroup).bind(9, sh.isPublish());
    s.bind(10, sh.fileIds).blob(11, seal(sh.password)).bind(12, sh.catId).bind(13, sh.subCatId).bind(14, sh.price);
    // The explicit std::string is needed: a plain literal would go to the bool overload of bind()
    // and be stored as 1.
    s.bind(15, std::string(sh.searchable ? "Y" : "N")).bind(16, sh.notify).bind(17, sh.filters);
    s.bind(18, sh.created ? sh.created : now).bind(19, sh.modified ? sh.modified : now);
    if (!s.run()) return std::nullopt;
    return static_cast<std::uint64_t>(sqlite3_last_insert_rowid(m_db));
}

// Leaves the owner, the creation time and the two counters as they are, and sets the modified time
// to now whatever sh holds. False when there is no such share.
bool Store::updateShare(const Share& sh) {
    auto l = lock();
    Stmt s(*this,
           "UPDATE shares SET folder_id=?, name=?, name_key=?, descr=?, users=?, permission=?, to_group=?, "
           "is_publish=?, file_ids=?, password=?, cat_id=?, sub_cat_id=?, price=?, searchable=?, notify=?, "
           "filters=?, modified=? WHERE id=?");
    s.bind(1, sh.folderId).bind(2, sh.name).bind(3, nameKey(sh.name)).bind(4, sh.descr).bind(5, sh.users);
    s.bind(6, sh.permission)
        .bind(7, sh.toGroup)
        .bind(8, sh.isPublish())
        .bind(9, sh.fileIds)
        .blob(10, seal(sh.password));
    s.bind(11, sh.catId).bind(12, sh.subCatId).bind(13, sh.price).bind(14, std::string(sh.searchable ? "Y" : "N"));
    s.bind(15, sh.notify).bind(16, sh.filters).bind(17, nowSeconds()).bind(18, sh.id);
    return s.run() && sqlite3_changes(m_db) == 1;
}

std::optional<Share> Store::share(std::uint64_t id) const {
    auto l = lock();
    Stmt s(*this, std::string("SELECT ") + kShareColumns + " FROM shares WHERE id = ?");
    s.bind(1, id);
    if (!s.step()) return std::nullopt;
    Share sh = readShare(s);
    sh.password = unseal(sh.password);
    return sh;
}

std::vector<Share> Store::sharesOwnedBy(std::uint64_t owner) const {
    auto l = lock();
    Stmt s(*this, std::string("SELECT ") + kShareColumns + " FROM shares WHERE owner = ? ORDER BY id");
    s.bind(1, owner);
    std::vector<Share> out;
    while (s.step()) {
        out.push_back(readShare(s));
        out.back().password = unseal(out.back().password);
    }
    return out;
}

bool Store::deleteShare(std::uint64_t id) {
    auto l = lock();
    Stmt s(*this, "DELETE FROM shares WHERE id = ?");
    return s.bind(1, id).run() && sqlite3_changes(m_db) == 1;
}

// Returns how many shares went in all. A folder without shares adds 0, and one with several adds
// each of them.
int Store::deleteSharesOfFolders(const std::vector<std::uint64_t>& folderIds) {
    auto l = lock();
    int n = 0;
    for (std::uint64_t id : folderIds) {
        Stmt s(*this, "DELETE FROM shares WHERE folder_id = ?");
        if (s.bind(1, id).run()) n += sqlite3_changes(m_db);
    }
    return n;
}

// The shares of other owners that the user may open: not published, tied to a folder, and
// addressed to the user by group, name, e-mail address or contact group. The order by owner and
// folded name is kept.
std::vector<Share> Store::sharesVisibleTo(const User& user) const {
    std::vector<Share> all;
    {
        // The candidates are read to the end first, so the lock and the statement are free again
        // before the matching, which makes further look-ups in the store for contact groups.
        auto l = lock();
        Stmt s(*this,
               std::string("SELECT ") + kShareColumns +
                   " FROM shares WHERE is_publish = 0 AND folder_id <> 0 AND owner <> ? ORDER BY owner, name_key");
        s.bind(1, user.id);
        while (s.step()) {
            Share sh = readShare(s);
            sh.password = unseal(sh.password);
            all.push_back(sh);
        }
    }
    // Recipients are split on "," and ";"; an item ending in "\<name>" of one
    // of the owner's contact groups stands for that group's contacts.
    const std::string nameKeyOfUser = nameKey(user.name), mailKey = nameKey(user.email);
    const auto inContactGroup = [&](const Share& sh, const std::string& item) {
        // Only the part after the last backslash is used, so "X\Friends" looks for a group named
        // Friends among those of the share's owner; the part before it is not checked. A user
        // without an e-mail address cannot match, as contacts are compared by address.
        const std::size_t slash = item.rfind('\\');
        if (slash == std::string::npos || mailKey.empty()) return false;
        const std::string groupKey = nameKey(item.substr(slash + 1));
        for (const ContactGroup& g : contactGroups(sh.owner)) {
            if (nameKey(g.name) != groupKey) continue;
            for (const Contact& c : contacts(sh.owner))
                if (c.groupId == g.id && nameKey(c.email) == mailKey) return true;
        }
        return false;
    };
    std::vector<Share> out;
    for (Share& sh : all) {
        // A share to the group reaches the users whose parent is the owner; the recipient list is
        // then not looked at.
        bool visible = sh.toGroup && user.parentId == sh.owner;
        std::size_t start = 0;
        const std::string list = sh.users;
        // Cuts the list at each separator. For "ann; bob" (length 8) the first piece ends at 3,
        // the second runs from 4 to 8 and is trimmed to "bob", and start becomes 9, which ends the
        // loop. The <= lets an empty last piece through, which the check on k then skips.
        while (!visible && start <= list.size()) {
            std::size_t end = list.find_first_of(",;", start);
            if (end == std::string::npos) end = list.size();
            std::string one = list.substr(start, end - start);
            while (!one.empty() && (one.front() == ' ' || one.front() == '\t')) one.erase(0, 1);
            while (!one.empty() && (one.back() == ' ' || one.back() == '\t')) one.pop_back();
            const std::string k = nameKey(one);
            // The cheap comparisons come first, so the contact look-up runs only for entries that
            // are neither the user's name nor the address.
            if (!k.empty() && (k == nameKeyOfUser || (!mailKey.empty() && k == mailKey) || inContactGroup(sh, one)))
                visible = true;
            start = end + 1;
        }
        if (visible) out.push_back(std::move(sh));
    }
    return out;
}

// Users: changes and the sealed password.

bool Store::updateUser(const User& u) {
    auto l = lock();
    Stmt s(*this, "UPDATE users SET email=?, email_key=?, first_name=?, last_name=?, type=?, profile=? WHERE id=?");
    s.bind(1, u.email).bind(2, nameKey(u.email)).bind(3, u.firstName).bind(4, u.lastName).bind(5, u.type);
    s.bind(6, profileOf(u)).bind(7, u.id);
    return s.run() && sqlite3_changes(m_db) == 1;
}

bool Store::setAccountLimits(std::uint64_t userId, std::int64_t maxSpace, std::int64_t usedDownloadBytes) {
    auto l = lock();
    Stmt s(*this, "UPDATE users SET max_space=?, used_download_bytes=? WHERE id=?");
    s.bind(1, maxSpace).bind(2, usedDownloadBytes).bind(3, userId);
    return s.run() && sqlite3_changes(m_db) == 1;
}

// A new salt is drawn on each change. Hash and sealed box are written by one UPDATE, so
// verifyPassword() and passwordOf() cannot disagree. Sessions and trusted devices are not touched.
bool Store::setPassword(std::uint64_t userId, const std::string& password, int iterations) {
    auto l = lock();
    const std::string salt = randomBytes(16);
    Stmt s(*this, "UPDATE users SET salt=?, hash=?, iterations=?, password_box=? WHERE id=?");
    s.blob(1, salt).blob(2, pbkdf2(password, salt, iterations)).bind(3, iterations).blob(4, seal(password));
    s.bind(5, userId);
    return s.run() && sqlite3_changes(m_db) == 1;
}

// Opens the sealed copy, as the hash cannot be turned back into text. Gives an empty string for an
// unknown user and for a box that does not open with the present key.
std::string Store::passwordOf(std::uint64_t userId) const {
    auto l = lock();
    Stmt s(*this, "SELECT password_box FROM users WHERE id = ?");
    s.bind(1, userId);
    if (!s.step()) return {};
    return unseal(s.text(0));
}

// AES-256-GCM with the data folder's key: 12-byte nonce, the text, 16-byte tag.
std::string Store::seal(const std::string& text) const {
    // Without a loaded key nothing is sealed and the result is empty, which unseal() in turn reads
    // as an empty text.
    if (m_sealKey.size() != 32) return {};
    // GCM must never use a nonce twice with the same key, so each call draws a new one. Sealing
    // the same text twice therefore gives different boxes, and boxes cannot be compared to compare
    // texts.
    std::string nonce = randomBytes(12);
    std::string out = nonce;
    // GCM output is as long as its input, so the size is known beforehand: a text of 5 bytes gives
    // 12 + 5 + 16 = 33.
    out.resize(12 + text.size() + 16);
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    int n = 0, total = 0;
    bool ok =
        c && EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(m_sealKey.data()),
                                reinterpret_cast<const unsigned char*>(nonce.data())) == 1;
    auto* dst = reinterpret_cast<unsigned char*>(out.data() + 12);
    // Each later step starts with ok, so after a failure, a missing context included, the rest is
    // skipped and an empty string is returned.
    ok = ok && EVP_EncryptUpdate(c, dst, &n, reinterpret_cast<const unsigned char*>(text.data()),
                                 static_cast<int>(text.size())) == 1;
    total = n;
    ok = ok && EVP_EncryptFinal_ex(c, dst + total, &n) == 1;
    total += n;
    // The tag exists only after the final step, and goes right behind the encrypted text.
    ok = ok && EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, dst + total) == 1;
    EVP_CIPHER_CTX_free(c);
    return ok ? out : std::string();
}

// The inverse of seal(). A box shorter than 28 bytes cannot hold nonce and tag. A box of 33 bytes
// gives a text of 5, with the tag starting at 17. Failure and an empty text both return an empty
// string, so a caller cannot tell them apart.
std::string Store::unseal(const std::string& box) const {
    if (m_sealKey.size() != 32 || box.size() < 28) return {};
    const std::size_t len = box.size() - 28;
    std::string out(len, '\0');
    std::string tag = box.substr(12 + len);
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    int n = 0;
    bool ok =
        c && EVP_DecryptInit_ex(c, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(m_sealKey.data()),
                                reinterpret_cast<const unsigned char*>(box.data())) == 1;
    ok = ok && EVP_DecryptUpdate(c, reinterpret_cast<unsigned char*>(out.data()), &n,
                                 reinterpret_cast<const unsigned char*>(box.data() + 12), static_cast<int>(len)) == 1;
    // The expected tag must be set before the final step, which is where it is checked. If the box
    // was changed or sealed under another key, that step fails and the decrypted bytes are
    // discarded.
    ok = ok && EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1;
    ok = ok && EVP_DecryptFinal_ex(c, reinterpret_cast<unsigned char*>(out.data()) + n, &n) == 1;
    EVP_CIPHER_CTX_free(c);
    return ok ? out : std::string();
}

// Versions.

std::vector<Version> Store::versions(std::uint64_t fileId) const {
    auto l = lock();
    // Oldest first by id as an unsigned number: SQLite holds ids above the
    // signed range as negative ones, which come after the others.
    Stmt s(*this,
           "SELECT id, file_id, number, size, mtime, ctime, modify_user, magic FROM versions WHERE file_id = ? "
           "ORDER BY id < 0, id");
    s.bind(1, fileId);
    std::vector<Version> out;
    while (s.step()) {
        out.push_back(readVersion(s));
        // Numbers are positions counted from 1 and not stored, so they move when the oldest
        // versions are trimmed: with the first of three gone, the former 2 and 3 are now 1 and 2.
        // Keep the id to refer to a version over time.
        out.back().number = static_cast<int>(out.size());
    }
    return out;
}

std::optional<Version> Store::version(std::uint64_t versionId) const {
    auto l = lock();
    Stmt s(*this, "SELECT file_id FROM versions WHERE id = ?");
    s.bind(1, versionId);
    if (!s.step()) return std::nullopt;
    // Goes through the list of the file's versions, because the number of a version is known only
    // from its place there.
    for (const Version& v : versions(s.u64(0)))
        if (v.id == versionId) return v;
    return std::nullopt;
}

// Deletes the oldest versions, rows and bytes, until at most keep are left; a negative keep counts
// as 0. The caller holds the lock.
void Store::trimVersions(std::uint64_t fileId, int keep) {
    std::vector<Version> all = versions(fileId);
    std::error_code ec;
    // With 7 versions and keep 5, i runs over 0 and 1. Adding keep on the left avoids subtracting
    // unsigned numbers, which would wrap round when there are fewer versions than keep.
    for (std::size_t i = 0; i + static_cast<std::size_t>(std::max(keep, 0)) < all.size(); ++i) {
        Stmt d(*this, "DELETE FROM versions WHERE id = ?");
        d.bind(1, all[i].id).run();
        fs::remove(contentPath(all[i].id), ec);
    }
}

// Keeps the present state of a file as a version, so it must be called before the row or the bytes
// are replaced: size, times and magic come from the item as passed. Returns the version's id, or
// no value for a folder or a failed insert.
std::optional<std::uint64_t> Store::archiveContent(const Item& file, std::uint64_t modifyUser, int keep) {
    auto l = lock();
    if (file.folder) return std::nullopt;
    // Versions are switched off: those left from before are removed, and 0 reports success without
    // a version, unlike the empty result of a failure.
    if (keep <= 0) {
        trimVersions(file.id, 0);
        return std::uint64_t{0};
    }
    const std::optional<std::uint64_t> made =
        insertVersion(file.id, file.size, file.mtime, file.ctime, modifyUser, file.magic);
    if (!made) return std::nullopt;
    const std::uint64_t id = *made;
    // A second name for the present bytes: the caller then renames the new
    // bytes over the file's, and the version keeps the old ones.
    std::error_code ec;
    fs::create_hard_link(contentPath(file.id), contentPath(id), ec);
    // The link can fail, for example when the file system has no hard links or the name is taken.
    // A copy does the same at the cost of the bytes.
    if (ec) {
        ec.clear();
        fs::copy_file(contentPath(file.id), contentPath(id), fs::copy_options::overwrite_existing, ec);
    }
    if (ec) std::ofstream(contentPath(id), std::ios::binary | std::ios::trunc);  // no bytes to keep: an empty version
    // Trimmed after the insert, so the new version counts too: with keep 5 and 5 already there,
    // one of the 6 goes.
    trimVersions(file.id, keep);
    return id;
}

// Adds a version with its own bytes, without touching the file itself. The size is taken from
// bytes, and the id, number and size in v are not used.
std::optional<std::uint64_t> Store::addVersion(const Version& v, const std::string& bytes) {
    auto l = lock();
    const std::optional<std::uint64_t> id =
        insertVersion(v.fileId, static_cast<std::int64_t>(bytes.size()), v.mtime, v.ctime, v.modifyUser, v.magic);
    if (!id || !writeContent(*id, bytes)) return std::nullopt;
    return id;
}

// Writes only the row; the callers put the bytes at contentPath() of the returned id. The number
// is stored as 0, since versions() counts it afresh. The caller holds the lock.
std::optional<std::uint64_t> Store::insertVersion(std::uint64_t fileId, std::int64_t size, std::int64_t mtime,
                                                  std::int64_t ctime, std::uint64_t modifyUser,
                                                  const std::string& magic) {
    Stmt s(*this,
           "INSERT INTO versions(id, file_id, number, size, mtime, ctime, modify_user, magic) "
           "VALUES(?,?,0,?,?,?,?,?)");
    // An id the tests chose, else the catalogue's next one.
    if (m_nextVersionId)
        s.bind(1, m_nextVersionId);
    else
        s.bindNull(1);
    s.bind(2, fileId).bind(3, size).bind(4, mtime).bind(5, ctime).bind(6, modifyUser).bind(7, magic);
    if (!s.run()) return std::nullopt;
    // Moves on only after a successful insert, so a failed one does not leave a gap in the chosen
    // ids.
    if (m_nextVersionId) ++m_nextVersionId;
    return static_cast<std::uint64_t>(sqlite3_last_insert_rowid(m_db));
}

// The next version gets this id and the following ones count up from it: 9 gives 9, 10, 11.
// Passing 0 returns to the catalogue's own numbering. Ids from 2^63 up are possible and are stored
// as negative numbers, which versions() allows for in its order.
void Store::setNextVersionId(std::uint64_t first) {
    auto l = lock();
    m_nextVersionId = first;
}

// Locks.

std::optional<Lock> Store::lockOf(std::uint64_t itemId, std::int64_t now) const {
    auto l = lock();
    Stmt s(*this,
           "SELECT item_id, holder, type, scope, lock_time, expire_time FROM locks WHERE item_id = ? AND "
           "expire_time > ?");
    s.bind(1, itemId).bind(2, now);
    if (!s.step()) return std::nullopt;
    return readLock(s);
}

std::vector<Lock> Store::locks(std::int64_t now) const {
    auto l = lock();
    Stmt s(*this,
           "SELECT item_id, holder, type, scope, lock_time, expire_time FROM locks WHERE expire_time > ? "
           "ORDER BY item_id");
    s.bind(1, now);
    std::vector<Lock> out;
    while (s.step()) out.push_back(readLock(s));
    return out;
}

// The item is the primary key, so there is one lock per item and a new one replaces the old,
// whoever held it. A caller that must respect the present holder asks lockOf() first.
bool Store::setLock(const Lock& k) {
    auto l = lock();
    Stmt s(*this,
           "INSERT OR REPLACE INTO locks(item_id, holder, type, scope, lock_time, expire_time) VALUES(?,?,?,?,?,?)");
    s.bind(1, k.itemId).bind(2, k.holder).bind(3, k.type).bind(4, k.scope).bind(5, k.lockTime).bind(6, k.expireTime);
    return s.run();
}

// Takes no regard of holder or time: it also removes an expired lock and then returns true. False
// means that there was no row.
bool Store::removeLock(std::uint64_t itemId) {
    auto l = lock();
    Stmt s(*this, "DELETE FROM locks WHERE item_id = ?");
    return s.bind(1, itemId).run() && sqlite3_changes(m_db) == 1;
}

// Contacts, contact groups and the outbox.

std::optional<std::uint64_t> Store::addContactGroup(const ContactGroup& g) {
    auto l = lock();
    Stmt s(*this, "INSERT INTO contact_groups(owner, name) VALUES(?, ?)");
    if (!s.bind(1, g.owner).bind(2, g.name).run()) return std::nullopt;
    return static_cast<std::uint64_t>(sqlite3_last_insert_rowid(m_db));
}

std::vector<ContactGroup> Store::contactGroups(std::uint64_t owner) const {
    auto l = lock();
    Stmt s(*this, "SELECT id, owner, name FROM contact_groups WHERE owner = ? ORDER BY id");
    s.bind(1, owner);
    std::vector<ContactGroup> out;
    while (s.step()) out.push_back({s.u64(0), s.u64(1), s.text(2)});
    return out;
}

// The fields used for look-ups and lists have columns, and the rest go into one JSON text. The
// keys must match those read in contacts(); a key missing there reads as empty or 0.
std::optional<std::uint64_t> Store::addContact(const Contact& c) {
    auto l = lock();
    // The photo id is written as a string because a JSON number is a double, exact only up to
    // 2^53, and ids may use all 64 bits.
    const QJsonObject details{{QStringLiteral("addressLine1"), qstr(c.addressLine1)},
                              {QStringLiteral("addressLine2"), qstr(c.addressLine2)},
                              {QStringLiteral("city"), qstr(c.city)},
                              {QStringLiteral("stateId"), static_cast<double>(c.stateId)},
                              {QStringLiteral("zip"), qstr(c.zip)},
                              {QStringLiteral("countryId"), static_cast<double>(c.countryId)},
                              {QStringLiteral("homePhone"), qstr(c.homePhone)},
                              {QStringLiteral("cellPhone"), qstr(c.cellPhone)},
                              {QStringLiteral("workPhone"), qstr(c.workPhone)},
                              {QStringLiteral("companyName"), qstr(c.companyName)},
                              {QStringLiteral("note"), qstr(c.note)},
                              {QStringLiteral("photoId"), QString::number(c.photoId)}};
    Stmt s(*this,
           "INSERT INTO contacts(owner, group_id, email, first_name, last_name, created, details) "
           "VALUES(?,?,?,?,?,?,?)");
    s.bind(1, c.owner).bind(2, c.groupId).bind(3, c.email).bind(4, c.firstName).bind(5, c.lastName);
    s.bind(6, c.created ? c.created : nowSeconds());
    s.bind(7, QJsonDocument(details).toJson(QJsonDocument::Compact).toStdString());
    if (!s.run()) return std::nullopt;
    return static_cast<std::uint64_t>(sqlite3_last_insert_rowid(m_db));
}

std::vector<Contact> Store::contacts(std::uint64_t owner) const {
    auto l = lock();
    Stmt s(*this,
           "SELECT id, owner, group_id, email, first_name, last_name, created, details FROM contacts "
           "WHERE owner = ? ORDER BY id");
    s.bind(1, owner);
    std::vector<Contact> out;
    while (s.step()) {
        Contact c;
        c.id = s.u64(0);
        c.owner = s.u64(1);
        c.groupId = s.u64(2);
        c.email = s.text(3);
        c.firstName = s.text(4);
        c.lastName = s.text(5);
        c.created = s.i64(6);
        const QJsonObject d = QJsonDocument::fromJson(QByteArray::fromStdString(s.text(7))).object();
        const auto text = [&d](const char* key) { return d.value(QLatin1String(key)).toString().toStdString(); };
        c.addressLine1 = text("addressLine1");
        c.addressLine2 = text("addressLine2");
        c.city = text("city");
        c.stateId = static_cast<std::int64_t>(d.value(QLatin1String("stateId")).toDouble(0));
        c.zip = text("zip");
        c.countryId = static_cast<std::int64_t>(d.value(QLatin1String("countryId")).toDouble(0));
        c.homePhone = text("homePhone");
        c.cellPhone = text("cellPhone");
        c.workPhone = text("workPhone");
        c.companyName = text("companyName");
        c.note = text("note");
        // The counterpart of the string written by addContact(). A contact without the key gives
        // an empty string, which converts to 0.
        c.photoId = d.value(QLatin1String("photoId")).toString().toULongLong();
        out.push_back(std::move(c));
    }
    return out;
}

// Mail is only recorded as a row in the outbox, where mails() lists it in the order of its ids. A
// creation time of 0 becomes the present time.
std::optional<std::uint64_t> Store::addMail(const Mail& m) {
    auto l = lock();
    Stmt s(*this, "INSERT INTO outbox(sender, recipients, subject, body, created) VALUES(?,?,?,?,?)");
    s.bind(1, m.sender).bind(2, m.recipients).bind(3, m.subject).bind(4, m.body);
    s.bind(5, m.created ? m.created : nowSeconds());
    if (!s.run()) return std::nullopt;
    return static_cast<std::uint64_t>(sqlite3_last_insert_rowid(m_db));
}

std::vector<Mail> Store::mails() const {
    auto l = lock();
    Stmt s(*this, "SELECT id, sender, recipients, subject, body, created FROM outbox ORDER BY id");
    std::vector<Mail> out;
    while (s.step()) out.push_back({s.u64(0), s.u64(1), s.text(2), s.text(3), s.text(4), s.i64(5)});
    return out;
}

}  // namespace velmora
