/*
 * Decides what a user may do with an item and supports the pages that change items. Rights come
 * from ownership or from the nearest visible share above the item, found by climbing parent links,
 * and the same climb answers questions about locks and the recycle bin. Deleting is a move into a
 * bin folder in the owner's root, made on first use. Long work runs under an Operation, which ties
 * a job to a scope and reports after each step whether to go on.
 */
#include "Items.h"

#include "../Service.h"

namespace velmora {

const char* const kRecycleBin = "Recycle Bin";
const char* const kDeletedMarker = "_DeletedItem";
const char* const kArchiveFolder = ".velmora-archive";

namespace {

// The share (visible to the user) whose folder is the item or one of its parents.
std::optional<Share> shareContaining(Store& store, const User& user, const Item& item) {
    const std::vector<Share> shares = store.sharesVisibleTo(user);
    if (shares.empty()) return std::nullopt;
    Item cur = item;
    // Starting at the item makes the nearest share win when shared folders are nested. The guard
    // ends the climb if parents form a loop.
    for (int guard = 0; guard < 10000; ++guard) {
        for (const Share& s : shares)
            if (s.folderId == cur.id) return s;
        if (cur.parent == 0) break;
        auto p = store.item(cur.parent);
        if (!p) break;
        cur = *p;
    }
    return std::nullopt;
}

}  // namespace

Access accessTo(Store& store, const User& user, const Item& item) {
    // Share id 0 stands for the user's own storage, and resolvedFor takes its shareView from that.
    if (item.owner == user.id) return {0, perm::Full, 0, {}};
    if (auto s = shareContaining(store, user, item)) return {s->id, s->permission, s->folderId, s->name};
    return {};
}

// The counterpart of resolvePath for an item found by id. Without rights the kind stays Missing.
// No path was given, so components stay empty.
Resolved resolvedFor(Store& store, const User& user, const Item& item) {
    Resolved r;
    const Access a = accessTo(store, user, item);
    if (a.permission <= 0) return r;
    r.kind = Resolved::Item;
    r.item = item;
    r.shareId = a.shareId;
    r.shareFolderId = a.shareFolderId;
    r.shareName = a.shareName;
    r.permission = a.permission;
    r.shareView = a.shareId != 0;
    if (r.shareView) r.ownerId = item.owner;
    return r;
}

// An item is not below itself, and a broken parent chain counts as not below.
bool isBelow(Store& store, const Item& item, std::uint64_t ancestorId) {
    Item cur = item;
    for (int guard = 0; guard < 10000 && cur.parent != 0; ++guard) {
        if (cur.parent == ancestorId) return true;
        auto p = store.item(cur.parent);
        if (!p) return false;
        cur = *p;
    }
    return false;
}

std::optional<Lock> lockedByOther(Store& store, const Item& item, std::uint64_t userId, std::int64_t now) {
    if (!item.folder) {
        auto l = store.lockOf(item.id, now);
        if (l && l->holder != userId) return l;
        return std::nullopt;
    }
    // Locks are kept per item, so for a folder each lock of another user is tested by climbing
    // from the locked item.
    for (const Lock& l : store.locks(now)) {
        if (l.holder == userId) continue;
        auto locked = store.item(l.itemId);
        if (locked && isBelow(store, *locked, item.id)) return l;
    }
    return std::nullopt;
}

std::string lockText(Store& store, const Lock& lock) {
    auto file = store.item(lock.itemId);
    auto holder = store.userById(lock.holder);
    return "The file " + (file ? file->name : std::string("?")) + " is locked by " +
           (holder ? holder->name : std::string("another user")) + " until " + serverDate(lock.expireTime);
}

std::optional<Item> recycleBin(Store& store, std::uint64_t owner) {
    const Item root = store.root(owner);
    return store.child(root.id, kRecycleBin);
}

bool insideRecycleBin(Store& store, const Item& item) {
    auto bin = recycleBin(store, item.owner);
    return bin && isBelow(store, item, bin->id);
}

bool moveToRecycleBin(Store& store, Item it) {
    // Held throughout, so that neither the bin nor the chosen name can be taken between the lookup
    // and the update.
    auto lock = store.lock();
    auto bin = recycleBin(store, it.owner);
    if (!bin) {
        Item b;
        b.owner = it.owner;
        b.parent = store.root(it.owner).id;
        b.name = kRecycleBin;
        b.folder = true;
        b.creator = it.owner;
        b.mtime = b.ctime = nowSeconds();
        auto id = store.addItem(b);
        if (!id) return false;
        b.id = *id;
        bin = b;
    }
    std::string name;
    // Items deleted under the same name need distinct ones in the bin: "a.txt" becomes
    // "a.txt_DeletedItem1", the next "a.txt_DeletedItem2".
    for (int n = 1;; ++n) {
        name = it.name + kDeletedMarker + std::to_string(n);
        if (!store.child(bin->id, name)) break;
    }
    // The old place and name must be saved before the lines below overwrite them.
    it.origParent = it.parent;
    it.origName = it.name;
    it.parent = bin->id;
    it.name = name;
    return store.updateItem(it);
}

// Builds the four components that resolveArchivePath takes apart; the plain decimal id is the form
// it accepts.
std::string archivePathOf(const Version& v, const Item& file) {
    return std::string("\\") + kArchiveFolder + "\\" + std::to_string(file.id) + "\\" + std::to_string(v.number) +
           "\\" + file.name;
}

std::string displayName(const User& u) {
    std::string n = u.firstName;
    if (!u.lastName.empty()) n += (n.empty() ? "" : " ") + u.lastName;
    // The login name stands in when both name parts are empty.
    return n.empty() ? u.name : n;
}

Operation::Operation(PageContext& ctx, const std::string& progressId)
    : m_ctx(ctx), m_id(progressId), m_job(ctx.service.jobs().begin(progressId)) {}

// Ends the job on each way out of the scope, early returns included.
Operation::~Operation() { m_ctx.service.jobs().end(m_id, m_job); }

void Operation::setTotals(std::int64_t bytes, std::int64_t files, std::int64_t folders) {
    JobFigures f;
    f.totalBytes = bytes;
    f.totalFiles = files;
    f.totalFolders = folders;
    m_job->setTotals(f);
}

// Progress is recorded before the pause, so the finished item counts even when the answer is to
// stop. False means the caller should end its work, either because the pause was cut short or
// because the job was stopped.
bool Operation::step(std::int64_t bytes, bool folder, const std::string& name) {
    m_job->advance(bytes, folder, name);
    const int pace = m_ctx.service.jobs().pace();
    if (pace > 0 && !m_ctx.service.pause(pace)) return false;
    return !m_job->stopped();
}

bool Operation::stopped() const { return m_job->stopped(); }

}  // namespace velmora
