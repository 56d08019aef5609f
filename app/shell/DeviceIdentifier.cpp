#include "DeviceIdentifier.h"

#include "FMGlobalFunction.h"

#include <Functions.h>

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DeviceIdentifier {

QString keptIdentifierFile() { return FMGlobalFunction::getProductFolderPath() + QStringLiteral("/DeviceIdentifier"); }

QString identifier() {
    const QString machine = Functions::getUniqueIdentifierOfDevice();
    if (!machine.isEmpty()) return machine;
    const QString path = keptIdentifierFile();
    QFile kept(path);
    if (kept.open(QIODevice::ReadOnly)) {
        const QString text = QString::fromLatin1(kept.read(64)).trimmed();
        static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
        if (hex.match(text).hasMatch()) return text;
    }
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    QByteArray bytes(reinterpret_cast<const char*>(words), sizeof words);
    const QString made = QString::fromLatin1(bytes.toHex());
    // Made 0600 from the start, then renamed over any older file.
    const QByteArray temporary = QFile::encodeName(path + QStringLiteral(".new"));
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        const QByteArray line = made.toLatin1() + '\n';
        const bool written = ::write(fd, line.constData(), line.size()) == line.size();
        ::fchmod(fd, 0600);
        ::close(fd);
        if (!written || ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0)
            ::unlink(temporary.constData());
    }
    return made;
}

}  // namespace DeviceIdentifier
