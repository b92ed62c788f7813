/*
 * Tests CFontRenderer: its atlas, which packs glyph cells into shelves on 512 x 512 ARGB surfaces,
 * its glyph cache keyed by face, colours, style, size class, character code and encoding, the
 * order in which font sources are tried, the drawing of body, outline, shadow and underline or
 * strikeout bands into a cell, the CompositeOver blend, colour bitmaps, and the eviction of
 * atlases over the byte budget taken from ini.FontCacheSize. The glyph cache and atlas byte count
 * are static, so the fixture clears the cache before and after each test and resets the budget.
 * ScriptedFont supplies scripted glyphs and counts how often glyphs are drawn and faces opened.
 * The last tests check GetCharCode in Shift_JIS, EUC-JP and UTF-8 mode against iconv and
 * babel::Utf8ToWide.
 */
#include "text/font_renderer.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "foundation/babel.h"
#include "foundation/dynamic_variables.h"
#include "support/japanese_text.h"
#include "support/test_util.h"
#include "text/font_test_support.h"

using namespace quenlow;
using quenlow::test::ScriptedFont;

namespace {

class FontRendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The cache outlives any one renderer, so entries from an earlier test would otherwise
        // count as hits here.
        CFontRenderer::ReleaseGlyphCache();
        font_ = std::make_shared<ScriptedFont>();
        // Only face "f" opens on this source; SelectFace on any other name fails.
        font_->faces["f"] = true;
        renderer_ = std::make_unique<CFontRenderer>(std::vector<std::shared_ptr<CFont>>{font_}, test::SoftwareRenderer());
    }
    void TearDown() override {
        CFontRenderer::ReleaseGlyphCache();
        // 0 means no budget setting, which GetAtlasBudget treats as the 256 MiB default.
        CDynamicVariables::GetInstance()->SetInt("ini.FontCacheSize", 0);
    }

    // A w x h glyph of one coverage value with the given placement.
    static ScriptedFont::Glyph Box(int w, int h, std::uint8_t v, int cellWidth, int cellHeight, int left = 0, int top = 0) {
        // The bitmap is w x h coverage bytes, and cellWidth and cellHeight size the cell it sits
        // in at offset (left, top).
        ScriptedFont::Glyph g;
        g.bits.assign(static_cast<std::size_t>(w * h), v);
        g.width = w;
        g.rows = h;
        g.cellWidth = cellWidth;
        g.cellHeight = cellHeight;
        g.left = left;
        g.top = top;
        return g;
    }

    void Select(std::uint8_t size, std::uint8_t extraStyle = 0, bool underline = false, bool strikeout = false) {
        // SelectFace returns false when a source opens the face.
        ASSERT_FALSE(renderer_->SelectFace("f", size, false, false, underline, strikeout));
        // Keeps the four low style bits SelectFace set and adds extraStyle, such as STYLE_SHADOW
        // or STYLE_OUTLINE.
        renderer_->style = static_cast<std::uint8_t>((renderer_->style & 15) | extraStyle);
    }

    std::shared_ptr<ScriptedFont> font_;
    std::unique_ptr<CFontRenderer> renderer_;
};

}  // namespace

TEST_F(FontRendererTest, AtlasPacksShelvesAndStartsNewSurfaces) {
    CFontRenderer::CAtlas atlas(test::SoftwareRenderer(), 512, 512);
    // A 512 x 512 surface at 4 bytes per pixel is 1048576 bytes, counted when the atlas is made.
    EXPECT_EQ(CFontRenderer::GetAtlasByteCount(), 1048576);
    const auto a = atlas.Allocate(20, 25);
    const auto b = atlas.Allocate(30, 25);
    EXPECT_EQ(a.rect.left, 0);
    EXPECT_EQ(a.rect.top, 0);
    // Rects are inclusive and cells are one pixel apart: a takes columns 0 to 19, so b starts at
    // 21 and ends at 21 + 30 - 1 = 50, with rows 0 to 24.
    EXPECT_EQ(b.rect.left, 21);
    EXPECT_EQ(b.rect.top, 0);
    EXPECT_EQ(b.rect.right, 50);
    EXPECT_EQ(b.rect.bottom, 24);
    EXPECT_EQ(a.surface, b.surface);
    // A cell that does not fit in the rest of the row opens a shelf below.
    const auto c = atlas.Allocate(470, 10);
    EXPECT_EQ(c.rect.left, 0);
    EXPECT_EQ(c.rect.top, 26);
    // Fill shelves until a cell's bottom would pass row 511.
    std::shared_ptr<ISurface> first = a.surface;
    CFontRenderer::CClippedSurface last;
    // Rows of 24 are allocated until the surface changes; up to that point every cell must end on
    // or above row 511.
    for (int i = 0; i < 40; ++i) {
        last = atlas.Allocate(512, 24);
        if (last.surface != first) break;
        EXPECT_LE(last.rect.bottom, 511);
    }
    EXPECT_NE(last.surface, first);
    EXPECT_EQ(last.rect.left, 0);
    EXPECT_EQ(last.rect.top, 0);
    EXPECT_EQ(CFontRenderer::GetAtlasByteCount(), 2 * 1048576);
    // Fresh surfaces are 32-bit, cleared to transparent black.
    EXPECT_EQ(last.surface->GetPixelBits(), ISurface::PIXEL_BITS_ARGB);
    EXPECT_EQ(last.surface->GetPixel(TPoint<int>(5, 5)), 0u);
    // A cell wider than the surface gives an empty result instead of a new surface.
    EXPECT_TRUE(atlas.Allocate(513, 1).IsEmpty());
}

TEST_F(FontRendererTest, GlyphsAreCachedByFaceColoursStyleSizeAndCode) {
    font_->glyphs[0x41] = Box(3, 4, 200, 5, 8);
    Select(16);
    const auto a = renderer_->RenderGlyph(0x41, 0xFF0000, 0, 0);
    ASSERT_FALSE(a.IsEmpty());
    EXPECT_EQ(font_->glyphCalls, 1);
    const auto again = renderer_->RenderGlyph(0x41, 0xFF0000, 0, 0);
    // The second call finds the cached cell, so the font is not asked again and the same place is
    // returned.
    EXPECT_EQ(font_->glyphCalls, 1);
    EXPECT_EQ(again.surface, a.surface);
    EXPECT_EQ(again.rect.left, a.rect.left);
    EXPECT_EQ(again.rect.top, a.rect.top);
    // Another shadow colour is another glyph, even without a shadow.
    const auto other = renderer_->RenderGlyph(0x41, 0xFF0000, 1, 0);
    EXPECT_EQ(font_->glyphCalls, 2);
    // The new glyph lands in another place in the atlas.
    EXPECT_NE(other.rect.left, a.rect.left);
    // Sizes 16 and 23 share an atlas; 24 has its own.
    Select(23);
    const auto b = renderer_->RenderGlyph(0x41, 0xFF0000, 0, 0);
    EXPECT_EQ(b.surface, a.surface);
    Select(24);
    const auto c = renderer_->RenderGlyph(0x41, 0xFF0000, 0, 0);
    EXPECT_NE(c.surface, a.surface);
    // Two atlases: one shared by sizes 16 and 23, one for 24.
    EXPECT_EQ(CFontRenderer::GetAtlases().size(), 2u);
    // Four cache entries: size 16 with two shadow colours, size 23 and size 24.
    EXPECT_EQ(CFontRenderer::GetGlyphCache().size(), 4u);
    // The body: the colour with the coverage as alpha; the rest is clear.
    EXPECT_EQ(test::CellPixel(a, 0, 0), 0xC8FF0000u);
    EXPECT_EQ(test::CellPixel(a, 3, 0), 0u);
    // The rect is the cell's 5 x 8, not the bitmap's 3 x 4.
    EXPECT_EQ(a.rect.width, 5);
    EXPECT_EQ(a.rect.height, 8);
}

TEST_F(FontRendererTest, TheKeyHoldsTheEncoding) {
    font_->glyphs[0x8140] = Box(2, 2, 255, 4, 4);
    renderer_->SetEncoding(TEXT_MODE_UTF8);
    Select(12);
    const auto utf8 = renderer_->RenderGlyph(0x8140, 0xFFFFFF, 0, 0);
    renderer_->SetEncoding(TEXT_MODE_SJIS);
    // The renderer passes its encoding on to the source as well as using it in the key.
    EXPECT_EQ(font_->GetEncoding(), TEXT_MODE_SJIS);
    const auto sjis = renderer_->RenderGlyph(0x8140, 0xFFFFFF, 0, 0);
    // Same code, other encoding: a second draw rather than a cache hit.
    EXPECT_EQ(font_->glyphCalls, 2);
    // In Shift_JIS mode 0x8140 is the full-width space and stays clear.
    EXPECT_EQ(test::CellPixel(utf8, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(test::CellPixel(sjis, 0, 0), 0u);
}

TEST_F(FontRendererTest, NothingIsDrawnWithoutACurrentSource) {
    font_->glyphs[0x41] = Box(3, 4, 200, 5, 8);
    // Before any face is selected there is no current source, so nothing is drawn.
    EXPECT_TRUE(renderer_->RenderGlyph(0x41, 0, 0, 0).IsEmpty());
    Select(16);
    EXPECT_FALSE(renderer_->RenderGlyph(0x41, 0, 0, 0).IsEmpty());
    // A face no source opens leaves no source current: the old font must not
    // draw under the new face's key.
    EXPECT_TRUE(renderer_->SelectFace("missing", 20, true, false, false, false));
    EXPECT_EQ(renderer_->GetFaceName(), "missing");
    EXPECT_EQ(renderer_->size, 20);
    EXPECT_EQ(renderer_->style & 15, CFontRenderer::STYLE_BOLD);
    EXPECT_EQ(renderer_->GetCurrentSource(), nullptr);
    EXPECT_TRUE(renderer_->RenderGlyph(0x41, 0, 0, 0).IsEmpty());
    // Code 0, a failing source and a cell too large for an atlas give nothing.
    Select(16);
    EXPECT_TRUE(renderer_->RenderGlyph(0x10000, 0, 0, 0).IsEmpty());
    // 0x42 has no scripted glyph, so the source fails and nothing is cached.
    EXPECT_TRUE(renderer_->RenderGlyph(0x42, 0, 0, 0).IsEmpty());
    font_->glyphs[0x43] = Box(1, 1, 255, 600, 16);
    // A 600-pixel-wide cell cannot fit in a 512-wide atlas.
    EXPECT_TRUE(renderer_->RenderGlyph(0x43, 0, 0, 0).IsEmpty());
    // Only the size-16 glyph drawn earlier is cached; none of the failures left an entry.
    EXPECT_EQ(CFontRenderer::GetGlyphCache().size(), 1u);
}

TEST_F(FontRendererTest, SourcesAreTriedInOrder) {
    auto second = std::make_shared<ScriptedFont>();
    second->faces["g"] = true;
    CFontRenderer renderer({font_, second}, test::SoftwareRenderer());
    // Face "g" is tried on the first source, which fails to open it, before the second source
    // opens it.
    EXPECT_FALSE(renderer.SelectFace("g", 24, false, false, false, false));
    EXPECT_EQ(renderer.GetCurrentSource(), second);
    EXPECT_EQ(font_->opens, 1);
    EXPECT_FALSE(renderer.SelectFace("f", 24, false, false, false, false));
    EXPECT_EQ(renderer.GetCurrentSource(), font_);
    // When the first source opens "f", the second is not asked, so its open count stays 1.
    EXPECT_EQ(second->opens, 1);
}

TEST_F(FontRendererTest, BlanksTakeCellsAndShowOnlyTheirBands) {
    ScriptedFont::Glyph space;
    space.cellWidth = 12;
    space.cellHeight = 24;
    font_->glyphs[0x20] = space;
    // For this test the underline band is rows 20 and 21, as the drawn rows below show.
    font_->SetBands(20, 2, 10, 1);
    Select(24, CFontRenderer::STYLE_SHADOW | CFontRenderer::STYLE_OUTLINE);
    const auto plain = renderer_->RenderGlyph(0x20, 0xFFFFFF, 0x000080, 0x00FF00);
    // Outline and shadow widen the cell by 3, from 12 x 24 to 15 x 27.
    EXPECT_EQ(plain.rect.width, 15);
    EXPECT_EQ(plain.rect.height, 27);
    // A blank with no underline or strikeout is fully clear, even with shadow and outline on.
    for (int y = 0; y < 27; ++y)
        for (int x = 0; x < 15; ++x) ASSERT_EQ(test::CellPixel(plain, x, y), 0u) << x << "," << y;

    // With underline: the shadow band 3 rows down, the outline rows around
    // the body band, the body band one row down, each across the cell.
    Select(24, CFontRenderer::STYLE_SHADOW | CFontRenderer::STYLE_OUTLINE, true);
    const auto lined = renderer_->RenderGlyph(0x20, 0xFFFFFF, 0x000080, 0x00FF00);
    for (int x = 0; x < 15; ++x) {
        EXPECT_EQ(test::CellPixel(lined, x, 21), 0xFFFFFFFFu);  // body rows 21, 22
        EXPECT_EQ(test::CellPixel(lined, x, 22), 0xFFFFFFFFu);
        // Outline rows 20 and 22 (r), 21 and 23 (r + 2), over the shadow rows
        // 23 and 24.
        EXPECT_EQ(test::CellPixel(lined, x, 20), 0xFF00FE00u);
        EXPECT_EQ(test::CellPixel(lined, x, 23), CompositeOver(0xFF000080u, 0x00FF00, 255));
        // Row 24 is outside the outline band, but it still passes through the outline blend at
        // coverage 0, so it is not plain 0xFF000080.
        EXPECT_EQ(test::CellPixel(lined, x, 24), CompositeOver(0xFF000080u, 0x00FF00, 0));
        EXPECT_EQ(test::CellPixel(lined, x, 19), 0u);
        EXPECT_EQ(test::CellPixel(lined, x, 25), 0u);
    }
}

TEST_F(FontRendererTest, BandsOutsideTheCellAreCut) {
    font_->glyphs[0x41] = Box(1, 1, 0, 4, 10);
    font_->SetBands(-1, 3, 8, 5);  // underline starts above the cell, strikeout runs below it
    Select(10, 0, true, true);
    const auto cell = renderer_->RenderGlyph(0x41, 0x123456, 0, 0);
    // Only rows 8 and 9 are coloured; nothing is drawn above them.
    for (int y = 0; y < 10; ++y) EXPECT_EQ(test::CellPixel(cell, 2, y), y >= 8 ? 0xFF123456u : 0u) << y;
}

TEST_F(FontRendererTest, ShadowOutlineAndBodyPlacement) {
    // One opaque pixel at (2, 3) of a 6 x 8 cell.
    font_->glyphs[0x41] = Box(1, 1, 255, 6, 8, 2, 3);
    Select(8, CFontRenderer::STYLE_SHADOW);
    const auto shadow = renderer_->RenderGlyph(0x41, 0xFFFFFF, 0x0000FF, 0);
    // A shadow alone widens the cell by one column.
    EXPECT_EQ(shadow.rect.width, 7);
    // Over a shadow the body is composited, which leaves 254 of 255.
    EXPECT_EQ(test::CellPixel(shadow, 2, 3), CompositeOver(0, 0xFFFFFF, 255));
    // With a shadow alone, the shadow pixel sits one right and one down from the body.
    EXPECT_EQ(test::CellPixel(shadow, 3, 4), 0xFF0000FFu);

    Select(8, CFontRenderer::STYLE_SHADOW | CFontRenderer::STYLE_OUTLINE);
    const auto both = renderer_->RenderGlyph(0x41, 0xFFFFFF, 0x0000FF, 0x00FF00);
    // Outline with shadow grows 6 x 8 to 9 x 11; the body moves to (3, 4) and the shadow to (5,
    // 6).
    EXPECT_EQ(both.rect.width, 9);
    EXPECT_EQ(both.rect.height, 11);
    EXPECT_EQ(test::CellPixel(both, 3, 4), CompositeOver(CompositeOver(0, 0x00FF00, 255), 0xFFFFFF, 255));  // body one right and down
    EXPECT_EQ(test::CellPixel(both, 5, 6), CompositeOver(0xFF0000FFu, 0x00FF00, 0));  // shadow three
    EXPECT_EQ(test::CellPixel(both, 2, 3), CompositeOver(0, 0x00FF00, 255));  // outline around the body
    // The outline reaches diagonal neighbours of the body pixel too.
    EXPECT_EQ(test::CellPixel(both, 4, 5) >> 24, 255u);
    // Two columns left of the body is beyond the outline's one-pixel reach.
    EXPECT_EQ(test::CellPixel(both, 1, 3), 0u);
}

TEST_F(FontRendererTest, CompositeOverMatchesItsFormula) {
    // Destination alpha 0: the source colour and coverage come through.
    EXPECT_EQ(CompositeOver(0x00000000u, 0x102030, 255), 0xFF000000u | ((0x10 * 255) >> 8) << 16 | ((0x20 * 255) >> 8) << 8 | ((0x30 * 255) >> 8));
    // a = 0 over an opaque pixel keeps alpha 255 - nothing is added.
    EXPECT_EQ(CompositeOver(0xFF0000FFu, 0x00FF00, 0) >> 24, 254u);
    const std::uint32_t mixed = CompositeOver(0x800000FFu, 0x00FF00, 128);
    // 128 + ((128 x 127) >> 8) = 128 + 63 = 191.
    const std::uint32_t A = 128 + ((128 * 127) >> 8);
    EXPECT_EQ(mixed >> 24, A);
    const float f = static_cast<float>(A) / 255.0f;
    // Green: source (255 x 128) >> 8 = 127, divided by 191/255 about 0.749, gives 169.
    EXPECT_EQ((mixed >> 8) & 0xFF, static_cast<std::uint32_t>(static_cast<float>((255 * 128) >> 8) / f));
    // Blue: the destination's 127, times t = 127, >> 8 is 63, divided by the same f gives 84.
    EXPECT_EQ(mixed & 0xFF, static_cast<std::uint32_t>(static_cast<float>((((255 * 128) >> 8) * 127) >> 8) / f));
}

TEST_F(FontRendererTest, CompositeOverIsTheFormulaForEveryAlpha) {
    // The formula, with its single-precision division, written out plainly.
    auto reference = [](std::uint32_t d, std::uint32_t c, std::uint32_t a) {
        // A is the destination alpha and t = 255 - a is the share the destination keeps.
        const std::uint32_t A = d >> 24, t = 255 - a;
        std::uint32_t out = a + ((A * t) >> 8);
        if (out > 255) out = 255;
        // The output alpha is 0 only when a is 0 and A is 0 or 1; the destination's colour is then
        // kept with alpha 0.
        if (out == 0) return d & 0xFFFFFF;
        const float f = static_cast<float>(out) / 255.0f;
        std::uint32_t result = out << 24;
        for (int shift = 0; shift < 24; shift += 8) {
            const std::uint32_t X = (d >> shift) & 0xFF, C = (c >> shift) & 0xFF;
            // Destination channel weighted by A and then by t, plus source channel weighted by a,
            // divided in float by the output alpha and truncated.
            std::uint32_t v = static_cast<std::uint32_t>(static_cast<float>(((((X * A) >> 8) * t) >> 8) + ((C * a) >> 8)) / f);
            result |= (v > 255 ? 255 : v) << shift;
        }
        return result;
    };
    const std::uint32_t channels[] = {0x000000, 0x01FF80, 0x7F807F, 0xFEFF01, 0xFFFFFF, 0x123456};
    // All 65536 pairs of destination and source alpha, times 6 destination colours and 3 source
    // colours: 1179648 checks.
    for (std::uint32_t A = 0; A < 256; ++A)
        for (std::uint32_t a = 0; a < 256; ++a)
            for (std::uint32_t x : channels)
                for (std::uint32_t c : {0x000000u, 0xFFFFFFu, 0x80FF01u}) {
                    const std::uint32_t d = (A << 24) | x;
                    ASSERT_EQ(CompositeOver(d, c, a), reference(d, c, a)) << std::hex << d << " " << c << " " << a;
                }
}

TEST_F(FontRendererTest, OutlineIsTheDilatedCoverage) {
    if (!test::HaveProgram("convert")) GTEST_SKIP() << "ImageMagick is not installed";
    // A random coverage pattern with holes.
    std::mt19937 random(7);
    // A 14 x 16 bitmap at (1, 2) in an 18 x 20 cell; the outline grows the cell to 20 x 22.
    ScriptedFont::Glyph g = Box(14, 16, 0, 18, 20, 1, 2);
    // About a third of the pixels are zero, making holes the dilation must fill.
    for (auto& v : g.bits) v = (random() % 3 == 0) ? 0 : static_cast<std::uint8_t>(random() % 256);
    font_->glyphs[0x41] = g;
    Select(20, CFontRenderer::STYLE_OUTLINE);
    const auto cell = renderer_->RenderGlyph(0x41, 0xFFFFFF, 0, 0x00FF00);
    const int W = 20, H = 22;
    ASSERT_EQ(cell.rect.width, W);
    // The coverage placed where the body lands, dilated by ImageMagick.
    test::TempDir dir;
    // Binary PGM: header, then one grey byte per pixel.
    std::string pgm = "P5\n" + std::to_string(W) + " " + std::to_string(H) + "\n255\n";
    std::string pixels(static_cast<std::size_t>(W * H), '\0');
    for (int y = 0; y < g.rows; ++y)
        for (int x = 0; x < g.width; ++x) pixels[(g.top + 1 + y) * W + g.left + 1 + x] = static_cast<char>(g.bits[y * g.width + x]);
    test::WriteFile(dir / "in.pgm", pgm + pixels);
    // Dilate with Square:1 takes the maximum over each 3 x 3 neighbourhood, the reference for the
    // outline coverage.
    ASSERT_EQ(test::RunCommand("convert " + test::ShellQuote(dir / "in.pgm") + " -morphology Dilate Square:1 " +
                               test::ShellQuote(dir / "out.pgm")),
              0);
    const std::string out = test::ReadFile(dir / "out.pgm");
    ASSERT_GE(out.size(), pixels.size());
    // The last W x H bytes are the pixels, whatever the output header's length.
    const std::string dilated = out.substr(out.size() - pixels.size());
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const std::uint32_t o = static_cast<std::uint8_t>(dilated[y * W + x]);
            const int bx = x - g.left - 1, by = y - g.top - 1;
            const std::uint32_t v = (bx >= 0 && by >= 0 && bx < g.width && by < g.rows) ? g.bits[by * g.width + bx] : 0;
            const bool body = bx >= 0 && by >= 0 && bx < g.width && by < g.rows;
            // Outside the bitmap a pixel is outline green with the dilated alpha; inside, the body
            // is blended over that with its own coverage, even where the coverage is 0.
            const std::uint32_t expected = body ? CompositeOver((o << 24) | 0x00FF00, 0xFFFFFF, v) : (o << 24) | 0x00FF00;
            ASSERT_EQ(test::CellPixel(cell, x, y), expected) << x << "," << y;
        }
    }
}

TEST_F(FontRendererTest, ColourBitmapsKeepTheirColours) {
    ScriptedFont::Glyph g;
    g.width = 2;
    g.rows = 1;
    g.bytesPerPixel = 4;
    g.cellWidth = 2;
    g.cellHeight = 1;
    // With 4 bytes per pixel the bitmap carries its own colour, so the body colour argument is not
    // used.
    g.bits = {0x10, 0x20, 0x30, 0x40, 0x01, 0x02, 0x03, 0xFF};  // B, G, R, A
    font_->glyphs[0x41] = g;
    Select(8);
    const auto plain = renderer_->RenderGlyph(0x41, 0xFFFFFF, 0, 0);
    // BGRA bytes 10 20 30 40 become the ARGB pixel 0x40302010.
    EXPECT_EQ(test::CellPixel(plain, 0, 0), 0x40302010u);
    EXPECT_EQ(test::CellPixel(plain, 1, 0), 0xFF030201u);
    Select(8, CFontRenderer::STYLE_SHADOW);
    const auto shadowed = renderer_->RenderGlyph(0x41, 0xFFFFFF, 0x0000FF, 0);
    EXPECT_EQ(test::CellPixel(shadowed, 0, 0), CompositeOver(0, 0x302010, 0x40));
    // The shadow copies each pixel's alpha in the shadow colour: 0x40 from the first pixel, 0xFF
    // from the second at (2, 1).
    EXPECT_EQ(test::CellPixel(shadowed, 1, 1), 0x400000FFu);  // the shadow takes each pixel's alpha
    EXPECT_EQ(test::CellPixel(shadowed, 2, 1), 0xFF0000FFu);
}

TEST_F(FontRendererTest, UnshownAtlasesAreDroppedOverTheBudget) {
    // 3 MiB is room for three atlases.
    CDynamicVariables::GetInstance()->SetInt("ini.FontCacheSize", 3 * 1048576);
    EXPECT_EQ(CFontRenderer::GetAtlasBudget(), 3 * 1048576);
    font_->glyphs[0x41] = Box(2, 2, 255, 4, 4);
    // One atlas per size class; the glyph of size 8 stays in use.
    Select(8);
    // Keeping this cell holds the size-8 atlas in use, so it may not be evicted.
    CFontRenderer::CClippedSurface shown = renderer_->RenderGlyph(0x41, 1, 0, 0);
    for (int size : {16, 24, 32}) {
        Select(static_cast<std::uint8_t>(size));
        renderer_->RenderGlyph(0x41, 1, 0, 0);
    }
    // One draw for each of the four sizes, each in its own atlas.
    EXPECT_EQ(font_->glyphCalls, 4);
    // Four atlases, but the oldest unshown one (size 16) went when the fourth came.
    EXPECT_EQ(CFontRenderer::GetAtlasByteCount(), 3 * 1048576);
    Select(8);
    renderer_->RenderGlyph(0x41, 1, 0, 0);
    // Size 8 is still cached, so no draw.
    EXPECT_EQ(font_->glyphCalls, 4);
    Select(16);
    const auto again = renderer_->RenderGlyph(0x41, 1, 0, 0);
    EXPECT_FALSE(again.IsEmpty());
    EXPECT_EQ(font_->glyphCalls, 5);  // drawn again
    // Colour 1 with full coverage is 0xFF000001.
    EXPECT_EQ(test::CellPixel(again, 0, 0), 0xFF000001u);
    // Without a budget setting: 256 MiB.
    CDynamicVariables::GetInstance()->SetInt("ini.FontCacheSize", 0);
    EXPECT_EQ(CFontRenderer::GetAtlasBudget(), 256ll << 20);
}

// Character codes.

TEST(GetCharCode, JisX0208CharactersInEveryMode) {
    // Every two-byte EUC-JP code as a line; iconv leaves the lines of codes
    // that are no JIS X 0208 character empty.
    std::string lines;
    // 94 x 94 = 8836 two-byte EUC-JP codes, one per line.
    for (int lead = 0xA1; lead <= 0xFE; ++lead)
        for (int trail = 0xA1; trail <= 0xFE; ++trail) lines += std::string{static_cast<char>(lead), static_cast<char>(trail), '\n'};
    const std::string utf8 = test::Iconv(lines, "UTF-8", "EUC-JP");
    std::vector<std::string> characters;
    std::istringstream in(utf8);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) characters.push_back(line);
    // The non-empty lines are the JIS X 0208 characters that iconv converted.
    ASSERT_GT(characters.size(), 6800u);
    std::string joined;
    for (const auto& c : characters) joined += c + "\n";
    const std::string sjis = test::Iconv(joined, "CP932", "UTF-8");
    const std::string euc = test::Iconv(joined, "EUC-JP", "UTF-8");
    const std::string utf16 = test::Iconv(joined, "UTF-16LE", "UTF-8");

    // No sources and no renderer backend: only GetCharCode is used here.
    CFontRenderer renderer({}, nullptr);
    // Each line of exactly bytesPerLine bytes must give its two bytes as a big-endian code; lines
    // of other lengths are skipped.
    auto check = [&](int mode, const std::string& text, int bytesPerLine) {
        renderer.encoding = mode;
        std::size_t at = 0;
        std::size_t checked = 0;
        for (std::size_t i = 0; i < characters.size(); ++i) {
            const std::size_t end = text.find('\n', at);
            ASSERT_NE(end, std::string::npos);
            if (static_cast<int>(end - at) == bytesPerLine) {
                const auto* p = reinterpret_cast<const unsigned char*>(text.data() + at);
                EXPECT_EQ(renderer.GetCharCode(text.c_str() + at), (p[0] << 8) | p[1]) << characters[i];
                ++checked;
            }
            at = end + 1;
        }
        EXPECT_GT(checked, 6800u);
    };
    check(TEXT_MODE_SJIS, sjis, 2);
    check(TEXT_MODE_EUC, euc, 2);
    renderer.encoding = TEXT_MODE_UTF8;
    std::size_t at = 0;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        // Each line in UTF-16LE is one 2-byte code unit plus a 2-byte newline, hence i x 4; in
        // UTF-8 mode GetCharCode returns that unit.
        const std::uint32_t unit = static_cast<std::uint8_t>(utf16[i * 4]) | (static_cast<std::uint8_t>(utf16[i * 4 + 1]) << 8);
        EXPECT_EQ(renderer.GetCharCode(joined.c_str() + at), static_cast<std::int32_t>(unit)) << characters[i];
        at = joined.find('\n', at) + 1;
    }
}

TEST(GetCharCode, SingleBytesAndOtherModes) {
    CFontRenderer renderer({}, nullptr);
    renderer.encoding = TEXT_MODE_SJIS;
    // A Shift_JIS lead byte takes the next byte too, giving 0x82A0.
    EXPECT_EQ(renderer.GetCharCode("\x82\xA0"), 0x82A0);
    EXPECT_EQ(renderer.GetCharCode("A"), 0x41);
    EXPECT_EQ(renderer.GetCharCode("\xB1"), 0xB1);  // half-width katakana is one byte
    renderer.encoding = TEXT_MODE_EUC;
    EXPECT_EQ(renderer.GetCharCode("\xA4\xA2"), 0xA4A2);
    // In EUC-JP, 0x8E followed by a byte gives a two-byte code.
    EXPECT_EQ(renderer.GetCharCode("\x8E\xB1"), 0x8EB1);
    EXPECT_EQ(renderer.GetCharCode("A"), 0x41);
    renderer.encoding = 7;
    // An encoding that is none of the three gives 0.
    EXPECT_EQ(renderer.GetCharCode("A"), 0);
}

TEST(GetCharCode, Utf8AgreesWithTheConverterOnAnyBytes) {
    CFontRenderer renderer({}, nullptr);
    renderer.encoding = TEXT_MODE_UTF8;
    EXPECT_EQ(renderer.GetCharCode("\xE3\x81\x82"), 0x3042);
    // A four-byte character gives the first, high-surrogate unit of its UTF-16 form.
    EXPECT_EQ(renderer.GetCharCode("\xF0\x9F\x98\x80"), 0xD83D);  // the high surrogate
    EXPECT_EQ(renderer.GetCharCode(""), 0);
    std::mt19937 random(5);
    const unsigned char interesting[] = {0x00, 0x41, 0x7F, 0x80, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xED,
                                         0xEF, 0xF0, 0xF4, 0xF5, 0xF8, 0xFC, 0xFE, 0xFF, 0x9F, 0xA0, 0x90, 0x8F};
    // 200000 strings of 1 to 5 bytes; half the bytes come from the list of boundary values for
    // UTF-8 lead and continuation bytes.
    for (int i = 0; i < 200000; ++i) {
        std::string bytes;
        const int n = 1 + static_cast<int>(random() % 5);
        for (int k = 0; k < n; ++k) {
            unsigned char b = (random() % 2) ? interesting[random() % sizeof interesting] : static_cast<unsigned char>(random());
            // The first byte is never 0, so no string is empty; a later 0 ends the string there.
            if (b == 0 && k == 0) b = 0x80;
            if (b == 0) break;
            bytes += static_cast<char>(b);
        }
        const std::u16string wide = babel::Utf8ToWide(bytes);
        ASSERT_FALSE(wide.empty());
        // For any such bytes GetCharCode must return the first UTF-16 unit babel::Utf8ToWide
        // produces.
        ASSERT_EQ(renderer.GetCharCode(bytes.c_str()), static_cast<std::int32_t>(wide[0])) << test::HexOf(bytes.data(), bytes.size());
    }
}
