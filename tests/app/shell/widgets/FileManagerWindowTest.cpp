#include "../RecordingNeighbours.h"
#include "shell/FMLogonController.h"
#include "shell/widgets/FileManagerWindow.h"

#include <ClientTest.h>
#include <GuiApplication.h>
#include <LoadString.h>
#include <TestHome.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSplitter>
#include <QToolButton>
#include <QTreeView>

namespace {

class FileManagerWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        vlmtest::guiApplication();
        FMLogonController::setIsLogon(false);
    }
    void TearDown() override { FMLogonController::setIsLogon(false); }

    vlmtest::TestHome home;
    vlmtest::ClientSetup client;
    vlmtest::RecordingNeighbours fakes;
};

// The main window as the delegate sees it: counts what it is told.
class CountingView : public MainWindowView {
public:
    int calls = 0;
    void setWindowTitle(const QString&) override { ++calls; }
    void setItemTitle(const QString&, const QString&) override { ++calls; }
    void setItemEnabled(const QString&, bool) override { ++calls; }
    void setItemImage(const QString&, const QString&) override { ++calls; }
    void setItemTextColor(const QString&, bool) override { ++calls; }
    void setStatusText(const QString&) override { ++calls; }
    void miniaturize() override { ++calls; }
    bool isDarkAppearance() const override { return false; }
    void selectAll(QObject*) override { ++calls; }
};

}  // namespace

// The window holds the fields by name; closing it leaves it minimised and
// the program running; the panes keep at least 400 px.
TEST_F(FileManagerWindowTest, ClosingMinimisesAndTheLayoutHoldsTheFields) {
    FileManagerWindow window;
    FileManagerAppDelegate delegate(&window);
    window.setDelegate(&delegate);
    for (const QString& button : FileManagerAppDelegate::toolbarButtons())
        EXPECT_NE(window.findChild<QToolButton*>(button), nullptr) << button.toStdString();
    for (const char* menu : {"mainFileMenu", "mainEditMenu", "mailToolMenu", "mainHelpMenu", "mainWindowMenu"})
        EXPECT_NE(window.findChild<QMenu*>(menu), nullptr) << menu;
    EXPECT_NE(window.findChild<QWidget*>("cloudFileListStatus"), nullptr);
    EXPECT_EQ(window.findChild<QAction*>("quiteFMMenuItem")->shortcut(), QKeySequence("Ctrl+Q"));
    auto* split = window.findChild<QSplitter*>("splitView");
    ASSERT_NE(split, nullptr);
    EXPECT_GE(split->widget(0)->minimumWidth(), 400);
    EXPECT_GE(split->widget(1)->minimumWidth(), 400);

    window.show();
    EXPECT_FALSE(window.close());
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.windowState() & Qt::WindowMinimized);
}

// Logged off, the Tools menu offers only System Options; focus on the
// server pane's view names the server side in the Edit menu.
TEST_F(FileManagerWindowTest, ToolsOfferOnlySystemOptionsWhileLoggedOff) {
    FileManagerWindow window;
    FileManagerAppDelegate delegate(&window);
    window.setDelegate(&delegate);
    delegate.awakeFromNib();
    fakes.local->view = window.localOutlineView();
    fakes.server->view = window.serverOutlineView();
    auto* tools = window.findChild<QMenu*>("mailToolMenu");
    Q_EMIT tools->aboutToShow();
    QStringList enabled;
    for (QAction* action : tools->actions())
        if (!action->isSeparator() && action->isEnabled()) enabled << action->objectName();
    EXPECT_EQ(enabled, QStringList{"systemMenuItem"});

    window.show();
    window.activateWindow();
    qobject_cast<QWidget*>(window.serverOutlineView())->setFocus();
    QCoreApplication::processEvents();
    delegate.focusChanged(window.serverOutlineView());
    EXPECT_EQ(delegate.forcusWndType(), 1u);
    const QString server = LoadString::GetValueByKey("stringServer", "");
    EXPECT_TRUE(window.findChild<QAction*>("copyMenuItem")->text().contains(server));
}

// Destroying the shown, active window closes it and moves the focus from
// inside QWidget's destructor, after the window's own part (and, in the
// program, the delegate declared after it) is gone: the window's wiring to
// its delegate is cut before that, so the delegate is not reached.
TEST_F(FileManagerWindowTest, DestroyingTheActiveWindowNoLongerReachesTheDelegate) {
    CountingView view;
    FileManagerAppDelegate delegate(&view);
    {
        FileManagerWindow window;
        window.setDelegate(&delegate);
        fakes.local->view = window.localOutlineView();
        fakes.server->view = window.serverOutlineView();
        window.show();
        window.activateWindow();
        qobject_cast<QWidget*>(window.serverOutlineView())->setFocus();
        QCoreApplication::processEvents();
        ASSERT_EQ(QApplication::activeWindow(), &window);
        view.calls = 0;
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(view.calls, 0);
}
