#pragma once

// Helpers shared by the image-loader and surface-cache tests.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "graphics/renderer.h"
#include "graphics/surface.h"
#include "platform/log.h"
#include "support/surface_only_renderer.h"
#include "support/test_util.h"

namespace quenlow::test {

// A memory surface that counts its Create calls and checks that Lock and
// Unlock pair up.
class RecordingSurface : public CSurface {
public:
    bool Create(int width, int height, PIXEL_BITS bits, std::uint32_t flags) override {
        ++creates;
        return CSurface::Create(width, height, bits, flags);
    }
    void Lock() override { ++locks; }
    void Unlock() override { --locks; }
    int creates = 0;
    int locks = 0;
};

// A renderer whose surfaces count their Create calls.
class CreateRecordingRenderer : public SurfaceOnlyRenderer {
public:
    std::shared_ptr<ISurface> CreateSurface() override {
        ++made;
        auto surface = std::make_shared<RecordingSurface>();
        surfaces.push_back(surface);
        return surface;
    }
    int Creates() const {
        int n = 0;
        for (const auto& s : surfaces) n += s->creates;
        return n;
    }
    std::vector<std::shared_ptr<RecordingSurface>> surfaces;
};

// Collects the foundation log while it lives.
class LogCapture {
public:
    LogCapture() {
        SetFoundationLogSink([this](int level, const std::string& message) {
            if (level == LOG_ERROR) errors.push_back(message);
        });
    }
    ~LogCapture() { SetFoundationLogSink(nullptr); }
    std::vector<std::string> errors;
};

// Runs a shell command and fails the test when it fails; its output.
inline std::string Shell(const std::string& command) {
    std::string out;
    const int status = RunCommand(command, &out);
    EXPECT_EQ(status, 0) << command;
    return out;
}

// The Python interpreter: the system's own when there is one (it starts
// fastest), else the first on the PATH.
inline std::string Python() { return PathExists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// Skips the calling test when a program is missing.
#define QUENLOW_REQUIRE_PROGRAM(name) \
    if (!::quenlow::test::HaveProgram(name)) GTEST_SKIP() << name << " is not installed"

// The pixels of a surface as bytes, row after row.
inline std::string SurfaceBytes(ISurface& surface) {
    std::string out;
    surface.Lock();
    const int rowBytes = surface.GetWidth() * surface.GetBytesPerPixel();
    for (int y = 0; y < surface.GetHeight(); ++y)
        out.append(reinterpret_cast<const char*>(surface.GetRow(y)), static_cast<std::size_t>(rowBytes));
    surface.Unlock();
    return out;
}

// The samples of a binary PNM (P5 grey or P6 colour) image.
struct Pnm {
    int width = 0, height = 0, channels = 0;
    std::string samples;
};
inline Pnm ParsePnm(const std::string& bytes) {
    Pnm pnm;
    std::size_t at = 0;
    auto token = [&]() {
        while (at < bytes.size()) {
            if (bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n') ++at;
            } else if (std::isspace(static_cast<unsigned char>(bytes[at]))) {
                ++at;
            } else {
                break;
            }
        }
        std::size_t start = at;
        while (at < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
        return bytes.substr(start, at - start);
    };
    const std::string magic = token();
    pnm.channels = magic == "P6" ? 3 : magic == "P5" ? 1 : 0;
    pnm.width = std::atoi(token().c_str());
    pnm.height = std::atoi(token().c_str());
    token();  // maximum value
    pnm.samples = bytes.substr(at + 1);
    return pnm;
}

}  // namespace quenlow::test
