#pragma once

#include <memory>

#include "graphics/surface.h"
#include "platform/window_handle.h"

namespace quenlow {

class ILayer;

// Everything the engine draws goes through one renderer. A renderer makes
// the surfaces and image layers of its own kind, so code above it never names
// a back end; it must be held by a shared pointer before it makes them.
class IGraphicsRenderer {
public:
    virtual ~IGraphicsRenderer() = default;
    // Prepares drawing into the window's client area; true on failure.
    virtual bool Initialize(platform::WindowHandle window) = 0;
    virtual void BeginFrame() = 0;
    virtual void EndFrame() = 0;
    virtual void Clear() = 0;
    virtual int GetWidth() const = 0;
    virtual int GetHeight() const = 0;
    virtual ISurface* GetRenderTarget() = 0;
    virtual void SetRenderTarget(ISurface* target) = 0;
    // Recreates the destination as 32-bit RGB of the back buffer's size and
    // copies the back buffer into it.
    virtual void ReadBack(std::shared_ptr<ISurface> destination) = 0;
    virtual bool IsClearPending() const = 0;
    virtual void SetClearPending(bool pending) = 0;
    virtual std::shared_ptr<ILayer> CreateLayer() = 0;
    virtual std::shared_ptr<ISurface> CreateSurface() = 0;
    // The window may no longer show the last frame (it was exposed, a movie
    // drew over it): the next frame is drawn and shown even when it is the
    // same. Renderers that always draw have nothing to do.
    virtual void InvalidateFrame() {}
    // Whether the last frame was left out because it would have shown the
    // same picture. Renderers that always draw say false.
    virtual bool WasLastFrameLeftOut() const { return false; }
};

}  // namespace quenlow
