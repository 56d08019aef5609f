#pragma once
// The emulator's catalogue: users, sessions, the item trees and the records
// that later pages use (versions, shares, locks, contacts, mails), in one
// SQLite database under the data folder; file contents live in files/<id>.
//
// Every public method takes the store's lock itself; a page that needs several
// steps to be atomic holds `lock()` around them (the lock is recursive).
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace velmora {

struct User {
    std::uint64_t id = 0;  // the customer id
    std::string name;
    std::string email;
    std::string type = "P";      // account type letter
    std::uint64_t parentId = 0;  // the group owner's customer id, 0 when none
    bool active = true;
    bool twoFactor = false;
    std::int64_t maxSpace = 10LL << 30;  // bytes
    std::int64_t maxUploadMiB = 0;       // per-session upload allowance, 0 = none
    std::int64_t maxDownloadMiB = 0;
    std::int64_t maxSubItems = 0;  // items per folder, 0 = no limit
    bool showHidden = true;
    bool deleteToTrash = true;
    bool keepVersions = true;
    int versionCount = 5;
    std::string firstName;
    std::string lastName;
    std::int64_t created = 0;
    std::int64_t lastLogon = 0;
    int logonCount = 0;
    int failedLogons = 0;
    std::int64_t lockedUntil = 0;
    std::int64_t usedDownloadBytes = 0;
    // Values of the logon and the account balance.
    std::string startFolder;  // service form ("\\" separators), "" for none
    bool allowSubscribe = true;
    std::int64_t minInterTime = 5;
    std::int64_t autoSyncPathCount = 5000;
    int emailServiceLevel = 1;
    double cashBalance = 0;
    double svcCouponBalance = 0;
    double prodCouponBalance = 0;
    double creditLine = 0;
    double points = 0;
    // Profile values of the account pages.
    std::string addressLine1;
    std::string addressLine2;
    std::string city;
    std::string zip;
    std::int64_t stateId = 0;
    std::int64_t countryId = 0;
    std::int64_t site = 0;
    std::string homePhone;
    std::string cellPhone;
    std::uint64_t referralId = 0;
    std::string timezone;
    bool groupWrite = false;  // a group administrator lets sub-users write into the group's folders
};

enum class SessionState { Live = 0, Renewable = 1, Gone = 2 };

struct Session {
    std::string id;
    std::uint64_t userId = 0;
    std::string deviceId;
    bool confirmed = true;         // two-factor confirmation done (or not needed)
    bool twoFactorPassed = false;  // the two-factor page was passed, VerifyDevice may confirm
    SessionState state = SessionState::Live;
    std::int64_t created = 0;
    std::int64_t lastUse = 0;
};

struct Totals {
    std::int64_t size = 0;
    std::int64_t files = 0;
    std::int64_t folders = 0;
};

struct Item {
    std::uint64_t id = 0;
    std::uint64_t owner = 0;
    std::uint64_t parent = 0;  // 0 for the root of a storage
    std::string name;          // token form; "" for a root
    bool folder = false;
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    std::int64_t ctime = 0;
    std::string magic;
    std::string status = "Y";  // "N" = hidden
    std::uint64_t creator = 0;
    int folderType = 0;  // 0 plain, 1 encrypted, 2 share of a storage root
    std::string descr;
    std::string caption;
    std::uint64_t origParent = 0;  // for items in the recycle bin
    std::string origName;
    Totals below;  // of a folder: everything at every depth below it (kept up to date on change)
};

struct Share {
    std::uint64_t id = 0;
    std::uint64_t owner = 0;
    std::uint64_t folderId = 0;
    std::string name;  // token form
    std::string descr;
    std::string users;  // comma list of names or e-mails; "ALL_MEMBERS" = publish
    double permission = 3.0;
    bool toGroup = false;
    std::string fileIds;  // a share of files (folderId 0): their ids, comma separated
    std::string password;
    std::int64_t catId = 0;
    std::int64_t subCatId = 0;
    double price = 0;
    bool searchable = false;
    bool notify = false;  // mail the recipients when the share changes
    std::string filters;
    std::int64_t created = 0;
    std::int64_t modified = 0;
    std::int64_t visits = 0;
    std::int64_t accesses = 0;
    bool isPublish() const;  // users "ALL_MEMBERS" in any case
};

// An older version of a file. Its bytes live in contentPath(id): version ids
// come from a range of their own, far above item ids.
struct Version {
    std::uint64_t id = 0;
    std::uint64_t fileId = 0;
    int number = 0;  // 1 is the oldest, the newest has the highest
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    std::int64_t ctime = 0;
    std::uint64_t modifyUser = 0;
    std::string magic;
};

// A file lock: one per file, held by one user until it expires.
struct Lock {
    std::uint64_t itemId = 0;
    std::uint64_t holder = 0;
    std::string type;   // as the locking client sent it
    std::string scope;  // as the locking client sent it
    std::int64_t lockTime = 0;
    std::int64_t expireTime = 0;
};

struct ContactGroup {
    std::uint64_t id = 0;
    std::uint64_t owner = 0;
    std::string name;
};

struct Contact {
    std::uint64_t id = 0;
    std::uint64_t owner = 0;
    std::uint64_t groupId = 0;
    std::string email;
    std::string firstName;
    std::string lastName;
    std::int64_t created = 0;
    std::string addressLine1;
    std::string addressLine2;
    std::string city;
    std::int64_t stateId = 0;
    std::string zip;
    std::int64_t countryId = 0;
    std::string homePhone;
    std::string cellPhone;
    std::string workPhone;
    std::string companyName;
    std::string note;
    std::uint64_t photoId = 0;
};

// A mail the service was asked to send; kept for tests to read.
struct Mail {
    std::uint64_t id = 0;
    std::uint64_t sender = 0;  // 0: the service itself
    std::string recipients;
    std::string subject;
    std::string body;
    std::int64_t created = 0;
};

class Store {
public:
    Store() = default;
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    bool open(const std::string& dataDir, std::string* error);
    void close();
    std::unique_lock<std::recursive_mutex> lock() const { return std::unique_lock(m_mutex); }
    const std::string& dataDir() const { return m_dir; }

    bool hasUsers() const;
    // Removes every record and every stored file.
    bool wipe();

    // Users.
    std::optional<std::uint64_t> addUser(const User& user, const std::string& password, int iterations);
    std::optional<User> userById(std::uint64_t id) const;
    std::optional<User> userByName(const std::string& name) const;    // no regard to case
    std::optional<User> userByEmail(const std::string& email) const;  // no regard to case
    std::optional<User> userByNameOrEmail(const std::string& text) const;
    bool verifyPassword(std::uint64_t userId, const std::string& password) const;
    void updateLogonCounters(std::uint64_t userId, bool success, std::int64_t lockedUntil);
    bool isTrustedDevice(std::uint64_t userId, const std::string& deviceId) const;
    void trustDevice(std::uint64_t userId, const std::string& deviceId);
    void revokeDevices(std::uint64_t userId);
    std::vector<User> users() const;
    // Writes the user's changeable values (e-mail, names, profile); not the name or the password.
    bool updateUser(const User& user);
    // The storage limit and the download bytes used, which updateUser keeps.
    bool setAccountLimits(std::uint64_t userId, std::int64_t maxSpace, std::int64_t usedDownloadBytes);
    bool setPassword(std::uint64_t userId, const std::string& password, int iterations);
    // The password in the clear, as the account pages hand it out; kept sealed
    // with the data folder's own key. "" when none is kept.
    std::string passwordOf(std::uint64_t userId) const;

    // Sessions.
    std::string createSession(std::uint64_t userId, const std::string& deviceId, bool confirmed, std::int64_t now);
    std::optional<Session> session(const std::string& id) const;
    void touchSession(const std::string& id, std::int64_t now);
    void setSessionState(const std::string& id, SessionState state);
    int setUserSessionsState(std::uint64_t userId, SessionState state);
    void setSessionTwoFactorPassed(const std::string& id);
    void confirmSession(const std::string& id);
    void deleteSession(const std::string& id);
    std::vector<Session> sessions() const;

    // Items.
    Item root(std::uint64_t owner);  // made on first use
    std::optional<Item> item(std::uint64_t id) const;
    std::optional<Item> child(std::uint64_t parent, const std::string& name) const;  // no regard to case
    std::vector<Item> children(std::uint64_t parent) const;
    // The same items in the same order, each handed to `each` as it is read
    // (under the store's lock) until it answers false: a long folder's
    // items are never all held at once.
    void forEachChild(std::uint64_t parent, const std::function<bool(const Item&)>& each) const;
    // How many items the folder holds, counted up to `atMost`.
    std::size_t childCount(std::uint64_t parent, std::size_t atMost) const;
    std::vector<Item> descendants(std::uint64_t id) const;   // every depth, without the item itself
    Totals totals(std::uint64_t folderId) const;             // everything below the folder (kept, not walked)
    std::optional<std::uint64_t> addItem(const Item& item);  // a new id unless item.id is set
    bool updateItem(const Item& item);
    // A file's size alone (and the totals above it); false when there is no such file.
    bool setFileSize(std::uint64_t id, std::int64_t size);
    // Folder times that follow changes below: with a clock, every item added,
    // changed, moved or removed sets the modify time of each folder above it
    // (both parents of a move, up to the storage root) to the clock's now;
    // an empty function (the default) leaves folder times alone.
    void setFolderTimesFollow(std::function<std::int64_t()> now);
    bool removeTree(std::uint64_t id);  // the item, everything below and their contents
    // Components of the item's path from its storage root (token names).
    std::vector<std::string> pathOf(const Item& item) const;
    // The owner's files: their sizes added up, and their count (running
    // figures, one row read whatever the account holds).
    std::int64_t usedSpace(std::uint64_t owner) const;
    std::int64_t fileCount(std::uint64_t owner) const;
    // The work of the store's statements so far: SQLite's virtual-machine
    // steps, added up (tests compare the work of two calls).
    std::int64_t steps() const;
    std::string contentPath(std::uint64_t itemId) const;
    bool writeContent(std::uint64_t itemId, const std::string& bytes);

    // Shares (the // view of a user).
    std::optional<std::uint64_t> addShare(const Share& share);
    std::vector<Share> sharesVisibleTo(const User& user) const;
    std::vector<Share> sharesOwnedBy(std::uint64_t owner) const;  // shares and publishes
    std::optional<Share> share(std::uint64_t id) const;
    bool updateShare(const Share& share);
    bool deleteShare(std::uint64_t id);
    // Removes the shares of these folders; returns how many.
    int deleteSharesOfFolders(const std::vector<std::uint64_t>& folderIds);

    // Versions of files.
    std::vector<Version> versions(std::uint64_t fileId) const;  // oldest first, numbered 1..n
    std::optional<Version> version(std::uint64_t versionId) const;
    // Keeps the file's present bytes as its newest version (a hard link to its
    // content file) and at most `keep` versions (keep 0: none). The caller then
    // renames the new bytes over the file's content file (never writes into it).
    std::optional<std::uint64_t> archiveContent(const Item& file, std::uint64_t modifyUser, int keep);
    // A version from a seed, with its bytes.
    std::optional<std::uint64_t> addVersion(const Version& version, const std::string& bytes);
    // Versions made from now on take ids from `first` up, one by one (the
    // service's ids are unsigned 64-bit numbers: tests reach those above the
    // signed range this way); 0 goes back to the catalogue's own sequence.
    // Not kept across a restart; a wipe turns it off.
    void setNextVersionId(std::uint64_t first);

    // Locks; expired ones count as none.
    std::optional<Lock> lockOf(std::uint64_t itemId, std::int64_t now) const;
    std::vector<Lock> locks(std::int64_t now) const;
    bool setLock(const Lock& lock);
    bool removeLock(std::uint64_t itemId);

    // Contacts and contact groups.
    std::optional<std::uint64_t> addContactGroup(const ContactGroup& group);
    std::vector<ContactGroup> contactGroups(std::uint64_t owner) const;
    std::optional<std::uint64_t> addContact(const Contact& contact);
    std::vector<Contact> contacts(std::uint64_t owner) const;

    // The outbox.
    std::optional<std::uint64_t> addMail(const Mail& mail);
    std::vector<Mail> mails() const;

    static std::string nameKey(const std::string& name);

    // The changes made while it lives are one commit (a savepoint: it nests
    // in others). Hold the lock around it; not around removeTree, which
    // commits on its own.
    class Group {
    public:
        explicit Group(const Store& store);
        ~Group();
        Group(const Group&) = delete;
        Group& operator=(const Group&) = delete;

    private:
        const Store& m_store;
    };

private:
    friend class Stmt;
    bool exec(const char* sql) const;
    // Prepared statements, kept for reuse (callers hold the lock).
    sqlite3_stmt* acquire(const std::string& sql) const;
    void release(const std::string& sql, sqlite3_stmt* stmt) const;
    void clearCache() const;
    // Adds to the totals of the folder and of every folder above it.
    void addToTotals(std::uint64_t folderId, const Totals& delta);
    // With folder times following, the folder and every folder above it get now.
    void touchFolders(std::uint64_t folderId);
    void recomputeTotals();
    std::optional<User> userWhere(const char* where, const std::string& arg) const;
    std::string seal(const std::string& text) const;
    std::string unseal(const std::string& box) const;
    void trimVersions(std::uint64_t fileId, int keep);
    // A version's row (its bytes are the caller's); its id.
    std::optional<std::uint64_t> insertVersion(std::uint64_t fileId, std::int64_t size, std::int64_t mtime,
                                               std::int64_t ctime, std::uint64_t modifyUser, const std::string& magic);

    mutable std::recursive_mutex m_mutex;
    sqlite3* m_db = nullptr;
    mutable std::unordered_map<std::string, std::vector<sqlite3_stmt*>> m_cache;
    std::string m_dir;
    std::string m_sealKey;                          // 32 bytes, from the data folder's key file
    std::function<std::int64_t()> m_folderTimeNow;  // under m_mutex
    std::uint64_t m_nextVersionId = 0;              // under m_mutex; 0: the catalogue's sequence
    mutable std::int64_t m_steps = 0;               // under m_mutex
};

// 128-bit random session id as 32 hex digits.
std::string newSessionId();
// PBKDF2-HMAC-SHA256 of the password with the salt.
std::string pbkdf2(const std::string& password, const std::string& salt, int iterations);

}  // namespace velmora
