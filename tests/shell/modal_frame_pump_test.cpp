#include "shell/modal_frame_pump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_platform.h"
#include "shell/game_application.h"
#include "shell/game_window.h"

using namespace quenlow;
using namespace quenlow::platform;
using quenlow::platform::fake::FakeClock;
using quenlow::platform::fake::FakePlatform;

namespace {

// The shape of the main window: a game window whose messages start and stop
// the pump, and whose update joins it before touching the engine.
class PumpedWindow : public CGameApplication, public CGameWindow, public IModalFrameTarget {
public:
    PumpedWindow() : CGameApplication(std::make_shared<CFps>(60)), pump(fps_, *this) {}

    bool OnMessage(IWindow* window, std::uint32_t message, WParam wParam, LParam lParam, LResult* result) override {
        CGameWindow::OnMessage(window, message, wParam, lParam, result);
        if (pump.OnMessage(message, wParam)) stoppedByMessage = true;
        return true;
    }
    void Update() override {
        pump.Stop();
        ++updates;
        engineTouchedByMain = true;
        if (updates == 3) GetWindowSystem()->PostQuitMessage(0);
    }
    void Draw() override {}

    // The pump thread's frames.
    void UpdateModalFrame(std::uint32_t frameTime) override {
        pumpThread = std::this_thread::get_id();
        frameTimes.push_back(frameTime);
        engineTouchedByPump = true;
        frames.fetch_add(1, std::memory_order_release);
    }
    void DrawModalFrame() override { ++draws; }

    std::atomic<int> frames{0};
    std::vector<std::uint32_t> frameTimes;
    int draws = 0;
    int updates = 0;
    bool engineTouchedByMain = false;
    bool engineTouchedByPump = false;
    bool stoppedByMessage = false;
    std::thread::id pumpThread;
    // Last, so that it is stopped before anything it touches goes.
    CModalFramePump pump;
};

// Waits on the main thread, inside the modal loop, until the pump has run
// some frames.
bool WaitForFrames(const std::atomic<int>& frames, int count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (frames.load(std::memory_order_acquire) < count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

TEST(ModalFramePump, RunsFramesWhileTheModalLoopHoldsTheMainThread) {
    FakeClock clock;
    FakePlatform platform;
    PumpedWindow window;
    ASSERT_FALSE(window.Create(CWindow::CENTRED, CWindow::CENTRED, 640, 480, nullptr, "Quenlow", "",
                               WS_OVERLAPPEDWINDOW, SW_SHOW, nullptr));
    bool waited = false;
    bool runningInside = false;
    int updatesInside = -1;
    platform.SetModalLoopBody([&] {
        runningInside = window.pump.IsRunning();
        waited = WaitForFrames(window.frames, 5);
        updatesInside = window.updates;
    });
    // The user presses the caption: the system runs its move loop inside the
    // dispatch of that message.
    platform.PostMessage(window.GetWindowHandle(), WM_NCLBUTTONDOWN, HTCAPTION, 0);
    window.Run();

    EXPECT_EQ(platform.GetModalLoopsRun(), 1);
    EXPECT_TRUE(runningInside);
    EXPECT_TRUE(waited);
    EXPECT_EQ(updatesInside, 0);  // no engine update while the loop lasts
    EXPECT_TRUE(window.stoppedByMessage);
    EXPECT_FALSE(window.pump.IsRunning());
    EXPECT_NE(window.pumpThread, std::this_thread::get_id());
    EXPECT_TRUE(window.engineTouchedByPump);
    EXPECT_TRUE(window.engineTouchedByMain);
    EXPECT_GE(window.frameTimes.size(), 5u);
    // The pump paces its frames like the main loop.
    ASSERT_GE(window.frameTimes.size(), 3u);
    std::uint32_t step = window.frameTimes[2] - window.frameTimes[1];
    EXPECT_TRUE(step == 16 || step == 17) << step;
    EXPECT_GT(window.draws, 0);
}

TEST(ModalFramePump, CaptionButtonsAndMenusRunItToo) {
    FakeClock clock;
    FakePlatform platform;
    PumpedWindow window;
    ASSERT_FALSE(window.Create(0, 0, 320, 240, nullptr, "Quenlow", "", WS_OVERLAPPEDWINDOW, SW_SHOW, nullptr));
    int seen = 0;
    platform.SetModalLoopBody([&] {
        if (WaitForFrames(window.frames, window.frames.load() + 2)) ++seen;
    });
    platform.SendMessage(window.GetWindowHandle(), WM_NCLBUTTONDOWN, HTMAXBUTTON, 0);
    EXPECT_FALSE(window.pump.IsRunning());  // stopped by WM_CAPTURECHANGED
    platform.SendMessage(window.GetWindowHandle(), WM_NCLBUTTONDOWN, HTSYSMENU, 0);
    EXPECT_FALSE(window.pump.IsRunning());  // stopped by WM_EXITMENULOOP
    EXPECT_EQ(seen, 2);
}

TEST(ModalFramePump, StaysDormantWithoutAModalLoop) {
    FakeClock clock;
    FakePlatform platform;
    platform.SetHasModalLoop(false);
    PumpedWindow window;
    ASSERT_FALSE(window.Create(0, 0, 320, 240, nullptr, "Quenlow", "", WS_OVERLAPPEDWINDOW, SW_SHOW, nullptr));
    platform.SendMessage(window.GetWindowHandle(), WM_ENTERSIZEMOVE, 0, 0);
    EXPECT_FALSE(window.pump.IsRunning());
    platform.SendMessage(window.GetWindowHandle(), WM_EXITSIZEMOVE, 0, 0);
    EXPECT_FALSE(window.stoppedByMessage);
    EXPECT_EQ(window.frames.load(), 0);
}

TEST(ModalFramePump, UpdateAndDestructionJoinARunningPump) {
    FakeClock clock;
    FakePlatform platform;
    auto window = std::make_unique<PumpedWindow>();
    ASSERT_FALSE(window->Create(0, 0, 320, 240, nullptr, "Quenlow", "", WS_OVERLAPPEDWINDOW, SW_SHOW, nullptr));
    // A modal loop whose end never arrives: the next update joins the pump.
    platform.SendMessage(window->GetWindowHandle(), WM_ENTERSIZEMOVE, 0, 0);
    ASSERT_TRUE(window->pump.IsRunning());
    ASSERT_TRUE(WaitForFrames(window->frames, 2));
    window->Update();
    EXPECT_FALSE(window->pump.IsRunning());
    int frames = window->frames.load();
    EXPECT_EQ(static_cast<int>(window->frameTimes.size()), frames);
    // Started again and left running, it is joined when the window goes.
    platform.SendMessage(window->GetWindowHandle(), WM_ENTERMENULOOP, 0, 0);
    ASSERT_TRUE(WaitForFrames(window->frames, frames + 2));
    window.reset();
}
