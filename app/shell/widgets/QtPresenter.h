#pragma once
// The application's presenter: alerts as QMessageBox and the paid-plan prompt
// in its own window (PaidDialogWindow), both on the GUI thread, and addresses
// handed to the desktop's opener.
#include <Presenter.h>

#include <QString>

#include <functional>

class QMessageBox;

class QtPresenter : public Presenter {
public:
    QtPresenter();
    ~QtPresenter() override;

    // From a worker thread the alert is shown on the GUI thread and the caller
    // waits for the answer; on the GUI thread it runs inline.
    AlertResult showAlert(const QString& message, const QString& informative, const QStringList& buttons,
                          const QString& checkTitle) override;
    // The box is titled with the program's display name (the main window's
    // "productName"), wide enough for its text up to a readable width and
    // for its whole title, with the icon of its kind: information, question
    // or warning.
    AlertResult showAlertOfKind(AlertKind kind, const QString& message, const QString& informative,
                                const QStringList& buttons, const QString& checkTitle) override;
    // The widest an alert's text runs before it wraps, in pixels.
    static constexpr int kReadableTextWidth = 440;
    // The room a window's frame takes on each side of its title for its
    // buttons (close, minimise, maximise), in pixels.
    static constexpr int kTitleBarButtonsWidth = 84;
    // The width a window needs for the whole title in its title bar: an
    // alert is never narrower.
    static int titleBarWidth(const QString& title);
    // The same hand-over for the paid-plan prompt's window.
    AlertResult showPaidPlanPrompt(const QString& message, const QString& informative,
                                   const QStringList& buttons) override;
    // Only absolute http and https addresses with a host are opened; the
    // address is handed as one argument to the opener program, never through a
    // shell. The opener's output goes to the debug log (masked), not to the
    // terminal.
    bool openAddress(const QString& address) override;
    bool openMailAddress(const QString& address) override;
    // The file's URI (file:///..., escaped) handed as one argument to the
    // same opener; false for a relative or missing path. An opener that
    // cannot be started or ends with a failure shows a message on the GUI
    // thread that names the file and says why where the desktop tells (no
    // application for its type, or one that runs in a terminal). The launch
    // is told to LaunchedEditors before the opener starts, and its end when
    // the opener ends.
    bool openLocalFile(const QString& path) override;
    // The desktop's file manager (org.freedesktop.FileManager1 ShowItems,
    // the URI as one D-Bus argument) selects the file; without one, the
    // opener opens its folder.
    bool revealLocalFile(const QString& path) override;
    // The D-Bus address of the desktop's session (null: the session bus).
    void setBusAddress(const QString& address);

    // The program that opens addresses ("xdg-open" by default).
    void setOpener(const QString& program);
    // Whether the address may be handed to the opener.
    static bool isOpenableAddress(const QString& address);

private:
    AlertResult runAlert(AlertKind kind, const QString& message, const QString& informative, const QStringList& buttons,
                         const QString& checkTitle);

    // Starts the opener with one argument; what names the caller in the log.
    // failed (when given) hears the opener's status when it ends with a
    // failure, ended (when given) the end of an opener that started.
    bool startOpener(const QString& argument, const QString& what, std::function<void(int)> failed = {},
                     std::function<void()> ended = {});

    QString m_opener;
    QString m_busAddress;
};
