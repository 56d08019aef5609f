/*
 * Checks how a message box turns the user's answer into a result code. A scripted presenter stands
 * in for the screen: a test gives it an answer, calls InitWithMessage and then inspects what was
 * shown. Button titles come from the shared string table, which is global state, so it is reset
 * around the tests. One test answers from another thread's point of view, and the last runs with
 * no presenter at all.
 */
#include <LoadString.h>
#include <Presenter.h>
#include <ScriptedPresenter.h>
#include <TestHome.h>
#include <VLMMessagebox.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <utility>

namespace {

// Stands for a response that is none of the box's buttons.
constexpr int kOther = Presenter::kOtherResponse;

// The members are constructed before SetUp runs and destroyed after TearDown, so both resets
// happen while the test home and bundle are in place.
class MessageboxTest : public ::testing::Test {
protected:
    void SetUp() override { LoadString::shareLoadString().reset(); }  // defaults only
    void TearDown() override { LoadString::shareLoadString().reset(); }
    vlmtest::TestHome home;
    vlmtest::FixtureBundle bundle;  // no string tables
};

// Both code lists have one entry more than there are buttons. For style 1, {0, 1, 1} means OK
// gives 0, Cancel 1 and any other response 1.
struct StyleRow {
    int style;
    QStringList buttons;
    std::vector<int> codes;         // per button, then any other response
    std::vector<int> checkedCodes;  // the same with the check box ticked
};

TEST_F(MessageboxTest, EveryStyleButtonAndResponse) {
    // A tick changes 0, 1, 3, 4 and 10 to 6, 7, 8, 9 and 11, while 5, 12 and 13 stay. In style 4,
    // "Yes to all" thus gives 10 or 11.
    const StyleRow rows[] = {
        {0, {"OK"}, {0, 0}, {6, 6}},
        {1, {"OK", "Cancel"}, {0, 1, 1}, {6, 7, 7}},
        {2, {"Yes", "No"}, {3, 4, 4}, {8, 9, 9}},
        {3, {"Retry", "Cancel"}, {5, 1, 1}, {5, 7, 7}},
        {4, {"Yes", "Yes to all", "NO", "Cancel"}, {3, 10, 4, 1, 0}, {8, 11, 9, 7, 6}},
        {5, {"Yes", "NO", "Setting"}, {3, 4, 12, 13}, {8, 9, 12, 13}},
        {8, {"Refresh"}, {13, 13}, {13, 13}},
        {10, {"Refresh", "NO"}, {13, 4, 0}, {13, 9, 6}},
    };
    for (const StyleRow& row : rows) {
        SCOPED_TRACE(row.style);
        EXPECT_EQ(VLMMessagebox::AddButtonsWithStyle(row.style), row.buttons);
        const int n = int(row.buttons.size());
        for (int checked = 0; checked < 2; ++checked) {
            const auto& expected = checked ? row.checkedCodes : row.codes;
            // Runs one step past the last button; that step sends kOther and reads the lists'
            // extra entry.
            for (int i = 0; i <= n; ++i) {
                const int response = i < n ? i : kOther;
                // A new presenter for each step, so shown() holds just the two boxes of this step.
                vlmtest::ScriptedPresenter presenter;
                // Unticked box and no box: the plain codes.
                presenter.answer(response, checked);
                EXPECT_EQ(VLMMessagebox::InitWithMessage("m", "info", row.style, "Apply to all"), expected[i])
                    << "response " << response << " checked " << checked;
                presenter.answer(response, false);
                EXPECT_EQ(VLMMessagebox::InitWithMessage("m", "info", row.style), row.codes[i]);
                const auto shown = presenter.shown();
                ASSERT_EQ(shown.size(), 2u);
                EXPECT_EQ(shown[0].buttons, row.buttons);
                EXPECT_EQ(shown[0].checkTitle, "Apply to all");
                EXPECT_TRUE(shown[1].checkTitle.isEmpty());
            }
        }
    }
}

TEST_F(MessageboxTest, ButtonTitlesComeFromTheStringTables) {
    bundle.setStrings("resource", {{"NoButtonTitle", "Nein"}, {"YesButtonTitle", "Ja"}});
    // SetUp's reset came before these strings were set, so the table has to be reset again to pick
    // them up. "Setting" has no entry here and keeps its default.
    LoadString::shareLoadString().reset();
    EXPECT_EQ(VLMMessagebox::AddButtonsWithStyle(2), QStringList({"Ja", "Nein"}));
    EXPECT_EQ(VLMMessagebox::AddButtonsWithStyle(5), QStringList({"Ja", "Nein", "Setting"}));
}

// The shipped tables give every button of every style a text of its own,
// in one case: no "NO" beside "Yes".
TEST(ShippedStringTables, ButtonsOfEveryStyleInOneCase) {
    // A plain TEST without the fixture, whose bundle would put its own empty tables in place of
    // the shipped ones.
    LoadString::shareLoadString().reset();
    const std::pair<int, QStringList> rows[] = {
        {2, {"Yes", "No"}},
        {4, {"Yes", "Yes to all", "No", "Cancel"}},
        {5, {"Yes", "No", "Setting"}},
        {10, {"Refresh", "No"}},
    };
    for (const auto& [style, buttons] : rows) EXPECT_EQ(VLMMessagebox::AddButtonsWithStyle(style), buttons) << style;
    LoadString::shareLoadString().reset();
}

TEST_F(MessageboxTest, EmptyInformativeTextShowsNothing) {
    vlmtest::ScriptedPresenter presenter;
    for (int style : {0, 1, 2, 3, 4, 5, 8, 10}) {
        EXPECT_EQ(VLMMessagebox::InitWithMessage("message", QString(), style), 0);
        EXPECT_EQ(VLMMessagebox::InitWithMessage("message", QString(""), style), 0);
    }
    EXPECT_TRUE(presenter.shown().empty());
    // The check-box form has no such shortcut.
    presenter.answer(1);
    // Answer 1 is Cancel, code 1, which differs from the shortcut's 0 and so proves that the box
    // was asked.
    EXPECT_EQ(VLMMessagebox::InitWithMessage("message", QString(""), 1, "all"), 1);
    EXPECT_EQ(presenter.shown().size(), 1u);
}

TEST_F(MessageboxTest, NullMessageShowsEmptyText) {
    vlmtest::ScriptedPresenter presenter;
    presenter.answer(0);
    VLMMessagebox::InitWithMessage(QString(), "info", 0);
    const auto shown = presenter.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_FALSE(shown[0].message.isNull());
    EXPECT_TRUE(shown[0].message.isEmpty());
    EXPECT_EQ(shown[0].informative, "info");
}

TEST_F(MessageboxTest, WorkerBlocksUntilAnswered) {
    vlmtest::ScriptedPresenter presenter;
    std::promise<void> shownPromise, release;
    auto releaseFuture = release.get_future().share();
    // Reports that the box is up, then holds the answer back until the test releases it.
    presenter.setOnShow([&](const vlmtest::ScriptedPresenter::Shown&) {
        shownPromise.set_value();
        releaseFuture.wait();
    });
    presenter.answer(1);
    // A value no style returns, so finding it unchanged means the call has not come back.
    std::atomic<int> code{-100};
    std::thread worker([&] { code = VLMMessagebox::InitWithMessage("", "question", 2); });
    // Waiting for the box first makes the pause below measure a blocked call and not a thread that
    // is slow to start.
    shownPromise.get_future().wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(code.load(), -100);  // still waiting for the answer
    // Must come before join, which would otherwise wait forever.
    release.set_value();
    worker.join();
    EXPECT_EQ(code.load(), 4);
}

TEST_F(MessageboxTest, WithoutPresenterCountsAsOtherResponse) {
    // A presenter left installed would answer in place of the fallback tested here.
    ASSERT_EQ(Presenter::installed(), nullptr);
    EXPECT_EQ(VLMMessagebox::InitWithMessage("", "x", 2), 4);
    EXPECT_EQ(VLMMessagebox::InitWithMessage("", "x", 5), 13);
}

}  // namespace
