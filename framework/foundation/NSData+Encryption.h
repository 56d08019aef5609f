#pragma once
// Byte codecs over OpenSSL libcrypto: digests (MD5, SHA-1, HMAC-SHA1), Base64,
// password ciphers and byte reversal.
//
// A null input (nil) gives a null result; failures give null, never throw.
#include <QByteArray>
#include <QString>

// 16-byte MD5 / 20-byte SHA-1 digest of the bytes; null when a step fails.
QByteArray md5DigestWithBytes(const void* bytes, qsizetype length);
QByteArray sha1DigestWithBytes(const void* bytes, qsizetype length);
QByteArray md5Digest(const QByteArray& data);
QByteArray sha1Digest(const QByteArray& data);
// 20-byte HMAC-SHA1 of the data, the key being the UTF-8 bytes of the text.
QByteArray sha1HMacWithKey(const QByteArray& data, const QString& key);

// Base64 (standard alphabet, "=" padding, no line breaks).
QString stringWithEncodeBase64(const QByteArray& data);
QByteArray encodeBase64(const QByteArray& data);
// Strict decoder for Base64 text without line breaks: text that is not Base64
// (a character outside the alphabet, misplaced "=", a length that is not a
// multiple of 4) decodes to empty data. Trailing white space is ignored.
QByteArray decodeBase64(const QByteArray& data);

// Password ciphers compatible with `openssl enc -<cipher> -md md5 -nosalt`:
// key and IV from EVP_BytesToKey(MD5, no salt, one round) over the password's
// UTF-8 bytes, CBC mode, PKCS#7 padding. Null on any failure (bad padding
// included) and for a null password.
QByteArray encryptBlowfishWithPassword(const QByteArray& data, const QString& password);
QByteArray decryptBlowfishWithPassword(const QByteArray& data, const QString& password);
QByteArray encryptAES128WithPassword(const QByteArray& data, const QString& password);
QByteArray decryptAES128WithPassword(const QByteArray& data, const QString& password);
QByteArray encryptAES256WithPassword(const QByteArray& data, const QString& password);
QByteArray decryptAES256WithPassword(const QByteArray& data, const QString& password);

// A copy with each consecutive group of n bytes in reverse order (the last
// group possibly shorter); an unchanged copy when n < 2 or the data is shorter
// than 2 bytes.
QByteArray reverse(const QByteArray& data, qsizetype n);

// Loads OpenSSL's default and legacy providers (Blowfish lives in the legacy
// one) once for the process; true when both are available.
bool loadCryptoProviders();
