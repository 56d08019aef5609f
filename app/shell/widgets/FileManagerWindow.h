#pragma once
// The main window (MainWindow.ui): the eight toolbar buttons, the menus, the
// two panes side by side over the transfer list, and the status line
// "cloudFileListStatus" under the server pane. A thin view of
// FileManagerAppDelegate: it forwards what the user does and shows what the
// delegate tells it. Items are found by their object names (the delegate's
// field names).
#include "shell/FileManagerAppDelegate.h"

#include <QMainWindow>

#include <memory>
#include <vector>

namespace Ui {
class MainWindow;
}
class QSystemTrayIcon;

class FileManagerWindow : public QMainWindow, public MainWindowView {
public:
    FileManagerWindow();
    ~FileManagerWindow() override;

    // Wires the window to its delegate (made with this window as its view):
    // actions, focus, clipboard and selection changes, the panes' views.
    void setDelegate(FileManagerAppDelegate* delegate);
    FileManagerAppDelegate* delegate() const { return m_delegate; }
    // Shows the window (from minimised or hidden, keeping a maximised state),
    // raises and activates it.
    void bringToFront();
    // The tray icon with Show and Quit, where the desktop has a tray.
    void createTrayIcon();

    // MainWindowView
    void setWindowTitle(const QString& title) override;
    void setItemTitle(const QString& field, const QString& title) override;
    void setItemEnabled(const QString& field, bool enabled) override;
    void setItemImage(const QString& field, const QString& imageName) override;
    void setItemTextColor(const QString& field, bool darkAppearance) override;
    void setStatusText(const QString& text) override;
    void setBusy(bool busy) override;
    void miniaturize() override;
    bool isDarkAppearance() const override;
    void selectAll(QObject* outlineView) override;

    // The local pane's view in place of the stand-in's outline (before
    // setDelegate); localOutlineView then answers the view's outline.
    void setLocalPaneView(QWidget* view, QObject* outlineView);

    // The views the stand-in panes show (the browser area brings its own).
    QObject* localOutlineView() const;
    // The server pane's view in place of the placeholder outline (once; the
    // status line stays below it); serverOutlineView then answers its outline.
    void setServerPaneView(QWidget* view, QObject* outlineView);
    QObject* serverOutlineView() const;
    // The transfer pane in place of the placeholder list below the panes
    // (once); each side of the vertical split keeps at least minimumSide
    // pixels.
    void setTransferPaneView(QWidget* view, int minimumSide);
    // Before the first show: the window opens at least as wide as two panes
    // of that width need (never narrower than its form's size).
    void widenForPanes(int paneWidth);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void connectAction(const char* field, void (FileManagerAppDelegate::*action)());
    void watchSelection();

    std::unique_ptr<Ui::MainWindow> m_ui;
    FileManagerAppDelegate* m_delegate = nullptr;
    // What setDelegate wired to the delegate: cut first thing in the
    // destructor, since QWidget's own destructor still closes the window and
    // moves the focus (the application's focusChanged) after this class and
    // its delegate are gone.
    std::vector<QMetaObject::Connection> m_delegateLinks;
    QSystemTrayIcon* m_tray = nullptr;
    QObject* m_localOutlineView = nullptr;
    QObject* m_serverOutlineView = nullptr;
    QWidget* m_transferPaneView = nullptr;
    bool m_darkAppearance = false;
    int m_busy = 0;
};
