// The server path tree against the emulator: a seeded storage of own folders
// and two users' shares (seeds/pathtree.json), loaded level by level, looked
// up, refreshed after the service changed, edited with its notices, and used
// from many threads at once.
#include <ClientTest.h>

#include <FileNameOfCharacterMapping.h>
#include <Functions.h>
#include <LoadString.h>
#include <ManageDebugLog.h>
#include <PathDetailInfo.h>
#include <PathInfo+ServiceName.h>
#include <PathTree.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <ServiceCall.h>
#include <TransferApiUtil.h>

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>

namespace {

const QString kListPage = QStringLiteral("/api/file/GetFolderFileList.aspx");
const QString kDetailPage = QStringLiteral("/api/file/GetFolderDetail.aspx");
const QDateTime kSeedTime(QDate(2014, 3, 1), QTime(10, 20, 30), Qt::UTC);  // "03/01/2014 10:20:30"

// Every notice, as it came.
class RecordingDelegate : public PathTreeControllerNotifyDelegate {
public:
    bool ProcessPathChangeNotify(QVariantMap& notice) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_notices << notice;
        return true;
    }
    QList<QVariantMap> take() {
        std::lock_guard<std::mutex> g(m_lock);
        return std::exchange(m_notices, {});
    }

private:
    std::mutex m_lock;
    QList<QVariantMap> m_notices;
};

// A wait dialog that runs the worker at once and cancels at the n-th
// question (0: never). One that never shows (the logon status forces every
// dialog cancelled) answers that it is not up and never will be, and that it
// is cancelled.
class ScriptedLoop : public PathTreeControllerLoopDlgDelegate {
public:
    explicit ScriptedLoop(int cancelAtCheck = 0, bool runs = true, bool shows = true)
        : m_cancelAt(cancelAtCheck), m_runs(runs), m_shows(shows) {}
    void EnterLoopModel(QThread* thread) override {
        ++entered;
        if (!m_runs) return;  // a dialog that closed before it showed
        thread->start();
        thread->wait();
    }
    void LeaveLoopModel(QThread*) override { ++left; }
    bool IsCreateModel(QThread*) override { return m_shows; }
    bool WaitForCreateModel(QThread* thread) override {
        std::lock_guard<std::mutex> g(m_lock);
        workers.insert(std::this_thread::get_id());
        EXPECT_EQ(thread, QThread::currentThread());
        return m_shows;
    }
    bool IsCancelLoopModel(QThread*) override { return !m_shows || ++m_checks == m_cancelAt; }
    void SetLoopModelMessage(QThread*, const QString& loopMessage) override {
        std::lock_guard<std::mutex> g(m_lock);
        messages << loopMessage;
    }

    std::atomic<int> entered{0}, left{0};
    std::mutex m_lock;
    std::set<std::thread::id> workers;
    QStringList messages;

private:
    const int m_cancelAt;
    const bool m_runs;
    const bool m_shows;
    std::atomic<int> m_checks{0};
};

struct Totals {
    quint64 size, files, folders;
    bool operator==(const Totals&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Totals& t) {
    return os << "{" << t.size << ", " << t.files << ", " << t.folders << "}";
}

QSet<QString> namesOf(const PathInfoArray& records) {
    QSet<QString> out;
    for (const auto& r : records) out.insert(r->name());
    return out;
}

QStringList pathsOf(const PathInfoArray& records) {
    QStringList out;
    for (const auto& r : records) out << r->path();
    return out;
}

class PathTreeControllerTest : public vlmtest::EmulatorClientTest {
protected:
    static void SetUpTestSuite() {
        s_emu =
            new vlmtest::Emulator(QStringLiteral(VLM_TEST_SOURCE_DIR "/tests/framework/client/seeds/pathtree.json"));
    }

    void SetUp() override {
        EmulatorClientTest::SetUp();
        const vlmtest::EmulatorUser ann = m_emu.normalUser();
        ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), KespNoError);
        session();
        m_emu.clearRequests();
        tree().setNotifyDelegate(m_notices);
    }

    static PathTreeController& tree() { return TransferApiUtil::sharePathTreeController(); }

    // The folders listed since the last clearRequests, in order, in "/" form.
    QStringList listed() const {
        QStringList out;
        for (const vlmtest::EmulatorRequest& r : m_emu.requests(kListPage))
            out << FileNameOfCharacterMapping::shareFileNameMap().mappingLocal(r.param(QStringLiteral("parentPath")));
        return out;
    }

    std::shared_ptr<PathInfo> find(const QString& path) {
        std::shared_ptr<PathInfo> out;
        EXPECT_EQ(tree().FindPath(path, out, false), KespNoError) << path.toStdString();
        return out;
    }

    Totals totals(const QString& path) {
        const std::shared_ptr<PathInfo> r = find(path);
        if (!r) return {~0ull, ~0ull, ~0ull};
        const PathInfo::Totals t = r->totals();
        return {t.size, t.files, t.folders};
    }

    // A folder made or renamed on the service behind the client's back.
    quint64 editFolder(const QString& folderPath, const QString& newName) {
        const QString mapped = TransferApiUtil::EncodeURL(
            FileNameOfCharacterMapping::shareFileNameMap().mappingSvcPath(folderPath, false));
        return ServiceCall(QStringLiteral("/api/file/NewEditFolder.aspx?sesID=%@&folderPath=%@&folderDescr=%@&"
                                          "folderCaption=%@&newFolderName=%@&checkMaxSubItems=true"),
                           {ServiceCall::sessionID, mapped, QStringLiteral(""), QStringLiteral(""),
                            TransferApiUtil::EncodeURL(newName)})
            .run([](const ServiceReply&) { return KespNoError; });
    }

    // A local file of `size` bytes modified at `modified`.
    QString localFile(const QString& name, int size, const QDateTime& modified) {
        const QString path = m_files.filePath(name);
        EXPECT_TRUE(vlmtest::writeFile(path, QByteArray(size, 'v')));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadWrite) && f.setFileTime(modified, QFileDevice::FileModificationTime));
        return path;
    }

    std::shared_ptr<RecordingDelegate> m_notices = std::make_shared<RecordingDelegate>();
    QTemporaryDir m_files;
};

TEST_F(PathTreeControllerTest, LoadsWhatIsMissingLevelByLevelWithTotalsAtEveryLevel) {
    std::shared_ptr<PathInfo> old;
    ASSERT_EQ(tree().FindPath(QStringLiteral("/Docs/Plans/Old/old.txt"), old, false), KespNoError);
    ASSERT_TRUE(old);
    EXPECT_EQ(old->path(), QStringLiteral("/Docs/Plans/Old/old.txt"));
    EXPECT_EQ(old->iSize(), 50u);
    EXPECT_FALSE(old->isFolder());
    EXPECT_EQ(listed(), QStringList({"/", "/Docs", "/Docs/Plans", "/Docs/Plans/Old"}));
    for (const vlmtest::EmulatorRequest& r : m_emu.requests(kListPage)) {
        EXPECT_EQ(r.param(QStringLiteral("fetchNumber")), QStringLiteral("2500"));  // the server's setting
        EXPECT_EQ(r.param(QStringLiteral("recursive")), QStringLiteral("1"));
        EXPECT_EQ(r.param(QStringLiteral("fetchMethod")), QStringLiteral("2"));
    }
    EXPECT_TRUE(m_notices->take().isEmpty());  // loading is no change

    // Cached now: the same record, nothing listed again; an item the service
    // does not have is no failure.
    m_emu.clearRequests();
    EXPECT_EQ(find(QStringLiteral("/docs/PLANS/old/OLD.TXT")), old);
    EXPECT_EQ(find(QStringLiteral("/Docs/Plans/nothing.txt")), nullptr);
    EXPECT_TRUE(listed().isEmpty());
    EXPECT_FALSE(find(QStringLiteral("/Photos"))->isShow());  // hidden

    // The shares: "//" and its users, then a deep share path.
    ASSERT_EQ(tree().InitSvrPathTree(), KespNoError);
    std::shared_ptr<PathInfo> concert = find(QStringLiteral("//bob/Music/Live/concert.mp3"));
    ASSERT_TRUE(concert);
    EXPECT_NE(concert->iShareID(), 0u);
    EXPECT_EQ(concert->permissionID(), 3.0f);
    EXPECT_EQ(listed(), QStringList({"/", "//", "//bob", "//bob/Music", "//bob/Music/Live"}));

    struct Row {
        const char* path;
        Totals expected;
    };
    const Row rows[] = {
        {"/", {3693, 12, 8}},          {"/Docs", {1450, 4, 3}},
        {"/Docs/Plans", {350, 2, 1}},  {"/Docs/Plans/Old", {50, 1, 0}},
        {"/Docs/Empty", {0, 0, 0}},    {"/Photos", {2000, 1, 0}},
        {"//", {5616, 4, 8}},          {"//bob", {5096, 2, 2}},
        {"//bob/Music", {5096, 2, 1}}, {"//bob/Music/Live", {1000, 1, 0}},
        {"//carl", {520, 2, 4}},
    };
    for (const Row& row : rows) EXPECT_EQ(totals(QString::fromUtf8(row.path)), row.expected) << row.path;
    // Each size is the service's own.
    for (const char* path : {"/Docs", "/Docs/Plans", "//bob/Music"}) {
        FolderDetailInfo detail;
        ASSERT_EQ(TransferApiUtil::GetFolderDetailInfo(QString::fromUtf8(path), 0, &detail), KespNoError) << path;
        EXPECT_EQ(detail.pathSize(), totals(QString::fromUtf8(path)).size) << path;
    }
}

TEST_F(PathTreeControllerTest, AShareFolderListedFirstGetsPlaceholdersForItsAncestors) {
    ASSERT_EQ(tree().RefreshSvrPath(QStringLiteral("//carl/Vault/Open"), true), KespNoError);
    EXPECT_EQ(listed(), QStringList({"//carl/Vault/Open"}));
    ASSERT_TRUE(tree().IsPathExist(QStringLiteral("//carl")));
    ASSERT_TRUE(tree().IsPathExist(QStringLiteral("//carl/Vault")));
    ASSERT_TRUE(tree().IsPathExist(QStringLiteral("//carl/Vault/Open/y.txt")));
    const QList<QVariantMap> notices = m_notices->take();
    ASSERT_EQ(notices.size(), 1);
    // The listing as the service sent it: the folder, then its items.
    EXPECT_EQ(pathsOf(notices[0].value(pathInfoArrayKey).value<PathInfoArray>()),
              QStringList({"//carl/Vault/Open", "//carl/Vault/Open/y.txt"}));

    // The user's folder gives no rights; the share's root the folder's. Each
    // holds the listed folder once.
    const auto cached = [](const QString& folder) {  // nothing loaded
        const PathInfoArray below = tree().GetSubPathList(folder, false);
        return below.size() == 1 ? below.first() : nullptr;
    };
    const std::shared_ptr<PathInfo> user = cached(QStringLiteral("//"));
    const std::shared_ptr<PathInfo> root = cached(QStringLiteral("//carl"));
    ASSERT_TRUE(user && root);
    EXPECT_EQ(user->path(), QStringLiteral("//carl"));
    EXPECT_EQ(user->permissionID(), 0.0f);
    EXPECT_EQ(root->permissionID(), 7.0f);
    EXPECT_EQ(root->folderType(), 0);
    EXPECT_EQ(root->iSize(), 20u);
    EXPECT_EQ(root->iFolders(), 1u);
    EXPECT_EQ(user->iSize(), 20u);
    EXPECT_TRUE(m_emu.requests(kListPage).size() == 1);

    // The user's folder still needs its listing: it may hold other shares.
    EXPECT_EQ(find(QStringLiteral("//carl/Vault"))->iSize(), 520u);
    EXPECT_EQ(listed(), QStringList({"//carl/Vault/Open", "//carl"}));
}

TEST_F(PathTreeControllerTest, ARefreshAfterTheServiceChangedBringsTheChangesWithTheirNotices) {
    PathInfoArray items;
    ASSERT_EQ(tree().GetSubList(QStringLiteral("/Docs"), items, false, true), KespNoError);
    EXPECT_EQ(namesOf(items),
              (QSet<QString>{"Report.txt", "Big.bin", "Plans", "Empty", "plan-a.txt", "Old", "old.txt"}));
    EXPECT_TRUE(m_notices->take().isEmpty());

    // Behind the client's back: a new file, a renamed folder, a new folder.
    ASSERT_GT(m_emu.placeFile(QStringLiteral("ann"), QStringLiteral("\\Docs\\Plans\\new.txt"),
                              localFile(QStringLiteral("new.txt"), 40, kSeedTime), kSeedTime),
              0u);
    ASSERT_EQ(editFolder(QStringLiteral("/Docs/Plans/Old"), QStringLiteral("Older")), KespNoError);
    ASSERT_EQ(editFolder(QStringLiteral("/Docs/Fresh"), QString()), KespNoError);

    ASSERT_EQ(tree().RefreshSvrPath(QStringLiteral("/Docs"), true), KespNoError);
    // Showing progress without a wait dialog lists each folder with its notice.
    ASSERT_EQ(tree().GetSubList(QStringLiteral("/Docs"), items, true, true), KespNoError);
    const QList<QVariantMap> notices = m_notices->take();
    QStringList order;
    for (const QVariantMap& n : notices) {
        EXPECT_EQ(n.value(commandIDKey), QVariant::fromValue(quint64(kFolderListedCommand)));
        order << n.value(pathKey).toString();
    }
    EXPECT_EQ(order, QStringList({"/Docs", "/Docs/Plans", "/Docs/Plans/Older"}));
    EXPECT_EQ(pathsOf(notices[0].value(pathInfoArrayKey).value<PathInfoArray>()).first(), QStringLiteral("/Docs"));
    EXPECT_EQ(namesOf(items), (QSet<QString>{"Report.txt", "Big.bin", "Plans", "Empty", "Fresh", "plan-a.txt",
                                             "new.txt", "Older", "old.txt"}));
    EXPECT_FALSE(tree().IsPathExist(QStringLiteral("/Docs/Plans/Old")));
    EXPECT_EQ(totals(QStringLiteral("/Docs")), (Totals{1490, 5, 4}));
    EXPECT_EQ(totals(QStringLiteral("/Docs/Plans")), (Totals{390, 3, 1}));
}

TEST_F(PathTreeControllerTest, TheWaitDialogRunsEachListingAndACancelKeepsWhatWasMerged) {
    m_bundle.setStrings(QStringLiteral("resource"), {{QStringLiteral("GetSubPathList"), QStringLiteral("Reading %@")}});
    LoadString::shareLoadString().reset();
    // Cancelled at the sixth question: after /Docs was merged.
    auto loop = std::make_shared<ScriptedLoop>(6);
    tree().setLoopDelegate(loop);
    std::shared_ptr<PathInfo> out;
    EXPECT_EQ(tree().FindPath(QStringLiteral("/Docs/Plans/Old/old.txt"), out, true), KespCancelled);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(listed(), QStringList({"/", "/Docs"}));
    for (const vlmtest::EmulatorRequest& r : m_emu.requests(kListPage))
        EXPECT_EQ(r.param(QStringLiteral("fetchNumber")), QStringLiteral("3000"));
    EXPECT_EQ(loop->entered, 2);
    EXPECT_EQ(loop->left, 1);  // only the refresh that was not cancelled
    EXPECT_EQ(loop->messages, QStringList({"Reading /", "Reading /Docs"}));
    EXPECT_FALSE(loop->workers.empty());
    EXPECT_EQ(loop->workers.count(std::this_thread::get_id()), 0u);
    EXPECT_TRUE(tree().IsPathExist(QStringLiteral("/Docs/Plans")));
    EXPECT_FALSE(tree().IsPathExist(QStringLiteral("/Docs/Plans/Old")));

    // Cancelled before anything was asked, a dialog that never ran its
    // worker, or one that never shows (its worker does not wait for it for
    // ever): nothing is listed, and it is no success.
    m_emu.clearRequests();
    tree().setLoopDelegate(std::make_shared<ScriptedLoop>(1));
    EXPECT_EQ(tree().FindPath(QStringLiteral("/Docs/Plans/Old/old.txt"), out, true), KespCancelled);
    tree().setLoopDelegate(std::make_shared<ScriptedLoop>(0, false));
    EXPECT_EQ(tree().FindPath(QStringLiteral("/Docs/Plans/Old/old.txt"), out, true), KespCancelled);
    auto hidden = std::make_shared<ScriptedLoop>(0, true, false);
    tree().setLoopDelegate(hidden);
    EXPECT_EQ(tree().FindPath(QStringLiteral("/Docs/Plans/Old/old.txt"), out, true), KespCancelled);
    EXPECT_EQ(hidden->entered, 1);
    EXPECT_EQ(hidden->left, 0);
    EXPECT_TRUE(listed().isEmpty());

    tree().setLoopDelegate(std::make_shared<ScriptedLoop>());
    ASSERT_EQ(tree().FindPath(QStringLiteral("/Docs/Plans/Old/old.txt"), out, true), KespNoError);
    ASSERT_TRUE(out);
    EXPECT_EQ(listed(), QStringList({"/Docs/Plans", "/Docs/Plans/Old"}));
    EXPECT_TRUE(m_notices->take().isEmpty());
    LoadString::shareLoadString().reset();
}

// A refresh of a folder above, made on another thread while a look-up lists
// the levels below it, drops those listings again: the look-up lists them
// anew and finds the file, never answering that it is not there.
TEST_F(PathTreeControllerTest, ALookUpListsAgainWhatARefreshAboveDroppedMeanwhile) {
    // The refresh comes as the listing of the file's folder ends (on the
    // dialog's worker, as any other thread's would), once.
    class RefreshingAbove : public ScriptedLoop {
    public:
        void LeaveLoopModel(QThread* thread) override {
            ScriptedLoop::LeaveLoopModel(thread);
            if (++m_left == 4) refreshed = tree().RefreshSvrPath(QStringLiteral("/Docs"), false);
        }
        quint64 refreshed = ~0ull;

    private:
        int m_left = 0;
    };
    auto loop = std::make_shared<RefreshingAbove>();
    tree().setLoopDelegate(loop);
    std::shared_ptr<PathInfo> out;
    ASSERT_EQ(tree().FindPath(QStringLiteral("/Docs/Plans/Old/old.txt"), out, true), KespNoError);
    EXPECT_EQ(loop->refreshed, KespNoError);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->iSize(), 50u);
    EXPECT_EQ(listed(),
              QStringList({"/", "/Docs", "/Docs/Plans", "/Docs/Plans/Old", "/Docs", "/Docs/Plans", "/Docs/Plans/Old"}));
    tree().setLoopDelegate(nullptr);
}

// The same refresh above, coming again after every listing of the file's
// folder: the look-up lists the levels a bounded number of times, then
// answers that the item could not be told, never that it is not there.
TEST_F(PathTreeControllerTest, ALookUpWhoseLevelsAreDroppedAfterEveryListingEndsUntold) {
    // Every listing of the last level is followed by a refresh of "/Docs",
    // which drops it again (the first round lists four levels, each later
    // one two); at most 20 times, so that a look-up without a bound ends too.
    class RefreshingAboveAlways : public ScriptedLoop {
    public:
        void LeaveLoopModel(QThread* thread) override {
            ScriptedLoop::LeaveLoopModel(thread);
            ++m_left;
            if (m_left >= 4 && m_left % 2 == 0 && refreshes < 20) {
                ++refreshes;
                if (tree().RefreshSvrPath(QStringLiteral("/Docs"), false) != KespNoError) ++failed;
            }
        }
        std::atomic<int> refreshes{0}, failed{0};

    private:
        int m_left = 0;
    };
    auto loop = std::make_shared<RefreshingAboveAlways>();
    tree().setLoopDelegate(loop);
    std::shared_ptr<PathInfo> out;
    EXPECT_EQ(tree().FindPath(QStringLiteral("/Docs/Plans/Old/old.txt"), out, true), KespListingUnsettled);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(loop->failed, 0);
    EXPECT_EQ(loop->refreshes, PathTreeController::kFindPathListings);
    QStringList expected({"/", "/Docs", "/Docs/Plans", "/Docs/Plans/Old"});
    for (int i = 1; i < PathTreeController::kFindPathListings; ++i)
        expected << QStringList({"/Docs", "/Docs/Plans", "/Docs/Plans/Old"});
    expected << QStringLiteral("/Docs");
    EXPECT_EQ(listed(), expected);

    // Left alone, the next look-up lists what was dropped and finds the file.
    tree().setLoopDelegate(nullptr);
    ASSERT_EQ(tree().FindPath(QStringLiteral("/Docs/Plans/Old/old.txt"), out, false), KespNoError);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->iSize(), 50u);
}

TEST_F(PathTreeControllerTest, EveryEditReachesTheNotifyDelegateAsItsNotice) {
    ASSERT_TRUE(find(QStringLiteral("/Docs/Plans/Old/old.txt")));
    const QString upload = localFile(QStringLiteral("up.bin"), 64, kSeedTime);
    auto fresh = std::make_shared<PathInfo>();
    fresh->setPath(QStringLiteral("/Docs/Fresh"));
    fresh->setBFolder(true);

    struct Notice {
        quint64 command;
        QVariantMap keys;  // besides CommandIDKey; arrays of records by their paths
    };
    struct Case {
        const char* what;
        std::function<quint64()> action;
        quint64 result;
        QList<Notice> notices;
    };
    const QVariantMap top{{isUpdateTopKey, true}};
    const Case cases[] = {
        {"add",
         [&] { return tree().AddPath(fresh, true); },
         KespNoError,
         {{kPathsAddedCommand, {{pathInfoArrayKey, QStringList{"/Docs/Fresh"}}, {isUpdateTopKey, true}}}}},
        {"rename",
         [&] { return tree().RenamePath(QStringLiteral("/Docs/Report.txt"), QStringLiteral("Summary.txt"), true); },
         KespNoError,
         {{kPathRenamedCommand, {{pathKey, "/Docs/Report.txt"}, {newNameKey, "Summary.txt"}}}}},
        {"move: the items go, then the destination is listed again",
         [&] {
             const quint64 removed = tree().RemovePathsByPathInfo({find("/Docs/Plans/plan-a.txt")}, true);
             return removed ? removed : tree().RefreshSvrPath(QStringLiteral("/Docs/Plans/Old"), true);
         },
         KespNoError,
         {{kPathsRemovedCommand,
           {{pathArrayKey, QStringList{"/Docs/Plans/plan-a.txt"}}, {removePathTypeKey, 0u}, {isUpdateTopKey, true}}},
          {kFolderListedCommand,
           {{pathKey, "/Docs/Plans/Old"},
            {pathInfoArrayKey, QStringList{"/Docs/Plans/Old", "/Docs/Plans/Old/old.txt"}},
            {isUpdateTopKey, true}}}}},
        {"delete", [&] { return tree().RemovePaths({QStringLiteral("/Docs/Big.bin")}, false); }, KespNoError, {}},
        {"the last of three paths is not cached",
         [&] {
             return tree().RemovePaths({"/Docs/Summary.txt", "/Docs/Fresh", "/Docs/none"}, true);
         },
         KespOperationFailed,
         {}},
        {"empty folder",
         [&] { return tree().EmptyFolder(QStringLiteral("/Docs/Plans"), true); },
         1,
         {{kFolderEmptiedCommand, {{pathKey, "/Docs/Plans"}}}}},
        {"end of an upload of a new file",
         [&] {
             return tree().UpdateServerPath(QStringLiteral("/Docs/up.bin"), upload, QStringLiteral("777"), 64,
                                            kSeedTime, true);
         },
         KespNoError,
         {{kPathsAddedCommand, {{pathInfoArrayKey, QStringList{"/Docs/up.bin"}}, {isUpdateTopKey, true}}}}},
        {"end of an upload whose part file is cached",
         [&] {
             auto part = std::make_shared<PathInfo>();
             part->setPath(QStringLiteral("/Docs/up2.bin.part"));
             const quint64 added = tree().AddPath(part, false);
             return added ? added
                          : tree().UpdateServerPath(QStringLiteral("/Docs/up2.bin"), upload, QStringLiteral("778"), 64,
                                                    kSeedTime, true);
         },
         KespNoError,
         {{kPathRenamedCommand, {{pathKey, "/Docs/up2.bin.part"}, {newNameKey, "up2.bin"}}},
          {kPathRenamedCommand, {{pathKey, "/Docs/up2.bin.part"}, {newNameKey, "up2.bin"}}}}},
        {"an upload sent whole over a cached file",
         [&] {
             return tree().UpdateServerPath(QStringLiteral("/Docs/up2.bin"), upload, QStringLiteral("779"), 80,
                                            kSeedTime.addMSecs(2500), true);
         },
         KespNoError,
         {{kPathsAddedCommand, {{pathInfoArrayKey, QStringList{"/Docs/up2.bin"}}, {isUpdateTopKey, true}}}}},
        {"cut and copy change nothing",
         [&] {
             return tree().CutPath("/Docs/up.bin", "/Docs/Plans", true) +
                    tree().CopyPaths({find("/Docs/up.bin")}, "/Docs/Plans", {"1"}, {}, true) +
                    quint64(tree().SendCutPathsNotify({find("/Docs/up.bin")}, "/Docs/Plans"));
         },
         KespNoError,
         {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.action(), c.result) << c.what;
        const QList<QVariantMap> got = m_notices->take();
        ASSERT_EQ(got.size(), c.notices.size()) << c.what;
        for (qsizetype i = 0; i < got.size(); ++i) {
            const QVariantMap& n = got[i];
            const Notice& want = c.notices[i];
            // 1004 carries its id as an unsigned 32-bit number, the others as 64-bit ones.
            const QVariant id = n.value(commandIDKey);
            EXPECT_EQ(id.typeId(), want.command == kPathsRemovedCommand ? QMetaType::UInt : QMetaType::ULongLong)
                << c.what;
            EXPECT_EQ(id.toULongLong(), want.command) << c.what;
            EXPECT_EQ(n.size(), want.keys.size() + 1) << c.what;
            for (auto k = want.keys.begin(); k != want.keys.end(); ++k) {
                const QVariant v = n.value(k.key());
                if (k.key() == pathInfoArrayKey)
                    EXPECT_EQ(pathsOf(v.value<PathInfoArray>()), k.value().toStringList()) << c.what;
                else if (k.key() == removePathTypeKey)
                    EXPECT_EQ(v, QVariant::fromValue(quint32(0))) << c.what;
                else
                    EXPECT_EQ(v, k.value()) << c.what << " " << k.key().toStdString();
            }
        }
    }
    // What the edits left in the cache.
    EXPECT_FALSE(tree().IsPathExist("/Docs/Summary.txt"));  // removed before the third path failed
    EXPECT_FALSE(tree().IsPathExist("/Docs/Fresh"));
    const std::shared_ptr<PathInfo> up = find("/Docs/up.bin");
    ASSERT_TRUE(up);
    EXPECT_EQ(up->iPathID(), 777u);
    EXPECT_EQ(up->iSize(), 64u);
    EXPECT_EQ(up->iCreateID(), 3001u);
    EXPECT_EQ(up->permissionID(), find("/Docs")->permissionID());
    // The file sent whole over it: one record, the new version's (the time
    // in whole seconds, as the service keeps it).
    const std::shared_ptr<PathInfo> up2 = find("/Docs/up2.bin");
    ASSERT_TRUE(up2);
    EXPECT_EQ(up2->iPathID(), 779u);
    EXPECT_EQ(up2->iSize(), 80u);
    EXPECT_EQ(up2->modifyTime(), kSeedTime.addSecs(2));
    EXPECT_EQ(pathsOf(tree().GetSubPathList(QStringLiteral("/Docs"), false)).count(QStringLiteral("/Docs/up2.bin")), 1);
    EXPECT_FALSE(tree().IsPathExist("/Docs/up2.bin.part"));
    // The folder still counts exactly the bytes it holds: the ends of the
    // uploads carried their files' new sizes up.
    quint64 held = 0;
    for (const auto& r : tree().GetSubPathList(QStringLiteral("/Docs"), true))
        if (!r->isFolder()) held += r->iSize();
    EXPECT_EQ(totals(QStringLiteral("/Docs")).size, held);

    const struct {
        const QString& key;
        const char* value;
    } keys[] = {{commandIDKey, "CommandIDKey"},
                {pathArrayKey, "PathArrayKey"},
                {pathKey, "PathKey"},
                {pathInfoArrayKey, "PathInfoArrayKey"},
                {removePathTypeKey, "RemovePathTypeKey"},
                {isUpdateTopKey, "IsUpdateTopKey"},
                {newNameKey, "NewNameKey"},
                {topPathKey, "TopPathKey"}};
    for (const auto& k : keys) EXPECT_EQ(k.key, QString::fromLatin1(k.value));
    EXPECT_FALSE(tree().SendPathChangeNotify(nullptr));
    tree().setNotifyDelegate(nullptr);
    QVariantMap any;
    EXPECT_TRUE(tree().SendPathChangeNotify(&any));
    EXPECT_EQ(tree().RemovePaths({}, true), KespParameterError);
    EXPECT_EQ(tree().RenamePath(QString(), "x", true), KespParameterError);
    EXPECT_EQ(tree().AddPath(nullptr, true), KespParameterError);
    EXPECT_EQ(tree().EmptyFolder(QStringLiteral("/not cached"), true), 0u);
}

TEST_F(PathTreeControllerTest, DownloadListsComeFromTheTotalsAndFailWhenAListingFails) {
    PathInfoArray files, folders;
    ASSERT_TRUE(tree().GetDownlist(QStringLiteral("/Docs"), files, folders, false, true));
    EXPECT_EQ(namesOf(files), (QSet<QString>{"Report.txt", "Big.bin", "plan-a.txt", "old.txt"}));
    EXPECT_EQ(namesOf(folders), (QSet<QString>{"Empty"}));

    // A removed folder takes its files out of its ancestors' totals: once
    // the last file of Plans is gone too, Plans is a folder to create.
    ASSERT_EQ(tree().RemovePath(QStringLiteral("/Docs/Plans/Old"), false), KespNoError);
    ASSERT_EQ(tree().RemovePath(QStringLiteral("/Docs/Plans/plan-a.txt"), false), KespNoError);
    EXPECT_EQ(totals(QStringLiteral("/Docs")), (Totals{1100, 2, 2}));
    ASSERT_TRUE(tree().GetDownlist(QStringLiteral("/Docs"), files, folders, false, true));
    EXPECT_EQ(namesOf(folders), (QSet<QString>{"Empty", "Plans"}));

    // A listing that fails inside the walk fails the whole list.
    tree().ClearSvrPathTree();
    ASSERT_TRUE(find(QStringLiteral("/Docs/Report.txt")));
    m_emu.failWithHttp500(kListPage, 1);
    auto sentinel = std::make_shared<PathInfo>();
    files = {sentinel};
    folders = {sentinel};
    EXPECT_FALSE(tree().GetDownlist(QStringLiteral("/Docs"), files, folders, false, true));
    EXPECT_EQ(files, PathInfoArray{sentinel});
    EXPECT_EQ(folders, PathInfoArray{sentinel});
    m_emu.clearFaults();

    // One item added to a folder never listed leaves it unlisted: its next
    // lookup lists it whole.
    tree().ClearSvrPathTree();
    ASSERT_EQ(tree().RefreshSvrPath(QStringLiteral("/"), false), KespNoError);
    auto upload = std::make_shared<PathInfo>();
    upload->setPath(QStringLiteral("/Wide/upload.bin"));
    ASSERT_EQ(tree().AddPath(upload, false), KespNoError);
    m_emu.clearRequests();
    ASSERT_EQ(tree().GetSubFileList(QStringLiteral("/Wide"), files, false, false), KespNoError);
    EXPECT_EQ(listed(), QStringList({"/Wide"}));
    EXPECT_EQ(namesOf(files), (QSet<QString>{"w1", "w2", "w3", "w4", "w5"}));
}

// What the client's own changes leave in the tree reads as a listing of the
// service would write it: the name, whether it is named in the service's
// form, and the service's path of a listed record (a record no listing
// filled has none). Each change is made on the service too; its folder is
// then listed again and the records compared.
TEST_F(PathTreeControllerTest, UploadsAndRenamesLeaveRecordsAsAListingWritesThem) {
    const QString upload = localFile(QStringLiteral("up.bin"), 64, kSeedTime);
    const auto place = [&](const char* servicePath) {
        return m_emu.placeFile(m_emu.normalUser().name, QString::fromLatin1(servicePath), upload, kSeedTime);
    };
    const auto renameFile = [](const QString& path, const QString& newName) {
        return ServiceCall(QStringLiteral("/api/file/EditFile.aspx?sesID=%@&filePath=%@&fileName=%@&fileDescr=%@&"
                                          "fileCaption=%@"),
                           {ServiceCall::sessionID,
                            TransferApiUtil::EncodeURL(
                                FileNameOfCharacterMapping::shareFileNameMap().mappingSvcPath(path, false)),
                            TransferApiUtil::EncodeURL(newName), QStringLiteral(""), QStringLiteral("")})
            .run([](const ServiceReply&) { return KespNoError; });
    };
    struct Case {
        const char* what;
        std::function<void()> change;  // on the service and in the tree (below /Docs)
        QStringList paths;             // the records compared
    };
    const Case cases[] = {
        {"a file sent whole into a listed folder",
         [&] {
             const quint64 id = place("\\Docs\\whole.bin");
             ASSERT_NE(id, 0u);
             tree().UpdateServerPath(QStringLiteral("/Docs/whole.bin"), upload, QString::number(id), 64, kSeedTime,
                                     true);
         },
         {QStringLiteral("/Docs/whole.bin")}},
        {"the first part of a file sent in parts",
         [&] {
             const quint64 id = place("\\Docs\\parts.bin.part");
             ASSERT_NE(id, 0u);
             tree().UpdateServerPath(QStringLiteral("/Docs/parts.bin"), upload, QString::number(id), 64, kSeedTime,
                                     false);
         },
         {QStringLiteral("/Docs/parts.bin.part")}},
        {"the end of an upload whose part file a listing showed",
         [&] {
             const quint64 id = place("\\Docs\\listed.bin.part");
             ASSERT_NE(id, 0u);
             ASSERT_EQ(tree().RefreshSvrPath(QStringLiteral("/Docs"), false), KespNoError);
             ASSERT_EQ(renameFile(QStringLiteral("/Docs/listed.bin.part"), QStringLiteral("listed.bin")), KespNoError);
             tree().UpdateServerPath(QStringLiteral("/Docs/listed.bin"), upload, QString::number(id), 64, kSeedTime,
                                     true);
         },
         {QStringLiteral("/Docs/listed.bin")}},
        {"a listed file renamed",
         [&] {
             ASSERT_EQ(TransferApiUtil::EditFile(QStringLiteral("/Docs/Report.txt"), QStringLiteral("Summary.txt"),
                                                 QStringLiteral(""), QStringLiteral(""), nullptr),
                       KespNoError);
         },
         {QStringLiteral("/Docs/Summary.txt")}},
        {"a listed folder renamed, with what its listings showed below it",
         [&] {
             ASSERT_TRUE(find(QStringLiteral("/Docs/Plans/Old/old.txt")));
             ASSERT_EQ(TransferApiUtil::EditFolder(QStringLiteral("/Docs/Plans"), QStringLiteral("Ideas"),
                                                   QStringLiteral(""), QStringLiteral("")),
                       KespNoError);
         },
         {QStringLiteral("/Docs/Ideas"), QStringLiteral("/Docs/Ideas/plan-a.txt"), QStringLiteral("/Docs/Ideas/Old"),
          QStringLiteral("/Docs/Ideas/Old/old.txt")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(find(QStringLiteral("/Docs/Report.txt")) || find(QStringLiteral("/Docs/Summary.txt")));
        ASSERT_NO_FATAL_FAILURE(c.change());
        struct Seen {
            QString name, written;
            bool serviceName = false;
        };
        QList<Seen> left;
        for (const QString& path : c.paths) {
            const std::shared_ptr<PathInfo> record = find(path);
            ASSERT_TRUE(record) << path.toStdString();
            left.append({record->name(), record->mapPath(), hasServiceName(*record)});
        }
        // Listed anew: the folder, and the levels below it as they are looked up.
        ASSERT_EQ(tree().RefreshSvrPath(QStringLiteral("/Docs"), false), KespNoError);
        for (qsizetype i = 0; i < c.paths.size(); ++i) {
            SCOPED_TRACE(c.paths[i].toStdString());
            const std::shared_ptr<PathInfo> listed = find(c.paths[i]);
            ASSERT_TRUE(listed);
            EXPECT_EQ(left[i].name, listed->name());
            EXPECT_TRUE(left[i].serviceName);
            EXPECT_TRUE(left[i].written.isEmpty() || left[i].written == listed->mapPath())
                << left[i].written.toStdString() << " / " << listed->mapPath().toStdString();
        }
    }
    m_emu.expectNoViolations();
}

TEST_F(PathTreeControllerTest, DetailsTypesAndShareIds) {
    ASSERT_EQ(tree().InitSvrPathTree(), KespNoError);
    const std::shared_ptr<PathInfo> plans = find(QStringLiteral("/Docs/Plans"));
    ASSERT_TRUE(plans);

    FolderDetailInfo byPath;
    ASSERT_EQ(TransferApiUtil::GetFolderDetailInfo(QStringLiteral("/Docs/Plans"), 0, &byPath), KespNoError);
    EXPECT_EQ(byPath.pathName(), QStringLiteral("Plans"));
    EXPECT_EQ(byPath.fullPath(), QStringLiteral("/Docs/Plans"));
    EXPECT_EQ(byPath.pathID(), plans->iPathID());
    EXPECT_EQ(byPath.pathSize(), 350u);
    EXPECT_EQ(byPath.customerID(), 3001u);
    EXPECT_EQ(byPath.type(), 0);
    EXPECT_EQ(byPath.modifyDate(), kSeedTime);
    FolderDetailInfo byId;
    byId.setPathID(plans->iPathID());
    ASSERT_EQ(TransferApiUtil::GetFolderDetailInfo(QString(), 0, &byId), KespNoError);
    EXPECT_EQ(byId.fullPath(), QStringLiteral("/Docs/Plans"));
    const QList<vlmtest::EmulatorRequest> asked = m_emu.requests(kDetailPage);
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[0].param(QStringLiteral("folderPath")), QStringLiteral("\\Docs\\Plans"));
    EXPECT_EQ(asked[1].param(QStringLiteral("folderID")), QString::number(plans->iPathID()));

    FolderDetailInfo none;
    EXPECT_EQ(TransferApiUtil::GetFolderDetailInfo(QStringLiteral("/Docs/Nothing"), 0, &none), KespInvalidpath);
    EXPECT_EQ(TransferApiUtil::GetFolderDetailInfo(QString(), 0, &none), KespParameterError);
    EXPECT_EQ(TransferApiUtil::GetFolderDetailInfo(QStringLiteral("/Docs"), 0, nullptr), KespParameterError);

    // Types: the encrypted folder of the own storage, and of a share of a
    // whole storage (type 2) at the same place below the share's root.
    m_emu.clearRequests();
    struct Row {
        const char* path;
        quint64 code;
        int type;
    };
    const Row rows[] = {
        {"/My Documents/My Encrypted Data/secret.bin", KespNoError, 1},
        {"/my documents/my encrypted data", KespNoError, 1},
        {"/Docs", KespNoError, 0},
        {"//carl/Vault/My Documents/My Encrypted Data/x.bin", KespNoError, 1},
        {"//carl/Vault/my documents/MY ENCRYPTED DATA", KespNoError, 1},
        {"//carl/Vault/My Documents", KespNoError, 2},
        {"//carl/Vault/Open/y.txt", KespNoError, 2},
        {"//bob/Music/song.mp3", KespNoError, 0},
        {"//bob", KespNoError, 0},
        {"", KespParameterError, 0},
    };
    for (const Row& row : rows) {
        int type = -5;
        EXPECT_EQ(tree().GetFolderType(QString::fromUtf8(row.path), type), row.code) << row.path;
        EXPECT_EQ(type, row.type) << row.path;
    }
    // Each share root's type was asked once, by id, within its share.
    const QList<vlmtest::EmulatorRequest> types = m_emu.requests(kDetailPage);
    ASSERT_EQ(types.size(), 2);
    EXPECT_EQ(types[0].param(QStringLiteral("folderID")), QString::number(find("//carl/Vault")->iPathID()));
    EXPECT_EQ(types[0].param(QStringLiteral("shareID")), QString::number(find("//carl/Vault")->iShareID()));
    EXPECT_EQ(types[0].param(QStringLiteral("share")), QStringLiteral("true"));
    EXPECT_EQ(find("//carl/Vault")->folderType(), 2);

    // Share ids: an item's own, else its share root's, kept in the item.
    const quint64 music = find(QStringLiteral("//bob/Music"))->iShareID();
    ASSERT_NE(music, 0u);
    EXPECT_EQ(tree().GetPathShareID(QStringLiteral("//bob/Music/Live/concert.mp3")), music);
    auto added = std::make_shared<PathInfo>();
    added->setPath(QStringLiteral("//bob/Music/added.txt"));
    ASSERT_EQ(tree().AddPath(added, false), KespNoError);
    EXPECT_EQ(tree().GetPathShareID(QStringLiteral("//bob/Music/added.txt")), music);
    EXPECT_EQ(added->iShareID(), music);
    EXPECT_EQ(tree().GetPathShareID(QStringLiteral("/Docs")), 0u);
}

TEST_F(PathTreeControllerTest, FileComparisonsLookTheServerSideUpAndSessionEndsClearTheTree) {
    const QString local = localFile(QStringLiteral("cmp.bin"), 64, kSeedTime);
    ASSERT_GT(m_emu.placeFile(QStringLiteral("ann"), QStringLiteral("\\Docs\\cmp.bin"), local, kSeedTime), 0u);
    ASSERT_GT(m_emu.placeFile(QStringLiteral("ann"), QStringLiteral("\\Docs\\Plans\\CMP.bin"), local, kSeedTime), 0u);
    struct Row {
        const char* server;
        qint64 shift;
        int expected;
    };
    const Row rows[] = {
        {"/Docs/cmp.bin", 3600, Functions::kFilesSame},  // a summer-time shift
        {"/Docs/cmp.bin", 3, Functions::kFilesDifferent},
        {"/Docs/none.bin", 0, Functions::kServerFileNotFound},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Functions::CheckFilesSame(QString::fromUtf8(row.server),
                                            localFile(QStringLiteral("c.bin"), 64, kSeedTime.addSecs(row.shift))),
                  row.expected)
            << row.server << " " << row.shift;
    EXPECT_TRUE(Functions::CheckSvrFilesSame(QStringLiteral("/Docs/cmp.bin"), QStringLiteral("/Docs/Plans/CMP.bin")));
    EXPECT_FALSE(Functions::CheckSvrFilesSame(QStringLiteral("/Docs/cmp.bin"), QStringLiteral("/Docs/Report.txt")));

    ASSERT_TRUE(tree().IsPathExist(QStringLiteral("/Docs/cmp.bin")));
    ASSERT_EQ(TransferApiUtil::Logoff(), KespNoError);
    EXPECT_FALSE(tree().IsPathExist(QStringLiteral("/Docs")));

    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), KespNoError);
    session();
    ASSERT_EQ(tree().InitSvrPathTree(), KespNoError);
    ASSERT_TRUE(tree().IsPathExist(QStringLiteral("/Docs")));
    const vlmtest::EmulatorUser bob = m_emu.secondUser();
    ASSERT_EQ(TransferApiUtil::Logon(bob.name, bob.password), KespNoError);
    session();
    EXPECT_FALSE(tree().IsPathExist(QStringLiteral("/Docs")));
    EXPECT_FALSE(tree().IsPathExist(QStringLiteral("//bob")));
}

// Dates of listings and details are UTC in any zone; a listing that fills the
// count asked for says so in the debug log.
TEST_F(PathTreeControllerTest, ListingDatesAreUtcAndFullListingsAreLogged) {
    const QByteArray zone = qgetenv("TZ");
    ::setenv("TZ", "Asia/Tokyo", 1);
    ::tzset();
    // An item right below the root: the root is listed first.
    const std::shared_ptr<PathInfo> readme = find(QStringLiteral("/readme.txt"));
    FolderDetailInfo detail;
    const quint64 code = TransferApiUtil::GetFolderDetailInfo(QStringLiteral("/Docs"), 0, &detail);
    if (zone.isNull())
        ::unsetenv("TZ");
    else
        ::setenv("TZ", zone.constData(), 1);
    ::tzset();
    ASSERT_TRUE(readme);
    EXPECT_EQ(readme->modifyTime(), kSeedTime);
    EXPECT_EQ(readme->modifyTime().toUTC().time(), QTime(10, 20, 30));
    ASSERT_EQ(code, KespNoError);
    EXPECT_EQ(detail.modifyDate(), kSeedTime);

    ManageDebugLog& log = ManageDebugLog::shareManageDebugLog();
    const auto fullListings = [&log] {
        EXPECT_TRUE(log.waitUntilWritten(5000));
        QFile f(log.getDebugFilePath());
        if (!f.open(QIODevice::ReadOnly)) return qsizetype(0);
        return QString::fromUtf8(f.readAll()).count(QStringLiteral("filled the"));
    };
    const qsizetype before = fullListings();
    struct Row {
        quint64 fetchNumber;
        qsizetype logged;
    };
    const Row rows[] = {{6, 0}, {5, 1}, {3, 1}};  // /Wide holds five files
    qsizetype total = before;
    for (const Row& row : rows) {
        ASSERT_EQ(tree().RefreshSvrPath(QStringLiteral("/Wide"), row.fetchNumber), KespNoError);
        total += row.logged;
        EXPECT_EQ(fullListings(), total) << row.fetchNumber;
    }
}

TEST_F(PathTreeControllerTest, EightThreadsLookUpAndRefreshAtOnce) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 12;
    const QStringList files = {"/Docs/Plans/Old/old.txt",      "/Docs/Report.txt",        "/Photos/pic.jpg",
                               "//bob/Music/Live/concert.mp3", "//carl/Vault/Open/y.txt", "/Wide/w3"};
    const QStringList folders = {"/", "//", "/Docs", "/Docs/Plans", "//bob/Music", "//carl/Vault"};
    std::atomic<int> ready{0};
    std::atomic<int> failures{0};
    std::atomic<quint64> seen{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                const int pick = (t + round) % 6;
                std::shared_ptr<PathInfo> found;
                PathInfoArray list, more;
                quint64 code = KespNoError;
                switch ((t + round) % 4) {
                    case 0:
                        code = tree().FindPath(files[pick], found, false);
                        if (found) seen += found->iSize() + found->totals().files;  // read while others write
                        // Each file is there: an answer is the file; levels
                        // dropped by the others after every listing leave it
                        // untold, never "not there". (The share root counts
                        // as listed from the start, with no shares until it
                        // is listed: a share path may be "not there" before.)
                        if (code == KespNoError && !found && !Functions::IsSharePath(files[pick])) ++failures;
                        if (code == KespListingUnsettled) code = KespNoError;
                        break;
                    case 1:
                        code = tree().RefreshSvrPath(folders[pick], t % 2 == 0);
                        break;
                    case 2:
                        code = tree().GetSubList(folders[pick], list, false, true);
                        for (const auto& r : list) seen += r->path().size();
                        // A refresh of a parent on another thread may have
                        // dropped the folder between its listing and its lookup.
                        if (code == KespParameterError) code = KespNoError;
                        break;
                    case 3:
                        code = tree().InitSvrPathTree();
                        if (!tree().GetDownlist(QStringLiteral("/Docs"), list, more, false, true)) ++failures;
                        tree().IsPathExist(files[pick]);
                        tree().GetSubPathList(QStringLiteral("/"), true);
                        break;
                }
                if (code != KespNoError) {
                    ++failures;
                    fprintf(stderr, "FAILX case=%d pick=%d code=%llu\n", (t + round) % 4, pick,
                            (unsigned long long)code);
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(seen.load(), 0u);

    // The tree is whole afterwards: every file is found, with the totals of
    // a quiet load.
    for (const QString& f : files) EXPECT_TRUE(find(f)) << f.toStdString();
    ASSERT_EQ(tree().InitSvrPathTree(), KespNoError);
    EXPECT_EQ(totals(QStringLiteral("/")), (Totals{3693, 12, 8}));
    EXPECT_EQ(totals(QStringLiteral("/Docs/Plans")), (Totals{350, 2, 1}));
}

}  // namespace
