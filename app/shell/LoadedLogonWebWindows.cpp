/*
 * Finds and loads the plugin holding the logon web windows, then passes both window calls on to
 * it. Each call first moves to the main thread, where windows() searches the folders in order on
 * its first use and keeps the outcome for later calls. A failed search is kept too, so the callers
 * then get their default answers: cancelled for the two-factor window, no success for the outside
 * sign-in.
 */
#include "LoadedLogonWebWindows.h"

#include "shell/ShellLog.h"

#include <MainThread.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPluginLoader>

#include <mutex>
#include <vector>

namespace {

// The loaders of plugins in use, never unloaded: the windows they made live
// for the run. Kept here so that they stay reachable.
void keepLoader(QPluginLoader* loader) {
    static std::mutex lock;
    static auto* kept = new std::vector<QPluginLoader*>;  // never destroyed: the plugins outlive main
    std::lock_guard<std::mutex> g(lock);
    kept->push_back(loader);
}

}  // namespace

LoadedLogonWebWindows::LoadedLogonWebWindows(QStringList folders) : m_folders(std::move(folders)) {}

QString LoadedLogonWebWindows::pluginFileName() { return QStringLiteral("velmora-webwindows.so"); }

QStringList LoadedLogonWebWindows::programFolders() {
    const QString dir = QCoreApplication::applicationDirPath();
    return {dir, QDir::cleanPath(dir + QStringLiteral("/" VLM_WEB_WINDOWS_PLUGIN_FROM_PROGRAM))};
}

LogonWebWindows* LoadedLogonWebWindows::windows() {
    std::lock_guard<std::mutex> g(m_lock);
    // One attempt per object: after a failure later calls answer null at once, without a second
    // search or warning.
    if (m_tried) return m_windows;
    m_tried = true;
    QStringList reasons;
    for (const QString& folder : m_folders) {
        const QString file = folder + QLatin1Char('/') + pluginFileName();
        // A folder without the file is passed over without a reason; only a file that was found
        // and refused adds one.
        if (!QFileInfo(file).isFile()) continue;
        auto* loader = new QPluginLoader(file);
        QObject* instance = loader->instance();
        // The cast gives null both when loading failed (no instance) and when the object does not
        // implement this interface; the reason below tells the two apart.
        if (auto* found = qobject_cast<LogonWebWindows*>(instance)) {
            keepLoader(loader);
            m_windows = found;
            return m_windows;
        }
        // The loader's error text must be read before the loader is deleted.
        reasons << file + QStringLiteral(": ") +
                       (instance ? QStringLiteral("not the logon windows' plugin") : loader->errorString());
        loader->unload();
        delete loader;
    }
    m_error = reasons.isEmpty()
                  ? QStringLiteral("%1 not found in %2").arg(pluginFileName(), m_folders.join(QStringLiteral(", ")))
                  : reasons.join(QStringLiteral("; "));
    qCWarning(lcShell).noquote() << "logon web windows not available:" << m_error;
    return nullptr;
}

QString LoadedLogonWebWindows::loadError() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_error;
}

bool LoadedLogonWebWindows::runTwoFactorAuthentication() {
    // Stays true when no windows could be loaded, so a missing plugin never counts as a confirmed
    // device.
    bool cancelled = true;
    vlm::runOnMainThreadAndWait([&] {
        if (LogonWebWindows* w = windows()) cancelled = w->runTwoFactorAuthentication();
    });
    return cancelled;
}

bool LoadedLogonWebWindows::runThirdLogon(QString& userName, QString& password) {
    bool success = false;
    vlm::runOnMainThreadAndWait([&] {
        if (LogonWebWindows* w = windows()) success = w->runThirdLogon(userName, password);
    });
    return success;
}

void LoadedLogonWebWindows::installForProgram() {
    // A function static, because install() stores only the pointer and the object must outlive
    // this call.
    static LoadedLogonWebWindows windows(programFolders());
    LogonWebWindows::install(&windows);
}
