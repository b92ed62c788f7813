// Frames of the software renderer shown through an SDL renderer: one
// streaming ARGB8888 texture of the frame's size without blending, copied to
// the window once per present. On SDL a WindowHandle is the SDL_Window.
#include <SDL.h>

#include <algorithm>
#include <memory>

#include "platform/log.h"
#include "platform/present.h"

namespace quenlow::platform {
namespace {

// Holds a renderer and a frame-sized texture, both made on the first present, or draws straight
// into the window surface when UsesWindowSurface chooses that. The choice is made once per
// presenter.
class SdlPresenter : public IPresenter {
public:
    explicit SdlPresenter(SDL_Window* window) : window_(window) {}
    // A renderer that SDL_GetRenderer found on the window belongs to whoever made it, so only one
    // that Prepare created is destroyed. The texture goes first, since it belongs to the renderer.
    ~SdlPresenter() override {
        if (texture_) SDL_DestroyTexture(texture_);
        if (renderer_ && ownsRenderer_) SDL_DestroyRenderer(renderer_);
    }

    // Reports 0 x 0 while the window is minimized, so callers can skip drawing for a window that
    // shows nothing.
    void GetClientSize(int& width, int& height) override {
        width = height = 0;
        if (IsMinimized()) return;
        SDL_GetWindowSize(window_, &width, &height);
    }
    bool IsMinimized() override { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) != 0; }
    void Restore() override { SDL_RestoreWindow(window_); }

    bool Present(const std::uint8_t* pixels, int pitch, int width, int height) override {
        // The whole frame, placed at the window's origin.
        return PresentRect(pixels, pitch, width, height, 0, 0, width, height, 0, 0);
    }

    // Shows the width x height block that starts at (sourceX, sourceY) in the frame at
    // (destinationX, destinationY) in the window. Returns true when it could not be shown and
    // false once presented. A null frame or an empty size returns true at once.
    bool PresentRect(const std::uint8_t* pixels, int pitch, int frameWidth, int frameHeight, int sourceX, int sourceY,
                     int width, int height, int destinationX, int destinationY) override {
        if (!pixels || frameWidth < 1 || frameHeight < 1 || width < 1 || height < 1) return true;
        if (UsesWindowSurface())
            return PresentToSurface(pixels, pitch, frameWidth, frameHeight, sourceX, sourceY, width, height,
                                    destinationX, destinationY);
        // Prepare fails only when no renderer or texture can be made, and it has already logged
        // why.
        if (Prepare(frameWidth, frameHeight)) return true;
        // The texture holds what the window shows; only the block changes.
        SDL_Rect block{destinationX, destinationY, width, height};
        // The texture's own bounds. The block is clipped to them, and the source start moves by
        // the same amount. With destinationX -10, width 50 and a frame 640 wide, changed covers x
        // 0 to 40, and first skips sourceX + 10 pixels, which is 40 bytes.
        SDL_Rect inside{0, 0, frameWidth, frameHeight};
        SDL_Rect changed;
        // A block wholly outside the frame updates nothing, but the texture is still drawn and
        // presented.
        if (SDL_IntersectRect(&block, &inside, &changed)) {
            const std::uint8_t* first = pixels + static_cast<std::int64_t>(sourceY + changed.y - destinationY) * pitch +
                                        static_cast<std::int64_t>(sourceX + changed.x - destinationX) * 4;
            if (SDL_UpdateTexture(texture_, &changed, first, pitch) != 0) {
                FoundationLog(LOG_ERROR, "cannot update the frame texture: %s", SDL_GetError());
                return true;
            }
        }
        // The whole texture is copied each time because it keeps the earlier frames' pixels. The
        // target rectangle is frame-sized at the origin, so the frame is not stretched to the
        // window.
        SDL_RenderCopy(renderer_, texture_, nullptr, &inside);
        SDL_RenderPresent(renderer_);
        return false;
    }

private:
    // A window made without OpenGL and without a renderer of its own is
    // shown through its surface, with SDL's framebuffer acceleration off: no
    // GPU context is made behind it.
    bool UsesWindowSurface() {
        // Decided on the first present only; a renderer made for the window later does not change
        // it.
        if (surfaceMode_ < 0) {
            const bool openGl = (SDL_GetWindowFlags(window_) & SDL_WINDOW_OPENGL) != 0;
            surfaceMode_ = !openGl && SDL_GetRenderer(window_) == nullptr ? 1 : 0;
            // The hint is set before this presenter first calls SDL_GetWindowSurface.
            if (surfaceMode_ == 1) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        }
        return surfaceMode_ == 1;
    }

    bool PresentToSurface(const std::uint8_t* pixels, int pitch, int frameWidth, int frameHeight, int sourceX,
                          int sourceY, int width, int height, int destinationX, int destinationY) {
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        if (!surface) {
            FoundationLog(LOG_ERROR, "cannot get the window's surface: %s", SDL_GetError());
            return true;
        }
        SDL_Rect block{destinationX, destinationY, width, height};
        // The surface follows the window's size, so the block is clipped to whichever of frame and
        // surface is smaller. A block with nothing left to draw counts as success.
        SDL_Rect inside{0, 0, std::min(frameWidth, surface->w), std::min(frameHeight, surface->h)};
        SDL_Rect changed;
        if (!SDL_IntersectRect(&block, &inside, &changed)) return false;
        const std::uint8_t* first = pixels + static_cast<std::int64_t>(sourceY + changed.y - destinationY) * pitch +
                                    static_cast<std::int64_t>(sourceX + changed.x - destinationX) * 4;
        // Only surfaces that need locking are locked, and a failed lock gives up on this present.
        if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return true;
        std::uint8_t* target = static_cast<std::uint8_t*>(surface->pixels) +
                               static_cast<std::int64_t>(changed.y) * surface->pitch +
                               static_cast<std::int64_t>(changed.x) * surface->format->BytesPerPixel;
        // Converts from the frame's ARGB8888 to whatever format and pixel size the surface has,
        // using each side's own pitch.
        const int result = SDL_ConvertPixels(changed.w, changed.h, SDL_PIXELFORMAT_ARGB8888, first, pitch,
                                             surface->format->format, target, surface->pitch);
        // The surface is unlocked before the result is checked, so a failed conversion does not
        // leave it locked.
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
        if (result != 0) {
            FoundationLog(LOG_ERROR, "cannot copy the frame to the window: %s", SDL_GetError());
            return true;
        }
        // Only the changed rectangle is pushed to the screen.
        return SDL_UpdateWindowSurfaceRects(window_, &changed, 1) != 0;
    }

    // Returns true on failure. The renderer is found or made once and then kept. The texture is
    // remade whenever the frame size changes, for example to 640 x 480 after 800 x 600.
    bool Prepare(int width, int height) {
        if (!renderer_) {
            renderer_ = SDL_GetRenderer(window_);
            ownsRenderer_ = false;
            if (!renderer_) {
                renderer_ = SDL_CreateRenderer(window_, -1, 0);
                ownsRenderer_ = true;
            }
            if (!renderer_) {
                FoundationLog(LOG_ERROR, "cannot make a renderer for the window: %s", SDL_GetError());
                return true;
            }
        }
        if (texture_ && (textureWidth_ != width || textureHeight_ != height)) {
            SDL_DestroyTexture(texture_);
            texture_ = nullptr;
        }
        if (!texture_) {
            texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
            if (!texture_) {
                FoundationLog(LOG_ERROR, "cannot make a %d x %d frame texture: %s", width, height, SDL_GetError());
                return true;
            }
            // No blending, so the frame's alpha bytes never mix it with what the target already
            // held.
            SDL_SetTextureBlendMode(texture_, SDL_BLENDMODE_NONE);
            textureWidth_ = width;
            textureHeight_ = height;
        }
        return false;
    }

    SDL_Window* window_;
    // 1 when presenting through the window surface, 0 when presenting through a renderer.
    int surfaceMode_ = -1;  // unknown until the first present
    SDL_Renderer* renderer_ = nullptr;
    // Set only when Prepare created renderer_, and only then does the destructor free it.
    bool ownsRenderer_ = false;
    SDL_Texture* texture_ = nullptr;
    int textureWidth_ = 0;
    int textureHeight_ = 0;
};

}  // namespace

// A factory installed through GetPresenterFactory is used for every window, a null one included.
// Without a factory, a null window gives no presenter.
std::unique_ptr<IPresenter> CreatePresenter(WindowHandle window) {
    if (const PresenterFactory& factory = GetPresenterFactory()) return factory(window);
    if (!window) return nullptr;
    return std::make_unique<SdlPresenter>(reinterpret_cast<SDL_Window*>(window));
}

}  // namespace quenlow::platform
