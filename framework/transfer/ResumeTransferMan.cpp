/*
 * Keeps the records that let an interrupted upload or download go on, and works out the offset to
 * go on from. Each direction has its own property list, whose entries are found by server path and
 * local path together. ModifyLogData writes an entry with the dates of both sides; CheckResume
 * later compares dates with the present state and answers 0, a start from the beginning, whenever
 * something does not fit. Whether a partial file is the program's own is asked of PartLedger, and
 * the server's state comes from an installed lookup or the shared path tree. Server lookups run
 * outside g_listLock, which covers each read, change and write of a list.
 */
#include "ResumeTransferMan.h"

#include "PartLedger.h"

#include <PathTreeController.h>
#include <ResultCode.h>
#include <TransferApiUtil.h>

#include <Functions.h>
#include <LoadString.h>
#include <ManageDebugLog.h>
#include <VLMSetting.h>

#include <PropertyList.h>
#include <StoreTroubles.h>
#include <XdgPaths.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QHash>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

namespace {

// These keys are stored in the files on disk; with a changed key, entries written earlier would no
// longer be found.
const QString kSvrFile = QStringLiteral("SvrFile");
const QString kLocFile = QStringLiteral("LocFile");
const QString kSvrModifyDate = QStringLiteral("SvrModifyDate");
const QString kLocModifyDate = QStringLiteral("LocModifyDate");
const QString kOffset = QStringLiteral("Offset");

std::mutex g_listLock;  // every read and write of the two lists
std::mutex g_hookLock;
ResumeTransferMan::ServerFileLookup g_lookup;
// Names the server's partial file, also as the ledger's key. Local partial files go through
// DownloadPartOf, which shortens long names.
QString partOf(const QString& path) { return path + QStringLiteral(".part"); }

// The server path as the path tree knows it.
QString treePath(const QString& svrFile, bool isPublish) {
    return isPublish ? Functions::EncodePublishPath(svrFile) : svrFile;
}

QString title() { return LoadString::GetValueByKey(QStringLiteral("storeResumeRecords"), QStringLiteral("")); }

// The records; nullopt when the file is there but could not be read now
// (the user told once): a list written then would drop every record.
std::optional<QVariantList> readList(bool isUpload) {
    const QString path = ResumeTransferMan::GetResumeDataPath(isUpload);
    int readError = 0;
    const QVariant list = vlm::plist::readFile(path, &readError);
    // A missing file is the normal state before the first record and gives an empty list; other
    // errors give nullopt.
    if (readError != 0 && readError != ENOENT) {
        StoreTroubles::tellErrno(path, title(), readError, true);
        return std::nullopt;
    }
    if (readError == 0) StoreTroubles::forget(path, false);
    return list.typeId() == QMetaType::QVariantList ? list.toList() : QVariantList();
}

// Both paths must match, and case is ignored in each, so an entry for /Docs/A.txt is also found as
// /docs/a.TXT.
bool matches(const QVariantMap& entry, const QString& svrFile, const QString& locFile) {
    return entry.value(kSvrFile).toString().compare(svrFile, Qt::CaseInsensitive) == 0 &&
           entry.value(kLocFile).toString().compare(locFile, Qt::CaseInsensitive) == 0;
}

// Removes every entry of the two paths; true when one was there.
bool removeEntries(QVariantList& list, const QString& svrFile, const QString& locFile) {
    // The size comparison tells DeleteLogData whether the file has to be written again at all.
    const qsizetype before = list.size();
    list.removeIf([&](const QVariant& item) { return matches(item.toMap(), svrFile, locFile); });
    return list.size() != before;
}

bool writeList(bool isUpload, const QVariantList& list) {
    const QString path = ResumeTransferMan::GetResumeDataPath(isUpload);
    int error = 0;
    if (vlm::plist::writeFile(path, list, vlm::plist::Format::Xml, 0600, &error)) {
        StoreTroubles::forget(path, true);
        return true;
    }
    ManageDebugLog::shareManageDebugLog().AddLog(
        QStringLiteral("ModifyLogData--failed to:%1, %2").arg(path, QString::number(list.size())));
    ManageDebugLog::shareManageDebugLog().AddLog(
        QStringLiteral("ModifyLogData--error.description:%1").arg(QString::fromLocal8Bit(strerror(error))));
    StoreTroubles::tellErrno(path, title(), error, false);
    return false;
}

// An invalid date stands for a file that does not exist; ModifyLogData relies on this to tell
// whether there is a partial file.
QDateTime modificationTime(const QString& path) {
    const QFileInfo info(path);
    return info.exists() ? info.lastModified().toUTC() : QDateTime();
}

}  // namespace

void ResumeTransferMan::setServerFileLookup(ServerFileLookup lookup) {
    std::lock_guard<std::mutex> lock(g_hookLock);
    g_lookup = std::move(lookup);
}

std::optional<ResumeTransferMan::ServerFileState> ResumeTransferMan::lookUp(const QString& serverPath) {
    if (serverPath.isEmpty()) return std::nullopt;
    ServerFileLookup lookup;
    {
        std::lock_guard<std::mutex> lock(g_hookLock);
        // Copied under the lock and called outside it, so a slow lookup does not hold up
        // setServerFileLookup, and one that calls it cannot deadlock.
        lookup = g_lookup;
    }
    if (lookup) return lookup(serverPath);
    // The shared path tree, loading what is missing, without a wait dialog.
    PathTreeController& tree = TransferApiUtil::sharePathTreeController();
    std::shared_ptr<PathInfo> info;
    // A path that is not found and a failed request both give nullopt, which the callers take as
    // nothing to resume or record.
    if (tree.FindPath(serverPath, info, false) != KespNoError || !info) return std::nullopt;
    ServerFileState state{info->modifyTime(), info->iSize(), false};
    int folderType = 0;
    state.encrypted = tree.GetFolderType(serverPath, folderType) == KespNoError && folderType == 1;
    return state;
}

// XML property lists keep dates to the whole second, while file times are finer. Cutting both
// sides lets 12:00:05.730 equal a recorded 12:00:05. An invalid date stays invalid, and callers
// test for that.
QDateTime ResumeTransferMan::wholeSeconds(const QDateTime& time) {
    if (!time.isValid()) return QDateTime();
    return QDateTime::fromSecsSinceEpoch(time.toSecsSinceEpoch(), Qt::UTC);
}

QString ResumeTransferMan::DownloadPartOf(const QString& locFile) {
    constexpr qsizetype kNameMax = 255;  // bytes of one name on Linux file systems
    const qsizetype slash = locFile.lastIndexOf(QLatin1Char('/'));
    const QString name = locFile.mid(slash + 1);
    const QByteArray encoded = QFile::encodeName(name);
    // The 5 is the length of ".part" in bytes, so names of up to 250 encoded bytes keep their
    // plain form.
    if (encoded.size() + 5 <= kNameMax) return partOf(locFile);
    // The digest covers the whole name, so two long names that begin alike still get different
    // partial files. The same name gives the same result each time, which is how a later run finds
    // its part.
    const QByteArray digest = QCryptographicHash::hash(encoded, QCryptographicHash::Sha256).toHex().left(16);
    // 255 less the tilde, 16 digits and ".part" leaves 233 bytes for the beginning of the name. A
    // 300-letter ASCII name becomes 233 letters plus 22 characters, exactly 255 bytes.
    const qsizetype room = kNameMax - 1 - digest.size() - 5;
    qsizetype bytes = 0;
    qsizetype i = 0;
    while (i < name.size()) {
        // Both halves of a surrogate pair are taken together, as half a character has no valid
        // encoding. Counting encoded bytes matters too: of letters with 2 bytes each, 116 fit into
        // the 233.
        const qsizetype n = name.at(i).isHighSurrogate() && i + 1 < name.size() ? 2 : 1;
        const qsizetype b = QFile::encodeName(name.mid(i, n)).size();
        if (bytes + b > room) break;
        bytes += b;
        i += n;
    }
    return locFile.left(slash + 1) + name.left(i) + QLatin1Char('~') + QString::fromLatin1(digest) +
           QStringLiteral(".part");
}

QString ResumeTransferMan::GetResumeDataPath(bool isUpload) {
    const QString folder =
        QDir(vlm::xdg::applicationSupport())
            .filePath(LoadString::GetValueByKey(QStringLiteral("CacheRootFolderName"), QStringLiteral("Velmora")) +
                      QLatin1Char('/') +
                      LoadString::GetValueByKey(QStringLiteral("ResumeDataFolderName"), QStringLiteral("Resume")));
    // Asked for before the path is returned, so that readList and writeList need no step of their
    // own for the folder; 0700 keeps it to the user.
    vlm::xdg::makePath(folder, 0700);
    return QDir(folder).filePath(isUpload ? QStringLiteral("upload.plist") : QStringLiteral("download.plist"));
}

std::optional<QVariantMap> ResumeTransferMan::FindItem(const QVariantList& array, const QString& svrFile,
                                                       const QString& locFile) {
    // The first match wins; ModifyLogData removes older entries of the same pair before it
    // appends, so it leaves no second one.
    for (const QVariant& item : array) {
        const QVariantMap entry = item.toMap();
        if (matches(entry, svrFile, locFile)) return entry;
    }
    return std::nullopt;
}

quint64 ResumeTransferMan::CheckResume(const QString& svrFile, const QString& locFile, bool isPublish, bool isUpload) {
    return isUpload ? CheckUploadResume(svrFile, locFile, isPublish) : CheckDownloadResume(svrFile, locFile, isPublish);
}

quint64 ResumeTransferMan::CheckDownloadResume(const QString& svrFile, const QString& locFile, bool isPublish) {
    std::optional<QVariantMap> entry;
    {
        std::lock_guard<std::mutex> lock(g_listLock);
        // An unreadable list counts as empty here, since nothing is written back: the transfer
        // merely starts from 0.
        entry = FindItem(readList(false).value_or(QVariantList()), svrFile, locFile);
    }
    if (!entry) return 0;
    const QFileInfo part(DownloadPartOf(locFile));
    if (!part.exists()) return 0;
    // Only the program's own partial file is gone on from.
    if (PartLedger::LocalOwner(part.filePath()) != PartOwner::Own) return 0;
    const std::optional<ServerFileState> server = lookUp(treePath(svrFile, isPublish));
    if (!server || !server->modifyTime.isValid()) return 0;
    // The dates must agree to the second. Going on after the server's file has changed would join
    // the beginning of one version to the end of another.
    if (wholeSeconds(server->modifyTime) != wholeSeconds(entry->value(kSvrModifyDate).toDateTime())) return 0;
    // The answer is the partial file's size on disk, not the recorded offset, which may be older
    // than the last bytes written.
    return quint64(part.size());
}

quint64 ResumeTransferMan::CheckUploadResume(const QString& svrFile, const QString& locFile, bool isPublish) {
    std::optional<QVariantMap> entry;
    {
        std::lock_guard<std::mutex> lock(g_listLock);
        entry = FindItem(readList(true).value_or(QVariantList()), svrFile, locFile);
    }
    if (!entry) return 0;
    if (!QFileInfo::exists(locFile)) return 0;
    // The path tree is asked with the publish-encoded path, but the ledger below with the path as
    // given, the form NoteUploadStart records it under.
    const std::optional<ServerFileState> part = lookUp(partOf(treePath(svrFile, isPublish)));
    if (!part || !part->modifyTime.isValid()) return 0;
    if (PartLedger::ServerOwner(partOf(svrFile)) != PartOwner::Own) return 0;

    const QDateTime recorded = wholeSeconds(entry->value(kSvrModifyDate).toDateTime());
    if (!recorded.isValid()) return 0;
    const qint64 d = std::llabs(wholeSeconds(part->modifyTime).secsTo(recorded));
    const qint64 s =
        VLMSetting::GetSettingValueForKey(QStringLiteral("IgnoreTimeSpan"), QStringLiteral("3")).trimmed().toLongLong();
    // Together with the next line this accepts a difference of up to s seconds, or of one hour
    // give or take s. With s = 3, differences of 2 and 3,598 seconds pass, while 10 and 3,604 are
    // refused. A setting that is not a number reads as 0.
    if (d > s + 3600) return 0;
    if (s < d && d < 3600 - s) return 0;

    const QDateTime locRecorded = wholeSeconds(entry->value(kLocModifyDate).toDateTime());
    const QDateTime locDate = wholeSeconds(modificationTime(locFile));
    ManageDebugLog::shareManageDebugLog().AddLog(
        QStringLiteral("locModifyDate:%1").arg(locRecorded.toString(Qt::ISODate)));
    ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("locDate:%1").arg(locDate.toString(Qt::ISODate)));
    // Both dates are whole seconds, so this demands equality: a local file saved again since the
    // record was made is sent from the beginning.
    if (!locRecorded.isValid() || !locDate.isValid() || std::llabs(locDate.secsTo(locRecorded)) >= 1) return 0;
    // Unlike a download, an upload goes on from the recorded offset; the size of the server's
    // partial file is not consulted.
    return entry->value(kOffset).toULongLong();
}

bool ResumeTransferMan::ModifyLogData(const QString& svrFile, const QString& locFile, quint64 offset, bool isUpload,
                                      bool isPublish) {
    // The local date: of the ".part" when there is one, else of the file.
    QDateTime locDate = modificationTime(DownloadPartOf(locFile));
    const bool hasPart = locDate.isValid();
    if (!hasPart) locDate = modificationTime(locFile);
    if (!locDate.isValid()) return false;

    const QString path = treePath(svrFile, isPublish);
    std::optional<ServerFileState> server;
    // The partial file is asked first because CheckUploadResume compares the recorded date with
    // that file's date; the final path serves when there is no partial file.
    if (isUpload) server = lookUp(partOf(path));
    if (!server) server = lookUp(path);
    if (!server || !server->modifyTime.isValid()) return false;

    // Only what can be resumed gets an entry.
    if (server->encrypted || Functions::IsEncryptPath(svrFile)) return false;
    // The size of the side being read: the local file for an upload, the server's for a download.
    // A size equal to the threshold still gets no entry.
    const quint64 size = isUpload ? quint64(QFileInfo(locFile).size()) : server->size;
    if (size <= kResumeThreshold) return false;

    QVariantMap entry;
    entry.insert(kSvrFile, svrFile);
    entry.insert(kLocFile, locFile);
    entry.insert(kSvrModifyDate, wholeSeconds(server->modifyTime));
    entry.insert(kLocModifyDate, wholeSeconds(locDate));
    entry.insert(kOffset, QVariant::fromValue<quint64>(offset));

    std::lock_guard<std::mutex> lock(g_listLock);
    std::optional<QVariantList> list = readList(isUpload);
    if (!list) return false;
    // Removing before appending keeps one entry a pair and moves an updated one to the end, so the
    // front holds the entry that has gone longest without an update.
    removeEntries(*list, svrFile, locFile);
    while (list->size() >= kMaxEntries) list->removeFirst();  // the oldest makes room
    list->append(entry);
    return writeList(isUpload, *list);
}

// serverId counts for uploads only; a download is judged by its local partial file alone.
bool ResumeTransferMan::IsOwnPart(const QString& svrFile, const QString& locFile, bool isUpload, quint64 serverId) {
    return isUpload ? PartLedger::ServerOwner(partOf(svrFile), serverId) == PartOwner::Own
                    : PartLedger::LocalOwner(DownloadPartOf(locFile)) == PartOwner::Own;
}

// Uses the same key that CheckUploadResume and IsOwnPart ask for, so a change to how the name is
// built must be made in each of them.
quint64 ResumeTransferMan::NoteUploadStart(const QString& svrFile, const QString& locFile) {
    return PartLedger::NoteServerPart(partOf(svrFile), locFile);
}

// Expects the path of the partial file as DownloadPartOf builds it, since CheckDownloadResume and
// IsOwnPart look it up in that form.
void ResumeTransferMan::NoteDownloadPart(const QString& part) {
    PartLedger::AdoptLocalPart(part, QString(), QString());
}

void ResumeTransferMan::ForgetDownloadPart(const QString& part) { PartLedger::DropLocalPart(part); }

bool ResumeTransferMan::DeleteLogData(const QString& svrFile, const QString& locFile, bool isUpload) {
    std::lock_guard<std::mutex> lock(g_listLock);
    std::optional<QVariantList> list = readList(isUpload);
    if (!list) return false;
    // With no matching entry the answer is true and the file is left untouched; false means the
    // list could not be read or written. The ledger's note on the partial file is not changed
    // here.
    return !removeEntries(*list, svrFile, locFile) || writeList(isUpload, *list);
}
