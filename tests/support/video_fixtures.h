#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Movies made by ffmpeg for the movie tests, and ffmpeg's own decode of them
// as the reference.
namespace quenlow::test {

struct TheoraMovie {
    int width = 330;
    int height = 250;
    std::string pixelFormat = "yuv420p";
    double seconds = 1.0;
    int rate = 30;
    int sourceRate = 0;              // the source's frame rate when it differs (frames repeat)
    int keyInterval = 12;            // -g
    bool soundFirst = false;         // a Vorbis stream before the video
    std::string source = "testsrc";  // a lavfi video source
    std::string filter;              // an extra -vf chain
};

// Writes the movie to path; true on success.
bool MakeTheora(const std::string& path, const TheoraMovie& movie);

// Planar pictures of one size and chroma layout.
struct Planes {
    int width = 0;
    int height = 0;
    int shiftX = 1;  // chroma subsampling as shifts
    int shiftY = 1;
    std::string bytes;  // Y, then Cb, then Cr

    int ChromaWidth() const { return (width + (1 << shiftX) - 1) >> shiftX; }
    int ChromaHeight() const { return (height + (1 << shiftY) - 1) >> shiftY; }
    std::size_t Size() const { return std::size_t(width) * height + 2 * std::size_t(ChromaWidth()) * ChromaHeight(); }
    std::uint8_t Y(int x, int y) const { return std::uint8_t(bytes[std::size_t(y) * width + x]); }
    std::uint8_t U(int x, int y) const {
        return std::uint8_t(
            bytes[std::size_t(width) * height + std::size_t(y >> shiftY) * ChromaWidth() + (x >> shiftX)]);
    }
    std::uint8_t V(int x, int y) const {
        return std::uint8_t(bytes[std::size_t(width) * height + std::size_t(ChromaWidth()) * ChromaHeight() +
                                  std::size_t(y >> shiftY) * ChromaWidth() + (x >> shiftX)]);
    }
    // The pixel (x, y) as 0xAARRGGBB by the engine's fixed-point formula.
    std::uint32_t Argb(int x, int y, std::uint8_t alpha = 255) const;
};

// ffmpeg's decode of every video frame it outputs (no frame rate change),
// with each frame's presentation time in frames. pixelFormat: yuv420p,
// yuv422p or yuv444p.
struct DecodedMovie {
    double duration = 0;  // ffprobe's duration of the file, in seconds
    std::vector<std::int64_t> pts;
    std::vector<Planes> frames;
    // The frame shown at packet position k: the one with the largest pts <= k.
    const Planes& At(std::int64_t k) const;
};
bool DecodeWithFfmpeg(const std::string& path, const std::string& pixelFormat, DecodedMovie& out);

// ffprobe's duration of the file, in seconds (negative on failure).
double ProbeDuration(const std::string& path);

// Runs tests/data/video/ogg_theora_edit.py with the arguments; true on success.
bool EditTheora(const std::string& arguments);

// A JPEG-frame movie built by tests/data/video/make_mja.py from JPEGs that
// ffmpeg writes (colour from a lavfi source, alpha as grey JPEGs through
// cjpeg), with djpeg's decode of each frame (-dct fast -nosmooth) as the
// expected pixels, 0xAARRGGBB, alpha 255 without an alpha picture.
struct MjaMovie {
    int width = 160;
    int height = 120;
    int frames = 10;
    int fps = 30;
    bool alpha = false;
};
bool MakeMja(const std::string& path, const MjaMovie& movie, std::vector<std::vector<std::uint32_t>>* expected);

// The fixed-point conversion of one pixel, written out plainly.
std::uint32_t YuvToArgb(int y, int u, int v, int alpha = 255);

}  // namespace quenlow::test
