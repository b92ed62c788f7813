/*
 * Lets tests read back what an SDL window last presented, either from its renderer or from its
 * window surface, after asking SDL for the software renderer.
 */
#include "support/sdl/sdl_frame_probe.h"

#include <SDL.h>

namespace quenlow::platform::sdl {

// The hint only affects renderers created after it is set.
void PreferSoftwareFrames() { SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software"); }

bool ReadPresentedPixels(WindowHandle window, std::vector<std::uint8_t>& pixels, int& width, int& height) {
    SDL_Window* native = reinterpret_cast<SDL_Window*>(window);
    SDL_Renderer* renderer = native ? SDL_GetRenderer(native) : nullptr;
    // Without a renderer, only a window that is not OpenGL is read through its window surface;
    // having no surface counts as failure.
    if (!renderer) {
        // Frames shown through the window's own surface.
        SDL_Surface* surface = native && (SDL_GetWindowFlags(native) & SDL_WINDOW_OPENGL) == 0
                                   ? SDL_GetWindowSurface(native)
                                   : nullptr;
        if (!surface) return true;
        width = surface->w;
        height = surface->h;
        pixels.assign(static_cast<std::size_t>(width) * height * 4, 0);
        if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return true;
        // ARGB8888 lies in memory as blue, green, red, alpha on a little-endian machine.
        // SDL_ConvertPixels returns 0 on success, so true again means failure.
        const int result = SDL_ConvertPixels(width, height, surface->format->format, surface->pixels, surface->pitch,
                                             SDL_PIXELFORMAT_ARGB8888, pixels.data(), width * 4);
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
        return result != 0;
    }
    // Failing to get the output size is reported as true before any pixels are read.
    if (SDL_GetRendererOutputSize(renderer, &width, &height) != 0) return true;
    pixels.assign(static_cast<std::size_t>(width) * height * 4, 0);
    return SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(), width * 4) != 0;
}

}  // namespace quenlow::platform::sdl
