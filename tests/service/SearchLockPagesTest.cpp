// Search and file locks over HTTP.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include "ServiceTestSupport.h"

using namespace svctest;

namespace {

// Drives the search and lock pages of an emulated service as a client would, and checks the reply
// fields. Each test starts its own emulator, logs users in, sends form fields through the helpers
// here and reads the answers with value and values. Locks, deleted files and the clock live in the
// emulator, so within a test the order of the steps matters. Each test ends by requiring that the
// emulator recorded no violations.
std::string st(const std::string& reply) { return value(reply, "RETURN_STATUS"); }

// The defaults set no limits: empty dates and "0" sizes filter nothing, and 3000 rows per page
// hold every hit in these tests. Pages count from 0.
std::string search(const vlmtest::Emulator& emu, const std::string& sid, const std::string& folder,
                   const std::string& name, int page = 0, int pageSize = 3000, const std::string& after = "",
                   const std::string& before = "", const std::string& minSize = "0", const std::string& maxSize = "0") {
    return call(emu, "/api/File/Search.aspx", sid,
                {{"sesID", sid},
                 {"parentPath", folder},
                 {"objName", name},
                 {"page", std::to_string(page)},
                 {"pageSize", std::to_string(pageSize)},
                 {"afterDate", after},
                 {"beforeDate", before},
                 {"minSize", minSize},
                 {"maxSize", maxSize}});
}

// Takes a copy, so the caller's list keeps the order of the reply. Used where a test checks which
// items came back but not their order.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// The lock pages spell the session's field "sesid".
std::string lockList(const vlmtest::Emulator& emu, const std::string& sid, const std::string& folder, bool recursive,
                     bool zipped = false) {
    std::vector<std::pair<std::string, std::string>> f = {
        {"sesid", sid}, {"parentPath", folder}, {"isRecursive", recursive ? "true" : "false"}};
    // The field is sent only on request; without it the reply stays plain text that value and
    // values can read.
    if (zipped) f.push_back({"velmorazip", "true"});
    return call(emu, "/api/file/LockList.aspx", sid, f);
}

// The share field follows from the path: rfind at position 0 tests just the start, so
// "\\ann\Projects\plan.txt" sends "true" and "\Projects\plan.txt" sends "false". The write lock
// type and the scope are the same in each call.
std::string lockUnlock(const vlmtest::Emulator& emu, const std::string& sid, const std::string& action,
                       const std::string& path) {
    return call(emu, "/api/file/LockUnlockFile.aspx", sid,
                {{"sesid", sid},
                 {"action", action},
                 {"objPath", path},
                 {"lockType", "W"},
                 {"lockScope", "E"},
                 {"share", path.rfind("\\\\", 0) == 0 ? "true" : "false"},
                 {"perm", "7"}});
}

}  // namespace

TEST(SearchPages, NamesMatchWithoutCaseWithWildcardsAtEveryDepth) {
    vlmtest::Emulator emu;
    const std::string ann = logon(emu, emu.normalUser());
    // The names in a row are an unordered set, since both sides are sorted before they are
    // compared. A pattern with a wildcard must fit the whole name.
    struct Row {
        std::string pattern;
        std::vector<std::string> names;
    } rows[] = {
        {"*.TXT",
         {"big-id.txt", "draft1.txt", "hidden.txt", "plan.txt", "Q_-ColN what_-QstN.txt", "readme.txt", "Report.txt",
          "RETURN_OBJTYPE=0 RETURN_OBJSIZE=9.txt", "Résumé été.txt", "secret.txt", "todo.txt"}},
        {"report", {"Report.txt"}},       // no wildcard: contained, any case
        {"d??p*", {"Deep", "deep.bin"}},  // "?" is one character
        {"RÉSUMÉ*", {"Résumé été.txt"}},  // case beyond ASCII
        {"*日本", {"Fotos 日本"}},
        {"nothing like this", {}},
    };
    for (const Row& row : rows) {
        const std::string r = search(emu, ann, "\\", row.pattern);
        ASSERT_EQ(st(r), "0") << row.pattern;
        EXPECT_EQ(sorted(values(r, "RETURN_OBJNAME")), sorted(row.names)) << row.pattern;
        // The last row expects status 0 with a total of "0": finding nothing is a success, not an
        // error.
        EXPECT_EQ(value(r, "RETURN_TOTAL"), std::to_string(row.names.size())) << row.pattern;
    }
    // Where each hit is: its folder; what it is: the listing's values.
    const std::string todo = search(emu, ann, "\\Documents", "todo.txt");
    // RETURN_OBJPATH names the folder that holds the hit and leaves out the file name.
    EXPECT_EQ(value(todo, "RETURN_OBJPATH"), "\\Documents\\Notes");
    EXPECT_EQ(value(todo, "RETURN_OBJTYPE"), "1");
    EXPECT_EQ(value(todo, "RETURN_OBJSIZE"), "8");
    EXPECT_EQ(value(todo, "RETURN_SHAREID"), "0");
    EXPECT_EQ(value(todo, "RETURN_PERMISSIONID"), "7");
    const std::string deep = search(emu, ann, "\\Documents", "deep");
    EXPECT_EQ(values(deep, "RETURN_OBJTYPE"), (std::vector<std::string>{"0", "1"}));  // the folder, then its file
    // Index 0 is the folder, as the order checked above ensures. Its size, 70000, is that of its
    // contents.
    EXPECT_EQ(values(deep, "RETURN_SUBFILESCOUNT")[0], "1");
    EXPECT_EQ(values(deep, "RETURN_OBJSIZE")[0], "70000");

    // Failures carry no total.
    for (const std::string& r : {search(emu, ann, "\\Nope", "*"), search(emu, ann, "\\", "*", 0, 10, "yesterday")}) {
        // An unknown folder and a date that cannot be parsed give the same status.
        EXPECT_EQ(st(r), "2");
        EXPECT_FALSE(has(r, "RETURN_TOTAL"));
    }
    EXPECT_TRUE(emu.violations().isEmpty()) << emu.violations().join('\n').toStdString();
}

TEST(SearchPages, PagesFiltersSharesHiddenItemsAndTheRecycleBin) {
    vlmtest::Emulator emu;
    const std::string ann = logon(emu, emu.normalUser());
    const std::string bob = logon(emu, emu.secondUser());

    // Three pages of 7: every item once, the total on each.
    const std::string everything = search(emu, ann, "\\", "");
    // An empty name matches everything, as "*" does, which makes this list the reference for the
    // paged searches below.
    const std::size_t total = values(everything, "RETURN_OBJID").size();
    ASSERT_EQ(total, 20u);  // the root's 12 files and 8 folders
    std::vector<std::string> paged;
    // 20 items in pages of 7 give 7, 7 and 6. The fourth request lies past the end and must return
    // no rows but still the full total.
    for (int page = 0; page < 4; ++page) {
        const std::string r = search(emu, ann, "\\", "*", page, 7);
        EXPECT_EQ(value(r, "RETURN_TOTAL"), "20");
        const auto ids = values(r, "RETURN_OBJID");
        EXPECT_EQ(ids.size(), page < 2 ? 7u : page == 2 ? 6u : 0u) << page;
        paged.insert(paged.end(), ids.begin(), ids.end());
    }
    // Comparing without sorting also proves that the pages join in the order of the unpaged
    // search, with nothing lost or repeated.
    EXPECT_EQ(paged, values(everything, "RETURN_OBJID"));

    // Modification time and file size bounds.
    EXPECT_EQ(
        values(search(emu, ann, "\\", "*", 0, 3000, "01/01/2015 00:00:00", "12/31/2015 23:59:59"), "RETURN_OBJNAME"),
        (std::vector<std::string>{"Q_-ColN what_-QstN.txt"}));
    // The folder Deep also reports a size of 70000 but is not returned, so the size bounds select
    // files.
    EXPECT_EQ(values(search(emu, ann, "\\", "*", 0, 3000, "", "", "60000", "80000"), "RETURN_OBJNAME"),
              (std::vector<std::string>{"deep.bin"}));

    // In a share: the share's id and level, paths as the user reaches them.
    const std::string shared = search(emu, bob, "\\\\ann\\Projects", "*");
    // The order is depth first: a folder is followed by its contents before the next item at its
    // own level.
    EXPECT_EQ(values(shared, "RETURN_OBJNAME"), (std::vector<std::string>{"Drafts", "draft1.txt", "plan.txt"}));
    EXPECT_EQ(values(shared, "RETURN_OBJPATH"),
              (std::vector<std::string>{"\\\\ann\\Projects", "\\\\ann\\Projects\\Drafts", "\\\\ann\\Projects"}));
    // Items in the user's own folders carry share id "0", so any other value marks a hit reached
    // through a share.
    EXPECT_NE(values(shared, "RETURN_SHAREID")[0], "0");
    EXPECT_EQ(values(shared, "RETURN_PERMISSIONID")[0], "6.5");
    // Starting at the bare "\\" searches the shares open to bob, not his own folders.
    EXPECT_EQ(values(search(emu, bob, "\\\\", "draft?.txt"), "RETURN_OBJNAME"),
              (std::vector<std::string>{"draft1.txt"}));

    // Hidden items only for an account that shows them: tom hides them, ann (through tom's share) sees them.
    const std::string tom = logon(emu, emu.twoFactorUser(), "MAC_FM_TOMS_OWN_MAC");
    // This account needs a known device id to log on. Without a session the searches below would
    // fail for the wrong reason.
    ASSERT_FALSE(tom.empty());
    EXPECT_EQ(values(search(emu, tom, "\\Work", "*"), "RETURN_OBJNAME"), (std::vector<std::string>{"a.txt"}));
    // Tom's folder Work is reached by ann under the share name "Work Files". The setting of the
    // account that searches decides, not the owner's.
    EXPECT_EQ(values(search(emu, ann, "\\\\tom\\Work Files", "*"), "RETURN_OBJNAME"),
              (std::vector<std::string>{"a.txt", "hidden-a.txt"}));

    // The recycle bin is searched only from inside it.
    const std::string readme =
        value(call(emu, "/api/file/GetFileDetail.aspx", ann, {{"sesID", ann}, {"filePath", "\\readme.txt"}}),
              "RETURN_FILEID");
    // The file id had to be looked up by path before this call moves the file. The two totals
    // below depend on the move, hence the assertion.
    ASSERT_EQ(st(call(emu, "/api/file/DeletePaths.aspx", ann,
                      {{"sesID", ann},
                       {"folderID", ""},
                       {"fileID", readme},
                       {"share", "false"},
                       {"shareID", "0"},
                       {"newReturn", "1"},
                       {"moveTotrashFolder", "true"}})),
              "0");
    // The bin lies under the root, yet a search from the root must not find the deleted file
    // there.
    EXPECT_EQ(value(search(emu, ann, "\\", "readme*"), "RETURN_TOTAL"), "0");
    EXPECT_EQ(value(search(emu, ann, "\\Recycle Bin", "readme*"), "RETURN_TOTAL"), "1");
    EXPECT_TRUE(emu.violations().isEmpty()) << emu.violations().join('\n').toStdString();
}

TEST(LockPages, OneUserLocksAnotherSeesItAndCannotUnlockIt) {
    vlmtest::Emulator emu;
    const std::string ann = logon(emu, emu.normalUser());
    const std::string bob = logon(emu, emu.secondUser());
    // Locks plan.txt for the checks that follow, up to the point where ann unlocks it.
    ASSERT_EQ(st(lockUnlock(emu, ann, "lock", "\\Projects\\plan.txt")), "0");
    ASSERT_EQ(st(lockUnlock(emu, ann, "lock", "\\Projects\\plan.txt")), "0");  // one's own lock again

    // bob sees ann's lock (and his own, from the seed) through the share.
    const std::string all = lockList(emu, bob, "\\\\ann\\Projects", true);
    ASSERT_EQ(st(all), "0");
    // Each lock must supply every field, or the lists read by index would no longer line up
    // between locks.
    for (const char* key :
         {"RETURN_OBJNAME", "RETURN_OBJPATH", "RETURN_OBJOWNER", "RETURN_OBJLOCKTIME", "RETURN_OBJEXPIREATIONTIME",
          "RETURN_OBJTYPE", "RETURN_OBJLOCKEDBY", "RETURN_OBJOWNERNAME", "RETURN_OBJLOCKTYPE", "RETURN_OBJLOCKSCROPE"})
        EXPECT_EQ(values(all, key).size(), 2u) << key;
    // Unlike in a search reply, the path here includes the file name.
    EXPECT_EQ(sorted(values(all, "RETURN_OBJPATH")),
              (std::vector<std::string>{"\\\\ann\\Projects\\Drafts\\draft1.txt", "\\\\ann\\Projects\\plan.txt"}));
    // Without recursion the lock on draft1.txt in the subfolder Drafts drops out, so value can
    // read the fields of plan.txt directly.
    const std::string direct = lockList(emu, bob, "\\\\ann\\Projects", false);
    EXPECT_EQ(values(direct, "RETURN_OBJNAME"), (std::vector<std::string>{"plan.txt"}));
    EXPECT_EQ(value(direct, "RETURN_OBJLOCKEDBY"), "ann");
    EXPECT_EQ(value(direct, "RETURN_OBJOWNER"), "ann");
    EXPECT_EQ(value(direct, "RETURN_OBJOWNERNAME"), "Ann Archer");
    EXPECT_EQ(value(direct, "RETURN_OBJLOCKTYPE"), "W");
    const std::regex date(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d)");
    // The time depends on the emulator's clock, so only its form is checked here.
    EXPECT_TRUE(std::regex_match(value(direct, "RETURN_OBJEXPIREATIONTIME"), date));

    // bob can neither take it nor give it back: both answers name the holder.
    for (const auto& [action, status] : {std::pair<std::string, std::string>{"lock", "28"}, {"unlock", "31"}}) {
        const std::string r = lockUnlock(emu, bob, action, "\\\\ann\\Projects\\plan.txt");
        EXPECT_EQ(st(r), status) << action;
        EXPECT_EQ(value(r, "RETURN_OBJLOCKEDBY"), "ann") << action;
        // The expiry still matches the earlier listing, so a refused attempt does not extend the
        // lock.
        EXPECT_EQ(value(r, "RETURN_OBJEXPIREATIONTIME"), value(direct, "RETURN_OBJEXPIREATIONTIME")) << action;
        EXPECT_NE(value(r, "RETURN_STATUSDESCR").find("ann"), std::string::npos) << action;
    }
    ASSERT_EQ(st(lockUnlock(emu, ann, "unlock", "\\Projects\\plan.txt")), "0");
    // The file is no longer locked, so a second unlock gives 30, the status that a list without
    // locks also returns.
    EXPECT_EQ(st(lockUnlock(emu, ann, "unlock", "\\Projects\\plan.txt")), "30");
    EXPECT_EQ(st(lockList(emu, ann, "\\Documents", true)), "30");  // no locks there

    // The file in the "borrow" row exists, so its status 2 comes from the unknown action and not
    // from the path.
    struct Row {
        std::string sid, action, path, status;
    } rows[] = {
        {ann, "lock", "\\\\bob\\Music\\song.mp3", "25"},  // a share of 3 may not lock
        {ann, "lock", "\\Nope.txt", "2"},
        {ann, "lock", "\\Documents", "2"},  // folders are not locked
        {ann, "borrow", "\\readme.txt", "2"},
    };
    for (const Row& row : rows) EXPECT_EQ(st(lockUnlock(emu, row.sid, row.action, row.path)), row.status) << row.path;

    // Compressed when asked; gone after four hours.
    EXPECT_EQ(lockList(emu, ann, "\\Projects", true, true).find("<P>"), std::string::npos);
    // Four hours are 14400 seconds, and the extra one passes the end of the lock. Moving the
    // emulator's clock avoids a real wait.
    emu.advanceClock(4 * 3600 + 1);
    // The lock on draft1.txt was still in place until now, so status 30 shows that it expired.
    EXPECT_EQ(st(lockList(emu, ann, "\\Projects", true)), "30");
    // Ann can lock the file that bob held, which proves that an expired lock no longer blocks
    // others, beyond being left out of the list.
    EXPECT_EQ(st(lockUnlock(emu, ann, "lock", "\\Projects\\Drafts\\draft1.txt")), "0");
    EXPECT_TRUE(emu.violations().isEmpty()) << emu.violations().join('\n').toStdString();
}
