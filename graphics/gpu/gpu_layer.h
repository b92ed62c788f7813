#pragma once

#include <memory>

#include "graphics/gdi/gdi_layer.h"
#include "platform/gpu_device.h"

namespace quenlow {

class CGpuRenderer;
class CGpuSurface;

// The image layer of the GPU renderer: everything of CLayer except drawing,
// which is one quad through the renderer's effect. Into the back buffer (or
// an RGB target) the pass blends with fixed-function factors; into a target
// with alpha the pass reads the target's back copy and computes the blend.
//
// Where the layer needs pixels of its own it keeps a private texture: a
// colour-keyed copy of its surface (rebuilt from the surface whenever the key
// changes, so the surface itself and its other users are untouched), or a
// copy of a surface or mask that is not a texture (made again only when
// that surface's pixels change).
class CGpuLayer : public CLayer {
public:
    explicit CGpuLayer(std::shared_ptr<CGpuRenderer> renderer);
    ~CGpuLayer() override;

    void SetSurface(std::shared_ptr<ISurface> surface) override;
    // As the software layer's, and a 32-bit mask is taken too (its alpha is
    // the mask value).
    void SetMask(std::shared_ptr<ISurface> mask) override;
    std::shared_ptr<IDisplayObject> Clone(bool copy) override;
    void OnDraw(CMatrix2D& world, float alpha, std::uint32_t flags) override;

    // What the last draw used: its four vertices and its pass (-1: nothing
    // was drawn).
    const platform::GpuVertex* GetVertices() const { return vertices_; }
    int GetLastPass() const { return lastPass_; }

private:
    void Register(bool renderTarget);
    // The surface that the quad samples: the layer's own surface, or its
    // private copy; null when there is nothing to draw.
    CGpuSurface* ForeSurface(std::uint32_t flags);
    CGpuSurface* MaskSurface(std::uint32_t flags);

    std::shared_ptr<CGpuRenderer> gpu_;
    platform::GpuVertex vertices_[4];
    std::shared_ptr<CGpuSurface> privateFore_;
    bool privateForeKeyed_ = false;
    std::shared_ptr<CGpuSurface> privateMask_;
    // The content versions of the surface and the mask when they were copied.
    std::uint64_t privateForeVersion_ = 0;
    std::uint64_t privateMaskVersion_ = 0;
    int lastPass_ = -1;
    bool copyFailureLogged_ = false;
};

}  // namespace quenlow
