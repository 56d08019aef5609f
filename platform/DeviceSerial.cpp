#include "DeviceSerial.h"

#include <QFile>
#include <QMessageAuthenticationCode>
#include <mutex>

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
    // QtCore's HMAC, not OpenSSL's: the program asks for this at start, and
    // OpenSSL's first use (its configuration, its providers) would cost the
    // start a few megabytes and milliseconds before the first window paints.
    const QByteArray key = QByteArray::fromRawData(kApplicationKey, int(sizeof(kApplicationKey) - 1));
    return QString::fromLatin1(QMessageAuthenticationCode::hash(id, key, QCryptographicHash::Sha256).toHex());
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
