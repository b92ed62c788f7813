/*
 * Tests how the renderer's process-wide glyph cache is saved and loaded. Glyphs drawn through a
 * ScriptedFont are written by SaveFontCache as PNG atlases plus an index.dat table, which a Python
 * struct reader checks, and LoadFontCache reads them back. The fixture empties the cache and moves
 * into a temporary directory before each test, so relative paths such as "_font_cache/" land
 * there, and it empties the cache again afterwards. One test re-runs this executable as a child
 * process so the cache loads into a fresh process whose font has no glyphs. Damaged or partial
 * tables are checked to load only what they can while leaving glyphs already cached untouched.
 */
#include "text/font_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <unistd.h>
#include <fstream>
#include <random>
#include <sstream>

#include "foundation/text_mode.h"
#include "graphics/png.h"
#include "support/font_fixtures.h"
#include "support/test_util.h"
#include "text/font_renderer.h"
#include "text/font_test_support.h"

using namespace quenlow;
using quenlow::test::ScriptedFont;

namespace {

// Environment variable through which the parent test hands its temporary directory to the child
// process; when it is unset the child test skips.
const char kChildDirectory[] = "QUENLOW_FONT_CACHE_DIRECTORY";

// One line per glyph key: face (hex), colours, code; then the hex of its cell.
std::string DescribeCache() {
    std::vector<std::string> lines;
    for (const auto& [key, glyph] : CFontRenderer::GetGlyphCache()) {
        std::ostringstream line;
        line << test::HexOf(key.face.data(), key.face.size()) << ' ' << key.color << ' ' << key.shadowcolor << ' '
             << key.outlinecolor << ' ' << key.code << ' ';
        std::string pixels;
        for (int y = 0; y < static_cast<int>(glyph.rect.height); ++y)
            for (int x = 0; x < static_cast<int>(glyph.rect.width); ++x) {
                // Each pixel becomes eight hex digits, row by row over the cached rectangle's
                // width and height, so the pixels are compared as well as the keys.
                const std::uint32_t p = test::CellPixel(glyph, x, y);
                pixels += test::HexOf(&p, 4);
            }
        line << pixels;
        lines.push_back(line.str());
    }
    // Sorting makes the text independent of the cache's iteration order, so two caches holding the
    // same glyphs with the same pixels describe identically.
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

class FontCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The glyph cache is static and shared by every test, so it must start empty for counts
        // such as 32 to hold.
        CFontRenderer::ReleaseGlyphCache();
        cwd_ = std::make_unique<test::ScopedCurrentDir>(game_.Path());
        font_ = std::make_shared<ScriptedFont>();
        font_->faces["f"] = font_->faces["\xE6\x98\x8E"] = true;
        // A fixed seed makes every bitmap identical from run to run; 99 bytes are one per pixel of
        // the 9 by 11 glyph.
        std::mt19937 random(3);
        for (std::uint32_t code : {0x41u, 0x3042u, 0x6F22u}) {
            ScriptedFont::Glyph g;
            g.width = 9;
            g.rows = 11;
            g.cellWidth = 12;
            g.cellHeight = 24;
            g.left = 1;
            g.top = 4;
            for (int i = 0; i < 99; ++i) g.bits.push_back(static_cast<std::uint8_t>(random()));
            font_->glyphs[code] = g;
        }
        // The space has no bitmap, yet RenderSome requires a non-empty cell for it, so blank
        // glyphs are cached too.
        ScriptedFont::Glyph space;
        space.cellWidth = 12;
        space.cellHeight = 24;
        font_->glyphs[0x20] = space;
        graphics_ = test::SoftwareRenderer();
        renderer_ = std::make_unique<CFontRenderer>(std::vector<std::shared_ptr<CFont>>{font_}, graphics_);
        renderer_->SetEncoding(TEXT_MODE_UTF8);
        factory_ = std::make_shared<CFileFactory>();
        loaders_ = std::make_shared<CImageLoaders>(factory_);
        loaders_->Add(std::make_shared<CPng>());
    }
    void TearDown() override {
        cwd_.reset();
        CFontRenderer::ReleaseGlyphCache();
    }

    // Glyphs of sizes 24 and 32, plain and with shadow and outline, blanks included.
    void RenderSome() {
        // Two sizes, two faces, two style sets and four codes give 32 cache entries, the count the
        // later tests expect.
        for (int size : {24, 32}) {
            for (const char* face : {"f", "\xE6\x98\x8E"}) {
                // SelectFace returns false on success here; the fifth flag is set only for size
                // 32.
                ASSERT_FALSE(renderer_->SelectFace(face, static_cast<std::uint8_t>(size), false, false, size == 32, false));
                for (std::uint8_t extra : {0, CFontRenderer::STYLE_SHADOW | CFontRenderer::STYLE_OUTLINE}) {
                    // Keeps the low four style bits left by SelectFace and adds shadow and outline
                    // on the second pass only.
                    renderer_->style = static_cast<std::uint8_t>((renderer_->style & 15) | extra);
                    for (std::uint32_t code : {0x41u, 0x3042u, 0x6F22u, 0x20u})
                        ASSERT_FALSE(renderer_->RenderGlyph(code, 0xFF8000, 0x000080, 0x00FF00).IsEmpty());
                }
            }
        }
    }

    void Load(const std::string& directory) {
        // Loading adds to whatever the cache already holds and does not clear it, which the
        // damaged-table test relies on.
        LoadFontCache(factory_->Create(), graphics_, loaders_, directory);
    }

    test::TextModeScope mode_{TEXT_MODE_UTF8};
    test::TempDir game_;
    std::unique_ptr<test::ScopedCurrentDir> cwd_;
    std::shared_ptr<ScriptedFont> font_;
    std::shared_ptr<IGraphicsRenderer> graphics_;
    std::unique_ptr<CFontRenderer> renderer_;
    std::shared_ptr<CFileFactory> factory_;
    std::shared_ptr<CImageLoaders> loaders_;
};

// Python reads index.dat with struct and prints its rows.
const char kParseIndex[] =
    "import struct,sys\n"
    "data=open(sys.argv[1],'rb').read()\n"
    "(n,)=struct.unpack_from('<I',data,0); p=4\n"
    "print(n)\n"
    "for i in range(n):\n"
    "  (l,)=struct.unpack_from('<I',data,p); p+=4; face=data[p:p+l]; p+=l\n"
    "  c,s,o,code,atlas,left,top,right,bottom=struct.unpack_from('<IIIIiffff',data,p); p+=36\n"
    "  print(face.hex().upper(),c,s,o,code,atlas,left,top,right,bottom)\n"
    "tables,start,fields,directory=struct.unpack_from('<IIII',data,p)\n"
    "print('end',tables,start,fields,directory==p,len(data)-p)\n";

}  // namespace

TEST_F(FontCacheTest, AnEmptyCacheWritesOnlyItsCount) {
    SaveFontCache("_font_cache/", TEXT_MODE_UTF8);
    EXPECT_FALSE(test::PathExists(game_ / "_font_cache/0.png"));
    test::WriteFile(game_ / "parse.py", kParseIndex);
    std::string out;
    ASSERT_EQ(test::RunCommand(std::string(test::kSystemPython) + " parse.py _font_cache/index.dat", &out), 0);
    // A count of zero, then trailer fields 1, 0 and 0, a directory offset equal to the position
    // after the rows (4 here), and nothing beyond the 16-byte trailer.
    EXPECT_EQ(out, "0\nend 1 0 0 True 16\n");
}

TEST_F(FontCacheTest, SavedFilesAreValidPngsAndAPlainTable) {
    RenderSome();
    const std::size_t glyphs = CFontRenderer::GetGlyphCache().size();
    EXPECT_EQ(glyphs, 32u);
    SaveFontCache("_font_cache/", TEXT_MODE_UTF8);
    EXPECT_TRUE(test::PathExists(game_ / "_font_cache/0.png"));
    EXPECT_TRUE(test::PathExists(game_ / "_font_cache/1.png"));
    // The two size classes fill exactly two atlases, numbered 0 and 1.
    EXPECT_FALSE(test::PathExists(game_ / "_font_cache/2.png"));
    // pngcheck is optional; without it only the Python table check runs.
    if (test::HaveProgram("pngcheck")) {
        std::string out;
        EXPECT_EQ(test::RunCommand("pngcheck _font_cache/0.png _font_cache/1.png 2>&1", &out), 0) << out;
        EXPECT_NE(out.find("(512x512, 32-bit RGB+alpha"), std::string::npos) << out;
    }
    test::WriteFile(game_ / "parse.py", kParseIndex);
    std::string out;
    ASSERT_EQ(test::RunCommand(std::string(test::kSystemPython) + " parse.py _font_cache/index.dat", &out), 0);
    std::istringstream lines(out);
    std::size_t n = 0;
    lines >> n;
    EXPECT_EQ(n, glyphs);
    std::set<std::string> rows;
    std::map<int, std::uint32_t> sizeOfAtlas;
    for (std::size_t i = 0; i < n; ++i) {
        std::string face;
        std::uint32_t color, shadow, outline, code;
        int atlas;
        float left, top, right, bottom;
        lines >> face >> color >> shadow >> outline >> code >> atlas >> left >> top >> right >> bottom;
        EXPECT_EQ(color, 0xFF8000u);
        EXPECT_TRUE(atlas == 0 || atlas == 1);
        // One atlas per size class here, numbered in the cache's order.
        auto [it0, fresh] = sizeOfAtlas.emplace(atlas, (code >> 16) & 0xFF);
        EXPECT_EQ(it0->second, (code >> 16) & 0xFF);
        // The rectangle is the cached one.
        CFontRenderer::CGlyphKey key;
        // "66" is the hex of "f"; any other face hex is taken as the second face.
        key.face = face == "66" ? "f" : "\xE6\x98\x8E";
        key.color = color, key.shadowcolor = shadow, key.outlinecolor = outline, key.code = code, key.encoding = TEXT_MODE_UTF8;
        auto it = CFontRenderer::GetGlyphCache().find(key);
        ASSERT_NE(it, CFontRenderer::GetGlyphCache().end()) << face << " " << code;
        EXPECT_EQ(it->second.rect.left, left);
        EXPECT_EQ(it->second.rect.top, top);
        EXPECT_EQ(it->second.rect.right, right);
        EXPECT_EQ(it->second.rect.bottom, bottom);
        // Code includes size and style, so if the set ends with as many entries as glyphs, no row
        // was written twice.
        rows.insert(face + std::to_string(code) + std::to_string(shadow));
    }
    EXPECT_EQ(rows.size(), glyphs);
    std::string end;
    // std::ws skips the newline left after the last row's floats before reading the trailer line.
    std::getline(lines >> std::ws, end);
    EXPECT_EQ(end, "end 1 0 0 True 16");
}

TEST_F(FontCacheTest, ANewProcessFindsEverySavedGlyphWithoutItsFont) {
    RenderSome();
    SaveFontCache("_font_cache/", TEXT_MODE_UTF8);
    test::WriteFile(game_ / "expected.txt", DescribeCache());
    test::ScopedEnvironment env;
    env.Set(kChildDirectory, game_.Path());
    std::string out;
    // /proc/<pid>/exe is the Linux path to the running binary; the filter runs only the child
    // test.
    const int status = test::RunCommand("/proc/" + std::to_string(::getpid()) +
                                            "/exe --gtest_filter=FontCacheChild.* 2>&1",
                                        &out);
    EXPECT_EQ(status, 0) << out;
    // A skipped child would report zero passed tests, so this proves the child really ran with the
    // directory set.
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

// Run by the test above in a process of its own.
TEST(FontCacheChild, LoadsAndHitsEveryKey) {
    const char* directory = std::getenv(kChildDirectory);
    if (!directory) GTEST_SKIP() << "run by FontCacheTest.ANewProcessFindsEverySavedGlyphWithoutItsFont";
    test::TextModeScope mode(TEXT_MODE_UTF8);
    test::ScopedCurrentDir cwd(directory);
    auto graphics = test::SoftwareRenderer();
    auto factory = std::make_shared<CFileFactory>();
    auto loaders = std::make_shared<CImageLoaders>(factory);
    loaders->Add(std::make_shared<CPng>());
    // A fresh process has no cached glyphs, so everything found afterwards came from the saved
    // files.
    ASSERT_TRUE(CFontRenderer::GetGlyphCache().empty());
    LoadFontCache(factory->Create(), graphics, loaders, "_font_cache/");
    EXPECT_EQ(CFontRenderer::GetAtlasByteCount(), 0);
    // Every key hits through a renderer whose font has no glyph at all.
    auto font = std::make_shared<ScriptedFont>();
    font->faces["f"] = font->faces["\xE6\x98\x8E"] = true;
    CFontRenderer renderer({font}, graphics);
    renderer.SetEncoding(TEXT_MODE_UTF8);
    std::istringstream expected(test::ReadFile("expected.txt"));
    std::size_t keys = 0;
    for (std::string line; std::getline(expected, line); ++keys) {
        std::istringstream fields(line);
        std::string faceHex;
        std::uint32_t color, shadow, outline, code;
        fields >> faceHex >> color >> shadow >> outline >> code;
        std::string face;
        // Turns each pair of hex digits back into one byte of the face name.
        for (std::size_t i = 0; i < faceHex.size(); i += 2) face += static_cast<char>(std::stoi(faceHex.substr(i, 2), nullptr, 16));
        // The code packs style in bits 24 to 31, whose bits 1, 2, 4 and 8 become SelectFace's four
        // flags, the size in bits 16 to 23 and the character in the low 16 bits; for example
        // 0x04200041 gives style 4, size 32 and character 0x41.
        const std::uint8_t style = static_cast<std::uint8_t>(code >> 24);
        ASSERT_FALSE(renderer.SelectFace(face, static_cast<std::uint8_t>(code >> 16), style & 1, style & 2, style & 4, style & 8));
        renderer.style = style;
        const auto cell = renderer.RenderGlyph(code & 0xFFFF, color, shadow, outline);
        ASSERT_FALSE(cell.IsEmpty()) << line.substr(0, 40);
    }
    EXPECT_EQ(keys, 32u);
    // The font was never asked for a glyph, so every cell came from the loaded cache.
    EXPECT_EQ(font->glyphCalls, 0);
    // Keys and pixels match the parent's cache exactly.
    EXPECT_EQ(DescribeCache(), test::ReadFile("expected.txt"));
}

TEST_F(FontCacheTest, MissingImagesAndTablesLoadWhatTheyCan) {
    RenderSome();
    SaveFontCache("_font_cache/", TEXT_MODE_UTF8);
    const std::size_t saved = CFontRenderer::GetGlyphCache().size();
    // Without index.dat nothing loads.
    test::RunCommand("mkdir -p noindex && cp _font_cache/*.png noindex/");
    CFontRenderer::ReleaseGlyphCache();
    Load("noindex/");
    EXPECT_TRUE(CFontRenderer::GetGlyphCache().empty());
    // Images 0 and 2 but no 1: atlas 0 only; rows naming the others are skipped.
    test::RunCommand("mkdir -p gap && cp _font_cache/0.png _font_cache/index.dat gap/ && cp _font_cache/1.png gap/2.png");
    Load("gap/");
    std::size_t loaded = 0;
    std::set<std::uint32_t> sizes;
    for (const auto& [key, glyph] : CFontRenderer::GetGlyphCache()) {
        sizes.insert((key.code >> 16) & 0xFF);
        EXPECT_FALSE(glyph.IsEmpty());
        EXPECT_EQ(key.encoding, TEXT_MODE_UTF8);
        ++loaded;
    }
    // Each atlas holds one size class of 16 glyphs, so losing atlas 1 halves the count.
    EXPECT_EQ(loaded, saved / 2);
    EXPECT_EQ(sizes.size(), 1u);
    // Loaded rows take the process's mode.
    CFontRenderer::ReleaseGlyphCache();
    {
        // The scope restores UTF-8 once the load is done.
        test::TextModeScope sjis(TEXT_MODE_SJIS);
        Load("_font_cache/");
    }
    EXPECT_EQ(CFontRenderer::GetGlyphCache().size(), saved);
    // Keys take the mode active while loading, SJIS here, even though the files were saved under
    // UTF-8.
    for (const auto& [key, glyph] : CFontRenderer::GetGlyphCache()) EXPECT_EQ(key.encoding, TEXT_MODE_SJIS);
}

TEST_F(FontCacheTest, DamagedTablesNeitherCrashNorReplaceGlyphs) {
    RenderSome();
    SaveFontCache("_font_cache/", TEXT_MODE_UTF8);
    const std::string index = test::ReadFile(game_ / "_font_cache/index.dat");
    const std::string expected = DescribeCache();
    auto write = [&](const std::string& name, const std::string& bytes) {
        // Each damaged directory gets the intact PNGs, so only its index.dat differs.
        test::RunCommand("mkdir -p " + name + " && cp _font_cache/*.png " + name + "/");
        test::WriteFile(game_ / (name + "/index.dat"), bytes);
    };
    auto patch32 = [](std::string bytes, std::size_t at, std::uint32_t v) {
        // Writes the value little-endian, the same order as the "<" struct formats.
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
        return bytes;
    };
    write("huge", patch32(index, 0, 0xFFFFFFF0u));        // a count the bytes cannot hold
    write("longface", patch32(index, 4, 0x7FFFFFFFu));    // a face longer than the file
    write("cut", index.substr(0, index.size() / 2));      // fewer rows than counted
    // A face length running past the end in the eleventh row: ten rows load.
    std::size_t eleventh = 4;
    for (int i = 0; i < 10; ++i) {
        std::uint32_t length;
        std::memcpy(&length, index.data() + eleventh, 4);
        eleventh += 4 + length + 36;
    }
    // A length equal to the whole file size must run past the end.
    write("late", patch32(index, eleventh, static_cast<std::uint32_t>(index.size())));
    // Every rectangle moved outside its atlas, and bad atlas numbers.
    std::string outside = index;
    std::size_t p = 4;
    for (std::size_t i = 0; i < 32; ++i) {
        std::uint32_t length;
        std::memcpy(&length, outside.data() + p, 4);
        // Skips the length, the face and the four 32-bit colour and code fields to reach the atlas
        // number.
        p += 4 + length + 16;
        if (i % 2) {
            // Odd rows get a bad atlas number: 7 when i % 4 is 1, and 0xFFFFFFFF, which reads as
            // -1 in the signed field, when i % 4 is 3.
            outside = patch32(outside, p, i % 4 == 1 ? 7u : 0xFFFFFFFFu);
        } else {
            // left past right, a fraction, right before left, bottom below the atlas
            const float bad[] = {500.0f, 10.5f, -1.0f, 600.0f};
            // Even rows change one float, cycling left, top, right, bottom: row 0 left, row 2 top,
            // row 4 right, row 6 bottom, row 8 left again.
            const std::size_t field = (i / 2) % 4;
            std::uint32_t bits;
            std::memcpy(&bits, &bad[field], 4);
            outside = patch32(outside, p + 4 + field * 4, bits);
        }
        // Skips the atlas number and the four floats to reach the next row's length.
        p += 20;
    }
    write("outside", outside);
    // All are loaded on top of the full cache; "nothing/" does not exist at all.
    for (const char* name : {"huge/", "longface/", "cut/", "late/", "outside/", "nothing/"}) Load(name);
    // The glyphs rendered before are all still there, unchanged.
    EXPECT_EQ(DescribeCache(), expected);
    CFontRenderer::ReleaseGlyphCache();
    Load("outside/");
    // Every row carries exactly one defect, so none of them loads.
    EXPECT_TRUE(CFontRenderer::GetGlyphCache().empty());
    Load("cut/");
    // The halved table loads nothing at all, unlike the "late" table below.
    EXPECT_TRUE(CFontRenderer::GetGlyphCache().empty());
    Load("late/");
    // The ten rows before the bad face length load; the eleventh and the rest do not.
    EXPECT_EQ(CFontRenderer::GetGlyphCache().size(), 10u);
}
