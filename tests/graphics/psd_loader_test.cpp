#include "graphics/psd_loader.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/pack_file.h"
#include "image_test_support.h"
#include "support/pack_writer.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

// Builds Photoshop documents byte by byte for the cases no tool writes.
struct PsdBytes {
    std::string bytes;
    PsdBytes& U8(int v) {
        bytes.push_back(static_cast<char>(v));
        return *this;
    }
    PsdBytes& U16(int v) { return U8(v >> 8).U8(v); }
    PsdBytes& U32(std::int64_t v) { return U16(static_cast<int>(v >> 16)).U16(static_cast<int>(v)); }
    PsdBytes& Raw(const std::string& s) {
        bytes += s;
        return *this;
    }
    // Signature, version and reserved bytes, channels, height, width, depth,
    // mode, and empty colour-mode data and image resources.
    PsdBytes& Header(int channels, int height, int width, int depth = 8, int mode = 3) {
        return Raw("8BPS").U16(1).Raw(std::string(6, '\0')).U16(channels).U32(height).U32(width).U16(depth).U16(mode).U32(0).U32(0);
    }
};

// The merged image of a document without layers.
std::string MergedRaw(int channels, int height, int width, const std::string& planes) {
    PsdBytes psd;
    psd.Header(channels, height, width).U32(0).U16(0).Raw(planes);
    return psd.bytes;
}

class PsdTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("MAGICK_THREAD_LIMIT", "1", 1);
        dir_ = new TempDir();
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    std::shared_ptr<CFile> OpenBytes(const std::string& bytes, const std::string& name = "doc.psd") {
        WriteFile(*dir_ / name, bytes);
        auto file = std::make_shared<CFile>();
        EXPECT_FALSE(file->Open((*dir_ / name).c_str()));
        return file;
    }
    std::shared_ptr<CFile> Open(const std::string& path) {
        auto file = std::make_shared<CFile>();
        EXPECT_FALSE(file->Open(path.c_str())) << path;
        return file;
    }
    // ImageMagick's reading of a PSD image as 8-bit RGBA. ImageMagick writes
    // colours unmatted and, by default, unblends them from white when it
    // reads; the raw stored samples are taken instead and the loader's own
    // unmatte rule is applied by the caller.
    static std::string StoredRgba(const std::string& image) {
        return Shell("convert -define psd:alpha-unblend=off " + ShellQuote(image) + " -depth 8 rgba:-");
    }
    // The surface against RGBA samples; partly transparent colours are
    // expected as the white matte taken back.
    static void ExpectPixels(ISurface& surface, const std::string& rgba, bool alpha) {
        ASSERT_EQ(rgba.size(), static_cast<std::size_t>(surface.GetWidth()) * surface.GetHeight() * 4);
        int mismatches = 0;
        for (int y = 0; y < surface.GetHeight(); ++y) {
            for (int x = 0; x < surface.GetWidth(); ++x) {
                const auto* s = reinterpret_cast<const std::uint8_t*>(rgba.data()) + (y * surface.GetWidth() + x) * 4;
                const int a = alpha ? s[3] : 255;
                auto expected = [&](int c) {
                    if (a == 0 || a == 255) return c;
                    return std::clamp(255 + ((c - 255) * 256) / a, 0, 255);
                };
                const std::uint8_t* p = surface.GetRow(y) + x * 4;
                const bool same = p[0] == expected(s[2]) && p[1] == expected(s[1]) && p[2] == expected(s[0]) && p[3] == a;
                if (!same && ++mismatches <= 3) ADD_FAILURE() << "pixel " << x << "," << y;
            }
        }
        EXPECT_EQ(mismatches, 0);
    }

    static TempDir* dir_;
    CPsdLoader loader_;
};
TempDir* PsdTest::dir_ = nullptr;

}  // namespace

// The merged image of documents that ImageMagick writes, raw and PackBits,
// with and without alpha, against ImageMagick's reading of x.psd[0].
TEST_F(PsdTest, MergedImageMatchesImageMagick) {
    QUENLOW_REQUIRE_PROGRAM("convert");
    const std::string rgb = ShellQuote(*dir_ / "rgb.png");
    const std::string rgba = ShellQuote(*dir_ / "rgba.png");
    Shell("convert -size 37x23 xc: -seed 3 +noise Random -depth 8 " + rgb);
    Shell("convert " + rgb + " \\( -size 23x37 gradient: -rotate 90 \\) -compose CopyOpacity -composite " + rgba);
    struct Case {
        const char* name;
        std::string command;
        ISurface::PIXEL_BITS bits;
    } cases[] = {
        {"raw.psd", rgb + " -compress None", ISurface::PIXEL_BITS_RGB},
        {"rle.psd", rgb + " -compress RLE", ISurface::PIXEL_BITS_RGB},
        {"alpha-raw.psd", rgba + " -depth 8 -compress None", ISurface::PIXEL_BITS_ARGB},
        {"alpha-rle.psd", rgba + " -depth 8 -compress RLE", ISurface::PIXEL_BITS_ARGB},
        {"opaque-alpha.psd", rgb + " -alpha on -depth 8 -compress RLE", ISurface::PIXEL_BITS_ARGB},
        {"transparent.psd", "-size 9x5 'xc:rgba(200,10,30,0)' -depth 8 -type TrueColorAlpha -compress RLE", ISurface::PIXEL_BITS_ARGB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = *dir_ / c.name;
        Shell("convert " + c.command + " " + ShellQuote(path));
        ASSERT_EQ(ReadFile(path).substr(12, 2), std::string("\0", 1) + (c.bits == ISurface::PIXEL_BITS_RGB ? "\3" : "\4"));
        auto surface = std::make_shared<CSurface>();
        ASSERT_FALSE(loader_.Load(surface, Open(path)));
        EXPECT_EQ(surface->GetPixelBits(), c.bits);
        std::string stored = StoredRgba(path + "[0]");
        if (std::string(c.name) == "transparent.psd") {
            // Every alpha is 0: the alpha channel counts as absent.
            for (std::size_t i = 3; i < stored.size(); i += 4) stored[i] = '\xFF';
        }
        ExpectPixels(*surface, stored, c.bits == ISurface::PIXEL_BITS_ARGB);
    }
}

// Each layer record of an ImageMagick document: name, position, opacity and
// pixels against ImageMagick's x.psd[N].
TEST_F(PsdTest, LayerRecordsMatchImageMagick) {
    QUENLOW_REQUIRE_PROGRAM("convert");
    const std::string bg = ShellQuote(*dir_ / "bg.png"), l1 = ShellQuote(*dir_ / "l1.png"), l2 = ShellQuote(*dir_ / "l2.png");
    Shell("convert -size 40x30 xc:#C08040 " + bg);
    Shell("convert -size 10x8 gradient:red-yellow -alpha set -channel A -evaluate set 50% +channel " + l1);
    Shell("convert -size 12x6 xc:blue -alpha set " + l2);
    auto renderer = std::make_shared<SurfaceOnlyRenderer>();
    for (const char* compression : {"RLE", "None"}) {
        SCOPED_TRACE(compression);
        const std::string path = *dir_ / (std::string("layers-") + compression + ".psd");
        Shell("convert " + bg + " " + l1 + " -page +5+7 " + l2 + " -depth 8 -type TrueColorAlpha -compress " + compression +
              " " + ShellQuote(path));
        std::vector<CPsdLoader::CLayerImage> layers;
        int width = 0, height = 0;
        ASSERT_FALSE(loader_.LoadLayerImages(layers, width, height, Open(path), renderer));
        EXPECT_EQ(width, 40);
        EXPECT_EQ(height, 30);
        ASSERT_EQ(layers.size(), 2u);
        const struct {
            int left, top, width, height;
        } places[] = {{0, 0, 10, 8}, {5, 7, 12, 6}};
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(layers[i].left, places[i].left);
            EXPECT_EQ(layers[i].top, places[i].top);
            EXPECT_EQ(layers[i].blendMode, 0);
            EXPECT_EQ(layers[i].opacity, 255);
            EXPECT_FALSE(layers[i].name.empty());
            ASSERT_EQ(layers[i].surface->GetWidth(), places[i].width);
            ASSERT_EQ(layers[i].surface->GetHeight(), places[i].height);
            EXPECT_EQ(layers[i].surface->GetPixelBits(), ISurface::PIXEL_BITS_ARGB);
            ExpectPixels(*layers[i].surface, StoredRgba(path + "[" + std::to_string(i + 1) + "]"), true);
        }
    }
    // ImageMagick compresses the layers of a document made from PNGs with
    // zip, which the loader does not read.
    const std::string zipped = *dir_ / "zipped.psd";
    Shell("convert " + bg + " " + l1 + " -depth 8 -type TrueColorAlpha " + ShellQuote(zipped));
    std::vector<CPsdLoader::CLayerImage> layers(3);
    int width = 0, height = 0;
    LogCapture log;
    EXPECT_TRUE(loader_.LoadLayerImages(layers, width, height, Open(zipped), renderer));
    EXPECT_TRUE(layers.empty());
    EXPECT_FALSE(log.errors.empty());
}

TEST_F(PsdTest, PackEntriesAndLooseFilesDecodeAlike) {
    const std::string planes = std::string(6, '\x10') + std::string(6, '\x20') + std::string(6, '\x30');
    const std::string doc = MergedRaw(3, 2, 3, planes);
    ScopedCurrentDir cwd(dir_->Path());
    WriteFile(*dir_ / "root.pfs", BuildPack({{"cg\\doc.psd", doc}}));
    ClearPackLookupCaches();
    auto file = CQuenlowPackFileFactory().Create();
    ASSERT_FALSE(file->Open("cg\\doc.psd"));
    auto surface = std::make_shared<CSurface>();
    ASSERT_FALSE(loader_.Load(surface, file));
    EXPECT_EQ(surface->GetPixel({2, 1}), 0xFF102030u);
    ClearPackLookupCaches();
}

// The unmatte rule on chosen values: colour 255 stays, 128 at alpha 128
// becomes 1, alpha 0 and 255 leave the colour alone.
TEST_F(PsdTest, UnmatteValues) {
    // Four pixels in one row: (r, g, b, a).
    const std::string planes = std::string("\xFF\x80\x40\x40", 4) + std::string("\x80\x80\x40\x40", 4) +
                               std::string("\x00\x80\xFF\x40", 4) + std::string("\x80\x80\x00\xFF", 4);
    auto surface = std::make_shared<CSurface>();
    ASSERT_FALSE(loader_.Load(surface, OpenBytes(MergedRaw(4, 1, 4, planes))));
    EXPECT_EQ(surface->GetPixel({0, 0}), 0x80FF0100u);  // 255 stays, 128 -> 1, 0 -> 0 (clamped)
    EXPECT_EQ(surface->GetPixel({1, 0}), 0x80010101u);
    EXPECT_EQ(surface->GetPixel({2, 0}), 0x004040FFu);  // alpha 0: unchanged
    EXPECT_EQ(surface->GetPixel({3, 0}), 0xFF404040u);  // alpha 255: unchanged
}

// PackBits as this loader reads it: a header h >= 128 repeats the next byte
// 257 - h times (128 included), bytes beyond the row are dropped, a packet
// cut short by the row's byte count ends the row, a row with count 0 is left
// alone.
TEST_F(PsdTest, PackBitsRows) {
    const int width = 5;
    // One channel plane per colour; each has rows 0..2.
    const std::string rows[3][3] = {
        {std::string("\xFC\x11", 2), std::string("\x04\x01\x02\x03\x04\x05", 6), std::string("\x80\x22", 2)},
        {std::string("\x01\x31\x32\xFD\x33\x80", 6), "", std::string("\x06\x41\x42", 3)},
        {std::string("\xFE\x51\xFE\x52\xFE\x53", 6), std::string("\x00\x61\x00\x62\x02\x63\x64\x65", 8), std::string("\x84", 1)},
    };
    PsdBytes psd;
    psd.Header(3, 3, width).U32(0).U16(1);
    for (auto& plane : rows)
        for (auto& row : plane) psd.U16(static_cast<int>(row.size()));
    for (auto& plane : rows)
        for (auto& row : plane) psd.Raw(row);
    auto surface = std::make_shared<CSurface>();
    ASSERT_FALSE(loader_.Load(surface, OpenBytes(psd.bytes)));
    ASSERT_EQ(surface->GetPixelBits(), ISurface::PIXEL_BITS_RGB);
    // Bytes that no packet reaches (the row ended first, or has no packed
    // bytes) read as 0.
    const int red[3][5] = {{0x11, 0x11, 0x11, 0x11, 0x11}, {1, 2, 3, 4, 5}, {0x22, 0x22, 0x22, 0x22, 0x22}};
    const int green[3][5] = {{0x31, 0x32, 0x33, 0x33, 0x33}, {0, 0, 0, 0, 0}, {0x41, 0x42, 0, 0, 0}};
    const int blue[3][5] = {{0x51, 0x51, 0x51, 0x52, 0x52}, {0x61, 0x62, 0x63, 0x64, 0x65}, {0, 0, 0, 0, 0}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < width; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            const std::uint8_t* p = surface->GetRow(y) + x * 4;
            EXPECT_EQ(p[2], red[y][x]);
            EXPECT_EQ(p[1], green[y][x]);
            EXPECT_EQ(p[0], blue[y][x]);
            EXPECT_EQ(p[3], 255);
        }
}

namespace {

struct Layer {
    int top, left, bottom, right;
    std::vector<std::pair<int, std::string>> channels;  // id, data with its compression field
    std::string key = "norm";
    int opacity = 255;
    std::string name;
    std::string extra;  // additional layer information blocks
};

// Raw channel data: compression 0 and the bytes.
std::string RawChannel(const std::string& bytes) { return std::string("\0\0", 2) + bytes; }

std::string LayeredDocument(const std::vector<Layer>& layers, int width = 8, int height = 6) {
    PsdBytes info;
    info.U16(static_cast<int>(layers.size()));
    for (const Layer& layer : layers) {
        info.U32(layer.top).U32(layer.left).U32(layer.bottom).U32(layer.right).U16(static_cast<int>(layer.channels.size()));
        for (const auto& [id, data] : layer.channels) info.U16(id & 0xFFFF).U32(static_cast<std::int64_t>(data.size()));
        PsdBytes extra;
        extra.U32(0).U32(0).U8(static_cast<int>(layer.name.size())).Raw(layer.name);
        while ((1 + layer.name.size() + (extra.bytes.size() - 9 - layer.name.size())) % 4) extra.U8(0);
        extra.Raw(layer.extra);
        info.Raw("8BIM").Raw(layer.key).U8(layer.opacity).U8(0).U8(0).U8(0).U32(static_cast<std::int64_t>(extra.bytes.size()));
        info.Raw(extra.bytes);
    }
    for (const Layer& layer : layers)
        for (const auto& [id, data] : layer.channels) info.Raw(data);
    PsdBytes psd;
    psd.Header(3, height, width);
    psd.U32(static_cast<std::int64_t>(info.bytes.size()) + 8).U32(static_cast<std::int64_t>(info.bytes.size())).Raw(info.bytes).U32(0);
    psd.U16(0).Raw(std::string(static_cast<std::size_t>(3 * width * height), '\x7F'));
    return psd.bytes;
}

}  // namespace

TEST_F(PsdTest, LayerRecordFields) {
    auto renderer = std::make_shared<SurfaceOnlyRenderer>();
    const std::string red(6, '\x11'), green(6, '\x22'), blue(6, '\x33'), alpha(6, '\xF0');
    std::string packedRed;  // three rows of two bytes, PackBits
    for (int i = 0; i < 3; ++i) packedRed += std::string("\xFF\x44", 2);
    const std::vector<Layer> layers = {
        // A 2 x 3 layer with alpha and a 3-character name (no padding).
        {1, 2, 4, 4, {{0, RawChannel(red)}, {1, RawChannel(green)}, {2, RawChannel(blue)}, {-1, RawChannel(alpha)}},
         "scrn", 200, "abc", "8BIMluni" + std::string("\0\0\0\4abcd", 8)},
        // Zero width: an empty surface; the data (compression fields only) is consumed.
        {0, 3, 5, 3, {{0, RawChannel("")}, {1, RawChannel("")}, {2, RawChannel("")}}, "mul ", 0, "four", ""},
        // PackBits red, an unknown channel id consumed without effect (no
        // alpha is written, so the all-zero alpha reads as opaque), an
        // unknown key.
        {-1, -2, 2, 0,
         {{0, std::string("\0\1\0\2\0\2\0\2", 8) + packedRed}, {1, RawChannel(green)}, {2, RawChannel(blue)},
          {7, RawChannel(std::string(6, '\x99'))}},
         "diss", 255, "", ""},
    };
    std::vector<CPsdLoader::CLayerImage> out;
    int width = 0, height = 0;
    ASSERT_FALSE(loader_.LoadLayerImages(out, width, height, OpenBytes(LayeredDocument(layers)), renderer));
    EXPECT_EQ(width, 8);
    EXPECT_EQ(height, 6);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].name, "abc");
    EXPECT_EQ(out[0].left, 2);
    EXPECT_EQ(out[0].top, 1);
    EXPECT_EQ(out[0].blendMode, 4);
    EXPECT_EQ(out[0].opacity, 200);
    ASSERT_EQ(out[0].surface->GetWidth(), 2);
    ASSERT_EQ(out[0].surface->GetHeight(), 3);
    // Alpha 240 takes colours back from the white matte: 255 + (c - 255) * 256 / 240.
    EXPECT_EQ(out[0].surface->GetPixel({1, 2}), 0xF0021426u);
    EXPECT_EQ(out[1].name, "four");
    EXPECT_EQ(out[1].blendMode, 2);
    EXPECT_EQ(out[1].opacity, 0);
    EXPECT_EQ(out[1].surface->GetWidth(), 0);
    EXPECT_EQ(out[2].name, "");
    EXPECT_EQ(out[2].left, -2);
    EXPECT_EQ(out[2].top, -1);
    EXPECT_EQ(out[2].blendMode, 0);
    EXPECT_EQ(out[2].surface->GetPixelBits(), ISurface::PIXEL_BITS_ARGB);
    EXPECT_EQ(out[2].surface->GetPixel({1, 2}), 0xFF442233u);
}

// A user mask, an unknown compression or records cut short empty the list
// and fail with a logged error.
TEST_F(PsdTest, RefusedLayerRecords) {
    auto renderer = std::make_shared<SurfaceOnlyRenderer>();
    const std::string plane(4, '\x10');
    const Layer plain{0, 0, 2, 2, {{0, RawChannel(plane)}, {1, RawChannel(plane)}, {2, RawChannel(plane)}}, "norm", 255, "a", ""};
    Layer masked = plain;
    masked.channels.push_back({-2, RawChannel(plane)});
    Layer zipped = plain;
    zipped.channels[1].second = std::string("\0\2", 2) + plane;
    const std::string whole = LayeredDocument({plain, plain});
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"user mask", LayeredDocument({plain, masked})},
        {"zip", LayeredDocument({zipped, plain})},
        {"records cut short", whole.substr(0, 60)},
        {"channel data cut short", LayeredDocument({plain}).substr(0, 26 + 8 + 8 + 2 + 70)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CPsdLoader::CLayerImage> out(2);
        int width = 0, height = 0;
        LogCapture log;
        EXPECT_TRUE(loader_.LoadLayerImages(out, width, height, OpenBytes(c.bytes), renderer));
        EXPECT_TRUE(out.empty());
        EXPECT_FALSE(log.errors.empty());
    }
}

// Documents of other kinds are refused with a logged error and the surface
// untouched; damaged ones likewise, before the surface is made.
TEST_F(PsdTest, RefusedDocuments) {
    const std::string planes3(3 * 4, '\x20');
    auto withCompression = [&](int compression) {
        PsdBytes psd;
        psd.Header(3, 2, 2).U32(0).U16(compression).Raw(planes3);
        return psd.bytes;
    };
    auto kind = [&](int channels, int depth, int mode) {
        PsdBytes psd;
        psd.Header(channels, 2, 2, depth, mode).U32(0).U16(0).Raw(std::string(64, '\x20'));
        return psd.bytes;
    };
    PsdBytes packed;  // counts promise more than is there
    packed.Header(3, 2, 2).U32(0).U16(1).U16(2).U16(2).U16(2).U16(2).U16(2).U16(200).Raw("\x01\x10\x20");
    struct Case {
        const char* name;
        std::string bytes;
        bool logged;
    } cases[] = {
        {"grey", kind(1, 8, 1), true},
        {"indexed", kind(1, 8, 2), true},
        {"CMYK", kind(4, 8, 4), true},
        {"16-bit", kind(3, 16, 3), true},
        {"five channels", kind(5, 8, 3), true},
        {"zip", withCompression(2), true},
        {"raw data cut short", MergedRaw(3, 2, 2, planes3.substr(0, 11)), true},
        {"counts cut short", packed.bytes.substr(0, 26 + 8 + 2 + 5), true},
        {"packed data cut short", packed.bytes, true},
        {"header cut short", kind(3, 8, 3).substr(0, 20), true},
        {"too large", MergedRaw(3, 2, 100000, ""), true},
        {"sections longer than the file", kind(3, 8, 3).substr(0, 26) + std::string("\x7F\0\0\0", 4), true},
        {"not a PSD", "8BPX" + std::string(40, '\0'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        auto surface = std::make_shared<RecordingSurface>();
        EXPECT_TRUE(loader_.Load(surface, OpenBytes(c.bytes)));
        EXPECT_EQ(!log.errors.empty(), c.logged);
        EXPECT_EQ(surface->creates, 0);
        EXPECT_EQ(surface->locks, 0);
    }
}

#include "graphics/gdi/gdi_renderer.h"

// The layer records as image layers of the software renderer.
TEST_F(PsdTest, LoadLayersMakesRendererLayers) {
    const std::string plane(4, '\x40');
    const std::vector<Layer> layers = {
        {3, 5, 5, 7, {{0, RawChannel(plane)}, {1, RawChannel(plane)}, {2, RawChannel(plane)}}, "mul ", 51, "bottom", ""},
        {0, 0, 1, 1, {{0, RawChannel("\1")}, {1, RawChannel("\2")}, {2, RawChannel("\3")}}, "scrn", 255, "top", ""},
    };
    auto renderer = std::make_shared<CGdiRenderer>();
    std::vector<std::pair<std::string, std::shared_ptr<ILayer>>> out;
    int width = 0, height = 0;
    ASSERT_FALSE(loader_.LoadLayers(out, width, height, OpenBytes(LayeredDocument(layers)), renderer));
    EXPECT_EQ(width, 8);
    EXPECT_EQ(height, 6);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].first, "bottom");
    EXPECT_EQ(out[0].second->GetLeft(), 5.0f);
    EXPECT_EQ(out[0].second->GetTop(), 3.0f);
    EXPECT_EQ(out[0].second->GetBlendMode(), 2);
    EXPECT_FLOAT_EQ(out[0].second->GetAlpha(), 0.2f);
    ASSERT_NE(out[0].second->GetSurface(), nullptr);
    EXPECT_EQ(out[0].second->GetSurface()->GetPixel({1, 1}), 0xFF404040u);
    EXPECT_EQ(out[1].first, "top");
    EXPECT_EQ(out[1].second->GetBlendMode(), 4);
    EXPECT_EQ(out[1].second->GetSurface()->GetPixel({0, 0}), 0xFF010203u);

    Layer masked = layers[0];
    masked.channels.push_back({-2, RawChannel(plane)});
    LogCapture log;
    EXPECT_TRUE(loader_.LoadLayers(out, width, height, OpenBytes(LayeredDocument({masked})), renderer));
    EXPECT_TRUE(out.empty());
}

// Layer records that promise huge layers whose channel data is missing make
// no surface at all: the data is checked before anything of that size exists.
TEST_F(PsdTest, HugeLayersWithoutTheirDataMakeNoSurface) {
    auto renderer = std::make_shared<CreateRecordingRenderer>();
    Layer huge{0, 0, 16384, 16384, {{0, ""}, {1, ""}, {2, ""}}, "norm", 255, "big", ""};
    std::vector<CPsdLoader::CLayerImage> out;
    int width = 0, height = 0;
    LogCapture log;
    EXPECT_TRUE(loader_.LoadLayerImages(out, width, height, OpenBytes(LayeredDocument({huge, huge})), renderer));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(renderer->Creates(), 0);
    EXPECT_FALSE(log.errors.empty());

    // A layer whose data is there is still made, once.
    const std::string plane(4, '\x10');
    Layer small{0, 0, 2, 2, {{0, RawChannel(plane)}, {1, RawChannel(plane)}, {2, RawChannel(plane)}}, "norm", 255, "s", ""};
    auto second = std::make_shared<CreateRecordingRenderer>();
    ASSERT_FALSE(loader_.LoadLayerImages(out, width, height, OpenBytes(LayeredDocument({small})), second));
    EXPECT_EQ(second->Creates(), 1);
}
