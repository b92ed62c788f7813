// Image decoding: the loaders against the libraries' own plain decode loops
// on the same 1920 x 1080 files, in the same run.
#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "foundation/file.h"
#include "graphics/jpg.h"
#include "graphics/png.h"
#include "support/test_util.h"

using namespace quenlow;

namespace {

// Every file is 1920 x 1080. The decode loops size their buffers and row tables from these
// constants, not from the file headers.
constexpr int kWidth = 1920, kHeight = 1080;

// A photograph-like picture: smooth shapes with a little grain.
std::vector<std::uint8_t> Picture() {
    // Packed RGB at three bytes per pixel. The fixed seed 7 makes the picture, and so both files,
    // the same in every run.
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kWidth) * kHeight * 3);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> grain(-6, 6);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * kWidth + x) * 3];
            // Each channel is 128 plus a smooth wave with amplitude 90 to 110, plus grain of
            // -6..6, clamped to 0..255. For example, at x = y = 0 the first channel is 128 + 100 *
            // sin 0 * cos 0 = 128 before grain.
            const double u = x / 173.0, v = y / 131.0;
            const int base[3] = {static_cast<int>(128 + 100 * std::sin(u) * std::cos(v)),
                                 static_cast<int>(128 + 90 * std::sin(u * 0.7 + v * 1.3)),
                                 static_cast<int>(128 + 110 * std::cos(u * 1.9 - v * 0.4))};
            for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::clamp(base[c] + grain(random), 0, 255));
        }
    return rgb;
}

// Writes both files once into a temporary directory, using libpng and libjpeg directly. It keeps
// the paths for the loaders that open files and the bytes for the library loops that decode from
// memory.
struct Files {
    test::TempDir dir;
    std::string png, jpg;
    std::string pngPath, jpgPath;

    Files() {
        const std::vector<std::uint8_t> rgb = Picture();
        {  // PNG with libpng's default (adaptive) filters, as image editors write
            png_structp write = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
            png_infop info = png_create_info_struct(write);
            std::FILE* out = std::fopen((dir / "bench.png").c_str(), "wb");
            png_init_io(write, out);
            // Eight bits per channel, RGB, not interlaced, so each row is 1920 * 3 = 5,760 bytes,
            // the same stride as the packed buffer.
            png_set_IHDR(write, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                         PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
            png_write_info(write, info);
            // Row y starts at y * 5,760 bytes into the packed buffer, and rows are written one at
            // a time from top to bottom.
            for (int y = 0; y < kHeight; ++y)
                png_write_row(write, const_cast<png_bytep>(&rgb[static_cast<std::size_t>(y) * kWidth * 3]));
            png_write_end(write, info);
            png_destroy_write_struct(&write, &info);
            std::fclose(out);
        }
        {  // JPEG, quality 90, 4:2:0
            jpeg_compress_struct cinfo;
            jpeg_error_mgr errors;
            cinfo.err = jpeg_std_error(&errors);
            jpeg_create_compress(&cinfo);
            std::FILE* out = std::fopen((dir / "bench.jpg").c_str(), "wb");
            jpeg_stdio_dest(&cinfo, out);
            cinfo.image_width = kWidth;
            cinfo.image_height = kHeight;
            cinfo.input_components = 3;
            cinfo.in_color_space = JCS_RGB;
            // jpeg_set_defaults has to come after in_color_space is set, because the defaults
            // depend on it. The quality call then replaces the default quantization tables, and
            // TRUE keeps them within baseline limits.
            jpeg_set_defaults(&cinfo);
            jpeg_set_quality(&cinfo, 90, TRUE);
            jpeg_start_compress(&cinfo, TRUE);
            // Each write call advances next_scanline by one, so libjpeg receives every row of the
            // buffer in order.
            while (cinfo.next_scanline < cinfo.image_height) {
                JSAMPROW row = const_cast<JSAMPROW>(&rgb[static_cast<std::size_t>(cinfo.next_scanline) * kWidth * 3]);
                jpeg_write_scanlines(&cinfo, &row, 1);
            }
            jpeg_finish_compress(&cinfo);
            jpeg_destroy_compress(&cinfo);
            std::fclose(out);
        }
        // The bytes are read back from disk after both files are closed, so the copies in memory
        // are exactly what the loaders open.
        pngPath = dir / "bench.png";
        jpgPath = dir / "bench.jpg";
        png = test::ReadFile(pngPath);
        jpg = test::ReadFile(jpgPath);
    }
};

// The first call writes both files, and every later call returns the same object. The writing cost
// is paid once per process, by whichever call comes first.
Files& TheFiles() {
    static Files files;
    return files;
}

// Read cursor for libpng's custom read callback. bytes is borrowed, not owned, and at is the
// offset of the next unread byte.
struct MemoryReader {
    const std::string* bytes;
    std::size_t at;
};

// Hands libpng the next length bytes and moves the cursor on. If fewer bytes remain, png_error
// longjmps to the caller's setjmp before any copy. The subtraction cannot wrap, because at only
// grows when length fits.
void ReadMemory(png_structp png, png_bytep data, png_size_t length) {
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (length > reader->bytes->size() - reader->at) png_error(png, "end of data");
    std::memcpy(data, reader->bytes->data() + reader->at, length);
    reader->at += length;
}

// libpng's plain decode from memory into one block, with the transforms the
// loader asks for (filler after the pixel, BGR) unless plain RGB is wanted.
// With freshBlock the block is allocated anew for every image, as a surface
// is.
void LibpngDecode(benchmark::State& state, bool sameOutput, bool freshBlock = false) {
    const std::string& bytes = TheFiles().png;
    // Four bytes per pixel holds the filled BGR output. The plain RGB run writes only the first
    // 5,760 * 1080 bytes of it.
    const std::size_t blockSize = static_cast<std::size_t>(kWidth) * kHeight * 4;
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[blockSize]);
    // Zeroing touches every page of the reused block before timing starts. Blocks made with
    // freshBlock are not zeroed, so their first touch falls inside the decode.
    std::memset(block.get(), 0, blockSize);
    std::vector<png_bytep> rows(kHeight);
    for (auto _ : state) {
        if (freshBlock) block.reset(new std::uint8_t[blockSize]);
        std::uint8_t* pixels = block.get();
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        MemoryReader reader{&bytes, 0};
        // libpng reports errors by longjmp back to this point. The run is marked failed, both
        // structs are destroyed, and the loop is left.
        if (setjmp(png_jmpbuf(png))) {
            state.SkipWithError("libpng failed");
            png_destroy_read_struct(&png, &info, nullptr);
            break;
        }
        png_set_read_fn(png, &reader, ReadMemory);
        png_read_info(png, info);
        // The filler 0xFF goes after each pixel and BGR reverses the channel order, giving B, G,
        // R, 0xFF in four bytes. Without these transforms the rows stay three-byte RGB.
        if (sameOutput) {
            png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
            png_set_bgr(png);
        }
        // This call has to follow the transforms so that png_get_rowbytes reports the transformed
        // width: 1920 * 4 = 7,680 with them, 5,760 without.
        png_read_update_info(png, info);
        const std::size_t pitch = png_get_rowbytes(png, info);
        // The row pointers are rebuilt in every iteration because with freshBlock the block's
        // address changes.
        for (int y = 0; y < kHeight; ++y) rows[y] = pixels + y * pitch;
        png_read_image(png, rows.data());
        png_read_end(png, info);
        png_destroy_read_struct(&png, &info, nullptr);
        benchmark::DoNotOptimize(pixels);
    }
}

void BM_LibpngPlainRgb(benchmark::State& state) { LibpngDecode(state, false); }
void BM_LibpngSameOutput(benchmark::State& state) { LibpngDecode(state, true); }
void BM_LibpngSameOutputFreshBlock(benchmark::State& state) { LibpngDecode(state, true, true); }

// Each iteration opens a new file and makes a new surface. A nonzero return from Load counts as
// failure.
void BM_CPngLoad(benchmark::State& state) {
    CPng loader;
    for (auto _ : state) {
        auto file = std::make_shared<CFile>();
        file->Open(TheFiles().pngPath.c_str());
        auto surface = std::make_shared<CSurface>();
        if (loader.Load(surface, file)) state.SkipWithError("CPng failed");
        benchmark::DoNotOptimize(surface->GetRow(0));
    }
}

// libjpeg's plain decode from memory with the loader's settings into one
// block (allocated anew for every image with freshBlock).
void LibjpegDecode(benchmark::State& state, bool freshBlock) {
    const std::string& bytes = TheFiles().jpg;
    const std::size_t blockSize = static_cast<std::size_t>(kWidth) * kHeight * 4;
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[blockSize]);
    std::memset(block.get(), 0, blockSize);
    std::vector<JSAMPROW> rows(kHeight);
    for (auto _ : state) {
        if (freshBlock) block.reset(new std::uint8_t[blockSize]);
        // The rows use a fixed stride of 7,680 bytes for four-byte BGRA pixels. They are set
        // before decoding because freshBlock may have moved the block.
        for (int y = 0; y < kHeight; ++y) rows[y] = block.get() + static_cast<std::size_t>(y) * kWidth * 4;
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr errors;
        cinfo.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&cinfo);
        // Decodes from the copy in memory, so no file reading is timed.
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        jpeg_read_header(&cinfo, TRUE);
        // These output settings must sit between jpeg_read_header and jpeg_start_decompress: the
        // fast integer DCT, plain chroma upsampling, and four-byte BGRA pixels written straight
        // into the rows.
        cinfo.dct_method = JDCT_IFAST;
        cinfo.do_fancy_upsampling = FALSE;
        cinfo.out_color_space = JCS_EXT_BGRA;
        jpeg_start_decompress(&cinfo);
        // jpeg_read_scanlines may return fewer rows than asked for. The loop therefore offsets the
        // row table by output_scanline and asks for the rest until all 1,080 rows are read.
        while (cinfo.output_scanline < cinfo.output_height)
            jpeg_read_scanlines(&cinfo, rows.data() + cinfo.output_scanline, cinfo.output_height - cinfo.output_scanline);
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(block.get());
    }
}

void BM_LibjpegSameOutput(benchmark::State& state) { LibjpegDecode(state, false); }
void BM_LibjpegSameOutputFreshBlock(benchmark::State& state) { LibjpegDecode(state, true); }

void BM_CJpgLoad(benchmark::State& state) {
    CJpg loader;
    for (auto _ : state) {
        auto file = std::make_shared<CFile>();
        file->Open(TheFiles().jpgPath.c_str());
        auto surface = std::make_shared<CSurface>();
        if (loader.Load(surface, file)) state.SkipWithError("CJpg failed");
        benchmark::DoNotOptimize(surface->GetRow(0));
    }
}

// One decode of each kind, for the interleaved comparison below.
void LibpngOnce(std::uint8_t* pixels, std::vector<png_bytep>& rows) {
    const std::string& bytes = TheFiles().png;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    MemoryReader reader{&bytes, 0};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return;
    }
    png_set_read_fn(png, &reader, ReadMemory);
    png_read_info(png, info);
    // Uses the same transforms, in the same order, as LibpngDecode with sameOutput.
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(png);
    png_read_update_info(png, info);
    const std::size_t pitch = png_get_rowbytes(png, info);
    for (int y = 0; y < kHeight; ++y) rows[y] = pixels + y * pitch;
    png_read_image(png, rows.data());
    png_read_end(png, info);
    png_destroy_read_struct(&png, &info, nullptr);
}

void LibjpegOnce(std::uint8_t* pixels, std::vector<JSAMPROW>& rows) {
    const std::string& bytes = TheFiles().jpg;
    // The rows are re-pointed on every call, so the caller's table only needs 1,080 entries.
    for (int y = 0; y < kHeight; ++y) rows[y] = pixels + static_cast<std::size_t>(y) * kWidth * 4;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.dct_method = JDCT_IFAST;
    cinfo.do_fancy_upsampling = FALSE;
    cinfo.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height)
        jpeg_read_scanlines(&cinfo, rows.data() + cinfo.output_scanline, cinfo.output_height - cinfo.output_scanline);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
}

// The library's decode and the loader's, one after the other in every
// iteration, so that both see the same load on the machine. The counters
// give the fastest run of each and the loader's overhead over the library
// in percent (the fastest runs are the least disturbed).
template <class Library, class Loader>
void Interleaved(benchmark::State& state, Library library, Loader loader) {
    using Clock = std::chrono::steady_clock;
    // 1e9 ms is longer than any real run, so the first measurement on each side replaces it.
    double bestLibrary = 1e9, bestLoader = 1e9;
    bool loaderFirst = false;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            // runLoader is true on turn 0 when loaderFirst is set, and on turn 1 when it is not.
            // For example, with loaderFirst false the library runs first and then the loader.
            // Flipping loaderFirst after each iteration alternates which side goes first.
            const bool runLoader = (turn == 0) == loaderFirst;
            const auto start = Clock::now();
            if (runLoader)
                loader();
            else
                library();
            // Each side is timed on its own clock, and only its minimum is kept.
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            double& best = runLoader ? bestLoader : bestLibrary;
            best = std::min(best, ms);
        }
        loaderFirst = !loaderFirst;
    }
    state.counters["library_ms"] = bestLibrary;
    state.counters["loader_ms"] = bestLoader;
    // For example, 22 ms for the loader against 20 ms for the library gives (22 / 20 - 1) * 100 =
    // 10 percent.
    state.counters["overhead_pct"] = (bestLoader / bestLibrary - 1) * 100;
}

void BM_PngLoaderOverLibpng(benchmark::State& state) {
    // The value-initialized block is zeroed once and reused by every library run, while the loader
    // makes a new surface each time.
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[static_cast<std::size_t>(kWidth) * kHeight * 4]());
    std::vector<png_bytep> rows(kHeight);
    CPng png;
    Interleaved(
        state, [&] { LibpngOnce(block.get(), rows); },
        [&] {
            auto file = std::make_shared<CFile>();
            file->Open(TheFiles().pngPath.c_str());
            auto surface = std::make_shared<CSurface>();
            if (png.Load(surface, file)) state.SkipWithError("CPng failed");
        });
}

void BM_JpegLoaderOverLibjpeg(benchmark::State& state) {
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[static_cast<std::size_t>(kWidth) * kHeight * 4]());
    std::vector<JSAMPROW> rows(kHeight);
    CJpg jpg;
    Interleaved(
        state, [&] { LibjpegOnce(block.get(), rows); },
        [&] {
            auto file = std::make_shared<CFile>();
            file->Open(TheFiles().jpgPath.c_str());
            auto surface = std::make_shared<CSurface>();
            if (jpg.Load(surface, file)) state.SkipWithError("CJpg failed");
        });
}

// The decode proper, from memory, without reading the file.
void BM_CJpgLoadWithAlpha(benchmark::State& state) {
    CJpg loader;
    const std::string& bytes = TheFiles().jpg;
    for (auto _ : state) {
        auto surface = std::make_shared<CSurface>();
        // Passes the pointer and length of the JPEG bytes directly. A nonzero return counts as
        // failure.
        if (loader.LoadWithAlpha(surface, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                 static_cast<std::uint32_t>(bytes.size()), nullptr, 0))
            state.SkipWithError("CJpg failed");
        benchmark::DoNotOptimize(surface->GetRow(0));
    }
}

}  // namespace

BENCHMARK(BM_LibpngPlainRgb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibpngSameOutput)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibpngSameOutputFreshBlock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CPngLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibjpegSameOutput)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibjpegSameOutputFreshBlock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CJpgLoadWithAlpha)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CJpgLoad)->Unit(benchmark::kMillisecond);
// Fixed iteration counts give each minimum a known number of samples: 60 pairs for PNG and 200 for
// JPEG.
BENCHMARK(BM_PngLoaderOverLibpng)->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK(BM_JpegLoaderOverLibjpeg)->Unit(benchmark::kMillisecond)->Iterations(200);
