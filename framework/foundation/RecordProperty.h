#pragma once
// Getter/setter pairs of the service records: `name()` and `setName(value)`.
// VLM_ATOMIC_PROPERTY guards the field with the record's own mutex so that a
// value is always read and written whole across threads.
#include <mutex>

#define VLM_PROPERTY(Type, name, Setter, ...)            \
public:                                                  \
    Type name() const { return m_##name; }               \
    void Setter(const Type& value) { m_##name = value; } \
                                                         \
private:                                                 \
    Type m_##name{__VA_ARGS__};

#define VLM_ATOMIC_PROPERTY(Type, name, Setter, ...)        \
public:                                                     \
    Type name() const {                                     \
        std::lock_guard<std::mutex> guard(m_propertyMutex); \
        return m_##name;                                    \
    }                                                       \
    void Setter(const Type& value) {                        \
        std::lock_guard<std::mutex> guard(m_propertyMutex); \
        m_##name = value;                                   \
    }                                                       \
                                                            \
private:                                                    \
    Type m_##name{__VA_ARGS__};
