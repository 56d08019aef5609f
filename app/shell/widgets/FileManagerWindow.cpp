/*
 * Connects the main form to its FileManagerAppDelegate in both directions. setDelegate turns
 * actions, focus, clipboard, menu and selection signals into delegate calls, and the delegate
 * changes the window through setters that look items up by object name and ignore a name they do
 * not find. The set...PaneView methods swap placeholders of the form for real views. Connections
 * that call the delegate are collected in m_delegateLinks so that the destructor can cut them
 * while the form still exists.
 */
#include "shell/widgets/FileManagerWindow.h"

#include "shell/widgets/NSButton+TextColor.h"
#include "ui_MainWindow.h"

#include <Bundle.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QItemSelectionModel>
#include <QLayout>
#include <QMenu>
#include <QSplitter>
#include <QSystemTrayIcon>
#include <QTimer>

namespace {

// Splits at the last dot: "a.b.png" looks for "a.b" of type "png". A name without a dot is looked
// up whole with no type, and a missing resource gives an empty icon.
QIcon bundleImage(const QString& imageName) {
    const QString base = imageName.section(QLatin1Char('.'), 0, -2);
    const QString type = imageName.section(QLatin1Char('.'), -1);
    const QString path =
        vlm::Bundle::pathForResource(base.isEmpty() ? imageName : base, base.isEmpty() ? QString() : type);
    return path.isNull() ? QIcon() : QIcon(path);
}

// Lightness runs from 0 to 255, so a window colour of #202020 (32) counts as dark and #f0f0f0
// (240) as light.
bool darkPalette(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

}  // namespace

FileManagerWindow::FileManagerWindow() : m_ui(std::make_unique<Ui::MainWindow>()) {
    m_ui->setupUi(this);
    setWindowIcon(bundleImage(QStringLiteral("VelmoraFileManager.png")));
    // The starting value that changeEvent compares with; without it the first palette event in a
    // dark session would count as a switch.
    m_darkAppearance = darkPalette(palette());
}

FileManagerWindow::~FileManagerWindow() {
    // Disconnecting a link whose sender has already gone is harmless; it merely returns false.
    for (const QMetaObject::Connection& link : m_delegateLinks) disconnect(link);
}

QObject* FileManagerWindow::localOutlineView() const {
    return m_localOutlineView ? m_localOutlineView : m_ui->locOutlineView;
}

// Does nothing for a null view or once an outline is recorded. replaceWidget hands back only the
// layout item, so the placeholder widget remains a child of the window and has to be hidden.
void FileManagerWindow::setLocalPaneView(QWidget* view, QObject* outlineView) {
    if (!view || m_localOutlineView) return;
    delete m_ui->locPaneLayout->replaceWidget(m_ui->locOutlineView, view);  // the old item is ours
    m_ui->locOutlineView->hide();
    m_localOutlineView = outlineView;
}
void FileManagerWindow::setServerPaneView(QWidget* view, QObject* outlineView) {
    if (!view || m_serverOutlineView) return;
    delete m_ui->svrPaneLayout->replaceWidget(m_ui->svrOutlineView, view);  // the old item is ours
    m_ui->svrOutlineView->hide();
    m_serverOutlineView = outlineView;
}

// Unlike the layouts of the two panes, a splitter hands back the replaced widget itself, so the
// placeholder list is really deleted here.
void FileManagerWindow::setTransferPaneView(QWidget* view, int minimumSide) {
    if (!view || m_transferPaneView) return;
    QSplitter* split = m_ui->windowSplitView;
    const int at = split->indexOf(m_ui->transferTableView);
    delete split->replaceWidget(at, view);
    // The splitter gives the view the placeholder's hidden flag, which every
    // widget holds until it is first shown: shown with the window.
    view->show();
    // The form's pointer would otherwise dangle after the delete above.
    m_ui->transferTableView = nullptr;
    m_ui->splitView->setMinimumHeight(minimumSide);
    view->setMinimumHeight(minimumSide);
    m_transferPaneView = view;
}

void FileManagerWindow::widenForPanes(int paneWidth) {
    // With panes of 500, a handle of 5 and margins of 10 on each side, this is 1000 + 5 + 20 =
    // 1025: a 900 wide window grows to 1025, a 1200 wide one stays as it is.
    int width = 2 * paneWidth + m_ui->splitView->handleWidth();
    if (const QLayout* central = centralWidget()->layout()) {
        const QMargins margins = central->contentsMargins();
        width += margins.left() + margins.right();
    }
    // A smaller screen is the window manager's to fit, as it fits the
    // form's own size.
    if (width > this->width()) resize(width, height());
}

QObject* FileManagerWindow::serverOutlineView() const {
    return m_serverOutlineView ? m_serverOutlineView : m_ui->svrOutlineView;
}

// Links a menu action or a button, whichever bears the name, to a delegate method. If neither is
// found, nothing is connected and nothing is reported, so a renamed item in the form simply stops
// working.
void FileManagerWindow::connectAction(const char* field, void (FileManagerAppDelegate::*action)()) {
    // The delegate is read into a variable of its own before the call
    // through the member pointer: GCC's vptr check (the sanitizer build)
    // evaluates an object expression such as `m_delegate` only on the
    // virtual branch of such a call, and the plain branch then calls with
    // whatever a register held.
    const auto call = [this, action] {
        // Read when the signal fires, not when the link is made.
        FileManagerAppDelegate* delegate = m_delegate;
        (delegate->*action)();
    };
    QObject* item = findChild<QObject*>(QString::fromLatin1(field));
    if (auto* a = qobject_cast<QAction*>(item))
        m_delegateLinks.push_back(connect(a, &QAction::triggered, this, call));
    else if (auto* b = qobject_cast<QAbstractButton*>(item))
        m_delegateLinks.push_back(connect(b, &QAbstractButton::clicked, this, call));
}

// Needs a non-null delegate, since watchSelection uses it at once. Call it a single time: a second
// call would add a second set of links, and each click would then run its action twice.
void FileManagerWindow::setDelegate(FileManagerAppDelegate* delegate) {
    m_delegate = delegate;
    using D = FileManagerAppDelegate;
    connectAction("connectBtn", &D::connectAction);
    connectAction("uploadBtn", &D::uploadAction);
    connectAction("downloadBtn", &D::donwnloadAction);
    connectAction("shareBtn", &D::shareAction);
    connectAction("publishBtn", &D::publishAction);
    connectAction("helpBtn", &D::helpAction);
    connectAction("optionsBtn", &D::optionsAction);
    connectAction("myProfileMenuItem", &D::myProfileAction);
    connectAction("accountBalanceMenuItem", &D::accountBalanceAction);
    connectAction("changePasswordMenuItem", &D::changePasswordAction);
    connectAction("myOptionsMenuItem", &D::myOptionsAction);
    connectAction("subscriptionMenuItem", &D::subscriptionAction);
    connectAction("encryptedFolderMenuItem", &D::encryptedFolderAction);
    connectAction("systemMenuItem", &D::systemOptionAction);
    connectAction("folderOptionsMenuItem", &D::folderOptionsAction);
    connectAction("groupAccountMenuItem", &D::groupAccountAction);
    connectAction("synchronizeBtn", &D::startSyncAction);
    connectAction("logonMenuItem", &D::logonAction);
    connectAction("logoffMenuItem", &D::logoffAction);
    connectAction("openMyStorgeItem", &D::openMyStorgeAction);
    connectAction("openShareToMeFolderItem", &D::openShareToMeFolderAction);
    connectAction("compressMenuItem", &D::compressAction);
    connectAction("decompressMenuItem", &D::decompressAction);
    connectAction("makeAliasMenuItem", &D::makeAliasAction);
    connectAction("createRemoteShortcutOnDesktopItem", &D::createRemoteShortcutMenuOnDesktopAction);
    connectAction("createRemoteShortcutCurrentPathItem", &D::createRemoteShortcutMenuCurrentPathAction);
    connectAction("cutMenuItem", &D::cutAction);
    connectAction("copyMenuItem", &D::copyAction);
    connectAction("pasteMenuItem", &D::pasteAction);
    connectAction("deleteMenuItem", &D::deleteAction);
    connectAction("selectAlMenuItem", &D::selectAllAction);
    connectAction("connectMenuItem", &D::connectAction);
    connectAction("manageShareMenuItem", &D::manageShareAction);
    connectAction("managePublishItem", &D::managePublishAction);
    connectAction("manageSynchronizationItem", &D::manageSynchronizationAction);
    connectAction("helpHomePageItem", &D::helpHomePageAction);
    connectAction("onlineHelpItem", &D::helpOnlineAction);
    for (const char* about : {"aboutItem", "aboutViewHelpItem", "aboutHelpItem"})
        connectAction(about, &D::helpAboutAction);
    connectAction("sendSupportItem", &D::sentSupportAction);
    // Quitting runs inside the event loop (the log-off shows a wait dialog).
    m_delegateLinks.push_back(connect(m_ui->quiteFMMenuItem, &QAction::triggered, this,
                                      [this] { QTimer::singleShot(0, this, [this] { m_delegate->requestQuit(); }); }));
    // These four act on the window alone, so they are not kept in m_delegateLinks. close() passes
    // through closeEvent and so follows the same rules as the title bar's button.
    connect(m_ui->closeWindowItem, &QAction::triggered, this, [this] { close(); });
    connect(m_ui->minimizeMenuItem, &QAction::triggered, this, [this] { miniaturize(); });
    connect(m_ui->zoomMenuItem, &QAction::triggered, this, [this] { isMaximized() ? showNormal() : showMaximized(); });
    connect(m_ui->frontMenuItem, &QAction::triggered, this, [this] { bringToFront(); });
    // The enable states follow focus, selection, the clipboard, and are
    // fresh whenever a menu opens.
    m_delegateLinks.push_back(connect(qApp, &QApplication::focusChanged, this,
                                      [this](QWidget*, QWidget* now) { m_delegate->focusChanged(now); }));
    if (QClipboard* clipboard = QApplication::clipboard())
        m_delegateLinks.push_back(
            connect(clipboard, &QClipboard::dataChanged, this, [this] { m_delegate->windowDidUpdate(); }));
    // findChildren searches recursively, so submenus refresh the states as well.
    for (QMenu* menu : m_ui->mainMenu->findChildren<QMenu*>())
        m_delegateLinks.push_back(connect(menu, &QMenu::aboutToShow, this, [this] { m_delegate->windowDidUpdate(); }));
    watchSelection();
}

// Each pane's selection model is fetched once, here; a pane without one is skipped, and a model
// set later would not be watched.
void FileManagerWindow::watchSelection() {
    for (FMFileUIController* pane :
         {m_delegate->locFileUIController(), static_cast<FMFileUIController*>(m_delegate->svrFileUIController())}) {
        // Queued: a pane's selection also changes while the pane holds its
        // lock (rows going in a rebind), and the buttons' state reads both
        // panes, each under its own lock; run inline, the two locks would be
        // taken in either order.
        if (QItemSelectionModel* selection = pane->treeControll())
            m_delegateLinks.push_back(connect(
                selection, &QItemSelectionModel::selectionChanged, this, [this] { m_delegate->windowDidUpdate(); },
                Qt::QueuedConnection));
    }
}

void FileManagerWindow::createTrayIcon() {
    // A second call changes nothing, and without a system tray m_tray stays null.
    if (m_tray || !QSystemTrayIcon::isSystemTrayAvailable()) return;
    m_tray = new QSystemTrayIcon(windowIcon(), this);
    // The tray icon does not take ownership of its context menu, so the window is made its parent.
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("trayMenu"));
    menu->addAction(tr("Show"), this, [this] { bringToFront(); });
    // The zero timer lets the menu's own handling return before the quit begins; with the window
    // as context, the call is dropped if the window goes first.
    menu->addAction(tr("Quit"), this, [this] { QTimer::singleShot(0, this, [this] { m_delegate->requestQuit(); }); });
    m_tray->setContextMenu(menu);
    m_tray->show();
}

void FileManagerWindow::bringToFront() {
    // Clears only the minimised bit, so a window that was maximised before comes back maximised.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void FileManagerWindow::setWindowTitle(const QString& title) { QMainWindow::setWindowTitle(title); }

void FileManagerWindow::setItemTitle(const QString& field, const QString& title) {
    QObject* item = findChild<QObject*>(field);
    if (auto* a = qobject_cast<QAction*>(item))
        a->setText(title);
    else if (auto* m = qobject_cast<QMenu*>(item))
        m->setTitle(title);
    else if (auto* b = qobject_cast<QAbstractButton*>(item))
        b->setText(title);
}

// The widget branch covers buttons and menus alike; an action is not a widget and needs its own.
void FileManagerWindow::setItemEnabled(const QString& field, bool enabled) {
    QObject* item = findChild<QObject*>(field);
    if (auto* a = qobject_cast<QAction*>(item))
        a->setEnabled(enabled);
    else if (auto* w = qobject_cast<QWidget*>(item))
        w->setEnabled(enabled);
}

// An image that cannot be found clears the icon. A button also keeps the image name in its
// "imageName" property, since a QIcon cannot tell which resource it came from.
void FileManagerWindow::setItemImage(const QString& field, const QString& imageName) {
    QObject* item = findChild<QObject*>(field);
    const QIcon icon = bundleImage(imageName);
    if (auto* b = qobject_cast<QAbstractButton*>(item)) {
        b->setIcon(icon);
        b->setProperty("imageName", imageName);
    } else if (auto* a = qobject_cast<QAction*>(item)) {
        a->setIcon(icon);
    }
}

// Affects buttons only. The dark appearance takes the palette's text colour, the light one plain
// black.
void FileManagerWindow::setItemTextColor(const QString& field, bool darkAppearance) {
    if (auto* b = findChild<QAbstractButton*>(field))
        setTextColor(b, darkAppearance ? palette().color(QPalette::WindowText) : QColor(Qt::black));
}

void FileManagerWindow::setStatusText(const QString& text) { m_ui->cloudFileListStatus->setText(text); }

// Calls nest: true, true, false leaves the count at 1 and the busy cursor on, and one more false
// removes it. The count stops at 0, so a surplus false cannot cancel a later true.
void FileManagerWindow::setBusy(bool busy) {
    m_busy = qMax(0, m_busy + (busy ? 1 : -1));
    if (m_busy > 0)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void FileManagerWindow::miniaturize() { showMinimized(); }

bool FileManagerWindow::isDarkAppearance() const { return darkPalette(palette()); }

// A null object, or one that is not an item view, is ignored.
void FileManagerWindow::selectAll(QObject* outlineView) {
    if (auto* view = qobject_cast<QAbstractItemView*>(outlineView)) view->selectAll();
}

void FileManagerWindow::closeEvent(QCloseEvent* event) {
    // Closing never closes the main window: it goes to the task bar (only
    // the quit road ends it).
    if (m_delegate && m_delegate->isQuitting()) {
        event->accept();
        return;
    }
    if (m_delegate && !m_delegate->windowShouldClose()) {
        event->ignore();
        return;
    }
    // Only a window without a delegate minimises itself here. With one, the event is ignored
    // whatever windowShouldClose answers, so hiding or minimising is left to the delegate.
    if (!m_delegate) miniaturize();
    event->ignore();
}

// Reports a change only when the palette crosses between light and dark. Several palette events
// may arrive for one switch; the first updates m_darkAppearance and the others find it equal.
void FileManagerWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::PaletteChange && event->type() != QEvent::ApplicationPaletteChange) return;
    const bool dark = darkPalette(palette());
    if (dark == m_darkAppearance) return;
    // Stored before the delegate is called, so a palette event raised during that call does not
    // report the same switch again.
    m_darkAppearance = dark;
    if (m_delegate) m_delegate->darkModeChanged();
}
