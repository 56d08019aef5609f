// Listings, folder creation, renaming, details and deletion over HTTP.
#include <Service.h>
#include <TransferFiles.h>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>

#include "ServiceTestSupport.h"

using namespace svctest;

namespace {

// Matches the path exactly, case included, and returns null when nothing matches. The pointer
// leads into the caller's vector, so it lasts only until that vector is reassigned or destroyed.
const Listed* find(const std::vector<Listed>& items, const std::string& path) {
    for (const Listed& i : items)
        if (i["RETURN_OBJPATH"] == path) return &i;
    return nullptr;
}

// With newName empty the request makes the folder at path; with a name it renames the folder
// already there. The checkLimit flag feeds checkMaxSubItem only; the similarly spelled
// checkMaxSubItems is sent as true either way.
std::string newFolder(const vlmtest::Emulator& emu, const std::string& sid, const std::string& path,
                      const std::string& newName = "", bool checkLimit = false) {
    return post(emu, "/api/file/NewEditFolder.aspx",
                "sesID=" + sid + "&folderPath=" + enc(path) +
                    "&folderDescr=d&folderCaption=c&newFolderName=" + enc(newName) +
                    "&checkMaxSubItems=true&srcID=0&refID=0&checkMaxSubItem=" + (checkLimit ? "true" : "false"),
                sid)
        .body;
}

std::string detailByPath(const vlmtest::Emulator& emu, const std::string& sid, const std::string& path) {
    return post(emu, "/api/file/GetFolderDetail.aspx", "sesID=" + sid + "&srcID=0&refID=0&folderPath=" + enc(path), sid)
        .body;
}

// Takes object ids, not paths, which is why nothing here goes through enc. Either list may be
// empty, so one call can delete a folder, a file or both.
std::string deletePaths(const vlmtest::Emulator& emu, const std::string& sid, const std::string& folders,
                        const std::string& files, bool toTrash) {
    return post(emu, "/api/file/DeletePaths.aspx",
                "sesID=" + sid + "&folderID=" + folders + "&fileID=" + files +
                    "&share=false&shareID=0&newReturn=1&srcID=0&refID=0&moveTotrashFolder=" +
                    (toTrash ? "true" : "false"),
                sid)
        .body;
}

}  // namespace

// The expected numbers come from the data a fresh emulator starts with, so a change to that data
// has to be matched here.
TEST(FolderPages, ListingGivesTheFolderFirstAndTotalsAtEveryDepth) {
    vlmtest::Emulator emu;
    const std::string sid = logon(emu, emu.normalUser());
    const std::string r = listFolder(emu, sid, "\\");
    ASSERT_EQ(value(r, "RETURN_STATUS"), "0");
    const auto items = listing(r);
    ASSERT_EQ(items.size(), 10u);  // the root and its 9 items
    EXPECT_EQ(items[0]["RETURN_OBJPATH"], "\\");
    EXPECT_EQ(items[0]["RETURN_OBJTYPE"], "0");
    // Counts take in the whole tree below, not just direct children: the root has 9 items, yet 12
    // files and 8 folders make 20.
    EXPECT_EQ(items[0]["RETURN_SUBFILESCOUNT"], "12");
    EXPECT_EQ(items[0]["RETURN_SUBFOLDERSCOUNT"], "8");
    // Sizes add up the same way: 70042 of these bytes belong to Documents, which leaves 110 for
    // the rest, 20 of them readme.txt.
    EXPECT_EQ(items[0]["RETURN_OBJSIZE"], "70152");

    const Listed* docs = find(items, "\\Documents");
    // Stops the test here if the folder is absent, since find would then give null and the lines
    // below dereference it.
    ASSERT_TRUE(docs);
    EXPECT_EQ((*docs)["RETURN_SUBFILESCOUNT"], "4");
    EXPECT_EQ((*docs)["RETURN_SUBFOLDERSCOUNT"], "2");
    EXPECT_EQ((*docs)["RETURN_OBJSIZE"], "70042");
    EXPECT_EQ((*docs)["RETURN_MODIFYTIME"], "03/01/2014 10:20:30");
    EXPECT_EQ((*docs)["RETURN_PERMISSIONID"], "7");
    EXPECT_EQ((*docs)["RETURN_SHAREID"], "0");
    EXPECT_EQ((*docs)["RETURN_CREATEID"], "1001");
    EXPECT_GT(std::stoull((*docs)["RETURN_OBJID"]), 4294967295ULL);  // ids use 64 bits

    // Hidden items are listed, marked "N".
    ASSERT_TRUE(find(items, "\\Private"));
    EXPECT_EQ((*find(items, "\\Private"))["RETURN_OBJSTATUS"], "N");
    EXPECT_EQ((*find(items, "\\hidden.txt"))["RETURN_OBJSTATUS"], "N");
    EXPECT_EQ((*find(items, "\\readme.txt"))["RETURN_OBJSTATUS"], "Y");
    EXPECT_EQ((*find(items, "\\readme.txt"))["RETURN_OBJTYPE"], "1");
    EXPECT_EQ((*find(items, "\\readme.txt"))["RETURN_OBJSIZE"], "20");

    // An empty folder: its own record, with both counts 0.
    const auto empty = listing(listFolder(emu, sid, "\\Empty"));
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0]["RETURN_OBJNAME"], "Empty");
    EXPECT_EQ(empty[0]["RETURN_SUBFILESCOUNT"], "0");
    EXPECT_EQ(empty[0]["RETURN_SUBFOLDERSCOUNT"], "0");

    // Names are kept in token form; paths are found without regard to case.
    const auto inner = listing(listFolder(emu, sid, "\\documents"));
    ASSERT_TRUE(find(inner, "\\Documents\\Q_-ColN what_-QstN.txt"));
    EXPECT_EQ(inner[0]["RETURN_OBJPATH"], "\\Documents");
    // Together with Notes itself, this one subfolder makes up the 2 that Documents reports in the
    // root listing.
    EXPECT_EQ((*find(inner, "\\Documents\\Notes"))["RETURN_SUBFOLDERSCOUNT"], "1");

    // Missing folders and files answer 5.
    EXPECT_EQ(value(listFolder(emu, sid, "\\Nope"), "RETURN_STATUS"), "5");
    // A path that names an existing file is answered like a missing one, because the page lists
    // folders only.
    EXPECT_EQ(value(listFolder(emu, sid, "\\readme.txt"), "RETURN_STATUS"), "5");
}

// Decodes the reply with Python's own libraries, so the format is checked by something independent
// of the code that packed it. The plain listing fetched first is the text that both formats must
// give back.
TEST(FolderPages, CompressedListingDecodesWithPythonBase64AndZlib) {
    vlmtest::Emulator emu;
    const std::string sid = logon(emu, emu.normalUser());
    const std::string plain = listFolder(emu, sid, "\\Documents");
    for (bool gzip : {false, true}) {
        emu.useGzip(gzip);
        const std::string packed = listFolder(emu, sid, "\\Documents", true);
        // Base64 has no angle brackets, so finding the tag would mean that the reply came back as
        // plain text.
        ASSERT_EQ(packed.find("<P>"), std::string::npos);
        vlmtest::TestHome home;
        QFile f(home.path() + QStringLiteral("/reply.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(packed.data(), static_cast<qint64>(packed.size()));
        // Closing writes out what is still buffered; Python opens the same file by name and must
        // see all of it.
        f.close();
        QByteArray out;
        // The two formats differ in framing. A gzip reply is the bare gzip stream, and 31 (15 +
        // 16) tells zlib to expect a gzip header. The other form puts the unpacked length in four
        // big-endian bytes before a zlib stream, so the script checks that length and then skips
        // it. With validate=True, a character outside the base64 alphabet is an error instead of
        // being dropped.
        const QString script =
            gzip ? QStringLiteral(
                       "import base64,zlib,sys;d=base64.b64decode(open(sys.argv[1]).read(),validate=True);"
                       "sys.stdout.buffer.write(zlib.decompress(d,31))")
                 : QStringLiteral(
                       "import base64,zlib,sys;d=base64.b64decode(open(sys.argv[1]).read(),validate=True);"
                       "assert int.from_bytes(d[:4],'big')==len(zlib.decompress(d[4:]));"
                       "sys.stdout.buffer.write(zlib.decompress(d[4:]))");
        // The script uses only single quotes inside, so it can stand between double quotes on the
        // command line. A failed assert or decode makes Python exit with a nonzero status, which
        // fails the test here.
        ASSERT_EQ(vlmtest::runCommand(QStringLiteral("python3 -c \"%1\" '%2'").arg(script, f.fileName()), &out), 0);
        EXPECT_EQ(out.toStdString(), plain);
    }
    // Pages that did not ask stay plain unless every reply is compressed.
    emu.compressAllReplies(true);
    EXPECT_EQ(post(emu, "/api/Redirect.aspx", "").body.find("<P>"), std::string::npos);
}

TEST(FolderPages, SharesAppearUnderTheShareRoot) {
    vlmtest::Emulator emu;
    const std::string bob = logon(emu, emu.secondUser());
    // The escaped literal is two backslashes, the root under which shares are grouped by owner. As
    // in other listings, record 0 is the folder asked for, so the entries start at index 1.
    auto root = listing(listFolder(emu, bob, "\\\\"));
    ASSERT_EQ(root.size(), 2u);
    EXPECT_EQ(root[1]["RETURN_OBJPATH"], "\\\\ann");
    EXPECT_NE(root[1]["RETURN_SUBFOLDERSCOUNT"], "0");  // else the client would never open it

    auto owner = listing(listFolder(emu, bob, "\\\\ann"));
    ASSERT_EQ(owner.size(), 2u);
    EXPECT_EQ(owner[1]["RETURN_OBJPATH"], "\\\\ann\\Projects");
    // A shared folder carries a nonzero share id, whereas a user's own folder, such as Documents
    // in the first test, reports 0.
    EXPECT_NE(owner[1]["RETURN_SHAREID"], "0");
    EXPECT_EQ(owner[1]["RETURN_PERMISSIONID"], "6.5");

    auto inside = listing(listFolder(emu, bob, "\\\\ann\\Projects\\Drafts"));
    ASSERT_EQ(inside.size(), 2u);
    EXPECT_EQ(inside[1]["RETURN_OBJPATH"], "\\\\ann\\Projects\\Drafts\\draft1.txt");
    // Items deeper in the share report the id of the share they are reached through, not one of
    // their own.
    EXPECT_EQ(inside[1]["RETURN_SHAREID"], owner[1]["RETURN_SHAREID"]);

    // Nothing of ann's outside the share, and the group share only for the group.
    EXPECT_EQ(value(listFolder(emu, bob, "\\\\ann\\Documents"), "RETURN_STATUS"), "5");
    EXPECT_EQ(value(listFolder(emu, bob, "\\\\grace"), "RETURN_STATUS"), "5");
    const std::string sam = logon(emu, emu.subUser());
    EXPECT_EQ(listing(listFolder(emu, sam, "\\\\grace"))[1]["RETURN_OBJPATH"], "\\\\grace\\Team");
}

// Follows one folder through creation, a repeated request, lookup and renaming. Its id is kept
// from the first reply and must stay the same throughout.
TEST(FolderPages, NewEditFolderMakesRenamesAndRefuses) {
    vlmtest::Emulator emu;
    const std::string sid = logon(emu, emu.normalUser());
    std::string r = newFolder(emu, sid, "\\New\\Deep\\Er");  // parents are made too
    ASSERT_EQ(value(r, "RETURN_STATUS"), "0");
    const std::string id = value(r, "RETURN_FOLDERID");
    EXPECT_EQ(value(newFolder(emu, sid, "\\new\\deep\\ER"), "RETURN_FOLDERID"), id);  // exists: same id
    // The two are Deep and Er, counted at both levels. A second Er made by the request in other
    // letter case would have raised this to 3.
    EXPECT_EQ(listing(listFolder(emu, sid, "\\New"))[0]["RETURN_SUBFOLDERSCOUNT"], "2");

    const std::string d = detailByPath(emu, sid, "\\New\\Deep\\Er");
    EXPECT_EQ(value(d, "RETURN_STATUS"), "0");
    EXPECT_EQ(value(d, "RETURN_FOLDERID"), id);
    EXPECT_EQ(value(d, "RETURN_FOLDERPATH"), "\\New\\Deep\\Er");
    EXPECT_EQ(value(d, "RETURN_FOLDERDESCR"), "d");
    EXPECT_EQ(value(d, "RETURN_CUSTOMERID"), "1001");
    const std::string byId =
        post(emu, "/api/file/GetFolderDetail.aspx", "sesID=" + sid + "&srcID=0&refID=0&folderID=" + id, sid).body;
    EXPECT_EQ(value(byId, "RETURN_FOLDERPATH"), "\\New\\Deep\\Er");

    // The new name replaces only the last part of the path; the parent stays, and so does the id,
    // as the next lookup shows.
    EXPECT_EQ(value(newFolder(emu, sid, "\\New\\Deep\\Er", "Renamed"), "RETURN_STATUS"), "0");
    EXPECT_EQ(value(detailByPath(emu, sid, "\\New\\Deep\\Renamed"), "RETURN_FOLDERID"), id);
    // The only folder with this name, when case is ignored, is the one being renamed, and that
    // must not count as a clash.
    EXPECT_EQ(value(newFolder(emu, sid, "\\New\\Deep\\Renamed", "renamed"), "RETURN_STATUS"), "0");  // case only
    // Status 11 means the name is already taken, here by another folder and two lines below by a
    // file at the path asked for.
    EXPECT_EQ(value(newFolder(emu, sid, "\\Documents", "Projects"), "RETURN_STATUS"), "11");
    EXPECT_EQ(value(newFolder(emu, sid, "\\Missing", "X"), "RETURN_STATUS"), "2");
    EXPECT_EQ(value(newFolder(emu, sid, "\\readme.txt"), "RETURN_STATUS"), "11");
    // The last part holds a raw colon and the request is refused with 2, the same status that a
    // missing folder gets.
    EXPECT_EQ(value(newFolder(emu, sid, "\\a_-ColNb\\bad:name"), "RETURN_STATUS"), "2");
    EXPECT_EQ(value(detailByPath(emu, sid, "\\Missing"), "RETURN_STATUS"), "2");

    // The sub-user may hold 3 items per folder when the client asks for the check.
    const std::string sam = logon(emu, emu.subUser());
    // Each request is checked against what the folder holds beforehand: 0, 1 and 2 items leave
    // room under a limit of 3, and the fourth request below finds it full.
    for (const char* n : {"\\Inbox\\1", "\\Inbox\\2", "\\Inbox\\3"})
        EXPECT_EQ(value(newFolder(emu, sam, n, "", true), "RETURN_STATUS"), "0");
    const std::string refused = newFolder(emu, sam, "\\Inbox\\4", "", true);
    EXPECT_EQ(value(refused, "RETURN_STATUS"), "12");
    EXPECT_EQ(value(refused, "RETURN_MAXSUBITEMSCOUNT"), "3");  // the limit the refusal met
    // The same path that was just refused is accepted once the flag is false, so the limit applies
    // only to requests that ask for it.
    EXPECT_EQ(value(newFolder(emu, sam, "\\Inbox\\4", "", false), "RETURN_STATUS"), "0");

    // Another user's folder id is not found.
    const std::string bob = logon(emu, emu.secondUser());
    EXPECT_EQ(value(post(emu, "/api/file/GetFolderDetail.aspx", "sesID=" + bob + "&folderID=" + id, bob).body,
                    "RETURN_STATUS"),
              "2");
}

TEST(FolderPages, DeletePathsUsesTheRecycleBinAndChecksOwnership) {
    vlmtest::Emulator emu;
    const std::string sid = logon(emu, emu.normalUser());
    auto items = listing(listFolder(emu, sid, "\\Documents"));
    // The ids are copied into strings because items is assigned again further down, which would
    // leave pointers from find dangling.
    const std::string notes = find(items, "\\Documents\\Notes")->v.at("RETURN_OBJID");
    const std::string report = find(items, "\\Documents\\Report.txt")->v.at("RETURN_OBJID");

    // Someone else's ids are refused and nothing is deleted.
    const std::string bob = logon(emu, emu.secondUser());
    // An id that exists but belongs to someone else gives 4, while an id that is not found gives
    // 2, as the next line shows.
    EXPECT_EQ(value(deletePaths(emu, bob, notes, "", true), "RETURN_STATUS"), "4");
    EXPECT_EQ(value(deletePaths(emu, sid, "", "99", true), "RETURN_STATUS"), "2");
    EXPECT_EQ(value(deletePaths(emu, sid, report, "", true), "RETURN_STATUS"), "2");  // a file id as folder id
    // Still the folder itself, Notes and two files, so none of the three refused requests removed
    // anything.
    EXPECT_EQ(listing(listFolder(emu, sid, "\\Documents")).size(), 4u);

    ASSERT_EQ(value(deletePaths(emu, sid, notes, report, true), "RETURN_STATUS"), "0");
    items = listing(listFolder(emu, sid, "\\Documents"));
    ASSERT_EQ(items.size(), 2u);
    // Documents had 4 files in its tree. Report.txt and the 2 inside Notes are gone, which leaves
    // 1.
    EXPECT_EQ(items[0]["RETURN_SUBFILESCOUNT"], "1");
    auto bin = listing(listFolder(emu, sid, "\\Recycle Bin"));
    ASSERT_EQ(bin.size(), 3u);
    // The suffix goes at the very end of the name, after a file's extension too, as the check on
    // Report.txt shows.
    ASSERT_TRUE(find(bin, "\\Recycle Bin\\Notes_DeletedItem1"));
    EXPECT_EQ((*find(bin, "\\Recycle Bin\\Notes_DeletedItem1"))["RETURN_SUBFILESCOUNT"], "2");
    ASSERT_TRUE(find(bin, "\\Recycle Bin\\Report.txt_DeletedItem1"));

    // Deleting from the bin is for good, contents included.
    const std::string content = emu.dataDir().toStdString() + "/files/" + report;
    EXPECT_TRUE(QFile::exists(QString::fromStdString(content)));
    // The request still asks for the bin, but an item that is already in it is removed along with
    // its content.
    ASSERT_EQ(value(deletePaths(emu, sid, "", report, true), "RETURN_STATUS"), "0");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(content)));
    EXPECT_EQ(listing(listFolder(emu, sid, "\\Recycle Bin")).size(), 2u);

    // Without the bin, items go at once.
    const std::string readme = find(listing(listFolder(emu, sid, "\\")), "\\readme.txt")->v.at("RETURN_OBJID");
    ASSERT_EQ(value(deletePaths(emu, sid, "", readme, false), "RETURN_STATUS"), "0");
    EXPECT_FALSE(find(listing(listFolder(emu, sid, "\\")), "\\readme.txt"));
    // The bin still holds just its own record and Notes, so readme.txt did not pass through it.
    EXPECT_EQ(listing(listFolder(emu, sid, "\\Recycle Bin")).size(), 2u);
}

TEST(FolderPages, ListingSendsTheFolderWholeUpToTheCountAsked) {
    vlmtest::Emulator emu;
    const std::string sid = logon(emu, emu.normalUser());
    const auto list = [&](const std::string& path, const std::string& fetchNumber) {
        return listing(post(emu, "/api/file/GetFolderFileList.aspx",
                            "sesID=" + sid + "&parentPath=" + enc(path) + "&recursive=1&fetchMethod=2&fetchNumber=" +
                                fetchNumber + "&newReturn=1&srcID=0&refID=0",
                            sid)
                           .body);
    };
    // The folder's own record, then at most fetchNumber items; the root holds 9.
    struct Row {
        std::string path, fetchNumber;
        std::size_t records;
    } rows[] = {{"\\", "3", 4}, {"\\", "9", 10}, {"\\", "3000", 10}, {"\\", "0", 10}, {"\\\\", "1", 2}};
    for (const Row& row : rows) EXPECT_EQ(list(row.path, row.fetchNumber).size(), row.records) << row.fetchNumber;
    // A shortened listing has to be the start of the full one, so the first item must be the same
    // under both limits.
    EXPECT_EQ(list("\\", "3")[1]["RETURN_OBJPATH"], list("\\", "9")[1]["RETURN_OBJPATH"]);  // the same order

    // A share's folder is named as the share in the // view, in its details too.
    const std::string d = post(emu, "/api/file/GetFolderDetail.aspx",
                               "sesID=" + sid + "&folderPath=" + enc("\\\\tom\\Work Files") + "&srcID=0&refID=0", sid)
                              .body;
    EXPECT_EQ(value(d, "RETURN_FOLDERNAME"), "Work Files");
    EXPECT_EQ(value(d, "RETURN_FOLDERPATH"), "\\\\tom\\Work Files");
    // The details name the owner of the shared folder, not the user asking, whose own folders
    // report 1001.
    EXPECT_EQ(value(d, "RETURN_CUSTOMERID"), "1003");
}

// A folder's item found by name, a file placed in a folder and the item
// limit's check of a new folder take the same work (the store's statement
// steps) in a folder of 5,000 items as in a small one: each read every item
// of the folder. The large folder's listing carries every item, in the
// order of their names without case.
TEST(FolderPages, AFoldersItemIsReachedWithTheSameWorkWhateverTheFolderHolds) {
    vlmtest::Emulator emu;
    velmora::Store& store = emu.service().store();
    const std::uint64_t ann = store.userByName("ann")->id;
    constexpr int kBig = 5000;
    // Writes items straight into the store, since filling the large folder through HTTP requests
    // would take thousands of them. Returns the id of the new item.
    const auto add = [&](std::uint64_t parent, const std::string& name, bool folder) {
        velmora::Item it;
        it.owner = it.creator = ann;
        it.parent = parent;
        it.name = name;
        it.folder = folder;
        it.size = folder ? 0 : 10;
        it.mtime = it.ctime = 1600000000;
        return *store.addItem(it);
    };
    // Names of both letter cases, numbered: their order without case is the numbers'.
    const auto nameOf = [](int i) {
        char name[16];
        std::snprintf(name, sizeof name, "%s%05d", i % 2 ? "F" : "f", i);
        return std::string(name);
    };
    std::uint64_t small = 0, big = 0;
    {
        auto lock = store.lock();
        // Declared after the lock, so it is destroyed first and the group ends while the lock is
        // still held.
        velmora::Store::Group group(store);
        small = add(store.root(ann).id, "Small", true);
        big = add(store.root(ann).id, "Big", true);
        // 300 items put the small folder above the limit of 250 as well, so that the later
        // requests for a new folder are refused in both.
        for (int i = 0; i < 300; ++i) add(small, nameOf(i), false);
        for (int i = 0; i < kBig; ++i) add(big, nameOf(i), false);
    }
    // Returns how far the store's step counter moved during the call. Counting steps instead of
    // time keeps the comparison independent of the machine's speed.
    const auto work = [&store](const std::function<void()>& call) {
        const std::int64_t before = store.steps();
        call();
        return store.steps() - before;
    };
    // The first three names exist in both folders, f00299 being the last numbered one in the small
    // folder; the fourth is in neither, so a failed search is measured too.
    for (const std::string name : {"f00000", "F00007", "f00299", "missing"}) {
        SCOPED_TRACE(name);
        std::optional<velmora::Item> inSmall, inBig;
        EXPECT_EQ(work([&] { inSmall = store.child(small, name); }), work([&] { inBig = store.child(big, name); }));
        EXPECT_EQ(inSmall.has_value(), inBig.has_value());
        // Also keeps std::stoi away from the name "missing", whose remainder has no digits and
        // would make it throw.
        if (inBig) {
            EXPECT_EQ(inBig->name, nameOf(std::stoi(name.substr(1))));
        }
    }

    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("placed.bin"));
    {
        // The inner block closes the file, so its content is on disk before placeFile is given the
        // path.
        QFile f(local);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("placed");
    }
    std::optional<std::uint64_t> placedSmall, placedBig;
    EXPECT_EQ(work([&] {
                  placedSmall = velmora::placeFile(emu.service(), "ann", "\\Small\\placed.bin", local.toStdString(),
                                                   1600000000, nullptr);
              }),
              work([&] {
                  placedBig = velmora::placeFile(emu.service(), "ann", "\\Big\\placed.bin", local.toStdString(),
                                                 1600000000, nullptr);
              }));
    // Equal work alone could also come from two calls that failed alike, so both must have
    // returned an id.
    EXPECT_TRUE(placedSmall && placedBig);

    // A new folder in each, with the limit checked (ann may hold 250 items
    // in a folder): refused in both, with the same work (the least of three
    // tries: a request may also write the session's last use).
    const std::string sid = logon(emu, emu.normalUser());
    // A refused request adds no folder, so the three tries meet the same contents and their counts
    // can be compared. The least starts at the largest value so that the first try always replaces
    // it.
    const auto refusedWork = [&](const std::string& folder) {
        std::int64_t least = INT64_MAX;
        for (int k = 0; k < 3; ++k)
            least =
                std::min(least, work([&] {
                             EXPECT_EQ(value(newFolder(emu, sid, folder + "\\New", "", true), "RETURN_STATUS"), "12");
                         }));
        return least;
    };
    EXPECT_EQ(refusedWork("\\Small"), refusedWork("\\Big"));

    const auto listBig = [&](bool compressed) {
        return post(emu, "/api/file/GetFolderFileList.aspx",
                    "sesID=" + sid + "&parentPath=" + enc("\\Big") +
                        "&recursive=1&fetchMethod=2&fetchNumber=0&newReturn=1&srcID=0&refID=0" +
                        (compressed ? "&velmorazip=true" : ""),
                    sid)
            .body;
    };
    const std::string plain = listBig(false);
    const auto items = listing(plain);
    // 5000 + 2 = 5002 records. The folder's own comes first, which is why item i is looked up at i
    // + 1 below.
    ASSERT_EQ(items.size(), std::size_t(kBig + 2));  // the folder, its items and the placed file
    EXPECT_EQ(items[0]["RETURN_OBJPATH"], "\\Big");
    for (int i = 0; i < kBig; ++i) ASSERT_EQ(items[std::size_t(i) + 1]["RETURN_OBJNAME"], nameOf(i)) << i;
    // The letter p sorts after f, so the placed file follows all the numbered names.
    EXPECT_EQ(items[kBig + 1]["RETURN_OBJNAME"], "placed.bin");

    // Compressed as it grew (megabytes of text, many runs), it decodes to the same text.
    ASSERT_GT(plain.size(), std::size_t(1) << 20);
    for (bool gzip : {false, true}) {
        SCOPED_TRACE(gzip ? "gzip" : "zlib");
        emu.useGzip(gzip);
        // With this option Qt returns an empty array on malformed base64, which the size check
        // below turns into a failure. That check also ensures the four length bytes can be read.
        const QByteArray packed =
            QByteArray::fromBase64(QByteArray::fromStdString(listBig(true)), QByteArray::AbortOnBase64DecodingErrors);
        ASSERT_GT(packed.size(), 4);
        const auto* p = reinterpret_cast<const unsigned char*>(packed.constData());
        if (!gzip) {
            // The prefix is the unpacked length, highest byte first: bytes 0, 16, 0, 1 would mean
            // 16 * 65536 + 1 = 1048577.
            EXPECT_EQ((std::size_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3], plain.size());
        }
        // The zeroed fields make zlib use its default allocation functions.
        z_stream zs{};
        ASSERT_EQ(inflateInit2(&zs, gzip ? 15 + 16 : 15), Z_OK);
        // Only the zlib form has the length prefix; a gzip stream starts at the first byte.
        zs.next_in = const_cast<Bytef*>(p + (gzip ? 0 : 4));
        zs.avail_in = static_cast<uInt>(packed.size() - (gzip ? 0 : 4));
        // A single inflate call with Z_FINISH reaches the end only if the whole output fits. The
        // 16 spare bytes let a slightly longer text show up as a difference instead of running out
        // of room.
        std::string text(plain.size() + 16, '\0');
        zs.next_out = reinterpret_cast<Bytef*>(text.data());
        zs.avail_out = static_cast<uInt>(text.size());
        EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
        // Cuts the buffer to the bytes actually produced; otherwise the unused zeros at its end
        // would make the comparison fail.
        text.resize(zs.total_out);
        inflateEnd(&zs);
        EXPECT_EQ(text, plain);
    }
}
