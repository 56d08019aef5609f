#include "PasswordMan.h"

#include "EncryManager.h"
#include "LoadString.h"
#include "PathUtilities.h"
#include "StoreTroubles.h"
#include "StringFormat.h"
#include "VLMSetting.h"

#include <NamedLock.h>
#include <PropertyList.h>
#include <WholeFile.h>
#include <XdgPaths.h>

#include <QFile>
#include <QtEndian>

#include <openssl/crypto.h>

#include <sys/stat.h>
#include <cerrno>
#include <mutex>

namespace {

constexpr char kMagic[8] = {char(0xF2), char(0x1A), char(0x32), char(0x01), 0, 0, 0, 0};

struct CustomerIDSource {
    std::mutex mutex;
    std::function<QString()> source;
};

CustomerIDSource& customerIDSource() {
    static CustomerIDSource* s = new CustomerIDSource;
    return *s;
}

// The key of the store files; empty when the setting is missing.
QByteArray storeKey() {
    return VLMSetting::GetSettingValueForKey(QStringLiteral("PasswordStoreKey"), QStringLiteral("")).toUtf8();
}

QByteArray asPassword(const QByteArray& bytes) {
    const qsizetype zero = bytes.indexOf('\0');
    return bytes.left(qMin<qsizetype>(zero < 0 ? bytes.size() : zero, PasswordMan::kMaxPasswordLength));
}

void cleanse(QByteArray& bytes) {
    if (!bytes.isEmpty()) OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
}

void cleanseValues(QVariantMap& dictionary) {
    for (QVariant& v : dictionary) {
        if (v.typeId() != QMetaType::QByteArray) continue;
        cleanse(*reinterpret_cast<QByteArray*>(v.data()));
    }
}

QString lockName(const QString& path) { return QStringLiteral("PasswordMan:") + path; }

QString title(bool isUser) {
    return LoadString::GetValueByKey(
        isUser ? QStringLiteral("storeUserPasswords") : QStringLiteral("storePathPasswords"), QStringLiteral(""));
}

}  // namespace

void PasswordMan::SetCustomerIDSource(std::function<QString()> source) {
    CustomerIDSource& s = customerIDSource();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.source = std::move(source);
}

PasswordMan::PasswordMan() {
    CustomerIDSource& s = customerIDSource();
    std::function<QString()> source;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        source = s.source;
    }
    if (source) m_customerID = source();
}

PasswordMan::PasswordMan(const QString& customerID) : m_customerID(customerID) {}

bool PasswordMan::GetPassword(const QString& svrPath, bool isEncrypt, QByteArray& outPassword) {
    if (isEncrypt) return GetUserPassword(outPassword);
    return GetPathPassword(svrPath, outPassword) || GetUserPassword(outPassword);
}

bool PasswordMan::SetPassword(const QString& svrPath, bool isEncrypt, const QByteArray& inPassword) {
    return isEncrypt ? SetUserPassword(inPassword) : SetPathPassword(svrPath, inPassword);
}

bool PasswordMan::GetUserPassword(QByteArray& outPassword) {
    if (m_customerID.isEmpty()) return false;
    return GetEntry(m_customerID, true, outPassword);
}

bool PasswordMan::GetPathPassword(const QString& svrPath, QByteArray& outPassword) {
    if (svrPath.isEmpty()) return false;
    return GetEntry(svrPath, false, outPassword);
}

bool PasswordMan::SetUserPassword(const QByteArray& password) {
    if (m_customerID.isEmpty()) return false;
    return SetEntry(m_customerID, true, password);
}

bool PasswordMan::SetPathPassword(const QString& svrPath, const QByteArray& password) {
    if (svrPath.isEmpty()) return false;
    return SetEntry(svrPath, false, password);
}

bool PasswordMan::GetEntry(const QString& key, bool isUser, QByteArray& outPassword) {
    QVariantMap dictionary;
    if (!InitPSWDictionary(dictionary, isUser)) return false;
    const auto it = dictionary.constFind(key);
    bool found = false;
    if (it != dictionary.constEnd() && it->typeId() == QMetaType::QByteArray) {
        outPassword = asPassword(it->toByteArray());
        found = true;
    }
    cleanseValues(dictionary);
    return found;
}

bool PasswordMan::SetEntry(const QString& key, bool isUser, const QByteArray& password) {
    const QString path = GetPSWFilePath(isUser);
    if (path.isEmpty()) return false;
    // The read-modify-write of one file is serialised across threads.
    vlm::NamedLocker lock(lockName(path));
    QVariantMap dictionary;
    int error = 0;
    // A file that could not be read now is never written over: its other
    // passwords would be lost. The change fails; the user was told.
    if (!InitPSWDictionary(dictionary, isUser, &error) && error != ENOENT) return false;
    dictionary.insert(key, asPassword(password));
    const bool ok = StorePSWDictionary(dictionary, isUser);
    cleanseValues(dictionary);
    return ok;
}

QString PasswordMan::GetPSWFilePath(bool isUser) {
    // The customer id comes from the service: it names a file in the store's
    // folder only when it cannot reach out of it.
    if (!isUser && (m_customerID.contains(QLatin1Char('/')) || m_customerID.contains(QChar(u'\0')))) return QString();
    const QString root = vlm::xdg::applicationSupport();
    if (root.isEmpty()) return QString();
    const QString folder =
        root + QLatin1Char('/') +
        LoadString::GetValueByKey(QStringLiteral("CacheRootFolderName"), QStringLiteral("Velmora")) + QLatin1Char('/') +
        LoadString::GetValueByKey(QStringLiteral("GlobalDataFolderName"), QStringLiteral("GlobalData"));
    if (!vlm::xdg::makePath(folder, 0700)) return QString();
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    const QString name =
        isUser ? QString::fromLatin1(kUserFileName) : QString::fromLatin1(kPathFileNameFormat).arg(m_customerID);
    return folder + QLatin1Char('/') + name;
}

namespace {

// The store's bytes deciphered into the dictionary; false when they are no
// store (short, a length past their end, no dictionary inside).
bool decode(const QByteArray& bytes, const QByteArray& key, QVariantMap& dictionary) {
    if (bytes.size() < 16) return false;
    // Bytes 0-7: the magic (not checked). Bytes 8-15: the enciphered length.
    const QByteArray lengthBytes = EncryManager::DecryptDataWithPasswordBytes(bytes.mid(8, 8), key);
    if (lengthBytes.size() < 8) return false;
    const quint64 length = qFromLittleEndian<quint64>(lengthBytes.constData());
    if (length > quint64(bytes.size() - 16)) return false;
    QByteArray plist = EncryManager::DecryptDataWithPasswordBytes(bytes.mid(16, qsizetype(length)), key);
    const QVariant parsed = vlm::plist::fromData(plist);
    cleanse(plist);
    if (parsed.typeId() != QMetaType::QVariantMap) return false;
    const QVariantMap map = parsed.toMap();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) dictionary.insert(it.key(), it.value());
    return true;
}

}  // namespace

bool PasswordMan::InitPSWDictionary(QVariantMap& dictionary, bool isUser, int* error) {
    int ignored = 0;
    int& why = error ? *error : ignored;
    why = EINVAL;
    const QString path = GetPSWFilePath(isUser);
    if (path.isEmpty()) return false;
    QByteArray key = storeKey();
    if (key.isEmpty()) return false;
    vlm::NamedLocker lock(lockName(path));
    QByteArray bytes;
    why = vlm::wholefile::read(path, &bytes);
    if (why != 0) {
        // Missing, or there but not readable now: only bytes read whole are
        // ever judged damaged.
        if (why != ENOENT) StoreTroubles::tellErrno(path, title(isUser), why, true);
        cleanse(key);
        return false;
    }
    const bool whole = decode(bytes, key, dictionary);
    cleanse(key);
    cleanse(bytes);
    if (whole) {
        StoreTroubles::forget(path, false);
        return true;
    }
    // Damaged: kept aside under a name of its own (earlier copies stay), the
    // user told once, and a new store takes its place. One that cannot be
    // moved aside is never written over.
    const QString kept = PathUtilities::KeepDamagedFileAside(path, QStringLiteral("PasswordMan"));
    if (kept.isNull()) {
        why = EIO;
        if (StoreTroubles::markTold(path, StoreTroubles::Trouble::Damaged, true))
            StoreTroubles::tellUser(stringWithFormat(
                LoadString::GetValueByKey(QStringLiteral("msgStoreDamagedNotMoved"), QStringLiteral("")), {path}));
        return false;
    }
    why = ENOENT;
    StoreTroubles::tellUser(
        stringWithFormat(LoadString::GetValueByKey(QStringLiteral("msgPasswordsDamaged"), QStringLiteral("")), {kept}));
    return false;
}

bool PasswordMan::StorePSWDictionary(const QVariantMap& dictionary, bool isUser) {
    const QString path = GetPSWFilePath(isUser);
    if (path.isEmpty()) return false;
    QByteArray key = storeKey();
    if (key.isEmpty()) return false;
    QByteArray plist = vlm::plist::toData(dictionary, vlm::plist::Format::Xml);
    if (plist.isEmpty()) {
        cleanse(key);
        return false;
    }
    QByteArray lengthBytes(8, '\0');
    qToLittleEndian<quint64>(quint64(plist.size()), lengthBytes.data());
    QByteArray file = QByteArray(kMagic, 8) + EncryManager::EncryptDataWithPasswordBytes(lengthBytes, key) +
                      EncryManager::EncryptDataWithPasswordBytes(plist, key);
    cleanse(key);
    cleanse(plist);
    vlm::NamedLocker lock(lockName(path));
    // Writers of the file take turns here, and one program runs per user:
    // a temporary file found now is a killed write's.
    vlm::wholefile::removeLeftovers(path);
    const int error = vlm::wholefile::replace(path, file, 0600);
    cleanse(file);
    if (error) {
        StoreTroubles::tellErrno(path, title(isUser), error, false);
        return false;
    }
    StoreTroubles::forget(path, true);
    return true;
}
