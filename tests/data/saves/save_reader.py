#!/usr/bin/python3
"""Reads a save file of the engine from its documented layout, without the
engine: checks the header and the zlib stream, then finds the root object's
fields in the archive's directory (mode 0) and prints what was asked.

    save_reader.py FILE header          -> "kind version stated actual zhead"
    save_reader.py FILE vars ID         -> "name=value" lines of the string map under field ID
    save_reader.py FILE marks           -> "file:i,j,..." lines of the read marks (field 1)
"""
import struct
import sys
import zlib


def u32(data, at):
    return struct.unpack_from('<I', data, at)[0]


def unpack(raw):
    if len(raw) < 12 or raw[:3] != b'BOW':
        raise SystemExit('not a save file')
    kind = chr(raw[3])
    version = struct.unpack_from('<i', raw, 4)[0]
    stated = u32(raw, 8)
    payload = zlib.decompress(raw[12:])
    return kind, version, stated, payload, raw[12:14].hex()


def root_fields(payload):
    directory = u32(payload, len(payload) - 4)
    count = u32(payload, directory)
    at = directory + 4
    root = None
    for _ in range(count):
        start, n = struct.unpack_from('<II', payload, at)
        at += 8
        fields = {}
        for _ in range(n):
            fid, pos = struct.unpack_from('<II', payload, at)
            at += 8
            fields[fid] = pos
        if start == 0:
            root = fields  # the root is the last table that starts at 0
    return root or {}


def string(payload, at):
    n = u32(payload, at)
    return payload[at + 4:at + 4 + n], at + 4 + n


def main():
    raw = open(sys.argv[1], 'rb').read()
    kind, version, stated, payload, zhead = unpack(raw)
    what = sys.argv[2]
    if what == 'header':
        print(kind, version, stated, len(payload), zhead)
        return
    fields = root_fields(payload)
    if what == 'vars':
        fid = int(sys.argv[3])
        if fid not in fields:
            return
        at = fields[fid]
        count = u32(payload, at)
        at += 4
        for _ in range(count):
            key, at = string(payload, at)
            value, at = string(payload, at)
            sys.stdout.write(key.decode('utf-8', 'replace') + '=' + value.decode('utf-8', 'replace') + '\n')
    elif what == 'marks':
        if 1 not in fields:
            return
        at = fields[1]
        count = u32(payload, at)
        at += 4
        for _ in range(count):
            name, at = string(payload, at)
            n = u32(payload, at)
            at += 4
            indexes = struct.unpack_from('<%di' % n, payload, at)
            at += 4 * n
            print(name.decode('utf-8', 'replace') + ':' + ','.join(str(i) for i in sorted(indexes)))


main()
