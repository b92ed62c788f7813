#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Font faces read with FreeType: the few calls the engine's font sources
// make, with glyphs always handed out as 8-bit grey coverage (0 transparent
// .. 255 opaque), rows top first.
namespace quenlow::platform {

// What a face says about itself, in font units unless noted.
struct FontFaceInfo {
    // 0 for faces that have bitmap strikes only.
    int unitsPerEm = 0;
    bool scalable = false;
    // The face's own ascender and descender (descender negative).
    int ascender = 0;
    int descender = 0;
    // The pixel heights of the bitmap strikes, in the face's order.
    std::vector<int> strikeHeights;
    // OS/2 table: cell ascent and descent (both positive), strikeout band.
    bool hasOs2 = false;
    int winAscent = 0;
    int winDescent = 0;
    int strikeoutSize = 0;
    int strikeoutPosition = 0;
    // post table: top of the underline above the baseline (negative below) and
    // its thickness.
    bool hasPost = false;
    int underlinePosition = 0;
    int underlineThickness = 0;
    // The face is itself bold or italic.
    bool bold = false;
    bool italic = false;
};

// The metrics of the size last set, in pixels.
struct FontSizeInfo {
    int xPpem = 0;
    int yPpem = 0;
    // 26.6 fixed point.
    long ascender = 0;
    long descender = 0;
};

// One rendered glyph. bits stays valid until the next LoadGlyph or size
// change of the face.
struct FontGlyph {
    const std::uint8_t* bits = nullptr;
    int width = 0;
    int rows = 0;
    int pitch = 0;  // bytes from one row to the next, never negative
    int left = 0;   // bitmap's left edge right of the pen
    int top = 0;    // bitmap's top row above the baseline
    long advanceX = 0;  // 26.6 fixed point
};

// A bitmap as FreeType hands it out, in any of its pixel modes.
struct GlyphBitmapView {
    enum Mode { kMono, kGray, kGray2, kGray4, kBgra, kOther };
    const std::uint8_t* buffer = nullptr;
    int width = 0;
    int rows = 0;
    int pitch = 0;  // negative: the rows are stored bottom row first
    Mode mode = kGray;
    int numGrays = 256;
};

// Turns a bitmap of any mode into 8-bit coverage rows of `width` bytes, top
// row first: 1-bit pixels become 0 or 255, 2- and 4-bit grey levels and other
// grey counts are scaled to 0..255, colour bitmaps give their alpha. False for
// modes that carry no coverage.
bool ConvertGlyphBitmap(const GlyphBitmapView& bitmap, std::vector<std::uint8_t>& out);

class FontFace {
public:
    enum LoadFlags : unsigned {
        kHinted = 0,
        kNoHinting = 1,   // unhinted outlines
        kEmbolden = 2,    // synthesised bold
        kOblique = 4,     // synthesised italic
    };

    virtual ~FontFace() = default;

    virtual const FontFaceInfo& Info() const = 0;
    // A cell request: the face's ascender minus descender becomes `pixels`
    // high. Faces without outlines take the strike nearest in height. False on
    // failure.
    virtual bool RequestCellHeight(int pixels) = 0;
    // The em becomes ppem pixels high (and wide). False on failure.
    virtual bool SetPixelSize(int ppem) = 0;
    virtual FontSizeInfo SizeInfo() const = 0;
    virtual bool HasCharmap() const = 0;
    // The glyph index of a character of the selected charmap (0 when absent).
    virtual std::uint32_t CharIndex(std::uint32_t code) const = 0;
    // The widest and tallest outline a glyph may have, in pixels: larger ones
    // are refused before their bitmap is made.
    static constexpr int kMaxGlyphSide = 4096;

    // Loads and renders a glyph at the current size. False on failure (also
    // for an outline over kMaxGlyphSide pixels wide or tall).
    virtual bool LoadGlyph(std::uint32_t index, unsigned flags, FontGlyph* out) = 0;
};

// Opens the first face of a font file held in memory, with a FreeType
// library of its own. The bytes must outlive the face. Null when FreeType
// refuses them.
std::unique_ptr<FontFace> OpenFontFaceFromMemory(const std::uint8_t* data, std::size_t size);
// Opens a face of an installed font file (a Linux path). Null on failure.
std::unique_ptr<FontFace> OpenFontFaceFromFile(const std::string& path, int index);

}  // namespace quenlow::platform
