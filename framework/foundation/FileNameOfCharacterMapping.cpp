/*
 * Translates file names and paths between characters the server refuses and the tokens that stand
 * for them. One table fills two maps, character to token and token to character, in the
 * constructor; no method changes them afterwards, so the single shared object can be read from
 * several threads. Names go through plain replacement, while the path methods split first, map
 * each component and join again, so that separators are not turned into tokens.
 */
#include "FileNameOfCharacterMapping.h"

#include "NSString+ServerPath.h"

namespace {

// No token contains a refused character, and no refused character occurs in a token. One
// replacement therefore never creates a match for another, and the order in which the maps are
// walked does not matter.
const char* const kTable[][2] = {
    {":", "_-ColN"},  {"*", "_-StaR"}, {"\\", "_-BslA"}, {"/", "_-FslA"}, {"?", "_-QstN"},
    {"\"", "_-DbqT"}, {"|", "_-PipE"}, {">", "_-GteR"},  {"<", "_-LesS"},
};

// Components of a local path: a leading "/" (or "//") is its own component,
// empty components are dropped, a trailing "/" adds nothing.
QStringList localComponents(const QString& path, bool keepDoubleRoot) {
    QStringList out;
    if (path.isEmpty()) return out;
    if (keepDoubleRoot && path.startsWith(QStringLiteral("//")))
        out << QStringLiteral("//");
    else if (path.startsWith(QLatin1Char('/')))
        out << QStringLiteral("/");
    // With keepDoubleRoot, "//a//b/" gives "//", "a", "b"; without it the first item is "/".
    for (const QString& c : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) out << c;
    return out;
}

// Whether the name holds any of the letters. A name without the first
// letter of any key holds no key: most names, and every item of a listing
// and of a walk is mapped.
bool holdsAnyOf(const QString& name, const QString& letters) {
    for (const QChar c : name)
        if (letters.contains(c)) return true;
    return false;
}

}  // namespace

FileNameOfCharacterMapping::FileNameOfCharacterMapping() {
    for (const auto& row : kTable) {
        m_upload.insert(QString::fromLatin1(row[0]), QString::fromLatin1(row[1]));
        if (!m_uploadFirsts.contains(QLatin1Char(row[0][0]))) m_uploadFirsts += QLatin1Char(row[0][0]);
        m_download.insert(QString::fromLatin1(row[1]), QString::fromLatin1(row[0]));
        // All tokens begin with "_", so this ends up as that one letter and names without an
        // underscore skip the decoding.
        if (!m_downloadFirsts.contains(QLatin1Char(row[1][0]))) m_downloadFirsts += QLatin1Char(row[1][0]);
    }
}

FileNameOfCharacterMapping& FileNameOfCharacterMapping::shareFileNameMap() {
    // Created on first use and never deleted, so it remains usable while other static objects are
    // destroyed at exit.
    static FileNameOfCharacterMapping* instance = new FileNameOfCharacterMapping;
    return *instance;
}

QMap<QString, QString> FileNameOfCharacterMapping::uploadMappingDict() const { return m_upload; }
QMap<QString, QString> FileNameOfCharacterMapping::downloadMappingDict() const { return m_download; }

// Takes one name, not a path: a "/" in it becomes "_-FslA".
QString FileNameOfCharacterMapping::mappingSvcName(const QString& name) const {
    if (name.isNull()) return QString();
    if (!holdsAnyOf(name, m_uploadFirsts)) return name;
    QString out = name;
    for (auto it = m_upload.constBegin(); it != m_upload.constEnd(); ++it) out.replace(it.key(), it.value());
    return out;
}

QString FileNameOfCharacterMapping::mappingLocalName(const QString& name) const {
    if (name.isNull()) return QString();
    if (!holdsAnyOf(name, m_downloadFirsts)) return name;
    QString out = name;
    for (auto it = m_download.constBegin(); it != m_download.constEnd(); ++it) {
        // A server name must never bring a separator into a local name.
        if (it.value() == QStringLiteral("/")) continue;
        out.replace(it.key(), it.value());
    }
    return out;
}

QString FileNameOfCharacterMapping::mappingSvcPath(const QString& path, bool bLoc) const {
    const QStringList comps = bLoc ? localComponents(path, false) : svrPathComponents(path);
    if (comps.isEmpty()) return QString("");
    QString result("");
    for (qsizetype i = 0; i < comps.size(); ++i) {
        const QString& c = comps[i];
        // A root component is taken as it is; mapping it would turn its slashes into tokens.
        if (i == 0 && (c == vlmRootName || c == vlmShareRootName))
            result = c;
        else
            result = stringByAppendingSvrPathComponent(result, mappingSvcName(c));
    }
    // By now any "\" inside a local name is the token "_-BslA", so the new backslashes can be told
    // from name characters.
    if (!bLoc) result.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return result;
}

QString FileNameOfCharacterMapping::mappingLocal(const QString& svrPath) const {
    if (svrPath.isNull()) return QString();
    QString p = svrPath;
    // Separators are converted before tokens are decoded. The other way round, the "\" decoded
    // from "a_-BslAb" would itself become a separator.
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return mappingLocalName(p);
}

QString FileNameOfCharacterMapping::mappingLocalOfRegex(const QString& path) const {
    const QStringList comps = localComponents(path, true);
    QString result("");
    for (qsizetype i = 0; i < comps.size(); ++i) {
        const QString& c = comps[i];
        if (i == 0 && (c == vlmRootName || c == vlmShareRootName)) {
            result = c;
            continue;
        }
        QString mapped = c;
        for (auto it = m_upload.constBegin(); it != m_upload.constEnd(); ++it) {
            // Thus "*.a:b" becomes "*.a_-ColNb", with the star untouched.
            if (it.key() == QStringLiteral("*") || it.key() == QStringLiteral("?")) continue;
            mapped.replace(it.key(), it.value());
        }
        result = stringByAppendingSvrPathComponent(result, mapped);
    }
    return result;
}

QString FileNameOfCharacterMapping::mappingColN(const QString& text) const {
    if (text.isNull()) return QString();
    QString out = text;
    return out.replace(QLatin1Char(':'), QLatin1Char('/'));
}
