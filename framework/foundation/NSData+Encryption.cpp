/*
 * Computes digests, a keyed hash, Base64 and password ciphers over byte arrays, and reverses bytes
 * in groups. The plain digests end in the helper digest, the six cipher functions in
 * passwordCipher, which takes the cipher and the direction as arguments. Null and empty results
 * mean different things: null stands for nil input or failure, empty for a valid result without
 * bytes, though decodeBase64 also answers malformed text with empty data. The OpenSSL providers
 * are loaded on the first use of Blowfish.
 */
#include "NSData+Encryption.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>

#include <memory>
#include <mutex>

namespace {

// A null pointer is an error only with a positive length; with length 0 the update is skipped and
// the digest of the empty message comes out. The unique_ptr frees the context on every return.
QByteArray digest(const EVP_MD* md, const void* bytes, qsizetype length) {
    if (!bytes && length > 0) return QByteArray();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx) return QByteArray();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int outLen = 0;
    if (EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return QByteArray();
    if (length > 0 && EVP_DigestUpdate(ctx.get(), bytes, size_t(length)) != 1) return QByteArray();
    if (EVP_DigestFinal_ex(ctx.get(), out, &outLen) != 1) return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(out), int(outLen));
}

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of kAlphabet: 'A' gives 0, 'a' 26, '0' 52. Anything else gives -1, also '=', which
// decodeBase64 must therefore accept before it asks here.
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

enum class Cipher { Blowfish, Aes128, Aes256 };

const EVP_CIPHER* evpCipher(Cipher c) {
    switch (c) {
        case Cipher::Blowfish:
            // The providers must be there before the cipher is initialised; a failed load becomes
            // a null result in passwordCipher.
            if (!loadCryptoProviders()) return nullptr;
            return EVP_bf_cbc();
        case Cipher::Aes128:
            return EVP_aes_128_cbc();
        case Cipher::Aes256:
            return EVP_aes_256_cbc();
    }
    return nullptr;
}

// Feeds the input in steps of at most 1024 bytes; the output is sized for the
// input plus 32 bytes. Null on any failure.
QByteArray passwordCipher(const QByteArray& data, const QString& password, Cipher which, bool encrypt) {
    if (data.isNull() || password.isNull()) return QByteArray();
    const EVP_CIPHER* cipher = evpCipher(which);
    if (!cipher) return QByteArray();

    QByteArray pass = password.toUtf8();
    unsigned char key[EVP_MAX_KEY_LENGTH];
    unsigned char iv[EVP_MAX_IV_LENGTH];
    // Key and IV both follow from the password alone, so decryption derives the same pair and
    // nothing has to be stored beside the data. The return value is the key length, 0 on failure.
    const int keyLen =
        EVP_BytesToKey(cipher, EVP_md5(), nullptr, reinterpret_cast<const unsigned char*>(pass.constData()),
                       int(pass.size()), 1, key, iv);
    // toUtf8 made a separate copy, so wiping it leaves the caller's password intact.
    OPENSSL_cleanse(pass.data(), size_t(pass.size()));
    QByteArray out;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    bool ok = keyLen > 0 && ctx && EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, iv, encrypt ? 1 : 0) == 1;
    // The context has taken in key and IV by now, so the local copies are wiped at once, before
    // the failure return as well.
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(iv, sizeof iv);
    if (!ok) return QByteArray();

    // Padding adds at most one block, 8 bytes for Blowfish and 16 for AES, so the spare 32
    // suffice: 1000 bytes under AES become 1008, in a buffer of 1032.
    out.resize(data.size() + 32);
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    const auto* src = reinterpret_cast<const unsigned char*>(data.constData());
    qsizetype written = 0;
    for (qsizetype pos = 0; pos < data.size(); pos += 1024) {
        const int step = int(qMin<qsizetype>(1024, data.size() - pos));
        int n = 0;
        if (EVP_CipherUpdate(ctx.get(), dst + written, &n, src + pos, step) != 1) {
            ok = false;
            break;
        }
        // The output position can lag behind pos: an incomplete block is held back, and so is the
        // last full one when decrypting, where the first 1024 bytes yield only 1008 under AES.
        written += n;
    }
    int n = 0;
    // Encrypting, this writes the padded last block, so empty data still gives one block.
    // Decrypting, it checks and strips the padding, and fails for empty input or a length that is
    // not a whole number of blocks.
    if (ok && EVP_CipherFinal_ex(ctx.get(), dst + written, &n) != 1) ok = false;
    if (!ok) {
        // The buffer may already hold decrypted bytes, so it is wiped before it is released.
        OPENSSL_cleanse(out.data(), size_t(out.size()));
        return QByteArray();
    }
    written += n;
    out.truncate(written);
    return out;
}

}  // namespace

bool loadCryptoProviders() {
    // The static runs its initialiser once, even with several threads calling; a failure is
    // remembered too and not tried again.
    static const bool loaded = [] {
        // Loading "legacy" explicitly turns off the implicit default provider,
        // so both are loaded; they stay for the life of the process.
        OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(nullptr, "default");
        return legacy != nullptr && deflt != nullptr;
    }();
    return loaded;
}

QByteArray md5DigestWithBytes(const void* bytes, qsizetype length) { return digest(EVP_md5(), bytes, length); }

QByteArray sha1DigestWithBytes(const void* bytes, qsizetype length) { return digest(EVP_sha1(), bytes, length); }

QByteArray md5Digest(const QByteArray& data) {
    // A null array has length 0 and would be hashed as an empty message, so nil is sorted out
    // first.
    if (data.isNull()) return QByteArray();
    return md5DigestWithBytes(data.constData(), data.size());
}

QByteArray sha1Digest(const QByteArray& data) {
    if (data.isNull()) return QByteArray();
    return sha1DigestWithBytes(data.constData(), data.size());
}

QByteArray sha1HMacWithKey(const QByteArray& data, const QString& key) {
    if (data.isNull()) return QByteArray();
    QByteArray k = key.toUtf8();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int outLen = 0;
    const unsigned char* r =
        HMAC(EVP_sha1(), k.constData(), int(k.size()), reinterpret_cast<const unsigned char*>(data.constData()),
             size_t(data.size()), out, &outLen);
    OPENSSL_cleanse(k.data(), size_t(k.size()));
    if (!r) return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(out), int(outLen));
}

QByteArray encodeBase64(const QByteArray& data) {
    if (data.isNull()) return QByteArray();
    QByteArray out;
    // Each started group of 3 bytes takes 4 characters: 4 bytes need (4 + 2) / 3 * 4 = 8.
    out.reserve((data.size() + 2) / 3 * 4);
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
    const qsizetype n = data.size();
    qsizetype i = 0;
    for (; i + 3 <= n; i += 3) {
        // Three bytes form 24 bits, cut into four 6-bit indexes from the top: "Man" is 0x4D616E,
        // giving 19, 22, 5, 46 and so "TWFu".
        const unsigned v = (unsigned(p[i]) << 16) | (unsigned(p[i + 1]) << 8) | p[i + 2];
        out.append(kAlphabet[(v >> 18) & 63]).append(kAlphabet[(v >> 12) & 63]);
        out.append(kAlphabet[(v >> 6) & 63]).append(kAlphabet[v & 63]);
    }
    // Leftover bytes are filled up with zero bits and the missing characters with "=": "M" gives
    // "TQ==", "Ma" gives "TWE=".
    if (n - i == 1) {
        const unsigned v = unsigned(p[i]) << 16;
        out.append(kAlphabet[(v >> 18) & 63]).append(kAlphabet[(v >> 12) & 63]).append("==");
    } else if (n - i == 2) {
        const unsigned v = (unsigned(p[i]) << 16) | (unsigned(p[i + 1]) << 8);
        out.append(kAlphabet[(v >> 18) & 63]).append(kAlphabet[(v >> 12) & 63]);
        out.append(kAlphabet[(v >> 6) & 63]).append('=');
    }
    // Empty input that is not null may leave the result null, which callers would take for nil.
    if (out.isNull()) out = QByteArray("");
    return out;
}

QString stringWithEncodeBase64(const QByteArray& data) {
    if (data.isNull()) return QString();
    return QString::fromLatin1(encodeBase64(data));
}

QByteArray decodeBase64(const QByteArray& data) {
    if (data.isNull()) return QByteArray();
    qsizetype n = data.size();
    while (n > 0 && isSpace(data.at(n - 1))) --n;
    QByteArray out("");
    if (n == 0) return out;
    if (n % 4 != 0) return out;
    // At least 4 characters remain here, so both look-backs are in range. In "TQ=A" pad becomes 1,
    // which allows "=" in the last place only, so the one before it is rejected in the loop.
    qsizetype pad = 0;
    if (data.at(n - 1) == '=') ++pad;
    if (data.at(n - 2) == '=') ++pad;
    out.resize(n / 4 * 3);
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    qsizetype w = 0;
    for (qsizetype i = 0; i < n; i += 4) {
        unsigned v = 0;
        for (int j = 0; j < 4; ++j) {
            const char c = data.at(i + j);
            int d = 0;
            if (c == '=' && i + j >= n - pad) {
                d = 0;
            } else {
                d = base64Value(c);
                if (d < 0) return QByteArray("");
            }
            v = (v << 6) | unsigned(d);
        }
        dst[w++] = (v >> 16) & 0xFF;
        dst[w++] = (v >> 8) & 0xFF;
        dst[w++] = v & 0xFF;
    }
    // Padding was decoded as zero bits, so its bytes are cut off again: "TQ==" writes 3 bytes and
    // keeps 1.
    out.truncate(w - pad);
    return out;
}

QByteArray encryptBlowfishWithPassword(const QByteArray& data, const QString& password) {
    return passwordCipher(data, password, Cipher::Blowfish, true);
}
QByteArray decryptBlowfishWithPassword(const QByteArray& data, const QString& password) {
    return passwordCipher(data, password, Cipher::Blowfish, false);
}
QByteArray encryptAES128WithPassword(const QByteArray& data, const QString& password) {
    return passwordCipher(data, password, Cipher::Aes128, true);
}
QByteArray decryptAES128WithPassword(const QByteArray& data, const QString& password) {
    return passwordCipher(data, password, Cipher::Aes128, false);
}
QByteArray encryptAES256WithPassword(const QByteArray& data, const QString& password) {
    return passwordCipher(data, password, Cipher::Aes256, true);
}
QByteArray decryptAES256WithPassword(const QByteArray& data, const QString& password) {
    return passwordCipher(data, password, Cipher::Aes256, false);
}

QByteArray reverse(const QByteArray& data, qsizetype n) {
    if (data.isNull()) return QByteArray();
    QByteArray out = data;
    if (n < 2 || data.size() < 2) return out;
    // data() detaches the copy from the caller's array, so the swaps leave the input unchanged.
    char* p = out.data();
    for (qsizetype start = 0; start < out.size(); start += n) {
        qsizetype a = start;
        // The last group ends at the end of the data: "abcde" with n = 2 becomes "badce".
        qsizetype b = qMin(start + n, out.size()) - 1;
        while (a < b) std::swap(p[a++], p[b--]);
    }
    return out;
}
