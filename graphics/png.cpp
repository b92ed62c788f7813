/*
 * Reads PNG files into surfaces and writes surfaces as PNG bytes into a memory buffer, both
 * through libpng with callbacks for I/O, errors and warnings. Load checks the signature, the IHDR
 * tag and that every chunk lies inside the file, then hands a ReadContext to libpng and runs
 * Decode, which sets transforms so each colour type lands in an 8-bit grey, RGB or ARGB surface
 * and decodes rows straight into the locked surface. SaveWithText locks the surface, gathers its
 * row pointers in rows_ and runs Encode, whose output goes through WriteToBuffer into a CBuffer.
 * libpng errors log and longjmp back to the setjmp in Decode or Encode, which then report true for
 * failure.
 */
#include "graphics/png.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <limits>
#include <new>

#include "platform/log.h"

namespace quenlow {

namespace {

// Compared with the first eight bytes of the file in Load before libpng sees the file.
constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// Deflate turns one byte into at most 1032 bytes (a 258-byte match in two
// bits), so an image needs at least this fraction of its pixel bytes as file.
constexpr std::int64_t kMaxDeflateRatio = 1032;

// Given to libpng as both its error pointer and its I/O pointer; it lives on Load's stack, so it
// must outlive every call on the read struct. fileSize feeds the data-size check in Decode.
struct ReadContext {
    CFile* file;
    std::int64_t fileSize;
};

// Gives the file's path for log lines, or an empty string when no context or no file is set.
const char* PathOf(png_structp png) {
    auto* context = static_cast<ReadContext*>(png_get_error_ptr(png));
    return context && context->file ? context->file->GetPath().c_str() : "";
}

// libpng needs its error handler not to return; png_longjmp jumps to the setjmp in Decode, which
// unlocks the surface if needed and reports failure.
[[noreturn]] void OnReadError(png_structp png, png_const_charp message) {
    FoundationLog(LOG_ERROR, "PNG %s: %s", PathOf(png), message);
    png_longjmp(png, 1);
}

// Warnings are only logged; decoding goes on.
void OnReadWarning(png_structp png, png_const_charp message) {
    FoundationLog(LOG_NOTICE, "PNG %s: %s", PathOf(png), message);
}

// Serves libpng's read request in pieces of at most 1 GiB, since Read takes a 32-bit count and
// returns a signed 32-bit count; a 3 GiB request becomes three reads, and a short read loops for
// the rest. A result of zero or less ends decoding through png_error, which does not return.
void ReadFromFile(png_structp png, png_bytep data, png_size_t length) {
    auto* context = static_cast<ReadContext*>(png_get_io_ptr(png));
    while (length > 0) {
        const std::uint32_t chunk = static_cast<std::uint32_t>(std::min<png_size_t>(length, 1u << 30));
        const std::int32_t got = context->file->Read(data, chunk);
        if (got <= 0) png_error(png, "unexpected end of file");
        data += got;
        length -= static_cast<png_size_t>(got);
    }
}

// Walks the chunk headers: every chunk must lie inside the file, so that no
// length the file cannot hold ever sizes one of libpng's buffers (it takes a
// chunk's stated length at its word, and its memory limits only warn).
bool ChunksFitFile(CFile& file, std::int64_t fileSize) {
    // Chunks start after the 8-byte signature; each has a 4-byte big-endian length, a 4-byte type,
    // its data and a 4-byte CRC, hence the step of 12 + length.
    std::int64_t at = 8;
    // Fewer than 8 bytes left after the last chunk end the walk without failing.
    while (at + 8 <= fileSize) {
        std::uint8_t header[8];
        if (file.Seek(at, 0) != 0 || file.Read(header, 8) != 8) return false;
        const std::uint32_t length = static_cast<std::uint32_t>(header[0]) << 24 |
                                     static_cast<std::uint32_t>(header[1]) << 16 |
                                     static_cast<std::uint32_t>(header[2]) << 8 | header[3];
        // Lengths above 2^31-1 are refused, and the chunk's 12 framing bytes plus its data must
        // end at or before the file's end; a chunk at 33 with length 100 needs a file of at least
        // 145 bytes.
        if (length > 0x7FFFFFFFu || at + 12 + static_cast<std::int64_t>(length) > fileSize) {
            FoundationLog(LOG_ERROR, "PNG %s: the %.4s chunk claims %u bytes, past the end of the file",
                          file.GetPath().c_str(), reinterpret_cast<const char*>(header + 4), length);
            return false;
        }
        // The walk stops at IEND, so bytes after it are not checked.
        if (std::memcmp(header + 4, "IEND", 4) == 0) break;
        at += 12 + static_cast<std::int64_t>(length);
    }
    return true;
}

// The decode proper. Holds no object with a destructor, so that libpng's
// error exit may jump back into it.
bool Decode(png_structp png, png_infop info, const ReadContext& context, ISurface* surface,
            std::map<std::string, std::string>& texts, std::vector<std::uint8_t*>& rows) {
    // volatile so that after the longjmp the error branch sees the value last stored and knows
    // whether the surface is still locked.
    volatile bool locked = false;
    // setjmp returns nonzero when an error handler jumps back here; the function then reports
    // failure.
    if (setjmp(png_jmpbuf(png))) {
        if (locked) surface->Unlock();
        return true;
    }
    // The limits are set before png_read_info so they apply from the header on: width and height
    // are capped at the surface's largest side, and the number and size of cached chunks are
    // bounded.
    png_set_user_limits(png, CSurface::kMaxSide, CSurface::kMaxSide);
    png_set_chunk_cache_max(png, 1000);
    png_set_chunk_malloc_max(png, 8 * 1024 * 1024);
    png_read_info(png, info);

    png_uint_32 width = 0, height = 0;
    int depth = 0, colorType = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colorType, nullptr, nullptr, nullptr);

    // Texts are copied before the null-surface check, so a header-only load still gets them; a
    // null text becomes an empty string and a repeated keyword keeps the last one.
    png_textp text = nullptr;
    const int count = png_get_text(png, info, &text, nullptr);
    for (int i = 0; i < count; ++i) texts[text[i].key] = text[i].text ? text[i].text : "";

    // A null surface asks for header and texts only; false reports success without reading any
    // pixels.
    if (!surface) return false;

    // Example: 1000 x 1000 RGB at depth 8 is 24,000,000 bits, 3,000,000 bytes; 3,000,000 / 1032 is
    // about 2,907, so a file of 2,906 bytes or more passes.
    const std::int64_t pixelBits = static_cast<std::int64_t>(width) * height * depth * png_get_channels(png, info);
    if (pixelBits / 8 > (context.fileSize + 1) * kMaxDeflateRatio)
        png_error(png, "image data is far shorter than the image size");

    ISurface::PIXEL_BITS bits;
    // Each colour type is mapped onto one of three layouts: grey stays one byte per pixel, every
    // other type becomes four bytes, with a 0xFF filler in place of alpha where the source has
    // none.
    switch (colorType) {
    case PNG_COLOR_TYPE_GRAY:
        // Grey of 1, 2 or 4 bits is widened to 8; 16-bit grey is cut down below.
        if (depth < 8) png_set_expand_gray_1_2_4_to_8(png);
        bits = ISurface::PIXEL_BITS_8;
        break;
    case PNG_COLOR_TYPE_RGB:
        if (depth != 8 && depth != 16) png_error(png, "unsupported bit depth");
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        bits = ISurface::PIXEL_BITS_RGB;
        break;
    case PNG_COLOR_TYPE_PALETTE:
        // Palette entries become RGB; a tRNS chunk turns into a real alpha byte, otherwise the
        // fourth byte is an opaque filler.
        png_set_palette_to_rgb(png);
        if (png_get_valid(png, info, PNG_INFO_tRNS)) {
            png_set_tRNS_to_alpha(png);
            bits = ISurface::PIXEL_BITS_ARGB;
        } else {
            png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
            bits = ISurface::PIXEL_BITS_RGB;
        }
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        // Grey with alpha is spread to three colour bytes so the pixel becomes four bytes with its
        // alpha.
        png_set_gray_to_rgb(png);
        bits = ISurface::PIXEL_BITS_ARGB;
        break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        if (depth != 8 && depth != 16) png_error(png, "unsupported bit depth");
        bits = ISurface::PIXEL_BITS_ARGB;
        break;
    default:
        png_error(png, "unsupported colour type");
    }
    // For every type, 16-bit channels keep only their high byte.
    if (depth == 16) png_set_strip_16(png);
    // Swaps the colour order so the bytes in memory run blue, green, red, then alpha or filler.
    png_set_bgr(png);
    // Lets png_read_image make the Adam7 passes itself over the full rows.
    png_set_interlace_handling(png);
    // Applies the transforms to info so that the row size below reflects the output layout.
    png_read_update_info(png, info);

    const std::int64_t bytesPerPixel = bits == ISurface::PIXEL_BITS_8 ? 1 : 4;
    // Each surface row must take exactly width times 1 or 4 bytes; a 100-pixel RGB row must be 400
    // bytes once the filler is added.
    if (static_cast<std::int64_t>(png_get_rowbytes(png, info)) != bytesPerPixel * width)
        png_error(png, "unexpected row size after the transforms");
    // A nonzero result from Create counts as failure here.
    if (surface->Create(static_cast<int>(width), static_cast<int>(height), bits, 0))
        png_error(png, "the surface cannot be created");
    surface->Lock();
    // Set right after Lock so that any error from here on unlocks in the setjmp branch.
    locked = true;
    rows.resize(height);
    // The row pointers point into the surface, so libpng decodes in place; the vector is the
    // caller's rows_, so no object with a destructor lives in this frame.
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = surface->GetRow(static_cast<int>(y));
    // A null first row is taken to mean the surface has no pixel memory.
    if (height > 0 && !rows[0]) png_error(png, "the surface has no pixels");
    png_read_image(png, rows.data());
    // Consumes the chunks after the image data up to IEND.
    png_read_end(png, info);
    // Commit runs while the surface is still locked; locked is cleared after Unlock.
    surface->Commit();
    surface->Unlock();
    locked = false;
    return false;
}

// Same contract as OnReadError, but with no file path to report.
[[noreturn]] void OnWriteError(png_structp png, png_const_charp message) {
    FoundationLog(LOG_ERROR, "PNG writing: %s", message);
    png_longjmp(png, 1);
}

void OnWriteWarning(png_structp png, png_const_charp message) {
    FoundationLog(LOG_NOTICE, "PNG writing: %s", message);
}

// Appends libpng's output to the CBuffer. With no data block only size grows, giving the encoded
// length without storing bytes. Otherwise capacity doubles from at least 1 until it covers the new
// size, capped at 2^32-1; capacity 1000 with 2500 needed becomes 4000, and the old bytes move into
// the new block.
void WriteToBuffer(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<CPng::CBuffer*>(png_get_io_ptr(png));
    const std::uint64_t size = static_cast<std::uint64_t>(out->size) + length;
    // size is a 32-bit field, so the sum is checked in 64 bits first.
    if (size > std::numeric_limits<std::uint32_t>::max()) png_error(png, "the PNG would exceed 4 GiB");
    if (out->data) {
        if (size > out->capacity) {
            std::uint64_t capacity = std::max<std::uint64_t>(out->capacity, 1);
            while (capacity < size) capacity *= 2;
            capacity = std::min<std::uint64_t>(capacity, std::numeric_limits<std::uint32_t>::max());
            // nothrow turns a failed allocation into a libpng error rather than an exception.
            std::uint8_t* block = new (std::nothrow) std::uint8_t[capacity];
            if (!block) png_error(png, "no memory for the PNG output");
            std::memcpy(block, out->data.get(), out->size);
            out->data.reset(block);
            out->capacity = static_cast<std::uint32_t>(capacity);
        }
        std::memcpy(out->data.get() + out->size, data, length);
    }
    out->size = static_cast<std::uint32_t>(size);
}

// Nothing is held outside the CBuffer, so a flush has nothing to do.
void FlushBuffer(png_structp) {}

// The encode proper; no object with a destructor lives here.
bool Encode(png_structp png, png_infop info, ISurface* surface, int level, png_textp texts, int textCount,
            std::uint8_t** rows) {
    // Any libpng error jumps back here and reports failure; the rows belong to the caller, so
    // nothing needs undoing.
    if (setjmp(png_jmpbuf(png))) return true;
    const ISurface::PIXEL_BITS bits = surface->GetPixelBits();
    // Any layout other than RGB or ARGB is written as one byte of grey per pixel.
    const int colorType = bits == ISurface::PIXEL_BITS_RGB    ? PNG_COLOR_TYPE_RGB
                          : bits == ISurface::PIXEL_BITS_ARGB ? PNG_COLOR_TYPE_RGB_ALPHA
                                                              : PNG_COLOR_TYPE_GRAY;
    // Filtering is off, so only zlib at the given level compresses.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, level);
    // Always 8 bits per channel and no interlacing.
    png_set_IHDR(png, info, static_cast<png_uint_32>(surface->GetWidth()),
                 static_cast<png_uint_32>(surface->GetHeight()), 8, colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (textCount > 0) png_set_text(png, info, texts, textCount);
    png_write_info(png, info);
    // Set after png_write_info: rows in memory are blue first, so png_set_bgr writes them red
    // first, and for RGB the filler setting drops the fourth byte of each 4-byte pixel.
    if (colorType != PNG_COLOR_TYPE_GRAY) png_set_bgr(png);
    if (colorType == PNG_COLOR_TYPE_RGB) png_set_filler(png, 0, PNG_FILLER_AFTER);
    png_write_image(png, rows);
    png_write_end(png, info);
    return false;
}

}  // namespace

// A zero capacity still allocates one byte so data is non-null and bytes get stored; capacity
// stays 0 and grows on the first write.
CPng::CBuffer::CBuffer(std::uint32_t initialCapacity)
    : data(new std::uint8_t[initialCapacity ? initialCapacity : 1]), capacity(initialCapacity) {}

void CPng::GetExtensions(std::vector<std::string>& extensions) { extensions = {"png", "PNG"}; }

// Returns true on failure; texts_ is cleared first so a failed load leaves no texts from an
// earlier file.
bool CPng::Load(std::shared_ptr<ISurface> surface, std::shared_ptr<CFile> file) {
    texts_.clear();
    if (!file) return true;
    // 16 bytes: the 8-byte signature, then the first chunk's length and type, which must be IHDR
    // at bytes 12 to 15.
    std::uint8_t head[16];
    if (file->Seek(0, 0) != 0 || file->Read(head, sizeof head) != static_cast<std::int32_t>(sizeof head))
        return true;
    if (std::memcmp(head, kSignature, 8) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0) return true;
    // The chunk walk moves the read position, so the file is rewound before libpng reads it.
    if (!ChunksFitFile(*file, file->GetSize()) || file->Seek(0, 0) != 0) return true;

    ReadContext context{file.get(), file->GetSize()};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, OnReadError, OnReadWarning);
    if (!png) return true;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return true;
    }
    png_set_read_fn(png, &context, ReadFromFile);
    // texts_ and rows_ are members passed by reference, so Decode's frame holds only references
    // across the longjmp.
    const bool failed = Decode(png, info, context, surface.get(), texts_, rows_);
    // Runs on success and on failure; rows_ is emptied so it holds no pointers into the surface
    // afterwards.
    png_destroy_read_struct(&png, &info, nullptr);
    rows_.clear();
    return failed;
}

bool CPng::SaveWithText(std::shared_ptr<ISurface> surface, CBuffer& output, int level,
                        const std::map<std::string, std::string>& texts) {
    // Only size is reset, so an existing block and its capacity are reused.
    output.size = 0;
    if (!surface) return true;
    std::vector<png_text> chunks;
    chunks.reserve(texts.size());
    // Each png_text points into the map's strings, which stay alive for the whole encode.
    for (const auto& [key, value] : texts) {
        png_text chunk{};
        chunk.compression = PNG_TEXT_COMPRESSION_NONE;
        chunk.key = const_cast<char*>(key.c_str());
        chunk.text = const_cast<char*>(value.c_str());
        chunk.text_length = value.size();
        chunks.push_back(chunk);
    }
    // No error pointer is given, so write messages carry no path.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnWriteError, OnWriteWarning);
    if (!png) return true;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return true;
    }
    png_set_write_fn(png, &output, WriteToBuffer, FlushBuffer);

    // The surface stays locked through the encode and is unlocked on every path below.
    surface->Lock();
    const int height = surface->GetHeight();
    // A negative height is treated as 0.
    rows_.resize(static_cast<std::size_t>(std::max(height, 0)));
    for (int y = 0; y < height; ++y) rows_[y] = surface->GetRow(y);
    bool failed = true;
    // At least one row with a non-null first row is needed; otherwise failed stays true and the
    // failure is logged.
    if (height > 0 && rows_[0])
        failed = Encode(png, info, surface.get(), level, chunks.data(), static_cast<int>(chunks.size()), rows_.data());
    else
        FoundationLog(LOG_ERROR, "PNG writing: the surface has no pixels");
    surface->Unlock();
    rows_.clear();
    png_destroy_write_struct(&png, &info);
    return failed;
}

bool CPng::Save(std::shared_ptr<ISurface> surface, CBuffer& output, int level) {
    // An empty map means no text chunks are written.
    return SaveWithText(std::move(surface), output, level, {});
}

}  // namespace quenlow
