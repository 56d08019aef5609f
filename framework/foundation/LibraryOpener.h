#pragma once
// Opening a system library on first use: the library's handle with every
// function a caller names found in it, or null with the reason (nothing is
// kept open then). libcurl's and libcrypto's loaders share it.
#include <QString>
#include <QStringList>

#include <dlfcn.h>

#include <type_traits>

namespace vlm {

// `resolve` is called with a finder, `find(name, slot)`, once per function;
// a function the library lacks leaves its slot as it was and is named in
// `error`.
template <class Resolve>
void* openLibraryWith(const char* fileName, QString& error, Resolve&& resolve) {
    void* library = ::dlopen(fileName, RTLD_LAZY | RTLD_LOCAL);
    if (!library) {
        error = QStringLiteral("%1 could not be opened: %2")
                    .arg(QString::fromUtf8(fileName), QString::fromLocal8Bit(::dlerror()));
        return nullptr;
    }
    QStringList missing;
    resolve([library, &missing](const char* name, auto& slot) {
        if (void* symbol = ::dlsym(library, name))
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
        else
            missing << QString::fromLatin1(name);
    });
    if (missing.isEmpty()) return library;
    ::dlclose(library);
    error = QStringLiteral("%1 lacks %2").arg(QString::fromUtf8(fileName), missing.join(QStringLiteral(", ")));
    return nullptr;
}

}  // namespace vlm
