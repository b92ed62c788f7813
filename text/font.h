#pragma once

#include <cstdint>
#include <string>

namespace quenlow {

// A source of character images for the font renderer: a font file read with
// FreeType, a pre-rendered font file or an installed font family.
class CFont {
public:
    // One character's image and cell, all in pixels.
    struct CGlyph {
        // The first byte of the bitmap, owned by the source and valid until its
        // next GetGlyph or Open; null for a blank with only an advance.
        const std::uint8_t* bits = nullptr;
        std::int32_t cellWidth = 0;   // the advance
        std::int32_t cellHeight = 0;  // at least the face size
        // Position of the bitmap's top-left pixel inside the cell, never
        // negative; the cell holds the whole bitmap.
        std::int32_t left = 0;
        std::int32_t top = 0;
        std::int32_t bitmapWidth = 0;
        std::int32_t bitmapRows = 0;
        // 1: 8-bit coverage; 4: 32-bit pixels B, G, R, A.
        std::int32_t bytesPerPixel = 0;
        std::int32_t pitch = 0;
    };

    CFont();
    virtual ~CFont() = default;
    CFont(const CFont&) = delete;
    CFont& operator=(const CFont&) = delete;

    // Opens a face at a pixel size; true on failure.
    virtual bool Open(const std::string& face, std::int32_t charset, std::uint8_t size, bool bold, bool italic) = 0;
    virtual std::int32_t GetEncoding() const { return encoding_; }
    virtual void SetEncoding(std::int32_t encoding) { encoding_ = encoding; }
    // The image of one character code of the source's encoding; true on
    // failure.
    virtual bool GetGlyph(std::uint32_t code, CGlyph& glyph) = 0;
    virtual std::uint8_t GetSize() const { return size_; }
    // Thickness in rows and first row from the top of the cell of the
    // strikeout and underline bands.
    virtual std::int32_t GetStrikeoutSize() const { return strikeoutSize_; }
    virtual std::int32_t GetStrikeoutOffset() const { return strikeoutOffset_; }
    virtual std::int32_t GetUnderlineSize() const { return underlineSize_; }
    virtual std::int32_t GetUnderlineOffset() const { return underlineOffset_; }

protected:
    std::int32_t encoding_;
    std::uint8_t size_ = 0;
    std::int32_t strikeoutSize_ = 0;
    std::int32_t strikeoutOffset_ = 0;
    std::int32_t underlineSize_ = 0;
    std::int32_t underlineOffset_ = 0;
};

// A character code of a text-encoding mode as a UTF-16 unit: Shift_JIS and
// EUC-JP double-byte codes (lead byte high) and the single-byte half-width
// katakana (0xA1-0xDF in Shift_JIS, 0x8E 0xA1-0xDF in EUC-JP) are converted;
// other codes below 0x100 and UTF-16 units stay as they are. 0 when a
// double-byte code has no character.
std::uint32_t CharCodeToUnicode(std::uint32_t code, std::int32_t encoding);

}  // namespace quenlow
