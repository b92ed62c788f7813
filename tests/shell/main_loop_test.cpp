#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/clock.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_platform.h"
#include "shell/fps.h"
#include "shell/game_application.h"
#include "shell/window.h"

using namespace quenlow;
using namespace quenlow::platform;
using quenlow::platform::fake::FakeClock;
using quenlow::platform::fake::FakePlatform;

namespace {

// One paced frame: how long Wait slept, and the frame's flags.
struct Frame {
    std::uint32_t slept;
    bool late;
};

Frame Pace(CFps& fps, FakeClock& clock, std::uint32_t work = 0) {
    std::uint32_t before = clock.Now();
    fps.Wait();
    Frame frame{clock.Now() - before, fps.IsLate()};
    EXPECT_EQ(fps.GetFrameTime(), clock.Now());
    clock.Advance(work);
    return frame;
}

}  // namespace

TEST(Fps, InstantFramesSleepSixteenAndSeventeen) {
    FakeClock clock(5000);
    CFps fps(0);
    EXPECT_EQ(fps.GetRate(), 60u);
    EXPECT_FLOAT_EQ(fps.GetFrameLength(), 1000.0f / 60.0f);
    // The first frame only starts the schedule.
    Frame first = Pace(fps, clock);
    EXPECT_EQ(first.slept, 0u);
    EXPECT_FALSE(first.late);
    std::uint32_t total = 0;
    for (int i = 0; i < 60; ++i) {
        Frame frame = Pace(fps, clock);
        EXPECT_TRUE(frame.slept == 16 || frame.slept == 17) << frame.slept;
        EXPECT_FALSE(frame.late);
        total += frame.slept;
    }
    EXPECT_NEAR(total, 1000, 1);
}

TEST(Fps, SlowFramesSkipDrawingUntilTheyCatchUp) {
    FakeClock clock(5000);
    CFps fps(60);
    Pace(fps, clock, 40);  // start; the update then takes 40 ms
    // 40 ms against one frame of 16.7: late; the late frames each add a
    // frame length to the carry until one finds time left.
    std::vector<bool> late;
    for (int i = 0; i < 4; ++i) late.push_back(Pace(fps, clock).late);
    EXPECT_EQ(late, (std::vector<bool>{true, true, false, false}));
}

TEST(Fps, AStallOfASecondRestartsTheSchedule) {
    FakeClock clock(5000);
    CFps fps(60);
    Pace(fps, clock);
    Pace(fps, clock, 1500);
    Frame restart = Pace(fps, clock);
    EXPECT_EQ(restart.slept, 0u);
    EXPECT_FALSE(restart.late);
    EXPECT_FLOAT_EQ(fps.GetCarry(), 0.0f);
    // The next frame is paced from the restart.
    Frame next = Pace(fps, clock);
    EXPECT_EQ(next.slept, 16u);
}

TEST(Fps, AFrameEndingOnTimeKeepsTheFraction) {
    FakeClock clock(5000);
    CFps fps(60);
    Pace(fps, clock, 16);  // 16.67 - 16 = 0.67 left: no sleep
    Frame frame = Pace(fps, clock);
    EXPECT_EQ(frame.slept, 0u);
    EXPECT_FALSE(frame.late);
    EXPECT_NEAR(fps.GetCarry(), 1000.0f / 60.0f - 16.0f, 1e-4);
}

TEST(Fps, PacingOffRunsFramesAtOnce) {
    FakeClock clock(5000);
    CFps fps(60);
    Pace(fps, clock);
    fps.SetPacingOff(true);
    for (int i = 0; i < 5; ++i) {
        Frame frame = Pace(fps, clock, 50);
        EXPECT_EQ(frame.slept, 0u);
        EXPECT_FALSE(frame.late);
    }
    fps.SetPacingOff(false);
    // One frame restarts the schedule, then pacing resumes.
    EXPECT_EQ(Pace(fps, clock).slept, 0u);
    EXPECT_EQ(Pace(fps, clock).slept, 16u);
    // SetRate switches pacing back on and starts over.
    fps.SetPacingOff(true);
    fps.SetRate(30);
    EXPECT_FALSE(fps.IsPacingOff());
    EXPECT_EQ(Pace(fps, clock).slept, 0u);
    EXPECT_EQ(Pace(fps, clock).slept, 33u);
}

TEST(Fps, TimerResolutionIsOneTokenUntilReleased) {
    void* token = AcquireTimerResolution();
    EXPECT_NE(token, nullptr);
    EXPECT_EQ(AcquireTimerResolution(), token);
    ReleaseTimerResolution();
    EXPECT_NE(AcquireTimerResolution(), nullptr);
    int year, month, day, hour, minute, second;
    GetLocalTimeFields(year, month, day, hour, minute, second);
    EXPECT_GE(year, 2024);
    EXPECT_TRUE(month >= 1 && month <= 12 && day >= 1 && day <= 31);
    EXPECT_TRUE(hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second <= 60);
}

namespace {

// A main loop that quits after a number of frames and records what happened.
class TestApplication : public CGameApplication, public CWindow {
public:
    TestApplication(FakeClock& clock, int frames) : CGameApplication(std::make_shared<CFps>(60)), clock_(clock), frames_(frames) {}
    void Update() override {
        log.push_back("update");
        clock_.Advance(work);
        if (++updates == frames_) GetWindowSystem()->PostQuitMessage(0);
    }
    void Draw() override { log.push_back("draw"); }
    bool OnMessage(IWindow*, std::uint32_t message, WParam wParam, LParam, LResult*) override {
        if (message == WM_USER) log.push_back("message " + std::to_string(wParam));
        return true;
    }
    std::vector<std::string> log;
    int updates = 0;
    std::uint32_t work = 0;

private:
    FakeClock& clock_;
    int frames_;
};

}  // namespace

TEST(MainLoop, MessagesComeBeforeFramesAndQuitEndsTheLoop) {
    FakeClock clock;
    FakePlatform platform;
    TestApplication app(clock, 2);
    ASSERT_FALSE(app.Create(0, 0, 100, 100, nullptr, "Q", "", WS_POPUP, SW_SHOW, nullptr));
    platform.PostMessage(app.GetWindowHandle(), WM_USER, 1, 0);
    platform.PostMessage(app.GetWindowHandle(), WM_USER, 2, 0);
    EXPECT_EQ(app.Run(), 0);
    EXPECT_EQ(app.log, (std::vector<std::string>{"message 1", "message 2", "update", "draw", "update", "draw"}));

    // WM_QUIT ends the loop although messages wait behind it.
    app.log.clear();
    platform.PostQuitMessage(0);
    platform.PostMessage(app.GetWindowHandle(), WM_USER, 3, 0);
    EXPECT_EQ(app.Run(), 0);
    EXPECT_TRUE(app.log.empty());
}

TEST(MainLoop, LateFramesUpdateWithoutDrawing) {
    FakeClock clock;
    FakePlatform platform;
    TestApplication app(clock, 4);
    app.work = 40;
    app.Run();
    // Every update takes longer than a frame: after the first, the frames
    // stay behind and none is drawn.
    EXPECT_EQ(app.log, (std::vector<std::string>{"update", "draw", "update", "update", "update"}));
}
