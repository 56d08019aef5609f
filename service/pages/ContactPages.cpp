// Pages of the contact family: the account's address book (contact groups and
// their contacts), the members of the account's group, and the group
// administrator's switch that lets sub-users write into the group's folders.
#include "Items.h"
#include "Pages.h"
#include "Service.h"

namespace velmora {
namespace {

constexpr int kStatusNoSuchGroup = 2;  // getcontacts: not a group of the user
constexpr int kStatusNotAdmin = 2;     // groupsync: the user administers no group, or a bad action

Reply contactGroups(PageContext& ctx) {
    Reply r(status::Ok);
    for (const ContactGroup& g : ctx.store.contactGroups(ctx.user->id)) {
        r.add("RETURN_CONTACTGROUPID", g.id);
        r.add("RETURN_CONTACTGROUPNAME", g.name);
    }
    return r;
}

// The contacts of one group of the user (every contact for an empty group id),
// or only the one named by contactID.
Reply contacts(PageContext& ctx) {
    const std::string groupText = ctx.request.value("contactGroupID");
    const std::string contactText = ctx.request.value("contactID");
    std::optional<std::uint64_t> group;
    if (!groupText.empty()) {
        group = parseU64(groupText);
        bool known = false;
        for (const ContactGroup& g : ctx.store.contactGroups(ctx.user->id)) known = known || (group && g.id == *group);
        if (!known) return Reply::failure(kStatusNoSuchGroup, "The contact group does not exist");
    }
    const std::optional<std::uint64_t> only = contactText.empty() ? std::nullopt : parseU64(contactText);
    Reply r(status::Ok);
    for (const Contact& c : ctx.store.contacts(ctx.user->id)) {
        if (group && c.groupId != *group) continue;
        if (!contactText.empty() && (!only || c.id != *only)) continue;
        r.add("RETURN_CONTACTID", c.id);
        r.add("RETURN_EMAIL", c.email);
        r.add("RETURN_FIRSTNAME", c.firstName);
        r.add("RETURN_LASTNAME", c.lastName);
        r.add("RETURN_ADDRESSLINE1", c.addressLine1);
        r.add("RETURN_ADDRESSLINE2", c.addressLine2);
        r.add("RETURN_CITY", c.city);
        r.add("RETURN_STATEID", c.stateId);
        r.add("RETURN_ZIP", c.zip);
        r.add("RETURN_COUNTRYID", c.countryId);
        r.add("RETURN_HOMEPHONE", c.homePhone);
        r.add("RETURN_CELLPHONE", c.cellPhone);
        r.add("RETURN_WORKPHONE", c.workPhone);
        r.add("RETURN_COMPANYNAME", c.companyName);
        r.add("RETURN_CREATETIME", serverDate(c.created));
        r.add("RETURN_NOTE", c.note);
        r.add("RETURN_PHOTOID", c.photoId);
    }
    return r;
}

// The other members of the user's group: its administrator and the
// administrator's sub-users. Users outside a group get an empty list.
Reply groupMembers(PageContext& ctx) {
    const User& u = *ctx.user;
    const std::uint64_t admin = u.parentId ? u.parentId : u.id;
    Reply r(status::Ok);
    for (const User& m : ctx.store.users()) {
        if (m.id == u.id || (m.id != admin && m.parentId != admin)) continue;
        if (m.id == admin && u.parentId == 0) continue;  // the user is the administrator
        r.add("RETURN_CUSTOMERID", m.id);
        r.add("RETURN_USERNAME", m.name);
        r.add("RETURN_FIRSTNAME", m.firstName);
        r.add("RETURN_LASTNAME", m.lastName);
        r.add("RETURN_EMAIL", m.email);
    }
    return r;
}

// The group's writable folder: "GroupWrite" in the administrator's storage,
// shared with the group's sub-users for writing. Made once; switching the
// writing off and on again keeps it as it is.
bool shareGroupWriteFolder(Store& store, const User& admin) {
    const std::string name = "GroupWrite";
    const Item root = store.root(admin.id);
    std::optional<Item> folder = store.child(root.id, name);
    if (folder && !folder->folder) return false;
    const std::int64_t now = nowSeconds();
    if (!folder) {
        Item it;
        it.owner = admin.id;
        it.parent = root.id;
        it.name = name;
        it.folder = true;
        it.creator = admin.id;
        it.mtime = it.ctime = now;
        const auto id = store.addItem(it);
        if (!id) return false;
        it.id = *id;
        folder = it;
    }
    for (const Share& sh : store.sharesOwnedBy(admin.id))
        if (!sh.isPublish() && Store::nameKey(sh.name) == Store::nameKey(name)) return true;
    Share sh;
    sh.owner = admin.id;
    sh.folderId = folder->id;
    sh.name = name;
    sh.toGroup = true;
    sh.permission = 6.0;
    sh.created = sh.modified = now;
    return store.addShare(sh).has_value();
}

Reply groupSync(PageContext& ctx) {
    User u = *ctx.user;
    bool admin = false;
    for (const User& m : ctx.store.users()) admin = admin || m.parentId == u.id;
    if (!admin)
        return Reply::failure(kStatusNotAdmin, "Only the administrator of a group can change its sub-users' rights");
    const std::string action = lowerAscii(ctx.request.value("action"));
    if (action != "enable" && action != "disable")
        return Reply::failure(kStatusNotAdmin, "The action must be enable or disable");
    u.groupWrite = action == "enable";
    if (!ctx.store.updateUser(u)) return Reply::failure(status::Failed, "The group cannot be changed");
    if (u.groupWrite && !shareGroupWriteFolder(ctx.store, u))
        return Reply::failure(status::Failed, "The group's folder cannot be made");
    return Reply(status::Ok);
}

}  // namespace

void registerContactPages(PageRegistry& registry) {
    const auto page = [&registry](const char* path, std::function<Reply(PageContext&)> handler,
                                  std::initializer_list<const char*> fields) {
        registry.addApi(path, apiPage(SessionRule::Required, std::move(handler), apiForm(fields)));
    };
    page("/api/contact/GetContactGroups.aspx", contactGroups, {"sesID"});
    page("/api/contact/getcontacts.aspx", contacts, {"sesID", "contactGroupID", "contactID"});
    page("/api/group/GroupMemberList.aspx", groupMembers, {"sesID"});
    page("/api/group/groupsync.aspx", groupSync, {"sesID", "action"});
}

}  // namespace velmora
