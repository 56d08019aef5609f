#pragma once
// The framework's block cipher: Rijndael with a 16-byte block, that is AES,
// under a key of 16, 24 or 32 bytes, run over whole blocks in electronic
// codebook, CBC or full-block CFB. The work is done by OpenSSL's EVP layer
// (AES-NI where the processor has it).
//
// The chaining block set by MakeKey carries over from one Encrypt/Decrypt call
// to the next until the next MakeKey, so a long run may be fed in pieces.
//
// Misuse (no key made, a null key, an unsupported length, a count of 0 or not
// a whole number of blocks) is refused with false and leaves the object
// usable. Blocks of 24 or 32 bytes are refused as well: nothing here uses
// them, and AES has only the 16-byte block.
#include <cstddef>
#include <cstdint>

struct evp_cipher_ctx_st;

class CRijndael {
public:
    enum { ECB = 0, CBC = 1, CFB = 2 };
    enum { DEFAULT_BLOCK_SIZE = 16, MAX_BLOCK_SIZE = 32 };

    static constexpr const char* sm_szErrorMsg1 = "Object not Initialized";
    static constexpr const char* sm_szErrorMsg2 = "Data not multiple of Block Size";
    static const char sm_chain0[MAX_BLOCK_SIZE];

    CRijndael();
    virtual ~CRijndael();
    CRijndael(const CRijndael&) = delete;
    CRijndael& operator=(const CRijndael&) = delete;

    // key: NUL-terminated byte string; bytes at or after its terminator count
    // as zero, bytes past keyLength are not used. chain: blockSize bytes, or
    // null for a zero block.
    bool MakeKey(const char* key, const char* chain = sm_chain0, int keyLength = DEFAULT_BLOCK_SIZE,
                 int blockSize = DEFAULT_BLOCK_SIZE);

    // One block of the block size.
    bool EncryptBlock(const char* in, char* result);
    bool DecryptBlock(const char* in, char* result);

    // A run of whole blocks; in and result may be the same buffer. Mode CBC (1),
    // CFB (2), anything else electronic codebook.
    bool Encrypt(const char* in, char* result, size_t n, int iMode = ECB);
    bool Decrypt(const char* in, char* result, size_t n, int iMode = ECB);

    // Forgets the key material, keeping the flag and the chaining blocks.
    void InitCRijndael();

    bool IsKeyInitialized() const { return m_bKeyInit; }
    int GetRounds() const { return m_iROUNDS; }

    // The failure text of the last refused call (null when none).
    const char* LastError() const { return m_lastError; }

private:
    bool DefEncryptBlock(const unsigned char* in, unsigned char* result, size_t n);
    bool DefDecryptBlock(const unsigned char* in, unsigned char* result, size_t n);
    bool RunChained(int mode, bool enc, const unsigned char* in, unsigned char* out, size_t n);
    bool CheckRun(size_t n);
    bool HasKeyMaterial() const;
    void FreeContexts();

    bool m_bKeyInit = false;
    int m_keylength = 0;
    int m_blockSize = 0;
    int m_iROUNDS = 0;
    unsigned char m_key[32] = {};
    unsigned char m_chain0[MAX_BLOCK_SIZE] = {};
    unsigned char m_chain[MAX_BLOCK_SIZE] = {};
    // Electronic codebook contexts for each direction, made by MakeKey; CBC
    // and CFB ones made on first use and given the current chaining block
    // before each run.
    evp_cipher_ctx_st* m_ecbEnc = nullptr;
    evp_cipher_ctx_st* m_ecbDec = nullptr;
    evp_cipher_ctx_st* m_cbcEnc = nullptr;
    evp_cipher_ctx_st* m_cbcDec = nullptr;
    evp_cipher_ctx_st* m_cfbEnc = nullptr;
    evp_cipher_ctx_st* m_cfbDec = nullptr;
    const char* m_lastError = nullptr;
};
