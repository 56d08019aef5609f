#pragma once
// OpenSSL's libcrypto is opened when the framework first needs it (a cipher,
// a digest, a wipe), not with the program: the framework calls its functions
// as <openssl/evp.h> and its neighbours declare them, and LibcryptoLoader.cpp
// defines the ones it uses, visible inside the framework's library only, as
// calls into the system's libcrypto.so.3 opened on first use. Loaded with the
// program, the library's relocations and mapping cost the start about
// 1.4 MiB of its resident set before the first window painted, for functions
// that nothing calls before a logon.
// The library is opened once per process and never closed; every function
// the framework uses must be found in it, else none is used.
//
// Without the library (or with one that lacks a function) every call fails
// as OpenSSL's own failures do (no context, no cipher or digest, 0 from the
// calls that answer success with 1), the foundation's log says why once,
// and OPENSSL_cleanse still wipes its bytes.
//
// A function of libcrypto newly called by the framework gets its forwarder
// in LibcryptoLoader.cpp: without one the library does not link
// (-Wl,--no-undefined).
#include <QString>

namespace vlm::libcrypto {

// The library's name, as the dynamic loader looks it up.
inline constexpr const char* kLibraryName = "libcrypto.so.3";

// Opens the library if that has not been tried yet; "" when it is open with
// every function the framework uses, else why not.
QString load();
// Whether the library is open (without trying to open it).
bool isLoaded();

// Opens the named library as load() does and answers the same text, without
// keeping it open.
QString tryLibrary(const char* fileName);

}  // namespace vlm::libcrypto
