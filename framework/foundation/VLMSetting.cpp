#include "VLMSetting.h"

#include <Bundle.h>
#include <PropertyList.h>

#include <QFile>

#include <sys/stat.h>
#include <time.h>

#include <mutex>
#include <utility>
#include <vector>

namespace {

QString copyOf(const QString& s) { return s.isNull() ? QString() : QString(s.constData(), s.size()); }

// A settings file is read afresh whenever it changed: its parsed contents are
// kept with the file's identity, size and times, and one stat per read tells
// whether they still hold. Every change of a file moves its change time to
// the kernel's clock tick of the change, so a file whose change time was
// already behind that clock when it was read cannot change again unseen; one
// changed in the very tick it was read could (a second write in the same
// tick, of the same size, keeps every time), so it is read again until it has
// been left alone for a tick.
bool before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

struct FileKey {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified{};
    timespec changed{};

    static FileKey of(const struct stat& st) {
        FileKey k;
        k.device = st.st_dev;
        k.inode = st.st_ino;
        k.size = st.st_size;
        k.modified = st.st_mtim;
        k.changed = st.st_ctim;
        return k;
    }
    bool operator==(const FileKey& o) const {
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
               changed.tv_nsec == o.changed.tv_nsec;
    }
};

// Guards the shared contents below, and every drop of a reference to parsed
// contents that another thread may hold too (see CachedFile).
std::mutex& g_sharedLock = *new std::mutex;  // never destroyed: threads may outlive main

struct CachedFile {
    QString name;
    QString type;
    QString root;          // the bundle folder the path was found in
    QString path;          // null when the bundle has no such file
    QByteArray localPath;  // the path in the file system's encoding
    bool atTop = false;    // found in the bundle's top folder (which comes first)
    FileKey key;
    bool settled = false;        // the file had not changed in the tick it was read
    quint64 checkedInScope = 0;  // the read scope in which the file was last checked
    QVariant contents;

    // Parsed contents are shared between threads (one parse serves them all),
    // and the last reference frees them on whichever thread drops it, often at
    // a thread's end. Qt's count orders that free after the other threads'
    // reads; taking the lock for each drop gives the same order in a form the
    // thread sanitizer sees (it does not see Qt's atomics).
    void replaceContents(QVariant next) {
        std::lock_guard<std::mutex> lock(g_sharedLock);
        QVariant old = std::exchange(contents, std::move(next));
    }
    CachedFile() = default;
    CachedFile(CachedFile&&) = default;
    CachedFile& operator=(CachedFile&&) = default;
    ~CachedFile() { replaceContents(QVariant()); }
};

// Each thread keeps its own: reads take no lock.
thread_local std::vector<CachedFile> t_files;
// The outermost read scope alive on this thread (0: none) and how deep scopes nest.
thread_local quint64 t_scope = 0;
thread_local quint64 t_lastScope = 0;
thread_local int t_scopeDepth = 0;

// What one thread parsed, for the others: a file's contents by its path and
// key, kept once settled. A thread that finds the file with the same key takes
// them instead of parsing the file again (a new thread's first read, or each
// thread's after an edit). The contents were read after the stat that gave
// their key, so they are the key's or newer, never older; a newer file has
// another key.
struct SharedFile {
    QString path;
    FileKey key;
    QVariant contents;
};
std::vector<SharedFile>& g_shared = *new std::vector<SharedFile>;  // never destroyed: threads may outlive main

QVariant parsedContents(const QString& path, const FileKey& key, bool settled) {
    if (settled) {
        std::lock_guard<std::mutex> lock(g_sharedLock);
        for (const SharedFile& f : g_shared)
            if (f.key == key && f.path == path) return f.contents;
    }
    QVariant contents = vlm::plist::readFile(path);
    if (!settled) return contents;
    std::lock_guard<std::mutex> lock(g_sharedLock);
    for (SharedFile& f : g_shared) {
        if (f.path == path) {
            f.key = key;
            f.contents = contents;
            return contents;
        }
    }
    g_shared.push_back({path, key, contents});
    return contents;
}

bool statFile(const QByteArray& localPath, struct stat& st) {
    return !localPath.isEmpty() && ::stat(localPath.constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// Where the bundle has the file now: the top folder first (one stat), else the
// localised folders.
bool locate(CachedFile& file, struct stat& st) {
    const QString top = file.root + QLatin1Char('/') + file.name + QLatin1Char('.') + file.type;
    QByteArray local = QFile::encodeName(top);
    if (statFile(local, st)) {
        file.path = top;
        file.localPath = local;
        file.atTop = true;
        return true;
    }
    file.atTop = false;
    file.path = vlm::Bundle::pathForResource(file.name, file.type);
    file.localPath = file.path.isNull() ? QByteArray() : QFile::encodeName(file.path);
    return statFile(file.localPath, st);
}

// A copy of a file's shared contents, dropped under the lock as the cache's
// own are (see replaceContents): another thread may hold the last other
// reference and drop it inside Qt, where the count is not seen.
struct ContentsCopy {
    QVariant value;
    ~ContentsCopy() {
        std::lock_guard<std::mutex> lock(g_sharedLock);
        value = QVariant();
    }
};

QVariant settingsFile(const QString& resourceName, const QString& resourceType) {
    CachedFile* file = nullptr;
    for (CachedFile& f : t_files)
        if (f.name == resourceName && f.type == resourceType) file = &f;
    if (!file) {
        CachedFile created;
        created.name = resourceName;
        created.type = resourceType;
        t_files.push_back(std::move(created));
        file = &t_files.back();
    }
    // The scope's one look covers the bundle's folder as well.
    if (t_scope != 0 && file->checkedInScope == t_scope) return file->contents;
    const QString root = vlm::Bundle::resourceRoot();
    file->checkedInScope = t_scope;
    struct stat st;
    bool found;
    if (file->root == root && file->atTop && statFile(file->localPath, st)) {
        found = true;
    } else {
        file->root = root;
        found = locate(*file, st);
    }
    if (!found) {
        file->settled = false;
        file->replaceContents(QVariant());
        return QVariant();
    }
    const FileKey key = FileKey::of(st);
    if (file->settled && key == file->key) return file->contents;
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);  // the clock of the kernel's file times
    file->key = key;
    file->settled = before(key.changed, now);
    file->replaceContents(parsedContents(file->path, key, file->settled));
    return file->contents;
}

}  // namespace

VLMSetting::ReadScope::ReadScope() {
    if (t_scopeDepth++ == 0) t_scope = ++t_lastScope;
}

VLMSetting::ReadScope::~ReadScope() {
    if (--t_scopeDepth == 0) t_scope = 0;
}

QString VLMSetting::GetSettingValueForKey(const QString& key, const QString& defaultValue) {
    return GetSettingValueForKey(key, defaultValue, QStringLiteral("setting"), QStringLiteral("plist"));
}

QString VLMSetting::GetSettingValueForKey(const QString& key, const QString& defaultValue, const QString& resourceName,
                                          const QString& resourceType) {
    if (defaultValue.isNull()) return QString();
    if (key.isEmpty() || resourceName.isEmpty() || resourceType.isEmpty()) return copyOf(defaultValue);
    const ContentsCopy contents{settingsFile(resourceName, resourceType)};
    const QVariant& root = contents.value;
    if (root.typeId() != QMetaType::QVariantMap) return copyOf(defaultValue);
    const QVariantMap& map = *static_cast<const QVariantMap*>(root.constData());
    const auto it = map.constFind(key);
    if (it == map.constEnd()) return copyOf(defaultValue);
    switch (it->typeId()) {
        case QMetaType::QString:
            return it->toString();
        case QMetaType::Bool:
            return it->toBool() ? QStringLiteral("1") : QStringLiteral("0");
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
            return it->toString();
        default:
            return copyOf(defaultValue);
    }
}

QVariant VLMSetting::GetSettingObjectForKey(const QString& key) {
    const ContentsCopy contents{settingsFile(QStringLiteral("setting"), QStringLiteral("plist"))};
    std::lock_guard<std::mutex> lock(g_sharedLock);  // the map's copy is dropped under it too
    return contents.value.toMap().value(key);
}
