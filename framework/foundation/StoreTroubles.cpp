/*
 * Remembers, in one table for the whole process, which troubles were already told of which file,
 * so a failure that repeats does not repeat its notice. A failure enters through tell, or through
 * tellErrno, which first turns the system error number into a Trouble. markTold decides under the
 * lock whether it is news, and only then does tellUser write the logs and post the message box.
 * forget takes entries out again, after which the same trouble counts as news.
 */
#include "StoreTroubles.h"

#include "LoadString.h"
#include "ManageDebugLog.h"
#include "StringFormat.h"
#include "VLMMessagebox.h"

#include <MainThread.h>

#include <QHash>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace StoreTroubles {
namespace {

// The troubles told of each file, each with whether it was told when the
// file could not be read (forgotten when it is read) or when a change could
// not be stored (forgotten when a change is stored).
struct Told {
    std::mutex lock;
    QHash<QString, QHash<int, bool>> byPath;
    std::atomic<bool> any{false};  // a file written checks this alone while none is told
    std::atomic<void (*)(const QString&)> eventLog{nullptr};
};

Told& told() {
    // Never deleted, so a thread still running while the program exits finds a live lock and
    // table.
    static Told* made = new Told;
    return *made;
}

QString text(const char* key) { return LoadString::GetValueByKey(QLatin1String(key), QStringLiteral("")); }

}  // namespace

Trouble ofErrno(int systemErrno) {
    switch (systemErrno) {
        case 0:
            return Trouble::None;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return Trouble::DiskFull;
        case EACCES:
        case EPERM:
        case EROFS:
        case ENOENT:
            return Trouble::NoAccess;
        default:
            return Trouble::DiskError;
    }
}

QString describe(Trouble trouble) {
    switch (trouble) {
        case Trouble::InUse:
            return text("storeTroubleInUse");
        case Trouble::DiskFull:
            return text("storeTroubleDiskFull");
        case Trouble::NoAccess:
            return text("storeTroubleNoAccess");
        default:
            return text("storeTroubleDiskError");
    }
}

bool markTold(const QString& path, Trouble trouble, bool reading) {
    Told& t = told();
    std::lock_guard<std::mutex> guard(t.lock);
    QHash<int, bool>& troubles = t.byPath[path];
    // A repeat keeps the flag of the first telling: a trouble told when reading and met again when
    // writing still counts as a reading one in forget.
    if (troubles.contains(int(trouble))) return false;
    troubles.insert(int(trouble), reading);
    t.any = true;
    return true;
}

void forget(const QString& path, bool all) {
    Told& t = told();
    if (!t.any.load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> guard(t.lock);
    const auto found = t.byPath.find(path);
    if (found == t.byPath.end()) return;
    const int damaged = int(Trouble::Damaged);
    // With DiskFull told when writing, and NoAccess and Damaged told when reading, all = false
    // leaves DiskFull and all = true leaves Damaged.
    found->removeIf([&](QHash<int, bool>::iterator entry) { return all ? entry.key() != damaged : entry.value(); });
    // An empty set left behind would keep any true, and each later forget would take the lock for
    // nothing.
    if (found->isEmpty()) t.byPath.erase(found);
    t.any = !t.byPath.isEmpty();
}

void tellUser(const QString& notice) {
    ManageDebugLog::shareManageDebugLog().AddLog(notice);
    // Loaded once, so the pointer tested is the pointer called even if setEventLog runs meanwhile.
    if (void (*record)(const QString&) = told().eventLog.load()) record(notice);
    vlm::postToMainThread([notice] { VLMMessagebox::InitWithMessage(QStringLiteral(""), notice, 0); });
}

void setEventLog(void (*record)(const QString& text)) { told().eventLog = record; }

void tell(const QString& path, const QString& title, Trouble trouble, bool reading) {
    // markTold comes last because it records: a None or an empty path must not leave an entry. Its
    // lock is released before tellUser runs.
    if (trouble == Trouble::None || path.isEmpty() || !markTold(path, trouble, reading)) return;
    tellUser(stringWithFormat(text(reading ? "msgStoreCannotBeRead" : "msgStoreCannotBeWritten"),
                              {title, path, describe(trouble)}));
}

void tellErrno(const QString& path, const QString& title, int systemErrno, bool reading) {
    tell(path, title, ofErrno(systemErrno), reading);
}

}  // namespace StoreTroubles
