#include "DeviceSerial.h"

#include <QFile>
#include <mutex>

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace vlm {
namespace {

// Makes the identifier specific to this application: other programs that
// hash the same machine id get other values.
constexpr char kApplicationKey[] = "com.velmora.filemanager.device-identifier";

std::mutex g_mutex;
QString g_machineIdPath;  // null: the system's files

}  // namespace

void setMachineIdPath(const QString& path) {
    std::lock_guard<std::mutex> g(g_mutex);
    g_machineIdPath = path;
}

QString deviceSerialFromFile(const QString& machineIdPath) {
    QFile file(machineIdPath);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    const QByteArray id = file.read(4096).trimmed();
    if (id.isEmpty()) return QString();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), kApplicationKey, int(sizeof(kApplicationKey) - 1),
              reinterpret_cast<const unsigned char*>(id.constData()), size_t(id.size()), digest, &length))
        return QString();
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}

QString deviceSerial() {
    QString injected;
    {
        std::lock_guard<std::mutex> g(g_mutex);
        injected = g_machineIdPath;
    }
    if (!injected.isNull()) return deviceSerialFromFile(injected);
    const QString primary = deviceSerialFromFile(QStringLiteral("/etc/machine-id"));
    if (!primary.isNull()) return primary;
    return deviceSerialFromFile(QStringLiteral("/var/lib/dbus/machine-id"));
}

}  // namespace vlm
