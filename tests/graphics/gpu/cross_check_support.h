#pragma once

// Drawing the same layer trees on the software and the GPU renderer and
// comparing the pictures pixel by pixel.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "graphics/gdi/gdi_renderer.h"
#include "graphics/gpu/gpu_renderer.h"
#include "graphics/layer_set.h"
#include "graphics/surface.h"

namespace quenlow::test {

// Fills a surface made by a renderer through a function of (x, y) giving
// 0xAARRGGBB (the low byte for 8-bit surfaces).
std::shared_ptr<ISurface> PaintSurface(IGraphicsRenderer& renderer, int width, int height,
                                       ISurface::PIXEL_BITS bits, const std::function<std::uint32_t(int, int)>& paint,
                                       std::uint32_t flags = 0);

// A layer set of kind 2 around a new layer of the renderer showing surface.
std::shared_ptr<CLayerSet> ImageSet(const std::shared_ptr<IGraphicsRenderer>& renderer,
                                    std::shared_ptr<ISurface> surface);

// One frame of the tree: clear, update, draw, read back, end the frame.
std::shared_ptr<CSurface> RenderFrame(IGraphicsRenderer& renderer, CLayerSet& root);

// Which pixels count: every pixel unless excluded.
struct PixelMask {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> counted;  // 1 = compared
    PixelMask(int w, int h) : width(w), height(h), counted(static_cast<std::size_t>(w) * h, 1) {}
    void Exclude(int x, int y) {
        if (x >= 0 && y >= 0 && x < width && y < height) counted[static_cast<std::size_t>(y) * width + x] = 0;
    }
    bool Counted(int x, int y) const { return counted[static_cast<std::size_t>(y) * width + x] != 0; }
    int CountedPixels() const;
};

struct Comparison {
    int maxDifference = 0;  // over red, green and blue of the counted pixels
    int over = 0;           // counted pixels beyond the tolerance
    int worstX = -1, worstY = -1;
    std::uint32_t worstSoftware = 0, worstGpu = 0;
};

// Compares red, green and blue of two RGB pictures over the mask. With
// neighbourhood set, a GPU pixel's difference is its distance from the range
// that the software picture spans over the pixel's 3 x 3 neighbourhood (the
// two placing a resampled picture up to a pixel apart).
Comparison ComparePictures(ISurface& software, ISurface& gpu, const PixelMask& mask, int tolerance,
                           bool neighbourhood = false);

// Writes both pictures as PNG and an ImageMagick compare image of their
// difference into a folder of the build; the three paths, for the failure
// message.
std::string WriteFailurePictures(const std::string& name, ISurface& software, ISurface& gpu);

}  // namespace quenlow::test
