#!/usr/bin/env python3
"""Generates foundation/tables/babel_tables.cpp, the character-code tables.

Run once by hand (python3 foundation/tables/gen_babel_tables.py); the output is
committed and the build never needs Python.

Sources:
  * Python's cp932 codec: the Shift_JIS (code page 932) mapping.
  * Python's euc_jp codec, three-byte part: JIS X 0212 (the standard JIS0212
    mapping, 6067 codes).
  * Japanese manual pages (Debian package manpages-ja, /usr/share/man/ja):
    character counts for the detection weights.

Adjustments made here on top of the codecs:
  * The user-defined area (lead bytes 0xF0-0xF9) has no mapping.
  * Unicode to Shift_JIS prefers the JIS X 0208 code, then NEC row 13, then
    the NEC-selected IBM extension, then the IBM extension, and adds seven
    one-way entries.
  * EUC-JP two-byte codes follow the Shift_JIS code of the same row and cell
    (rows 1-92); ten codes that repeat row-2 symbols stay unmapped.
"""
import collections
import glob
import gzip
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "babel_tables.cpp")


def sjis_leads():
    return list(range(0x81, 0xA0)) + list(range(0xE0, 0xFD))


def decode(b, codec):
    try:
        s = b.decode(codec)
    except UnicodeDecodeError:
        return None
    return ord(s) if len(s) == 1 else None


# ---------------------------------------------------------------- Shift_JIS
sjis_to_uni = {}
for b in range(0xA1, 0xE0):
    sjis_to_uni[b] = decode(bytes([b]), "cp932")
for s1 in sjis_leads():
    if 0xF0 <= s1 <= 0xF9:
        continue  # user-defined area: no mapping
    for s2 in range(0x40, 0xFD):
        if s2 == 0x7F:
            continue
        u = decode(bytes([s1, s2]), "cp932")
        if u is not None:
            sjis_to_uni[(s1 << 8) | s2] = u
assert len(sjis_to_uni) == 7787, len(sjis_to_uni)


def sjis_rank(code):
    if 0x8740 <= code <= 0x879C:
        return 1  # NEC row 13
    if 0xED40 <= code <= 0xEEFC:
        return 2  # NEC-selected IBM extension
    if 0xFA40 <= code <= 0xFC4B:
        return 3  # IBM extension
    return 0  # JIS X 0208 (and single bytes)


uni_to_sjis = {}
for code in sorted(sjis_to_uni, key=lambda c: (sjis_rank(c), c)):
    uni_to_sjis.setdefault(sjis_to_uni[code], code)
ONE_WAY = {0x00A2: 0x8191, 0x00A3: 0x8192, 0x00AC: 0x81CA, 0x2014: 0x815C,
           0x2016: 0x8161, 0x2212: 0x817C, 0x301C: 0x8160}
for u, c in ONE_WAY.items():
    assert u not in uni_to_sjis
    uni_to_sjis[u] = c
assert len(uni_to_sjis) == 7396, len(uni_to_sjis)


def sjis_to_jis(s1, s2):
    j1 = 2 * (s1 - (0x70 if s1 <= 0x9F else 0xB0)) - 1
    if s2 >= 0x9F:
        j1 += 1
    if s2 <= 0x7E:
        j2 = s2 - 0x1F
    elif s2 <= 0x9E:
        j2 = s2 - 0x20
    else:
        j2 = s2 - 0x7E
    return j1, j2


def jis_to_sjis(j1, j2):
    s1 = ((j1 - 0x21) >> 1) + 0x81
    if j1 >= 0x5F:
        s1 += 0x40
    if j1 & 1:
        s2 = j2 + 0x1F + (1 if j2 >= 0x60 else 0)
    else:
        s2 = j2 + 0x7E
    return s1, s2


# ---------------------------------------------------------------- EUC-JP
EUC_UNMAPPED = {0xADF0, 0xADF1, 0xADF2, 0xADF5, 0xADF6, 0xADF7, 0xADFA, 0xADFB, 0xADFC, 0xFCFB}
euc_to_uni = {}
for k in range(0xA1, 0xE0):
    euc_to_uni[0x8E00 | k] = 0xFF61 + (k - 0xA1)
for e1 in range(0xA1, 0xFF):
    for e2 in range(0xA1, 0xFF):
        j1, j2 = e1 - 0x80, e2 - 0x80
        if j1 > 0x7C:  # rows 93 and 94
            continue
        s1, s2 = jis_to_sjis(j1, j2)
        code = (e1 << 8) | e2
        u = sjis_to_uni.get((s1 << 8) | s2)
        if u is not None and code not in EUC_UNMAPPED:
            euc_to_uni[code] = u
assert len(euc_to_uni) == 7389, len(euc_to_uni)

jis0212_to_uni = {}
for e1 in range(0xA1, 0xFF):
    for e2 in range(0xA1, 0xFF):
        u = decode(bytes([0x8F, e1, e2]), "euc_jp")
        if u is not None:
            jis0212_to_uni[(e1 << 8) | e2] = u
assert len(jis0212_to_uni) == 6067, len(jis0212_to_uni)

uni_to_euc = {}
for code in sorted(euc_to_uni):
    u = euc_to_uni[code]
    assert u not in uni_to_euc, hex(u)
    uni_to_euc[u] = code
both = 0
for code in sorted(jis0212_to_uni):
    u = jis0212_to_uni[code]
    if u in uni_to_euc:
        both += 1
        continue
    uni_to_euc[u] = 0x8F0000 | code
assert both == 280, both

# ------------------------------------------- tables between byte encodings
ibm_to_euc = {}
for code, u in sjis_to_uni.items():
    if 0xFA40 <= code <= 0xFC4B:
        e = uni_to_euc[u]
        assert e <= 0xFFFF
        ibm_to_euc[code] = e
assert len(ibm_to_euc) == 388, len(ibm_to_euc)
euc_to_ibm = {}
for code, u in euc_to_uni.items():
    if 0xF9A1 <= code <= 0xFCFE:
        ibm = [c for c, v in sjis_to_uni.items() if v == u and 0xFA40 <= c <= 0xFC4B]
        assert len(ibm) == 1, hex(code)
        euc_to_ibm[code] = ibm[0]

import unicodedata
kana_full = []
for k in range(0x21, 0x60):
    if k == 0x5E:
        full = 0x309B  # spacing voiced sound mark
    elif k == 0x5F:
        full = 0x309C  # spacing semi-voiced sound mark
    else:
        full = ord(unicodedata.normalize("NFKC", chr(0xFF61 + k - 0x21)))
    kana_full.append(uni_to_euc[full] & 0x7F7F)

# ---------------------------------------------------------------- weights
# Counts of the Japanese manual pages, scaled so that the no weighs 150324;
# a few anchors are fixed, every weight lies between 100 and 395578.
ANCHORS = {0x3000: 395578, 0x306E: 150324, 0x30FC: 122124, 0x3044: 109859,
           0x3002: 91442, 0x3001: 84908, 0x65E5: 29567, 0x3042: 27572,
           0x30A2: 22537, 0xFF71: 784, 0x6F22: 266, 0x718A: 100}
EXCLUDED = {0x4E9C}
QUOTA = collections.OrderedDict([("kanji", 1274), ("hiragana", 84), ("katakana", 84),
                                 ("fullwidth", 87), ("halfwidth", 62), ("punct", 19),
                                 ("symbol", 81)])


def category(u):
    if 0x4E00 <= u <= 0x9FFF or 0xF900 <= u <= 0xFAFF or u == 0x3005:
        return "kanji"
    if 0x3041 <= u <= 0x309F:
        return "hiragana"
    if 0x30A1 <= u <= 0x30FF:
        return "katakana"
    if 0xFF01 <= u <= 0xFF5E or 0xFFE0 <= u <= 0xFFE5:
        return "fullwidth"
    if 0xFF61 <= u <= 0xFF9F:
        return "halfwidth"
    if 0x3000 <= u <= 0x303F:
        return "punct"
    return "symbol"


counts = collections.Counter()
pages = sorted(glob.glob("/usr/share/man/ja/**/*.gz", recursive=True))
if not pages:
    sys.exit("the Japanese manual pages are missing: apt-get install manpages-ja")
for path in pages:
    text = gzip.open(path).read().decode("utf-8", "replace")
    counts.update(ch for ch in text if ord(ch) >= 0x80)

scale = ANCHORS[0x306E] / counts[chr(0x306E)]
# Only characters with a Shift_JIS code and a two-byte EUC-JP code are weighed.
candidates = [u for u in uni_to_sjis if u in uni_to_euc and uni_to_euc[u] <= 0xFFFF
              and u >= 0x80 and u not in EXCLUDED]
weights = {}
for cat, quota in QUOTA.items():
    members = [u for u in candidates if category(u) == cat]

    def raw(u):
        if cat == "halfwidth":
            # Half-width katakana hardly occur in the corpus: they weigh
            # like their full-width counterparts, at the ratio of the anchors.
            full = ord(unicodedata.normalize("NFKC", chr(u)))
            return counts[chr(full)] * ANCHORS[0xFF71] / ANCHORS[0x30A2]
        if cat == "fullwidth":
            # Full-width forms rank like their ASCII counterparts after their own count.
            return counts[chr(u)] + counts[unicodedata.normalize("NFKC", chr(u))] * 1e-6
        return counts[chr(u)]

    chosen = [u for u in members if u in ANCHORS]
    rest = sorted((u for u in members if u not in ANCHORS), key=lambda u: (-raw(u), uni_to_sjis[u]))
    chosen += rest[:quota - len(chosen)]
    assert len(chosen) == quota, (cat, len(chosen))
    for u in chosen:
        if u in ANCHORS:
            w = ANCHORS[u]
        else:
            w = round(raw(u) * scale)
        weights[u] = min(max(w, 101), 395577) if u not in ANCHORS else w
assert len(weights) == 1691
assert max(weights.values()) == 395578 and min(weights.values()) == 100

weight_sjis = {uni_to_sjis[u]: w for u, w in weights.items()}
weight_euc = {uni_to_euc[u]: w for u, w in weights.items()}


# ---------------------------------------------------------------- output
def emit(out, name, mapping, ctype):
    """A three-step sparse table: code >> 8, (code >> 5) & 7, code & 31."""
    blocks = [tuple([0] * 32)]
    block_index = {blocks[0]: 0}
    mids = [tuple([0] * 8)]
    mid_index = {mids[0]: 0}
    top = []
    for hi in range(256):
        mid = []
        for m in range(8):
            base = (hi << 8) | (m << 5)
            blk = tuple(mapping.get(base + i, 0) for i in range(32))
            if blk not in block_index:
                block_index[blk] = len(blocks)
                blocks.append(blk)
            mid.append(block_index[blk])
        mid = tuple(mid)
        if mid not in mid_index:
            mid_index[mid] = len(mids)
            mids.append(mid)
        top.append(mid_index[mid])
    out.append(f"// {name}: {len(mapping)} codes")
    out.append(f"const std::uint16_t {name}_top[256] = {{")
    for i in range(0, 256, 16):
        out.append("    " + ", ".join(str(v) for v in top[i:i + 16]) + ",")
    out.append("};")
    out.append(f"const std::uint16_t {name}_mid[][8] = {{")
    for mid in mids:
        out.append("    {" + ", ".join(str(v) for v in mid) + "},")
    out.append("};")
    out.append(f"const {ctype} {name}_blocks[][32] = {{")
    for blk in blocks:
        out.append("    {" + ", ".join(hex(v) if v else "0" for v in blk) + "},")
    out.append("};")
    out.append(f"}}  // namespace\nconst SparseTable<{ctype}> {name} = {{{name}_top, {name}_mid, {name}_blocks}};\nnamespace {{\n")


out = ["// Generated by foundation/tables/gen_babel_tables.py; do not edit.",
       '#include "foundation/tables/babel_tables.h"', "",
       "namespace quenlow::babel::tables {", "namespace {", ""]
emit(out, "kSjisToUnicode", sjis_to_uni, "std::uint16_t")
emit(out, "kUnicodeToSjis", uni_to_sjis, "std::uint16_t")
emit(out, "kEucToUnicode", euc_to_uni, "std::uint16_t")
emit(out, "kJis0212ToUnicode", jis0212_to_uni, "std::uint16_t")
emit(out, "kUnicodeToEuc", uni_to_euc, "std::uint32_t")
emit(out, "kIbmToEuc", ibm_to_euc, "std::uint16_t")
emit(out, "kEucToIbm", euc_to_ibm, "std::uint16_t")
emit(out, "kWeightByUnicode", weights, "std::uint32_t")
emit(out, "kWeightBySjis", weight_sjis, "std::uint32_t")
emit(out, "kWeightByEuc", weight_euc, "std::uint32_t")
out.append("}  // namespace\n")
out.append("const std::uint16_t kKanaToFullWidth[63] = {")
for i in range(0, 63, 8):
    out.append("    " + ", ".join(hex(v) for v in kana_full[i:i + 8]) + ",")
out.append("};\n")
out.append("}  // namespace quenlow::babel::tables")
with open(OUT, "w") as f:
    f.write("\n".join(out) + "\n")
print(f"wrote {OUT}: sjis {len(sjis_to_uni)}, unicode->sjis {len(uni_to_sjis)}, euc {len(euc_to_uni)}, "
      f"jis0212 {len(jis0212_to_uni)}, unicode->euc {len(uni_to_euc)}, ibm {len(ibm_to_euc)}, "
      f"rows 89-92 {len(euc_to_ibm)}, weights {len(weights)}")
