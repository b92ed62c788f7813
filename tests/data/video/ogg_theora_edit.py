#!/usr/bin/python3
"""Edits the Theora headers of an Ogg file, keeping every page's checksum right.

  picture IN OUT PICW PICH PICX PICY   the picture rectangle as stored (PICY
                                       counts from the bottom of the frame)
  rate IN OUT NUM DEN                  the frame rate fraction
  break IN OUT N                       spoils header packet N (1 or 2) of the
                                       Theora stream
  headers IN OUT                       keeps only the pages before the first
                                       that finishes a data packet
"""
import struct
import sys


def crc_table():
    table = []
    for i in range(256):
        r = i << 24
        for _ in range(8):
            r = ((r << 1) ^ 0x04C11DB7) if r & 0x80000000 else (r << 1)
        table.append(r & 0xFFFFFFFF)
    return table


TABLE = crc_table()


def ogg_crc(data):
    crc = 0
    for b in data:
        crc = ((crc << 8) & 0xFFFFFFFF) ^ TABLE[((crc >> 24) & 0xFF) ^ b]
    return crc


def pages(data):
    pos = 0
    while pos < len(data):
        if data[pos:pos + 4] != b"OggS":
            raise SystemExit("not an Ogg page at %d" % pos)
        nsegs = data[pos + 26]
        table = data[pos + 27:pos + 27 + nsegs]
        size = 27 + nsegs + sum(table)
        yield bytearray(data[pos:pos + size])
        pos += size


def body_offset(page):
    return 27 + page[26]


def fix_crc(page):
    page[22:26] = b"\0\0\0\0"
    page[22:26] = struct.pack("<I", ogg_crc(bytes(page)))


def theora_serial(all_pages):
    for page in all_pages:
        if page[5] & 2 and page[body_offset(page):body_offset(page) + 7] == b"\x80theora":
            return struct.unpack("<I", page[14:18])[0]
    raise SystemExit("no Theora stream")


def main():
    command, src, dst = sys.argv[1], sys.argv[2], sys.argv[3]
    args = [int(a) for a in sys.argv[4:]]
    all_pages = list(pages(open(src, "rb").read()))
    serial = theora_serial(all_pages)
    out = []
    for page in all_pages:
        mine = struct.unpack("<I", page[14:18])[0] == serial
        start = body_offset(page)
        if command == "headers":
            if struct.unpack("<q", page[6:14])[0] not in (0,):
                break
        elif mine and page[start:start + 7] == b"\x80theora":
            ident = start + 7
            if command == "picture":
                picw, pich, picx, picy = args
                page[ident + 7:ident + 10] = picw.to_bytes(3, "big")
                page[ident + 10:ident + 13] = pich.to_bytes(3, "big")
                page[ident + 13] = picx
                page[ident + 14] = picy
            elif command == "rate":
                page[ident + 15:ident + 23] = struct.pack(">II", args[0], args[1])
        elif mine and command == "break":
            marker = bytes([0x80 + args[0]]) + b"theora"
            at = page.find(marker, start)
            if at >= 0:
                page[at + 6] ^= 0x20
        fix_crc(page)
        out.append(bytes(page))
    open(dst, "wb").write(b"".join(out))


if __name__ == "__main__":
    main()
