/*
 * Tests CQuenlowInput against a fake platform: keys polled each frame by Update(time),
 * engine-queued key events, the mouse wheel, the mapping of the cursor to game coordinates,
 * one-frame override words, and joystick axes, hats and buttons read as pad keys. The fixture puts
 * a 640x480 popup window at (100, 50) on a 1024x768 screen with no borders and places the cursor
 * in its middle. It creates the input object only on first use, so a test can set up the platform
 * first. Answers turns the five state questions into letters, so one string checks a whole frame.
 */
#include "shell/input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake/fake_platform.h"
#include "platform/virtual_keys.h"
#include "shell/window.h"

using namespace quenlow;
using namespace quenlow::platform;
using quenlow::platform::fake::FakePlatform;

namespace {

// A game window with the engine's input on it; the window has the focus.
class InputTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Zero frame borders put the client area exactly at the window position, so screen
        // coordinates below are 100 + x and 50 + y.
        platform.SetScreenSize(1024, 768);
        platform.SetFrameBorders(0, 0, 0, 0);
        ASSERT_FALSE(window.Create(100, 50, 640, 480, nullptr, "Quenlow", "", WS_POPUP, SW_SHOW, nullptr));
        platform.SetScreenCursorPos(100 + 320, 50 + 240);  // the middle of the client area
    }
    CQuenlowInput& Input() {
        // Created on first call, which TheFirstInputObjectIsRecorded relies on to see no instance
        // before it.
        if (!input) input = std::make_unique<CQuenlowInput>(window.GetWindowHandle());
        return *input;
    }
    // The answers of the five questions for a key, as letters: P(ush),
    // D(own), E(dge down), U(p edge), X (decide).
    std::string Answers(int key) {
        std::string s;
        if (Input().IsPush(key)) s += 'P';
        if (Input().IsDown(key)) s += 'D';
        if (Input().IsDownEdge(key)) s += 'E';
        if (Input().IsUpEdge(key)) s += 'U';
        if (Input().IsDecide(key)) s += 'X';
        return s;
    }

    FakePlatform platform;
    CWindow window;
    std::unique_ptr<CQuenlowInput> input;
};

}  // namespace

TEST_F(InputTest, HeldKeyGoesThroughItsStates) {
    struct Step {
        std::uint32_t time;
        bool down;
        const char* answers;
    } steps[] = {
        {1000, false, ""},   {1016, true, "PDEX"}, {1033, true, "D"},  {1500, true, "D"},
        {1517, true, "PD"},  {1533, true, "PD"},   {1550, false, "U"}, {1566, false, ""},
    };
    // Pressed at 1016, the key answers P, D, E and X. It then answers only D until 1517, about 500
    // after the press, when P returns as repeat and stays on at 1533. The release at 1550 gives U
    // once.
    for (const Step& step : steps) {
        platform.SetKeyDown('Z', step.down);
        Input().Update(step.time);
        EXPECT_EQ(Answers('Z'), step.answers) << "at " << step.time;
    }
    // The repeat delay can be changed.
    Input().SetRepeatDelay(50);
    platform.SetKeyDown('Z', true);
    Input().Update(2000);
    Input().Update(2040);
    // With a delay of 50, a key pressed at 2000 is not yet repeating at 2040 but is by 2060.
    EXPECT_EQ(Answers('Z'), "D");
    Input().Update(2060);
    EXPECT_EQ(Answers('Z'), "PD");
}

TEST_F(InputTest, AQuickTapBetweenTwoFramesIsPressedThenReleased) {
    std::uint32_t now = 1000;
    for (int key : {static_cast<int>(VK_LBUTTON), static_cast<int>(VK_RBUTTON), static_cast<int>('Z'), static_cast<int>(VK_RETURN)}) {
        // Down and up are both set before a single frame. The press must show on the first frame
        // and the release on the next, for both mouse buttons and keyboard keys.
        platform.SetKeyDown(key, true);
        platform.SetKeyDown(key, false);
        // Each frame takes the events that came since the last one.
        platform.PeekMessage();
        Input().Update(now += 16);
        EXPECT_TRUE(Input().IsDownEdge(key)) << key;
        EXPECT_TRUE(Input().IsDecide(key)) << key;
        platform.PeekMessage();
        Input().Update(now += 16);
        EXPECT_TRUE(Input().IsUpEdge(key)) << key;
        platform.PeekMessage();
        Input().Update(now += 16);
        EXPECT_EQ(Answers(key), "") << key;
    }
}

TEST_F(InputTest, OnlyTheFocusedGameWindowIsAnswered) {
    CWindow other;
    ASSERT_FALSE(other.Create(0, 0, 10, 10, nullptr, "Other", "", WS_POPUP, SW_SHOW, nullptr));
    platform.SetKeyDown(VK_SPACE, true);
    Input().Update(1000);
    platform.SetForegroundWindow(other.GetWindowHandle());
    // With another window in front, every answer is false and the cursor reads -1. No Update runs
    // before focus returns, so the edge from 1000 is still reported.
    EXPECT_FALSE(Input().IsDown(VK_SPACE));
    EXPECT_EQ(Input().GetCursorPixel().x, -1);
    EXPECT_FLOAT_EQ(Input().GetCursorPosition().y, -1.0f);
    // The state is kept meanwhile.
    platform.SetForegroundWindow(window.GetWindowHandle());
    EXPECT_TRUE(Input().IsDownEdge(VK_SPACE));
}

TEST_F(InputTest, MouseButtonsCountOnlyOverTheClientArea) {
    platform.SetKeyDown(VK_LBUTTON, true);
    Input().Update(1000);
    EXPECT_TRUE(Input().IsDown(VK_LBUTTON));
    // Client x = 641 lies past the 640-pixel width, so IsDown is false while GetKeyState still
    // reports the key as held.
    platform.SetScreenCursorPos(100 + 641, 50 + 10);
    Input().Update(1016);
    EXPECT_FALSE(Input().IsDown(VK_LBUTTON));
    EXPECT_EQ(Input().GetKeyState(VK_LBUTTON), KEY_HELD);
    // The edges belong to the client area.
    platform.SetScreenCursorPos(100 + 640, 50 + 480);
    Input().Update(1033);
    EXPECT_TRUE(Input().IsDown(VK_LBUTTON));
    EXPECT_TRUE(Input().IsCursorInClient());
}

TEST_F(InputTest, SwappedButtonsStillMakeOneThePrimary) {
    platform.SetMouseButtonsSwapped(true);
    platform.SetKeyDown(VK_RBUTTON, true);  // the physical right button
    Input().Update(1000);
    // With the buttons swapped, the physical right button reports as VK_LBUTTON and VK_RBUTTON
    // stays up.
    EXPECT_TRUE(Input().IsDownEdge(VK_LBUTTON));
    EXPECT_FALSE(Input().IsDown(VK_RBUTTON));
}

TEST_F(InputTest, KeyCodesOutsideTheTableAnswerFalse) {
    Input().Update(1000);
    // Negative codes and codes past the table all answer nothing.
    for (int key : {-1, 320, 400, 100000}) EXPECT_EQ(Answers(key), "") << key;
}

TEST_F(InputTest, ClickQueuedByTouchDecidesOnItsRelease) {
    Input().PushKeyClick(KEY_LONG_PRESS);
    std::vector<std::string> frames;
    for (std::uint32_t t = 1000; t < 1064; t += 16) {
        Input().Update(t);
        frames.push_back(Answers(KEY_LONG_PRESS));
    }
    // PushKeyClick queues a press and a release. The first frame answers PDE, the next UX, with
    // the release deciding, and later frames answer nothing.
    EXPECT_EQ(frames, (std::vector<std::string>{"PDE", "UX", "", ""}));

    // A queued press is not overridden by polling: the key is not down on
    // the keyboard, yet it stays held until its release is queued.
    Input().PushKeyEvent(VK_LBUTTON, true);
    Input().Update(2000);
    EXPECT_EQ(Answers(VK_LBUTTON), "PDE");
    Input().Update(2016);
    Input().Update(2033);
    EXPECT_EQ(Answers(VK_LBUTTON), "D");
    Input().PushKeyEvent(VK_LBUTTON, false);
    Input().Update(2050);
    EXPECT_EQ(Answers(VK_LBUTTON), "UX");
    Input().Update(2066);
    EXPECT_EQ(Answers(VK_LBUTTON), "");
    // A cleared queue leaves the key up.
    Input().PushKeyEvent(VK_LBUTTON, true);
    // The queued press is dropped before any Update can take it.
    Input().ClearKeyQueue(VK_LBUTTON);
    Input().Update(2083);
    EXPECT_EQ(Answers(VK_LBUTTON), "");
    // Codes above 255 have no queue.
    Input().PushKeyClick(300);
    Input().Update(2100);
    EXPECT_EQ(Answers(300), "");
}

TEST_F(InputTest, WheelNotchesAreReportedOnce) {
    Input().Update(1000);
    Input().AddWheelDelta(120);
    // The first query on a notch reports it and the second does not. An Update in between does not
    // consume the notch either.
    EXPECT_TRUE(Input().IsDown(KEY_WHEEL_UP));
    EXPECT_FALSE(Input().IsDown(KEY_WHEEL_UP));
    // Updates do not poll the wheel keys away.
    Input().AddWheelDelta(-120);
    Input().Update(1016);
    EXPECT_TRUE(Input().IsDecide(KEY_WHEEL_DOWN));
    EXPECT_FALSE(Input().IsDecide(KEY_WHEEL_DOWN));
}

TEST_F(InputTest, WheelAddsUpPartialDeltas) {
    // Each row: the deltas of one movement, and the notches reported after
    // each of them (+ up, - down, 0 none).
    struct Case {
        std::vector<int> deltas;
        std::string reports;
    } cases[] = {
        {{120}, "+"},
        {{-120}, "-"},
        {{60, 60}, "0+"},
        {{40, 40, 40, 40, 40, 40}, "00+00+"},
        {{30, 30, 30, 30, 30, 30, 30, 30}, "000+000+"},
        {{240}, "+"},
        {{90, 90, 90, 90}, "0+++"},
        {{60, -60, -60}, "00-"},
        {{100, -100, 100}, "000"},
        {{-119, -1, 119, 1}, "0-0+"},
    };
    // The cases expect the remainder to carry across calls in one direction and to be dropped when
    // the direction flips. So 60, -60, -60 reaches a notch only at -120 on the third delta, and 90
    // four times leaves 90, then 60, 30 and 0 after each notch.
    for (const Case& c : cases) {
        // A new input per row, so no remainder leaks from one case to the next.
        CQuenlowInput fresh(window.GetWindowHandle());
        fresh.Update(1000);
        std::string reports;
        for (int delta : c.deltas) {
            fresh.AddWheelDelta(delta);
            bool up = fresh.IsDecide(KEY_WHEEL_UP);
            bool down = fresh.IsDecide(KEY_WHEEL_DOWN);
            reports += up ? '+' : down ? '-' : '0';
        }
        EXPECT_EQ(reports, c.reports) << ::testing::PrintToString(c.deltas);
    }
}

TEST_F(InputTest, CursorMapsClientPixelsToGameCoordinates) {
    Input().SetScale(2.0f);
    Input().SetOffset(10.0f, 20.0f);
    platform.SetScreenCursorPos(100 + 60, 50 + 45);
    Input().Update(1000);
    EXPECT_EQ(Input().GetCursorPixel().x, 60);
    EXPECT_EQ(Input().GetCursorPixel().y, 45);
    // Game = (client pixel - offset) * scale: (60 - 10) * 2 = 100 and (45 - 20) * 2 = 50.
    EXPECT_FLOAT_EQ(Input().GetCursorPosition().x, 100.0f);
    EXPECT_FLOAT_EQ(Input().GetCursorPosition().y, 50.0f);
    // A 1x1 rect at (100, 50) holds the cursor; one starting at x = 101 does not.
    EXPECT_TRUE(Input().IsCursorInRect(TRect<float>(100.0f, 50.0f, 1.0f, 1.0f)));
    EXPECT_FALSE(Input().IsCursorInRect(TRect<float>(101.0f, 50.0f, 5.0f, 5.0f)));
    // A point set by touch holds until the next frame's refresh.
    Input().SetCursorPoint(TPoint<int>(30, 40));
    EXPECT_EQ(Input().GetCursorPixel().x, 30);
    // The touch point maps the same way: (30 - 10) * 2 = 40 and (40 - 20) * 2 = 40.
    EXPECT_FLOAT_EQ(Input().GetCursorPosition().x, 40.0f);
    EXPECT_FLOAT_EQ(Input().GetCursorPosition().y, 40.0f);
    Input().Update(1016);
    EXPECT_FLOAT_EQ(Input().GetCursorPosition().x, 100.0f);
    // Moving the cursor to game coordinates.
    Input().SetCursorPos(100, 50);
    int x, y;
    platform.GetScreenCursorPos(x, y);
    EXPECT_EQ(x, 100 + 60);
    EXPECT_EQ(y, 50 + 45);
    Input().SetCursorPos(101, 51);  // 60.5, 45.5 round down
    platform.GetScreenCursorPos(x, y);
    EXPECT_EQ(x, 100 + 60);
    EXPECT_EQ(y, 50 + 45);
    // A scale of 0 from an empty stage moves nowhere strange.
    Input().SetScale(0.0f);
    // Only checks that the call returns; the resulting position is not examined.
    Input().SetCursorPos(5, 5);
}

TEST_F(InputTest, OverrideWordsAnswerForOneFrame) {
    platform.SetKeyDown(VK_RETURN, true);
    Input().Update(1000);
    EXPECT_EQ(Answers(VK_RETURN), "PDEX");
    // The expectations show bit 0 marking the key overridden and replacing every answer for the
    // current frame. Bits 4 and 5 answer U and X, and bit 2 answers D. A zero word restores the
    // polled answers, and the next Update resets the word to 0.
    Input().SetOverride(VK_RETURN, 1);  // overridden, every answer false
    EXPECT_EQ(Answers(VK_RETURN), "");
    Input().SetOverride(VK_RETURN, 1 | (1 << 4) | (1 << 5));
    EXPECT_EQ(Answers(VK_RETURN), "UX");
    Input().SetOverride(300, 1 | (1 << 2));  // pad keys too
    EXPECT_EQ(Answers(300), "D");
    Input().SetOverride(VK_RETURN, 0);
    EXPECT_EQ(Answers(VK_RETURN), "PDEX");
    Input().SetOverride(VK_RETURN, 1);
    Input().Update(1016);
    EXPECT_EQ(Input().GetOverride(VK_RETURN), 0u);
    EXPECT_EQ(Answers(VK_RETURN), "D");
}

TEST_F(InputTest, JoystickAxesHatsAndButtonsArePadKeys) {
    platform.AttachJoystick();
    JoystickState& pad = platform.GetJoystickState();
    pad.axes[0] = -500;   // X left: 32
    pad.axes[1] = 499;    // Y: not far enough
    pad.axes[5] = 1000;   // Z rotation: 43
    pad.axes[7] = -1000;  // slider 1: 46
    pad.buttons[3] = 0x80;
    pad.buttons[4] = 0x7F;  // bit 7 clear: up
    pad.pov[0] = 9000;      // right: 50
    pad.pov[1] = 31500;     // up (48 + 4 + 1)
    pad.pov[2] = 22500;     // left (56)
    pad.pov[3] = 0x0000FFFF;  // centred
    Input().Update(1000);
    std::vector<int> down;
    for (int key = KEY_PAD_FIRST; key < KEY_PAD_FIRST + KEY_PAD_COUNT; ++key)
        if (Input().IsDownEdge(key)) down.push_back(key - KEY_PAD_FIRST);
    // The expected indices fit button n as n, axis a as 32 + 2a (+1 when positive), and hat h in
    // direction d as 48 + 4h + d. A magnitude of 500 counts and 499 does not.
    EXPECT_EQ(down, (std::vector<int>{3, 32, 43, 46, 50, 53, 56}));
    // Every hat direction.
    struct Case {
        std::uint32_t pov;
        int key;  // 0 left, 1 up, 2 right, 3 down, -1 none
    } cases[] = {{0, 1},        {4499, 1},  {4500, 2},  {13499, 2},         {13500, 3}, {22499, 3},
                 {22500, 0},    {31499, 0}, {31500, 1}, {35999, 1},         {0xFFFFFFFFu, -1}};
    // Each direction covers a span of 9000 around its angle, with up wrapping from 31500 through 0
    // to 4499. 0xFFFFFFFF counts as centred, like the 0x0000FFFF above.
    for (const Case& c : cases) {
        pad.pov[0] = c.pov;
        Input().Update(2000);
        for (int direction = 0; direction < 4; ++direction)
            EXPECT_EQ(Input().IsDown(KEY_PAD_FIRST + 48 + direction), direction == c.key) << c.pov;
    }
}

TEST_F(InputTest, LostJoystickIsAcquiredAndKeepsItsKeys) {
    platform.AttachJoystick();
    platform.GetJoystickState().buttons[0] = 0x80;
    Input().Update(1000);
    EXPECT_TRUE(Input().IsDown(KEY_PAD_FIRST));
    platform.LoseJoystick();
    platform.GetJoystickState().buttons[0] = 0;
    // After the loss, the next Update re-acquires once and keeps the last known buttons, so the
    // key is still down at 1016 though the button was released. The release shows at 1033, and
    // ClearKeys drops the state at once.
    Input().Update(1016);
    EXPECT_EQ(platform.GetJoystickAcquires(), 1);
    EXPECT_TRUE(Input().IsDown(KEY_PAD_FIRST));
    Input().Update(1033);
    EXPECT_TRUE(Input().IsUpEdge(KEY_PAD_FIRST));
    Input().ClearKeys();
    EXPECT_FALSE(Input().IsDown(KEY_PAD_FIRST));
}

TEST_F(InputTest, NoJoystickLeavesThePadKeysUp) {
    Input().Update(1000);
    EXPECT_FALSE(Input().IsDown(KEY_PAD_FIRST));
}

// GetFirstInstance names the first object created. A second one neither replaces it nor clears it
// when destroyed, and destroying the first resets it to null.
TEST_F(InputTest, TheFirstInputObjectIsRecorded) {
    EXPECT_EQ(CInputBase::GetFirstInstance(), nullptr);
    CQuenlowInput& first = Input();
    {
        CQuenlowInput second(window.GetWindowHandle());
        EXPECT_EQ(CInputBase::GetFirstInstance(), &first);
    }
    EXPECT_EQ(CInputBase::GetFirstInstance(), &first);
    input.reset();
    EXPECT_EQ(CInputBase::GetFirstInstance(), nullptr);
}
