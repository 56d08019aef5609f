#include "LibcurlLoader.h"

#include "ClientLog.h"
#include "LibraryOpener.h"

// The declarations of libcurl's functions, made hidden here: the definitions
// below serve this library's own calls and are seen by nobody else (a
// program or test that links libcurl itself keeps calling libcurl). The
// plain declarations, without the type-checking macros around
// curl_easy_setopt and curl_easy_getinfo.
#define CURL_DISABLE_TYPECHECK
#pragma GCC visibility push(hidden)
#include <curl/curl.h>
#pragma GCC visibility pop

#include <QByteArray>
#include <QStringList>

#include <dlfcn.h>

#include <atomic>
#include <cstdarg>

namespace {

// The functions of libcurl the framework calls.
struct Api {
    decltype(&curl_global_init) globalInit = nullptr;
    decltype(&curl_global_cleanup) globalCleanup = nullptr;
    decltype(&curl_version_info) versionInfo = nullptr;
    decltype(&curl_easy_init) easyInit = nullptr;
    decltype(&curl_easy_setopt) easySetopt = nullptr;
    decltype(&curl_easy_perform) easyPerform = nullptr;
    decltype(&curl_easy_getinfo) easyGetinfo = nullptr;
    decltype(&curl_easy_reset) easyReset = nullptr;
    decltype(&curl_easy_cleanup) easyCleanup = nullptr;
    decltype(&curl_easy_strerror) easyStrerror = nullptr;
    decltype(&curl_slist_append) slistAppend = nullptr;
    decltype(&curl_slist_free_all) slistFreeAll = nullptr;
};

// Opens the library and finds every function of `api` in it: the library's
// handle, or null with the reason in `error` (nothing is kept open then).
void* open(const char* fileName, Api& api, QString& error) {
    void* library = vlm::openLibraryWith(fileName, error, [&api](auto find) {
        find("curl_global_init", api.globalInit);
        find("curl_global_cleanup", api.globalCleanup);
        find("curl_version_info", api.versionInfo);
        find("curl_easy_init", api.easyInit);
        find("curl_easy_setopt", api.easySetopt);
        find("curl_easy_perform", api.easyPerform);
        find("curl_easy_getinfo", api.easyGetinfo);
        find("curl_easy_reset", api.easyReset);
        find("curl_easy_cleanup", api.easyCleanup);
        find("curl_easy_strerror", api.easyStrerror);
        find("curl_slist_append", api.slistAppend);
        find("curl_slist_free_all", api.slistFreeAll);
    });
    if (!library) api = Api();
    return library;
}

struct Library {
    Api api;
    bool open = false;
    QString error;
    QByteArray errorText;  // the error, for curl_easy_strerror
};

std::atomic<bool> g_open{false};

// The process's libcurl, opened by the first caller (concurrent first callers
// wait for that one attempt); never closed.
const Library& library() {
    static const Library* const instance = [] {
        auto* made = new Library;
        made->open = open(vlm::libcurl::kLibraryName, made->api, made->error) != nullptr;
        if (made->open) {
            g_open.store(true);
        } else {
            made->errorText = made->error.toUtf8();
            qCWarning(lcClient, "libcurl is missing, no request can be made: %s", made->errorText.constData());
        }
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

QString vlm::libcurl::load() { return library().error; }

bool vlm::libcurl::isLoaded() { return g_open.load(); }

QString vlm::libcurl::tryLibrary(const char* fileName) {
    Api functions;
    QString error;
    if (void* handle = open(fileName, functions, error)) ::dlclose(handle);
    return error;
}

// ---------------------------------------------------------------- forwarders
// Without the library: no handle, no list, CURLE_FAILED_INIT, and the reason
// as every code's text.

CURLcode curl_global_init(long flags) {
    const Api* a = api();
    return a ? a->globalInit(flags) : CURLE_FAILED_INIT;
}

void curl_global_cleanup() {
    if (const Api* a = api()) a->globalCleanup();
}

curl_version_info_data* curl_version_info(CURLversion version) {
    const Api* a = api();
    return a ? a->versionInfo(version) : nullptr;
}

CURL* curl_easy_init() {
    const Api* a = api();
    return a ? a->easyInit() : nullptr;
}

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    const Api* a = api();
    if (!a) return CURLE_FAILED_INIT;
    // The argument's type follows from the option's number, as libcurl reads
    // it: long, object pointer, function pointer, curl_off_t, blob pointer.
    va_list arguments;
    va_start(arguments, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        result = a->easySetopt(handle, option, va_arg(arguments, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT)
        result = a->easySetopt(handle, option, va_arg(arguments, void*));
    else if (option < CURLOPTTYPE_OFF_T)
        result = a->easySetopt(handle, option, va_arg(arguments, void (*)()));
    else if (option < CURLOPTTYPE_BLOB)
        result = a->easySetopt(handle, option, va_arg(arguments, curl_off_t));
    else
        result = a->easySetopt(handle, option, va_arg(arguments, void*));
    va_end(arguments);
    return result;
}

CURLcode curl_easy_perform(CURL* handle) {
    const Api* a = api();
    return a ? a->easyPerform(handle) : CURLE_FAILED_INIT;
}

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    const Api* a = api();
    if (!a) return CURLE_FAILED_INIT;
    // Every piece of information is answered through a pointer.
    va_list arguments;
    va_start(arguments, info);
    const CURLcode result = a->easyGetinfo(handle, info, va_arg(arguments, void*));
    va_end(arguments);
    return result;
}

void curl_easy_reset(CURL* handle) {
    if (const Api* a = api()) a->easyReset(handle);
}

void curl_easy_cleanup(CURL* handle) {
    if (const Api* a = api()) a->easyCleanup(handle);
}

const char* curl_easy_strerror(CURLcode code) {
    const Library& l = library();
    return l.open ? l.api.easyStrerror(code) : l.errorText.constData();
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    const Api* a = api();
    return a ? a->slistAppend(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    if (const Api* a = api()) a->slistFreeAll(list);
}
