#include "support/video_fixtures.h"

#include <cstdlib>
#include <sstream>

#include "support/test_util.h"

namespace quenlow::test {

namespace {

int Clamp(int value) { return value < 0 ? 0 : value > 255 ? 255 : value; }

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
    const int sourceRate = movie.sourceRate ? movie.sourceRate : movie.rate;
    cmd << "ffmpeg -nostdin -v error -y -f lavfi -i " << movie.source << "=size=" << movie.width << "x" << movie.height
        << ":rate=" << sourceRate << ":duration=" << movie.seconds;
    if (movie.soundFirst)
        cmd << " -f lavfi -i sine=frequency=440:duration=" << movie.seconds << " -map 1:a -map 0:v"
            << " -c:a libvorbis";
    if (!movie.filter.empty()) cmd << " -vf " << ShellQuote(movie.filter);
    cmd << " -r " << movie.rate << " -c:v libtheora -pix_fmt " << movie.pixelFormat << " -g " << movie.keyInterval
        << " -q:v 6 " << ShellQuote(path) << " 2>&1";
    std::string output;
    return RunCommand(cmd.str(), &output) == 0 && PathExists(path);
}

const Planes& DecodedMovie::At(std::int64_t k) const {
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
            out.pts.push_back(std::atoll(line.c_str() + pts + 5));
            std::sscanf(line.c_str() + size + 3, "%dx%d", &shape.width, &shape.height);
        } else if ((at = line.find("Duration: ")) != std::string::npos) {
            int hours = 0, minutes = 0;
            double seconds = 0;
            if (std::sscanf(line.c_str() + at + 10, "%d:%d:%lf", &hours, &minutes, &seconds) == 3)
                out.duration = hours * 3600.0 + minutes * 60.0 + seconds;
        }
    }
    const std::size_t size = shape.Size();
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

bool EditTheora(const std::string& arguments) {
    return RunCommand("/usr/bin/python3 " QUENLOW_SOURCE_DIR "/tests/data/video/ogg_theora_edit.py " + arguments +
                      " 2>&1") == 0;
}

}  // namespace quenlow::test
