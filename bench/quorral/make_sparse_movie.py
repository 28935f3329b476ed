#!/usr/bin/env python3
"""Writes a sparse movie of a little over 4 GiB: ftyp, an mdat whose bytes are
a hole apart from one timecode sample at its end, then the moov, whose co64
chunk offset lies past 4 GiB. Usage: make_sparse_movie.py PATH FRAME"""
import struct
import sys


def box(kind, *parts):
    body = b"".join(parts)
    return struct.pack(">I4s", len(body) + 8, kind) + body


def full_box(kind, version, flags, *parts):
    return box(kind, struct.pack(">I", version << 24 | flags), *parts)


def main():
    path, frame = sys.argv[1], int(sys.argv[2])
    ftyp = box(b"ftyp", b"qt  ", struct.pack(">I", 0x200), b"qt  ")
    hole = 4 << 30
    mdat_size = 16 + hole + 4
    sample_offset = len(ftyp) + 16 + hole
    tables = b"".join([
        full_box(b"stsd", 0, 0, struct.pack(">I", 1), box(b"tmcd", bytes(6), struct.pack(">H", 1), bytes(8))),
        full_box(b"stsc", 0, 0, struct.pack(">IIII", 1, 1, 1, 1)),
        full_box(b"stsz", 0, 0, struct.pack(">II", 4, 1)),
        full_box(b"co64", 0, 0, struct.pack(">IQ", 1, sample_offset)),
    ])
    trak = box(b"trak",
               full_box(b"tkhd", 0, 0, struct.pack(">III", 0, 0, 1), bytes(68)),
               box(b"mdia",
                   full_box(b"hdlr", 0, 0, b"mhlr", b"tmcd", bytes(13)),
                   box(b"minf", box(b"stbl", tables))))
    with open(path, "wb") as out:
        out.write(ftyp)
        out.write(struct.pack(">I4sQ", 1, b"mdat", mdat_size))
        out.seek(hole, 1)
        out.write(struct.pack(">I", frame))
        out.write(box(b"moov", trak))


if __name__ == "__main__":
    main()
