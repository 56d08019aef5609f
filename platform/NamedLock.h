#pragma once
// Process-wide recursive locks known by a constant name ("LogFile",
// "DebugLogMsg", "SQLite"...), for code that serialises on a name rather than
// on an object. The locks live for the whole process.
#include <QString>
#include <mutex>

namespace vlm {

std::recursive_mutex& namedLock(const QString& name);

class NamedLocker {
public:
    explicit NamedLocker(const QString& name) : m_lock(namedLock(name)) {}

private:
    std::lock_guard<std::recursive_mutex> m_lock;
};

}  // namespace vlm
