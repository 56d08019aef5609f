#pragma once
// The program's logon web windows: the plugin that holds them (and the web
// engine behind them) is loaded when the first window opens, on the GUI
// thread, and kept for the run. A call from another thread runs there and
// waits. When the plugin cannot be loaded the windows count as closed
// unconfirmed (the two-factor window as cancelled, no outside account), with
// one warning naming why.
#include "shell/LogonWebWindows.h"

#include <QStringList>

#include <mutex>

class LoadedLogonWebWindows : public LogonWebWindows {
public:
    // The plugin's file is looked for in these folders, in order.
    explicit LoadedLogonWebWindows(QStringList folders);

    bool runTwoFactorAuthentication() override;
    bool runThirdLogon(QString& userName, QString& password) override;

    // The plugin's windows, loading them on first use; null when the plugin
    // cannot be loaded (the reason in loadError).
    LogonWebWindows* windows();
    QString loadError() const;

    // The plugin's file name.
    static QString pluginFileName();
    // The folders of the installed program: beside the program (a build
    // folder), then the program's library folder.
    static QStringList programFolders();
    // Installs loaded windows for the program's logon flow.
    static void installForProgram();

private:
    const QStringList m_folders;
    mutable std::mutex m_lock;
    bool m_tried = false;
    LogonWebWindows* m_windows = nullptr;
    QString m_error;
};
