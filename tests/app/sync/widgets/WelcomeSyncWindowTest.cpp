// The welcome window's widgets, offscreen, against the emulator: they show
// the controller's lines, a click on a box goes through the controller, and
// Start makes the ticked task and ends the window.
#include "shell/FMGlobalFunction.h"
#include "sync/ManageSyncTask.h"
#include "sync/widgets/WelcomeSyncWindow.h"

#include <GuiApplication.h>
#include <SyncHarness.h>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

namespace {

using foldersync::ManageSyncTask;

// Runs the welcome window three times over one task manager, each run building on what the last
// left there. The fixture logs on, sets the strings and creates the manager, and each window gets
// a plain pointer to it. The first run starts with the box unticked and leaves no task, the second
// keeps the default tick and leaves one, and the third finds that task and shows its line as
// taken. The order of the runs therefore matters.
class WelcomeSyncWindowTest : public vlmtest::SyncHarness {
protected:
    static void SetUpTestSuite() {
        vlmtest::guiApplication();
        SyncHarness::SetUpTestSuite();
    }
    void SetUp() override {
        SyncHarness::SetUp();
        logOn();
        setStrings({{"IDS_TASKNAMEFOR", "Sync Task %d"},
                    {"WelcomeSyncDlgPath", "%@ with %@"},
                    {"SyncedFolder", "synchronised already"}});
        // The intervals are static, so they are set before the manager exists and outlast it.
        // TearDown puts 1000 and 2000 back for the tests that follow.
        ManageSyncTask::setScheduleIntervalsForTesting(60000, 60000);  // no scheduler here
        m_manager = std::make_unique<ManageSyncTask>();
        m_manager->initSyncTaskList();
    }
    void TearDown() override {
        // The manager goes first, while the harness it was set up under is still standing.
        m_manager.reset();
        ManageSyncTask::setScheduleIntervalsForTesting(1000, 2000);
        SyncHarness::TearDown();
    }

    std::unique_ptr<ManageSyncTask> m_manager;
};

// Finds a child widget by object name. A missing one is recorded as a failure but does not stop
// the test: the caller gets null and has to check it before use, or crash on it.
template <typename T>
T* child(QWidget& window, const char* name) {
    T* found = window.findChild<T*>(QString::fromLatin1(name));
    EXPECT_TRUE(found) << name;
    return found;
}

TEST_F(WelcomeSyncWindowTest, ShowsTheLinesAndStartMakesTheTickedTask) {
    const QString local = FMGlobalFunction::getDefaultSyncLocalPath(false);
    {
        // Unticked, Start makes nothing and ends the window.
        foldersync::WelcomeSyncWindow window(m_manager.get());
        window.setShowType(1);
        window.load();
        auto* owner = child<QCheckBox>(window, "ownerCheckBox");
        auto* ownerLabel = child<QLabel>(window, "ownerLabel");
        ASSERT_TRUE(owner && ownerLabel);
        // The window is not open yet, so isVisible would be false for every child. isHidden tells
        // only whether the widget itself was hidden.
        EXPECT_FALSE(owner->isHidden());
        EXPECT_TRUE(owner->isChecked());
        EXPECT_EQ(ownerLabel->text(), local + " with /VelmoraSync");
        EXPECT_TRUE(ownerLabel->styleSheet().isEmpty());
        EXPECT_TRUE(child<QCheckBox>(window, "subuserCheckBox")->isHidden());
        EXPECT_TRUE(child<QPushButton>(window, "enableButton")->isHidden());
        window.open();
        // The box starts ticked, so one click unticks it. Both the controller's state and the
        // widget must follow.
        owner->click();
        EXPECT_FALSE(window.controller().controls().owner.checked);
        EXPECT_FALSE(owner->isChecked());
        child<QPushButton>(window, "startButton")->click();
        EXPECT_FALSE(window.isVisible());
        // The window ends as accepted even though no task was made, so the result alone does not
        // tell whether there is one.
        EXPECT_EQ(window.result(), QDialog::Accepted);
        EXPECT_TRUE(m_manager->tasks().isEmpty());
    }
    {
        foldersync::WelcomeSyncWindow window(m_manager.get());
        window.load();
        window.open();
        // The box is left as loaded, so its default tick is what makes the task.
        child<QPushButton>(window, "startButton")->click();
        EXPECT_FALSE(window.isVisible());
        ASSERT_EQ(m_manager->tasks().size(), 1);
        EXPECT_EQ(m_manager->tasks().first()->pTaskInfo().localPath(), local);
    }
    // Shown again: the line is red and names the task that holds it.
    foldersync::WelcomeSyncWindow again(m_manager.get());
    again.load();
    // The line is the earlier text plus a full stop, a space and the SyncedFolder string.
    EXPECT_EQ(child<QLabel>(again, "ownerLabel")->text(), local + " with /VelmoraSync. synchronised already");
    EXPECT_EQ(child<QLabel>(again, "ownerLabel")->styleSheet(), QStringLiteral("color: red;"));
    // A pair that already has a task comes up unticked, unlike in the first run.
    EXPECT_FALSE(child<QCheckBox>(again, "ownerCheckBox")->isChecked());
}

}  // namespace
