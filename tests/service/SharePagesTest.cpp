// Shares and publishes, contacts and groups over HTTP, with two users.
#include <gtest/gtest.h>

#include "ServiceTestSupport.h"

using namespace svctest;

namespace {

// Gives "" when there was no answer at all, so a lost connection fails any comparison with a
// status.
std::string st(const std::string& reply) { return value(reply, "RETURN_STATUS"); }

using Fields = std::vector<std::pair<std::string, std::string>>;

std::string shareList(const vlmtest::Emulator& emu, const std::string& sid) {
    return call(emu, "/api/Share/GetShareListDetail.aspx", sid, {{"sesID", sid}});
}

// EditShare as the client sends it; `extra` goes after the fixed fields.
std::string editShare(const vlmtest::Emulator& emu, const std::string& sid, const std::string& id,
                      const std::string& name, const std::string& users, const std::string& permission,
                      const Fields& extra, const std::string& password = "", const std::string& toAll = "N") {
    // An id of "0" makes a new share, any other id changes that share. The list keeps the order of
    // the client's fields, so new fixed fields belong at their place in it.
    Fields f = {{"sesID", sid},
                {"shareID", id},
                {"shareName", name},
                {"shareDescr", "about"},
                {"sharepassword", password},
                {"searchable", "N"},
                {"users", users},
                {"catID", "0"},
                {"subCatID", "0"},
                {"pricePerFile", "0.000000"},
                {"permissionID", permission},
                {"isShareToAllMembers", toAll}};
    // folderPath has a fixed place and is sent even when empty, so it is taken out of extra rather
    // than appended with the rest. With folderPath "\Team" and shareToGroup "Y" the body ends in
    // folderPath, SendChgNotification, shareToGroup, filters and the source fragment.
    std::string folderPath;
    Fields rest;
    for (const auto& field : extra) {
        if (field.first == "folderPath")
            folderPath = field.second;
        else
            rest.push_back(field);
    }
    f.push_back({"folderPath", folderPath});
    f.push_back({"SendChgNotification", "false"});
    f.insert(f.end(), rest.begin(), rest.end());
    f.push_back({"filters", ""});
    return call(emu, "/api/Share/EditShare.aspx", sid, f);
}

// Gives "" when the reply has no folder id, for example after a refusal.
std::string folderId(const vlmtest::Emulator& emu, const std::string& sid, const std::string& path) {
    return value(call(emu, "/api/file/GetFolderDetail.aspx", sid, {{"sesID", sid}, {"folderPath", path}}),
                 "RETURN_FOLDERID");
}

std::string fileId(const vlmtest::Emulator& emu, const std::string& sid, const std::string& path) {
    return value(call(emu, "/api/file/GetFileDetail.aspx", sid, {{"sesID", sid}, {"filePath", path}}), "RETURN_FILEID");
}

// The listed paths of the user's "\\owner" folder (empty when it is not there).
std::vector<std::string> sharesFrom(const vlmtest::Emulator& emu, const std::string& sid, const std::string& owner) {
    std::vector<std::string> out;
    const auto items = listing(listFolder(emu, sid, "\\\\" + owner));
    // Starts at 1 because the first listed item is not a share; the shares follow it. A refused
    // listing has no items, and the loop does not run.
    for (std::size_t i = 1; i < items.size(); ++i) out.push_back(items[i]["RETURN_OBJPATH"]);
    return out;
}

}  // namespace

// Compares two pages that describe the same share under partly different keys, then checks who may
// read the details.
TEST(SharePages, ListAndDetailsCarryTheirOwnKeyNames) {
    vlmtest::Emulator emu;
    const std::string ann = logon(emu, emu.normalUser());
    const std::string bob = logon(emu, emu.secondUser());
    const std::string grace = logon(emu, emu.user("groupadmin"));
    const std::string list = shareList(emu, ann);
    ASSERT_EQ(st(list), "0");
    // Every key once per entry, so the client's parallel lists line up.
    for (const char* key :
         {"RETURN_SHAREID", "RETURN_SHARENAME", "RETURN_SHAREDESCR", "RETURN_SHAREPASSWORD", "RETURN_VISITNUM",
          "RETURN_CREATETIME", "RETURN_MODIFYTIME", "RETURN_USERS", "RETURN_CATID", "RETURN_SUBCATID",
          "RETURN_PRICEPERFILE", "RETURN_OBJID", "RETURN_OBJTYPEID", "RETURN_PERMISSIONID", "RETURN_ACCESSTIMES",
          "RETURN_OBJPATH", "RETURN_FILTERS", "RETURN_SEARCHABLE", "RETURN_SHARECHANGENOTIFICATION"})
        EXPECT_EQ(values(list, key).size(), 2u) << key;
    // The order matters to the lines below: index 0 is Projects, shared with bob, and index 1 is
    // the publish Fotos.
    EXPECT_EQ(values(list, "RETURN_SHARENAME"), (std::vector<std::string>{"Projects", "Fotos"}));
    // A publish has no named users and is listed with ALL_MEMBERS instead.
    EXPECT_EQ(values(list, "RETURN_USERS"), (std::vector<std::string>{"bob", "ALL_MEMBERS"}));
    // The name of a share is independent of its folder: Fotos stands for a folder with a longer
    // name.
    EXPECT_EQ(values(list, "RETURN_OBJPATH"), (std::vector<std::string>{"\\Projects", "\\Fotos 日本"}));
    // The level is written with two decimals here, while a folder listing writes 3.00 as "3", as
    // the next test shows.
    EXPECT_EQ(values(list, "RETURN_PERMISSIONID")[0], "6.50");
    EXPECT_EQ(values(list, "RETURN_OBJID")[0], folderId(emu, ann, "\\Projects"));
    const std::string projects = values(list, "RETURN_SHAREID")[0];

    // The same share id is asked for by different users, so the answers differ by session alone.
    const auto details = [&](const std::string& sid) {
        return call(emu, "/api/share/getsharedetails.aspx", sid, {{"sesID", sid}, {"ShareID", projects}});
    };
    const std::string d = details(ann);
    ASSERT_EQ(st(d), "0");
    EXPECT_EQ(value(d, "RETURN_FOLDERID"), folderId(emu, ann, "\\Projects"));
    EXPECT_EQ(value(d, "RETURN_FOLDERPATH"), "\\Projects");
    // This key has CHG where the list has CHANGE, so a reader of one page finds nothing under the
    // other's name.
    EXPECT_EQ(value(d, "RETURN_SHARECHGNOTIFICATION"), "0");
    // Keys of the list must be absent here, not merely empty.
    for (const char* listOnly : {"RETURN_OBJID", "RETURN_OBJPATH", "RETURN_SHARECHANGENOTIFICATION"})
        EXPECT_FALSE(has(d, listOnly)) << listOnly;
    // A recipient sees the share as it reaches it, without its password; others see nothing.
    EXPECT_EQ(value(details(bob), "RETURN_FOLDERPATH"), "\\\\ann\\Projects");
    // grace is neither owner nor recipient and gets a refusal.
    EXPECT_EQ(st(details(grace)), "2");
    EXPECT_TRUE(emu.violations().isEmpty()) << emu.violations().join('\n').toStdString();
}

// Runs in stages that build on each other: make a share, change it, try refused requests, then add
// a publish, a share of files and a group share. Later checks count on the shares made earlier.
TEST(SharePages, EditShareMakesChangesAndRefuses) {
    vlmtest::Emulator emu;
    const std::string ann = logon(emu, emu.normalUser());
    const std::string bob = logon(emu, emu.secondUser());
    const std::string grace = logon(emu, emu.user("groupadmin"));
    const std::string docs = folderId(emu, ann, "\\Documents");
    // The text looks like form syntax on purpose. It has to travel as
    // "p%26permissionID%3D7%20%3Dx%2cy"; unescaped, its "&permissionID=7" would read as a field of
    // its own.
    const std::string password = "p&permissionID=7 =x,y";
    // One recipient is given by name and one by e-mail address, in a single list separated by a
    // comma and a space.
    const std::string made =
        editShare(emu, ann, "0", "Docs", "bob, grace@example.test", "6.50", {{"folderID", docs}}, password);
    ASSERT_EQ(st(made), "0");
    const std::string id = value(made, "RETURN_SHAREID");
    // Docs comes before Projects although it was made later, so the order is not that of creation.
    EXPECT_EQ(sharesFrom(emu, bob, "ann"), (std::vector<std::string>{"\\\\ann\\Docs", "\\\\ann\\Projects"}));
    EXPECT_EQ(sharesFrom(emu, grace, "ann"), (std::vector<std::string>{"\\\\ann\\Docs"}));
    const std::string more = call(emu, "/api/Share/GetShareMoreInfo.aspx", ann, {{"sesID", ann}, {"shareID", id}});
    EXPECT_EQ(value(more, "RETURN_SHAREPASSWORD"), password);  // arrived as text, not as fields
    EXPECT_EQ(value(more, "RETURN_USERS"), "bob, grace@example.test");

    // The same id changes the share: a new name, a new level, bob only.
    ASSERT_EQ(st(editShare(emu, ann, id, "Documents Share", "bob", "3.00", {})), "0");
    EXPECT_EQ(sharesFrom(emu, bob, "ann"), (std::vector<std::string>{"\\\\ann\\Documents Share", "\\\\ann\\Projects"}));
    EXPECT_EQ(listing(listFolder(emu, bob, "\\\\ann"))[1]["RETURN_PERMISSIONID"], "3");
    // Docs was the one share grace had from ann, so without it the whole "\\ann" folder is gone
    // and answers 5.
    EXPECT_EQ(st(listFolder(emu, grace, "\\\\ann")), "5");

    const std::string music = folderId(emu, bob, "\\Music");
    // Rows are sent with id "0", as new shares, and each has one thing wrong with it. The first
    // collides with the existing share Projects, which differs only in case.
    struct Row {
        std::string name, users, permission;
        Fields extra;
        std::string status;
    } rows[] = {
        {"projects", "bob", "3.00", {{"folderID", docs}}, "3"},     // a name the owner has, any case
        {"New", "nobody, bob", "3.00", {{"folderID", docs}}, "6"},  // a recipient who is no user
        {"New", "bob", "3.00", {}, "4"},                            // nothing to share
        {"New", "bob", "3.00", {{"folderID", music}}, "5"},         // bob's folder
        {"New", "bob", "9.00", {{"folderID", docs}}, "2"},          // no such level
        {"a:b", "bob", "3.00", {{"folderID", docs}}, "4"},          // a refused character
    };
    for (const Row& row : rows) {
        const std::string r = editShare(emu, ann, "0", row.name, row.users, row.permission, row.extra);
        EXPECT_EQ(st(r), row.status) << row.name << " " << row.users;
        // The reply names the unknown recipient alone: from "nobody, bob" it returns "nobody".
        if (row.status == "6") {
            EXPECT_EQ(value(r, "RETURN_INVALIDRECIPIENT"), "nobody");
        }
    }

    // A publish (to all members) is in no // view; a share of files has no folder;
    // a group share reaches the owner's sub-users.
    ASSERT_EQ(st(editShare(emu, ann, "0", "Open", "", "2.00", {{"folderID", docs}}, "", "Y")), "0");
    // Several files go in one field as ids joined by a comma. enc() turns the comma into "%2c", so
    // the page has to decode the field before splitting it.
    const std::string files = fileId(emu, ann, "\\readme.txt") + "," + fileId(emu, ann, "\\Documents\\Report.txt");
    ASSERT_EQ(st(editShare(emu, ann, "0", "Two files", "bob", "3.00", {{"FileIDs", files}})), "0");
    // Unchanged from before: neither the publish nor the share of files adds an entry to bob's
    // view.
    EXPECT_EQ(sharesFrom(emu, bob, "ann"), (std::vector<std::string>{"\\\\ann\\Documents Share", "\\\\ann\\Projects"}));
    // The indexes follow creation: 0 Projects, 1 Fotos, 2 Documents Share, 3 Open, 4 Two files. A
    // refused row that left a share behind would shift them.
    const std::string list = shareList(emu, ann);
    EXPECT_EQ(values(list, "RETURN_USERS")[3], "ALL_MEMBERS");
    // A share of files reports object id 0 and an empty path, since there is no single folder to
    // name.
    EXPECT_EQ(values(list, "RETURN_OBJID")[4], "0");
    EXPECT_EQ(values(list, "RETURN_OBJPATH")[4], "");
    const std::string sam = logon(emu, emu.subUser());
    // Taken before the next share is made, so that Handbook below is seen to be new.
    EXPECT_EQ(sharesFrom(emu, sam, "grace"), (std::vector<std::string>{"\\\\grace\\Team"}));
    // The folder is given by path here, not by id. It is already shared as Team, so one folder may
    // be shared under two names.
    ASSERT_EQ(
        st(editShare(emu, grace, "0", "Handbook", "Group", "3.00", {{"folderPath", "\\Team"}, {"shareToGroup", "Y"}})),
        "0");
    EXPECT_EQ(sharesFrom(emu, sam, "grace"), (std::vector<std::string>{"\\\\grace\\Handbook", "\\\\grace\\Team"}));
    EXPECT_TRUE(emu.violations().isEmpty()) << emu.violations().join('\n').toStdString();
}

// Sends mail first and deletes afterwards, because both parts use the same seeded share.
TEST(SharePages, NotificationMailsTheRecipientsAndDeleteEndsTheShare) {
    vlmtest::Emulator emu;
    const std::string ann = logon(emu, emu.normalUser());
    const std::string bob = logon(emu, emu.secondUser());
    const std::vector<std::string> ids = values(shareList(emu, ann), "RETURN_SHAREID");
    ASSERT_EQ(ids.size(), 2u);  // Projects, the publish Fotos
    // Returns the bare status; the mails themselves are read from the emulator.
    const auto notify = [&](const std::string& sid, const std::string& id) {
        return st(call(emu, "/api/Share/SendShareNotification.aspx", sid, {{"sesID", sid}, {"shareID", id}}));
    };
    ASSERT_EQ(notify(ann, ids[0]), "0");
    const auto mails = emu.mails();
    // Exactly one mail, as Projects has bob as its single recipient.
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].sender, QStringLiteral("ann"));
    // The recipient appears as an e-mail address although the share names the user bob; the sender
    // stays a user name.
    EXPECT_EQ(mails[0].recipients, QStringLiteral("bob@example.test"));
    EXPECT_TRUE(mails[0].subject.contains(QStringLiteral("Projects")));
    // Refusals differ by cause: 2 when there is nobody to write to, 3 when the share belongs to
    // someone else.
    EXPECT_EQ(notify(ann, ids[1]), "2");  // a publish names nobody
    EXPECT_EQ(notify(bob, ids[0]), "3");  // not bob's share

    const auto remove = [&](const std::string& sid, const std::string& id) {
        return st(call(emu, "/api/Share/DeleteShare.aspx", sid, {{"sesID", sid}, {"shareID", id}}));
    };
    // Tried before the owner's own call, to show that the refusal leaves the share in place for
    // it.
    EXPECT_EQ(remove(bob, ids[0]), "2");
    ASSERT_EQ(remove(ann, ids[0]), "0");
    // Projects was all that ann shared with bob, so her folder disappears from his view.
    EXPECT_EQ(st(listFolder(emu, bob, "\\\\ann")), "5");
    // A second delete answers 2, the same as for a share of another user.
    EXPECT_EQ(remove(ann, ids[0]), "2");
    // The publish must survive the deletion of its neighbour.
    EXPECT_EQ(values(shareList(emu, ann), "RETURN_SHAREID"), (std::vector<std::string>{ids[1]}));
    EXPECT_TRUE(emu.violations().isEmpty()) << emu.violations().join('\n').toStdString();
}

// A publish's address and the addresses below it: the published folder's
// items by their names (a published file's address is the folder's and its
// name), each part escaped as the client escapes it.
TEST(SharePages, APublishAnswersTheAddressesOfTheItemsInIt) {
    vlmtest::Emulator emu;
    const std::string ann = logon(emu, emu.normalUser());
    // Trip has to exist first, since the rows below look for it both as an item of the published
    // folder and as a page of its own.
    ASSERT_EQ(st(call(emu, "/api/file/NewEditFolder.aspx", ann,
                      {{"sesID", ann},
                       {"folderPath", "\\Fotos 日本\\Trip"},
                       {"folderDescr", ""},
                       {"folderCaption", ""},
                       {"newFolderName", ""},
                       {"checkMaxSubItems", "true"},
                       {"checkMaxSubItem", "false"}})),
              "0");
    // Plain GET to the web-application host without a session id, as these pages are public.
    // Status 0 stands for no answer and matches no row.
    const auto get = [&](const std::string& target) {
        httplib::Client cli("127.0.0.1", emu.webPort());
        auto res = cli.Get(target.c_str());
        return res ? std::make_pair(res->status, res->body) : std::make_pair(0, std::string());
    };
    // Escaped by hand, because enc() leaves UTF-8 bytes alone: "é" is the bytes C3 A9 and the
    // space is "%20".
    const std::string file = "R%C3%A9sum%C3%A9%20%C3%A9t%C3%A9.txt";
    // The address uses the publish's name, Fotos, not the folder's longer one. A trailing slash
    // and a different case lead to the same page. The 404 rows cover a missing item, a path below
    // a file, an unknown publish and a user without that publish.
    const struct {
        std::string target;
        int status;
        std::string shows;  // a text of the page
    } rows[] = {
        {"/pub/ann/Fotos", 200, "<li>Trip</li>"},
        {"/pub/ann/Fotos/", 200, "<li>Trip</li>"},
        {"/pub/ann/fotos/" + file, 200, "<p id=\"size\">12 bytes</p>"},
        {"/pub/ann/Fotos/Trip", 200, "<ul id=\"listing\">"},
        {"/pub/ann/Fotos/Missing.txt", 404, ""},
        {"/pub/ann/Fotos/" + file + "/below", 404, ""},
        {"/pub/ann/Nothing/" + file, 404, ""},
        {"/pub/bob/Fotos/" + file, 404, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.target);
        const auto [status, body] = get(row.target);
        EXPECT_EQ(status, row.status) << body;
        // An empty text is found at position 0 of any body, so for the 404 rows this passes and
        // the status alone decides.
        EXPECT_NE(body.find(row.shows), std::string::npos) << body;
    }
    // The page must show the file's readable name, decoded from the escaped address.
    EXPECT_NE(get("/pub/ann/Fotos/" + file).second.find("Résumé été.txt"), std::string::npos);
    EXPECT_TRUE(emu.violations().isEmpty()) << emu.violations().join('\n').toStdString();
}

// Covers the pages around people: ann has contact groups, bob has none, grace owns a group, and
// sam is one of its sub-users.
TEST(ContactPages, GroupsContactsMembersAndGroupWrite) {
    vlmtest::Emulator emu;
    const std::string ann = logon(emu, emu.normalUser());
    const std::string bob = logon(emu, emu.secondUser());
    const std::string grace = logon(emu, emu.user("groupadmin"));
    const std::string sam = logon(emu, emu.subUser());

    const std::string groups = call(emu, "/api/contact/GetContactGroups.aspx", ann, {{"sesID", ann}});
    ASSERT_EQ(st(groups), "0");
    EXPECT_EQ(values(groups, "RETURN_CONTACTGROUPNAME"), (std::vector<std::string>{"Friends", "Work", "Nobody"}));
    // Same order as the names above, so ids[0] is Friends and ids[2] is the empty group Nobody.
    const std::vector<std::string> ids = values(groups, "RETURN_CONTACTGROUPID");
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_TRUE(values(call(emu, "/api/contact/GetContactGroups.aspx", bob, {{"sesID", bob}}), "RETURN_CONTACTGROUPID")
                    .empty());

    // An empty contact id asks for the whole group, a given one for that contact alone.
    const auto contacts = [&](const std::string& sid, const std::string& group, const std::string& contact = "") {
        return call(emu, "/api/contact/getcontacts.aspx", sid,
                    {{"sesID", sid}, {"contactGroupID", group}, {"contactID", contact}});
    };
    const std::string friends = contacts(ann, ids[0]);
    ASSERT_EQ(st(friends), "0");
    // Each key must occur once per contact, even for an empty field. Otherwise index 1 of one list
    // would not belong to index 1 of another.
    for (const char* key : {"RETURN_CONTACTID", "RETURN_EMAIL", "RETURN_FIRSTNAME", "RETURN_LASTNAME",
                            "RETURN_ADDRESSLINE1", "RETURN_ADDRESSLINE2", "RETURN_CITY", "RETURN_STATEID", "RETURN_ZIP",
                            "RETURN_COUNTRYID", "RETURN_HOMEPHONE", "RETURN_CELLPHONE", "RETURN_WORKPHONE",
                            "RETURN_COMPANYNAME", "RETURN_CREATETIME", "RETURN_NOTE", "RETURN_PHOTOID"})
        EXPECT_EQ(values(friends, key).size(), 2u) << key;
    EXPECT_EQ(values(friends, "RETURN_EMAIL"), (std::vector<std::string>{"bob@example.test", "tom@example.test"}));
    // The "&" stands in the reply as it is, not as an HTML entity.
    EXPECT_EQ(values(friends, "RETURN_COMPANYNAME")[1], "Turner & Co");
    EXPECT_EQ(values(friends, "RETURN_CITY")[0], "Bristol");
    const std::string one = contacts(ann, ids[0], values(friends, "RETURN_CONTACTID")[1]);
    EXPECT_EQ(values(one, "RETURN_EMAIL"), (std::vector<std::string>{"tom@example.test"}));
    // An empty group is a success without entries, unlike the refusal for a group of someone else
    // below.
    EXPECT_EQ(st(contacts(ann, ids[2])), "0");
    EXPECT_TRUE(values(contacts(ann, ids[2]), "RETURN_CONTACTID").empty());
    EXPECT_EQ(st(contacts(bob, ids[0])), "2");  // not bob's group

    const auto members = [&](const std::string& sid) {
        return values(call(emu, "/api/group/GroupMemberList.aspx", sid, {{"sesID", sid}}), "RETURN_USERNAME");
    };
    // The list leaves out the user who asks: grace gets sam and sue, while sam gets grace and sue.
    EXPECT_EQ(members(grace), (std::vector<std::string>{"sam", "sue"}));
    EXPECT_EQ(members(sam), (std::vector<std::string>{"grace", "sue"}));
    EXPECT_TRUE(members(ann).empty());

    // The action is passed through freely so that an unknown word can be tried as well.
    const auto groupSync = [&](const std::string& sid, const std::string& action) {
        return call(emu, "/api/group/groupsync.aspx", sid, {{"sesID", sid}, {"action", action}});
    };
    EXPECT_EQ(st(groupSync(grace, "enable")), "0");
    EXPECT_EQ(st(groupSync(grace, "disable")), "0");
    // ann owns no group, so she may not switch this setting and gets a text with the refusal.
    const std::string refused = groupSync(ann, "enable");
    EXPECT_EQ(st(refused), "2");
    EXPECT_FALSE(value(refused, "RETURN_STATUSDESCR").empty());
    // grace may use the page, so here the refusal is due to the unknown action and not to her
    // rights.
    EXPECT_EQ(st(groupSync(grace, "sometimes")), "2");
    EXPECT_TRUE(emu.violations().isEmpty()) << emu.violations().join('\n').toStdString();
}
