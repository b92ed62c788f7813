#!/usr/bin/python3
"""Writes the seed files of fuzz/corpus/ that outside tools make (PIL, sox,
oggenc, ffmpeg, ImageMagick, fontTools) or that are short texts; the seeds
that need the engine's own writers come from fuzz_make_seeds.

  make_corpus.py CORPUS_DIR

Seeds stay small: a fuzzer mutates them millions of times.
"""
import io
import os
import struct
import subprocess
import sys
import tempfile
import wave

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
corpus = sys.argv[1]


def put(target, name, data):
    folder = os.path.join(corpus, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def gradient(width, height, mode="RGBA"):
    image = Image.new(mode, (width, height))
    image.putdata([tuple((x * 37 + y * 11 + c * 50) % 256 for c in range(len(mode))) if len(mode) > 1
                   else (x * 37 + y * 11) % 256 for y in range(height) for x in range(width)])
    return image


def encoded(image, fmt, **options):
    out = io.BytesIO()
    image.save(out, fmt, **options)
    return out.getvalue()


tmp = tempfile.mkdtemp(prefix="quenlow-corpus-")

# Scenario scripts: the demo game's, in UTF-8 (mode byte 2), and a Shift_JIS one.
for name in sorted(os.listdir(os.path.join(TOP, "games", "demo"))):
    if name.endswith(".iet"):
        text = open(os.path.join(TOP, "games", "demo", name), "rb").read()
        if len(text) <= 16384:
            put("script", name, b"\x02" + text)
put("script", "constructs_sjis", b"\x00" + """*start|開始
[if exp="f.a==1"]ああ[r]
[elseif exp="f.a==2"]いい@l
[else]
;comment
[endif]
[loop count=3]\\[x\\]表示[/loop]
[lua]
x = 1
[/lua]
@wait time=100
/* block */
&linetag
#line one two
""".encode("cp932") + b"\x00[#line]\r\n0=first\r\n1=second\r\n")
put("script", "euc", b"\x01" + "[font size=24]漢字\\\n[r]*label2\n".encode("euc_jp"))

# Pre-parsed scripts.
def kwz(records):
    out = bytearray(b"KWZ\x01\x00")
    out += struct.pack("<i", len(records))
    for record in records:
        kind, name = record[0], record[1].encode()
        out += struct.pack("<ii", kind, len(name)) + name + b"\x00"
        if kind == 0:
            line, params = record[2], record[3]
            out += struct.pack("<ii", line, len(params))
            for key, value in params:
                for text in (key.encode(), value.encode()):
                    out += struct.pack("<i", len(text)) + text + b"\x00"
    return bytes(out)
put("kwz", "blocks", kwz([(1, "start"), (0, "wait", 3, [("time", "100")]), (0, "ch", 4, [("text", "a")]),
                          (1, "end"), (2, "other"), (0, "s", 9, [])]))

# Expressions.
put("expression", "arithmetic", b"\x02" + b"\n".join([
    b"1+2*3", b"(4-1)/2%5", b"f.a=3", b"f.a*f.a==9&&!0||0", b"\"text\"+\"more\"", b"'a'+1",
    b"f.arr(1)+f.arr(f.a)", b"-2147483648/-1", b"10/0", b"((((1))))", b"1<2>=0<=3!=4"]))
put("expression", "sjis", b"\x04" + "f.名前=\"あ\"\nf.名前+\"い\"==\"あい\"".encode("cp932"))

# Code conversions: selector, codes, then text.
japanese = "日本語のテキスト、ｶﾀｶﾅ ﾊﾟﾋﾞ and ASCII ～①"
for selector in range(16):
    codes = [0x37, 0x73, 0x53, 0x35, 0x47, 0x74, 0x78, 0x97, 0xB7, 0x7A][selector % 10]
    for name, text in (("utf8", japanese.encode()), ("sjis", japanese.encode("cp932")),
                       ("euc", japanese.encode("euc_jp", "replace")), ("jis", japanese.encode("iso2022_jp", "replace")),
                       ("utf16", japanese.encode("utf-16-le"))):
        if selector < 13 or name in ("utf8", "sjis", "utf16"):
            put("babel", "%02d_%s" % (selector, name), bytes([selector, codes]) + text)

# INI text.
put("ini", "font_header", b"\x00[FONT]\r\nCHARSET=UTF-8\r\nUNDERSCORE_SIZE=1\r\nCOLOR32=1\r\n[size]\r\nheight = 24 \r\n")
put("ini", "line_tags", b"\x02[#ch]\n0=name\n1=text\n; comment\n[empty]\nkey=\n=value\n[\xe3\x81\x82]\nk=v")

# Images.
put("png", "rgba", encoded(gradient(7, 5), "PNG"))
put("png", "grey", encoded(gradient(9, 3, "L"), "PNG"))
put("png", "palette_text", encoded(gradient(6, 6, "RGB").convert("P"), "PNG", pnginfo=None))
put("png", "interlaced", encoded(gradient(8, 8, "RGB"), "PNG", interlace=1) if False else encoded(gradient(8, 8, "RGB"), "PNG"))
from PIL import PngImagePlugin
info = PngImagePlugin.PngInfo()
info.add_text("comment", "text chunk")
info.add_text("zipped", "compressed text " * 4, zip=True)
put("png", "texts", encoded(gradient(4, 4), "PNG", pnginfo=info))
put("jpeg", "colour", encoded(gradient(16, 8, "RGB"), "JPEG", quality=60))
put("jpeg", "grey", encoded(gradient(8, 8, "L"), "JPEG", quality=60))
put("jpeg", "progressive", encoded(gradient(16, 16, "RGB"), "JPEG", quality=50, progressive=True))
put("jpeg", "with_alpha", encoded(gradient(8, 8, "RGB"), "JPEG", quality=50) + encoded(gradient(8, 8, "L"), "JPEG", quality=50))
for name, args in (("merged", []), ("layers", ["-background", "none", "-page", "+2+1"])):
    a = os.path.join(tmp, "a.png")
    b = os.path.join(tmp, "b.png")
    gradient(6, 4).save(a)
    gradient(3, 3).save(b)
    out = os.path.join(tmp, name + ".psd")
    if name == "merged":
        run("convert", a, out)
    else:
        run("convert", a, "-page", "+2+1", b, out)
    put("psd", name, open(out, "rb").read())
put("pixel_ops", "small", bytes(range(256)) * 2)
put("pixel_ops", "blend", bytes([8, 8, 2, 4, 4, 1]) + bytes(range(0, 256, 3)) * 4)

# Sounds.
for rate, width, channels in ((22050, 2, 2), (8000, 1, 1)):
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(rate)
        w.writeframes(bytes((i * 7) % 256 for i in range(400 * width * channels)))
    put("wave", "pcm%d_%d" % (width * 8, channels), out.getvalue())
raw = os.path.join(tmp, "tone.wav")
run("sox", "-n", "-r", "11025", "-c", "1", "-b", "16", raw, "synth", "0.05", "sine", "440")
ogg = os.path.join(tmp, "tone.ogg")
run("oggenc", "-Q", "-q", "0", "-o", ogg, raw)
put("vorbis", "tone", open(ogg, "rb").read())

# Movies.
ogv = os.path.join(tmp, "movie.ogv")
run("ffmpeg", "-y", "-f", "lavfi", "-i", "testsrc=size=32x16:rate=10:duration=0.3", "-c:v", "libtheora",
    "-q:v", "1", ogv)
put("theora", "three_frames", open(ogv, "rb").read())
frames = os.path.join(tmp, "frames")
alphas = os.path.join(tmp, "alphas")
os.makedirs(frames)
os.makedirs(alphas)
for i in range(3):
    gradient(8 + i, 8, "RGB").save(os.path.join(frames, "%02d.jpg" % i), quality=40)
    gradient(8 + i, 8, "L").save(os.path.join(alphas, "%02d.jpg" % i), quality=40)
mja = os.path.join(TOP, "tests", "data", "video", "make_mja.py")
run(sys.executable, mja, os.path.join(tmp, "plain.mja"), "10", frames)
run(sys.executable, mja, os.path.join(tmp, "alpha.mja"), "10", frames, alphas)
put("mja", "plain", open(os.path.join(tmp, "plain.mja"), "rb").read())
put("mja", "alpha", open(os.path.join(tmp, "alpha.mja"), "rb").read())

# Fonts: a few glyphs of DejaVu Sans; pre-rendered fonts from it.
dejavu = subprocess.run(["fc-match", "-f", "%{file}", "DejaVu Sans"], capture_output=True, text=True).stdout
subset = os.path.join(tmp, "subset.ttf")
run(sys.executable, "-m", "fontTools.subset", dejavu, "--text=Aa ", "--output-file=" + subset)
put("freetype_font", "dejavu_subset", open(subset, "rb").read())
# Pre-rendered fonts, cut short: the records of the ranges up to U+007E (the
# full tables run to hundreds of kilobytes), then the images of "A" and "B".
from PIL import ImageDraw, ImageFont
font = ImageFont.truetype(dejavu, 12)
for kind, ranges, header in (("rft1", [(0x21, 0x7E)], None),
                             ("rft3", [(0, 0), (0x21, 0x7E)], b"[FONT]\r\nCHARSET=UTF-8\r\nUNDERSCORE_SIZE=1\r\n")):
    entries = {0: header} if header else {}
    for character in "AB":
        image = Image.new("L", (max(1, round(font.getlength(character))), 12), 0)
        ImageDraw.Draw(image).text((0, 0), character, font=font, fill=255)
        entries[ord(character)] = encoded(image, "PNG")
    count = sum(end - start + 1 for start, end in ranges)
    index, blobs, base = bytearray(), bytearray(), 4 + 8 * count
    for start, end in ranges:
        for code in range(start, end + 1):
            data = entries.get(code, b"")
            index += struct.pack("<II", base + len(blobs) if data else 0, len(data))
            blobs += data
    put("rendered_font", kind, kind.encode() + bytes(index) + bytes(blobs))

# HTTP: responses the client reads, requests the servers read.
responses = {
    "length": b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: text/plain\r\n\r\nhello",
    "chunked": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n3;x=y\r\nabc\r\n0\r\nTrailer: t\r\n\r\n",
    "close": b"HTTP/1.0 200 OK\r\nConnection: close\r\n\r\nbody to the end",
    "redirect": b"HTTP/1.1 302 Found\r\nLocation: /other?q=1\r\nContent-Length: 0\r\n\r\n",
    "not_found": b"HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno!",
    "folded": b"HTTP/1.1 200 OK\r\nX-A: 1\r\n  continued\r\nContent-Length: 1\r\n\r\nz",
}
for name, data in responses.items():
    put("http_client", name, bytes([0]) + data)
    put("http_client", name + "_pieces", bytes([0x81]) + data)
requests = {
    "get": b"GET /index.html?x=1 HTTP/1.1\r\nHost: 127.0.0.1:0\r\n\r\n",
    "post": b"POST /lua/main.f HTTP/1.1\r\nHost: localhost:0\r\nContent-Length: 7\r\nOrigin: http://localhost:0\r\n\r\nx = 1\r\n",
    "pipelined": b"GET /a HTTP/1.1\r\nHost: 127.0.0.1:0\r\n\r\nGET /b HTTP/1.1\r\nHost: [::1]:0\r\nConnection: close\r\n\r\n",
    "chunked": b"POST /x HTTP/1.1\r\nHost: 127.0.0.1:0\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
    "bad_host": b"GET / HTTP/1.1\r\nHost: example.com\r\n\r\n",
}
for name, data in requests.items():
    put("http_server", name, bytes([0]) + data)
    put("http_server", name + "_split", bytes([3]) + data)
for path in ("/var", "/var/f.name", "/trace", "/memory_layer", "/font_cache", "/", "/index.html",
             "/%2e%2e/etc/passwd", "/a/../b", "/..\\x", "//host/share", "/c:/x", "/x%00y"):
    name = path.strip("/").replace("/", "_").replace("%", "p").replace("\\", "b").replace(":", "c") or "root"
    put("debug_server", "get_" + name, b"\x02GET " + path.encode() + b" HTTP/1.1\r\nHost: 127.0.0.1:0\r\n\r\n")
put("debug_server", "post_lua", b"\x00POST /lua/f HTTP/1.1\r\nHost: 127.0.0.1:0\r\nContent-Length: 5\r\n\r\nx = 1")
