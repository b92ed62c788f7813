/*
 * Loads font files whole through the engine's file layer into in-memory faces that a process-wide
 * table shares by name, and turns character codes into unhinted 8-bit coverage glyphs placed in a
 * cell. Open and GetGlyph return false on success and true on failure. A shared face holds only
 * the size last requested on it, so each font requests its own size again before it loads a glyph.
 * COneFont's users counts the fonts that hold it, and the last one to release it removes it from
 * the table.
 */
#include "text/freetype_font.h"

#include <algorithm>

#include "platform/log.h"

namespace quenlow {

namespace {
// Font files larger than this are refused before anything is read.
constexpr std::int64_t kMaxFontFileBytes = 512ll << 20;
}  // namespace

CFreeTypeFont::COneFont::COneFont(std::shared_ptr<std::vector<std::uint8_t>> fileBytes,
                                  std::unique_ptr<platform::FontFace> fontFace)
    : bytes(std::move(fileBytes)), face(std::move(fontFace)) {}

CFreeTypeFont::COneFont::~COneFont() {
    face.reset();  // the face goes before the bytes it reads
    bytes.reset();
}

// currentSize is zeroed first, so a failed request leaves 0; that differs from any requested size,
// and the next GetGlyph asks again.
bool CFreeTypeFont::COneFont::RequestSize(std::int32_t size) {
    currentSize = 0;
    if (!face || !face->RequestCellHeight(size)) return false;
    currentSize = size;
    return true;
}

std::map<std::string, std::shared_ptr<CFreeTypeFont::COneFont>>& CFreeTypeFont::FaceTable() {
    static std::map<std::string, std::shared_ptr<COneFont>> table;
    return table;
}

CFreeTypeFont::CFreeTypeFont(std::shared_ptr<CFileFactory> fileFactory)
    : file_(fileFactory ? fileFactory->Create() : nullptr) {}

CFreeTypeFont::~CFreeTypeFont() { Release(); }

// The table entry is removed only when this font was its last user and the entry still points at
// this face. The face itself lives until its last shared pointer goes.
void CFreeTypeFont::Release() {
    if (!oneFont_) return;
    if (--oneFont_->users <= 0) {
        auto& table = FaceTable();
        auto it = table.find(fontName_);
        if (it != table.end() && it->second == oneFont_) table.erase(it);
    }
    oneFont_.reset();
}

// Scalable faces scale the ascender from font units in 64-bit arithmetic. For example, 880 units
// at 1000 per em and 24 ppem gives 21120 / 1000 = 21. Strike-only faces round the 26.6 value
// instead, so (1360 + 32) >> 6 = 21.
bool CFreeTypeFont::ComputeAscent() {
    const platform::FontFaceInfo& info = oneFont_->face->Info();
    const platform::FontSizeInfo sizeInfo = oneFont_->face->SizeInfo();
    if (info.unitsPerEm > 0) {
        ascent_ = static_cast<std::int32_t>(static_cast<std::int64_t>(info.ascender) * sizeInfo.yPpem / info.unitsPerEm);
    } else {
        // A face of bitmap strikes only: the strike's own ascender.
        ascent_ = static_cast<std::int32_t>((sizeInfo.ascender + 32) >> 6);
    }
    return true;
}

bool CFreeTypeFont::Open(const std::string& face, std::int32_t charset, std::uint8_t size, bool bold, bool italic) {
    // The same face at the same size is already open, so this is success with nothing to do.
    if (oneFont_ && face == fontName_ && size == size_) return false;
    if (!file_) return true;

    std::shared_ptr<COneFont> found;
    bool made = false;
    auto& table = FaceTable();
    if (auto it = table.find(face); it != table.end()) {
        found = it->second;
    } else {
        // An empty name, or a file that cannot be opened, fails before the table changes.
        if (face.empty() || file_->Open(face.c_str())) return true;
        const std::int64_t n = file_->GetSize();
        // Empty and oversized files are both refused, but only the oversized case is logged.
        if (n <= 0 || n > kMaxFontFileBytes) {
            file_->Close();
            if (n > kMaxFontFileBytes) FoundationLog(LOG_ERROR, "font file %s is too large", face.c_str());
            return true;
        }
        auto bytes = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(n));
        std::int64_t got = 0;
        // A read may return fewer bytes than asked. The loop goes on from where the last read
        // stopped and gives up on a zero or negative count.
        while (got < n) {
            const std::int32_t r = file_->Read(bytes->data() + got, static_cast<std::uint32_t>(n - got));
            if (r <= 0) break;
            got += r;
        }
        file_->Close();
        if (got != n) {
            FoundationLog(LOG_ERROR, "font file %s cannot be read", face.c_str());
            return true;
        }
        auto fontFace = platform::OpenFontFaceFromMemory(bytes->data(), bytes->size());
        if (!fontFace) return true;
        // The bytes travel with the face, which reads them in place.
        found = std::make_shared<COneFont>(bytes, std::move(fontFace));
        made = true;
    }
    // The size must be set before the font switches to the face.
    if (found->currentSize != size && !found->RequestSize(size)) return true;

    // Releasing the previous face first keeps the users counts right. A newly made face enters the
    // table only here, after its size was accepted, so a face that failed is never shared. A face
    // reopened at another size keeps its entry and its users count.
    if (found != oneFont_) {
        Release();
        if (made) {
            table[face] = found;
        } else {
            ++found->users;
        }
        oneFont_ = found;
    }
    size_ = size;
    fontName_ = face;
    ComputeAscent();
    return false;
}

bool CFreeTypeFont::GetGlyph(std::uint32_t code, CGlyph& glyph) {
    if (!oneFont_ || !oneFont_->face) return true;
    platform::FontFace& face = *oneFont_->face;
    // Another font that shares this face may have set a different size since this font last used
    // it.
    if (oneFont_->currentSize != size_) {
        if (!oneFont_->RequestSize(size_)) return true;
    }
    const std::uint32_t character = CharCodeToUnicode(code, encoding_);
    // Without a charmap, the converted code is used directly as the glyph index.
    const std::uint32_t index = face.HasCharmap() ? face.CharIndex(character) : character;
    platform::FontGlyph g;
    if (!face.LoadGlyph(index, platform::FontFace::kNoHinting, &g)) return true;
    glyph.bits = g.bits;
    // The 26.6 advance is truncated to whole pixels.
    glyph.cellWidth = static_cast<std::int32_t>(g.advanceX >> 6);
    glyph.cellHeight = size_;
    glyph.left = g.left;
    // This turns the bitmap's height above the baseline into a distance from the top of the cell.
    glyph.top = ascent_ - g.top;
    glyph.bitmapWidth = g.width;
    glyph.bitmapRows = g.rows;
    glyph.bytesPerPixel = 1;
    glyph.pitch = g.pitch;
    // Negative offsets are clamped to zero, and the cell grows to hold the bitmap. With size 24,
    // ascent 21 and a bitmap 23 above the baseline and 26 rows tall, top -2 becomes 0 and the cell
    // height becomes max(24, 0 + 26) = 26.
    glyph.left = std::max(glyph.left, 0);
    glyph.top = std::max(glyph.top, 0);
    glyph.cellWidth = std::max(glyph.cellWidth, glyph.left + glyph.bitmapWidth);
    glyph.cellHeight = std::max(glyph.cellHeight, glyph.top + glyph.bitmapRows);
    return false;
}

}  // namespace quenlow
