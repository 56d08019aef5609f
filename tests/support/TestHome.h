#pragma once
// Test fixtures that keep tests away from the real home folder and the real
// resource bundle.
#include <QMap>
#include <QString>
#include <QTemporaryDir>
#include <QVariantMap>
#include <map>
#include <optional>
#include <string>

namespace vlmtest {

// Points HOME and the XDG variables at a fresh temporary folder for its life;
// the old values come back afterwards.
class TestHome {
public:
    TestHome();
    ~TestHome();
    QString path() const { return m_dir.path(); }
    QString dataHome() const;    // $XDG_DATA_HOME
    QString configHome() const;  // $XDG_CONFIG_HOME
    QString documents() const;   // $XDG_DOCUMENTS_DIR

private:
    QTemporaryDir m_dir;
    std::map<std::string, std::optional<std::string>> m_saved;
};

// A resource bundle in a temporary folder, made the program's bundle for the
// fixture's life. Settings go to setting.plist, string tables to
// strings/en.lproj/<name>.strings.
class FixtureBundle {
public:
    FixtureBundle();
    ~FixtureBundle();
    QString path() const { return m_dir.path(); }

    // Writes setting.plist as an XML property list.
    void setSettings(const QVariantMap& settings);
    // Adds or replaces keys of setting.plist.
    void updateSettings(const QVariantMap& settings);
    QVariantMap settings() const;
    // Writes a UTF-8 string table "name.strings".
    void setStrings(const QString& name, const QMap<QString, QString>& strings);
    // Writes any file below the bundle.
    void writeFile(const QString& relativePath, const QByteArray& bytes);

private:
    QTemporaryDir m_dir;
};

// Writes a whole file (creating its folder); false when it cannot be written.
bool writeFile(const QString& path, const QByteArray& bytes);
// Reads a whole file; null when it cannot be read.
QByteArray readFile(const QString& path);

// Runs a command through /bin/sh (tests only, with fixed command texts);
// returns its exit status and fills stdout.
int runCommand(const QString& command, QByteArray* out = nullptr);
// Single quotes for runCommand's shell, with the text's own single quotes
// escaped.
QString shellQuoted(const QString& text);

}  // namespace vlmtest
