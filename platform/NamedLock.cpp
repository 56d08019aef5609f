/*
 * Looks a name up in a guarded map and creates its recursive mutex on first use; entries are never
 * erased, so returned references stay valid.
 */
#include "NamedLock.h"

#include <map>
#include <memory>

namespace vlm {

std::recursive_mutex& namedLock(const QString& name) {
    static auto* guard = new std::mutex;
    static auto* locks = new std::map<QString, std::unique_ptr<std::recursive_mutex>>;
    std::lock_guard<std::mutex> g(*guard);
    auto& slot = (*locks)[name];
    if (!slot) slot = std::make_unique<std::recursive_mutex>();
    return *slot;
}

}  // namespace vlm
