// Frames that would show what the window already shows are left out; every
// change between two such frames shows on the very next one.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/dynamic_variables.h"
#include "graphics/gdi/gdi_renderer.h"
#include "graphics/image_test_support.h"
#include "graphics/render_test_support.h"
#include "platform/fake/fake_presenter.h"
#include "stage/stage.h"
#include "support/demo_main.h"
#include "support/engine_harness.h"
#include "support/null_parts.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

class StageUnchangedFrameTest : public ::testing::Test {
protected:
    StageUnchangedFrameTest() : cwd_(dir.Path()) {}
    ~StageUnchangedFrameTest() override {
        stage.reset();
        presenter_.reset();
        CDynamicVariables::DeleteInstance();
    }

    // A 40 x 20 stage in a 60 x 20 window (bars of 10 at both sides): an
    // opaque picture, a half-transparent sprite over it, a UI layer and a
    // message layer outside the tree that draws a square of its own.
    void Make() {
        screen = std::make_shared<platform::FakeScreen>();
        screen->clientWidth = 60;
        screen->clientHeight = 20;
        presenter_ = std::make_unique<platform::ScopedFakePresenter>(screen);
        CDynamicVariables* settings = CDynamicVariables::GetInstance();
        settings->SetInt("ini.Width", 40);
        settings->SetInt("ini.Height", 20);
        CStageParts parts = MakeProgramStageParts();
        parts.makeGpuRenderer = nullptr;
        parts.makeMessageLayer = [this](CStage& s, const std::string&) -> std::shared_ptr<IDisplayObject> {
            class Painted : public CPlainMessageLayer {
            public:
                explicit Painted(std::shared_ptr<ILayer> layer) : layer_(std::move(layer)) {}
                void OnDraw(CMatrix2D& world, float alpha, std::uint32_t) override { layer_->Draw(world, alpha); }
                std::shared_ptr<ILayer> layer_;
            };
            auto square = s.GetRenderer()->CreateLayer();
            messageSurface = SolidSurface(4, 4, ISurface::PIXEL_BITS_RGB, 0xFFFFFF00);
            square->SetSurface(messageSurface);
            square->SetLeft(30);
            square->SetTop(12);
            return std::make_shared<Painted>(square);
        };
        stage = std::make_unique<CStage>(GdiWindow::Handle(), std::move(parts));
        renderer = stage->GetRenderer();
        software = dynamic_cast<CGdiRenderer*>(renderer.get());
        ASSERT_TRUE(software);

        spriteSurface = SolidSurface(10, 10, ISurface::PIXEL_BITS_ARGB, 0xFF00FF00);
        sprite = Layer(spriteSurface, 5, 5);
        sprite->SetAlpha(0.5f);
        stage->GetRoot()->AddChild("back", Layer(SolidSurface(40, 20, ISurface::PIXEL_BITS_RGB, 0xFF802020), 0, 0));
        stage->GetRoot()->AddChild("sprite", sprite);
        stage->Flip();
        ui = Layer(SolidSurface(4, 4, ISurface::PIXEL_BITS_RGB, 0xFF0000FF), 20, 2);
        stage->GetUiLayers()["ui"] = ui;
    }
    std::shared_ptr<CQuenlowLayer> Layer(std::shared_ptr<ISurface> surface, float x, float y) {
        auto layer = std::make_shared<CQuenlowLayer>(renderer, stage->GetSurfaceCache(), renderer->CreateLayer());
        layer->SetSurface(std::move(surface));
        layer->SetLeft(x);
        layer->SetTop(y);
        return layer;
    }
    void Frame() {
        stage->UpdateLayers();
        stage->DrawFrame();
    }
    // Two more frames change nothing: neither drawn nor shown.
    void ExpectIdle(const std::string& what) {
        const int presents = screen->presents, skipped = software->GetSkippedFrames();
        const std::uint64_t version = software->GetContentVersion();
        Frame();
        Frame();
        EXPECT_EQ(screen->presents, presents) << what;
        EXPECT_EQ(software->GetSkippedFrames(), skipped + 2) << what;
        EXPECT_EQ(software->GetContentVersion(), version) << what;
    }
    // The change shows on the next frame, which is what a full redraw shows
    // too; then frames are idle again.
    void ExpectShown(const std::string& what, const std::function<void()>& change) {
        for (int i = 0; i < 3; ++i) Frame();
        ExpectIdle(what + " (before)");
        const std::vector<std::uint8_t> before = screen->shown;
        const int presents = screen->presents;
        change();
        Frame();
        EXPECT_EQ(screen->presents, presents + 1) << what;
        const std::vector<std::uint8_t> after = screen->shown;
        EXPECT_NE(after, before) << what;
        renderer->InvalidateFrame();
        Frame();
        EXPECT_EQ(screen->shown, after) << what << ": a full redraw differs";
        ExpectIdle(what + " (after)");
    }
    std::uint32_t At(int x, int y) { return screen->ShownPixel(x, y) & 0xFFFFFF; }

    TempDir dir;
    std::shared_ptr<platform::FakeScreen> screen;
    std::unique_ptr<CStage> stage;
    std::shared_ptr<IGraphicsRenderer> renderer;
    CGdiRenderer* software = nullptr;
    std::shared_ptr<ISurface> spriteSurface;
    std::shared_ptr<CQuenlowLayer> sprite;
    std::shared_ptr<CQuenlowLayer> ui;
    std::shared_ptr<ISurface> messageSurface;

private:
    ScopedCurrentDir cwd_;
    std::unique_ptr<platform::ScopedFakePresenter> presenter_;
};

}  // namespace

TEST_F(StageUnchangedFrameTest, EveryKindOfChangeShowsOnTheNextFrame) {
    Make();
    WritePngFile(dir / "avoid.png", SolidSurface(10, 10, ISurface::PIXEL_BITS_RGB, 0xFF0000FF));
    WritePngFile(dir / "rule.png", SolidSurface(40, 20, ISurface::PIXEL_BITS_8, 0x80));
    auto overlay = std::make_shared<CSurface>();
    overlay->Create(6, 4, ISurface::PIXEL_BITS_ARGB, 0);
    overlay->Fill(0x80FFFFFF);
    const struct {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"a layer moved", [&] { sprite->SetLeft(8); }},
        {"a layer's alpha", [&] { sprite->SetAlpha(0.25f); }},
        {"a layer hidden", [&] { sprite->SetVisible(false); }},
        {"a layer shown", [&] { sprite->SetVisible(true); }},
        // A transformed layer composes its pixels again only when it is
        // told of a change (as before): these come first.
        {"pixels written into a shown surface",
         [&] { std::memset(spriteSurface->GetRow(2) + 8, 0xFF, 8); }},
        {"a shown surface filled", [&] { spriteSurface->Fill(0xFF00FFFF); }},
        {"a layer's pixels filtered", [&] { EXPECT_EQ(sprite->Edit({{"mode", "negative"}}), ""); }},
        {"a layer scaled", [&] { sprite->SetScaleX(1.5f); }},
        {"a scaled layer given new pixels",
         [&] { sprite->SetSurface(SolidSurface(10, 10, ISurface::PIXEL_BITS_ARGB, 0xFFFFFFFF)); }},
        {"a new page flipped in",
         [&] {
             stage->GetRoot()->AddChild("more", Layer(SolidSurface(3, 3, ISurface::PIXEL_BITS_RGB, 0xFF000000), 1, 1));
             stage->Flip();
         }},
        {"a layer deleted",
         [&] {
             stage->DeleteLayers("more", nullptr);
             stage->Flip();
         }},
        {"the message layer's pixels", [&] { messageSurface->Fill(0xFFFF00FF); }},
        {"the message layer moved", [&] { stage->GetCurrentMessageObject()->SetLeft(-3); }},
        {"a UI layer moved", [&] { ui->SetTop(6); }},
        {"the avoid screen", [&] { stage->SetAvoidImage("avoid.png"); }},
        {"the avoid screen gone", [&] { stage->SetAvoidImage(""); }},
        {"an overlay", [&] { stage->SetOverlay("field", overlay, 12, 2); }},
        {"an overlay repainted", [&] {
             overlay->Fill(0xFF00FF00);
             stage->SetOverlay("field", overlay, 12, 2);
         }},
        {"an overlay gone", [&] { stage->SetOverlay("field", nullptr, 0, 0); }},
        {"a crossfade begins",
         [&] {
             stage->GetRoot()->AddChild("next", Layer(SolidSurface(40, 20, ISurface::PIXEL_BITS_RGB, 0xFF2020FF), 0, 0));
             stage->SetCrossfadeAlpha(0.25f);
         }},
        {"a crossfade step", [&] { stage->SetCrossfadeAlpha(0.75f); }},
        {"the back page changed during the crossfade",
         [&] { stage->GetRoot()->AddChild("next", Layer(SolidSurface(40, 20, ISurface::PIXEL_BITS_RGB, 0xFF20FF20), 0, 0)); }},
        {"a rule wipe begins",
         [&] {
             auto mask = stage->GetTransitionMask();
             mask->Create(40, 20, ISurface::PIXEL_BITS_8, 0);
             for (int y = 0; y < 20; ++y)
                 for (int x = 0; x < 40; ++x) mask->GetRow(y)[x] = static_cast<std::uint8_t>(x * 6);
             stage->SetTransitionMode(CStage::TRANSITION_RULE);
             stage->SetTransitionVague(16);
             stage->SetTransitionStep(60);
         }},
        {"a rule wipe step", [&] { stage->SetTransitionStep(120); }},
        {"a rule wipe's vagueness", [&] { stage->SetTransitionVague(40); }},
        {"the transition's end", [&] { stage->Flip(); }},
        {"the window made wider",
         [&] {
             screen->clientWidth = 80;
             stage->OnResize();
         }},
        {"the window made as large as the stage",
         [&] {
             screen->clientWidth = 40;
             stage->OnResize();
         }},
    };
    for (const auto& c : cases) ExpectShown(c.what, c.change);
}

TEST_F(StageUnchangedFrameTest, TheWindowIsShownAgainAfterAnExposeOrAMovieThatOwnedIt) {
    Make();
    for (int i = 0; i < 3; ++i) Frame();
    ExpectIdle("at the start");
    const std::vector<std::uint8_t> shown = screen->shown;
    // Another window's pixels where ours were.
    std::fill(screen->shown.begin(), screen->shown.end(), 0x55);
    int presents = screen->presents;
    renderer->InvalidateFrame();
    Frame();
    EXPECT_EQ(screen->presents, presents + 1);
    EXPECT_EQ(screen->shown, shown);
    ExpectIdle("after the expose");

    class OwningVideo : public IWindowVideo {
    public:
        bool HasGraph() override { return playing; }
        void Stop() override { playing = false; }
        void UpdateVideoRect() override {}
        bool GetFrame(const std::uint8_t*&, int&, int&, int&) override { return false; }
        bool playing = false;
    };
    auto video = std::make_shared<OwningVideo>();
    CStageParts parts = MakeProgramStageParts();
    stage.reset();
    CDynamicVariables::GetInstance()->SetInt("ini.Width", 40);
    parts.makeGpuRenderer = nullptr;
    parts.makeVideo = [&](platform::WindowHandle) { return video; };
    stage = std::make_unique<CStage>(GdiWindow::Handle(), std::move(parts));
    renderer = stage->GetRenderer();
    software = dynamic_cast<CGdiRenderer*>(renderer.get());
    for (int i = 0; i < 3; ++i) Frame();
    ExpectIdle("before the movie");
    presents = screen->presents;
    video->playing = true;
    Frame();
    EXPECT_EQ(screen->presents, presents);
    // The player drew into the window meanwhile.
    std::fill(screen->shown.begin(), screen->shown.end(), 0x55);
    stage->StopVideo();
    Frame();
    EXPECT_EQ(screen->presents, presents + 1);
    EXPECT_EQ(At(30, 10), 0u);
    ExpectIdle("after the movie");
}

// The demo's first click wait.
TEST(StageUnchangedFrameInEngine, AClickWaitIsIdleAndTheNextTextShowsAtOnce) {
    HarnessOptions options;
    options.realStage = true;
    EngineHarness h(options);
    h.CopyDemoGame();
    h.WriteScript("main.iet", DemoMainFirstScenesOnly());
    ASSERT_FALSE(h.Boot());
    CStage& stage = h.RealStage();
    auto* software = dynamic_cast<CGdiRenderer*>(stage.GetRenderer().get());
    ASSERT_TRUE(software);
    auto frame = [&](bool click) {
        if (click)
            h.Click();
        else
            h.Frame();
        stage.DrawFrame();
    };
    int frames = 0;
    while (h.Status() != CQuenlow::STATUS_CLICK_WAIT && frames < 200) frame(false), ++frames;
    ASSERT_EQ(h.Status(), CQuenlow::STATUS_CLICK_WAIT);
    for (int i = 0; i < 20; ++i) frame(false);
    const int presents = h.Screen().presents;
    const int skipped = software->GetSkippedFrames();
    const std::vector<std::uint8_t> first = h.Screen().shown;
    for (int i = 0; i < 20; ++i) frame(false);
    EXPECT_EQ(h.Screen().presents, presents);
    EXPECT_EQ(software->GetSkippedFrames(), skipped + 20);
    EXPECT_EQ(h.Screen().shown, first);
    // Clicks on: every frame shows what drawing it in full shows.
    bool changed = false;
    for (int i = 0; i < 60; ++i) {
        frame(i % 2 == 0);
        const std::vector<std::uint8_t> shown = h.Screen().shown;
        changed = changed || shown != first;
        stage.GetRenderer()->InvalidateFrame();
        stage.DrawFrame();
        ASSERT_EQ(h.Screen().shown, shown) << "frame " << i << " after the wait";
    }
    EXPECT_TRUE(changed);
    EXPECT_GT(software->GetSkippedFrames(), skipped + 20);
    EXPECT_TRUE(h.Errors().empty());
}
