/*
 * Builds test movies by driving ffmpeg, cjpeg, djpeg and helper Python scripts through the shell,
 * and turns reference decodes into plain pictures to compare the engine against. DecodeWithFfmpeg
 * runs one ffmpeg pass that writes raw planar frames to standard output and showinfo lines to a
 * file, then cuts the raw bytes into Planes of the size parsed from those lines. Planes::Argb and
 * YuvToArgb convert samples with an integer formula. MakeMja builds a JPEG-frame movie and, when
 * asked, its expected 0xAARRGGBB pixels from djpeg's decode of the same JPEGs. Failures come back
 * as false or a negative value rather than exceptions.
 */
#include "support/video_fixtures.h"

#include <cstdlib>
#include <sstream>

#include "support/test_util.h"

namespace quenlow::test {

namespace {

int Clamp(int value) { return value < 0 ? 0 : value > 255 ? 255 : value; }

// An unknown format returns false and leaves both outputs untouched, which DecodeWithFfmpeg treats
// as failure.
bool Shifts(const std::string& format, int& shiftX, int& shiftY) {
    if (format == "yuv420p") {
        shiftX = shiftY = 1;
    } else if (format == "yuv422p") {
        shiftX = 1;
        shiftY = 0;
    } else if (format == "yuv444p") {
        shiftX = shiftY = 0;
    } else {
        return false;
    }
    return true;
}

}  // namespace

std::uint32_t YuvToArgb(int y, int u, int v, int alpha) {
    // Each term keeps 16 fraction bits and the shift drops them. With neutral chroma u = v = 128
    // every offset cancels to 32768, which shifts to 0, so r, g and b all equal y.
    const int r = Clamp(y + ((91881 * v - 11728000) >> 16));
    const int g = Clamp(y + ((2919552 - 22553 * u + 5990656 - 46802 * v) >> 16));
    const int b = Clamp(y + ((116130 * u - 14831872) >> 16));
    return (std::uint32_t(alpha) << 24) | (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | std::uint32_t(b);
}

std::uint32_t Planes::Argb(int x, int y, std::uint8_t alpha) const {
    return YuvToArgb(Y(x, y), U(x, y), V(x, y), alpha);
}

bool MakeTheora(const std::string& path, const TheoraMovie& movie) {
    std::ostringstream cmd;
    // A sourceRate of 0 means the source runs at the output rate.
    const int sourceRate = movie.sourceRate ? movie.sourceRate : movie.rate;
    cmd << "ffmpeg -nostdin -v error -y -f lavfi -i " << movie.source << "=size=" << movie.width << "x" << movie.height
        << ":rate=" << sourceRate << ":duration=" << movie.seconds;
    // The sine input is mapped first, so the audio stream comes before the video in the file.
    if (movie.soundFirst)
        cmd << " -f lavfi -i sine=frequency=440:duration=" << movie.seconds << " -map 1:a -map 0:v"
            << " -c:a libvorbis";
    if (!movie.filter.empty()) cmd << " -vf " << ShellQuote(movie.filter);
    cmd << " -r " << movie.rate << " -c:v libtheora -pix_fmt " << movie.pixelFormat << " -g " << movie.keyInterval
        << " -q:v 6 " << ShellQuote(path) << " 2>&1";
    std::string output;
    // The output is captured only to keep ffmpeg's messages out of the test log; success needs
    // both a zero exit and the file on disk.
    return RunCommand(cmd.str(), &output) == 0 && PathExists(path);
}

const Planes& DecodedMovie::At(std::int64_t k) const {
    // best starts at 0, so a k before every pts still gives the first frame; frames must not be
    // empty.
    std::size_t best = 0;
    for (std::size_t i = 0; i < pts.size(); ++i)
        if (pts[i] <= k) best = i;
    return frames[best];
}

bool DecodeWithFfmpeg(const std::string& path, const std::string& pixelFormat, DecodedMovie& out) {
    out = DecodedMovie();
    Planes shape;
    if (!Shifts(pixelFormat, shape.shiftX, shape.shiftY)) return false;
    // One run (starting ffmpeg costs more than decoding these): the frames on
    // standard output, their times and size from showinfo, the duration from
    // the input's description.
    TempDir dir;
    const std::string info = dir / "info.txt";
    // Standard output carries the raw frames and standard error the showinfo and input lines, so
    // the two never mix.
    std::string raw;
    if (RunCommand("ffmpeg -nostdin -nostats -hide_banner -i " + ShellQuote(path) +
                       " -map 0:v:0 -vf showinfo -fps_mode passthrough -f rawvideo -pix_fmt " + pixelFormat +
                       " - 2>" + ShellQuote(info),
                   &raw) != 0)
        return false;
    std::istringstream lines(ReadFile(info));
    std::string line;
    while (std::getline(lines, line)) {
        std::size_t at = line.find("] n:");
        if (at != std::string::npos) {
            std::size_t pts = line.find(" pts:", at);
            std::size_t size = line.find(" s:", at);
            if (pts == std::string::npos || size == std::string::npos) return false;
            // The offsets skip " pts:" (5 characters) and " s:" (3). Each frame's size overwrites
            // shape, so the last frame's size is used for every frame.
            out.pts.push_back(std::atoll(line.c_str() + pts + 5));
            std::sscanf(line.c_str() + size + 3, "%dx%d", &shape.width, &shape.height);
        } else if ((at = line.find("Duration: ")) != std::string::npos) {
            int hours = 0, minutes = 0;
            double seconds = 0;
            // For example, Duration: 00:00:01.03 gives 0 * 3600 + 0 * 60 + 1.03 = 1.03 seconds; a
            // line that does not parse leaves the duration at 0.
            if (std::sscanf(line.c_str() + at + 10, "%d:%d:%lf", &hours, &minutes, &seconds) == 3)
                out.duration = hours * 3600.0 + minutes * 60.0 + seconds;
        }
    }
    const std::size_t size = shape.Size();
    // The raw bytes must hold exactly one picture per showinfo line. For 330 x 250 yuv420p a
    // picture is 82500 luma bytes plus two 165 x 125 chroma planes, 123750 bytes in all.
    if (size == 0 || raw.size() != size * out.pts.size()) return false;
    for (std::size_t i = 0; i < out.pts.size(); ++i) {
        Planes frame = shape;
        frame.bytes = raw.substr(i * size, size);
        out.frames.push_back(std::move(frame));
    }
    return !out.frames.empty();
}

double ProbeDuration(const std::string& path) {
    std::string text;
    if (RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 " + ShellQuote(path), &text) != 0)
        return -1;
    return std::atof(text.c_str());
}

namespace {

// A binary PPM or PGM as it comes from djpeg: its samples after the header.
bool ReadPnm(const std::string& bytes, int channels, int width, int height, std::string& samples) {
    // used counts the header characters after the magic up to the max value, and the +1 skips the
    // one whitespace that ends the header: for "P6\n160 120\n255\n" used is 12 and samples start
    // at 15. A max of 255 means one byte per sample.
    int w = 0, h = 0, max = 0, used = 0;
    const char* magic = channels == 3 ? "P6" : "P5";
    if (bytes.compare(0, 2, magic) != 0) return false;
    if (std::sscanf(bytes.c_str() + 2, " %d %d %d%n", &w, &h, &max, &used) != 3 || w != width || h != height ||
        max != 255)
        return false;
    const std::size_t start = 2 + std::size_t(used) + 1;
    const std::size_t size = std::size_t(w) * h * channels;
    if (bytes.size() < start + size) return false;
    samples = bytes.substr(start, size);
    return true;
}

}  // namespace

bool MakeMja(const std::string& path, const MjaMovie& movie, std::vector<std::vector<std::uint32_t>>* expected) {
    TempDir dir;
    const std::string colourDir = dir / "colour";
    const std::string alphaDir = dir / "alpha";
    std::ostringstream size;
    size << movie.width << "x" << movie.height;
    // The steps are chained with &&, and the cjpeg loop exits 1 on a failed file, so the script
    // stops at its first failure.
    std::string script = "mkdir -p " + ShellQuote(colourDir) + " " + ShellQuote(alphaDir) +
                         " && ffmpeg -nostdin -v error -f lavfi -i testsrc=size=" + size.str() +
                         ":rate=30 -frames:v " + std::to_string(movie.frames) + " -q:v 3 " +
                         ShellQuote(colourDir + "/%04d.jpg");
    if (movie.alpha) {
        script += " && ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=" + size.str() + ":rate=30 -frames:v " +
                  std::to_string(movie.frames) + " -pix_fmt gray " + ShellQuote(alphaDir + "/%04d.pgm") +
                  " && for f in " + ShellQuote(alphaDir) + "/*.pgm; do cjpeg -grayscale -quality 90 \"$f\" > " +
                  "\"${f%.pgm}.jpg\" || exit 1; done";
    }
    // QUENLOW_SOURCE_DIR is joined by string-literal concatenation; the alpha folder is passed
    // only when alpha is set.
    script += " && /usr/bin/python3 " QUENLOW_SOURCE_DIR "/tests/data/video/make_mja.py " + ShellQuote(path) + " " +
              std::to_string(movie.fps) + " " + ShellQuote(colourDir) + (movie.alpha ? " " + ShellQuote(alphaDir) : "");
    if (RunCommand("sh -c " + ShellQuote(script) + " 2>&1") != 0) return false;
    if (!expected) return true;
    expected->clear();
    // ffmpeg numbers its image outputs from 0001, hence the loop from 1 to frames inclusive.
    for (int i = 1; i <= movie.frames; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "/%04d.jpg", i);
        std::string ppm, pgm, rgb, grey;
        if (RunCommand("djpeg -dct fast -nosmooth -pnm " + ShellQuote(colourDir + name), &ppm) != 0 ||
            !ReadPnm(ppm, 3, movie.width, movie.height, rgb))
            return false;
        if (movie.alpha && (RunCommand("djpeg -dct fast -nosmooth -pnm " + ShellQuote(alphaDir + name), &pgm) != 0 ||
                            !ReadPnm(pgm, 1, movie.width, movie.height, grey)))
            return false;
        std::vector<std::uint32_t> pixels(std::size_t(movie.width) * movie.height);
        for (std::size_t p = 0; p < pixels.size(); ++p) {
            const std::uint32_t a = movie.alpha ? std::uint8_t(grey[p]) : 255;
            pixels[p] = (a << 24) | (std::uint32_t(std::uint8_t(rgb[3 * p])) << 16) |
                        (std::uint32_t(std::uint8_t(rgb[3 * p + 1])) << 8) | std::uint8_t(rgb[3 * p + 2]);
        }
        expected->push_back(std::move(pixels));
    }
    return true;
}

bool EditTheora(const std::string& arguments) {
    // The arguments are pasted unquoted, so the caller must quote them for the shell.
    return RunCommand("/usr/bin/python3 " QUENLOW_SOURCE_DIR "/tests/data/video/ogg_theora_edit.py " + arguments +
                      " 2>&1") == 0;
}

}  // namespace quenlow::test
