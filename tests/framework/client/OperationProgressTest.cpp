// The progress of long operations against the emulator, whose operations go
// item by item at a pace the test sets: the poller's questions, the stop
// that a cancel sends, the end of the poller with the operation, and the
// progress ids.
#include <ClientTest.h>
#include <ScriptedPresenter.h>

#include <LoadString.h>
#include <OperationProgress.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <TransferApiUtil.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <thread>

namespace {

const QString kProgressPage = QStringLiteral("/api/file/GetProgress.aspx");
const QString kCopyPage = QStringLiteral("/api/file/Copy.aspx");
const QString kDeletePage = QStringLiteral("/api/file/DeletePaths.aspx");

// Waits until the condition holds (checked every 10 ms) or the time is up.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000) {
    // The steady clock does not jump when the system time is set. The condition is tested before
    // the time, so one that comes true during the last sleep still counts.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class OperationProgressTest : public vlmtest::EmulatorClientTest {
protected:
    // Logs on, loads the server's path tree that find searches, and clears the request log last,
    // so that tests which count requests see only their own.
    void SetUp() override {
        EmulatorClientTest::SetUp();
        const vlmtest::EmulatorUser ann = m_emu.normalUser();
        ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), KespNoError);
        session();
        ASSERT_EQ(tree().InitSvrPathTree(), KespNoError);
        m_emu.clearRequests();
    }
    void TearDown() override {
        // gtest runs this even after a failed ASSERT has left the test early, so a slow pace set
        // there does not outlast the test.
        m_emu.setOperationPace(0);
        EmulatorClientTest::TearDown();
    }

    static PathTreeController& tree() { return TransferApiUtil::sharePathTreeController(); }

    // Gives null when the path is not found. It uses EXPECT because ASSERT works only in functions
    // returning void, so callers that need the item check the pointer themselves.
    std::shared_ptr<PathInfo> find(const QString& path) {
        std::shared_ptr<PathInfo> out;
        EXPECT_EQ(tree().FindPath(path, out, false), KespNoError) << path.toStdString();
        return out;
    }
};

TEST_F(OperationProgressTest, ThePollerFollowsASlowCopyAndACancelStopsIt) {
    const std::shared_ptr<PathInfo> documents = find(QStringLiteral("/Documents"));
    ASSERT_TRUE(documents);
    // Seven items at 250 ms take about 1.75 s, which leaves time for the poller's first question
    // after half a second and for a cancel before the copy is through.
    m_emu.setOperationPace(250);
    const std::shared_ptr<OperationProgress> progress = OperationProgress::create();
    ASSERT_TRUE(progress->startRefreshThread());
    EXPECT_FALSE(progress->startRefreshThread());  // one poller per record

    quint64 code = ~0ull;
    // CopyPaths returns only when the operation is over, so it runs in its own thread while the
    // test watches and cancels. Until the join below, only EXPECT may be used: an ASSERT would
    // return and destroy a joinable thread, which ends the whole program. The worker writes code
    // without a lock, so it may be read only after the join.
    std::thread worker([&] {
        code = TransferApiUtil::CopyPaths({documents}, QStringLiteral("/Empty"), progress.get(), false, nullptr);
    });
    // The service's figures arrive: four files and three folders.
    EXPECT_TRUE(waitFor([&] { return progress->doneFiles() + progress->doneFolders() > 0; }));
    EXPECT_EQ(progress->totalFiles(), 4u);
    EXPECT_EQ(progress->totalFolders(), 3u);
    EXPECT_GT(progress->totalSize(), 0);
    EXPECT_FALSE(progress->operatingFile().isEmpty());
    EXPECT_LE(progress->percent(), 99u);

    // The dialog is cancelled: the poller asks the service to stop, and the
    // operation comes back stopped.
    progress->setCanceled(true);
    worker.join();
    EXPECT_EQ(code, KespCancelled);
    // A total size of -1 is the mark that the operation has ended; the poller stops on it.
    EXPECT_EQ(progress->totalSize(), -1);
    ASSERT_TRUE(progress->waitRefreshThreadFinished(3000));
    EXPECT_FALSE(progress->isRefreshThreadRunning());

    // One id ties the copy request and the poller's questions together; the service finds the
    // running operation by it.
    const QString id = progress->GetProgressID();
    EXPECT_EQ(m_emu.requests(kCopyPage).last().param(QStringLiteral("progressID")), id);
    const QList<vlmtest::EmulatorRequest> asked = m_emu.requests(kProgressPage);
    // Guarantees at least one plain question besides the stop, and makes the calls to last() below
    // valid.
    ASSERT_GE(asked.size(), 2);
    for (const vlmtest::EmulatorRequest& r : asked) EXPECT_EQ(r.param(QStringLiteral("progressID")), id);
    // Leaves out the last request: all before it are plain questions without an action, and the
    // stop is sent once, at the very end.
    for (qsizetype i = 0; i + 1 < asked.size(); ++i) EXPECT_TRUE(asked[i].param(QStringLiteral("action")).isNull());
    EXPECT_EQ(asked.last().param(QStringLiteral("action")), QStringLiteral("stop"));
    // What was copied before the stop stays; the rest never came.
    ASSERT_EQ(tree().RefreshSvrPath(QStringLiteral("/Empty/Documents"), false), KespNoError);
    // A full copy is seven entries, the Documents folder and six below it, so fewer than six shows
    // that the copy was cut short.
    EXPECT_LT(tree().GetSubPathList(QStringLiteral("/Empty/Documents"), true).size(), 6);
}

TEST_F(OperationProgressTest, AMoveUnderProgressRunsToItsEndAndThePollerWithIt) {
    PathInfoArray items;
    for (const char* path : {"/readme.txt", "/big-id.txt", "/Empty", "/Fotos 日本"})
        items << find(QString::fromUtf8(path));
    ASSERT_EQ(items.size(), 4);
    // Four items at 300 ms outlast the half second the poller waits before its first question, so
    // at least one question falls within the move.
    m_emu.setOperationPace(300);
    const std::shared_ptr<OperationProgress> progress = OperationProgress::create();
    ASSERT_TRUE(progress->startRefreshThread());
    // The true makes this a move, which goes to the Move page instead of the Copy page. The call
    // can block the test's own thread, since nothing has to interfere while it runs.
    ASSERT_EQ(TransferApiUtil::CopyPaths(items, QStringLiteral("/Documents"), progress.get(), true, nullptr),
              KespNoError);
    EXPECT_EQ(progress->totalSize(), -1);
    ASSERT_TRUE(progress->waitRefreshThreadFinished(2000));
    // Asked at least once meanwhile (1.2 s of work), never told to stop.
    const QList<vlmtest::EmulatorRequest> asked = m_emu.requests(kProgressPage);
    ASSERT_FALSE(asked.isEmpty());
    for (const vlmtest::EmulatorRequest& r : asked) EXPECT_TRUE(r.param(QStringLiteral("action")).isNull());
    EXPECT_EQ(m_emu.requests(QStringLiteral("/api/file/Move.aspx")).last().param(QStringLiteral("progressID")),
              progress->GetProgressID());
    // The test does not refresh the tree first: the tree must give the new places as soon as the
    // move has returned.
    EXPECT_FALSE(tree().IsPathExist(QStringLiteral("/readme.txt")));
    EXPECT_TRUE(tree().IsPathExist(QString::fromUtf8("/Documents/Fotos 日本")));
}

// The pace stays at 0 here, so the delete is over before the poller's first question is due, and
// the poller must notice the end without asking the service.
TEST_F(OperationProgressTest, AnOperationDoneWithinHalfASecondSendsNoProgressQuestion) {
    ASSERT_TRUE(find(QStringLiteral("/readme.txt")));
    const std::shared_ptr<OperationProgress> progress = OperationProgress::create();
    ASSERT_TRUE(progress->startRefreshThread());
    ASSERT_EQ(TransferApiUtil::DeletePaths({QStringLiteral("/readme.txt")}, progress.get(), true, nullptr),
              KespNoError);
    EXPECT_EQ(progress->totalSize(), -1);
    ASSERT_TRUE(progress->waitRefreshThreadFinished(2000));
    // Read only after the poller has finished, so no late question can still be added to the log.
    // The delete itself carries the id all the same.
    EXPECT_TRUE(m_emu.requests(kProgressPage).isEmpty());
    EXPECT_EQ(m_emu.requests(kDeletePage).last().param(QStringLiteral("progressID")), progress->GetProgressID());
}

TEST_F(OperationProgressTest, AReportOnItsWayWhenTheOperationEndsDoesNotKeepThePollerAsking) {
    const QStringList items = {QStringLiteral("/Documents/Report.txt"), QStringLiteral("/Documents/Notes"),
                               QStringLiteral("/readme.txt"), QStringLiteral("/big-id.txt")};
    for (const QString& item : items) ASSERT_TRUE(find(item));
    // Four items at 250 ms: the poller asks after 0.5 s, its answer comes a
    // second late, and the delete ends meanwhile.
    m_emu.setDelay(kProgressPage, 1000);
    // The delete takes 4 x 250 ms = 1 s. The question sent at 0.5 s is answered at about 1.5 s,
    // half a second after the end mark was set. If that report overwrote the -1, the poller would
    // take the operation for running and go on asking.
    m_emu.setOperationPace(250);
    const std::shared_ptr<OperationProgress> progress = OperationProgress::create();
    ASSERT_TRUE(progress->startRefreshThread());
    ASSERT_EQ(TransferApiUtil::DeletePaths(items, progress.get(), false, nullptr), KespNoError);
    EXPECT_TRUE(progress->waitRefreshThreadFinished(4000));
    EXPECT_EQ(progress->totalSize(), -1);
    // Exactly one question: the late answer did not lead to a second.
    EXPECT_EQ(m_emu.requests(kProgressPage).size(), 1);
    if (progress->isRefreshThreadRunning()) {  // the failure this shows: stop it all the same
        progress->setCanceled(true);
        progress->waitRefreshThreadFinished(3000);
    }

    // The same, by hand: a report after the end changes nothing.
    const std::shared_ptr<OperationProgress> ended = OperationProgress::create();
    // Setting -1 by hand puts the record in the state an ended operation leaves behind.
    ended->setTotalSize(-1);
    OperationProgress::Figures late;
    late.totalSize = 100;
    late.doneSize = 10;
    // False tells the caller that the report was not taken. The done size stays at 0 instead of
    // becoming 10, so no part of the figures gets through.
    EXPECT_FALSE(ended->applyFigures(late));
    EXPECT_EQ(ended->totalSize(), -1);
    EXPECT_EQ(ended->doneSize(), 0u);
}

// Runs the ways an operation can fail or be declined, each with a poller already started. A return
// that left out the end mark would leave that poller running with nothing to follow.
TEST_F(OperationProgressTest, EveryReturnOfAnOperationEndsItsPoller) {
    vlmtest::ScriptedPresenter presenter;
    // Gives the declined delete below something that exists, so that it gets as far as the
    // question to the user.
    ASSERT_EQ(TransferApiUtil::AddFolder(QStringLiteral("/VelmoraData/x"), QString(), QString(), false), KespNoError);
    // The folder's path is looked up by key, with the second argument as the fallback, so the test
    // follows the configured name.
    const QString vault = LoadString::GetValueByKey(QStringLiteral("EncryptionFolder"),
                                                    QStringLiteral("/My Documents/My Encrypted Data"));
    ASSERT_EQ(TransferApiUtil::AddFolder(vault, QString(), QString(), false), KespNoError);
    ASSERT_TRUE(find(QStringLiteral("//bob/Music/song.mp3")));
    // The checks after the loop want an empty log for the delete and copy pages, so the
    // preparation must not count.
    m_emu.clearRequests();
    const struct {
        const char* what;
        // Gets a plain pointer; the record stays owned by the loop that makes the call.
        std::function<quint64(OperationProgress*)> call;
        quint64 code;
    } cases[] = {
        {"delete of nothing", [](OperationProgress* p) { return TransferApiUtil::DeletePaths({}, p, true, nullptr); },
         KespParameterError},
        {"delete of items the service does not have",
         [](OperationProgress* p) { return TransferApiUtil::DeletePaths({QStringLiteral("/gone")}, p, true, nullptr); },
         KespParameterError},
        {"delete from two places",
         [](OperationProgress* p) {
             return TransferApiUtil::DeletePaths(
                 {QStringLiteral("/readme.txt"), QStringLiteral("//bob/Music/song.mp3")}, p, true, nullptr);
         },
         KespIllegal},
        {"delete the user declined",
         [&presenter](OperationProgress* p) {
             // The answer has to be in place before the call, because the question comes up inside
             // DeletePaths. Here 1 is the answer that declines, hence KespCancelled.
             presenter.answer(1);
             return TransferApiUtil::DeletePaths({QStringLiteral("/VelmoraData/x")}, p, true, nullptr);
         },
         KespCancelled},
        {"copy of nothing",
         [](OperationProgress* p) {
             return TransferApiUtil::CopyPaths({}, QStringLiteral("/Empty"), p, false, nullptr);
         },
         KespParameterError},
        {"copy of a plain file into the encrypted folder",
         [this, &vault](OperationProgress* p) {
             return TransferApiUtil::CopyPaths({find(QStringLiteral("/readme.txt"))}, vault, p, false, nullptr);
         },
         KespIllegal},
        {"copy whose destination's type cannot be read",
         [this](OperationProgress* p) {
             // Set inside the case, right before the copy, so the cases above it run against a
             // folder page that answers normally.
             m_emu.forceStatus(QStringLiteral("/api/file/GetFolderDetail.aspx"), 9);
             return TransferApiUtil::CopyPaths({find(QStringLiteral("/readme.txt"))}, QStringLiteral("//bob/Music"), p,
                                               false, nullptr);
         },
         KespOperationFailed},
        {"empty folder without a path", [](OperationProgress* p) { return TransferApiUtil::EmptyFolder(QString(), p); },
         KespParameterError},
        {"empty folder the service refuses",
         [](OperationProgress* p) { return TransferApiUtil::EmptyFolder(QStringLiteral("/Nothing"), p); },
         KespUnexpectedReply},
    };
    for (const auto& c : cases) {
        // Each case needs a new record, since one that has ended keeps its -1 and would pass the
        // check below without the call doing anything.
        const std::shared_ptr<OperationProgress> progress = OperationProgress::create();
        ASSERT_TRUE(progress->startRefreshThread());
        EXPECT_EQ(c.call(progress.get()), c.code) << c.what;
        EXPECT_EQ(progress->totalSize(), -1) << c.what;
        EXPECT_TRUE(progress->waitRefreshThreadFinished(1000)) << c.what;
    }
    // The delete and copy cases were turned down before their own request went out, so nothing was
    // changed on the service.
    EXPECT_TRUE(m_emu.requests(kDeletePage).isEmpty());
    EXPECT_TRUE(m_emu.requests(kCopyPage).isEmpty());
}

// Checks that an id is a decimal number that stays the same for its record, differs between
// records and uses more than 32 bits.
TEST_F(OperationProgressTest, ProgressIdsAreRandomSixtyFourBitNumbers) {
    std::set<quint64> ids;
    quint64 largest = 0;
    for (int i = 0; i < 2000; ++i) {
        const std::shared_ptr<OperationProgress> progress = OperationProgress::create();
        const QString id = progress->GetProgressID();
        EXPECT_EQ(progress->GetProgressID(), id);  // made once
        bool ok = false;
        // The conversion sets ok to false if the text is not wholly a number or does not fit 64
        // bits.
        const quint64 value = id.toULongLong(&ok);
        ASSERT_TRUE(ok) << id.toStdString();
        ids.insert(value);
        largest = qMax(largest, value);
    }
    // Among 2000 random 64-bit numbers there are about two million pairs, so a chance duplicate
    // has odds of about 1 in 10^13. A repeat here means the ids are not random.
    EXPECT_EQ(ids.size(), 2000u);  // records made in the same second included
    // One id above 32 bits is enough; a generator limited to 32 bits could never reach it.
    EXPECT_GT(largest, 0xFFFFFFFFull);

    // The page answers zeros for an id that runs nothing; without a record
    // nothing is asked.
    const std::shared_ptr<OperationProgress> idle = OperationProgress::create();
    // Set to 5 beforehand, so that the 0 below must have come from the service's answer.
    idle->setDoneSize(5);
    ASSERT_EQ(TransferApiUtil::GetProgressInformation(idle.get()), KespNoError);
    // An id that runs nothing gives 0, not the -1 of an ended operation.
    EXPECT_EQ(idle->totalSize(), 0);
    EXPECT_EQ(idle->doneSize(), 0u);
    EXPECT_EQ(TransferApiUtil::GetProgressInformation(nullptr), KespParameterError);
    // Only the call with a record reached the service; the one with null returned its error
    // without a request.
    EXPECT_EQ(m_emu.requests(kProgressPage).size(), 1);
}

}  // namespace
