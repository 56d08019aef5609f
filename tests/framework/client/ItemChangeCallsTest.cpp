// Changes of server items against the emulator: folders made, renamed and
// described, files edited, items deleted (into the recycle bin and for good)
// and restored, copied and moved, folders emptied, details read, the
// question before the application's data changes, the item limit of new
// folders; the path tree and its notices follow each change. Replies the
// service never sends come from a fixed local server.
#include <ClientTest.h>
#include <ScriptedPresenter.h>

#include <FileNameOfCharacterMapping.h>
#include <LoadString.h>
#include <ManageHosts.h>
#include <PathDetailInfo.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <TransferApiUtil.h>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

namespace {

// Drives the static calls of TransferApiUtil and checks each change from three sides: the code
// returned, the requests recorded for the page constants below, and the shared path tree with the
// notices it hands to a recording delegate. Emulator tests start from a fresh logon and tree
// listing, and their steps usually build on the state left by the step before. Requests and
// notices pile up until cleared or taken, so a step that counts them must first drop those of
// earlier steps. The tests on the second fixture call the same functions but set one fixed reply
// at a time with serve().
const QString kNewEditFolderPage = QStringLiteral("/api/file/NewEditFolder.aspx");
const QString kEditFilePage = QStringLiteral("/api/file/EditFile.aspx");
const QString kDeletePage = QStringLiteral("/api/file/DeletePaths.aspx");
const QString kCopyPage = QStringLiteral("/api/file/Copy.aspx");
const QString kMovePage = QStringLiteral("/api/file/Move.aspx");
const QString kEmptyPage = QStringLiteral("/api/file/EmptyFolder.aspx");
const QString kRestorePage = QStringLiteral("/api/file/RestoreFileFolder.aspx");
const QString kDraft = QStringLiteral("/Projects/Drafts/draft1.txt");  // bob holds it locked

// Every notice, as it came.
class RecordingDelegate : public PathTreeControllerNotifyDelegate {
public:
    // Stores a copy of the map, so a later change to the caller's notice does not reach the
    // record. The lock allows a notice to come in on one thread while the test takes the list on
    // another.
    bool ProcessPathChangeNotify(QVariantMap& notice) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_notices << notice;
        return true;
    }
    // Hands over the list and leaves an empty one in a single locked step, so no notice is lost
    // between the two or returned twice. Each call therefore opens a new window: an exact count
    // afterwards covers only what came since the last take().
    QList<QVariantMap> take() {
        std::lock_guard<std::mutex> g(m_lock);
        return std::exchange(m_notices, {});
    }

private:
    // Guards m_notices; both methods hold it for their whole body.
    std::mutex m_lock;
    QList<QVariantMap> m_notices;
};

// A notice without the command key gives 0, because an invalid QVariant converts to 0, so it fails
// a comparison with commands such as 1003 instead of crashing.
quint64 commandOf(const QVariantMap& notice) { return notice.value(commandIDKey).toULongLong(); }

QStringList namesOf(const PathInfoArray& records) {
    QStringList out;
    for (const auto& r : records) out << r->name();
    return out;
}

// Fixture for the tests that change items on the emulator. The helpers reach the same shared tree
// that TransferApiUtil changes, so a test sees the effect of a call without handing the tree
// around.
class ItemChangeCallsTest : public vlmtest::EmulatorClientTest {
protected:
    // The base class goes first because logOn() already needs the emulator for its user and its
    // request record. A fatal failure inside logOn() during SetUp makes GoogleTest skip the test
    // body.
    void SetUp() override {
        EmulatorClientTest::SetUp();
        logOn(m_emu.normalUser());
    }

    // Also called in the middle of a test to switch accounts. An ASSERT here only leaves this
    // function, so a failed switch marks the test as failed but its remaining steps still run.
    void logOn(const vlmtest::EmulatorUser& user) {
        ASSERT_EQ(TransferApiUtil::Logon(user.name, user.password), KespNoError);
        session();
        // The tree is shared and still holds the previous user's paths, so it is emptied before it
        // is listed for the new user. The delegate is set before that listing, so whatever it
        // reports lands in the recorder and is dropped at the end.
        tree().ClearSvrPathTree();
        tree().setNotifyDelegate(m_notices);
        ASSERT_EQ(tree().InitSvrPathTree(), KespNoError);
        // Logon and the first listing send requests of their own. Dropping them with their notices
        // lets a test count from zero.
        m_emu.clearRequests();
        m_notices->take();
    }

    static PathTreeController& tree() { return TransferApiUtil::sharePathTreeController(); }

    // Does not stop the test when the path is missing: the failure is recorded and the result can
    // be null. Callers that need the record later wrap the call in ASSERT_TRUE; those that
    // dereference it at once rely on the path being there.
    std::shared_ptr<PathInfo> find(const QString& path) {
        std::shared_ptr<PathInfo> out;
        EXPECT_EQ(tree().FindPath(path, out, false), KespNoError) << path.toStdString();
        return out;
    }

    // The names the service lists in a folder now.
    QStringList listedOnService(const QString& folder) {
        PathInfoArray items;
        // Asks the service and not the tree, so a test can tell a change that was really made
        // there from one that only altered the cached tree. A failed call marks the test as failed
        // even if the names returned would satisfy the caller.
        EXPECT_EQ(TransferApiUtil::GetSubFileFolderList(folder, false, 0, 3000, items), KespNoError);
        // removeFirst() must not run on an empty list, hence the check.
        if (!items.isEmpty()) items.removeFirst();  // the folder's own record
        return namesOf(items);
    }

    // One recorder for the whole test: a second logOn() registers the same object again.
    // GoogleTest builds a new fixture for each test, so notices do not carry over from one test to
    // the next.
    std::shared_ptr<RecordingDelegate> m_notices = std::make_shared<RecordingDelegate>();
};

// Adds nothing to its base. GoogleTest wants one fixture class per suite, so the fixed-reply tests
// need a class name apart from the emulator tests.
class ItemChangeFixedReplyTest : public vlmtest::FixedReplyClientTest {};

// Follows one folder through its life: made as "Made", made again, renamed twice, refused a third
// rename, then read back. The steps depend on each other, so a change to one name has to be
// carried through to the later ones.
TEST_F(ItemChangeCallsTest, FoldersAreMadeRenamedAndDescribedAndTheTreeFollows) {
    TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    ASSERT_TRUE(find(QStringLiteral("/Documents/Notes")));
    m_emu.clearRequests();

    // The description and caption are texts: a text that reads as a field
    // arrives as that text and adds no field.
    const QString descr = QStringLiteral("Plans &permissionID=7");
    // In a form body a raw "+" reads as a space and a raw "%" starts an escape, so this text comes
    // back unchanged only if both were escaped.
    const QString caption = QStringLiteral("a=b, c+d 100%");
    quint64 id = 0;
    ASSERT_EQ(TransferApiUtil::AddFolder(QStringLiteral("/Documents/Made"), descr, caption, true, &id), KespNoError);
    EXPECT_GT(id, 0u);
    // The new id is given twice, through the out parameter and as fileID() of the shared object;
    // both must agree.
    EXPECT_EQ(api.fileID(), id);
    const QList<vlmtest::EmulatorRequest> made = m_emu.requests(kNewEditFolderPage);
    ASSERT_EQ(made.size(), 1);
    EXPECT_EQ(made[0].param(QStringLiteral("folderPath")), QStringLiteral("\\Documents\\Made"));
    EXPECT_EQ(made[0].param(QStringLiteral("folderDescr")), descr);
    EXPECT_EQ(made[0].param(QStringLiteral("folderCaption")), caption);
    // isNull() tells a field that was not sent from one sent empty. A comparison with "" could
    // not, since Qt treats null and empty strings as equal.
    EXPECT_TRUE(made[0].param(QStringLiteral("permissionID")).isNull());
    EXPECT_EQ(made[0].param(QStringLiteral("newFolderName")), QStringLiteral(""));
    EXPECT_EQ(made[0].param(QStringLiteral("checkMaxSubItem")), QStringLiteral("true"));
    FolderDetailInfo detail;
    // Read back from the service, which shows what was stored and not merely what the request
    // held.
    ASSERT_EQ(TransferApiUtil::GetFolderDetailInfo(QStringLiteral("/Documents/Made"), 0, &detail), KespNoError);
    EXPECT_EQ(detail.description(), descr);
    EXPECT_EQ(detail.caption(), caption);
    EXPECT_EQ(detail.pathID(), id);

    // Notice 1003 with the new record.
    QList<QVariantMap> notices = m_notices->take();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(commandOf(notices[0]), quint64(kPathsAddedCommand));
    const PathInfoArray added = notices[0].value(pathInfoArrayKey).value<PathInfoArray>();
    ASSERT_EQ(added.size(), 1);
    EXPECT_EQ(added[0]->path(), QStringLiteral("/Documents/Made"));
    EXPECT_TRUE(added[0]->isFolder());
    EXPECT_EQ(added[0]->iPathID(), id);
    EXPECT_EQ(added[0]->permissionID(), 7.0f);
    EXPECT_EQ(added[0]->iCreateID(), m_emu.normalUser().customerId);
    // Compares the pointers: the notice carries the very record the tree holds, not a copy of it.
    EXPECT_EQ(find(QStringLiteral("/Documents/Made")), added[0]);

    // Made again: the same folder's id, and nothing added twice.
    quint64 again = 0;
    ASSERT_EQ(TransferApiUtil::AddFolder(QStringLiteral("/Documents/Made"), QString(), QString(), true, &again),
              KespNoError);
    // Adding an existing folder succeeds and reports the id it already has, so a caller cannot
    // tell from the code whether the folder is new. The missing notice is the sign that nothing
    // was added.
    EXPECT_EQ(again, id);
    EXPECT_TRUE(m_notices->take().isEmpty());

    // Renames: a new name, a change of case only (a rename all the same), a
    // name that is taken.
    struct Rename {
        const char* from;
        const char* to;
        quint64 code;
    };
    // The rows are a chain: each "from" is the name the row before left behind. Made becomes
    // Renamed, then renamed; the last row fails because Notes is taken, so the folder is still
    // called "renamed" after the loop. Rows cannot be reordered or dropped on their own.
    const Rename renames[] = {
        {"/Documents/Made", "Renamed", KespNoError},
        {"/Documents/Renamed", "renamed", KespNoError},
        {"/Documents/renamed", "Notes", KespDuplicatedName},
    };
    for (const Rename& r : renames) {
        // Cleared for each row, so the count of one below belongs to this rename alone.
        m_emu.clearRequests();
        EXPECT_EQ(TransferApiUtil::EditFolder(QLatin1String(r.from), QLatin1String(r.to), QStringLiteral("second"),
                                              QStringLiteral("c")),
                  r.code)
            << r.from;
        const QList<vlmtest::EmulatorRequest> sent = m_emu.requests(kNewEditFolderPage);
        // Holds for the refused row too: the taken name is found out by the service's answer, not
        // by a check before sending.
        ASSERT_EQ(sent.size(), 1) << r.from;
        EXPECT_EQ(sent[0].param(QStringLiteral("newFolderName")), QLatin1String(r.to));
        notices = m_notices->take();
        if (r.code != KespNoError) {
            EXPECT_TRUE(notices.isEmpty()) << r.from;
            continue;
        }
        ASSERT_EQ(notices.size(), 1) << r.from;
        EXPECT_EQ(commandOf(notices[0]), quint64(kPathRenamedCommand));
        // The notice gives the old full path and only the new last name, so a listener has to
        // build the new path itself: "/Documents/Made" with "Renamed" becomes
        // "/Documents/Renamed".
        EXPECT_EQ(notices[0].value(pathKey).toString(), QLatin1String(r.from));
        EXPECT_EQ(notices[0].value(newNameKey).toString(), QLatin1String(r.to));
    }
    const std::shared_ptr<PathInfo> renamed = find(QStringLiteral("/Documents/renamed"));
    ASSERT_TRUE(renamed);
    // Compared letter for letter, so a tree that kept "Renamed" after the change of case fails
    // here.
    EXPECT_EQ(renamed->name(), QStringLiteral("renamed"));
    EXPECT_EQ(renamed->path(), QStringLiteral("/Documents/renamed"));
    EXPECT_TRUE(listedOnService(QStringLiteral("/Documents")).contains(QStringLiteral("renamed")));
    ASSERT_EQ(TransferApiUtil::GetFolderDetailInfo(QStringLiteral("/Documents/renamed"), 0, &detail), KespNoError);
    EXPECT_EQ(detail.description(), QStringLiteral("second"));

    // Bad input sends nothing.
    m_emu.clearRequests();
    EXPECT_EQ(TransferApiUtil::AddFolder(QString(), QString(), QString(), true), KespParameterError);
    EXPECT_EQ(TransferApiUtil::EditFolder(QStringLiteral(""), QStringLiteral("x"), QString(), QString()),
              KespParameterError);
    EXPECT_EQ(TransferApiUtil::EditFolder(QStringLiteral("/Documents/renamed"), QString(), QString(), QString()),
              KespParameterError);
    EXPECT_TRUE(m_emu.requests(kNewEditFolderPage).isEmpty());
}

// Renames Report.txt to Summary.txt and then to summary.txt, and reads the details under the last
// name. Both edits pass the same description and caption, because an edit sends them along with
// the name.
TEST_F(ItemChangeCallsTest, FilesAreRenamedAndDescribedAndTheirDetailsRead) {
    ASSERT_TRUE(find(QStringLiteral("/Documents/Report.txt")));
    QString lock;
    ASSERT_EQ(TransferApiUtil::EditFile(QStringLiteral("/Documents/Report.txt"), QStringLiteral("Summary.txt"),
                                        QStringLiteral("the summary & more"), QStringLiteral("cap"), &lock),
              KespNoError);
    ASSERT_EQ(TransferApiUtil::EditFile(QStringLiteral("/Documents/Summary.txt"), QStringLiteral("summary.txt"),
                                        QStringLiteral("the summary & more"), QStringLiteral("cap"), &lock),
              KespNoError);
    const QList<vlmtest::EmulatorRequest> sent = m_emu.requests(kEditFilePage);
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].param(QStringLiteral("filePath")), QStringLiteral("\\Documents\\Report.txt"));
    EXPECT_EQ(sent[0].param(QStringLiteral("fileName")), QStringLiteral("Summary.txt"));
    EXPECT_EQ(sent[1].param(QStringLiteral("fileName")), QStringLiteral("summary.txt"));
    const QList<QVariantMap> notices = m_notices->take();
    ASSERT_EQ(notices.size(), 2);
    // The second notice starts from the path the first rename produced, which shows that the tree
    // had already taken that name when the second edit ran.
    EXPECT_EQ(notices[1].value(pathKey).toString(), QStringLiteral("/Documents/Summary.txt"));
    EXPECT_EQ(notices[1].value(newNameKey).toString(), QStringLiteral("summary.txt"));
    EXPECT_EQ(find(QStringLiteral("/Documents/summary.txt"))->name(), QStringLiteral("summary.txt"));

    FileDetailInfo file;
    ASSERT_EQ(TransferApiUtil::GetFileDetailInfo(QStringLiteral("/Documents/summary.txt"), &file), KespNoError);
    EXPECT_EQ(file.pathName(), QStringLiteral("summary.txt"));
    EXPECT_EQ(file.fullPath(), QStringLiteral("/Documents/summary.txt"));
    EXPECT_EQ(file.description(), QStringLiteral("the summary & more"));
    EXPECT_EQ(file.caption(), QStringLiteral("cap"));
    EXPECT_EQ(file.pathSize(), 26u);
    EXPECT_EQ(file.pathID(), find(QStringLiteral("/Documents/summary.txt"))->iPathID());
    // Both ids are compared with the tree's records, so the details and the tree must speak of the
    // same items.
    EXPECT_EQ(file.parentID(), find(QStringLiteral("/Documents"))->iPathID());
    EXPECT_EQ(file.customerID(), m_emu.normalUser().customerId);
    EXPECT_EQ(file.permission(), 7.0f);
    // A fixed date of the emulator's file: an edit that stamped the current time on it would fail
    // here.
    EXPECT_EQ(file.modifyDate(), QDateTime(QDate(2014, 3, 1), QTime(10, 20, 30), Qt::UTC));
    EXPECT_TRUE(file.createDate().isValid());
    EXPECT_EQ(TransferApiUtil::GetFileDetailInfo(QStringLiteral("/Documents/none.txt"), &file), KespUnexpectedReply);
    // Only the service's own answer says no file is there; a status that is
    // no number has the same code and says nothing.
    bool noFile = false;
    // The return code alone cannot tell "no such file" from a reply that could not be read, since
    // both give KespUnexpectedReply. The optional third argument is what separates them.
    EXPECT_EQ(TransferApiUtil::GetFileDetailInfo(QStringLiteral("/Documents/none.txt"), &file, &noFile),
              KespUnexpectedReply);
    EXPECT_TRUE(noFile);
    m_emu.answerUnreadableStatus(QStringLiteral("/api/file/GetFileDetail.aspx"), QStringLiteral("Error"), 2);
    // One path is missing and the other exists, yet both must give the same result, because an
    // unreadable status says nothing about either. noFile is still true from the call above, so
    // the check for false also shows that the call resets the flag and does not just leave it
    // alone.
    for (const char* path : {"/Documents/none.txt", "/Documents/summary.txt"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(TransferApiUtil::GetFileDetailInfo(QString::fromLatin1(path), &file, &noFile), KespUnexpectedReply);
        EXPECT_FALSE(noFile);
    }
    EXPECT_EQ(TransferApiUtil::GetFileDetailInfo(QStringLiteral(""), &file), KespParameterError);
    EXPECT_EQ(TransferApiUtil::GetFileDetailInfo(QStringLiteral("/readme.txt"), nullptr), KespParameterError);

    // A name that is taken; a file that is not there (logged as unexpected).
    EXPECT_EQ(TransferApiUtil::EditFile(QStringLiteral("/Documents/summary.txt"), QStringLiteral("Notes"), QString(),
                                        QString(), &lock),
              KespDuplicatedName);
    EXPECT_EQ(TransferApiUtil::EditFile(QStringLiteral("/Documents/gone.txt"), QStringLiteral("x.txt"), QString(),
                                        QString(), &lock),
              KespUnexpectedReply);
    // Refused edits send no notice. The two from the successful renames were taken earlier, so
    // this list covers only the refusals.
    EXPECT_TRUE(m_notices->take().isEmpty());
}

// Runs three changes on a file bob holds locked. Each must reach the service once, come back with
// its own code and the service's text, and leave both the tree and the listeners untouched.
TEST_F(ItemChangeCallsTest, ItemsAnotherUserHoldsLockedAreRefusedWithTheServicesText) {
    ASSERT_TRUE(find(kDraft));
    // Each call takes the out string for the lock text, which lets one loop run functions with
    // different signatures. The page names where the request must arrive; the move lands on the
    // move page because its fourth argument is true.
    const struct {
        const char* what;
        std::function<quint64(QString*)> call;
        quint64 code;
        QString page;
    } cases[] = {
        {"rename",
         [](QString* lock) {
             return TransferApiUtil::EditFile(kDraft, QStringLiteral("other.txt"), QString(), QString(), lock);
         },
         KespLockedFileEdit, kEditFilePage},
        {"delete", [](QString* lock) { return TransferApiUtil::DeletePaths({kDraft}, nullptr, true, lock); },
         KespLockedItemDelete, kDeletePage},
        {"move",
         [this](QString* lock) {
             return TransferApiUtil::CopyPaths({find(kDraft)}, QStringLiteral("/Documents"), nullptr, true, lock);
         },
         KespLockedItemCopyMove, kMovePage},
    };
    for (const auto& c : cases) {
        m_emu.clearRequests();
        QString lock;
        EXPECT_EQ(c.call(&lock), c.code) << c.what;
        EXPECT_EQ(m_emu.requests(c.page).size(), 1) << c.what;
        // The text must name both the file and the user who holds it, so that it can be shown to
        // the user as it is.
        EXPECT_TRUE(lock.contains(QStringLiteral("draft1.txt")) && lock.contains(QStringLiteral("bob")))
            << c.what << ": " << lock.toStdString();
        EXPECT_TRUE(m_notices->take().isEmpty()) << c.what;
        EXPECT_TRUE(tree().IsPathExist(kDraft)) << c.what;
    }
    // A copy leaves the file where it is: the lock does not hold it.
    EXPECT_EQ(TransferApiUtil::CopyPaths({find(kDraft)}, QStringLiteral("/Documents"), nullptr, false, nullptr),
              KespNoError);
}

// Deletes two folders and a file in one request, finds them in the recycle bin, restores them by
// id, and last deletes a file for good.
TEST_F(ItemChangeCallsTest, DeletesGoToTheRecycleBinOrForGoodAndRestoreBringsThemBack) {
    QStringList hooked;
    TransferApiUtil::SetDeletedPathShareHook([&hooked](const QString& path) { hooked << path; });
    // Looked up before the delete, since the tree drops these records and their ids are needed
    // afterwards. The shared pointers keep the records alive once the tree has let go of them.
    const std::shared_ptr<PathInfo> notes = find(QStringLiteral("/Documents/Notes"));
    const std::shared_ptr<PathInfo> report = find(QStringLiteral("/Documents/Report.txt"));
    const std::shared_ptr<PathInfo> empty = find(QStringLiteral("/Empty"));
    ASSERT_TRUE(notes && report && empty);

    // Two folders and a file in one request, each list escaped; an item the
    // service does not have is left out.
    const QStringList paths = {QStringLiteral("/Documents/Notes"), QStringLiteral("/Documents/Report.txt"),
                               QStringLiteral("/Documents/none.txt"), QStringLiteral("/Empty")};
    ASSERT_EQ(TransferApiUtil::DeletePaths(paths, nullptr, true, nullptr), KespNoError);
    QList<vlmtest::EmulatorRequest> sent = m_emu.requests(kDeletePage);
    ASSERT_EQ(sent.size(), 1);
    // Folders and files go in separate lists, each in the order given: Notes and Empty stay next
    // to each other although Report.txt stands between them in the call.
    EXPECT_EQ(sent[0].param(QStringLiteral("folderID")),
              QStringLiteral("%1,%2").arg(notes->iPathID()).arg(empty->iPathID()));
    EXPECT_EQ(sent[0].param(QStringLiteral("fileID")), QString::number(report->iPathID()));
    // param() gives the decoded value and cannot show how the comma was sent, so the raw body is
    // searched. The closing "&" makes sure the list ends after the second id.
    const QByteArray escapedList =
        "folderID=" + QByteArray::number(notes->iPathID()) + "%2c" + QByteArray::number(empty->iPathID()) + "&";
    EXPECT_TRUE(sent[0].body.contains(escapedList)) << sent[0].body.toStdString();
    EXPECT_EQ(sent[0].param(QStringLiteral("share")), QStringLiteral("false"));
    EXPECT_EQ(sent[0].param(QStringLiteral("shareID")), QStringLiteral("0"));
    EXPECT_EQ(sent[0].param(QStringLiteral("moveTotrashFolder")), QStringLiteral("true"));
    EXPECT_TRUE(sent[0].param(QStringLiteral("progressID")).isNull());
    // The tree drops them without a notice; the share list hears of each.
    EXPECT_TRUE(m_notices->take().isEmpty());
    EXPECT_FALSE(tree().IsPathExist(QStringLiteral("/Documents/Notes")));
    EXPECT_FALSE(tree().IsPathExist(QStringLiteral("/Documents/Report.txt")));
    EXPECT_FALSE(tree().IsPathExist(QStringLiteral("/Empty")));
    // The hook hears each removed path once, in the order of the call. The path
    // "/Documents/none.txt", which the service does not have, is missing here as well.
    EXPECT_EQ(hooked, QStringList({QStringLiteral("/Documents/Notes"), QStringLiteral("/Documents/Report.txt"),
                                   QStringLiteral("/Empty")}));
    QStringList documents = listedOnService(QStringLiteral("/Documents"));
    EXPECT_FALSE(documents.contains(QStringLiteral("Notes")) || documents.contains(QStringLiteral("Report.txt")));

    // In the recycle bin, marked; restored by id to where they came from.
    ASSERT_EQ(tree().RefreshSvrPath(QStringLiteral("/Recycle Bin"), false), KespNoError);
    const PathInfoArray bin = tree().GetSubPathList(QStringLiteral("/Recycle Bin"), false);
    ASSERT_EQ(bin.size(), 3);
    QStringList folderIDs;
    QString fileID;
    for (const auto& item : bin) {
        EXPECT_TRUE(item->name().contains(QStringLiteral("_DeletedItem"))) << item->name().toStdString();
        // The ids of the two kinds are kept apart because a restore takes one kind per call,
        // chosen by its second argument.
        if (item->isFolder())
            folderIDs << QString::number(item->iPathID());
        else
            fileID = QString::number(item->iPathID());
    }
    m_emu.clearRequests();
    ASSERT_EQ(TransferApiUtil::restoreFile(folderIDs.join(QLatin1Char(',')), true, QStringLiteral("true")),
              KespNoError);
    ASSERT_EQ(TransferApiUtil::restoreFile(fileID, false, QStringLiteral("false")), KespNoError);
    sent = m_emu.requests(kRestorePage);
    ASSERT_EQ(sent.size(), 2);
    // Checks the raw end of the body for the escaped comma. The joined ids contain "%2", which
    // QString::arg() would take for a place marker, so a second arg() chained after this one would
    // replace part of the list.
    EXPECT_TRUE(sent[0].body.endsWith(
        QStringLiteral("&folderIDs=%1&overWrite=true").arg(folderIDs.join(QStringLiteral("%2c"))).toUtf8()))
        << sent[0].body.toStdString();
    EXPECT_TRUE(sent[0].param(QStringLiteral("fileIDs")).isNull());
    EXPECT_EQ(sent[1].param(QStringLiteral("fileIDs")), fileID);
    documents = listedOnService(QStringLiteral("/Documents"));
    EXPECT_TRUE(documents.contains(QStringLiteral("Notes")) && documents.contains(QStringLiteral("Report.txt")));
    EXPECT_TRUE(listedOnService(QStringLiteral("/")).contains(QStringLiteral("Empty")));
    // A restore the service refuses says so (the item is not in the bin any more).
    EXPECT_EQ(TransferApiUtil::restoreFile(fileID, false, QStringLiteral("false")), KespUnexpectedReply);

    // For good: not in the bin.
    ASSERT_TRUE(find(QStringLiteral("/readme.txt")));
    m_emu.clearRequests();
    ASSERT_EQ(TransferApiUtil::DeletePaths({QStringLiteral("/readme.txt")}, nullptr, false, nullptr), KespNoError);
    EXPECT_EQ(m_emu.requests(kDeletePage).last().param(QStringLiteral("moveTotrashFolder")), QStringLiteral("false"));
    EXPECT_FALSE(listedOnService(QStringLiteral("/")).contains(QStringLiteral("readme.txt")));
    // Items in the bin carry a marker in their names, so an equality check would miss a leftover;
    // the prefix finds it.
    for (const QString& name : listedOnService(QStringLiteral("/Recycle Bin")))
        EXPECT_FALSE(name.startsWith(QStringLiteral("readme.txt"))) << name.toStdString();
}

// One delete request can carry a single share id, so items from different places cannot go
// together. Such calls are refused before anything is sent, and a delete inside one share goes
// through at the end.
TEST_F(ItemChangeCallsTest, DeletesThatCannotBeOneRequestSendNothing) {
    // Both shared files must be known to exist. Paths the service does not have are left out of a
    // delete, and a mixed case would then no longer be a mix.
    ASSERT_TRUE(find(QStringLiteral("//bob/Music/song.mp3")));
    ASSERT_TRUE(find(QStringLiteral("//tom/Work Files/a.txt")));
    // The first two rows end with nothing to delete, one from the start and one after missing
    // paths are dropped, and give the same code. The mix of own storage and a share is tried in
    // both orders, so the result must not depend on which item comes first.
    const struct {
        const char* what;
        QStringList paths;
        quint64 code;
    } cases[] = {
        {"no items", {}, KespParameterError},
        {"only items the service does not have",
         {QStringLiteral("/none.txt"), QStringLiteral("/Gone/x")},
         KespParameterError},
        {"own storage and a share",
         {QStringLiteral("/readme.txt"), QStringLiteral("//bob/Music/song.mp3")},
         KespIllegal},
        {"a share and own storage",
         {QStringLiteral("//bob/Music/song.mp3"), QStringLiteral("/readme.txt")},
         KespIllegal},
        {"two shares", {QStringLiteral("//bob/Music/song.mp3"), QStringLiteral("//tom/Work Files/a.txt")}, KespIllegal},
    };
    for (const auto& c : cases) {
        m_emu.clearRequests();
        EXPECT_EQ(TransferApiUtil::DeletePaths(c.paths, nullptr, true, nullptr), c.code) << c.what;
        EXPECT_TRUE(m_emu.requests(kDeletePage).isEmpty()) << c.what;
    }
    EXPECT_TRUE(tree().IsPathExist(QStringLiteral("/readme.txt")));

    // One share: its id goes with the request.
    const quint64 work = tree().GetPathShareID(QStringLiteral("//tom/Work Files/a.txt"));
    ASSERT_NE(work, 0u);
    ASSERT_EQ(TransferApiUtil::DeletePaths({QStringLiteral("//tom/Work Files/a.txt")}, nullptr, true, nullptr),
              KespNoError);
    const vlmtest::EmulatorRequest sent = m_emu.requests(kDeletePage).last();
    EXPECT_EQ(sent.param(QStringLiteral("share")), QStringLiteral("true"));
    EXPECT_EQ(sent.param(QStringLiteral("shareID")), QString::number(work));
    EXPECT_FALSE(tree().IsPathExist(QStringLiteral("//tom/Work Files/a.txt")));
}

// Copies and moves within own storage, then from and into a share. Every successful call ends with
// a new listing of the destination, and only a move also reports removed sources.
TEST_F(ItemChangeCallsTest, CopiesAndMovesListTheDestinationAgain) {
    for (const char* path : {"/Projects/Drafts", "/Documents/Notes", "//bob/Music/song.mp3", "//tom/Work Files/a.txt"})
        ASSERT_TRUE(find(QLatin1String(path))) << path;
    // The lookups above may have listed folders; their notices are dropped so that the copy's own
    // can be counted.
    m_notices->take();

    // Two folders and a file: each list joined by a raw "|", the
    // destination listed again (1026); the sources stay.
    QString lock;
    ASSERT_EQ(TransferApiUtil::CopyPaths({find(QStringLiteral("/Empty")), find(QStringLiteral("/Projects/Drafts")),
                                          find(QStringLiteral("/readme.txt"))},
                                         QStringLiteral("/Documents"), nullptr, false, &lock),
              KespNoError);
    QList<vlmtest::EmulatorRequest> sent = m_emu.requests(kCopyPage);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].param(QStringLiteral("destFolderPath")), QStringLiteral("\\Documents"));
    // The decoded value shows folders and files split into two fields with the order kept; the raw
    // body is then checked for what decoding hides, each "\" escaped as %5C and the "|" between
    // the paths left as it is.
    EXPECT_EQ(sent[0].param(QStringLiteral("folderpath")), QStringLiteral("\\Empty|\\Projects\\Drafts"));
    EXPECT_EQ(sent[0].param(QStringLiteral("filepath")), QStringLiteral("\\readme.txt"));
    EXPECT_TRUE(sent[0].body.contains("folderpath=%5CEmpty|%5CProjects%5CDrafts&")) << sent[0].body.toStdString();
    EXPECT_EQ(sent[0].param(QStringLiteral("separator")), QStringLiteral("|"));
    EXPECT_EQ(sent[0].param(QStringLiteral("srcShareID")), QStringLiteral("0"));
    EXPECT_EQ(sent[0].param(QStringLiteral("destShareID")), QStringLiteral("0"));
    QList<QVariantMap> notices = m_notices->take();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(commandOf(notices[0]), quint64(kFolderListedCommand));
    EXPECT_EQ(notices[0].value(pathKey).toString(), QStringLiteral("/Documents"));
    // Nothing looked these paths up after the copy, so the new listing of the destination must
    // have brought them into the tree.
    EXPECT_TRUE(tree().IsPathExist(QStringLiteral("/Documents/Drafts")));
    EXPECT_TRUE(tree().IsPathExist(QStringLiteral("/Documents/readme.txt")));
    EXPECT_TRUE(tree().IsPathExist(QStringLiteral("/readme.txt")));

    // Again: the names are taken now.
    EXPECT_EQ(TransferApiUtil::CopyPaths({find(QStringLiteral("/readme.txt"))}, QStringLiteral("/Documents"), nullptr,
                                         false, &lock),
              KespOperationFailed);
    EXPECT_TRUE(m_notices->take().isEmpty());

    // A move of two items: one 1004 with both paths, then 1026 for the
    // destination.
    ASSERT_EQ(TransferApiUtil::CopyPaths({find(QStringLiteral("/readme.txt")), find(QStringLiteral("/big-id.txt"))},
                                         QStringLiteral("/Empty"), nullptr, true, &lock),
              KespNoError);
    notices = m_notices->take();
    // The order matters to a listener: the sources are gone before the destination is listed, so a
    // moved item is never shown in both places.
    ASSERT_EQ(notices.size(), 2);
    EXPECT_EQ(commandOf(notices[0]), quint64(kPathsRemovedCommand));
    EXPECT_EQ(notices[0].value(pathArrayKey).toStringList(),
              QStringList({QStringLiteral("/readme.txt"), QStringLiteral("/big-id.txt")}));
    EXPECT_EQ(commandOf(notices[1]), quint64(kFolderListedCommand));
    EXPECT_EQ(notices[1].value(pathKey).toString(), QStringLiteral("/Empty"));
    EXPECT_FALSE(tree().IsPathExist(QStringLiteral("/readme.txt")));
    EXPECT_TRUE(tree().IsPathExist(QStringLiteral("/Empty/big-id.txt")));
    // The value is 2 to the 53rd plus 1, the first whole number a double cannot hold. An id that
    // passed through a double on its way would come back ending in 992.
    EXPECT_EQ(find(QStringLiteral("/Empty/big-id.txt"))->iPathID(), 9007199254740993ULL);  // a move keeps the id

    // From a share, and into one: their ids go with the request.
    const quint64 music = tree().GetPathShareID(QStringLiteral("//bob/Music/song.mp3"));
    // Asked for a folder here and for a file above: the share id can be read from a path at either
    // level.
    const quint64 work = tree().GetPathShareID(QStringLiteral("//tom/Work Files"));
    ASSERT_NE(music, 0u);
    ASSERT_NE(work, 0u);
    ASSERT_EQ(TransferApiUtil::CopyPaths({find(QStringLiteral("//bob/Music/song.mp3"))}, QStringLiteral("/Documents"),
                                         nullptr, false, &lock),
              KespNoError);
    EXPECT_EQ(m_emu.requests(kCopyPage).last().param(QStringLiteral("srcShareID")), QString::number(music));
    // Copies on the file that the copy before brought into /Documents, so the two steps have to
    // stay in this order.
    ASSERT_EQ(TransferApiUtil::CopyPaths({find(QStringLiteral("/Documents/song.mp3"))},
                                         QStringLiteral("//tom/Work Files"), nullptr, false, &lock),
              KespNoError);
    EXPECT_EQ(m_emu.requests(kCopyPage).last().param(QStringLiteral("destShareID")), QString::number(work));
    EXPECT_TRUE(tree().IsPathExist(QStringLiteral("//tom/Work Files/song.mp3")));
}

TEST_F(ItemChangeCallsTest, CopiesThatWouldMixEncryptedAndPlainOrTwoPlacesSendNothing) {
    const QString vault = LoadString::GetValueByKey(QStringLiteral("EncryptionFolder"),
                                                    QStringLiteral("/My Documents/My Encrypted Data"));
    // The cases below need an item inside the encrypted folder; this one is never meant to leave
    // it. The request is cleared before the cases run.
    ASSERT_EQ(TransferApiUtil::AddFolder(vault + QStringLiteral("/Sub"), QString(), QString(), false), KespNoError);
    ASSERT_TRUE(find(vault + QStringLiteral("/Sub")));
    ASSERT_TRUE(find(QStringLiteral("//bob/Music/song.mp3")));
    m_emu.clearRequests();
    // Plain and encrypted items may not cross the folder's border in either direction, by copy or
    // by move, nor travel together even to a plain folder. These rows and the mix with a share
    // give KespIllegal, while missing input gives KespParameterError.
    const struct {
        const char* what;
        QStringList items;
        QString destination;
        bool move;
        quint64 code;
    } cases[] = {
        {"a plain file into the encrypted folder", {QStringLiteral("/readme.txt")}, vault, false, KespIllegal},
        {"an encrypted folder out of it",
         {vault + QStringLiteral("/Sub")},
         QStringLiteral("/Documents"),
         true,
         KespIllegal},
        {"a mix into a plain folder",
         {QStringLiteral("/readme.txt"), vault + QStringLiteral("/Sub")},
         QStringLiteral("/Empty"),
         false,
         KespIllegal},
        {"own storage and a share",
         {QStringLiteral("/readme.txt"), QStringLiteral("//bob/Music/song.mp3")},
         QStringLiteral("/Empty"),
         false,
         KespIllegal},
        {"no items", {}, QStringLiteral("/Empty"), false, KespParameterError},
        {"no destination", {QStringLiteral("/readme.txt")}, QString(), false, KespParameterError},
    };
    for (const auto& c : cases) {
        PathInfoArray items;
        // Every item is looked up first, so a row is refused for its combination and not for an
        // unknown path.
        for (const QString& p : c.items) items << find(p);
        EXPECT_EQ(TransferApiUtil::CopyPaths(items, c.destination, nullptr, c.move, nullptr), c.code) << c.what;
    }
    // Checked once for all rows together, and for both pages, because the table holds copies and a
    // move.
    EXPECT_TRUE(m_emu.requests(kCopyPage).isEmpty());
    EXPECT_TRUE(m_emu.requests(kMovePage).isEmpty());
    // Inside the encrypted folder a copy goes.
    EXPECT_EQ(TransferApiUtil::AddFolder(vault + QStringLiteral("/Other"), QString(), QString(), false), KespNoError);
    EXPECT_EQ(TransferApiUtil::CopyPaths({find(vault + QStringLiteral("/Sub"))}, vault + QStringLiteral("/Other"),
                                         nullptr, false, nullptr),
              KespNoError);
}

TEST_F(ItemChangeCallsTest, EmptyingAFolderDropsItsCachedItems) {
    // Brings the deeper levels into the tree; without cached items below the folder the checks
    // that they are dropped would prove nothing.
    ASSERT_TRUE(find(QStringLiteral("/Documents/Notes/Deep/deep.bin")));
    // Only the number is kept, since the tree updates the totals of the folders above when items
    // go.
    const quint64 before = find(QStringLiteral("/Documents"))->totals().size;
    ASSERT_EQ(TransferApiUtil::EmptyFolder(QStringLiteral("/Documents/Notes"), nullptr), KespNoError);
    const QList<vlmtest::EmulatorRequest> sent = m_emu.requests(kEmptyPage);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].param(QStringLiteral("folderpath")), QStringLiteral("\\Documents\\Notes"));
    const QList<QVariantMap> notices = m_notices->take();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(commandOf(notices[0]), quint64(kFolderEmptiedCommand));
    EXPECT_EQ(notices[0].value(pathKey).toString(), QStringLiteral("/Documents/Notes"));
    EXPECT_TRUE(tree().GetSubPathList(QStringLiteral("/Documents/Notes"), true).isEmpty());
    EXPECT_EQ(find(QStringLiteral("/Documents"))->totals().size, before - 70008);  // deep.bin and todo.txt
    EXPECT_TRUE(listedOnService(QStringLiteral("/Documents/Notes")).isEmpty());

    // Refusals are the service's statuses; the cache keeps its items.
    ASSERT_TRUE(find(kDraft));
    EXPECT_EQ(TransferApiUtil::EmptyFolder(QStringLiteral("/Projects/Drafts"), nullptr), 80u);  // bob's lock
    EXPECT_EQ(TransferApiUtil::EmptyFolder(QStringLiteral("/Nothing"), nullptr), KespUnexpectedReply);
    EXPECT_EQ(TransferApiUtil::EmptyFolder(QString(), nullptr), KespParameterError);
    EXPECT_TRUE(tree().IsPathExist(kDraft));
    EXPECT_TRUE(m_notices->take().isEmpty());
}

// Asks before a rename or delete inside the application's data folder and checks that any answer
// but yes stops the call before a request goes out. The presenter keeps all questions shown, so
// the counts 4 and 5 below run through the whole test.
TEST_F(ItemChangeCallsTest, TheApplicationsDataAsksBeforeARenameOrDelete) {
    vlmtest::ScriptedPresenter presenter;
    m_bundle.setStrings(QStringLiteral("resource"),
                        {{QStringLiteral("HintWithModifyDataFolder"), QStringLiteral("Really %@ it?")}});
    // Drops the strings already loaded so that the text set above is used. The same reset at the
    // end keeps this test's text from staying loaded.
    LoadString::shareLoadString().reset();
    // The folder's key names it with "\": "/VelmoraData" in the tree's form.
    const QStringList items = {QStringLiteral("/VelmoraData/a"), QStringLiteral("/VelmoraData/b"),
                               QStringLiteral("/VelmoraData/c")};
    for (const QString& item : items)
        ASSERT_EQ(TransferApiUtil::AddFolder(item, QString(), QString(), false), KespNoError);  // no question
    // Adding folders inside the data folder must not ask; a question here would also shift the
    // indexes used on shown() below.
    ASSERT_TRUE(presenter.shown().empty());
    m_emu.clearRequests();

    // Any answer but yes: nothing is sent.
    const struct {
        // Button 0 is yes and 1 is no; closing the question gives kOtherResponse and counts as a
        // refusal. The page is held by reference, which works because it names a constant of this
        // file that outlives the table.
        const char* what;
        int button;
        std::function<quint64()> call;
        const QString& page;
    } refused[] = {
        {"rename, no", 1,
         [] { return TransferApiUtil::EditFolder(QStringLiteral("/VelmoraData/a"), QStringLiteral("z"), {}, {}); },
         kNewEditFolderPage},
        {"rename, closed", Presenter::kOtherResponse,
         [] { return TransferApiUtil::EditFolder(QStringLiteral("/VelmoraData/a"), QStringLiteral("z"), {}, {}); },
         kNewEditFolderPage},
        {"file rename, no", 1,
         [] {
             // This test never makes f.txt, yet the result is KespCancelled: the question comes
             // before the service is asked about the file.
             return TransferApiUtil::EditFile(QStringLiteral("/VelmoraData/a/f.txt"), QStringLiteral("g.txt"), {}, {},
                                              nullptr);
         },
         kEditFilePage},
        {"delete, no", 1, [&items] { return TransferApiUtil::DeletePaths(items, nullptr, true, nullptr); },
         kDeletePage},
    };
    for (const auto& r : refused) {
        // Queued before the call, since the question is asked and answered while the call runs.
        presenter.answer(r.button);
        EXPECT_EQ(r.call(), KespCancelled) << r.what;
        EXPECT_TRUE(m_emu.requests(r.page).isEmpty()) << r.what;
    }
    const std::vector<vlmtest::ScriptedPresenter::Shown> shown = presenter.shown();
    ASSERT_EQ(shown.size(), 4u);
    // The "%@" of the text is replaced by a word for the action: the first row gives "rename", the
    // fourth "delete". Four questions for four rows also shows that deleting three items asked
    // once.
    EXPECT_EQ(shown[0].informative, QStringLiteral("Really rename it?"));
    EXPECT_EQ(shown[0].buttons.size(), 2);  // yes and no
    EXPECT_EQ(shown[3].informative, QStringLiteral("Really delete it?"));

    // No question for a change of case, nor outside the folder.
    EXPECT_EQ(TransferApiUtil::EditFolder(QStringLiteral("/VelmoraData/a"), QStringLiteral("A"), {}, {}), KespNoError);
    EXPECT_EQ(TransferApiUtil::EditFolder(QStringLiteral("/Empty"), QStringLiteral("Void"), {}, {}), KespNoError);
    EXPECT_EQ(presenter.shown().size(), 4u);

    // Yes: one question for three items, then the delete.
    presenter.answer(0);
    const QStringList now = {QStringLiteral("/VelmoraData/A"), QStringLiteral("/VelmoraData/b"),
                             QStringLiteral("/VelmoraData/c")};
    EXPECT_EQ(TransferApiUtil::DeletePaths(now, nullptr, true, nullptr), KespNoError);
    EXPECT_EQ(presenter.shown().size(), 5u);
    // The refused calls sent nothing and the earlier requests were cleared, so this one request is
    // the confirmed delete.
    EXPECT_EQ(m_emu.requests(kDeletePage).size(), 1);
    EXPECT_TRUE(listedOnService(QStringLiteral("/VelmoraData")).isEmpty());
    // Every queued answer was used up, so no call left out a question it should have asked.
    EXPECT_EQ(presenter.pendingAnswers(), 0u);
    LoadString::shareLoadString().reset();
}

// First fills a free account up to its limit and tries each way past it, then returns to the paid
// account and forces statuses on the same page.
TEST_F(ItemChangeCallsTest, NewFoldersMeetTheItemLimitAndStatusesTheCallDoesNotKnow) {
    // A free account (three items at most in a folder; one there already).
    logOn(m_emu.subUser());
    // With one item there already, A and B bring the root to three, which is the limit, so C is
    // the first folder to be refused.
    ASSERT_EQ(TransferApiUtil::AddFolder(QStringLiteral("/A"), QString(), QString(), true), KespNoError);
    ASSERT_EQ(TransferApiUtil::AddFolder(QStringLiteral("/B"), QString(), QString(), true), KespNoError);
    m_emu.clearRequests();
    m_notices->take();

    // Without a prompt: the free plan's limit.
    EXPECT_EQ(TransferApiUtil::AddFolder(QStringLiteral("/C"), QString(), QString(), true), KespFreeSubItemLimit);
    EXPECT_EQ(m_emu.requests(kNewEditFolderPage).size(), 1);
    // The prompt decides: no gives the limit; yes asks again (here the user
    // made room meanwhile).
    QList<QPair<QString, quint64>> asked;
    bool makeRoom = false;
    // The prompt gets the parent folder and the limit, and returns true to have the folder asked
    // for again. It runs in the middle of AddFolder, so the delete inside it is a nested call to
    // the same API.
    TransferApiUtil::SetSubItemLimitPrompt([&](const QString& folder, quint64 limit) {
        asked << qMakePair(folder, limit);
        if (makeRoom) {
            EXPECT_EQ(TransferApiUtil::DeletePaths({QStringLiteral("/A")}, nullptr, false, nullptr), KespNoError);
        }
        return makeRoom;
    });
    m_emu.clearRequests();
    EXPECT_EQ(TransferApiUtil::AddFolder(QStringLiteral("/C"), QString(), QString(), true), KespFreeSubItemLimit);
    EXPECT_EQ(m_emu.requests(kNewEditFolderPage).size(), 1);
    makeRoom = true;
    m_emu.clearRequests();
    EXPECT_EQ(TransferApiUtil::AddFolder(QStringLiteral("/C"), QString(), QString(), true), KespNoError);
    // The first request meets the limit, the prompt removes A, and the second finds room: B, C and
    // the item from the start make three again.
    EXPECT_EQ(m_emu.requests(kNewEditFolderPage).size(), 2);
    // One entry per refused request that led to a question, the first answered no and the second
    // yes. The folder is "/", the parent of "/C", not the path to be made.
    EXPECT_EQ(asked, (QList<QPair<QString, quint64>>{{QStringLiteral("/"), 3}, {QStringLiteral("/"), 3}}));
    // Without the limit asked for, the folder is made all the same.
    EXPECT_EQ(TransferApiUtil::AddFolder(QStringLiteral("/D"), QString(), QString(), false), KespNoError);
    EXPECT_EQ(m_emu.requests(kNewEditFolderPage).last().param(QStringLiteral("checkMaxSubItem")),
              QStringLiteral("false"));
    EXPECT_EQ(asked.size(), 2);

    // A paid account: its own limit code, no prompt.
    logOn(m_emu.normalUser());
    // Statuses the call knows end it after one request. One it does not know is tried again, so 55
    // costs five requests in all and then counts as a network failure.
    const struct {
        int status;
        quint64 code;
        int requests;
    } statuses[] = {
        {12, KespSubItemLimitation, 1}, {7, KespPermissionDenied, 1}, {10, KespNoSpace, 1},
        {18, KespNegativeCash, 1},      {55, KespNetError, 5},  // not known: asked four times more
    };
    for (const auto& s : statuses) {
        m_emu.clearRequests();
        // The status has to last through all the tries of a row, five for 55; clearFaults() then
        // ends it before the next row.
        m_emu.forceStatus(kNewEditFolderPage, s.status, -1);
        EXPECT_EQ(TransferApiUtil::AddFolder(QStringLiteral("/Documents/New"), QString(), QString(), true), s.code)
            << s.status;
        EXPECT_EQ(m_emu.requests(kNewEditFolderPage).size(), s.requests) << s.status;
        m_emu.clearFaults();
    }
    EXPECT_EQ(asked.size(), 2);
    EXPECT_FALSE(tree().IsPathExist(QStringLiteral("/Documents/New")));
    EXPECT_TRUE(m_notices->take().isEmpty());
}

TEST_F(ItemChangeCallsTest, AccountTypesOfTheSession) {
    TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    const struct {
        const char* type;
        bool free;
        bool groupAdmin;
    } types[] = {
        {"F", true, false},  {"g", true, true},   {"J", true, false}, {"H", false, true},   {"i", false, true},
        {"P", false, false}, {"L", false, false}, {"", false, false}, {"FG", false, false},
    };
    for (const auto& t : types) {
        EXPECT_EQ(TransferApiUtil::IsFreeUser(QLatin1String(t.type)), t.free) << t.type;
        EXPECT_EQ(TransferApiUtil::IsGroupAdmin(QLatin1String(t.type)), t.groupAdmin) << t.type;
    }
    // The session's own, by the logon: ann heads no group, sam is in grace's.
    EXPECT_FALSE(TransferApiUtil::IsFreeUser(QString()));
    EXPECT_FALSE(TransferApiUtil::isSubUser());
    logOn(m_emu.subUser());
    // A null type asks about the account now logged on, so the same call gives a different answer
    // after the switch to the sub user.
    EXPECT_TRUE(TransferApiUtil::IsFreeUser(QString()));
    EXPECT_TRUE(TransferApiUtil::isSubUser());

    // A vendor administers the group it heads.
    const struct {
        const char* parent;
        const char* customer;
        bool groupAdmin;
        bool subUser;
    } vendors[] = {
        {"", "1001", false, false},
        {"0", "1001", false, false},
        {"1001", "1001", true, false},
        {"1004", "1001", false, true},
    };
    for (const auto& v : vendors) {
        // Overwrites the ids of the shared session directly, without a logon, so each row stands
        // for an account the emulator need not have.
        api.setParentID(QLatin1String(v.parent));
        api.setCustomerID(QLatin1String(v.customer));
        EXPECT_EQ(TransferApiUtil::IsGroupAdmin(QStringLiteral("V")), v.groupAdmin) << v.parent;
        EXPECT_EQ(TransferApiUtil::isSubUser(), v.subUser) << v.parent;
    }
}

// ---- Replies the service never sends ----

TEST_F(ItemChangeFixedReplyTest, ANewFoldersIdIsNeverReadAsACode) {
    // Small ids that could be mistaken for codes, such as 18, which the service also uses as a
    // status. The last is the largest 64-bit value, so the id must be read as unsigned and at full
    // width.
    for (const quint64 id : {1ULL, 2ULL, 3ULL, 18ULL, 73ULL, 75ULL, 18446744073709551615ULL}) {
        serve("<P>RETURN_STATUS=0</P><P>RETURN_FOLDERID=" + QByteArray::number(id) + "</P>");
        quint64 folderID = 0;
        EXPECT_EQ(TransferApiUtil::AddFolder(QStringLiteral("/New"), QString(), QString(), true, &folderID),
                  KespNoError)
            << id;
        EXPECT_EQ(folderID, id);
        EXPECT_EQ(TransferApiUtil::shareTransferApiUtil().fileID(), id);
    }
}

// A reply that is well formed but lacks RETURN_STATUS must count as a network failure in each of
// these calls, and must change neither the tree nor the caller's list.
TEST_F(ItemChangeFixedReplyTest, RepliesWithoutAStatusAreNetworkFailures) {
    serve("<P>RETURN_PROGRESSTOTAL=5</P>");
    // A cached folder that such a reply must not empty.
    auto folder = std::make_shared<PathInfo>();
    folder->setPath(QStringLiteral("/Kept"));
    folder->setBFolder(true);
    PathTreeController& tree = TransferApiUtil::sharePathTreeController();
    // Entered by hand, because the fixed reply cannot serve a folder listing. The folder goes in
    // before the file that lies in it.
    ASSERT_EQ(tree.AddPath(folder, false), KespNoError);
    auto file = std::make_shared<PathInfo>();
    file->setPath(QStringLiteral("/Kept/a.txt"));
    ASSERT_EQ(tree.AddPath(file, false), KespNoError);

    QStringList history;
    const struct {
        const char* what;
        std::function<quint64()> call;
    } calls[] = {
        {"empty folder", [] { return TransferApiUtil::EmptyFolder(QStringLiteral("/Kept"), nullptr); }},
        {"rollback", [] { return TransferApiUtil::rollbackFileHistory(QStringLiteral("/Kept/a.txt"), 5); }},
        {"restore", [] { return TransferApiUtil::restoreFile(QStringLiteral("12,13"), true, QStringLiteral("true")); }},
        {"versions", [&history] { return TransferApiUtil::GetFileHistory(QStringLiteral("/Kept/a.txt"), history); }},
        {"file details",
         [] {
             FileDetailInfo d;
             return TransferApiUtil::GetFileDetailInfo(QStringLiteral("/Kept/a.txt"), &d);
         }},
    };
    for (const auto& c : calls) EXPECT_EQ(c.call(), KespNetError) << c.what;
    EXPECT_TRUE(tree.IsPathExist(QStringLiteral("/Kept/a.txt")));
    EXPECT_TRUE(history.isEmpty());

    // A restore the service refused is no success.
    serve("<P>RETURN_STATUS=11</P><P>RETURN_STATUSDESCR=An item of that name is there</P>");
    // The refusal keeps its own code: status 11 becomes KespDuplicatedName and not a general
    // failure.
    EXPECT_EQ(TransferApiUtil::restoreFile(QStringLiteral("12"), false, QStringLiteral("false")), KespDuplicatedName);
}

TEST_F(ItemChangeFixedReplyTest, EveryOtherAddFolderStatusIsAskedAgainThenANetworkFailure) {
    // A status that is no number goes the same way as an unknown one: it is tried again until the
    // tries run out.
    serve("<P>RETURN_STATUS=oops</P>");
    // Counts only requests to the page for new folders, by the start of the target, so other
    // traffic or a query after the page name does not disturb the number.
    const auto sent = [this] {
        int n = 0;
        for (const vlmtest::RecordedRequest& r : m_server->requests())
            if (r.target.startsWith("/api/file/NewEditFolder.aspx")) ++n;
        return n;
    };
    EXPECT_EQ(TransferApiUtil::AddFolder(QStringLiteral("/New"), QString(), QString(), true), KespNetError);
    EXPECT_EQ(sent(), 5);
    // Each call counts its own tries.
    EXPECT_EQ(TransferApiUtil::AddFolder(QStringLiteral("/New"), QString(), QString(), true), KespNetError);
    // The server's record is not cleared between the calls, so the second adds five to the first
    // five. A counter of tries kept from call to call would leave the sum below ten.
    EXPECT_EQ(sent(), 10);
}

}  // namespace
