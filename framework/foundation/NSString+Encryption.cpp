/*
 * Screens a string for ASCII and hands its bytes to the byte decoder, keeping null apart from
 * empty.
 */
#include "NSString+Encryption.h"

#include "NSData+Encryption.h"

QByteArray decodeBase64(const QString& string) {
    if (string.isNull()) return QByteArray();
    for (const QChar c : string)
        if (c.unicode() > 0x7F) return QByteArray();
    QByteArray ascii = string.toLatin1();
    if (ascii.isNull()) ascii = QByteArray("");
    return decodeBase64(ascii);
}
