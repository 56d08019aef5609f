#pragma once
// libcurl is opened when the first request needs it, not with the program:
// the framework calls libcurl's functions as <curl/curl.h> declares them, and
// LibcurlLoader.cpp defines the ones it uses, visible inside the framework's
// library only, as calls into the system's libcurl.so.4 opened on first use
// (with the two dozen libraries it brings: TLS, Kerberos, LDAP, SSH...).
// The library is opened once per process and never closed; every function
// the framework uses must be found in it, else none is used.
//
// Without the library (or with one that lacks a function) every request
// fails as one whose handle could not be made (CURLE_FAILED_INIT), whose
// error text (curl_easy_strerror) then says why, and the client's log says
// so once.
//
// A function of libcurl newly called by the framework gets its forwarder in
// LibcurlLoader.cpp: without one the library does not link
// (-Wl,--no-undefined).
#include <QString>

namespace vlm::libcurl {

// The library's name, as the dynamic loader looks it up.
inline constexpr const char* kLibraryName = "libcurl.so.4";

// Opens the library if that has not been tried yet; "" when it is open with
// every function the framework uses, else why not.
QString load();
// Whether the library is open (without trying to open it).
bool isLoaded();

// Opens the named library as load() does and answers the same text, without
// keeping it open.
QString tryLibrary(const char* fileName);

}  // namespace vlm::libcurl
