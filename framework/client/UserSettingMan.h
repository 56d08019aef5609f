#pragma once
// The saved logon accounts: one enciphered file per service host,
// "<host>usersetting" in the per-user global data folder, most recent account
// first. The logon window offers the first account (with its password when
// the user asked to remember it) and may log on with it by itself.
//
// File layout: 8 bytes marker (0x01321AF2, little-endian), 8 bytes the length
// of the list (little-endian, enciphered), then the account list as an XML
// property list, enciphered. The cipher keeps the length of its input; its
// key is the setting "usersettingpsw".
//
// Every class method reads, changes and rewrites the file under a lock (one
// for the threads of this process and a file lock for other processes), and
// the file is replaced atomically with mode 0600, so two writers at once lose
// no account and a reader never sees half a file. A file that cannot be read
// or written now is left as it is and the user told once (StoreTroubles); a
// damaged one is kept aside under a numbered name and the user told.
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

// Keys of an account dictionary.
inline const QString usersettingNameKey = QStringLiteral("userName");
inline const QString usersettingPswKey = QStringLiteral("userPassword");
inline const QString userTypeKey = QStringLiteral("userType");
inline const QString rememberPasswordKey = QStringLiteral("isRememberPassword");
inline const QString autoLogonKey = QStringLiteral("isAutoLogon");

// One saved account as the application sees it.
class UserSettingInfo {
public:
    QString name;
    QString password;
    QString type;
    bool bRmbPsw = false;
    bool bAutoLogon = false;
};

class UserSettingMan {
public:
    // The first (most recent) account; nullopt when there is none.
    static std::optional<UserSettingInfo> GetUserInfo();
    // Every saved account, the most recent first; empty when there is none.
    static QList<UserSettingInfo> GetUserInfos();
    // Puts the account at the front, replacing one of the same name (ignoring case).
    static bool AddUserSettingInfo(const QString& name, const QString& password, bool isRememberPassword,
                                   bool isAutoLogon, const QString& userType);
    static bool AddUserSettingInfo(const UserSettingInfo& info);
    // Changes the stored password of the account of that name (ignoring
    // case) when it was saved with "remember the password"; an account saved
    // without keeps no password. False when nothing could be loaded or written.
    static bool ChangeUserPassword(const QString& name, const QString& newPassword);
    // The file's path (the folders are created); null when the data folder
    // cannot be made.
    static QString GetUserSettingPath();
    // The cipher key of the file (the setting "usersettingpsw"); empty when unset.
    static QString usersettingpsw();

    UserSettingMan() = default;

    // Instance work on one file read; callers of these hold the lock themselves
    // (the class methods do).
    bool LoadUserSettingInfo();
    bool SaveUserSettingInfo();
    std::optional<QVariantMap> GetFirstUserInfo() const;
    bool AddUserSettingInfo(const QVariantMap& account);
    bool ChangePassword(const QString& name, const QString& newPassword);

    QVariantList userInfos;

    static constexpr quint64 kMarker = 0x01321AF2;

private:
    // The last load found the file there but could not read it now: nothing
    // is written over it (the user was told once).
    bool m_unreadable = false;
};
