// The GPU renderer on OpenGL (SDL's offscreen driver, Mesa llvmpipe): the
// programs' arithmetic at its edges, the window's picture, targets across a
// lost device, and the fallback to the software renderer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "graphics/gdi/gdi_renderer.h"
#include "graphics/gpu/cross_check_support.h"
#include "graphics/gpu/gl_window.h"
#include "graphics/gpu/gpu_layer.h"
#include "graphics/gpu/gpu_surface.h"
#include "graphics/image_test_support.h"
#include "graphics/layer_set.h"
#include "support/render_basics.h"
#include "support/sdl/sdl_frame_probe.h"
#include "support/test_util.h"

using namespace quenlow;
using quenlow::test::kIdentity;

namespace {

// Locks around the read, because a GPU surface gives no pixels while it is unlocked.
std::uint32_t At(ISurface& s, int x, int y) {
    s.Lock();
    const std::uint32_t v = s.GetPixel({x, y});
    s.Unlock();
    return v;
}

std::shared_ptr<CSurface> Picture(CGpuRenderer& renderer) {
    // Starts from a fresh memory surface, which ReadBack fills with the back buffer at its size.
    auto picture = std::make_shared<CSurface>();
    renderer.ReadBack(picture);
    return picture;
}

// The bytes of a render target (blue, green, red, alpha).
std::vector<std::uint32_t> TargetPixels(CGpuRenderer& renderer, CGpuSurface& target) {
    // Sized by the texture rather than the picture, so any padding is included. On a little-endian
    // machine the blue, green, red, alpha bytes read as 0xAARRGGBB, which the shifts in the tests
    // rely on. ReadTarget returns false on success.
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(target.GetTextureWidth()) * target.GetTextureHeight());
    EXPECT_FALSE(renderer.GetDevice()->ReadTarget(target.GetTexture(), reinterpret_cast<std::uint8_t*>(pixels.data()),
                                                  target.GetTextureWidth() * 4));
    return pixels;
}

// Every pixel gets the same colour. Flags pass through, so a render target can be made this way as
// well.
std::shared_ptr<ISurface> Solid(IGraphicsRenderer& r, int w, int h, ISurface::PIXEL_BITS bits, std::uint32_t color,
                                std::uint32_t flags = 0) {
    return test::PaintSurface(r, w, h, bits, [&](int, int) { return color; }, flags);
}

}  // namespace

TEST(GpuGl, TransitionRampAtItsEdges) {
    test::GlWindow window(32, 8);
    QUENLOW_REQUIRE_GL(window, r);
    // A white image over black, revealed through mask levels 90..121 (one a
    // column), vague 8 and step 100: level 100 gives half, 108 and above
    // nothing, 92 and below everything.
    auto image = Solid(*r, 32, 1, ISurface::PIXEL_BITS_RGB, 0xFFFFFFFF);
    // Column x carries mask level 90 + x, so columns 0..31 cover levels 90..121.
    auto mask = test::PaintSurface(*r, 32, 1, ISurface::PIXEL_BITS_8, [](int x, int) { return 90u + x; });
    auto layer = r->CreateLayer();
    layer->SetSurface(image);
    layer->SetMask(mask);
    layer->SetMaskTransition(8, 100);
    r->BeginFrame();
    r->Clear();
    layer->Draw(kIdentity, 1.0f);
    auto p = Picture(*r);
    // Only the blue byte is checked. The image is white, so all three channels carry the same
    // coverage.
    EXPECT_EQ(At(*p, 0, 0) & 0xFF, 255u);
    EXPECT_EQ(At(*p, 2, 0) & 0xFF, 255u);                             // 92 = step - vague
    // The expected values fit (step + vague − level) / (2 · vague), clamped to 0..1: level 100
    // gives 8/16 ≈ 128, level 104 gives 4/16 ≈ 64, and 108 gives 0.
    EXPECT_NEAR(static_cast<int>(At(*p, 10, 0) & 0xFF), 128, 1);      // 100: 0.5
    EXPECT_NEAR(static_cast<int>(At(*p, 14, 0) & 0xFF), 64, 1);       // 104: 0.25
    for (int x = 18; x < 32; ++x) EXPECT_EQ(At(*p, x, 0) & 0xFF, 0u) << x;  // 108 and above
    // Vague 0: levels up to the step show, the others hide (no division by 0).
    layer->SetMaskTransition(0, 100);
    r->Clear();
    layer->Draw(kIdentity, 1.0f);
    p = Picture(*r);
    // Columns 0..10 (levels 90..100) are white and columns 11..31 are black, with no in-between
    // values.
    for (int x = 0; x < 32; ++x) EXPECT_EQ(At(*p, x, 0) & 0xFFFFFF, 90 + x <= 100 ? 0xFFFFFFu : 0u) << x;
    // Vague -1: the mask itself.
    layer->SetMaskTransition(-1, 0);
    r->Clear();
    layer->Draw(kIdentity, 1.0f);
    p = Picture(*r);
    // Column 10 has mask level 100, so white over black shows exactly 100 in each channel.
    EXPECT_EQ(At(*p, 10, 0) & 0xFF, 100u);
    r->EndFrame();
}

// Draws into a 4×1 ARGB target, which uses the computed passes. A pixel covered by nothing must
// keep its colour even though its alpha is 0.
TEST(GpuGl, ComputedBlendsKeepPixelsThatNothingCovers) {
    test::GlWindow window(16, 16);
    QUENLOW_REQUIRE_GL(window, r);
    auto target = std::static_pointer_cast<CGpuSurface>(
        Solid(*r, 4, 1, ISurface::PIXEL_BITS_ARGB, 0, ISurface::FLAG_RENDER_TARGET));
    ASSERT_TRUE(target);
    // Fully transparent image pixels over fully transparent target pixels:
    // the new alpha is 0 and the pixel keeps what it had.
    auto image = test::PaintSurface(*r, 4, 1, ISurface::PIXEL_BITS_ARGB, [](int x, int) {
        // Columns 0 and 1 are fully transparent. Columns 2 and 3 have alpha 0x80.
        return x < 2 ? 0x00FF8040u : 0x80FF8040u;
    });
    // (The colour key shows every pixel that is not the key, opaque.)
    for (int blend : {0, 1, 2, 4}) {
        SCOPED_TRACE(blend);
        // Refilled for each mode, so one mode's result cannot leak into the next.
        target->Fill(0x00123456);
        auto layer = r->CreateLayer();
        layer->SetSurface(image);
        layer->SetBlendMode(blend);
        r->SetRenderTarget(target.get());
        layer->Draw(kIdentity, 1.0f);
        r->SetRenderTarget(nullptr);
        const auto pixels = TargetPixels(*r, *target);
        // The colour bits 0x123456 survive under alpha 0, which shows the colour is kept and not
        // zeroed.
        EXPECT_EQ(pixels[0], 0x00123456u);
        EXPECT_EQ(pixels[1], 0x00123456u);
        // Half covered: alpha 128 and the image's colour (nothing under it).
        EXPECT_NEAR(static_cast<int>(pixels[2] >> 24), 128, 1);
        EXPECT_NEAR(static_cast<int>((pixels[2] >> 16) & 0xFF), 0xFF, 1);
        EXPECT_NEAR(static_cast<int>(pixels[2] & 0xFF), 0x40, 1);
    }
}

TEST(GpuGl, WindowShowsTheBackBufferUprightWithItsColours) {
    test::GlWindow window(24, 16);
    QUENLOW_REQUIRE_GL(window, r);
    // Keeps what EndFrame presents, so ReadPresented can return it afterwards.
    r->GetDevice()->KeepPresentedFrames(true);
    // An asymmetric picture: a red top-left block, a blue bottom row.
    auto image = test::PaintSurface(*r, 24, 16, ISurface::PIXEL_BITS_RGB, [](int x, int y) -> std::uint32_t {
        if (x < 5 && y < 3) return 0xFFFF0000;
        if (y == 15) return 0xFF0000FF;
        return 0xFF00FF00 | static_cast<std::uint32_t>(x * 10);
    });
    auto layer = r->CreateLayer();
    layer->SetSurface(image);
    r->BeginFrame();
    r->Clear();
    layer->Draw(kIdentity, 1.0f);
    auto back = Picture(*r);
    r->EndFrame();
    std::vector<std::uint8_t> shown;
    int w = 0, h = 0;
    ASSERT_FALSE(r->GetDevice()->ReadPresented(shown, w, h));
    ASSERT_EQ(w, 24);
    ASSERT_EQ(h, 16);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint32_t v;
            // memcpy reads the four bytes without assuming alignment. Presented rows are compared
            // top-down against the back buffer.
            std::memcpy(&v, &shown[(static_cast<std::size_t>(y) * w + x) * 4], 4);
            ASSERT_EQ(v & 0xFFFFFF, At(*back, x, y) & 0xFFFFFF) << x << "," << y;
        }
    EXPECT_EQ(At(*back, 0, 0) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(At(*back, 3, 15) & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(At(*back, 10, 8) & 0xFFFFFF, 0x00FF64u);
    // The image is RGB, and the back buffer still reads alpha 0xFF.
    EXPECT_EQ(At(*back, 10, 8) >> 24, 0xFFu);  // the back buffer has no alpha of its own
}

// A texture reads as zero wherever nothing was uploaded into it: drawn before
// any upload, or beside a partial one.
TEST(GpuGl, TexturesReadZeroWhereNothingWasUploaded) {
    test::GlWindow window(8, 8);
    QUENLOW_REQUIRE_GL(window, r);
    auto white = Solid(*r, 8, 8, ISurface::PIXEL_BITS_RGB, 0xFFFFFFFF);
    // Created but never locked, so nothing is uploaded. Drawn over white, this surface turns the
    // whole window black.
    auto fresh = r->CreateSurface();
    ASSERT_FALSE(fresh->Create(8, 8, ISurface::PIXEL_BITS_RGB, 0));
    auto under = r->CreateLayer(), over = r->CreateLayer();
    under->SetSurface(white);
    over->SetSurface(fresh);
    r->BeginFrame();
    under->Draw(kIdentity, 1.0f);
    over->Draw(kIdentity, 1.0f);
    auto back = Picture(*r);
    r->EndFrame();
    EXPECT_EQ(At(*back, 0, 0) & 0xFFFFFF, 0u);
    EXPECT_EQ(At(*back, 7, 7) & 0xFFFFFF, 0u);

    platform::IGpuDevice* device = r->GetDevice();
    // A raw device texture. Only its top-left 4×4 block gets white texels, uploaded as rows of 16
    // bytes.
    const platform::GpuTexture texture = device->CreateTexture(8, 8, platform::GpuFormat::X8R8G8B8, false);
    ASSERT_NE(texture, 0u);
    const std::vector<std::uint32_t> block(16, 0xFFFFFFFFu);
    ASSERT_FALSE(device->UploadTexture(texture, reinterpret_cast<const std::uint8_t*>(block.data()), 16, 4, 4));
    // Drives the effect directly: bind the texture and alpha, then draw one quad with pass 0 and
    // alpha blending, bypassing any layer.
    CGpuEffect& effect = *r->GetEffect();
    r->BeginFrame();
    under->Draw(kIdentity, 1.0f);
    effect.SetTexture("textureFore", texture);
    effect.SetFloat("alpha", 1.0f);
    effect.SetDrawHints(true, true);
    // The last pair of each vertex runs 0..1 across the texture, so the whole 8×8 texture,
    // including the part never uploaded, covers the window.
    platform::GpuVertex v[4] = {{-0.5f, -0.5f, 1, 1, 0, 0, 0, 0}, {7.5f, -0.5f, 1, 1, 0, 0, 1, 0},
                                {7.5f, 7.5f, 1, 1, 0, 0, 1, 1}, {-0.5f, 7.5f, 1, 1, 0, 0, 0, 1}};
    effect.Begin();
    ASSERT_FALSE(effect.BeginPass(0));
    effect.Draw(v, platform::GpuBlend::SrcAlpha, platform::GpuBlend::InvSrcAlpha);
    effect.EndPass();
    effect.End();
    back = Picture(*r);
    r->EndFrame();
    device->ReleaseTexture(texture);
    // (1, 1) lies inside the uploaded block. (5, 1) lies beside it and (6, 6) lies below it; both
    // read zero and hide the white layer.
    EXPECT_EQ(At(*back, 1, 1) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(At(*back, 5, 1) & 0xFFFFFF, 0u);
    EXPECT_EQ(At(*back, 6, 6) & 0xFFFFFF, 0u);
}

TEST(GpuGl, ReadBackWithATargetCurrentGivesTheBackBuffer) {
    test::GlWindow window(8, 8);
    QUENLOW_REQUIRE_GL(window, r);
    auto target = Solid(*r, 8, 8, ISurface::PIXEL_BITS_ARGB, 0, ISurface::FLAG_RENDER_TARGET);
    auto image = Solid(*r, 8, 8, ISurface::PIXEL_BITS_RGB, 0xFF336699);
    auto layer = r->CreateLayer();
    layer->SetSurface(image);
    r->BeginFrame();
    r->Clear();
    layer->Draw(kIdentity, 1.0f);
    r->SetRenderTarget(target.get());
    // The fill happens while the target is current, so the check below also shows that Fill leaves
    // the current target in place.
    target->Fill(0xFFFF0000);
    auto p = Picture(*r);
    // The image's colour comes back, not the target's red, because read-back always gives the back
    // buffer.
    EXPECT_EQ(At(*p, 4, 4) & 0xFFFFFF, 0x336699u);
    EXPECT_EQ(r->GetRenderTarget(), target.get());
    r->SetRenderTarget(nullptr);
    r->EndFrame();
}

TEST(GpuGl, LostDeviceEmptiesTargetsAndIntermediateSetsDrawAgain) {
    test::GlWindow window(48, 32);
    QUENLOW_REQUIRE_GL(window, r);
    auto root = std::make_shared<CLayerSet>(r);
    auto group = std::make_shared<CLayerSet>(r);
    group->SetIntermediateRender(true);
    group->AddChild("a", test::ImageSet(r, test::PaintSurface(*r, 20, 10, ISurface::PIXEL_BITS_ARGB,
                                                              [](int x, int y) { return 0xC0000000u | (x * 12 << 8) | y * 20; })));
    group->SetAlpha(0.75f);
    root->AddChild("g", group);
    root->Flip();
    // The reference picture, drawn before the loss.
    auto before = test::RenderFrame(*r, *root);
    auto intermediate = std::dynamic_pointer_cast<CGpuSurface>(group->GetSurface());
    ASSERT_TRUE(intermediate);
    const platform::GpuTexture old = intermediate->GetTexture();
    // The loss is noticed at the next EndFrame. The BeginFrame after that resets the device.
    r->GetDevice()->SimulateLoss();
    r->BeginFrame();
    r->EndFrame();
    ASSERT_TRUE(r->IsDeviceLost());
    r->BeginFrame();  // reset
    ASSERT_FALSE(r->IsDeviceLost());
    // After the reset the intermediate surface has a new texture, and every texel of it is zero.
    EXPECT_NE(intermediate->GetTexture(), old);
    for (std::uint32_t v : TargetPixels(*r, *intermediate)) ASSERT_EQ(v, 0u);
    r->EndFrame();
    // The set notices its layer's mark and renders its children again.
    auto after = test::RenderFrame(*r, *root);
    // The picture after the reset must match the one before exactly, with tolerance 0 over every
    // pixel.
    const test::Comparison cmp = test::ComparePictures(*before, *after, test::PixelMask(48, 32), 0);
    EXPECT_EQ(cmp.over, 0) << "worst " << cmp.maxDifference << " at " << cmp.worstX << "," << cmp.worstY;
    // Guards against two equally empty pictures passing the comparison above.
    EXPECT_NE(At(*after, 5, 5) & 0xFFFFFF, 0u);
}

// Create returns true on failure. The sizes checked are one beyond the device limit in either
// direction, and one beyond CSurface::kMaxSide even for an 8-bit surface.
TEST(GpuGl, TexturesBeyondTheDeviceFailWithoutALeftoverError) {
    test::GlWindow window(8, 8);
    QUENLOW_REQUIRE_GL(window, r);
    test::LogCapture log;
    platform::IGpuDevice* device = r->GetDevice();
    const int max = device->GetMaxTextureSize();
    ASSERT_GT(max, 0);
    auto s = r->CreateSurface();
    EXPECT_TRUE(s->Create(max + 1, 4, ISurface::PIXEL_BITS_ARGB, 0));
    EXPECT_TRUE(s->Create(4, max + 1, ISurface::PIXEL_BITS_ARGB, ISurface::FLAG_RENDER_TARGET));
    EXPECT_TRUE(s->Create(CSurface::kMaxSide + 1, 4, ISurface::PIXEL_BITS_8, 0));
    EXPECT_EQ(device->CreateTexture(max * 2, 1, platform::GpuFormat::A8R8G8B8, false), 0u);
    // The refused CreateTexture must leave no OpenGL error pending for a later call to pick up.
    // The check is repeated after a valid Create below.
    EXPECT_EQ(device->TakePendingError(), 0u);
    EXPECT_FALSE(s->Create(4, 4, ISurface::PIXEL_BITS_ARGB, 0));
    EXPECT_EQ(device->TakePendingError(), 0u);
}

TEST(GpuGl, EveryPassCompiles) {
    test::GlWindow window(8, 8);
    QUENLOW_REQUIRE_GL(window, r);
    // CompileAll returns false on success. Every one of the kPassCount programs must then be
    // counted as compiled.
    EXPECT_FALSE(r->GetEffect()->CompileAll());
    EXPECT_EQ(r->GetEffect()->GetCompiledPassCount(), CGpuEffect::kPassCount);
}

TEST(GpuGl, PowerOfTwoTexturesDrawTheSamePicture) {
    test::GlWindow window(40, 30);
    QUENLOW_REQUIRE_GL(window, r);
    auto paint = [](int x, int y) { return 0xFF000000u | (x * 20 << 16) | (y * 25 << 8) | 0x40; };
    auto plain = test::PaintSurface(*r, 11, 9, ISurface::PIXEL_BITS_RGB, paint);
    // Switched on after plain is made, so plain keeps an exact texture while padded gets a 16-wide
    // one and the 1×1 image gets a 2-wide one.
    r->GetDevice()->SetPowerOfTwoOnly(true);
    auto padded = test::PaintSurface(*r, 11, 9, ISurface::PIXEL_BITS_RGB, paint);
    ASSERT_EQ(padded->GetTextureWidth(), 16);
    auto one = test::PaintSurface(*r, 1, 1, ISurface::PIXEL_BITS_ARGB, [](int, int) { return 0xFF10E020u; });
    ASSERT_EQ(one->GetTextureWidth(), 2);
    std::shared_ptr<CSurface> pictures[2];
    int i = 0;
    // The same placement is used for both surfaces, so any difference comes from the padding
    // alone.
    for (auto& s : {plain, padded}) {
        auto layer = r->CreateLayer();
        layer->SetSurface(s);
        layer->SetLeft(3);
        layer->SetTop(4);
        auto dot = r->CreateLayer();
        dot->SetSurface(one);
        dot->SetLeft(30);
        r->BeginFrame();
        r->Clear();
        layer->Draw(kIdentity, 1.0f);
        dot->Draw(kIdentity, 1.0f);
        pictures[i++] = Picture(*r);
        r->EndFrame();
    }
    const test::Comparison cmp = test::ComparePictures(*pictures[0], *pictures[1], test::PixelMask(40, 30), 0);
    EXPECT_EQ(cmp.over, 0);
    // (13, 12) is the image's last column and row, (10, 8), placed at (3, 4). It must come from
    // the image and not from the zero padding beside it.
    EXPECT_EQ(At(*pictures[1], 13, 12) & 0xFFFFFF, paint(10, 8) & 0xFFFFFF);
    EXPECT_EQ(At(*pictures[1], 30, 0) & 0xFFFFFF, 0x10E020u);
    // Column 31 would show the 1×1 texture's padding column. Only one pixel is drawn there.
    EXPECT_EQ(At(*pictures[1], 31, 0) & 0xFFFFFF, 0u);
}

// Run in a child process with an environment: whether a GPU renderer can be
// made, and whether the software renderer then shows frames in the same
// window. Prints "gpu=0|1 software=0|1".
TEST(GpuGl, FallbackProbe) {
    // Runs only when the parent test has set the variable, and otherwise skips.
    if (!std::getenv("QUENLOW_GPU_FALLBACK_PROBE")) GTEST_SKIP() << "run by FallsBackToSoftwareInTheSameWindow";
    test::GlWindow window(16, 12);
    if (!window.Ok()) GTEST_SKIP();
    auto gpu = std::make_shared<CGpuRenderer>();
    // Initialize returns true on failure. The GPU renderer is released before the software
    // renderer is made on the same window.
    const bool gpuFailed = gpu->Initialize(window.Handle());
    gpu.reset();
    platform::sdl::PreferSoftwareFrames();
    auto software = std::make_shared<CGdiRenderer>();
    bool shown = false;
    if (!software->Initialize(window.Handle())) {
        software->Fill(0x00204080);
        software->EndFrame();
        std::vector<std::uint8_t> pixels;
        int w = 0, h = 0;
        // The first presented pixel must hold 0x80, 0x40, 0x20, which are the fill colour's blue,
        // green and red bytes in that order.
        shown = !platform::sdl::ReadPresentedPixels(window.Handle(), pixels, w, h) && w == 16 && pixels.size() >= 4 &&
                pixels[0] == 0x80 && pixels[1] == 0x40 && pixels[2] == 0x20;
    }
    software.reset();
    // A single line, which the parent looks for in the child's output.
    std::printf("gpu=%d software=%d\n", gpuFailed ? 0 : 1, shown ? 1 : 0);
}

TEST(GpuGl, FallsBackToSoftwareInTheSameWindow) {
    test::GlWindow probe(8, 8);
    // Without OpenGL in this process the child could not be expected to report gpu=1.
    if (!probe.Ok() || !probe.MakeRenderer()) GTEST_SKIP() << "no OpenGL 3.3 core context";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    auto run = [&](const std::string& env) {
        std::string out;
        test::RunCommand(env + " QUENLOW_GPU_FALLBACK_PROBE=1 SDL_VIDEODRIVER=offscreen " + test::ShellQuote(self) +
                             " --gtest_filter=GpuGl.FallbackProbe 2>/dev/null",
                         &out);
        const std::size_t at = out.find("gpu=");
        // "gpu=1 software=1" is 16 characters long. When "gpu=" is missing, the whole output is
        // returned, so the failed expectation shows it.
        return at == std::string::npos ? out : out.substr(at, 16);
    };
    EXPECT_EQ(run(""), "gpu=1 software=1");
    // No OpenGL 3.3 core context: the GPU renderer fails, the software
    // renderer draws into the same window.
    EXPECT_EQ(run("MESA_GL_VERSION_OVERRIDE=3.1"), "gpu=0 software=1");
}

// OpenGL stands in for a hardware device: a context that draws on the
// processor is refused unless QUENLOW_FORCE_GL says otherwise, and the stage
// then falls back to the software renderer.
TEST(GpuGl, SoftwareRasteriserCountsAsNoDeviceUnlessForced) {
    test::GlWindow window(16, 16);
    QUENLOW_REQUIRE_GL(window, r);
    // The renderer name decides whether the context draws on the processor.
    const std::string name = r->GetDevice()->GetRendererName();
    ASSERT_FALSE(name.empty());
    const bool software = platform::IsSoftwareRasterizer(name);
    const char* before = std::getenv("QUENLOW_FORCE_GL");
    const std::string saved = before ? before : "";
    // With the variable empty or "0", Initialize fails exactly when the context is a software
    // rasteriser. Each renderer is destroyed at the end of its iteration.
    for (const char* value : {"", "0"}) {
        SCOPED_TRACE(value);
        setenv("QUENLOW_FORCE_GL", value, 1);
        auto renderer = std::make_shared<CGpuRenderer>();
        EXPECT_EQ(renderer->Initialize(window.Handle()), software) << name;
    }
    setenv("QUENLOW_FORCE_GL", "1", 1);
    auto forced = std::make_shared<CGpuRenderer>();
    EXPECT_FALSE(forced->Initialize(window.Handle())) << name;
    forced.reset();
    // Restores the variable as it was, because GlWindow only sets it when absent and later tests
    // in the process depend on it.
    if (before)
        setenv("QUENLOW_FORCE_GL", saved.c_str(), 1);
    else
        unsetenv("QUENLOW_FORCE_GL");
}
