#pragma once
// Mapping of names between the local character set and the server's: the
// service refuses nine characters in names, each of which travels as a
// six-character token ("a:b" <-> "a_-ColNb").
#include <QMap>
#include <QString>
#include <mutex>

class FileNameOfCharacterMapping {
public:
    static FileNameOfCharacterMapping& shareFileNameMap();

    // Each refused character replaced by its token.
    QString mappingSvcName(const QString& name) const;
    // Each token replaced by its character, except where that would make a
    // local name unsafe: a "/" (the token stays as it is).
    QString mappingLocalName(const QString& name) const;
    // The server form of a whole path; with bLoc NO the separators become "\".
    QString mappingSvcPath(const QString& path, bool bLoc) const;
    // The local form of a server path in the API's form ("\" separators).
    QString mappingLocal(const QString& svrPath) const;
    // The server form of a search pattern: "*" and "?" stay wildcards.
    QString mappingLocalOfRegex(const QString& path) const;
    // Every ":" replaced by "/".
    QString mappingColN(const QString& text) const;

    QMap<QString, QString> uploadMappingDict() const;    // character -> token
    QMap<QString, QString> downloadMappingDict() const;  // token -> character

private:
    FileNameOfCharacterMapping();
    QMap<QString, QString> m_upload;
    QString m_uploadFirsts;  // the first letter of each upload key, once
    QMap<QString, QString> m_download;
    QString m_downloadFirsts;  // the first letter of each download key, once
};
