/*
 * Makes SQLite stores and files fail on demand. StoreFaults puts a VFS over SQLite's default one:
 * files below its folder are marked when opened, their methods consult the current fault, and
 * other calls pass to the real layer; page reads are also caught in the unix VFS's system call
 * table. The remaining classes hold a condition for their lifetime: dropped capabilities,
 * read-only modes, a file size limit or a locked database. The layer and the size limit act on the
 * whole process, while capabilities belong to the calling thread.
 */
#include "StoreFaults.h"

#include <QByteArray>
#include <QFile>

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/resource.h>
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
    // Guards folder alone; fault is atomic because it is read on each file call, from whichever
    // thread uses the connection.
    std::mutex lock;
    QByteArray folder;  // with a trailing "/"
    std::atomic<int> fault{0};
};

Layer& layer() {
    // Never freed, so a connection that is still open at the process's end finds its VFS intact.
    static Layer* made = new Layer;
    return *made;
}

// Carries the error from fail() to vGetLastError, which SQLite calls on the same thread.
thread_local int t_errno = 0;

// A file of the layer: ours first, the real one's memory after it.
struct File {
    // Must stay the first member: SQLite's sqlite3_file pointer is cast to File and back.
    sqlite3_file base;
    sqlite3_file* real;
    // Settled when the file is opened; the fault itself is looked up anew at each call.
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
    // Extended codes keep the primary one in their low byte: SQLITE_IOERR_READ is 266, and 266 &
    // 0xff is 10, SQLITE_IOERR. For SQLITE_FULL the saved error is cleared.
    const int primary = code & 0xff;
    t_errno = primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN ? error : 0;
    errno = error;
    return code;
}

// The system's reads as SQLite's unix layer makes them, through its table
// of system calls (what it holds for "pread" and "pread64").
using Pread = ssize_t (*)(int, void*, size_t, off_t);
// Reads below this offset still succeed. With pages of 4096 bytes the first page, which holds the
// database header, can be read and the second, at offset 4096, fails.
constexpr off_t kFirstPage = 4096;
std::atomic<Pread> realPread{nullptr};
std::atomic<Pread> realPread64{nullptr};

// A pread gets only a descriptor, so its path is looked up through /proc. The folder's trailing
// "/" keeps "/tmp/a" from matching "/tmp/ab/x".
bool belowFolder(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    // readlink adds no terminator, so one byte is kept free for it.
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = '\0';
    Layer& l = layer();
    std::lock_guard<std::mutex> guard(l.lock);
    return !l.folder.isEmpty() && std::strncmp(target, l.folder.constData(), size_t(l.folder.size())) == 0;
}

ssize_t faultyPread(Pread real, int fd, void* buffer, size_t amount, off_t offset) {
    // The cheap checks come first; belowFolder costs a system call and a lock.
    if (layer().fault.load() == int(StoreFaults::Fault::PageReadError) && offset >= kFirstPage && belowFolder(fd)) {
        errno = EIO;
        return -1;
    }
    return real(fd, buffer, amount, offset);
}
// SQLite's table passes no context, so each entry needs a function of its own that knows which
// real call to go on to.
ssize_t faultyPreadCall(int fd, void* buffer, size_t amount, off_t offset) {
    return faultyPread(realPread.load(), fd, buffer, amount, offset);
}
ssize_t faultyPread64Call(int fd, void* buffer, size_t amount, off_t offset) {
    return faultyPread(realPread64.load(), fd, buffer, amount, offset);
}

// Put in SQLite's table once, for the life of the process (a connection
// may be reading on another thread whenever a later test starts).
void interposeReads(sqlite3_vfs* unix) {
    // These entries are optional in a VFS; without them reads are left as they are.
    if (!unix->xGetSystemCall || !unix->xSetSystemCall) return;
    const struct {
        const char* name;
        std::atomic<Pread>* real;
        Pread faulty;
    } calls[] = {{"pread", &realPread, faultyPreadCall}, {"pread64", &realPread64, faultyPread64Call}};
    for (const auto& call : calls) {
        const auto real = reinterpret_cast<Pread>(unix->xGetSystemCall(unix, call.name));
        if (!real) continue;
        // Stored before the table is changed, as another thread may read through the new entry at
        // once and would find a null pointer.
        call.real->store(real);
        unix->xSetSystemCall(unix, call.name, reinterpret_cast<sqlite3_syscall_ptr>(call.faulty));
    }
}

int xClose(sqlite3_file* f) { return realOf(f)->pMethods->xClose(realOf(f)); }
int xRead(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
    // Only databases and write-ahead logs fail; a rollback journal stays readable.
    if (faultFor(f) == StoreFaults::Fault::ReadError && reinterpret_cast<File*>(f)->database)
        return fail(SQLITE_IOERR_READ, EIO);
    return realOf(f)->pMethods->xRead(realOf(f), buffer, amount, offset);
}
// A full disk still lets existing bytes be overwritten. In a file of 8192 bytes, 4096 bytes at
// offset 4096 end at 8192 and pass; at offset 8192 they would end at 12288 and get SQLITE_FULL. If
// the size can't be read, the write is refused as well.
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
// Region 1 of 32768 bytes needs a file of 65536 bytes; when the "-shm" file is shorter or can't be
// found, growing it is refused. Regions already there are still mapped.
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
// A null pointer with SQLITE_OK tells SQLite that no mapped page is to be had, and it falls back
// to an ordinary read.
int xFetch(sqlite3_file*, sqlite3_int64, int, void** out) {
    // Every read goes through xRead, where the faults are.
    *out = nullptr;
    return SQLITE_OK;
}
int xUnfetch(sqlite3_file* f, sqlite3_int64 offset, void* pointer) {
    return realOf(f)->pMethods->xUnfetch(realOf(f), offset, pointer);
}

// Version 3 declares the shared memory and fetch entries present. The order is that of
// sqlite3_io_methods.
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
    // While this is null SQLite doesn't call xClose, which is what a failed open needs.
    file->base.pMethods = nullptr;
    // The real layer's file lies right behind ours, in the room that szOsFile asks SQLite to
    // allocate.
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    {
        std::lock_guard<std::mutex> guard(l.lock);
        // Temporary files may come without a name and count as outside the folder.
        file->inFolder = name && !l.folder.isEmpty() && std::strncmp(name, l.folder.constData(), l.folder.size()) == 0;
    }
    file->database = (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL)) != 0;
    file->shmPath[0] = '\0';
    // The 5 covers "-shm" and the terminator, so names of up to 506 bytes fit. For a longer name
    // the path stays empty, and the stat in xShmMap then fails.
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
        // Handed out once, so a later failure of the system isn't reported with this error.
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
        // Names are compared as bytes, so the folder must be spelled the way SQLite's full path
        // names spell it.
        l.folder = QFile::encodeName(folder);
        if (!l.folder.endsWith('/')) l.folder += '/';
    }
    l.fault = int(Fault::None);
    // Filled in only once. Looking up the default again while this layer holds that place would
    // make it wrap itself.
    if (!l.real) {
        l.real = sqlite3_vfs_find(nullptr);
        l.vfs.iVersion = 2;
        // SQLite allocates this much for each file: our File, then the real layer's own structure.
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
        interposeReads(l.real);
    }
    // Connections opened from now on without naming a VFS go through the layer; those already open
    // keep the one they have.
    sqlite3_vfs_register(&l.vfs, 1);
}

StoreFaults::~StoreFaults() {
    Layer& l = layer();
    // Connections that outlive this object work normally from here on.
    l.fault = int(Fault::None);
    {
        std::lock_guard<std::mutex> guard(l.lock);
        l.folder.clear();
    }
    // The system's layer is the default again; ours stays registered for
    // the connections opened through it.
    sqlite3_vfs_register(l.real, 1);
}

// Takes effect at the next call on files already open, too.
void StoreFaults::set(Fault fault) { layer().fault = int(fault); }

namespace {

// With these capabilities, as root usually has them, the kernel passes over permission bits and
// ownership, and read-only modes would stop nothing.
constexpr unsigned kOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);

bool setOverrides(bool on) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the interface takes two blocks of 32 bits; the three capabilities used here are
    // all in the first.
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    // Only the effective set changes. The permitted set keeps the capabilities, so they can be
    // raised again, and a process that never had them gains none.
    if (on)
        data[0].effective |= data[0].permitted & kOverrides;
    else
        data[0].effective &= ~kOverrides;
    return ::syscall(SYS_capset, &header, data) == 0;
}

// The holds of the calling thread: the capabilities come back with the last.
thread_local int t_holds = 0;

bool hold() {
    // Only the first hold of a thread drops the capabilities; nested ones just count. If dropping
    // fails, the count stays as it was and no release may follow.
    if (t_holds > 0 || setOverrides(false)) {
        ++t_holds;
        return true;
    }
    return false;
}

void release() {
    // From two holds the first release leaves 1 and changes nothing; the second reaches 0 and
    // restores. It must run on the thread that took the hold, since the count is that thread's.
    if (--t_holds == 0) setOverrides(true);
}

}  // namespace

PermissionsHold::PermissionsHold() : m_held(hold()) {}

PermissionsHold::~PermissionsHold() {
    if (m_held) release();
}

ReadOnlyFolder::ReadOnlyFolder(const QString& folder) : m_folder(folder) {
    struct stat st {};
    const QByteArray name = QFile::encodeName(folder);
    // The mask strips the file type: 040755 becomes 0755.
    if (::stat(name.constData(), &st) == 0) m_mode = st.st_mode & 07777;
    ::chmod(name.constData(), 0555);
    // Comes after the chmod, which may need CAP_FOWNER if the folder belongs to another user.
    m_dropped = hold();
}

ReadOnlyFolder::~ReadOnlyFolder() {
    // The capabilities return first, for the chmod that follows. A mode of 0, as when stat failed,
    // is replaced by 0700.
    if (m_dropped) release();
    ::chmod(QFile::encodeName(m_folder).constData(), m_mode ? m_mode : 0700);
}

// Tells whether the mode really binds by trying to create a file. O_EXCL keeps an existing file of
// that name from being opened and then removed; such a clash gives false, like any error other
// than EACCES or EROFS.
bool ReadOnlyFolder::holds() const {
    const QByteArray probe = QFile::encodeName(m_folder + QStringLiteral("/.probe-read-only"));
    const int fd = ::open(probe.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EACCES || errno == EROFS;
    ::close(fd);
    ::unlink(probe.constData());
    return false;
}

ReadOnlyFile::ReadOnlyFile(const QString& path) : m_path(path) {
    struct stat st {};
    const QByteArray name = QFile::encodeName(path);
    // The mode binds later opens only; a descriptor already open for writing keeps working.
    if (::stat(name.constData(), &st) == 0) m_mode = st.st_mode & 07777;
    ::chmod(name.constData(), 0400);
    m_dropped = hold();
}

ReadOnlyFile::~ReadOnlyFile() {
    if (m_dropped) release();
    ::chmod(QFile::encodeName(m_path).constData(), m_mode ? m_mode : 0600);
}

bool ReadOnlyFile::holds() const {
    // Opened without O_TRUNC or O_CREAT, so the probe changes nothing in the file.
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return errno == EACCES || errno == EROFS;
    ::close(fd);
    return false;
}

// Limits how large a file the process may write, not the total: with room at 8192, a write
// starting at offset 8192 fails in whichever file it is.
FullDisk::FullDisk(unsigned long room) {
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    m_oldCurrent = old.rlim_cur;
    m_oldMaximum = old.rlim_max;
    // By default SIGXFSZ ends the process; ignored, it leaves the write to fail with EFBIG. It
    // must be set before the limit drops.
    m_handler = std::signal(SIGXFSZ, SIG_IGN);
    // The hard limit stays, since an unprivileged process could not raise it again.
    const rlimit small{rlim_t(room), old.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &small);
}

FullDisk::~FullDisk() {
    const rlimit old{rlim_t(m_oldCurrent), rlim_t(m_oldMaximum)};
    ::setrlimit(RLIMIT_FSIZE, &old);
    // Restored after the limit, so no write meets the small limit with the signal active.
    std::signal(SIGXFSZ, m_handler);
}

StoreLock::StoreLock(const QString& path) {
    // Without SQLITE_OPEN_CREATE a missing database isn't created, and m_locked ends up false.
    sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr);
    // BEGIN EXCLUSIVE alone still admits readers in WAL mode; the exclusive locking mode shuts
    // them out as well. sqlite3_exec stops at the first error, so m_locked is true only if all
    // three statements succeeded.
    m_locked =
        sqlite3_exec(m_db, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; SELECT count(*) FROM sqlite_master;",
                     nullptr, nullptr, nullptr) == SQLITE_OK;
}

StoreLock::~StoreLock() {
    // In exclusive locking mode the end of the transaction doesn't free the file's locks; closing
    // the connection does.
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(m_db);
}

}  // namespace vlmtest
