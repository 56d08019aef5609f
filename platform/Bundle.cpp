/*
 * Decides which folder the program reads its resources from and finds single files in it by name,
 * type and language. An override set by setResourceRoot is looked at on each call; without one, a
 * default worked out once from the environment and the executable's place is used. The mutex
 * guards only the override.
 */
#include "Bundle.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <mutex>

namespace vlm {
namespace {

// Never freed, so the override can still be read while static objects are destroyed at exit.
std::mutex& rootMutex() {
    static auto* m = new std::mutex;
    return *m;
}
QString& overrideRoot() {
    static auto* s = new QString;
    return *s;
}

QString defaultRoot() {
    // A program started by a test or the demo may be handed its bundle.
    const QString fromEnvironment = qEnvironmentVariable("VELMORA_RESOURCES");
    if (!fromEnvironment.isEmpty() && QFileInfo(fromEnvironment).isDir()) return QDir::cleanPath(fromEnvironment);
    const QString exeDir = Bundle::executableFolder();
    const QString buildDir = QDir::cleanPath(QStringLiteral(VLM_BUILD_DIR));
    // The added slash keeps a neighbour such as "build2" from passing for the folder "build".
    if (!exeDir.isEmpty() && (exeDir == buildDir || exeDir.startsWith(buildDir + QLatin1Char('/')))) {
        return QStringLiteral(VLM_SOURCE_RESOURCES);
    }
    const QString installed = QDir::cleanPath(exeDir + QStringLiteral("/../") + QStringLiteral(VLM_INSTALL_DATADIR) +
                                              QStringLiteral("/velmora"));
    if (QFileInfo(installed).isDir()) return installed;
    return QStringLiteral(VLM_SOURCE_RESOURCES);
}

}  // namespace

QString Bundle::resourceRoot() {
    {
        std::lock_guard<std::mutex> g(rootMutex());
        if (!overrideRoot().isNull()) return overrideRoot();
    }
    // Worked out on the first call that finds no override; later changes of the environment have
    // no effect.
    static const QString root = defaultRoot();
    return root;
}

void Bundle::setResourceRoot(const QString& dir) {
    std::lock_guard<std::mutex> g(rootMutex());
    overrideRoot() = dir;
}

QString Bundle::pathForResource(const QString& name, const QString& type) {
    if (name.isEmpty()) return QString();
    const QString file = type.isEmpty() ? name : name + QLatin1Char('.') + type;
    const QString root = resourceRoot();
    // For "de-AT" the order is the top folder, de_AT.lproj, de.lproj and, after any other
    // languages, en.lproj; the first file found wins.
    QStringList candidates{root + QLatin1Char('/') + file};
    for (const QString& lang : QLocale::system().uiLanguages()) {
        QString l = lang;
        l.replace(QLatin1Char('-'), QLatin1Char('_'));
        candidates << root + QStringLiteral("/strings/") + l + QStringLiteral(".lproj/") + file;
        const QString base = l.section(QLatin1Char('_'), 0, 0);
        if (base != l) candidates << root + QStringLiteral("/strings/") + base + QStringLiteral(".lproj/") + file;
    }
    candidates << root + QStringLiteral("/strings/en.lproj/") + file;
    for (const QString& c : candidates)
        if (QFileInfo(c).isFile()) return c;
    return QString();
}

// Empty once the running executable's file has been deleted.
QString Bundle::executablePath() { return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(); }

QString Bundle::executableFolder() {
    const QString exe = executablePath();
    return exe.isEmpty() ? QString() : QFileInfo(exe).absolutePath();
}

}  // namespace vlm
