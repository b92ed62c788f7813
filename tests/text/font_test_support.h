/*
 * Test helpers for the font code. It has an RAII guard that swaps the process text-encoding mode
 * and puts the old one back. It has a CFont double that answers opens and glyph lookups from maps
 * the test fills, and counts both calls. It also has a factory for a GDI renderer and a reader for
 * pixels inside a glyph's cell.
 */
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/text_mode.h"
#include "graphics/gdi/gdi_renderer.h"
#include "text/font.h"
#include "text/font_renderer.h"

// Helpers shared by the font tests.
namespace quenlow::test {

// Sets the process's text-encoding mode while it lives.
class TextModeScope {
public:
    // The old mode is read in the initializer before the new one is set, so the destructor
    // restores exactly what was active; nested scopes unwind in reverse order.
    explicit TextModeScope(int mode) : saved_(GetTextEncodingMode()) { SetTextEncodingMode(mode); }
    ~TextModeScope() { SetTextEncodingMode(saved_); }

private:
    int saved_;
};

// A font source that serves scripted glyphs and counts its calls.
class ScriptedFont : public CFont {
public:
    struct Glyph {
        std::vector<std::uint8_t> bits;
        std::int32_t cellWidth = 0, cellHeight = 0, left = 0, top = 0, width = 0, rows = 0, bytesPerPixel = 1;
    };

    bool Open(const std::string& face, std::int32_t, std::uint8_t size, bool, bool) override {
        ++opens;
        // A face missing from faces returns true, which the tests treat as failure, and size_ is
        // left unchanged.
        if (!faces.count(face)) return true;
        size_ = size;
        return false;
    }
    bool GetGlyph(std::uint32_t code, CGlyph& glyph) override {
        ++glyphCalls;
        auto it = glyphs.find(code);
        if (it == glyphs.end()) return true;
        const Glyph& g = it->second;
        // An empty bits vector yields a null pointer, so a glyph with no ink need not script any
        // bytes.
        glyph.bits = g.bits.empty() ? nullptr : g.bits.data();
        glyph.cellWidth = g.cellWidth;
        glyph.cellHeight = g.cellHeight;
        glyph.left = g.left;
        glyph.top = g.top;
        glyph.bitmapWidth = g.width;
        glyph.bitmapRows = g.rows;
        glyph.bytesPerPixel = g.bytesPerPixel;
        // Rows are packed with no padding: a glyph 9 wide with 1 byte per pixel gets pitch 9.
        glyph.pitch = g.width * g.bytesPerPixel;
        return false;
    }
    void SetBands(std::int32_t underlineOffset, std::int32_t underlineSize, std::int32_t strikeoutOffset,
                  std::int32_t strikeoutSize) {
        underlineOffset_ = underlineOffset;
        underlineSize_ = underlineSize;
        strikeoutOffset_ = strikeoutOffset;
        strikeoutSize_ = strikeoutSize;
    }

    std::map<std::string, bool> faces;
    std::map<std::uint32_t, Glyph> glyphs;
    int opens = 0;
    int glyphCalls = 0;
};

inline std::shared_ptr<IGraphicsRenderer> SoftwareRenderer() { return std::make_shared<CGdiRenderer>(); }

// The pixel (x, y) of a glyph's cell.
inline std::uint32_t CellPixel(const CFontRenderer::CClippedSurface& cell, int x, int y) {
    // x and y count from the cell's top-left corner, given by cell.rect, on the cell's surface.
    return cell.surface->GetPixel(TPoint<int>(static_cast<int>(cell.rect.left) + x, static_cast<int>(cell.rect.top) + y));
}

}  // namespace quenlow::test
