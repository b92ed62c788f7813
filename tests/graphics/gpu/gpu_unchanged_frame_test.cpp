// The GPU renderer leaves out frames that would show the same picture as the
// last one shown, as the software renderer does, and draws every frame in
// which anything changed, exactly as it would have without leaving any out.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "graphics/gpu/gpu_layer.h"
#include "graphics/gpu/gpu_renderer.h"
#include "graphics/gpu/gpu_surface.h"
#include "platform/fake/fake_gpu_device.h"

using namespace quenlow;
using platform::FakeGpu;

namespace {

platform::WindowHandle SomeWindow() { return reinterpret_cast<platform::WindowHandle>(0x1000); }

struct Scene {
    std::shared_ptr<FakeGpu> gpu = std::make_shared<FakeGpu>();
    std::unique_ptr<platform::ScopedFakeGpuDevice> scope;
    std::shared_ptr<CGpuRenderer> renderer;
    std::shared_ptr<CGpuSurface> backgroundPixels, spritePixels;
    std::shared_ptr<CGpuLayer> background, sprite;
    bool clearEachFrame = true;

    Scene() {
        gpu->clientWidth = 64;
        gpu->clientHeight = 48;
        scope = std::make_unique<platform::ScopedFakeGpuDevice>(gpu);
        renderer = std::make_shared<CGpuRenderer>();
        if (renderer->Initialize(SomeWindow())) return;
        backgroundPixels = Surface(64, 48, ISurface::PIXEL_BITS_RGB, 0xFF204060);
        spritePixels = Surface(16, 16, ISurface::PIXEL_BITS_ARGB, 0x80FF8000);
        background = Layer(backgroundPixels);
        sprite = Layer(spritePixels);
        sprite->SetLeft(8);
        sprite->SetTop(8);
    }
    std::shared_ptr<CGpuSurface> Surface(int w, int h, ISurface::PIXEL_BITS bits, std::uint32_t color) {
        auto s = std::static_pointer_cast<CGpuSurface>(renderer->CreateSurface());
        s->Create(w, h, bits, 0);
        s->Lock();
        s->Fill(color);
        s->Unlock();
        return s;
    }
    std::shared_ptr<CGpuLayer> Layer(std::shared_ptr<ISurface> surface) {
        auto layer = std::static_pointer_cast<CGpuLayer>(renderer->CreateLayer());
        layer->SetSurface(std::move(surface));
        return layer;
    }
    // One frame as the stage draws it; what the device did in it.
    struct Drawn {
        int presents = 0;
        std::vector<std::string> draws;  // programs, in order
        int clears = 0;
    };
    Drawn Frame(bool withBackground = true) {
        const int presents = gpu->presents;
        const std::size_t draws = gpu->draws.size(), clears = gpu->clears.size();
        renderer->BeginFrame();
        if (clearEachFrame) renderer->Clear();
        const CMatrix2D identity;
        if (withBackground) background->Draw(identity, 1.0f);
        sprite->Draw(identity, 1.0f);
        renderer->EndFrame();
        Drawn d;
        d.presents = gpu->presents - presents;
        for (std::size_t i = draws; i < gpu->draws.size(); ++i)
            d.draws.push_back(gpu->draws[i].programName + "@" + std::to_string(gpu->draws[i].quad.vertices[0].x));
        d.clears = static_cast<int>(gpu->clears.size() - clears);
        return d;
    }
};

}  // namespace

TEST(GpuUnchangedFrames, AFrameLikeTheLastIsLeftOut) {
    Scene s;
    ASSERT_TRUE(s.sprite);
    const Scene::Drawn first = s.Frame();
    EXPECT_EQ(first.presents, 1);
    EXPECT_EQ(first.draws.size(), 2u);
    EXPECT_FALSE(s.renderer->WasLastFrameLeftOut());
    for (int i = 0; i < 3; ++i) {
        const Scene::Drawn again = s.Frame();
        EXPECT_EQ(again.presents, 0);
        EXPECT_TRUE(again.draws.empty());
        EXPECT_EQ(again.clears, 0);
        EXPECT_TRUE(s.renderer->WasLastFrameLeftOut());
    }
    EXPECT_EQ(s.renderer->GetSkippedFrames(), 3);
    EXPECT_EQ(s.renderer->GetShownFrames(), 1);
}

// Whatever changes the picture draws the whole frame again, in the order and
// with the drawing of a frame that nothing was left out of.
TEST(GpuUnchangedFrames, EveryChangeIsDrawnAndShown) {
    const struct {
        const char* what;
        std::function<void(Scene&)> change;
    } cases[] = {
        {"a layer moves", [](Scene& s) { s.sprite->SetLeft(9); }},
        {"a layer fades", [](Scene& s) { s.sprite->SetAlpha(0.5f); }},
        {"a picture's pixels change",
         [](Scene& s) {
             s.spritePixels->Lock();
             s.spritePixels->Fill(0x80FFFFFF);
             s.spritePixels->Unlock();
         }},
        {"the window was exposed", [](Scene& s) { s.renderer->InvalidateFrame(); }},
        {"the window was resized",
         [](Scene& s) {
             s.gpu->clientWidth = 80;
             s.renderer->AttachWindow(SomeWindow());
         }},
        {"a layer's filter", [](Scene& s) { s.sprite->SetGrayscale(true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s;
        ASSERT_TRUE(s.sprite);
        const Scene::Drawn first = s.Frame();
        s.Frame();
        ASSERT_TRUE(s.renderer->WasLastFrameLeftOut());
        c.change(s);
        const Scene::Drawn changed = s.Frame();
        EXPECT_EQ(changed.presents, 1);
        EXPECT_EQ(changed.clears, 1);
        ASSERT_EQ(changed.draws.size(), 2u);
        // The unchanged background is drawn first, as before.
        EXPECT_EQ(changed.draws[0], first.draws[0]);
        EXPECT_FALSE(s.renderer->WasLastFrameLeftOut());
        // And the frame after that is left out again.
        EXPECT_EQ(s.Frame().presents, 0);
    }
}

// A picture that blends over what the back buffer held before the frame
// cannot be left out: drawing it again would not give the same pixels.
TEST(GpuUnchangedFrames, FramesThatBlendOverOldPixelsAreAlwaysDrawn) {
    Scene s;
    ASSERT_TRUE(s.sprite);
    s.clearEachFrame = false;
    s.Frame(false);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s.Frame(false).presents, 1);
    // An opaque background under it makes the frame stand on its own.
    s.Frame();
    EXPECT_EQ(s.Frame().presents, 0);
}

TEST(GpuUnchangedFrames, ReadingTheBackBufferSeesTheWholeFrame) {
    Scene s;
    ASSERT_TRUE(s.sprite);
    s.Frame();
    // A frame being compared holds its drawing back; a read in the middle of
    // it gets it done first.
    const int readsBefore = s.gpu->readBacks;
    const std::size_t drawsBefore = s.gpu->draws.size();
    s.renderer->BeginFrame();
    s.renderer->Clear();
    s.background->Draw(CMatrix2D(), 1.0f);
    auto picture = std::make_shared<CSurface>();
    s.renderer->ReadBack(picture);
    EXPECT_EQ(s.gpu->readBacks, readsBefore + 1);
    EXPECT_EQ(s.gpu->draws.size(), drawsBefore + 1);
    s.sprite->Draw(CMatrix2D(), 1.0f);
    s.renderer->EndFrame();
    EXPECT_EQ(s.gpu->draws.size(), drawsBefore + 2);
}

// A picture kept in memory (not a texture of the renderer) is copied to a
// texture once, and again only when its pixels change: moving, scaling or
// turning the layer sends nothing.
TEST(GpuUnchangedFrames, MemoryPicturesAreSentOnlyWhenTheirPixelsChange) {
    Scene s;
    ASSERT_TRUE(s.sprite);
    auto pixels = std::make_shared<CSurface>();
    ASSERT_FALSE(pixels->Create(8, 8, ISurface::PIXEL_BITS_ARGB, 0));
    pixels->Fill(0x80FF0000);
    s.sprite->SetSurface(pixels);
    auto uploads = [&] {
        int n = 0;
        for (const auto& entry : s.gpu->textures) n += entry.second.uploads;
        return n;
    };
    s.Frame();
    const int first = uploads();
    EXPECT_GT(first, 0);
    s.sprite->SetScaleX(2.0f);
    s.sprite->SetRotate(30.0f);
    s.sprite->SetLeft(3);
    EXPECT_EQ(s.Frame().presents, 1);
    EXPECT_EQ(uploads(), first);
    pixels->GetRow(0)[0] = 0x12;
    EXPECT_EQ(s.Frame().presents, 1);
    EXPECT_EQ(uploads(), first + 1);
}
