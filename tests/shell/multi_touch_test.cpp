/*
 * Drives the gesture base class directly through a subclass that logs every callback as text,
 * feeding TouchBegin, TouchMove and TouchEnd with explicit millisecond times and comparing the
 * log. The later tests create a window on the fake platform, post WM_TOUCH messages to it and pump
 * the queue, then run one frame at a time: the fake clock advances, the touch object updates, and
 * the input object's key states are read back as digits. Digitizer readiness is read when the
 * touch object is built, so it is set before construction.
 */
#include "shell/multi_touch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_platform.h"
#include "platform/virtual_keys.h"
#include "shell/input.h"

using namespace quenlow;
using namespace quenlow::platform;
using quenlow::platform::fake::FakeClock;
using quenlow::platform::fake::FakePlatform;

namespace {

// Records the gesture callbacks as text.
class RecordingTouch : public CMultiTouchBase {
public:
    // Logged each time the gesture's finger count grows, so "count 1", "count 2" trace fingers
    // joining one gesture.
    void OnTouchCount(int count) override { log.push_back("count " + std::to_string(count)); }
    void OnLongPress() override { log.push_back("long"); }
    void OnSingleMove() override {
        // gesturePoint_ is the base class's single-finger position, so each move entry shows where
        // that finger is.
        log.push_back("move " + std::to_string(gesturePoint_.x) + "," + std::to_string(gesturePoint_.y));
    }
    void OnTouchEnd(int count) override { log.push_back("end " + std::to_string(count)); }
    // The oldest history entry is where the stroke began, which the flick cases check against
    // their first path point.
    void OnFlick(int direction, const TPoint<int>& oldest) override {
        log.push_back("flick " + std::to_string(direction) + " from " + std::to_string(oldest.x) + "," +
                      std::to_string(oldest.y));
    }
    std::vector<std::string> log;
};

TPoint<int> P(int x, int y) { return TPoint<int>(x, y); }

}  // namespace

TEST(MultiTouchBase, FingersPutDownTogetherMakeOneGesture) {
    RecordingTouch touch;
    touch.TouchBegin(1, P(10, 10), 1000);
    touch.TouchBegin(2, P(20, 20), 1200);
    touch.TouchBegin(3, P(30, 30), 1699);  // within 500 ms of the previous touch-down
    EXPECT_EQ(touch.GetTouchCount(), 3);
    // With more than one finger in the gesture the gesture point drops to -1.
    EXPECT_EQ(touch.GetGesturePoint().x, -1);
    touch.TouchMove(2, P(25, 25), 1700);  // more than one finger: no single move
    touch.TouchEnd(1, P(0, 0), 1800);
    touch.TouchEnd(3, P(0, 0), 1800);
    touch.TouchEnd(2, P(0, 0), 1800);
    touch.TouchEnd(2, P(0, 0), 1800);  // unknown now: ignored
    // The gesture ends once, reporting the three fingers it had rather than the number still down,
    // and the repeated lift adds nothing.
    EXPECT_EQ(touch.log, (std::vector<std::string>{"count 1", "count 2", "count 3", "end 3"}));
    EXPECT_EQ(touch.GetGestureCount(), 0);
}

TEST(MultiTouchBase, ALateSecondFingerKeepsTheOneFingerGesture) {
    RecordingTouch touch;
    touch.TouchBegin(1, P(10, 10), 1000);
    // 1500 is exactly 500 ms after the first touch-down, which does not count as within the
    // window, so the second finger stays outside the gesture and no "count 2" is logged.
    touch.TouchBegin(2, P(20, 20), 1500);
    EXPECT_EQ(touch.GetGestureCount(), 1);
    touch.TouchEnd(2, P(0, 0), 1600);
    touch.TouchEnd(1, P(0, 0), 1600);
    // Only one end is logged, for the one-finger gesture.
    EXPECT_EQ(touch.log, (std::vector<std::string>{"count 1", "end 1"}));
}

TEST(MultiTouchBase, FlicksNeedSpeedDistanceAndOneFinger) {
    // Directions as the first four cases show: 1 rightward, 3 leftward, 0 upward (y falling) and 2
    // downward; the third case moves 2 across and 70 up, so the mostly vertical stroke counts as
    // up.
    struct Case {
        std::vector<TPoint<int>> path;  // start, then moves
        std::uint32_t endTime;
        int sensitivity;
        std::string expected;
    } cases[] = {
        {{P(10, 100), P(40, 100), P(70, 100)}, 1300, 40, "flick 1 from 10,100"},
        {{P(70, 100), P(40, 100), P(10, 100)}, 1300, 40, "flick 3 from 70,100"},
        {{P(50, 100), P(50, 80), P(52, 30)}, 1300, 40, "flick 0 from 50,100"},
        {{P(50, 10), P(50, 90)}, 1500, 40, "flick 2 from 50,10"},
        {{P(10, 100), P(40, 100)}, 1501, 40, "end 1"},            // too slow
        {{P(10, 100), P(50, 100)}, 1300, 40, "end 1"},            // 40 is not more than 40
        {{P(10, 100), P(80, 100)}, 1300, -1, "end 1"},            // flicks switched off
        {{P(10, 100)}, 1300, 40, "end 1"},                        // no movement
    };
    for (const Case& c : cases) {
        RecordingTouch touch;
        touch.SetFlickSensitivity(c.sensitivity);
        touch.TouchBegin(7, c.path[0], 1000);
        // Moves are stamped 10 ms apart from 1010 on, before every endTime used here.
        for (std::size_t i = 1; i < c.path.size(); ++i) touch.TouchMove(7, c.path[i], 1000 + 10 * i);
        // Clearing drops the begin and move entries, leaving only what the lift reports.
        touch.log.clear();
        // The lift position is off the path, so a flick has to come from the recorded moves.
        touch.TouchEnd(7, P(-1, -1), c.endTime);
        // A lift reports either a flick or an end, never both.
        ASSERT_EQ(touch.log.size(), 1u);
        EXPECT_EQ(touch.log[0], c.expected);
    }
}

TEST(MultiTouchBase, HistoryHoldsTheLastHundredPositions) {
    RecordingTouch touch;
    touch.TouchBegin(1, P(0, 0), 1000);
    for (int i = 1; i <= 150; ++i) touch.TouchMove(1, P(i, 0), 1000);
    const auto points = touch.GetTouchPoints();
    const auto& history = points.at(1).history;
    // The begin and the first 149 moves make 150 earlier positions; the last 100 of them, x 50 to
    // 149, remain, and the 150th move is only the current position.
    ASSERT_EQ(history.size(), 100u);
    EXPECT_EQ(history.front().position.x, 50);
    EXPECT_EQ(history.back().position.x, 149);
    EXPECT_EQ(points.at(1).current.x, 150);
    EXPECT_EQ(touch.log.back(), "move 150,0");
}

TEST(MultiTouchBase, MaximumTouchesLimitsTheGesture) {
    RecordingTouch touch;
    touch.SetMaxTouches(1);
    touch.TouchBegin(1, P(10, 10), 1000);
    // With a maximum of one, the second finger is refused outright.
    touch.TouchBegin(2, P(20, 20), 1100);
    EXPECT_EQ(touch.GetTouchCount(), 1);
    touch.SetMaxTouches(0);
    touch.TouchEnd(1, P(0, 0), 1200);
    touch.TouchBegin(3, P(20, 20), 1300);  // a maximum of 0 takes no finger
    EXPECT_EQ(touch.GetTouchCount(), 0);
}

TEST(MultiTouchBase, LongPressAfterASecondOfStillness) {
    FakeClock clock(1000);
    RecordingTouch touch;
    // The touch-down is at 1000 on the fake clock, and Update reads that clock to judge stillness.
    touch.TouchBegin(1, P(100, 100), clock.Now());
    clock.Set(2500);
    touch.Update();
    // Even 1500 ms of stillness logs nothing while long press is off.
    EXPECT_EQ(touch.log.back(), "count 1");  // long press is off
    touch.SetLongPressEnabled(true);
    touch.TouchMove(1, P(110, 90), 1100);    // within 10 pixels
    // The move is 10 pixels on each axis, so stillness is still timed from the touch-down at 1000,
    // not from the move at 1100.
    clock.Set(2000);
    touch.Update();
    EXPECT_EQ(touch.log.back(), "move 110,90");  // exactly 1000 ms: not yet
    clock.Set(2001);
    touch.Update();
    // 2001 is 1001 ms after the touch-down, just past the threshold.
    EXPECT_EQ(touch.log.back(), "long");
    EXPECT_TRUE(touch.IsLongPressDone());
    // A second Update does not report the long press again.
    touch.Update();
    touch.TouchMove(1, P(300, 300), 2100);  // no more gestures
    touch.TouchEnd(1, P(0, 0), 2200);
    // After a long press the rest of the gesture is swallowed: neither the move nor the lift is
    // logged.
    EXPECT_EQ(touch.log.back(), "long");
    // The done flag clears once the finger is up.
    EXPECT_FALSE(touch.IsLongPressDone());

    // A finger that wandered further is no long press.
    touch.TouchBegin(2, P(100, 100), 3000);
    // 11 pixels along x is past the limit, and coming back to the start does not make the finger
    // still again.
    touch.TouchMove(2, P(111, 100), 3100);
    touch.TouchMove(2, P(100, 100), 3200);
    clock.Set(5000);
    touch.Update();
    EXPECT_NE(touch.log.back(), "long");
}

TEST(MultiTouchBase, CancelEndsEveryFinger) {
    FakeClock clock(1000);
    RecordingTouch touch;
    touch.TouchBegin(1, P(1, 1), 1000);
    touch.TouchBegin(2, P(2, 2), 1010);
    // Cancelling lifts both fingers at once and ends the gesture with its count of two.
    touch.TouchCancelAll();
    EXPECT_EQ(touch.GetTouchCount(), 0);
    EXPECT_EQ(touch.log.back(), "end 2");
}

namespace {

// Touch on a game window through WM_TOUCH, turned into keys of the input.
class QuenlowTouchTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform.SetDigitizerReady(true);
        platform.SetFrameBorders(8, 31, 8, 8);
        // Create returns false on success, as every test here asserts; with the window at 100,50
        // and borders of 8 left and 31 top, the client origin sits at screen 108,81.
        ASSERT_FALSE(window.Create(100, 50, 640, 480, nullptr, "Quenlow", "", WS_CAPTION, SW_SHOW, nullptr));
        input = std::make_unique<CQuenlowInput>(window.GetWindowHandle());
        touch = std::make_unique<CQuenlowTouch>(window);
        // Touch is enabled only because the digitizer was reported ready before construction.
        ASSERT_TRUE(touch->IsEnabled());
    }
    // One finger event at a client position, delivered as WM_TOUCH.
    void Finger(std::uint32_t flags, int id, int x, int y) {
        TouchInput finger;
        // The extra 99 checks that the fraction is dropped: x = 50 gives 15899, that is 158.99,
        // which maps back to client 50 rather than rounding to 51.
        finger.x = (108 + x) * 100 + 99;  // hundredths of a screen pixel
        finger.y = (81 + y) * 100;
        finger.id = static_cast<std::uint32_t>(id);
        finger.flags = flags;
        ASSERT_TRUE(platform.PostTouch(window.GetWindowHandle(), {finger}));
        Message message;
        while (platform.PeekMessage() && platform.GetMessage(message)) platform.DispatchMessage(message);
    }
    // One engine frame; returns the states of the keys asked about.
    std::string Frame(std::initializer_list<int> keys) {
        // Each frame is 16 ms; the tests read the digits as 0 up, 1 the first frame down, 2 held
        // and 4 the release frame.
        clock.Advance(16);
        touch->Update();
        input->Update(clock.Now());
        std::string states;
        for (int key : keys) states += static_cast<char>('0' + input->GetKeyState(key));
        return states;
    }

    FakeClock clock{1000};
    FakePlatform platform;
    CWindow window;
    std::unique_ptr<CQuenlowInput> input;
    std::unique_ptr<CQuenlowTouch> touch;
};

}  // namespace

TEST_F(QuenlowTouchTest, ATapIsAClickOfThePrimaryButton) {
    Finger(TOUCHEVENTF_DOWN, 1, 50, 60);
    EXPECT_EQ(touch->GetTouchPoints().at(1).current.x, 50);
    EXPECT_EQ(touch->GetTouchPoints().at(1).current.y, 60);
    // The touch-down shows as a press on the next frame, and the cursor moves to the finger.
    EXPECT_EQ(Frame({VK_LBUTTON}), "1");
    EXPECT_EQ(input->GetCursorPixel().x, 50);
    EXPECT_EQ(input->GetCursorPixel().y, 60);
    // Pressing alone does not decide.
    EXPECT_FALSE(input->IsDecide(VK_LBUTTON));
    EXPECT_EQ(Frame({VK_LBUTTON}), "2");
    Finger(TOUCHEVENTF_UP, 1, 50, 60);
    EXPECT_EQ(Frame({VK_LBUTTON}), "4");
    EXPECT_TRUE(input->IsDecide(VK_LBUTTON));  // a tap decides on its release
    EXPECT_EQ(Frame({VK_LBUTTON}), "0");
    // Every touch input handle is closed once the messages are handled.
    EXPECT_EQ(platform.GetOpenTouchHandles(), 0u);
}

TEST_F(QuenlowTouchTest, TwoFingersAreKey139) {
    Finger(TOUCHEVENTF_DOWN, 1, 50, 60);
    clock.Advance(100);
    // The second finger lands 100 ms after the first, within the window, so both form one
    // two-finger gesture and the primary button never shows pressed.
    Finger(TOUCHEVENTF_DOWN, 2, 150, 60);
    std::vector<std::string> frames;
    frames.push_back(Frame({VK_LBUTTON, KEY_TWO_FINGERS}));
    frames.push_back(Frame({VK_LBUTTON, KEY_TWO_FINGERS}));
    Finger(TOUCHEVENTF_UP, 1, 50, 60);
    frames.push_back(Frame({VK_LBUTTON, KEY_TWO_FINGERS}));
    Finger(TOUCHEVENTF_UP, 2, 150, 60);
    frames.push_back(Frame({VK_LBUTTON, KEY_TWO_FINGERS}));
    frames.push_back(Frame({VK_LBUTTON, KEY_TWO_FINGERS}));
    // The first finger's queued states give way at once; the up state queued
    // for key 139 by the first finger comes before its press.
    EXPECT_EQ(frames, (std::vector<std::string>{"00", "01", "02", "04", "00"}));
    EXPECT_EQ(input->GetCursorPixel().x, 150);  // the system cursor followed the last finger
}

TEST_F(QuenlowTouchTest, ASwipeIsAFlickAndNoRelease) {
    Finger(TOUCHEVENTF_DOWN, 1, 10, 100);
    std::vector<std::string> frames;
    frames.push_back(Frame({VK_LBUTTON, KEY_FLICK_RIGHT}));
    Finger(TOUCHEVENTF_MOVE, 1, 40, 100);
    frames.push_back(Frame({VK_LBUTTON, KEY_FLICK_RIGHT}));
    Finger(TOUCHEVENTF_MOVE, 1, 70, 100);
    Finger(TOUCHEVENTF_UP, 1, 70, 100);
    for (int i = 0; i < 3; ++i) frames.push_back(Frame({VK_LBUTTON, KEY_FLICK_RIGHT}));
    // The primary button goes from held straight to 0 with no release frame, so the swipe clicks
    // nothing; the flick key presses and releases on the frames after the lift.
    EXPECT_EQ(frames, (std::vector<std::string>{"10", "20", "01", "04", "00"}));
}

TEST_F(QuenlowTouchTest, WithoutFlicksASwipeIsAClick) {
    // A sensitivity of -1 switches flicks off, as in the base-class cases.
    touch->SetFlickSensitivity(-1);
    Finger(TOUCHEVENTF_DOWN, 1, 10, 100);
    Finger(TOUCHEVENTF_MOVE, 1, 200, 100);
    Finger(TOUCHEVENTF_UP, 1, 200, 100);
    std::string states;
    for (int i = 0; i < 4; ++i) states += Frame({VK_LBUTTON});
    // All three events arrive before any frame, yet the press, hold and release are spread over
    // three frames.
    EXPECT_EQ(states, "1240");
}

TEST_F(QuenlowTouchTest, AStillFingerIsALongPressWhileEnabled) {
    touch->SetLongPressEnabled(true);
    Finger(TOUCHEVENTF_DOWN, 1, 10, 100);
    std::string one, longPress;
    // 66 frames of 16 ms add up to 1056 ms, just past the one-second threshold.
    for (int i = 0; i < 66; ++i) {  // a little over a second
        std::string states = Frame({VK_LBUTTON, KEY_LONG_PRESS});
        one += states[0];
        longPress += states[1];
    }
    Finger(TOUCHEVENTF_UP, 1, 10, 100);
    for (int i = 0; i < 3; ++i) {
        std::string states = Frame({VK_LBUTTON, KEY_LONG_PRESS});
        one += states[0];
        longPress += states[1];
    }
    // Key 1 is cleared without a release; key 143 clicks once.
    EXPECT_EQ(one.find('4'), std::string::npos);
    EXPECT_EQ(one.substr(0, 2), "12");
    EXPECT_EQ(one.back(), '0');
    // The long-press key is pressed for one frame, released on the next, then up.
    EXPECT_NE(longPress.find("140"), std::string::npos);
    EXPECT_EQ(std::count(longPress.begin(), longPress.end(), '1'), 1);
}

TEST_F(QuenlowTouchTest, DisabledTouchGivesNoKeys) {
    touch->SetDisabled(true);
    Finger(TOUCHEVENTF_DOWN, 1, 10, 100);
    Finger(TOUCHEVENTF_UP, 1, 10, 100);
    // Disabled, the tap leaves the primary button up.
    EXPECT_EQ(Frame({VK_LBUTTON}), "0");
}

TEST_F(QuenlowTouchTest, WithoutADigitizerTouchStaysOff) {
    touch.reset();
    // The hook went with the object.
    EXPECT_FALSE(platform.PostTouch(window.GetWindowHandle(), {TouchInput{}}));
    // Without a digitizer the new object reports disabled and installs no hook.
    platform.SetDigitizerReady(false);
    CQuenlowTouch off(window);
    EXPECT_FALSE(off.IsEnabled());
    EXPECT_FALSE(platform.PostTouch(window.GetWindowHandle(), {TouchInput{}}));
}
