/*
 * Checks CJpg against libjpeg-turbo's djpeg: each test encodes images with cjpeg, decodes them
 * with both, and compares every sample. SetUpTestSuite makes the source images once with
 * ImageMagick in a temporary directory shared through the static dir_, and SetUp skips each test
 * when a tool is missing. Make runs cjpeg, Reference runs djpeg into a PNM and parses it, Decode
 * hands in-memory colour and optional alpha streams to LoadWithAlpha, and ExpectMatches compares a
 * surface with those samples.
 */
#include "graphics/jpg.h"

#include <gtest/gtest.h>

#include "foundation/pack_file.h"
#include "image_test_support.h"
#include "support/pack_writer.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

// References come from `djpeg -dct fast -nosmooth`: the fast integer DCT
// without fancy upsampling, the decoder settings of the loader.
class JpgTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("MAGICK_THREAD_LIMIT", "1", 1);
        dir_ = new TempDir();
        // Without the tools nothing is generated, and SetUp then skips every test, so no test
        // reads a missing source.
        if (!HaveProgram("convert") || !HaveProgram("djpeg") || !HaveProgram("cjpeg")) return;
        const std::string base = ShellQuote(*dir_ / "base.png");
        // Odd sizes leave partial blocks at the right and bottom edges.
        Shell("convert -size 45x29 gradient:orange-navy -seed 5 -attenuate 0.4 +noise Gaussian " + base);
        Shell("convert " + base + " " + ShellQuote(*dir_ / "base.ppm"));
        // A grey source of the same 45 x 29 size, encoded later as the alpha stream.
        Shell("convert -size 45x29 gradient:white-black -swirl 90 " + ShellQuote(*dir_ / "alpha.pgm"));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!HaveProgram("convert") || !HaveProgram("djpeg") || !HaveProgram("cjpeg"))
            GTEST_SKIP() << "ImageMagick and libjpeg-turbo's tools are needed";
    }

    // Compresses base.ppm (or another source) with cjpeg's arguments.
    std::string Make(const std::string& name, const std::string& arguments, const std::string& source = "base.ppm") {
        const std::string path = *dir_ / name;
        Shell("cjpeg " + arguments + " -outfile " + ShellQuote(path) + " " + ShellQuote(*dir_ / source));
        return path;
    }
    // djpeg exits with 2 after warnings (a stream that ends early).
    Pnm Reference(const std::string& path, bool warnings = false) {
        std::string out;
        // stderr is dropped so the captured output is only the PNM; status 0 is required unless
        // warnings are expected, when it must be exactly 2.
        const int status = RunCommand("djpeg -dct fast -nosmooth -pnm " + ShellQuote(path) + " 2>/dev/null", &out);
        EXPECT_EQ(status, warnings ? 2 : 0) << path;
        return ParsePnm(out);
    }
    std::shared_ptr<CFile> Open(const std::string& path) {
        auto file = std::make_shared<CFile>();
        EXPECT_FALSE(file->Open(path.c_str())) << path;
        return file;
    }
    bool Decode(const std::string& colour, const std::string& alpha, std::shared_ptr<ISurface> surface) {
        const std::string data = ReadFile(colour);
        const std::string alphaData = alpha.empty() ? std::string() : ReadFile(alpha);
        return jpg_.LoadWithAlpha(surface, reinterpret_cast<const std::uint8_t*>(data.data()),
                                  static_cast<std::uint32_t>(data.size()),
                                  alpha.empty() ? nullptr : reinterpret_cast<const std::uint8_t*>(alphaData.data()),
                                  static_cast<std::uint32_t>(alphaData.size()));
    }

    // The surface against djpeg's colour (or grey) samples and, when given,
    // djpeg's grey samples as alpha.
    static void ExpectMatches(ISurface& surface, const Pnm& colour, const Pnm* alpha) {
        ASSERT_EQ(surface.GetWidth(), colour.width);
        ASSERT_EQ(surface.GetHeight(), colour.height);
        int mismatches = 0;
        for (int y = 0; y < colour.height; ++y) {
            const std::uint8_t* row = surface.GetRow(y);
            for (int x = 0; x < colour.width; ++x) {
                // i indexes the PNM pixel; its samples are packed channels bytes per pixel with no
                // row padding.
                const std::size_t i = static_cast<std::size_t>(y) * colour.width + x;
                const auto* s = reinterpret_cast<const std::uint8_t*>(colour.samples.data()) + i * colour.channels;
                bool same;
                if (colour.channels == 1) {
                    same = row[x] == s[0];
                } else {
                    const std::uint8_t a = alpha ? static_cast<std::uint8_t>(alpha->samples[i]) : 255;
                    // Colour surfaces hold four bytes per pixel in blue, green, red, alpha order
                    // against PNM red, green, blue: pixel x = 2 reads bytes 8 to 11, byte 8
                    // against s[2]. With no alpha reference the alpha byte must be 255.
                    same = row[x * 4] == s[2] && row[x * 4 + 1] == s[1] && row[x * 4 + 2] == s[0] && row[x * 4 + 3] == a;
                }
                // Only the first three mismatches are reported by position so a wholly wrong
                // decode can't flood the output; the total is checked afterwards.
                if (!same && ++mismatches <= 3) ADD_FAILURE() << "pixel " << x << "," << y;
            }
        }
        EXPECT_EQ(mismatches, 0);
    }

    static TempDir* dir_;
    CJpg jpg_;
};
TempDir* JpgTest::dir_ = nullptr;

}  // namespace

TEST_F(JpgTest, DecodesLikeDjpeg) {
    struct Case {
        const char* name;
        const char* arguments;
        ISurface::PIXEL_BITS bits;
    } cases[] = {
        {"420.jpg", "-quality 80 -sample 2x2", ISurface::PIXEL_BITS_RGB},
        {"422.jpg", "-quality 90 -sample 2x1", ISurface::PIXEL_BITS_RGB},
        {"444.jpg", "-quality 95 -sample 1x1", ISurface::PIXEL_BITS_RGB},
        {"progressive.jpg", "-progressive -sample 2x2", ISurface::PIXEL_BITS_RGB},
        {"restarts.jpg", "-restart 1B -sample 2x2", ISurface::PIXEL_BITS_RGB},
        {"arithmetic.jpg", "-arithmetic -sample 2x2", ISurface::PIXEL_BITS_RGB},
        {"rgb.jpg", "-rgb", ISurface::PIXEL_BITS_RGB},
        {"grey.jpg", "-grayscale", ISurface::PIXEL_BITS_8},
        {"grey-progressive.jpg", "-grayscale -progressive", ISurface::PIXEL_BITS_8},
    };
    // The cases cover chroma subsampling, progressive scans, restart markers, arithmetic coding,
    // RGB storage and greyscale, which must give an 8-bit surface.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Make(c.name, c.arguments);
        auto surface = std::make_shared<CSurface>();
        ASSERT_FALSE(jpg_.Load(surface, Open(path)));
        EXPECT_EQ(surface->GetPixelBits(), c.bits);
        ExpectMatches(*surface, Reference(path), nullptr);
    }
}

TEST_F(JpgTest, AlphaJpegGivesTheAlpha) {
    const std::string colour = Make("colour.jpg", "-sample 2x2");
    const std::string alpha = Make("alpha.jpg", "-grayscale -quality 90", "alpha.pgm");
    auto surface = std::make_shared<CSurface>();
    // The alpha JPEG's grey samples become the surface's alpha bytes, making it ARGB.
    ASSERT_FALSE(Decode(colour, alpha, surface));
    EXPECT_EQ(surface->GetPixelBits(), ISurface::PIXEL_BITS_ARGB);
    const Pnm alphaSamples = Reference(alpha);
    ASSERT_EQ(alphaSamples.channels, 1);
    ExpectMatches(*surface, Reference(colour), &alphaSamples);

    // The alpha buffer is reused: a second decode without alpha is plain RGB.
    ASSERT_FALSE(Decode(colour, "", surface));
    EXPECT_EQ(surface->GetPixelBits(), ISurface::PIXEL_BITS_RGB);
    ExpectMatches(*surface, Reference(colour), nullptr);
}

TEST_F(JpgTest, RefusedCombinations) {
    // A 44 x 29 alpha source, one column narrower than the 45 x 29 colour image, for the size
    // mismatch.
    Shell("convert " + ShellQuote(*dir_ / "alpha.pgm") + " -resize 44x29! " + ShellQuote(*dir_ / "narrow.pgm"));
    const std::string colour = Make("colour.jpg", "-sample 2x2");
    const std::string grey = Make("grey.jpg", "-grayscale");
    const std::string alpha = Make("alpha.jpg", "-grayscale", "alpha.pgm");
    const std::string narrow = Make("narrow.jpg", "-grayscale", "narrow.pgm");
    const std::string cmyk = *dir_ / "cmyk.jpg";
    Shell("convert " + ShellQuote(*dir_ / "base.png") + " -colorspace CMYK " + ShellQuote(cmyk));
    struct Case {
        const char* name;
        std::string colour, alpha;
    } cases[] = {
        {"grey with alpha", grey, alpha},
        {"alpha of another size", colour, narrow},
        {"colour alpha", colour, colour},
        {"CMYK", cmyk, ""},
        {"CMYK alpha", colour, cmyk},
    };
    // Each combination must be refused with an error logged and no lock left open, whether the
    // colour or the alpha stream is at fault.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        auto surface = std::make_shared<RecordingSurface>();
        EXPECT_TRUE(Decode(c.colour, c.alpha, surface));
        EXPECT_FALSE(log.errors.empty());
        EXPECT_EQ(surface->locks, 0);
    }
}

// A stream that ends early decodes as the library completes it (as djpeg
// does); damage in the header fails with a logged error; an absurd size is
// refused before anything is allocated.
TEST_F(JpgTest, DamagedStreams) {
    const std::string path = Make("whole.jpg", "-sample 2x2");
    const std::string whole = ReadFile(path);
    // The start-of-scan marker; cutting halfway through the data after it keeps the header whole:
    // with 2000 bytes and the marker at 600, 600 + 700 = 1300 bytes remain.
    const std::size_t scan = whole.find("\xFF\xDA");
    ASSERT_NE(scan, std::string::npos);
    WriteFile(*dir_ / "half.jpg", whole.substr(0, scan + (whole.size() - scan) / 2));
    {
        auto surface = std::make_shared<CSurface>();
        LogCapture log;
        ASSERT_FALSE(jpg_.Load(surface, Open(*dir_ / "half.jpg")));
        // A stream that only ends early loads with no logged error, while djpeg is expected to
        // exit with status 2 for it.
        EXPECT_TRUE(log.errors.empty());
        ExpectMatches(*surface, Reference(*dir_ / "half.jpg", true), nullptr);
    }
    std::string huge = whole;
    // The baseline frame marker: height sits at offsets 5 and 6 and width at 7 and 8, after two
    // marker bytes, two length bytes and one precision byte.
    const std::size_t sof = huge.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    huge[sof + 5] = huge[sof + 7] = '\xEA';  // 60000-odd rows and columns
    // Within the side limit, but a few hundred bytes cannot hold 16384 x 16384.
    std::string claims = whole;
    // Height and width both become 0x4000 = 16384, about 268 million pixels in total.
    claims[sof + 5] = claims[sof + 7] = '\x40';
    claims[sof + 6] = claims[sof + 8] = '\0';
    std::string badTable = whole;
    badTable[badTable.find("\xFF\xC4") + 4] = '\x7F';  // Huffman table class and id out of range
    struct Case {
        const char* name;
        std::string bytes;
        bool logged;
    } cases[] = {
        {"two bytes", whole.substr(0, 2), true},
        {"cut in the header", whole.substr(0, 60), true},
        {"huge", huge, true},
        {"far too short for its size", claims, true},
        {"bad table", badTable, true},
        {"not a JPEG", "\x89PNG\r\n\x1a\n and so on", false},
        {"empty", "", false},
    };
    // Each case must be refused before Create with no lock left; non-JPEG input, empty included,
    // logs nothing, while each damaged JPEG here logs an error.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(*dir_ / "bad.jpg", c.bytes);
        LogCapture log;
        auto surface = std::make_shared<RecordingSurface>();
        EXPECT_TRUE(jpg_.Load(surface, Open(*dir_ / "bad.jpg")));
        EXPECT_EQ(!log.errors.empty(), c.logged);
        EXPECT_EQ(surface->creates, 0);
        EXPECT_EQ(surface->locks, 0);
    }
    // A null surface and a null file are each refused.
    EXPECT_TRUE(jpg_.Load(nullptr, Open(path)));
    EXPECT_TRUE(jpg_.Load(std::make_shared<CSurface>(), nullptr));
}

TEST_F(JpgTest, PackEntriesAndLooseFilesDecodeAlike) {
    const std::string path = Make("packed.jpg", "-sample 2x2");
    // The pack is found relative to the current directory, so the test moves into the shared
    // directory while it runs.
    ScopedCurrentDir cwd(dir_->Path());
    WriteFile(*dir_ / "root.pfs", BuildPack({{"bg\\packed.jpg", ReadFile(path)}}, PackOptions{.version = 9}));
    // Cleared before the lookup so the new root.pfs is seen, and again at the end so cached
    // entries from this directory don't reach later tests.
    ClearPackLookupCaches();
    auto file = CQuenlowPackFileFactory().Create();
    ASSERT_FALSE(file->Open("bg\\packed.jpg"));
    auto fromPack = std::make_shared<CSurface>();
    ASSERT_FALSE(jpg_.Load(fromPack, file));
    ExpectMatches(*fromPack, Reference(path), nullptr);
    ClearPackLookupCaches();
}
