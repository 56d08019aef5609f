// Download quotas and the memory of paid-plan answers: the owner's and the
// shares' counters on tables of checks and adds (with a scripted presenter
// answering the prompt), many download threads crossing the limit together,
// and the session's answers per share folder, forgotten when the session
// ends. The share counter asks the service for the owner's type: against
// the emulator.
#include <ClientTest.h>
#include <ScriptedPresenter.h>

#include <APISettings.h>
#include <LoadString.h>
#include <PaidDialog.h>
#include <ResultCode.h>
#include <ShowDlgMan.h>
#include <TransferApiUtil.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr quint64 kMiB = 1048576;
constexpr int kUpgrade = 0;
constexpr int kOK = 1;

struct Step {
    quint64 bytes;
    bool isAdd;
    std::vector<int> answers;  // the prompt's (and the retry question's) answers; none: no prompt
    bool goOn;
    quint64 countAfter;
};

class DownloadQuotaTest : public vlmtest::EmulatorClientTest {
protected:
    void SetUp() override {
        EmulatorClientTest::SetUp();
        LoadString::shareLoadString().reset();
    }
    void TearDown() override {
        LoadString::shareLoadString().reset();
        EmulatorClientTest::TearDown();
    }
    // The texts of these keys instead of the string tables.
    static void useTexts(const QMap<QString, QString>& texts) {
        LoadString::shareLoadString().setBLoaded(true);
        LoadString::shareLoadString().AddStrings(texts);
    }
    // Runs the steps on one counter, each with its own scripted answers.
    void runSteps(const std::vector<Step>& steps, const std::function<bool(const Step&)>& call,
                  const std::function<quint64()>& count, const QString& promptText) {
        for (size_t i = 0; i < steps.size(); ++i) {
            const Step& s = steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            vlmtest::ScriptedPresenter presenter;
            for (int a : s.answers) presenter.answer(a);
            EXPECT_EQ(call(s), s.goOn);
            EXPECT_EQ(count(), s.countAfter);
            const auto shown = presenter.shown();
            EXPECT_EQ(presenter.pendingAnswers(), 0u);
            if (s.answers.empty()) {
                EXPECT_TRUE(shown.empty());
            } else {
                ASSERT_FALSE(shown.empty());
                EXPECT_EQ(shown[0].informative, promptText);
                EXPECT_EQ(shown[0].buttons, PaidDialog::SetDialogLayoutWithStyle(5));
            }
        }
    }
};

TEST_F(DownloadQuotaTest, OwnerCounterAsksAFreeUserOncePastTheLimit) {
    TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    useTexts({{"MaxDownloadBytesforFreeUser", "Free: %llu MB at a time."}});
    const auto owner = [](const Step& s) { return TransferApiUtil::AddDownloadOwnerBytes(s.bytes, s.isAdd); };
    const auto counted = [&api] { return api.totalDownloadBytes(); };

    // No limit: nothing is counted and nobody is asked.
    api.setUserType(QStringLiteral("F"));
    api.setMaxDownloadBytes(0);
    runSteps({{100 * kMiB, false, {}, true, 0}, {100 * kMiB, true, {}, true, 0}}, owner, counted, "");

    api.setMaxDownloadBytes(10 * kMiB);
    const QString text = QStringLiteral("Free: 10 MB at a time.");
    runSteps(
        {
            {10 * kMiB, false, {}, true, 0},            // a file of the limit's size may come
            {11 * kMiB, false, {kOK}, true, 0},         // a larger one asks; OK goes on
            {6 * kMiB, true, {}, true, 6 * kMiB},       // bytes arrive
            {6 * kMiB, true, {}, true, 12 * kMiB},      // counted while not past the limit
            {kMiB, true, {kOK}, true, 0},               // past it: asked, and counted afresh
            {kMiB, true, {}, true, kMiB},               // ... from 0
            {10 * kMiB, true, {}, true, 11 * kMiB},     //
            {1, true, {kUpgrade, 1}, false, 0},         // Upgrade, then Cancel: the download stops
            {11 * kMiB, false, {kUpgrade, 0}, true, 0}  // Upgrade, then Retry
        },
        owner, counted, text);

    // A paid plan is never asked; its count restarts all the same.
    api.setUserType(QStringLiteral("P"));
    api.setTotalDownloadBytes(11 * kMiB);
    runSteps({{1, true, {}, true, 0}, {20 * kMiB, false, {}, true, 0}}, owner, counted, text);
}

// Eight download threads add bytes at once after the count passed the
// limit: one of them asks, the others go on while the prompt is up (no lock
// is held meanwhile), and the count restarts once.
TEST_F(DownloadQuotaTest, ThreadsCrossingTheLimitTogetherShowOnePrompt) {
    TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    api.setUserType(QStringLiteral("F"));
    api.setMaxDownloadBytes(kMiB);
    api.setTotalDownloadBytes(kMiB + 1);
    constexpr int kThreads = 8;

    std::mutex mutex;
    std::condition_variable changed;
    int finished = 0;
    bool othersFinishedWhilePrompting = false;
    vlmtest::ScriptedPresenter presenter;
    presenter.answer(kOK);
    presenter.setOnShow([&](const vlmtest::ScriptedPresenter::Shown&) {
        std::unique_lock<std::mutex> lock(mutex);
        othersFinishedWhilePrompting =
            changed.wait_for(lock, std::chrono::seconds(10), [&] { return finished == kThreads - 1; });
    });

    std::atomic<int> goOn{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            if (TransferApiUtil::AddDownloadOwnerBytes(1000, true)) ++goOn;
            std::lock_guard<std::mutex> lock(mutex);
            ++finished;
            changed.notify_all();
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(presenter.shown().size(), 1u);
    EXPECT_TRUE(othersFinishedWhilePrompting);
    EXPECT_EQ(goOn.load(), kThreads);
    EXPECT_EQ(api.totalDownloadBytes(), quint64(kThreads - 1) * 1000);
}

// The share counter: a check of a file over the share limit starts counting
// unless the owner's type cannot be read or a paid plan is involved; the count
// passing the limit asks a free user.
TEST_F(DownloadQuotaTest, ShareCounterStartsOnLargeFilesAndAsksPastTheLimit) {
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    m_emu.overrideSetting(QStringLiteral("RETURN_MAXSHAREBYTES"), QStringLiteral("2"));  // MiB
    ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), KespNoError);
    session();
    ASSERT_EQ(APISettings::sharedInstance().maxShareBytes(), 2 * kMiB);
    TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    useTexts({{"MaxShareBytes", "Shares: %llu MB so far."}});
    const QString song = QStringLiteral("//bob/Music/song.mp3");  // bob is on a paid plan
    const auto counted = [&api] { return api.downloadShareBytes(); };
    auto share = [](const QString& path) {
        return [path](const Step& s) { return TransferApiUtil::AddDownloadShareBytes(s.bytes, path, s.isAdd); };
    };

    // Ann is on a paid plan: a large file starts nothing.
    runSteps({{3 * kMiB, false, {}, true, 0}, {kMiB, true, {}, true, 0}}, share(song), counted, "");

    // Seen as a free plan: the owner's paid plan still starts nothing, and a
    // path whose owner the service does not know goes on uncounted.
    api.setUserType(QStringLiteral("F"));
    runSteps({{3 * kMiB, false, {}, true, 0}}, share(song), counted, "");
    runSteps({{3 * kMiB, false, {}, true, 0}}, share(QStringLiteral("//nobody/None/x.bin")), counted, "");

    // Counting once started: adds grow the count; past the limit the free
    // user is asked with the count before it restarted.
    api.setDownloadShareBytes(1);
    runSteps(
        {
            {2 * kMiB, false, {}, true, 1},            // a check within the limit changes nothing
            {2 * kMiB, true, {}, true, 2 * kMiB + 1},  // counted
            {kMiB, true, {kOK}, true, 1},              // past the limit: asked, counting from 1 again
            {kMiB, true, {}, true, kMiB + 1},
        },
        share(song), counted, QStringLiteral("Shares: 2 MB so far."));

    // A paid plan over the limit stops counting without a prompt.
    api.setUserType(ann.type);
    api.setDownloadShareBytes(3 * kMiB);
    runSteps({{1, true, {}, true, 0}}, share(song), counted, "");

    // No share limit: nothing counts.
    api.setUserType(QStringLiteral("F"));
    m_emu.overrideSetting(QStringLiteral("RETURN_MAXSHAREBYTES"), QStringLiteral("0"));
    APISettings::sharedInstance().reset();
    ASSERT_EQ(APISettings::sharedInstance().GetSettingInfo(), 0);
    api.setDownloadShareBytes(3 * kMiB);
    runSteps({{100 * kMiB, false, {}, true, 3 * kMiB}, {kMiB, true, {}, true, 3 * kMiB}}, share(song), counted, "");
}

// A check of a large file in the share of an owner on a free plan starts
// the count (the emulator's share owners are all on paid plans: a fixed reply
// names the owner's type).
class ShareOwnerOnAFreePlanTest : public vlmtest::FixedReplyClientTest {};

TEST_F(ShareOwnerOnAFreePlanTest, ALargeFileStartsTheCount) {
    serve("<P>RETURN_STATUS=0</P>\r\n<P>RETURN_USERTYPE=F</P>\r\n");
    APISettings::sharedInstance().fillWithReply(QStringLiteral("<P>RETURN_STATUS=0</P><P>RETURN_MAXSHAREBYTES=2</P>"));
    TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    api.setSessionID(QStringLiteral("S-1"));
    api.setUserType(QStringLiteral("F"));
    vlmtest::ScriptedPresenter presenter;  // nobody is asked
    EXPECT_TRUE(TransferApiUtil::AddDownloadShareBytes(kMiB, QStringLiteral("//carl/Films/a.mkv"), true));
    EXPECT_EQ(api.downloadShareBytes(), 0u);  // not counting yet
    EXPECT_TRUE(TransferApiUtil::AddDownloadShareBytes(3 * kMiB, QStringLiteral("//carl/Films/a.mkv"), false));
    EXPECT_EQ(api.downloadShareBytes(), 1u);  // counting from now
    EXPECT_TRUE(TransferApiUtil::AddDownloadShareBytes(kMiB, QStringLiteral("//carl/Films/a.mkv"), true));
    EXPECT_EQ(api.downloadShareBytes(), kMiB + 1);
    EXPECT_TRUE(presenter.shown().empty());
    APISettings::sharedInstance().reset();
}

// The remembered answers per share folder, and their end with the session.
TEST_F(DownloadQuotaTest, AnswersAreKeptPerShareFolderUntilTheSessionEnds) {
    ShowDlgMan& man = TransferApiUtil::shareShowDlgMan();
    EXPECT_EQ(&man, &TransferApiUtil::shareTransferApiUtil().GetShowDlgMan());
    int type = -1;

    // Paid folders are keyed by the share root folder; the first answer stays.
    man.AddPaidFolderPath(QStringLiteral("//bob/Music/a/song.mp3"), 1, false);
    man.AddPaidFolderPath(QStringLiteral("//BOB/music/b.mp3"), 2, false);
    man.AddPaidFolderPath(QStringLiteral("//bob/Films/x.mkv"), 2, false);
    man.AddPaidFolderPath(QStringLiteral("//tom/Work Files/y"), 1, false);
    man.AddPaidFolderPath(QStringLiteral("//bob/Music/c.mp3"), 3, true);  // the other list
    // Nothing for paths outside the shares, a share user path, or none.
    man.AddPaidFolderPath(QStringLiteral("/Music/a.mp3"), 1, false);
    man.AddPaidFolderPath(QStringLiteral("//bob"), 1, false);
    man.AddPaidFolderPath(QString(), 1, false);
    ASSERT_EQ(man.paidFolders().size(), 3);
    EXPECT_EQ(man.paidNoAccountBalanceFiles().size(), 1);
    EXPECT_TRUE(man.FindPaidFolderPath(QStringLiteral("//Bob/MUSIC/other/z.mp3"), false, &type));
    EXPECT_EQ(type, 1);
    EXPECT_TRUE(man.FindPaidFolderPath(QStringLiteral("//bob/Music/z.mp3"), true, &type));
    EXPECT_EQ(type, 3);
    EXPECT_FALSE(man.FindPaidFolderPath(QStringLiteral("//bob/Books/z"), false, &type));
    EXPECT_FALSE(man.FindPaidFolderPath(QStringLiteral("/Music/a.mp3"), false, &type));

    // Removing one that is not the last leaves the others in place.
    man.RemovePaidFolderPath(QStringLiteral("//bob/films/any"), false);
    const QVariantList left = man.paidFolders();
    ASSERT_EQ(left.size(), 2);
    EXPECT_EQ(left[0].toMap().value(showDlgManPathKey), QStringLiteral("//bob/Music"));
    EXPECT_EQ(left[1].toMap().value(showDlgManPathKey), QStringLiteral("//tom/Work Files"));
    EXPECT_EQ(left[1].toMap().value(showDlgManTypeKey), 1);
    EXPECT_EQ(ShowDlgMan::FindInfoByPath(QStringLiteral("//TOM/work files"), left)->value(showDlgManTypeKey), 1);
    EXPECT_FALSE(ShowDlgMan::FindInfoByPath(QStringLiteral("//tom"), left));

    // Shares without download bytes are keyed by the sharing user.
    man.AddNoDownloadBytesSharePath(QStringLiteral("//bob/Music/a.mp3"), 2, false);
    man.AddNoDownloadBytesSharePath(QStringLiteral("//bob/Films/b.mkv"), 1, false);
    man.AddNoDownloadBytesSharePath(QStringLiteral("//tom/Work Files/c"), 1, true);
    EXPECT_EQ(man.noDownloadBytesShareFiles().size(), 1);
    EXPECT_TRUE(man.FindNoDownloadBytesSharePath(QStringLiteral("//bob/Other/d"), false, &type));
    EXPECT_EQ(type, 2);
    EXPECT_TRUE(man.FindNoDownloadBytesSharePath(QStringLiteral("//tom/x"), true, &type));
    man.RemoveNoDownloadBytesSharePath(QStringLiteral("//tom/y/z"), true);
    EXPECT_TRUE(man.noAccountBalanceFiles().isEmpty());

    // The next user must not inherit them: a log-off forgets every answer.
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), KespNoError);
    session();
    EXPECT_FALSE(man.paidFolders().isEmpty());  // a logon keeps the session's own
    ASSERT_EQ(TransferApiUtil::Logoff(), KespNoError);
    EXPECT_TRUE(man.paidFolders().isEmpty());
    EXPECT_TRUE(man.paidNoAccountBalanceFiles().isEmpty());
    EXPECT_TRUE(man.noDownloadBytesShareFiles().isEmpty());
    EXPECT_FALSE(man.FindNoDownloadBytesSharePath(QStringLiteral("//bob/Other/d"), false, &type));
}

}  // namespace
