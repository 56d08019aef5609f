#pragma once
// Faults of the disk as SQLite meets them below one folder, for tests of
// what the stores do when their files cannot be read or written now.
//
// StoreFaults puts a file layer in front of SQLite's own (a VFS made the
// default while the object lives): connections opened meanwhile, on any
// thread, reach their files through it. It passes every call through, and
// for the files below its folder fails those the fault hits as the system
// would: a read error fails each read of a database or its write-ahead log
// (SQLITE_IOERR_READ, errno EIO); a full disk fails each write past a
// file's end and each growth of its write-ahead index (SQLITE_FULL,
// SQLITE_IOERR_SHMSIZE with errno ENOSPC), so that nothing new can be
// stored while reading goes on. A read error past the first page fails
// reads below the folder the way a disk's bad sector does, under SQLite's
// own file layer: the system call it reads with (pread) fails with EIO for
// every read past a file's first 4096 bytes, so that SQLite's layer meets
// and reports the failure itself (as it does, as damage). One at a time in
// a process.
//
// ReadOnlyFolder makes a folder read-only for the calling thread, also when
// the tests run as root: the thread sets aside its capabilities to pass
// over file permissions while the object lives (a PermissionsHold, which
// a test may also make alone, and which nest).
//
// ReadOnlyFile makes a file read-only (0400) for the calling thread, as
// ReadOnlyFolder does a folder, and gives it its mode back at the end.
//
// FullDisk is a disk that fills, for every file this process writes while
// the object lives: no file grows past `room` bytes, and a write past that
// fails with EFBIG (SIGXFSZ ignored), as a write to a full disk fails.
//
// StoreLock is another program holding a store: a connection of its own
// that takes an exclusive lock and keeps it while the object lives (a
// write-ahead log's index is then never shared), so that every other
// connection finds the file busy.
#include <QString>

#include <memory>

struct sqlite3;

namespace vlmtest {

class StoreFaults {
public:
    enum class Fault { None, ReadError, DiskFull, PageReadError };
    explicit StoreFaults(const QString& folder);
    ~StoreFaults();
    StoreFaults(const StoreFaults&) = delete;
    StoreFaults& operator=(const StoreFaults&) = delete;
    void set(Fault fault);
};

class PermissionsHold {
public:
    PermissionsHold();
    ~PermissionsHold();
    PermissionsHold(const PermissionsHold&) = delete;
    PermissionsHold& operator=(const PermissionsHold&) = delete;

private:
    bool m_held;
};

class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& folder);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    // Whether a file can no longer be made in the folder by this thread.
    bool holds() const;

private:
    QString m_folder;
    unsigned m_mode = 0;
    bool m_dropped = false;
};

class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const QString& path);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    // Whether the file can no longer be opened for writing by this thread.
    bool holds() const;

private:
    QString m_path;
    unsigned m_mode = 0;
    bool m_dropped = false;
};

class FullDisk {
public:
    explicit FullDisk(unsigned long room = 16);
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

private:
    unsigned long m_oldCurrent = 0;
    unsigned long m_oldMaximum = 0;
    void (*m_handler)(int) = nullptr;
};

class StoreLock {
public:
    explicit StoreLock(const QString& path);
    ~StoreLock();
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
    bool locked() const { return m_locked; }

private:
    sqlite3* m_db = nullptr;
    bool m_locked = false;
};

}  // namespace vlmtest
