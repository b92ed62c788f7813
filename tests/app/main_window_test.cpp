/*
 * Tests for CMainWindow against a fake platform and a fake clock. Each test builds the window
 * through Create, which injects fake stage and save-data parts, and then drives it directly with
 * OnMessage. Create, like CMainWindow::Create, returns false on success. The tests read results
 * back from three places: the posted-message queue, the engine's variables and caret, and the fake
 * stage and save logs. The settings singleton and the frame-wake state are global, so SetUp,
 * TearDown and the idle test reset them.
 */
#include "app/main_window.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/quenlow.h"
#include "foundation/dynamic_variables.h"
#include "foundation/frame_wake.h"
#include "foundation/text_mode.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_platform.h"
#include "platform/virtual_keys.h"
#include "support/engine_fakes.h"
#include "support/null_parts.h"
#include "support/surface_only_renderer.h"
#include "support/test_util.h"

using namespace quenlow;
using namespace quenlow::platform;
using namespace quenlow::test;
using quenlow::platform::fake::FakePlatform;
using quenlow::platform::fake::FakeWindow;

namespace {

// A captioned style with a system menu and minimise box, but no thick frame or maximise box.
constexpr std::uint32_t kCaptioned = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform.SetScreenSize(1920, 1080);
        SetTextEncodingMode(TEXT_MODE_UTF8);
        // The boot script has a label *wb that only returns, so SetWindowHandler can call it
        // without side effects.
        WriteFile(dir / "main.iet", "; the game\n*wb\n[return]\n");
        // Deleting the instance first gives every test fresh settings, whatever an earlier test
        // left behind.
        CDynamicVariables::DeleteInstance();
        CDynamicVariables& settings = *CDynamicVariables::GetInstance();
        settings.SetString("ini.Boot", "main.iet");
        settings.SetString("GameDataPath", dir.Path());
        settings.SetString("SaveDataPath", dir.Path());
    }
    void TearDown() override {
        window.reset();
        CDynamicVariables::DeleteInstance();
    }

    // Makes the main window with fake stage and save data.
    bool Create(int width = 640, int height = 480) {
        CEngineParts parts;
        // The lambda stores the stage it makes so tests can inspect it, and copies
        // softwareRenderer, which must therefore be set before Create.
        parts.makeStage = [this](CGameWindow&) {
            stage = std::make_shared<FakeStage>(calls);
            stage->softwareRenderer = softwareRenderer;
            return stage;
        };
        parts.makeSaveData = [this](CQuenlow&) { return saves = std::make_shared<FakeSaveData>(calls); };
        // A fixed seed keeps any randomness in the engine the same from run to run.
        parts.randomSeed = [] { return 1u; };
        FillNullParts(parts);
        window = std::make_unique<CMainWindow>(std::move(parts));
        return window->Create(CWindow::CENTRED, CWindow::CENTRED, width, height, nullptr, "Quenlow", "", kCaptioned,
                              SW_SHOW, nullptr);
    }
    CQuenlow& Engine() { return *window->GetEngine(); }
    IWindow* Handle() { return window->GetWindowHandle(); }
    // Returns OnMessage's result, which the tests treat as whether the message was let through to
    // default handling.
    bool Message(std::uint32_t message, WParam wParam = 0, LParam lParam = 0) {
        LResult result = 0;
        return window->OnMessage(Handle(), message, wParam, lParam, &result);
    }
    // The messages waiting in the queue (taken off it); "quit" for WM_QUIT.
    std::vector<std::uint32_t> Queued() {
        std::vector<std::uint32_t> ids;
        while (platform.QueuedMessageCount() != 0) {
            platform::Message m;
            // The fake's GetMessage returns false for WM_QUIT, so that case is recorded as WM_QUIT
            // and the loop keeps draining until the count reaches zero.
            if (!platform.GetMessage(m)) {
                ids.push_back(WM_QUIT);
                continue;
            }
            ids.push_back(m.message);
        }
        return ids;
    }
    void SetWindowHandler() {
        // The handler calls label wb (call=1), which matches the *wb label in the boot script.
        CScriptBlock block("setonwindowbutton", "label", "wb");
        block.params["call"] = "1";
        Engine().handlerBlocks[CQuenlow::HANDLER_WINDOW_BUTTON] = block;
    }

    FakePlatform platform;
    fake::FakeClock clock{1000};
    TempDir dir;
    // Members are built in declaration order, so dir exists before current switches into it.
    // window is destroyed first because it is declared last.
    ScopedCurrentDir current{dir.Path()};
    CallLog calls;
    std::shared_ptr<FakeStage> stage;
    std::shared_ptr<FakeSaveData> saves;
    bool softwareRenderer = false;
    std::unique_ptr<CMainWindow> window;
};

bool FullScreen(IWindow* window) { return static_cast<FakeWindow*>(window)->IsFullScreen(); }

}  // namespace

TEST_F(MainWindowTest, CreateBootsTheEngine) {
    // Create returns false on success.
    ASSERT_FALSE(Create());
    ASSERT_NE(window->GetEngine(), nullptr);
    EXPECT_EQ(Engine().caret.file, "main.iet");
    EXPECT_FALSE(window->IsScreenSaver());
}

TEST_F(MainWindowTest, MissingBootScriptFailsWithAWindow) {
    CDynamicVariables::GetInstance()->SetString("ini.Boot", "missing.iet");
    // A missing boot script makes Create report failure, yet the window handle has already been
    // made.
    EXPECT_TRUE(Create());
    EXPECT_NE(Handle(), nullptr);
}

TEST_F(MainWindowTest, SoftwareRendererNeedsTheWholeWindow) {
    softwareRenderer = true;
    platform.SetScreenSize(800, 600);
    // At 800x600 the desktop cannot hold a 1280x720 window. With the software renderer this fails
    // Create and shows one message box with an empty caption.
    EXPECT_TRUE(Create(1280, 720));
    ASSERT_EQ(platform.GetMessageBoxes().size(), 1u);
    EXPECT_EQ(platform.GetMessageBoxes()[0].text, CMainWindow::kDesktopTooSmall);
    EXPECT_EQ(platform.GetMessageBoxes()[0].caption, "");

    // A window that fits is made fixed-size.
    platform.SetScreenSize(1920, 1080);
    window.reset();
    ASSERT_FALSE(Create(1280, 720));
    EXPECT_EQ(window->GetStyle() & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0u);
}

TEST_F(MainWindowTest, AltEnterTogglesFullScreenUnlessTakenOrSoftware) {
    struct Case {
        bool handler;
        bool software;
        bool toggles;
    } cases[] = {{false, false, true}, {true, false, false}, {false, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "handler " << c.handler << " software " << c.software);
        softwareRenderer = c.software;
        window.reset();
        ASSERT_FALSE(Create());
        if (c.handler) SetWindowHandler();
        const bool passed = Message(WM_SYSKEYDOWN, VK_RETURN);
        EXPECT_EQ(FullScreen(Handle()), c.toggles);
        // The key is let through only when no handler has claimed it.
        EXPECT_EQ(passed, !c.handler);
        if (c.handler) {
            EXPECT_EQ(Engine().variables->GetNumber("s.status.windowbutton"), 1);
        }
    }
}

TEST_F(MainWindowTest, AltAndF10AreSwallowedAndMaximiseTogglesFullScreen) {
    ASSERT_FALSE(Create());
    // Alt and F10 return false and post nothing.
    EXPECT_FALSE(Message(WM_SYSKEYDOWN, VK_MENU));
    EXPECT_FALSE(Message(WM_SYSKEYDOWN, VK_F10));
    EXPECT_TRUE(Queued().empty());
    // A maximise request turns into full screen and is still let through.
    EXPECT_TRUE(Message(WM_SIZE, SIZE_MAXIMIZED, MakeLParam(1920, 1080)));
    EXPECT_TRUE(FullScreen(Handle()));
}

TEST_F(MainWindowTest, CloseRequestsGoToTheScriptFirst) {
    ASSERT_FALSE(Create());
    // Without a handler: closed, saves written once.
    EXPECT_TRUE(Message(WM_CLOSE));
    // Without a handler, WM_CLOSE only posts WM_DESTROY. The save and WM_QUIT come from handling
    // WM_DESTROY.
    EXPECT_EQ(Queued(), std::vector<std::uint32_t>{WM_DESTROY});
    EXPECT_TRUE(Message(WM_DESTROY));
    EXPECT_EQ(Queued(), std::vector<std::uint32_t>{WM_QUIT});
    ASSERT_EQ(saves->saves.size(), 1u);
    EXPECT_TRUE(saves->saves[0].withBacklog);
    EXPECT_TRUE(saves->saves[0].force);

    // With one: the script hears the close button, Alt+F4 and minimise.
    window.reset();
    ASSERT_FALSE(Create());
    SetWindowHandler();
    // Each of the three requests is swallowed, so nothing is posted and no save is written.
    EXPECT_FALSE(Message(WM_CLOSE));
    EXPECT_FALSE(Message(WM_SYSKEYDOWN, VK_F4));
    EXPECT_FALSE(Message(WM_SYSCOMMAND, SC_MINIMIZE));
    EXPECT_EQ(Engine().variables->GetNumber("s.status.windowbutton"), 2);
    EXPECT_TRUE(Queued().empty());
    EXPECT_TRUE(saves->saves.empty());
}

TEST_F(MainWindowTest, EndedScriptClosesWithoutSaving) {
    ASSERT_FALSE(Create());
    // Emptying the boot script before the first Update leaves the engine nothing to run, so it
    // ends and posts WM_DESTROY.
    WriteFile(dir / "main.iet", "");
    window->Update();
    ASSERT_EQ(Engine().caret.status, CQuenlow::STATUS_ENDED);
    EXPECT_EQ(Queued(), std::vector<std::uint32_t>{WM_DESTROY});
    const std::size_t before = saves->saves.size();
    Message(WM_DESTROY);
    // Destroying after the script ended adds no save.
    EXPECT_EQ(saves->saves.size(), before);
    EXPECT_EQ(Queued(), std::vector<std::uint32_t>{WM_QUIT});
}

TEST_F(MainWindowTest, WheelDeltasBecomeNotches) {
    ASSERT_FALSE(Create());
    const struct {
        int delta;
        int key;  // 0: none
    } cases[] = {{120, 136}, {-120, 137}, {240, 136}, {60, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delta);
        Engine().input->ClearKeys();
        // The wheel delta goes in the high 16 bits of wParam. 120 is one notch (key 136 up, 137
        // down), 240 is two notches but still one key, and 60 is half a notch, which presses
        // nothing.
        Message(WM_MOUSEWHEEL, static_cast<WParam>(static_cast<std::uint32_t>(c.delta) << 16), 0);
        // The expression yields c.key only when that very key is down, and 0 otherwise. For the
        // c.key == 0 row it always passes, which is why both keys are checked separately below.
        EXPECT_EQ(Engine().input->GetKeyState(136) != 0 && c.key == 136 ? 136
                  : Engine().input->GetKeyState(137) != 0 && c.key == 137 ? 137
                                                                           : 0,
                  c.key);
        if (c.key == 0) {
            EXPECT_EQ(Engine().input->GetKeyState(136), 0u);
            EXPECT_EQ(Engine().input->GetKeyState(137), 0u);
        }
    }
}

TEST_F(MainWindowTest, ScreenSaverEndsOnInput) {
    CDynamicVariables::GetInstance()->SetBool("ini.ScreenSaver", true);
    struct Case {
        std::vector<std::uint32_t> messages;
        std::vector<LParam> positions;
        bool ends;
    } cases[] = {
        {{WM_MOUSEMOVE}, {MakeLParam(10, 20)}, false},
        {{WM_MOUSEMOVE, WM_MOUSEMOVE}, {MakeLParam(10, 20), MakeLParam(10, 20)}, false},
        {{WM_MOUSEMOVE, WM_MOUSEMOVE}, {MakeLParam(10, 20), MakeLParam(11, 20)}, true},
        {{WM_KEYDOWN}, {0}, true},
        {{WM_LBUTTONDOWN}, {0}, true},
        {{WM_RBUTTONDOWN}, {0}, true},
        {{WM_MBUTTONDOWN}, {0}, true},
        {{WM_MOUSEWHEEL}, {0}, true},
        {{WM_SYSKEYDOWN}, {0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.messages[0]);
        window.reset();
        ASSERT_FALSE(Create());
        ASSERT_TRUE(window->IsScreenSaver());
        for (std::size_t i = 0; i < c.messages.size(); ++i) Message(c.messages[i], 0, c.positions[i]);
        // Two inputs still post one WM_DESTROY.
        Message(WM_KEYDOWN, 0, 0);
        const std::vector<std::uint32_t> queued = Queued();
        EXPECT_EQ(queued, std::vector<std::uint32_t>{WM_DESTROY});
        if (!c.ends) {
            // Only the extra key ended it: the moves alone did not.
            window.reset();
            ASSERT_FALSE(Create());
            for (std::size_t i = 0; i < c.messages.size(); ++i) Message(c.messages[i], 0, c.positions[i]);
            EXPECT_TRUE(Queued().empty());
        }
    }
}

TEST_F(MainWindowTest, MovingTheMouseShowsAnAutoHiddenCursor) {
    ASSERT_FALSE(Create());
    Engine().cursorHideDelay = 1000;
    Engine().lastMouseMove = 0;  // hidden by the delay
    // Decrements the fake display count until it is negative, which leaves the cursor hidden.
    while (platform.ShowCursor(false) >= 0) {
    }
    // With a delay of 1000 and the last move at 0, a frameTime of 5000 is past the hide delay. The
    // move shows the cursor again and stamps lastMouseMove with frameTime.
    Engine().frameTime = 5000;
    Message(WM_MOUSEMOVE, 0, MakeLParam(5, 5));
    EXPECT_GE(platform.GetCursorDisplayCount(), 0);
    EXPECT_EQ(Engine().lastMouseMove, 5000u);
    // Hidden by the `mouse` tag: nothing changes.
    Engine().cursorState = 1;
    Engine().lastMouseMove = 0;
    Message(WM_MOUSEMOVE, 0, MakeLParam(6, 6));
    EXPECT_EQ(Engine().lastMouseMove, 0u);
}

namespace {

// A renderer that says whether its last frame was left out as unchanged.
class LeftOutRenderer : public SurfaceOnlyRenderer {
public:
    bool WasLastFrameLeftOut() const override { return leftOut; }
    // Starts true, so by default every frame reports as left out.
    bool leftOut = true;
};

}  // namespace

TEST_F(MainWindowTest, TheLoopMaySleepUntilATimedWaitEndsOnlyAfterAnUnchangedFrame) {
    WriteFile(dir / "main.iet", "[wait time=300]\n[wait time=5000]\n");
    ASSERT_FALSE(Create());
    auto renderer = std::make_shared<LeftOutRenderer>();
    stage->renderer = renderer;
    // Frame-wake requests are global, so they are cleared before use and again at the end so they
    // don't leak into other tests.
    ResetFrameWake();
    window->GetFps()->Wait();
    window->Update();
    ASSERT_EQ(Engine().caret.status, CQuenlow::STATUS_WAITING);
    std::uint32_t timeout = 0;
    // A frame that ran tags is followed by one at its time (what they set
    // may take effect in the next update).
    EXPECT_FALSE(window->GetIdleTimeout(timeout));
    ResetFrameWake();
    clock.Set(1000);
    window->Update();
    // Due on the first frame after the deadline (1000 + 300).
    ASSERT_TRUE(window->GetIdleTimeout(timeout));
    EXPECT_EQ(timeout, 301u);
    clock.Advance(100);
    ASSERT_TRUE(window->GetIdleTimeout(timeout));
    EXPECT_EQ(timeout, 201u);
    // Less than a frame to go: the frame's own sleep does.
    clock.Advance(190);
    // At 1290 only 11 ms remain.
    EXPECT_FALSE(window->GetIdleTimeout(timeout));
    // A frame that was drawn and shown: no sleep.
    clock.Set(1000);
    renderer->leftOut = false;
    EXPECT_FALSE(window->GetIdleTimeout(timeout));
    renderer->leftOut = true;
    // A long wait sleeps at most the limit at once; what the frame drew may
    // ask for less, or for every frame.
    clock.Set(1301);
    window->GetFps()->Resume();
    window->GetFps()->Wait();
    window->Update();
    ResetFrameWake();
    window->Update();
    ASSERT_TRUE(window->GetIdleTimeout(timeout));
    // 5000 ms is far off, so the sleep is capped at kIdleWaitLimit.
    EXPECT_EQ(timeout, CMainWindow::kIdleWaitLimit);
    WakeFrameAt(clock.Now() + 50);  // something drawn this frame changes then
    ASSERT_TRUE(window->GetIdleTimeout(timeout));
    EXPECT_EQ(timeout, 50u);
    WakeEveryFrame();
    EXPECT_FALSE(window->GetIdleTimeout(timeout));
    ResetFrameWake();
}
