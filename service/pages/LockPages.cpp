// Pages of file locks: the locks below a folder, and taking or giving back
// one. A lock is held by one user on one file for four hours (on the
// service's clock, which tests move); taking one's own lock again renews it.
// The delete, move and edit pages refuse files that another user holds.
#include "Items.h"
#include "Pages.h"
#include "Service.h"

namespace velmora {
namespace {

constexpr int kStatusNoSuchFile = 2;      // no such file, or an unknown action
constexpr int kStatusLockDenied = 25;     // lock: no permission to write the file
constexpr int kStatusLockedByOther = 28;  // lock: another user holds the file
constexpr int kStatusNotLocked = 30;      // unlock: the file is not locked; list: no locks
constexpr int kStatusOthersLock = 31;     // unlock: another user holds the file
constexpr std::int64_t kLockSeconds = 4 * 3600;

// The keys that describe one lock.
void addLock(Reply& r, Store& store, const Item& file, const Lock& lock, const std::string& path) {
    auto owner = store.userById(file.owner);
    auto holder = store.userById(lock.holder);
    r.add("RETURN_OBJNAME", file.name);
    r.add("RETURN_OBJPATH", path);
    r.add("RETURN_OBJOWNER", owner ? owner->name : std::string());
    r.add("RETURN_OBJLOCKTIME", serverDate(lock.lockTime));
    r.add("RETURN_OBJEXPIREATIONTIME", serverDate(lock.expireTime));
    r.add("RETURN_OBJTYPE", "1");
    r.add("RETURN_OBJLOCKEDBY", holder ? holder->name : std::string());
    r.add("RETURN_OBJOWNERNAME", owner ? displayName(*owner) : std::string());
    r.add("RETURN_OBJLOCKTYPE", lock.type);
    r.add("RETURN_OBJLOCKSCROPE", lock.scope);
}

Reply lockList(PageContext& ctx) {
    auto lock = ctx.store.lock();
    auto path = parseServicePath(ctx.request.value("parentPath"));
    const Resolved where = path ? resolvePath(ctx.store, *ctx.user, *path) : Resolved{};
    if (where.kind != Resolved::Item || !where.item.folder || where.archived)
        return Reply::failure(kStatusNoSuchFile, "The folder does not exist");
    const bool recursive = isTrue(ctx.request.value("isRecursive"));
    Reply r(status::Ok);
    int count = 0;
    for (const Lock& l : ctx.store.locks(ctx.service.clock().now())) {
        auto file = ctx.store.item(l.itemId);
        if (!file || !(recursive ? isBelow(ctx.store, *file, where.item.id) : file->parent == where.item.id)) continue;
        addLock(r, ctx.store, *file, l, servicePathOf(ctx.store, where, *file));
        ++count;
    }
    if (count == 0) return Reply::failure(kStatusNotLocked, "No file is locked");
    return r;
}

Reply lockUnlock(PageContext& ctx) {
    const ApiRequest& rq = ctx.request;
    const std::int64_t now = ctx.service.clock().now();
    auto lock = ctx.store.lock();
    const std::string action = lowerAscii(rq.value("action"));
    auto path = parseServicePath(rq.value("objPath"));
    const Resolved where = path ? resolvePath(ctx.store, *ctx.user, *path) : Resolved{};
    if ((action != "lock" && action != "unlock") || where.kind != Resolved::Item || where.item.folder || where.archived)
        return Reply::failure(kStatusNoSuchFile, "The file does not exist");
    const Item& file = where.item;
    const std::string shownPath = servicePathOf(ctx.store, where, file);
    const std::optional<Lock> held = ctx.store.lockOf(file.id, now);
    const std::uint64_t me = ctx.user->id;

    if (action == "lock") {
        if (where.permission < perm::Write) return Reply::failure(kStatusLockDenied, "No permission to lock the file");
        if (held && held->holder != me) {
            Reply r = Reply::failure(kStatusLockedByOther, lockText(ctx.store, *held));
            addLock(r, ctx.store, file, *held, shownPath);
            return r;
        }
        Lock l;
        l.itemId = file.id;
        l.holder = me;
        l.type = rq.value("lockType");
        l.scope = rq.value("lockScope");
        l.lockTime = held ? held->lockTime : now;
        l.expireTime = now + kLockSeconds;
        if (!ctx.store.setLock(l)) return Reply::failure(status::Failed, "The file cannot be locked");
        return Reply(status::Ok);
    }
    if (!held) return Reply::failure(kStatusNotLocked, "The file is not locked");
    if (held->holder != me) {
        Reply r = Reply::failure(kStatusOthersLock, lockText(ctx.store, *held));
        addLock(r, ctx.store, file, *held, shownPath);
        return r;
    }
    ctx.store.removeLock(file.id);
    return Reply(status::Ok);
}

}  // namespace

void registerLockPages(PageRegistry& registry) {
    ApiPage list =
        apiPage(SessionRule::Required, lockList, apiForm({"sesid", "parentPath", "isRecursive", "velmorazip"}));
    list.compressible = true;
    registry.addApi("/api/file/LockList.aspx", list);
    registry.addApi("/api/file/LockUnlockFile.aspx",
                    apiPage(SessionRule::Required, lockUnlock,
                            apiForm({"sesid", "action", "objPath", "lockType", "lockScope", "share", "perm"})));
}

}  // namespace velmora
