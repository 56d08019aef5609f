#pragma once
// The rows a damaged SQLite file still holds on its pages, read from its
// bytes rather than through its b-trees: a row the table can no longer
// reach (its root or a branch page overwritten) still sits on a leaf page
// that survived, and an intact index still names it by its rowid.
//
// The file's pages are read as they stand, each replaced by its last
// committed copy in the write-ahead log beside it ("<file>-wal", frames
// checked by their salts and checksums as SQLite checks them). Pages on the
// free list hold rows deleted long ago and are left out; so are pages that
// cannot be leaves of a table. Nothing is written.
//
// The bytes may be hostile, and every start reads the same file: the read
// ends whatever they claim. Page numbers are those of the pages the file
// and the log hold (a frame naming page 2^32-16 is one page, not every
// number below it); a cell whose size is over SQLite's largest record
// (1,000,000,000 bytes) or more than the pages held, or whose overflow
// chain leaves those pages or comes back to a page it passed, is no record;
// a leaf whose cells share bytes (a pointer repeated, cells overlapping) is
// refused whole, as SQLite refuses it; and when the chains read reach twice
// the pages held (cells naming one long chain again and again), or the
// records decoded 32 times the bytes held, the reader gives up and answers
// what it found so far. Memory it cannot get ends the read with nothing
// found: no exception leaves it.
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariantList>

namespace StorePages {

// Every record found on the in-use table leaf pages under one of the
// rowids asked for, with at most columnCount values (a record written
// before columns were added to its table is padded with nulls), in the
// table's column order: integers as qlonglong, reals as double, texts as
// QString, blobs as QByteArray, NULL as an invalid QVariant. A rowid can
// come with several records (another table's row under the same number,
// or a stale copy where the free list itself is damaged): the caller tells
// them apart. Empty when the file cannot be read.
QHash<qint64, QList<QVariantList>> recordsOf(const QString& path, const QSet<qint64>& rowids, int columnCount);

}  // namespace StorePages
