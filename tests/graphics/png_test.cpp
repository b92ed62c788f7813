/*
 * Checks CPng's PNG reader and writer against outside tools. Once per suite, ImageMagick's convert
 * makes a seeded 37x23 noise image and an RGBA copy in a shared temporary directory. Tests then
 * convert these into every colour type and compare pixels with ImageMagick's own 16-bit dump.
 * Written files go through pngcheck and a Python zlib reader, and hand-made chunks (Chunk, Ihdr,
 * crc32) are spliced into good files to make damaged ones. Load and Save return false on success,
 * and Load with a null surface reads only the header and texts.
 */
#include "graphics/png.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "foundation/pack_file.h"
#include "graphics/image_loaders.h"
#include "support/pack_writer.h"
#include "image_test_support.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

class PngTest : public ::testing::Test {
protected:
    // The noise uses a fixed seed so every run makes the same source pixels; rgba.png takes its
    // alpha from a 23x37 gradient rotated to 37x23. Without convert no source files exist, and
    // only the tests that require the program read them.
    static void SetUpTestSuite() {
        ::setenv("MAGICK_THREAD_LIMIT", "1", 1);
        dir_ = new TempDir();
        if (HaveProgram("convert"))
        {
            Shell("convert -size 37x23 xc: -seed 3 +noise Random " + ShellQuote(*dir_ / "rgb.png"));
            Shell("convert " + ShellQuote(*dir_ / "rgb.png") + " \\( -size 23x37 gradient: -rotate 90 \\) -compose CopyOpacity -composite " +
                  ShellQuote(*dir_ / "rgba.png"));
        }
    }
    // Runs after the last test in the suite, so every test shares the one directory.
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    // EXPECT rather than ASSERT keeps the test going, and the returned file is handed on even when
    // Open failed.
    std::shared_ptr<CFile> Open(const std::string& path) {
        auto file = std::make_shared<CFile>();
        EXPECT_FALSE(file->Open(path.c_str())) << path;
        return file;
    }

    static TempDir* dir_;
    CPng png_;
};
TempDir* PngTest::dir_ = nullptr;

// The CRC covers type and data but not the length field, as PNG requires, and zlib's crc32 starts
// from 0.
std::uint32_t Crc(const std::string& bytes) {
    return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}
// Writes the most significant byte first: 13 becomes 00 00 00 0D.
void PutBE32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}
// A chunk is length, type, data and CRC, so it takes 12 bytes more than its data; DamagedFilesFail
// relies on that 12.
std::string Chunk(const std::string& type, const std::string& data) {
    std::string out;
    PutBE32(out, static_cast<std::uint32_t>(data.size()));
    out += type + data;
    PutBE32(out, Crc(type + data));
    return out;
}
// The 13 data bytes are width, height, depth and colour type, then compression, filter and
// interlace, all 0.
[[maybe_unused]] std::string Ihdr(std::uint32_t width, std::uint32_t height, int depth, int colorType) {
    std::string data;
    PutBE32(data, width);
    PutBE32(data, height);
    data += {static_cast<char>(depth), static_cast<char>(colorType), 0, 0, 0};
    return Chunk("IHDR", data);
}
const std::string kSignature("\x89PNG\r\n\x1a\n", 8);

// A small RGBA image made by the library's own writer through CPng.
std::string SmallPng(int width, int height) {
    // Byte values follow x*7 + y*13, wrapping at 256; for example, byte 2 of row 1 is 14 + 13 =
    // 27.
    CSurface surface;
    surface.Create(width, height, ISurface::PIXEL_BITS_ARGB, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 4; ++x) surface.GetRow(y)[x] = static_cast<std::uint8_t>(x * 7 + y * 13);
    CPng png;
    CPng::CBuffer out(16);
    // A no-op deleter lets Save take the stack surface without freeing it, so the pointer must not
    // outlive this function.
    auto shared = std::shared_ptr<ISurface>(&surface, [](ISurface*) {});
    EXPECT_FALSE(png.Save(shared, out, -1));
    // Only the first size bytes are output; the 16-byte start grows as needed.
    return std::string(reinterpret_cast<const char*>(out.data.get()), out.size);
}

}  // namespace

// Every colour type and bit depth that ImageMagick writes, with tRNS and
// interlacing, against `convert x.png rgba:-` read at 16 bits per channel.
// The loader keeps the high byte of 16-bit channels, and ImageMagick scales
// lower depths up by bit replication, so the high byte of its 16-bit sample
// is the expected value in every case. Grey images load as 8-bit surfaces (a
// tRNS chunk gives no alpha); RGB and palette images without transparency
// as 32-bit RGB with 255 in the fourth byte (an RGB tRNS gives no alpha);
// palette images with tRNS, grey with alpha and RGBA as ARGB.
TEST_F(PngTest, DecodesLikeImageMagick) {
    QUENLOW_REQUIRE_PROGRAM("convert");
    // Keeps ImageMagick from adding a bKGD chunk to these files.
    const std::string kNoBackground = " -define png:exclude-chunk=bKGD ";
    // Forces grey colour type 0 at the given depth, with extra adding options such as the tRNS
    // transparency.
    auto grey = [&](int depth, const std::string& extra = "") {
        return "-colorspace Gray -depth " + std::to_string(depth) + extra + " -define png:color-type=0 -define png:bit-depth=" +
               std::to_string(depth);
    };
    // Palette sources with few colours; ImageMagick's quantiser is slow.
    auto palette = [&](const std::string& reduce, int depth) {
        return reduce + kNoBackground + "-define png:color-type=3 -define png:bit-depth=" + std::to_string(depth);
    };
    // One row per file: name, source image, convert options, an output prefix that picks the PNG
    // flavour, the surface format the loader must produce, and the IHDR text pngcheck must report.
    struct Case {
        const char* name;
        const char* source;  // rgb.png or, with alpha, rgba.png
        std::string arguments;
        const char* format;  // output prefix of ImageMagick
        ISurface::PIXEL_BITS bits;
        const char* check;  // expected IHDR text from pngcheck
    } cases[] = {
        {"grey1", "rgb.png", grey(1), "", ISurface::PIXEL_BITS_8, "1-bit grayscale"},
        {"grey2", "rgb.png", grey(2), "", ISurface::PIXEL_BITS_8, "2-bit grayscale"},
        {"grey4", "rgb.png", grey(4), "", ISurface::PIXEL_BITS_8, "4-bit grayscale"},
        {"grey8", "rgb.png", grey(8), "", ISurface::PIXEL_BITS_8, "8-bit grayscale"},
        {"grey16", "rgb.png", grey(16), "", ISurface::PIXEL_BITS_8, "16-bit grayscale"},
        {"grey8trns", "rgb.png", grey(8, " -fuzz 10% -transparent 'gray(50%)'"), "", ISurface::PIXEL_BITS_8, "8-bit grayscale"},
        {"grey2interlaced", "rgb.png", grey(2) + " -interlace PNG", "", ISurface::PIXEL_BITS_8, "2-bit grayscale, interlaced"},
        {"rgb8", "rgb.png", "", "PNG24:", ISurface::PIXEL_BITS_RGB, "24-bit RGB"},
        {"rgb16", "rgb.png", "-depth 16", "PNG48:", ISurface::PIXEL_BITS_RGB, "48-bit RGB"},
        {"rgb8trns", "rgb.png", "-depth 8 -fuzz 30% -transparent red -define png:color-type=2" + kNoBackground, "",
         ISurface::PIXEL_BITS_RGB, "24-bit RGB"},
        {"rgb16trns", "rgb.png", "-depth 16 -fuzz 30% -transparent red -define png:color-type=2" + kNoBackground, "",
         ISurface::PIXEL_BITS_RGB, "48-bit RGB"},
        {"rgb8interlaced", "rgb.png", "-interlace PNG", "PNG24:", ISurface::PIXEL_BITS_RGB, "24-bit RGB, interlaced"},
        {"palette1", "rgb.png", palette("-channel R -threshold 50% -channel GB -evaluate set 30% +channel", 1), "", ISurface::PIXEL_BITS_RGB, "1-bit palette"},
        {"palette2", "rgb.png", palette("-channel RG -threshold 50% -channel B -evaluate set 30% +channel", 2), "", ISurface::PIXEL_BITS_RGB, "2-bit palette"},
        {"palette4", "rgb.png", palette("+dither -posterize 2", 4), "", ISurface::PIXEL_BITS_RGB, "4-bit palette"},
        {"palette8", "rgb.png", palette("+dither -remap netscape:", 8), "", ISurface::PIXEL_BITS_RGB, "8-bit palette"},
        {"palette8trns", "rgba.png", "-depth 8 +dither -posterize 3" + kNoBackground, "",
         ISurface::PIXEL_BITS_ARGB, "8-bit palette"},
        {"palette4trnsInterlaced", "rgba.png",
         "-channel RGB -threshold 50% -channel A -posterize 2 +channel -depth 8 -interlace PNG" + kNoBackground, "",
         ISurface::PIXEL_BITS_ARGB, "4-bit palette, interlaced"},
        {"greyAlpha8", "rgba.png", "-colorspace Gray -depth 8 -define png:color-type=4 -define png:bit-depth=8", "",
         ISurface::PIXEL_BITS_ARGB, "16-bit grayscale+alpha"},
        {"greyAlpha16", "rgba.png", "-colorspace Gray -depth 16 -define png:color-type=4 -define png:bit-depth=16", "",
         ISurface::PIXEL_BITS_ARGB, "32-bit grayscale+alpha"},
        {"rgba8", "rgba.png", "-depth 8", "PNG32:", ISurface::PIXEL_BITS_ARGB, "32-bit RGB+alpha"},
        {"rgba16", "rgba.png", "-depth 16", "PNG64:", ISurface::PIXEL_BITS_ARGB, "64-bit RGB+alpha"},
        {"rgba8interlaced", "rgba.png", "-depth 8 -interlace PNG", "PNG32:", ISurface::PIXEL_BITS_ARGB, "32-bit RGB+alpha, interlaced"},
    };
    // pngcheck is optional. When present it confirms each file has the wanted header, and has a
    // tRNS chunk exactly when the case name contains "trns".
    const bool havePngcheck = HaveProgram("pngcheck");
    std::string all;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = *dir_ / (std::string(c.name) + ".png");
        // Builds each file and gathers its quoted path for the single reference run below.
        Shell("convert " + ShellQuote(*dir_ / c.source) + " " + c.arguments + " " + c.format + ShellQuote(path));
        all += " " + ShellQuote(path);
        if (havePngcheck) {
            const std::string report = Shell("pngcheck -v " + ShellQuote(path));
            ASSERT_NE(report.find(c.check), std::string::npos) << report;
            const bool transparent = std::string(c.name).find("trns") != std::string::npos;
            ASSERT_EQ(report.find("chunk tRNS") != std::string::npos, transparent) << report;
        }
    }
    // One run of ImageMagick writes every reference, reference-N.rgba.
    Shell("convert" + all + " -depth 16 -endian MSB +adjoin rgba:" + ShellQuote(*dir_ / "reference-%d.rgba"));

    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = *dir_ / (std::string(c.name) + ".png");
        const std::string reference = ReadFile(*dir_ / ("reference-" + std::to_string(index++) + ".rgba"));
        // 37 x 23 pixels of four 16-bit channels: 851 x 8 = 6808 bytes.
        ASSERT_EQ(reference.size(), 37u * 23u * 8u);

        auto surface = std::make_shared<CSurface>();
        ASSERT_FALSE(png_.Load(surface, Open(path)));
        ASSERT_EQ(surface->GetWidth(), 37);
        ASSERT_EQ(surface->GetHeight(), 23);
        ASSERT_EQ(surface->GetPixelBits(), c.bits);
        int mismatches = 0;
        for (int i = 0; i < 37 * 23; ++i) {
            const auto* ref = reinterpret_cast<const std::uint8_t*>(reference.data()) + i * 8;
            // With MSB order, bytes 0, 2, 4 and 6 are the high bytes of R, G, B and A, which is
            // all the loader keeps.
            const std::uint8_t r = ref[0], g = ref[2], b = ref[4], a = ref[6];
            // Pixel i is at row i / 37, column i % 37.
            const std::uint8_t* p = surface->GetRow(i / 37) + (i % 37) * surface->GetBytesPerPixel();
            bool same;
            // Grey surfaces hold one byte, and the reference must be grey too; colour surfaces
            // hold B, G, R and a fourth byte that must be 255 for RGB.
            if (c.bits == ISurface::PIXEL_BITS_8)
                same = p[0] == r && r == g && g == b;
            else
                same = p[0] == b && p[1] == g && p[2] == r && p[3] == (c.bits == ISurface::PIXEL_BITS_RGB ? 255 : a);
            // Every mismatch is counted, but only the first three add a failure message.
            if (!same && ++mismatches <= 3) ADD_FAILURE() << "pixel " << i;
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST_F(PngTest, PackEntriesAndLooseFilesDecodeAlike) {
    // A 9x4 RGBA file, stored once in a pack and once as a loose file.
    const std::string bytes = SmallPng(9, 4);
    {
        // The pack factory runs with the temporary directory as the current one, and the guard
        // restores it when the block ends.
        ScopedCurrentDir cwd(dir_->Path());
        WriteFile(*dir_ / "root.pfs", BuildPack({{"img\\a.png", bytes}}));
        // Clearing the lookup caches before and after keeps earlier and later tests from seeing a
        // stale or extra pack.
        ClearPackLookupCaches();
        auto file = CQuenlowPackFileFactory().Create();
        // The entry is opened by the backslash path it was written under.
        ASSERT_FALSE(file->Open("img\\a.png"));
        auto fromPack = std::make_shared<CSurface>();
        ASSERT_FALSE(png_.Load(fromPack, file));
        WriteFile(*dir_ / "loose.png", bytes);
        auto loose = std::make_shared<CSurface>();
        ASSERT_FALSE(png_.Load(loose, Open(*dir_ / "loose.png")));
        // Both loads must give the same bytes and the ARGB format of the saved image.
        EXPECT_EQ(SurfaceBytes(*fromPack), SurfaceBytes(*loose));
        EXPECT_EQ(fromPack->GetPixelBits(), ISurface::PIXEL_BITS_ARGB);
        ClearPackLookupCaches();
    }
}

namespace {

// Reads a PNG with Python's zlib and struct: checks every chunk's CRC and
// prints the header, the text chunks (hex) and the unfiltered rows (hex,
// each row's filter byte first).
const char* kPythonReader = R"(
import struct, sys, zlib
for path in sys.argv[1:]:
    data = open(path, 'rb').read()
    assert data[:8] == b'\x89PNG\r\n\x1a\n'
    at, idat = 8, b''
    while at < len(data):
        length, = struct.unpack('>I', data[at:at + 4])
        kind = data[at + 4:at + 8]
        body = data[at + 8:at + 8 + length]
        crc, = struct.unpack('>I', data[at + 8 + length:at + 12 + length])
        assert zlib.crc32(kind + body) & 0xffffffff == crc, kind
        if kind == b'IHDR':
            w, h, depth, ctype, comp, filt, inter = struct.unpack('>IIBBBBB', body)
            print('IHDR', w, h, depth, ctype, inter)
        elif kind == b'tEXt':
            key, text = body.split(b'\0', 1)
            print('tEXt', key.hex(), text.hex())
        elif kind == b'IDAT':
            if not idat: print('IDAT')
            idat += body
        elif kind == b'IEND':
            print('IEND')
        at += 12 + length
    print('rows', zlib.decompress(idat).hex())
    print('--')
)";

}  // namespace

// Written PNGs: no filter, the surface's channels in RGB order, uncompressed
// text chunks before the image data; read back by pngcheck, by Python's zlib
// and by the loader itself.
TEST_F(PngTest, WritesWhatOutsideReadersRead) {
    QUENLOW_REQUIRE_PROGRAM("python3");
    WriteFile(*dir_ / "reader.py", kPythonReader);
    std::string paths, expectedReport;
    // The values include a newline and an empty string. std::map keeps keys sorted, which fixes
    // the order of the expected text chunks.
    const std::map<std::string, std::string> texts = {
        {"Title", "glyph atlas 3"}, {"Comment", "two\nlines"}, {"Software", ""}};
    struct Case {
        ISurface::PIXEL_BITS bits;
        int colorType;
        int channels;
    } cases[] = {{ISurface::PIXEL_BITS_8, 0, 1}, {ISurface::PIXEL_BITS_RGB, 2, 3}, {ISurface::PIXEL_BITS_ARGB, 6, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colorType);
        const int width = 13, height = 5;
        auto surface = std::make_shared<CSurface>();
        ASSERT_FALSE(surface->Create(width, height, c.bits, 0));
        std::string expectedRows;
        for (int y = 0; y < height; ++y) {
            std::uint8_t* row = surface->GetRow(y);
            // Fills every byte with i*31 + y*7, wrapping at 256, including the fourth byte of each
            // RGB pixel.
            for (int i = 0; i < width * surface->GetBytesPerPixel(); ++i) row[i] = static_cast<std::uint8_t>(i * 31 + y * 7);
            // Each expected row starts with filter byte 0, meaning no filter.
            expectedRows.push_back('\0');
            for (int x = 0; x < width; ++x) {
                const std::uint8_t* p = row + x * surface->GetBytesPerPixel();
                if (c.channels == 1) {
                    expectedRows.push_back(static_cast<char>(p[0]));
                } else {
                    // The surface stores B, G, R (then alpha) while the file holds R, G, B (then
                    // alpha), so the bytes are swapped.
                    expectedRows += {static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0])};
                    if (c.channels == 4) expectedRows.push_back(static_cast<char>(p[3]));
                }
            }
        }
        CPng::CBuffer out(8);  // far too small: grows while writing
        out.size = 12345;      // starts again from 0
        ASSERT_FALSE(png_.SaveWithText(surface, out, -1, texts));
        // Only the first size bytes are output.
        const std::string bytes(reinterpret_cast<const char*>(out.data.get()), out.size);
        const std::string path = *dir_ / ("written" + std::to_string(c.colorType) + ".png");
        WriteFile(path, bytes);

        CPng::CBuffer counted;  // no data: only the size is counted
        ASSERT_FALSE(png_.SaveWithText(surface, counted, -1, texts));
        // Counting must give the same size as writing, without allocating.
        EXPECT_EQ(counted.size, out.size);
        EXPECT_EQ(counted.data, nullptr);

        paths += " " + ShellQuote(path);
        // Width 13, height 5, depth 8, the case's colour type and no interlace.
        expectedReport += "IHDR 13 5 8 " + std::to_string(c.colorType) + " 0\n";
        for (const auto& [key, value] : texts)
            expectedReport += "tEXt " + HexOf(key.data(), key.size()) + " " + HexOf(value.data(), value.size()) + "\n";
        expectedReport += "IDAT\nIEND\nrows " + HexOf(expectedRows.data(), expectedRows.size()) + "\n--\n";

        auto back = std::make_shared<CSurface>();
        CPng reader;
        auto file = Open(path);
        // A null surface reads the header and texts only; the same file object is then loaded in
        // full.
        ASSERT_FALSE(reader.Load(nullptr, file));  // header and texts only
        EXPECT_EQ(reader.GetTexts(), texts);
        ASSERT_FALSE(reader.Load(back, file));
        ASSERT_EQ(back->GetPixelBits(), c.bits);
        if (c.bits == ISurface::PIXEL_BITS_RGB) {
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    // RGB surfaces have four bytes per pixel and the fourth is not in the file.
                    // The loader sets it to 255, so the source is patched to match before
                    // comparing.
                    surface->GetRow(y)[x * 4 + 3] = 255;  // the fourth byte is not written
                }
        }
        EXPECT_EQ(SurfaceBytes(*back), SurfaceBytes(*surface));
    }
    // The Python reader also checks every CRC, and its whole output for all three files must
    // match.
    EXPECT_EQ(Shell(Python() + " " + ShellQuote(*dir_ / "reader.py") + paths), expectedReport);
    if (HaveProgram("pngcheck")) {
        // Quiet pngcheck must exit with 0 on all three files.
        EXPECT_EQ(RunCommand("pngcheck -q" + paths), 0);
    }
}

TEST_F(PngTest, BufferGrowsFromNothing) {
    // The loaded image is saved again from several starting capacities.
    const std::string reference = SmallPng(40, 30);
    CSurface source;
    auto surface = std::make_shared<CSurface>();
    WriteFile(*dir_ / "small.png", reference);
    ASSERT_FALSE(png_.Load(surface, Open(*dir_ / "small.png")));
    // Starting from 0, 1, 3 and 100000 bytes, the output must be byte for byte the same, and the
    // capacity must cover the size.
    for (std::uint32_t initial : {0u, 1u, 3u, 100000u}) {
        CPng::CBuffer out(initial);
        ASSERT_FALSE(png_.Save(surface, out, -1));
        EXPECT_GE(out.capacity, out.size);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data.get()), out.size), reference);
    }
}

TEST_F(PngTest, SaveWithoutPixelsFails) {
    // Holds the errors the failing saves log.
    LogCapture log;
    CPng::CBuffer out(16);
    EXPECT_TRUE(png_.Save(nullptr, out, -1));
    // A surface never created has no pixels either, and neither call may leave bytes in the
    // buffer.
    EXPECT_TRUE(png_.Save(std::make_shared<CSurface>(), out, -1));
    EXPECT_EQ(out.size, 0u);
}

// Damaged files fail with a logged error; the surface is left unlocked and
// nothing is allocated for an image whose data cannot be there.
TEST_F(PngTest, DamagedFilesFail) {
    const std::string good = SmallPng(40, 30);
    // idat is the offset of the IDAT chunk's length field, four bytes before its type.
    const std::size_t idat = good.find("IDAT") - 4;
    auto withCrcBroken = good;
    // Offset 9 skips the 4-byte length and the 4-byte type and lands on the second data byte.
    withCrcBroken[idat + 9] ^= 0x55;  // a byte of the compressed data; the CRC no longer fits
    auto withZlibBroken = good;
    {
        // Rewrite the IDAT body with garbage and a fitting CRC.
        std::uint32_t length = 0;
        // Reads the chunk length big-endian.
        for (int i = 0; i < 4; ++i) length = length << 8 | static_cast<std::uint8_t>(good[idat + i]);
        std::string body(length, '\x5a');
        // Keeps everything before and after the old chunk, replacing its 12 + length bytes.
        withZlibBroken = good.substr(0, idat) + Chunk("IDAT", body) + good.substr(idat + 12 + length);
    }
    auto huge = [&](std::uint32_t width, std::uint32_t height) {
        // A fresh IHDR with the given size, followed by the good file's chunks from IDAT on. At
        // 16000 x 16000 RGBA the image would need 1,024,000,000 bytes against the small image's
        // data.
        return kSignature + Ihdr(width, height, 8, 6) + good.substr(good.find("IDAT") - 4);
    };
    // logged means an error must be logged; creates means the surface's Create must have been
    // called.
    struct Case {
        const char* name;
        std::string bytes;
        bool logged;
        bool creates;
    } cases[] = {
        {"empty", "", false, false},
        {"signature only", kSignature, false, false},
        {"no IHDR first", kSignature + Chunk("tEXt", std::string("a\0b", 3)) + good.substr(8), false, false},
        {"cut in the header", good.substr(0, 20), true, false},
        {"cut before the data", good.substr(0, idat), true, false},
        // The data chunk runs past the end of the file: refused before a surface is made.
        {"cut in the data", good.substr(0, idat + 20), true, false},
        {"cut before the end", good.substr(0, good.size() - 12), true, true},
        {"data CRC broken", withCrcBroken, true, true},
        {"data not deflate", withZlibBroken, true, true},
        {"beyond the size limit", huge(100000, 10), true, false},
        {"data far too short for the size", huge(16000, 16000), true, false},
    };
    // Dropping the last 12 bytes removes IEND; that case and the two corrupted-data cases get as
    // far as creating the surface.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(*dir_ / "bad.png", c.bytes);
        LogCapture log;
        // RecordingSurface counts Create and lock calls, so each case can check how far loading
        // went and that no lock is left.
        auto surface = std::make_shared<RecordingSurface>();
        // Every damaged file must fail, whether or not an error is logged.
        EXPECT_TRUE(png_.Load(surface, Open(*dir_ / "bad.png")));
        EXPECT_EQ(!log.errors.empty(), c.logged);
        EXPECT_EQ(surface->creates > 0, c.creates);
        EXPECT_EQ(surface->locks, 0);
    }
}

// A text chunk that claims far more bytes than the file holds is refused
// before libpng sizes a buffer by it, in full and header-only loads.
TEST_F(PngTest, ChunkLongerThanTheFileIsRefusedAtOnce) {
    // A 41-byte file given in hex, whose text chunk claims more bytes than the file holds.
    const std::string hex =
        "89504e470d0a1a0a0000000d4948445200000006000000040806000000ad044e4375303a0074455874";
    std::string bytes;
    // Each pair of hex digits makes one byte.
    for (std::size_t i = 0; i < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    ASSERT_EQ(bytes.size(), 41u);
    WriteFile(*dir_ / "claims.png", bytes);
    for (bool headerOnly : {false, true}) {
        SCOPED_TRACE(headerOnly ? "header only" : "full");
        LogCapture log;
        // A null surface asks for the header-only load.
        auto surface = headerOnly ? nullptr : std::make_shared<RecordingSurface>();
        EXPECT_TRUE(png_.Load(surface, Open(*dir_ / "claims.png")));
        EXPECT_FALSE(log.errors.empty());
        if (surface) {
            // The chunk is refused before any surface is created.
            EXPECT_EQ(surface->creates, 0);
        }
    }
    // Text chunks inside the file still reach the text map.
    const std::string good = SmallPng(4, 3);
    // Offset 33 is the 8-byte signature plus the 25-byte IHDR chunk, so the text chunk goes right
    // after the header.
    const std::string withText =
        good.substr(0, 33) + Chunk("tEXt", std::string("Comment\0hello", 13)) + good.substr(33);
    WriteFile(*dir_ / "text.png", withText);
    // A header-only load succeeds and puts the text in the map GetTexts returns.
    EXPECT_FALSE(png_.Load(nullptr, Open(*dir_ / "text.png")));
    EXPECT_EQ(png_.GetTexts().count("Comment"), 1u);
}
