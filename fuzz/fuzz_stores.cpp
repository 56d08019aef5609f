// The two enciphered stores read from a file of any content: the password
// store ("mainData.dat") and the saved accounts ("<host>usersetting").
//
// The first byte picks the store and the form: even bytes write the rest of
// the input as the file itself; odd bytes encipher it as the store's list
// (with the store's key and a length field saying its size), so that the
// property-list reader behind the cipher is reached.
#include "FuzzHome.h"

#include <EncryManager.h>
#include <PasswordMan.h>
#include <UserSettingMan.h>
#include <VLMSetting.h>

#include <QFile>
#include <QtEndian>

#include <cstddef>
#include <cstdint>

namespace {

QByteArray lengthField(quint64 length) {
    QByteArray bytes(8, '\0');
    qToLittleEndian<quint64>(length, bytes.data());
    return bytes;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vlmfuzz::makeHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool accounts = data[0] & 2;
    const bool enciphered = data[0] & 1;
    const QByteArray rest(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    if (accounts) {
        const QString path = UserSettingMan::GetUserSettingPath();
        const QString key = UserSettingMan::usersettingpsw();
        QByteArray file = rest;
        if (enciphered)
            file = lengthField(UserSettingMan::kMarker) +
                   EncryManager::EncryptDataWithPassword(lengthField(quint64(rest.size())), key) +
                   EncryManager::EncryptDataWithPassword(rest, key);
        writeFile(path, file);
        UserSettingMan::GetUserInfo();
    } else {
        PasswordMan store(QStringLiteral("1001"));
        const QString folder = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + QStringLiteral("/Velmora/GlobalData");
        const QByteArray key =
            VLMSetting::GetSettingValueForKey(QStringLiteral("PasswordStoreKey"), QStringLiteral("")).toUtf8();
        QByteArray file = rest;
        if (enciphered)
            file = QByteArray(8, '\0') +
                   EncryManager::EncryptDataWithPasswordBytes(lengthField(quint64(rest.size())), key) +
                   EncryManager::EncryptDataWithPasswordBytes(rest, key);
        QByteArray password;
        store.GetUserPassword(password);  // makes the folder
        writeFile(folder + QStringLiteral("/") + QString::fromLatin1(PasswordMan::kUserFileName), file);
        store.GetUserPassword(password);
    }
    return 0;
}
