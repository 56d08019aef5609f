#pragma once
// The quota prompt ("SubscriptionWnd"): shown when an upload, a move or a
// download needs more storage or more download bytes than the account has
// left. It shows the account's limit, what is used and what the operation
// needs, and offers the service's subscription page.
//
//   FMSubscriptionWndController prompt;
//   prompt.setIsDownload(true);
//   prompt.setNeedBytes(bytes);
//   prompt.runModal();                  // GUI thread
//   if (prompt.isClickedCancelAll()) ...
//
// The logic is here (QtCore); the window is a SubscriptionWndView that the
// widget library installs (SubscriptionWnd::install()). Without one,
// runModal() fills nothing and returns at once, both flags NO.
#include <QString>

#include <functional>
#include <memory>

class FMSubscriptionWndController;

// What the controller needs of the prompt's window. Fields are named as in
// the window: "msgTextField", "maxSpaceDesc", "maxSpace", "usedSpaceDesc",
// "usedSpace", "thisOperationSpaceDesc", "thisOperationSpace".
class SubscriptionWndView {
public:
    virtual ~SubscriptionWndView() = default;
    virtual void setWindowTitle(const QString& title) = 0;
    virtual void setFieldText(const QString& field, const QString& text) = 0;
    // The used value in red (over nine tenths of the limit) or the standard colour.
    virtual void setUsedValueRed(bool red) = 0;
    // Runs the window application-modal; returns when it has closed.
    virtual void runModal() = 0;
    // Closes the window (which ends its modal run).
    virtual void closeWindow() = 0;
};

using SubscriptionWndFactory =
    std::function<std::unique_ptr<SubscriptionWndView>(FMSubscriptionWndController& controller)>;

class FMSubscriptionWndController {
public:
    FMSubscriptionWndController() = default;

    // Set by the caller: YES for download bytes, NO for storage space.
    bool isDownload() const { return m_isDownload; }
    void setIsDownload(bool value) { m_isDownload = value; }
    // Set by the caller: the bytes the operation needs.
    quint64 needBytes() const { return m_needBytes; }
    void setNeedBytes(quint64 value) { m_needBytes = value; }
    // Read by the caller after the run.
    bool isClickedSubscribe() const { return m_isClickedSubscribe; }
    bool isClickedCancelAll() const { return m_isClickedCancelAll; }

    // Makes the window through the installed factory, fills it and runs it
    // modally (GUI thread).
    void runModal();
    // Fills a window: the title, the message (a sub-user's when the account
    // may not subscribe), and label and value of the limit, of what is used
    // and of what the operation needs, from the transfer controller's account
    // balance (zeros before its first fetch). The used value is red when
    // limit * 9 / 10 < used.
    void awakeFromNib(SubscriptionWndView& view);

    // The window's buttons. Subscribe opens the subscription page with
    // automatic logon; each closes the window.
    void purchaseAction();
    void cancelAction();
    void cancleAllAction();  // spelling kept

    // Whether a used value is shown red for this limit.
    static bool isUsedOverNineTenths(quint64 limit, quint64 used);

    // The window factory (the widget library installs it); empty: no window.
    static void setWindowFactory(SubscriptionWndFactory factory);

private:
    bool m_isDownload = false;
    quint64 m_needBytes = 0;
    bool m_isClickedSubscribe = false;
    bool m_isClickedCancelAll = false;
    SubscriptionWndView* m_view = nullptr;
};
