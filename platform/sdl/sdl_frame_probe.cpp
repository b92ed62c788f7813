/*
 * Steers SDL toward its software renderer and copies what a window's SDL renderer currently holds,
 * as packed ARGB8888 pixels.
 */
#include "platform/sdl/sdl_frame_probe.h"

#include <SDL.h>

namespace quenlow::platform::sdl {

void PreferSoftwareFrames() { SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software"); }

bool ReadPresentedPixels(WindowHandle window, std::vector<std::uint8_t>& pixels, int& width, int& height) {
    SDL_Renderer* renderer = window ? SDL_GetRenderer(reinterpret_cast<SDL_Window*>(window)) : nullptr;
    // True on failure, including a window that has no SDL renderer.
    if (!renderer) return true;
    if (SDL_GetRendererOutputSize(renderer, &width, &height) != 0) return true;
    pixels.assign(static_cast<std::size_t>(width) * height * 4, 0);
    return SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(), width * 4) != 0;
}

}  // namespace quenlow::platform::sdl
