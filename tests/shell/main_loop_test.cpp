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

namespace {

// A main loop that may wait between frames for as long as the test says,
// recording the time of every frame and message.
class IdleApplication : public CGameApplication, public CWindow {
public:
    IdleApplication(FakeClock& clock, int frames)
        : CGameApplication(std::make_shared<CFps>(60)), clock_(clock), frames_(frames) {}
    void Update() override {
        log.push_back("update " + std::to_string(clock_.Now()));
        clock_.Advance(work);
        if (postInFirstUpdate && updates == 0) GetWindowSystem()->PostMessage(GetWindowHandle(), WM_USER, 1, 0);
        if (++updates == frames_) GetWindowSystem()->PostQuitMessage(0);
    }
    void Draw() override { ++draws; }
    bool GetIdleTimeout(std::uint32_t& timeoutMs) override {
        ++asked;
        if (idleTimeout == 0) return false;
        timeoutMs = idleTimeout;
        return true;
    }
    bool OnMessage(IWindow*, std::uint32_t message, WParam wParam, LParam, LResult*) override {
        if (message == WM_USER) log.push_back("message " + std::to_string(wParam) + " " + std::to_string(clock_.Now()));
        return true;
    }
    std::vector<std::string> log;
    int updates = 0;
    int asked = 0;
    int draws = 0;
    std::uint32_t work = 0;
    bool postInFirstUpdate = false;
    std::uint32_t idleTimeout = 0;

private:
    FakeClock& clock_;
    int frames_;
};

}  // namespace

TEST(MainLoop, IdleWaitsLastUntilTheTimeoutAndTheNextFrameComesAtOnce) {
    FakeClock clock(5000);
    FakePlatform platform;
    platform.SetCanWait(true);
    IdleApplication app(clock, 3);
    ASSERT_FALSE(app.Create(0, 0, 100, 100, nullptr, "Q", "", WS_POPUP, SW_SHOW, nullptr));
    app.idleTimeout = 300;
    EXPECT_EQ(app.Run(), 0);
    // The first frame comes at once; after each, the loop sleeps the whole
    // timeout instead of a frame, and the frame follows without a sleep.
    EXPECT_EQ(app.log, (std::vector<std::string>{"update 5000", "update 5300", "update 5600"}));
    EXPECT_EQ(platform.GetWaits(), (std::vector<std::uint32_t>{300, 300}));
}

TEST(MainLoop, AMessageEndsTheIdleWaitAndItsFrameKeepsTheFrameRate) {
    struct Case {
        std::uint32_t arrival;  // ms into the wait
        std::uint32_t frame;    // when the frame that follows runs
    };
    // A message within a frame of the last one is answered when that frame
    // is over, as without the wait; a later one at once.
    for (const Case& c : {Case{5, 5016}, Case{16, 5016}, Case{17, 5017}, Case{120, 5120}}) {
        FakeClock clock(5000);
        FakePlatform platform;
        platform.SetCanWait(true);
        IdleApplication app(clock, 2);
        ASSERT_FALSE(app.Create(0, 0, 100, 100, nullptr, "Q", "", WS_POPUP, SW_SHOW, nullptr));
        app.idleTimeout = 500;
        platform.SetWaiter([&](std::uint32_t timeout) {
            EXPECT_EQ(timeout, 500u);
            clock.Advance(c.arrival);
            platform.PostMessage(app.GetWindowHandle(), WM_USER, 7, 0);
        });
        app.Run();
        const std::string arrived = std::to_string(5000 + c.arrival);
        EXPECT_EQ(app.log, (std::vector<std::string>{"update 5000", "message 7 " + arrived,
                                                     "update " + std::to_string(c.frame)}))
            << c.arrival;
    }
}

TEST(MainLoop, NoIdleWaitAfterAMessageALateFrameOrARefusal) {
    {
        // A message handled since the last frame: the next frame is paced.
        FakeClock clock(5000);
        FakePlatform platform;
        platform.SetCanWait(true);
        IdleApplication app(clock, 3);
        ASSERT_FALSE(app.Create(0, 0, 100, 100, nullptr, "Q", "", WS_POPUP, SW_SHOW, nullptr));
        app.idleTimeout = 500;
        app.postInFirstUpdate = true;
        app.Run();
        EXPECT_EQ(app.log, (std::vector<std::string>{"update 5000", "message 1 5000", "update 5016", "update 5516"}));
        EXPECT_EQ(platform.GetWaits(), (std::vector<std::uint32_t>{500}));
    }
    {
        // Late frames are not drawn and not followed by a wait.
        FakeClock clock(5000);
        FakePlatform platform;
        platform.SetCanWait(true);
        IdleApplication app(clock, 4);
        ASSERT_FALSE(app.Create(0, 0, 100, 100, nullptr, "Q", "", WS_POPUP, SW_SHOW, nullptr));
        app.work = 40;
        app.Run();
        EXPECT_EQ(app.draws, 1);
        EXPECT_EQ(app.asked, 1);
    }
    {
        // The window system cannot wait: frames keep the frame rate.
        FakeClock clock(5000);
        FakePlatform platform;
        IdleApplication app(clock, 3);
        ASSERT_FALSE(app.Create(0, 0, 100, 100, nullptr, "Q", "", WS_POPUP, SW_SHOW, nullptr));
        app.idleTimeout = 500;
        app.Run();
        EXPECT_EQ(app.log, (std::vector<std::string>{"update 5000", "update 5016", "update 5033"}));
        EXPECT_TRUE(platform.GetWaits().empty());
        EXPECT_EQ(app.asked, 2);
    }
    {
        // Nothing allows a wait (the default): paced frames.
        FakeClock clock(5000);
        FakePlatform platform;
        platform.SetCanWait(true);
        IdleApplication app(clock, 3);
        ASSERT_FALSE(app.Create(0, 0, 100, 100, nullptr, "Q", "", WS_POPUP, SW_SHOW, nullptr));
        app.Run();
        EXPECT_EQ(app.log, (std::vector<std::string>{"update 5000", "update 5016", "update 5033"}));
        EXPECT_TRUE(platform.GetWaits().empty());
    }
}

TEST(Fps, ResumeAfterAWaitStartsOverOnlyWhenAFrameHasPassed) {
    FakeClock clock(5000);
    CFps fps(60);
    Pace(fps, clock);
    // Less than a frame later: the rest of the frame is still slept.
    clock.Advance(10);
    fps.Resume();
    Frame early = Pace(fps, clock);
    EXPECT_EQ(early.slept, 6u);
    EXPECT_FALSE(early.late);
    // Long after (but under the second that restarts a stalled schedule):
    // at once and not late, then paced from there.
    clock.Advance(400);
    fps.Resume();
    Frame resumed = Pace(fps, clock);
    EXPECT_EQ(resumed.slept, 0u);
    EXPECT_FALSE(resumed.late);
    EXPECT_EQ(Pace(fps, clock).slept, 16u);
    // Without the resume the same gap made the frame late.
    clock.Advance(400);
    EXPECT_TRUE(Pace(fps, clock).late);
}
