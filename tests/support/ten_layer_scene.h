#pragma once

#include <memory>
#include <vector>

#include "graphics/layer_set.h"
#include "graphics/renderer.h"

// The ten-layer 1280 x 720 frame of the renderer benchmarks: a background,
// six sprites with alpha (two of them moving), a half-transparent message
// window and two lines of text, with noise pictures from fixed seeds.
namespace quenlow::test {

struct TenLayerScene {
    std::shared_ptr<CLayerSet> root;
    std::vector<std::shared_ptr<CLayerSet>> sprites;
    // Moves the two moving sprites to where they are in this frame.
    void MoveTo(int frame);
};

TenLayerScene BuildTenLayerScene(const std::shared_ptr<IGraphicsRenderer>& renderer);

}  // namespace quenlow::test
