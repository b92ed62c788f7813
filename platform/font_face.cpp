/*
 * Wraps FreeType behind FontFace: Open gives each face a FreeType library of its own, and
 * FreeTypeFace owns both and frees them together. Face-wide info is read once at construction.
 * Callers then pick a size with RequestCellHeight or SetPixelSize; bitmap-only faces fall back to
 * the nearest strike. LoadGlyph loads and optionally slants or emboldens the glyph, refuses
 * oversized outlines and renders it. It hands out FreeType's own buffer when that is already 8-bit
 * top-first grey, and otherwise a copy converted by ConvertGlyphBitmap into a per-face buffer that
 * each call reuses.
 */
#include "platform/font_face.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <cstdlib>
#include <cstring>

namespace quenlow::platform {

bool ConvertGlyphBitmap(const GlyphBitmapView& bitmap, std::vector<std::uint8_t>& out) {
    out.clear();
    // A zero-sized bitmap yields an empty result that counts as success for every known mode, so
    // blank glyphs such as a space still load.
    if (bitmap.width <= 0 || bitmap.rows <= 0) return bitmap.mode != GlyphBitmapView::kOther;
    if (!bitmap.buffer) return false;
    const std::size_t width = static_cast<std::size_t>(bitmap.width);
    const std::size_t rows = static_cast<std::size_t>(bitmap.rows);
    const std::ptrdiff_t pitch = bitmap.pitch;
    const std::size_t span = static_cast<std::size_t>(pitch < 0 ? -pitch : pitch);
    // Rows stored bottom first (negative pitch) begin at the end of the block.
    const std::uint8_t* top = pitch < 0 ? bitmap.buffer + span * (rows - 1) : bitmap.buffer;
    out.resize(width * rows);
    for (std::size_t y = 0; y < rows; ++y) {
        // With pitch -4 and 3 rows, top is buffer+8 and rows 0, 1, 2 are read at buffer+8, +4 and
        // +0, so the output is still top row first.
        const std::uint8_t* row = top + static_cast<std::ptrdiff_t>(y) * pitch;
        std::uint8_t* to = out.data() + y * width;
        switch (bitmap.mode) {
        case GlyphBitmapView::kMono:
            // Eight pixels per byte, leftmost in the high bit: x=10 reads byte 1 with mask 0x20.
            for (std::size_t x = 0; x < width; ++x) to[x] = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
            break;
        case GlyphBitmapView::kGray2:
            // Four pixels per byte, high bits first; levels 0..3 times 85 give 0, 85, 170 and 255.
            // For example, x=5 reads byte 1 shifted right by 4.
            for (std::size_t x = 0; x < width; ++x) to[x] = static_cast<std::uint8_t>(((row[x >> 2] >> (6 - 2 * (x & 3))) & 3) * 85);
            break;
        case GlyphBitmapView::kGray4:
            // Two pixels per byte, high nibble first; 15 * 17 = 255.
            for (std::size_t x = 0; x < width; ++x) to[x] = static_cast<std::uint8_t>(((row[x >> 1] >> (4 - 4 * (x & 1))) & 15) * 17);
            break;
        case GlyphBitmapView::kGray: {
            // A grey count of 0 or 1 is treated as 256 levels and copied unchanged.
            const int levels = bitmap.numGrays > 1 ? bitmap.numGrays - 1 : 255;
            if (levels == 255) {
                std::memcpy(to, row, width);
            } else {
                for (std::size_t x = 0; x < width; ++x) {
                    const int v = row[x] > levels ? levels : row[x];
                    // Values above the top level are clamped, then rounded to 0..255: with 128
                    // greys (levels 127), v=64 gives (16320+63)/127 = 129.
                    to[x] = static_cast<std::uint8_t>((v * 255 + levels / 2) / levels);
                }
            }
            break;
        }
        case GlyphBitmapView::kBgra:
            // Four bytes per pixel; the byte at offset 3 (alpha) becomes the coverage.
            for (std::size_t x = 0; x < width; ++x) to[x] = row[x * 4 + 3];
            break;
        default:
            // Unknown modes leave out empty and report failure.
            out.clear();
            return false;
        }
    }
    return true;
}

namespace {

// Unlisted FreeType pixel modes become kOther, which ConvertGlyphBitmap refuses.
GlyphBitmapView ViewOf(const FT_Bitmap& bitmap) {
    GlyphBitmapView view;
    view.buffer = bitmap.buffer;
    view.width = static_cast<int>(bitmap.width);
    view.rows = static_cast<int>(bitmap.rows);
    view.pitch = bitmap.pitch;
    view.numGrays = bitmap.num_grays;
    switch (bitmap.pixel_mode) {
    case FT_PIXEL_MODE_MONO: view.mode = GlyphBitmapView::kMono; break;
    case FT_PIXEL_MODE_GRAY: view.mode = GlyphBitmapView::kGray; break;
    case FT_PIXEL_MODE_GRAY2: view.mode = GlyphBitmapView::kGray2; break;
    case FT_PIXEL_MODE_GRAY4: view.mode = GlyphBitmapView::kGray4; break;
    case FT_PIXEL_MODE_BGRA: view.mode = GlyphBitmapView::kBgra; break;
    default: view.mode = GlyphBitmapView::kOther; break;
    }
    return view;
}

class FreeTypeFace final : public FontFace {
public:
    // Info is filled once here; later size changes do not alter it.
    FreeTypeFace(FT_Library library, FT_Face face) : library_(library), face_(face) { ReadInfo(); }
    ~FreeTypeFace() override {
        // The face is freed before the library that created it.
        FT_Done_Face(face_);
        FT_Done_FreeType(library_);
    }
    FreeTypeFace(const FreeTypeFace&) = delete;
    FreeTypeFace& operator=(const FreeTypeFace&) = delete;

    const FontFaceInfo& Info() const override { return info_; }

    bool RequestCellHeight(int pixels) override {
        if (pixels <= 0) return false;
        if (!FT_IS_SCALABLE(face_)) return SelectNearestStrike(pixels);
        FT_Size_RequestRec request{};
        request.type = FT_SIZE_REQUEST_TYPE_CELL;
        request.width = 0;
        // Heights are in 26.6 units, so 20 pixels becomes 1280; with resolution 0 FreeType reads
        // the value as pixels.
        request.height = static_cast<FT_Long>(pixels) * 64;
        request.horiResolution = 0;
        request.vertResolution = 0;
        return FT_Request_Size(face_, &request) == 0;
    }

    bool SetPixelSize(int ppem) override {
        if (ppem <= 0) return false;
        if (!FT_IS_SCALABLE(face_)) return SelectNearestStrike(ppem);
        return FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(ppem)) == 0;
    }

    FontSizeInfo SizeInfo() const override {
        FontSizeInfo size;
        if (face_->size) {
            size.xPpem = face_->size->metrics.x_ppem;
            size.yPpem = face_->size->metrics.y_ppem;
            size.ascender = face_->size->metrics.ascender;
            size.descender = face_->size->metrics.descender;
        }
        return size;
    }

    bool HasCharmap() const override { return face_->charmap != nullptr; }

    std::uint32_t CharIndex(std::uint32_t code) const override { return FT_Get_Char_Index(face_, code); }

    bool LoadGlyph(std::uint32_t index, unsigned flags, FontGlyph* out) override {
        // kHinted is 0, so any call without kNoHinting loads with default hinting.
        const FT_Int32 load = (flags & kNoHinting) ? FT_LOAD_NO_HINTING : FT_LOAD_DEFAULT;
        if (FT_Load_Glyph(face_, index, load) != 0) return false;
        FT_GlyphSlot slot = face_->glyph;
        // Slanting is applied only to outlines; emboldening is requested for any format.
        if ((flags & kOblique) && slot->format == FT_GLYPH_FORMAT_OUTLINE) FT_GlyphSlot_Oblique(slot);
        if (flags & kEmbolden) FT_GlyphSlot_Embolden(slot);
        // A damaged outline can span millions of pixels: its bitmap would be
        // allocated and cleared before anything is drawn.
        if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
            FT_BBox box;
            FT_Outline_Get_CBox(&slot->outline, &box);
            // The control box is in 26.6 units, so the limit is 4096 * 64 = 262144. The
            // differences are taken in double so that extreme coordinates cannot overflow.
            constexpr double kLimit = kMaxGlyphSide * 64.0;
            if (static_cast<double>(box.xMax) - static_cast<double>(box.xMin) > kLimit ||
                static_cast<double>(box.yMax) - static_cast<double>(box.yMin) > kLimit)
                return false;
        }
        // Bitmap glyphs are already rendered; outlines are rendered as 8-bit anti-aliased
        // coverage.
        if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0)
            return false;
        const FT_Bitmap& bitmap = slot->bitmap;
        FontGlyph glyph;
        glyph.width = static_cast<int>(bitmap.width);
        glyph.rows = static_cast<int>(bitmap.rows);
        glyph.left = slot->bitmap_left;
        glyph.top = slot->bitmap_top;
        glyph.advanceX = slot->advance.x;
        // FreeType's buffer is handed out directly only when it already matches the promised
        // format. Otherwise converted_ holds the copy, which is why bits last only until the next
        // LoadGlyph.
        if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY && bitmap.num_grays == 256 && bitmap.pitch >= 0) {
            glyph.bits = bitmap.buffer;
            glyph.pitch = bitmap.pitch;
        } else {
            if (!ConvertGlyphBitmap(ViewOf(bitmap), converted_)) return false;
            glyph.bits = converted_.empty() ? nullptr : converted_.data();
            glyph.pitch = glyph.width;
        }
        // Empty glyphs always give null bits, whichever path produced them.
        if (glyph.width == 0 || glyph.rows == 0) glyph.bits = nullptr;
        *out = glyph;
        return true;
    }

private:
    // Picks the strike whose height is closest to the request, keeping the earlier one on ties:
    // with heights 12 and 16, a request for 14 selects 12.
    bool SelectNearestStrike(int pixels) {
        if (face_->num_fixed_sizes <= 0 || !face_->available_sizes) return false;
        int best = 0;
        for (int i = 1; i < face_->num_fixed_sizes; ++i) {
            if (std::abs(face_->available_sizes[i].height - pixels) < std::abs(face_->available_sizes[best].height - pixels))
                best = i;
        }
        return FT_Select_Size(face_, best) == 0;
    }

    void ReadInfo() {
        info_.unitsPerEm = face_->units_per_EM;
        info_.scalable = FT_IS_SCALABLE(face_);
        info_.ascender = face_->ascender;
        info_.descender = face_->descender;
        for (int i = 0; i < face_->num_fixed_sizes && face_->available_sizes; ++i)
            info_.strikeHeights.push_back(face_->available_sizes[i].height);
        // An OS/2 table with version 0xFFFF is treated as absent.
        if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face_, FT_SFNT_OS2)); os2 && os2->version != 0xFFFF) {
            info_.hasOs2 = true;
            info_.winAscent = os2->usWinAscent;
            info_.winDescent = os2->usWinDescent;
            info_.strikeoutSize = os2->yStrikeoutSize;
            info_.strikeoutPosition = os2->yStrikeoutPosition;
        }
        if (auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(face_, FT_SFNT_POST))) {
            info_.hasPost = true;
            info_.underlinePosition = post->underlinePosition;
            info_.underlineThickness = post->underlineThickness;
        }
        info_.bold = (face_->style_flags & FT_STYLE_FLAG_BOLD) != 0;
        info_.italic = (face_->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
    }

    FT_Library library_;
    FT_Face face_;
    FontFaceInfo info_;
    std::vector<std::uint8_t> converted_;
};

// On any failure the library made here is freed; on success it passes to FreeTypeFace together
// with the face.
std::unique_ptr<FontFace> Open(const FT_Open_Args& args, int index) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return nullptr;
    FT_Face face = nullptr;
    if (FT_Open_Face(library, &args, index, &face) != 0 || !face) {
        FT_Done_FreeType(library);
        return nullptr;
    }
    return std::make_unique<FreeTypeFace>(library, face);
}

}  // namespace

std::unique_ptr<FontFace> OpenFontFaceFromMemory(const std::uint8_t* data, std::size_t size) {
    // Sizes above 0x7FFFFFFF are refused, so the cast to FT_Long cannot overflow where long is 32
    // bits.
    if (!data || size == 0 || size > static_cast<std::size_t>(0x7FFFFFFF)) return nullptr;
    FT_Open_Args args{};
    args.flags = FT_OPEN_MEMORY;
    args.memory_base = data;
    args.memory_size = static_cast<FT_Long>(size);
    return Open(args, 0);
}

std::unique_ptr<FontFace> OpenFontFaceFromFile(const std::string& path, int index) {
    FT_Open_Args args{};
    args.flags = FT_OPEN_PATHNAME;
    args.pathname = const_cast<char*>(path.c_str());
    return Open(args, index);
}

}  // namespace quenlow::platform
