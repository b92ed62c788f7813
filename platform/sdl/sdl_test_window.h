#pragma once

#include <cstdint>
#include <vector>

#include "platform/window_handle.h"

// A hidden SDL window for tests of drawing code (with SDL_VIDEODRIVER=offscreen
// no display is needed), and what it shows read back.
namespace quenlow::platform {

class SdlTestWindow {
public:
    SdlTestWindow() = default;
    ~SdlTestWindow();
    SdlTestWindow(const SdlTestWindow&) = delete;
    SdlTestWindow& operator=(const SdlTestWindow&) = delete;

    // True on failure (no video driver).
    bool Open(int width, int height);
    WindowHandle Handle() const { return handle_; }
    void Minimize();
    // What the window shows, as rows of blue, green, red, alpha. True on failure.
    bool ReadPixels(std::vector<std::uint8_t>& pixels, int& width, int& height);

private:
    WindowHandle handle_ = nullptr;
    bool initialized_ = false;
};

}  // namespace quenlow::platform
