#include "StoreFaults.h"

#include <QByteArray>
#include <QFile>

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vlmtest {

namespace {

// The layer: one for the process, made the default while a StoreFaults
// lives, passing through while none does (a connection opened through it
// keeps it to its end).
struct Layer {
    sqlite3_vfs vfs{};
    sqlite3_vfs* real = nullptr;
    std::mutex lock;
    QByteArray folder;  // with a trailing "/"
    std::atomic<int> fault{0};
};

Layer& layer() {
    static Layer* made = new Layer;
    return *made;
}

thread_local int t_errno = 0;

// A file of the layer: ours first, the real one's memory after it.
struct File {
    sqlite3_file base;
    sqlite3_file* real;
    bool inFolder;
    bool database;  // a database or its write-ahead log, not a journal
    char shmPath[512];
};

sqlite3_file* realOf(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

StoreFaults::Fault faultFor(sqlite3_file* f) {
    const File* file = reinterpret_cast<File*>(f);
    return file->inFolder ? StoreFaults::Fault(layer().fault.load()) : StoreFaults::Fault::None;
}

// SQLite asks the layer for the system's error of an I/O or open failure.
int fail(int code, int error) {
    const int primary = code & 0xff;
    t_errno = primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN ? error : 0;
    errno = error;
    return code;
}

int xClose(sqlite3_file* f) { return realOf(f)->pMethods->xClose(realOf(f)); }
int xRead(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
    if (faultFor(f) == StoreFaults::Fault::ReadError && reinterpret_cast<File*>(f)->database)
        return fail(SQLITE_IOERR_READ, EIO);
    return realOf(f)->pMethods->xRead(realOf(f), buffer, amount, offset);
}
int xWrite(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
    if (faultFor(f) == StoreFaults::Fault::DiskFull) {
        sqlite3_int64 size = 0;
        if (realOf(f)->pMethods->xFileSize(realOf(f), &size) != SQLITE_OK || offset + amount > size)
            return fail(SQLITE_FULL, ENOSPC);
    }
    return realOf(f)->pMethods->xWrite(realOf(f), buffer, amount, offset);
}
int xTruncate(sqlite3_file* f, sqlite3_int64 size) { return realOf(f)->pMethods->xTruncate(realOf(f), size); }
int xSync(sqlite3_file* f, int flags) { return realOf(f)->pMethods->xSync(realOf(f), flags); }
int xFileSize(sqlite3_file* f, sqlite3_int64* size) { return realOf(f)->pMethods->xFileSize(realOf(f), size); }
int xLock(sqlite3_file* f, int level) { return realOf(f)->pMethods->xLock(realOf(f), level); }
int xUnlock(sqlite3_file* f, int level) { return realOf(f)->pMethods->xUnlock(realOf(f), level); }
int xCheckReservedLock(sqlite3_file* f, int* out) { return realOf(f)->pMethods->xCheckReservedLock(realOf(f), out); }
int xFileControl(sqlite3_file* f, int op, void* arg) { return realOf(f)->pMethods->xFileControl(realOf(f), op, arg); }
int xSectorSize(sqlite3_file* f) { return realOf(f)->pMethods->xSectorSize(realOf(f)); }
int xDeviceCharacteristics(sqlite3_file* f) { return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f)); }
int xShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    if (faultFor(f) == StoreFaults::Fault::DiskFull && extend) {
        // The index grows by writing to its file, which a full disk refuses.
        struct stat st {};
        const File* file = reinterpret_cast<File*>(f);
        if (::stat(file->shmPath, &st) != 0 || st.st_size < sqlite3_int64(region + 1) * size)
            return fail(SQLITE_IOERR_SHMSIZE, ENOSPC);
    }
    return realOf(f)->pMethods->xShmMap(realOf(f), region, size, extend, out);
}
int xShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return realOf(f)->pMethods->xShmLock(realOf(f), offset, n, flags);
}
void xShmBarrier(sqlite3_file* f) { realOf(f)->pMethods->xShmBarrier(realOf(f)); }
int xShmUnmap(sqlite3_file* f, int deleteFlag) { return realOf(f)->pMethods->xShmUnmap(realOf(f), deleteFlag); }
int xFetch(sqlite3_file*, sqlite3_int64, int, void** out) {
    // Every read goes through xRead, where the faults are.
    *out = nullptr;
    return SQLITE_OK;
}
int xUnfetch(sqlite3_file* f, sqlite3_int64 offset, void* pointer) {
    return realOf(f)->pMethods->xUnfetch(realOf(f), offset, pointer);
}

const sqlite3_io_methods kMethods = {3,
                                     xClose,
                                     xRead,
                                     xWrite,
                                     xTruncate,
                                     xSync,
                                     xFileSize,
                                     xLock,
                                     xUnlock,
                                     xCheckReservedLock,
                                     xFileControl,
                                     xSectorSize,
                                     xDeviceCharacteristics,
                                     xShmMap,
                                     xShmLock,
                                     xShmBarrier,
                                     xShmUnmap,
                                     xFetch,
                                     xUnfetch};

int vOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* outFlags) {
    Layer& l = layer();
    File* file = reinterpret_cast<File*>(f);
    file->base.pMethods = nullptr;
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    {
        std::lock_guard<std::mutex> guard(l.lock);
        file->inFolder = name && !l.folder.isEmpty() && std::strncmp(name, l.folder.constData(), l.folder.size()) == 0;
    }
    file->database = (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL)) != 0;
    file->shmPath[0] = '\0';
    if (name && (flags & SQLITE_OPEN_MAIN_DB) && std::strlen(name) + 5 < sizeof file->shmPath) {
        std::strcpy(file->shmPath, name);
        std::strcat(file->shmPath, "-shm");
    }
    const int rc = l.real->xOpen(l.real, name, file->real, flags, outFlags);
    if (rc == SQLITE_OK && file->real->pMethods) file->base.pMethods = &kMethods;
    (void)vfs;
    return rc;
}
int vDelete(sqlite3_vfs*, const char* name, int syncDir) { return layer().real->xDelete(layer().real, name, syncDir); }
int vAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
    return layer().real->xAccess(layer().real, name, flags, out);
}
int vFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
    return layer().real->xFullPathname(layer().real, name, size, out);
}
void* vDlOpen(sqlite3_vfs*, const char* name) { return layer().real->xDlOpen(layer().real, name); }
void vDlError(sqlite3_vfs*, int size, char* out) { layer().real->xDlError(layer().real, size, out); }
void (*vDlSym(sqlite3_vfs*, void* handle, const char* name))(void) {
    return layer().real->xDlSym(layer().real, handle, name);
}
void vDlClose(sqlite3_vfs*, void* handle) { layer().real->xDlClose(layer().real, handle); }
int vRandomness(sqlite3_vfs*, int size, char* out) { return layer().real->xRandomness(layer().real, size, out); }
int vSleep(sqlite3_vfs*, int microseconds) { return layer().real->xSleep(layer().real, microseconds); }
int vCurrentTime(sqlite3_vfs*, double* out) { return layer().real->xCurrentTime(layer().real, out); }
int vGetLastError(sqlite3_vfs*, int size, char* out) {
    // The error of the failure this layer made, else the system's.
    if (t_errno != 0) {
        const int error = t_errno;
        t_errno = 0;
        return error;
    }
    return layer().real->xGetLastError(layer().real, size, out);
}
int vCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return layer().real->xCurrentTimeInt64(layer().real, out); }

}  // namespace

StoreFaults::StoreFaults(const QString& folder) {
    Layer& l = layer();
    {
        std::lock_guard<std::mutex> guard(l.lock);
        l.folder = QFile::encodeName(folder);
        if (!l.folder.endsWith('/')) l.folder += '/';
    }
    l.fault = int(Fault::None);
    if (!l.real) {
        l.real = sqlite3_vfs_find(nullptr);
        l.vfs.iVersion = 2;
        l.vfs.szOsFile = int(sizeof(File)) + l.real->szOsFile;
        l.vfs.mxPathname = l.real->mxPathname;
        l.vfs.zName = "vlmtest-faults";
        l.vfs.xOpen = vOpen;
        l.vfs.xDelete = vDelete;
        l.vfs.xAccess = vAccess;
        l.vfs.xFullPathname = vFullPathname;
        l.vfs.xDlOpen = vDlOpen;
        l.vfs.xDlError = vDlError;
        l.vfs.xDlSym = vDlSym;
        l.vfs.xDlClose = vDlClose;
        l.vfs.xRandomness = vRandomness;
        l.vfs.xSleep = vSleep;
        l.vfs.xCurrentTime = vCurrentTime;
        l.vfs.xGetLastError = vGetLastError;
        l.vfs.xCurrentTimeInt64 = vCurrentTimeInt64;
    }
    sqlite3_vfs_register(&l.vfs, 1);
}

StoreFaults::~StoreFaults() {
    Layer& l = layer();
    l.fault = int(Fault::None);
    {
        std::lock_guard<std::mutex> guard(l.lock);
        l.folder.clear();
    }
    // The system's layer is the default again; ours stays registered for
    // the connections opened through it.
    sqlite3_vfs_register(l.real, 1);
}

void StoreFaults::set(Fault fault) { layer().fault = int(fault); }

namespace {

constexpr unsigned kOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);

bool setOverrides(bool on) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    if (on)
        data[0].effective |= data[0].permitted & kOverrides;
    else
        data[0].effective &= ~kOverrides;
    return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

ReadOnlyFolder::ReadOnlyFolder(const QString& folder) : m_folder(folder) {
    struct stat st {};
    const QByteArray name = QFile::encodeName(folder);
    if (::stat(name.constData(), &st) == 0) m_mode = st.st_mode & 07777;
    ::chmod(name.constData(), 0555);
    m_dropped = setOverrides(false);
}

ReadOnlyFolder::~ReadOnlyFolder() {
    if (m_dropped) setOverrides(true);
    ::chmod(QFile::encodeName(m_folder).constData(), m_mode ? m_mode : 0700);
}

bool ReadOnlyFolder::holds() const {
    const QByteArray probe = QFile::encodeName(m_folder + QStringLiteral("/.probe-read-only"));
    const int fd = ::open(probe.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EACCES || errno == EROFS;
    ::close(fd);
    ::unlink(probe.constData());
    return false;
}

StoreLock::StoreLock(const QString& path) {
    sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr);
    m_locked =
        sqlite3_exec(m_db, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; SELECT count(*) FROM sqlite_master;",
                     nullptr, nullptr, nullptr) == SQLITE_OK;
}

StoreLock::~StoreLock() {
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(m_db);
}

}  // namespace vlmtest
