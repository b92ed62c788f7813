#include "stage/animation_layer.h"

#include <gtest/gtest.h>

#include "foundation/frame_wake.h"
#include "graphics/render_test_support.h"
#include "platform/fake/fake_clock.h"
#include "support/render_basics.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

class AnimationTest : public ::testing::Test {
protected:
    AnimationTest() : window(16, 16) {}

    std::shared_ptr<ILayer> Frame(std::uint32_t color, int size = 4) {
        auto layer = window.renderer->CreateLayer();
        layer->SetSurface(SolidSurface(size, size, ISurface::PIXEL_BITS_RGB, color));
        return layer;
    }
    // Frames at 0, 100 and 200 (red, green, blue), the end at 300.
    std::shared_ptr<CAnimationLayer> ThreeFrames(int loops = -1) {
        auto animation = std::make_shared<CAnimationLayer>();
        animation->SetFrames(Frame(0xFF0000));
        animation->SetFrame(Frame(0x00FF00), 100);
        animation->SetFrame(Frame(0x0000FF), 200);
        animation->SetFrame(nullptr, 300);
        animation->SetLoopCount(loops);
        return animation;
    }
    std::uint32_t KeyAt(CAnimationLayer& animation, std::uint32_t time) {
        clock.Set(time);
        animation.AdvanceFrames();
        return animation.GetCurrentKey();
    }

    platform::fake::FakeClock clock{5000};
    GdiWindow window;
};

}  // namespace

TEST_F(AnimationTest, FramesSwitchAtExactlyTheirKeys) {
    auto a = ThreeFrames();
    const std::pair<std::uint32_t, std::uint32_t> timeline[] = {
        {5000, 0}, {5099, 0}, {5100, 100}, {5199, 100}, {5200, 200}, {5299, 200}, {5300, 0}, {5399, 0}, {5400, 100}};
    for (const auto& [time, key] : timeline) EXPECT_EQ(KeyAt(*a, time), key) << time;
    // Drawn, the frame of the moment shows.
    clock.Set(5450);
    window.renderer->Clear();
    a->Draw(kIdentity, 1);
    EXPECT_EQ(window.At(1, 1), 0x00FF00u);
}

TEST_F(AnimationTest, LoopCounts) {
    auto once = ThreeFrames(0);
    EXPECT_EQ(KeyAt(*once, 5299), 200u);
    EXPECT_EQ(KeyAt(*once, 5300), 200u);
    EXPECT_EQ(KeyAt(*once, 9000), 200u);
    // Two loops: three passes, then the last frame stays.
    clock.Set(5000);
    auto three = ThreeFrames(2);
    EXPECT_EQ(KeyAt(*three, 5300), 0u);
    EXPECT_EQ(KeyAt(*three, 5650), 0u);  // the third pass began at 5600
    EXPECT_EQ(KeyAt(*three, 5750), 100u);
    EXPECT_EQ(KeyAt(*three, 5899), 200u);
    EXPECT_EQ(KeyAt(*three, 5900), 200u);
    EXPECT_EQ(KeyAt(*three, 7000), 200u);
    EXPECT_EQ(three->GetLoopCount(), 0);
    // After a long pause the passes are counted as if each had been seen.
    clock.Set(5000);
    auto paused = ThreeFrames(2);
    EXPECT_EQ(KeyAt(*paused, 20000), 200u);
    EXPECT_EQ(paused->GetLoopCount(), 0);
}

TEST_F(AnimationTest, ALongPauseCatchesUpWithoutDrift) {
    auto a = ThreeFrames();
    EXPECT_EQ(KeyAt(*a, 5050), 0u);
    // Ten seconds without a draw: 33 passes are skipped at once.
    EXPECT_EQ(KeyAt(*a, 15050), 100u);
    EXPECT_EQ(a->GetStartTime(), 5000u + 33 * 300);
    EXPECT_EQ(KeyAt(*a, 15099), 100u);
    EXPECT_EQ(KeyAt(*a, 15100), 200u);
    EXPECT_EQ(KeyAt(*a, 15200), 0u);
    // A pause of a day with a one-millisecond animation costs no time.
    auto fast = std::make_shared<CAnimationLayer>();
    fast->SetFrames(Frame(0xFF0000));
    fast->SetFrame(nullptr, 1);
    EXPECT_EQ(KeyAt(*fast, 5000 + 86400000u), 0u);
    EXPECT_EQ(fast->GetStartTime(), 5000u + 86400000u);
}

TEST_F(AnimationTest, AcrossTheClockWrapAndWithAClockBehindTheStart) {
    clock.Set(0xFFFFFF00u);
    auto a = ThreeFrames();
    EXPECT_EQ(KeyAt(*a, 0xFFFFFF63u), 0u);
    EXPECT_EQ(KeyAt(*a, 0xFFFFFF64u), 100u);
    EXPECT_EQ(KeyAt(*a, 0x00000000u), 200u);  // 256 ms after the start
    EXPECT_EQ(KeyAt(*a, 0x0000002Cu), 0u);    // 300 ms
    EXPECT_EQ(a->GetStartTime(), 0x0000002Cu);
    // A clock behind the start advances nothing.
    EXPECT_EQ(KeyAt(*a, 0x00000010u), 0u);
    EXPECT_EQ(KeyAt(*a, 0xFFFFF000u), 0u);
    EXPECT_EQ(a->GetStartTime(), 0x0000002Cu);
}

TEST_F(AnimationTest, ACopyKeepsItsOwnTiming) {
    auto a = ThreeFrames(1);
    EXPECT_EQ(KeyAt(*a, 5150), 100u);
    auto copy = std::dynamic_pointer_cast<CAnimationLayer>(a->Clone(true));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->GetCurrentKey(), 100u);
    EXPECT_EQ(copy->GetFrames().at(100), a->GetFrames().at(100));
    // The original starts again; the copy goes on from its own start.
    a->SetFrames(Frame(0x123456));
    EXPECT_EQ(KeyAt(*copy, 5250), 200u);
    EXPECT_EQ(KeyAt(*copy, 5300), 0u);
    EXPECT_EQ(copy->GetLoopCount(), 0);
    EXPECT_EQ(a->GetCurrentKey(), 0u);
    EXPECT_EQ(a->GetLoopCount(), -1);
    // A copy without the properties is empty.
    auto bare = std::dynamic_pointer_cast<CAnimationLayer>(a->Clone(false));
    EXPECT_TRUE(bare->GetFrames().empty());
}

TEST_F(AnimationTest, EdgeCases) {
    auto a = std::make_shared<CAnimationLayer>();
    EXPECT_EQ(a->GetWidth(), 0.0f);
    a->SetLeft(7);
    EXPECT_EQ(a->GetRight(), 7.0f);
    a->SetFrames(Frame(0xFF0000, 4));
    a->SetFrame(Frame(0x00FF00, 9), 100);
    // Key 0 belongs to SetFrames.
    a->SetFrame(Frame(0x0000FF, 2), 0);
    EXPECT_EQ(a->GetWidth(), 4.0f);
    EXPECT_EQ(a->GetHeight(), 4.0f);
    // Without an end marker the last frame stays.
    EXPECT_EQ(KeyAt(*a, 9000), 100u);
    // A marker before the last key hides the frames after it.
    a->SetFrame(nullptr, 50);
    a->SetFrames(Frame(0xFF0000, 4));
    a->SetFrame(nullptr, 50);
    a->SetFrame(Frame(0x00FF00), 100);
    EXPECT_EQ(KeyAt(*a, 9120), 0u);
}

TEST_F(AnimationTest, AskingWhetherItChangedAdvancesIt) {
    auto a = ThreeFrames();
    a->Draw(kIdentity, 1);  // clears the appearance bit
    EXPECT_FALSE(a->GetDirtyFlags() & IDisplayObject::DIRTY_APPEARANCE);
    clock.Set(5100);
    EXPECT_TRUE(a->GetDirtyFlags() & IDisplayObject::DIRTY_APPEARANCE);
    EXPECT_EQ(a->GetCurrentKey(), 100u);
}

TEST_F(AnimationTest, DrawingAsksForAFrameAtTheNextChange) {
    struct Case {
        int loops;
        std::uint32_t drawnAt;
        bool timed;
        std::uint32_t due;
    };
    // The next frame's key, the end of the pass when another follows, and
    // nothing once the last frame stays.
    const Case cases[] = {
        {-1, 5000, true, 5100}, {-1, 5150, true, 5200}, {-1, 5250, true, 5300}, {-1, 5320, true, 5400},
        {0, 5150, true, 5200},  {0, 5250, false, 0}, {0, 9000, false, 0},
    };
    for (const Case& c : cases) {
        clock.Set(5000);
        auto a = ThreeFrames(c.loops);
        clock.Set(c.drawnAt);
        ResetFrameWake();
        a->Draw(kIdentity, 1);
        const FrameWake& wake = GetFrameWake();
        EXPECT_FALSE(wake.everyFrame);
        EXPECT_EQ(wake.timed, c.timed) << c.loops << " " << c.drawnAt;
        if (c.timed) {
            EXPECT_EQ(wake.time, c.due) << c.loops << " " << c.drawnAt;
        }
    }
    ResetFrameWake();
}
