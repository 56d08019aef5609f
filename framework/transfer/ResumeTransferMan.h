#pragma once
// Resume records: per direction a short list of unfinished transfers, so that
// an upload or a download can go on where it stopped, and the checks whether
// an earlier partial transfer may go on.
//
// Files: "upload.plist" and "download.plist" in <data home>/<CacheRootFolderName
// "Velmora">/<ResumeDataFolderName "Resume">, XML property lists: an array of
// at most 100 dictionaries, oldest first, with "SvrFile" and "LocFile"
// (strings; an entry is both, compared without regard to case),
// "SvrModifyDate" (the server file's modification time; for an upload, of
// its ".part"), "LocModifyDate" (the local file's, for a download of its
// ".part") and "Offset" (unsigned integer: bytes transferred). Each write
// replaces the file atomically. Dates are written and compared in whole
// seconds (a property list's date holds no fraction).
//
// When the list is full, the oldest entry makes room for the new one. No
// entry is written for a transfer that cannot be resumed: a file of at most
// 131,072 bytes, or one of an encrypted folder.
//
// The records are for resuming only: whose a ".part" is, the part ledger
// tells (PartLedger.h), for every transfer whatever its size or folder; a
// transfer resumes only from a ".part" the ledger holds for its own.
//
// Server files are looked up in the shared server path tree (loading what is
// missing, without a wait dialog), outside the class-wide lock that
// serialises every read and write of the lists.
#include <QDateTime>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>

class ResumeTransferMan {
public:
    ResumeTransferMan() = delete;

    static constexpr int kMaxEntries = 100;
    // A file must be larger than this to be resumed or to keep an entry.
    static constexpr quint64 kResumeThreshold = 131072;

    // What the server path tree knows of a server file.
    struct ServerFileState {
        QDateTime modifyTime;  // invalid when not known
        quint64 size = 0;
        bool encrypted = false;  // in an encrypted folder (own or a share's)
    };
    using ServerFileLookup = std::function<std::optional<ServerFileState>(const QString& serverPath)>;
    // Replaces the path tree's lookup (tests); null restores it.
    static void setServerFileLookup(ServerFileLookup lookup);

    // The resume offset, 0 to start afresh.
    static quint64 CheckResume(const QString& svrFile, const QString& locFile, bool isPublish, bool isUpload);
    // The entry's Offset, when the server ".part" is the one the entry saw
    // (its time within "IgnoreTimeSpan" seconds, default 3, or an hour off
    // within that span) and the local file has not changed (its time within
    // a second of the entry's).
    static quint64 CheckUploadResume(const QString& svrFile, const QString& locFile, bool isPublish);
    // The size of the local ".part", when the entry exists and the server
    // file's time still equals the entry's.
    static quint64 CheckDownloadResume(const QString& svrFile, const QString& locFile, bool isPublish);

    // Writes or replaces the entry. False when the local file (or its
    // ".part") is missing, the server file is not found or has no time, or
    // the transfer cannot be resumed; false too when the list could not be
    // read or written now (logged, the file left as it was, the user told
    // once per file and cause: StoreTroubles).
    static bool ModifyLogData(const QString& svrFile, const QString& locFile, quint64 offset, bool isUpload,
                              bool isPublish);
    // Removes the entry; false when the list could not be read or written
    // now (as above).
    static bool DeleteLogData(const QString& svrFile, const QString& locFile, bool isUpload);

    // The unfinished file of the pair is this program's own, as the part
    // ledger says: on the server "<svrFile>.part" (`serverId` its id as the
    // service gives it now, 0 when not known), here the partial file of
    // `locFile`. Any other file of such a name is the user's.
    static bool IsOwnPart(const QString& svrFile, const QString& locFile, bool isUpload, quint64 serverId = 0);
    // An upload about to make "<svrFile>.part" records it in the part
    // ledger first: KespNoError, or KespPartRecordNotStored (then it must
    // send nothing).
    static quint64 NoteUploadStart(const QString& svrFile, const QString& locFile);
    // The file now at `part` is a download's own (the ledger records it as
    // it is), or no longer is (put in place or removed).
    static void NoteDownloadPart(const QString& part);
    static void ForgetDownloadPart(const QString& part);

    static QString GetResumeDataPath(bool isUpload);
    // The partial file of a download to `locFile`: "<locFile>.part", or,
    // where that name would pass the 255-byte limit of a name, the longest
    // prefix of whole characters, "~", 16 hex digits of the full name's
    // SHA-256 and ".part" (the same for the same name, apart for names that
    // share the prefix). An entry's LocFile names it this way.
    static QString DownloadPartOf(const QString& locFile);
    // The first entry of both paths, or nullopt.
    static std::optional<QVariantMap> FindItem(const QVariantList& array, const QString& svrFile,
                                               const QString& locFile);

    // A time as stored: whole seconds, UTC.
    static QDateTime wholeSeconds(const QDateTime& time);

private:
    static std::optional<ServerFileState> lookUp(const QString& serverPath);
};
