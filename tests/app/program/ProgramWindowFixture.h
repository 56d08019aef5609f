#pragma once
// The program's window as the program builds it (program::buildProgramWindow),
// offscreen against the emulator's test seed in a throw-away home, driven only
// as a user drives it: mouse and keys on the views, the panes' context and
// action menus opened and their items clicked, drags between the panes, the
// toolbar and the transfer pane's buttons. Message boxes go to the scripted
// presenter; every other window that opens is recorded by its name and, where
// a test asks, closed as a user closes it.
#include "program/ProgramWindow.h"

#include "browser/FMFileUIController.h"
#include "browser/widgets/FMFileUIView.h"
#include "queue/FMTransferWndController.h"
#include "queue/widgets/FMTransferWndView.h"
#include "server/FMSvrFileUIController.h"
#include "server/widgets/FMSvrFileUIView.h"
#include "sharing/FMShareTaskController.h"
#include "shell/FMLogonController.h"
#include "shell/FMLoopController.h"
#include "shell/FileManagerAppDelegate.h"
#include "shell/OptionsMan.h"
#include "shell/widgets/FileManagerWindow.h"

#include <ClientTest.h>
#include <GuiApplication.h>
#include <LoadString.h>
#include <ManageDebugLog.h>
#include <PathTreeController.h>
#include <PropertyList.h>
#include <QtPrinters.h>
#include <ScriptedPresenter.h>
#include <TransferApiUtil.h>

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

namespace vlmtest {

class ProgramWindowTest : public EmulatorClientTest {
protected:
    static void SetUpTestSuite() {
        guiApplication();
        EmulatorClientTest::SetUpTestSuite();
    }

    void SetUp() override {
        guiApplication();
        EmulatorClientTest::SetUp();
        for (const char* table : {"common", "resource"}) {
            const QString name = QStringLiteral("strings/en.lproj/%1.strings").arg(QLatin1String(table));
            m_bundle.writeFile(name, readFile(QStringLiteral(VLM_SOURCE_RESOURCES_DIR "/") + name));
        }
        m_bundle.updateSettings({{QStringLiteral("usersettingpsw"), QStringLiteral("test key of the saved accounts")}});
        LoadString::shareLoadString().reset();
        // A later run (the first run's options would turn SSL on and write a
        // start-at-login entry); the emulator speaks plain http. A first
        // session has no options file at all.
        if (!startsOnAFreshHome()) {
            ASSERT_TRUE(vlm::plist::writeFile(OptionsMan::getOptionsFile(),
                                              QVariantMap{{"SystemOptions", QVariantMap{{"UseSSL", false}}}}));
        }
        OptionsMan::shareOptionsMan().LoadOptions();
        resetProgramState();
        FMLoopController::setPauseAfterModalForTesting(0);
        m_watch.setInterval(5);
        QObject::connect(&m_watch, &QTimer::timeout, [this] { lookAtWindows(); });
        m_watch.start();
        m_program = program::buildProgramWindow();
        // The first start has turned SSL on (and written so): the test's
        // emulator speaks plain http.
        if (startsOnAFreshHome()) TransferApiUtil::shareTransferApiUtil().setEnableSSL(false);
        m_program->delegate().setQuitHandler([] {});
        m_firstSize = window().size();
        window().resize(1280, 900);
        // Shown; the server pane's first load (a fresh start's logon window)
        // runs with the test's first wait.
        m_program->show();
    }

    void TearDown() override {
        m_closeWindows = true;
        if (m_program) {
            // File > Quit's road (it logs off when logged on); the program's
            // own end follows it.
            m_program->delegate().requestQuit();
            m_program->stopTransferPaneRefresh();
            // The quit road stops the debug log for the rest of the process.
            ManageDebugLog::shareManageDebugLog().restartForTesting();
            // What the client's singletons hold of the window goes before it.
            TransferApiUtil::sharePathTreeController().setNotifyDelegate(nullptr);
            m_program.reset();
        }
        m_watch.stop();
        Neighbours::install({});
        FMLoopController::setPauseAfterModalForTesting(2000);
        m_emu.clearFaults();
        m_emu.expectNoViolations();
        EmulatorClientTest::TearDown();
        LoadString::shareLoadString().reset();
    }

    // The objects of the process that a logon fills and that outlive the
    // window, as a fresh start finds them: the previous test's pending
    // shares belong to its removed home, its logon is over, and the transfer
    // pane's controller would not show again what it showed in that window.
    static void resetProgramState() {
        sharing::FMShareTaskController::shareTaskController().clearShareTask();
        FMLogonController::setIsLogon(false);
        queue::FMTransferWndController::shareTransferWndController().forgetShownForTesting();
    }

    // Whether the program starts as on a home it never ran in: no options
    // file when the window is built.
    virtual bool startsOnAFreshHome() const { return false; }

    // ---- the window's parts
    FileManagerWindow& window() const { return m_program->window(); }
    browser::FMFileUIController& localPane() const { return m_program->localPane(); }
    server::FMSvrFileUIController& serverPane() const { return m_program->serverPane(); }
    QWidget* localView() const { return window().findChild<browser::FMFileUIView*>(); }
    QWidget* serverView() const { return window().findChild<server::FMSvrFileUIView*>(); }
    queue::FMTransferWndView* transferView() const { return window().findChild<queue::FMTransferWndView*>(); }
    QTreeView* localTree() const { return localView()->findChild<QTreeView*>(QStringLiteral("outlineViewCtrl")); }
    QTreeView* serverTree() const { return serverView()->findChild<QTreeView*>(QStringLiteral("outlineViewCtrl")); }
    QTableView* transferTable() const { return transferView()->tableView(); }
    template <typename T = QAbstractButton>
    T* button(QWidget* in, const char* name) const {
        T* found = in->findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QAbstractButton* toolbarButton(const char* name) const { return button(&window(), name); }
    QString statusLine() const { return window().findChild<QLabel*>(QStringLiteral("cloudFileListStatus"))->text(); }
    // A widget a user sees: shown, with a real size.
    static bool seen(const QWidget* w) { return w && w->isVisible() && w->width() > 20 && w->height() > 20; }

    // ---- rows
    // The row shown with this name (column 0's text) under the parent; the
    // path's names go down the tree ("Documents/Notes").
    static QModelIndex row(const QTreeView* tree, const QString& path) {
        QModelIndex parent;
        for (const QString& name : path.split(QLatin1Char('/'))) {
            QModelIndex found;
            const QAbstractItemModel* model = tree->model();
            for (int r = 0; r < model->rowCount(parent) && !found.isValid(); ++r)
                if (model->index(r, 0, parent).data().toString() == name) found = model->index(r, 0, parent);
            if (!found.isValid()) return {};
            parent = found;
        }
        return parent;
    }
    static QStringList rowNames(const QTreeView* tree, const QModelIndex& parent = {}) {
        QStringList out;
        for (int r = 0; r < tree->model()->rowCount(parent); ++r)
            out << tree->model()->index(r, 0, parent).data().toString();
        return out;
    }
    static QPoint pointOf(QTreeView* tree, const QModelIndex& index) {
        tree->scrollTo(index);
        return tree->visualRect(index).center();
    }
    // A left click on the row (with modifiers: ctrl adds to the selection).
    static void click(QTreeView* tree, const QString& path, Qt::KeyboardModifiers modifiers = {}) {
        const QModelIndex index = row(tree, path);
        ASSERT_TRUE(index.isValid()) << path.toStdString();
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, modifiers, pointOf(tree, index));
    }
    static void doubleClick(QTreeView* tree, const QString& path) {
        const QModelIndex index = row(tree, path);
        ASSERT_TRUE(index.isValid()) << path.toStdString();
        const QPoint at = pointOf(tree, index);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
    }
    // The editor of a name given in place, null when none is open.
    static QLineEdit* nameEditor(const QTreeView* tree) {
        for (QLineEdit* edit : tree->viewport()->findChildren<QLineEdit*>())
            if (edit->isVisible()) return edit;
        return nullptr;
    }
    // The names of the tree's selected rows.
    static QStringList selectedNames(const QTreeView* tree) {
        QStringList out;
        for (const QModelIndex& index : tree->selectionModel()->selectedRows()) out << index.data().toString();
        out.sort();
        return out;
    }

    // ---- menus
    // Runs `open` (a right-click, a click on a pane's action button), which
    // pops a menu up, and clicks the items named by the path (actionName;
    // the last one is run, the others open their submenus). Answers how
    // many times the menu that popped up signalled the item as triggered
    // (each signal runs the item's action once), or -1 when the menu or an
    // item was not there. `whileOpen` runs while the menu is up, before the
    // last item is clicked.
    int chooseFromMenu(const std::function<void()>& open, const QStringList& path,
                       const std::function<void()>& whileOpen = {}) {
        auto triggered = std::make_shared<int>(0);
        auto found = std::make_shared<bool>(false);
        auto step = std::make_shared<std::function<void(int)>>();
        // The steps still waiting when the menu has gone wait no more.
        auto alive = std::make_shared<bool>(true);
        *step = [this, path, triggered, found, step, alive, whileOpen](int depth) {
            atPopup(depth == 0 ? QString() : path[depth - 1], alive, [=](QMenu* menu) {
                if (depth == 0)
                    QObject::connect(menu, &QMenu::triggered, menu, [triggered](QAction*) { ++*triggered; });
                QAction* action = visibleAction(menu, path[depth]);
                if (!action || !action->isEnabled()) {
                    closePopups();
                    return;
                }
                if (depth + 1 < path.size()) {
                    (*step)(depth + 1);
                } else {
                    *found = true;
                    if (whileOpen) whileOpen();
                }
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
            });
        };
        (*step)(0);
        open();
        EXPECT_TRUE(waitFor([&] { return !QApplication::activePopupWidget(); }, 3000));
        *alive = false;
        *step = nullptr;  // it holds itself
        return *found ? *triggered : -1;
    }
    // The visible items of the menu `open` pops up, by name (see
    // actionName; "-" for a separator, "name(off)" for a disabled one), a
    // submenu's items as "submenu>item"; the menu is closed.
    QStringList menuItems(const std::function<void()>& open) {
        auto items = std::make_shared<QStringList>();
        auto alive = std::make_shared<bool>(true);
        atPopup(QString(), alive, [items](QMenu* menu) {
            const std::function<void(QMenu*, const QString&)> list = [&](QMenu* m, const QString& prefix) {
                for (QAction* action : m->actions()) {
                    if (!action->isVisible()) continue;
                    if (action->isSeparator()) {
                        if (prefix.isEmpty()) *items << QStringLiteral("-");
                    } else if (QMenu* sub = action->menu()) {
                        list(sub, prefix + actionName(action) + QLatin1Char('>'));
                    } else {
                        *items << prefix + actionName(action) +
                                      (action->isEnabled() ? QString() : QStringLiteral("(off)"));
                    }
                }
            };
            list(menu, QString());
            menu->close();
        });
        open();
        waitFor([&] { return !QApplication::activePopupWidget(); }, 3000);
        *alive = false;
        return *items;
    }
    // A right-click on the row (or, with an empty path, below the rows).
    static std::function<void()> rightClickOn(QTreeView* tree, const QString& path) {
        return [tree, path] {
            QPoint at;
            if (path.isEmpty()) {
                at = QPoint(tree->viewport()->width() / 2, tree->viewport()->height() - 5);
            } else {
                const QModelIndex index = row(tree, path);
                ASSERT_TRUE(index.isValid()) << path.toStdString();
                at = pointOf(tree, index);
            }
            QTest::mousePress(tree->viewport(), Qt::RightButton, {}, at);
            QTest::mouseRelease(tree->viewport(), Qt::RightButton, {}, at);
        };
    }
    // A click on the pane's action (gear) button.
    std::function<void()> actionButtonOf(QWidget* paneView) {
        return [this, paneView] {
            auto* gear = button<QToolButton>(paneView, "actionPopButton");
            QTest::mouseClick(gear, Qt::LeftButton);
        };
    }

    // ---- folders
    // Opens the folder shown in the pane by double-clicking its row.
    static void openFolder(QTreeView* tree, const std::function<QString()>& current, const QString& name) {
        const QString before = current();
        doubleClick(tree, name);
        ASSERT_TRUE(waitFor([&] { return current() != before; })) << name.toStdString();
    }
    void openLocalFolder(const QString& name) {
        openFolder(
            localTree(), [this] { return localPane().currentDirectory(); }, name);
    }
    // Picks the entry of the pane's path pop-up that stands for the folder.
    static void choosePath(QWidget* paneView, const QString& folder) {
        auto* paths = paneView->findChild<QComboBox*>(QStringLiteral("pathPopButton"));
        ASSERT_NE(paths, nullptr);
        const int index = paths->findData(folder);
        ASSERT_GE(index, 0) << folder.toStdString();
        paths->showPopup();
        QAbstractItemView* list = paths->view();
        ASSERT_TRUE(waitFor([list] { return list->isVisible(); }, 3000));
        const QModelIndex item = list->model()->index(index, paths->modelColumn(), list->rootIndex());
        list->scrollTo(item);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(item).center());
        ASSERT_TRUE(waitFor([list] { return !list->isVisible(); }, 3000));
    }
    // The user's own storage from the server pane's path pop-up, then each
    // folder of the path ("Documents/Notes") by double-clicks.
    void openServerFolder(const QString& path) {
        if (serverPane().currentDirectory() != QLatin1String("/")) {
            ASSERT_NO_FATAL_FAILURE(choosePath(serverView(), QStringLiteral("/")));
            ASSERT_TRUE(waitFor([this] { return serverPane().currentDirectory() == QLatin1String("/"); }));
        }
        if (path.isEmpty()) return;
        for (const QString& name : path.split(QLatin1Char('/'))) {
            ASSERT_TRUE(waitFor([&] { return row(serverTree(), name).isValid(); })) << name.toStdString();
            ASSERT_NO_FATAL_FAILURE(openFolder(
                serverTree(), [this] { return serverPane().currentDirectory(); }, name));
        }
    }

    // ---- drag and drop
    // Drags the rows selected in one outline and drops them on the other's
    // row (or below its rows), as the views' drag does: the source view's
    // data of its selected rows, then the drag's entry, a move and the drop
    // on the target's viewport. Answers whether the drop was taken.
    static bool dragSelected(QTreeView* from, QTreeView* to, const QString& onto = QString()) {
        const QModelIndexList rows = from->selectionModel()->selectedRows();
        if (rows.isEmpty()) return false;
        std::unique_ptr<QMimeData> data(from->model()->mimeData(rows));
        if (!data) return false;
        const QPoint at = onto.isEmpty() ? QPoint(to->viewport()->width() / 2, to->viewport()->height() - 5)
                                         : pointOf(to, row(to, onto));
        const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
        QDragEnterEvent enter(at, actions, data.get(), Qt::LeftButton, {});
        QCoreApplication::sendEvent(to->viewport(), &enter);
        QDragMoveEvent move(at, actions, data.get(), Qt::LeftButton, {});
        QCoreApplication::sendEvent(to->viewport(), &move);
        QDropEvent drop(QPointF(at), actions, data.get(), Qt::LeftButton, {});
        QCoreApplication::sendEvent(to->viewport(), &drop);
        return drop.isAccepted();
    }

    // ---- the transfer pane
    // The texts of each row's column, in table order.
    QStringList transferColumn(int column) const {
        QStringList out;
        const QAbstractItemModel* model = transferTable()->model();
        for (int r = 0; r < model->rowCount(); ++r) out << model->index(r, column).data().toString();
        return out;
    }

    // ---- waiting
    // Runs the event loop until the condition holds or the time is up.
    static bool waitFor(const std::function<bool()>& done, int timeoutMs = 10000) {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > timeoutMs) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QTest::qSleep(2);
        }
        return true;
    }

    // ---- log on and off through the window
    // Types the user's name and password into the logon window (the one a
    // fresh start opens, else the one the Connect button opens) and presses
    // Log On; waits for the server pane's first rows.
    void logOn(const EmulatorUser& user) {
        const bool closing = std::exchange(m_closeWindows, false);
        bool typed = false;
        atModal(QStringLiteral("LogonWnd"), [&](QWidget* w) {
            auto* name = w->findChild<QLineEdit*>(QStringLiteral("userNameCtrl"));
            auto* password = w->findChild<QLineEdit*>(QStringLiteral("passWordCtrl"));
            name->selectAll();
            QTest::keyClicks(name, user.name);
            password->selectAll();
            QTest::keyClicks(password, user.password);
            QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("logonBtn")), Qt::LeftButton);
            typed = true;
        });
        // A fresh start opens the logon window by itself; later the Connect
        // button does.
        if (std::exchange(m_loggedOnBefore, true)) QTest::mouseClick(toolbarButton("connectBtn"), Qt::LeftButton);
        const bool loggedOn = waitFor([&] { return typed && FMLogonController::isLogon(); }, 20000);
        m_closeWindows = closing;
        ASSERT_TRUE(loggedOn);
        ASSERT_TRUE(waitFor([&] { return serverTree()->model()->rowCount() > 0; }, 20000));
        session();
    }
    // The toolbar's Connect button, which reads Disconnect while logged on.
    void logOffByConnectButton() {
        QTest::mouseClick(toolbarButton("connectBtn"), Qt::LeftButton);
        ASSERT_TRUE(waitFor([] { return !FMLogonController::isLogon(); }, 20000));
    }

    // ---- windows other than the main window
    // Runs `act` on the GUI thread once the modal window of that name is up
    // (inside its modal run), within 20 s.
    void atModal(const QString& name, std::function<void(QWidget*)> act) {
        whenReady(
            [name] {
                QWidget* w = QApplication::activeModalWidget();
                return w && w->objectName() == name && w->isVisible();
            },
            [act] { act(QApplication::activeModalWidget()); });
    }
    // The names of the windows that were shown since the test began (or
    // the last clearWindowsSeen), in order, each once per showing.
    QStringList windowsSeen() const { return m_windowsSeen; }
    void clearWindowsSeen() { m_windowsSeen.clear(); }
    // While on, each window shown (but the main window, menus and the wait
    // and progress dialogs) is closed as a user closes it, once recorded.
    void setCloseWindows(bool on) { m_closeWindows = on; }

    std::unique_ptr<program::ProgramWindow> m_program;
    ScriptedPresenter m_presenter;
    // The main window's size before the tests make it larger: the size it
    // opens with.
    QSize m_firstSize;

    // An item's name: its objectName (the action it runs), else its title.
    static QString actionName(const QAction* action) {
        return action->objectName().isEmpty() ? action->text() : action->objectName();
    }

private:
    static QAction* visibleAction(QMenu* menu, const QString& name) {
        for (QAction* action : menu->actions())
            if (action->isVisible() && actionName(action) == name) return action;
        return nullptr;
    }
    // Runs `act` with the menu that pops up next: the top one (parentAction
    // null), else the submenu of that item.
    void atPopup(const QString& parentAction, const std::shared_ptr<bool>& alive, std::function<void(QMenu*)> act) {
        whenReady(
            [parentAction, alive] {
                if (!*alive) return false;
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                if (!menu || !menu->isVisible()) return false;
                if (parentAction.isNull()) return true;
                return menu->menuAction() && actionName(menu->menuAction()) == parentAction;
            },
            [act] { act(qobject_cast<QMenu*>(QApplication::activePopupWidget())); }, alive);
    }
    static void closePopups() {
        while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    }
    // Runs `act` (on the GUI thread, inside whatever modal run is going) once
    // `ready` holds, looking every 5 ms for 20 s at most.
    // Stops early once `alive` turns false.
    static void whenReady(std::function<bool()> ready, std::function<void()> act,
                          std::shared_ptr<bool> alive = std::make_shared<bool>(true)) {
        auto* timer = new QTimer;
        auto* clock = new QElapsedTimer;
        clock->start();
        timer->setInterval(5);
        QObject::connect(timer, &QTimer::timeout, [timer, clock, ready, act, alive] {
            const bool go = *alive && ready();
            if (!go && *alive && clock->elapsed() < 20000) return;
            timer->stop();
            timer->deleteLater();
            delete clock;
            if (go) act();
        });
        timer->start();
    }
    void lookAtWindows() {
        if (!m_program) return;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w == &window() || !w->isVisible() || qobject_cast<QMenu*>(w) || w->windowType() == Qt::ToolTip)
                continue;
            const QString name =
                w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
            if (name == QLatin1String("LoopWnd") || name == QLatin1String("ProgressWnd")) continue;
            if (!m_open.contains(w)) {
                m_open << w;
                m_windowsSeen << name;
            }
            if (m_closeWindows) {
                if (auto* dialog = qobject_cast<QDialog*>(w))
                    dialog->reject();
                else
                    w->close();
            }
        }
        // Windows hidden since are forgotten: a second showing counts again.
        m_open.removeIf([](const QPointer<QWidget>& w) { return !w || !w->isVisible(); });
    }

    QStringList m_windowsSeen;
    QList<QPointer<QWidget>> m_open;
    bool m_closeWindows = false;
    bool m_loggedOnBefore = false;
    QTimer m_watch;
};

}  // namespace vlmtest
