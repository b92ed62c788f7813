/*
 * Checks CGdiRenderer against a fake screen presenter and, where a video driver exists, an SDL
 * offscreen window. The back buffer takes the window's client size, and Fill, Clear and direct row
 * writes change it. EndFrame and PresentRect show it on the screen, and ReadBack copies it out.
 * Initialize and PresentRect return false on success and true on failure, and a failed Initialize
 * leaves no back buffer, so drawing calls do nothing and nothing is presented.
 */
#include "graphics/gdi/gdi_renderer.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/fake/fake_presenter.h"
#include "platform/sdl/sdl_platform.h"
#include "support/render_basics.h"
#include "support/sdl/sdl_frame_probe.h"

using namespace quenlow;
using quenlow::test::SomeWindow;

TEST(GdiRenderer, BackBufferOfTheClientSizeIsShownOnEndFrame) {
    auto screen = std::make_shared<platform::FakeScreen>();
    screen->clientWidth = 64;
    screen->clientHeight = 48;
    platform::ScopedFakePresenter fake(screen);
    auto renderer = std::make_shared<CGdiRenderer>();
    ASSERT_FALSE(renderer->Initialize(SomeWindow()));
    // The back buffer takes the 64 x 48 client size, is RGB and starts black, and the renderer is
    // its own render target.
    EXPECT_EQ(renderer->GetWidth(), 64);
    EXPECT_EQ(renderer->GetHeight(), 48);
    EXPECT_EQ(renderer->GetPixelBits(), ISurface::PIXEL_BITS_RGB);
    EXPECT_EQ(renderer->GetPixel({63, 47}), 0u);  // a new back buffer is black
    EXPECT_EQ(renderer->GetRenderTarget(), renderer.get());

    renderer->BeginFrame();
    renderer->Fill(0x00336699);
    renderer->EndFrame();
    // One EndFrame makes exactly one present.
    EXPECT_EQ(screen->presents, 1);
    EXPECT_EQ(screen->ShownPixel(10, 10), 0x00336699u);

    // Only the part of the buffer that both limits allow is shown.
    renderer->Fill(0x00FFFFFF);
    // Rects are left, top, width and height. The second one covers x 8..9 and y 4..6, so (10, 4)
    // still shows the earlier frame.
    EXPECT_FALSE(renderer->PresentRect(TRect<int>(0, 0, 64, 48), TRect<int>(8, 4, 2, 3)));
    EXPECT_EQ(screen->ShownPixel(8, 4), 0x00FFFFFFu);
    EXPECT_EQ(screen->ShownPixel(9, 6), 0x00FFFFFFu);
    EXPECT_EQ(screen->ShownPixel(10, 4), 0x00336699u);
    // A rect at (100, 100) lies wholly outside the 64 x 48 buffer, so PresentRect reports failure.
    EXPECT_TRUE(renderer->PresentRect(TRect<int>(0, 0, 64, 48), TRect<int>(100, 100, 2, 2)));

    // Clear clears the back buffer, not the current target.
    CSurface other;
    other.Create(2, 2, ISurface::PIXEL_BITS_ARGB, ISurface::FLAG_RENDER_TARGET);
    other.Fill(0xFF00FF00);
    renderer->SetRenderTarget(&other);
    EXPECT_EQ(renderer->GetRenderTarget(), &other);
    renderer->Clear();
    // GetPixel reads the back buffer even while another target is set.
    EXPECT_EQ(renderer->GetPixel({0, 0}), 0u);
    EXPECT_EQ(other.GetPixel({0, 0}), 0xFF00FF00u);
    renderer->SetRenderTarget(nullptr);
    EXPECT_EQ(renderer->GetRenderTarget(), renderer.get());

    // A clear is not pending until it is asked for.
    EXPECT_FALSE(renderer->IsClearPending());
    renderer->SetClearPending(true);
    EXPECT_TRUE(renderer->IsClearPending());
    EXPECT_TRUE(renderer->IsReady());
    EXPECT_EQ(renderer->GetName(), "");
}

TEST(GdiRenderer, ReadBackGivesRgbOfTheBackBufferSize) {
    auto screen = std::make_shared<platform::FakeScreen>();
    screen->clientWidth = 5;
    screen->clientHeight = 3;
    platform::ScopedFakePresenter fake(screen);
    auto renderer = std::make_shared<CGdiRenderer>();
    ASSERT_FALSE(renderer->Initialize(SomeWindow()));
    renderer->Fill(0x80102030);
    auto copy = renderer->CreateSurface();
    copy->Create(1, 1, ISurface::PIXEL_BITS_8, 0);
    // ReadBack reshapes the copy to RGB at the back buffer's 5 x 3 size, replacing its 1 x 1 8-bit
    // format. The top byte 0x80 survives the copy.
    renderer->ReadBack(copy);
    EXPECT_EQ(copy->GetPixelBits(), ISurface::PIXEL_BITS_RGB);
    EXPECT_EQ(copy->GetWidth(), 5);
    EXPECT_EQ(copy->GetHeight(), 3);
    EXPECT_EQ(copy->GetPixel({4, 2}), 0x80102030u);
    // A null copy is accepted.
    renderer->ReadBack(nullptr);
}

TEST(GdiRenderer, MinimisedWindowIsRestoredFirst) {
    auto screen = std::make_shared<platform::FakeScreen>();
    screen->minimized = true;
    platform::ScopedFakePresenter fake(screen);
    auto renderer = std::make_shared<CGdiRenderer>();
    EXPECT_FALSE(renderer->Initialize(SomeWindow()));
    // Initialize restores a minimised window exactly once before sizing the back buffer.
    EXPECT_EQ(screen->restores, 1);
    EXPECT_EQ(renderer->GetWidth(), 640);
}

TEST(GdiRenderer, EmptyOrHugeClientAreaFailsAndNothingIsWritten) {
    auto screen = std::make_shared<platform::FakeScreen>();
    platform::ScopedFakePresenter fake(screen);
    struct {
        int w, h;
    } sizes[] = {{0, 0}, {100, 0}, {20000, 10}, {10, 70000}};
    for (auto z : sizes) {
        screen->clientWidth = z.w;
        screen->clientHeight = z.h;
        auto renderer = std::make_shared<CGdiRenderer>();
        EXPECT_TRUE(renderer->Initialize(SomeWindow())) << z.w << "x" << z.h;
        EXPECT_EQ(renderer->GetRow(0), nullptr);
        EXPECT_EQ(renderer->GetWidth(), 0);
        renderer->Clear();
        renderer->Fill(1);
        renderer->EndFrame();
        EXPECT_TRUE(renderer->PresentRect(TRect<int>(0, 0, 1, 1), TRect<int>(0, 0, 1, 1)));
        // No present reaches the screen from a renderer whose Initialize failed.
        EXPECT_EQ(screen->presents, 0);
    }
    // A later window change can succeed.
    screen->clientWidth = 8;
    screen->clientHeight = 8;
    auto renderer = std::make_shared<CGdiRenderer>();
    // With a usable 8 x 8 client area a fresh renderer succeeds, here with a null handle under the
    // fake presenter.
    EXPECT_TRUE(renderer->Initialize(nullptr) == false);
    EXPECT_EQ(renderer->GetWidth(), 8);
    screen->clientWidth = 0;
    // Re-initialising with a zero width fails and drops the back buffer the renderer had.
    EXPECT_TRUE(renderer->Initialize(nullptr));
    EXPECT_EQ(renderer->GetRow(0), nullptr);
}

namespace {
class NoMessages : public platform::IMessageTarget {
public:
    // Answers every window message with true and does nothing else.
    bool OnWindowMessage(platform::IWindow*, std::uint32_t, platform::WParam, platform::LParam,
                         platform::LResult&) override {
        return true;
    }
};
}  // namespace

TEST(GdiRenderer, ShowsItsFrameInAnSdlWindow) {
    // An overwrite argument of 0 keeps any video driver already chosen in the environment.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    platform::sdl::SdlPlatform system;
    // SdlPlatform::Initialize returns true on failure; the test is skipped rather than failed.
    if (system.Initialize()) GTEST_SKIP() << "no SDL video driver";
    platform::sdl::PreferSoftwareFrames();
    NoMessages target;
    platform::WindowCreateParams params;
    params.width = 32;
    params.height = 24;
    params.style = platform::WS_POPUP;
    auto window = system.CreateWindow(params, &target);
    ASSERT_TRUE(window);
    window->Show(platform::SW_SHOW);
    auto renderer = std::make_shared<CGdiRenderer>();
    ASSERT_FALSE(renderer->Initialize(window->GetNativeHandle()));
    ASSERT_EQ(renderer->GetWidth(), 32);
    ASSERT_EQ(renderer->GetHeight(), 24);
    renderer->Fill(0x00204080);
    // Row 5 is painted red through 32-bit writes straight into the back buffer.
    for (int x = 0; x < 32; ++x) reinterpret_cast<std::uint32_t*>(renderer->GetRow(5))[x] = 0x00FF0000;
    renderer->EndFrame();
    std::vector<std::uint8_t> shown;
    int w = 0, h = 0;
    ASSERT_FALSE(platform::sdl::ReadPresentedPixels(window->GetNativeHandle(), shown, w, h));
    ASSERT_EQ(w, 32);
    ASSERT_EQ(h, 24);
    // Rebuilds 0x00RRGGBB from the first three bytes of each 4-byte pixel, low byte first,
    // matching the renderer's packing.
    auto at = [&](int x, int y) {
        const std::uint8_t* p = &shown[(static_cast<std::size_t>(y) * w + x) * 4];
        return static_cast<std::uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
    };
    EXPECT_EQ(at(3, 3), 0x204080u);
    EXPECT_EQ(at(31, 5), 0xFF0000u);
    // A rectangle: only that part changes.
    renderer->Fill(0x00000000);
    EXPECT_FALSE(renderer->PresentRect(TRect<int>(0, 0, 32, 24), TRect<int>(0, 0, 4, 4)));
    ASSERT_FALSE(platform::sdl::ReadPresentedPixels(window->GetNativeHandle(), shown, w, h));
    EXPECT_EQ(at(1, 1), 0u);
    // Only the top-left 4 x 4 was presented, so (1, 1) turns black while (10, 10) keeps the
    // earlier colour.
    EXPECT_EQ(at(10, 10), 0x204080u);
    renderer.reset();  // its presenter goes before the window
}
