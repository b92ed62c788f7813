/*
 * Builds a fixed scene of ten noise-filled layers under one root layer set, and moves two of its
 * sprites by frame number so that successive frames differ.
 */
#include "support/ten_layer_scene.h"

#include <random>
#include <string>

namespace quenlow::test {

namespace {

// Each seed gives the same pixels on every run; when Create returns true, the surface is returned
// without being filled.
std::shared_ptr<ISurface> Noise(IGraphicsRenderer& renderer, int w, int h, ISurface::PIXEL_BITS bits, unsigned seed) {
    auto s = renderer.CreateSurface();
    if (s->Create(w, h, bits, 0)) return s;
    std::mt19937 random(seed);
    s->Lock();
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(s->GetRow(y));
        for (int x = 0; x < w; ++x) row[x] = static_cast<std::uint32_t>(random());
    }
    s->Unlock();
    return s;
}

}  // namespace

void TenLayerScene::MoveTo(int frame) {
    // Sprite 0's left cycles through 0 to 199 and sprite 3's top through 40 to 89: frame 230 puts
    // them at 30 and 70.
    sprites[0]->SetLeft(static_cast<float>(frame % 200));
    sprites[3]->SetTop(static_cast<float>(40 + frame % 50));
}

TenLayerScene BuildTenLayerScene(const std::shared_ptr<IGraphicsRenderer>& renderer) {
    TenLayerScene scene;
    scene.root = std::make_shared<CLayerSet>(renderer);
    // Each child is its own CLayerSet with a layer from the renderer, added to the root under its
    // name in the order of the calls below.
    auto add = [&](const std::string& name, std::shared_ptr<ISurface> surface, float x, float y, float alpha) {
        auto set = std::make_shared<CLayerSet>(renderer, renderer->CreateLayer());
        set->SetSurface(std::move(surface));
        set->SetLeft(x);
        set->SetTop(y);
        set->SetAlpha(alpha);
        scene.root->AddChild(name, set);
        return set;
    };
    add("0", Noise(*renderer, 1280, 720, ISurface::PIXEL_BITS_RGB, 1), 0, 0, 1);
    // Six 360-pixel sprites spaced 180 apart, from x 0 to 900, so each overlaps its neighbour by
    // half; only these go into scene.sprites.
    for (int i = 0; i < 6; ++i)
        scene.sprites.push_back(add(std::to_string(10 + i),
                                    Noise(*renderer, 360, 600, ISurface::PIXEL_BITS_ARGB, 10 + i),
                                    static_cast<float>(i * 180), 60, 1));
    // A bar at alpha 0.8 followed by two opaque strips; with the background and the sprites, that
    // makes ten children in all.
    add("30", Noise(*renderer, 1200, 200, ISurface::PIXEL_BITS_ARGB, 30), 40, 500, 0.8f);
    add("40", Noise(*renderer, 1100, 40, ISurface::PIXEL_BITS_ARGB, 40), 70, 530, 1);
    add("41", Noise(*renderer, 1100, 40, ISurface::PIXEL_BITS_ARGB, 41), 70, 580, 1);
    scene.root->Flip();
    return scene;
}

}  // namespace quenlow::test
