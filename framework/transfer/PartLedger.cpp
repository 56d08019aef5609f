#include "PartLedger.h"

#include <ResultCode.h>

#include <LoadString.h>
#include <ManageDebugLog.h>
#include <PathUtilities.h>
#include <StoreTroubles.h>
#include <StringFormat.h>

#include <XdgPaths.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRandomGenerator>
#include <QUrl>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Every read and write of a record is made under a lock, never held across
// anything but that: a local record under the lock of its stripe (records
// of different partial files are read and written at once, by the
// downloads that run at once), every server record under one lock (a
// look-up by id reads them all).
constexpr size_t kStripes = 32;
std::mutex g_localLocks[kStripes];
std::mutex g_serverLock;
// Under the stripe's lock, never the other way round.
std::mutex g_writingLock;
std::once_flag g_leftoversOnce;
// What identifies a local file: the same device and inode, and the same
// birth time where the file system keeps one (an inode number is given
// again to the next file made once one is removed).
struct Identity {
    quint64 dev = 0;
    quint64 ino = 0;
    qint64 bornNs = 0;  // 0: not kept
    qint64 size = 0;
    qint64 modifiedNs = 0;
    bool regular = false;

    // The same file, whatever has been written into it since.
    bool sameFileAs(const Identity& other) const {
        return regular && other.regular && dev == other.dev && ino == other.ino &&
               (bornNs == 0 || other.bornNs == 0 || bornNs == other.bornNs);
    }
};

// A local partial file a run of this process writes into now: the mark of
// the run and the file it made or reopened, as its record has them.
struct Writing {
    quint64 run = 0;
    Identity file;
};
// The local partial files runs of this process write into now (under
// g_writingLock).
std::map<QString, Writing> g_writing;

const QByteArray kHeader = QByteArrayLiteral("velmora part record 1");
const QByteArray kEnd = QByteArrayLiteral("end");

void log(const QString& text) { ManageDebugLog::shareManageDebugLog().AddLog(text); }

QString title() { return LoadString::GetValueByKey(QStringLiteral("storePartRecords"), QString()); }

qint64 nanoseconds(const struct statx_timestamp& t) { return qint64(t.tv_sec) * 1000000000 + qint64(t.tv_nsec); }

Identity identityOf(const struct statx& st) {
    Identity id;
    id.dev = makedev(st.stx_dev_major, st.stx_dev_minor);
    id.ino = st.stx_ino;
    id.bornNs = (st.stx_mask & STATX_BTIME) ? nanoseconds(st.stx_btime) : 0;
    id.size = qint64(st.stx_size);
    id.modifiedNs = nanoseconds(st.stx_mtime);
    id.regular = S_ISREG(st.stx_mode);
    return id;
}

// The file at the path itself (a link is a file of its own, never its
// target); nullopt when nothing is there (or it cannot be looked at).
std::optional<Identity> identityAt(const QString& path) {
    struct statx st {};
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
                &st) != 0)
        return std::nullopt;
    return identityOf(st);
}

std::optional<Identity> identityOfFd(int fd) {
    struct statx st {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) return std::nullopt;
    return identityOf(st);
}

enum class State { Making, Live, Settled };

struct Record {
    bool server = false;
    QString path;     // the partial file
    QString svrFile;  // a download's server file
    QString locFile;  // the local file of the transfer
    State state = State::Making;
    // A local file's.
    quint64 dev = 0;
    quint64 ino = 0;
    qint64 bornNs = 0;
    qint64 size = -1;
    qint64 modifiedNs = 0;
    // A server file's id; 0 until the service gave it.
    quint64 id = 0;
    // The run that writes into the local file now (made or opened it
    // last): only that run settles the record. A stopped run may still be
    // ending while its row runs again into the same name.
    quint64 run = 0;

    bool sameFile(const Identity& now) const {
        if (state == State::Making || !Identity{dev, ino, bornNs, size, modifiedNs, true}.sameFileAs(now)) return false;
        // Settled: the file as the program's last write left it.
        return state != State::Settled || (now.size == size && now.modifiedNs == modifiedNs);
    }
    void take(const Identity& now) {
        dev = now.dev;
        ino = now.ino;
        bornNs = now.bornNs;
        size = now.size;
        modifiedNs = now.modifiedNs;
    }
};

QByteArray text(const QString& value) { return QUrl::toPercentEncoding(value); }
QString untext(const QByteArray& value) { return QUrl::fromPercentEncoding(value); }

const char* stateName(State s) {
    switch (s) {
        case State::Making:
            return "making";
        case State::Live:
            return "live";
        default:
            return "settled";
    }
}

QByteArray serialise(const Record& r) {
    QByteArray out = kHeader + '\n';
    const auto line = [&out](const char* key, const QByteArray& value) {
        out += key;
        out += ' ';
        out += value;
        out += '\n';
    };
    line("side", r.server ? "server" : "local");
    line("path", text(r.path));
    line("server", text(r.svrFile));
    line("local", text(r.locFile));
    line("state", stateName(r.state));
    line("dev", QByteArray::number(r.dev));
    line("ino", QByteArray::number(r.ino));
    line("born", QByteArray::number(r.bornNs));
    line("size", QByteArray::number(r.size));
    line("modified", QByteArray::number(r.modifiedNs));
    line("id", QByteArray::number(r.id));
    line("run", QByteArray::number(r.run));
    out += kEnd + '\n';
    return out;
}

// nullopt for bytes that are no whole record.
std::optional<Record> parse(const QByteArray& bytes) {
    QList<QByteArray> lines = bytes.split('\n');
    if (lines.size() < 3 || lines.first() != kHeader || !lines.last().isEmpty() || lines[lines.size() - 2] != kEnd)
        return std::nullopt;
    Record r;
    int seen = 0;
    bool ok = true;
    for (qsizetype i = 1; i + 2 < lines.size() && ok; ++i) {
        const QByteArray& l = lines[i];
        const qsizetype space = l.indexOf(' ');
        if (space <= 0) return std::nullopt;
        const QByteArray key = l.left(space);
        const QByteArray value = l.mid(space + 1);
        ++seen;
        if (key == "side") {
            if (value != "server" && value != "local") return std::nullopt;
            r.server = value == "server";
        } else if (key == "path") {
            r.path = untext(value);
        } else if (key == "server") {
            r.svrFile = untext(value);
        } else if (key == "local") {
            r.locFile = untext(value);
        } else if (key == "state") {
            if (value == "making")
                r.state = State::Making;
            else if (value == "live")
                r.state = State::Live;
            else if (value == "settled")
                r.state = State::Settled;
            else
                return std::nullopt;
        } else if (key == "dev") {
            r.dev = value.toULongLong(&ok);
        } else if (key == "ino") {
            r.ino = value.toULongLong(&ok);
        } else if (key == "born") {
            r.bornNs = value.toLongLong(&ok);
        } else if (key == "size") {
            r.size = value.toLongLong(&ok);
        } else if (key == "modified") {
            r.modifiedNs = value.toLongLong(&ok);
        } else if (key == "id") {
            r.id = value.toULongLong(&ok);
        } else if (key == "run") {
            r.run = value.toULongLong(&ok);
        } else {
            return std::nullopt;
        }
    }
    if (!ok || seen != 12 || r.path.isEmpty()) return std::nullopt;
    return r;
}

QString folderPath() {
    return QDir(vlm::xdg::applicationSupport())
        .filePath(LoadString::GetValueByKey(QStringLiteral("CacheRootFolderName"), QStringLiteral("Velmora")) +
                  QStringLiteral("/PartRecords"));
}

// A server path as the service compares it: without regard to case, either
// separator.
QString serverKey(const QString& svrPart) {
    QString key = svrPart.toLower();
    key.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return key;
}

QString recordFile(const QString& folder, bool server, const QString& path) {
    const QByteArray digest =
        QCryptographicHash::hash((server ? serverKey(path) : path).toUtf8(), QCryptographicHash::Sha256).toHex();
    return folder + QLatin1String(server ? "/S" : "/L") + QString::fromLatin1(digest.left(40));
}

std::mutex& localLock(const QString& part) { return g_localLocks[qHash(part) % kStripes]; }

// What the temporary files of a killed writer left: a name "<record>.tmp-<pid>-<n>".
void removeLeftovers(const QString& folder) {
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        const qsizetype at = name.indexOf(".tmp-");
        if (at < 0) continue;
        const QByteArray rest = name.mid(at + 5);
        bool ok = false;
        const pid_t pid = pid_t(rest.left(rest.indexOf('-')).toLong(&ok));
        // Another running process's write is under way.
        if (ok && (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH)) continue;
        ::unlinkat(::dirfd(dir), name.constData(), 0);
    }
    ::closedir(dir);
}

// Makes the folder where it is missing: 0, or the error number.
int makeFolder(const QString& folder) {
    errno = 0;
    if (!vlm::xdg::makePath(folder, 0700)) return errno ? errno : EACCES;
    return 0;
}

void tellWriteTrouble(int error) {
    log(QStringLiteral("PartLedger: a record cannot be written: %1").arg(QString::fromLocal8Bit(strerror(error))));
    StoreTroubles::tellErrno(folderPath(), title(), error, false);
}

// Writes all of `bytes` to `fd`: 0, or the error number.
int writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : ENOSPC;
        done += n;
    }
    return 0;
}

// The answer of writeNewRecord when a record is there already, or the file
// system cannot make a file without a name: the record is written the other
// way.
constexpr int kWriteOtherWay = -1;

// Writes a record no file holds yet: made without a name, written whole,
// then named in one step (cheaper than a named file renamed into place).
// 0, kWriteOtherWay, or the error number (nothing there then).
int writeNewRecord(const QString& folder, const QString& file, const QByteArray& bytes) {
    const QByteArray folderName = QFile::encodeName(folder);
    int fd = ::open(folderName.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ENOENT) {
        // The first record, or the folder went: made, then once more.
        if (const int error = makeFolder(folder); error != 0) return error;
        fd = ::open(folderName.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    }
    if (fd < 0) return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ? kWriteOtherWay : errno;
    int error = writeAll(fd, bytes);
    if (error == 0) {
        const QByteArray procPath = "/proc/self/fd/" + QByteArray::number(fd);
        if (::linkat(AT_FDCWD, procPath.constData(), AT_FDCWD, QFile::encodeName(file).constData(),
                     AT_SYMLINK_FOLLOW) != 0)
            // A record there (replaced by a rename), or no /proc to name
            // the file by.
            error = errno == EEXIST || errno == ENOENT || errno == EPERM || errno == EXDEV ? kWriteOtherWay : errno;
    }
    ::close(fd);
    return error;
}

// Writes the record, whole or not at all: a record that no file holds yet
// (`fresh`: the usual case of a partial file about to be made) is named
// once written; any other is written beside its file and renamed into
// place. 0, or the error number (nothing changed then).
int writeRecord(const QString& folder, const Record& r, bool fresh = false) {
    static std::atomic<quint64> counter{0};
    std::call_once(g_leftoversOnce, [&] { removeLeftovers(folder); });
    const QString file = recordFile(folder, r.server, r.path);
    const QByteArray bytes = serialise(r);
    if (fresh) {
        const int written = writeNewRecord(folder, file, bytes);
        if (written == 0) StoreTroubles::forget(folder, true);
        if (written != kWriteOtherWay) return written;
    }
    const QByteArray temp = QFile::encodeName(file) + ".tmp-" + QByteArray::number(::getpid()) + '-' +
                            QByteArray::number(counter.fetch_add(1));
    int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ENOENT) {
        // The first record, or the folder went: made, then once more.
        if (const int error = makeFolder(folder); error != 0) return error;
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    if (fd < 0) return errno;
    int error = writeAll(fd, bytes);
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temp.constData(), QFile::encodeName(file).constData()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temp.constData());
        return error;
    }
    StoreTroubles::forget(folder, true);
    return 0;
}

void removeRecord(const QString& folder, bool server, const QString& path) {
    ::unlink(QFile::encodeName(recordFile(folder, server, path)).constData());
}

enum class Read { Found, Missing, Damaged, Unreadable };

// A damaged record is set aside and told once: what it claimed is then
// nobody's record.
void setAside(const QString& file) {
    const QString kept = PathUtilities::KeepDamagedFileAside(file, QStringLiteral("PartLedger"));
    if (StoreTroubles::markTold(folderPath(), StoreTroubles::Trouble::Damaged, true))
        StoreTroubles::tellUser(
            stringWithFormat(LoadString::GetValueByKey(QStringLiteral("msgPartRecordsDamaged"), QString()),
                             {kept.isNull() ? file : kept}));
}

Read readRecordFile(const QString& file, Record* out) {
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return Read::Missing;
        StoreTroubles::tellErrno(folderPath(), title(), errno, true);
        return Read::Unreadable;
    }
    QByteArray bytes;
    char buffer[4096];
    int error = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        bytes.append(buffer, n);
        if (bytes.size() > (1 << 20)) break;  // no record is that long
    }
    ::close(fd);
    if (error != 0) {
        StoreTroubles::tellErrno(folderPath(), title(), error, true);
        return Read::Unreadable;
    }
    const std::optional<Record> r = parse(bytes);
    if (!r) {
        setAside(file);
        return Read::Damaged;
    }
    *out = *r;
    return Read::Found;
}

Read readRecord(const QString& folder, bool server, const QString& path, Record* out) {
    const Read read = readRecordFile(recordFile(folder, server, path), out);
    // A record stored under another path's name claims nothing here.
    if (read == Read::Found && out->server != server) return Read::Missing;
    if (read == Read::Found && (server ? serverKey(out->path) != serverKey(path) : out->path != path))
        return Read::Missing;
    return read;
}

// Every server record, for a look-up by id; false when the folder cannot be
// read now.
bool serverRecords(const QString& folder, QList<Record>* out) {
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) {
        if (errno == ENOENT) return true;
        StoreTroubles::tellErrno(folder, title(), errno, true);
        return false;
    }
    QStringList names;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name.startsWith('S') && name.size() == 41) names << QString::fromLatin1(name);
    }
    ::closedir(dir);
    bool readable = true;
    for (const QString& name : names) {
        Record r;
        const Read read = readRecordFile(folder + QLatin1Char('/') + name, &r);
        if (read == Read::Unreadable) readable = false;
        if (read == Read::Found && r.server) out->append(r);
    }
    return readable;
}

// The file a run of this process writes into at `part` now, if any.
std::optional<Identity> writingFile(const QString& part) {
    std::lock_guard<std::mutex> lock(g_writingLock);
    const auto found = g_writing.find(part);
    if (found == g_writing.end()) return std::nullopt;
    return found->second.file;
}

void forgetWriting(const QString& part) {
    std::lock_guard<std::mutex> lock(g_writingLock);
    g_writing.erase(part);
}

// A run's mark in its record: never 0 (no run).
quint64 newRun() {
    quint64 run = 0;
    while (run == 0) run = QRandomGenerator::global()->generate64();
    return run;
}

}  // namespace

QString PartLedger::Folder() { return folderPath(); }

quint64 PartLedger::MakeLocalPart(const QString& part, const QString& svrFile, const QString& locFile, quint64* run) {
    const QByteArray name = QFile::encodeName(part);
    const QByteArray partFolder = QFile::encodeName(QFileInfo(part).absolutePath());
    const QString folder = folderPath();
    Record r;
    r.path = part;
    r.svrFile = svrFile;
    r.locFile = locFile;
    r.run = newRun();
    if (run) *run = r.run;
    std::lock_guard<std::mutex> lock(localLock(part));
    // Made without a name first: its identity is in the record before any
    // file of that name exists, so that a run ended at any step leaves
    // either no file or one its record claims.
    const int fd = ::open(partFolder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) {
        const std::optional<Identity> id = identityOfFd(fd);
        if (!id) {
            ::close(fd);
            return KespFileError;
        }
        r.state = State::Live;
        r.take(*id);
        if (const int error = writeRecord(folder, r, true); error != 0) {
            ::close(fd);
            tellWriteTrouble(error);
            return KespPartRecordNotStored;
        }
        const QByteArray procPath = "/proc/self/fd/" + QByteArray::number(fd);
        const int linked = ::linkat(AT_FDCWD, procPath.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW);
        const int linkError = errno;
        ::close(fd);
        if (linked == 0) {
            if (run) {
                std::lock_guard<std::mutex> writing(g_writingLock);
                g_writing[part] = {r.run, *id};
            }
            return KespNoError;
        }
        removeRecord(folder, false, part);
        if (linkError == EEXIST) return KespPartFileInTheWay;
        if (linkError != ENOENT && linkError != EPERM && linkError != EXDEV) return KespFileError;
        // No /proc to name the file by: made by name below.
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return KespFileError;
    }
    // A file system that cannot make a file without a name: the record says
    // the file is being made (it claims nothing yet), then holds its
    // identity.
    r.state = State::Making;
    if (const int error = writeRecord(folder, r, true); error != 0) {
        tellWriteTrouble(error);
        return KespPartRecordNotStored;
    }
    const int made = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (made < 0) {
        const int error = errno;
        removeRecord(folder, false, part);
        return error == EEXIST ? quint64(KespPartFileInTheWay) : quint64(KespFileError);
    }
    const std::optional<Identity> id = identityOfFd(made);
    ::close(made);
    r.state = State::Live;
    if (id) r.take(*id);
    if (const int error = id ? writeRecord(folder, r) : EIO; error != 0) {
        // Made by this call just now: it goes again, with its record.
        ::unlink(name.constData());
        removeRecord(folder, false, part);
        tellWriteTrouble(error);
        return KespPartRecordNotStored;
    }
    if (run) {
        std::lock_guard<std::mutex> writing(g_writingLock);
        g_writing[part] = {r.run, *id};
    }
    return KespNoError;
}

quint64 PartLedger::AdoptLocalPart(const QString& part, const QString& svrFile, const QString& locFile) {
    const QString folder = folderPath();
    std::lock_guard<std::mutex> lock(localLock(part));
    const std::optional<Identity> id = identityAt(part);
    if (!id || !id->regular) return KespFileError;
    Record r;
    r.path = part;
    r.svrFile = svrFile;
    r.locFile = locFile;
    r.state = State::Settled;
    r.take(*id);
    if (const int error = writeRecord(folder, r); error != 0) {
        tellWriteTrouble(error);
        return KespPartRecordNotStored;
    }
    return KespNoError;
}

PartOwner PartLedger::LocalOwner(const QString& part) {
    std::lock_guard<std::mutex> lock(localLock(part));
    // A file a run of this process writes into now is known without its
    // record, which holds the same identity.
    if (const std::optional<Identity> writing = writingFile(part)) {
        const std::optional<Identity> now = identityAt(part);
        if (now && now->sameFileAs(*writing)) return PartOwner::Own;
    }
    Record r;
    const Read read = readRecord(folderPath(), false, part, &r);
    if (read == Read::Unreadable) return PartOwner::Unknown;
    if (read != Read::Found) return PartOwner::User;
    const std::optional<Identity> now = identityAt(part);
    return now && r.sameFile(*now) ? PartOwner::Own : PartOwner::User;
}

bool PartLedger::HoldsOpenFile(const QString& part, int fd) {
    std::lock_guard<std::mutex> lock(localLock(part));
    if (const std::optional<Identity> writing = writingFile(part)) {
        const std::optional<Identity> now = identityOfFd(fd);
        return now && now->sameFileAs(*writing);
    }
    Record r;
    const Read read = readRecord(folderPath(), false, part, &r);
    if (read == Read::Missing || read == Read::Damaged) return true;
    if (read == Read::Unreadable) return false;
    const std::optional<Identity> now = identityOfFd(fd);
    if (!now) return false;
    r.state = State::Live;  // whatever it has written since
    return r.sameFile(*now);
}

quint64 PartLedger::ReopenLocalPart(const QString& part, quint64* run) {
    const QString folder = folderPath();
    std::lock_guard<std::mutex> lock(localLock(part));
    Record r;
    const Read read = readRecord(folder, false, part, &r);
    if (read == Read::Unreadable) return KespPartRecordNotStored;
    const std::optional<Identity> now = identityAt(part);
    if (read != Read::Found || !now || !r.sameFile(*now)) return KespPartFileInTheWay;
    // Live, and this run's: a run stopped before that still ends leaves
    // the record as it is.
    r.state = State::Live;
    r.run = newRun();
    if (const int error = writeRecord(folder, r); error != 0) {
        tellWriteTrouble(error);
        return KespPartRecordNotStored;
    }
    if (run) {
        *run = r.run;
        std::lock_guard<std::mutex> writing(g_writingLock);
        g_writing[part] = {r.run, *now};
    }
    return KespNoError;
}

void PartLedger::SettleLocalPart(const QString& part, quint64 run) {
    const QString folder = folderPath();
    std::lock_guard<std::mutex> lock(localLock(part));
    {
        std::lock_guard<std::mutex> writing(g_writingLock);
        if (const auto found = g_writing.find(part); found != g_writing.end() && found->second.run == run)
            g_writing.erase(found);
    }
    Record r;
    if (run == 0 || readRecord(folder, false, part, &r) != Read::Found) return;
    // Another run writes into the name now (the row ran again before this
    // run ended): its record is that run's to settle.
    if (r.run != run) return;
    const std::optional<Identity> now = identityAt(part);
    if (!now || !r.sameFile(*now)) {
        // Its file is gone: another at the name is not the program's.
        if (r.state != State::Making) removeRecord(folder, false, part);
        return;
    }
    if (r.state == State::Settled) return;
    r.state = State::Settled;
    r.take(*now);
    if (const int error = writeRecord(folder, r); error != 0) tellWriteTrouble(error);
}

void PartLedger::DropLocalPart(const QString& part) {
    const QString folder = folderPath();
    std::lock_guard<std::mutex> lock(localLock(part));
    forgetWriting(part);
    removeRecord(folder, false, part);
}

bool PartLedger::WritingNow(const QString& part) { return writingFile(part).has_value(); }

bool PartLedger::RemoveOwnLocalPart(const QString& part) {
    const QString folder = folderPath();
    std::lock_guard<std::mutex> lock(localLock(part));
    forgetWriting(part);
    Record r;
    const Read read = readRecord(folder, false, part, &r);
    if (read != Read::Found) return read != Read::Unreadable;
    const std::optional<Identity> now = identityAt(part);
    if (now && r.sameFile(*now)) {
        if (::unlink(QFile::encodeName(part).constData()) != 0 && errno != ENOENT) {
            log(QStringLiteral("PartLedger: %1 cannot be removed: %2")
                    .arg(part, QString::fromLocal8Bit(strerror(errno))));
            return false;
        }
    }
    if (r.state != State::Making) removeRecord(folder, false, part);
    return true;
}

quint64 PartLedger::NoteServerPart(const QString& svrPart, const QString& locFile) {
    const QString folder = folderPath();
    std::lock_guard<std::mutex> lock(g_serverLock);
    Record r;
    r.server = true;
    r.path = svrPart;
    r.locFile = locFile;
    r.state = State::Live;
    if (const int error = writeRecord(folder, r, true); error != 0) {
        tellWriteTrouble(error);
        return KespPartRecordNotStored;
    }
    return KespNoError;
}

void PartLedger::SetServerPartId(const QString& svrPart, quint64 id) {
    if (id == 0) return;
    const QString folder = folderPath();
    std::lock_guard<std::mutex> lock(g_serverLock);
    Record r;
    if (readRecord(folder, true, svrPart, &r) != Read::Found || r.id == id) return;
    r.id = id;
    if (const int error = writeRecord(folder, r); error != 0) tellWriteTrouble(error);
}

PartOwner PartLedger::ServerOwner(const QString& svrPart, quint64 idNow) {
    const QString folder = folderPath();
    std::lock_guard<std::mutex> lock(g_serverLock);
    Record r;
    const Read read = readRecord(folder, true, svrPart, &r);
    if (read == Read::Unreadable) return PartOwner::Unknown;
    if (read == Read::Found && (r.id == 0 || idNow == 0 || r.id == idNow)) {
        if (r.id == 0 && idNow != 0) {
            r.id = idNow;
            writeRecord(folder, r);
        }
        return PartOwner::Own;
    }
    if (idNow == 0) return PartOwner::User;
    // A folder above it renamed: the record of its id, under its old path,
    // takes the path it is met at.
    QList<Record> all;
    const bool readable = serverRecords(folder, &all);
    for (Record& other : all) {
        if (other.id != idNow) continue;
        const QString old = other.path;
        other.path = svrPart;
        if (writeRecord(folder, other) == 0) removeRecord(folder, true, old);
        log(QStringLiteral("PartLedger: the partial file %1 is now at %2").arg(old, svrPart));
        return PartOwner::Own;
    }
    return readable ? PartOwner::User : PartOwner::Unknown;
}

void PartLedger::DropServerPart(const QString& svrPart) {
    const QString folder = folderPath();
    std::lock_guard<std::mutex> lock(g_serverLock);
    removeRecord(folder, true, svrPart);
}
