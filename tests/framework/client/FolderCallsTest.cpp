// The folder family: the listing of a server folder, against the emulator
// and, for replies the service never sends, a fixed local server.
#include <ClientTest.h>

#include <FileNameOfCharacterMapping.h>
#include <PathInfo+ServiceName.h>
#include <PathInfo.h>
#include <TransferApiUtil.h>

#include <Service.h>
#include <Store.h>

#include <gtest/gtest.h>

#include <map>

namespace {

// Reads folder listings through TransferApiUtil and checks the PathInfo records they become. The
// emulator tests log on first, compare the records with seeded or directly stored items, and use
// the request log to see what was asked. The fixed-reply test does no logon and hands over a full
// address, so each body it serves is judged by itself. Calls return a code, 0 for success, and put
// the records into the array passed in.
const QString kListPage = QStringLiteral("/api/file/GetFolderFileList.aspx");

class FolderCallsTest : public vlmtest::EmulatorClientTest {};
class FolderFixedReplyTest : public vlmtest::FixedReplyClientTest {};

TEST_F(FolderCallsTest, ListingFillsItsItemsInReplyOrder) {
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), 0u);
    session();
    PathInfoArray items;
    ASSERT_EQ(TransferApiUtil::GetSubFileFolderList(QStringLiteral("/"), false, 0, 3000, items), 0u);
    const vlmtest::EmulatorRequest request = m_emu.requests(kListPage).last();
    // The path travels in the service's form, so the expected value goes through the client's own
    // mapping.
    EXPECT_EQ(request.param(QStringLiteral("parentPath")),
              FileNameOfCharacterMapping::shareFileNameMap().mappingSvcPath(QStringLiteral("/"), false));
    EXPECT_EQ(request.param(QStringLiteral("fetchNumber")), QStringLiteral("3000"));
    EXPECT_EQ(request.param(QStringLiteral("newReturn")), QStringLiteral("1"));
    EXPECT_EQ(request.param(QStringLiteral("velmorazip")), QStringLiteral("true"));  // the seed allows compression

    // Borrowed from the shared pointers in items, so they are good only while items keeps its
    // records. The calls at the end pass items again, after their last use.
    const PathInfo* readme = nullptr;
    const PathInfo* documents = nullptr;
    const PathInfo* hidden = nullptr;
    for (const std::shared_ptr<PathInfo>& item : items) {
        if (item->name() == QStringLiteral("readme.txt")) readme = item.get();
        if (item->name() == QStringLiteral("Documents")) documents = item.get();
        if (item->name() == QStringLiteral("Private")) hidden = item.get();
    }
    ASSERT_TRUE(readme && documents && hidden);
    EXPECT_FALSE(readme->isFolder());
    EXPECT_EQ(readme->iSize(), 20u);
    EXPECT_EQ(readme->modifyTime(), QDateTime(QDate(2020, 12, 31), QTime(23, 59, 59), Qt::UTC));
    EXPECT_TRUE(documents->isFolder());
    EXPECT_TRUE(documents->isShow());
    EXPECT_FALSE(hidden->isShow());
    EXPECT_GT(readme->iPathID(), 0u);
    EXPECT_TRUE(readme->lastRefreshDate().isValid());

    // Ids beyond 2^53, non-ASCII names, and a name that reads as reply keys
    // arrive as they are.
    const auto named = [&](const QString& name) -> const PathInfo* {
        for (const std::shared_ptr<PathInfo>& item : items)
            if (item->name() == name) return item.get();
        return nullptr;
    };
    ASSERT_TRUE(named(QStringLiteral("big-id.txt")));
    // This is 2^53 + 1. A double would round it to 9007199254740992, so the id must stay an
    // integer all the way.
    EXPECT_EQ(named(QStringLiteral("big-id.txt"))->iPathID(), 9007199254740993ULL);
    ASSERT_TRUE(named(QStringLiteral("Fotos 日本")));
    EXPECT_TRUE(named(QStringLiteral("Fotos 日本"))->isFolder());
    // Were keys searched for inside values, this entry would read as a folder (type 0) of 9 bytes
    // instead of a file of 25.
    const PathInfo* keys = named(QStringLiteral("RETURN_OBJTYPE=0 RETURN_OBJSIZE=9.txt"));
    ASSERT_TRUE(keys);
    EXPECT_FALSE(keys->isFolder());
    EXPECT_EQ(keys->iSize(), 25u);
    // Keys the client does not read, between the fourteen, change nothing.
    m_emu.listingExtraKeys(true);
    PathInfoArray again;
    ASSERT_EQ(TransferApiUtil::GetSubFileFolderList(QStringLiteral("/"), false, 0, 3000, again), 0u);
    ASSERT_EQ(again.size(), items.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
        EXPECT_EQ(again[i]->iPathID(), items[i]->iPathID());
        EXPECT_EQ(again[i]->name(), items[i]->name());
        EXPECT_EQ(again[i]->iSize(), items[i]->iSize());
        EXPECT_EQ(again[i]->iCreateID(), items[i]->iCreateID());
    }

    // A null and an empty path are different QStrings; both are refused with code 7.
    EXPECT_EQ(TransferApiUtil::GetSubFileFolderList(QString(), false, 0, 3000, items), 7u);
    EXPECT_EQ(TransferApiUtil::GetSubFileFolderList(QStringLiteral(""), false, 0, 3000, items), 7u);
}

// A listing of a folder of 100,000 items: 46 MB of text once inflated
// (2 MB as it travels), taken whole, each item once, in the service's order.
TEST_F(FolderCallsTest, AListingOfAHundredThousandItemsArrivesWhole) {
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    constexpr int kItems = 100000;
    velmora::Store& store = m_emu.service().store();
    {
        const std::uint64_t owner = store.userByName(ann.name.toStdString())->id;
        auto lock = store.lock();
        // Lock and group are released at the end of the inner block, group first, before the logon
        // sends a request to the service that owns the store.
        const velmora::Store::Group group(store);
        velmora::Item large;
        large.owner = large.creator = owner;
        large.parent = store.root(owner).id;
        large.name = "Large";
        large.folder = true;
        large.mtime = large.ctime = 1600000000;
        const std::optional<std::uint64_t> folder = store.addItem(large);
        ASSERT_TRUE(folder);
        for (int i = 0; i < kItems; ++i) {
            velmora::Item it;
            it.owner = it.creator = owner;
            it.parent = *folder;
            // Padded to six digits, 42 gives "file 000042.txt", so order by name and by number
            // agree.
            it.name = QStringLiteral("file %1.txt").arg(i, 6, 10, QLatin1Char('0')).toStdString();
            it.size = 100;
            it.mtime = it.ctime = 1600000000;
            ASSERT_TRUE(store.addItem(it));
        }
    }
    ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), 0u);
    session();
    PathInfoArray items;
    // The limit of 100,100 exceeds the 100,001 records expected, so it cannot be what ends the
    // listing.
    ASSERT_EQ(TransferApiUtil::GetSubFileFolderList(QStringLiteral("/Large"), true, 2, kItems + 100, items), 0u);
    EXPECT_EQ(m_emu.requests(kListPage).last().param(QStringLiteral("velmorazip")), QStringLiteral("true"));
    ASSERT_EQ(items.size(), kItems + 1);  // the folder's own record first
    EXPECT_EQ(items.first()->path(), QStringLiteral("/Large"));
    // The check is fatal, so a shifted list stops at the first wrong name instead of reporting up
    // to 100,000. Index i + 1 steps over the folder's own record.
    for (int i = 0; i < kItems; ++i)
        ASSERT_EQ(items[i + 1]->name(), QStringLiteral("file %1.txt").arg(i, 6, 10, QLatin1Char('0'))) << i;
    EXPECT_EQ(items.last()->path(), QStringLiteral("/Large/file 099999.txt"));
    EXPECT_EQ(items.last()->iSize(), 100u);
}

// A listing's items under names the service can have given, and under
// names it cannot have (stored as they stand, which no request can make):
// each refused character, a control character, a dot name. Names that
// travel as tokens are the service's own; the rule itself over names.
TEST_F(FolderCallsTest, ListedItemsUnderNamesTheServiceCannotHaveGiven) {
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), 0u);
    session();
    const quint64 docs = m_emu.folderId(ann.name, QStringLiteral("\\Documents"));
    ASSERT_NE(docs, 0u);
    const std::vector<std::string> given{"plain.txt", "q_-ColNr.txt", "s_-BslAt", "...", ".dot"};
    std::vector<std::string> notGiven{"..", "a\tb", "..\\..\\x"};
    for (const char* c : {":", "*", "\\", "/", "?", "\"", "|", ">", "<"})
        notGiven.push_back(std::string("a") + c + "b");
    std::vector<std::string> all = given;
    all.insert(all.end(), notGiven.begin(), notGiven.end());
    for (const std::string& name : all)
        ASSERT_NE(m_emu.placeRawItem(ann.name, docs, name, false, "x", QDateTime::currentDateTimeUtc()), 0u);
    PathInfoArray items;
    ASSERT_EQ(TransferApiUtil::GetSubFileFolderList(QStringLiteral("/Documents"), false, 0, 3000, items), 0u);
    std::map<std::string, bool> verdicts;
    for (const std::shared_ptr<PathInfo>& item : items) verdicts[item->name().toStdString()] = hasServiceName(*item);
    for (const std::string& name : given) {
        // Listed items carry local names, so a name holding a token, such as q_-ColNr.txt, must be
        // looked up in its mapped form. The names of the second list are looked up as stored.
        const std::string local =
            FileNameOfCharacterMapping::shareFileNameMap().mappingLocalName(QString::fromStdString(name)).toStdString();
        ASSERT_TRUE(verdicts.count(local)) << local;
        EXPECT_TRUE(verdicts[local]) << local;
    }
    for (const std::string& name : notGiven) {
        // Needed before the lookup: operator[] adds a missing name with the value false, and the
        // check below would then pass for an item that was not listed.
        ASSERT_TRUE(verdicts.count(name)) << name;
        EXPECT_FALSE(verdicts[name]) << name;
    }
    // A record no listing filled.
    EXPECT_TRUE(hasServiceName(PathInfo()));

    // Three dots and a leading dot pass, while . and .. in the next list do not.
    for (const char* name : {"a.txt", "a_-ColNb", "...", ".a", "a b", "\xc3\xa9t\xc3\xa9"})
        EXPECT_TRUE(isServiceName(QString::fromUtf8(name))) << name;
    // The control characters written in hex are followed by z because a hex escape takes every hex
    // digit after it: \x01b would be the single character 0x1B.
    for (const char* name :
         {"", ".", "..", "a:b", "a*b", "a\\b", "a/b", "a?b", "a\"b", "a|b", "a>b", "a<b", "a\tb", "a\x01z", "a\x1fz"})
        EXPECT_FALSE(isServiceName(QString::fromUtf8(name))) << name;
    // A char pointer ends at its first NUL, so this name cannot stand in the list above and is
    // built from a QChar.
    EXPECT_FALSE(isServiceName(QString(QChar(u'\0'))));
}

// Builds one item with its fourteen keys, type 0 for a folder and 1 for a file. Without complete
// the last key is left out, leaving thirteen. The file count is fixed at -2, to show what becomes
// of a negative number.
QByteArray listingItem(int id, const char* name, const char* type, const char* size, const char* status,
                       bool complete = true) {
    QByteArray item = "<P>RETURN_OBJID=" + QByteArray::number(id) + "</P><P>RETURN_OBJNAME=" + name +
                      "</P><P>RETURN_OBJPATH=/" + name + "</P><P>RETURN_OBJTYPE=" + type +
                      "</P><P>RETURN_OBJSIZE=" + size +
                      "</P><P>RETURN_SUBFILESCOUNT=-2</P><P>RETURN_SUBFOLDERSCOUNT=1</P>"
                      "<P>RETURN_MODIFYTIME=03/01/2014 10:20:30</P><P>RETURN_CREATETIME=03/01/2014 10:20:30</P>"
                      "<P>RETURN_SHAREID=0</P><P>RETURN_PERMISSIONID=3</P><P>RETURN_OBJSTATUS=" +
                      status + "</P><P>RETURN_MD5CODE=abc</P>";
    if (complete) item += "<P>RETURN_CREATEID=1001</P>";
    return item + "\r\n";
}

TEST_F(FolderFixedReplyTest, ListingRepliesThatCannotBeTakenAsAListing) {
    const QByteArray two = listingItem(1, "a.txt", "1", "-5", "N") + listingItem(2, "dir", "0", "0", "Y");
    struct Case {
        const char* what;
        QByteArray body;
        quint64 code;
        int items;
    };
    // The cut third item leaves 41 values, not a multiple of fourteen, and the whole reply is
    // refused with 3: the two complete items are dropped too. A numeric failure status comes back
    // as it is, 9 for 9, while one that is no number gives 2. Status 0 without items is an empty
    // listing, not a failure.
    const Case cases[] = {
        {"two complete items", "<P>RETURN_STATUS=0</P>\r\n" + two, 0, 2},
        {"a third item cut short", "<P>RETURN_STATUS=0</P>\r\n" + two + listingItem(3, "b", "1", "1", "Y", false), 3,
         0},
        {"no status line", two, 3, 0},
        {"a failure status", "<P>RETURN_STATUS=9</P>\r\n", 9, 0},
        {"a status that is no number", "<P>RETURN_STATUS=oops</P>\r\n", 2, 0},
        {"no items", "<P>RETURN_STATUS=0</P>\r\n", 0, 0},
    };
    for (const Case& c : cases) {
        serve(c.body);
        PathInfoArray items;
        // This arg call fills just the lowest marker, %1, so the %2 in the encoded slash %2F stays
        // as it is.
        const QString address = QStringLiteral("http://%1/api/file/GetFolderFileList.aspx?parentPath=%2F")
                                    .arg(QString::fromLatin1(m_server->hostPort()));
        EXPECT_EQ(TransferApiUtil::GetSubFileFolderList(address, false, false, items), c.code) << c.what;
        ASSERT_EQ(items.size(), c.items) << c.what;
        if (c.items == 2) {
            // Negative numbers become 0 and do not wrap to huge unsigned values.
            EXPECT_EQ(items[0]->iSize(), 0u);   // "-5"
            EXPECT_EQ(items[0]->iFiles(), 0u);  // "-2"
            EXPECT_FALSE(items[0]->isShow());
            EXPECT_FALSE(items[0]->isFolder());
            EXPECT_TRUE(items[1]->isFolder());
            EXPECT_EQ(items[1]->iCreateID(), 1001u);
        }
    }
}

}  // namespace
