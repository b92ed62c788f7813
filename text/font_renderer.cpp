/*
 * Rasterises glyphs into shared atlas surfaces and keeps them in one process-wide cache.
 * CFontRenderer selects a face from its font sources; RenderGlyph either returns a cached cell or
 * fetches the glyph bitmap, reserves a cell in the atlas of its size class, draws shadow, outline,
 * body and bands into it with DrawGlyph, and caches the cell. Every renderer, every atlas and the
 * cache loader share one function-local GlyphState. Each surface a CAtlas makes is listed as a
 * page, and KeepWithinBudget drops old pages that nothing outside the cache still uses. SelectFace
 * must succeed before RenderGlyph returns any cell.
 */
#include "text/font_renderer.h"

#include <algorithm>
#include <list>

#include "foundation/dynamic_variables.h"
#include "foundation/text_mode.h"
#include "graphics/surface.h"

namespace quenlow {

namespace {

// Each atlas surface is 512 x 512 at 4 bytes a pixel, 1,048,576 bytes, so the default budget below
// holds 256 pages before pages start being dropped.
constexpr std::int32_t kAtlasSide = 512;
constexpr std::int64_t kDefaultAtlasBudget = 256ll << 20;

// One rendered atlas surface and the keys of the glyphs rendered into it.
struct AtlasPage {
    std::shared_ptr<ISurface> surface;
    // These keys let eviction find and remove the cache entries that point at this surface.
    std::vector<CFontRenderer::CGlyphKey> keys;
};

struct GlyphState {
    CFontRenderer::GlyphCache cache;
    // One atlas per size class (font size >> 3), created on first use.
    std::unordered_map<std::int32_t, std::shared_ptr<CFontRenderer::CAtlas>> atlases;
    std::list<AtlasPage> pages;  // oldest first
    // std::list iterators stay valid when other pages are erased, so this map can point straight
    // at a page.
    std::unordered_map<const ISurface*, std::list<AtlasPage>::iterator> pageOf;
    // Bytes of all listed pages; surfaces read by LoadFontCache are never pages and are not
    // counted.
    std::int64_t bytes = 0;
};

GlyphState& State() {
    static GlyphState state;
    return state;
}

// Drops rendered atlas surfaces that nothing but the cache and the atlases
// hold, oldest first, while the atlases take more than the budget. An atlas
// whose surface goes starts a fresh one at its next cell.
void KeepWithinBudget(const ISurface* keep) {
    GlyphState& state = State();
    const std::int64_t budget = CFontRenderer::GetAtlasBudget();
    // Pages are visited oldest first, and the walk stops as soon as the total is within budget;
    // keep, the surface just made, is skipped.
    for (auto page = state.pages.begin(); page != state.pages.end() && state.bytes > budget;) {
        ISurface* surface = page->surface.get();
        if (surface == keep) {
            ++page;
            continue;
        }
        // The expected owners are the page, each cache entry still on this surface and each atlas
        // drawing into it; e.g. three cached glyphs on one atlas's current surface give 5. Any
        // further copy, such as a cell held by drawn text, raises use_count above that and the
        // page stays.
        long holders = 1;  // the page itself
        for (const CFontRenderer::CGlyphKey& key : page->keys) {
            auto it = state.cache.find(key);
            // Keys are matched by surface too, since StoreLoadedGlyph may have replaced an entry
            // with a glyph on another surface.
            if (it != state.cache.end() && it->second.surface.get() == surface) ++holders;
        }
        for (const auto& [sizeClass, atlas] : state.atlases)
            if (atlas && atlas->surface.get() == surface) ++holders;
        if (page->surface.use_count() != holders) {
            ++page;  // a glyph image in use shows it
            continue;
        }
        for (const CFontRenderer::CGlyphKey& key : page->keys) {
            auto it = state.cache.find(key);
            if (it != state.cache.end() && it->second.surface.get() == surface) state.cache.erase(it);
        }
        for (const auto& [sizeClass, atlas] : state.atlases)
            if (atlas && atlas->surface.get() == surface) atlas->surface.reset();
        state.bytes -= static_cast<std::int64_t>(kAtlasSide) * kAtlasSide * 4;
        state.pageOf.erase(surface);
        page = state.pages.erase(page);
    }
}

// Surfaces not made by CAtlas, such as loaded atlases, have no page, so nothing is recorded for
// them.
void RememberRendered(const CFontRenderer::CGlyphKey& key, const ISurface* surface) {
    GlyphState& state = State();
    auto it = state.pageOf.find(surface);
    if (it != state.pageOf.end()) it->second->keys.push_back(key);
}


// The cell of a glyph inside its atlas surface.
class Cell {
public:
    Cell(ISurface& surface, std::int32_t x0, std::int32_t y0, std::int32_t w, std::int32_t h)
        : surface_(surface), x0_(x0), y0_(y0), w_(w), h_(h) {}
    std::int32_t Width() const { return w_; }
    std::int32_t Height() const { return h_; }
    // Rows are read as 32-bit pixels of the locked surface, offset to the cell's origin.
    std::uint32_t* Row(std::int32_t y) { return reinterpret_cast<std::uint32_t*>(surface_.GetRow(y0_ + y)) + x0_; }
    bool Inside(std::int32_t x, std::int32_t y) const { return x >= 0 && y >= 0 && x < w_ && y < h_; }

    // Rows d + offset + i for i < size, stopping at the first row outside the
    // cell; each filled across the cell with the colour, opaque.
    void FillBand(std::int32_t d, std::int32_t offset, std::int32_t size, std::uint32_t color) {
        const std::uint32_t pixel = 0xFF000000u | (color & 0xFFFFFF);
        for (std::int32_t i = 0; i < size; ++i) {
            const std::int64_t r = static_cast<std::int64_t>(d) + offset + i;
            // Rows are taken in order and the first one outside the cell ends the band, so a band
            // that starts above the cell (d + offset < 0) fills nothing.
            if (r < 0 || r >= h_) break;
            std::uint32_t* row = Row(static_cast<std::int32_t>(r));
            std::fill(row, row + w_, pixel);
        }
    }

private:
    ISurface& surface_;
    std::int32_t x0_, y0_, w_, h_;
};

inline bool IsBlank(std::uint32_t code, std::int32_t encoding) {
    // Only the low 16 bits are compared: 0x20 and 0x3000 count as blank in every mode, 0x8140 only
    // in Shift_JIS mode.
    const std::uint32_t c = code & 0xFFFF;
    return c == 0x20 || c == 0x3000 || (c == 0x8140 && encoding == TEXT_MODE_SJIS);
}

// Decodes the first character of NUL-terminated UTF-8 text to its first
// UTF-16 unit; '?' for what the converter would replace.
std::int32_t FirstUtf16Unit(const unsigned char* p) {
    const unsigned c = p[0];
    if (c < 0x80) return static_cast<std::int32_t>(c);
    int n;
    std::uint32_t cp;
    std::uint32_t min;
    // Lead bytes 0x80–0xC1 and above 0xF4 give '?' at once; 0xC0 and 0xC1 could only begin
    // overlong forms.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 1, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 2, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 3, cp = c & 0x07, min = 0x10000;
    } else {
        return '?';
    }
    for (int i = 1; i <= n; ++i) {
        const unsigned b = p[i];
        // A NUL fails this test, so decoding never reads past the terminator.
        if ((b & 0xC0) != 0x80) return '?';
        cp = (cp << 6) | (b & 0x3F);
    }
    // min rejects overlong forms; e.g. E0 80 80 decodes to 0, below the three-byte minimum of
    // 0x800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return '?';
    // Characters beyond U+FFFF give their high surrogate; e.g. U+1F600 gives 0xD800 + (0xF600 >>
    // 10) = 0xD83D.
    if (cp >= 0x10000) return static_cast<std::int32_t>(0xD800 + ((cp - 0x10000) >> 10));
    return static_cast<std::int32_t>(cp);
}

// The channel division of the over-composition, truncate(sum / (A' / 255))
// in single precision and at most 255, for every A' of 1 to 255 and every
// sum the composition can make (below 512), worked out once.
const std::uint8_t* DivisionRow(std::uint32_t alpha) {
    // The table is built once, on the first call, through static initialisation.
    static const std::vector<std::uint8_t> table = [] {
        // Row 0 stays zero and is never read, since Over returns before dividing when the new
        // alpha is 0.
        std::vector<std::uint8_t> t(256 * 512, 0);
        for (std::uint32_t A = 1; A < 256; ++A) {
            const float f = static_cast<float>(A) / 255.0f;
            for (std::uint32_t sum = 0; sum < 512; ++sum) {
                // e.g. A' = 128: f = 128/255 ≈ 0.50196, so sum 100 gives 199.2, stored as 199;
                // results over 255 are clamped.
                const std::uint32_t v = static_cast<std::uint32_t>(static_cast<float>(sum) / f);
                t[A * 512 + sum] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
            }
        }
        return t;
    }();
    return table.data() + alpha * 512;
}

// The over-composition of the rasteriser (see CompositeOver), inlined into
// its pixel loops.
[[gnu::always_inline]] inline std::uint32_t Over(std::uint32_t destination, std::uint32_t color, std::uint32_t a) {
    const std::uint32_t A = destination >> 24;
    // Nothing over nothing stays as it is; the arithmetic below gives the same.
    if (a == 0 && A == 0) return destination;
    if (a == 255) {
        // t = 0 and f = 1: each channel is C * 255 >> 8.
        auto channel = [color](int shift) { return ((((color >> shift) & 0xFF) * 255) >> 8) << shift; };
        return 0xFF000000u | channel(0) | channel(8) | channel(16);
    }
    const std::uint32_t t = 255 - a;
    // out is the new alpha, a + A(255 - a)/256 clamped to 255; e.g. a = 200 over A = 255 gives 200
    // + 54 = 254.
    std::uint32_t out = a + ((A * t) >> 8);
    if (out > 255) out = 255;
    std::uint32_t result = out << 24;
    // This is reached only with a = 0 and A = 1, where 1 * 255 >> 8 is 0; the colour stays and the
    // alpha becomes 0.
    if (out == 0) return (destination & 0xFFFFFF) | result;
    const std::uint8_t* divide = DivisionRow(out);
    auto channel = [&](int shift) {
        const std::uint32_t X = (destination >> shift) & 0xFF;
        const std::uint32_t C = (color >> shift) & 0xFF;
        // Each channel adds the destination, weighted by A and by 255 - a, to the colour weighted
        // by a, then divides by the new alpha through the table, so the result is not
        // premultiplied.
        return static_cast<std::uint32_t>(divide[((((X * A) >> 8) * t) >> 8) + ((C * a) >> 8)]) << shift;
    };
    return result | channel(0) | channel(8) | channel(16);
}

// What a glyph is drawn with.
struct GlyphPaint {
    std::uint32_t color = 0, shadowcolor = 0, outlinecolor = 0;
    bool shadow = false, outline = false, underline = false, strikeout = false;
    std::int32_t underlineOffset = 0, underlineSize = 0, strikeoutOffset = 0, strikeoutSize = 0;
};

// Draws shadow, outline, body and bands of a glyph into its W x H cell at
// (x0, y0) of a locked surface. The glyph's numbers are copied into locals
// first, so that the pixel writes never make them be read again.
void DrawGlyph(ISurface& surface, std::int32_t x0, std::int32_t y0, std::int32_t W, std::int32_t H,
               const CFont::CGlyph& g, const GlyphPaint& p) {
    Cell c(surface, x0, y0, W, H);
    const std::uint8_t* const bits = g.bits;
    const std::ptrdiff_t pitch = g.pitch;
    const std::int32_t bpp = g.bytesPerPixel;
    const std::int32_t left = g.left, top = g.top;
    const std::int32_t bw = bits ? g.bitmapWidth : 0, bh = bits ? g.bitmapRows : 0;
    // For 4-byte pixels the last byte is the alpha used as coverage; for 1-byte pixels it is the
    // only byte.
    const std::uint8_t* const coverage = bits ? bits + bpp - 1 : nullptr;  // the coverage byte of pixel (0, 0)
    const std::uint32_t shadowRgb = p.shadowcolor & 0xFFFFFF;
    const std::uint32_t outlineRgb = p.outlinecolor & 0xFFFFFF;
    const std::uint32_t bodyRgb = p.color & 0xFFFFFF;

    // Bitmap pixel (x, y) lands at cell (left + d + x, top + d + y); only the
    // part inside the cell is visited.
    auto forEachPixel = [&](std::int32_t d, auto&& visit) {
        if (!bits) return;
        // These bounds clip the shifted bitmap to the cell: left + d = -2 skips the first two
        // columns, and a bitmap 20 wide at left + d = 10 in a 25-wide cell stops after 15 columns.
        const std::int32_t xa = std::max<std::int32_t>(0, -(left + d));
        const std::int32_t ya = std::max<std::int32_t>(0, -(top + d));
        const std::int32_t xb = static_cast<std::int32_t>(std::min<std::int64_t>(bw, static_cast<std::int64_t>(W) - (left + d)));
        const std::int32_t yb = static_cast<std::int32_t>(std::min<std::int64_t>(bh, static_cast<std::int64_t>(H) - (top + d)));
        for (std::int32_t y = ya; y < yb; ++y) {
            std::uint32_t* const row = c.Row(top + d + y) + left + d;
            const std::uint8_t* const from = bits + y * pitch;
            for (std::int32_t x = xa; x < xb; ++x) visit(row[x], from + static_cast<std::ptrdiff_t>(x) * bpp);
        }
    };

    if (p.shadow) {
        // The shadow lies 3 pixels down and right with an outline (past the outline, which spans
        // offsets 0 to 2) and 1 without; it is drawn first and written straight in, as a new cell
        // starts cleared.
        const std::int32_t s = p.outline ? 3 : 1;
        forEachPixel(s, [&](std::uint32_t& px, const std::uint8_t* b) {
            px = (static_cast<std::uint32_t>(b[bpp - 1]) << 24) | shadowRgb;
        });
        if (p.underline) c.FillBand(s, p.underlineOffset, p.underlineSize, p.shadowcolor);
        if (p.strikeout) c.FillBand(s, p.strikeoutOffset, p.strikeoutSize, p.shadowcolor);
    }
    if (p.outline) {
        std::vector<std::uint8_t> scratch(static_cast<std::size_t>(W) * H, 0);
        std::uint8_t* const out = scratch.data();
        if (bits) {
            // A 3 x 3 maximum, taken along each bitmap row first (into a row
            // two pixels wider), then over the three rows each cell row gathers.
            const std::int32_t wideWidth = bw + 2;
            // bh + 4 rows let the vertical pass read two zero rows above and below the bitmap.
            std::vector<std::uint8_t> wideRows(static_cast<std::size_t>(wideWidth) * (bh + 4), 0);
            // Two zero rows above and below the bitmap's rows.
            std::uint8_t* const wide = wideRows.data() + 2 * static_cast<std::ptrdiff_t>(wideWidth);
            for (std::int32_t y = 0; y < bh; ++y) {
                std::uint8_t* __restrict const to = wide + static_cast<std::ptrdiff_t>(y) * wideWidth;
                const std::uint8_t* __restrict const from = coverage + y * pitch;
                std::uint8_t previous = 0, current = 0;
                // to[x] is the maximum of bitmap columns x - 2, x - 1 and x, with columns outside
                // the bitmap read as 0, which widens the row by two pixels on the right.
                for (std::int32_t x = 0; x < wideWidth; ++x) {
                    const std::uint8_t next = x < bw ? from[static_cast<std::ptrdiff_t>(x) * bpp] : 0;
                    to[x] = std::max(std::max(previous, current), next);
                    previous = current;
                    current = next;
                }
            }
            const std::int32_t xa = std::max<std::int32_t>(0, -left);
            const std::int32_t xb = static_cast<std::int32_t>(std::min<std::int64_t>(wideWidth, static_cast<std::int64_t>(W) - left));
            const std::int32_t ya = std::max<std::int32_t>(0, top);
            const std::int32_t yb = static_cast<std::int32_t>(std::min<std::int64_t>(H, static_cast<std::int64_t>(top) + bh + 2));
            // With the row pass, bitmap pixel (bx, by) spreads to cell columns left + bx to left +
            // bx + 2 and rows top + by to top + by + 2, a 3 x 3 block centred on the body's
            // 1-pixel shift.
            for (std::int32_t ty = ya; ty < yb; ++ty) {
                // Cell row ty gathers bitmap rows ty - top - 2 .. ty - top.
                std::uint8_t* __restrict const to = out + static_cast<std::ptrdiff_t>(ty) * W + left;
                const std::uint8_t* __restrict const r0 = wide + static_cast<std::ptrdiff_t>(ty - top - 2) * wideWidth;
                const std::uint8_t* __restrict const r1 = r0 + wideWidth;
                const std::uint8_t* __restrict const r2 = r1 + wideWidth;
                for (std::int32_t x = xa; x < xb; ++x) to[x] = std::max(std::max(r0[x], r1[x]), r2[x]);
            }
        }
        // Band rows r and r + 2 of the outline around each band row r.
        auto bandRows = [&](std::int32_t offset, std::int32_t n) {
            for (std::int32_t i = 0; i < n; ++i) {
                const std::int64_t r = static_cast<std::int64_t>(offset) + i;
                if (r < 0 || r >= H) break;
                // e.g. offset 10 and size 1 fill outline rows 10 and 12, around the body band
                // drawn later at row 11 with its 1-pixel shift.
                std::fill_n(out + r * W, W, std::uint8_t{255});
                if (r + 2 < H) std::fill_n(out + (r + 2) * W, W, std::uint8_t{255});
            }
        };
        if (p.underline) bandRows(p.underlineOffset, p.underlineSize);
        if (p.strikeout) bandRows(p.strikeoutOffset, p.strikeoutSize);
        for (std::int32_t y = 0; y < H; ++y) {
            std::uint32_t* const row = c.Row(y);
            const std::uint8_t* const from = out + static_cast<std::ptrdiff_t>(y) * W;
            // Over a shadow the outline is blended in; without one it is written straight in, with
            // its coverage as alpha.
            if (p.shadow) {
                for (std::int32_t x = 0; x < W; ++x) row[x] = Over(row[x], outlineRgb, from[x]);
            } else {
                for (std::int32_t x = 0; x < W; ++x) row[x] = (static_cast<std::uint32_t>(from[x]) << 24) | outlineRgb;
            }
        }
    }
    // The body takes the outline's 1-pixel offset so that it sits centred inside the dilated
    // outline.
    const std::int32_t gShift = p.outline ? 1 : 0;
    if (!p.shadow && !p.outline) {
        // With neither effect the body pixels are copied: a 4-byte pixel keeps its own four
        // channels, and a 1-byte one takes the body colour with the coverage as alpha.
        if (bpp == 4) {
            forEachPixel(0, [](std::uint32_t& px, const std::uint8_t* b) {
                px = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
            });
        } else {
            forEachPixel(0, [&](std::uint32_t& px, const std::uint8_t* b) { px = (static_cast<std::uint32_t>(*b) << 24) | bodyRgb; });
        }
    } else if (bpp == 4) {
        forEachPixel(gShift, [](std::uint32_t& px, const std::uint8_t* b) {
            px = Over(px, b[0] | (b[1] << 8) | (b[2] << 16), b[3]);
        });
    } else {
        forEachPixel(gShift, [&](std::uint32_t& px, const std::uint8_t* b) { px = Over(px, bodyRgb, *b); });
    }
    // Bands come last, opaque in the body colour, over everything beneath them.
    if (p.underline) c.FillBand(gShift, p.underlineOffset, p.underlineSize, p.color);
    if (p.strikeout) c.FillBand(gShift, p.strikeoutOffset, p.strikeoutSize, p.color);
}

}  // namespace

// Gives other code the same blend the rasteriser uses.
std::uint32_t CompositeOver(std::uint32_t destination, std::uint32_t color, std::uint32_t a) {
    return Over(destination, color, a);
}

std::size_t CFontRenderer::CGlyphKeyHash::operator()(const CGlyphKeyView& k) const {
    // The face and then each number are folded in with a fixed 64-bit constant and shifts, so
    // field order affects the result; the encoding is part of the hash.
    std::size_t h = std::hash<std::string_view>{}(k.face);
    const std::uint64_t mix[] = {k.color, k.shadowcolor, k.outlinecolor, k.code, static_cast<std::uint32_t>(k.encoding)};
    for (std::uint64_t v : mix) {
        h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    }
    return h;
}

// Atlas.

CFontRenderer::CAtlas::CAtlas(std::shared_ptr<IGraphicsRenderer> renderer, std::int32_t w, std::int32_t h)
    : graphicsRenderer(std::move(renderer)), width(w), height(h) {
    // Every atlas starts with a surface, so making one adds a page and may drop old ones.
    NewSurface();
}

void CFontRenderer::CAtlas::NewSurface() {
    // The old surface is released first; its page stays listed and can be dropped once nothing
    // else holds it.
    surface.reset();
    std::shared_ptr<ISurface> made = graphicsRenderer ? graphicsRenderer->CreateSurface() : nullptr;
    // A nonzero Create result or a missing renderer leaves surface null, and Allocate then returns
    // an empty cell.
    if (!made || made->Create(width, height, ISurface::PIXEL_BITS_ARGB, 0)) return;
    made->Lock();
    made->Clear();
    made->Unlock();
    surface = made;
    cursorX = cursorY = shelfHeight = 0;
    GlyphState& state = State();
    // The bytes are counted before the budget check, and the new surface is passed as keep so that
    // the page just made is not dropped.
    state.bytes += static_cast<std::int64_t>(width) * height * 4;
    state.pages.push_back(AtlasPage{surface, {}});
    state.pageOf[surface.get()] = std::prev(state.pages.end());
    KeepWithinBudget(surface.get());
}

CFontRenderer::CClippedSurface CFontRenderer::CAtlas::Allocate(std::int32_t w, std::int32_t h) {
    // A cell larger than the atlas can never fit and gets an empty result.
    if (w <= 0 || h <= 0 || w > width || h > height) return {};
    // Cells are packed on shelves from left to right with a 1-pixel gap; when the next cell would
    // pass the right edge, a new shelf starts one pixel below the tallest cell of this one. E.g.
    // cursorX 500 and w 20 on a 512-wide atlas move to the next shelf.
    if (cursorX + w > width) {
        cursorY += shelfHeight + 1;
        cursorX = 0;
        shelfHeight = 0;
    }
    // A shelf that would pass the bottom, or a lost surface, starts a fresh surface, which also
    // resets the cursor.
    if (!surface || cursorY + h > height) NewSurface();
    if (!surface) return {};
    shelfHeight = std::max(shelfHeight, h);
    CClippedSurface cell(surface, TRect<float>(static_cast<float>(cursorX), static_cast<float>(cursorY),
                                               static_cast<float>(w), static_cast<float>(h)));
    cursorX += w + 1;
    return cell;
}

// Renderer.

CFontRenderer::CFontRenderer(std::vector<std::shared_ptr<CFont>> fontSources,
                             std::shared_ptr<IGraphicsRenderer> renderer)
    : sources(std::move(fontSources)), graphicsRenderer(std::move(renderer)), encoding(GetTextEncodingMode()) {}

bool CFontRenderer::SelectFace(const std::string& newFace, std::uint8_t newSize, bool bold, bool italic,
                               bool underline, bool strikeout) {
    face = newFace;
    size = newSize;
    // The shadow and outline bits carry over from the previous style; the other four are set from
    // the arguments.
    style = static_cast<std::uint8_t>((style & (STYLE_SHADOW | STYLE_OUTLINE)) | (bold ? STYLE_BOLD : 0) |
                                      (italic ? STYLE_ITALIC : 0) | (underline ? STYLE_UNDERLINE : 0) |
                                      (strikeout ? STYLE_STRIKEOUT : 0));
    // Sources are tried in order, and the first whose Open returns 0 becomes current; the result
    // is false on success and true when none opens, in which case current is cleared.
    for (const std::shared_ptr<CFont>& source : sources) {
        if (source && !source->Open(face, 128, size, bold, italic)) {
            current = source;
            return false;
        }
    }
    current.reset();
    return true;
}

std::int32_t CFontRenderer::GetCharCode(const char* text) const {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    switch (encoding) {
    case TEXT_MODE_SJIS:
        // Shift_JIS lead bytes 0x81–0x9F and 0xE0–0xFC join the next byte into one code, e.g. 0x82
        // 0xA0 gives 0x82A0; other bytes stand alone.
        if ((p[0] >= 0x81 && p[0] <= 0x9F) || (p[0] >= 0xE0 && p[0] <= 0xFC)) return (p[0] << 8) | p[1];
        return p[0];
    case TEXT_MODE_EUC:
        // In EUC, lead bytes 0xA1–0xF4 and 0x8E form two-byte codes in the same way.
        if ((p[0] >= 0xA1 && p[0] <= 0xF4) || p[0] == 0x8E) return (p[0] << 8) | p[1];
        return p[0];
    case TEXT_MODE_UTF8:
        return FirstUtf16Unit(p);
    default:
        // Unknown modes give 0, which RenderGlyph treats as nothing to draw.
        return 0;
    }
}

void CFontRenderer::SetEncoding(std::int32_t mode) {
    // Cache keys include the encoding, so glyphs cached under another mode are not reused after a
    // change.
    encoding = mode;
    for (const std::shared_ptr<CFont>& source : sources)
        if (source) source->SetEncoding(mode);
}

CFontRenderer::CClippedSurface CFontRenderer::RenderGlyph(std::uint32_t code, std::uint32_t color,
                                                          std::uint32_t shadowcolor, std::uint32_t outlinecolor) {
    // No selected face, or a zero code in the low 16 bits, gives an empty cell.
    if (!current || (code & 0xFFFF) == 0) return {};
    GlyphState& state = State();
    // Style goes in bits 24–31, size in bits 16–23 and the code in the low 16 bits; e.g. size 24
    // and code 0x41 give 0x00180041 plus style << 24.
    const std::uint32_t keyCode = (static_cast<std::uint32_t>(style) << 24) | (static_cast<std::uint32_t>(size) << 16) |
                                  (code & 0xFFFF);
    const CGlyphKeyView view{face, color, shadowcolor, outlinecolor, keyCode, encoding};
    // The view lets the lookup run without building a key string; a key is built only on a miss.
    if (auto it = state.cache.find(view); it != state.cache.end()) return it->second;

    CFont::CGlyph g;
    if (current->GetGlyph(code, g)) return {};
    const bool shadow = (style & STYLE_SHADOW) != 0;
    const bool outline = (style & STYLE_OUTLINE) != 0;
    const bool underline = (style & STYLE_UNDERLINE) != 0;
    const bool strikeout = (style & STYLE_STRIKEOUT) != 0;
    // A shadow adds 1 pixel and an outline 2 to each side length, 3 with both, matching the
    // offsets DrawGlyph uses.
    const std::int32_t extra = (shadow ? 1 : 0) + (outline ? 2 : 0);
    const std::int64_t W = static_cast<std::int64_t>(g.cellWidth) + extra;
    const std::int64_t H = static_cast<std::int64_t>(g.cellHeight) + extra;
    // A cell over 512 pixels in either direction cannot fit an atlas and is refused.
    if (W <= 0 || H <= 0 || W > kAtlasSide || H > kAtlasSide) return {};
    // An unusable bitmap is dropped, but the glyph still gets its cell, so blanks and bands are
    // drawn from the metrics alone.
    if (!g.bits || g.bitmapWidth <= 0 || g.bitmapRows <= 0 || (g.bytesPerPixel != 1 && g.bytesPerPixel != 4)) {
        g.bits = nullptr;
        g.bitmapWidth = g.bitmapRows = 0;
    }

    // Size class is size >> 3: sizes 16–23 share atlas 2 and sizes 24–31 atlas 3.
    std::shared_ptr<CAtlas>& atlas = state.atlases[size >> 3];
    if (!atlas) atlas = std::make_shared<CAtlas>(graphicsRenderer, kAtlasSide, kAtlasSide);
    CClippedSurface cell = atlas->Allocate(static_cast<std::int32_t>(W), static_cast<std::int32_t>(H));
    if (cell.IsEmpty()) return {};
    CGlyphKey key{face, color, shadowcolor, outlinecolor, keyCode, encoding};

    // A blank code without bands draws nothing; its cleared cell is cached as it is.
    if (!IsBlank(code, encoding) || underline || strikeout) {
        GlyphPaint paint;
        paint.color = color;
        paint.shadowcolor = shadowcolor;
        paint.outlinecolor = outlinecolor;
        paint.shadow = shadow;
        paint.outline = outline;
        paint.underline = underline;
        paint.strikeout = strikeout;
        paint.underlineOffset = current->GetUnderlineOffset();
        paint.underlineSize = current->GetUnderlineSize();
        paint.strikeoutOffset = current->GetStrikeoutOffset();
        paint.strikeoutSize = current->GetStrikeoutSize();
        ISurface& surface = *cell.surface;
        // DrawGlyph writes through row pointers, so the surface stays locked for the whole draw.
        surface.Lock();
        DrawGlyph(surface, static_cast<std::int32_t>(cell.rect.left), static_cast<std::int32_t>(cell.rect.top),
                  static_cast<std::int32_t>(W), static_cast<std::int32_t>(H), g, paint);
        surface.Unlock();
    }
    // The key is recorded on its page before it is moved into the cache, so eviction can find the
    // entry later.
    RememberRendered(key, cell.surface.get());
    state.cache.insert_or_assign(std::move(key), cell);
    return cell;
}

// Process-wide state.

CFontRenderer::GlyphCache& CFontRenderer::GetGlyphCache() { return State().cache; }

std::unordered_map<std::int32_t, std::shared_ptr<CFontRenderer::CAtlas>>& CFontRenderer::GetAtlases() {
    return State().atlases;
}

std::int64_t CFontRenderer::GetAtlasByteCount() { return State().bytes; }

void CFontRenderer::StoreLoadedGlyph(const CGlyphKey& key, const CClippedSurface& glyph) {
    // Replaces any entry under the same key; a loaded glyph's surface has no page, so it is never
    // dropped and never counted in the byte total.
    State().cache.insert_or_assign(key, glyph);
}

void CFontRenderer::ReleaseGlyphCache() {
    GlyphState& state = State();
    // Only the state's references are dropped; surfaces held elsewhere stay alive until their last
    // holder lets go.
    state.cache.clear();
    state.atlases.clear();
    state.pageOf.clear();
    state.pages.clear();
    state.bytes = 0;
}

std::int64_t CFontRenderer::GetAtlasBudget() {
    const std::int32_t configured = CDynamicVariables::GetInstance()->GetInt("ini.FontCacheSize");
    // The configured value is taken as bytes; zero or a negative value gives the 256 MiB default.
    return configured > 0 ? configured : kDefaultAtlasBudget;
}

}  // namespace quenlow
