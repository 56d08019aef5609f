// Pages of the folder family: the listing, folder creation and renaming and
// folder details; plus the resolution of service paths for one user (own
// storage, the // view and the archive paths of versions).
#include "Items.h"
#include "Pages.h"
#include "Service.h"

#include <cstdio>
#include <functional>
#include <map>
#include <set>

namespace velmora {
namespace {

// Also sent for a path that cannot be parsed, a file and an archived version, so a client cannot
// tell these cases apart.
constexpr int kStatusMissingFolder = 5;
// Sent for refused renames and edits as well as for refused creation.
constexpr int kStatusDeniedCreate = 7;
constexpr int kStatusNameExists = 11;
constexpr int kStatusTooManyItems = 12;
// About what one item takes in a listing's reply (its fourteen lines).
constexpr std::size_t kReplyBytesPerItem = 512;

std::string permissionText(double p) { return shortestDecimal(p); }

// One record of a listing: a stored item, or a level of the // view that has no item behind it.
// The defaults suit the latter, with id 0, share id 0 and an empty checksum.
struct Group {
    std::uint64_t id = 0;
    std::string name;
    std::string path;
    bool folder = true;
    Totals totals;
    std::int64_t mtime = 0;
    std::int64_t ctime = 0;
    std::uint64_t shareId = 0;
    // Full rights unless lowered. The made-up levels of the // view carry 3.0, which is below the
    // 6.0 that newEditFolder asks for before it changes anything.
    double permission = 7.0;
    std::string status = "Y";
    std::string magic;
    std::uint64_t creator = 0;
};

// With `extraKeys`, keys that the client does not read sit between the
// fourteen, as newer services send them.
void addGroup(Reply& r, const Group& g, bool extraKeys = false) {
    // Records follow one another with nothing between them and repeat the same keys, so each of
    // the fourteen is written even when its value is empty or 0, as the checksum may be for a
    // folder.
    r.add("RETURN_OBJID", g.id);
    r.add("RETURN_OBJNAME", g.name);
    if (extraKeys) r.add("RETURN_OBJCAPTION", "caption of " + g.name);
    r.add("RETURN_OBJPATH", g.path);
    r.add("RETURN_OBJTYPE", g.folder ? "0" : "1");
    if (extraKeys) r.add("RETURN_OBJVERSIONS", 3);
    r.add("RETURN_OBJSIZE", g.totals.size);
    r.add("RETURN_SUBFILESCOUNT", g.totals.files);
    r.add("RETURN_SUBFOLDERSCOUNT", g.totals.folders);
    r.add("RETURN_MODIFYTIME", serverDate(g.mtime));
    r.add("RETURN_CREATETIME", serverDate(g.ctime));
    r.add("RETURN_SHAREID", g.shareId);
    r.add("RETURN_PERMISSIONID", permissionText(g.permission));
    r.add("RETURN_OBJSTATUS", g.status);
    r.add("RETURN_MD5CODE", g.magic);
    if (extraKeys) r.add("RETURN_OBJLOCKED", "N");
    r.add("RETURN_CREATEID", g.creator);
}

// A root path already ends in its separator: "\" and "a" give "\a", while "\a" and "b" give
// "\a\b". Without the first case a root's children would get a doubled backslash.
std::string childPath(const std::string& parent, const std::string& name) {
    if (parent == "\\" || parent == "\\\\") return parent + name;
    return parent + "\\" + name;
}

Totals shareTotals(Store& store, const Share& s) {
    // The store counts what lies below a folder and not the folder, so a share with two subfolders
    // comes out as three.
    Totals t = store.totals(s.folderId);
    t.folders += 1;  // the share root itself
    return t;
}

// How many items a listing may carry below the folder's own record: the
// client's fetchNumber; none given (or 0), no limit.
std::uint64_t fetchLimit(const ApiRequest& rq) {
    const auto n = parseU64(rq.value("fetchNumber"));
    // Text that is not a number is treated like a missing one and also lifts the limit.
    return n && *n > 0 ? *n : UINT64_MAX;
}

// Serves the two levels above the shares. For ShareRoot each sharing user becomes a folder,
// otherwise each share of where.ownerId does. The level's own record goes first, but its totals
// are sums over the entries, so the entries are collected before anything is written.
Reply listShareView(PageContext& ctx, const Resolved& where) {
    const User& u = *ctx.user;
    const std::vector<Share> shares = ctx.store.sharesVisibleTo(u);
    // Shares arrive in the store's order. The map groups them and puts the owners in ascending id
    // order, which also decides who is cut off by a small fetchNumber.
    std::map<std::uint64_t, std::vector<Share>> byOwner;
    for (const Share& s : shares) byOwner[s.owner].push_back(s);
    // These levels are not stored and have no times of their own, so they show the time of the
    // request.
    const std::int64_t now = nowSeconds();
    Reply r(status::Ok);
    if (where.kind == Resolved::ShareRoot) {
        Group self;
        self.name = "";
        self.path = "\\\\";
        self.mtime = self.ctime = now;
        self.permission = 3.0;
        std::vector<Group> owners;
        for (const auto& [ownerId, list] : byOwner) {
            auto owner = ctx.store.userById(ownerId);
            // Shares of a user who cannot be looked up are left out of both the records and the
            // totals.
            if (!owner) continue;
            Group g;
            g.name = owner->name;
            g.path = "\\\\" + owner->name;
            g.mtime = g.ctime = now;
            g.permission = 3.0;
            g.creator = ownerId;
            for (const Share& s : list) {
                const Totals t = shareTotals(ctx.store, s);
                g.totals.size += t.size;
                g.totals.files += t.files;
                g.totals.folders += t.folders;
            }
            self.totals.size += g.totals.size;
            self.totals.files += g.totals.files;
            // The extra one is the owner's folder. Two owners with one share each and no
            // subfolders give 2 * (1 + 1) = 4 folders.
            self.totals.folders += g.totals.folders + 1;
            owners.push_back(g);
        }
        addGroup(r, self);
        const std::uint64_t most = fetchLimit(ctx.request);
        // The limit trims only the records; the totals sent in the level's own record still cover
        // all the owners.
        for (std::size_t i = 0; i < owners.size() && i < most; ++i) addGroup(r, owners[i]);
        return r;
    }
    // One sharing user: one share root per share.
    auto owner = ctx.store.userById(where.ownerId);
    // The index operator adds an empty list when the owner has no visible share, so the reply then
    // holds just the owner's own record.
    const std::vector<Share>& list = byOwner[where.ownerId];
    Group self;
    self.name = owner ? owner->name : "";
    self.path = "\\\\" + self.name;
    self.mtime = self.ctime = now;
    self.permission = 3.0;
    self.creator = where.ownerId;
    std::vector<Group> roots;
    for (const Share& s : list) {
        auto folder = ctx.store.item(s.folderId);
        // A share whose folder is gone has nothing to list and is skipped.
        if (!folder) continue;
        Group g;
        g.id = folder->id;
        // The name is the share's, not the folder's, because resolvePath looks up the second
        // component among share names. A path built from the folder's name might not resolve when
        // sent back.
        g.name = s.name;
        g.path = self.path + "\\" + s.name;
        // Here the share root is a record itself, so its count leaves it out and the owner's sum
        // below adds it.
        g.totals = ctx.store.totals(folder->id);
        g.mtime = folder->mtime;
        g.ctime = folder->ctime;
        g.shareId = s.id;
        g.permission = s.permission;
        g.status = folder->status;
        g.creator = folder->creator;
        self.totals.size += g.totals.size;
        self.totals.files += g.totals.files;
        self.totals.folders += g.totals.folders + 1;
        roots.push_back(g);
    }
    addGroup(r, self);
    const std::uint64_t most = fetchLimit(ctx.request);
    for (std::size_t i = 0; i < roots.size() && i < most; ++i) addGroup(r, roots[i]);
    return r;
}

// Resolves parentPath, hands the upper levels of the // view to listShareView, and otherwise
// writes the folder's own record followed by one for each direct child.
Reply listFolder(PageContext& ctx) {
    auto path = parseServicePath(ctx.request.value("parentPath"));
    if (!path) return Reply::failure(kStatusMissingFolder, "The folder does not exist");
    const Resolved where = resolvePath(ctx.store, *ctx.user, *path);
    // ShareRoot and ShareOwner pass this test on purpose, since they have no item to check and are
    // dealt with next.
    if (where.kind == Resolved::Missing || (where.kind == Resolved::Item && (!where.item.folder || where.archived)))
        return Reply::failure(kStatusMissingFolder, "The folder does not exist");
    if (where.kind != Resolved::Item) return listShareView(ctx, where);

    // Built once from the stored names. Each child's path is then made by appending its name,
    // which spares a climb through the parents for each record.
    const std::string selfPath = servicePathOf(ctx.store, where, where.item);
    const auto groupOf = [&](const Item& it, const std::string& p) {
        Group g;
        g.id = it.id;
        g.name = it.name;
        g.path = p;
        g.folder = it.folder;
        // A folder's totals come from the item already read, not from another store call per
        // child. A file counts its own size and no files or folders below it.
        g.totals = it.folder ? it.below : Totals{it.size, 0, 0};
        g.mtime = it.mtime;
        g.ctime = it.ctime;
        // Children take the share and permission from the resolved folder; they are not looked up
        // one by one.
        g.shareId = where.shareId;
        g.permission = where.permission;
        g.status = it.status;
        g.magic = it.magic;
        g.creator = it.creator;
        return g;
    };
    Reply r(status::Ok);
    // A long folder's text is never held whole: compressed as it grows, or
    // else given its room at once.
    if (ctx.compression) r.compressAs(*ctx.compression);
    Group self = groupOf(where.item, selfPath);
    // In its owner's storage the folder may have another name than the share, and the record must
    // agree with the last part of its path.
    if (where.shareId && where.item.id == where.shareFolderId) self.name = where.shareName;  // a share root
    const bool extra = ctx.service.controls().listingExtraKeys();
    addGroup(r, self, extra);
    // The folder whole, up to the count asked for (the folder's own record
    // not counted), written as its items are read.
    const std::uint64_t most = fetchLimit(ctx.request);
    // The added one is the folder's own record: 30 children with no limit reserve 31 * 512 = 15872
    // bytes. The figure is an estimate for the reserve, not a bound on the reply.
    if (!ctx.compression)
        r.reserve(kReplyBytesPerItem * (ctx.store.childCount(where.item.id, static_cast<std::size_t>(most)) + 1));
    std::uint64_t sent = 0;
    ctx.store.forEachChild(where.item.id, [&](const Item& c) {
        // The count is tested before writing, and false ends the walk. With a limit of 2, children
        // 0 and 1 are written and the third call stops.
        if (sent++ == most) return false;
        addGroup(r, groupOf(c, childPath(selfPath, c.name)), extra);
        return true;
    });
    return r;
}

// Creates `folderPath` (and missing parents), or renames/edits it when
// newFolderName is given.
Reply newEditFolder(PageContext& ctx) {
    const ApiRequest& rq = ctx.request;
    const User& u = *ctx.user;
    auto path = parseServicePath(rq.value("folderPath"));
    // An empty component list is a root, which can be neither made nor renamed.
    if (!path || path->components.empty()) return Reply::failure(status::Failed, "The folder path is not valid");
    // All names are checked before anything is stored, so a bad name at the end of the path does
    // not leave its new parents behind.
    for (const std::string& c : path->components)
        if (!validTokenName(c)) return Reply::failure(status::Failed, "The folder name is not valid");
    const std::string newName = rq.value("newFolderName");
    // Held until the function returns, so that looking for a name and then storing it are one
    // step. Otherwise two requests could both find the same name free.
    auto lock = ctx.store.lock();

    if (!newName.empty()) {
        const Resolved where = resolvePath(ctx.store, u, *path);
        // Archived versions are turned away here too, because they resolve to files.
        if (where.kind != Resolved::Item || !where.item.folder)
            return Reply::failure(status::Failed, "The folder does not exist");
        // Parent 0 marks a storage root. In the // view, two components or fewer end at the share
        // itself, whose visible name belongs to the share: "\\ann\docs" is refused,
        // "\\ann\docs\old" may be changed.
        if (where.permission < 6.0 || where.item.parent == 0 || (where.shareView && where.components.size() <= 2))
            return Reply::failure(kStatusDeniedCreate, "The folder cannot be changed");
        if (!validTokenName(newName)) return Reply::failure(status::Failed, "The folder name is not valid");
        // Finding the folder itself is no clash, so a request can repeat the present name just to
        // change the description or caption.
        if (auto other = ctx.store.child(where.item.parent, newName); other && other->id != where.item.id)
            return Reply::failure(kStatusNameExists, "An item of that name exists");
        Item it = where.item;
        it.name = newName;
        // A key that is absent keeps the old text, while one that is present but empty clears it.
        if (auto d = rq.find("folderDescr")) it.descr = *d;
        if (auto c = rq.find("folderCaption")) it.caption = *c;
        it.mtime = nowSeconds();
        if (!ctx.store.updateItem(it)) return Reply::failure(status::Failed, "The folder cannot be renamed");
        Reply r(status::Ok);
        r.add("RETURN_FOLDERID", it.id);
        r.add("RETURN_MAXSUBITEMSCOUNT", u.maxSubItems);
        return r;
    }

    // Find the deepest existing folder, then create the rest.
    ServicePath prefix{path->shareView, {}};
    // The empty prefix resolves to the user's own root or to ShareRoot, so base has a value even
    // if the first component is missing.
    Resolved base = resolvePath(ctx.store, u, prefix);
    std::size_t i = 0;
    // Afterwards i is the number of leading components that exist and base is the last of them.
    // For "\a\b\c" with only a present, i is 1, base is a, and b and c remain to be made.
    for (; i < path->components.size(); ++i) {
        prefix.components.push_back(path->components[i]);
        Resolved next = resolvePath(ctx.store, u, prefix);
        if (next.kind == Resolved::Missing) {
            prefix.components.pop_back();
            break;
        }
        base = next;
    }
    // An unknown owner or share leaves base at ShareRoot or ShareOwner, and neither has an item
    // that could be a parent.
    if (base.kind != Resolved::Item) return Reply::failure(kStatusDeniedCreate, "Folders cannot be made here");
    // If the whole path exists, its last name is taken by a file. If components remain, a file
    // stands in the middle of the path, which is a plain failure.
    if (!base.item.folder)
        return Reply::failure(i == path->components.size() ? kStatusNameExists : status::Failed,
                              "A file of that name exists");
    // Only asked when something is to be made. A folder that exists already passes by all these
    // tests and the loop, and the reply simply gives its id.
    if (i < path->components.size() && base.permission < 6.0)
        return Reply::failure(kStatusDeniedCreate, "No permission to make folders here");
    Item parent = base.item;
    // Only the deepest existing folder can be full; those made below it start empty and get one
    // child each. The limit is passed to childCount because it matters only whether it is reached.
    if (i < path->components.size() && isTrue(rq.value("checkMaxSubItem")) && u.maxSubItems > 0 &&
        static_cast<std::int64_t>(ctx.store.childCount(parent.id, static_cast<std::size_t>(u.maxSubItems))) >=
            u.maxSubItems)
        return Reply::failure(kStatusTooManyItems, "The folder holds the most items allowed")
            .add("RETURN_MAXSUBITEMSCOUNT", u.maxSubItems);
    const std::int64_t now = nowSeconds();
    for (; i < path->components.size(); ++i) {
        Item it;
        // A folder made inside a share belongs to the sharing user, like its parent, while creator
        // records who made it.
        it.owner = parent.owner;
        it.parent = parent.id;
        it.name = path->components[i];
        it.folder = true;
        it.creator = u.id;
        it.mtime = it.ctime = now;
        // The description and caption are meant for the folder asked for, so parents made on the
        // way stay without them.
        if (i + 1 == path->components.size()) {
            it.descr = rq.value("folderDescr");
            it.caption = rq.value("folderCaption");
        }
        auto id = ctx.store.addItem(it);
        if (!id) return Reply::failure(status::Failed, "The folder cannot be made");
        it.id = *id;
        // The new folder, with its id now set, is the parent for the next round and after the last
        // one supplies the id in the reply.
        parent = it;
    }
    Reply r(status::Ok);
    r.add("RETURN_FOLDERID", parent.id);
    r.add("RETURN_MAXSUBITEMSCOUNT", u.maxSubItems);
    return r;
}

Reply folderDetail(PageContext& ctx) {
    const ApiRequest& rq = ctx.request;
    const User& u = *ctx.user;
    Resolved where;
    // A folderID that is not empty decides alone. If it is malformed, unknown or names a file,
    // where stays Missing and folderPath is not tried.
    if (auto idText = rq.find("folderID"); idText && !idText->empty()) {
        auto id = parseU64(*idText);
        auto it = id ? ctx.store.item(*id) : std::nullopt;
        // An id says nothing about rights, so resolvedFor checks them. A folder the user may not
        // see gets the same answer as one that does not exist.
        if (it && it->folder) where = resolvedFor(ctx.store, u, *it);
    } else if (auto path = parseServicePath(rq.value("folderPath"))) {
        where = resolvePath(ctx.store, u, *path);
    }
    if (where.kind != Resolved::Item || !where.item.folder || where.archived)
        return Reply::failure(status::Failed, "The folder does not exist");
    const Item& it = where.item;
    const Totals t = ctx.store.totals(it.id);
    Reply r(status::Ok);
    // A share's folder goes by the share's name in the // view.
    r.add("RETURN_FOLDERNAME", where.shareId && where.shareFolderId == it.id ? where.shareName : it.name);
    r.add("RETURN_FOLDERSTATUS", it.status);
    r.add("RETURN_FOLDERDESCR", it.descr);
    r.add("RETURN_FOLDERCAPTION", it.caption);
    r.add("RETURN_FOLDERPATH", servicePathOf(ctx.store, where, it));
    r.add("RETURN_FOLDERID", it.id);
    r.add("RETURN_FOLDERSIZE", t.size);
    // The owner of the storage, who differs from the creator when another user made the folder
    // inside a share.
    r.add("RETURN_CUSTOMERID", it.owner);
    r.add("RETURN_PARENTID", it.parent);
    r.add("RETURN_CREATORID", it.creator);
    r.add("RETURN_FOLDERTYPE", it.folderType);
    r.add("RETURN_MODIFYTIME", serverDate(it.mtime));
    r.add("RETURN_CREATETIME", serverDate(it.ctime));
    return r;
}

}  // namespace

void registerFolderPages(PageRegistry& registry) {
    ApiPage list = apiPage(SessionRule::Required, listFolder,
                           apiForm({"sesID", "parentPath", "recursive", "fetchMethod", "fetchNumber", "newReturn",
                                    "velmorazip", "shareID"}));
    // Lets the listing be compressed; listFolder then compresses while it writes instead of
    // reserving room.
    list.compressible = true;
    registry.addApi("/api/file/GetFolderFileList.aspx", list);
    registry.addApi("/api/file/NewEditFolder.aspx",
                    apiPage(SessionRule::Required, newEditFolder,
                            apiForm({"sesID", "folderPath", "folderDescr", "folderCaption", "newFolderName",
                                     "checkMaxSubItems", "checkMaxSubItem"})));
    registry.addApi(
        "/api/file/GetFolderDetail.aspx",
        apiPage(SessionRule::Required, folderDetail, apiForm({"sesID", "folderPath", "folderID", "shareID", "share"})));
}

namespace {

// "\.velmora-archive\<file id>\<number>\<name>": a version of a file the user may read.
Resolved resolveArchivePath(Store& store, const User& user, const ServicePath& path) {
    Resolved missing;
    missing.components = path.components;
    // The caller has made sure of exactly four components, so these can be indexed without a
    // check.
    const auto fileId = parseU64(path.components[1]);
    const auto number = parseU64(path.components[2]);
    // Only the plain decimal form of the id is accepted: "007" parses to 7 but does not match "7".
    if (!fileId || !number || std::to_string(*fileId) != path.components[1]) return missing;
    auto file = store.item(*fileId);
    if (!file || file->folder) return missing;
    // Rights to a version are those to its file, whether owned or reached through a share.
    Resolved r = resolvedFor(store, user, *file);
    if (r.kind != Resolved::Item) return missing;
    for (const Version& v : store.versions(file->id)) {
        if (static_cast<std::uint64_t>(v.number) != *number) continue;
        // Owner, parent and name stay those of the current file, and the version's own data
        // replaces the rest. The item's id becomes the version's, so versionOf keeps the file's.
        // The name in the path is not compared, so a path from before a rename still resolves.
        Item version = *file;
        version.id = v.id;
        version.size = v.size;
        version.mtime = v.mtime;
        version.ctime = v.ctime;
        version.magic = v.magic;
        version.creator = v.modifyUser;
        version.status = "N";
        r.item = version;
        r.archived = true;
        r.versionOf = file->id;
        r.components = path.components;
        return r;
    }
    return missing;
}

}  // namespace

// Turns a path into an item with the user's rights to it. Each early return leaves kind at
// Missing, though share fields may already be filled, so callers must test kind before using the
// rest.
Resolved resolvePath(Store& store, const User& user, const ServicePath& path) {
    Resolved r;
    r.components = path.components;
    r.shareView = path.shareView;
    std::size_t start = 0;
    Item cur;
    if (!path.shareView) {
        cur = store.root(user.id);
        r.permission = 7.0;
        // The archive is not a stored folder. A real folder of that name in the user's root comes
        // first, and paths of another length take the ordinary walk.
        if (path.components.size() == 4 && Store::nameKey(path.components[0]) == Store::nameKey(kArchiveFolder) &&
            !store.child(cur.id, path.components[0]))
            return resolveArchivePath(store, user, path);
    } else {
        if (path.components.empty()) {
            r.kind = Resolved::ShareRoot;
            return r;
        }
        auto owner = store.userByName(path.components[0]);
        if (!owner) return r;
        const std::vector<Share> shares = store.sharesVisibleTo(user);
        bool any = false;
        // A user who exists but shares nothing with this one gives the same result as an unknown
        // name.
        for (const Share& s : shares) any = any || s.owner == owner->id;
        if (!any) return r;
        if (path.components.size() == 1) {
            r.kind = Resolved::ShareOwner;
            r.ownerId = owner->id;
            return r;
        }
        const std::string key = Store::nameKey(path.components[1]);
        const Share* share = nullptr;
        // Names are compared by key. If two shares of the owner have the same key, the later one
        // in the list is taken.
        for (const Share& s : shares)
            if (s.owner == owner->id && Store::nameKey(s.name) == key) share = &s;
        if (!share) return r;
        auto folder = store.item(share->folderId);
        if (!folder) return r;
        cur = *folder;
        r.shareId = share->id;
        r.shareFolderId = share->folderId;
        r.shareName = share->name;
        r.permission = share->permission;
        r.ownerId = owner->id;
        // The owner and share names are used up, so for "\\ann\docs\old" only "old" is walked,
        // starting at the shared folder.
        start = 2;
    }
    for (std::size_t i = start; i < path.components.size(); ++i) {
        // A file with components still to come ends the walk as Missing. With no components left
        // at the start, the root or the shared folder is the result.
        if (!cur.folder) return r;
        auto c = store.child(cur.id, path.components[i]);
        if (!c) return r;
        cur = *c;
    }
    r.kind = Resolved::Item;
    r.item = cur;
    return r;
}

std::string servicePathOf(Store& store, const Resolved& base, const Item& item) {
    if (!base.shareId) return joinServicePath(false, store.pathOf(item));
    // Inside a share: "\\owner\share" and the names below the share's folder.
    std::vector<std::string> rev;
    Item cur = item;
    // Climbs from the item to the shared folder, so the owner's folders above it do not appear.
    // Names are gathered from the bottom up: for a\b below share docs of ann, rev is {b, a} and
    // the result "\\ann\docs\a\b". The guard ends the climb if parents form a loop.
    for (int guard = 0; guard < 10000 && cur.id != base.shareFolderId && cur.parent != 0; ++guard) {
        rev.push_back(cur.name);
        auto p = store.item(cur.parent);
        if (!p) break;
        cur = *p;
    }
    auto owner = store.userById(item.owner);
    std::vector<std::string> components{owner ? owner->name : std::string(), base.shareName};
    components.insert(components.end(), rev.rbegin(), rev.rend());
    return joinServicePath(true, components);
}

}  // namespace velmora
