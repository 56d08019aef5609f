#pragma once
// The web engine side of a logon window: an off-the-record profile of its own
// (no history, cache, cookies or tokens reach the disk; the address carries
// the session id), a page on it shown by the window's view, the channel with
// the window's bridge as "Mac", the document-creation script (main world,
// main frame only), and the certificate rule.
#include <QObject>
#include <QPointer>
#include <QUrl>

class QWebChannel;
class QWebEngineCertificateError;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

namespace vlm::web {

class BridgeGuard;

class LogonWebPage : public QObject {
    Q_OBJECT
public:
    // Owned by the window (parent); shows its page in `view`.
    LogonWebPage(QWebEngineView* view, QObject* parent);
    ~LogonWebPage() override;

    QWebEnginePage* page() const { return m_page; }
    QWebEngineProfile* profile() const { return m_profile; }
    // Publishes the bridge as "Mac" and installs the script of its one method.
    void setBridge(BridgeGuard* bridge, const QString& method, int argumentCount);
    BridgeGuard* bridge() const { return m_bridge; }

    // Loads an address that comes escaped (strictly read; an address that is
    // not valid loads nothing and answers false).
    bool loadEncoded(const QString& address);
    // The address the window first loaded: the origin the bridge serves.
    static QUrl parseEncoded(const QString& address);

    // Certificate errors seen and let pass, for tests.
    int certificateErrors() const { return m_certificateErrors; }
    int certificatesAccepted() const { return m_certificatesAccepted; }

private:
    void onCertificateError(const QWebEngineCertificateError& error);

    QPointer<QWebEngineView> m_view;
    QWebEngineProfile* m_profile = nullptr;
    QWebEnginePage* m_page = nullptr;
    QWebChannel* m_channel = nullptr;
    QPointer<BridgeGuard> m_bridge;
    int m_certificateErrors = 0;
    int m_certificatesAccepted = 0;
};

// The computer's name as people see it: the pretty host name of
// /etc/machine-info, else the host name.
QString prettyHostName();

}  // namespace vlm::web
