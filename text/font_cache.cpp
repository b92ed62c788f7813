/*
 * Writes the renderer's glyph cache to disk as numbered PNG atlas images plus a binary glyph
 * table, and reads such a set back into the cache. SaveFontCache numbers each distinct atlas
 * surface in the order the cache first meets it, encodes those surfaces, then writes one row per
 * glyph that has a surface, naming its atlas by that number. LoadFontCache decodes 0.png, 1.png
 * and so on until one is missing or fails, then checks each table row against the loaded images
 * before storing it through CFontRenderer::StoreLoadedGlyph.
 */
#include "text/font_cache.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "foundation/serializer.h"
#include "foundation/text_mode.h"
#include "graphics/png.h"
#include "platform/log.h"
#include "text/font_renderer.h"

namespace quenlow {

namespace {

// The glyph table is refused beyond this size.
constexpr std::int64_t kMaxIndexBytes = 256ll << 20;
// Bytes of one table row besides the face text: its length, four numbers of
// the key, the atlas number and the rectangle.
constexpr std::uint32_t kRowBytes = 4 + 4 * 4 + 4 + 4 * 4;

// A nonzero result from CreatePathAndOpen or a null handle skips the file with no log; a short
// write is logged, and the partial file is still closed and left in place.
void WriteWhole(const std::string& path, const void* bytes, std::size_t n, std::int32_t mode) {
    std::FILE* out = nullptr;
    if (CreatePathAndOpen(path, &out, mode) || !out) return;
    if (n && std::fwrite(bytes, 1, n, out) != n) FoundationLog(LOG_ERROR, "font cache: %s was not written whole", path.c_str());
    std::fclose(out);
}

}  // namespace

void SaveFontCache(const std::string& directory, std::int32_t encodingMode) {
    const CFontRenderer::GlyphCache& cache = CFontRenderer::GetGlyphCache();
    std::unordered_map<const ISurface*, std::int32_t> numbers;
    std::vector<std::shared_ptr<ISurface>> surfaces;
    for (const auto& [key, glyph] : cache) {
        // Glyphs without a surface are left out, and a surface already numbered is not added
        // again, so each atlas gets one number however many glyphs sit on it.
        if (!glyph.surface || numbers.count(glyph.surface.get())) continue;
        numbers.emplace(glyph.surface.get(), static_cast<std::int32_t>(surfaces.size()));
        surfaces.push_back(glyph.surface);
    }
    CPng png;
    for (std::size_t n = 0; n < surfaces.size(); ++n) {
        CPng::CBuffer buffer(102400);
        // A failed encode leaves no N.png for that number; since loading stops at the first
        // missing image, rows naming that atlas or any later one are skipped when the set is read
        // back.
        if (png.Save(surfaces[n], buffer, -1)) {
            FoundationLog(LOG_ERROR, "font cache: atlas %zu cannot be encoded", n);
            continue;
        }
        WriteWhole(directory + std::to_string(n) + ".png", buffer.data.get(), buffer.size, encodingMode);
    }

    CSerializer s;
    // The count uses the same surface test as the row loop below, so the stored count equals the
    // number of rows written.
    std::uint32_t count = 0;
    for (const auto& entry : cache)
        if (entry.second.surface) ++count;
    s.WriteUInt(count, 0);
    for (const auto& [key, glyph] : cache) {
        if (!glyph.surface) continue;
        // Each row holds these fields in the order LoadFontCache reads them back; the key's
        // encoding is not stored.
        s.WriteString(key.face, 0);
        s.WriteUInt(key.color, 0);
        s.WriteUInt(key.shadowcolor, 0);
        s.WriteUInt(key.outlinecolor, 0);
        s.WriteUInt(key.code, 0);
        s.WriteInt(numbers[glyph.surface.get()], 0);
        s.WriteFloat(glyph.rect.left, 0);
        s.WriteFloat(glyph.rect.top, 0);
        s.WriteFloat(glyph.rect.right, 0);
        s.WriteFloat(glyph.rect.bottom, 0);
    }
    std::shared_ptr<CMemory> bytes = s.Finish();
    // A null result from Finish still creates an empty index file, since WriteWhole is called with
    // a size of 0.
    WriteWhole(directory + "index.dat", bytes ? bytes->GetData() : nullptr, bytes ? bytes->GetSize() : 0, encodingMode);
}

void LoadFontCache(std::shared_ptr<CFile> file, std::shared_ptr<IGraphicsRenderer> graphicsRenderer,
                   std::shared_ptr<IImageLoader> imageLoader, const std::string& directory) {
    if (!file || !graphicsRenderer || !imageLoader) return;
    std::vector<std::shared_ptr<ISurface>> atlases;
    // Images are tried from 0 upward and the first that cannot be opened or decoded ends the scan,
    // so atlas numbers stay contiguous.
    for (std::size_t n = 0;; ++n) {
        if (file->Open((directory + std::to_string(n) + ".png").c_str())) break;
        std::shared_ptr<ISurface> surface = graphicsRenderer->CreateSurface();
        const bool failed = !surface || imageLoader->Load(surface, file);
        // The file is closed before the failure test so that a failed decode still releases it.
        file->Close();
        if (failed) break;
        atlases.push_back(std::move(surface));
    }

    const std::string indexPath = directory + "index.dat";
    if (file->Open(indexPath.c_str())) return;
    const std::int64_t size = file->GetSize();
    // A negative size or one above 256 MiB is refused, which also keeps the 32-bit size casts
    // below exact.
    if (size < 0 || size > kMaxIndexBytes) {
        FoundationLog(LOG_ERROR, "font cache: %s is too large", indexPath.c_str());
        file->Close();
        return;
    }
    auto blob = std::make_shared<CMemory>(static_cast<std::uint32_t>(size));
    std::int64_t got = 0;
    // Reads repeat until the whole size has arrived, since one Read may return fewer bytes; a zero
    // or negative return stops, and the length check below rejects the table.
    while (got < size) {
        const std::int32_t r = file->Read(blob->GetData() + got, static_cast<std::uint32_t>(size - got));
        if (r <= 0) break;
        got += r;
    }
    file->Close();
    if (got != size) {
        FoundationLog(LOG_ERROR, "font cache: %s cannot be read", indexPath.c_str());
        return;
    }

    CSerializer s;
    s.Load(blob);
    CBinaryStream& stream = s.GetStream();
    std::uint32_t claimed = 0;
    if (s.Remaining() >= 4) std::memcpy(&claimed, stream.GetSourceData(), 4);
    const std::uint32_t count = s.ReadCount(kRowBytes);
    // When ReadCount yields anything other than the raw first four bytes, the whole table is
    // refused and no glyph is stored.
    if (count != claimed) {
        FoundationLog(LOG_ERROR, "font cache: %s claims %u glyphs in %u bytes", indexPath.c_str(), claimed,
                      stream.GetSourceSize());
        return;
    }
    const std::int32_t mode = GetTextEncodingMode();
    std::uint32_t skipped = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        // The face text's length is checked against what is left first.
        std::uint32_t length = 0;
        if (s.Remaining() < 4) break;
        std::memcpy(&length, stream.GetSourceData() + stream.GetPosition(), 4);
        // The sum is taken in 64 bits so a length near 2^32 cannot wrap past the check; e.g. a
        // 5-byte face text needs 45 bytes left (5 + 40), and with fewer the loop stops, keeping
        // the rows already stored.
        if (static_cast<std::uint64_t>(length) + kRowBytes > s.Remaining()) {
            FoundationLog(LOG_ERROR, "font cache: %s ends inside glyph %u", indexPath.c_str(), i);
            break;
        }
        CFontRenderer::CGlyphKey key;
        std::int32_t atlas = -1;
        float left = 0, top = 0, right = 0, bottom = 0;
        s.ReadString(key.face, 0);
        s.ReadUInt(key.color, 0);
        s.ReadUInt(key.shadowcolor, 0);
        s.ReadUInt(key.outlinecolor, 0);
        s.ReadUInt(key.code, 0);
        s.ReadInt(atlas, 0);
        s.ReadFloat(left, 0);
        s.ReadFloat(top, 0);
        s.ReadFloat(right, 0);
        s.ReadFloat(bottom, 0);
        // Rows carry no encoding, so every loaded glyph is keyed under the current text mode and
        // only matches lookups made in that mode.
        key.encoding = mode;
        // An atlas number outside the loaded images counts as skipped rather than ending the load.
        if (atlas < 0 || static_cast<std::size_t>(atlas) >= atlases.size()) {
            ++skipped;
            continue;
        }
        const std::shared_ptr<ISurface>& surface = atlases[static_cast<std::size_t>(atlas)];
        // The rectangle needs whole, finite edges, with right and bottom inclusive and inside the
        // atlas; on a 512-wide atlas right 511 passes and 512 fails.
        const bool inside = std::isfinite(left) && std::isfinite(top) && std::isfinite(right) && std::isfinite(bottom) &&
                            left >= 0 && top >= 0 && right >= left && bottom >= top &&
                            right < static_cast<float>(surface->GetWidth()) &&
                            bottom < static_cast<float>(surface->GetHeight()) && left == std::floor(left) &&
                            top == std::floor(top) && right == std::floor(right) && bottom == std::floor(bottom);
        if (!inside) {
            ++skipped;
            continue;
        }
        // Width and height are right - left + 1 and bottom - top + 1, so left 10 and right 19 give
        // a cell 10 pixels wide; StoreLoadedGlyph replaces any entry already under the key.
        CFontRenderer::StoreLoadedGlyph(
            key, CFontRenderer::CClippedSurface(surface, TRect<float>(left, top, right - left + 1, bottom - top + 1)));
    }
    // The count covers both rows with an unknown atlas and rows with a rejected rectangle.
    if (skipped) FoundationLog(LOG_WARNING, "font cache: %u glyphs of %s name no image and were left out", skipped, indexPath.c_str());
}

}  // namespace quenlow
