/*
 * Reads pre-rendered font files, each holding one image per character code as an entry of a single
 * file. SeekGlyph opens the file, checks its four-byte magic and turns the code into a record
 * index through that format's range table. It then points a CRenderedFontFile at the entry the
 * record names, so an image loader reads the entry as a whole file. CRenderedFont::Open must
 * succeed first, because GetGlyph looks glyphs up in the file name that Open stores.
 */
#include "text/rendered_font.h"

#include <cstring>
#include <vector>

#include "foundation/ini.h"
#include "foundation/text_mode.h"
#include "platform/log.h"

namespace quenlow {

namespace {

// An inclusive range of codes. A code's record index is its offset inside its range plus the sizes
// of every range before it in the table.
struct CodeRange {
    std::uint32_t start;
    std::uint32_t end;
};

// rft1 differs from rft0 only in starting its third range one code lower. The rft3 tables begin
// with the single code 0, whose record is the one at byte 4 that SeekGlyph also reads as the rft3
// header.
const CodeRange kRanges0[] = {{0x0021, 0x007E}, {0x00A1, 0x00DF}, {0x8141, 0x9FFC}, {0xE040, 0xEAA4}, {0xF040, 0xF9FC}};
const CodeRange kRanges1[] = {{0x0021, 0x007E}, {0x00A1, 0x00DF}, {0x8140, 0x9FFC}, {0xE040, 0xEAA4}, {0xF040, 0xF9FC}};
const CodeRange kRanges3Sjis[] = {{0x0000, 0x0000}, {0x0021, 0x007E}, {0x00A1, 0x00DF},
                                  {0x8140, 0x9FFC}, {0xE040, 0xEAA4}, {0xF040, 0xF9FC}};
const CodeRange kRanges3Unicode[] = {{0x0000, 0x0000}, {0x0021, 0x007E}, {0x0080, 0xD7FF}, {0xE000, 0xFFFF}};

// Example with kRanges0: code 0x7E lies 93 past the first range's start, so its index is 93. Code
// 0xA1 comes after the first range's 94 codes, so its index is 94. Only the low 16 bits count, and
// a code in no range gives false.
template <std::size_t N>
bool RecordIndex(const CodeRange (&ranges)[N], std::uint32_t code, std::uint64_t* index) {
    std::uint64_t before = 0;
    const std::uint32_t c = code & 0xFFFF;
    for (const CodeRange& range : ranges) {
        if (c >= range.start && c <= range.end) {
            *index = before + (c - range.start);
            return true;
        }
        before += range.end - range.start + 1;
    }
    return false;
}

// A short read counts as a failure.
bool ReadExact(CFile& file, void* buffer, std::uint32_t n) { return file.Read(buffer, n) == static_cast<std::int32_t>(n); }

std::uint32_t LittleEndian32(const std::uint8_t* p) {
    // Least significant byte first; the top byte is widened before its shift so the shift can't
    // overflow a signed int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The record {offset, size} at a byte position, checked against the file.
bool ReadRecord(CFile& file, std::int64_t fileSize, std::uint64_t position, std::uint32_t* offset, std::uint32_t* size) {
    std::uint8_t record[8];
    // Records sit at 4 + 8 * index, right after the magic. A record whose eight bytes pass the end
    // of the file is refused.
    if (position + 8 > static_cast<std::uint64_t>(fileSize)) return false;
    if (file.Seek(static_cast<std::int64_t>(position), 0) != 0 || !ReadExact(file, record, 8)) return false;
    *offset = LittleEndian32(record);
    *size = LittleEndian32(record + 4);
    // The entry must end inside the file as well; summing in 64 bits keeps offset + size from
    // wrapping.
    return static_cast<std::uint64_t>(*offset) + *size <= static_cast<std::uint64_t>(fileSize);
}

}  // namespace

// The view.

CRenderedFontFile::CRenderedFontFile(std::shared_ptr<CFileFactory> fileFactory) : fileFactory_(std::move(fileFactory)) {}

// A function-local static, built on the first call and kept for the life of the process; SeekGlyph
// only adds names it has not seen.
std::map<std::string, bool>& CRenderedFontFile::CharsetTable() {
    static std::map<std::string, bool> table;
    return table;
}

// With copyState the clone shares the same underlying file object, so seeking either view moves
// both.
std::unique_ptr<CFile> CRenderedFontFile::Clone(bool copyState) const {
    auto view = std::make_unique<CRenderedFontFile>(fileFactory_);
    if (copyState) {
        view->mode_ = mode_;
        view->file_ = file_;
        view->entryOffset_ = entryOffset_;
        view->entrySize_ = entrySize_;
        view->version_ = version_;
        view->color32_ = color32_;
    }
    return view;
}

const std::string& CRenderedFontFile::GetPath() const { return file_ ? file_->GetPath() : path_; }

std::int64_t CRenderedFontFile::Tell() {
    if (!file_) return -1;
    const std::int64_t position = file_->Tell();
    // Positions stay absolute in the underlying file. The view maps them to 0..entrySize_, and the
    // entry's end is still inside that range.
    if (position < entryOffset_ || position > entryOffset_ + entrySize_) return -1;
    return position - entryOffset_;
}

std::int32_t CRenderedFontFile::Read(void* buffer, std::uint32_t count) {
    const std::int64_t at = Tell();
    if (at < 0) return 0;
    // Reads are clamped to what is left of the entry. With entrySize_ 100 and the position at 90,
    // a request for 32 bytes reads 10.
    const std::int64_t left = entrySize_ - at;
    const std::uint32_t n = static_cast<std::uint32_t>(count < left ? count : left);
    return n ? file_->Read(buffer, n) : 0;
}

int CRenderedFontFile::Seek(std::int64_t offset, int whence) {
    if (!file_) return -1;
    switch (whence) {
    // Whence 0 counts from the entry's start and 2 from its end; unlike whence 1, neither is
    // checked against the entry.
    case 0:
        return file_->Seek(entryOffset_ + offset, 0);
    case 1: {
        const std::int64_t position = file_->Tell();
        if (position < 0) return -1;
        const std::int64_t target = position + offset;
        if (target < entryOffset_ || target > entryOffset_ + entrySize_) return -1;
        return file_->Seek(target, 0);
    }
    case 2:
        return file_->Seek(entryOffset_ + entrySize_ + offset, 0);
    default:
        return -1;
    }
}

int CRenderedFontFile::Close() {
    file_.reset();
    entryOffset_ = entrySize_ = 0;
    return 0;
}

bool CRenderedFontFile::SeekGlyph(const std::string& name, std::uint32_t code) {
    // Each call starts over with a fresh file from the factory, so one view can be moved to
    // another code or file.
    file_ = fileFactory_ ? fileFactory_->Create() : nullptr;
    entryOffset_ = entrySize_ = 0;
    if (!file_) return true;
    // Open returns true on failure. The name is tried as given and then with .rft appended, and
    // the file is dropped only when both fail.
    if (file_->Open(name.c_str()) && file_->Open((name + ".rft").c_str())) {
        file_.reset();
        return true;
    }
    const std::int64_t fileSize = file_->GetSize();
    char magic[4];
    if (fileSize < 4 || file_->Seek(0, 0) != 0 || !ReadExact(*file_, magic, 4)) return true;
    std::uint64_t index = 0;
    bool found = false;
    color32_ = false;
    if (std::memcmp(magic, "rft0", 4) == 0) {
        version_ = 0;
        found = RecordIndex(kRanges0, code, &index);
    } else if (std::memcmp(magic, "rft1", 4) == 0 || std::memcmp(magic, "rft2", 4) == 0) {
        version_ = 1;
        // rft2 is read as rft1 with 32-bit colour entries.
        color32_ = magic[3] == '2';
        found = RecordIndex(kRanges1, code, &index);
    } else if (std::memcmp(magic, "rft3", 4) == 0) {
        version_ = 3;
        // The charset sits in the header text, an INI file read once per name through the record
        // at byte 4. A CHARSET of UTF-8 in its FONT section selects the Unicode ranges; anything
        // else selects kRanges3Sjis.
        auto& table = CharsetTable();
        auto it = table.find(name);
        if (it == table.end()) {
            std::uint32_t offset = 0, size = 0;
            if (!ReadRecord(*file_, fileSize, 4, &offset, &size)) {
                FoundationLog(LOG_ERROR, "pre-rendered font %s: its header lies outside the file", name.c_str());
                return true;
            }
            // The extra zero byte terminates the text for Parse.
            std::vector<char> text(static_cast<std::size_t>(size) + 1, '\0');
            if (size && (file_->Seek(offset, 0) != 0 || !ReadExact(*file_, text.data(), size))) return true;
            CIni ini;
            ini.Parse(text.data());
            it = table.emplace(name, ini.GetString("FONT", "CHARSET") == "UTF-8").first;
        }
        found = it->second ? RecordIndex(kRanges3Unicode, code, &index) : RecordIndex(kRanges3Sjis, code, &index);
    } else {
        return true;
    }
    if (!found) return true;
    std::uint32_t offset = 0, size = 0;
    if (!ReadRecord(*file_, fileSize, 4 + 8 * index, &offset, &size)) {
        FoundationLog(LOG_ERROR, "pre-rendered font %s: the entry of code 0x%X lies outside the file", name.c_str(),
                      code);
        return true;
    }
    entryOffset_ = offset;
    entrySize_ = size;
    // The result of the seek to the entry's first byte becomes the call's result.
    return Seek(0, 0) != 0;
}

// The font.

CRenderedFont::CRenderedFont(std::shared_ptr<CImageLoaders> imageLoaders, std::shared_ptr<CFileFactory> fileFactory)
    : imageLoaders_(std::move(imageLoaders)), fileFactory_(std::move(fileFactory)), surface_(std::make_shared<CSurface>()) {}

// Returns true on failure. Asking for the file already open succeeds at once and keeps the metrics
// read before.
bool CRenderedFont::Open(const std::string& face, std::int32_t charset, std::uint8_t size, bool bold, bool italic) {
    const std::string name = face + "_" + std::to_string(size) + ".rft";
    if (name == fileName_) return false;
    CRenderedFontFile view(fileFactory_);
    // Code 0 finds a record only in rft3 files, where that record is the header. Without a header,
    // the file is accepted if it has an entry for code 0x41, and its line metrics are then zero.
    if (view.SeekGlyph(name, 0)) {
        if (view.SeekGlyph(name, 0x41)) return true;
        fileName_.clear();
        color32_ = false;
        strikeoutSize_ = strikeoutOffset_ = underlineSize_ = underlineOffset_ = 0;
        color32_ = view.IsColor32();
    } else {
        const std::int64_t n = view.GetSize();
        std::vector<char> text(static_cast<std::size_t>(n) + 1, '\0');
        // The header is read whole and parsed as INI for the strike-out and underline metrics and
        // the colour depth.
        if (n > 0 && view.Read(text.data(), static_cast<std::uint32_t>(n)) != n) return true;
        CIni ini;
        ini.Parse(text.data());
        fileName_.clear();
        color32_ = false;
        strikeoutSize_ = ini.GetFontInt("STRIKEOUT_SIZE");
        strikeoutOffset_ = ini.GetFontInt("STRIKEOUT_POSITION");
        underlineSize_ = ini.GetFontInt("UNDERSCORE_SIZE");
        underlineOffset_ = ini.GetFontInt("UNDERSCORE_POSITION");
        color32_ = ini.GetFontColor32();
    }
    fileName_ = name;
    renderedSize_ = size;
    return false;
}

bool CRenderedFont::GetGlyph(std::uint32_t code, CGlyph& glyph) {
    auto view = std::make_shared<CRenderedFontFile>(fileFactory_);
    // With no file open, or no entry for this code, only spaces get a glyph. Code 0x20 gets an
    // empty cell half the size rounded up (size 25 gives 13), and code 0x3000, or 0x8140 under
    // TEXT_MODE_SJIS, gets the full size.
    if (fileName_.empty() || view->SeekGlyph(fileName_, code)) {
        if (fileName_.empty()) return true;
        const std::uint32_t c = code & 0xFFFF;
        if (c == 0x20) {
            glyph.cellWidth = (renderedSize_ + 1) >> 1;
        } else if (c == 0x3000 || (c == 0x8140 && encoding_ == TEXT_MODE_SJIS)) {
            glyph.cellWidth = renderedSize_;
        } else {
            return true;
        }
        glyph.cellHeight = renderedSize_;
        glyph.bits = nullptr;
        glyph.left = glyph.top = glyph.bitmapWidth = glyph.bitmapRows = glyph.bytesPerPixel = glyph.pitch = 0;
        return false;
    }
    // The view itself is handed to the loader as the file to decode. An empty entry, no loaders or
    // a failing load ends the call.
    if (view->GetSize() == 0 || !imageLoaders_ || imageLoaders_->Load(surface_, view)) return true;
    const int width = surface_->GetWidth();
    const int height = surface_->GetHeight();
    if (width <= 0 || height <= 0) return true;
    // The pixel size is the decoded image's, whatever the file's header says.
    glyph.bits = surface_->GetRow(0);
    glyph.cellWidth = glyph.bitmapWidth = width;
    glyph.cellHeight = glyph.bitmapRows = height;
    glyph.left = glyph.top = 0;
    // The bits point into surface_, which every call decodes into, so they last only until the
    // next GetGlyph.
    glyph.bytesPerPixel = surface_->GetBytesPerPixel();
    glyph.pitch = surface_->GetPitch();
    return false;
}

}  // namespace quenlow
