/*
 * Exercises window creation, screen fitting, aspect keeping while sizing, full-screen switching
 * and message hooks on a fake platform whose screen is 1366 x 768 and whose frame borders add 16 x
 * 39. Windows come from Create, which returns false on success, and are inspected through the fake
 * window behind the handle. FitClientToScreen and KeepAspectWhileSizing are checked directly with
 * worked numbers, and CGameWindow shows the same results when created or sized. Messages are sent
 * synchronously, so the order of the window's own handling, the hooks in key order and the default
 * handling can be recorded.
 */
#include "shell/window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "platform/fake/fake_platform.h"
#include "shell/game_window.h"

using namespace quenlow;
using namespace quenlow::platform;
using quenlow::platform::fake::FakePlatform;
using quenlow::platform::fake::FakeWindow;

namespace {

// A framed style with caption, system menu and minimise box, so the 16 x 39 borders apply.
constexpr std::uint32_t kCaptioned = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform.SetScreenSize(1366, 768);
        platform.SetFrameBorders(8, 31, 8, 8);  // 16 x 39 in all
    }
    FakePlatform platform;
};

// The window handle is the fake platform's window object, so the cast reaches its frame, title and
// state.
FakeWindow* Fake(CWindow& window) { return static_cast<FakeWindow*>(window.GetWindowHandle()); }

}  // namespace

TEST_F(WindowTest, CreatePlacesTheFrame) {
    struct Case {
        int x, y;
        Rect expected;
    } cases[] = {
        {CWindow::CENTRED, CWindow::CENTRED, Rect{275, 64, 275 + 816, 64 + 639}},
        {10, CWindow::CENTRED, Rect{10, 64, 10 + 816, 64 + 639}},
        {-5, 7, Rect{-5, 7, -5 + 816, 7 + 639}},
    };
    for (const Case& c : cases) {
        CWindow window;
        ASSERT_FALSE(window.Create(c.x, c.y, 800, 600, nullptr, "Quenlow", "title", kCaptioned, SW_SHOW, nullptr));
        EXPECT_EQ(Fake(window)->GetFrameRect(), c.expected);
        EXPECT_EQ(window.GetX(), c.expected.left);
        EXPECT_EQ(window.GetY(), c.expected.top);
        // Create adds WS_CLIPCHILDREN to the requested style.
        EXPECT_EQ(window.GetStyle(), kCaptioned | WS_CLIPCHILDREN);
        // The aspect comes from the client size, not the frame.
        EXPECT_FLOAT_EQ(window.GetAspect(), 800.0f / 600.0f);
        EXPECT_TRUE(Fake(window)->IsVisible());
        EXPECT_EQ(Fake(window)->GetTitle(), "title");
        int width, height;
        Fake(window)->GetClientSize(width, height);
        EXPECT_EQ(width, 800);
        EXPECT_EQ(height, 600);
    }
}

TEST_F(WindowTest, FrameLargerThanTheScreenCreatesNothing) {
    CWindow window;
    // 1360 plus 16 of border is 1376, wider than the 1366 screen, so Create returns true and makes
    // no window.
    EXPECT_TRUE(window.Create(CWindow::CENTRED, CWindow::CENTRED, 1360, 700, nullptr, "Quenlow", "", kCaptioned,
                              SW_SHOW, nullptr));
    EXPECT_EQ(window.GetWindowHandle(), nullptr);
    EXPECT_TRUE(platform.GetWindows().empty());
    // Without a frame it fits.
    EXPECT_FALSE(window.Create(CWindow::CENTRED, CWindow::CENTRED, 1360, 700, nullptr, "Quenlow", "", WS_POPUP,
                               SW_SHOW, nullptr));
}

TEST_F(WindowTest, WindowListKeepsTopLevelWindowsInCreationOrder) {
    // With no windows there is no front window.
    EXPECT_EQ(GetFrontWindow(), nullptr);
    auto first = std::make_unique<CWindow>();
    CWindow second;
    ASSERT_FALSE(first->Create(0, 0, 100, 100, nullptr, "A", "", WS_POPUP, SW_SHOW, nullptr));
    ASSERT_FALSE(second.Create(0, 0, 100, 100, nullptr, "B", "", WS_POPUP, SW_SHOW, nullptr));
    CWindow child;
    ASSERT_FALSE(child.Create(0, 0, 10, 10, nullptr, "C", "", WS_CHILD, SW_SHOW, first->GetWindowHandle()));
    // The child window is not listed; only the two top-level windows are.
    ASSERT_EQ(WindowList().size(), 2u);
    // The front window is the first one created.
    EXPECT_EQ(GetFrontWindow(), first.get());
    // Creating again does not list the window twice.
    ASSERT_FALSE(first->Create(0, 0, 100, 100, nullptr, "A", "", WS_POPUP, SW_SHOW, nullptr));
    EXPECT_EQ(WindowList().size(), 2u);
    first.reset();
    // Destroying a window takes it off the list, so the next one becomes the front window.
    EXPECT_EQ(GetFrontWindow(), &second);
}

TEST_F(WindowTest, ZeroHeightFromBadSettingsStaysFinite) {
    CGameWindow window;
    // A client height of 0 still creates the game window, filling the screen, with a finite
    // aspect.
    ASSERT_FALSE(window.Create(CWindow::CENTRED, CWindow::CENTRED, 800, 0, nullptr, "Quenlow", "",
                               WS_OVERLAPPEDWINDOW, SW_SHOW, nullptr));
    EXPECT_TRUE(std::isfinite(window.GetAspect()));
    // The frame is the screen.
    EXPECT_EQ(Fake(window)->GetFrameRect(), (Rect{0, 0, 1366, 768}));
    window.SetKeepAspect(true);
    Rect proposed{0, 0, 1366, 700};
    // WM_SIZING carries the proposed frame by pointer in LParam, and the handler rewrites it in
    // place.
    platform.SendMessage(window.GetWindowHandle(), WM_SIZING, WMSZ_BOTTOM, reinterpret_cast<LParam>(&proposed));
    EXPECT_GT(proposed.Width(), 0);

    ClientPlacement placement;
    // FitClientToScreen refuses a zero height, a zero size, and a 10 x 10 screen that cannot even
    // hold the 16 x 39 borders.
    EXPECT_FALSE(FitClientToScreen(1366, 768, 16, 39, 800, 0, placement));
    EXPECT_FALSE(FitClientToScreen(1366, 768, 16, 39, 0, 0, placement));
    EXPECT_FALSE(FitClientToScreen(10, 10, 16, 39, 800, 600, placement));
    const float bad[] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), 0.0f,
                         -1.0f};
    // An infinite, NaN, zero or negative aspect leaves the proposed rect as it was.
    for (float aspect : bad) {
        Rect rect{0, 0, 500, 400};
        bool vertical = false;
        KeepAspectWhileSizing(WMSZ_BOTTOMRIGHT, rect, Rect{0, 0, 400, 300}, aspect, 16, 39, vertical);
        EXPECT_EQ(rect, (Rect{0, 0, 500, 400}));
    }
}

TEST(GameWindowFit, LargestClientOfTheAspectThatFits) {
    struct Case {
        int screenW, screenH, borderW, borderH, requestW, requestH;
        // First case: 1350 x 729 is left inside the borders and is wider than 16:9, so the height
        // stays 729, the width is 729 × 16 / 9 = 1296, centred at (1366 − 1296) / 2 = 35; third
        // case: the width is 1350, the height 1350 × 600 / 1600 = 506.25, kept as 506, centred at
        // (768 − 506) / 2 = 131.
        ClientPlacement expected;
    } cases[] = {
        // Wider screen than the ratio: full height, centred across.
        {1366, 768, 16, 39, 1920, 1080, {35, 0, 1296, 729}},
        {1000, 600, 0, 0, 1600, 1200, {100, 0, 800, 600}},
        // Narrower: full width, centred down.
        {1366, 768, 16, 39, 1600, 600, {0, 131, 1350, 506}},
    };
    for (const Case& c : cases) {
        ClientPlacement p;
        ASSERT_TRUE(FitClientToScreen(c.screenW, c.screenH, c.borderW, c.borderH, c.requestW, c.requestH, p));
        EXPECT_EQ(p.x, c.expected.x);
        EXPECT_EQ(p.y, c.expected.y);
        EXPECT_EQ(p.width, c.expected.width);
        EXPECT_EQ(p.height, c.expected.height);
    }
}

TEST_F(WindowTest, GameWindowShrinksToTheScreen) {
    CGameWindow window;
    ASSERT_FALSE(window.Create(CWindow::CENTRED, CWindow::CENTRED, 1920, 1080, nullptr, "Quenlow", "",
                               WS_OVERLAPPEDWINDOW, SW_SHOW, nullptr));
    // The same fit as the first fit case: 1296 x 729 at 35,0, and the borders bring the frame to
    // 1312 x 768.
    EXPECT_EQ(window.GetWidth(), 1296);
    EXPECT_EQ(window.GetHeight(), 729);
    EXPECT_EQ(window.GetX(), 35);
    EXPECT_EQ(window.GetY(), 0);
    EXPECT_EQ(Fake(window)->GetFrameRect(), (Rect{35, 0, 35 + 1312, 768}));
}

TEST(KeepAspect, MovesTheEdgeThatIsNotDragged) {
    // 800 x 600 client (4:3) with borders 16 x 39: frame 816 x 639.
    const float aspect = 800.0f / 600.0f;
    const Rect current{100, 100, 916, 739};
    // Dragging the bottom to 839 gives a client height of 839 − 100 − 39 = 700, so the width
    // becomes 700 × 4 / 3 = 933.33, kept as 933; dragging the right edge to 1016 gives width 900
    // and height 675.
    struct Case {
        int edge;
        bool lastVertical;
        Rect proposed;
        Rect expected;
        // vertical is read and written: it tells whether the height led the step, and the next
        // call starts from it.
        bool vertical;
    } cases[] = {
        // Bottom edge dragged down: the width follows (right edge moves).
        {WMSZ_BOTTOM, false, {100, 100, 916, 839}, {100, 100, 100 + 933 + 16, 839}, true},
        // Right edge dragged: the height follows (bottom edge moves).
        {WMSZ_RIGHT, false, {100, 100, 1016, 739}, {100, 100, 1016, 100 + 675 + 39}, false},
        // Left edge: the bottom moves too.
        {WMSZ_LEFT, false, {0, 100, 916, 739}, {0, 100, 916, 100 + 675 + 39}, false},
        // Top-left corner moving only vertically: the left edge follows.
        {WMSZ_TOPLEFT, false, {100, 0, 916, 739}, {916 - 933 - 16, 0, 916, 739}, true},
        // Top-left corner moving horizontally: the top edge follows.
        {WMSZ_TOPLEFT, false, {0, 100, 916, 739}, {0, 739 - 675 - 39, 916, 739}, false},
        // After a vertical step, a corner drag that also moves the bottom stays vertical.
        {WMSZ_BOTTOMRIGHT, true, {100, 100, 1016, 839}, {100, 100, 100 + 933 + 16, 839}, true},
        // Top edge dragged, the left and right stay: vertical, and the right edge follows.
        {WMSZ_TOP, false, {100, 0, 916, 739}, {100, 0, 100 + 933 + 16, 739}, true},
        // Bottom edge while horizontal: nothing to move.
        {WMSZ_BOTTOM, false, {120, 100, 916, 839}, {120, 100, 916, 839}, false},
    };
    for (const Case& c : cases) {
        Rect rect = c.proposed;
        bool vertical = c.lastVertical;
        // The proposed frame and the vertical flag are changed in place; the borders are passed as
        // 16 and 39.
        KeepAspectWhileSizing(c.edge, rect, current, aspect, 16, 39, vertical);
        EXPECT_EQ(rect, c.expected) << "edge " << c.edge;
        EXPECT_EQ(vertical, c.vertical) << "edge " << c.edge;
    }
}

TEST_F(WindowTest, AspectIsKeptThroughTheModalSizeLoop) {
    CGameWindow window;
    ASSERT_FALSE(window.Create(100, 100, 800, 600, nullptr, "Quenlow", "", WS_OVERLAPPEDWINDOW, SW_SHOW, nullptr));
    window.SetKeepAspect(true);
    // The fake modal loop replays these two sizing steps; the second proposes the right edge at
    // 1016 on the frame the first step corrected.
    platform.SetSizingSteps({{WMSZ_BOTTOM, Rect{100, 100, 916, 839}}, {WMSZ_RIGHT, Rect{100, 100, 1016, 839}}});
    // A non-client press on the bottom border enters the sizing loop.
    platform.PostMessage(window.GetWindowHandle(), WM_NCLBUTTONDOWN, HTBOTTOM, 0);
    Message message;
    while (platform.PeekMessage() && platform.GetMessage(message)) platform.DispatchMessage(message);
    // Exactly one modal loop ran for the press.
    EXPECT_EQ(platform.GetModalLoopsRun(), 1);
    // The second step drags the right edge of the corrected frame: the height follows.
    EXPECT_EQ(Fake(window)->GetFrameRect(), (Rect{100, 100, 1016, 100 + 675 + 39}));
}

TEST_F(WindowTest, FullScreenTogglesAndRestores) {
    CGameWindow window;
    ASSERT_FALSE(window.Create(CWindow::CENTRED, CWindow::CENTRED, 800, 600, nullptr, "Quenlow", "",
                               WS_OVERLAPPEDWINDOW, SW_SHOW, nullptr));
    FakeWindow* fake = Fake(window);
    const Rect frame = fake->GetFrameRect();
    // Minimised first, to show that entering full screen restores the window.
    fake->SetMinimized(true);
    window.ToggleFullScreen();
    EXPECT_TRUE(window.IsFullScreen());
    EXPECT_FALSE(fake->IsMinimized());
    EXPECT_TRUE(fake->IsFullScreen());
    // Full screen swaps the style for WS_POPUP, keeping WS_CLIPCHILDREN, and makes the client the
    // whole screen.
    EXPECT_EQ(fake->GetStyle(), WS_POPUP | WS_CLIPCHILDREN);
    EXPECT_EQ(window.GetX(), 0);
    EXPECT_EQ(window.GetY(), 0);
    int width, height;
    fake->GetClientSize(width, height);
    EXPECT_EQ(width, 1366);
    EXPECT_EQ(height, 768);

    window.ToggleFullScreen();
    EXPECT_FALSE(window.IsFullScreen());
    EXPECT_FALSE(fake->IsFullScreen());
    EXPECT_TRUE(fake->IsVisible());
    EXPECT_EQ(fake->GetStyle(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN);
    // Leaving full screen restores the earlier style and the exact frame.
    EXPECT_EQ(fake->GetFrameRect(), frame);
    EXPECT_EQ(window.GetX(), frame.left);
}

namespace {

// Records the window's messages and hooks.
class RecordingWindow : public CWindow {
public:
    // Records every message; returning false for WM_USER + 1 marks it handled, which stops
    // dispatch before any hook runs.
    bool OnMessage(IWindow* window, std::uint32_t message, WParam wParam, LParam lParam, LResult* result) override {
        messages.push_back(message);
        return message != WM_USER + 1;
    }
    std::vector<std::uint32_t> messages;
};

}  // namespace

TEST_F(WindowTest, HooksRunInKeyOrderUntilOneHandlesTheMessage) {
    RecordingWindow window;
    ASSERT_FALSE(window.Create(0, 0, 100, 100, nullptr, "Q", "", kCaptioned, SW_SHOW, nullptr));
    std::vector<int> calls;
    auto hook = [&calls](int id, bool pass) {
        // Each hook passes other messages on by returning true; when it does not pass it writes 42
        // as the result, which SendMessage returns.
        return [&calls, id, pass](IWindow*, std::uint32_t message, WParam, LParam, LResult* result) {
            if (message != WM_SYSCOMMAND && message != WM_USER + 1) return true;
            calls.push_back(id);
            if (!pass) *result = 42;
            return pass;
        };
    };
    // Added out of order to show that hooks run by ascending key, not by insertion.
    window.AddMessageHook(30, hook(30, true));
    window.AddMessageHook(10, hook(10, true));
    window.AddMessageHook(20, hook(20, false));
    IWindow* handle = window.GetWindowHandle();

    // The hook of key 20 handles it: 30 is not asked and the default
    // handling (which would minimise the window) does not run.
    EXPECT_EQ(platform.SendMessage(handle, WM_SYSCOMMAND, SC_MINIMIZE, 0), 42);
    EXPECT_EQ(calls, (std::vector<int>{10, 20}));
    EXPECT_FALSE(Fake(window)->IsMinimized());

    // Replacing a key's hook; then every hook passes and the default runs.
    window.AddMessageHook(20, hook(21, true));
    calls.clear();
    platform.SendMessage(handle, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_EQ(calls, (std::vector<int>{10, 21, 30}));
    EXPECT_TRUE(Fake(window)->IsMinimized());

    // The window's own handling comes first and can stop the hooks.
    calls.clear();
    platform.SendMessage(handle, WM_USER + 1, 0, 0);
    EXPECT_TRUE(calls.empty());
    window.RemoveMessageHook(10);
    // Removing a key that was never added changes nothing that follows.
    window.RemoveMessageHook(99);
    calls.clear();
    platform.SendMessage(handle, WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_EQ(calls, (std::vector<int>{21, 30}));
}

TEST_F(WindowTest, HooksMayAddAndRemoveHooksDuringDispatch) {
    CWindow window;
    ASSERT_FALSE(window.Create(0, 0, 100, 100, nullptr, "Q", "", kCaptioned, SW_SHOW, nullptr));
    std::vector<std::string> calls;
    auto record = [&calls](std::string name) {
        return [&calls, name](IWindow*, std::uint32_t message, WParam, LParam, LResult*) {
            if (message == WM_USER) calls.push_back(name);
            return true;
        };
    };
    window.AddMessageHook(2, record("b"));
    window.AddMessageHook(5, record("e"));
    // Hook 3 removes itself (its captures must survive the call), removes the
    // later hook 5, and adds hooks 1 (before it) and 4 (after it).
    auto token = std::make_shared<std::string>("c");
    // Within the dispatch in progress, only hooks at keys after the current one see the change.
    window.AddMessageHook(3, [&window, &calls, token, record](IWindow*, std::uint32_t message, WParam, LParam,
                                                               LResult*) {
        if (message != WM_USER) return true;
        window.RemoveMessageHook(3);
        calls.push_back(*token);
        window.RemoveMessageHook(5);
        window.AddMessageHook(1, record("a"));
        window.AddMessageHook(4, record("d"));
        return true;
    });
    // After the reset the lambda holds the only reference to the token, so reading it after its
    // own removal shows the captures stayed alive.
    token.reset();
    platform.SendMessage(window.GetWindowHandle(), WM_USER, 0, 0);
    // Hook 4, added after the current key, runs; hook 5, removed before its turn, is skipped; hook
    // 1 waits for the next message.
    EXPECT_EQ(calls, (std::vector<std::string>{"b", "c", "d"}));
    calls.clear();
    platform.SendMessage(window.GetWindowHandle(), WM_USER, 0, 0);
    // On the next message hook 3 is gone and hook 1 now runs first.
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "b", "d"}));
}

TEST_F(WindowTest, DestroyingSendsDestroyAndDropsQueuedMessages) {
    RecordingWindow window;
    ASSERT_FALSE(window.Create(0, 0, 100, 100, nullptr, "Q", "", kCaptioned, SW_SHOW, nullptr));
    // The first message recorded is WM_CREATE.
    EXPECT_EQ(window.messages.front(), WM_CREATE);
    platform.PostMessage(window.GetWindowHandle(), WM_USER, 0, 0);
    // Destroy sends WM_DESTROY, clears the handle and drops the WM_USER still queued for the
    // window.
    window.Destroy();
    EXPECT_EQ(window.messages.back(), WM_DESTROY);
    EXPECT_EQ(window.GetWindowHandle(), nullptr);
    EXPECT_FALSE(platform.PeekMessage());
}
