#pragma once
// The local store of encryption passwords: the user's own password per
// customer ("mainData.dat") and, per customer, the password each encrypted
// server file was last enciphered or deciphered with ("<customerID>pathData.dat"),
// both in the per-user data folder <data>/<CacheRootFolderName>/<GlobalDataFolderName>.
//
// File layout: the 8-byte magic F2 1A 32 01 00 00 00 00; the length L of the
// property list as 8 little-endian bytes and then the XML property list of
// L bytes, both enciphered by the body rule of EncryManager under the store
// key (the setting "PasswordStoreKey").
//
// Nothing is cached: every call reads the file afresh. A change is a
// read-modify-write under a lock per file, written whole or not at all
// (vlm::wholefile::replace), so parallel writers lose no entry and a cut or
// failed write leaves the old store intact (a killed write's temporary file
// is removed by the next write). The folder is private (0700), the files
// 0600.
//
// A file that cannot be read now (EIO, EACCES...) is never written over:
// finding nothing in it, a change fails, and the user is told once
// (StoreTroubles), as of a write that failed (a full disk, a read-only
// file). A damaged file (its bytes read whole but no store) is kept aside
// as "<store>.damaged" (numbered beside earlier copies, owner-only), the
// user told once, and the next change starts a new store.
//
// Passwords are byte strings of at most 63 bytes (longer ones are cut; a zero
// byte ends them).
#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <functional>

class PasswordMan {
public:
    static constexpr int kMaxPasswordLength = 63;

    // Uses the customer id of the service client's session, as given by the
    // source that the session installs (none: an empty id, which stores and
    // finds no user password).
    PasswordMan();
    static void SetCustomerIDSource(std::function<QString()> source);
    // Uses the given customer id.
    explicit PasswordMan(const QString& customerID);

    // isEncrypt: the user's password; else the path's password, or the user's
    // when the path has none.
    bool GetPassword(const QString& svrPath, bool isEncrypt, QByteArray& outPassword);
    // isEncrypt: sets the user's password; else the path's.
    bool SetPassword(const QString& svrPath, bool isEncrypt, const QByteArray& inPassword);

    bool GetUserPassword(QByteArray& outPassword);
    bool GetPathPassword(const QString& svrPath, QByteArray& outPassword);
    // False for an empty customer id / path, or when the file cannot be read
    // now or written.
    bool SetUserPassword(const QByteArray& password);
    bool SetPathPassword(const QString& svrPath, const QByteArray& password);

    static constexpr const char* kUserFileName = "mainData.dat";
    static constexpr const char* kPathFileNameFormat = "%1pathData.dat";

protected:
    // The file's path ("mainData.dat" or the customer's path file), creating
    // the folder.
    QString GetPSWFilePath(bool isUser);
    // Adds the file's entries to the dictionary; true when it was read
    // whole. Otherwise *error tells why: ENOENT when there is no file (a
    // damaged one is kept aside first), another error number when it could
    // not be read now (told once), or the store cannot be used (no key, no
    // folder) or its damaged file could not be moved aside (told once).
    bool InitPSWDictionary(QVariantMap& dictionary, bool isUser, int* error = nullptr);
    // Replaces the file with the dictionary; false, the old file kept and
    // the user told once, when it could not be written.
    bool StorePSWDictionary(const QVariantMap& dictionary, bool isUser);

private:
    bool GetEntry(const QString& key, bool isUser, QByteArray& outPassword);
    bool SetEntry(const QString& key, bool isUser, const QByteArray& password);

    QString m_customerID;
};
