/*
 * Decodes JPEG data with libjpeg into surfaces, optionally merging a grey JPEG's pixels into the
 * colour image's alpha bytes. Load reads a whole file into a reused buffer and hands it to
 * LoadWithAlpha, which installs the error handlers and runs Decode. Library errors and the
 * loader's own checks both longjmp back into Decode, which unlocks the surface if needed and
 * reports failure; the decompressor is destroyed afterwards either way. The buffers for alpha
 * pixels, row pointers and file bytes belong to the loader and are reused from one image to the
 * next.
 */
#include "graphics/jpg.h"

#include <csetjmp>
#include <cstdio>
#include <limits>
#include <new>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "platform/log.h"

namespace quenlow {

namespace {

// The library's error pointer points at pub, the first member, so the callbacks can cast it back
// to reach jump.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// Replaces the library's default exit, which would end the process, with a jump back into Decode.
[[noreturn]] void OnError(j_common_ptr cinfo) {
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    FoundationLog(LOG_ERROR, "JPEG: %s", message);
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Warnings and trace messages are logged as notices, and decoding goes on.
void OnMessage(j_common_ptr cinfo) {
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    FoundationLog(LOG_NOTICE, "JPEG: %s", message);
}

[[noreturn]] void Refuse(ErrorManager* errors, const char* why) {
    FoundationLog(LOG_ERROR, "JPEG: %s", why);
    std::longjmp(errors->jump, 1);
}

void Configure(jpeg_decompress_struct* cinfo) {
    // Trades some quality for speed: the fast integer DCT and plain upsampling.
    cinfo->dct_method = JDCT_IFAST;
    cinfo->do_fancy_upsampling = FALSE;
    cinfo->quantize_colors = FALSE;
    cinfo->dither_mode = JDITHER_NONE;
    cinfo->two_pass_quantize = FALSE;
    cinfo->desired_number_of_colors = 216;
}

// Huffman coding spends at least a bit on every 8x8 block (its DC term), so a
// file far shorter than its blocks cannot hold the picture it claims; such a
// header is refused before anything of its size is allocated. Arithmetic
// coding can spend less: it is allowed 64 times as many blocks per byte. A
// file that ends early but could plausibly hold its image still decodes.
void CheckSize(jpeg_decompress_struct* cinfo, ErrorManager* errors, std::uint32_t dataSize) {
    // The side check comes first, which keeps the block count small.
    if (cinfo->image_width > static_cast<JDIMENSION>(CSurface::kMaxSide) ||
        cinfo->image_height > static_cast<JDIMENSION>(CSurface::kMaxSide))
        Refuse(errors, "the image is too large");
    // For example, 1024 x 768 has 128 x 96 = 12288 blocks. With Huffman coding a 1534-byte file is
    // refused, since 12288 > 1535 x 8 = 12280. With arithmetic coding, any file under 23 bytes is
    // refused.
    const std::uint64_t blocks =
        (std::uint64_t(cinfo->image_width) + 7) / 8 * ((std::uint64_t(cinfo->image_height) + 7) / 8);
    const std::uint64_t blocksPerByte = cinfo->arith_code ? 512 : 8;
    if (blocks > (std::uint64_t(dataSize) + 1) * blocksPerByte)
        Refuse(errors, "the file is far too short for the image size it claims");
}

// Passes the loader's reusable buffers by pointer, so Decode grows and fills them in place.
struct DecodeJob {
    ISurface* surface;
    const std::uint8_t* data;
    std::uint32_t size;
    const std::uint8_t* alpha;
    std::uint32_t alphaSize;
    std::unique_ptr<std::uint8_t[]>* alphaBuffer;
    std::size_t* alphaCapacity;
    std::vector<std::uint8_t*>* rows;
};

// The decode proper. Holds no object with a destructor, so that the
// library's error exit may jump back into it.
bool Decode(jpeg_decompress_struct* cinfo, ErrorManager* errors, const DecodeJob& job) {
    // Volatile so that its value can be relied on after longjmp returns through setjmp.
    volatile bool locked = false;
    if (setjmp(errors->jump)) {
        if (locked) job.surface->Unlock();
        return true;
    }
    jpeg_create_decompress(cinfo);

    JDIMENSION alphaWidth = 0, alphaHeight = 0;
    // The alpha JPEG is decoded first, so its size is known when the colour image's header is
    // checked against it.
    if (job.alpha) {
        jpeg_mem_src(cinfo, job.alpha, job.alphaSize);
        jpeg_read_header(cinfo, TRUE);
        if (cinfo->num_components != 1) Refuse(errors, "the alpha JPEG is not a grey image");
        CheckSize(cinfo, errors, job.alphaSize);
        Configure(cinfo);
        cinfo->out_color_space = JCS_GRAYSCALE;
        jpeg_start_decompress(cinfo);
        alphaWidth = cinfo->output_width;
        alphaHeight = cinfo->output_height;
        const std::size_t bytes = static_cast<std::size_t>(alphaWidth) * alphaHeight;
        // The buffer grows only when too small: a 640 x 480 alpha needs 307200 bytes, and a later
        // 320 x 240 one reuses it.
        if (*job.alphaCapacity < bytes) {
            job.alphaBuffer->reset(new (std::nothrow) std::uint8_t[bytes]);
            *job.alphaCapacity = *job.alphaBuffer ? bytes : 0;
            if (!*job.alphaBuffer) Refuse(errors, "no memory for the alpha image");
        }
        while (cinfo->output_scanline < alphaHeight) {
            JSAMPROW row = job.alphaBuffer->get() + static_cast<std::size_t>(cinfo->output_scanline) * alphaWidth;
            jpeg_read_scanlines(cinfo, &row, 1);
        }
        // Finishing returns the decompressor to its idle state, so the same object then reads the
        // colour data.
        jpeg_finish_decompress(cinfo);
    }

    jpeg_mem_src(cinfo, job.data, job.size);
    jpeg_read_header(cinfo, TRUE);
    CheckSize(cinfo, errors, job.size);
    ISurface::PIXEL_BITS bits;
    if (cinfo->num_components == 3) {
        // Four bytes per pixel, blue, green, red and 255, as the surface lays them out; with an
        // alpha JPEG, byte 3 is overwritten below.
        cinfo->out_color_space = JCS_EXT_BGRA;
        bits = job.alpha ? ISurface::PIXEL_BITS_ARGB : ISurface::PIXEL_BITS_RGB;
    } else if (cinfo->num_components == 1) {
        if (job.alpha) Refuse(errors, "a grey JPEG cannot take an alpha JPEG");
        cinfo->out_color_space = JCS_GRAYSCALE;
        bits = ISurface::PIXEL_BITS_8;
    } else {
        Refuse(errors, "only colour (three-component) and grey JPEGs are supported");
    }
    Configure(cinfo);
    // The output size is known before decompression starts, so the surface is created and compared
    // with the alpha before any scanline is decoded.
    jpeg_calc_output_dimensions(cinfo);
    const JDIMENSION width = cinfo->output_width, height = cinfo->output_height;
    if (job.alpha && (width != alphaWidth || height != alphaHeight))
        Refuse(errors, "the alpha JPEG differs in size from the colour JPEG");
    // Flags 0 give an ordinary surface with memory rows that can be locked.
    if (job.surface->Create(static_cast<int>(width), static_cast<int>(height), bits, 0))
        Refuse(errors, "the surface cannot be created");
    jpeg_start_decompress(cinfo);

    job.surface->Lock();
    locked = true;
    std::vector<std::uint8_t*>& rows = *job.rows;
    rows.resize(height);
    for (JDIMENSION y = 0; y < height; ++y) rows[y] = job.surface->GetRow(static_cast<int>(y));
    // A surface that cannot be locked gives null rows; only the first is checked.
    if (height > 0 && !rows[0]) Refuse(errors, "the surface has no pixels");
    while (cinfo->output_scanline < height) {
        const JDIMENSION first = cinfo->output_scanline;
        // The library may return fewer rows than asked, so the loop resumes at output_scanline and
        // merges alpha only into the rows just written.
        const JDIMENSION got = jpeg_read_scanlines(cinfo, rows.data() + first, height - first);
        if (job.alpha) {
            for (JDIMENSION y = first; y < first + got; ++y) {
                const std::uint8_t* a = job.alphaBuffer->get() + static_cast<std::size_t>(y) * width;
                // Byte 3 of each BGRA pixel is its alpha; alpha row y starts at y x width because
                // both images have the same width.
                std::uint8_t* p = rows[y] + 3;
                for (JDIMENSION x = 0; x < width; ++x, p += 4) *p = a[x];
            }
        }
    }
    job.surface->Commit();
    // Unlocking before finishing, with locked then cleared, keeps an error in finishing from
    // unlocking twice.
    job.surface->Unlock();
    locked = false;
    jpeg_finish_decompress(cinfo);
    return false;
}

}  // namespace

void CJpg::GetExtensions(std::vector<std::string>& extensions) { extensions = {"jpg", "jpeg", "JPG", "JPEG"}; }

bool CJpg::Load(std::shared_ptr<ISurface> surface, std::shared_ptr<CFile> file) {
    if (!surface || !file) return true;
    // Other loaders may have read the file already, so reading restarts at its beginning.
    if (file->Seek(0, 0) != 0) return true;
    const std::int64_t size = file->GetSize();
    if (size < 2) return true;
    std::uint8_t marker[2];
    // FF D8 is JPEG's start-of-image marker; any other file is refused without a log line.
    if (file->Read(marker, 2) != 2 || marker[0] != 0xFF || marker[1] != 0xD8) return true;
    // Larger files are refused, as the byte count is passed on as 32-bit.
    if (size > std::numeric_limits<std::int32_t>::max()) {
        FoundationLog(LOG_ERROR, "JPEG %s: the file is too large", file->GetPath().c_str());
        return true;
    }
    fileData_.resize(static_cast<std::size_t>(size));
    fileData_[0] = marker[0];
    fileData_[1] = marker[1];
    std::size_t have = 2;
    // A short or failed read ends the loop, and only the bytes read are decoded.
    while (have < fileData_.size()) {
        const std::int32_t got = file->Read(fileData_.data() + have, static_cast<std::uint32_t>(fileData_.size() - have));
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
    }
    const bool failed = LoadWithAlpha(surface, fileData_.data(), static_cast<std::uint32_t>(have), nullptr, 0);
    fileData_.clear();
    // The buffer keeps its capacity for the next file unless it grew beyond 4 MiB (1 << 22 bytes).
    if (fileData_.capacity() > (std::size_t(1) << 22)) fileData_.shrink_to_fit();
    if (failed) FoundationLog(LOG_ERROR, "JPEG %s cannot be decoded", file->GetPath().c_str());
    return failed;
}

bool CJpg::LoadWithAlpha(std::shared_ptr<ISurface> surface, const std::uint8_t* data, std::uint32_t size,
                         const std::uint8_t* alpha, std::uint32_t alphaSize) {
    if (!surface || !data || size <= 1 || data[0] != 0xFF || data[1] != 0xD8) return true;
    jpeg_decompress_struct cinfo{};
    ErrorManager errors{};
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = OnError;
    errors.pub.output_message = OnMessage;
    const DecodeJob job{surface.get(), data, size, alpha, alphaSize, &alpha_, &alphaCapacity_, &rows_};
    const bool failed = Decode(&cinfo, &errors, job);
    // Destroyed after success and failure alike, which releases the library's memory.
    jpeg_destroy_decompress(&cinfo);
    // The row pointers point into the surface, so none are kept after decoding; the vector's
    // capacity stays.
    rows_.clear();
    return failed;
}

}  // namespace quenlow
