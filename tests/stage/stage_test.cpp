/*
 * Tests the stage that owns the renderer and the layer tree, each test on a new stage over a fake
 * screen whose client size and presents the test controls. The fixture sets the stage size through
 * the dynamic-variable settings and works in a temporary directory, so image names in settings
 * resolve there. Afterwards it deletes the settings instance, so no setting carries into the next
 * test. Frame runs the update pass and then the draw, and At reads what the window last showed.
 * The tests cover renderer choice, letterbox and side-cut layout with input mapping, when frames
 * are cleared, crossfade and rule transitions, what lies over the tree, window-owning movies,
 * message layers, reset, deletion, snapshots, and how closely the GPU frame matches software.
 */
#include "stage/stage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "foundation/dynamic_variables.h"
#include "graphics/fake_pointer.h"
#include "graphics/gdi/gdi_layer.h"
#include "graphics/gdi/pixel_ops.h"
#include "graphics/gpu/gl_window.h"
#include "graphics/image_test_support.h"
#include "graphics/render_test_support.h"
#include "graphics/tween.h"
#include "graphics/tween_registry.h"
#include "platform/fake/fake_clock.h"
#include "shell/input_base.h"
#include "stage/animation_layer.h"
#include "stage/ui_slider.h"
#include "support/null_parts.h"
#include "support/pam_image.h"
#include "support/render_basics.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

// A software renderer standing in the GPU renderer's place: it can fail to
// start and counts its clears.
class CountingRenderer : public CGdiRenderer {
public:
    explicit CountingRenderer(bool fail) : fail_(fail) {}
    // With fail set, Initialize counts the call and returns true without starting the software
    // renderer, and the stage treats that as a failed start, as the first test expects.
    bool Initialize(platform::WindowHandle window) override {
        ++initializes;
        return fail_ || CGdiRenderer::Initialize(window);
    }
    void Clear() override {
        ++clears;
        CGdiRenderer::Clear();
    }
    int initializes = 0;
    int clears = 0;

private:
    bool fail_;
};

// A window-owning video player: HasGraph reports the playing flag, Stop clears it, and GetFrame
// hands out a stored picture, failing while none is set.
class FakeWindowVideo : public IWindowVideo {
public:
    bool HasGraph() override { return playing; }
    void Stop() override { playing = false; }
    void UpdateVideoRect() override { ++rectUpdates; }
    bool GetFrame(const std::uint8_t*& pixels, int& pitch, int& width, int& height) override {
        if (frame.empty()) return false;
        pixels = frame.data();
        // Rows are 8 bytes longer than their pixels need, so the pitch differs from width × 4.
        pitch = frameWidth * 4 + 8;  // rows may be padded
        width = frameWidth;
        height = frameHeight;
        return true;
    }
    // A client-sized BGRA picture.
    void SetFrame(int w, int h, std::uint32_t colour) {
        frameWidth = w;
        frameHeight = h;
        // The padding bytes stay 0, and each pixel's 4 bytes are copied from colour as it lies in
        // memory.
        frame.assign(static_cast<std::size_t>(w * 4 + 8) * h, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                std::memcpy(&frame[static_cast<std::size_t>(y) * (w * 4 + 8) + x * 4], &colour, 4);
    }
    bool playing = false;
    int rectUpdates = 0;
    std::vector<std::uint8_t> frame;
    int frameWidth = 0, frameHeight = 0;
};

// Counts how often it is drawn into the screen and into another target.
class DrawCounter : public CDisplayObject {
public:
    explicit DrawCounter(std::shared_ptr<IGraphicsRenderer> renderer) : renderer_(std::move(renderer)) {}
    void OnDraw(CMatrix2D&, float, std::uint32_t) override {
        // The software renderer is itself a surface; when the render target is that surface the
        // draw goes to the screen, and any other target counts as off-screen.
        auto* software = dynamic_cast<ISurface*>(renderer_.get());
        if (renderer_->GetRenderTarget() == software)
            ++onScreen;
        else
            ++offScreen;
    }
    // The update pass is counted apart from the draws.
    void OnUpdate(CMatrix2D&, float, std::uint32_t) override { ++updates; }
    int onScreen = 0, offScreen = 0, updates = 0;

private:
    std::shared_ptr<IGraphicsRenderer> renderer_;
};

// The smallest input object, used only to read the scale and offset the stage sets for input.
class TestInput : public CInputBase {
public:
    bool IsDecide(int) override { return false; }
};

// The program's parts without the GPU renderer: the stage draws in software
// on the fake screen.
CStageParts SoftwareParts() {
    CStageParts parts = MakeProgramStageParts();
    parts.makeGpuRenderer = nullptr;
    return parts;
}

class StageTest : public ::testing::Test {
protected:
    // dir is declared before cwd_, so it exists when cwd_ changes into it for the fixture's
    // lifetime; relative names such as side.png and avoid.png are then found there.
    StageTest() : cwd_(dir.Path()) {}
    // Members are destroyed in reverse order, which would take presenter_ before stage, so both
    // are reset here with the stage first; the settings instance goes last, and the next test gets
    // a new one.
    ~StageTest() override {
        stage.reset();
        presenter_.reset();
        CDynamicVariables::DeleteInstance();
    }

    void Make(int windowWidth, int windowHeight, int stageWidth, int stageHeight,
              CStageParts parts = SoftwareParts()) {
        // The old stage and presenter are torn down first, so a second Make in one test leaves
        // only one stage on the fake screen.
        stage.reset();
        presenter_.reset();
        screen = std::make_shared<platform::FakeScreen>();
        screen->clientWidth = windowWidth;
        screen->clientHeight = windowHeight;
        presenter_ = std::make_unique<platform::ScopedFakePresenter>(screen);
        CDynamicVariables* settings = CDynamicVariables::GetInstance();
        // A stage size of 0 or below takes the window's size, as one test checks.
        settings->SetInt("ini.Width", stageWidth);
        settings->SetInt("ini.Height", stageHeight);
        stage = std::make_unique<CStage>(GdiWindow::Handle(), std::move(parts));
        renderer = stage->GetRenderer();
    }
    std::shared_ptr<CQuenlowLayer> Image(std::shared_ptr<ISurface> surface, float x = 0, float y = 0) {
        auto layer = std::make_shared<CQuenlowLayer>(renderer, stage->GetSurfaceCache(), renderer->CreateLayer());
        layer->SetSurface(std::move(surface));
        layer->SetLeft(x);
        layer->SetTop(y);
        return layer;
    }
    std::shared_ptr<CQuenlowLayer> Solid(std::uint32_t color, int w, int h, float x = 0, float y = 0) {
        return Image(SolidSurface(w, h, ISurface::PIXEL_BITS_RGB, color), x, y);
    }
    // Adds to the back page and flips, so the layer is on screen from the next frame.
    void Show(const std::string& name, std::shared_ptr<CQuenlowLayer> layer) {
        stage->GetRoot()->AddChild(name, std::move(layer));
        stage->Flip();
    }
    // The update pass comes first, so handlers and movement act before the draw.
    void Frame() {
        stage->UpdateLayers();
        stage->DrawFrame();
    }
    // What the window shows.
    std::uint32_t At(int x, int y) { return screen->ShownPixel(x, y) & 0xFFFFFF; }
    // TakeSnapshot reads the whole window, bars included.
    std::shared_ptr<CSurface> Capture() {
        stage->TakeSnapshot();
        return stage->GetSnapshot();
    }

    TempDir dir;
    std::shared_ptr<platform::FakeScreen> screen;
    std::unique_ptr<CStage> stage;
    std::shared_ptr<IGraphicsRenderer> renderer;

private:
    ScopedCurrentDir cwd_;
    std::unique_ptr<platform::ScopedFakePresenter> presenter_;
};

// Each channel within one level (scaled and alpha-blended pixels may lose
// one).
::testing::AssertionResult Near(std::uint32_t actual, std::uint32_t expected) {
    // Only the three colour bytes are compared; alpha is ignored.
    for (int shift : {0, 8, 16}) {
        const int a = (actual >> shift) & 0xFF, e = (expected >> shift) & 0xFF;
        if (std::abs(a - e) > 1)
            return ::testing::AssertionFailure() << std::hex << actual << " is not near " << expected;
    }
    return ::testing::AssertionSuccess();
}

// A smooth picture (gradients and a slow wave), so that scaling filters
// agree closely.
std::shared_ptr<ISurface> SmoothPicture(int w, int h) {
    auto s = std::make_shared<CSurface>();
    s->Create(w, h, ISurface::PIXEL_BITS_RGB, 0);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* p = s->GetRow(y);
        for (int x = 0; x < w; ++x, p += 4) {
            // Blue is a slow sine-cosine wave, green a vertical ramp and red a horizontal ramp; w
            // and h must be above 1 for the ramps' division.
            p[0] = static_cast<std::uint8_t>(127.5 + 100 * std::sin(x / 40.0) * std::cos(y / 50.0));
            p[1] = static_cast<std::uint8_t>(y * 255 / (h - 1));
            p[2] = static_cast<std::uint8_t>(x * 255 / (w - 1));
            p[3] = 255;
        }
    }
    return s;
}

// The root-mean-square error that ImageMagick's compare gives, normalised.
double Rmse(const std::string& a, const std::string& b) {
    std::string out;
    RunCommand("compare -metric RMSE " + ShellQuote(a) + " " + ShellQuote(b) + " null: 2>&1", &out);
    const std::size_t open = out.find('(');
    // compare prints the normalised value in parentheses on its error stream, hence 2>&1; without
    // one the result is 1.0, so the test fails.
    return open == std::string::npos ? 1.0 : std::atof(out.c_str() + open + 1);
}

}  // namespace

// ---- renderer and settings --------------------------------------------------------------

TEST_F(StageTest, TheGpuRendererIsTriedFirstAndFallsBackSilently) {
    // The factory's renderer reports a failed start: it is initialised exactly once, and the stage
    // falls back to its own software renderer with no error.
    auto failing = std::make_shared<CountingRenderer>(true);
    CStageParts parts = SoftwareParts();
    parts.makeGpuRenderer = [&] { return failing; };
    Make(320, 240, 320, 240, parts);
    EXPECT_EQ(failing->initializes, 1);
    EXPECT_TRUE(stage->IsSoftwareRenderer());
    EXPECT_NE(stage->GetRenderer(), failing);

    auto working = std::make_shared<CountingRenderer>(false);
    parts.makeGpuRenderer = [&] { return working; };
    // A GPU renderer that starts is used as it is.
    Make(320, 240, 320, 240, parts);
    EXPECT_FALSE(stage->IsSoftwareRenderer());
    EXPECT_EQ(stage->GetRenderer(), working);

    // "fsr" on the command line wins over the setting and the GPU.
    working = std::make_shared<CountingRenderer>(false);
    CDynamicVariables::GetInstance()->SetStringMap("ApplicationArguments", {{"fsr", ""}});
    CDynamicVariables::GetInstance()->SetBool("ini.ForceSoftwareRender", false);
    Make(320, 240, 320, 240, parts);
    // With fsr the factory's renderer is never initialised.
    EXPECT_EQ(working->initializes, 0);
    EXPECT_TRUE(stage->IsSoftwareRenderer());
    CDynamicVariables::GetInstance()->SetStringMap("ApplicationArguments", {});
    CDynamicVariables::GetInstance()->SetBool("ini.ForceSoftwareRender", true);
    // The setting alone, with the arguments emptied, also forces software.
    Make(320, 240, 320, 240, parts);
    EXPECT_TRUE(stage->IsSoftwareRenderer());
}

TEST_F(StageTest, AStageSizeOfZeroTakesTheWindowsAndTheDefaultMessageLayerExists) {
    // Width 0 and height -5 both fall back to the 320 by 200 window, giving scale 1 and no bars,
    // so the side layer is hidden.
    Make(320, 200, 0, -5);
    EXPECT_EQ(stage->GetWidth(), 320);
    EXPECT_EQ(stage->GetHeight(), 200);
    EXPECT_FALSE(stage->GetSideLayer(0)->GetVisible());
    EXPECT_EQ(stage->GetLayoutScale(), 1.0f);
    ASSERT_EQ(stage->GetMessageLayers().size(), 1u);
    // The default message layer exists but is not in the tree.
    EXPECT_FALSE(stage->GetMessageLayers().at("").inTree);
    EXPECT_NE(stage->GetCurrentMessageLayer(), nullptr);
    EXPECT_EQ(stage->GetCurrentMessageLayer(), stage->FindMessageLayer(""));
    EXPECT_EQ(stage->FindMessageLayer("other"), nullptr);
    // The transition layer's surface is made at the stage size, in RGB.
    EXPECT_EQ(stage->GetTransitionLayer()->GetSurface()->GetWidth(), 320);
    EXPECT_EQ(stage->GetTransitionLayer()->GetSurface()->GetPixelBits(), ISurface::PIXEL_BITS_RGB);
}

// ---- letterbox ------------------------------------------------------------------------------

TEST_F(StageTest, AWiderWindowGetsBarsAndTheStageScaledBetweenThem) {
    const std::string convert = ImageMagickConvert();
    if (convert.empty() || !HaveProgram("compare")) GTEST_SKIP() << "ImageMagick is not installed";
    auto picture = SmoothPicture(800, 600);
    // The reference is an 800 by 600 stage in an equal window, drawn at scale 1.
    Make(800, 600, 800, 600);
    Show("bg", Image(picture));
    Frame();
    WritePngFile(dir / "one.png", Capture());

    TestInput input;
    // 1280/800 = 1.6 and 720/600 = 1.2, and the smaller one wins: the stage becomes 960 by 720,
    // with (1280 - 960) / 2 = 160 left on each side. Input maps back by 600/720.
    Make(1280, 720, 800, 600);
    EXPECT_FLOAT_EQ(stage->GetLayoutScale(), 1.2f);
    EXPECT_FLOAT_EQ(stage->GetLayoutOffsetX(), 160.0f);
    EXPECT_FLOAT_EQ(input.GetScale(), 600.0f / 720.0f);
    EXPECT_FLOAT_EQ(input.GetOffsetX(), 160.0f);
    Show("bg", Image(picture));
    Frame();
    Frame();
    auto big = Capture();
    EXPECT_EQ(big->GetWidth(), 1280);
    // Bars of floor(160 + 0.5) black pixels on both sides.
    for (int y : {0, 359, 719}) {
        for (int x : {0, 159, 1120, 1279}) EXPECT_EQ(big->GetPixel({x, y}) & 0xFFFFFF, 0u) << x << "," << y;
        EXPECT_NE(big->GetPixel({160, y}) & 0xFFFFFF, 0u);
        EXPECT_NE(big->GetPixel({1119, y}) & 0xFFFFFF, 0u);
    }
    WritePngFile(dir / "big.png", big);
    // ImageMagick resizes the reference to 960 by 720 and crops the middle out of the big capture;
    // a normalised RMSE under 0.01 allows for a different scaling filter.
    Shell(convert + " " + dir / "one.png" + " -resize 960x720 " + dir / "expected.png");
    Shell(convert + " " + dir / "big.png" + " -crop 960x720+160+0 +repage " + dir / "middle.png");
    EXPECT_LT(Rmse(dir / "middle.png", dir / "expected.png"), 0.01);
}

TEST_F(StageTest, ATallerWindowGetsBarsAboveAndBelowWithTheSidePicture) {
    // A 4 x 4 side picture of four colours, tiled into both bars.
    auto tile = std::make_shared<CSurface>();
    tile->Create(4, 4, ISurface::PIXEL_BITS_RGB, 0);
    // Left half red 0x40, right half green 0x40; top half blue 0x40, bottom half blue 0x80.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            reinterpret_cast<std::uint32_t*>(tile->GetRow(y))[x] = 0xFF000000u | (x < 2 ? 0x400000 : 0x004000) |
                                                                   (y < 2 ? 0x40 : 0x80);
    WritePngFile(dir / "side.png", tile);
    // A relative name, found in the temporary directory.
    CDynamicVariables::GetInstance()->SetString("ini.SidePicture", "side.png");
    // Height gives 250/150 but width gives 200/200 = 1, so the scale stays 1 and the spare height
    // goes to bars.
    Make(200, 250, 200, 150);
    // Offset (250 - 150) / 2 = 50: bars of 50 above and below.
    EXPECT_FLOAT_EQ(stage->GetLayoutOffsetY(), 50.0f);
    Show("bg", Solid(0xFFFFFF, 200, 150));
    Frame();
    EXPECT_EQ(At(0, 0), 0x400040u);
    EXPECT_EQ(At(2, 0), 0x004040u);
    // x 5 is tile column 1 (red) and y 3 is tile row 3 (blue 0x80).
    EXPECT_EQ(At(5, 3), 0x400080u);
    EXPECT_EQ(At(0, 49), 0x400040u);  // row 49 is tile row 1
    EXPECT_EQ(At(0, 50), 0xFFFFFFu);
    EXPECT_EQ(At(199, 199), 0xFFFFFFu);
    EXPECT_EQ(At(0, 200), 0x400040u);  // the second bar starts its own tiling
    // Row 249 is 49 rows into the lower bar, tile row 1, and column 3 is green: 0x004040.
    EXPECT_EQ(At(3, 249), 0x004040u);

    // A missing picture leaves black bars.
    CDynamicVariables::GetInstance()->SetString("ini.SidePicture", "none.png");
    Make(200, 250, 200, 150);
    Show("bg", Solid(0xFFFFFF, 200, 150));
    Frame();
    EXPECT_EQ(At(0, 0), 0u);
    EXPECT_EQ(At(199, 249), 0u);
}

TEST_F(StageTest, SideCutFillsTheWindowAndCropsTheStage) {
    CDynamicVariables::GetInstance()->SetBool("ini.SideCut", true);
    Make(320, 120, 160, 120);
    // sx 2 > sy 1: scale 2, the stage's middle rows shown.
    EXPECT_FLOAT_EQ(stage->GetLayoutScale(), 2.0f);
    // At scale 2 the stage is 240 rows tall in a 120-row window: (120 - 240) / 2 = -60, so the
    // window shows stage rows 30 to 89.
    EXPECT_FLOAT_EQ(stage->GetLayoutOffsetY(), -60.0f);
    auto layer = std::make_shared<CQuenlowLayer>(renderer, stage->GetSurfaceCache(), renderer->CreateLayer());
    auto stripes = std::make_shared<CSurface>();
    stripes->Create(160, 120, ISurface::PIXEL_BITS_RGB, 0);
    // Red rows 0 to 29, green 30 to 89, blue 90 to 119, so every visible row should be green.
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x)
            reinterpret_cast<std::uint32_t*>(stripes->GetRow(y))[x] = y < 30 ? 0xFFFF0000u : (y < 90 ? 0xFF00FF00u : 0xFF0000FFu);
    layer->SetSurface(stripes);
    Show("bg", layer);
    Frame();
    // Cropping leaves no bars, so the side layer stays hidden.
    EXPECT_FALSE(stage->GetSideLayer(0)->GetVisible());
    // Scaled smoothly (254 or 255); the outermost column of a doubled
    // picture falls between pixel centres.
    for (auto [x, y] : {std::pair{2, 0}, std::pair{317, 100}, std::pair{160, 60}})
        EXPECT_GE((At(x, y) >> 8) & 0xFF, 0xFEu) << x << "," << y;
    // Red and blue are 0 in the middle, with no bleed from the other stripes there.
    EXPECT_EQ(At(160, 60) & 0xFF00FF, 0u);
    // The snapshot of the stage area reads only the captured pixels.
    Capture();
    // The snapshot keeps the same -60 offset, and the 32 by 12 picture saved from the stage area
    // is green at both ends.
    EXPECT_FLOAT_EQ(stage->GetSnapshotOffsetY(), -60.0f);
    auto saved = stage->SaveSnapshot(32, 12);
    ASSERT_TRUE(saved);
    EXPECT_GE((saved->GetPixel({1, 1}) >> 8) & 0xFF, 0xFEu);
    EXPECT_GE((saved->GetPixel({30, 10}) >> 8) & 0xFF, 0xFEu);
}

TEST_F(StageTest, AClickAtAWindowPixelReachesTheLayerUnderTheMappedStagePoint) {
    Make(1280, 720, 800, 600);
    FakePointer pointer;
    // The button covers stage x and y from 100 to 149.
    auto button = Solid(0xFF0000, 50, 50, 100, 100);
    int clicks = 0;
    button->SetHandler(ILayer::EVENT_CLICK, [&] { ++clicks; });
    Show("button", button);
    // Stage (120, 120) is window (160 + 144, 144).
    pointer.MoveTo(304, 144);
    pointer.Press();
    // One frame turns the press into a click.
    Frame();
    EXPECT_EQ(clicks, 1);
    // Window (260, 144) is stage (83.3, 120): beside the button.
    pointer.MoveTo(260, 144);
    Frame();
    EXPECT_EQ(clicks, 1);
    EXPECT_GE(At(304, 144) >> 16, 0xFEu);  // scaled smoothly
}

TEST_F(StageTest, AResizeLaysTheScreenOutAgain) {
    auto video = std::make_shared<FakeWindowVideo>();
    CStageParts parts = SoftwareParts();
    // The video factory lets the test count rectangle updates on resize.
    parts.makeVideo = [&](platform::WindowHandle) { return video; };
    Make(320, 240, 320, 240, parts);
    EXPECT_EQ(stage->GetLayoutScale(), 1.0f);
    screen->clientWidth = 640;
    // 640/320 = 2 but 240/240 = 1, so the scale stays 1 and (640 - 320) / 2 = 160 goes to a bar on
    // each side, making side layer 1 visible.
    stage->OnResize();
    EXPECT_EQ(stage->GetRenderer()->GetWidth(), 640);
    EXPECT_FLOAT_EQ(stage->GetLayoutOffsetX(), 160.0f);
    EXPECT_TRUE(stage->GetSideLayer(1)->GetVisible());
    // The resize also makes the video update its rectangle, once.
    EXPECT_EQ(video->rectUpdates, 1);
    // Minimised: the layout stays.
    screen->minimized = true;
    screen->clientWidth = 0;
    stage->OnResize();
    EXPECT_FLOAT_EQ(stage->GetLayoutOffsetX(), 160.0f);
}

// ---- clearing ------------------------------------------------------------------------------

TEST_F(StageTest, FramesAreClearedUnlessAnOpaqueImageCoversTheStage) {
    auto counting = std::make_shared<CountingRenderer>(false);
    CStageParts parts = SoftwareParts();
    parts.makeGpuRenderer = [&] { return counting; };
    // Clears are counted on the renderer the stage draws with.
    Make(64, 48, 64, 48, parts);
    // A lone layer faded out reaches black.
    auto sprite = Solid(0xFFFFFF, 16, 16, 10, 10);
    Show("sprite", sprite);
    for (int i = 0; i < 3; ++i) Frame();
    EXPECT_EQ(At(12, 12), 0xFFFFFFu);
    sprite->SetAlpha(0);
    Frame();
    EXPECT_EQ(At(12, 12), 0u);
    // A moving sprite over nothing leaves no trail.
    sprite->SetAlpha(1);
    sprite->SetLeft(40);
    Frame();
    EXPECT_EQ(At(12, 12), 0u);
    EXPECT_EQ(At(42, 12), 0xFFFFFFu);
    // Three frames, the faded frame and the moved frame make five, each one cleared.
    EXPECT_EQ(counting->clears, 5);
    // An opaque background covering the stage needs no clear.
    Show("0", Solid(0x202020, 64, 48));
    // The 64 by 48 RGB layer at alpha 1, in normal mode, with no offset and no rotation, covers
    // every stage pixel, so the count stays 5.
    Frame();
    EXPECT_EQ(counting->clears, 5);
    // Not at alpha below 1, not when it leaves a pixel, not in another mode.
    auto bg = std::dynamic_pointer_cast<CQuenlowLayer>(stage->GetRoot()->FindChild("0"));
    bg->SetAlpha(0.99f);
    Frame();
    EXPECT_EQ(counting->clears, 6);
    bg->SetAlpha(1);
    bg->SetLeft(1);
    Frame();
    EXPECT_EQ(counting->clears, 7);
    bg->SetLeft(0);
    bg->SetBlendMode(1);
    Frame();
    EXPECT_EQ(counting->clears, 8);
    bg->SetBlendMode(0);
    // A 64 by 48 picture turned 90 degrees no longer covers the 64 by 48 stage.
    bg->SetRotate(90);
    Frame();
    EXPECT_EQ(counting->clears, 9);
    bg->SetRotate(0);
    // Back in its plain state, the background again saves the clear.
    Frame();
    EXPECT_EQ(counting->clears, 9);
    // An ARGB background may let the last frame through: cleared.
    Show("0", Image(SolidSurface(64, 48, ISurface::PIXEL_BITS_ARGB, 0xFF202020)));
    Frame();
    EXPECT_EQ(counting->clears, 10);
}

// ---- transitions ----------------------------------------------------------------------------

TEST_F(StageTest, CrossfadeAtHalfTime) {
    Make(64, 48, 64, 48);
    Show("bg", Solid(0xFF0000, 64, 48));
    Frame();
    // The blue layer goes onto the back page only, and the transition layer's alpha sets the back
    // page's share.
    stage->GetRoot()->AddChild("bg", Solid(0x0000FF, 64, 48));
    stage->SetTransitionMode(CStage::TRANSITION_CROSSFADE);
    stage->GetTransitionLayer()->SetAlpha(0.5f);
    Frame();
    // Opacity 128: red 255 + ((128 * -255) >> 8) = 127, blue (128 * 255) >> 8 = 127.
    EXPECT_EQ(At(30, 30), 0x7F007Fu);
    // Flip ends the transition, and the back page becomes the one shown.
    stage->Flip();
    Frame();
    EXPECT_EQ(At(30, 30), 0x0000FFu);
}

namespace {

// A horizontal grey ramp over the width.
std::shared_ptr<ISurface> Ramp(int w, int h) {
    // With w 256, each column's value equals its x.
    auto s = std::make_shared<CSurface>();
    s->Create(w, h, ISurface::PIXEL_BITS_8, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) s->GetRow(y)[x] = static_cast<std::uint8_t>(x * 255 / (w - 1));
    return s;
}

}  // namespace

TEST_F(StageTest, RuleWipesMatchTheLayerMaskTransitionAndTheFormula) {
    const std::string convert = ImageMagickConvert();
    const int w = 256, h = 16;
    auto fore = SmoothPicture(w, h);
    auto back = SmoothPicture(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 4; ++x)
            if (x % 4 != 3) back->GetRow(y)[x] = static_cast<std::uint8_t>(255 - back->GetRow(y)[x]);
    auto rule = Ramp(w, h);
    WritePngFile(dir / "fore.png", fore);
    WritePngFile(dir / "back.png", back);
    WritePngFile(dir / "rule.png", rule);
    for (int vague : {0, 64}) {
        // The first and last steps are the ends: with vague 64, step -64 gives (0 - rule) / 128 ≤
        // 0, all fore, and step 319 gives (383 - rule) / 128 ≥ 1, all back.
        for (int step : {-vague, 40, 128, 200, 255 + vague}) {
            // A new stage for each case, so nothing carries over between steps.
            Make(w, h, w, h);
            Show("bg", Image(fore));
            Frame();
            stage->GetRoot()->AddChild("bg", Image(back));
            auto mask = stage->GetTransitionMask();
            ASSERT_FALSE(mask->Create(w, h, ISurface::PIXEL_BITS_8, 0));
            // TileBlit copies the ramp into the stage's own 8-bit transition mask.
            TileBlit(*mask, *rule);
            stage->SetTransitionMode(CStage::TRANSITION_RULE);
            stage->SetTransitionVague(vague);
            stage->SetTransitionStep(step);
            Frame();
            auto frame = Capture();

            // The same through one software layer with the rule as its mask.
            GdiWindow reference(w, h);
            reference.renderer->Clear();
            auto below = reference.renderer->CreateLayer();
            below->SetSurface(fore);
            below->Draw(kIdentity, 1);
            auto above = reference.renderer->CreateLayer();
            above->SetSurface(back);
            above->SetMask(rule);
            above->SetMaskTransition(vague, step);
            above->Draw(kIdentity, 1);
            // Exact byte equality: the stage's rule wipe must give the same bytes as a plain
            // software layer with the rule as its mask transition.
            for (int y = 0; y < h; ++y)
                ASSERT_EQ(std::memcmp(frame->GetRow(y), reference.renderer->GetRow(y), w * 4), 0)
                    << "vague " << vague << " step " << step << " row " << y;

            // Without convert, only the exact comparison runs.
            if (convert.empty()) continue;
            WritePngFile(dir / "frame.png", frame);
            // opacity = clamp(((step + vague) - rule) / (2 vague), 0, 1)
            const std::string opacity =
                vague == 0 ? "(u[2]*255 <= " + std::to_string(step) + " ? 1 : 0)"
                           : "min(1, max(0, (" + std::to_string(step + vague) + " - u[2]*255) / " +
                                 std::to_string(2 * vague) + "))";
            // In -fx, u is fore.png, v is back.png and u[2] the rule read as 0 to 1, scaled here
            // to 0 to 255; the result mixes fore and back by the opacity formula.
            Shell(convert + " " + dir / "fore.png " + dir / "back.png " + dir / "rule.png" +
                  " -colorspace sRGB -fx \"u*(1-" + opacity + ") + v*" + opacity + "\" " + dir / "fx.pam");
            PamImage expected;
            ASSERT_TRUE(ReadPam(dir / "fx.pam", expected));
            int worst = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < 3; ++c)
                        worst = std::max(worst, std::abs(int(frame->GetRow(y)[x * 4 + c]) - int(expected.At(x, y)[c])));
            // A difference of 2 allows for rounding between the float formula and the integer
            // blend.
            EXPECT_LE(worst, 2) << "vague " << vague << " step " << step;
        }
    }
}

TEST_F(StageTest, ABackPageChangeDuringAWipeShowsNextFrameAndOnlyThenRendersAgain) {
    Make(64, 48, 64, 48);
    Show("bg", Solid(0xFF0000, 64, 48));
    auto counter = std::make_shared<DrawCounter>(renderer);
    Show("count", std::make_shared<CQuenlowLayer>(renderer, stage->GetSurfaceCache(), counter));
    Frame();
    auto backLayer = Solid(0x00FF00, 8, 8);
    stage->GetRoot()->AddChild("z", backLayer);
    stage->SetTransitionMode(CStage::TRANSITION_CROSSFADE);
    // Alpha 1 shows the back page fully, where z puts green at the top left.
    stage->GetTransitionLayer()->SetAlpha(1);
    Frame();
    // Entering the transition renders the back page off-screen once.
    EXPECT_EQ(counter->offScreen, 1);
    EXPECT_EQ(At(2, 2), 0x00FF00u);
    Frame();
    Frame();
    // Frames with no change reuse that render, so the count stays 1.
    EXPECT_EQ(counter->offScreen, 1);
    EXPECT_FALSE(stage->IsBackPageDirty());
    // A change on the back page: shown in the next frame, rendered once.
    auto back = stage->GetRoot()->FindChild("z");
    // PrepareBackPage gives z its own back layer, so moving it changes only the back page.
    back->PrepareBackPage();
    std::dynamic_pointer_cast<CQuenlowLayer>(back)->SetProperties({{"left", "20"}});
    Frame();
    // The change shows in the very next frame with one more off-screen render: red is back at (2,
    // 2) and the green square now spans x 20 to 27.
    EXPECT_EQ(counter->offScreen, 2);
    EXPECT_EQ(At(2, 2), 0xFF0000u);
    EXPECT_EQ(At(22, 2), 0x00FF00u);
    Frame();
    EXPECT_EQ(counter->offScreen, 2);
    // No update pass during the transition.
    EXPECT_EQ(counter->updates, 1);
    stage->Flip();
    Frame();
    // With the transition ended by the flip, the update pass runs again.
    EXPECT_EQ(counter->updates, 2);
    EXPECT_EQ(At(22, 2), 0x00FF00u);
}

TEST_F(StageTest, FlipEndsARuleTransitionWithoutTheMask) {
    Make(32, 16, 32, 16);
    auto mask = stage->GetTransitionMask();
    ASSERT_FALSE(mask->Create(32, 16, ISurface::PIXEL_BITS_8, 0));
    mask->Fill(0);
    stage->SetTransitionMode(CStage::TRANSITION_RULE);
    stage->SetTransitionStep(100);
    Frame();
    // During a rule transition the transition layer holds the stage's mask.
    EXPECT_EQ(stage->GetTransitionLayer()->GetMask(), mask);
    stage->Flip();
    EXPECT_EQ(stage->GetTransitionMode(), 0);
    EXPECT_FALSE(stage->GetTransitionLayer()->GetMask());
    // Set to 5 first, so the checks prove that GetMaskTransition wrote both values.
    int vague = 5, step = 5;
    stage->GetTransitionLayer()->GetMaskTransition(vague, step);
    EXPECT_EQ(vague, -1);
    EXPECT_EQ(step, 0);
    // The flip leaves the new back page marked dirty.
    EXPECT_TRUE(stage->IsBackPageDirty());
}

TEST_F(StageTest, TweensAndAnimationsGoOnDuringATransition) {
    // The fake clock starts at 1000 and moves only when the test advances it.
    platform::fake::FakeClock clock(1000);
    Make(32, 16, 32, 16);
    auto animation = std::make_shared<CAnimationLayer>();
    auto red = renderer->CreateLayer();
    red->SetSurface(SolidSurface(4, 4, ISurface::PIXEL_BITS_RGB, 0xFFFF0000));
    auto blue = renderer->CreateLayer();
    blue->SetSurface(SolidSurface(4, 4, ISurface::PIXEL_BITS_RGB, 0xFF0000FF));
    animation->SetFrames(red);
    // Red from key 0, blue from key 100.
    animation->SetFrame(blue, 100);
    Show("anim", std::make_shared<CQuenlowLayer>(renderer, stage->GetSurfaceCache(), std::shared_ptr<ILayer>(animation)));
    auto mover = Solid(0x00FF00, 4, 4, 0, 8);
    Show("mover", mover);
    RegisterTween(std::make_unique<TTween<float>>([&](float v) { mover->SetLeft(v); }, 0.0f, 20.0f, 200, 0));
    UpdateRegisteredTweens(clock.Now());
    stage->SetTransitionMode(CStage::TRANSITION_CROSSFADE);
    // Alpha 0 keeps the fore page in view during the crossfade.
    stage->GetTransitionLayer()->SetAlpha(0);
    Frame();
    EXPECT_EQ(At(1, 1), 0xFF0000u);
    clock.Advance(100);
    UpdateRegisteredTweens(clock.Now());
    Frame();
    EXPECT_EQ(At(1, 1), 0x0000FFu);
    // After 100 the animation shows blue and mover is halfway, at left 10, so its 4 by 4 square
    // covers x 10 to 13 and y 8 to 11.
    EXPECT_EQ(At(11, 9), 0x00FF00u);
    clock.Advance(200);
    UpdateRegisteredTweens(clock.Now());
    Frame();
    EXPECT_EQ(At(21, 9), 0x00FF00u);
    // 300 in, past the tween's end, mover sits at left 20 and its old place is cleared.
    EXPECT_EQ(At(11, 9), 0u);
}

// ---- what lies over the tree ----------------------------------------------------------------

TEST_F(StageTest, UiLayersOverTheTreeFreeMessageLayersOverThemTheAvoidScreenOverAllButTheBars) {
    WritePngFile(dir / "avoid.png", SolidSurface(10, 10, ISurface::PIXEL_BITS_RGB, 0xFF0000FF));
    CStageParts parts = SoftwareParts();
    // Message layers that paint a yellow square at their left.
    parts.makeMessageLayer = [](CStage& s, const std::string&) -> std::shared_ptr<IDisplayObject> {
        class Painted : public CPlainMessageLayer {
        public:
            explicit Painted(std::shared_ptr<ILayer> layer) : layer_(std::move(layer)) {}
            void OnDraw(CMatrix2D& world, float alpha, std::uint32_t) override { layer_->Draw(world, alpha); }
            std::shared_ptr<ILayer> layer_;
        };
        auto square = s.GetRenderer()->CreateLayer();
        square->SetSurface(SolidSurface(10, 10, ISurface::PIXEL_BITS_RGB, 0xFFFFFF00));
        auto layer = std::make_shared<Painted>(square);
        return layer;
    };
    Make(60, 20, 40, 20, parts);  // bars of 10 on both sides
    Show("tree", Solid(0xFF0000, 40, 20));
    auto ui = Solid(0x00FF00, 30, 20);
    // The UI layer covers stage x 0 to 29, and the message layer's yellow square covers stage x 10
    // to 19.
    stage->GetUiLayers()["1"] = ui;
    stage->GetCurrentMessageObject()->SetLeft(10);
    Frame();
    EXPECT_EQ(At(15, 5), 0x00FF00u);  // stage 5: the UI layer over the tree
    EXPECT_EQ(At(25, 5), 0xFFFF00u);  // stage 15: the message layer over it
    EXPECT_EQ(At(45, 5), 0xFF0000u);
    // Window x 5 lies in the left bar.
    EXPECT_EQ(At(5, 5), 0u);
    stage->SetAvoidImage("avoid.png");
    Frame();
    // The 10 by 10 avoid picture covers stage x 0 to 9: blue over the UI layer there, while the
    // message layer still shows at stage 15.
    EXPECT_EQ(At(15, 5), 0x0000FFu);
    EXPECT_EQ(At(25, 5), 0xFFFF00u);
    EXPECT_EQ(At(5, 5), 0u);  // the bar stays over it
    // Also during a transition.
    stage->SetTransitionMode(CStage::TRANSITION_CROSSFADE);
    Frame();
    EXPECT_EQ(At(15, 5), 0x0000FFu);
    stage->Flip();
    auto* cache = stage->GetSurfaceCache().get();
    // The stage holds one use of the avoid image while it is set and gives it back when the name
    // is cleared.
    EXPECT_EQ(cache->GetInUse().count("avoid.png"), 1u);
    stage->SetAvoidImage("");
    Frame();
    EXPECT_EQ(At(15, 5), 0x00FF00u);
    EXPECT_EQ(cache->GetInUse().count("avoid.png"), 0u);
    // A message layer put into the tree is drawn there, under the UI layer.
    stage->SelectMessageLayer("", 1);
    stage->Flip();
    Frame();
    EXPECT_EQ(At(25, 5), 0x00FF00u);
}

TEST_F(StageTest, TheAvoidScreenGetsNoEventsAndSlidersNoneDuringATransition) {
    WritePngFile(dir / "avoid.png", SolidSurface(10, 10, ISurface::PIXEL_BITS_RGB, 0xFF0000FF));
    WritePngFile(dir / "track.png", SolidSurface(20, 4, ISurface::PIXEL_BITS_RGB, 0xFF404040));
    WritePngFile(dir / "knob.png", SolidSurface(4, 4, ISurface::PIXEL_BITS_RGB, 0xFFFF0000));
    Make(40, 20, 40, 20);
    FakePointer pointer;
    auto slider = std::make_shared<CUISlider>(renderer, stage->GetImageLoaders());
    std::vector<int> values;
    // A slider on stage x 0 to 19 with values 0 to 16; onslide records each value.
    ASSERT_FALSE(slider->SetParameters({{"x", 0.0f},
                                        {"y", 0.0f},
                                        {"width", std::int32_t(20)},
                                        {"background_path", std::string("track.png")},
                                        {"controller_path", std::string("knob.png")},
                                        {"var_min", std::int32_t(0)},
                                        {"var_max", std::int32_t(16)},
                                        {"var_now", std::int32_t(0)},
                                        {"onslide", std::function<void(int)>([&](int v) { values.push_back(v); })}}));
    stage->GetUiLayers()["s"] = slider;
    stage->SetAvoidImage("avoid.png");
    stage->SetTransitionMode(CStage::TRANSITION_CROSSFADE);
    pointer.MoveTo(4, 2);
    pointer.Press();
    Frame();
    pointer.Hold();
    pointer.MoveTo(10, 2);
    Frame();
    // A press and drag during the transition reach no slider.
    EXPECT_TRUE(values.empty());
    // The flip ends the transition while the avoid image stays set, and the same gesture now
    // slides, so the avoid screen does not catch the events.
    stage->Flip();
    pointer.Press();
    Frame();
    pointer.Hold();
    pointer.MoveTo(12, 2);
    Frame();
    EXPECT_FALSE(values.empty());
}

TEST_F(StageTest, TheShellsControlsAreDrawnLastOverTheBars) {
    Make(60, 20, 40, 20);
    Show("tree", Solid(0xFF0000, 40, 20));
    auto control = std::make_shared<CSurface>();
    control->Create(20, 4, ISurface::PIXEL_BITS_ARGB, 0);
    control->Fill(0xFFFFFFFF);
    // Overlay positions are window pixels: at (0, 2) the 20 by 4 control spans the left bar and
    // the first 10 stage columns.
    stage->SetOverlay("field", control, 0, 2);
    Frame();
    EXPECT_TRUE(Near(At(5, 3), 0xFFFFFF));   // over the bar
    EXPECT_TRUE(Near(At(15, 3), 0xFFFFFF));  // over the stage
    EXPECT_EQ(At(15, 10), 0xFF0000u);
    // Repainted and set again: the new pixels show; in snapshots too.
    control->Fill(0xFF00FF00);
    stage->SetOverlay("field", control, 0, 2);
    Frame();
    EXPECT_TRUE(Near(At(5, 3), 0x00FF00));
    EXPECT_TRUE(Near(Capture()->GetPixel({5, 3}), 0x00FF00));
    // A null surface removes the overlay.
    stage->SetOverlay("field", nullptr, 0, 0);
    Frame();
    EXPECT_EQ(At(5, 3), 0u);
}

TEST_F(StageTest, AMovieThatOwnsTheWindowStopsEveryFrame) {
    auto video = std::make_shared<FakeWindowVideo>();
    CStageParts parts = SoftwareParts();
    parts.makeVideo = [&](platform::WindowHandle) { return video; };
    Make(32, 16, 32, 16, parts);
    Frame();
    const int presents = screen->presents;
    // While the player owns the window and has no frame to give, a frame presents nothing.
    video->playing = true;
    EXPECT_TRUE(stage->IsVideoRunning());
    Frame();
    EXPECT_EQ(screen->presents, presents);
    stage->StopVideo();
    EXPECT_FALSE(stage->IsVideoRunning());
    Frame();
    // After StopVideo the stage presents again.
    EXPECT_EQ(screen->presents, presents + 1);
}

TEST_F(StageTest, AMovieThatOwnsTheWindowShowsThePlayersPicture) {
    auto video = std::make_shared<FakeWindowVideo>();
    CStageParts parts = SoftwareParts();
    parts.makeVideo = [&](platform::WindowHandle) { return video; };
    Make(32, 16, 32, 16, parts);
    Show("sprite", Solid(0xFFFFFF, 32, 16));
    for (int i = 0; i < 3; ++i) Frame();
    EXPECT_EQ(At(3, 3), 0xFFFFFFu);
    const int presents = screen->presents;
    video->playing = true;
    video->SetFrame(32, 16, 0xFF3366CCu);
    // With a frame available, the stage presents the player's picture instead of the layers: one
    // present, and the whole 32 by 16 window in that colour.
    Frame();
    EXPECT_EQ(screen->presents, presents + 1);
    EXPECT_EQ(At(3, 3), 0x3366CCu);
    EXPECT_EQ(At(31, 15), 0x3366CCu);
    // Another picture of another size (the window changed).
    video->SetFrame(16, 8, 0xFF102030u);
    Frame();
    EXPECT_EQ(At(3, 3), 0x102030u);
    // A 16 by 8 picture leaves the rest of the window black.
    EXPECT_EQ(At(20, 12), 0u);
    // The movie ends: the layers show again.
    stage->StopVideo();
    for (int i = 0; i < 3; ++i) Frame();
    EXPECT_EQ(At(3, 3), 0xFFFFFFu);
}

// ---- message layers, reset, deletion ------------------------------------------------------------

TEST_F(StageTest, MessageLayersMoveInAndOutOfTheTree) {
    Make(32, 16, 32, 16);
    // Selecting with 0 makes the layer outside the tree.
    auto a = stage->SelectMessageLayer("10", 0);
    stage->SelectMessageLayer("9", 0);
    std::vector<std::string> names;
    for (const auto& entry : stage->GetMessageLayers()) names.push_back(entry.first);
    EXPECT_EQ(names, (std::vector<std::string>{"", "10", "9"}));  // byte order
    EXPECT_FALSE(stage->GetRoot()->FindChild("10"));
    // Selecting the same name with 1 returns the same object and puts it into the tree inside a
    // single-page layer named after it.
    auto same = stage->SelectMessageLayer("10", 1);
    EXPECT_EQ(same, a);
    auto wrapped = std::dynamic_pointer_cast<CQuenlowLayer>(stage->GetRoot()->FindChild("10"));
    ASSERT_TRUE(wrapped);
    EXPECT_TRUE(wrapped->IsSinglePage());
    EXPECT_EQ(wrapped->GetForePage(), a);
    stage->Flip();
    // Out of the tree: the fore page keeps the old object until the flip.
    auto copy = stage->SelectMessageLayer("10", -1);
    EXPECT_NE(copy, a);
    EXPECT_FALSE(stage->GetMessageLayers().at("10").inTree);
    EXPECT_FALSE(stage->GetRoot()->FindChild("10"));
    EXPECT_EQ(stage->GetRoot()->GetForeChildren().count("10"), 1u);
    EXPECT_EQ(stage->GetCurrentMessageObject(), copy);
}

TEST_F(StageTest, ResetMakesANewTreeAndTheDefaultMessageLayers) {
    Make(32, 16, 32, 16);
    Show("x", Solid(0xFF0000, 4, 4));
    stage->SelectMessageLayer("msg", 1);
    float value = -1;
    const std::int32_t id =
        RegisterTween(std::make_unique<TTween<float>>([&](float v) { value = v; }, 0.0f, 1.0f, 100, 0));
    // The tween is tied to message layer msg, so the reset has to stop it.
    stage->GetMessageLayerTweens()["msg"].insert(id);
    stage->GetUiLayers()["u"] = Solid(0, 1, 1);
    auto oldRoot = stage->GetRootLayer();
    stage->ResetLayers();
    EXPECT_NE(stage->GetRootLayer(), oldRoot);
    EXPECT_TRUE(stage->GetRoot()->GetForeChildren().empty());
    std::vector<std::string> names;
    for (const auto& entry : stage->GetMessageLayers()) names.push_back(entry.first);
    EXPECT_EQ(names, (std::vector<std::string>{"", "backlog"}));
    EXPECT_EQ(stage->GetCurrentMessageLayer(), stage->FindMessageLayer(""));
    EXPECT_TRUE(stage->GetMessageLayerTweens().empty());
    EXPECT_TRUE(stage->GetUiLayers().empty());
    UpdateRegisteredTweens(50000);
    UpdateRegisteredTweens(60000);
    // Two updates long past the tween's end leave value at -1, so the reset stopped the tween.
    EXPECT_EQ(value, -1.0f);
}

TEST_F(StageTest, DeleteLayersReportsTheLayerAndEverythingBelowIt) {
    Make(32, 16, 32, 16);
    stage->GetRoot()->AddChild("a.b", Solid(0, 1, 1));
    stage->GetRoot()->AddChild("a.c.d", Solid(0, 1, 1));
    stage->GetRoot()->AddChild("e", Solid(0, 1, 1));
    CStage::DeletedLayers deleted;
    stage->DeleteLayers("a", &deleted);
    std::vector<std::string> names;
    for (const auto& entry : deleted) names.push_back(entry.first);
    // The report includes a.c, the intermediate layer AddChild made, and lists the names in sorted
    // order.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "a.b", "a.c", "a.c.d"}));
    EXPECT_FALSE(stage->GetRoot()->FindChild("a"));
    EXPECT_TRUE(stage->GetRoot()->FindChild("e"));
    // A null report pointer is allowed.
    stage->DeleteLayers("e", nullptr);
    EXPECT_FALSE(stage->GetRoot()->FindChild("e"));
    // IStage answers from the tree.
    EXPECT_FALSE(stage->IsLayerVideoPlaying("missing"));
}

// ---- snapshots ------------------------------------------------------------------------------------

TEST_F(StageTest, SnapshotsReadTheWholeWindowAndKeepTheOffset) {
    Make(60, 20, 40, 20);
    // With no snapshot taken yet there is nothing to save.
    EXPECT_FALSE(stage->SaveSnapshot(10, 10));
    Show("bg", Solid(0xFF0000, 40, 20));
    Frame();
    auto snapshot = Capture();
    // The snapshot covers the whole 60-pixel window and records the 10-pixel bar as its offset.
    EXPECT_EQ(snapshot->GetWidth(), 60);
    EXPECT_EQ(snapshot->GetPixelBits(), ISurface::PIXEL_BITS_RGB);
    EXPECT_FLOAT_EQ(stage->GetSnapshotOffsetX(), 10.0f);
    auto saved = stage->SaveSnapshot(20, 10);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->GetWidth(), 20);
    // The stage's red reaches both edges of the 20 by 10 picture, with no bar in it.
    for (int x : {0, 10, 19}) EXPECT_TRUE(Near(saved->GetPixel({x, 5}), 0xFF0000)) << x;
}

// ---- the GPU renderer ---------------------------------------------------------------------------

TEST_F(StageTest, OnTheGpuRendererTheFrameMatchesTheSoftwareOne) {
    GlWindow gl(400, 240);
    if (!gl.Ok()) GTEST_SKIP() << "no SDL video driver";
    Make(400, 240, 160, 120);  // bars of 40 on both sides, the stage doubled
    // A stage with default parts on the GL window; if even that falls back to software, the
    // comparison would show nothing, so the test skips.
    auto gpu = std::make_unique<CStage>(gl.Handle());
    if (gpu->IsSoftwareRenderer()) GTEST_SKIP() << "no OpenGL 3.3 core context";
    EXPECT_FLOAT_EQ(gpu->GetLayoutOffsetX(), 40.0f);

    // Builds one scene on either stage (an opaque background, a half-transparent ARGB square, a
    // layer at alpha 0.5 and an overlay in the bottom bar), draws two frames and returns the
    // snapshot.
    auto build = [](CStage& s) {
        auto renderer = s.GetRenderer();
        auto add = [&](const char* name, int w, int h, ISurface::PIXEL_BITS bits, std::uint32_t color, float x,
                       float y) {
            // Surfaces come from each stage's own renderer and are filled between Lock and Unlock.
            auto surface = renderer->CreateSurface();
            surface->Create(w, h, bits, 0);
            surface->Lock();
            surface->Fill(color);
            surface->Unlock();
            auto layer = std::make_shared<CQuenlowLayer>(renderer, s.GetSurfaceCache(), renderer->CreateLayer());
            layer->SetSurface(surface);
            layer->SetLeft(x);
            layer->SetTop(y);
            s.GetRoot()->AddChild(name, layer);
            return layer;
        };
        add("0", 160, 120, ISurface::PIXEL_BITS_RGB, 0xFF204080, 0, 0);
        add("1", 40, 40, ISurface::PIXEL_BITS_ARGB, 0x80FF0000, 20, 20);
        add("2", 30, 30, ISurface::PIXEL_BITS_RGB, 0xFF00FF00, 100, 60)->SetAlpha(0.5f);
        s.Flip();
        auto control = renderer->CreateSurface();
        control->Create(60, 10, ISurface::PIXEL_BITS_ARGB, 0);
        control->Lock();
        control->Fill(0xFFFFFFFF);
        control->Unlock();
        s.SetOverlay("field", control, 10, 220);
        s.DrawFrame();
        s.DrawFrame();
        s.TakeSnapshot();
        return s.GetSnapshot();
    };
    auto expected = build(*stage);
    auto actual = build(*gpu);
    ASSERT_EQ(actual->GetWidth(), 400);
    // The probes fall in both bars, on each layer, on the background and on the overlay, and each
    // colour channel may differ by 2.
    const std::pair<int, int> points[] = {{5, 100},  {395, 100}, {60, 20},  {100, 100}, {120, 80},
                                          {260, 150}, {300, 200}, {20, 224}, {200, 230}};
    for (auto [x, y] : points) {
        const std::uint32_t a = actual->GetPixel({x, y}), e = expected->GetPixel({x, y});
        for (int shift : {0, 8, 16})
            EXPECT_LE(std::abs(int((a >> shift) & 0xFF) - int((e >> shift) & 0xFF)), 2)
                << x << "," << y << std::hex << " gpu " << a << " software " << e;
    }
}
