/*
 * Serves the shell with per-user paths, file comparison, the event log, path conversion, mount
 * lookup, share addresses and glob filters. The folder getters build on one another, from
 * application support through the product folder to a folder per customer, and the per-customer
 * paths are null while no decimal customer id is known. recordEventLog words a transfer result and
 * hands it to recordEventLogInfo, which appends it under a named lock. RegexFun brings path and
 * filter into one form before matchesGlob compares them. The mount table is kept between calls and
 * guarded by a mutex.
 */
#include "shell/FMGlobalFunction.h"

#include "shell/OptionsMan.h"
#include "shell/ShellLog.h"
#include "shell/TransferResultText.h"

#include <APISettings.h>
#include <FileNameOfCharacterMapping.h>
#include <Functions.h>
#include <LoadString.h>
#include <ManageDebugLog.h>
#include <NamedLock.h>
#include <PathUtilities.h>
#include <ProcessTable.h>
#include <PropertyList.h>
#include <ResultCode.h>
#include <StoreTroubles.h>
#include <StringFormat.h>
#include <TransferApiUtil.h>
#include <Trash.h>
#include <VLMMessagebox.h>
#include <VLMSetting.h>
#include <XdgPaths.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QUrl>
#include <cmath>
#include <mutex>
#include <optional>

namespace {

// Transfer results that the event log words in its own way.
constexpr quint64 kSingleFileTooLargeForFreeUser = 71;
constexpr quint64 kSubItemLimitation = 73;
constexpr quint64 kFreeSubItemLimit = 75;
constexpr quint64 kFileLockedByOther = 98;

QByteArray native(const QString& path) { return QFile::encodeName(path); }

// lstat does not follow a symbolic link, so the callers see the link itself and not what it points
// to.
bool lstatOf(const QString& path, struct stat& st) {
    return !path.isEmpty() && ::lstat(native(path).constData(), &st) == 0;
}

bool makeFolder(const QString& path) { return !path.isEmpty() && vlm::xdg::makePath(path, 0700); }

// Names the folder without making it; perCustomerFolder and getSyncTaskEventLogFilePath do that.
QString globalDataFolder() {
    return FMGlobalFunction::getProductFolderPath() + QLatin1Char('/') +
           FMGlobalFunction::folderNameText(QStringLiteral("GlobalDataFolderName"), QStringLiteral("GlobalData"));
}

// The logged-on customer's id when it is a decimal number, else null.
QString decimalCustomerID() {
    const QString id = TransferApiUtil::shareTransferApiUtil().customerID();
    // The id becomes a folder name: digits alone cannot hold a slash or a dot. Twenty digits is
    // the length of the largest 64-bit number, 18446744073709551615.
    if (id.isEmpty() || id.size() > 20) return QString();
    for (const QChar c : id)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return QString();
    return id;
}

// Makes the folder on the way. Null stands both for no usable customer id and for a folder that
// could not be made, so callers test for empty before adding a file name.
QString perCustomerFolder(const QString& parent) {
    const QString id = decimalCustomerID();
    if (id.isEmpty()) return QString();
    const QString folder = parent + QLatin1Char('/') + id;
    return makeFolder(folder) ? folder : QString();
}

QString inUserGlobalPath(const QString& fileName) {
    const QString folder = FMGlobalFunction::getUserGlobalPath();
    // Without this test a missing folder would turn "x.db" into "/x.db" at the root of the file
    // system.
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + fileName;
}

// ---- Volumes ----

const QLatin1String kVolumeFolders[] = {QLatin1String("/media"), QLatin1String("/run/media"), QLatin1String("/mnt")};

// Guards the override path, the descriptor and the kept table below.
std::mutex g_mountInfoMutex;
// When this is set, mountPoints reads the named file afresh at each call and leaves the kept table
// alone.
QString g_mountInfoPath;
// The system's mount table as last read, and the descriptor whose poll says
// when it has changed since (the kernel marks it with POLLPRI at every mount
// and unmount): the panes ask for it at every listing and window update.
int g_mountTableFd = -1;
// No value means not read yet or out of date, which differs from a table that was read and is
// empty.
std::optional<QStringList> g_mountTable;

// A field of /proc/self/mountinfo with its octal escapes ("\040" a space).
QString unescapeMountField(const QByteArray& field) {
    // "My\040Disk" is read as follows: at the backslash the digits "040" give octal 32, a blank is
    // added and the index skips the three digits. A backslash without three octal digits after it
    // is kept as it is.
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = false;
            const int value = digits.toInt(&ok, 8);
            // Three octal digits reach 511, but one byte ends at 255.
            if (ok && digits.size() == 3 && value < 256) {
                out += char(value);
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    // Decoding waits until the bytes are complete, since a character may be spread over several of
    // them.
    return QFile::decodeName(out);
}

// Compares whole components: "/media" holds "/media/usb" but not "/media2". The root is a case of
// its own because it already ends with the slash looked for. Reading at folder.size() stays in
// range, as a path that begins with the folder and differs from it is longer.
bool holds(const QString& folder, const QString& path) {
    if (folder == QLatin1String("/")) return path.startsWith(QLatin1Char('/'));
    return path == folder || (path.startsWith(folder) && path.at(folder.size()) == QLatin1Char('/'));
}

// The deepest mount point holding the path.
QString deepestMountHolding(const QString& path) {
    // With "/" and "/media/usb" both mounted, "/media/usb/a" belongs to the longer one. The result
    // is null when no mount point holds the path.
    QString deepest;
    for (const QString& mount : FMGlobalFunction::mountPoints())
        if (holds(mount, path) && mount.size() > deepest.size()) deepest = mount;
    return deepest;
}

// The volume folder ("/media"...) strictly below which the folder lies; null when none.
QString volumeFolderAbove(const QString& folder) {
    // The extra character asks for a name after the slash: "/media" (6) does not exceed 7 and is
    // refused, "/media/usb" (10) passes.
    for (const QLatin1String& volumes : kVolumeFolders)
        if (folder.size() > volumes.size() + 1 && holds(volumes, folder)) return volumes;
    return QString();
}

}  // namespace

// ---- Per-user folders and files ----

QString FMGlobalFunction::getApplicationSupportPath() {
    const QString support = vlm::xdg::applicationSupport();
    return support.isEmpty() ? PathUtilities::GetCurrentApplicationFolder() : support;
}

// Guards names that are joined to a folder: a slash or ".." would lead out of it, and a null
// character would cut the path short in a system call.
bool FMGlobalFunction::isSingleFileName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0'));
}

// A text from the string table is used only when it can be a single folder name. The default is
// returned unchecked, so callers have to pass a proper one.
QString FMGlobalFunction::folderNameText(const QString& key, const QString& defaultName) {
    const QString text = LoadString::GetValueByKey(key, defaultName);
    return isSingleFileName(text) ? text : defaultName;
}

// The path is returned even when the folder could not be made; that failure shows at the first use
// of the folder.
QString FMGlobalFunction::getProductFolderPath() {
    const QString folder = getApplicationSupportPath() + QLatin1Char('/') +
                           folderNameText(QStringLiteral("CacheRootFolderName"), QStringLiteral("Velmora"));
    makeFolder(folder);
    return folder;
}

QString FMGlobalFunction::getUserGlobalPath() { return perCustomerFolder(globalDataFolder()); }

QString FMGlobalFunction::getCacheFolder() {
    return perCustomerFolder(getProductFolderPath() + QLatin1Char('/') +
                             folderNameText(QStringLiteral("cacheFolder"), QStringLiteral("cacheDir")));
}

// Builds the path without making the folder, unlike getProductFolderPath.
QString FMGlobalFunction::getFMAppSupportPath() {
    return getApplicationSupportPath() + QLatin1Char('/') +
           folderNameText(QStringLiteral("CompanyName"), QStringLiteral("Velmora")) + QLatin1Char('/') +
           folderNameText(QStringLiteral("productName"), QStringLiteral("Velmora FileManager"));
}

QString FMGlobalFunction::getSyncTaskListDBPath() { return inUserGlobalPath(QStringLiteral("VLMSyncTaskList.db")); }

QString FMGlobalFunction::getOpenRemoteFileCacheDBPath() {
    return inUserGlobalPath(QStringLiteral("VLMOpenRemoteFileCachePath.db"));
}

QString FMGlobalFunction::getMonitorLocalDBPath() { return inUserGlobalPath(QStringLiteral("MonitorLocalPath.db")); }

QString FMGlobalFunction::getPerformanceDBPath() { return inUserGlobalPath(QStringLiteral("PerformancePath.db")); }

QString FMGlobalFunction::getSyncTaskPathDBPath(const QString& name) {
    const QString fileName = stringWithFormat(QStringLiteral("%@.db"), {name});
    // Both names are tested because the ending can hide a bad one: "." is refused, while "..db"
    // alone would pass.
    if (!isSingleFileName(name) || !isSingleFileName(fileName)) return QString();
    return inUserGlobalPath(fileName);
}

// The log lies beside the customers' folders, not inside one, so it can be written while nobody is
// logged on.
QString FMGlobalFunction::getSyncTaskEventLogFilePath() {
    const QString folder = globalDataFolder();
    makeFolder(folder);
    return folder + QStringLiteral("/VelmoraFileManager.log");
}

// ---- File comparison ----

int FMGlobalFunction::checkFileSame(const QDateTime& svrFileModifyDate, quint64 svrFileSize,
                                    const QDateTime& localFileModifyDate, quint64 localFileSize) {
    // The result is 0 for the same file, 1 when the server's copy is newer or larger, 2 when the
    // local one is. The dates count before the sizes.
    bool ok = false;
    int span =
        VLMSetting::GetSettingValueForKey(QStringLiteral("IgnoreTimeSpan"), QStringLiteral("3")).trimmed().toInt(&ok);
    // A setting that is not a whole number falls back to three seconds.
    if (!ok) span = 3;
    // Seconds by which the server's copy is later; negative when the local one is. If either date
    // is invalid the difference counts as zero and the sizes decide.
    const double d =
        svrFileModifyDate.isValid() && localFileModifyDate.isValid()
            ? double(svrFileModifyDate.toMSecsSinceEpoch() - localFileModifyDate.toMSecsSinceEpoch()) / 1000.0
            : 0.0;
    const double distance = std::fabs(d);
    // Equal sizes pass for the same file when the times agree within the span or are one hour
    // apart within the span. With a span of 3, differences of 2 and of 3598 seconds are the same
    // file, 10 seconds is not.
    if (svrFileSize == localFileSize && distance <= span + 3600 && (distance <= span || distance >= 3600 - span))
        return 0;
    if (d < -span) return 2;
    // The fraction is dropped: 3.9 seconds counts as 3, does not exceed a span of 3 and leaves the
    // decision to the sizes. 10 seconds gives 1. A server copy one hour later also goes on to the
    // sizes.
    const qint64 whole = qint64(distance);
    if (whole > span && (whole > span + 3600 || whole < 3600 - span)) return 1;
    if (svrFileSize > localFileSize) return 1;
    if (svrFileSize < localFileSize) return 2;
    return 0;
}

// ---- Event log ----

bool FMGlobalFunction::creatSyncTaskEventLogFile(const QString& path) {
    if (path.isEmpty()) return false;
    struct stat st {};
    if (::stat(native(path).constData(), &st) == 0) {
        // A log of exactly the limit is still used. A larger one is deleted and begun anew, so the
        // older entries are lost.
        if (st.st_size <= kMaxEventLogSize) return true;
        if (::unlink(native(path).constData()) != 0) return false;
    }
    // There is no O_TRUNC: if another writer made the file since the check above, its entries are
    // kept.
    const int fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

namespace {
// What cannot be read or stored of the kept files goes to the event log too,
// from the program and from every test that links the shell.
[[maybe_unused]] const bool kStoreTroublesLogged =
    (StoreTroubles::setEventLog(&FMGlobalFunction::recordEventLogInfo), true);
}  // namespace

// The size check, a possible deletion and the append run under one lock, so that another caller
// cannot replace the log between them. A log that cannot be opened drops the entry silently.
void FMGlobalFunction::recordEventLogInfo(const QString& text) {
    vlm::NamedLocker lock(QStringLiteral("recordEventLogInfo"));
    const QString path = getSyncTaskEventLogFilePath();
    if (!creatSyncTaskEventLogFile(path)) return;
    FMLog(text, QStringLiteral("recordEventLogInfo"));
    const QByteArray line = (QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                             QString(11, QLatin1Char(' ')) + text + QStringLiteral("\n\n"))
                                .toUtf8();
    // O_APPEND puts each write at the current end of the file. O_CREAT is not needed, as the file
    // was made just above.
    const int fd = ::open(native(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return;
    qsizetype done = 0;
    // write may take fewer bytes than offered, so the loop goes on from where it stopped. An
    // interrupted call is repeated; another error leaves the rest of the entry unwritten.
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.constData() + done, size_t(line.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    ::close(fd);
}

void FMGlobalFunction::recordEventLog(quint64 code, const QString& strSvrPath, const QString& strLocalPath,
                                      bool bUpload) {
    // Success and the user's own cancelling are not worth an entry.
    if (code == KespNoError || code == KespCancelled) return;
    const APISettings& settings = APISettings::shareSettings();
    auto text = [](const char* key) { return LoadString::GetValueByKey(QString::fromLatin1(key), QStringLiteral("")); };
    QString line;
    switch (code) {
        case kSingleFileTooLargeForFreeUser:
            // The limit in MiB, as the upload's prompt gives it with the same text.
            line =
                stringWithFormat(text("MaxSingleFileforFreeUser"), {strLocalPath, settings.maxSingleFileBytes() >> 20});
            break;
        case kSubItemLimitation:
            line = stringWithFormat(text("KespSubItemLimitation"), {strSvrPath, settings.maxSubPathCount()});
            break;
        case kFreeSubItemLimit:
            line = stringWithFormat(text("KespFreeSubItemLimit"), {strSvrPath, settings.maxSubPathCount()});
            break;
        case kFileLockedByOther:
            line = stringWithFormat(text("LockFileByOther"), {strSvrPath, settings.maxSingleFileBytes()});
            break;
        default: {
            // Both paths are needed for the full sentence; when one is missing the reason stands
            // alone. An upload names the local path first, a download the server path.
            const QString codeText = TransferResultText::reasonOf(code, bUpload);
            if (strSvrPath.isEmpty() || strLocalPath.isEmpty())
                line = codeText;
            else if (bUpload)
                line = stringWithFormat(text("StrLogUploadFail"), {strLocalPath, strSvrPath, codeText});
            else
                line = stringWithFormat(text("StrLogDownloadFail"), {strSvrPath, strLocalPath, codeText});
        }
    }
    recordEventLogInfo(line);
}

void FMGlobalFunction::FMLog(const QString& text, const QString& strAction) {
    ManageDebugLog::shareManageDebugLog().AddLog(strAction + QStringLiteral(": ") + text);
}

// ---- Paths ----

QString FMGlobalFunction::convertServerPathToMacPath(const QString& path, bool bShare) {
    if (path.isEmpty()) return QStringLiteral("");
    // A share path loses one of its two leading slashes: "//owner/a" becomes "/owner/a".
    // convertMacPathToServerPath puts it back.
    return bShare ? path.mid(1) : path;
}

QString FMGlobalFunction::convertMacPathToServerPath(const QString& path, bool bShare) {
    if (path.isEmpty()) return QStringLiteral("");
    return bShare ? QLatin1Char('/') + path : path;
}

// The intercept path has to be the beginning of the path, without a closing slash; this is not
// checked. "/a/b/c" with "/a" gives "b/c", and equal paths give an empty text.
QString FMGlobalFunction::getServerSubFolder(const QString& path, const QString& interceptPath) {
    if (path.size() <= interceptPath.size()) return QStringLiteral("");
    return path.mid(interceptPath.size() + 1);
}

QString FMGlobalFunction::getMacSubFolder(const QString& path, const QString& interceptPath) {
    if (path.size() <= interceptPath.size()) return QStringLiteral("");
    // The root already ends with the slash that is otherwise skipped: "/Users" with "/" gives
    // "Users", where one more character would be lost.
    return path.mid(interceptPath == QLatin1String("/") ? interceptPath.size() : interceptPath.size() + 1);
}

// "/a/b" gives "/a" and "/a" gives "/". A name without a slash has no parent and gives an empty
// text.
QString FMGlobalFunction::getMacParentFolder(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return QStringLiteral("");
    if (slash == 0) return QStringLiteral("/");
    return path.left(slash);
}

// Removes one closing slash. The two roots "/" and "//" consist of nothing else and are kept.
QString FMGlobalFunction::removeSvrBackslash(const QString& path) {
    if (path.isEmpty()) return QStringLiteral("");
    if (path == QLatin1String("/") || path == QLatin1String("//")) return path;
    return path.endsWith(QLatin1Char('/')) ? path.left(path.size() - 1) : path;
}

QString FMGlobalFunction::svrRecycleRootPath() {
    // Asked for every row a server pane lays out.
    return LoadString::KeptText([] {
        return LoadString::GetValueByKey(QStringLiteral("recycleRootPath"), QStringLiteral("\\Recycle Bin"))
            .replace(QLatin1Char('\\'), QLatin1Char('/'));
    });
}

bool FMGlobalFunction::isSvrPathOfRecycle(const QString& path) {
    // Tree paths are written with "/": the backslash text never matched one.
    // The bin's folder itself or a path below it ("/Recycle Bin2" is not).
    const QString recycle = svrRecycleRootPath();
    // The length is compared first, so that the character after the bin's name can be read below
    // without running past the end.
    if (recycle.isEmpty() || path.size() < recycle.size() || !path.startsWith(recycle, Qt::CaseInsensitive))
        return false;
    return path.size() == recycle.size() || path[recycle.size()] == QLatin1Char('/');
}

// Judges by the text alone, without asking whether something is mounted. The added slash lets
// "/mnt" itself count and keeps "/mnt2" out.
bool FMGlobalFunction::IsVolumesPath(const QString& path) {
    if (path.isEmpty()) return false;
    const QString withSlash = path + QLatin1Char('/');
    for (const QLatin1String& volumes : kVolumeFolders)
        if (withSlash.startsWith(volumes + QLatin1Char('/'))) return true;
    return false;
}

bool FMGlobalFunction::IsVolumesExistByPath(const QString& path) {
    if (!path.startsWith(QLatin1Char('/'))) return false;
    const QString clean = QDir::cleanPath(path);
    // True when the path lies on a volume that is mounted now. If "/media/usb" remains as a plain
    // folder after unmounting, its deepest mount may be "/", which is below no volume folder, and
    // the answer is false.
    return !volumeFolderAbove(deepestMountHolding(clean)).isNull();
}

// An empty path switches mountPoints back to the system's table.
void FMGlobalFunction::setMountInfoPath(const QString& path) {
    std::lock_guard<std::mutex> lock(g_mountInfoMutex);
    g_mountInfoPath = path;
}

namespace {

// The mount points of a mount table's text.
QStringList parseMountTable(const QByteArray& table) {
    QStringList mounts;
    // "<id> <parent> <major:minor> <root> <mount point> <options> ..."
    for (const QByteArray& line : table.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // The mount point is the fifth field. The empty piece after the last line break has a
        // single field and is skipped here.
        if (fields.size() < 5) continue;
        const QString mount = unescapeMountField(fields[4]);
        if (mount.startsWith(QLatin1Char('/'))) mounts << QDir::cleanPath(mount);
    }
    return mounts;
}

}  // namespace

// Returns a copy of the list, so a caller can go through it after the lock is released.
QStringList FMGlobalFunction::mountPoints() {
    std::unique_lock<std::mutex> lock(g_mountInfoMutex);
    if (!g_mountInfoPath.isEmpty()) {
        const QString source = g_mountInfoPath;
        // The path has been copied, so other callers need not wait while the file is read.
        lock.unlock();
        QFile f(source);
        return f.open(QIODevice::ReadOnly) ? parseMountTable(f.readAll()) : QStringList();
    }
    // The descriptor stays open between calls: the poll reports changes against what this very
    // descriptor has seen, so opening it anew would lose track of them.
    if (g_mountTableFd < 0) {
        g_mountTableFd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        if (g_mountTableFd < 0) return QStringList();
    }
    // Read after the poll: a change after it shows at the next call's poll.
    pollfd changed{g_mountTableFd, POLLPRI, 0};
    // A timeout of zero makes this a question without waiting. A negative result, an error, also
    // drops the table, which costs one more read but cannot leave an old list in use.
    if (::poll(&changed, 1, 0) != 0) g_mountTable.reset();  // changed, or cannot tell
    if (!g_mountTable) {
        const std::optional<QByteArray> table = vlm::proc::readProcFile("/proc/self/mountinfo");
        // The table stays unset after a failed read, so the next call tries again.
        if (!table) return QStringList();
        g_mountTable = parseMountTable(*table);
    }
    return *g_mountTable;
}

// The second argument has no effect on the answer.
bool FMGlobalFunction::IsPathExist(const QString& path, bool) { return IsPathExistEx(path); }

bool FMGlobalFunction::IsPathExistEx(const QString& path) {
    struct stat st {};
    // stat follows links: a link whose target is gone counts as not existing.
    return !path.isEmpty() && ::stat(native(path).constData(), &st) == 0;
}

bool FMGlobalFunction::isFolderPath(const QString& path) { return isDirectory(path); }

// Looks at the path itself, so a symbolic link to a folder is not a directory here, though
// CreateSubDir accepts one.
bool FMGlobalFunction::isDirectory(const QString& path) {
    struct stat st {};
    return lstatOf(path, st) && S_ISDIR(st.st_mode);
}

bool FMGlobalFunction::CreateSubDir(const QString& path) {
    if (path.isEmpty()) return false;
    if (QFileInfo(path).isDir()) return true;
    // The result of mkpath is passed over on purpose of the test below: what counts is that the
    // folder is there at the end, whoever made it.
    QDir().mkpath(path);
    return QFileInfo(path).isDir();
}

// Goes by the ending of the name and does not touch the disk: in "x.app" the match at 1 plus 4 is
// the length 5, while "x.app/y" is refused.
bool FMGlobalFunction::isAppPath(const QString& path) {
    const qsizetype at = path.lastIndexOf(QLatin1String(".app"));
    return at >= 0 && at + 4 == path.size();
}

bool FMGlobalFunction::isHideFile(const QString& path) {
    // A hidden folder anywhere above hides the path too, as in "/home/a/.cache/x". The second test
    // covers a bare name without a slash.
    if (path.contains(QLatin1String("/."))) return true;
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1).startsWith(QLatin1Char('.'));
}

// Gives the inode number, -1 for an empty path and 0 when the path cannot be looked up. Inode
// numbers are unique within one file system, so equal values on two volumes do not mean the same
// file.
qint64 FMGlobalFunction::getFileID(const QString& path) {
    if (path.isEmpty()) return -1;
    struct stat st {};
    return lstatOf(path, st) ? qint64(st.st_ino) : 0;
}

int FMGlobalFunction::getLocalPathPermission(const QString& path) {
    struct stat st {};
    // Keeps the owner's three bits: mode 0640 gives 6, read and write. This says nothing of what
    // the running user may do; hasWritePrivilegesForPath asks that.
    return lstatOf(path, st) ? int((st.st_mode >> 6) & 7) : 0;
}

QString FMGlobalFunction::getLocalPathPermissionStr(const QString& path) {
    static const char* const kTriples[] = {"---", "--x", "-w-", "-wx", "r--", "r-x", "rw-", "rwx"};
    struct stat st {};
    const bool folder = lstatOf(path, st) && S_ISDIR(st.st_mode);
    // The permission is between 0 and 7 and picks its triple directly. A folder with mode 0755
    // gives "drwx"; a path that cannot be looked up gives "----".
    return QLatin1String(folder ? "dr" : "-") + QLatin1String(kTriples[getLocalPathPermission(path)]);
}

bool FMGlobalFunction::hasWritePrivilegesForPath(const QString& path) {
    // An empty path counts as writable, so callers that need a real path have to test for it
    // themselves.
    if (path.isEmpty()) return true;
    return ::access(native(path).constData(), W_OK) == 0;
}

bool FMGlobalFunction::movePathToLocalTrash(const QString& path) { return vlm::trash::moveToTrash(path); }

QString FMGlobalFunction::getCurrentUserDesktopPath() { return vlm::xdg::desktopDir(); }

QString FMGlobalFunction::getCurrentUserPath() { return vlm::xdg::home(); }

QString FMGlobalFunction::stringFromNSArray(const QStringList& array, const QString& formatType) {
    QString out = QStringLiteral("");
    for (const QString& entry : array)
        if (!entry.isEmpty() && entry != formatType) out += entry + formatType;
    return out;
}

QString FMGlobalFunction::getParentPathFromCopyPath(const QString& path, const QString& copyPath) {
    const QString name = copyPath.mid(copyPath.lastIndexOf(QLatin1Char('/')) + 1);
    if (name.isEmpty()) return QString();
    // Keeps the path up to the last place where the final name of copyPath occurs: "/x/docs/a"
    // with "/y/docs" gives "/x/docs". Null means that the name does not occur or that copyPath
    // ends with a slash.
    const qsizetype at = path.lastIndexOf(name);
    return at < 0 ? QString() : path.left(at + name.size());
}

// True means refused: the path is empty or holds a character from the list below.
bool FMGlobalFunction::RegexBackupPathForServer(const QString& path) {
    if (path.isEmpty()) return true;
    static const QString kRefused = QStringLiteral("/\\\":{*|<>?}");
    QStringList components = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // In a path without a leading slash the first component is left unchecked.
    if (!path.startsWith(QLatin1Char('/')) && !components.isEmpty()) components.removeFirst();
    for (const QString& component : components)
        for (const QChar c : component)
            if (kRefused.contains(c)) return true;
    return false;
}

// ---- Addresses ----

QString FMGlobalFunction::encodeURLPath(const QString& path) {
    QString out = path;
    // The replacement words consist of letters alone, so the percent-encoding in getPublishURL
    // leaves them as they are. "a&b" becomes "avlmandb".
    out.replace(QLatin1Char('%'), QStringLiteral("vlmpercent"));
    out.replace(QLatin1Char('&'), QStringLiteral("vlmand"));
    out.replace(QLatin1Char('#'), QStringLiteral("vlmpound"));
    out.replace(QLatin1Char(','), QStringLiteral("vlmcomma"));
    return out;
}

QString FMGlobalFunction::getShareURL(quint64 shareID, const QString& password) {
    const QString publish = APISettings::shareSettings().publishURL();
    // Without a publish address no link can be built. The user is told here, whereas getPublishURL
    // returns the empty text silently.
    if (publish.isEmpty()) {
        VLMMessagebox::InitWithMessage(
            QStringLiteral(""), LoadString::GetValueByKey(QStringLiteral("KespNetError"), QStringLiteral("")), 0);
        return QStringLiteral("");
    }
    if (password.isEmpty()) return stringWithFormat(QStringLiteral("%@/folder/p%qu"), {publish, shareID});
    // The password travels in the address: escaped, so that "&", "#" or "/"
    // in a password the user chose cannot change the address.
    return stringWithFormat(QStringLiteral("%@/sharing/ShareLogon.aspx?key=%qu/%@"),
                            {publish, shareID, QString::fromLatin1(QUrl::toPercentEncoding(password))});
}

QString FMGlobalFunction::getPublishURL(const QString& path) {
    const QString publish = APISettings::shareSettings().publishURL();
    if (publish.isEmpty()) return QStringLiteral("");
    // Takes the leading slashes off, since the format below sets its own: "//owner/a" gives
    // "owner/a" and "/a" gives "a".
    QString part = Functions::IsSharePath(path) ? path.mid(2) : path;
    if (part.startsWith(QLatin1Char('/'))) part.remove(0, 1);
    const QString userPath =
        stringWithFormat(QStringLiteral("%@/%@"), {TransferApiUtil::shareTransferApiUtil().userName(), part});
    // The format from the service settings comes first; the string table serves when there is
    // none.
    QString format = APISettings::shareSettings().normalPubURL();
    if (format.isEmpty()) format = LoadString::GetValueByKey(QStringLiteral("publishURLComponent"), QStringLiteral(""));
    // The service's escapes, then percent-encoding (UTF-8) of all but what a
    // path holds as it is (letters, digits, "-._~", "/" and "!$&'()*+,;=:@"):
    // a blank becomes "%20", so that browsers and tools take the address.
    const QByteArray encoded = QUrl::toPercentEncoding(encodeURLPath(userPath), QByteArrayLiteral("/!$&'()*+,;=:@"));
    return stringWithFormat(format, {publish, QString::fromLatin1(encoded)});
}

// Writes the whole file anew with this one flag, in the form isShowCopyURLMsgBox looks for. It
// fails while there is no customer folder.
bool FMGlobalFunction::setNotShowCopyURLMsgBox() {
    const QString folder = getUserGlobalPath();
    if (folder.isEmpty()) return false;
    const QVariantList flags{QVariantMap{{QStringLiteral("NotShow"), qint64(1)}}};
    return vlm::plist::writeFile(folder + QStringLiteral("/publish"), flags, vlm::plist::Format::Xml, 0600);
}

// Whatever prevents reading the flag, such as a missing folder or file, leaves the message shown.
bool FMGlobalFunction::isShowCopyURLMsgBox() {
    const QString folder = getUserGlobalPath();
    if (folder.isEmpty()) return true;
    const QVariant flags = vlm::plist::readFile(folder + QStringLiteral("/publish"));
    for (const QVariant& entry : flags.toList()) {
        const QVariant notShow = entry.toMap().value(QStringLiteral("NotShow"));
        // The flag has to be stored as a non-text value: a string "1" would convert to 1 as well
        // but is not accepted.
        if (notShow.isValid() && notShow.typeId() != QMetaType::QString && notShow.toLongLong() == 1) return false;
    }
    return true;
}

// ---- Random values ----

QString FMGlobalFunction::getRandPassword(int n) {
    static const char kCharacters[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    if (n < 1) return QStringLiteral("");
    QString out;
    out.reserve(n);
    // The system's generator is used and not a seeded one, since the result serves as a password.
    QRandomGenerator* random = QRandomGenerator::system();
    while (out.size() < n) {
        quint32 word = random->generate();
        // One 32-bit word yields up to four characters, one per byte. Refused bytes are made up
        // for by the outer loop, so the length is always n.
        for (int i = 0; i < 4 && out.size() < n; ++i, word >>= 8) {
            const quint32 byte = word & 0xff;
            if (byte >= 252) continue;  // 252 = 7 x 36: the rest would favour the first characters
            // Byte 100, for example, leaves 28, the character "s".
            out += QLatin1Char(kCharacters[byte % 36]);
        }
    }
    return out;
}

int FMGlobalFunction::getTaskIDRandom() {
    // bounded gives 0 to 73 and 0 is turned into 1, so the result lies between 1 and 73. Values
    // can repeat, and 1 comes up twice as often as another.
    const int id = int(QRandomGenerator::system()->bounded(74));
    return id == 0 ? 1 : id;
}

// ---- Names and texts ----

QString FMGlobalFunction::formatMenuTitle(const QString& title) {
    if (title.isNull()) return QStringLiteral("");
    // A title of 26 or more characters is cut to 11 + 3 + 11 = 25, so that shortening never makes
    // it longer. Both ends stay readable.
    if (title.size() < 26) return title;
    return title.left(11) + QStringLiteral("...") + title.right(11);
}

QString FMGlobalFunction::syncCacheFolderName() {
    const QString name = folderNameText(QStringLiteral("NewSyncCachePath"), QStringLiteral("SyncCache_DeletedItem"));
    // A text without the "_DeletedItem" mark is not used, so the returned name always contains it.
    return name.contains(QLatin1String("_DeletedItem")) ? name : QStringLiteral("SyncCache_DeletedItem");
}

QString FMGlobalFunction::getServerPermissionLevel(float level) {
    // This level has a text of its own and is tested before the value is cut to a whole number.
    if (level == kPermissionAddEdit)
        return LoadString::GetValueByKey(QStringLiteral("PermUploadEdit"), QStringLiteral("Add/Edit"));
    static const char* const kKeys[] = {"IDS_PERMNOACCESS",     "IDS_PERMTHUMBVIEW",   "IDS_PERMLARGEVIEW",
                                        "IDS_PERMORIGINALVIEW", "IDS_PERMVIEWCOMRATE", "IDS_PERMCOMRATE",
                                        "IDS_PERMUPLOADADD",    "IDS_PERMFULLACCESS"};
    // Written as a negated range so that a NaN, which fails both comparisons, is refused too.
    // Cutting towards zero then gives 0 to 7, the bounds of the table: -0.5 becomes 0 and 7.9
    // becomes 7.
    if (!(level > -1.0f && level < 8.0f)) return QStringLiteral("");
    return LoadString::GetValueByKey(QString::fromLatin1(kKeys[int(level)]), QStringLiteral(""));
}

int FMGlobalFunction::showMessageForDeleteSyncPath(const QString& path, bool bFolder) {
    const QString format = LoadString::GetValueByKey(
        bFolder ? QStringLiteral("DelSyncFolder") : QStringLiteral("DelSyncFile"), QStringLiteral(""));
    // Asks and returns the message box's answer; nothing is deleted here.
    return VLMMessagebox::InitWithMessage(QStringLiteral(""), stringWithFormat(format, {path}), 4);
}

// ---- Glob filters ----

bool FMGlobalFunction::RegexFindLeftCharacterFromStr(const QString& pattern, const QString& findCharacter) {
    if (pattern.isEmpty() || findCharacter.isEmpty()) return false;
    // findCharacter is a set: one match with a character in it is enough.
    return findCharacter.contains(pattern.at(0));
}

bool FMGlobalFunction::RegexFindRightCharacterFromStr(const QString& pattern, const QString& findCharacter) {
    if (pattern.isEmpty() || findCharacter.isEmpty()) return false;
    // Stops at the last character that belongs to the set and tells whether it ends the pattern:
    // "a*" gives true, "a*b" false.
    for (qsizetype i = pattern.size() - 1; i >= 0; --i)
        if (findCharacter.contains(pattern.at(i))) return i == pattern.size() - 1;
    return false;
}

QString FMGlobalFunction::RegexCombiningStrings(const QString& pattern, bool bFilterFolder) {
    if (pattern.isEmpty()) return QStringLiteral("");
    const QString star = QStringLiteral("*");
    const bool left = RegexFindLeftCharacterFromStr(pattern, star);
    if (!bFilterFolder) return left ? pattern : QStringLiteral("*/") + pattern;
    const bool right = RegexFindRightCharacterFromStr(pattern, star);
    if (left && right) return pattern;
    if (left) return pattern + QStringLiteral("/*");
    if (right) return QStringLiteral("*/") + pattern;
    return QStringLiteral("*/") + pattern + QStringLiteral("/*");
}

bool FMGlobalFunction::RegexFun(const QString& path, const QStringList& filterArray, bool bFilterFolder) {
    const FileNameOfCharacterMapping& mapping = FileNameOfCharacterMapping::shareFileNameMap();
    QString subject = mapping.mappingSvcPath(path, true);
    if (bFilterFolder) subject += QLatin1Char('/');
    subject = subject.toLower();
    for (const QString& filter : filterArray) {
        if (filter.isEmpty()) continue;
        // Both sides go through the character mapping and lower case; changing one alone would
        // make equal names differ.
        const QString pattern = RegexCombiningStrings(mapping.mappingLocalOfRegex(filter), bFilterFolder).toLower();
        if (matchesGlob(subject, pattern)) return true;
    }
    return false;
}

// Matches the whole text: "*" stands for a run of characters, "/" included, and "?" for exactly
// one. On a mismatch it goes back to the latest star alone, which is enough because an earlier
// star could gain nothing, and keeps the work within text length times pattern length.
bool FMGlobalFunction::matchesGlob(const QString& text, const QString& pattern) {
    // Code points are compared so that "?" takes a character outside the basic plane as one and
    // not as two halves.
    const QList<uint> t = text.toUcs4();
    const QList<uint> p = pattern.toUcs4();
    qsizetype ti = 0, pi = 0;
    qsizetype starAt = -1, resumeAt = 0;
    while (ti < t.size()) {
        if (pi < p.size() && p[pi] == '*') {
            // The star begins by matching nothing; the position in the text is kept for the case
            // that this proves too little.
            starAt = pi++;
            resumeAt = ti;
        } else if (pi < p.size() && (p[pi] == '?' || p[pi] == t[ti])) {
            ++pi;
            ++ti;
        } else if (starAt >= 0) {
            // The star takes one more character and the rest is tried again. With "aab" and "*ab"
            // the second "a" fails against "b", the star takes the first "a", and "ab" then fits.
            pi = starAt + 1;
            ti = ++resumeAt;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    // The text is used up: the pattern fits if nothing but stars was left of it.
    return pi == p.size();
}

// ---- Account and options ----

bool FMGlobalFunction::isAdminGroupUser() {
    const TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    const QString customer = api.customerID();
    // The administrator is the account whose own id is also the parent id. The test for empty
    // keeps two missing ids from counting as equal.
    return !customer.isEmpty() && customer == api.parentID();
}

bool FMGlobalFunction::IsSupportCachedList() { return OptionsMan::shareOptionsMan().IsSupportCachedList(); }
