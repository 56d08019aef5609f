#pragma once
// Bytes for transfer tests: a seeded pattern that differs everywhere (a
// shifted or repeated block shows), and the encrypted-file format written
// on its own, apart from the client's code.
#include <QByteArray>
#include <QtGlobal>

#include <openssl/evp.h>
#include <zlib.h>

#include <cstring>

namespace vlmtest {

inline QByteArray patternBytes(qsizetype n, quint64 seed) {
    QByteArray b(n, Qt::Uninitialized);
    quint64 x = seed * 0x9E3779B97F4A7C15ull + 1;
    qsizetype i = 0;
    for (; i + 8 <= n; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        memcpy(b.data() + i, &x, 8);
    }
    for (; i < n; ++i) b[i] = char(x >> (8 * (i % 8)));
    return b;
}

// The 128-byte header (size, version, CRC-32 of the password, zeros), every
// whole 16-byte block under AES-128-ECB with the password zero-padded to 16
// bytes, the tail complemented.
inline QByteArray encryptedForm(const QByteArray& plain, const QByteArray& password) {
    QByteArray header(128, '\0');
    const quint32 fields[3] = {
        128u, 0x01321AF2u,
        quint32(crc32(0, reinterpret_cast<const Bytef*>(password.constData()), uInt(password.size())))};
    for (int f = 0; f < 3; ++f)
        for (int k = 0; k < 4; ++k) header[f * 4 + k] = char(fields[f] >> (8 * k));
    unsigned char key[16] = {};
    memcpy(key, password.constData(), size_t(qMin<qsizetype>(16, password.size())));
    QByteArray body = plain;
    const int whole = int(plain.size() / 16 * 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int out = 0;
    if (whole > 0)
        EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(body.data()), &out,
                          reinterpret_cast<const unsigned char*>(plain.constData()), whole);
    EVP_CIPHER_CTX_free(ctx);
    for (qsizetype i = whole; i < body.size(); ++i) body[i] = char(~static_cast<unsigned char>(plain[i]));
    return header + body;
}

}  // namespace vlmtest
