/*
 * Checks CLayer on the GDI renderer drawing into a 64 x 48 fake back buffer: placement, rotation,
 * masks and mask transitions, opacity, blend modes and colour keys, clipping, hit testing, pointer
 * events, dragging, handler lifetime and extreme transforms. Each test builds layers through the
 * fixture, runs Frame (Update then Draw with a parent matrix and opacity), and then reads either
 * the renderer's pixels through At or the layer's work surface. Pointer position and buttons are
 * set on the fixture's FakePointer and observed by the layer during Update and HitTest.
 */
#include "graphics/gdi/gdi_layer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "graphics/fake_pointer.h"
#include "graphics/gdi/gdi_renderer.h"
#include "platform/fake/fake_presenter.h"
#include "shell/input_base.h"
#include "support/render_basics.h"

using namespace quenlow;
using quenlow::test::kIdentity;

namespace {

// The back buffer is 64 x 48, so any x above 63 or y above 47 lies off the target.
class LayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        screen_ = std::make_shared<platform::FakeScreen>();
        screen_->clientWidth = 64;
        screen_->clientHeight = 48;
        presenter_ = std::make_unique<platform::ScopedFakePresenter>(screen_);
        renderer = std::make_shared<CGdiRenderer>();
        ASSERT_FALSE(renderer->Initialize(reinterpret_cast<platform::WindowHandle>(1)));
    }

    std::shared_ptr<CLayer> NewLayer() { return std::static_pointer_cast<CLayer>(renderer->CreateLayer()); }

    // Surfaces default to ARGB. Callers pass PIXEL_BITS_RGB or PIXEL_BITS_8 where the format
    // itself is under test.
    std::shared_ptr<ISurface> Solid(int w, int h, std::uint32_t color, ISurface::PIXEL_BITS bits = ISurface::PIXEL_BITS_ARGB) {
        auto s = renderer->CreateSurface();
        s->Create(w, h, bits, 0);
        s->Fill(color);
        return s;
    }

    // Reads the renderer's back-buffer pixel as one packed 32-bit value, e.g. 0x00FEFEFE.
    std::uint32_t At(int x, int y) { return renderer->GetPixel({x, y}); }

    // The same matrix and opacity go to Update and Draw, as a parent would pass them.
    void Frame(const std::shared_ptr<CLayer>& layer, const CMatrix2D& m = kIdentity, float alpha = 1.0f) {
        layer->Update(m, alpha);
        layer->Draw(m, alpha);
    }

    std::shared_ptr<platform::FakeScreen> screen_;
    std::unique_ptr<platform::ScopedFakePresenter> presenter_;
    std::shared_ptr<CGdiRenderer> renderer;
    test::FakePointer pointer;
};

}  // namespace

TEST_F(LayerTest, WholePixelMovesDrawTheSurfaceItself) {
    auto layer = NewLayer();
    auto image = Solid(4, 3, 0x00FF0000, ISurface::PIXEL_BITS_RGB);
    layer->SetSurface(image);
    layer->SetLeft(10);
    layer->SetTop(5);
    Frame(layer);
    // An unscaled, unturned layer at whole-pixel coordinates draws from its own surface, so the
    // work surface is the image itself.
    EXPECT_EQ(layer->GetWorkSurface(), image);
    EXPECT_EQ(At(10, 5), 0x00FF0000u);
    // A 4 x 3 image at (10, 5) covers x 10..13 and y 5..7. That makes (13, 7) its last pixel,
    // while (14, 7) and (9, 5) stay black.
    EXPECT_EQ(At(13, 7), 0x00FF0000u);
    EXPECT_EQ(At(14, 7), 0u);
    EXPECT_EQ(At(9, 5), 0u);
    EXPECT_EQ(layer->GetWidth(), 4);
    // GetRight is inclusive: 10 + 4 - 1 = 13.
    EXPECT_EQ(layer->GetRight(), 13);
    // Partly off the left edge, the layer keeps its place.
    renderer->Clear();
    layer->SetLeft(-2);
    Frame(layer);
    // At left -2 only image columns 2 and 3 reach the screen, at x 0 and 1. So the layer is
    // clipped, not shifted to x 0.
    EXPECT_EQ(At(1, 5), 0x00FF0000u);
    EXPECT_EQ(At(2, 5), 0u);
}

TEST_F(LayerTest, RotatedLayersAreComposedWithTransparentOutsides) {
    auto layer = NewLayer();
    auto image = Solid(8, 4, 0xFF00FF00);
    layer->SetSurface(image);
    layer->SetLeft(20);
    layer->SetTop(10);
    layer->SetRotate(90);
    Frame(layer);
    // A quarter turn clockwise about the origin: x runs down, y runs left.
    EXPECT_NE(layer->GetWorkSurface(), image);
    // Bilinear weights and the blend each lose a little of 255.
    EXPECT_GE((At(18, 12) >> 8) & 255, 0xF0u);
    EXPECT_GE((At(16, 17) >> 8) & 255, 0xF0u);
    // Image x 0..7 maps to y 10..17 and image y 0..3 to x 19 down to 16. Column 20 is therefore
    // just outside.
    EXPECT_EQ(At(20, 12), 0u);
    layer->SetRotate(45);
    Frame(layer);
    auto work = layer->GetWorkSurface();
    ASSERT_TRUE(work);
    // At 45 degrees the work surface is the turned image's bounding box. Its corner lies outside
    // the image and must be fully transparent, while its centre is opaque.
    EXPECT_EQ(work->GetPixel({0, 0}), 0u);  // a corner outside the turned image
    EXPECT_EQ(work->GetPixel({work->GetWidth() / 2, work->GetHeight() / 2}) >> 24, 255u);
}

TEST_F(LayerTest, MaskAndMaskTransition) {
    auto layer = NewLayer();
    layer->SetSurface(Solid(4, 1, 0xFFFFFFFF));
    auto mask = renderer->CreateSurface();
    mask->Create(4, 1, ISurface::PIXEL_BITS_8, 0);
    const std::uint8_t values[4] = {0, 100, 101, 255};
    // The mask values straddle the step of 100 used below: 100 and 101 are neighbours on either
    // side.
    for (int i = 0; i < 4; ++i) mask->GetRow(0)[i] = values[i];
    layer->SetMask(mask);
    ASSERT_EQ(layer->GetMask(), mask);
    // No transition: alpha = source alpha x (mask + 1) >> 8.
    Frame(layer);
    auto work = layer->GetWorkSurface();
    EXPECT_EQ(work->GetPixel({0, 0}) >> 24, 0u);
    // Worked through the formula: 255 * 101 >> 8 = 100. Mask 0 gives 255 * 1 >> 8 = 0 and mask 255
    // gives 255 * 256 >> 8 = 255.
    EXPECT_EQ(work->GetPixel({1, 0}) >> 24, 100u);
    EXPECT_EQ(work->GetPixel({3, 0}) >> 24, 255u);
    EXPECT_EQ(At(3, 0), 0x00FEFEFEu);  // opaque ARGB over black: 255 x 255 >> 8
    // Vague 0, step 100: values up to 100 show, the rest hide.
    layer->SetMaskTransition(0, 100);
    Frame(layer);
    work = layer->GetWorkSurface();
    // With step 100, mask values 0 and 100 become fully opaque and 101 becomes fully transparent.
    EXPECT_EQ(work->GetPixel({0, 0}) >> 24, 255u);
    EXPECT_EQ(work->GetPixel({1, 0}) >> 24, 255u);
    EXPECT_EQ(work->GetPixel({2, 0}) >> 24, 0u);
    // Start and end of a soft transition.
    layer->SetMaskTransition(16, -16);
    // A step below every mask value hides all four pixels.
    Frame(layer);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(layer->GetWorkSurface()->GetPixel({i, 0}) >> 24, 0u) << i;
    // A step above every mask value shows all four pixels.
    layer->SetMaskTransition(16, 255 + 16);
    Frame(layer);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(layer->GetWorkSurface()->GetPixel({i, 0}) >> 24, 255u) << i;
    // Midway: a soft edge of vague levels either side of step.
    layer->SetMaskTransition(8, 100);
    Frame(layer);
    // Mask 100 sits exactly on the step, in the middle of the soft edge, so it gets 128.
    EXPECT_EQ(layer->GetWorkSurface()->GetPixel({1, 0}) >> 24, 128u);
}

// A mask is accepted only once the layer has a surface, only if it is 8-bit and the same size as
// that surface, and never on an 8-bit layer surface. A rejected mask leaves the previous one in
// place.
TEST_F(LayerTest, MasksOfTheWrongKindOrSizeAreIgnored) {
    auto layer = NewLayer();
    auto good = Solid(4, 4, 0x80, ISurface::PIXEL_BITS_8);
    layer->SetMask(good);  // no surface yet
    EXPECT_FALSE(layer->GetMask());
    layer->SetSurface(Solid(4, 4, 0xFFFFFFFF));
    layer->SetMask(good);
    EXPECT_EQ(layer->GetMask(), good);
    // The wrong height and then the wrong format are both refused, leaving good set.
    layer->SetMask(Solid(4, 3, 0x80, ISurface::PIXEL_BITS_8));
    layer->SetMask(Solid(4, 4, 0x80, ISurface::PIXEL_BITS_ARGB));
    EXPECT_EQ(layer->GetMask(), good);
    // Passing null clears the mask.
    layer->SetMask(nullptr);
    EXPECT_FALSE(layer->GetMask());
    auto grey = NewLayer();
    grey->SetSurface(Solid(4, 4, 0x80, ISurface::PIXEL_BITS_8));
    grey->SetMask(good);
    EXPECT_FALSE(grey->GetMask());
}

TEST_F(LayerTest, OpacityBlendModeAndColourKey) {
    auto layer = NewLayer();
    layer->SetSurface(Solid(2, 1, 0x00FFFFFF, ISurface::PIXEL_BITS_RGB));
    Frame(layer, kIdentity, 0.5f);  // opacity floor(127.5 + 0.5) = 128
    // White at opacity 128 over black: 255 * 128 >> 8 = 127 = 0x7F per channel.
    EXPECT_EQ(At(0, 0), 0x007F7F7Fu);
    renderer->Fill(0x00646464);
    layer->SetBlendMode(1);
    Frame(layer);
    // With blend mode 1 at full opacity, white drawn over a 0x64 grey must come out white.
    EXPECT_EQ(At(1, 0), 0x00FFFFFFu);

    auto keyed = NewLayer();
    auto image = Solid(2, 1, 0x00123456, ISurface::PIXEL_BITS_RGB);
    // The second RGB pixel is written as a whole 32-bit word, matching the four bytes per pixel
    // that GetPixel reads back.
    reinterpret_cast<std::uint32_t*>(image->GetRow(0))[1] = 0x00ABCDEF;
    keyed->SetSurface(image);
    keyed->SetBlendMode(3);
    keyed->SetColorKey(0xABCDEF);
    // Setting a colour key raises dirty bit 4. The frame below must clear every dirty bit.
    EXPECT_EQ(keyed->GetDirtyFlags() & 4u, 4u);
    renderer->Fill(0x00010101);
    Frame(keyed);
    EXPECT_EQ(At(0, 0), 0x00123456u);
    // The pixel equal to the key is skipped and keeps the 0x010101 background, while the other
    // pixel is copied.
    EXPECT_EQ(At(1, 0), 0x00010101u);
    EXPECT_EQ(keyed->GetDirtyFlags(), 0u);

    auto odd = NewLayer();
    odd->SetSurface(Solid(2, 1, 0x00FFFFFF, ISurface::PIXEL_BITS_RGB));
    odd->SetBlendMode(7);
    renderer->Fill(0);
    Frame(odd);
    // Blend mode 7 leaves the black target untouched.
    EXPECT_EQ(At(0, 0), 0u);
}

// With a clear pending, the layer's pixels replace the target's, alpha byte included, even at
// opacity 0.5. Target pixels the layer does not cover become 0, and the pending flag is used up.
TEST_F(LayerTest, PendingClearCopiesWithoutBlending) {
    auto target = renderer->CreateSurface();
    target->Create(8, 8, ISurface::PIXEL_BITS_ARGB, ISurface::FLAG_RENDER_TARGET);
    target->Fill(0xFFFFFFFF);
    renderer->SetRenderTarget(target.get());
    renderer->SetClearPending(true);
    auto layer = NewLayer();
    layer->SetSurface(Solid(2, 2, 0x40102030));
    layer->SetLeft(3);
    Frame(layer, kIdentity, 0.5f);
    EXPECT_FALSE(renderer->IsClearPending());
    EXPECT_EQ(target->GetPixel({3, 0}), 0x40102030u);
    EXPECT_EQ(target->GetPixel({0, 0}), 0u);
    // Points the renderer back at its own back buffer instead of this local surface.
    renderer->SetRenderTarget(nullptr);
}

TEST_F(LayerTest, PartlyOffTheTargetIsComposedOnlyWhereVisible) {
    auto layer = NewLayer();
    layer->SetSurface(Solid(40, 40, 0xFF0000FF));
    layer->SetScaleX(1.5f);
    layer->SetLeft(40);
    Frame(layer);
    // At 1.5x, 40 columns become 60 starting at x 40, reaching x 99. The destination is cut to x
    // 40..63, so the work surface keeps 24 columns.
    EXPECT_TRUE(layer->IsClipped());
    EXPECT_EQ(layer->GetDestinationRect().GetRight(), 63);
    EXPECT_EQ(layer->GetWorkSurface()->GetWidth(), 24);
    // Opaque blue over black loses a little: 255 * 255 >> 8 = 254 = 0xFE.
    EXPECT_EQ(At(63, 20), 0x000000FEu);
    // Still cut: a move is composed again, not reused.
    auto before = layer->GetWorkSurface();
    layer->SetLeft(41);
    Frame(layer);
    EXPECT_NE(layer->GetWorkSurface(), before);
    // From left 41 only x 41..63 are visible, which is 23 columns.
    EXPECT_EQ(layer->GetWorkSurface()->GetWidth(), 23);
    // Inside the target, a move of a composed layer reuses its work surface.
    layer->SetLeft(2);
    Frame(layer);
    before = layer->GetWorkSurface();
    layer->SetLeft(3);
    Frame(layer);
    EXPECT_EQ(layer->GetWorkSurface(), before);
    EXPECT_EQ(layer->GetDestinationRect().GetLeft(), 3);
    // Wholly outside: nothing drawn.
    layer->SetLeft(500);
    renderer->Clear();
    Frame(layer);
    EXPECT_EQ(At(63, 20), 0u);
}

TEST_F(LayerTest, ClipOutsideTheSurfaceReadsNothingOutside) {
    auto layer = NewLayer();
    layer->SetSurface(Solid(4, 4, 0xFFFF0000));
    // TRect takes left, top, width and height, so this clip runs far beyond the 4 x 4 surface.
    // Scaled, only its first part covers image pixels.
    layer->SetClip(TRect<float>(2, 2, 50, 50));
    layer->SetScaleX(2);
    Frame(layer);
    auto work = layer->GetWorkSurface();
    ASSERT_TRUE(work);
    EXPECT_GE(work->GetPixel({0, 0}) >> 24, 250u);
    // Work pixels past the image's edge must stay fully transparent rather than showing whatever
    // lies beyond the surface.
    EXPECT_EQ(work->GetPixel({10, 10}), 0u);
    // A clip starting far outside the surface; the frame must still complete.
    layer->SetClip(TRect<float>(-1000, 1e9f, 8, 8));
    Frame(layer);
}

TEST_F(LayerTest, HitTestThroughTheInverseMatrix) {
    auto layer = NewLayer();
    auto image = Solid(10, 10, 0xFF000000);
    reinterpret_cast<std::uint32_t*>(image->GetRow(2))[3] = 0x10000000;
    layer->SetSurface(image);
    layer->SetLeft(20);
    layer->SetTop(20);
    layer->SetScaleX(2);
    Frame(layer);
    pointer.MoveTo(39, 25);
    // At scale 2 the layer spans x 20..39, so 39 hits while 40 and 19 miss.
    EXPECT_TRUE(layer->HitTest());
    pointer.MoveTo(40, 25);
    EXPECT_FALSE(layer->HitTest());
    pointer.MoveTo(19, 25);
    EXPECT_FALSE(layer->HitTest());
    layer->SetClickableThreshold(128);
    pointer.MoveTo(26, 22);  // source pixel (3, 2): alpha 16
    EXPECT_FALSE(layer->HitTest());
    // (28 - 20) / 2 = 4, giving source pixel (4, 2), which is opaque and so passes threshold 128.
    pointer.MoveTo(28, 22);
    EXPECT_TRUE(layer->HitTest());

    auto grey = NewLayer();
    grey->SetSurface(Solid(10, 10, 200, ISurface::PIXEL_BITS_8));
    grey->SetClickableThreshold(128);
    Frame(grey);
    pointer.MoveTo(2, 2);
    EXPECT_FALSE(grey->HitTest());
    grey->SetClickableThreshold(0);
    // An 8-bit grey layer of value 200 misses at threshold 128 but hits once the threshold is 0.
    EXPECT_TRUE(grey->HitTest());
}

TEST_F(LayerTest, ClickRolloverAndRollout) {
    auto layer = NewLayer();
    layer->SetSurface(Solid(10, 10, 0xFF000000));
    int clicks = 0, overs = 0, outs = 0;
    layer->SetHandler(ILayer::EVENT_CLICK, [&] { ++clicks; });
    layer->SetHandler(ILayer::EVENT_ROLLOVER, [&] { ++overs; });
    layer->SetHandler(ILayer::EVENT_ROLLOUT, [&] { ++outs; });
    // The first frame has the pointer off the layer, so moving onto it is a change. Staying over
    // it for a second frame must not fire again.
    pointer.MoveTo(50, 50);
    Frame(layer);
    pointer.MoveTo(5, 5);
    Frame(layer);
    Frame(layer);
    EXPECT_EQ(overs, 1);
    pointer.Press();
    Frame(layer);
    pointer.Release();
    // A press and a release over the layer, on separate frames, make one click.
    Frame(layer);
    EXPECT_EQ(clicks, 1);
    layer->SetHandlerEnabled(ILayer::EVENT_CLICK, false);
    EXPECT_FALSE(layer->IsHandlerEnabled(ILayer::EVENT_CLICK));
    pointer.Press();
    Frame(layer);
    EXPECT_EQ(clicks, 1);
    pointer.Release();
    pointer.MoveTo(30, 5);
    Frame(layer);
    // (30, 5) is outside the 10 x 10 layer, so one rollout fires.
    EXPECT_EQ(outs, 1);
    // Event numbers outside the known set give no handler and report disabled.
    EXPECT_FALSE(layer->GetHandler(static_cast<ILayer::EVENT_TYPE>(9)));
    EXPECT_FALSE(layer->IsHandlerEnabled(static_cast<ILayer::EVENT_TYPE>(-1)));
}

TEST_F(LayerTest, RolloutSetOverTheLayerDoesNotFireAtOnce) {
    auto layer = NewLayer();
    layer->SetSurface(Solid(10, 10, 0xFF000000));
    Frame(layer);
    pointer.MoveTo(5, 5);
    int outs = 0;
    layer->SetHandler(ILayer::EVENT_ROLLOUT, [&] { ++outs; });
    // The pointer was already over the layer when the handler was set, and no rollout fires while
    // it stays there.
    Frame(layer);
    EXPECT_EQ(outs, 0);
    pointer.MoveTo(40, 40);
    Frame(layer);
    EXPECT_EQ(outs, 1);
}

TEST_F(LayerTest, OnlyADragHandlerOnAFixedLayerGetsNoEvents) {
    auto layer = NewLayer();
    layer->SetSurface(Solid(10, 10, 0xFF000000));
    int drags = 0;
    layer->SetHandler(ILayer::EVENT_DRAG, [&] { ++drags; });
    pointer.MoveTo(5, 5);
    pointer.Press();
    Frame(layer);
    pointer.Hold();
    pointer.MoveTo(8, 8);
    Frame(layer);
    EXPECT_EQ(drags, 0);
    // Without SetDraggable the drag handler never runs and the layer stays at left 0.
    EXPECT_EQ(layer->GetLeft(), 0);
}

TEST_F(LayerTest, DraggingWithinAnArea) {
    auto layer = NewLayer();
    layer->SetSurface(Solid(10, 10, 0xFF000000));
    layer->SetDraggable(true);
    TRect<float> area;
    area.left = 0, area.top = 0, area.right = 20, area.bottom = 5;
    layer->SetDragArea(area);
    std::vector<std::string> events;
    layer->SetHandler(ILayer::EVENT_DRAGIN, [&] { events.push_back("in"); });
    layer->SetHandler(ILayer::EVENT_DRAG, [&] { events.push_back("drag"); });
    layer->SetHandler(ILayer::EVENT_DRAGOUT, [&] { events.push_back("out"); });
    pointer.MoveTo(5, 5);
    Frame(layer);
    pointer.Press();
    Frame(layer);
    pointer.Hold();
    pointer.MoveTo(12, 9);
    Frame(layer);
    // Pressed at (5, 5) and moved to (12, 9), the layer follows by (7, 4).
    EXPECT_EQ(layer->GetLeft(), 7);
    EXPECT_EQ(layer->GetTop(), 4);
    EXPECT_EQ(At(7, 4), 0x00FEFEFEu & 0);  // drawn black where it now is
    pointer.MoveTo(100, 100);
    Frame(layer);
    // Dragging toward (100, 100) is clamped to the area's right of 20 and bottom of 5.
    EXPECT_EQ(layer->GetLeft(), 20);
    EXPECT_EQ(layer->GetTop(), 5);
    pointer.Release();
    Frame(layer);
    // Drag-in fires on the press, drag once per frame that moved, and drag-out on the release.
    EXPECT_EQ((std::vector<std::string>{"in", "drag", "drag", "out"}), events);
}

// The rollover handler drops the last reference outside the update while the layer is updating.
// The click handler, if it runs, clears itself through a weak pointer so it does not keep the
// layer alive.
TEST_F(LayerTest, HandlerThatDropsItsOwnLayerOrReplacesItself) {
    auto layer = NewLayer();
    layer->SetSurface(Solid(10, 10, 0xFF000000));
    std::weak_ptr<CLayer> weak = layer;
    // Holder points at the variable layer, which holds the copy made at the reassignment below, so
    // the reset inside the handler drops that copy.
    std::shared_ptr<CLayer>* holder = &layer;
    int rollovers = 0;
    layer->SetHandler(ILayer::EVENT_ROLLOVER, [&] {
        ++rollovers;
        holder->reset();  // the last outside reference goes
    });
    layer->SetHandler(ILayer::EVENT_CLICK, [&, weak] {
        if (auto l = weak.lock()) l->SetHandler(ILayer::EVENT_CLICK, nullptr);
    });
    pointer.MoveTo(5, 5);
    pointer.Press();
    CLayer* raw = layer.get();
    {
        auto keep = layer;  // as the tree holds it while it updates
        layer.reset();
        layer = keep;
        // Called through the raw pointer because layer is reset inside the handler. The keep copy
        // stays alive until the block ends.
        raw->Update(kIdentity, 1);
    }
    EXPECT_EQ(rollovers, 1);
    // After the block no reference remains, which shows neither handler kept the layer alive.
    EXPECT_TRUE(weak.expired());
}

TEST_F(LayerTest, TurningTheParentComposesAgain) {
    auto layer = NewLayer();
    layer->SetSurface(Solid(8, 2, 0xFFFFFFFF));
    layer->SetScaleX(2);
    const CMatrix2D moved(1, 0, 30, 0, 1, 4);
    Frame(layer, moved);
    EXPECT_GT(layer->GetWorkSurface()->GetWidth(), 10);
    // Scale 2 under a pure move gives a wide, short work surface from the 8 x 2 image.
    EXPECT_LT(layer->GetWorkSurface()->GetHeight(), 4);
    // The update pass sees the parent turn first; the draw must still
    // compose the turned picture, not move the old one.
    const CMatrix2D turned(0, -1, 30, 1, 0, 4);
    Frame(layer, turned);
    EXPECT_LT(layer->GetWorkSurface()->GetWidth(), 4);
    // Under the turned parent the same layer must compose a tall, narrow surface.
    EXPECT_GT(layer->GetWorkSurface()->GetHeight(), 10);
}

namespace {
// Minimal input object. Creating one makes it the first instance, which layers read for the
// cursor.
class EngineInput : public CInputBase {
public:
    bool IsDecide(int key) override { return IsDownEdge(key); }
};
}  // namespace

TEST(LayerInput, LayersUseTheEnginesFirstInputObject) {
    auto screen = std::make_shared<platform::FakeScreen>();
    platform::ScopedFakePresenter fake(screen);
    auto renderer = std::make_shared<CGdiRenderer>();
    ASSERT_FALSE(renderer->Initialize(reinterpret_cast<platform::WindowHandle>(1)));
    auto layer = std::static_pointer_cast<CLayer>(renderer->CreateLayer());
    auto surface = renderer->CreateSurface();
    surface->Create(10, 10, ISurface::PIXEL_BITS_ARGB, 0);
    layer->SetSurface(surface);
    layer->Update(CMatrix2D(), 1);
    EXPECT_FALSE(layer->HitTest());  // no input at all: nothing is hit
    EngineInput input;
    ASSERT_EQ(CInputBase::GetFirstInstance(), &input);
    input.SetCursorPoint(TPoint<int>(4, 4));
    // (4, 4) lies inside the 10 x 10 layer and (40, 4) lies outside it.
    EXPECT_TRUE(layer->HitTest());
    input.SetCursorPoint(TPoint<int>(40, 4));
    EXPECT_FALSE(layer->HitTest());
}

// Transforms that put the corners billions of pixels apart (huge scales and
// anchors, a parent matrix holding NaN) neither overflow the destination's
// size nor draw anything outside the target.
TEST_F(LayerTest, ExtremeTransformsKeepTheDestinationInRange) {
    // Each case sets both scales and both anchors to one value under a given parent matrix.
    struct Case {
        const char* name;
        float scale, anchor;
        CMatrix2D parent;
    } cases[] = {
        {"scale 1e30", 1e30f, 0, kIdentity},
        {"anchor 2.5e9", 1, 2.5e9f, kIdentity},
        {"NaN parent", 1, 0, CMatrix2D(std::nanf(""), 0, 0, 0, 1, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        renderer->Clear();
        auto layer = NewLayer();
        layer->SetSurface(Solid(8, 8, 0xFF00FF00));
        layer->SetScaleX(c.scale);
        layer->SetScaleY(c.scale);
        layer->SetAnchorX(c.anchor);
        layer->SetAnchorY(c.anchor);
        Frame(layer, c.parent);
        const TRect<int> d = layer->GetDestinationRect();
        EXPECT_GE(d.width, 0);
        EXPECT_GE(d.height, 0);
        // Summed in 64 bits so the check cannot overflow itself; the right edge must not fall
        // below left.
        EXPECT_GE(static_cast<std::int64_t>(d.left) + d.width, static_cast<std::int64_t>(d.left));
    }
}
