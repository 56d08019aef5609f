#pragma once
// The part ledger: a record of every partial file this program makes, here
// (a download's "<local>.part") or on the server (an upload's
// "<server file>.part"), kept on the disk for as long as the file exists, so
// that the program knows its own partial files after a stop, a quit, a
// crash or a kill, whatever the file's size or folder; any other file of
// such a name is the user's (OwnParts.h).
//
// Life of a record:
//   made     before the partial file is: a download's record names the file
//            it is about to make (device, inode, birth time), an upload's the
//            server path it is about to begin. A record that cannot be
//            written stops the transfer before it makes anything
//            (KespPartRecordNotStored, the user told once).
//   live     while a run may write into the file: a file matches its record
//            by identity alone (device, inode, and birth time where the
//            file system keeps one), since a run that is killed never
//            records the size and time it left.
//   settled  a run's last write is done (stopped, failed, or whole but not
//            put in place): the record holds the file's size and
//            modification time too, and only a file with all of them is
//            the program's. The next run that writes into it makes it live
//            again first.
//   dropped  only when the file is gone: put in place, removed by the
//            program, or found replaced by another file.
// A server file is matched by its path, or by the id the service gave it at
// its first part (an id survives the rename of a folder above it; the
// record then takes the path it is met at).
//
// Store: one small file a record in <data home>/<CacheRootFolderName
// "Velmora">/PartRecords, never seen half written: a new record is made
// without a name and named once written, a changed one is written beside
// and renamed into place (never flushed to the disk: it must outlive the
// program, not the machine). A
// record whose bytes are there but cannot be read as one is damaged: it is
// set aside ("<record>.damaged", numbered) and the user told once; its file
// is then nobody's record, the user's. Records that cannot be read now (the
// folder unreadable) claim nothing and are told once; nothing is written
// over them.
//
// Any thread; a lock covers each read and write of a record, never a
// transfer (local records are spread over several locks, so that downloads
// that run at once seldom wait for each other's). Which partial
// files the runs of this process write into now, and the file each made or
// reopened, is kept in memory beside the records (a killed process writes
// into none): such a file is known for the program's own without reading
// its record.
#include "OwnParts.h"

#include <QString>

class PartLedger {
public:
    PartLedger() = delete;

    // ---- A download's partial file, here ----
    // Records the partial file `part` (of a download of `svrFile` to
    // `locFile`), then makes it, empty. KespNoError; KespPartRecordNotStored
    // when the record could not be written (nothing made); KespPartFileInTheWay
    // when a file took the name meanwhile (left as it is); KespFileError when
    // the file cannot be made (the record removed again). `run`, where
    // given, takes the mark of this run in the record (SettleLocalPart).
    static quint64 MakeLocalPart(const QString& part, const QString& svrFile, const QString& locFile,
                                 quint64* run = nullptr);
    // Records the file now at `part` as the program's own, settled (a file
    // the program has just written whole, or a test's). KespNoError or
    // KespPartRecordNotStored; KespFileError when no file is there.
    static quint64 AdoptLocalPart(const QString& part, const QString& svrFile, const QString& locFile);
    // Whose the file at `part` is now.
    static PartOwner LocalOwner(const QString& part);
    // The open file `fd` is the one the record of `part` names (or no
    // record names one): what a writer checks after it opened `part` by
    // name, before it writes.
    static bool HoldsOpenFile(const QString& part, int fd);
    // A run is about to write into its own partial file again: the record
    // is made live first, and marked as this run's (`run`). KespNoError,
    // or KespPartRecordNotStored.
    static quint64 ReopenLocalPart(const QString& part, quint64* run = nullptr);
    // The last write into `part` of the run marked `run` is done: the
    // record takes the file's size and time. Where the file is gone, or
    // another is at the name, the record goes. Nothing happens where a
    // later run made or reopened the file since (a stopped run that ends
    // while its row runs again), or for run 0 (a run that made nothing).
    static void SettleLocalPart(const QString& part, quint64 run);
    // The program put its partial file in place or removed it.
    static void DropLocalPart(const QString& part);
    // A run of this process writes into `part` now: it made or reopened the
    // file with its mark (`run` given) and has not settled, dropped or
    // removed it yet. A file whose record says so is no leftover.
    static bool WritingNow(const QString& part);
    // Removes the file at `part` where it is the program's own, with its
    // record. True when no file of the program's stays at the name (a file
    // of the user's may).
    static bool RemoveOwnLocalPart(const QString& part);

    // ---- An upload's partial file, on the server ----
    // Records "<server file>.part" (`svrPart`, in the form the service
    // writes it) before the upload's first part. KespNoError or
    // KespPartRecordNotStored.
    static quint64 NoteServerPart(const QString& svrPart, const QString& locFile);
    // The id the service gave the partial file at its first part.
    static void SetServerPartId(const QString& svrPart, quint64 id);
    // Whose the server file at `svrPart` is; `idNow` is its id as the
    // service gives it now (0 when not known: the path alone decides).
    static PartOwner ServerOwner(const QString& svrPart, quint64 idNow = 0);
    // The partial file is gone from the server (stored whole, deleted).
    static void DropServerPart(const QString& svrPart);

    // The folder of the records.
    static QString Folder();
};
