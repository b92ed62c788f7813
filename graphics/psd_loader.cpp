/*
 * Reads Photoshop documents that are 8-bit RGB: Load decodes the merged image into one surface,
 * while LoadLayerImages and LoadLayers decode each layer into its own surface, LoadLayers then
 * wrapping each in a renderer layer. Each entry point reads the whole file into memory and parses
 * it with Reader, whose bounds-checked big-endian reads set a sticky failure flag instead of
 * running past the end. Before a surface is created, sizes and row counts are checked against the
 * bytes that remain; then ReadPlane fills one byte of each 4-byte pixel per channel, and
 * FinishAlpha settles the alpha byte. Every entry point returns true on failure.
 */
#include "graphics/psd_loader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/log.h"

namespace quenlow {

namespace {

// Big-endian reads over a block of memory; a read past the end sets the
// failure flag and yields zeros.
class Reader {
public:
    // The block is not owned; it must outlive the reader.
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    // Sticky: once set, every later read fails and yields 0.
    bool Failed() const { return failed_; }
    std::size_t Position() const { return at_; }
    // Cannot underflow, since every advance is checked against Remaining and at_ never exceeds
    // size_.
    std::size_t Remaining() const { return size_ - at_; }
    const std::uint8_t* Here() const { return data_ + at_; }

    // Takes a 64-bit count so a length computed in 64 bits is compared before any narrowing; where
    // size_t is 32 bits, a 5 GiB skip fails instead of wrapping.
    bool Skip(std::uint64_t count) {
        if (failed_ || count > Remaining()) return Fail();
        at_ += static_cast<std::size_t>(count);
        return true;
    }
    // Moves back count bytes, failing if that would go before the start.
    bool Back(std::size_t count) {
        if (failed_ || count > at_) return Fail();
        at_ -= count;
        return true;
    }
    // On failure the result is 0 and the position stays where it was.
    std::uint32_t U8() { return Take(1) ? data_[at_ - 1] : 0; }
    std::uint32_t U16() {
        if (!Take(2)) return 0;
        return static_cast<std::uint32_t>(data_[at_ - 2]) << 8 | data_[at_ - 1];
    }
    std::uint32_t U32() {
        if (!Take(4)) return 0;
        const std::uint8_t* p = data_ + at_ - 4;
        return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
               static_cast<std::uint32_t>(p[2]) << 8 | p[3];
    }
    // Sign-extends the 16-bit value, so 0xFFFF gives -1.
    std::int32_t I16() { return static_cast<std::int16_t>(U16()); }
    std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
    // A mismatch does not set the failure flag, so Match can test for an optional tag; it advances
    // only on a match.
    bool Match(const char* tag) {
        if (Remaining() < 4 || std::memcmp(Here(), tag, 4) != 0) return false;
        at_ += 4;
        return true;
    }
    // Skips a section that starts with its 32-bit length.
    bool SkipSection() {
        // If the length read fails, the flag is already set and the Skip fails too.
        const std::uint32_t length = U32();
        return Skip(length);
    }

private:
    // Same check as Skip, for the fixed sizes of the typed reads.
    bool Take(std::size_t count) {
        if (failed_ || count > Remaining()) return Fail();
        at_ += count;
        return true;
    }
    bool Fail() {
        failed_ = true;
        return false;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
    bool failed_ = false;
};

// Reads the file in pieces of at most 1 GiB, since Read's count is 32 bits. A short read ends the
// loop and out is cut to the bytes actually read, still returning true; the bounds checks later
// catch data that is missing. Negative sizes and sizes over half of size_t's range are refused.
bool ReadWholeFile(CFile& file, std::vector<std::uint8_t>& out) {
    out.clear();
    if (file.Seek(0, 0) != 0) return false;
    const std::int64_t size = file.GetSize();
    if (size < 0 || static_cast<std::uint64_t>(size) > std::numeric_limits<std::size_t>::max() / 2) return false;
    out.resize(static_cast<std::size_t>(size));
    std::size_t have = 0;
    while (have < out.size()) {
        const std::size_t want = std::min<std::size_t>(out.size() - have, 1u << 30);
        const std::int32_t got = file.Read(out.data() + have, static_cast<std::uint32_t>(want));
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
    }
    out.resize(have);
    return true;
}

struct Header {
    std::uint32_t channels = 0;
    std::uint32_t height = 0;
    std::uint32_t width = 0;
};

// The fixed header; logs why a document of another kind is refused. The
// reader is left after the colour mode field.
bool ReadHeader(Reader& in, Header& header, const std::string& path) {
    // A wrong signature is refused without a log line.
    if (!in.Match("8BPS")) return false;
    // Skips the 8 bytes between the signature and the channel count.
    in.Skip(8);
    header.channels = in.U16();
    header.height = in.U32();
    header.width = in.U32();
    const std::uint32_t depth = in.U16();
    const std::uint32_t mode = in.U16();
    // The fields above are read unchecked; one test of the sticky flag covers them all.
    if (in.Failed()) {
        FoundationLog(LOG_ERROR, "PSD %s: the header is cut short", path.c_str());
        return false;
    }
    // Only depth 8 with colour mode 3 passes, the pair the message calls 8-bit RGB.
    if (depth != 8 || mode != 3) {
        FoundationLog(LOG_ERROR, "PSD %s: only 8-bit RGB documents are supported (depth %u, colour mode %u)",
                      path.c_str(), depth, mode);
        return false;
    }
    // Keeps both sides within the surface limit so the later int casts and Create stay in range.
    if (header.width > static_cast<std::uint32_t>(CSurface::kMaxSide) ||
        header.height > static_cast<std::uint32_t>(CSurface::kMaxSide)) {
        FoundationLog(LOG_ERROR, "PSD %s: the document is too large (%u x %u)", path.c_str(), header.width,
                      header.height);
        return false;
    }
    return true;
}

// Byte of a 32-bit pixel that a channel fills, or -1 for a channel that is
// not read into the pixels.
int ByteOfChannel(int id) {
    // The same mapping Load uses for the merged image: id 0 to byte 2, 1 to 1, 2 to 0, and -1 to
    // byte 3, which FinishAlpha treats as alpha; other ids are read but discarded.
    switch (id) {
    case 0: return 2;
    case 1: return 1;
    case 2: return 0;
    case -1: return 3;
    default: return -1;
    }
}

// Unpacks one PackBits row into every fourth byte starting at out. Bytes
// beyond the row's width are dropped, and a packet cut short by the end of
// the row's packed bytes ends the row (some writers close every row with a
// lone 128).
void UnpackRow(const std::uint8_t* in, std::size_t count, std::uint8_t* out, std::uint32_t width) {
    std::size_t i = 0;
    std::uint32_t x = 0;
    while (i < count) {
        // A header of 128 or more repeats the next byte 257 - header times, so 254 gives 3 copies;
        // a lower header is followed by header + 1 literal bytes, so 2 gives 3.
        const std::uint32_t header = in[i++];
        if (header >= 128) {
            if (i >= count) return;
            const std::uint8_t value = in[i++];
            // Clamping to width - x keeps x at or below width; once the row is full, later packets
            // are still consumed but write nothing.
            const std::uint32_t n = std::min<std::uint32_t>(257 - header, width - x);
            for (std::uint32_t k = 0; k < n; ++k) out[static_cast<std::size_t>(x + k) * 4] = value;
            x += n;
        } else {
            // A literal run longer than the bytes left takes only what remains.
            const std::size_t n = std::min<std::size_t>(header + 1, count - i);
            const std::uint32_t keep = static_cast<std::uint32_t>(std::min<std::size_t>(n, width - x));
            for (std::uint32_t k = 0; k < keep; ++k) out[static_cast<std::size_t>(x + k) * 4] = in[i + k];
            x += keep;
            i += n;
        }
    }
}

// Reads one channel plane (raw or PackBits rows with their counts) into a
// byte of every pixel; byteIndex -1 consumes the data only.
bool ReadPlane(Reader& in, bool rle, ISurface& surface, int byteIndex, std::uint32_t width, std::uint32_t height,
               const std::uint8_t* counts) {
    if (!rle) {
        // Raw data is width times height bytes, row after row, checked before any write.
        const std::uint64_t bytes = static_cast<std::uint64_t>(width) * height;
        if (bytes > in.Remaining()) return false;
        if (byteIndex >= 0) {
            const std::uint8_t* src = in.Here();
            for (std::uint32_t y = 0; y < height; ++y) {
                std::uint8_t* dst = surface.GetRow(static_cast<int>(y)) + byteIndex;
                // dst steps by 4, so the channel lands in one byte of every pixel.
                for (std::uint32_t x = 0; x < width; ++x) dst[static_cast<std::size_t>(x) * 4] = src[x];
                src += width;
            }
        }
        return in.Skip(bytes);
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        // Each row's packed size is a 2-byte big-endian count, one per row of this plane.
        const std::size_t count = static_cast<std::size_t>(counts[y * 2]) << 8 | counts[y * 2 + 1];
        // A row whose count runs past the data fails the plane; rows written before it stay.
        if (count > in.Remaining()) return false;
        if (byteIndex >= 0) UnpackRow(in.Here(), count, surface.GetRow(static_cast<int>(y)) + byteIndex, width);
        // The reader moves by the row's packed count however many pixels it produced.
        in.Skip(count);
    }
    return true;
}

// True when a layer's channels (each a compression word, then raw rows or
// PackBits row counts and their rows) are all in the data that remains; read
// on a copy of the reader, before the layer's surface is made. A compression
// other than raw or PackBits is handed back in *unsupported.
bool LayerDataPresent(Reader in, std::size_t channels, std::uint32_t width, std::uint32_t height,
                      std::uint32_t* unsupported) {
    // The reader is a copy, so these skips leave the caller's position untouched.
    for (std::size_t c = 0; c < channels; ++c) {
        const std::uint32_t compression = in.U16();
        if (in.Failed()) return false;
        if (compression > 1) {
            *unsupported = compression;
            return false;
        }
        if (compression == 0) {
            if (!in.Skip(std::uint64_t(width) * height)) return false;
            continue;
        }
        const std::uint8_t* counts = in.Here();
        if (!in.Skip(std::uint64_t(height) * 2)) return false;
        std::uint64_t packed = 0;
        // Sums the row counts; a 2-row plane with counts 16 and 5 needs 21 packed bytes after
        // them.
        for (std::uint32_t y = 0; y < height; ++y) packed += std::uint32_t(counts[y * 2]) << 8 | counts[y * 2 + 1];
        if (!in.Skip(packed)) return false;
    }
    return true;
}

// Alpha of a 4-channel image: all zero means no alpha; otherwise partly
// transparent colours are taken back from the white matte when asked.
void FinishAlpha(ISurface& surface, bool hasAlpha, bool unmatte) {
    const int width = surface.GetWidth(), height = surface.GetHeight();
    bool allZero = true;
    if (hasAlpha) {
        // Scanning stops at the first nonzero alpha.
        for (int y = 0; y < height && allZero; ++y) {
            const std::uint8_t* p = surface.GetRow(y);
            for (int x = 0; x < width; ++x)
                if (p[x * 4 + 3] != 0) {
                    allZero = false;
                    break;
                }
        }
    }
    // With no alpha channel, or an alpha that is zero everywhere, byte 3 is set to 255 so the
    // image shows opaque.
    if (!hasAlpha || allZero) {
        for (int y = 0; y < height; ++y) {
            std::uint8_t* p = surface.GetRow(y);
            for (int x = 0; x < width; ++x) p[x * 4 + 3] = 255;
        }
        return;
    }
    if (!unmatte) return;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* p = surface.GetRow(y);
        for (int x = 0; x < width; ++x, p += 4) {
            const int alpha = p[3];
            if (alpha == 0 || alpha == 255) continue;
            for (int c = 0; c < 3; ++c) {
                // Undoes blending over white with integer division: stored 200 at alpha 128 gives
                // 255 + (-55 * 256) / 128 = 145.
                const int value = 255 + ((p[c] - 255) * 256) / alpha;
                p[c] = static_cast<std::uint8_t>(std::clamp(value, 0, 255));
            }
        }
    }
}

}  // namespace

void CPsdLoader::GetExtensions(std::vector<std::string>& extensions) { extensions = {"psd", "PSD"}; }

bool CPsdLoader::Load(std::shared_ptr<ISurface> surface, std::shared_ptr<CFile> file) {
    if (!surface || !file) return true;
    char signature[4];
    // The 4-byte signature read comes before reading the whole file, so a file of another kind
    // costs one small read.
    if (file->Seek(0, 0) != 0 || file->Read(signature, 4) != 4 || std::memcmp(signature, "8BPS", 4) != 0) return true;
    const std::string& path = file->GetPath();
    std::vector<std::uint8_t> data;
    if (!ReadWholeFile(*file, data)) return true;
    Reader in(data.data(), data.size());
    Header header;
    if (!ReadHeader(in, header, path)) return true;
    // 3 is RGB and 4 is RGB with alpha in byte 3.
    if (header.channels != 3 && header.channels != 4) {
        FoundationLog(LOG_ERROR, "PSD %s: %u channels; only RGB with or without alpha is supported", path.c_str(),
                      header.channels);
        return true;
    }
    // Steps over three length-prefixed sections to reach the merged image data; a failed read here
    // surfaces at the check below.
    in.SkipSection();
    in.SkipSection();
    in.SkipSection();
    // 0 is raw and 1 is PackBits; nothing else is read.
    const std::uint32_t compression = in.U16();
    if (in.Failed()) {
        FoundationLog(LOG_ERROR, "PSD %s: the file is cut short", path.c_str());
        return true;
    }
    if (compression > 1) {
        FoundationLog(LOG_ERROR, "PSD %s: unsupported compression %u", path.c_str(), compression);
        return true;
    }
    const std::uint32_t width = header.width, height = header.height, channels = header.channels;
    const bool rle = compression == 1;
    // Check that the data can be there before the surface is made.
    const std::uint8_t* counts = nullptr;
    // PackBits data starts with every channel's row counts, channels times height 2-byte words; 4
    // channels of 100 rows take 800 bytes.
    const std::uint64_t countBytes = rle ? std::uint64_t(channels) * height * 2 : 0;
    if (rle) {
        counts = in.Here();
        if (!in.Skip(countBytes)) {
            FoundationLog(LOG_ERROR, "PSD %s: the row counts are cut short", path.c_str());
            return true;
        }
        std::uint64_t packed = 0;
        // The packed bytes of all rows together must fit in what remains.
        for (std::uint64_t i = 0; i < countBytes; i += 2) packed += std::uint32_t(counts[i]) << 8 | counts[i + 1];
        if (packed > in.Remaining()) {
            FoundationLog(LOG_ERROR, "PSD %s: the image data is cut short", path.c_str());
            return true;
        }
    } else if (std::uint64_t(channels) * width * height > in.Remaining()) {
        FoundationLog(LOG_ERROR, "PSD %s: the image data is cut short", path.c_str());
        return true;
    }

    // A nonzero result from Create counts as failure.
    if (surface->Create(static_cast<int>(width), static_cast<int>(height),
                        channels == 3 ? ISurface::PIXEL_BITS_RGB : ISurface::PIXEL_BITS_ARGB, 0))
        return true;
    surface->Lock();
    // A null first row is taken to mean the surface has no pixel memory.
    if (height > 0 && width > 0 && !surface->GetRow(0)) {
        surface->Unlock();
        return true;
    }
    // Rows that the data leaves out read as 0 rather than as old memory.
    surface->Clear();
    for (std::uint32_t c = 0; c < channels; ++c) {
        // Channel 0 goes to byte 2, 1 to 1, 2 to 0, and the fourth channel to byte 3.
        const int byteIndex = c == 3 ? 3 : 2 - static_cast<int>(c);
        // Channel c's row counts start c times height times 2 bytes into the count table.
        if (!ReadPlane(in, rle, *surface, byteIndex, width, height, rle ? counts + std::size_t(c) * height * 2 : nullptr)) {
            FoundationLog(LOG_ERROR, "PSD %s: damaged image data in channel %u", path.c_str(), c);
            surface->Unlock();
            return true;
        }
    }
    // For three channels FinishAlpha only fills byte 3 with 255.
    FinishAlpha(*surface, channels == 4, unmatte_);
    // Commit runs while the surface is still locked.
    surface->Commit();
    surface->Unlock();
    return false;
}

bool CPsdLoader::LoadLayerImages(std::vector<CLayerImage>& out, int& width, int& height, std::shared_ptr<CFile> file,
                                 std::shared_ptr<IGraphicsRenderer> renderer) {
    if (!file || !renderer) return true;
    bool cleared = false;
    // cleared is not needed here: ReadLayers empties out itself once the header is read.
    return ReadLayers(out, width, height, *file, *renderer, cleared);
}

bool CPsdLoader::LoadLayers(std::vector<std::pair<std::string, std::shared_ptr<ILayer>>>& out, int& width,
                            int& height, std::shared_ptr<CFile> file, std::shared_ptr<IGraphicsRenderer> renderer) {
    if (!file || !renderer) return true;
    std::vector<CLayerImage> images;
    bool cleared = false;
    // Decodes into a local list, so out is emptied only once ReadLayers has passed the header, and
    // is left as it was if the header is refused.
    const bool failed = ReadLayers(images, width, height, *file, *renderer, cleared);
    if (cleared) out.clear();
    if (failed) return true;
    for (CLayerImage& image : images) {
        std::shared_ptr<ILayer> layer = renderer->CreateLayer();
        if (!layer) {
            // Out ends empty on this failure, with no partial list.
            out.clear();
            return true;
        }
        layer->SetSurface(image.surface);
        layer->SetTop(static_cast<float>(image.top));
        layer->SetLeft(static_cast<float>(image.left));
        layer->SetBlendMode(image.blendMode);
        // Opacity 255 gives 1.0 and 128 about 0.502.
        layer->SetAlpha(static_cast<float>(image.opacity) / 255.0f);
        out.emplace_back(std::move(image.name), std::move(layer));
    }
    return false;
}

bool CPsdLoader::ReadLayers(std::vector<CLayerImage>& out, int& width, int& height, CFile& fileRef,
                            IGraphicsRenderer& rendererRef, bool& cleared) {
    CFile* file = &fileRef;
    IGraphicsRenderer* renderer = &rendererRef;
    char signature[4];
    if (file->Seek(0, 0) != 0 || file->Read(signature, 4) != 4 || std::memcmp(signature, "8BPS", 4) != 0) return true;
    const std::string& path = file->GetPath();
    std::vector<std::uint8_t> data;
    if (!ReadWholeFile(*file, data)) return true;
    Reader in(data.data(), data.size());
    Header header;
    if (!ReadHeader(in, header, path)) return true;
    // Set from the header even if a later step fails.
    width = static_cast<int>(header.width);
    height = static_cast<int>(header.height);
    // Steps over two length-prefixed sections; the next two words, the layer and mask section
    // length and the layer info length, are read only to move past them.
    in.SkipSection();
    in.SkipSection();
    in.U32();  // length of the layer and mask section
    in.U32();  // length of the layer info
    // The count is stored signed and its absolute value is used, so -3 and 3 both give three
    // layers.
    const int count = std::abs(in.I16());
    if (in.Failed()) {
        FoundationLog(LOG_ERROR, "PSD %s: the layer section is cut short", path.c_str());
        return true;
    }

    // Per-layer channel ids and size, kept beside out at the same index for the second pass.
    struct Record {
        std::vector<int> channels;
        std::uint32_t width = 0, height = 0;
        ISurface::PIXEL_BITS bits = ISurface::PIXEL_BITS_ARGB;
    };
    std::vector<Record> records;
    out.clear();
    // From here on LoadLayers empties its own output, since out may hold partial results.
    cleared = true;
    // Logs, empties out and returns true, so every early exit leaves no partial list.
    auto cutShort = [&]() {
        FoundationLog(LOG_ERROR, "PSD %s: the layer records are cut short", path.c_str());
        out.clear();
        return true;
    };
    for (int i = 0; i < count; ++i) {
        CLayerImage image;
        // Read into 64 bits so right - left cannot overflow; left -2147483648 with right
        // 2147483647 gives 4294967295, which the size check refuses.
        const std::int64_t top = in.I32(), left = in.I32(), bottom = in.I32(), right = in.I32();
        const std::uint32_t channelCount = in.U16();
        // Each channel entry is 6 bytes, a 2-byte id and a 4-byte length, so a count the data
        // cannot hold stops here.
        if (in.Failed() || std::uint64_t(channelCount) * 6 > in.Remaining()) return cutShort();
        // Every layer gets a surface, even one with no area; it is sized in the second pass.
        image.surface = renderer->CreateSurface();
        if (!image.surface) return cutShort();
        image.left = static_cast<int>(left);
        image.top = static_cast<int>(top);
        const std::int64_t w = right - left, h = bottom - top;
        Record record;
        // A layer with zero or negative width or height keeps a 0 x 0 record; its surface is never
        // created and its channel data is only consumed.
        if (w > 0 && h > 0) {
            if (w > CSurface::kMaxSide || h > CSurface::kMaxSide) {
                FoundationLog(LOG_ERROR, "PSD %s: layer %d is too large", path.c_str(), i);
                out.clear();
                return true;
            }
            // Made once its channel data is known to be there.
            record.width = static_cast<std::uint32_t>(w);
            record.height = static_cast<std::uint32_t>(h);
            // Three channels give an RGB surface, any other count ARGB.
            record.bits = channelCount == 3 ? ISurface::PIXEL_BITS_RGB : ISurface::PIXEL_BITS_ARGB;
        }
        for (std::uint32_t c = 0; c < channelCount; ++c) {
            const int id = in.I16();
            // The stated length is not used; the data is measured from its row counts instead.
            in.U32();  // the channel's data length
            if (id == -2) {
                FoundationLog(LOG_ERROR, "PSD %s: layer %d has a user mask, which is not supported", path.c_str(), i);
                out.clear();
                return true;
            }
            record.channels.push_back(id);
        }
        in.Skip(4);  // blend mode signature
        // Match leaves the reader in place on a mismatch, so the else branch skips the unmatched
        // key; other keys keep the image's default blend mode.
        if (in.Match("scrn"))
            image.blendMode = 4;
        else if (in.Match("mul "))
            image.blendMode = 2;
        else
            in.Skip(4);
        // Opacity runs from 0 to 255.
        image.opacity = static_cast<int>(in.U8());
        in.Skip(3);  // clipping, flags, filler
        in.U32();    // length of the extra data, parsed field by field instead
        in.SkipSection();  // layer mask data
        in.SkipSection();  // blending ranges
        // The name is a length byte then its bytes, padded so both together fill a multiple of 4;
        // length 5 gives (1 + 5 + 3) & ~3 = 8, so 7 bytes are skipped after the length byte.
        const std::uint32_t nameLength = in.U8();
        if (in.Remaining() < nameLength) return cutShort();
        image.name.assign(reinterpret_cast<const char*>(in.Here()), nameLength);
        in.Skip(((1 + nameLength + 3) & ~3u) - 1);
        // Each extra block is the tag, a 4-byte key and a length-prefixed body; skipping stops at
        // the first other bytes.
        while (in.Match("8BIM")) {
            in.Skip(4);  // key
            in.SkipSection();
        }
        // The sticky flag catches any short read in this record.
        if (in.Failed()) return cutShort();
        out.push_back(std::move(image));
        records.push_back(std::move(record));
    }

    // The channel data of all layers follows the records, in record order.
    for (std::size_t i = 0; i < out.size(); ++i) {
        ISurface& surface = *out[i].surface;
        const std::uint32_t w = records[i].width, h = records[i].height;
        if (w > 0 && h > 0) {
            // A sized layer without a single channel has no pixels to give:
            // its surface would be all allocation and no data.
            if (records[i].channels.empty()) {
                FoundationLog(LOG_ERROR, "PSD %s: layer %zu has no channel data", path.c_str(), i);
                out.clear();
                return true;
            }
            std::uint32_t unsupported = 0;
            // Checked on a copy of the reader before the surface is created.
            if (!LayerDataPresent(in, records[i].channels.size(), w, h, &unsupported)) {
                if (unsupported)
                    FoundationLog(LOG_ERROR, "PSD %s: unsupported compression %u in layer %zu", path.c_str(),
                                  unsupported, i);
                else
                    FoundationLog(LOG_ERROR, "PSD %s: damaged channel data in layer %zu", path.c_str(), i);
                out.clear();
                return true;
            }
            // A nonzero result from Create counts as failure.
            if (surface.Create(static_cast<int>(w), static_cast<int>(h), records[i].bits, 0)) {
                out.clear();
                return true;
            }
        }
        surface.Lock();
        surface.Clear();  // channels a record leaves out read as 0
        bool ok = true;
        for (int id : records[i].channels) {
            // The compression word is read again here, this time on the real reader.
            const std::uint32_t compression = in.U16();
            if (in.Failed() || compression > 1) {
                if (!in.Failed())
                    FoundationLog(LOG_ERROR, "PSD %s: unsupported compression %u in layer %zu", path.c_str(),
                                  compression, i);
                ok = false;
                break;
            }
            const std::uint8_t* counts = nullptr;
            if (compression == 1) {
                counts = in.Here();
                if (!in.Skip(std::uint64_t(h) * 2)) {
                    ok = false;
                    break;
                }
            }
            // For a 0 x 0 layer, byte index -1 makes ReadPlane consume the data without writing.
            if (!ReadPlane(in, compression == 1, surface, w > 0 && h > 0 ? ByteOfChannel(id) : -1, w, h, counts)) {
                ok = false;
                break;
            }
        }
        // The surface is unlocked before leaving, and out is emptied.
        if (!ok) {
            surface.Unlock();
            FoundationLog(LOG_ERROR, "PSD %s: damaged channel data in layer %zu", path.c_str(), i);
            out.clear();
            return true;
        }
        // Only sized layers get alpha finishing; four channels count as having alpha.
        if (w > 0 && h > 0) FinishAlpha(surface, records[i].channels.size() == 4, unmatte_);
        surface.Commit();
        surface.Unlock();
    }
    // On success out holds one image per record, in file order.
    return false;
}

}  // namespace quenlow
