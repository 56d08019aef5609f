/*
 * Serves texts from one shared map filled on demand: GetValueByKey loads the files first when the
 * table is not marked loaded, then reads the map. A recursive mutex guards the map and the loaded
 * flag, while the generation is an atomic that KeptText reads without the lock. A failed load
 * leaves the flag unset, so a later lookup tries again.
 */
#include "LoadString.h"

#include <Bundle.h>
#include <StringsFile.h>

#include <QFileInfo>

std::atomic<quint64> LoadString::s_generation{0};

quint64 LoadString::Generation() { return s_generation.load(std::memory_order_acquire); }

LoadString& LoadString::shareLoadString() {
    static LoadString* instance = new LoadString;
    return *instance;
}

QStringList LoadString::defaultResourcePaths() {
    QStringList paths;
    for (const char* name : {"common", "resource"}) {
        const QString p = vlm::Bundle::pathForResource(QString::fromLatin1(name), QStringLiteral("strings"));
        if (!p.isEmpty()) paths << p;
    }
    return paths;
}

QString LoadString::GetValueByKey(const QString& key, const QString& defaultValue) {
    LoadString& table = shareLoadString();
    if (!table.IsLoaded()) {
        const QStringList paths = defaultResourcePaths();
        const bool loaded = !paths.isEmpty() && table.InitWithPaths(paths);
        // After a failed load the default is answered without a look at the map; a null default
        // goes on to GetValue, which can still find texts merged earlier.
        if (!loaded && !defaultValue.isNull()) return QString(defaultValue.constData(), defaultValue.size());
    }
    return table.GetValue(key, defaultValue);
}

bool LoadString::LoadStringFromPaths(const QStringList& paths) {
    const QStringList list = paths.isEmpty() ? defaultResourcePaths() : paths;
    if (list.isEmpty()) return false;
    return shareLoadString().InitWithPaths(list);
}

bool LoadString::InitWithPaths(const QStringList& paths) {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    // Tested again under the lock: two threads may both have seen the table unloaded, and the
    // second need not merge the files again.
    if (m_bLoaded) return true;
    for (const QString& path : paths) {
        // Tables merged before a missing file stay in the map, though the flag stays false.
        if (path.isEmpty() || !QFileInfo(path).isFile()) return false;
        QMap<QString, QString> strings;
        // A table that does not parse adds nothing.
        if (vlm::StringsFile::read(path, strings)) AddStrings(strings);
    }
    m_bLoaded = true;
    return true;
}

QString LoadString::GetValue(const QString& key, const QString& defaultValue) {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    const auto it = m_table.constFind(key);
    if (it != m_table.constEnd()) return QString(it->constData(), it->size());
    if (defaultValue.isNull()) return QString();
    return QString(defaultValue.constData(), defaultValue.size());
}

bool LoadString::IsLoaded() {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    return m_bLoaded;
}

void LoadString::setBLoaded(bool loaded) {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    m_bLoaded = loaded;
}

void LoadString::AddStrings(const QMap<QString, QString>& strings) {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    for (auto it = strings.constBegin(); it != strings.constEnd(); ++it) m_table.insert(it.key(), it.value());
    // One step for each merged table, so a load of two parsed tables adds 2 and KeptText makes its
    // texts again.
    s_generation.fetch_add(1, std::memory_order_acq_rel);
}

void LoadString::reset() {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    m_table.clear();
    m_bLoaded = false;
    s_generation.fetch_add(1, std::memory_order_acq_rel);
}
