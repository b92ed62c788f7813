#include "stage/ui_slider.h"

#include <gtest/gtest.h>

#include <vector>

#include "graphics/fake_pointer.h"
#include "graphics/render_test_support.h"
#include "support/render_basics.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

class SliderTest : public ::testing::Test {
protected:
    SliderTest() : window(320, 240), images(window.renderer) {
        images.Solid("track.png", 100, 10, 0xFF404040, ISurface::PIXEL_BITS_RGB);
        images.Solid("knob.png", 20, 10, 0xFFFF0000, ISurface::PIXEL_BITS_RGB);
        images.Solid("tall.png", 10, 100, 0xFF404040);
        images.Solid("wide.png", 100, 10, 0xFFFF0000);
        slider = std::make_shared<CUISlider>(window.renderer, images.loaders);
    }

    SliderParameters Horizontal(int low, int high, int now) {
        return {{"x", 10.0f},
                {"y", 20.0f},
                {"width", std::int32_t(100)},
                {"background_path", std::string("track.png")},
                {"controller_path", std::string("knob.png")},
                {"var_min", std::int32_t(low)},
                {"var_max", std::int32_t(high)},
                {"var_now", std::int32_t(now)},
                {"onslide", std::function<void(int)>([this](int v) { values.push_back(v); })}};
    }

    // One frame with the pointer at a window pixel and the button state.
    void Frame(int x, int y, const char* button, const CMatrix2D& screen = kIdentity) {
        pointer.MoveTo(x, y);
        if (std::string(button) == "press")
            pointer.Press();
        else if (std::string(button) == "hold")
            pointer.Hold();
        else
            pointer.Release();
        slider->Update(screen, 1);
    }
    float Knob() { return slider->GetControllerLayer()->GetLeft(); }

    GdiWindow window;
    ImageFolder images;
    FakePointer pointer;
    std::shared_ptr<CUISlider> slider;
    std::vector<int> values;
};

}  // namespace

TEST_F(SliderTest, ParametersAndPlacement) {
    EXPECT_FALSE(slider->SetParameters(Horizontal(0, 160, 40)));
    EXPECT_EQ(slider->GetOrientation(), 0);
    EXPECT_EQ(slider->GetTravel(), 80.0f);
    EXPECT_EQ(slider->GetBackgroundLayer()->GetLeft(), 10.0f);
    EXPECT_EQ(slider->GetBackgroundLayer()->GetTop(), 20.0f);
    EXPECT_EQ(Knob(), 30.0f);  // 10 + 40 * 80 / 160
    EXPECT_EQ(slider->GetWidth(), 0.0f);

    auto missing = Horizontal(0, 1, 0);
    missing.erase("width");
    EXPECT_TRUE(slider->SetParameters(missing));
    for (const char* key : {"x", "y", "background_path", "controller_path", "var_min", "var_max", "var_now",
                            "onslide"}) {
        auto p = Horizontal(0, 1, 0);
        p.erase(key);
        EXPECT_TRUE(slider->SetParameters(p)) << key;
    }
    auto badImage = Horizontal(0, 1, 0);
    badImage["controller_path"] = std::string("none.png");
    EXPECT_TRUE(slider->SetParameters(badImage));

    auto vertical = Horizontal(0, 90, 45);
    vertical.erase("width");
    vertical["height"] = std::int32_t(100);
    vertical["background_path"] = std::string("tall.png");
    EXPECT_FALSE(slider->SetParameters(vertical));
    EXPECT_EQ(slider->GetOrientation(), 1);
    EXPECT_EQ(slider->GetTravel(), 90.0f);
    EXPECT_EQ(slider->GetControllerLayer()->GetTop(), 65.0f);  // 20 + 45
    EXPECT_EQ(slider->GetControllerLayer()->GetLeft(), 10.0f);
}

TEST_F(SliderTest, OnlyAPressOnTheTrackStartsADrag) {
    ASSERT_FALSE(slider->SetParameters(Horizontal(0, 160, 0)));
    // A press beside the track, then holding onto it: no drag.
    Frame(5, 25, "press");
    Frame(60, 25, "hold");
    Frame(70, 25, "hold");
    EXPECT_FALSE(slider->IsDragging());
    EXPECT_TRUE(values.empty());
    Frame(70, 25, "up");
    // A press on the track starts it; nothing moves in that frame.
    Frame(50, 25, "press");
    EXPECT_TRUE(slider->IsDragging());
    EXPECT_TRUE(values.empty());
    // The controller's centre follows the cursor: pixel 50 (+0.5) - 10.
    Frame(50, 25, "hold");
    EXPECT_EQ(Knob(), 40.5f);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values.back(), 61);  // trunc(30.5 * 160 / 80)
    // Moving across the axis only reports nothing.
    Frame(50, 29, "hold");
    EXPECT_EQ(values.size(), 1u);
    // Past either end the controller stays at the end.
    Frame(300, 25, "hold");
    EXPECT_EQ(Knob(), 90.0f);
    EXPECT_EQ(values.back(), 160);
    Frame(0, 25, "hold");
    EXPECT_EQ(Knob(), 10.0f);
    EXPECT_EQ(values.back(), 0);
    Frame(0, 25, "up");
    EXPECT_FALSE(slider->IsDragging());
}

TEST_F(SliderTest, AStartOutsideTheRangeComesBackWithTheFirstDrag) {
    ASSERT_FALSE(slider->SetParameters(Horizontal(0, 160, 400)));
    EXPECT_EQ(Knob(), 210.0f);
    Frame(20, 25, "press");
    Frame(40, 25, "hold");
    EXPECT_EQ(Knob(), 30.5f);
}

TEST_F(SliderTest, NoTravelOrNoRangeStaysAtTheStartAndReportsZero) {
    auto sameLength = Horizontal(0, 100, 50);
    sameLength["controller_path"] = std::string("wide.png");
    ASSERT_FALSE(slider->SetParameters(sameLength));
    EXPECT_EQ(slider->GetTravel(), 0.0f);
    EXPECT_EQ(Knob(), 10.0f);
    // The controller's centre is half its length right of its left edge.
    Frame(70, 25, "press");
    Frame(90, 25, "hold");
    EXPECT_EQ(Knob(), 10.0f);
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.back(), 0);
    Frame(90, 25, "up");

    values.clear();
    ASSERT_FALSE(slider->SetParameters(Horizontal(7, 7, 7)));
    EXPECT_EQ(Knob(), 10.0f);
    Frame(20, 25, "press");
    Frame(85, 25, "hold");
    EXPECT_EQ(Knob(), 10.0f);
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.back(), 0);
}

TEST_F(SliderTest, ALetterboxedSliderMapsWindowPixels) {
    ASSERT_FALSE(slider->SetParameters(Horizontal(0, 160, 0)));
    // An 800 x 600 stage in a 1280 x 720 window: bars of 160, scale 1.2.
    const CMatrix2D screen(1.2f, 0, 160, 0, 1.2f, 0);
    // Stage (50, 25) is window (220, 30).
    Frame(220, 30, "press", screen);
    EXPECT_TRUE(slider->IsDragging());
    Frame(220, 30, "hold", screen);
    EXPECT_NEAR(Knob(), 40.42f, 0.01f);  // (220.5 - 160) / 1.2 - 10
    // The track's left edge seen through the bar: no drag starts there.
    Frame(100, 30, "up", screen);
    Frame(100, 30, "press", screen);
    EXPECT_FALSE(slider->IsDragging());
}

TEST_F(SliderTest, DrawsTrackThenController) {
    ASSERT_FALSE(slider->SetParameters(Horizontal(0, 160, 80)));
    window.renderer->Clear();
    slider->Draw(kIdentity, 1);
    EXPECT_EQ(window.At(15, 25), 0x404040u);
    EXPECT_EQ(window.At(55, 25), 0xFF0000u);  // the controller at 50..69
    EXPECT_EQ(window.At(75, 25), 0x404040u);
    auto copy = std::dynamic_pointer_cast<CUISlider>(slider->Clone(true));
    EXPECT_EQ(copy->GetControllerLayer(), slider->GetControllerLayer());
}
