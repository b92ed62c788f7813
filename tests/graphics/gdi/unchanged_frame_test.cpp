/*
 * Checks that CGdiRenderer leaves out a frame whose drawing matches the last one shown: it neither
 * draws into the back buffer nor presents, and it counts the frame as skipped. The fixture's
 * renderer, on a 16x8 fake screen, copies a grey picture into the left half and blends a red
 * square over it. Each test varies opacity, the sources, the window or the present, and counts
 * presents on the fake screen. The last tests cover drawing that happens at once and the content
 * version each surface carries, which writes move on and reads leave.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#include "graphics/gdi/gdi_renderer.h"
#include "graphics/gdi/pixel_ops.h"
#include "platform/fake/fake_presenter.h"
#include "support/render_basics.h"

using namespace quenlow;
using quenlow::test::SomeWindow;

namespace {

// Each call makes a new surface, so its content version differs from any earlier surface's.
std::shared_ptr<ISurface> SolidFill(int w, int h, ISurface::PIXEL_BITS bits, std::uint32_t color) {
    auto s = std::make_shared<CSurface>();
    s->Create(w, h, bits, 0);
    s->Fill(color);
    return s;
}

// Places the block at (x, y) in the target; the source offsets keep ClippedCopy's defaults.
ClippedCopy Block(int x, int y, int w, int h) {
    ClippedCopy c;
    c.destX = x;
    c.destY = y;
    c.width = w;
    c.height = h;
    c.valid = true;
    return c;
}

// A software renderer on a fake 16 x 8 window, drawing frames of a grey
// picture with a square blended over it.
class UnchangedFrameTest : public ::testing::Test {
protected:
    // Members, screen included, are set up before this body runs, so the 16x8 size is in place
    // before the presenter and renderer are made; Initialize returns false on success.
    UnchangedFrameTest() {
        screen->clientWidth = 16;
        screen->clientHeight = 8;
        fake = std::make_unique<platform::ScopedFakePresenter>(screen);
        renderer = std::make_shared<CGdiRenderer>();
        EXPECT_FALSE(renderer->Initialize(SomeWindow()));
    }
    // Clears, copies the picture over the left half and blends the square.
    void Frame(int squareOpacity = 128) {
        renderer->BeginFrame();
        renderer->Clear();
        renderer->CopyInto(*renderer, picture, Block(0, 0, 8, 8), false);
        // Opacity is the only thing a test varies, so Frame(200) after Frame() is a different
        // frame.
        renderer->BlendInto(*renderer, square, Block(2, 2, 4, 4), 0, ISurface::PIXEL_BITS_ARGB, squareOpacity, 0);
        renderer->EndFrame();
    }
    // Drops the top byte so results compare as 0xRRGGBB.
    std::uint32_t Shown(int x, int y) const { return screen->ShownPixel(x, y) & 0xFFFFFF; }

    std::shared_ptr<platform::FakeScreen> screen = std::make_shared<platform::FakeScreen>();
    std::unique_ptr<platform::ScopedFakePresenter> fake;
    std::shared_ptr<CGdiRenderer> renderer;
    // The picture's top byte is 0xFF although it is RGB; Shown and the GetPixel checks mask it
    // off.
    std::shared_ptr<ISurface> picture = SolidFill(8, 8, ISurface::PIXEL_BITS_RGB, 0xFF404040);
    std::shared_ptr<ISurface> square = SolidFill(4, 4, ISurface::PIXEL_BITS_ARGB, 0xFFFF0000);
};

}  // namespace

// The first frame presents. The five identical frames after it each count as skipped, present
// nothing and leave the back buffer's content version unchanged, so the mixed colour at (3,3) and
// the cleared 0 at (12,3) are still there.
TEST_F(UnchangedFrameTest, AFrameThatDrawsWhatTheLastShownOneDrewIsNeitherDrawnNorShown) {
    Frame();
    EXPECT_EQ(screen->presents, 1);
    const std::uint32_t mixed = Shown(3, 3);
    EXPECT_NE(mixed, 0x404040u);
    const std::uint64_t version = renderer->GetContentVersion();
    for (int i = 0; i < 5; ++i) Frame();
    EXPECT_EQ(screen->presents, 1);
    EXPECT_EQ(renderer->GetSkippedFrames(), 5);
    EXPECT_EQ(renderer->GetShownFrames(), 1);
    // Not even cleared: the back buffer was not touched.
    EXPECT_EQ(renderer->GetContentVersion(), version);
    EXPECT_EQ(Shown(3, 3), mixed);
    EXPECT_EQ(renderer->GetPixel({3, 3}) & 0xFFFFFF, mixed);
    EXPECT_EQ(renderer->GetPixel({12, 3}) & 0xFFFFFF, 0u);
}

// Each change to the picture must make the next identical frame present once and show the new
// colour at (0,0), outside the square, and the frame after that is skipped again. The add blend
// gives 0x40 + 0x01 = 0x41 per channel.
TEST_F(UnchangedFrameTest, EveryWayOfChangingASourceShowsOnTheNextFrame) {
    struct Case {
        const char* what;
        std::function<void(ISurface&)> change;
        std::uint32_t expected;  // at (0, 0), outside the square
    };
    const Case cases[] = {
        {"a written row", [](ISurface& s) { std::memset(s.GetRow(0), 0x11, 4); }, 0x111111u},
        {"a fill", [](ISurface& s) { s.Fill(0xFF223344); }, 0x223344u},
        {"a clear", [](ISurface& s) { s.Clear(); }, 0u},
        {"created again", [](ISurface& s) { s.Create(8, 8, ISurface::PIXEL_BITS_RGB, 0), s.Fill(0xFF010203); },
         0x010203u},
        {"a copy into it",
         [](ISurface& s) { CopyRows(s, *SolidFill(8, 8, ISurface::PIXEL_BITS_RGB, 0xFF0A0B0C), Block(0, 0, 8, 8)); },
         0x0A0B0Cu},
        {"a blend into it",
         [](ISurface& s) {
             BlendByMode(s, *SolidFill(8, 8, ISurface::PIXEL_BITS_RGB, 0xFF010101), Block(0, 0, 8, 8), 1,
                         ISurface::PIXEL_BITS_RGB, 255, 0);
         },
         0x414141u},
    };
    for (const Case& c : cases) {
        // Each case gets a new picture surface and two frames, so the present count is taken once
        // the grey picture is shown.
        picture = SolidFill(8, 8, ISurface::PIXEL_BITS_RGB, 0xFF404040);
        Frame();
        Frame();
        const int presents = screen->presents;
        EXPECT_EQ(Shown(0, 0), 0x404040u) << c.what;
        c.change(*picture);
        Frame();
        EXPECT_EQ(screen->presents, presents + 1) << c.what;
        EXPECT_EQ(Shown(0, 0), c.expected) << c.what;
        Frame();
        EXPECT_EQ(screen->presents, presents + 1) << c.what;
    }
}

TEST_F(UnchangedFrameTest, ADifferentDrawingShowsAndTheHeldBackDrawingKeepsItsOrder) {
    Frame();
    Frame(200);
    EXPECT_EQ(screen->presents, 2);
    const std::uint32_t strong = Shown(3, 3);
    // One drawing more, after the same ones.
    renderer->BeginFrame();
    renderer->Clear();
    renderer->CopyInto(*renderer, picture, Block(0, 0, 8, 8), false);
    renderer->BlendInto(*renderer, square, Block(2, 2, 4, 4), 0, ISurface::PIXEL_BITS_ARGB, 200, 0);
    renderer->BlendInto(*renderer, picture, Block(8, 0, 8, 8), 0, ISurface::PIXEL_BITS_RGB, 255, 0);
    renderer->EndFrame();
    // Presents went 1 from Frame(), 2 from Frame(200) and 3 here, because of the extra blend;
    // (12,3) now shows the picture blended at full opacity.
    EXPECT_EQ(screen->presents, 3);
    EXPECT_EQ(Shown(3, 3), strong);
    EXPECT_EQ(Shown(12, 3), 0x404040u);
    // Written straight into the back buffer in the middle of a matching
    // frame: what was held back is drawn first.
    Frame(200);
    renderer->BeginFrame();
    renderer->Clear();
    renderer->CopyInto(*renderer, picture, Block(0, 0, 8, 8), false);
    std::memset(renderer->GetRow(3) + 3 * 4, 0x7F, 4);
    renderer->BlendInto(*renderer, square, Block(2, 2, 4, 4), 0, ISurface::PIXEL_BITS_ARGB, 200, 0);
    renderer->EndFrame();
    // The Frame(200) before this lacks the extra blend, so it presents as the 4th; this frame,
    // with the direct write, is the 5th.
    EXPECT_EQ(screen->presents, 5);
    EXPECT_NE(Shown(3, 3), strong);
    // (2,2) is inside the square but is not the written pixel, so it still matches strong.
    EXPECT_EQ(Shown(2, 2), strong);
    EXPECT_EQ(Shown(0, 0), 0x404040u);
    // The next frame draws the same without that write: it is shown.
    Frame(200);
    EXPECT_EQ(screen->presents, 6);
    EXPECT_EQ(Shown(3, 3), strong);
    Frame(200);
    EXPECT_EQ(screen->presents, 6);
}

// The fill comes after the copy was recorded and before EndFrame; the frame still presents, and
// (0,0) shows the new blue rather than the grey the same commands drew last time.
TEST_F(UnchangedFrameTest, ASourceChangedAfterItWasDrawnFromIsNotLeftOut) {
    Frame();
    renderer->BeginFrame();
    renderer->Clear();
    renderer->CopyInto(*renderer, picture, Block(0, 0, 8, 8), false);
    renderer->BlendInto(*renderer, square, Block(2, 2, 4, 4), 0, ISurface::PIXEL_BITS_ARGB, 128, 0);
    picture->Fill(0xFF0000FF);
    renderer->EndFrame();
    EXPECT_EQ(screen->presents, 2);
    EXPECT_EQ(Shown(0, 0), 0x0000FFu);
}

TEST_F(UnchangedFrameTest, AFrameThatBlendsOverWhatTheLastOneLeftIsAlwaysDrawn) {
    // No clear and no opaque copy under the blend: each frame's picture
    // depends on the one before, so none is left out.
    auto frame = [&] {
        renderer->BeginFrame();
        renderer->BlendInto(*renderer, square, Block(2, 2, 4, 4), 0, ISurface::PIXEL_BITS_ARGB, 64, 0);
        renderer->EndFrame();
    };
    frame();
    const std::uint32_t first = Shown(3, 3);
    frame();
    const std::uint32_t second = Shown(3, 3);
    frame();
    EXPECT_EQ(screen->presents, 3);
    EXPECT_EQ(renderer->GetSkippedFrames(), 0);
    // Each 64-opacity red blend builds on the last frame's result, so the red in the high byte
    // grows and the masked words increase.
    EXPECT_LT(first, second);
    EXPECT_LT(second, Shown(3, 3));
    // A blend that reaches outside the opaque copy under it counts as well.
    auto partly = [&] {
        renderer->BeginFrame();
        renderer->CopyInto(*renderer, picture, Block(0, 0, 8, 8), false);
        renderer->BlendInto(*renderer, square, Block(6, 2, 4, 4), 0, ISurface::PIXEL_BITS_ARGB, 64, 0);
        renderer->EndFrame();
    };
    // The square spans columns 6 to 9, two columns beyond the 8-wide copy, so both calls present
    // (3 + 2 = 5).
    partly();
    partly();
    EXPECT_EQ(screen->presents, 5);
    // An opaque copy covering it makes the frame its own again.
    auto covered = [&] {
        renderer->BeginFrame();
        renderer->BlendInto(*renderer, picture, Block(0, 0, 8, 8), 0, ISurface::PIXEL_BITS_RGB, 255, 0);
        renderer->BlendInto(*renderer, picture, Block(8, 0, 8, 8), 0, ISurface::PIXEL_BITS_RGB, 255, 0);
        renderer->BlendInto(*renderer, square, Block(8, 2, 4, 4), 2, ISurface::PIXEL_BITS_ARGB, 64, 0);
        renderer->EndFrame();
    };
    // The two full-opacity RGB blends cover all 16x8 pixels before the multiply, so the second
    // call is skipped and presents stays at 6.
    covered();
    covered();
    EXPECT_EQ(screen->presents, 6);
}

// InvalidateFrame, a new Initialize after the client width becomes 20, and a present the fake
// screen fails each make the next identical frame present. After the failure presents stays at 3,
// the next frame presents as the 4th and the one after is skipped.
TEST_F(UnchangedFrameTest, AnInvalidatedWindowAResizeAndAFailedPresentShowTheNextFrame) {
    Frame();
    Frame();
    EXPECT_EQ(screen->presents, 1);
    renderer->InvalidateFrame();
    Frame();
    EXPECT_EQ(screen->presents, 2);
    Frame();
    EXPECT_EQ(screen->presents, 2);
    screen->clientWidth = 20;
    ASSERT_FALSE(renderer->Initialize(SomeWindow()));
    Frame();
    EXPECT_EQ(screen->presents, 3);
    EXPECT_EQ(screen->shownWidth, 20);
    EXPECT_EQ(Shown(0, 0), 0x404040u);
    screen->failPresent = true;
    renderer->InvalidateFrame();
    Frame();
    EXPECT_EQ(screen->presents, 3);
    screen->failPresent = false;
    Frame();
    EXPECT_EQ(screen->presents, 4);
    Frame();
    EXPECT_EQ(screen->presents, 4);
}

// Drawing into a surface other than the renderer, or into the renderer outside
// BeginFrame/EndFrame, is written at once. The red square at full opacity gives 255*255/256,
// floored to 0xFE in red. With the last argument true, the copy at (4,4) leaves (1,1) at 0
// although the blend had made it red.
TEST_F(UnchangedFrameTest, DrawingIntoAnotherTargetOrOutsideAFrameIsDoneAtOnce) {
    auto other = SolidFill(8, 8, ISurface::PIXEL_BITS_RGB, 0xFF000000);
    const std::uint64_t version = other->GetContentVersion();
    renderer->BlendInto(*other, square, Block(0, 0, 4, 4), 0, ISurface::PIXEL_BITS_ARGB, 255, 0);
    EXPECT_EQ(other->GetPixel({1, 1}) & 0xFF00FF, 0xFE0000u);
    EXPECT_NE(other->GetContentVersion(), version);
    renderer->CopyInto(*other, picture, Block(4, 4, 4, 4), true);
    EXPECT_EQ(other->GetPixel({1, 1}) & 0xFFFFFF, 0u);
    EXPECT_EQ(other->GetPixel({5, 5}) & 0xFFFFFF, 0x404040u);
    renderer->CopyInto(*renderer, picture, Block(0, 0, 8, 8), false);
    EXPECT_EQ(renderer->GetPixel({1, 1}) & 0xFFFFFF, 0x404040u);
}

// Each surface starts with a non-zero version that differs from other surfaces' versions. Create,
// Fill, Clear and a non-const GetRow each move it, the last even when nothing is written through
// the row.
TEST(SurfaceVersion, WritersMoveItOnAndReadersLeaveIt) {
    CSurface a, b;
    EXPECT_NE(a.GetContentVersion(), 0u);
    EXPECT_NE(a.GetContentVersion(), b.GetContentVersion());
    std::uint64_t v = a.GetContentVersion();
    auto moved = [&] {
        const std::uint64_t now = a.GetContentVersion();
        const bool changed = now != v;
        v = now;
        return changed;
    };
    a.Create(4, 4, ISurface::PIXEL_BITS_ARGB, 0);
    EXPECT_TRUE(moved());
    a.Fill(0x12345678);
    EXPECT_TRUE(moved());
    a.GetRow(2);
    EXPECT_TRUE(moved());
    a.Clear();
    EXPECT_TRUE(moved());
    // Reading: a const row, a pixel, and being the source of a copy, blend,
    // tile or scale.
    std::as_const(a).GetRow(1);
    a.GetPixel({1, 1});
    b.Create(4, 4, ISurface::PIXEL_BITS_ARGB, 0);
    CopyRows(b, a, Block(0, 0, 4, 4));
    BlendByMode(b, a, Block(0, 0, 4, 4), 0, ISurface::PIXEL_BITS_ARGB, 128, 0);
    TileBlit(b, a);
    ScaleBlit(2, 2, 0, 0, 4, 4, 0, 0, a, b);
    EXPECT_FALSE(moved());
}
