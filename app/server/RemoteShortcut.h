#pragma once
// A remote-shortcut file: a small local file that names one item of the
// user's storage (a server path) and the customer it belongs to. One object
// serves one write or one read:
//
//   server::RemoteShortcut shortcut;
//   shortcut.setStrPath("/Projects");
//   shortcut.setStrUserID(TransferApiUtil::customerID());
//   shortcut.createRemoteShortcutFile(desktop + "/Projects.vlmlink");
//
// The file is a binary keyed archive: "$top" maps "RemoteShorcutArchiveKey"
// to the UID of a dictionary {strPathKey: strPath, strUserIDKey: strUserID}
// in "$objects" (object 0 is "$null", the dictionary's class object last).
// Reading follows the UIDs, never positions, accepts the binary or the XML
// form, a mutable dictionary, strings plain or as {"NS.string": ...}, and
// "$null" as nil. A file that is no keyed archive is tried as UTF-16
// big-endian text with "<key>value</key>" tags. Only a file that cannot be
// read answers false; one without values leaves the fields as they were.
//
// The four texts come from the string tables: "RemoteShortcutPathKey",
// "RemoteShortcutUserIDKey", the extension "RemoteShortcutFileType" and the
// icon "remoteShorcutFileIconName" (the desktop shows the icon through the
// program's MIME type for the extension).
#include "shell/Neighbours.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <mutex>

namespace server {

class RemoteShortcut : public ::RemoteShortcut {
public:
    RemoteShortcut();

    // The fields; each read and written whole under the object's lock.
    QString strPathKey() const;
    void setStrPathKey(const QString& key);
    QString strPath() const override;
    void setStrPath(const QString& path) override;
    QString strUserIDKey() const;
    void setStrUserIDKey(const QString& key);
    QString strUserID() const override;
    void setStrUserID(const QString& customerID) override;
    QByteArray fileContent() const;

    bool createRemoteShortcutFile(const QString& path) override;
    bool readRemoteShortcutFile(const QString& path) override;
    // The archive of the two values into fileContent.
    void composeFileContext();
    // The two values from a file's bytes (an archive or the text form).
    void decomposeFileContext(const QByteArray& data);
    // The text between the first closing tag "</key>" and the first opening
    // tag "<key>" before it, as it stands; nil when either is missing or the
    // text or the key is nil.
    static QString findDataByKey(const QString& text, const QString& key);

    // The extension of the files ("RemoteShortcutFileType").
    static QString fileExtension();
    // A name for a shortcut to `base` that none of `taken` has, ignoring
    // case: base + extension, else base + " 2", " 3" ... + extension.
    static QString uniqueFileName(const QString& base, const QStringList& taken);

private:
    // Whether the data is a keyed archive; its dictionary's two values (when
    // it holds one under the root key) in `values`.
    static bool readArchive(const QVariant& plist, QVariantMap* values, bool* found);

    mutable std::mutex m_lock;
    QString m_strPathKey;
    QString m_strPath = QStringLiteral("");
    QString m_strUserIDKey;
    QString m_strUserID = QStringLiteral("");
    QByteArray m_fileContent;
};

}  // namespace server
