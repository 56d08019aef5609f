#pragma once
// What the page families share about items: a user's access to an item
// (own storage or a share), locks, the recycle bin, archive paths of versions
// and the running of long operations.
#include "../Pages.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

class Job;

// Permission levels: 3 or more reads (copy, download), 6 or more writes (new
// items, locks), 6.5 edits (renames), 7 deletes.
namespace perm {
constexpr double Read = 3.0;
constexpr double Write = 6.0;
constexpr double Edit = 6.5;
constexpr double Full = 7.0;
}  // namespace perm

// The user's access to an item: full in the own storage, the share's level
// inside a share shown to the user, none otherwise.
struct Access {
    std::uint64_t shareId = 0;
    double permission = 0;  // 0: no access
    std::uint64_t shareFolderId = 0;
    std::string shareName;
};
Access accessTo(Store& store, const User& user, const Item& item);
// The item as the user reaches it (own path or "\\owner\share\..."); Missing without access.
Resolved resolvedFor(Store& store, const User& user, const Item& item);

// True when `item` lies below the folder `ancestorId` (at any depth).
bool isBelow(Store& store, const Item& item, std::uint64_t ancestorId);

// The lock of another user on the file, or on any file below the folder.
std::optional<Lock> lockedByOther(Store& store, const Item& item, std::uint64_t userId, std::int64_t now);
// "The file <name> is locked by <user> until <date>".
std::string lockText(Store& store, const Lock& lock);

// The recycle bin: "\Recycle Bin" of each storage; items in it are named
// "<name>_DeletedItem<n>" and remember their folder and name.
extern const char* const kRecycleBin;
extern const char* const kDeletedMarker;
std::optional<Item> recycleBin(Store& store, std::uint64_t owner);
bool insideRecycleBin(Store& store, const Item& item);
// Moves the item into its owner's recycle bin (made when missing).
bool moveToRecycleBin(Store& store, Item item);

// The archive path of a version: "\.velmora-archive\<file id>\<number>\<name>".
extern const char* const kArchiveFolder;
std::string archivePathOf(const Version& version, const Item& file);

// The account's display name ("First Last", else the account name).
std::string displayName(const User& user);

// A long operation: registered under the request's progress id, paced by the
// tests' setting. `step` reports one finished item and waits for the pace;
// false when the operation is to stop (a stop asked, or the service stopping).
class Operation {
public:
    Operation(PageContext& ctx, const std::string& progressId);
    ~Operation();
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;
    void setTotals(std::int64_t bytes, std::int64_t files, std::int64_t folders);
    bool step(std::int64_t bytes, bool folder, const std::string& name);
    bool stopped() const;

private:
    PageContext& m_ctx;
    std::string m_id;
    std::shared_ptr<Job> m_job;
};

// Status of a stopped operation.
constexpr int kStatusStopped = 6;

}  // namespace velmora
