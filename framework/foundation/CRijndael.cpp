/*
 * Encrypts and decrypts whole 16-byte blocks with AES through OpenSSL's EVP contexts. MakeKey must
 * succeed first: it stores the key and chaining block and makes the ECB contexts. Encrypt and
 * Decrypt check the run, then go straight through an ECB context or through RunChained, which
 * makes its CBC or CFB context when first needed and moves m_chain on. That one chaining block is
 * shared by both directions and both chained modes, and nothing locks, so an object serves one
 * chained stream at a time.
 */
#include "CRijndael.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>

const char CRijndael::sm_chain0[CRijndael::MAX_BLOCK_SIZE] = {};

namespace {

// EVP takes int lengths: longer runs go through in slices of whole blocks.
constexpr size_t kSlice = size_t(1) << 30;

// A mode other than CBC and CFB means ECB; an unsupported key length gives null.
const EVP_CIPHER* cipherFor(int keyLength, int mode) {
    switch (keyLength) {
        case 16:
            return mode == CRijndael::CBC   ? EVP_aes_128_cbc()
                   : mode == CRijndael::CFB ? EVP_aes_128_cfb128()
                                            : EVP_aes_128_ecb();
        case 24:
            return mode == CRijndael::CBC   ? EVP_aes_192_cbc()
                   : mode == CRijndael::CFB ? EVP_aes_192_cfb128()
                                            : EVP_aes_192_ecb();
        case 32:
            return mode == CRijndael::CBC   ? EVP_aes_256_cbc()
                   : mode == CRijndael::CFB ? EVP_aes_256_cfb128()
                                            : EVP_aes_256_ecb();
        default:
            return nullptr;
    }
}

EVP_CIPHER_CTX* newContext(const EVP_CIPHER* cipher, const unsigned char* key, const unsigned char* iv, int enc) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return nullptr;
    if (EVP_CipherInit_ex(ctx, cipher, nullptr, key, iv, enc) != 1) {
        EVP_CIPHER_CTX_free(ctx);
        return nullptr;
    }
    // Without padding the output is as long as the input and decryption does not hold back its
    // last block, so update needs no final call after it.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    return ctx;
}

bool update(EVP_CIPHER_CTX* ctx, const unsigned char* in, unsigned char* out, size_t n) {
    while (n > 0) {
        // A slice of 1 << 30 bytes fits an int and is a multiple of 16. A run of 2^30 + 16 bytes
        // takes two steps, the second of 16, and the context carries the chaining across.
        const size_t step = n < kSlice ? n : kSlice;
        int outLen = 0;
        if (EVP_CipherUpdate(ctx, out, &outLen, in, int(step)) != 1 || size_t(outLen) != step) return false;
        in += step;
        out += step;
        n -= step;
    }
    return true;
}

}  // namespace

CRijndael::CRijndael() = default;

CRijndael::~CRijndael() {
    FreeContexts();
    // A compiler may drop a plain memset on an object about to vanish; OPENSSL_cleanse is not
    // dropped.
    OPENSSL_cleanse(m_key, sizeof m_key);
    OPENSSL_cleanse(m_chain, sizeof m_chain);
    OPENSSL_cleanse(m_chain0, sizeof m_chain0);
}

void CRijndael::FreeContexts() {
    // Freeing null does nothing, so contexts that were not made need no test. Nulling the pointers
    // makes RunChained build new ones under the next key.
    for (evp_cipher_ctx_st** p : {&m_ecbEnc, &m_ecbDec, &m_cbcEnc, &m_cbcDec, &m_cfbEnc, &m_cfbDec}) {
        EVP_CIPHER_CTX_free(*p);  // clears the key schedule
        *p = nullptr;
    }
}

void CRijndael::InitCRijndael() {
    FreeContexts();
    OPENSSL_cleanse(m_key, sizeof m_key);
    m_keylength = 0;
    m_blockSize = 0;
    m_iROUNDS = 0;
}

bool CRijndael::MakeKey(const char* key, const char* chain, int keyLength, int blockSize) {
    m_lastError = nullptr;
    if (!key || (keyLength != 16 && keyLength != 24 && keyLength != 32) ||
        (blockSize != 16 && blockSize != 24 && blockSize != 32)) {
        m_lastError = "";
        return false;
    }
    if (blockSize != DEFAULT_BLOCK_SIZE) {  // AES has only the 16-byte block
        m_lastError = "";
        return false;
    }
    // The arguments are checked before this point, so a call refused for them leaves the previous
    // key working. The old contexts must go, or RunChained would carry on with the previous key.
    InitCRijndael();
    m_keylength = keyLength;
    m_blockSize = blockSize;
    m_iROUNDS = keyLength == 16 ? 10 : keyLength == 24 ? 12 : 14;

    // The key is a C string: bytes from its terminator on count as zero.
    const size_t used = strnlen(key, size_t(keyLength));
    // A key of "abc" with keyLength 16 becomes these three bytes and 13 zeros; the unused tail of
    // m_key is cleared as well.
    std::memcpy(m_key, key, used);
    std::memset(m_key + used, 0, sizeof m_key - used);

    std::memset(m_chain0, 0, sizeof m_chain0);
    std::memcpy(m_chain0, chain ? chain : sm_chain0, size_t(blockSize));
    std::memcpy(m_chain, m_chain0, sizeof m_chain);

    // Electronic codebook contexts now; the chained ones on first use.
    m_ecbEnc = newContext(cipherFor(keyLength, ECB), m_key, nullptr, 1);
    m_ecbDec = newContext(cipherFor(keyLength, ECB), m_key, nullptr, 0);
    if (!m_ecbEnc || !m_ecbDec) {
        // Unlike a refused argument, a failure here leaves no key at all, not even the previous
        // one.
        InitCRijndael();
        m_bKeyInit = false;
        m_lastError = "";
        return false;
    }
    m_bKeyInit = true;
    return true;
}

// InitCRijndael keeps the flag but drops the key: nothing can run then.
bool CRijndael::HasKeyMaterial() const { return m_bKeyInit && m_ecbEnc && m_ecbDec && m_blockSize > 0; }

bool CRijndael::DefEncryptBlock(const unsigned char* in, unsigned char* result, size_t n) {
    return update(m_ecbEnc, in, result, n);
}

bool CRijndael::DefDecryptBlock(const unsigned char* in, unsigned char* result, size_t n) {
    return update(m_ecbDec, in, result, n);
}

// Single blocks go through the ECB context and neither use nor move the chaining block.
bool CRijndael::EncryptBlock(const char* in, char* result) {
    if (!HasKeyMaterial()) {
        m_lastError = sm_szErrorMsg1;
        return false;
    }
    return DefEncryptBlock(reinterpret_cast<const unsigned char*>(in), reinterpret_cast<unsigned char*>(result),
                           size_t(m_blockSize));
}

bool CRijndael::DecryptBlock(const char* in, char* result) {
    if (!HasKeyMaterial()) {
        m_lastError = sm_szErrorMsg1;
        return false;
    }
    return DefDecryptBlock(reinterpret_cast<const unsigned char*>(in), reinterpret_cast<unsigned char*>(result),
                           size_t(m_blockSize));
}

bool CRijndael::CheckRun(size_t n) {
    m_lastError = nullptr;
    if (!HasKeyMaterial()) {
        m_lastError = sm_szErrorMsg1;
        return false;
    }
    // RunChained relies on this: it copies the last block of the run, so there must be at least
    // one.
    if (n == 0 || n % size_t(m_blockSize) != 0) {
        m_lastError = sm_szErrorMsg2;
        return false;
    }
    return true;
}

// CBC and CFB: the context starts from the current chaining block; afterwards
// the chaining block is the last cipher-text block of the run.
bool CRijndael::RunChained(int mode, bool enc, const unsigned char* in, unsigned char* out, size_t n) {
    evp_cipher_ctx_st*& ctx = mode == CBC ? (enc ? m_cbcEnc : m_cbcDec) : (enc ? m_cfbEnc : m_cfbDec);
    if (!ctx) ctx = newContext(cipherFor(m_keylength, mode), m_key, m_chain, enc ? 1 : 0);
    if (!ctx) return false;
    unsigned char lastIn[MAX_BLOCK_SIZE];
    // When decrypting, the next chaining block is the last block of the input; it is saved now
    // because a run in place overwrites it.
    std::memcpy(lastIn, in + n - size_t(m_blockSize), size_t(m_blockSize));  // in may be out
    // Null cipher and key and the -1 keep what the context already has; the chaining block alone
    // is set, since another context may have moved it since this one last ran.
    if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, m_chain, -1) != 1) return false;
    const bool ok = update(ctx, in, out, n);
    // Encrypting 32 bytes leaves output bytes 16 to 31 here for the next run to go on from. After
    // a failure m_chain keeps its old value.
    if (ok) std::memcpy(m_chain, enc ? out + n - size_t(m_blockSize) : lastIn, size_t(m_blockSize));
    OPENSSL_cleanse(lastIn, sizeof lastIn);
    return ok;
}

bool CRijndael::Encrypt(const char* in, char* result, size_t n, int iMode) {
    if (!CheckRun(n)) return false;
    const auto* src = reinterpret_cast<const unsigned char*>(in);
    auto* dst = reinterpret_cast<unsigned char*>(result);
    if (iMode == CBC || iMode == CFB) return RunChained(iMode, true, src, dst, n);
    return DefEncryptBlock(src, dst, n);
}

// In CBC or CFB, decrypting with the object that has just encrypted the same data needs MakeKey
// again first, because encryption moved the chaining block.
bool CRijndael::Decrypt(const char* in, char* result, size_t n, int iMode) {
    if (!CheckRun(n)) return false;
    const auto* src = reinterpret_cast<const unsigned char*>(in);
    auto* dst = reinterpret_cast<unsigned char*>(result);
    if (iMode == CBC || iMode == CFB) return RunChained(iMode, false, src, dst, n);
    return DefDecryptBlock(src, dst, n);
}
