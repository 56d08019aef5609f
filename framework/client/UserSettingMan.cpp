#include "UserSettingMan.h"

#include "EncryManager.h"
#include "LoadString.h"
#include "NamedLock.h"
#include "PathUtilities.h"
#include "PropertyList.h"
#include "StoreTroubles.h"
#include "StringFormat.h"
#include "TransferApiUtil.h"
#include "VLMSetting.h"
#include "WholeFile.h"
#include "XdgPaths.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kLockName = QStringLiteral("UserSettingMan");

// Holds the in-process lock and a file lock next to the accounts file for the
// whole read-change-write of one operation.
class AccountsFileLock {
public:
    explicit AccountsFileLock(const QString& path) : m_locker(kLockName) {
        if (path.isEmpty()) return;
        m_fd =
            ::open(QFile::encodeName(path + QStringLiteral(".lock")).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0) {
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {}
        }
    }
    ~AccountsFileLock() {
        if (m_fd >= 0) ::close(m_fd);  // releases the file lock
    }
    AccountsFileLock(const AccountsFileLock&) = delete;
    AccountsFileLock& operator=(const AccountsFileLock&) = delete;

private:
    vlm::NamedLocker m_locker;
    int m_fd = -1;
};

QByteArray uint64LE(quint64 value) {
    QByteArray bytes(8, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

bool sameName(const QVariant& account, const QString& name) {
    return account.toMap().value(usersettingNameKey).toString().compare(name, Qt::CaseInsensitive) == 0;
}

}  // namespace

QString UserSettingMan::usersettingpsw() {
    return VLMSetting::GetSettingValueForKey(QStringLiteral("usersettingpsw"), QStringLiteral(""));
}

QString UserSettingMan::GetUserSettingPath() {
    const QString folder =
        vlm::xdg::applicationSupport() + QLatin1Char('/') +
        LoadString::GetValueByKey(QStringLiteral("CacheRootFolderName"), QStringLiteral("Velmora")) + QLatin1Char('/') +
        LoadString::GetValueByKey(QStringLiteral("GlobalDataFolderName"), QStringLiteral("GlobalData"));
    if (!vlm::xdg::makePath(folder, 0700)) return QString();
    // A folder made earlier with a wider mode is private from now on, as the
    // password store's (the same folder) is.
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    return folder + QLatin1Char('/') + TransferApiUtil::shareTransferApiUtil().host() + QStringLiteral("usersetting");
}

namespace {

QString title() { return LoadString::GetValueByKey(QStringLiteral("storeSavedAccounts"), QStringLiteral("")); }

// The accounts file as read: nullopt when there is no list of accounts, with
// the read's error number (ENOENT when there is no file, another when it
// could not be read now) or, when its bytes were read but are no list of
// accounts, `damaged`.
std::optional<QVariantList> readAccounts(const QString& path, const QString& key, int* readError, bool* damaged) {
    *damaged = false;
    QByteArray all;
    *readError = vlm::wholefile::read(path, &all);
    if (*readError) return std::nullopt;
    *damaged = true;
    if (all.size() < 16) return std::nullopt;
    const QByteArray plainLength = EncryManager::DecryptDataWithPassword(all.mid(8, 8), key);
    if (plainLength.size() < 8) return std::nullopt;
    const quint64 length = qFromLittleEndian<quint64>(plainLength.constData());
    const QByteArray rest = all.mid(16);
    if (static_cast<quint64>(rest.size()) < length) return std::nullopt;
    // Exactly the stored length is deciphered: the cipher's rule for a last
    // short block depends on where the data ends.
    const QByteArray list = EncryManager::DecryptDataWithPassword(rest.left(static_cast<qsizetype>(length)), key);
    const QVariant parsed = vlm::plist::fromData(list);
    if (parsed.typeId() != QMetaType::QVariantList) return std::nullopt;
    *damaged = false;
    return parsed.toList();
}

// A damaged file is kept aside under a name of its own (earlier copies
// stay), and the user told once, when it is: the saved account is gone.
void keepDamaged(const QString& path) {
    const QString kept = PathUtilities::KeepDamagedFileAside(path, QStringLiteral("UserSettingMan"));
    if (kept.isNull()) return;
    StoreTroubles::tellUser(
        stringWithFormat(LoadString::GetValueByKey(QStringLiteral("msgAccountsDamaged"), QStringLiteral("")), {kept}));
}

}  // namespace

bool UserSettingMan::LoadUserSettingInfo() {
    m_unreadable = false;
    const QString key = usersettingpsw();
    const QString path = GetUserSettingPath();
    if (key.isEmpty() || path.isEmpty()) return false;
    int readError = 0;
    bool damaged = false;
    const std::optional<QVariantList> accounts = readAccounts(path, key, &readError, &damaged);
    if (damaged) keepDamaged(path);
    // A file that could not be read now stays as it is and is read again
    // next time; nothing is written over it meanwhile.
    m_unreadable = readError != 0 && readError != ENOENT;
    if (m_unreadable) StoreTroubles::tellErrno(path, title(), readError, true);
    if (!accounts) return false;
    StoreTroubles::forget(path, false);
    userInfos = *accounts;
    return true;
}

bool UserSettingMan::SaveUserSettingInfo() {
    const QString key = usersettingpsw();
    const QString path = GetUserSettingPath();
    if (key.isEmpty() || path.isEmpty() || m_unreadable) return false;
    const QByteArray list = vlm::plist::toData(userInfos, vlm::plist::Format::Xml);
    if (list.isEmpty()) return false;
    QByteArray bytes = uint64LE(kMarker);
    bytes += EncryManager::EncryptDataWithPassword(uint64LE(static_cast<quint64>(list.size())), key);
    bytes += EncryManager::EncryptDataWithPassword(list, key);
    if (bytes.size() != 16 + list.size()) return false;

    // A new file (owner only) renamed over the old one: a failed write leaves
    // the previous list. A damaged one is kept aside before the new list
    // takes its place; one that cannot be read now is not replaced.
    int readError = 0;
    bool damaged = false;
    readAccounts(path, key, &readError, &damaged);
    if (readError != 0 && readError != ENOENT) {
        StoreTroubles::tellErrno(path, title(), readError, true);
        return false;
    }
    if (damaged) keepDamaged(path);
    if (const int error = vlm::wholefile::replace(path, bytes, 0600)) {
        StoreTroubles::tellErrno(path, title(), error, false);
        return false;
    }
    StoreTroubles::forget(path, true);
    return true;
}

std::optional<QVariantMap> UserSettingMan::GetFirstUserInfo() const {
    if (userInfos.isEmpty()) return std::nullopt;
    return userInfos.first().toMap();
}

bool UserSettingMan::AddUserSettingInfo(const QVariantMap& account) {
    if (!LoadUserSettingInfo()) userInfos.clear();
    if (m_unreadable) return false;
    const QString name = account.value(usersettingNameKey).toString();
    for (qsizetype i = 0; i < userInfos.size(); ++i) {
        if (sameName(userInfos.at(i), name)) {
            userInfos.removeAt(i);
            break;
        }
    }
    userInfos.prepend(account);
    return SaveUserSettingInfo();
}

bool UserSettingMan::ChangePassword(const QString& name, const QString& newPassword) {
    if (!LoadUserSettingInfo()) return false;
    for (qsizetype i = 0; i < userInfos.size(); ++i) {
        if (sameName(userInfos.at(i), name)) {
            QVariantMap account = userInfos.at(i).toMap();
            // Only an account saved with "remember the password" keeps one.
            if (!account.value(rememberPasswordKey).toBool()) break;
            account.insert(usersettingPswKey, newPassword);
            userInfos[i] = account;
            break;
        }
    }
    return SaveUserSettingInfo();
}

namespace {

UserSettingInfo infoOf(const QVariantMap& account) {
    UserSettingInfo info;
    info.name = account.value(usersettingNameKey).toString();
    info.password = account.value(usersettingPswKey).toString();
    info.type = account.value(userTypeKey).toString();
    info.bRmbPsw = account.value(rememberPasswordKey).toBool();
    info.bAutoLogon = account.value(autoLogonKey).toBool();
    return info;
}

}  // namespace

std::optional<UserSettingInfo> UserSettingMan::GetUserInfo() {
    AccountsFileLock lock(GetUserSettingPath());
    UserSettingMan man;
    if (!man.LoadUserSettingInfo()) return std::nullopt;
    const std::optional<QVariantMap> first = man.GetFirstUserInfo();
    if (!first) return std::nullopt;
    return infoOf(*first);
}

QList<UserSettingInfo> UserSettingMan::GetUserInfos() {
    AccountsFileLock lock(GetUserSettingPath());
    UserSettingMan man;
    QList<UserSettingInfo> accounts;
    if (!man.LoadUserSettingInfo()) return accounts;
    for (const QVariant& account : std::as_const(man.userInfos)) accounts << infoOf(account.toMap());
    return accounts;
}

bool UserSettingMan::AddUserSettingInfo(const QString& name, const QString& password, bool isRememberPassword,
                                        bool isAutoLogon, const QString& userType) {
    QVariantMap account;
    account.insert(usersettingNameKey, name);
    account.insert(usersettingPswKey, password);
    account.insert(userTypeKey, userType);
    account.insert(rememberPasswordKey, isRememberPassword);
    account.insert(autoLogonKey, isAutoLogon);
    AccountsFileLock lock(GetUserSettingPath());
    UserSettingMan man;
    return man.AddUserSettingInfo(account);
}

bool UserSettingMan::AddUserSettingInfo(const UserSettingInfo& info) {
    return AddUserSettingInfo(info.name, info.password, info.bRmbPsw, info.bAutoLogon, info.type);
}

bool UserSettingMan::ChangeUserPassword(const QString& name, const QString& newPassword) {
    AccountsFileLock lock(GetUserSettingPath());
    UserSettingMan man;
    return man.ChangePassword(name, newPassword);
}
