// The GPU renderer against the software renderer: the same layer trees drawn
// by both, the pictures compared pixel by pixel.
//
// Where the two may differ, and why (any other difference is a fault):
// - kShift: the software blends weigh with 8-bit fixed point and ">> 8",
//   which divides by 256 and rounds down (multiplying by 255 gives 254); the
//   GPU blends in floats and rounds to nearest.
// - kThreeTerm: into a target with alpha the software forms truncate each of
//   their three terms and the division by the new alpha; the GPU's shaders
//   4-7 compute the same sums in floats.
// - kTransition: the software transition mask is a table of
//   floor((hi - m) x 256 / (2 vague)) applied as (alpha x (t + 1)) >> 8; the
//   GPU computes saturate(((step + vague) - m) / (2 vague)) per pixel. On a
//   resampled layer the software ramps the mask's own pixels and then
//   interpolates, the GPU interpolates the mask and then ramps; the ramp
//   multiplies each mask level by 255 / (2 vague).
// - kBilinear: turned or scaled layers are sampled with 16.16 fixed-point
//   bilinear weights (each a little above its share) in software and by the
//   GPU's own linear filter, and the software places its samples by the
//   first pixel's corner, up to a pixel from where the GPU samples. Inside a
//   layer each GPU pixel must lie within the range of the software picture
//   around it (3 x 3 pixels); edges are left out.
// - kSubPixel: the software draws a layer at a fractional position whole
//   pixels away (its corners' pixel centres truncated, no resampling); the
//   GPU samples the texture between texels. Compared as kBilinear.
// - kTurnedRgb: the software composes a turned RGB surface into a rectangle
//   whose corners outside the image are black and drawn as such; the GPU
//   draws the image only. Those corners are left out.
// - kKeyResampled: the software keys the colours it composed, and its
//   bilinear weights seldom give back a flat colour exactly, so a resampled
//   keyed block mostly shows; the GPU keys the texture, then filters. The
//   keyed block is left out where the layer is resampled, and the corners of
//   a turned keyed layer (black in software, as kTurnedRgb) too.
// - kKeyMask: the software colour key copies every pixel that is not the key
//   whole, ignoring the alpha that a mask or transition gave it; the GPU
//   multiplies the mask in. Only pixels where the mask shows fully (or hides
//   fully and the key hides) are compared.
// - kFilters: negative, grayscale and colour multiply exist on the GPU only;
//   they are checked against ImageMagick in gpu_filters_test.cpp.
// - kFirstCopy: the first layer drawn into a target whose clear is pending is
//   copied there by the software renderer, without its blend mode or
//   opacity; the GPU clears the target and blends the layer into it. The
//   intermediate cases therefore draw an underlay first (normal, full
//   opacity, where the two agree).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "graphics/gpu/cross_check_support.h"
#include "graphics/gpu/gl_window.h"
#include "platform/fake/fake_presenter.h"
#include "support/ten_layer_scene.h"

using namespace quenlow;
using test::Comparison;
using test::PixelMask;

namespace {

constexpr int kW = 96, kH = 72;
constexpr int kLayerW = 40, kLayerH = 32;
constexpr std::uint32_t kKey = 0x00123456;

enum class Move { Whole, HalfPixel, Scale, Rotation, Clip };
enum class Masking { None, Mask, Transition };

const char* MoveName(Move m) {
    switch (m) {
        case Move::Whole: return "whole";
        case Move::HalfPixel: return "half-pixel";
        case Move::Scale: return "scale";
        case Move::Rotation: return "rotation";
        case Move::Clip: return "clip";
    }
    return "";
}
const char* MaskingName(Masking m) {
    return m == Masking::None ? "no mask" : (m == Masking::Mask ? "mask" : "transition");
}

struct Case {
    int blend;
    ISurface::PIXEL_BITS kind;
    int opacity;
    bool intermediate;
    Masking masking;
    Move move;
    std::string Name() const {
        std::ostringstream s;
        s << "blend " << blend << ", " << (kind == ISurface::PIXEL_BITS_RGB ? "RGB" : "ARGB") << ", opacity "
          << opacity << ", " << (intermediate ? "ARGB intermediate" : "back buffer") << ", " << MaskingName(masking)
          << ", " << MoveName(move);
        return s.str();
    }
};

int Clamp(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
std::uint32_t Argb(int a, int r, int g, int b) {
    return (static_cast<std::uint32_t>(Clamp(a)) << 24) | (static_cast<std::uint32_t>(Clamp(r)) << 16) |
           (static_cast<std::uint32_t>(Clamp(g)) << 8) | static_cast<std::uint32_t>(Clamp(b));
}

// Smooth pictures, so that resampling differences stay small.
std::uint32_t Background(int x, int y) { return Argb(255, 20 + 2 * x, 40 + 2 * y, 160 - x - y); }
std::uint32_t Underlay(int x, int y) { return Argb(120 + 2 * x + y, 200 - 2 * x, 50 + 3 * y, 100 + x); }
std::uint32_t MaskLevel(int x, int y) { return static_cast<std::uint32_t>(Clamp(4 * x + 3 * y)); }
bool InKeyBlock(int x, int y) { return x >= 14 && x < 22 && y >= 10 && y < 18; }
std::uint32_t Foreground(const Case& c, int x, int y) {
    if (c.blend == 3 && InKeyBlock(x, y)) return 0xFF000000u | kKey;
    const int alpha = c.kind == ISurface::PIXEL_BITS_RGB ? 255 : 6 * x + 4 * y - 20;
    return Argb(alpha, 90 + 2 * x + 2 * y, 220 - 5 * y, 30 + 5 * x);
}

// The test layer's own properties, on any display object.
void Place(IDisplayObject& o, const Case& c) {
    o.SetBlendMode(c.blend);
    o.SetAlpha(static_cast<float>(c.opacity) / 255.0f);
    switch (c.move) {
        case Move::Whole: o.SetLeft(21), o.SetTop(17); break;
        case Move::HalfPixel: o.SetLeft(21.5f), o.SetTop(17.5f); break;
        case Move::Scale:
            o.SetLeft(14), o.SetTop(12), o.SetAnchorX(20), o.SetAnchorY(16), o.SetScaleX(1.5f), o.SetScaleY(1.25f);
            break;
        case Move::Rotation: o.SetLeft(24), o.SetTop(18), o.SetAnchorX(20), o.SetAnchorY(16), o.SetRotate(30); break;
        case Move::Clip: o.SetLeft(21), o.SetTop(17), o.SetClip(TRect<float>(6, 5, 24, 18)); break;
    }
}

std::shared_ptr<CLayerSet> BuildScene(const std::shared_ptr<IGraphicsRenderer>& r, const Case& c) {
    auto root = std::make_shared<CLayerSet>(r);
    root->AddChild("0", test::ImageSet(r, test::PaintSurface(*r, kW, kH, ISurface::PIXEL_BITS_RGB, Background)));
    auto set = test::ImageSet(
        r, test::PaintSurface(*r, kLayerW, kLayerH, c.kind, [&](int x, int y) { return Foreground(c, x, y); }));
    if (c.masking != Masking::None)
        set->SetMask(test::PaintSurface(*r, kLayerW, kLayerH, ISurface::PIXEL_BITS_8, MaskLevel));
    if (c.masking == Masking::Transition) set->SetMaskTransition(32, 128);
    if (c.blend == 3) set->SetColorKey(kKey);
    Place(*set, c);
    if (c.intermediate) {
        auto group = std::make_shared<CLayerSet>(r);
        group->SetIntermediateRender(true);
        auto under = test::ImageSet(r, test::PaintSurface(*r, 64, 48, ISurface::PIXEL_BITS_ARGB, Underlay));
        under->SetLeft(12);
        under->SetTop(10);
        group->AddChild("0", under);
        group->AddChild("1", set);
        root->AddChild("5", group);
    } else {
        root->AddChild("5", set);
    }
    root->Flip();
    return root;
}

// The pixels that the listed divergences leave out.
PixelMask Counted(const Case& c) {
    PixelMask mask(kW, kH);
    CDisplayObject o;
    Place(o, c);
    CMatrix2D world;
    o.ApplyTransform(world);
    const CMatrix2D inverse = CMatrix2D::InverseOf(world);
    const bool clip = c.move == Move::Clip;
    const float w = clip ? 24.0f : kLayerW, h = clip ? 18.0f : kLayerH;
    const float clipLeft = clip ? 6.0f : 0.0f, clipTop = clip ? 5.0f : 0.0f;
    const bool resampled = c.move == Move::HalfPixel || c.move == Move::Scale || c.move == Move::Rotation;
    const float band = 1.5f;
    // Corners of the turned RGB picture in software (kTurnedRgb).
    float minX = 1e9f, minY = 1e9f, maxX = -1e9f, maxY = -1e9f;
    for (auto [cx, cy] : {std::pair{0.0f, 0.0f}, {w, 0.0f}, {0.0f, h}, {w, h}}) {
        const TPoint<float> p = world.Apply(cx, cy);
        minX = std::fmin(minX, p.x), minY = std::fmin(minY, p.y), maxX = std::fmax(maxX, p.x), maxY = std::fmax(maxY, p.y);
    }
    const bool turnedRgb = c.move == Move::Rotation &&
                           ((c.kind == ISurface::PIXEL_BITS_RGB && c.masking == Masking::None) || c.blend == 3);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const TPoint<float> q = inverse.Apply(x + 0.5f, y + 0.5f);
            const bool inside = q.x >= band && q.y >= band && q.x <= w - band && q.y <= h - band;
            const bool outside = q.x < -band || q.y < -band || q.x > w + band || q.y > h + band;
            if (resampled && !inside && !outside) mask.Exclude(x, y);  // kBilinear, kSubPixel
            if (turnedRgb && outside && x + 1 >= minX && x <= maxX + 1 && y + 1 >= minY && y <= maxY + 1)
                mask.Exclude(x, y);
            if (!inside && outside) continue;
            // Image pixel under this screen pixel.
            const float ix = q.x + clipLeft, iy = q.y + clipTop;
            if (c.blend == 3 && resampled && ix >= 14 - 2 && ix < 22 + 2 && iy >= 10 - 2 && iy < 18 + 2)
                mask.Exclude(x, y);  // kKeyResampled
            if (c.blend == 3 && c.masking != Masking::None) {
                // kKeyMask: the mask must show fully where the software
                // ignores it, unless the key hides the pixel anyway.
                const int level = static_cast<int>(MaskLevel(static_cast<int>(ix), static_cast<int>(iy)));
                const bool full = c.masking == Masking::Mask ? level == 255 : level <= 128 - 32;
                if (!full && !InKeyBlock(static_cast<int>(ix), static_cast<int>(iy))) mask.Exclude(x, y);
            }
        }
    }
    return mask;
}

// The tolerance of a case: what each divergence that applies may add.
struct Tolerance {
    int levels = 0;
    bool neighbourhood = false;
    std::string why;
};
Tolerance ToleranceOf(const Case& c) {
    Tolerance t;
    auto add = [&](int levels, const char* why) {
        t.levels += levels;
        t.why += std::string(t.why.empty() ? "" : ", ") + why + " " + std::to_string(levels);
    };
    const bool resampled = c.move == Move::Scale || c.move == Move::Rotation || c.move == Move::HalfPixel;
    add(c.opacity != 255 ? 3 : 2, c.opacity != 255 ? "kShift (twice)" : "kShift");
    if (c.intermediate) add(6, "kThreeTerm");
    if (c.masking == Masking::Transition) add(resampled ? 6 : 2, "kTransition");
    if (resampled) {
        t.neighbourhood = true;
        add(2, c.move == Move::HalfPixel ? "kSubPixel" : "kBilinear");
    }
    return t;
}

std::vector<Case> AllCases() {
    std::vector<Case> cases;
    for (int blend = 0; blend <= 4; ++blend)
        for (auto kind : {ISurface::PIXEL_BITS_RGB, ISurface::PIXEL_BITS_ARGB})
            for (int opacity : {255, 128})
                for (bool intermediate : {false, true})
                    for (auto masking : {Masking::None, Masking::Mask, Masking::Transition})
                        for (auto move : {Move::Whole, Move::HalfPixel, Move::Scale, Move::Rotation, Move::Clip})
                            cases.push_back({blend, kind, opacity, intermediate, masking, move});
    return cases;
}

class CrossCheck : public ::testing::Test {
protected:
    void SetUp() override {
        screen_ = std::make_shared<platform::FakeScreen>();
        screen_->clientWidth = kW;
        screen_->clientHeight = kH;
        presenter_ = std::make_unique<platform::ScopedFakePresenter>(screen_);
        software_ = std::make_shared<CGdiRenderer>();
        ASSERT_FALSE(software_->Initialize(reinterpret_cast<platform::WindowHandle>(1)));
    }
    std::shared_ptr<platform::FakeScreen> screen_;
    std::unique_ptr<platform::ScopedFakePresenter> presenter_;
    std::shared_ptr<CGdiRenderer> software_;
};

}  // namespace

TEST_F(CrossCheck, TableOfCases) {
    test::GlWindow window(kW, kH);
    QUENLOW_REQUIRE_GL(window, gpu);
    ASSERT_EQ(gpu->GetWidth(), kW);
    const bool report = std::getenv("QUENLOW_CROSS_CHECK_REPORT") != nullptr;
    int failures = 0;
    for (const Case& c : AllCases()) {
        auto softwareRoot = BuildScene(software_, c);
        auto gpuRoot = BuildScene(gpu, c);
        auto a = test::RenderFrame(*software_, *softwareRoot);
        auto b = test::RenderFrame(*gpu, *gpuRoot);
        const PixelMask mask = Counted(c);
        const Tolerance t = ToleranceOf(c);
        const Comparison cmp = test::ComparePictures(*a, *b, mask, t.levels, t.neighbourhood);
        if (report)
            std::printf("%-75s max %3d over %4d counted %4d (%d: %s) at %d,%d sw %06x gpu %06x\n", c.Name().c_str(),
                        cmp.maxDifference, cmp.over, mask.CountedPixels(), t.levels, t.why.c_str(), cmp.worstX,
                        cmp.worstY, cmp.worstSoftware, cmp.worstGpu);
        if (cmp.over > 0 && report) test::WriteFailurePictures(c.Name(), *a, *b);
        if (cmp.over > 0 && ++failures <= 10) {
            ADD_FAILURE() << c.Name() << ": " << cmp.over << " pixels beyond " << t.levels << " (" << t.why
                          << "); worst " << cmp.maxDifference << " at (" << cmp.worstX << ", " << cmp.worstY
                          << "): software " << std::hex << cmp.worstSoftware << ", GPU " << cmp.worstGpu << std::dec
                          << "; pictures: " << test::WriteFailurePictures(c.Name(), *a, *b);
        }
    }
    EXPECT_EQ(failures, 0);
}

// The benchmarks' ten-layer frame, in two positions of its moving sprites.
TEST(CrossCheckScene, TenLayerFrame) {
    auto screen = std::make_shared<platform::FakeScreen>();
    screen->clientWidth = 1280;
    screen->clientHeight = 720;
    platform::ScopedFakePresenter fake(screen);
    auto software = std::make_shared<CGdiRenderer>();
    ASSERT_FALSE(software->Initialize(reinterpret_cast<platform::WindowHandle>(1)));
    test::GlWindow window(1280, 720);
    QUENLOW_REQUIRE_GL(window, gpu);
    test::TenLayerScene a = test::BuildTenLayerScene(software), b = test::BuildTenLayerScene(gpu);
    for (int frame : {0, 77}) {
        a.MoveTo(frame);
        b.MoveTo(frame);
        auto pa = test::RenderFrame(*software, *a.root);
        auto pb = test::RenderFrame(*gpu, *b.root);
        // kShift for each of the up to five blends over a pixel, their
        // rounded-down bits adding up.
        const Comparison cmp = test::ComparePictures(*pa, *pb, PixelMask(1280, 720), 5);
        EXPECT_EQ(cmp.over, 0) << "frame " << frame << ": worst " << cmp.maxDifference << " at (" << cmp.worstX
                               << ", " << cmp.worstY << "); pictures: "
                               << (cmp.over ? test::WriteFailurePictures("ten layers " + std::to_string(frame), *pa, *pb)
                                            : std::string());
    }
}
