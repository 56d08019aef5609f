#!/usr/bin/env python3
"""Seeds of fuzz_store_pages: a small sound store, in its file and in a
write-ahead log, at every page size, and the hostile forms the page reader
must end on: cells whose declared size is past any record or past the file,
overflow chains coming back to a page they passed, many cells naming one
long chain, log frames naming pages far past the file, and at every page
size a leaf whose cell pointers all name one cell (16,000 of them at 64 KiB).

    store_pages_seeds.py <corpus folder>

Each seed is the target's input: a byte for the columns asked for, the
file's length (four bytes, little-endian), the file, then the log.
"""
import os
import shutil
import sqlite3
import struct
import sys
import tempfile

PAGE = 512  # the hostile chains' forms; no bytes reserved: the whole page usable
PAGE_SIZES = [512 << i for i in range(8)]  # 512 to 65536
COLUMNS = 2
HOSTILE_ROWID = 7


def varint(v):
    if v > 0x00FFFFFFFFFFFFFF:
        out = [0] * 9
        out[8] = v & 0xFF
        v >>= 8
        for i in range(7, -1, -1):
            out[i] = 0x80 | (v & 0x7F)
            v >>= 7
        return bytes(out)
    out = [v & 0x7F]
    v >>= 7
    while v:
        out.insert(0, 0x80 | (v & 0x7F))
        v >>= 7
    return bytes(out)


def local_part(size, page=PAGE):
    max_local = page - 35
    if size <= max_local:
        return size
    min_local = (page - 12) * 32 // 255 - 23
    k = min_local + (size - min_local) % (page - 4)
    return k if k <= max_local else min_local


def leaf_page(cells, size, first_overflow):
    cell = varint(size) + varint(HOSTILE_ROWID) + bytes(local_part(size)) + struct.pack(">I", first_overflow)
    page = bytearray(PAGE)
    page[0] = 0x0D
    struct.pack_into(">H", page, 3, cells)
    at = PAGE
    for i in range(cells):
        at -= len(cell)
        page[at:at + len(cell)] = cell
        struct.pack_into(">H", page, 8 + 2 * i, at)
    struct.pack_into(">H", page, 5, at)
    return bytes(page)


def pointers_to_one_cell(page_size, pointers):
    """A leaf whose pointers all name one cell filling the page's second half:
    a record of a text and a null under the hostile rowid."""
    text = page_size // 2 - 64
    types = varint(2 * text + 13) + varint(0)
    record = varint(len(types) + 1) + types + b"x" * text
    assert local_part(len(record), page_size) == len(record)
    cell = varint(len(record)) + varint(HOSTILE_ROWID) + record
    at = page_size - len(cell)
    assert at >= 8 + 2 * pointers
    page = bytearray(page_size)
    page[0] = 0x0D
    struct.pack_into(">HH", page, 3, pointers, at)
    for i in range(pointers):
        struct.pack_into(">H", page, 8 + 2 * i, at)
    page[at:] = cell
    return bytes(page)


def overflow_page(next_page):
    return struct.pack(">I", next_page) + b"\x01" * (PAGE - 4)


def store(folder, wal, page=PAGE):
    """The sound store's file and log: six rows, each with an overflow page
    at 512-byte pages."""
    path = os.path.join(folder, "%s-%d.db" % ("wal" if wal else "file", page))
    db = sqlite3.connect(path, isolation_level=None)
    db.execute("PRAGMA page_size = %d" % page)
    if wal:
        db.execute("PRAGMA journal_mode = WAL")
        db.execute("PRAGMA wal_autocheckpoint = 0")
    db.execute("create table t (v text, b blob)")
    # One commit: a log of few frames, even of 64 KiB pages.
    db.execute("begin")
    for rowid in range(1, 7):
        db.execute("insert into t (rowid, v, b) values (?, ?, ?)", (rowid, "row %d" % rowid, bytes([rowid]) * 700))
    db.execute("commit")
    # Read while the log is still open: closing moves its pages into the file.
    with open(path, "rb") as f:
        file = f.read()
    log = b""
    if wal:
        with open(path + "-wal", "rb") as f:
            log = f.read()
    db.close()
    return file, log


def wal_checksum(big_endian_words, data, s0, s1):
    fmt = ">II" if big_endian_words else "<II"
    for i in range(0, len(data) - 7, 8):
        x0, x1 = struct.unpack_from(fmt, data, i)
        s0 = (s0 + x0 + s1) & 0xFFFFFFFF
        s1 = (s1 + x1 + s0) & 0xFFFFFFFF
    return s0, s1


def with_frame(log, number, page):
    """The log with one committed frame more, for the page numbered so."""
    frame_size = 24 + PAGE
    big_endian_words = struct.unpack_from(">I", log, 0)[0] & 1
    last = len(log) - frame_size
    s0, s1 = struct.unpack_from(">II", log, last + 16)
    start = struct.pack(">II", number, number)
    s0, s1 = wal_checksum(big_endian_words, start, s0, s1)
    s0, s1 = wal_checksum(big_endian_words, page, s0, s1)
    return log + start + log[16:24] + struct.pack(">II", s0, s1) + page


def chain(file, size, cells, length, last):
    leaf = len(file) // PAGE + 1
    pages = leaf_page(cells, size, leaf + 1)
    for i in range(1, length + 1):
        pages += overflow_page(last if i == length else leaf + i + 1)
    return file + pages


def one_chain_many_cells(file):
    size = 12 * (PAGE - 4) + 100
    assert local_part(size) == 100
    start = len(file) // PAGE + 1
    pages = b"".join(overflow_page(0 if i == 11 else start + i + 1) for i in range(12))
    return file + pages + leaf_page(4, size, start) * 3


def main():
    corpus = sys.argv[1]
    os.makedirs(corpus, exist_ok=True)
    work = tempfile.mkdtemp()
    try:
        sized = {page: (store(work, False, page)[0], store(work, True, page)) for page in PAGE_SIZES}
    finally:
        shutil.rmtree(work)
    file, (wal_file, log) = sized[PAGE]
    n = len(file) // PAGE
    forms = {
        "sound-file": (file, b""),
        "sound-log": (wal_file, log),
        "size-2-to-62-overflow-names-itself": (chain(file, 1 << 62, 1, 1, n + 2), b""),
        "size-900MB-chain-ends-at-its-first-page": (chain(file, 900000000, 1, 3, n + 2), b""),
        "chain-back-to-its-first-page": (chain(file, 5000, 1, 3, n + 2), b""),
        "cells-naming-one-long-chain": (one_chain_many_cells(file), b""),
        "log-frame-page-0xFFFFFFF0": (wal_file, with_frame(log, 0xFFFFFFF0, bytes(PAGE))),
        "log-frame-page-0x00400000": (wal_file, with_frame(log, 0x00400000, bytes(PAGE))),
        "log-frame-page-0xFFFFFFF0-hostile-leaf": (wal_file,
                                                   with_frame(log, 0xFFFFFFF0, leaf_page(1, 1 << 62, 0xFFFFFFF0))),
    }
    for page, (sound, (sound_wal, sound_log)) in sized.items():
        # As many pointers as fit before the cell; 16,000 at 64 KiB.
        pointers = min(16000, (page // 2 - 8) // 2)
        if page != PAGE:
            forms["sound-file-%d" % page] = (sound, b"")
            forms["sound-log-%d" % page] = (sound_wal, sound_log)
        forms["pointers-to-one-cell-%d" % page] = (sound + pointers_to_one_cell(page, pointers), b"")
    for name, (db, wal) in forms.items():
        with open(os.path.join(corpus, "seed-" + name), "wb") as f:
            f.write(bytes([COLUMNS - 1]) + struct.pack("<I", len(db)) + db + wal)


if __name__ == "__main__":
    main()
