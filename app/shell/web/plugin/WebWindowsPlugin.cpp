// The plugin "velmora-webwindows.so": the logon's web windows and the web
// engine they need, loaded by the program when the first of them opens.
#include "shell/web/WebLogonWindows.h"

#include <QObject>
#include <QtPlugin>

namespace {

class WebWindowsPlugin : public QObject, public LogonWebWindows {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VLM_LOGON_WEB_WINDOWS_IID)
    Q_INTERFACES(LogonWebWindows)
public:
    bool runTwoFactorAuthentication() override { return m_windows.runTwoFactorAuthentication(); }
    bool runThirdLogon(QString& userName, QString& password) override {
        return m_windows.runThirdLogon(userName, password);
    }

private:
    WebLogonWindows m_windows;
};

}  // namespace

#include "WebWindowsPlugin.moc"
