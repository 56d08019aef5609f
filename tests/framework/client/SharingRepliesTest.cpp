// Replies the service never sends, read by the share, contact, search and
// lock calls: no status line, parallel value lists of unequal length, a
// search reply cut inside a hit, lock lists naming folders or one file twice.
#include "SharingFixture.h"

#include <FileLockInfo.h>
#include <SearchConditionInfo.h>
#include <SearchResultInfo.h>
#include <ShareTaskController.h>

#include <gtest/gtest.h>

#include <functional>

namespace {

// The controller belongs to TransferApiUtil, so a delegate or list set through here is what the
// share calls themselves work on, and the effects of a call can be read back here.
ShareTaskController& shares() { return TransferApiUtil::shareTaskController(); }

// A test serves one body and then makes several different calls against it, so that body has to
// hold the keys of each reader under test.
class SharingRepliesTest : public vlmtest::FixedReplyClientTest {};

// Without a status line a change is not taken as done (nothing changes, no
// notice); a read reads what there is.
TEST_F(SharingRepliesTest, RepliesWithoutAStatusLine) {
    // The body names a share and a file but gives no status. A change that trusted these keys
    // would have something to act on: 77 is also the id of the listed share.
    serve("<P>RETURN_SHAREID=77</P>\r\n<P>RETURN_OBJNAME=x.txt</P>\r\n");
    auto notices = std::make_shared<vlmtest::RecordingDelegate>();
    shares().setNotifyDelegate(notices);
    auto listed = std::make_shared<ShareDetailInfo>();
    listed->setShareID(77);
    listed->setName("Listed");
    // Loading the list sends no notice, so whatever the recorder holds at the end came from the
    // calls in the table.
    shares().initShareListForiOS({listed});

    // No id is set, so this is a share still to be made. The id must stay 0 although the reply
    // offers 77.
    ShareDetailInfo edited;
    edited.setName("New");
    QString text;
    FileLockInfo lock;
    lock.setLockPath("/x.txt");
    // Several rows capture edited, text and lock by reference and change or read them when run, so
    // the checks on those objects come after the loop.
    const struct {
        const char* call;
        std::function<quint64()> run;
        quint64 expected;
    } rows[] = {
        {"GetShareTasks",
         [] {
             // The share list is the one read here that insists on the status: the reply holds a
             // share id, yet the call fails and gives no record.
             ShareDetailInfoArray list;
             const quint64 code = TransferApiUtil::GetShareTasks(&list);
             EXPECT_TRUE(list.isEmpty());
             return code;
         },
         KespNetError},
        {"EditShare", [&] { return TransferApiUtil::EditShare(&edited); }, KespNetError},
        {"SendShareNotification", [] { return TransferApiUtil::SendShareNotification(77); }, KespNetError},
        {"DeleteShare", [] { return TransferApiUtil::DeleteShare(77); }, KespNetError},
        {"EnableGroupWriteToSubuser", [&] { return TransferApiUtil::EnableGroupWriteToSubuser(true, text); },
         KespNetError},
        {"lockFile", [&] { return TransferApiUtil::lockFile(lock, text); }, KespNetError},
        {"unlockFile", [&] { return TransferApiUtil::unlockFile("/x.txt", text, lock); }, KespNetError},
        {"GetShareDetails",
         [] {
             ShareDetailInfo d;
             return TransferApiUtil::GetShareDetails(77, &d);
         },
         KespNoError},
        {"GetShareMoreInfo",
         [] {
             ShareDetailInfo d;
             return TransferApiUtil::GetShareMoreInfo(77, &d);
         },
         KespNoError},
        {"GetGroupMembers",
         [] {
             QList<QVariantMap> members;
             return TransferApiUtil::GetGroupMembers(&members);
         },
         KespNoError},
        {"GetSearchResultLis",
         [] {
             // Success alone would not show whether a hit was made up from the stray keys, so the
             // row checks the emptiness itself.
             SearchConditionInfo c;
             SearchResultInfoArray hits;
             const quint64 code = TransferApiUtil::GetSearchResultLis(&c, &hits);
             EXPECT_TRUE(hits.isEmpty());
             return code;
         },
         KespNoError},
        {"refreshLockFileList",
         [] {
             FileLockInfoDict locks;
             return TransferApiUtil::refreshLockFileList("/", "true", locks);
         },
         KespNoError},
        {"GetContactGroup",
         [] {
             QList<QVariantMap> groups;
             // This call answers with yes or no, which is turned into a result code to fit the
             // table.
             return quint64(TransferApiUtil::GetContactGroup(&groups, false) ? KespNoError : KespOperationFailed);
         },
         KespNoError},
    };
    for (const auto& row : rows) EXPECT_EQ(row.run(), row.expected) << row.call;
    EXPECT_EQ(edited.shareID(), 0u);
    // The same lock object went through lockFile and unlockFile, and neither failure may leave it
    // marked as a manual lock.
    EXPECT_FALSE(lock.bManualLock());
    // Shared pointers compare by address, so this demands the very record that was loaded, not an
    // equal copy. It also shows that the failed delete removed nothing.
    EXPECT_EQ(shares().shareTasks(), ShareDetailInfoArray({listed}));
    EXPECT_EQ(listed->name(), QStringLiteral("Listed"));
    EXPECT_TRUE(notices->take().isEmpty());
}

// Every reader of parallel lists counts entries by one key; another key one
// value short reads as empty text or 0 for the last entry.
TEST_F(SharingRepliesTest, AListOneValueShortReadsAsEmpty) {
    // Five lists share one body. The key that counts the entries comes twice (share, group,
    // contact and customer ids, and the object name for locks), the others once. The single object
    // path serves both the share list and the lock list.
    serve(
        "<P>RETURN_STATUS=0</P>\r\n"
        "<P>RETURN_SHAREID=1</P><P>RETURN_SHAREID=2</P><P>RETURN_SHARENAME=first</P>"
        "<P>RETURN_PERMISSIONID=6.5</P><P>RETURN_USERS=ALL_MEMBERS</P><P>RETURN_OBJPATH=\\Docs</P>\r\n"
        "<P>RETURN_CONTACTGROUPID=10</P><P>RETURN_CONTACTGROUPID=11</P><P>RETURN_CONTACTGROUPNAME=G1</P>\r\n"
        "<P>RETURN_CONTACTID=5</P><P>RETURN_CONTACTID=6</P><P>RETURN_EMAIL=x@example.test</P>"
        "<P>RETURN_STATEID=4</P>\r\n"
        "<P>RETURN_CUSTOMERID=7</P><P>RETURN_CUSTOMERID=8</P><P>RETURN_USERNAME=u</P>\r\n"
        "<P>RETURN_OBJNAME=Docs</P><P>RETURN_OBJNAME=g.txt</P><P>RETURN_OBJLOCKEDBY=bob</P>\r\n");

    ShareDetailInfoArray list;
    ASSERT_EQ(TransferApiUtil::GetShareTasks(&list), KespNoError);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0]->name(), QStringLiteral("first"));
    // The users text decides the kind: ALL_MEMBERS makes the first entry a publish. The second has
    // no users value, reads as empty and so counts as a share.
    EXPECT_FALSE(list[0]->isShare());
    EXPECT_FLOAT_EQ(list[0]->permission(), 6.5f);
    EXPECT_EQ(list[1]->shareID(), 2u);
    // A null QString equals an empty one in Qt, so these comparisons accept either for a missing
    // value.
    EXPECT_EQ(list[1]->name(), QStringLiteral(""));
    EXPECT_EQ(list[1]->users(), QStringLiteral(""));
    EXPECT_TRUE(list[1]->isShare());
    EXPECT_FLOAT_EQ(list[1]->permission(), 0.0f);
    EXPECT_EQ(list[1]->folderPath(), QStringLiteral(""));

    QList<QVariantMap> groups;
    ASSERT_TRUE(TransferApiUtil::GetContactGroup(&groups, false));
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[1].value("GroupID").toString(), QStringLiteral("11"));
    // A missing group name does not end up empty: group 11 reads as a single backslash, written
    // escaped here.
    EXPECT_EQ(groups[1].value("GroupName").toString(), QStringLiteral("\\"));
    // Nothing in the reply ties a contact to a group, and the second group holds both contacts.
    const ContactInfoArray contacts = groups[1].value("GroupContacts").value<ContactInfoArray>();
    ASSERT_EQ(contacts.size(), 2);
    EXPECT_EQ(contacts[0]->stateID(), 4);
    EXPECT_EQ(contacts[1]->contactID(), 6u);
    EXPECT_EQ(contacts[1]->email(), QStringLiteral(""));
    EXPECT_EQ(contacts[1]->stateID(), 0);

    QList<QVariantMap> members;
    ASSERT_EQ(TransferApiUtil::GetGroupMembers(&members), KespNoError);
    ASSERT_EQ(members.size(), 2);
    EXPECT_EQ(members[1].value("CustomerID").toString(), QStringLiteral("8"));
    EXPECT_EQ(members[1].value("UserName").toString(), QStringLiteral(""));

    // The second lock has no path: it is skipped.
    FileLockInfoDict locks;
    ASSERT_EQ(TransferApiUtil::refreshLockFileList("/", "true", locks), KespNoError);
    // The path \Docs already ends in the entry's name, so the name is not added again: the key is
    // /docs, not /docs/docs.
    EXPECT_EQ(locks.keys(), QStringList({"/docs"}));
}

TEST(SharingReplies, SearchValuesStartAfterTheStatusAndStopAtAMissingKey) {
    // A whole hit is eleven values, and their order matters to the reader. The counts expected
    // below are built from this number.
    const QString hit = QStringLiteral(
        "<P>RETURN_OBJID=5</P><P>RETURN_OBJNAME=a_-ColNb</P><P>RETURN_OBJPATH=\\Docs</P><P>RETURN_OBJTYPE=0</P>"
        "<P>RETURN_OBJSIZE=12</P><P>RETURN_SUBFILESCOUNT=2</P><P>RETURN_SUBFOLDERSCOUNT=1</P>"
        "<P>RETURN_MODIFYTIME=03/01/2014 10:20:30</P><P>RETURN_CREATETIME=03/01/2014 10:20:31</P>"
        "<P>RETURN_SHAREID=0</P><P>RETURN_PERMISSIONID=6.50</P>\r\n");
    // This hit ends after its eighth value: the creation time, share id and permission are
    // missing.
    const QString cut = QStringLiteral(
        "<P>RETURN_OBJID=6</P><P>RETURN_OBJNAME=b</P><P>RETURN_OBJPATH=\\Docs</P><P>RETURN_OBJTYPE=1</P>"
        "<P>RETURN_OBJSIZE=1</P><P>RETURN_SUBFILESCOUNT=0</P><P>RETURN_SUBFOLDERSCOUNT=0</P>"
        "<P>RETURN_MODIFYTIME=03/01/2014 10:20:30</P>\r\n");
    struct Row {
        QString reply;
        // Empty means that no list is returned at all, which differs from a list holding only the
        // total.
        std::optional<qsizetype> values;
    };
    // The total is itself the first value, so a total of 0 still gives one. With the cut hit the
    // list has 1 + 11 + 8 = 20 values: the eight found before the gap are kept, and dropping the
    // partial hit is left to the caller.
    const Row rows[] = {
        {"<P>RETURN_TOTAL=2</P>" + hit, std::nullopt},                        // no status
        {"<P>RETURN_TOTAL=2</P><P>RETURN_STATUS=0</P>" + hit, std::nullopt},  // the total before it
        {"<P>RETURN_STATUS=0</P>" + hit, std::nullopt},                       // no total
        {"<P>RETURN_STATUS=0</P><P>RETURN_TOTAL=0</P>", 1},
        {"<P>RETURN_STATUS=0</P><P>RETURN_TOTAL=2</P>" + hit + cut, 1 + 11 + 8},
        {"<P>RETURN_STATUS=0</P><P>RETURN_TOTAL=2</P>" + hit + hit, 1 + 22},
    };
    for (const Row& row : rows) {
        const std::optional<QStringList> values = TransferApiUtil::GetSearchValuesByKeys(row.reply);
        // Both sides must agree before the expected count is dereferenced below, as reading an
        // empty optional is undefined.
        ASSERT_EQ(values.has_value(), row.values.has_value()) << row.reply.toStdString();
        if (values) {
            EXPECT_EQ(values->size(), *row.values) << row.reply.toStdString();
        }
    }
}

TEST_F(SharingRepliesTest, ASearchReplyCutInsideAHitGivesTheWholeHitsBeforeIt) {
    serve(
        "<P>RETURN_STATUS=0</P><P>RETURN_TOTAL=2</P>"
        "<P>RETURN_OBJID=5</P><P>RETURN_OBJNAME=a_-ColNb</P><P>RETURN_OBJPATH=\\Docs</P><P>RETURN_OBJTYPE=0</P>"
        "<P>RETURN_OBJSIZE=12</P><P>RETURN_SUBFILESCOUNT=2</P><P>RETURN_SUBFOLDERSCOUNT=1</P>"
        "<P>RETURN_MODIFYTIME=03/01/2014 10:20:30</P><P>RETURN_CREATETIME=03/01/2014 10:20:31</P>"
        "<P>RETURN_SHAREID=9</P><P>RETURN_PERMISSIONID=6.50</P>\r\n"
        "<P>RETURN_OBJID=6</P><P>RETURN_OBJNAME=b</P><P>RETURN_OBJPATH=\\Docs</P><P>RETURN_OBJTYPE=1</P>"
        "<P>RETURN_OBJSIZE=1</P><P>RETURN_SUBFILESCOUNT=0</P><P>RETURN_SUBFOLDERSCOUNT=0</P>"
        "<P>RETURN_MODIFYTIME=03/01/2014 10:20:30</P>\r\n");
    SearchConditionInfo c;
    SearchResultInfoArray hits;
    ASSERT_EQ(TransferApiUtil::GetSearchResultLis(&c, &hits), KespNoError);
    // Eight values do not make a hit, so the second is dropped whole rather than filled with
    // defaults.
    ASSERT_EQ(hits.size(), 1);
    // The total is the service's own count and stays 2 although only one hit could be read.
    EXPECT_EQ(hits[0].iTotal(), 2);
    // The sequence _-ColN in the reply's name stands for a colon and is decoded on reading.
    EXPECT_EQ(hits[0].objName(), QStringLiteral("a:b"));
    EXPECT_EQ(hits[0].objPath(), QStringLiteral("/Docs"));
    // Object type 0 is a folder.
    EXPECT_TRUE(hits[0].bFolder());
    // The permission is a whole number here, so 6.50 loses its fraction, whereas a share's
    // permission keeps it.
    EXPECT_EQ(hits[0].permissionID(), 6);
    EXPECT_EQ(hits[0].shareID(), 9);
    // Dates are read month first and as UTC: 03/01/2014 is the first of March.
    EXPECT_EQ(hits[0].modifyTime(), QDateTime(QDate(2014, 3, 1), QTime(10, 20, 30), Qt::UTC));
}

TEST(SharingReplies, LockListsNameTheFileOnceByItsLowerCasedPath) {
    const QString reply = QStringLiteral(
        "<P>RETURN_STATUS=0</P>"
        // The folder is named: the file's name is added.
        "<P>RETURN_OBJNAME=a.txt</P><P>RETURN_OBJPATH=\\Docs</P><P>RETURN_OBJLOCKEDBY=ann</P>"
        "<P>RETURN_OBJLOCKTIME=03/01/2014 10:20:30</P><P>RETURN_OBJEXPIREATIONTIME=03/01/2014 14:20:30</P>\r\n"
        // The file is named, in another case: kept as it is.
        "<P>RETURN_OBJNAME=b.txt</P><P>RETURN_OBJPATH=\\Docs\\B.TXT</P><P>RETURN_OBJLOCKEDBY=ann</P>"
        "<P>RETURN_OBJLOCKTIME=</P><P>RETURN_OBJEXPIREATIONTIME=</P>\r\n"
        // The first file again in another case: the later entry wins.
        "<P>RETURN_OBJNAME=A.TXT</P><P>RETURN_OBJPATH=\\docs\\a.txt</P><P>RETURN_OBJLOCKEDBY=bob</P>"
        "<P>RETURN_OBJLOCKTIME=</P><P>RETURN_OBJEXPIREATIONTIME=</P>\r\n"
        // A lock without a path is no lock.
        "<P>RETURN_OBJNAME=c.txt</P><P>RETURN_OBJPATH=</P><P>RETURN_OBJLOCKEDBY=ann</P>"
        "<P>RETURN_OBJLOCKTIME=</P><P>RETURN_OBJEXPIREATIONTIME=</P>\r\n");
    FileLockInfoDict locks;
    // The first entry becomes /Docs/a.txt, with the key /docs/a.txt. The third already ends in its
    // name when case is ignored, so nothing is added and it lands on that same key.
    TransferApiUtil::parseLockFileList(reply, QStringLiteral("/Docs"), locks);
    QStringList keys = locks.keys();
    // Sorting keeps the comparison independent of the order in which the dictionary gives its
    // keys.
    keys.sort();
    EXPECT_EQ(keys, QStringList({"/docs/a.txt", "/docs/b.txt"}));
    // The later entry replaces the whole record, its path as well as its owner.
    EXPECT_EQ(locks.value("/docs/a.txt")->lockPath(), QStringLiteral("/docs/a.txt"));
    EXPECT_EQ(locks.value("/docs/a.txt")->lockBy(), QStringLiteral("bob"));
    // Only the key is lower-cased; the record keeps the path in the case the service sent.
    EXPECT_EQ(locks.value("/docs/b.txt")->lockPath(), QStringLiteral("/Docs/B.TXT"));
    // The file name comes from the name value, not from the last part of the path, which is B.TXT.
    EXPECT_EQ(locks.value("/docs/b.txt")->fileName(), QStringLiteral("b.txt"));

    FileLockInfoDict first;
    // The third entry hid the first one above, so the first is parsed alone: the text is cut just
    // after its line break. The folder passed is null this time and the key is the same, so the
    // path comes from the entry itself.
    TransferApiUtil::parseLockFileList(reply.left(reply.indexOf("\r\n") + 2), QString(), first);
    ASSERT_EQ(first.size(), 1);
    const std::shared_ptr<FileLockInfo> a = first.value("/docs/a.txt");
    // A key that is not there gives a null pointer, so the test stops here before it is
    // dereferenced.
    ASSERT_TRUE(a);
    EXPECT_EQ(a->lockPath(), QStringLiteral("/Docs/a.txt"));
    EXPECT_EQ(a->lockDate(), QDateTime(QDate(2014, 3, 1), QTime(10, 20, 30), Qt::UTC));
    // From 10:20:30 to 14:20:30 is 14400 seconds, which shows that both times are read by the same
    // rule.
    EXPECT_EQ(a->lockDate().secsTo(a->expireationDate()), 4 * 3600);
}

}  // namespace
