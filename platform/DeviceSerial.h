#pragma once
// A stable identifier of this machine that does not reveal the machine id:
// HMAC-SHA256 of the machine id (/etc/machine-id, else /var/lib/dbus/machine-id)
// under a fixed constant of this application, as lower-case hex.
#include <QString>

namespace vlm {

// Null when no machine id can be read.
QString deviceSerial();
// The same from a given machine-id file; null when it is missing or empty.
QString deviceSerialFromFile(const QString& machineIdPath);
// Tests: reads the machine id from this file instead (null restores the default).
void setMachineIdPath(const QString& path);

}  // namespace vlm
