#pragma once

#include <cstdint>
#include <vector>

#include "platform/window_handle.h"

// What a window shows, for tests of drawing code on SDL.
namespace quenlow::platform::sdl {

// Frames shown from now on go through SDL's software renderer, which keeps
// the presented picture where it can be read back.
void PreferSoftwareFrames();
// The window's presented picture as rows of blue, green, red, alpha. True on
// failure (no renderer on the window).
bool ReadPresentedPixels(WindowHandle window, std::vector<std::uint8_t>& pixels, int& width, int& height);

}  // namespace quenlow::platform::sdl
