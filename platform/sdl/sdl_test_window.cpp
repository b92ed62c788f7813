/*
 * Makes a hidden SDL window for tests, keeps the video subsystem started for the window's
 * lifetime, and reads back what the window's renderer shows.
 */
#include "platform/sdl/sdl_test_window.h"

#include <SDL.h>

namespace quenlow::platform {

namespace {
SDL_Window* Window(WindowHandle handle) { return reinterpret_cast<SDL_Window*>(handle); }
}  // namespace

SdlTestWindow::~SdlTestWindow() {
    if (handle_) {
        // A renderer made for the window, such as by a presenter, is destroyed before the window
        // it draws to.
        if (SDL_Renderer* renderer = SDL_GetRenderer(Window(handle_))) SDL_DestroyRenderer(renderer);
        SDL_DestroyWindow(Window(handle_));
    }
    // SDL_QuitSubSystem runs only when Open's SDL_InitSubSystem succeeded, which keeps SDL's count
    // of subsystem users balanced.
    if (initialized_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool SdlTestWindow::Open(int width, int height) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return true;
    initialized_ = true;
    // The software renderer keeps the presented frame in the window's own
    // surface, where it can be read back.
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    SDL_Window* window = SDL_CreateWindow("test", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                                          SDL_WINDOW_HIDDEN);
    if (!window) return true;
    handle_ = reinterpret_cast<WindowHandle>(window);
    return false;
}

void SdlTestWindow::Minimize() {
    if (handle_) SDL_MinimizeWindow(Window(handle_));
}

// Reads the renderer's whole output into tightly packed rows of width * 4 bytes. It fails when the
// window has no renderer.
bool SdlTestWindow::ReadPixels(std::vector<std::uint8_t>& pixels, int& width, int& height) {
    SDL_Renderer* renderer = handle_ ? SDL_GetRenderer(Window(handle_)) : nullptr;
    if (!renderer) return true;
    if (SDL_GetRendererOutputSize(renderer, &width, &height) != 0) return true;
    pixels.assign(static_cast<std::size_t>(width) * height * 4, 0);
    return SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(), width * 4) != 0;
}

}  // namespace quenlow::platform
