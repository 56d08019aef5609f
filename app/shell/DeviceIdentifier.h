#pragma once
// The identifier of this device that the session sends: the machine's stable
// identifier (Functions::getUniqueIdentifierOfDevice), or, where the machine
// has none (containers), a random 128-bit identifier made once and kept in
// the per-user data folder (file mode 0600), as 32 lower-case hex digits.
#include <QString>

namespace DeviceIdentifier {

// Never null or empty while the data folder can be written; the kept
// identifier is reused by every later start.
QString identifier();
// The file that keeps the random identifier.
QString keptIdentifierFile();

}  // namespace DeviceIdentifier
