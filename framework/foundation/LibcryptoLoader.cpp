#include "LibcryptoLoader.h"

#include "FoundationLog.h"
#include "LibraryOpener.h"

// The declarations of libcrypto's functions, made hidden here: the
// definitions below serve this library's own calls and are seen by nobody
// else (a program or test that links libcrypto itself keeps calling it).
#pragma GCC visibility push(hidden)
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>
#pragma GCC visibility pop

#include <QByteArray>
#include <QStringList>

#include <dlfcn.h>
#include <string.h>

#include <atomic>
#include <type_traits>

// The functions of libcrypto the framework calls, but OPENSSL_cleanse (below).
#define VLM_LIBCRYPTO_FUNCTIONS(X) \
    X(EVP_BytesToKey)              \
    X(EVP_CIPHER_CTX_free)         \
    X(EVP_CIPHER_CTX_new)          \
    X(EVP_CIPHER_CTX_set_padding)  \
    X(EVP_CipherFinal_ex)          \
    X(EVP_CipherInit_ex)           \
    X(EVP_CipherUpdate)            \
    X(EVP_DigestFinal_ex)          \
    X(EVP_DigestInit_ex)           \
    X(EVP_DigestUpdate)            \
    X(EVP_MD_CTX_free)             \
    X(EVP_MD_CTX_new)              \
    X(EVP_aes_128_cbc)             \
    X(EVP_aes_128_cfb128)          \
    X(EVP_aes_128_ecb)             \
    X(EVP_aes_192_cbc)             \
    X(EVP_aes_192_cfb128)          \
    X(EVP_aes_192_ecb)             \
    X(EVP_aes_256_cbc)             \
    X(EVP_aes_256_cfb128)          \
    X(EVP_aes_256_ecb)             \
    X(EVP_bf_cbc)                  \
    X(EVP_md5)                     \
    X(EVP_sha1)                    \
    X(HMAC)                        \
    X(OSSL_PROVIDER_load)

namespace {

struct Api {
#define VLM_SLOT(name) decltype(&::name) name = nullptr;
    VLM_LIBCRYPTO_FUNCTIONS(VLM_SLOT)
#undef VLM_SLOT
};

// Opens the library and finds every function of `api` in it: the library's
// handle, or null with the reason in `error` (nothing is kept open then).
void* open(const char* fileName, Api& api, QString& error) {
    void* library = vlm::openLibraryWith(fileName, error, [&api](auto find) {
#define VLM_FIND(name) find(#name, api.name);
        VLM_LIBCRYPTO_FUNCTIONS(VLM_FIND)
#undef VLM_FIND
    });
    if (!library) api = Api();
    return library;
}

struct Library {
    Api api;
    bool open = false;
    QString error;
};

std::atomic<bool> g_open{false};

// The process's libcrypto, opened by the first caller (concurrent first
// callers wait for that one attempt); never closed.
const Library& library() {
    static const Library* const instance = [] {
        auto* made = new Library;
        made->open = open(vlm::libcrypto::kLibraryName, made->api, made->error) != nullptr;
        if (made->open)
            g_open.store(true);
        else
            qCWarning(lcFoundation, "libcrypto is missing, no cipher or digest can be used: %s",
                      made->error.toUtf8().constData());
        return made;
    }();
    return *instance;
}

// The functions, or null without the library.
const Api* api() {
    const Library& l = library();
    return l.open ? &l.api : nullptr;
}

}  // namespace

QString vlm::libcrypto::load() { return library().error; }

bool vlm::libcrypto::isLoaded() { return g_open.load(); }

QString vlm::libcrypto::tryLibrary(const char* fileName) {
    Api functions;
    QString error;
    if (void* handle = open(fileName, functions, error)) ::dlclose(handle);
    return error;
}

// ---------------------------------------------------------------- forwarders
// Without the library: no context, cipher, digest or provider (null), and 0
// from the calls that answer 1 on success.

int EVP_BytesToKey(const EVP_CIPHER* type, const EVP_MD* md, const unsigned char* salt, const unsigned char* data,
                   int datal, int count, unsigned char* key, unsigned char* iv) {
    const Api* a = api();
    return a ? a->EVP_BytesToKey(type, md, salt, data, datal, count, key, iv) : 0;
}

void EVP_CIPHER_CTX_free(EVP_CIPHER_CTX* context) {
    if (const Api* a = api()) a->EVP_CIPHER_CTX_free(context);
}

EVP_CIPHER_CTX* EVP_CIPHER_CTX_new() {
    const Api* a = api();
    return a ? a->EVP_CIPHER_CTX_new() : nullptr;
}

int EVP_CIPHER_CTX_set_padding(EVP_CIPHER_CTX* context, int pad) {
    const Api* a = api();
    return a ? a->EVP_CIPHER_CTX_set_padding(context, pad) : 0;
}

int EVP_CipherFinal_ex(EVP_CIPHER_CTX* context, unsigned char* out, int* outl) {
    const Api* a = api();
    return a ? a->EVP_CipherFinal_ex(context, out, outl) : 0;
}

int EVP_CipherInit_ex(EVP_CIPHER_CTX* context, const EVP_CIPHER* cipher, ENGINE* engine, const unsigned char* key,
                      const unsigned char* iv, int enc) {
    const Api* a = api();
    return a ? a->EVP_CipherInit_ex(context, cipher, engine, key, iv, enc) : 0;
}

int EVP_CipherUpdate(EVP_CIPHER_CTX* context, unsigned char* out, int* outl, const unsigned char* in, int inl) {
    const Api* a = api();
    return a ? a->EVP_CipherUpdate(context, out, outl, in, inl) : 0;
}

int EVP_DigestFinal_ex(EVP_MD_CTX* context, unsigned char* md, unsigned int* s) {
    const Api* a = api();
    return a ? a->EVP_DigestFinal_ex(context, md, s) : 0;
}

int EVP_DigestInit_ex(EVP_MD_CTX* context, const EVP_MD* type, ENGINE* engine) {
    const Api* a = api();
    return a ? a->EVP_DigestInit_ex(context, type, engine) : 0;
}

int EVP_DigestUpdate(EVP_MD_CTX* context, const void* data, size_t count) {
    const Api* a = api();
    return a ? a->EVP_DigestUpdate(context, data, count) : 0;
}

void EVP_MD_CTX_free(EVP_MD_CTX* context) {
    if (const Api* a = api()) a->EVP_MD_CTX_free(context);
}

EVP_MD_CTX* EVP_MD_CTX_new() {
    const Api* a = api();
    return a ? a->EVP_MD_CTX_new() : nullptr;
}

#define VLM_ALGORITHM(type, name)       \
    const type* name() {                \
        const Api* a = api();           \
        return a ? a->name() : nullptr; \
    }
VLM_ALGORITHM(EVP_CIPHER, EVP_aes_128_cbc)
VLM_ALGORITHM(EVP_CIPHER, EVP_aes_128_cfb128)
VLM_ALGORITHM(EVP_CIPHER, EVP_aes_128_ecb)
VLM_ALGORITHM(EVP_CIPHER, EVP_aes_192_cbc)
VLM_ALGORITHM(EVP_CIPHER, EVP_aes_192_cfb128)
VLM_ALGORITHM(EVP_CIPHER, EVP_aes_192_ecb)
VLM_ALGORITHM(EVP_CIPHER, EVP_aes_256_cbc)
VLM_ALGORITHM(EVP_CIPHER, EVP_aes_256_cfb128)
VLM_ALGORITHM(EVP_CIPHER, EVP_aes_256_ecb)
VLM_ALGORITHM(EVP_CIPHER, EVP_bf_cbc)
VLM_ALGORITHM(EVP_MD, EVP_md5)
VLM_ALGORITHM(EVP_MD, EVP_sha1)
#undef VLM_ALGORITHM

unsigned char* HMAC(const EVP_MD* evp_md, const void* key, int key_len, const unsigned char* data, size_t data_len,
                    unsigned char* md, unsigned int* md_len) {
    const Api* a = api();
    return a ? a->HMAC(evp_md, key, key_len, data, data_len, md, md_len) : nullptr;
}

OSSL_PROVIDER* OSSL_PROVIDER_load(OSSL_LIB_CTX* context, const char* name) {
    const Api* a = api();
    return a ? a->OSSL_PROVIDER_load(context, name) : nullptr;
}

// The wipe of secrets never needs the library (the foundation wipes keys and
// passwords it read without any cipher, e.g. a saved account's at start):
// glibc's explicit_bzero, which the compiler may not leave out either.
void OPENSSL_cleanse(void* ptr, size_t len) {
    if (ptr && len) ::explicit_bzero(ptr, len);
}
