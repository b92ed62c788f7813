#!/usr/bin/env python3
"""Reads a persistence stream with struct alone and prints the canonical text
that tests/data/lua/dump.lua prints for the live values.

    pluto_decode.py STREAM [KEYFILE]

With KEYFILE, a stream that ends in the trailer must carry the right HMAC.
Every record is parsed, prototypes and threads included; the stream must be
used up exactly."""
import hashlib
import hmac
import struct
import sys

MARKER = b"QLWMAC01"


class Table:
    def __init__(self):
        self.mt = None
        self.items = []


class Function:
    def __init__(self):
        self.proto = None
        self.upvalues = []
        self.env = None


class Upvalue:
    def __init__(self):
        self.value = None


class Proto:
    pass


class Thread:
    pass


class Perm:
    def __init__(self, key):
        self.key = key


class Decoder:
    def __init__(self, data):
        self.data = data
        self.pos = 0
        self.refs = {}
        self.count = 0

    def take(self, fmt):
        size = struct.calcsize(fmt)
        if self.pos + size > len(self.data):
            raise ValueError("stream ends early")
        values = struct.unpack_from(fmt, self.data, self.pos)
        self.pos += size
        return values[0] if len(values) == 1 else values

    def value(self):
        first, ref = self.take("<ii")
        if first == 0:
            return None if ref == 0 else self.refs.get(ref)
        assert first == 1 and ref == self.count + 1, "reference numbers count up"
        self.count = ref
        kind = self.take("<i")
        if kind == 1:
            v = self.take("<i") != 0
        elif kind == 2:
            v = ("lightuserdata", self.take("<I"))
        elif kind == 3:
            v = self.take("<d")
        elif kind == 4:
            n = self.take("<i")
            v = self.data[self.pos:self.pos + n]
            assert len(v) == n
            self.pos += n
        elif kind == 5:
            v = self.table(ref)
        elif kind == 6:
            v = self.function(ref)
        elif kind == 7:
            special = self.take("<i")
            assert special == 0, "special userdata is not decoded"
            n = self.take("<i")
            v = ("userdata", self.data[self.pos:self.pos + n])
            self.pos += n
            self.value()  # metatable
        elif kind == 8:
            v = self.thread(ref)
        elif kind == 9:
            v = self.proto()
        elif kind == 10:
            v = Upvalue()
            self.refs[ref] = v
            v.value = self.value()
        elif kind == 101:
            v = Perm(self.value())
        else:
            raise ValueError("unknown type %d" % kind)
        self.refs[ref] = v
        return v

    def table(self, ref):
        special = self.take("<i")
        assert special == 0, "special tables are not decoded"
        t = Table()
        self.refs[ref] = t
        mt = self.value()
        t.mt = mt if isinstance(mt, Table) else None
        while True:
            k = self.value()
            if k is None:
                return t
            t.items.append((k, self.value()))

    def function(self, ref):
        f = Function()
        self.refs[ref] = f
        n = self.take("<B")
        f.proto = self.value()
        assert isinstance(f.proto, Proto) and f.proto.nups == n
        f.upvalues = [self.value() for _ in range(n)]
        f.env = self.value()
        return f

    def proto(self):
        p = Proto()
        p.constants = [self.value() for _ in range(self.take("<i"))]
        p.protos = [self.value() for _ in range(self.take("<i"))]
        p.code = [self.take("<I") for _ in range(self.take("<i"))]
        p.upvalue_names = [self.value() for _ in range(self.take("<i"))]
        p.locals = [(self.value(), self.take("<i"), self.take("<i")) for _ in range(self.take("<i"))]
        p.source = self.value()
        p.lineinfo = [self.take("<i") for _ in range(self.take("<i"))]
        p.linedefined, p.lastlinedefined = self.take("<ii")
        p.nups, p.numparams, p.is_vararg, p.maxstacksize = self.take("<BBBB")
        assert len(p.lineinfo) in (0, len(p.code))
        return p

    def thread(self, ref):
        t = Thread()
        self.refs[ref] = t
        t.stack = [self.value() for _ in range(self.take("<i"))]
        t.frames = [self.take("<iiiii") for _ in range(self.take("<i"))]
        t.status = self.take("<B")
        t.base, t.top, t.errfunc = self.take("<iii")
        assert t.top == len(t.stack)
        t.open = []
        while True:
            uv = self.value()
            if uv is None:
                return t
            t.open.append((uv, self.take("<i")))


def number(v):
    if v == 0:
        return "-0" if str(v).startswith("-") else "0"
    return "%.17g" % v


def key_order(k):
    if isinstance(k, bool):
        return ("boolean", int(k))
    if isinstance(k, float):
        return ("number", k)
    if isinstance(k, bytes):
        return ("string", k)
    raise ValueError("keys in these tests are booleans, numbers and strings")


def dump(root):
    ids = {}
    queue = []
    out = []

    def show(v):
        if v is None:
            return "nil"
        if isinstance(v, bool):
            return "true" if v else "false"
        if isinstance(v, float):
            return number(v)
        if isinstance(v, bytes):
            return "s" + v.hex()
        if isinstance(v, Perm):
            return "perm(%s)" % show(v.key)
        if id(v) not in ids:
            queue.append(v)
            ids[id(v)] = len(queue)
        return "#%d" % ids[id(v)]

    out.append("root " + show(root))
    i = 0
    while i < len(queue):
        v = queue[i]
        line = ["#%d" % (i + 1)]
        if isinstance(v, Table):
            line.append("table mt=" + show(v.mt))
            for k, value in sorted(v.items, key=lambda item: key_order(item[0])):
                line.append(show(k) + "=" + show(value))
        elif isinstance(v, Function):
            p = v.proto
            line.append("function source=%s lines=%d-%d" % (show(p.source), p.linedefined, p.lastlinedefined))
            for name, uv in zip(p.upvalue_names, v.upvalues):
                line.append(show(name) + "=" + show(uv.value))
            line.append("env=" + ("G" if v.env is None else show(v.env)))
        elif isinstance(v, Thread):
            if v.status == 1:
                status = "suspended"
            elif v.status == 0:
                status = "normal" if len(v.frames) > 1 else ("dead" if v.top == v.base else "suspended")
            else:
                status = "dead"
            line.append("thread " + status)
        else:
            line.append(v[0])
        out.append(" ".join(line))
        i += 1
    return "\n".join(out) + "\n"


def main():
    data = open(sys.argv[1], "rb").read()
    if len(data) >= 28 and data[-28:-20] == MARKER:
        if len(sys.argv) > 2:
            key = open(sys.argv[2], "rb").read()
            assert hmac.compare_digest(hmac.new(key, data[:-20], hashlib.sha1).digest(), data[-20:]), "bad HMAC"
        data = data[:-28]
    decoder = Decoder(data)
    root = decoder.value()
    assert decoder.pos == len(data), "bytes left after the value"
    sys.stdout.write(dump(root))


if __name__ == "__main__":
    main()
