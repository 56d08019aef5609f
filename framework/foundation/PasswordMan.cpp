#include "PasswordMan.h"

#include "EncryManager.h"
#include "LoadString.h"
#include "VLMSetting.h"

#include <NamedLock.h>
#include <PropertyList.h>
#include <XdgPaths.h>

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <openssl/crypto.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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

bool writeAll(int fd, const char* data, qsizetype length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, size_t(length));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        length -= n;
    }
    return true;
}

// Writes the bytes to a new file beside the target and renames it over the
// target, so that readers see the old or the new store, never a part. The new
// file has one fixed name per store, "<store>.new": a write killed before its
// rename leaves that one file, which the next write replaces, instead of a
// new leftover each time. Writers of the folder's stores take turns through a
// lock on the folder itself, in this process and across processes.
bool replaceFile(const QString& path, const QByteArray& bytes) {
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temp = target + ".new";
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) return false;
    while (::flock(folderFd, LOCK_EX) != 0 && errno == EINTR) {}
    bool ok = false;
    ::unlink(temp.constData());
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, bytes.constData(), bytes.size()) && ::fsync(fd) == 0;
        ok = (::close(fd) == 0) && ok;
        if (ok) ok = ::rename(temp.constData(), target.constData()) == 0;
        if (!ok) ::unlink(temp.constData());
    }
    ::close(folderFd);  // releases the lock
    return ok;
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
    for (QVariant& v : dictionary) {
        if (v.typeId() != QMetaType::QByteArray) continue;
        QByteArray* bytes = reinterpret_cast<QByteArray*>(v.data());
        cleanse(*bytes);
    }
    return found;
}

bool PasswordMan::SetEntry(const QString& key, bool isUser, const QByteArray& password) {
    const QString path = GetPSWFilePath(isUser);
    if (path.isEmpty()) return false;
    // The read-modify-write of one file is serialised across threads.
    vlm::NamedLocker lock(QStringLiteral("PasswordMan:") + path);
    QVariantMap dictionary;
    InitPSWDictionary(dictionary, isUser);  // unreadable or missing: start empty
    dictionary.insert(key, asPassword(password));
    const bool ok = StorePSWDictionary(dictionary, isUser);
    for (QVariant& v : dictionary) {
        if (v.typeId() != QMetaType::QByteArray) continue;
        cleanse(*reinterpret_cast<QByteArray*>(v.data()));
    }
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

bool PasswordMan::InitPSWDictionary(QVariantMap& dictionary, bool isUser) {
    const QString path = GetPSWFilePath(isUser);
    if (path.isEmpty()) return false;
    QByteArray bytes;
    {
        vlm::NamedLocker lock(QStringLiteral("PasswordMan:") + path);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return false;
        bytes = file.readAll();
    }
    if (bytes.size() < 16) return false;
    QByteArray key = storeKey();
    if (key.isEmpty()) return false;
    // Bytes 0-7: the magic (not checked). Bytes 8-15: the enciphered length.
    const QByteArray lengthBytes = EncryManager::DecryptDataWithPasswordBytes(bytes.mid(8, 8), key);
    const quint64 length = qFromLittleEndian<quint64>(lengthBytes.constData());
    if (length > quint64(bytes.size() - 16)) {
        cleanse(key);
        return false;
    }
    QByteArray plist = EncryManager::DecryptDataWithPasswordBytes(bytes.mid(16, qsizetype(length)), key);
    cleanse(key);
    cleanse(bytes);
    const QVariant parsed = vlm::plist::fromData(plist);
    cleanse(plist);
    if (parsed.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = parsed.toMap();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) dictionary.insert(it.key(), it.value());
    }
    return true;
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
    vlm::NamedLocker lock(QStringLiteral("PasswordMan:") + path);
    const bool ok = replaceFile(path, file);
    cleanse(file);
    return ok;
}
