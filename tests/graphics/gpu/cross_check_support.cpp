/*
 * Paints surfaces from a function of each pixel, wraps them in layer sets, renders one frame of a
 * layer tree on either renderer and compares the two read-back pictures. PaintSurface and ImageSet
 * build a tree's inputs, and RenderFrame turns the tree into a CSurface. ComparePictures measures
 * that CSurface against another under a PixelMask, and WriteFailurePictures saves both pictures of
 * a failed case. Each surface is locked around its row access.
 */
#include "graphics/gpu/cross_check_support.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "support/pam_image.h"
#include "support/test_util.h"

namespace quenlow::test {

std::shared_ptr<ISurface> PaintSurface(IGraphicsRenderer& renderer, int width, int height,
                                       ISurface::PIXEL_BITS bits, const std::function<std::uint32_t(int, int)>& paint,
                                       std::uint32_t flags) {
    auto surface = renderer.CreateSurface();
    // A nonzero result from Create is treated as failure and gives nullptr instead of an unfilled
    // surface.
    if (surface->Create(width, height, bits, flags)) return nullptr;
    surface->Lock();
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = surface->GetRow(y);
        // A null row ends the fill early, and the rows already painted stay.
        if (!row) break;
        for (int x = 0; x < width; ++x) {
            const std::uint32_t v = paint(x, y);
            // 8-bit surfaces keep the value's low byte. Other surfaces take all four bytes in the
            // machine's byte order, so on a little-endian host 0xAARRGGBB is stored as B, G, R, A.
            if (bits == ISurface::PIXEL_BITS_8)
                row[x] = static_cast<std::uint8_t>(v);
            else
                std::memcpy(row + static_cast<std::size_t>(x) * 4, &v, 4);
        }
    }
    surface->Unlock();
    return surface;
}

std::shared_ptr<CLayerSet> ImageSet(const std::shared_ptr<IGraphicsRenderer>& renderer,
                                    std::shared_ptr<ISurface> surface) {
    auto layer = renderer->CreateLayer();
    layer->SetSurface(std::move(surface));
    return std::make_shared<CLayerSet>(renderer, layer);
}

std::shared_ptr<CSurface> RenderFrame(IGraphicsRenderer& renderer, CLayerSet& root) {
    const CMatrix2D identity;
    renderer.BeginFrame();
    renderer.Clear();
    // Update runs before Draw, both with the identity matrix and full opacity, so the tree is
    // drawn where its own properties place it.
    root.Update(identity, 1.0f);
    root.Draw(identity, 1.0f);
    auto picture = std::make_shared<CSurface>();
    // The picture is read back after drawing and before EndFrame.
    renderer.ReadBack(picture);
    renderer.EndFrame();
    return picture;
}

int PixelMask::CountedPixels() const {
    int n = 0;
    for (std::uint8_t c : counted) n += c;
    return n;
}

Comparison ComparePictures(ISurface& software, ISurface& gpu, const PixelMask& mask, int tolerance,
                           bool neighbourhood) {
    Comparison result;
    if (software.GetWidth() != gpu.GetWidth() || software.GetHeight() != gpu.GetHeight() ||
        software.GetWidth() != mask.width || software.GetHeight() != mask.height) {
        // 256 exceeds any channel difference and over = 1 makes the case fail, so a size mismatch
        // is never reported as agreement.
        result.maxDifference = 256;
        result.over = 1;
        return result;
    }
    software.Lock();
    gpu.Lock();
    for (int y = 0; y < mask.height; ++y) {
        const std::uint8_t* a = software.GetRow(y);
        const std::uint8_t* b = gpu.GetRow(y);
        for (int x = 0; x < mask.width; ++x) {
            if (!mask.Counted(x, y)) continue;
            int worst = 0;
            for (int c = 0; c < 3; ++c) {
                if (!neighbourhood) {
                    worst = std::max(worst, std::abs(a[x * 4 + c] - b[x * 4 + c]));
                    continue;
                }
                int low = 255, high = 0;
                for (int ny = std::max(0, y - 1); ny <= std::min(mask.height - 1, y + 1); ++ny) {
                    const std::uint8_t* row = software.GetRow(ny);
                    for (int nx = std::max(0, x - 1); nx <= std::min(mask.width - 1, x + 1); ++nx) {
                        low = std::min<int>(low, row[nx * 4 + c]);
                        high = std::max<int>(high, row[nx * 4 + c]);
                    }
                }
                const int v = b[x * 4 + c];
                // This is the GPU value's distance from the software range [low, high]. With
                // neighbours spanning 100 to 110, a GPU value of 113 gives 3 and 105 gives 0.
                worst = std::max(worst, v < low ? low - v : (v > high ? v - high : 0));
            }
            if (worst > tolerance) ++result.over;
            // The test is strictly greater, so among equally bad pixels the first in row order is
            // kept.
            if (worst > result.maxDifference) {
                result.maxDifference = worst;
                result.worstX = x;
                result.worstY = y;
                std::memcpy(&result.worstSoftware, a + x * 4, 4);
                std::memcpy(&result.worstGpu, b + x * 4, 4);
                // Only the low three bytes, the compared channels, are reported.
                result.worstSoftware &= 0xFFFFFF;
                result.worstGpu &= 0xFFFFFF;
            }
        }
    }
    gpu.Unlock();
    software.Unlock();
    return result;
}

std::string WriteFailurePictures(const std::string& name, ISurface& software, ISurface& gpu) {
    const std::string folder = std::string(QUENLOW_BINARY_DIR) + "/tests/gpu_cross_check";
    std::filesystem::create_directories(folder);
    std::string safe;
    // Every byte that is not a letter or digit becomes '_', so "blend 0, RGB" turns into
    // blend_0__RGB.
    for (char c : name) safe.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
    const std::string base = folder + "/" + safe;
    const std::string convert = ImageMagickConvert();
    software.Lock();
    gpu.Lock();
    WritePam(base + "-software.pam", FromSurface(software, false));
    WritePam(base + "-gpu.pam", FromSurface(gpu, false));
    gpu.Unlock();
    software.Unlock();
    // Without a converter the PAM files stay, and their paths are returned.
    if (convert.empty()) return base + "-software.pam, " + base + "-gpu.pam";
    for (const char* which : {"-software", "-gpu"}) {
        RunCommand(ShellQuote(convert) + " " + ShellQuote(base + which + ".pam") + " " +
                   ShellQuote(base + which + ".png") + " 2>/dev/null");
        // The PAM is removed whether or not the conversion succeeded.
        std::remove((base + which + ".pam").c_str());
    }
    // compare exits 1 when the pictures differ, which is the point here.
    const std::string compare = PathExists("/usr/bin/compare") ? "/usr/bin/compare" : "compare";
    RunCommand(ShellQuote(compare) + " -metric AE " + ShellQuote(base + "-software.png") + " " +
               ShellQuote(base + "-gpu.png") + " " + ShellQuote(base + "-diff.png") + " 2>/dev/null");
    return base + "-software.png, " + base + "-gpu.png, " + base + "-diff.png";
}

}  // namespace quenlow::test
