#pragma once
// A private home and resource bundle for a fuzz target, made once per
// process: HOME and the XDG folders point at a fresh folder (in /dev/shm when
// there is one, since some targets write a file per input; below
// VLM_FUZZ_HOME_BASE when set), and the bundle's setting.plist is the one of
// the source tree. The folder goes at the process's exit, which libFuzzer
// takes at the end of -max_total_time and -runs: the stores keep numbered
// copies of every damaged file, tens of megabytes in memory in a long run.
// A crash or a time-out ends the process without it; scripts/fuzz removes
// its base folder then.
#include <Bundle.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace vlmfuzz {

inline std::string& homeFolder() {
    static std::string folder;
    return folder;
}

inline QString makeHome() {
    const char* given = std::getenv("VLM_FUZZ_HOME_BASE");
    const char* base = given && *given ? given : QDir(QStringLiteral("/dev/shm")).exists() ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/vlm-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    homeFolder() = pattern;
    // Qt's statics may be gone by then: the standard library removes it.
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(homeFolder(), ignored);
    });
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
