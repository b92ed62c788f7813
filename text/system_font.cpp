/*
 * Draws glyphs from installed font families through the platform's font-face layer. The first
 * constructor fills a process-wide set of family names. Open checks the face against that set;
 * OpenResolved then matches family, weight and slant to an installed file, shares one opened face
 * per file and index among all fonts, and derives pixel size, ascent, line metrics and advances.
 * GetGlyph sets the shared face back to this font's pixel size, renders the character and
 * requantises its coverage into the font's own buffer.
 */
#include "text/system_font.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "foundation/babel.h"
#include "foundation/os_helpers.h"
#include "foundation/text_mode.h"
#include "platform/font_face.h"
#include "platform/font_families.h"
#include "platform/windows_font_names.h"

namespace quenlow {

// One installed face file, shared by every font drawing from it; the size
// last set on it is remembered so that fonts of other sizes set theirs again.
struct CSystemFont::SharedFace {
    std::string file;
    std::unique_ptr<platform::FontFace> face;
    std::int32_t currentPpem = 0;

    // Changes the size only when another font has moved it. currentPpem is zeroed before the
    // attempt, so a failed change is not taken as the current size.
    bool SetSize(std::int32_t ppem) {
        if (currentPpem == ppem) return true;
        currentPpem = 0;
        if (!face->SetPixelSize(ppem)) return false;
        currentPpem = ppem;
        return true;
    }
};

namespace {

// Caches for the whole process, emptied by ResetProcessState. Failed lookups are cached too and
// are not repeated.
struct ProcessState {
    std::set<std::string> families;
    // Font configuration answers by (family, bold, italic); an empty file
    // means no face of that family.
    std::map<std::tuple<std::string, bool, bool>, platform::InstalledFontMatch> matches;
    std::map<std::pair<std::string, int>, std::shared_ptr<CSystemFont::SharedFace>> faces;
};

ProcessState& Process() {
    static ProcessState state;
    return state;
}

// v * num / den rounded half away from zero.
std::int32_t Scale(std::int64_t v, std::int64_t num, std::int64_t den) {
    if (den <= 0) return 0;
    const std::int64_t p = v * num;
    // Example: 7 * 1 / 2 gives 4, and -7 * 1 / 2 gives -4; a divisor of zero or less gives 0.
    return static_cast<std::int32_t>(p >= 0 ? (p + den / 2) / den : -((-p + den / 2) / den));
}

// Asks the platform once per family, weight and slant. The returned pointer stays valid because
// std::map doesn't move its elements on insertion.
const platform::InstalledFontMatch* Match(const std::string& family, bool bold, bool italic) {
    auto& matches = Process().matches;
    auto key = std::make_tuple(family, bold, italic);
    auto it = matches.find(key);
    if (it == matches.end()) {
        platform::InstalledFontMatch found;
        // A failed match is stored as an empty entry, which is answered with null from then on.
        if (!platform::MatchInstalledFont(family, bold, italic, &found)) found = platform::InstalledFontMatch{};
        it = matches.emplace(std::move(key), std::move(found)).first;
    }
    return it->second.file.empty() ? nullptr : &it->second;
}

std::shared_ptr<CSystemFont::SharedFace> FaceOf(const platform::InstalledFontMatch& match) {
    auto& faces = Process().faces;
    auto key = std::make_pair(match.file, match.index);
    auto it = faces.find(key);
    if (it != faces.end()) return it->second;
    auto face = platform::OpenFontFaceFromFile(match.file, match.index);
    std::shared_ptr<CSystemFont::SharedFace> shared;
    if (face) {
        shared = std::make_shared<CSystemFont::SharedFace>();
        shared->file = match.file;
        shared->face = std::move(face);
    }
    // A file that failed to open is cached as a null face.
    faces.emplace(std::move(key), shared);
    return shared;
}

// A string counts as UTF-8 only if converting it to wide characters and back gives the same bytes.
bool IsValidUtf8(const std::string& text) { return babel::WideToUtf8(babel::Utf8ToWide(text)) == text; }

}  // namespace

std::set<std::string>& CSystemFont::InstalledFamilies() { return Process().families; }

// Fonts already open keep their faces through their own shared pointers. With the set now empty,
// the next constructor enumerates the families again.
void CSystemFont::ResetProcessState() {
    ProcessState& state = Process();
    state.families.clear();
    state.matches.clear();
    state.faces.clear();
}

CSystemFont::CSystemFont() {
    std::set<std::string>& families = InstalledFamilies();
    // Only the first font built, or the first after ResetProcessState, enumerates the families.
    if (!families.empty()) return;
    std::set<std::string> names;
    GetInstalledFontFamilies(names, false, false, false);
    // Windows face names whose stand-in is installed count as installed too.
    for (const platform::WindowsFontName* entry = platform::WindowsFontNames(); entry->name; ++entry) {
        for (const char* const* family = entry->families; *family; ++family) {
            if (names.count(*family)) {
                names.insert(entry->name);
                break;
            }
        }
    }
    // Names are kept in the engine's text encoding, the form in which Open receives faces.
    for (const std::string& name : names) families.insert(babel::Utf8ToMode(name, encoding_));
}

CSystemFont::~CSystemFont() { Release(); }

std::string CSystemFont::GetFaceFile() const { return face_ ? face_->file : std::string(); }
bool CSystemFont::IsBoldSynthesised() const { return (loadFlags_ & platform::FontFace::kEmbolden) != 0; }
bool CSystemFont::IsItalicSynthesised() const { return (loadFlags_ & platform::FontFace::kOblique) != 0; }

void CSystemFont::Release() {
    face_.reset();
    buffer_.clear();
    buffer_.shrink_to_fit();
    ppem_ = 0;
    ascent_ = 0;
    size_ = 0;
    loadFlags_ = 0;
}

// Returns true on failure. Release runs first, so a failed Open leaves no face and GetGlyph fails.
bool CSystemFont::Open(const std::string& face, std::int32_t charset, std::uint8_t size, bool bold, bool italic) {
    Release();
    const std::set<std::string>& families = InstalledFamilies();
    if (families.count(face)) return OpenResolved(babel::ModeToUtf8(face, encoding_), size, bold, italic);
    // Records of older saves keep the default face in Shift_JIS.
    if (encoding_ == TEXT_MODE_UTF8 && !IsValidUtf8(face)) {
        const std::string converted = babel::SjisToUtf8(face);
        if (families.count(converted)) return OpenResolved(converted, size, bold, italic);
    }
    return true;
}

bool CSystemFont::OpenResolved(const std::string& utf8Face, std::uint8_t size, bool bold, bool italic) {
    // Size zero fails.
    if (size == 0) return true;
    const platform::WindowsFontName* windows = platform::FindWindowsFontName(utf8Face);
    std::vector<std::string> candidates;
    if (windows) {
        for (const char* const* family = windows->families; *family; ++family) candidates.emplace_back(*family);
    } else {
        candidates.push_back(utf8Face);
    }
    const platform::InstalledFontMatch* match = nullptr;
    std::shared_ptr<SharedFace> shared;
    for (const std::string& candidate : candidates) {
        match = Match(candidate, bold, italic);
        if (match && (shared = FaceOf(*match))) break;
    }
    if (!shared) return true;

    const platform::FontFaceInfo& info = shared->face->Info();
    std::int32_t ppem = size;
    // The pixel size is chosen so that the whole cell, not the em, equals the requested size.
    // Example: size 24 with 1000 units per em and a 1200-unit cell gives 20. Windows names take
    // the em and cell from their table entry.
    if (info.unitsPerEm > 0) {
        if (windows) {
            ppem = Scale(size, windows->em, windows->cell);
        } else {
            std::int64_t cell = info.hasOs2 ? static_cast<std::int64_t>(info.winAscent) + info.winDescent : 0;
            if (cell <= 0) cell = static_cast<std::int64_t>(info.ascender) - info.descender;
            if (cell > 0) ppem = Scale(size, info.unitsPerEm, cell);
        }
    }
    // At least one pixel.
    ppem = std::max(ppem, 1);
    if (!shared->SetSize(ppem)) return true;

    unsigned flags = platform::FontFace::kHinted;
    // Bold and italic are synthesised only when the matched file lacks them.
    if (bold && !match->bold) flags |= platform::FontFace::kEmbolden;
    if (italic && !match->italic) flags |= platform::FontFace::kOblique;

    std::int32_t ascent;
    // Offsets run down from the cell's top. Example: at ppem 20 with 1000 units per em, an
    // 880-unit ascent gives 18, and an underline position of -100 units gives -2, so the offset is
    // 20.
    if (info.unitsPerEm > 0) {
        const std::int64_t winAscent = info.hasOs2 && info.winAscent + info.winDescent > 0 ? info.winAscent : info.ascender;
        ascent = Scale(winAscent, ppem, info.unitsPerEm);
        strikeoutSize_ = std::max(1, Scale(info.strikeoutSize, ppem, info.unitsPerEm));
        strikeoutOffset_ = ascent - Scale(info.strikeoutPosition, ppem, info.unitsPerEm);
        underlineSize_ = std::max(1, Scale(info.underlineThickness, ppem, info.unitsPerEm));
        underlineOffset_ = ascent - Scale(info.underlinePosition, ppem, info.unitsPerEm);
    } else {
        // Bitmap faces: the size metrics are 26.6 fixed point, so adding 32 and shifting by 6
        // rounds to pixels (1152 gives 18). Strike-out then sits a third of the ascent above the
        // baseline, and the underline one pixel below it.
        ascent = static_cast<std::int32_t>((shared->face->SizeInfo().ascender + 32) >> 6);
        strikeoutSize_ = underlineSize_ = 1;
        strikeoutOffset_ = ascent - ascent / 3;
        underlineOffset_ = ascent + 1;
    }
    // The half-width advance is the space's.
    std::int32_t half = 0;
    const std::uint32_t space = shared->face->CharIndex(0x20);
    platform::FontGlyph g;
    if (space && shared->face->LoadGlyph(space, flags, &g)) half = static_cast<std::int32_t>((g.advanceX + 32) >> 6);
    // Without a usable space glyph, half the size is used, rounded up.
    if (half <= 0) half = (size + 1) / 2;

    face_ = std::move(shared);
    ppem_ = ppem;
    loadFlags_ = flags;
    size_ = size;
    ascent_ = ascent;
    halfAdvance_ = half;
    fullAdvance_ = 2 * half;
    // GetGlyph draws nothing for a bitmap that wouldn't fit in these size * size * 2 bytes.
    buffer_.assign(static_cast<std::size_t>(size) * size * 2, 0);
    return false;
}

// Returns true when no glyph can be given. The bits point into buffer_, so each call overwrites
// the last glyph's bits.
bool CSystemFont::GetGlyph(std::uint32_t code, CGlyph& glyph) {
    if (!face_) return true;
    glyph.bytesPerPixel = 1;
    const std::uint32_t character = CharCodeToUnicode(code, encoding_);
    // The fallback for any failure: the two spaces still get empty cells of the half and full
    // advance, and every other character fails.
    auto blank = [&]() {
        if (character == 0x20) {
            glyph.cellWidth = halfAdvance_;
        } else if (character == 0x3000) {
            glyph.cellWidth = fullAdvance_;
        } else {
            return true;
        }
        glyph.bits = nullptr;
        glyph.cellHeight = size_;
        glyph.left = glyph.top = glyph.bitmapWidth = glyph.bitmapRows = glyph.bytesPerPixel = glyph.pitch = 0;
        return false;
    };
    // The face may be shared with fonts of other sizes, so the size is set before each glyph.
    if (!face_->SetSize(ppem_)) return blank();
    // Character 0 and characters the face lacks get index 0.
    const std::uint32_t index = character ? face_->face->CharIndex(character) : 0;
    platform::FontGlyph g;
    if (!index || !face_->face->LoadGlyph(index, loadFlags_, &g)) return blank();
    // Hinting can thin a fine stroke away (IPA Gothic's underscore, the
    // caret of text entry, below about 30 pixels): such a glyph is drawn from
    // its plain outline, and one that still has no ink keeps its advance.
    if ((!g.bits || g.width <= 0 || g.rows <= 0) && character != 0x20 && character != 0x3000) {
        platform::FontGlyph plain;
        if (face_->face->LoadGlyph(index, loadFlags_ | platform::FontFace::kNoHinting, &plain)) g = plain;
        if (!g.bits || g.width <= 0 || g.rows <= 0) {
            glyph.bits = nullptr;
            glyph.cellWidth = static_cast<std::int32_t>((g.advanceX + 32) >> 6);
            glyph.cellHeight = size_;
            glyph.left = glyph.top = glyph.bitmapWidth = glyph.bitmapRows = glyph.bytesPerPixel = glyph.pitch = 0;
            // An inkless glyph keeps its advance as empty space, unless that advance isn't
            // positive.
            return glyph.cellWidth <= 0 ? blank() : false;
        }
    }
    if (!g.bits || g.width <= 0 || g.rows <= 0) return blank();
    // Rows are padded to a multiple of four bytes: width 13 gives pitch 16.
    const std::int32_t pitch = (g.width + 3) & ~3;
    if (static_cast<std::int64_t>(pitch) * g.rows > static_cast<std::int64_t>(buffer_.size())) return blank();

    // 65 grey levels, then 0..63 times 4 and 64 as 255.
    for (std::int32_t y = 0; y < g.rows; ++y) {
        const std::uint8_t* from = g.bits + static_cast<std::ptrdiff_t>(y) * g.pitch;
        std::uint8_t* to = buffer_.data() + static_cast<std::ptrdiff_t>(y) * pitch;
        for (std::int32_t x = 0; x < g.width; ++x) {
            // Example: coverage 128 gives level 32 and byte 128; coverage 255 gives level 64 and
            // byte 255.
            const std::uint32_t level = (from[x] * 64u + 127u) / 255u;
            to[x] = level < 64 ? static_cast<std::uint8_t>(level * 4) : 255;
        }
    }
    glyph.bits = buffer_.data();
    glyph.cellWidth = static_cast<std::int32_t>((g.advanceX + 32) >> 6);
    glyph.cellHeight = size_;
    // A bitmap reaching left of the cell or above its top is clamped to it, and the cell then
    // grows to hold the whole bitmap.
    glyph.left = std::max(g.left, 0);
    glyph.top = std::max(ascent_ - g.top, 0);
    glyph.bitmapWidth = g.width;
    glyph.bitmapRows = g.rows;
    glyph.pitch = pitch;
    glyph.cellWidth = std::max(glyph.cellWidth, glyph.left + glyph.bitmapWidth);
    glyph.cellHeight = std::max(glyph.cellHeight, glyph.top + glyph.bitmapRows);
    // Fails only when the cell came out empty.
    return !(glyph.cellWidth > 0 && glyph.cellHeight > 0);
}

}  // namespace quenlow
