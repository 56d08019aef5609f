#!/usr/bin/env python3
"""The upload digest "magicCode" of files, written from the wire format.

MD5 over the file read in 2 MiB chunks; in each chunk every 128-byte block
(the file's last block padded with zero bytes to 128) has byte k replaced by
(byte + k + 0x44) mod 256 and its two 64-byte halves swapped; the text is the
lower-case hex digest, then "1", all upper-cased.

Usage: magic_code.py FILE...   (one line per file)
"""
import hashlib
import sys

CHUNK = 2 << 20
# TABLES[k] maps a byte at position k of a block to (byte + k + 0x44) mod 256.
TABLES = [bytes((x + k + 0x44) & 0xFF for x in range(256)) for k in range(128)]


def transform(b):
    """Every 128-byte block of b (a whole number of blocks): bytes changed,
    halves swapped: the byte at k goes to (k + 64) mod 128."""
    out = bytearray(len(b))
    for k in range(128):
        out[(k + 64) % 128::128] = b[k::128].translate(TABLES[k])
    return bytes(out)


def magic(path):
    h = hashlib.md5()
    with open(path, 'rb') as f:
        while True:
            c = f.read(CHUNK)
            if not c:
                break
            h.update(transform(c + bytes(-len(c) % 128)))
            if len(c) < CHUNK:
                break
    return (h.hexdigest() + '1').upper()


if __name__ == '__main__':
    for p in sys.argv[1:]:
        print(magic(p))
