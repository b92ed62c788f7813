// A software layer that turns from frame to frame composes into the same
// work surface again; what it composes must not depend on that.
#include "graphics/gdi/gdi_layer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "graphics/gdi/gdi_renderer.h"
#include "platform/fake/fake_presenter.h"
#include "support/render_basics.h"

using namespace quenlow;
using quenlow::test::kIdentity;

namespace {

// Fixture with a 160 x 120 fake screen and a GDI renderer. Random builds seeded noise surfaces and
// Bytes flattens their rows, so two work surfaces can be compared byte for byte.
class ComposedLayer : public ::testing::Test {
protected:
    void SetUp() override {
        screen_ = std::make_shared<platform::FakeScreen>();
        screen_->clientWidth = 160;
        screen_->clientHeight = 120;
        presenter_ = std::make_unique<platform::ScopedFakePresenter>(screen_);
        renderer = std::make_shared<CGdiRenderer>();
        // Initialize returns true on failure, as the renderer tests show. ASSERT_FALSE therefore
        // stops here before any layer is built on a renderer without a back buffer.
        ASSERT_FALSE(renderer->Initialize(reinterpret_cast<platform::WindowHandle>(1)));
    }

    // A seeded Mersenne Twister means equal size, format and seed always give identical contents.
    // That lets the turning layer and each fresh layer share one image.
    std::shared_ptr<ISurface> Random(int w, int h, ISurface::PIXEL_BITS bits, unsigned seed) {
        auto s = renderer->CreateSurface();
        s->Create(w, h, bits, 0);
        std::mt19937 random(seed);
        for (int y = 0; y < h; ++y) {
            std::uint8_t* row = s->GetRow(y);
            // Writes up to GetPitch rather than the width, so any row padding gets seeded bytes
            // too.
            for (int x = 0; x < s->GetPitch(); ++x) row[x] = static_cast<std::uint8_t>(random());
        }
        return s;
    }

    struct Placement {
        float left, top, anchorX, anchorY, scaleX, scaleY;
    };

    // Both layers of a case are placed through this one helper. Any difference between them can
    // then come only from what the turning layer kept between frames.
    std::shared_ptr<CLayer> NewLayer(const std::shared_ptr<ISurface>& image, const std::shared_ptr<ISurface>& mask,
                                     const Placement& p) {
        auto layer = std::static_pointer_cast<CLayer>(renderer->CreateLayer());
        layer->SetSurface(image);
        if (mask) layer->SetMask(mask);
        layer->SetLeft(p.left);
        layer->SetTop(p.top);
        layer->SetAnchorX(p.anchorX);
        layer->SetAnchorY(p.anchorY);
        layer->SetScaleX(p.scaleX);
        layer->SetScaleY(p.scaleY);
        return layer;
    }

    // Update runs before Draw, the same order every frame in these tests uses.
    static void Frame(const std::shared_ptr<CLayer>& layer) {
        layer->Update(kIdentity, 1.0f);
        layer->Draw(kIdentity, 1.0f);
    }

    // Copies a whole pitch per row, so two surfaces compare equal only if their padding bytes
    // match as well.
    static std::vector<std::uint8_t> Bytes(const ISurface& s) {
        std::vector<std::uint8_t> bytes;
        for (int y = 0; y < s.GetHeight(); ++y) {
            const std::uint8_t* row = s.GetRow(y);
            bytes.insert(bytes.end(), row, row + s.GetPitch());
        }
        return bytes;
    }

    std::shared_ptr<platform::FakeScreen> screen_;
    std::unique_ptr<platform::ScopedFakePresenter> presenter_;
    std::shared_ptr<CGdiRenderer> renderer;
};

TEST_F(ComposedLayer, ATurningLayerComposesWhatANewLayerComposes) {
    struct Case {
        int w, h;
        bool masked;
        Placement placement;
    };
    const Case cases[] = {
        {37, 23, true, {80, 60, 18, 11, 1, 1}},       // in the middle
        {37, 23, false, {80, 60, 18, 11, 1.6f, 0.7f}},
        {64, 64, true, {0, 0, 32, 32, 1, 1}},         // partly off the top left
        {51, 9, true, {150, 110, 0, 0, 2, 2}},        // partly off the bottom right
        {3, 2, true, {40, 40, 1, 1, 5, 5}},           // tiny
        {1, 1, true, {20, 20, 0, 0, 3, 3}},
    };
    for (const Case& c : cases) {
        // Seeds come from the size. For 37 x 23 the image seed is 37 * 7 + 23 = 282 and the mask
        // seed is 60, so both 37 x 23 cases get the same pixels.
        auto image = Random(c.w, c.h, ISurface::PIXEL_BITS_ARGB, static_cast<unsigned>(c.w * 7 + c.h));
        auto mask = c.masked ? Random(c.w, c.h, ISurface::PIXEL_BITS_8, static_cast<unsigned>(c.w + c.h)) : nullptr;
        auto turning = NewLayer(image, mask, c.placement);
        int reused = 0;
        // Only the raw address is kept. It is compared against the next frame's surface without
        // adding a reference to it.
        const ISurface* last = nullptr;  // not held: a held work surface is not written again
        // Angles run 0, 13, ... 351, which is 28 frames, because 364 is past 360.
        for (float angle = 0; angle <= 360; angle += 13) {
            turning->SetRotate(angle);
            Frame(turning);
            // A fresh layer composes this angle exactly once, so its output is the reference the
            // reused surface must match.
            auto fresh = NewLayer(image, mask, c.placement);
            fresh->SetRotate(angle);
            Frame(fresh);
            const auto a = turning->GetWorkSurface(), b = fresh->GetWorkSurface();
            // At any angle both layers must agree on whether a work surface exists. With none
            // there is nothing to compare.
            ASSERT_EQ(a == nullptr, b == nullptr) << angle;
            if (!a) continue;
            ASSERT_EQ(a->GetWidth(), b->GetWidth()) << angle;
            ASSERT_EQ(a->GetHeight(), b->GetHeight()) << angle;
            ASSERT_EQ(turning->GetDestinationRect().left, fresh->GetDestinationRect().left) << angle;
            ASSERT_EQ(turning->GetDestinationRect().top, fresh->GetDestinationRect().top) << angle;
            // Byte equality covers padding too. Leftovers from an earlier angle anywhere in the
            // reused surface would fail here.
            ASSERT_EQ(Bytes(*a), Bytes(*b)) << c.w << " x " << c.h << " at " << angle << " degrees";
            // Counts frames where the turning layer composed into the same surface as the frame
            // before, which is the reuse this test exercises.
            if (a.get() == last) ++reused;
            last = a.get();
        }
        // The 1 x 1 case is not required to show any reuse.
        if (c.w > 1) {
            EXPECT_GT(reused, 0) << c.w << " x " << c.h;
        }
    }
}

TEST_F(ComposedLayer, AWorkSurfaceHeldElsewhereIsNotWrittenAgain) {
    auto image = Random(40, 30, ISurface::PIXEL_BITS_ARGB, 3);
    auto layer = NewLayer(image, Random(40, 30, ISurface::PIXEL_BITS_8, 4), {80, 60, 20, 15, 1, 1});
    layer->SetRotate(10);
    Frame(layer);
    // Keeping this shared pointer means the first work surface is referenced outside the layer
    // during the next frame.
    const auto held = layer->GetWorkSurface();
    ASSERT_TRUE(held);
    const auto before = Bytes(*held);
    const std::uint64_t version = held->GetContentVersion();
    layer->SetRotate(11);
    Frame(layer);
    // With the old surface held, the next turn must compose somewhere else.
    EXPECT_NE(layer->GetWorkSurface(), held);
    EXPECT_EQ(Bytes(*held), before);
    // An unchanged content version and unchanged bytes show the held surface was not touched.
    EXPECT_EQ(held->GetContentVersion(), version);
    // Once let go, the next turn composes into the layer's own one again,
    // under a new content version.
    ISurface* const own = layer->GetWorkSurface().get();
    const std::uint64_t ownVersion = own->GetContentVersion();
    layer->SetRotate(12);
    Frame(layer);
    EXPECT_EQ(layer->GetWorkSurface().get(), own);
    // A changed version shows the turn to 12 degrees wrote into the same surface again.
    EXPECT_NE(own->GetContentVersion(), ownVersion);
}

}  // namespace
