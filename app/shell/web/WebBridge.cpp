/*
 * Carries a script call from a web page to the window in four steps: the injected shim queues it,
 * the web channel delivers it to a bridge slot, admit checks origin and arguments, and handOff
 * posts the work to the receiver. The slots do no work of their own, so a window may reload its
 * page or close while handling a call without doing so inside the channel's delivery. bridgeScript
 * builds the page's side, and its method name must match a slot of the published bridge.
 */
#include "WebBridge.h"

#include "shell/ShellLog.h"

#include <QEvent>
#include <QFile>
#include <QWebEnginePage>

namespace vlm::web {

bool isSameOrigin(const QUrl& a, const QUrl& b) {
    if (!a.isValid() || !b.isValid() || a.host().isEmpty()) return false;
    const QString scheme = a.scheme().toLower();
    if (scheme != b.scheme().toLower()) return false;
    const int defaultPort = scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1;
    return a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(defaultPort) == b.port(defaultPort);
}

QString maskedValue(const QString& value) { return value.isEmpty() ? QString() : QStringLiteral("***"); }

BridgeGuard::BridgeGuard(QWebEnginePage* page, const QUrl& loaded, QObject* receiver, QObject* parent)
    : QObject(parent), m_page(page), m_loaded(loaded), m_receiver(receiver) {
    setObjectName(QStringLiteral("Mac"));
    // The object filters its own events, so a deferred delete is stopped before QObject handles
    // it. A direct delete by the owner or parent sends no such event and still works.
    installEventFilter(this);
}

bool BridgeGuard::eventFilter(QObject* watched, QEvent* event) {
    // deleteLater through the channel: refused; the owner deletes the bridge.
    if (watched == this && event->type() == QEvent::DeferredDelete) return true;
    return QObject::eventFilter(watched, event);
}

bool BridgeGuard::admit(const QString& method, const QStringList& arguments) {
    // The address is read at the time of the call, as the page may have moved on since the load. A
    // page that is gone gives an empty address, which matches no origin.
    const QUrl shown = m_page ? m_page->url() : QUrl();
    if (!isSameOrigin(shown, m_loaded)) {
        ++m_refused;
        qCWarning(lcShell).noquote() << "script call" << method << "refused: the page is not the one the window loaded";
        return false;
    }
    for (const QString& argument : arguments) {
        // An argument of 1024 characters passes and one of 1025 is refused. One bad argument
        // refuses the whole call.
        if (argument.isEmpty() || argument.size() > kMaxScriptArgument) {
            ++m_refused;
            qCInfo(lcShell).noquote() << "script call" << method << "ignored: an empty or over-long argument";
            return false;
        }
    }
    ++m_served;
    return true;
}

void BridgeGuard::handOff(std::function<void()> work) {
    // With the receiver gone the work is dropped. If it is destroyed after posting, Qt discards
    // the queued call, so work that refers to the receiver does not run on a dead object.
    if (!m_receiver) return;
    QMetaObject::invokeMethod(m_receiver, std::move(work), Qt::QueuedConnection);
}

TwoFactorBridge::TwoFactorBridge(QWebEnginePage* page, const QUrl& loaded, QObject* receiver,
                                 std::function<void(const QString&)> passed, QObject* parent)
    : BridgeGuard(page, loaded, receiver, parent), m_passed(std::move(passed)) {}

void TwoFactorBridge::PassedTFactAuthentication(const QString& text) {
    // Console lines of the bridge: debug lines, printed only when the logging
    // rules ask for them.
    qCDebug(lcShell).noquote() << "acceptJavaScriptFunctionOne:" << maskedValue(text);
    if (!admit(QStringLiteral("PassedTFactAuthentication"), {text})) return;
    // The callback and text are captured by value, so the queued work does not depend on the
    // bridge still existing.
    handOff([passed = m_passed, text] { passed(text); });
}

SignInBridge::SignInBridge(QWebEnginePage* page, const QUrl& loaded, QObject* receiver,
                           std::function<void(const QString&, const QString&)> success, QObject* parent)
    : BridgeGuard(page, loaded, receiver, parent), m_success(std::move(success)) {}

void SignInBridge::LogonSuccess(const QString& userName, const QString& sessionID) {
    qCDebug(lcShell).noquote() << "usename:" << userName.left(kMaxScriptArgument);
    qCDebug(lcShell).noquote() << "sessionID:" << maskedValue(sessionID);
    // The user name is only written to the console; the session id counts.
    if (!admit(QStringLiteral("LogonSuccess"), {sessionID}) || userName.size() > kMaxScriptArgument) return;
    handOff([success = m_success, userName, sessionID] { success(userName, sessionID); });
}

// For LogonSuccess with 2 arguments the parameter list becomes "a0,a1", and the stored values are
// a0==null?'':String(a0) and the same for a1. Null and undefined thus reach the bridge as empty
// strings, which admit refuses for the arguments it checks.
QString bridgeScript(const QString& method, int argumentCount) {
    QFile library(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QString script;
    if (library.open(QIODevice::ReadOnly)) script = QString::fromUtf8(library.readAll());
    QStringList parameters;
    for (int i = 0; i < argumentCount; ++i) parameters << QStringLiteral("a%1").arg(i);
    const QString list = parameters.join(QLatin1Char(','));
    QString asStrings;
    for (const QString& p : parameters) asStrings += QStringLiteral("%1==null?'':String(%1),").arg(p);
    // Removes the comma left after the last argument.
    asStrings.chop(1);
    // The placeholders are filled in this literal only, before it is appended, so percent signs in
    // the library text stay untouched. Mac is defined before the channel connects; calls made
    // until then wait in pending, and flush sends them in order once target is set. The frozen,
    // non-writable property keeps page scripts from replacing the method.
    script += QStringLiteral(
                  "\n;(function(){\n"
                  "  if (window.top !== window || window.Mac) return;\n"
                  "  var pending = [], target = null;\n"
                  "  function flush(){ while (target && pending.length) { var c = pending.shift();\n"
                  "    target['%1'].apply(target, c); } }\n"
                  "  var mac = Object.create(null);\n"
                  "  mac['%1'] = function(%2){ pending.push([%3]); flush(); };\n"
                  "  Object.freeze(mac);\n"
                  "  Object.defineProperty(window, 'Mac', {value: mac, writable: false, configurable: false});\n"
                  "  if (typeof qt !== 'undefined' && qt.webChannelTransport)\n"
                  "    new QWebChannel(qt.webChannelTransport, function(channel){ target = channel.objects.Mac;"
                  " flush(); });\n"
                  "})();\n")
                  .arg(method, list, asStrings);
    return script;
}

}  // namespace vlm::web
