#pragma once
// The feedback window: the user writes a comment and sends it, with the
// program's logs, to the service's support (FMGlobalFunction::
// sendEventLogsToSupport). Made per use and run modally:
//
//   FeedbackWindowController feedback;
//   feedback.runModal();   // GUI thread
//
// The logic is here (QtCore); the window is a FeedbackWindowView that the
// widget library installs (FeedbackWindow::install()). Without one,
// runModal() returns at once.
#include <QString>

#include <functional>
#include <memory>

class FeedbackWindowController;

// What the controller needs of the window: the comment field ("textField",
// where Return and Tab insert their characters) and the description field
// ("descTextField").
class FeedbackWindowView {
public:
    virtual ~FeedbackWindowView() = default;
    virtual void setWindowTitle(const QString& title) = 0;
    virtual void setDescription(const QString& text) = 0;
    virtual QString comment() const = 0;
    // Runs the window application-modal; returns when it has closed.
    virtual void runModal() = 0;
    // Ends the modal run and closes the window.
    virtual void endModalCloseView() = 0;
};

using FeedbackWindowFactory = std::function<std::unique_ptr<FeedbackWindowView>(FeedbackWindowController& controller)>;

class FeedbackWindowController {
public:
    FeedbackWindowController() = default;

    // Makes the window through the installed factory and runs it modally.
    void runModal();
    // Title "FeedbackDlgTitle", description "SendSupportDesc".
    void awakeFromNib(FeedbackWindowView& view);
    // Send: an empty comment shows "FeedbackCommentNotEmpty" and the window
    // stays; otherwise the comment and the logs go to support (under the
    // wait dialog, then its message) and the window closes.
    void sendAction();
    // Cancel: closes the window.
    void cancelAction();

    // The window factory (the widget library installs it); empty: no window.
    static void setWindowFactory(FeedbackWindowFactory factory);

private:
    FeedbackWindowView* m_view = nullptr;
};
