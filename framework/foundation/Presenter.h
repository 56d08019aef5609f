#pragma once
// What the framework shows to the user goes through one presenter that the
// application installs (its Qt windows) and tests script. The framework itself
// has no widgets.
//
// Every call may come from any thread and blocks the caller until the user has
// answered; a presenter that must show its windows on the GUI thread hands the
// work over and waits, and runs inline when the caller already is that thread.
#include <QString>
#include <QStringList>

class Presenter {
public:
    // Index of the pressed button, or kOtherResponse when the alert was closed
    // some other way.
    static constexpr int kOtherResponse = -1;

    struct AlertResult {
        int button = kOtherResponse;
        bool checked = false;  // state of the check box when the alert closed
    };

    virtual ~Presenter() = default;

    // A modal alert: the message, the informative text (not shown when empty),
    // the buttons in order (the first is the default button) and a check box
    // with the given title (none when the title is empty; shown unticked).
    virtual AlertResult showAlert(const QString& message, const QString& informative, const QStringList& buttons,
                                  const QString& checkTitle) = 0;
    // What an alert is, for its look (its icon): a notice with only OK, a
    // question, or a failure that offers to retry or refresh.
    enum class AlertKind { Notice, Question, Failure };
    // The alert with its kind; by default the plain alert (the kind changes
    // only how it looks).
    virtual AlertResult showAlertOfKind(AlertKind, const QString& message, const QString& informative,
                                        const QStringList& buttons, const QString& checkTitle) {
        return showAlert(message, informative, buttons, checkTitle);
    }
    // The paid-plan prompt: a modal alert with the buttons in order, the first
    // being the default.
    virtual AlertResult showPaidPlanPrompt(const QString& message, const QString& informative,
                                           const QStringList& buttons) = 0;
    // Opens an http or https address in the user's browser; false when it was
    // refused or could not be handed over.
    virtual bool openAddress(const QString& address) = 0;
    // Opens a "mailto:" address (already percent-encoded) in the user's mail
    // application; false when it was refused or could not be handed over
    // (and by default).
    virtual bool openMailAddress(const QString& address) {
        (void)address;
        return false;
    }
    // Opens a local file with the desktop's default application for it;
    // false when it could not be handed over (and by default).
    virtual bool openLocalFile(const QString& path) {
        (void)path;
        return false;
    }
    // Shows a local file selected in the desktop's file manager (else its
    // folder); false when it could not be handed over (and by default).
    virtual bool revealLocalFile(const QString& path) {
        (void)path;
        return false;
    }

    // The presenter in use (null until the application or a test installs one).
    // The caller keeps ownership; install null before destroying it.
    static void install(Presenter* presenter);
    static Presenter* installed();
};
