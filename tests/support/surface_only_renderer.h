/*
 * A test renderer that only makes memory surfaces: CreateSurface returns a new CSurface and counts
 * it in made. Every other call does nothing or returns zero, false or null, CreateLayer included.
 */
#pragma once

#include <memory>

#include "graphics/renderer.h"
#include "graphics/surface.h"

namespace quenlow::test {

// A renderer that only makes memory surfaces.
class SurfaceOnlyRenderer : public IGraphicsRenderer {
public:
    bool Initialize(platform::WindowHandle) override { return false; }
    void BeginFrame() override {}
    void EndFrame() override {}
    void Clear() override {}
    int GetWidth() const override { return 0; }
    int GetHeight() const override { return 0; }
    ISurface* GetRenderTarget() override { return nullptr; }
    void SetRenderTarget(ISurface*) override {}
    void ReadBack(std::shared_ptr<ISurface>) override {}
    bool IsClearPending() const override { return false; }
    void SetClearPending(bool) override {}
    std::shared_ptr<ILayer> CreateLayer() override { return nullptr; }
    std::shared_ptr<ISurface> CreateSurface() override {
        ++made;
        return std::make_shared<CSurface>();
    }
    // Number of CreateSurface calls, for tests that check how many surfaces were made.
    int made = 0;
};

}  // namespace quenlow::test
