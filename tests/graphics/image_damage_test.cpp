// Randomly damaged images never crash a loader, never leave a surface
// locked, and never make a surface beyond the size the header allows.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include <jpeglib.h>

#include "graphics/jpg.h"
#include "graphics/png.h"
#include "graphics/psd_loader.h"
#include "image_test_support.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

// Encodes a 19 x 11 ARGB surface as a PNG carrying one text entry, so damage can land in the text
// chunk as well as in the pixel data.
std::string Png() {
    auto surface = std::make_shared<CSurface>();
    surface->Create(19, 11, ISurface::PIXEL_BITS_ARGB, 0);
    // Each row holds 19 * 4 = 76 bytes; x * y + x / 3 is cut to a byte, so at x = 50, y = 10 the
    // value 516 is stored as 4.
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 19 * 4; ++x) surface->GetRow(y)[x] = static_cast<std::uint8_t>(x * y + x / 3);
    CPng png;
    CPng::CBuffer out(256);
    png.SaveWithText(surface, out, 6, {{"Title", "damage"}});
    return std::string(reinterpret_cast<const char*>(out.data.get()), out.size);
}

// Encodes a 21 x 13 RGB image into memory, baseline or, when progressive is set, with libjpeg's
// simple progression script.
std::string Jpeg(bool progressive) {
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &bytes, &size);
    cinfo.image_width = 21;
    cinfo.image_height = 13;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    if (progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::uint8_t row[21 * 3];
    while (cinfo.next_scanline < cinfo.image_height) {
        for (int i = 0; i < 21 * 3; ++i) row[i] = static_cast<std::uint8_t>(i * 5 + cinfo.next_scanline * 9);
        JSAMPROW pointer = row;
        jpeg_write_scanlines(&cinfo, &pointer, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string out(reinterpret_cast<const char*>(bytes), size);
    // jpeg_mem_dest allocated this buffer; it outlives jpeg_destroy_compress and is released with
    // free once copied.
    std::free(bytes);
    return out;
}

// A 4-channel PackBits document with one layer.
std::string Psd() {
    std::string s = "8BPS";
    // u16 and u32 append big-endian values; the layer block goes into its own string through iu16
    // and iu32 so its length is known before it is appended.
    auto u16 = [&](int v) { s += {static_cast<char>(v >> 8), static_cast<char>(v)}; };
    auto u32 = [&](std::uint32_t v) { u16(static_cast<int>(v >> 16)); u16(static_cast<int>(v & 0xFFFF)); };
    u16(1);
    s += std::string(6, '\0');
    // After the six reserved bytes come 4 channels, 3 rows, 5 columns and 8 bits per sample, and
    // after the next field two zero section lengths.
    u16(4), u32(3), u32(5), u16(8), u16(3), u32(0), u32(0);
    // One 2 x 2 layer, raw channels 0, 1, 2, -1.
    std::string info;
    auto iu16 = [&](int v) { info += {static_cast<char>(v >> 8), static_cast<char>(v)}; };
    auto iu32 = [&](std::uint32_t v) { iu16(static_cast<int>(v >> 16)); iu16(static_cast<int>(v & 0xFFFF)); };
    // One layer whose rectangle runs from 0,0 to 2,2 with 4 channel records; each record's length
    // 6 is a 2-byte compression field plus 2 x 2 raw bytes, matching the channel data appended
    // after the name.
    iu16(1), iu32(0), iu32(0), iu32(2), iu32(2), iu16(4);
    for (int id : {0, 1, 2, 0xFFFF}) iu16(id), iu32(6);
    info += "8BIMnorm";
    info += {'\x80', 0, 0, 0};
    // Extra-data length 12 is a 4-byte zero mask length, a 4-byte zero blending-range length and
    // the 4-byte name, a length byte 3 and three letters.
    iu32(12), iu32(0), iu32(0);
    info += std::string("\3abc", 4);
    for (int c = 0; c < 4; ++c) info += std::string("\0\0\x10\x20\x30\x40", 6);
    // The outer length is info.size() + 8 because that section also holds the 4-byte layer-info
    // length written here and the 4-byte global mask length written after info.
    u32(static_cast<std::uint32_t>(info.size() + 8)), u32(static_cast<std::uint32_t>(info.size()));
    s += info;
    u32(0);
    u16(1);
    // Merged image data: 4 channels x 3 rows = 12 row byte counts, each 3, matching the 3-byte run
    // then written for every row.
    for (int i = 0; i < 4 * 3; ++i) u16(3);
    for (int i = 0; i < 4 * 3; ++i) s += std::string("\xFC\x55\x80", 3);
    return s;
}

}  // namespace

TEST(ImageDamage, LoadersSurviveRandomDamage) {
    TempDir dir;
    auto renderer = std::make_shared<SurfaceOnlyRenderer>();
    auto png = std::make_shared<CPng>();
    auto jpg = std::make_shared<CJpg>();
    auto psd = std::make_shared<CPsdLoader>();
    // Both a baseline and a progressive JPEG are damaged, since the two lay out their scans
    // differently.
    const std::string originals[] = {Png(), Jpeg(false), Jpeg(true), Psd()};
    // A fixed seed gives the same damage on every run, so any failure can be repeated.
    std::mt19937 random(2024);
    // Collects the loaders' error messages for the whole test without checking them, since damaged
    // input is expected to log.
    LogCapture quiet;
    for (const std::string& original : originals) {
        {
            auto surface = std::make_shared<CSurface>();
            auto file = std::make_shared<CFile>();
            WriteFile(dir / "whole", original);
            ASSERT_FALSE(file->Open((dir / "whole").c_str()));
            // Load returns false on success, so this holds when at least one loader decodes the
            // undamaged file; evaluation stops at the first that does.
            ASSERT_TRUE(!png->Load(surface, file) || !jpg->Load(surface, file) || !psd->Load(surface, file));
        }
        for (int round = 0; round < 150; ++round) {
            std::string bytes = original;
            // Rounds cycle through a cut to a shorter random length, possibly empty, then 1 to 6
            // overwritten bytes, then overwrites plus dropping up to a quarter; for 400 bytes the
            // last cuts random() % 101, at most 100.
            const int kind = round % 3;
            if (kind == 0) {
                bytes.resize(random() % bytes.size());
            } else {
                const int flips = 1 + static_cast<int>(random() % 6);
                for (int i = 0; i < flips; ++i) bytes[random() % bytes.size()] = static_cast<char>(random());
                if (kind == 2) bytes.resize(bytes.size() - random() % (bytes.size() / 4 + 1));
            }
            WriteFile(dir / "damaged", bytes);
            auto file = std::make_shared<CFile>();
            ASSERT_FALSE(file->Open((dir / "damaged").c_str()));
            for (IImageLoader* loader : {static_cast<IImageLoader*>(png.get()), static_cast<IImageLoader*>(jpg.get()),
                                         static_cast<IImageLoader*>(psd.get())}) {
                auto surface = std::make_shared<RecordingSurface>();
                // The result is ignored: a damaged file may or may not decode, and only lock
                // balance and surface size are checked.
                loader->Load(surface, file);
                EXPECT_EQ(surface->locks, 0);
                // Caps the byte size at kMaxSide x kMaxSide pixels of 4 bytes, whatever size a
                // damaged header claims.
                EXPECT_LE(surface->GetByteSize(), std::int64_t(CSurface::kMaxSide) * CSurface::kMaxSide * 4);
            }
            std::vector<CPsdLoader::CLayerImage> layers;
            int width = 0, height = 0;
            // Every damaged file, whatever its format, also goes through the layer reader, which
            // need only return without crashing.
            psd->LoadLayerImages(layers, width, height, file, renderer);
        }
    }
}
