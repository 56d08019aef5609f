// Pages of file and folder operations: file edits and details, the owner's
// account type, deletion (into the recycle bin or for good), copy and move,
// emptying a folder, restore from the recycle bin, versions and rollback, and
// the progress of long operations.
#include "Items.h"
#include "Pages.h"
#include "Service.h"

#include <filesystem>
#include <functional>
#include <set>

namespace fs = std::filesystem;

namespace velmora {
namespace {

// Statuses of these pages.
constexpr int kStatusDeleteDenied = 4;   // delete: no permission
constexpr int kStatusEditDenied = 7;     // file edit: no permission
constexpr int kStatusFileLocked = 9;     // file edit or rollback: locked by another user
constexpr int kStatusNameExists = 11;    // file rename, restore: the name is taken
constexpr int kStatusDeleteLocked = 80;  // delete, empty folder: a locked item
// Copy and move.
constexpr int kStatusCopyDenied = 2;   // no permission on a source or the destination
constexpr int kStatusCopyMissing = 3;  // a source or the destination does not exist
// Status numbers have a meaning only within their page: 4 is a refused permission for delete but a
// name clash here, and 7 is a refused permission for file edit but a locked item here.
constexpr int kStatusCopyClash = 4;    // an item of that name is there, or a folder into itself
constexpr int kStatusCopyLocked = 7;   // a moved item is locked by another user
constexpr int kStatusNoSpace = 10;     // the destination's owner has no room

// The text is built from the store, so callers call this while they still hold the store lock that
// found the lock.
Reply lockFailure(Store& store, int status, const Lock& lock) { return Reply::failure(status, lockText(store, lock)); }

// Text that does not parse gives a default Resolved instead of an error, so callers decide from
// its kind alone. It takes no lock itself: the caller must already hold the store lock.
Resolved resolveText(PageContext& ctx, const std::string& text) {
    auto path = parseServicePath(text);
    if (!path) return {};
    return resolvePath(ctx.store, *ctx.user, *path);
}

// A file the user reaches by a path in the field (not a folder, not a version).
std::optional<Resolved> fileAt(PageContext& ctx, const char* field) {
    // A bad path, a missing item, a folder and a stored version all come back as nullopt, so the
    // calling pages answer them alike. Shutting out versions keeps edit and rollback working on
    // the live file, never on kept bytes.
    Resolved r = resolveText(ctx, ctx.request.value(field));
    if (r.kind != Resolved::Item || r.item.folder || r.archived) return std::nullopt;
    return r;
}

// What the item weighs in an operation: bytes, files, folders (itself included).
Totals weightOf(const Item& it) {
    // A folder's figures come from its stored totals in `below`, with no walk of the tree. A
    // folder holding 500 bytes in 3 files and 2 subfolders weighs {500, 3, 3}: the third folder is
    // itself.
    if (!it.folder) return {it.size, 1, 0};
    return {it.below.size, it.below.files, it.below.folders + 1};
}

// ---- file edit, details, owner's type ----

Reply editFile(PageContext& ctx) {
    const ApiRequest& rq = ctx.request;
    auto lock = ctx.store.lock();
    auto where = fileAt(ctx, "filePath");
    if (!where) return Reply::failure(status::Failed, "The file does not exist");
    if (where->permission < perm::Edit) return Reply::failure(kStatusEditDenied, "No permission to change the file");
    // Checked after permission, so a user without edit rights gets the permission status and
    // learns nothing of who holds the lock.
    if (auto l = lockedByOther(ctx.store, where->item, ctx.user->id, ctx.service.clock().now()))
        return lockFailure(ctx.store, kStatusFileLocked, *l);
    // The changes gather in a copy and reach the store only through updateItem, so a refused name
    // leaves the caption and description as they were too.
    Item it = where->item;
    const std::string newName = rq.value("fileName");
    // An absent or empty name means "keep the name", so a client can send only a caption or a
    // description.
    if (!newName.empty() && newName != it.name) {
        if (!validTokenName(newName)) return Reply::failure(status::Failed, "The file name is not valid");
        // The lookup can return this very file if the store takes the old and new names as equal;
        // comparing ids lets such a rename through.
        if (auto other = ctx.store.child(it.parent, newName); other && other->id != it.id)
            return Reply::failure(kStatusNameExists, "An item of that name exists");
        it.name = newName;
    }
    // These two fields are tested for presence, not for content: one sent empty clears the stored
    // text, one left out keeps it.
    if (auto d = rq.find("fileDescr")) it.descr = *d;
    if (auto c = rq.find("fileCaption")) it.caption = *c;
    if (!ctx.store.updateItem(it)) return Reply::failure(status::Failed, "The file cannot be changed");
    return Reply(status::Ok);
}

// Details of a file, or of a stored version of one by the archive path the
// versions page lists (the client reads them before it downloads a version).
Reply fileDetail(PageContext& ctx) {
    auto lock = ctx.store.lock();
    // Resolved directly and not through fileAt, because fileAt refuses the archive paths that this
    // page has to answer.
    std::optional<Resolved> where = resolveText(ctx, ctx.request.value("filePath"));
    if (where->kind != Resolved::Item || where->item.folder) where.reset();
    if (!where) return Reply::failure(status::Failed, "The file does not exist");
    const Item& it = where->item;
    Reply r(status::Ok);
    r.add("RETURN_FILEID", it.id);
    r.add("RETURN_CUSTOMERID", it.owner);
    r.add("RETURN_PARENTID", it.parent);
    r.add("RETURN_FILESIZE", it.size);
    r.add("RETURN_CREATORID", it.creator);
    r.add("RETURN_FILENAME", it.name);
    r.add("RETURN_FILECAPTION", it.caption);
    r.add("RETURN_FILEDESCR", it.descr);
    // A version's path is put together again from the components that were resolved, while a live
    // file's path is worked out from the store.
    r.add("RETURN_FILEPATH",
          where->archived ? joinServicePath(false, where->components) : servicePathOf(ctx.store, *where, it));
    r.add("RETURN_FILESTATUS", it.status);
    r.add("RETURN_PHOTOWIDTH", 0);
    r.add("RETURN_PHOTOHEIGHT", 0);
    r.addDecimal("RETURN_PERMISSION", where->permission, 1);
    r.addDecimal("RETURN_DOWNLOADPRICE", 0);
    r.addDecimal("RETURN_PUBLISHPRICE", 0);
    r.add("RETURN_MODIFYTIME", serverDate(it.mtime));
    r.add("RETURN_CREATETIME", serverDate(it.ctime));
    return r;
}

// The account type of the owner of what the path names.
Reply ownerUserType(PageContext& ctx) {
    auto lock = ctx.store.lock();
    const Resolved where = resolveText(ctx, ctx.request.value("path"));
    // Zero stands for "no owner". A path that leads to neither an item nor a share owner keeps it,
    // and then fails below in the same way as an owner whose account is gone.
    std::uint64_t owner = 0;
    if (where.kind == Resolved::Item)
        owner = where.item.owner;
    else if (where.kind == Resolved::ShareOwner)
        owner = where.ownerId;
    auto u = owner ? ctx.store.userById(owner) : std::nullopt;
    if (!u) return Reply::failure(status::Failed, "The path does not exist");
    Reply r(status::Ok);
    r.add("RETURN_USERTYPE", u->type);
    return r;
}

// ---- delete, empty folder ----

// Drops what points at items leaving the storage: shares of the folders and
// the locks of the files at or below `item`.
void dropSharesAndLocks(Store& store, const Item& item) {
    // The ids are collected before anything is dropped. Call this while the tree still hangs below
    // `item`, since the items below are found through descendants(), and with the store lock held.
    std::vector<std::uint64_t> folders;
    std::vector<std::uint64_t> files;
    (item.folder ? folders : files).push_back(item.id);
    if (item.folder)
        for (const Item& d : store.descendants(item.id)) (d.folder ? folders : files).push_back(d.id);
    store.deleteSharesOfFolders(folders);
    for (std::uint64_t id : files) store.removeLock(id);
}

// Deletes one item: into its owner's recycle bin, or for good (asked so, the
// bin itself, or an item already in the bin).
bool deleteItem(Store& store, const Item& it, bool toTrash) {
    // The bin is that of the item's owner, not of the user who asks, so an item deleted through a
    // share lands in the bin of the one who owns it.
    auto bin = recycleBin(store, it.owner);
    const bool isBin = bin && bin->id == it.id;
    // Something already in the bin cannot be binned again, so deleting it there removes it even
    // when the request asks for the bin.
    if (!toTrash || isBin || (bin && isBelow(store, it, bin->id))) return store.removeTree(it.id);
    // Shares and locks go first, so that an item in the bin is no longer shared with others or
    // held by a lock.
    dropSharesAndLocks(store, it);
    return moveToRecycleBin(store, it);
}

// Works in two passes. The first checks every listed item under one lock, so a refusal there
// deletes nothing. The second deletes item by item, and a failure or a stop in it leaves the
// earlier deletions in place.
Reply deletePaths(PageContext& ctx) {
    const ApiRequest& rq = ctx.request;
    const User& u = *ctx.user;
    auto folders = parseIdList(rq.value("folderID"));
    auto files = parseIdList(rq.value("fileID"));
    if (!folders || !files) return Reply::failure(status::Failed, "The id list is not valid");
    // A field in the request overrides the user's own setting, even when it says no; the setting
    // counts only when the field is absent.
    const bool toTrash = rq.find("moveTotrashFolder") ? isTrue(rq.value("moveTotrashFolder")) : u.deleteToTrash;

    std::vector<Item> targets;
    {
        auto lock = ctx.store.lock();
        const std::int64_t now = ctx.service.clock().now();
        // An id sent twice would be weighed and stepped twice; the set lets only its first
        // appearance into the targets.
        std::set<std::uint64_t> seen;
        // Returns the failure to send, or nullopt when the whole list passes. The `folder` flag
        // must match the item's kind, so a file's id in the folder list counts as missing.
        const auto collect = [&](const std::vector<std::uint64_t>& ids, bool folder) -> std::optional<Reply> {
            for (std::uint64_t id : ids) {
                auto it = ctx.store.item(id);
                if (!it || it->folder != folder) return Reply::failure(status::Failed, "An item does not exist");
                const Access a = accessTo(ctx.store, u, *it);
                // Full permission is not enough for two kinds of item: one without a parent, which
                // is the top of a storage, and the very folder a share opens. A guest may delete
                // what is inside a shared folder but not the folder itself.
                if (a.permission < perm::Full || it->parent == 0 || (a.shareId && a.shareFolderId == it->id))
                    return Reply::failure(kStatusDeleteDenied, "No permission to delete an item");
                if (auto l = lockedByOther(ctx.store, *it, u.id, now))
                    return lockFailure(ctx.store, kStatusDeleteLocked, *l);
                if (seen.insert(id).second) targets.push_back(*it);
            }
            return std::nullopt;
        };
        if (auto fail = collect(*folders, true)) return *fail;
        if (auto fail = collect(*files, false)) return *fail;
    }

    // Created only after the checks, with the store lock released, so a refused request starts no
    // operation and other requests can use the store while this one runs.
    Operation op(ctx, rq.value("progressID"));
    Totals total;
    // Totals come from the items as they were when checked. If a folder with one 100-byte file is
    // listed together with that file, the total is 200 bytes, and the steps below also add up to
    // 200, since they use the same weights.
    for (const Item& t : targets) {
        const Totals w = weightOf(t);
        total.size += w.size;
        total.files += w.files;
        total.folders += w.folders;
    }
    op.setTotals(total.size, total.files, total.folders);
    for (const Item& target : targets) {
        if (op.stopped()) return Reply::failure(kStatusStopped, "The operation was stopped");
        {
            // The lock is taken anew for each item, so other requests get their turn during a long
            // deletion. The item must therefore be read again before it is used.
            auto lock = ctx.store.lock();
            auto still = ctx.store.item(target.id);  // may have gone with a folder deleted before it
            if (still && !deleteItem(ctx.store, *still, toTrash))
                return Reply::failure(status::Failed, "An item cannot be deleted");
        }
        // A stop that arrives with the last item is ignored, because all the work is done and Ok
        // is the true answer. Comparing ids is enough to spot the last item, as the targets hold
        // no duplicates.
        if (!op.step(weightOf(target).size, target.folder, target.name) && target.id != targets.back().id)
            return Reply::failure(kStatusStopped, "The operation was stopped");
    }
    return Reply(status::Ok);
}

// Unlike deletePaths, this does not use the recycle bin: each child is removed for good, whatever
// the user's setting. The folder itself stays.
Reply emptyFolder(PageContext& ctx) {
    const User& u = *ctx.user;
    std::vector<Item> children;
    {
        auto lock = ctx.store.lock();
        const Resolved where = resolveText(ctx, ctx.request.value("folderpath"));
        if (where.kind != Resolved::Item || !where.item.folder || where.archived)
            return Reply::failure(status::Failed, "The folder does not exist");
        if (where.permission < perm::Full) return Reply::failure(kStatusDeleteDenied, "No permission to delete");
        if (auto l = lockedByOther(ctx.store, where.item, u.id, ctx.service.clock().now()))
            return lockFailure(ctx.store, kStatusDeleteLocked, *l);
        // The children are listed once, so an item added to the folder after this point is not in
        // the list and is left alone.
        children = ctx.store.children(where.item.id);
    }
    Operation op(ctx, ctx.request.value("progressID"));
    Totals total;
    for (const Item& c : children) {
        const Totals w = weightOf(c);
        total.size += w.size;
        total.files += w.files;
        total.folders += w.folders;
    }
    op.setTotals(total.size, total.files, total.folders);
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (op.stopped()) return Reply::failure(kStatusStopped, "The operation was stopped");
        ctx.store.removeTree(children[i].id);
        // The index tells whether this was the last child; a stop after that one still answers Ok.
        if (!op.step(weightOf(children[i]).size, children[i].folder, children[i].name) && i + 1 < children.size())
            return Reply::failure(kStatusStopped, "The operation was stopped");
    }
    return Reply(status::Ok);
}

// ---- copy and move ----

std::vector<std::string> splitList(const std::string& text, const std::string& separator) {
    std::vector<std::string> out;
    // An empty separator would be found at every position without moving `start`, and the loop
    // below would never end. The text is taken as one path instead.
    if (separator.empty()) {
        if (!text.empty()) out.push_back(text);
        return out;
    }
    std::size_t start = 0;
    // Empty pieces are skipped: "a||b" with "|" gives "a" and "b". When the text ends in a
    // separator, `start` equals the size for one more round, which finds an empty piece and adds
    // nothing.
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + separator.size();
    }
    return out;
}

bool copyBytes(Store& store, std::uint64_t from, std::uint64_t to) {
    std::error_code ec;
    fs::copy_file(store.contentPath(from), store.contentPath(to), fs::copy_options::overwrite_existing, ec);
    if (ec) store.writeContent(to, std::string());  // a source without bytes: an empty copy
    return true;
}

// Both pages run the same checks on every source under one lock before anything changes, then part
// ways. As the lock is released in between and taken again for each item, the later steps repeat
// the checks that may have gone stale. A stop or failure in the middle leaves the finished items
// where they are.
Reply copyOrMove(PageContext& ctx, bool move) {
    const ApiRequest& rq = ctx.request;
    const User& u = *ctx.user;
    const std::string separator = rq.value("separator", "|");
    struct Source {
        Item item;
        Totals weight;
    };
    std::vector<Source> sources;
    Item dest;
    {
        auto lock = ctx.store.lock();
        const std::int64_t now = ctx.service.clock().now();
        const Resolved to = resolveText(ctx, rq.value("destFolderPath"));
        if (to.kind != Resolved::Item || !to.item.folder || to.archived)
            return Reply::failure(kStatusCopyMissing, "The destination folder does not exist");
        if (to.permission < perm::Write)
            return Reply::failure(kStatusCopyDenied, "No permission to add items to the destination");
        dest = to.item;
        // Holds the name keys of the sources accepted so far. With "/a/x.txt|/b/x.txt" neither
        // name is in the destination yet, so the child lookup passes both, and only this set
        // catches the second. Folders and files share it, since they share one name space.
        std::set<std::string> names;
        Totals total;
        for (const bool folder : {true, false}) {
            for (const std::string& text : splitList(rq.value(folder ? "folderpath" : "filepath"), separator)) {
                const Resolved from = resolveText(ctx, text);
                if (from.kind != Resolved::Item || from.item.folder != folder || from.archived)
                    return Reply::failure(kStatusCopyMissing, "An item does not exist: " + text);
                const Item& it = from.item;
                const bool shareRoot = from.shareId && from.shareFolderId == it.id;
                // Copying needs only Read on the source. Moving takes the item away from its
                // place, so it needs Full, and neither the top of a storage nor the folder a share
                // opens can be moved.
                if (from.permission < (move ? perm::Full : perm::Read) || (move && (it.parent == 0 || shareRoot)))
                    return Reply::failure(kStatusCopyDenied,
                                          "No permission to " + std::string(move ? "move " : "copy ") + text);
                // Moving /A to /A/B is refused here because B lies below A: a move would cut the
                // branch off from its root, and a copy would put the folder inside itself.
                if (it.parent == 0 || it.id == dest.id || (it.folder && isBelow(ctx.store, dest, it.id)))
                    return Reply::failure(kStatusCopyClash, "A folder cannot go into itself: " + text);
                // This also refuses an item whose destination is the folder it is already in,
                // since the lookup finds the item itself.
                if (ctx.store.child(dest.id, it.name) || !names.insert(Store::nameKey(it.name)).second)
                    return Reply::failure(kStatusCopyClash, "An item of that name is in the destination: " + it.name);
                if (move)
                    if (auto l = lockedByOther(ctx.store, it, u.id, now))
                        return lockFailure(ctx.store, kStatusCopyLocked, *l);
                // The weight is kept with the source, so that the totals and a move's steps use
                // the same figures even if the item changes meanwhile.
                const Totals w = weightOf(it);
                total.size += w.size;
                total.files += w.files;
                total.folders += w.folders;
                sources.push_back({it, w});
            }
        }
        // Room in the destination's storage: copies always take it, moves when they change owner.
        std::int64_t added = 0;
        // A move within one owner's storage adds nothing. With a limit of 1000 and 900 in use,
        // copying 100 bytes just fits and copying 101 is refused. A limit of zero sets no bound,
        // and neither does a missing owner record.
        for (const Source& s : sources)
            if (!move || s.item.owner != dest.owner) added += s.weight.size;
        auto owner = ctx.store.userById(dest.owner);
        if (added > 0 && owner && owner->maxSpace > 0 && ctx.store.usedSpace(dest.owner) + added > owner->maxSpace)
            return Reply::failure(kStatusNoSpace, "Not enough space in the destination");
    }

    Operation op(ctx, rq.value("progressID"));
    {
        Totals total;
        for (const Source& s : sources) {
            total.size += s.weight.size;
            total.files += s.weight.files;
            total.folders += s.weight.folders;
        }
        op.setTotals(total.size, total.files, total.folders);
    }
    const auto stoppedReply = [] { return Reply::failure(kStatusStopped, "The operation was stopped"); };
    // A copy's created time is on the service's clock, which tests move.
    const std::int64_t now = ctx.service.clock().now();

    if (move) {
        for (std::size_t i = 0; i < sources.size(); ++i) {
            if (op.stopped()) return stoppedReply();
            const Item& src = sources[i].item;
            {
                auto lock = ctx.store.lock();
                // Read again because the lock was released since the checks; the fresh record, not
                // the one from the checks, is what gets changed and written back.
                auto cur = ctx.store.item(src.id);
                if (!cur) continue;  // gone meanwhile
                if (ctx.store.child(dest.id, cur->name))
                    return Reply::failure(kStatusCopyClash, "An item of that name is in the destination: " + cur->name);
                Item it = *cur;
                // Shares and locks belong to the old owner's storage, so they go only when the
                // owner changes. A move within one storage keeps them.
                const bool newOwner = it.owner != dest.owner;
                if (newOwner) dropSharesAndLocks(ctx.store, it);
                it.parent = dest.id;
                it.owner = dest.owner;
                // The restore page reads these two to find an item's way back. Once moved, the
                // item has a new home and the old one must not be remembered.
                it.origParent = 0;
                it.origName.clear();
                it.mtime = it.folder ? it.mtime : it.mtime;
                if (!ctx.store.updateItem(it)) return Reply::failure(status::Failed, "An item cannot be moved");
                if (newOwner)
                    for (Item d : ctx.store.descendants(it.id)) {
                        // The tree moves with its top item, because the items below hang on it by
                        // parent id. The owner, however, is stored in each item, so each has to be
                        // rewritten.
                        d.owner = dest.owner;
                        ctx.store.updateItem(d);
                    }
            }
            if (!op.step(sources[i].weight.size, src.folder, src.name) && i + 1 < sources.size()) return stoppedReply();
        }
        return Reply(status::Ok);
    }

    // Copy: every item of each source, parents before their children, one step each.
    struct Unit {
        Item item;
        std::size_t parentUnit;  // index of the unit that makes the parent; npos: the destination
    };
    // The whole list is made under one lock before the first copy exists, so the walk never meets
    // items that the copying itself creates.
    std::vector<Unit> units;
    {
        auto lock = ctx.store.lock();
        // For a folder A holding B, which holds f, followed by a file g, the units are A (npos), B
        // (0), f (1) and g (npos). Parents are kept as indexes because the vector moves its
        // elements as it grows.
        std::function<void(const Item&, std::size_t)> walk = [&](const Item& it, std::size_t parent) {
            units.push_back({it, parent});
            const std::size_t self = units.size() - 1;
            if (it.folder)
                for (const Item& c : ctx.store.children(it.id)) walk(c, self);
        };
        for (const Source& s : sources) walk(s.item, std::string::npos);
    }
    // The new id of each unit, with 0 meaning "not made". As parents come before children in the
    // list, a parent's entry is settled before a child reads it.
    std::vector<std::uint64_t> made(units.size(), 0);
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (op.stopped()) return stoppedReply();
        const Item& src = units[i].item;
        const std::uint64_t parent = units[i].parentUnit == std::string::npos ? dest.id : made[units[i].parentUnit];
        // The skip passes down: this unit's own entry stays 0 too, so everything below a folder
        // that vanished is left out and not put somewhere else.
        if (parent == 0) continue;  // its folder was not made
        {
            auto lock = ctx.store.lock();
            if (!ctx.store.item(src.id)) continue;  // gone meanwhile
            if (ctx.store.child(parent, src.name))
                return Reply::failure(kStatusCopyClash, "An item of that name is in the destination: " + src.name);
            // The copy starts from the source's record, so its name, caption, description and
            // modified time carry over. What ties it to a place, an owner or a past deletion is
            // reset, and `below` starts empty because the children arrive as later units.
            Item copy = src;
            copy.id = 0;
            copy.owner = dest.owner;
            copy.parent = parent;
            copy.creator = u.id;
            copy.ctime = now;
            copy.origParent = 0;
            copy.origName.clear();
            copy.below = {};
            auto id = ctx.store.addItem(copy);
            if (!id) return Reply::failure(status::Failed, "An item cannot be copied");
            made[i] = *id;
            // The record comes first because the place of the bytes is derived from the new id.
            if (!src.folder) copyBytes(ctx.store, src.id, *id);
        }
        // A folder steps with 0 bytes here, since each file below it has a step of its own. Giving
        // the folder its full weight, as a move does, would count those bytes twice.
        if (!op.step(src.folder ? 0 : src.size, src.folder, src.name) && i + 1 < units.size()) return stoppedReply();
    }
    return Reply(status::Ok);
}

Reply copyPage(PageContext& ctx) { return copyOrMove(ctx, false); }
Reply movePage(PageContext& ctx) { return copyOrMove(ctx, true); }

// ---- progress ----

Reply progress(PageContext& ctx) {
    // Served by a separate request while the operation runs. It reads only the job figures and
    // takes no store lock, so it need not wait for the operation's turn with the store.
    const std::string id = ctx.request.value("progressID");
    // The operation sees the request at its next check between two items, so the item in hand is
    // still finished. This reply carries the figures as usual.
    if (lowerAscii(ctx.request.value("action")) == "stop") ctx.service.jobs().stop(id);
    // An id without figures is answered with default figures and Ok, not with a failure.
    const JobFigures f = ctx.service.jobs().figures(id).value_or(JobFigures{});
    // One unit for the total and the value: bytes, or items when the operation has no bytes.
    const bool bytes = f.totalBytes > 0;
    Reply r(status::Ok);
    // With 0 bytes in 2 empty files and 3 folders the total is 5 and the value counts finished
    // items. Choosing the unit by the total keeps both figures in the same one throughout.
    r.add("RETURN_PROGRESSTOTAL", bytes ? f.totalBytes : f.totalFiles + f.totalFolders);
    r.add("RETURN_PROGRESSVALUE", bytes ? f.doneBytes : f.doneFiles + f.doneFolders);
    r.add("RETURN_TOTALFILES", f.totalFiles);
    r.add("RETURN_DONEFILES", f.doneFiles);
    r.add("RETURN_TOTALFOLDERS", f.totalFolders);
    r.add("RETURN_DONEFOLDERS", f.doneFolders);
    r.add("RETURN_ESTIMATETIME", f.estimate);
    r.add("RETURN_OBJECTNOW", f.current);
    return r;
}

// ---- versions and restore ----

Reply archiveFiles(PageContext& ctx) {
    auto lock = ctx.store.lock();
    auto where = fileAt(ctx, "filePath");
    if (!where) return Reply::failure(status::Failed, "The file does not exist");
    const Item& file = where->item;
    std::vector<Version> list = ctx.store.versions(file.id);
    Reply r(status::Ok);
    // Newest first: the file as it is now is version n, its kept bytes 1 to
    // n-1. The store keeps no last writer of a file: its creator stands in.
    auto creator = ctx.store.userById(file.creator);
    // With two kept versions the file itself is 3, followed by 2 and 1. Each version repeats the
    // same ten field names in the same order, so the rows are told apart only by order: a field
    // added to one block must be added to the other.
    r.add("RETURN_VERSIONID", list.size() + 1);
    r.add("RETURN_FILEID", file.id);
    r.add("RETURN_FILESIZE", file.size);
    r.add("RETURN_FILENAME", file.name);
    r.add("RETURN_FILEPATH", servicePathOf(ctx.store, *where, file));
    r.add("RETURN_MODIFYTIME", serverDate(file.mtime));
    r.add("RETURN_CREATETIME", serverDate(file.ctime));
    r.add("RETURN_MODIFYUSER", creator ? creator->name : std::string());
    r.addDecimal("RETURN_PERMISSIONID", where->permission, 1);
    r.add("RETURN_MD5CODE", file.magic);
    for (auto v = list.rbegin(); v != list.rend(); ++v) {
        auto by = ctx.store.userById(v->modifyUser);
        // The number is for display; the id in the next field is what the rollback page takes as
        // `verFileID`. In the first row that id is the file's own.
        r.add("RETURN_VERSIONID", v->number);
        r.add("RETURN_FILEID", v->id);
        r.add("RETURN_FILESIZE", v->size);
        r.add("RETURN_FILENAME", file.name);
        r.add("RETURN_FILEPATH", archivePathOf(*v, file));
        r.add("RETURN_MODIFYTIME", serverDate(v->mtime));
        r.add("RETURN_CREATETIME", serverDate(v->ctime));
        r.add("RETURN_MODIFYUSER", by ? by->name : std::string());
        r.addDecimal("RETURN_PERMISSIONID", where->permission, 1);
        r.add("RETURN_MD5CODE", v->magic);
    }
    return r;
}

// The file takes the bytes of one of its versions; its present bytes become its newest version.
Reply rollBack(PageContext& ctx) {
    auto lock = ctx.store.lock();
    auto where = fileAt(ctx, "filePath");
    if (!where) return Reply::failure(status::Failed, "The file does not exist");
    if (where->permission < perm::Write) return Reply::failure(kStatusEditDenied, "No permission to change the file");
    Item file = where->item;
    auto versionId = parseU64(ctx.request.value("verFileID"));
    // The newest version is the file itself: nothing to give it.
    if (versionId && *versionId == file.id) return Reply(status::Ok);
    auto v = versionId ? ctx.store.version(*versionId) : std::nullopt;
    // The version must belong to the file in the path. The permission was checked on that file
    // alone, so without this test an id could bring in the bytes of a file the user has no access
    // to.
    if (!v || v->fileId != file.id) return Reply::failure(status::Failed, "The version does not exist");
    if (auto l = lockedByOther(ctx.store, file, ctx.user->id, ctx.service.clock().now()))
        return lockFailure(ctx.store, kStatusFileLocked, *l);
    // The version's bytes are set aside before the present bytes are archived, because archiving
    // works to a limit of kept versions and could drop the very version asked for. If this copy
    // fails, the file is still untouched.
    const std::string held = ctx.store.contentPath(file.id) + ".rollback";
    std::error_code ec;
    fs::copy_file(ctx.store.contentPath(v->id), held, fs::copy_options::overwrite_existing, ec);
    if (ec) return Reply::failure(status::Failed, "The version's bytes are missing");
    auto owner = ctx.store.userById(file.owner);
    // An owner who keeps versions keeps at least one: a count of 0 becomes 1. With the setting
    // off, or the owner's record missing, the limit is 0.
    const int keep = owner && owner->keepVersions ? std::max(owner->versionCount, 1) : 0;
    // Has to come before the rename, which replaces the file's present bytes.
    ctx.store.archiveContent(file, ctx.user->id, keep);
    fs::rename(held, ctx.store.contentPath(file.id), ec);
    if (ec) return Reply::failure(status::Failed, "The file cannot be rolled back");
    file.size = v->size;
    file.magic = v->magic;
    file.mtime = nowSeconds();
    if (!ctx.store.updateItem(file)) return Reply::failure(status::Failed, "The file cannot be rolled back");
    return Reply(status::Ok);
}

// Items of the recycle bin, at any depth below it, go back to the folder they
// were deleted from (the storage's root when that folder is gone), under
// their old names.
Reply restore(PageContext& ctx) {
    const ApiRequest& rq = ctx.request;
    const User& u = *ctx.user;
    auto folders = parseIdList(rq.value("folderIDs"));
    auto files = parseIdList(rq.value("fileIDs"));
    if (!folders || !files) return Reply::failure(status::Failed, "The id list is not valid");
    const bool overwrite = isTrue(rq.value("overWrite"));
    auto lock = ctx.store.lock();
    // Only the user's own bin counts. The loop below also requires the user to own the item, so
    // the bin of someone else cannot be restored from through a share.
    auto bin = recycleBin(ctx.store, u.id);
    struct Plan {
        Item item;
        std::uint64_t parent;
        std::string name;
    };
    // Every item is planned before the first one moves, so a single refusal restores nothing. The
    // one lock held to the end keeps the plans true while they are carried out.
    std::vector<Plan> plans;
    std::set<std::pair<std::uint64_t, std::string>> taken;
    for (const bool folder : {true, false}) {
        for (std::uint64_t id : folder ? *folders : *files) {
            auto it = ctx.store.item(id);
            if (!it || it->folder != folder || !bin || it->owner != u.id || !isBelow(ctx.store, *it, bin->id))
                return Reply::failure(status::Failed, "An item is not in the recycle bin");
            // The root is the fallback. The original folder is taken only if it still exists, is a
            // folder of this user and is outside the bin. A file restored together with its
            // deleted folder goes to the root, because that folder is still in the bin while the
            // plans are made.
            std::uint64_t parent = ctx.store.root(u.id).id;
            if (auto p = ctx.store.item(it->origParent);
                p && p->folder && p->owner == u.id && p->id != bin->id && !isBelow(ctx.store, *p, bin->id))
                parent = p->id;
            std::string name = it->origName;
            if (name.empty()) {
                name = it->name;
                // Without a recorded old name, the name is cut at the last deletion marker.
                // Searching from the end keeps an earlier marker that was part of the name itself.
                if (auto at = name.rfind(kDeletedMarker); at != std::string::npos) name.erase(at);
            }
            // Overwriting covers only items already in the folder. Two items of this request
            // aiming at the same folder and name are refused either way, or the second would push
            // the first back into the bin.
            if ((!overwrite && ctx.store.child(parent, name)) || !taken.insert({parent, Store::nameKey(name)}).second)
                return Reply::failure(kStatusNameExists, "An item named " + name + " is in the folder already");
            plans.push_back({*it, parent, name});
        }
    }
    for (const Plan& p : plans) {
        // Only a request that overwrites can find something here, as the plans refused the other
        // case under this same lock.
        if (auto existing = ctx.store.child(p.parent, p.name)) {
            // Replaced: the item in the way goes to the recycle bin in its turn.
            dropSharesAndLocks(ctx.store, *existing);
            if (!moveToRecycleBin(ctx.store, *existing))
                return Reply::failure(status::Failed, "The item in the way cannot be moved");
        }
        Item it = p.item;
        it.parent = p.parent;
        it.name = p.name;
        // Back in place, the item must forget its deletion, or a later restore could read an
        // outdated folder and name.
        it.origParent = 0;
        it.origName.clear();
        if (!ctx.store.updateItem(it)) return Reply::failure(status::Failed, "An item cannot be restored");
    }
    return Reply(status::Ok);
}

}  // namespace

// Each page is tied to its handler and to the form fields it takes; a handler that starts reading
// a new field needs that field in its list here.
void registerFileOpPages(PageRegistry& registry) {
    const auto page = [&registry](const char* path, std::function<Reply(PageContext&)> handler,
                                  std::initializer_list<const char*> fields) {
        // The handlers use `ctx.user` without testing it, so they depend on the session being
        // required for every page registered here.
        registry.addApi(path, apiPage(SessionRule::Required, std::move(handler), apiForm(fields)));
    };
    page("/api/file/EditFile.aspx", editFile, {"sesID", "filePath", "fileName", "fileDescr", "fileCaption"});
    page("/api/file/GetFileDetail.aspx", fileDetail, {"sesID", "filePath"});
    page("/api/file/GetOwnerUserType.aspx", ownerUserType, {"sesID", "path"});
    page("/api/file/DeletePaths.aspx", deletePaths,
         {"sesID", "folderID", "fileID", "share", "shareID", "newReturn", "moveTotrashFolder", "progressID"});
    page("/api/file/EmptyFolder.aspx", emptyFolder, {"sesID", "folderpath", "progressID"});
    // One list for both pages, since copy and move run through the same function and read the same
    // fields.
    const std::initializer_list<const char*> copyFields = {"sesID",     "destFolderPath", "folderpath",
                                                           "filepath",  "destShareID",    "srcShareID",
                                                           "newReturn", "separator",      "progressID"};
    page("/api/file/Copy.aspx", copyPage, copyFields);
    page("/api/file/Move.aspx", movePage, copyFields);
    page("/api/file/GetProgress.aspx", progress, {"sesID", "progressID", "action"});
    page("/api/file/GetArchiveFiles.aspx", archiveFiles, {"sesID", "filePath"});
    page("/api/file/RollBack.aspx", rollBack, {"sesID", "filePath", "verFileID"});
    page("/api/file/RestoreFileFolder.aspx", restore, {"sesID", "folderIDs", "fileIDs", "overWrite"});
}

}  // namespace velmora
