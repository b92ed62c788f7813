/*
 * Opens up to two installed faces for a Windows face name: the requested one, then a fixed
 * fallback. Each face is sized so its em takes the same share of the cell as the Windows face's
 * would. GetGlyph renders each character on demand from the first face that has it and caches the
 * result, misses included, until the next Open. MeasureText and DrawText walk UTF-8 text through
 * NextCharacter, either summing advances or blending coverage into a 32-bit surface.
 */
#include "app/control_font.h"

#include <algorithm>
#include <cmath>

#include "platform/font_face.h"
#include "platform/font_families.h"
#include "platform/log.h"
#include "platform/windows_font_names.h"

namespace quenlow {

namespace {

// The Japanese gothic face: what a Windows desktop draws characters with
// when the chosen face lacks them.
const char* const kFallbackFace = "ＭＳ ゴシック";

// Divides with rounding to nearest, halves up, for non-negative values; a zero or negative divisor
// gives 0. Example: 7 / 2 gives (14 + 2) / 4 = 4.
int RoundDiv(std::int64_t a, std::int64_t b) { return b > 0 ? static_cast<int>((a * 2 + b) / (b * 2)) : 0; }

}  // namespace

// One opened face, with the pixel size chosen for it and its ascent in pixels at that size.
struct CControlFont::Face {
    std::unique_ptr<platform::FontFace> face;
    int ppem = 0;
    int ascent = 0;
};

CControlFont::CControlFont() = default;
CControlFont::~CControlFont() = default;

bool CControlFont::Open(const std::string& windowsFace, int cellHeight) {
    // Glyphs cached for an earlier face or height would be wrong, so both the faces and the cache
    // start empty.
    faces_.clear();
    glyphs_.clear();
    height_ = std::clamp(cellHeight, 1, 1024);
    ascent_ = 0;
    // The requested name is tried first, so it becomes faces_[0] and sets ascent_; the fallback
    // serves only characters the first face lacks.
    for (const std::string& name : {windowsFace, std::string(kFallbackFace)}) {
        const platform::WindowsFontName* entry = platform::FindWindowsFontName(name);
        std::vector<std::string> families;
        if (entry) {
            // The entry's family list ends at a null pointer. The first family that is installed,
            // opens and takes its size wins, through the break below.
            for (const char* const* family = entry->families; *family; ++family) families.emplace_back(*family);
        } else {
            families.push_back(name);
        }
        for (const std::string& family : families) {
            platform::InstalledFontMatch match;
            if (!platform::MatchInstalledFont(family, false, false, &match)) continue;
            auto face = std::make_unique<Face>();
            face->face = platform::OpenFontFaceFromFile(match.file, match.index);
            if (!face->face) continue;
            const platform::FontFaceInfo& info = face->face->Info();
            // The em takes the Windows face's share of the cell.
            std::int64_t em = info.unitsPerEm, cell = 0;
            if (entry) {
                em = entry->em;
                cell = entry->cell;
            } else if (info.hasOs2) {
                cell = static_cast<std::int64_t>(info.winAscent) + info.winDescent;
            }
            if (cell <= 0) cell = static_cast<std::int64_t>(info.ascender) - info.descender;
            // Example: a 16-pixel cell, an em of 1000 units and a cell of 1250 units give
            // RoundDiv(16000, 1250) = 13 pixels per em.
            face->ppem = std::max(1, RoundDiv(static_cast<std::int64_t>(height_) * em, cell));
            if (!face->face->SetPixelSize(face->ppem)) continue;
            const std::int64_t ascentUnits = info.hasOs2 ? info.winAscent : info.ascender;
            // Example: an ascent of 1000 units at 13 pixels per em of 1000 units gives 13 pixels.
            // A face with no em size takes the whole cell height.
            face->ascent = info.unitsPerEm > 0 ? RoundDiv(ascentUnits * face->ppem, info.unitsPerEm) : height_;
            // Only the first face kept sets the cell's ascent, clamped so the baseline stays
            // inside the cell.
            if (faces_.empty()) ascent_ = std::min(face->ascent, height_);
            faces_.push_back(std::move(face));
            break;
        }
    }
    if (faces_.empty()) {
        FoundationLog(LOG_ERROR, "no installed face draws the controls' text (%s)", windowsFace.c_str());
        // With no face, GetGlyph draws every character as a blank advance.
        return true;
    }
    return false;
}

char32_t CControlFont::NextCharacter(std::string_view utf8, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // Lead bytes below 0x80 take one byte, 0xF0 to 0xF7 four, other bytes from 0xE0 three, and
    // from 0xC0 two. A continuation byte (0x80 to 0xBF) as lead gives length 0 and is malformed.
    int length = lead < 0x80 ? 1 : lead >= 0xF0 && lead < 0xF8 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || i + length > utf8.size()) {
        ++i;
        // Only one byte is consumed, so the next call starts again at the following byte.
        return 0xFFFD;
    }
    // 0x7F >> length keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. Example: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = U+00E9.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        const auto byte = static_cast<unsigned char>(utf8[i + k]);
        if ((byte & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (byte & 0x3F);
    }
    i += length;
    return c;
}

const CControlFont::Glyph& CControlFont::GetGlyph(char32_t character) {
    auto found = glyphs_.find(character);
    if (found != glyphs_.end()) return found->second;
    // The entry is made before any face is tried, so a character no face draws is cached too and
    // searched for only once.
    Glyph& glyph = glyphs_[character];
    for (const auto& face : faces_) {
        const std::uint32_t index = face->face->CharIndex(character);
        // Glyph index 0 means the face lacks the character, so the next face is tried.
        if (index == 0) continue;
        face->face->SetPixelSize(face->ppem);
        platform::FontGlyph rendered;
        if (!face->face->LoadGlyph(index, platform::FontFace::kHinted, &rendered)) continue;
        // The advance comes in 1/64 pixels and is rounded to whole pixels: 608 gives (608 + 32) >>
        // 6 = 10.
        glyph.advance = static_cast<int>((rendered.advanceX + 32) >> 6);
        glyph.left = rendered.left;
        // DrawText places the glyph at y + ascent_ - top, so each face's baseline sits at its own
        // ascent below the cell top. Example: ascent_ 13, face ascent 14 and rendered top 10 give
        // 9, drawn 4 rows down, which is 14 - 10.
        glyph.top = rendered.top + (ascent_ - face->ascent);
        if (rendered.bits && rendered.width > 0 && rendered.rows > 0) {
            glyph.width = rendered.width;
            glyph.rows = rendered.rows;
            glyph.coverage.resize(static_cast<std::size_t>(rendered.width) * rendered.rows);
            // Rows are copied one at a time because the rendered pitch may exceed the width;
            // coverage keeps them packed at width bytes.
            for (int y = 0; y < rendered.rows; ++y)
                std::copy_n(rendered.bits + static_cast<std::ptrdiff_t>(y) * rendered.pitch, rendered.width,
                            glyph.coverage.begin() + static_cast<std::ptrdiff_t>(y) * rendered.width);
        }
        return glyph;
    }
    // Nothing draws it: a blank half a cell wide.
    glyph.advance = character < 0x20 ? 0 : height_ / 2;
    return glyph;
}

int CControlFont::Advance(char32_t character) { return GetGlyph(character).advance; }

int CControlFont::MeasureText(std::string_view utf8) {
    int width = 0;
    // NextCharacter always moves i forward at least one byte, so the loop ends.
    for (std::size_t i = 0; i < utf8.size();) width += Advance(NextCharacter(utf8, i));
    return width;
}

int CControlFont::DrawText(ISurface& surface, int x, int y, std::string_view utf8, std::uint32_t color, int clipLeft,
                           int clipTop, int clipRight, int clipBottom) {
    clipLeft = std::max(clipLeft, 0);
    clipTop = std::max(clipTop, 0);
    clipRight = std::min(clipRight, surface.GetWidth());
    clipBottom = std::min(clipBottom, surface.GetHeight());
    // An 8-bit surface gets nothing drawn, but the returned pen position matches the 32-bit case,
    // so layout stays the same.
    if (surface.GetPixelBits() == ISurface::PIXEL_BITS_8) return x + MeasureText(utf8);
    const std::uint32_t red = (color >> 16) & 0xFF, green = (color >> 8) & 0xFF, blue = color & 0xFF;
    CSurfaceLock lock(surface);
    for (std::size_t i = 0; i < utf8.size();) {
        const Glyph& glyph = GetGlyph(NextCharacter(utf8, i));
        const int left = x + glyph.left;
        const int top = y + ascent_ - glyph.top;
        for (int row = 0; row < glyph.rows; ++row) {
            const int py = top + row;
            if (py < clipTop || py >= clipBottom) continue;
            std::uint8_t* pixels = surface.GetRow(py);
            for (int column = 0; column < glyph.width; ++column) {
                const int px = left + column;
                if (px < clipLeft || px >= clipRight) continue;
                const std::uint32_t a = glyph.coverage[static_cast<std::size_t>(row) * glyph.width + column];
                if (a == 0) continue;
                std::uint8_t* p = pixels + static_cast<std::ptrdiff_t>(px) * 4;
                // Each channel blends the colour over the pixel by coverage, rounded to nearest.
                // Example: colour 0 over 255 at coverage 128 gives (0 + 32385 + 127) / 255 = 127.
                // Bytes go blue, green, red, alpha, and alpha becomes opaque.
                p[0] = static_cast<std::uint8_t>((blue * a + p[0] * (255 - a) + 127) / 255);
                p[1] = static_cast<std::uint8_t>((green * a + p[1] * (255 - a) + 127) / 255);
                p[2] = static_cast<std::uint8_t>((red * a + p[2] * (255 - a) + 127) / 255);
                p[3] = 255;
            }
        }
        // The pen advances for clipped glyphs too, so the returned position does not depend on the
        // clip.
        x += glyph.advance;
    }
    return x;
}

}  // namespace quenlow
