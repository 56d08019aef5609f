#include "TestHome.h"

#include <Bundle.h>
#include <PropertyList.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <cstdlib>

namespace vlmtest {
namespace {
const char* const kVars[] = {"HOME",           "XDG_DATA_HOME",     "XDG_CONFIG_HOME",
                             "XDG_CACHE_HOME", "XDG_DOCUMENTS_DIR", "XDG_DESKTOP_DIR",
                             "XDG_STATE_HOME"};
}

TestHome::TestHome() {
    for (const char* v : kVars) {
        const char* old = std::getenv(v);
        m_saved[v] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    const QString root = m_dir.path();
    const auto set = [&](const char* var, const QString& sub) {
        const QString p = sub.isEmpty() ? root : root + QLatin1Char('/') + sub;
        QDir().mkpath(p);
        ::setenv(var, QFile::encodeName(p).constData(), 1);
    };
    set("HOME", QString());
    set("XDG_DATA_HOME", QStringLiteral(".local/share"));
    set("XDG_CONFIG_HOME", QStringLiteral(".config"));
    set("XDG_CACHE_HOME", QStringLiteral(".cache"));
    set("XDG_STATE_HOME", QStringLiteral(".local/state"));
    set("XDG_DOCUMENTS_DIR", QStringLiteral("Documents"));
    set("XDG_DESKTOP_DIR", QStringLiteral("Desktop"));
}

TestHome::~TestHome() {
    for (const auto& [var, value] : m_saved) {
        if (value)
            ::setenv(var.c_str(), value->c_str(), 1);
        else
            ::unsetenv(var.c_str());
    }
}

QString TestHome::dataHome() const { return path() + QStringLiteral("/.local/share"); }
QString TestHome::configHome() const { return path() + QStringLiteral("/.config"); }
QString TestHome::documents() const { return path() + QStringLiteral("/Documents"); }

FixtureBundle::FixtureBundle() { vlm::Bundle::setResourceRoot(m_dir.path()); }

FixtureBundle::~FixtureBundle() { vlm::Bundle::setResourceRoot(QString()); }

void FixtureBundle::setSettings(const QVariantMap& settings) {
    vlm::plist::writeFile(path() + QStringLiteral("/setting.plist"), settings);
}

void FixtureBundle::updateSettings(const QVariantMap& settings) {
    QVariantMap all = this->settings();
    for (auto it = settings.constBegin(); it != settings.constEnd(); ++it) all.insert(it.key(), it.value());
    setSettings(all);
}

QVariantMap FixtureBundle::settings() const {
    return vlm::plist::readFile(path() + QStringLiteral("/setting.plist")).toMap();
}

void FixtureBundle::setStrings(const QString& name, const QMap<QString, QString>& strings) {
    QByteArray text;
    const auto quote = [](QString s) {
        s.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
        s.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
        return QLatin1Char('"') + s + QLatin1Char('"');
    };
    for (auto it = strings.constBegin(); it != strings.constEnd(); ++it)
        text += (quote(it.key()) + QStringLiteral(" = ") + quote(it.value()) + QStringLiteral(";\n")).toUtf8();
    writeFile(QStringLiteral("strings/en.lproj/") + name + QStringLiteral(".strings"), text);
}

void FixtureBundle::writeFile(const QString& relativePath, const QByteArray& bytes) {
    vlmtest::writeFile(path() + QLatin1Char('/') + relativePath, bytes);
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int runCommand(const QString& command, QByteArray* out) {
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    if (!p.waitForStarted(10000)) return -1;
    p.closeWriteChannel();
    p.waitForFinished(600000);
    if (out) *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

}  // namespace vlmtest
