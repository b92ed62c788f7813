/*
 * Runs SdlPlatform on SDL's offscreen video driver and checks how it turns SDL events into
 * Windows-style messages and key states. Each test injects synthetic SDL events through the probe
 * helpers, then drains them with PeekMessage, GetMessage and DispatchMessage into a
 * RecordingWindow. It checks the recorded messages, IsKeyDown, native window geometry, and what
 * CQuenlowInput and CQuenlowTouch report after Update. The fixture initializes a fresh platform
 * for each test. Open creates the window, gives it focus and clears the startup messages, so each
 * test sees only its own events. Two further tests cover forked children ending with their parent
 * and the GPU driver preload.
 */
#include "platform/sdl/sdl_platform.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/gpu_device.h"
#include "platform/virtual_keys.h"
#include "shell/game_window.h"
#include "shell/input.h"
#include "shell/multi_touch.h"
#include "support/sdl/sdl_probe.h"

using namespace quenlow;
using namespace quenlow::platform;
using namespace quenlow::platform::sdl;

namespace {

// One dispatched message, copied at dispatch time so it can be inspected after Pump returns.
struct Recorded {
    std::uint32_t message;
    WParam wParam;
    LParam lParam;
    std::string text;  // the composition string for WM_IME_COMPOSITION
};

// A game window that records the messages it gets.
class RecordingWindow : public CGameWindow {
public:
    // Records every message except WM_CREATE and WM_DESTROY. For WM_IME_COMPOSITION, the
    // composition string is read here, while the input system still holds that state for the
    // lParam flags. Returning true marks every message as handled.
    bool OnMessage(IWindow* window, std::uint32_t message, WParam wParam, LParam lParam, LResult* result) override {
        Recorded r{message, wParam, lParam, {}};
        if (message == WM_IME_COMPOSITION) r.text = GetInputSystem()->GetCompositionString(window, lParam);
        if (message != WM_CREATE && message != WM_DESTROY) messages.push_back(r);
        return true;
    }
    // Copies the matching messages in arrival order and leaves messages unchanged, so repeated
    // calls see the same entries.
    std::vector<Recorded> Take(std::uint32_t message) {
        std::vector<Recorded> found;
        for (const Recorded& r : messages)
            if (r.message == message) found.push_back(r);
        return found;
    }
    std::vector<Recorded> messages;
};

class SdlPlatformTest : public ::testing::Test {
protected:
    // The video driver is set without overwriting, so a driver already chosen in the environment
    // wins. The touch setting is always forced.
    static void SetUpTestSuite() {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        // Makes SDL register a touch device, so that a digitizer is ready.
        setenv("SDL_MOUSE_TOUCH_EVENTS", "1", 1);
    }
    // Initialize is expected to return false when it succeeds.
    void SetUp() override { ASSERT_FALSE(platform.Initialize()); }

    // FocusGained makes the window the foreground window, so key and mouse state are tracked for
    // it. The pump and the clear then drop the creation and focus messages.
    void Open(RecordingWindow& window, std::uint32_t style = WS_OVERLAPPEDWINDOW, int x = 100, int y = 50) {
        ASSERT_FALSE(window.Create(x, y, 640, 480, nullptr, "Quenlow", "test", style, SW_SHOW, nullptr));
        ASSERT_TRUE(InjectWindowEvent(window.GetWindowHandle(), WindowEvent::FocusGained));
        Pump();
        window.messages.clear();
    }
    // Dispatches every queued message, stopping early if GetMessage reports false.
    void Pump() {
        Message message;
        while (platform.PeekMessage()) {
            if (!platform.GetMessage(message)) break;
            platform.DispatchMessage(message);
        }
    }

    SdlPlatform platform;
};

}  // namespace

TEST_F(SdlPlatformTest, WindowOpensCentredAsFramelessOrResizable) {
    int screenWidth, screenHeight;
    platform.GetScreenSize(screenWidth, screenHeight);
    ASSERT_GT(screenWidth, 640);
    ASSERT_GT(screenHeight, 480);
    struct Case {
        std::uint32_t style;
        bool borderless, resizable;
    } cases[] = {
        {WS_POPUP, true, false},
        {WS_OVERLAPPEDWINDOW, false, true},
        {WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, false, false},
    };
    for (const Case& c : cases) {
        CGameWindow window;
        // The expected position is the centred one computed below. Example: a 1920 by 1080 screen
        // gives x 640 and y 300.
        ASSERT_FALSE(window.Create(CWindow::CENTRED, CWindow::CENTRED, 640, 480, nullptr, "Quenlow", "", c.style,
                                   SW_SHOW, nullptr));
        NativeWindowState state = QueryNativeWindow(window.GetWindowHandle());
        EXPECT_EQ(state.borderless, c.borderless) << c.style;
        EXPECT_EQ(state.resizable, c.resizable) << c.style;
        EXPECT_TRUE(state.visible);
        EXPECT_EQ(state.x, (screenWidth - 640) / 2);
        EXPECT_EQ(state.y, (screenHeight - 480) / 2);
        EXPECT_EQ(state.width, 640);
        EXPECT_EQ(state.height, 480);
    }
}

TEST_F(SdlPlatformTest, FullScreenAndBackToTheStoredGeometry) {
    RecordingWindow window;
    Open(window);
    int screenWidth, screenHeight;
    platform.GetScreenSize(screenWidth, screenHeight);
    // In full screen the window covers the screen and reports x 0.
    window.ToggleFullScreen();
    NativeWindowState state = QueryNativeWindow(window.GetWindowHandle());
    EXPECT_TRUE(state.fullScreen);
    EXPECT_EQ(state.width, screenWidth);
    EXPECT_EQ(state.height, screenHeight);
    EXPECT_EQ(window.GetX(), 0);
    // Toggling back restores the geometry Open used, 100 and 50 at 640 by 480, together with the
    // resizable frame of WS_OVERLAPPEDWINDOW.
    window.ToggleFullScreen();
    state = QueryNativeWindow(window.GetWindowHandle());
    EXPECT_FALSE(state.fullScreen);
    EXPECT_FALSE(state.borderless);
    EXPECT_TRUE(state.resizable);
    EXPECT_TRUE(state.visible);
    EXPECT_EQ(state.x, 100);
    EXPECT_EQ(state.y, 50);
    EXPECT_EQ(state.width, 640);
    EXPECT_EQ(state.height, 480);
}

TEST_F(SdlPlatformTest, WindowAndMouseEventsArriveAsMessages) {
    RecordingWindow window;
    Open(window);
    IWindow* handle = window.GetWindowHandle();
    // A window close event becomes WM_CLOSE; so does the quit event injected last.
    InjectWindowEvent(handle, WindowEvent::Close);
    InjectWindowEvent(handle, WindowEvent::SizeChanged, 300, 200);
    InjectMouseMotion(handle, 10, 20);
    InjectMouseButton(handle, 1, true, 11, 21);
    InjectMouseButton(handle, 3, true, 11, 21);
    InjectMouseButton(handle, 2, true, 11, 21);
    InjectMouseButton(handle, 1, false, 12, 22);
    InjectWheel(handle, 1.0f);
    InjectWheel(handle, -0.25f);
    InjectQuit();
    Pump();

    std::vector<std::uint32_t> order;
    for (const Recorded& r : window.messages) order.push_back(r.message);
    EXPECT_EQ(order, (std::vector<std::uint32_t>{WM_CLOSE, WM_SIZE, WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_RBUTTONDOWN,
                                                  WM_MBUTTONDOWN, WM_LBUTTONUP, WM_MOUSEWHEEL, WM_MOUSEWHEEL,
                                                  WM_CLOSE}));
    const auto& m = window.messages;
    // A size change reports SIZE_RESTORED with width and height packed into lParam.
    EXPECT_EQ(m[1].wParam, SIZE_RESTORED);
    EXPECT_EQ(m[1].lParam, MakeLParam(300, 200));
    EXPECT_EQ(m[2].lParam, MakeLParam(10, 20));
    // A button's wParam holds every button down after the event. The left press gives MK_LBUTTON,
    // the middle press gives all three, and the left release leaves right and middle.
    EXPECT_EQ(m[3].wParam, MK_LBUTTON);
    EXPECT_EQ(m[3].lParam, MakeLParam(11, 21));
    EXPECT_EQ(m[5].wParam, MK_LBUTTON | MK_RBUTTON | MK_MBUTTON);
    EXPECT_EQ(m[6].wParam, MK_RBUTTON | MK_MBUTTON);
    // Wheel steps scale by 120: 1.0 gives 120 and -0.25 gives -30.
    EXPECT_EQ(GetWheelDelta(m[7].wParam), 120);
    EXPECT_EQ(GetWheelDelta(m[8].wParam), -30);
    // The left button came and went within the batch: down for one poll.
    EXPECT_TRUE(platform.IsKeyDown(VK_LBUTTON));
    // The next pump, with no new events, releases the latched left button; right and middle were
    // never released.
    Pump();
    EXPECT_FALSE(platform.IsKeyDown(VK_LBUTTON));
    EXPECT_TRUE(platform.IsKeyDown(VK_RBUTTON));
    EXPECT_TRUE(platform.IsKeyDown(VK_MBUTTON));
    // The cursor follows the window's mouse events.
    int x, y;
    platform.GetCursorPos(handle, x, y);
    EXPECT_EQ(x, 12);
    EXPECT_EQ(y, 22);

}

// Side-specific keys report their generic code in messages while both codes read as down. Keypad
// Enter maps to VK_RETURN like Return.
TEST_F(SdlPlatformTest, KeysMapToVirtualKeyCodes) {
    RecordingWindow window;
    Open(window);
    IWindow* handle = window.GetWindowHandle();
    struct Case {
        const char* name;
        int virtualKey;
        int messageKey;
    } cases[] = {
        {"Left Shift", VK_LSHIFT, VK_SHIFT}, {"Right Shift", VK_RSHIFT, VK_SHIFT},
        {"Left Ctrl", VK_LCONTROL, VK_CONTROL}, {"Right Ctrl", VK_RCONTROL, VK_CONTROL},
        {"A", 'A', 'A'}, {"Z", 'Z', 'Z'}, {"1", '1', '1'}, {"0", '0', '0'},
        {"Return", VK_RETURN, VK_RETURN}, {"Keypad Enter", VK_RETURN, VK_RETURN}, {"Escape", VK_ESCAPE, VK_ESCAPE},
        {"Space", VK_SPACE, VK_SPACE}, {"Up", VK_UP, VK_UP}, {"Down", VK_DOWN, VK_DOWN},
        {"Left", VK_LEFT, VK_LEFT}, {"PageDown", VK_NEXT, VK_NEXT}, {"F1", VK_F1, VK_F1},
        {"F12", VK_F1 + 11, VK_F1 + 11}, {"Keypad 0", VK_NUMPAD0, VK_NUMPAD0}, {"Backspace", VK_BACK, VK_BACK},
        {"Tab", VK_TAB, VK_TAB}, {";", VK_OEM_1, VK_OEM_1},
    };
    for (const Case& c : cases) {
        window.messages.clear();
        ASSERT_TRUE(InjectKey(handle, c.name, true)) << c.name;
        Pump();
        EXPECT_TRUE(platform.IsKeyDown(c.virtualKey)) << c.name;
        EXPECT_TRUE(platform.IsKeyDown(c.messageKey)) << c.name;
        auto downs = window.Take(WM_KEYDOWN);
        ASSERT_EQ(downs.size(), 1u) << c.name;
        EXPECT_EQ(downs[0].wParam, static_cast<WParam>(c.messageKey)) << c.name;
        ASSERT_TRUE(InjectKey(handle, c.name, false));
        Pump();
        EXPECT_FALSE(platform.IsKeyDown(c.virtualKey)) << c.name;
        EXPECT_FALSE(platform.IsKeyDown(c.messageKey)) << c.name;
        auto ups = window.Take(WM_KEYUP);
        ASSERT_EQ(ups.size(), 1u) << c.name;
        EXPECT_EQ(ups[0].wParam, static_cast<WParam>(c.messageKey));
        // A key-up lParam has bit 31 set.
        EXPECT_NE(ups[0].lParam & (LParam{1} << 31), 0) << c.name;
    }
    // Keys that type control characters.
    window.messages.clear();
    InjectKey(handle, "Return", true);
    InjectKey(handle, "Return", false);
    Pump();
    auto chars = window.Take(WM_CHAR);
    ASSERT_EQ(chars.size(), 1u);
    // Only the press of Return types a character, code 13.
    EXPECT_EQ(chars[0].wParam, 13u);
}

TEST_F(SdlPlatformTest, AltKeysAreSystemKeys) {
    RecordingWindow window;
    Open(window);
    IWindow* handle = window.GetWindowHandle();
    // With Alt held, Alt, Return and F10 come as system keys: three WM_SYSKEYDOWN. There are two
    // WM_SYSKEYUP, for Return and Alt, because F10 is released only after the checks.
    for (const char* alt : {"Left Alt", "Right Alt"}) {
        window.messages.clear();
        InjectKey(handle, alt, true);
        InjectKey(handle, "Return", true);
        InjectKey(handle, "Return", false);
        InjectKey(handle, alt, false);
        InjectKey(handle, "F10", true);
        Pump();
        // Alt came and went within one batch: down for one poll, then up.
        EXPECT_TRUE(platform.IsKeyDown(VK_MENU));
        Pump();
        EXPECT_FALSE(platform.IsKeyDown(VK_MENU));
        auto downs = window.Take(WM_SYSKEYDOWN);
        ASSERT_EQ(downs.size(), 3u) << alt;
        EXPECT_EQ(downs[0].wParam, static_cast<WParam>(VK_MENU));
        EXPECT_EQ(downs[1].wParam, static_cast<WParam>(VK_RETURN));
        // Bit 29 of the lParam marks a key pressed while Alt was down.
        EXPECT_NE(downs[1].lParam & (LParam{1} << 29), 0);  // Alt was down
        EXPECT_EQ(downs[2].wParam, static_cast<WParam>(VK_F10));
        EXPECT_TRUE(window.Take(WM_KEYDOWN).empty());
        EXPECT_TRUE(window.Take(WM_CHAR).empty());  // Alt+Enter types nothing
        EXPECT_EQ(window.Take(WM_SYSKEYUP).size(), 2u);
        InjectKey(handle, "F10", false);
        Pump();
    }
    // Keys held when the focus goes are forgotten.
    InjectKey(handle, "Left Shift", true);
    Pump();
    EXPECT_TRUE(platform.IsKeyDown(VK_SHIFT));
    // Losing focus clears held keys and leaves no foreground window.
    InjectWindowEvent(handle, WindowEvent::FocusLost);
    Pump();
    EXPECT_FALSE(platform.IsKeyDown(VK_SHIFT));
    EXPECT_EQ(platform.GetForegroundWindow(), nullptr);
}

TEST_F(SdlPlatformTest, TextAndCompositionArriveAsMessages) {
    RecordingWindow window;
    Open(window);
    IWindow* handle = window.GetWindowHandle();
    // Each byte of the text arrives as its own WM_CHAR, so these three bytes give three messages.
    InjectText(handle, "a\xC3\xA9");
    // The first editing event opens a composition (start, then a composition message); the second
    // updates it. Text that arrives while composing commits the result with GCS_RESULTSTR and ends
    // the composition, instead of producing WM_CHAR.
    InjectTextEditing(handle, "\xE3\x81\x8B", 1);
    InjectTextEditing(handle, "\xE3\x81\x8B\xE3\x81\xAA", 2);
    InjectText(handle, "\xE4\xBB\xAE\xE5\x90\x8D");
    Pump();
    std::vector<std::uint32_t> order;
    for (const Recorded& r : window.messages) order.push_back(r.message);
    EXPECT_EQ(order, (std::vector<std::uint32_t>{WM_CHAR, WM_CHAR, WM_CHAR, WM_IME_STARTCOMPOSITION,
                                                  WM_IME_COMPOSITION, WM_IME_COMPOSITION, WM_IME_COMPOSITION,
                                                  WM_IME_ENDCOMPOSITION}));
    const auto& m = window.messages;
    EXPECT_EQ(m[0].wParam, static_cast<WParam>('a'));
    EXPECT_EQ(m[1].wParam, 0xC3u);
    EXPECT_EQ(m[2].wParam, 0xA9u);
    EXPECT_EQ(m[4].text, "\xE3\x81\x8B");
    EXPECT_EQ(m[5].text, "\xE3\x81\x8B\xE3\x81\xAA");
    EXPECT_EQ(m[5].lParam, GCS_COMPSTR | GCS_CURSORPOS);
    EXPECT_EQ(m[6].lParam, GCS_RESULTSTR);
    EXPECT_EQ(m[6].text, "\xE4\xBB\xAE\xE5\x90\x8D");
}

TEST_F(SdlPlatformTest, InputPollsTheKeysAndTheCursor) {
    RecordingWindow window;
    Open(window);
    IWindow* handle = window.GetWindowHandle();
    CQuenlowInput input(handle);
    InjectMouseMotion(handle, 30, 40);
    InjectKey(handle, "Left Ctrl", true);
    InjectMouseButton(handle, 1, true, 30, 40);
    Pump();
    // Update takes the current time in milliseconds; these tests advance it by 16 per frame.
    input.Update(1000);
    EXPECT_TRUE(input.IsDownEdge(VK_CONTROL));
    EXPECT_TRUE(input.IsDownEdge(VK_LCONTROL));
    EXPECT_FALSE(input.IsDown(VK_RCONTROL));
    // IsDecide is true for the left button pressed in this frame.
    EXPECT_TRUE(input.IsDecide(VK_LBUTTON));
    EXPECT_EQ(input.GetCursorPixel().x, 30);
    EXPECT_EQ(input.GetCursorPixel().y, 40);
    // The wheel reaches the input through the main window's messages.
    InjectWheel(handle, 0.5f);
    InjectWheel(handle, 0.5f);
    Pump();
    // Two steps of 0.5 give 60 each, 120 in total. IsDecide answers true once and then false, so
    // reading the wheel consumes it.
    for (const Recorded& r : window.Take(WM_MOUSEWHEEL)) input.AddWheelDelta(GetWheelDelta(r.wParam));
    EXPECT_TRUE(input.IsDecide(KEY_WHEEL_UP));
    EXPECT_FALSE(input.IsDecide(KEY_WHEEL_UP));
    // Another window with the focus: no answers.
    InjectWindowEvent(handle, WindowEvent::FocusLost);
    Pump();
    input.Update(1016);
    EXPECT_FALSE(input.IsDown(VK_LBUTTON));
    // Without focus, the cursor reads -1 and keys read up.
    EXPECT_EQ(input.GetCursorPixel().x, -1);
}

TEST_F(SdlPlatformTest, QuickTapsBetweenTwoPollsAreNeverLost) {
    RecordingWindow window;
    Open(window);
    IWindow* handle = window.GetWindowHandle();
    CQuenlowInput input(handle);
    InjectMouseMotion(handle, 30, 40);
    Pump();
    struct Case {
        const char* what;
        int key;
        std::function<void(bool)> press;
    } cases[] = {
        {"left button", VK_LBUTTON, [&](bool down) { InjectMouseButton(handle, 1, down, 30, 40); }},
        {"right button", VK_RBUTTON, [&](bool down) { InjectMouseButton(handle, 3, down, 30, 40); }},
        {"Return", VK_RETURN, [&](bool down) { InjectKey(handle, "Return", down); }},
        {"Space", VK_SPACE, [&](bool down) { InjectKey(handle, "Space", down); }},
        {"Left Ctrl", VK_CONTROL, [&](bool down) { InjectKey(handle, "Left Ctrl", down); }},
    };
    std::uint32_t now = 1000;
    for (const Case& c : cases) {
        // Pressed and released within a few milliseconds, between two frames.
        c.press(true);
        c.press(false);
        Pump();
        input.Update(now += 16);
        // The tap still shows as a down edge on the first poll, then as an up edge on the next,
        // then as fully up.
        EXPECT_TRUE(input.IsDownEdge(c.key)) << c.what;
        // Released in the frame after, as a press held over one frame.
        Pump();
        input.Update(now += 16);
        EXPECT_TRUE(input.IsUpEdge(c.key)) << c.what;
        Pump();
        input.Update(now += 16);
        EXPECT_FALSE(input.IsDown(c.key)) << c.what;
        EXPECT_FALSE(input.IsUpEdge(c.key)) << c.what;
    }
    // A press held over a frame still reads down until its release.
    InjectKey(handle, "Space", true);
    Pump();
    input.Update(now += 16);
    EXPECT_TRUE(input.IsDownEdge(VK_SPACE));
    Pump();
    input.Update(now += 16);
    EXPECT_TRUE(input.IsDown(VK_SPACE));
    InjectKey(handle, "Space", false);
    Pump();
    input.Update(now += 16);
    EXPECT_TRUE(input.IsUpEdge(VK_SPACE));
    // Several batches before a poll keep the tap until it is read.
    InjectMouseButton(handle, 1, true, 30, 40);
    InjectMouseButton(handle, 1, false, 30, 40);
    // Two pumps before one poll: the latched tap survives the second pump until Update reads it.
    Pump();
    Pump();
    input.Update(now += 16);
    EXPECT_TRUE(input.IsDownEdge(VK_LBUTTON));
}

TEST_F(SdlPlatformTest, VirtualJoystickGivesPadKeys) {
    VirtualJoystick joystick(8, 32, 4);
    ASSERT_TRUE(joystick.IsAttached());
    RecordingWindow window;
    Open(window);
    CQuenlowInput input(window.GetWindowHandle());
    joystick.SetAxis(0, -32768);  // X left: 32
    joystick.SetAxis(1, 16000);   // Y: 488 of 1000, not far enough
    joystick.SetAxis(4, 32767);   // Y rotation: 41
    joystick.SetButton(3, true);
    joystick.SetHat(0, false, true, false, false);  // right: 50
    joystick.SetHat(1, true, false, false, true);   // up-left: 31500, up (53)
    joystick.SetHat(2, false, false, true, true);   // down-left: 22500, left (56)
    // The joystick is polled by Update without any pump; every pad key with a down edge is
    // collected below in index order.
    input.Update(1000);
    std::vector<int> down;
    for (int key = KEY_PAD_FIRST; key < KEY_PAD_FIRST + KEY_PAD_COUNT; ++key)
        if (input.IsDownEdge(key)) down.push_back(key - KEY_PAD_FIRST);
    // Only the listed pad keys are down; the axis at 488 of 1000 stays below the threshold.
    EXPECT_EQ(down, (std::vector<int>{3, 32, 41, 50, 53, 56}));
    joystick.SetButton(3, false);
    input.Update(1016);
    EXPECT_TRUE(input.IsUpEdge(KEY_PAD_FIRST + 3));
    // After the button is released, the axis key stays held.
    EXPECT_TRUE(input.IsDown(KEY_PAD_FIRST + 32));
}

TEST_F(SdlPlatformTest, FingersBecomeTouchKeys) {
    RecordingWindow window;
    Open(window);
    IWindow* handle = window.GetWindowHandle();
    CQuenlowInput input(handle);
    CQuenlowTouch touch(window);
    ASSERT_TRUE(touch.IsEnabled());
    std::uint32_t now = 1000;
    // Each frame pumps events and updates the touch before the input, so touch keys show in the
    // same frame. It returns each key's state as a digit.
    auto frame = [&](std::initializer_list<int> keys) {
        Pump();
        touch.Update();
        input.Update(now += 16);
        std::string states;
        for (int key : keys) states += static_cast<char>('0' + input.GetKeyState(key));
        return states;
    };
    // A tap: the primary button, with the cursor at the finger.
    InjectFinger(handle, FingerEvent::Down, 5, 0.25f, 0.5f);
    EXPECT_EQ(frame({VK_LBUTTON}), "1");
    // Finger coordinates are fractions of the window: 0.25 of 640 is 160, and 0.5 of 480 is 240.
    EXPECT_EQ(input.GetCursorPixel().x, 160);
    EXPECT_EQ(input.GetCursorPixel().y, 240);
    InjectFinger(handle, FingerEvent::Up, 5, 0.25f, 0.5f);
    // After the release the state reads 2 and then 4, then 0 once the tap has played out.
    EXPECT_EQ(frame({VK_LBUTTON}), "2");
    EXPECT_EQ(frame({VK_LBUTTON}), "4");
    EXPECT_EQ(frame({VK_LBUTTON}), "0");
    // A swipe to the left: a flick.
    InjectFinger(handle, FingerEvent::Down, 6, 0.5f, 0.5f);
    InjectFinger(handle, FingerEvent::Motion, 6, 0.4f, 0.5f);
    InjectFinger(handle, FingerEvent::Motion, 6, 0.3f, 0.5f);
    InjectFinger(handle, FingerEvent::Up, 6, 0.3f, 0.5f);
    std::string states;
    for (int i = 0; i < 3; ++i) states += frame({KEY_FLICK_LEFT});
    // The flick reads 1, then 4, then 0 over three frames.
    EXPECT_EQ(states, "140");
    // Two fingers together.
    InjectFinger(handle, FingerEvent::Down, 7, 0.1f, 0.1f);
    InjectFinger(handle, FingerEvent::Down, 8, 0.9f, 0.9f);
    frame({});
    // Both fingers are down at once after one frame.
    EXPECT_EQ(touch.GetTouchCount(), 2);
    EXPECT_EQ(frame({KEY_TWO_FINGERS}), "1");
}

namespace {

// Whether a process is gone (or only waits to be reaped).
bool ProcessEnded(pid_t pid) {
    // kill with signal 0 fails once the process is gone. Otherwise the state letter in /proc shows
    // whether it is a zombie or dead, only waiting to be reaped.
    if (::kill(pid, 0) != 0) return true;
    std::FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (stat == nullptr) return true;
    int id = 0;
    char name[256] = {};
    char state = 0;
    const int read = std::fscanf(stat, "%d %255s %c", &id, name, &state);
    std::fclose(stat);
    // A short read or any other state counts as still running.
    return read == 3 && (state == 'Z' || state == 'X');
}

}  // namespace

TEST(ForkedChildren, AChildForkedWhileAMessageBoxShowsEndsWithItsParentEvenWhenKilled) {
    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    // The child plays the program; it sends the box's pid back through the pipe and then waits
    // forever.
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        // The program: forks its message box's process while the guard stands.
        ForkedChildrenEndWithProcess guard;
        const pid_t box = ::fork();
        if (box == 0) {
            // The box process only waits, so only the guard's effect can end it.
            for (;;) ::pause();
        }
        (void)!::write(channel[1], &box, sizeof box);
        for (;;) ::pause();
    }
    ::close(channel[1]);
    pid_t box = 0;
    ASSERT_EQ(::read(channel[0], &box, sizeof box), static_cast<ssize_t>(sizeof box));
    ::close(channel[0]);
    ASSERT_GT(box, 0);
    EXPECT_FALSE(ProcessEnded(box));
    // The program is killed: the box goes with it.
    ::kill(parent, SIGKILL);
    ::waitpid(parent, nullptr, 0);
    bool ended = false;
    // Polls for up to 200 × 10 ms, two seconds in all.
    for (int i = 0; i < 200 && !ended; ++i) {
        ended = ProcessEnded(box);
        if (!ended) ::usleep(10000);
    }
    EXPECT_TRUE(ended);
    // Kills the box directly if it is still running, so it does not outlive the test.
    if (!ended) ::kill(box, SIGKILL);
}

// The driver preload leaves Mesa's driver loaded once it is gone (it joins its
// thread), where Mesa is installed and an OpenGL window may follow.
TEST(GpuDriverPreload, LeavesTheDriverLoaded) {
    // The test is skipped unless an OpenGL window would follow, the user has set no driver folder,
    // and Mesa is the OpenGL in use.
    if (!platform::IsOpenGlForced() && !platform::HasGpuDeviceNode())
        GTEST_SKIP() << "no GPU device and OpenGL not forced: no OpenGL window follows";
    if (std::getenv("LIBGL_DRIVERS_PATH")) GTEST_SKIP() << "a driver folder of the user's own";
    const char* vendor = std::getenv("__GLX_VENDOR_LIBRARY_NAME");
    if ((vendor && std::string(vendor) != "mesa") || access("/proc/driver/nvidia/version", F_OK) == 0)
        GTEST_SKIP() << "another maker's OpenGL";
    void* library = dlopen("libGLX_mesa.so.0", RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr) GTEST_SKIP() << "no Mesa here";
    char origin[PATH_MAX + 1] = {};
    // RTLD_DI_ORIGIN yields the folder of the loaded Mesa library; the software driver is looked
    // for under its dri subfolder.
    ASSERT_EQ(dlinfo(library, RTLD_DI_ORIGIN, origin), 0);
    const std::string driver = std::string(origin) + "/dri/swrast_dri.so";
    if (access(driver.c_str(), R_OK) != 0) GTEST_SKIP() << "no software driver of Mesa here";
    { platform::sdl::GpuDriverPreload preload; }
    // RTLD_NOLOAD returns a handle only if the driver is already loaded; dlclose then drops the
    // reference this call added.
    void* loaded = dlopen(driver.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    EXPECT_NE(loaded, nullptr);
    if (loaded) dlclose(loaded);
    dlclose(library);
}
