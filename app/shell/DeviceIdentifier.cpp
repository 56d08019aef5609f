#include "DeviceIdentifier.h"

#include "FMGlobalFunction.h"

#include <Functions.h>
#include <WholeFile.h>

#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>

namespace DeviceIdentifier {

QString keptIdentifierFile() { return FMGlobalFunction::getProductFolderPath() + QStringLiteral("/DeviceIdentifier"); }

QString identifier() {
    const QString machine = Functions::getUniqueIdentifierOfDevice();
    if (!machine.isEmpty()) return machine;
    const QString path = keptIdentifierFile();
    QByteArray kept;
    const int readError = vlm::wholefile::read(path, &kept);
    if (readError == 0) {
        const QString text = QString::fromLatin1(kept.left(64)).trimmed();
        static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
        if (hex.match(text).hasMatch()) return text;
    }
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    QByteArray bytes(reinterpret_cast<const char*>(words), sizeof words);
    const QString made = QString::fromLatin1(bytes.toHex());
    // Owner-only, and in place only when whole. A kept one that could not
    // be read now is not replaced: this run alone goes by the new one.
    if (readError == 0 || readError == ENOENT) vlm::wholefile::replace(path, made.toLatin1() + '\n', 0600);
    return made;
}

}  // namespace DeviceIdentifier
