// Pages of the share family: the account's shares and publishes, making and
// changing one, its details, mailing its recipients, deleting it. A share of
// user A's folder appears under "\\A\<share>" for the users it names (and for
// A's sub-users when it is shared to the group); a publish (users
// "ALL_MEMBERS") is open to anyone with its address and appears in no // view.
#include "Items.h"
#include "Pages.h"
#include "Service.h"

#include <optional>
#include <set>

namespace velmora {
namespace {

// The numbers have a meaning on their own page only: 2 is a bad number or a failed write in
// editShare, nobody to mail in sendShareNotification and an unknown share in the details and
// delete pages.
constexpr int kStatusShareUnexpected = 2;  // EditShare: a value the page cannot take
constexpr int kStatusShareNameTaken = 3;   // EditShare: the owner has a share of that name
constexpr int kStatusShareBadValue = 4;    // EditShare: a value is missing or not valid
constexpr int kStatusShareNotOwner = 5;    // EditShare: the share or the folder is another user's
constexpr int kStatusShareBadUsers = 6;    // EditShare: recipients that are not users of the service
constexpr int kStatusNoRecipients = 2;     // SendShareNotification: nobody to mail
constexpr int kStatusUnknownShare = 3;     // SendShareNotification: no such share of the user
constexpr int kStatusNoSuchShare = 2;      // details, delete: no such share of the user
const char* const kPublishUsers = "ALL_MEMBERS";

std::string trimmed(std::string s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.erase(0, 1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    return s;
}

// Recipients are split on "," and ";", trimmed; empty items are skipped.
std::vector<std::string> commaList(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // After a closing separator start equals the size, and substr then gives an empty piece. "a;
    // ,b" yields "a", a blank that trimming empties and the test drops, and "b"; then start
    // becomes 6, past the size 5, and the loop ends.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(",;", start);
        if (end == std::string::npos) end = text.size();
        std::string one = trimmed(text.substr(start, end - start));
        if (!one.empty()) out.push_back(one);
        start = end + 1;
    }
    return out;
}

// The owner's contact group that a recipient item names: an item ending in
// "\<name>" (a client writes its designation text before it).
std::optional<ContactGroup> contactGroupOf(const Store& store, std::uint64_t owner, const std::string& item) {
    // The text after the last backslash counts: "My\Friends" looks for a group "Friends". An item
    // without a backslash is never a group, and callers then try it as a user name or e-mail.
    const std::size_t slash = item.rfind('\\');
    if (slash == std::string::npos) return std::nullopt;
    const std::string name = Store::nameKey(item.substr(slash + 1));
    for (const ContactGroup& g : store.contactGroups(owner))
        if (Store::nameKey(g.name) == name) return g;
    return std::nullopt;
}

std::string ownPathOf(Store& store, std::uint64_t folderId) {
    auto folder = store.item(folderId);
    return folder ? joinServicePath(false, store.pathOf(*folder)) : std::string();
}

// Type 0 is also the answer for a share of files and for a folder that is gone.
int folderTypeOf(Store& store, const Share& sh) {
    auto folder = sh.folderId ? store.item(sh.folderId) : std::nullopt;
    return folder ? folder->folderType : 0;
}

// The share of the given id when the user owns it.
std::optional<Share> ownShare(PageContext& ctx, const char* field) {
    // An unreadable id, an unknown share and another user's share all give nothing, so callers
    // answer them alike and do not reveal that a foreign share exists. Callers take the store lock
    // first and hold it while they use the result.
    auto id = parseU64(ctx.request.value(field));
    auto sh = id ? ctx.store.share(*id) : std::nullopt;
    if (!sh || sh->owner != ctx.user->id) return std::nullopt;
    return sh;
}

// The keys repeat as one run per share; a user without shares gets Ok and no keys. Passwords are
// included because the shares are the user's own.
Reply shareList(PageContext& ctx) {
    auto lock = ctx.store.lock();
    Reply r(status::Ok);
    for (const Share& sh : ctx.store.sharesOwnedBy(ctx.user->id)) {
        r.add("RETURN_SHAREID", sh.id);
        r.add("RETURN_SHARENAME", sh.name);
        r.add("RETURN_SHAREDESCR", sh.descr);
        r.add("RETURN_SHAREPASSWORD", sh.password);
        r.add("RETURN_VISITNUM", sh.visits);
        r.add("RETURN_CREATETIME", serverDate(sh.created));
        r.add("RETURN_MODIFYTIME", serverDate(sh.modified));
        r.add("RETURN_USERS", sh.users);
        r.add("RETURN_CATID", sh.catId);
        r.add("RETURN_SUBCATID", sh.subCatId);
        r.addDecimal("RETURN_PRICEPERFILE", sh.price);
        r.add("RETURN_OBJID", sh.folderId);
        r.add("RETURN_OBJTYPEID", folderTypeOf(ctx.store, sh));
        r.addDecimal("RETURN_PERMISSIONID", sh.permission);
        r.add("RETURN_ACCESSTIMES", sh.accesses);
        r.add("RETURN_OBJPATH", sh.folderId ? ownPathOf(ctx.store, sh.folderId) : std::string());
        r.add("RETURN_FILTERS", sh.filters);
        r.add("RETURN_SEARCHABLE", sh.searchable ? "Y" : "N");
        r.add("RETURN_SHARECHANGENOTIFICATION", sh.notify ? "1" : "0");
    }
    return r;
}

// Makes a share (shareID 0 or not known) or changes one of the user's.
Reply editShare(PageContext& ctx) {
    const ApiRequest& rq = ctx.request;
    const User& u = *ctx.user;
    // Held to the end, so that requests taking the same lock cannot claim the name or change the
    // folder between the checks and the write.
    auto lock = ctx.store.lock();
    Share sh;
    const auto id = parseU64(rq.value("shareID", "0"));
    if (!id) return Reply::failure(kStatusShareBadValue, "The share id is not valid");
    bool editing = false;
    if (*id != 0) {
        if (auto existing = ctx.store.share(*id)) {
            if (existing->owner != u.id) return Reply::failure(kStatusShareNotOwner, "The share is another user's");
            // Starting from the stored share keeps what this page does not read, such as the visit
            // count. The plain values read below are replaced even when the request leaves them
            // out: an edit without permissionID sets 3 again.
            sh = *existing;
            editing = true;
        }
    }
    sh.owner = u.id;

    sh.name = rq.value("shareName");
    if (!validTokenName(sh.name)) return Reply::failure(kStatusShareBadValue, "The share name is not valid");
    // Names are compared by their key among the user's own shares; skipping the same id lets an
    // edit keep its name.
    for (const Share& other : ctx.store.sharesOwnedBy(u.id))
        if (other.id != sh.id && Store::nameKey(other.name) == Store::nameKey(sh.name))
            return Reply::failure(kStatusShareNameTaken, "A share of that name exists");

    // What is shared: a folder by id or path, or files by their ids.
    const auto ownFolder = [&](const Item& it) {
        return it.folder && it.owner == u.id && !insideRecycleBin(ctx.store, it);
    };
    // The first usable field wins: a folder id, then file ids, then a path. A folderID that is
    // missing, unreadable or 0 falls through to the next one rather than failing.
    if (auto folderId = parseU64(rq.value("folderID")); folderId && *folderId != 0) {
        auto it = ctx.store.item(*folderId);
        if (!it || !ownFolder(*it)) return Reply::failure(kStatusShareNotOwner, "The folder is not the user's");
        sh.folderId = it->id;
        // A share holds either a folder or files, so setting one side clears the other; folderId 0
        // marks a share of files for the pages below.
        sh.fileIds.clear();
    } else if (const std::string fileIds = rq.value("FileIDs"); !fileIds.empty()) {
        auto ids = parseIdList(fileIds);
        if (!ids || ids->empty()) return Reply::failure(kStatusShareBadValue, "The file ids are not valid");
        for (std::uint64_t f : *ids) {
            auto it = ctx.store.item(f);
            if (!it || it->folder || it->owner != u.id)
                return Reply::failure(kStatusShareNotOwner, "A file is not the user's");
        }
        sh.folderId = 0;
        sh.fileIds = fileIds;
    } else if (const std::string path = rq.value("folderPath"); !path.empty()) {
        auto parsed = parseServicePath(path);
        const Resolved where = parsed ? resolvePath(ctx.store, u, *parsed) : Resolved{};
        if (where.kind != Resolved::Item || where.shareView || where.archived || !ownFolder(where.item))
            return Reply::failure(kStatusShareNotOwner, "The folder is not the user's");
        sh.folderId = where.item.id;
        sh.fileIds.clear();
    } else if (!editing) {
        // An edit that names nothing keeps its present folder or files; a new share has none to
        // keep.
        return Reply::failure(kStatusShareBadValue, "No folder or file is named");
    }

    const auto permission = parseDecimal(rq.value("permissionID", "3"));
    const auto price = parseDecimal(rq.value("pricePerFile", "0"));
    const auto catId = parseDecimal(rq.value("catID", "0"));
    const auto subCatId = parseDecimal(rq.value("subCatID", "0"));
    // Permission may be a decimal from 0 to 7, so 6.5 passes and 7.5 is refused. These failures
    // answer 2, unlike the 4 for a bad share id or name.
    if (!permission || *permission < 0 || *permission > 7 || !price || *price < 0 || !catId || !subCatId)
        return Reply::failure(kStatusShareUnexpected, "A number is not valid");
    sh.permission = *permission;
    sh.price = *price;
    sh.catId = static_cast<std::int64_t>(*catId);
    sh.subCatId = static_cast<std::int64_t>(*subCatId);
    sh.descr = rq.value("shareDescr");
    sh.password = rq.value("sharepassword");
    sh.searchable = isTrue(rq.value("searchable"));
    sh.notify = isTrue(rq.value("SendChgNotification"));
    sh.filters = rq.value("filters");
    sh.toGroup = isTrue(rq.value("shareToGroup"));

    // Recipients: a publish is open to all; a group share goes to the owner's
    // sub-users; otherwise every name or e-mail must be a user of the service.
    if (isTrue(rq.value("isShareToAllMembers"))) {
        // Wins over shareToGroup: toGroup may stay set, but recipientsOf tests for a publish
        // first.
        sh.users = kPublishUsers;
    } else {
        sh.users = rq.value("users");
        // A group share keeps the users text unchecked, since recipientsOf goes by the sub-users
        // and ignores it.
        if (!sh.toGroup) {
            std::vector<std::string> invalid;
            for (const std::string& one : commaList(sh.users)) {
                if (contactGroupOf(ctx.store, u.id, one)) continue;
                auto to = ctx.store.userByNameOrEmail(one);
                // The owner's own name counts as invalid. Bad names are collected instead of
                // stopping at the first, so the client gets them all in one answer; an empty list
                // passes.
                if (!to || to->id == u.id) invalid.push_back(one);
            }
            if (!invalid.empty()) {
                std::string list;
                for (const std::string& one : invalid) list += (list.empty() ? "" : ",") + one;
                Reply r = Reply::failure(kStatusShareBadUsers, "Some recipients are not users of the service");
                r.add("RETURN_INVALIDRECIPIENT", list);
                return r;
            }
        }
    }

    // First write of the page: a refusal above leaves the stored share as it was, since the
    // changes were made on a copy.
    if (editing) {
        if (!ctx.store.updateShare(sh)) return Reply::failure(kStatusShareUnexpected, "The share cannot be changed");
    } else {
        auto newId = ctx.store.addShare(sh);
        if (!newId) return Reply::failure(kStatusShareUnexpected, "The share cannot be made");
        sh.id = *newId;
    }
    Reply r(status::Ok);
    r.add("RETURN_SHAREID", sh.id);
    return r;
}

// Everyone a share's mail goes to: the recipients' e-mail addresses (or the
// group's, for a group share).
std::vector<std::string> recipientsOf(Store& store, const Share& sh) {
    std::vector<std::string> out;
    // Keys of the addresses already taken, so someone reached by name and again through a contact
    // group is mailed once. The order of first appearance is kept in out.
    std::set<std::string> seen;
    const auto addUser = [&](const User& to) {
        if (!to.email.empty() && seen.insert(Store::nameKey(to.email)).second) out.push_back(to.email);
    };
    if (sh.isPublish()) return out;
    if (sh.toGroup) {
        // Sub-users are the accounts whose parent is the owner; the second test keeps out an owner
        // who is their own parent.
        for (const User& member : store.users())
            if (member.parentId == sh.owner && member.id != sh.owner) addUser(member);
        return out;
    }
    for (const std::string& one : commaList(sh.users)) {
        // Groups are tried first, as in editShare, and the continue below keeps the item from
        // being looked up as a user as well.
        if (auto group = contactGroupOf(store, sh.owner, one)) {
            for (const Contact& c : store.contacts(sh.owner))
                if (c.groupId == group->id && !c.email.empty() && seen.insert(Store::nameKey(c.email)).second)
                    out.push_back(c.email);
            continue;
        }
        // Accounts are looked up again at sending time. An item that no account matches is still
        // mailed when it contains "@"; otherwise it is dropped without an error.
        if (auto to = store.userByNameOrEmail(one))
            addUser(*to);
        else if (one.find('@') != std::string::npos && seen.insert(Store::nameKey(one)).second)
            out.push_back(one);
    }
    return out;
}

Reply sendShareNotification(PageContext& ctx) {
    auto lock = ctx.store.lock();
    auto sh = ownShare(ctx, "shareID");
    if (!sh) return Reply::failure(kStatusUnknownShare, "The share does not exist");
    const std::vector<std::string> to = recipientsOf(ctx.store, *sh);
    if (to.empty()) return Reply::failure(kStatusNoRecipients, "The share has nobody to notify");
    Mail m;
    m.sender = ctx.user->id;
    for (const std::string& one : to) m.recipients += (m.recipients.empty() ? "" : ",") + one;
    m.subject = displayName(*ctx.user) + " shared \"" + sh->name + "\" with you";
    // The escapes give two leading backslashes and one between the names: user A sharing Docs is
    // shown as \\A\Docs, the path a recipient sees.
    m.body = "Open \\\\" + ctx.user->name + "\\" + sh->name + " in Velmora to see the shared folder.";
    // The mail says that there is a password but leaves the password itself out.
    if (!sh->password.empty()) m.body += " The share has a password; ask " + displayName(*ctx.user) + " for it.";
    ctx.store.addMail(m);
    return Reply(status::Ok);
}

// A share's details for its owner, or (without its password) for a user it names.
Reply shareDetails(PageContext& ctx) {
    auto lock = ctx.store.lock();
    auto id = parseU64(ctx.request.value("ShareID"));
    auto sh = id ? ctx.store.share(*id) : std::nullopt;
    bool owner = sh && sh->owner == ctx.user->id;
    bool recipient = false;
    // A non-owner gets in just when the share is among those visible to them; another id gets the
    // same answer as one that does not exist.
    if (sh && !owner)
        for (const Share& v : ctx.store.sharesVisibleTo(*ctx.user)) recipient = recipient || v.id == sh->id;
    if (!owner && !recipient) return Reply::failure(kStatusNoSuchShare, "The share does not exist");
    std::string path;
    // A share of files has no path. The owner sees where the folder lies in the own storage; a
    // recipient sees \\owner\share, which does not tell that place.
    if (sh->folderId) {
        auto o = ctx.store.userById(sh->owner);
        path =
            owner ? ownPathOf(ctx.store, sh->folderId) : joinServicePath(true, {o ? o->name : std::string(), sh->name});
    }
    Reply r(status::Ok);
    r.add("RETURN_SHAREID", sh->id);
    r.add("RETURN_SHARENAME", sh->name);
    r.add("RETURN_SHAREDESCR", sh->descr);
    r.add("RETURN_SHAREPASSWORD", owner ? sh->password : std::string());
    r.add("RETURN_VISITNUM", sh->visits);
    r.add("RETURN_CREATETIME", serverDate(sh->created));
    r.add("RETURN_MODIFYTIME", serverDate(sh->modified));
    r.add("RETURN_USERS", sh->users);
    r.add("RETURN_CATID", sh->catId);
    r.add("RETURN_SUBCATID", sh->subCatId);
    r.addDecimal("RETURN_PRICEPERFILE", sh->price);
    r.add("RETURN_FOLDERID", sh->folderId);
    r.add("RETURN_OBJTYPEID", folderTypeOf(ctx.store, *sh));
    r.addDecimal("RETURN_PERMISSIONID", sh->permission);
    r.add("RETURN_ACCESSTIMES", sh->accesses);
    r.add("RETURN_FOLDERPATH", path);
    r.add("RETURN_SEARCHABLE", sh->searchable ? "Y" : "N");
    r.add("RETURN_SHARECHGNOTIFICATION", sh->notify ? "1" : "0");
    r.add("RETURN_FILTERS", sh->filters);
    return r;
}

// For the owner alone, because the password goes out; a recipient gets the same answer as for an
// unknown share.
Reply shareMoreInfo(PageContext& ctx) {
    auto lock = ctx.store.lock();
    auto sh = ownShare(ctx, "shareID");
    if (!sh) return Reply::failure(kStatusNoSuchShare, "The share does not exist");
    Reply r(status::Ok);
    r.add("RETURN_SHAREPASSWORD", sh->password);
    r.add("RETURN_SHARECHGNOTIFICATION", sh->notify ? "1" : "0");
    r.add("RETURN_USERS", sh->users);
    return r;
}

Reply deleteShare(PageContext& ctx) {
    auto lock = ctx.store.lock();
    auto sh = ownShare(ctx, "shareID");
    // The test of sh must stay first: it keeps the deletion from running on an absent or foreign
    // share. A deletion that the store refuses gets the same status.
    if (!sh || !ctx.store.deleteShare(sh->id)) return Reply::failure(kStatusNoSuchShare, "The share does not exist");
    return Reply(status::Ok);
}

}  // namespace

void registerSharePages(PageRegistry& registry) {
    // All six pages are registered through here under the Required rule, which the handlers rely
    // on when they use ctx.user without a test.
    const auto page = [&registry](const char* path, std::function<Reply(PageContext&)> handler,
                                  std::initializer_list<const char*> fields) {
        registry.addApi(path, apiPage(SessionRule::Required, std::move(handler), apiForm(fields)));
    };
    page("/api/Share/GetShareListDetail.aspx", shareList, {"sesID"});
    page("/api/Share/EditShare.aspx", editShare,
         {"sesID", "shareID", "shareName", "shareDescr", "sharepassword", "searchable", "users", "catID", "subCatID",
          "pricePerFile", "permissionID", "isShareToAllMembers", "folderPath", "SendChgNotification", "folderID",
          "FileIDs", "shareToGroup", "filters"});
    page("/api/Share/SendShareNotification.aspx", sendShareNotification, {"sesID", "shareID"});
    page("/api/share/getsharedetails.aspx", shareDetails, {"sesID", "ShareID"});
    page("/api/Share/GetShareMoreInfo.aspx", shareMoreInfo, {"sesID", "shareID"});
    page("/api/Share/DeleteShare.aspx", deleteShare, {"sesID", "shareID"});
}

}  // namespace velmora
