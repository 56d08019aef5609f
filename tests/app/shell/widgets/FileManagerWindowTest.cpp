#include "../OptionPageFixture.h"
#include "../RecordingNeighbours.h"
#include "shell/FMLogonController.h"
#include "shell/FMLoopController.h"
#include "shell/OptionViewXibController.h"
#include "shell/WaitDialogCount.h"
#include "shell/widgets/FileManagerWindow.h"
#include "shell/widgets/OptionXibWindow.h"

#include <ClientTest.h>
#include <GuiApplication.h>
#include <GuiSteps.h>
#include <LoadString.h>
#include <TestHome.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QScopeGuard>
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
// the program running, and bringing it to the front restores it; the panes
// keep at least 400 px.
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
    // Reopened (a later start of the program): back, not minimised; also
    // from hidden.
    window.bringToFront();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.windowState() & Qt::WindowMinimized);
    window.hide();
    window.bringToFront();
    EXPECT_TRUE(window.isVisible());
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

// With the program's texts, every item of every menu has a title, logged
// off and logged on; the Tools menu's connect item carries the Connect
// button's title for the state.
TEST_F(FileManagerWindowTest, EveryMenuItemHasATitleInBothLogonStates) {
    vlmtest::FixtureBundle bundle;
    vlmtest::useProgramTexts(bundle);
    FileManagerWindow window;
    FileManagerAppDelegate delegate(&window);
    window.setDelegate(&delegate);
    delegate.awakeFromNib();
    auto* connectItem = window.findChild<QAction*>("connectMenuItem");
    ASSERT_NE(connectItem, nullptr);
    for (const bool logon : {false, true}) {
        SCOPED_TRACE(logon ? "logged on" : "logged off");
        FMLogonController::setIsLogon(logon);
        delegate.windowDidUpdate();
        QStringList untitled;
        for (QMenu* menu : window.findChildren<QMenu*>()) {
            if (menu->objectName() == QLatin1String("trayMenu")) continue;
            Q_EMIT menu->aboutToShow();
            if (menu->title().trimmed().isEmpty()) untitled << menu->objectName();
            for (QAction* action : menu->actions())
                if (!action->isSeparator() && action->text().trimmed().isEmpty())
                    untitled << menu->objectName() + "/" + action->objectName();
        }
        EXPECT_TRUE(untitled.isEmpty()) << untitled.join(", ").toStdString();
        EXPECT_EQ(connectItem->text(), vlmtest::programText(logon ? "stringDisConnect" : "stringConnect"));
        EXPECT_EQ(connectItem->isEnabled(), logon);
    }
}

// A disabled toolbar button is drawn in the palette's disabled text colour,
// an enabled one in the title colour (black in the light appearance).
TEST_F(FileManagerWindowTest, ADisabledToolbarButtonLooksDisabled) {
    FileManagerWindow window;
    FileManagerAppDelegate delegate(&window);
    window.setDelegate(&delegate);
    delegate.awakeFromNib();
    window.show();
    auto* button = window.findChild<QToolButton*>("uploadBtn");
    ASSERT_NE(button, nullptr);
    button->setIcon(QIcon());  // the title's pixels alone
    button->setText(QStringLiteral("Upload"));
    // The darkest pixel of the button's rendering: its title.
    const auto darkest = [button](bool enabled) {
        button->setEnabled(enabled);
        const QImage image = button->grab().toImage();
        int darkest = 255;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) darkest = qMin(darkest, qGray(image.pixel(x, y)));
        return darkest;
    };
    const int enabled = darkest(true), disabled = darkest(false);
    EXPECT_LT(enabled, 40);
    EXPECT_GT(disabled, enabled + 40);
}

// A log-off shows the busy cursor over the window while its worker runs, and
// leaves the user free at once: it returns, and Options clicked 0.3 s after
// it opens its window while the wait dialog's pause still runs (the dialog
// is still counted), so the pause (2 s as shipped, here made long enough
// that no slow machine sees it end first) holds nobody back.
TEST_F(FileManagerWindowTest, OptionsOpenAtOnceAfterALogOff) {
    ASSERT_EQ(FMLoopController::pauseAfterModal(), 2000);
    FMLoopController::setPauseAfterModalForTesting(600000);
    const auto shippedPause = qScopeGuard([] { FMLoopController::setPauseAfterModalForTesting(2000); });
    // The window's cursor each time the delegate marks it busy or not.
    class CursorRecordingWindow : public FileManagerWindow {
    public:
        std::vector<Qt::CursorShape> shapes;
        void setBusy(bool busy) override {
            FileManagerWindow::setBusy(busy);
            shapes.push_back(cursor().shape());
        }
    } window;
    FileManagerAppDelegate delegate(&window);
    window.setDelegate(&delegate);
    delegate.awakeFromNib();
    window.show();
    QElapsedTimer clock;
    clock.start();
    qint64 opened = -1;
    int dialogsAtOpen = -1;
    OptionViewXibController::setWindowRunner([&](unsigned) {
        opened = clock.elapsed();
        dialogsAtOpen = WaitDialogCount::count();
    });
    FMLogonController::setIsLogon(true);
    delegate.logoffAction();
    const qint64 back = clock.elapsed();
    EXPECT_EQ(window.shapes, (std::vector<Qt::CursorShape>{Qt::BusyCursor, Qt::ArrowCursor}));
    EXPECT_EQ(WaitDialogCount::count(), 1);  // in its pause
    while (clock.elapsed() < back + 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    auto* options = window.findChild<QToolButton*>("optionsBtn");
    ASSERT_TRUE(options && options->isEnabled());
    const QPoint at = options->rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, at, options->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, options->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(options, &press);
    QCoreApplication::sendEvent(options, &release);
    EXPECT_TRUE(vlmtest::runEventsUntil([&] { return opened >= 0; }, 3000));
    EXPECT_EQ(dialogsAtOpen, 1);
    OptionXibWindow::install();
    FMLoopController::shareLoopController().endPausesForTesting();
    EXPECT_TRUE(vlmtest::runEventsUntil([] { return WaitDialogCount::count() == 0; }, 5000));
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
