/*
 * Takes the version from the os-release text, falls back to the kernel release when that yields
 * nothing, and reduces either one to three numbers joined by dots.
 */
#include "CSystemInformation.h"

#include <sys/utsname.h>
#include <QFile>
#include <QRegularExpression>

QString CSystemInformation::formatVersion(const QString& osReleaseText, const QString& kernelRelease) {
    QString version;
    for (const QString& line : osReleaseText.split(QLatin1Char('\n'))) {
        if (!line.startsWith(QStringLiteral("VERSION_ID="))) continue;
        version = line.mid(11).trimmed();
        if (version.size() >= 2 && (version.startsWith(QLatin1Char('"')) || version.startsWith(QLatin1Char('\''))))
            version = version.mid(1, version.size() - 2);
    }
    if (version.isEmpty()) version = kernelRelease;
    int parts[3] = {0, 0, 0};
    const QRegularExpression re(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    const auto m = re.match(version);
    // A group that took no part in the match is captured as empty text, for which toInt gives 0.
    // VERSION_ID="22.04" thus loses its quotes, splits into 22, 04 and nothing, and comes out as
    // 22.4.0; text that does not start with a digit gives 0.0.0.
    if (m.hasMatch())
        for (int i = 0; i < 3; ++i) parts[i] = m.captured(i + 1).toInt();
    return QStringLiteral("%1.%2.%3").arg(parts[0]).arg(parts[1]).arg(parts[2]);
}

QString CSystemInformation::getOSVersion() {
    QString osRelease;
    QFile f(QStringLiteral("/etc/os-release"));
    if (f.open(QIODevice::ReadOnly)) osRelease = QString::fromUtf8(f.readAll());
    struct utsname u;
    const QString kernel = ::uname(&u) == 0 ? QString::fromLatin1(u.release) : QString();
    return formatVersion(osRelease, kernel);
}
