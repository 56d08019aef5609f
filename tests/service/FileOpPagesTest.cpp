// File and folder operations over HTTP: file edits and details, owner types,
// deletion with locks and shares, copy and move, progress and stop, versions
// and rollback, restore from the recycle bin, emptying a folder.
#include <gtest/gtest.h>

#include <Pages.h>
#include <Service.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "ServiceTestSupport.h"

using namespace svctest;

namespace {

// Replies carry their result in this field, whatever the HTTP status is. "0" is success, and the
// other numbers are compared as text.
std::string st(const std::string& reply) { return value(reply, "RETURN_STATUS"); }

std::string fileDetail(const vlmtest::Emulator& emu, const std::string& sid, const std::string& path) {
    return call(emu, "/api/file/GetFileDetail.aspx", sid, {{"sesID", sid}, {"filePath", path}});
}

std::string folderDetail(const vlmtest::Emulator& emu, const std::string& sid, const std::string& path) {
    return call(emu, "/api/file/GetFolderDetail.aspx", sid, {{"sesID", sid}, {"folderPath", path}});
}

// Asks for a file first and then for a folder, so the caller need not say which it is. The status
// of the folder's reply is not looked at, so use it for paths that are known to exist.
std::string idOf(const vlmtest::Emulator& emu, const std::string& sid, const std::string& path) {
    const std::string f = fileDetail(emu, sid, path);
    if (st(f) == "0") return value(f, "RETURN_FILEID");
    return value(folderDetail(emu, sid, path), "RETURN_FOLDERID");
}

// Any status but "0" counts as absent. A path the user is not allowed to see therefore reads the
// same as one that is not there.
bool exists(const vlmtest::Emulator& emu, const std::string& sid, const std::string& path) {
    return st(fileDetail(emu, sid, path)) == "0" || st(folderDetail(emu, sid, path)) == "0";
}

// An empty name leaves the file's name alone, which lets a test change just the description. The
// description is always sent, so leaving it out here sends an empty one.
std::string editFile(const vlmtest::Emulator& emu, const std::string& sid, const std::string& path,
                     const std::string& name, const std::string& descr = "") {
    return call(emu, "/api/file/EditFile.aspx", sid,
                {{"sesID", sid}, {"filePath", path}, {"fileName", name}, {"fileDescr", descr}, {"fileCaption", ""}});
}

// Works on ids, not paths; several ids are joined by commas. Paths must be turned into ids before
// the items are moved or deleted, as they no longer resolve afterwards.
std::string deleteIds(const vlmtest::Emulator& emu, const std::string& sid, const std::string& folders,
                      const std::string& files, bool toTrash, const std::string& progressId = "") {
    std::vector<std::pair<std::string, std::string>> f = {{"sesID", sid},
                                                          {"folderID", folders},
                                                          {"fileID", files},
                                                          {"share", "false"},
                                                          {"shareID", "0"},
                                                          {"newReturn", "1"},
                                                          {"moveTotrashFolder", toTrash ? "true" : "false"}};
    // The field is sent only for an operation that a test wants to watch or stop.
    if (!progressId.empty()) f.push_back({"progressID", progressId});
    return call(emu, "/api/file/DeletePaths.aspx", sid, f);
}

// Copy.aspx or Move.aspx with the items joined by "|".
std::string copyMove(const vlmtest::Emulator& emu, const std::string& sid, bool move, const std::string& dest,
                     const std::string& folders, const std::string& files, const std::string& progressId = "") {
    // The client escapes each path and joins them with a raw "|".
    const auto joined = [](const std::string& list) {
        std::string out, part;
        // The "|" added at the end closes the last part. For "a|b" the loop sees "a|b|" and puts
        // out "a", then "|b"; an empty list gives an empty string, since empty parts are skipped.
        for (char c : list + "|") {
            if (c == '|') {
                if (!part.empty()) out += (out.empty() ? "" : "|") + enc(part);
                part.clear();
            } else {
                part += c;
            }
        }
        return out;
    };
    // The body is put together by hand and sent with post(), because the separators between the
    // paths must arrive as raw "|" while the paths themselves are escaped.
    std::string body = "sesID=" + sid + "&destFolderPath=" + enc(dest) + "&folderpath=" + joined(folders) +
                       "&filepath=" + joined(files) + "&destShareID=0&srcShareID=0&newReturn=1&srcID=0&refID=0" +
                       "&separator=|";
    if (!progressId.empty()) body += "&progressID=" + progressId;
    return post(emu, move ? "/api/file/Move.aspx" : "/api/file/Copy.aspx", body, sid).body;
}

// The id is the one the client gave to the operation itself, so progress can be asked for, or a
// stop sent, while that request is still open.
std::string progress(const vlmtest::Emulator& emu, const std::string& sid, const std::string& id, bool stop = false) {
    std::vector<std::pair<std::string, std::string>> f = {{"sesID", sid}, {"progressID", id}};
    if (stop) f.push_back({"action", "stop"});
    return call(emu, "/api/file/GetProgress.aspx", sid, f);
}

// A page of the test's own: the bytes behind a path as the service resolves
// it for the session's user (what a download page serves).
void registerBytesPage(velmora::PageRegistry& registry) {
    // Passed to the emulator's constructor by the tests that need it. It goes through the same
    // path and permission rules as the service's pages, so it can show who may read which bytes.
    registry.addApi("/test/Bytes.aspx",
                    velmora::apiPage(
                        velmora::SessionRule::Required,
                        [](velmora::PageContext& ctx) {
                            auto p = velmora::parseServicePath(ctx.request.value("path"));
                            // A path that cannot be parsed becomes an empty Resolved and ends in
                            // the same status 2 as a missing file.
                            const velmora::Resolved r =
                                p ? velmora::resolvePath(ctx.store, *ctx.user, *p) : velmora::Resolved{};
                            // A folder resolves to an item as well but has no bytes to serve, so
                            // it is turned away here, before its content is opened.
                            if (r.kind != velmora::Resolved::Item || r.item.folder)
                                return velmora::Reply::failure(2, "no such file");
                            std::ifstream in(ctx.store.contentPath(r.item.id), std::ios::binary);
                            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                            velmora::Reply reply(0);
                            reply.add("RETURN_CONTENT", bytes);
                            reply.add("RETURN_SIZE", r.item.size);
                            reply.add("RETURN_ARCHIVED", r.archived ? "Y" : "N");
                            return reply;
                        },
                        velmora::apiForm({"sesID", "path"})));
}

// A refusal comes back as its status in angle brackets, for example "<2>", so a failed read cannot
// be taken for an empty file.
std::string bytesAt(const vlmtest::Emulator& emu, const std::string& sid, const std::string& path) {
    const std::string r = call(emu, "/test/Bytes.aspx", sid, {{"sesID", sid}, {"path", path}});
    return st(r) == "0" ? value(r, "RETURN_CONTENT") : "<" + st(r) + ">";
}

}  // namespace

TEST(FileOpPages, EditFileRenamesDescribesAndRefuses) {
    vlmtest::Emulator emu;
    const std::string ann = logon(emu, emu.normalUser());
    const std::string bob = logon(emu, emu.secondUser());
    struct Row {
        std::string sid, path, name, status;
    };
    // The rows run in order on one emulator and build on each other: the first renames readme.txt
    // and the second uses the new spelling. A row put in between must leave these names alone.
    const Row rows[] = {
        {ann, "\\readme.txt", "README.txt", "0"},                // a case-only rename
        {ann, "\\README.txt", "hidden.txt", "11"},               // the name is taken
        {ann, "\\nope.txt", "x.txt", "2"},                       // no such file
        {ann, "\\Documents", "x", "2"},                          // a folder is no file
        {ann, "\\Projects\\Drafts\\draft1.txt", "d.txt", "9"},   // bob holds it
        {bob, "\\\\ann\\Projects\\plan.txt", "plan2.txt", "0"},  // a share of 6.5 may edit
        {ann, "\\\\bob\\Music\\song.mp3", "tune.mp3", "7"},      // a share of 3 may not
        {ann, "\\Documents\\Report.txt", "bad:name.txt", "2"},   // a refused character
    };
    for (const Row& row : rows) {
        const std::string r = editFile(emu, row.sid, row.path, row.name);
        EXPECT_EQ(st(r), row.status) << row.path << " -> " << row.name;
        // A refusal because of a lock has to name the holder, so that the client can tell the user
        // who it is.
        if (row.status == "9") {
            EXPECT_NE(value(r, "RETURN_STATUSDESCR").find("bob"), std::string::npos);
        }
    }
    // Asked for in the old spelling, the file is still found, and the reply gives the new one:
    // names are matched without case but stored with it.
    EXPECT_EQ(value(fileDetail(emu, ann, "\\readme.txt"), "RETURN_FILENAME"), "README.txt");
    // bob renamed the file through the share; ann finds it under the new name in her own storage.
    EXPECT_TRUE(exists(emu, ann, "\\Projects\\plan2.txt"));
    EXPECT_TRUE(exists(emu, ann, "\\Projects\\Drafts\\draft1.txt"));

    // A description that holds a field of the form arrives as that text.
    ASSERT_EQ(st(editFile(emu, ann, "\\Documents\\Report.txt", "", "a&permissionID=7, b=c")), "0");
    EXPECT_EQ(value(fileDetail(emu, ann, "\\Documents\\Report.txt"), "RETURN_FILEDESCR"), "a&permissionID=7, b=c");
    EXPECT_TRUE(emu.violations().isEmpty()) << emu.violations().join('\n').toStdString();
}

TEST(FileOpPages, FileDetailAndOwnerTypes) {
    vlmtest::Emulator emu;
    const std::string ann = logon(emu, emu.normalUser());
    const std::string bob = logon(emu, emu.secondUser());
    const std::string sam = logon(emu, emu.subUser());
    const std::string d = fileDetail(emu, ann, "\\Documents\\Report.txt");
    ASSERT_EQ(st(d), "0");
    // 4294967295 is the largest unsigned 32-bit number. The seed's ids lie above it, so a client
    // that keeps ids in 32 bits would be caught.
    EXPECT_GT(std::stoull(value(d, "RETURN_FILEID")), 4294967295ULL);
    EXPECT_EQ(value(d, "RETURN_FILESIZE"), "26");
    EXPECT_EQ(value(d, "RETURN_FILENAME"), "Report.txt");
    EXPECT_EQ(value(d, "RETURN_FILEPATH"), "\\Documents\\Report.txt");
    EXPECT_EQ(value(d, "RETURN_CUSTOMERID"), "1001");
    EXPECT_EQ(value(d, "RETURN_PARENTID"), idOf(emu, ann, "\\Documents"));
    EXPECT_EQ(value(d, "RETURN_MODIFYTIME"), "03/01/2014 10:20:30");
    EXPECT_EQ(value(d, "RETURN_PERMISSION"), "7.0");
    // The reply repeats the form of path the user asked with: for bob the owner's name stays in
    // front, where ann would see the plain path.
    const std::string shared = fileDetail(emu, bob, "\\\\ann\\Projects\\plan.txt");
    EXPECT_EQ(value(shared, "RETURN_FILEPATH"), "\\\\ann\\Projects\\plan.txt");
    EXPECT_EQ(value(shared, "RETURN_PERMISSION"), "6.5");
    // Status 2 is also what a missing file gives, so the reply does not tell bob that the file
    // exists.
    EXPECT_EQ(st(fileDetail(emu, bob, "\\\\ann\\Documents\\Report.txt")), "2");  // not shared with bob

    struct Row {
        std::string sid, path, status, type;
    } rows[] = {
        {ann, "\\\\bob\\Music", "0", "P"},  {ann, "\\\\bob", "0", "P"},      {ann, "\\Documents", "0", "P"},
        {sam, "\\\\grace\\Team", "0", "I"}, {ann, "\\\\nobody\\x", "2", ""}, {bob, "\\\\tom\\Work Files", "2", ""},
    };
    // The rows with status 2 expect an empty type: a refused request must not give away what kind
    // of user the owner is.
    for (const Row& row : rows) {
        const std::string r =
            call(emu, "/api/file/GetOwnerUserType.aspx", row.sid, {{"sesID", row.sid}, {"path", row.path}});
        EXPECT_EQ(st(r), row.status) << row.path;
        EXPECT_EQ(value(r, "RETURN_USERTYPE"), row.type) << row.path;
    }
    EXPECT_TRUE(emu.violations().isEmpty()) << emu.violations().join('\n').toStdString();
}

TEST(FileOpPages, DeleteRefusesOthersLocksAndDropsTheSharesOfDeletedFolders) {
    vlmtest::Emulator emu;
    const std::string ann = logon(emu, emu.normalUser());
    const std::string bob = logon(emu, emu.secondUser());
    // The ids are fetched while the paths still resolve; the second one is used directly in the
    // loop below.
    const std::string projects = idOf(emu, ann, "\\Projects");
    const std::string draft = idOf(emu, ann, "\\Projects\\Drafts\\draft1.txt");
    // bob holds draft1.txt (seed): neither the file nor a folder above it goes.
    for (const auto& [folders, files] : {std::pair<std::string, std::string>{projects, ""}, {"", draft}}) {
        // The first round names the folder that holds the locked file two levels down, the second
        // the file alone. Both must be refused as a whole with status 80.
        const std::string r = deleteIds(emu, ann, folders, files, true);
        EXPECT_EQ(st(r), "80");
        EXPECT_NE(value(r, "RETURN_STATUSDESCR").find("locked by bob"), std::string::npos);
    }
    EXPECT_TRUE(exists(emu, ann, "\\Projects\\Drafts\\draft1.txt"));

    // The user's own lock does not stand in the way.
    ASSERT_TRUE(emu.lockFile("ann", "/readme.txt"));
    EXPECT_EQ(st(deleteIds(emu, ann, "", idOf(emu, ann, "\\readme.txt"), true)), "0");

    // Once bob lets go, the shared folder goes to the bin and its share with it.
    ASSERT_TRUE(emu.unlockFile("/Projects/Drafts/draft1.txt", "ann"));
    // bob can list the share up to this point, so the status 5 further down comes from the
    // deletion.
    EXPECT_EQ(st(listFolder(emu, bob, "\\\\ann\\Projects")), "0");
    ASSERT_EQ(st(deleteIds(emu, ann, projects, "", true)), "0");
    EXPECT_EQ(st(listFolder(emu, bob, "\\\\ann\\Projects")), "5");
    // The item gets a number after its name in the bin. Projects gets 1 although readme.txt was
    // binned before it, so the count goes by name. The tree below keeps its names.
    EXPECT_TRUE(exists(emu, ann, "\\Recycle Bin\\Projects_DeletedItem1\\Drafts\\draft1.txt"));
    const std::string list = call(emu, "/api/Share/GetShareListDetail.aspx", ann, {{"sesID", ann}});
    for (const std::string& name : values(list, "RETURN_SHARENAME")) EXPECT_NE(name, "Projects");
}

TEST(FileOpPages, CopyAndMoveCarryTreesAndRefuseWhatTheyMayNot) {
    vlmtest::Emulator emu;
    const std::string ann = logon(emu, emu.normalUser());
    const std::string bob = logon(emu, emu.secondUser());
    const std::string grace = logon(emu, emu.user("groupadmin"));
    // The first row of a listing is the folder itself, and its size is the total of what lies
    // below. For the root this gives the storage in use by the tree.
    const auto rootSize = [&] { return std::stoll(listing(listFolder(emu, ann, "\\"))[0]["RETURN_OBJSIZE"]); };
    const long long before = rootSize();

    // A folder copied whole: its totals, its bytes, new ids.
    ASSERT_EQ(st(copyMove(emu, ann, false, "\\Empty", "\\Documents", "")), "0");
    const auto copied = listing(listFolder(emu, ann, "\\Empty\\Documents"));
    const auto original = listing(listFolder(emu, ann, "\\Documents"));
    ASSERT_FALSE(copied.empty());
    // Equal totals show that the whole tree arrived. The ids must differ, since the copy is a new
    // item beside the original.
    for (const char* key : {"RETURN_OBJSIZE", "RETURN_SUBFILESCOUNT", "RETURN_SUBFOLDERSCOUNT"})
        EXPECT_EQ(copied[0][key], original[0][key]) << key;
    EXPECT_NE(copied[0]["RETURN_OBJID"], original[0]["RETURN_OBJID"]);
    // The total of the root has to follow a change two levels down, and by exactly the size of the
    // copied folder.
    EXPECT_EQ(rootSize(), before + std::stoll(original[0]["RETURN_OBJSIZE"]));
    EXPECT_EQ(value(fileDetail(emu, ann, "\\Empty\\Documents\\Notes\\Deep\\deep.bin"), "RETURN_FILESIZE"), "70000");

    // A move keeps the items (and their ids) and leaves nothing behind.
    const std::string readme = idOf(emu, ann, "\\readme.txt");
    ASSERT_EQ(st(copyMove(emu, ann, true, "\\Empty", "\\Private", "\\readme.txt")), "0");
    EXPECT_EQ(idOf(emu, ann, "\\Empty\\readme.txt"), readme);
    EXPECT_TRUE(exists(emu, ann, "\\Empty\\Private\\secret.txt"));
    EXPECT_FALSE(exists(emu, ann, "\\readme.txt"));
    // Same total as after the copy: moving within the storage neither adds nor frees space.
    EXPECT_EQ(rootSize(), before + std::stoll(original[0]["RETURN_OBJSIZE"]));

    struct Row {
        std::string sid;
        bool move;
        std::string dest, folders, files, status;
    };
    // The rows rely on the move above, which put readme.txt into Empty. The refused ones must
    // change nothing, so the order matters little until the last two, which succeed and are
    // checked after the loop.
    const Row rows[] = {
        {ann, false, "\\Missing", "", "\\Empty\\readme.txt", "3"},                             // no destination
        {ann, false, "\\Empty", "", "\\gone.txt", "3"},                                        // no source
        {ann, false, "\\Documents\\Notes", "\\Documents", "", "4"},                            // a folder into itself
        {ann, false, "\\Empty", "", "\\Empty\\readme.txt", "4"},                               // onto its own name
        {ann, false, "\\Empty\\Private", "", "\\Empty\\readme.txt|\\Empty\\readme.txt", "4"},  // one name twice
        {ann, true, "\\Empty", "", "\\Projects\\Drafts\\draft1.txt", "7"},                     // bob holds it
        {bob, true, "\\Music", "", "\\\\ann\\Projects\\plan.txt", "2"},                        // moving out needs 7
        {ann, false, "\\\\bob\\Music", "", "\\Empty\\readme.txt", "2"},                        // writing needs 6
        {grace, false, "\\", "", "\\Team\\big.bin", "10"},                                     // beyond grace's 1 MiB
        {bob, false, "\\\\ann\\Projects\\Drafts", "", "\\\\ann\\Projects\\plan.txt", "0"},
        {ann, false, "\\Empty", "", "\\\\bob\\Music\\song.mp3", "0"},  // reading needs 3
    };
    for (const Row& row : rows) {
        const std::string r = copyMove(emu, row.sid, row.move, row.dest, row.folders, row.files);
        EXPECT_EQ(st(r), row.status) << (row.move ? "move " : "copy ") << row.folders << row.files << " -> "
                                     << row.dest;
        if (row.status == "7") {
            EXPECT_NE(value(r, "RETURN_STATUSDESCR").find("bob"), std::string::npos);
        }
    }
    EXPECT_TRUE(exists(emu, ann, "\\Projects\\Drafts\\plan.txt"));  // bob's copy, in ann's storage
    // The copy lies in ann's storage, but its creator is 1002, bob, who made it. The other way
    // round, a file copied out of a share belongs to the one who copied it.
    EXPECT_EQ(value(fileDetail(emu, ann, "\\Projects\\Drafts\\plan.txt"), "RETURN_CREATORID"), "1002");
    EXPECT_EQ(value(fileDetail(emu, ann, "\\Empty\\song.mp3"), "RETURN_CUSTOMERID"), "1001");
    EXPECT_TRUE(emu.violations().isEmpty()) << emu.violations().join('\n').toStdString();
}

TEST(FileOpPages, ProgressOfASlowOperationAndItsStop) {
    vlmtest::Emulator emu;
    const std::string ann = logon(emu, emu.normalUser());
    // Slows the operation down, so that there is time to see it half done and stop it. Without
    // this the copy could be over before the first poll.
    emu.setOperationPace(150);
    std::string result;
    // The copy runs in a thread because its request returns only when it has ended. result is
    // written there and may be read only after join().
    std::thread worker([&] { result = copyMove(emu, ann, false, "\\Empty", "\\Documents", "", "77"); });
    std::string seen;
    // The operation may not have begun yet, and an unknown id reads as zeros, so polling goes on
    // until some bytes are done. 200 rounds with 10 ms each bound the wait if that never happens.
    for (int i = 0; i < 200; ++i) {
        seen = progress(emu, ann, "77");
        if (value(seen, "RETURN_PROGRESSVALUE") != "0" && !value(seen, "RETURN_PROGRESSVALUE").empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The totals cover the whole tree from the start, whatever has been done so far. Of the 70042
    // bytes, 70000 are deep.bin.
    EXPECT_EQ(value(seen, "RETURN_PROGRESSTOTAL"), "70042");
    EXPECT_EQ(value(seen, "RETURN_TOTALFILES"), "4");
    EXPECT_EQ(value(seen, "RETURN_TOTALFOLDERS"), "3");
    EXPECT_FALSE(value(seen, "RETURN_OBJECTNOW").empty());
    EXPECT_EQ(st(progress(emu, ann, "77", true)), "0");
    worker.join();
    EXPECT_EQ(st(result), "6");
    // Stopped part way: the items done stay, the rest was not made.
    const auto partial = listing(listFolder(emu, ann, "\\Empty\\Documents"));
    ASSERT_FALSE(partial.empty());
    // Documents holds four files. Fewer in the copy show that the stop took effect before the end,
    // and the folder's presence that the finished part was not undone.
    EXPECT_LT(std::stoi(partial[0]["RETURN_SUBFILESCOUNT"]), 4);
    // A finished or unknown operation reads as zeros.
    for (const char* id : {"77", "12345678901234567890"}) {
        const std::string r = progress(emu, ann, id);
        EXPECT_EQ(st(r), "0");
        EXPECT_EQ(value(r, "RETURN_PROGRESSTOTAL"), "0");
        EXPECT_EQ(value(r, "RETURN_PROGRESSVALUE"), "0");
    }
    // A stop that comes before its operation stops it at once.
    emu.setOperationPace(0);
    // No operation with the id 88 is running yet. The stop is kept for it, and the deletion that
    // then comes with that id ends with status 6 before touching the file.
    EXPECT_EQ(st(progress(emu, ann, "88", true)), "0");
    EXPECT_EQ(st(deleteIds(emu, ann, "", idOf(emu, ann, "\\hidden.txt"), true, "88")), "6");
    EXPECT_TRUE(exists(emu, ann, "\\hidden.txt"));
    EXPECT_TRUE(emu.violations().isEmpty()) << emu.violations().join('\n').toStdString();
}

TEST(FileOpPages, VersionsAreListedServedByTheirArchivePathsAndRolledBack) {
    // The extra page gives the test the bytes behind a path, which the listing of versions does
    // not show.
    vlmtest::Emulator emu(vlmtest::Emulator::defaultSeedFile(), registerBytesPage);
    const std::string ann = logon(emu, emu.normalUser());
    const std::string bob = logon(emu, emu.secondUser());
    const std::string grace = logon(emu, emu.user("groupadmin"));
    const auto versions = [&](const std::string& sid, const std::string& path) {
        return call(emu, "/api/file/GetArchiveFiles.aspx", sid, {{"sesID", sid}, {"filePath", path}});
    };
    const std::string v = versions(ann, "\\Projects\\plan.txt");
    ASSERT_EQ(st(v), "0");
    // Newest first: the file as it is, then its kept bytes.
    EXPECT_EQ(values(v, "RETURN_VERSIONID"), (std::vector<std::string>{"3", "2", "1"}));
    EXPECT_EQ(values(v, "RETURN_MODIFYUSER"), (std::vector<std::string>{"ann", "bob", "ann"}));
    // The sizes are the lengths of the three texts read below: "the plan" has 8 bytes, the second
    // draft 22 and the first draft 21.
    EXPECT_EQ(values(v, "RETURN_FILESIZE"), (std::vector<std::string>{"8", "22", "21"}));
    EXPECT_EQ(values(v, "RETURN_FILENAME"), (std::vector<std::string>{"plan.txt", "plan.txt", "plan.txt"}));
    EXPECT_EQ(values(v, "RETURN_MODIFYTIME")[2], "01/02/2020 09:00:00");
    // Both lists are kept for the rest of the test: 0 is the present file, 1 the second draft, 2
    // the first draft.
    const std::vector<std::string> paths = values(v, "RETURN_FILEPATH");
    const std::vector<std::string> ids = values(v, "RETURN_FILEID");
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(paths[0], "\\Projects\\plan.txt");
    // The newest entry has the id of the file itself, not one of its own. Rolling back to it
    // therefore means rolling back to the present state.
    EXPECT_EQ(ids[0], idOf(emu, ann, "\\Projects\\plan.txt"));
    EXPECT_EQ(paths[1].rfind("\\.velmora-archive\\", 0), 0u) << paths[1];
    EXPECT_EQ(bytesAt(emu, ann, paths[0]), "the plan");
    EXPECT_EQ(bytesAt(emu, ann, paths[1]), "the plan, second draft");
    EXPECT_EQ(bytesAt(emu, ann, paths[2]), "the plan, first draft");
    // A version's details, as a download asks for them first.
    const std::string detail = fileDetail(emu, ann, paths[1]);
    EXPECT_EQ(st(detail), "0");
    EXPECT_EQ(value(detail, "RETURN_FILESIZE"), "22");
    EXPECT_EQ(value(detail, "RETURN_FILEPATH"), paths[1]);
    // The archive folder is no folder of the storage.
    EXPECT_EQ(st(listFolder(emu, ann, "\\.velmora-archive")), "5");

    // Through the share: bob sees and reads them too, the file by its path
    // in the share; grace, outside it, does not.
    const std::vector<std::string> shared = values(versions(bob, "\\\\ann\\Projects\\plan.txt"), "RETURN_FILEPATH");
    // Only the first path takes the form of the share. The archive paths are the same for both
    // users, so who may read them is decided by the right to the file they belong to.
    EXPECT_EQ(shared, (std::vector<std::string>{"\\\\ann\\Projects\\plan.txt", paths[1], paths[2]}));
    EXPECT_EQ(bytesAt(emu, bob, paths[2]), "the plan, first draft");
    EXPECT_EQ(bytesAt(emu, grace, paths[2]), "<2>");
    EXPECT_EQ(st(versions(ann, "\\Nope.txt")), "2");
    // A file without kept bytes has the one version it is.
    EXPECT_EQ(values(versions(ann, "\\readme.txt"), "RETURN_VERSIONID"), (std::vector<std::string>{"1"}));

    // Back to version 1: its bytes become the file's, the present bytes the
    // newest kept version; back to the newest (the file itself) changes nothing.
    const auto rollBack = [&](const std::string& id) {
        return call(emu, "/api/file/RollBack.aspx", ann,
                    {{"sesID", ann}, {"filePath", "\\Projects\\plan.txt"}, {"verFileID", id}});
    };
    // An id that belongs to no version is refused like a missing file.
    EXPECT_EQ(st(rollBack("12345")), "2");
    // ids[0] is the file itself. If this were carried out like any other rollback, it would add a
    // fourth version with the same bytes.
    ASSERT_EQ(st(rollBack(ids[0])), "0");
    EXPECT_EQ(values(versions(ann, "\\Projects\\plan.txt"), "RETURN_VERSIONID").size(), 3u);
    EXPECT_EQ(bytesAt(emu, ann, "\\Projects\\plan.txt"), "the plan");
    // Before this the versions are 3 "the plan", 2 second draft, 1 first draft. Afterwards 4 is
    // the first draft and 3 the kept "the plan"; 2 and 1 stay, so a rollback loses nothing.
    ASSERT_EQ(st(rollBack(ids[2])), "0");
    EXPECT_EQ(bytesAt(emu, ann, "\\Projects\\plan.txt"), "the plan, first draft");
    EXPECT_EQ(value(fileDetail(emu, ann, "\\Projects\\plan.txt"), "RETURN_FILESIZE"), "21");
    const std::string after = versions(ann, "\\Projects\\plan.txt");
    EXPECT_EQ(values(after, "RETURN_VERSIONID"), (std::vector<std::string>{"4", "3", "2", "1"}));
    // The kept version names the user who wrote those bytes, which is ann for "the plan".
    EXPECT_EQ(values(after, "RETURN_MODIFYUSER")[1], "ann");
    EXPECT_EQ(bytesAt(emu, ann, values(after, "RETURN_FILEPATH")[0]), "the plan, first draft");
    EXPECT_EQ(bytesAt(emu, ann, values(after, "RETURN_FILEPATH")[1]), "the plan");
    // A version of another file, and a file another user holds, are refused.
    EXPECT_EQ(st(call(emu, "/api/file/RollBack.aspx", ann,
                      {{"sesID", ann}, {"filePath", "\\readme.txt"}, {"verFileID", ids[1]}})),
              "2");
    // The last argument names whose storage the path is in, as the holder bob is not the owner.
    // Even the owner may then not roll the file back, and gets status 9.
    ASSERT_TRUE(emu.lockFile("bob", "/Projects/plan.txt", "ann"));
    EXPECT_EQ(st(rollBack(ids[1])), "9");
    EXPECT_TRUE(emu.violations().isEmpty()) << emu.violations().join('\n').toStdString();
}

// Version ids are unsigned 64-bit numbers: from the control on, versions take
// ids above 2^63, which list in the order they were made (newest first),
// serve their bytes and roll back by that id; a reset gives the catalogue's
// own ids again.
TEST(FileOpPages, VersionIdsAboveTheSignedRangeKeepTheirOrderAndRollBack) {
    vlmtest::Emulator emu(vlmtest::Emulator::defaultSeedFile(), registerBytesPage);
    // Not const: the reset below ends the session, and the lambdas, which capture by reference,
    // then go on with the new id.
    std::string ann = logon(emu, emu.normalUser());
    const std::string plan = "\\Projects\\plan.txt";
    const auto versions = [&] {
        return call(emu, "/api/file/GetArchiveFiles.aspx", ann, {{"sesID", ann}, {"filePath", plan}});
    };
    const auto rollBack = [&](const std::string& id) {
        return st(call(emu, "/api/file/RollBack.aspx", ann, {{"sesID", ann}, {"filePath", plan}, {"verFileID", id}}));
    };
    const std::vector<std::string> seeded = values(versions(), "RETURN_FILEID");
    ASSERT_EQ(seeded.size(), 3u);

    httplib::Client control("127.0.0.1", emu.port());
    // Returns the HTTP status, or 0 if there was no answer, so a refused number can be told from a
    // dead connection.
    const auto nextId = [&](const std::string& id) {
        const auto res =
            control.Post(("/__emulator/versions?nextId=" + id).c_str(), "", "application/x-www-form-urlencoded");
        return res ? res->status : 0;
    };
    // A negative number is refused with 400. Taken as an unsigned number it would turn into the
    // largest id there is.
    EXPECT_EQ(nextId("-1"), 400);
    ASSERT_EQ(nextId("9223372036854775813"), 200);    // 2^63 + 5
    // seeded[2] is the first draft. The file now holds it, and "the plan" is kept under the first
    // id from the control.
    ASSERT_EQ(rollBack(seeded[2]), "0");              // "the plan" kept as 2^63 + 5
    ASSERT_EQ(rollBack("9223372036854775813"), "0");  // back to it: the first draft kept as 2^63 + 6
    const std::string after = versions();
    EXPECT_EQ(values(after, "RETURN_VERSIONID"), (std::vector<std::string>{"5", "4", "3", "2", "1"}));
    const std::vector<std::string> ids = values(after, "RETURN_FILEID");
    ASSERT_EQ(ids.size(), 5u);
    // Read as signed numbers these ids would be negative and sort behind the seeded ones. The list
    // must have 2^63 + 6 first, then 2^63 + 5, then the two seeded versions.
    EXPECT_EQ(ids[1], "9223372036854775814");
    EXPECT_EQ(ids[2], "9223372036854775813");
    EXPECT_EQ(ids[3], seeded[1]);
    EXPECT_EQ(ids[4], seeded[2]);
    const std::vector<std::string> paths = values(after, "RETURN_FILEPATH");
    // Index 0 and index 2 have the same bytes: the file was rolled back to that version, and the
    // version itself stays in the list.
    EXPECT_EQ(bytesAt(emu, ann, paths[0]), "the plan");
    EXPECT_EQ(bytesAt(emu, ann, paths[1]), "the plan, first draft");
    EXPECT_EQ(bytesAt(emu, ann, paths[2]), "the plan");

    // A reset turns the control off: a version made then takes the
    // catalogue's own next id.
    emu.reset();
    ann = logon(emu, emu.normalUser());
    // The seeded ids are listed anew after the reset. Entry 2 is again the first draft, and
    // rolling back to it makes one new kept version, which then stands at index 1.
    ASSERT_EQ(rollBack(values(versions(), "RETURN_FILEID")[2]), "0");
    const std::string kept = values(versions(), "RETURN_FILEID")[1];
    // 9223372036854775808 is 2^63, so the new id has to be back in the signed range.
    EXPECT_LT(std::stoull(kept), 9223372036854775808ULL) << kept;
    EXPECT_TRUE(emu.violations().isEmpty()) << emu.violations().join('\n').toStdString();
}

TEST(FileOpPages, RestoreReturnsItemsToTheirFolderAndEmptyFolderEmptiesTheBin) {
    vlmtest::Emulator emu;
    const std::string ann = logon(emu, emu.normalUser());
    // The ids stay the same in the bin and after the return, so they are taken here and used for
    // the restore and for the checks after it.
    const std::string readme = idOf(emu, ann, "\\readme.txt");
    const std::string notes = idOf(emu, ann, "\\Documents\\Notes");
    const std::string report = idOf(emu, ann, "\\Documents\\Report.txt");
    ASSERT_EQ(st(deleteIds(emu, ann, notes, readme + "," + report, true)), "0");
    const auto restore = [&](const std::string& folders, const std::string& files, bool overwrite) {
        std::vector<std::pair<std::string, std::string>> f{{"sesID", ann}};
        // A list without entries is left out of the form altogether instead of being sent empty.
        if (!folders.empty()) f.push_back({"folderIDs", folders});
        if (!files.empty()) f.push_back({"fileIDs", files});
        f.push_back({"overWrite", overwrite ? "true" : "false"});
        return call(emu, "/api/file/RestoreFileFolder.aspx", ann, f);
    };
    // Something new took readme.txt's name: refused unless overwriting, and then it goes to the bin.
    const std::string nf = call(emu, "/api/file/NewEditFolder.aspx", ann,
                                {{"sesID", ann},
                                 {"folderPath", "\\readme.txt"},
                                 {"folderDescr", ""},
                                 {"folderCaption", ""},
                                 {"newFolderName", ""},
                                 {"checkMaxSubItems", "true"},
                                 {"checkMaxSubItem", "false"}});
    ASSERT_EQ(st(nf), "0");
    EXPECT_EQ(st(restore("", readme, false)), "11");
    EXPECT_EQ(st(restore("", idOf(emu, ann, "\\Documents\\Q_-ColN what_-QstN.txt"), false)), "2");  // not in the bin
    // Folder and file come back in one call. Nothing is in the way of Notes; for readme.txt the
    // new folder has to go first.
    ASSERT_EQ(st(restore(notes, readme, true)), "0");
    EXPECT_EQ(idOf(emu, ann, "\\readme.txt"), readme);
    EXPECT_EQ(idOf(emu, ann, "\\Documents\\Notes"), notes);
    EXPECT_EQ(value(fileDetail(emu, ann, "\\Documents\\Notes\\Deep\\deep.bin"), "RETURN_FILESIZE"), "70000");
    // Documents holds four files in the seed. Report.txt is still in the bin, so three are
    // counted.
    EXPECT_EQ(listing(listFolder(emu, ann, "\\Documents"))[0]["RETURN_SUBFILESCOUNT"], "3");
    // The number is 2 because the name readme.txt has been in the bin before, for the file deleted
    // at the start.
    EXPECT_TRUE(exists(emu, ann, "\\Recycle Bin\\readme.txt_DeletedItem2"));  // the folder that was in the way

    // The original folder is gone for good: the item comes back to the storage's root.
    ASSERT_EQ(st(deleteIds(emu, ann, idOf(emu, ann, "\\Documents"), "", false)), "0");
    ASSERT_EQ(st(restore("", report, false)), "0");
    EXPECT_EQ(idOf(emu, ann, "\\Report.txt"), report);

    // Emptying: refused while another user holds a file inside, then everything goes.
    EXPECT_EQ(st(call(emu, "/api/file/EmptyFolder.aspx", ann,
                      {{"sesID", ann}, {"folderpath", "\\Projects"}, {"progressID", "5"}})),
              "80");
    ASSERT_EQ(st(call(emu, "/api/file/EmptyFolder.aspx", ann,
                      {{"sesID", ann}, {"folderpath", "\\Recycle Bin"}, {"progressID", "6"}})),
              "0");
    const auto bin = listing(listFolder(emu, ann, "\\Recycle Bin"));
    // The one row left is the bin itself. Emptying removes the content and keeps the folder.
    ASSERT_EQ(bin.size(), 1u);
    EXPECT_EQ(bin[0]["RETURN_SUBFILESCOUNT"], "0");
    EXPECT_TRUE(emu.violations().isEmpty()) << emu.violations().join('\n').toStdString();
}
