#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "graphics/surface.h"

// Small images exchanged with ImageMagick as PAM files, and the program that
// reads and writes them (the real convert, not a stand-in on the PATH).
namespace quenlow::test {

struct PamImage {
    int width = 0;
    int height = 0;
    bool alpha = false;
    std::vector<std::uint8_t> bgra;  // blue, green, red, alpha per pixel
    std::uint8_t* At(int x, int y) { return &bgra[(static_cast<std::size_t>(y) * width + x) * 4]; }
    const std::uint8_t* At(int x, int y) const { return &bgra[(static_cast<std::size_t>(y) * width + x) * 4]; }
};

bool WritePam(const std::string& path, const PamImage& image);
bool ReadPam(const std::string& path, PamImage& image);

// The ImageMagick convert program, or empty when none is installed.
std::string ImageMagickConvert();

PamImage FromSurface(ISurface& surface, bool alpha);
void ToSurface(const PamImage& image, ISurface& surface, ISurface::PIXEL_BITS bits);

}  // namespace quenlow::test
