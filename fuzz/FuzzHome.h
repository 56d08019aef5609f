#pragma once
// A private home and resource bundle for a fuzz target, made once per
// process: HOME and the XDG folders point at a fresh folder (in /dev/shm when
// there is one, since some targets write a file per input), and the bundle's
// setting.plist is the one of the source tree.
#include <Bundle.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdlib>
#include <string>

namespace vlmfuzz {

inline QString makeHome() {
    const char* base = QDir(QStringLiteral("/dev/shm")).exists() ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/vlm-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    const QString home = QString::fromStdString(pattern);
    const struct {
        const char* var;
        const char* sub;
    } folders[] = {{"HOME", ""}, {"XDG_DATA_HOME", "/.local/share"}, {"XDG_CONFIG_HOME", "/.config"}};
    for (const auto& f : folders) {
        const QString path = home + QString::fromLatin1(f.sub);
        QDir().mkpath(path);
        ::setenv(f.var, QFile::encodeName(path).constData(), 1);
    }
    vlm::Bundle::setResourceRoot(QStringLiteral(VLM_FUZZ_RESOURCES));
    return home;
}

}  // namespace vlmfuzz
