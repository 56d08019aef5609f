/*
 * Turns bytes into Base64 text and back, three bytes to four characters at a time. Encoding picks
 * characters from encodingTable; decoding looks them up in a reverse table built from it on first
 * use. The QString and QByteArray overloads test for null and pass on to the pointer versions, so
 * null input gives a null result while empty input gives an empty one that is not null.
 */
#include "Base64.h"

#include <array>

const char Base64::encodingTable[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

const unsigned char* Base64::decodingTable() {
    static const std::array<unsigned char, 128> table = [] {
        std::array<unsigned char, 128> t{};
        for (unsigned char i = 0; i < 64; ++i) t[static_cast<unsigned char>(encodingTable[i])] = i;
        t[0] = 64;
        return t;
    }();
    return table.data();
}

QString Base64::encode(const void* bytes, qsizetype length) {
    if (!bytes) return QString();
    const auto* p = static_cast<const unsigned char*>(bytes);
    QString out;
    out.reserve((length + 2) / 3 * 4);
    for (qsizetype i = 0; i < length; i += 3) {
        const qsizetype left = length - i;
        const unsigned b0 = p[i];
        const unsigned b1 = left > 1 ? p[i + 1] : 0;
        const unsigned b2 = left > 2 ? p[i + 2] : 0;
        // The two bytes 0x4D 0x61 give the positions 19, 22 and 4, so T, W and E, and "=" stands
        // for the third byte: "TWE=".
        out += QLatin1Char(encodingTable[b0 >> 2]);
        out += QLatin1Char(encodingTable[((b0 & 0x03) << 4) | (b1 >> 4)]);
        out += left > 1 ? QLatin1Char(encodingTable[((b1 & 0x0F) << 2) | (b2 >> 6)]) : QLatin1Char('=');
        out += left > 2 ? QLatin1Char(encodingTable[b2 & 0x3F]) : QLatin1Char('=');
    }
    if (out.isNull()) out = QLatin1String("");
    return out;
}

QString Base64::encode(const QByteArray& data) {
    if (data.isNull()) return QString();
    return encode(data.constData(), data.size());
}

QByteArray Base64::decode(const char* characters, qsizetype length) {
    // Whole groups of four only: the loop below reads up to characters[i + 3] without a further
    // check.
    if (!characters || length < 0 || length % 4 != 0) return QByteArray();
    qsizetype trailing = 0;
    while (trailing < length && characters[length - 1 - trailing] == '=') ++trailing;
    // The division rounds down: "TWE=" gives 9 / 4 = 2 bytes and "TQ==" gives 6 / 4 = 1.
    const qsizetype outLength = (3 * length - 3 * trailing) / 4;
    const unsigned char* table = decodingTable();
    auto value = [table](char c) -> unsigned {
        const auto u = static_cast<unsigned char>(c);
        // The table has 128 entries, so a larger byte must not index it.
        return u < 128 ? table[u] : 0;
    };
    QByteArray out(outLength, Qt::Uninitialized);
    if (out.isNull()) out = QByteArray("");
    qsizetype w = 0;
    for (qsizetype i = 0; i < length && w < outLength; i += 4) {
        const unsigned v0 = value(characters[i]), v1 = value(characters[i + 1]);
        const unsigned v2 = value(characters[i + 2]), v3 = value(characters[i + 3]);
        const unsigned char bytes[3] = {static_cast<unsigned char>((v0 << 2) | (v1 >> 4)),
                                        static_cast<unsigned char>((v1 << 4) | (v2 >> 2)),
                                        static_cast<unsigned char>((v2 << 6) | v3)};
        // Stops at outLength, so the zeros that "=" decodes to do not end up as extra bytes.
        for (int j = 0; j < 3 && w < outLength; ++j) out[w++] = char(bytes[j]);
    }
    return out;
}

QByteArray Base64::decode(const QString& string) {
    if (string.isNull()) return QByteArray();
    const QByteArray ascii = string.toLatin1();
    return decode(ascii.constData(), ascii.size());
}
