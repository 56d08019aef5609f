#pragma once
// The script bridge of the logon's web windows. A page sees one object, "Mac",
// with the window's one method; the object behind it (a bridge) holds that
// method and nothing else of the window, so the channel, which publishes
// every public slot of what it is given, can reach nothing more.
//
// A call is served only when, as it arrives, the page's main frame shows the
// scheme, host and port of the address the window loaded: a page that the
// identity provider or a link leads to (another site, another port) may call
// the method too, and must not hand the window a session of its choosing.
// Empty and over-long arguments are ignored. The work of a call runs later on
// the GUI thread (queued), never inside the channel's delivery.
//
// The bridge refuses to be deleted through the channel (QObject's deleteLater
// is a public slot): its owner deletes it; the window reaches it through a
// QPointer all the same.
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>

class QWebEnginePage;

namespace vlm::web {

// The most characters an argument of a script call may hold.
constexpr qsizetype kMaxScriptArgument = 1024;

// Whether two addresses share scheme, host and port (the default port of the
// scheme when none is given).
bool isSameOrigin(const QUrl& a, const QUrl& b);

// What the two bridges share: the page, the origin, the hand-off.
class BridgeGuard : public QObject {
    Q_OBJECT
public:
    // The number of calls refused so far (another origin, a bad argument).
    int refusedCalls() const { return m_refused; }
    int servedCalls() const { return m_served; }

protected:
    BridgeGuard(QWebEnginePage* page, const QUrl& loaded, QObject* receiver, QObject* parent);
    // True when the call may be served (counts it either way).
    bool admit(const QString& method, const QStringList& arguments);
    // Runs the work on the receiver's thread, later.
    void handOff(std::function<void()> work);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWebEnginePage> m_page;
    QUrl m_loaded;
    QPointer<QObject> m_receiver;
    int m_refused = 0;
    int m_served = 0;
};

// "Mac" of the two-factor window: PassedTFactAuthentication(text).
class TwoFactorBridge : public BridgeGuard {
    Q_OBJECT
public:
    TwoFactorBridge(QWebEnginePage* page, const QUrl& loaded, QObject* receiver,
                    std::function<void(const QString&)> passed, QObject* parent);

public Q_SLOTS:
    void PassedTFactAuthentication(const QString& text);

private:
    std::function<void(const QString&)> m_passed;
};

// "Mac" of the outside sign-in window: LogonSuccess(user name, session id).
class SignInBridge : public BridgeGuard {
    Q_OBJECT
public:
    SignInBridge(QWebEnginePage* page, const QUrl& loaded, QObject* receiver,
                 std::function<void(const QString&, const QString&)> success, QObject* parent);

public Q_SLOTS:
    void LogonSuccess(const QString& userName, const QString& sessionID);

private:
    std::function<void(const QString&, const QString&)> m_success;
};

// The document-creation script of a window: the channel's client library and
// a shim that defines window.Mac at once with exactly the one method (calls
// queue until the channel is up; arguments go as strings).
QString bridgeScript(const QString& method, int argumentCount);

// The console value of a secret (a session id, a page's token): "***" when it
// holds anything, as the debug log masks such values.
QString maskedValue(const QString& value);

}  // namespace vlm::web
