// What a frame's update would do next without input: the main loop sleeps
// through frames only where the engine says nothing moves on by itself.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/quenlow.h"
#include "foundation/frame_wake.h"
#include "graphics/tween_registry.h"
#include "support/engine_harness.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

// A letter key that no action is bound to.
constexpr int kUnboundKey = 'Q';

// Each call gives AddFrameWake a default FrameWake and returns what the engine wrote into it. The
// result reflects the engine's state at that moment, so tests call it again after changing
// anything.
FrameWake WakeOf(EngineHarness& h) {
    FrameWake wake;
    h.Engine().AddFrameWake(wake);
    return wake;
}

// A tween that never ends by itself.
class EndlessTween : public ITween {
public:
    // False on every update, and Stop and Finish do nothing, so once registered this tween keeps
    // something moving until the registries are released.
    bool Update(std::uint32_t) override { return false; }
    void Stop() override {}
    void Finish() override {}
};

}  // namespace

// Each script parks the caret in one wait or one engine state. The first three cases end only by
// input or not at all, so the loop may sleep. Every other case can progress without input.
TEST(EngineIdle, WaitsForInputRestAndOtherStatesNeedEveryFrame) {
    struct Case {
        const char* script;
        bool everyFrame;
    };
    const Case cases[] = {
        {"[probe.wait input=1]", false},           // click wait
        {"[probe.state state=3]", false},          // stopped
        {"[probe.wait]", false},                   // a wait with nothing to end it
        {"[probe.state state=2]", true},           // transition
        {"[probe.state state=5]", true},           // message window hidden
        {"[probe.state state=7]", true},           // movie
        {"[probe.state state=8]", true},           // web request
        {"[probe.wait text=1]", true},             // text being shown
        {"[probe.wait cleared=1]", true},          // text being cleared
        {"[probe.wait se=2]", true},               // a sound's end
        {"[probe.wait video=movie]", true},        // a layer's video
    };
    // A new harness per case, so one case's state never carries into the next.
    for (const Case& c : cases) {
        EngineHarness h;
        // The record after the probe is the block that would run once the wait or state ends.
        h.WriteScript("main.iet", std::string(c.script) + "\n[probe.record n=1]\n");
        ASSERT_FALSE(h.Boot());
        // Two frames let the probe tag run, so the caret is already in its wait or state when the
        // wake is read.
        h.Frames(2);
        const FrameWake wake = WakeOf(h);
        EXPECT_EQ(wake.everyFrame, c.everyFrame) << c.script;
        // None of these cases has a deadline, so no case may ask for a timed wake.
        EXPECT_FALSE(wake.timed) << c.script;
    }
}

// With a deadline D, the wake time is D + 1. An update at D still waits, and an update at D + 1
// ends the wait and runs the record.
TEST(EngineIdle, ATimedWaitIsDueOnTheFirstFrameAfterItsDeadline) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.wait time=300]\n[probe.record n=1]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();
    const FrameWake wake = WakeOf(h);
    ASSERT_FALSE(wake.everyFrame);
    ASSERT_TRUE(wake.timed);
    EXPECT_EQ(wake.time, h.Caret().waitDeadline + 1);
    // A frame just before the time: still waiting; at the time: it ends.
    h.Engine().Update(wake.time - 1);
    EXPECT_TRUE(h.Records().empty());
    // Asked again after the early frame, the engine gives the same time, so that frame did not
    // move the deadline.
    EXPECT_EQ(WakeOf(h).time, wake.time);
    h.Engine().Update(wake.time);
    EXPECT_EQ(h.Records().size(), 1u);
}

TEST(EngineIdle, ACursorHidingLaterIsDueThen) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.wait input=1]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();
    // Both fields are set after the frame, so the click wait's own state is unchanged and only the
    // cursor timer adds a time.
    h.Engine().cursorHideDelay = 2000;
    h.Engine().lastMouseMove = 123456;
    const FrameWake wake = WakeOf(h);
    EXPECT_FALSE(wake.everyFrame);
    ASSERT_TRUE(wake.timed);
    // The hide time is lastMouseMove plus cursorHideDelay: 123456 + 2000 = 125456.
    EXPECT_EQ(wake.time, 123456u + 2000u);
    // The earliest of two times counts.
    h.Engine().caret.waitDeadline = 123000;
    // A wait deadline of 123000 gives 123001, which is earlier than 125456 and therefore wins. The
    // +1 is the same rule as for timed waits.
    EXPECT_EQ(WakeOf(h).time, 123001u);
}

// Each case starts from a click wait that is first confirmed as idle. It then adds one thing that
// moves on by itself, and the wake must now ask for every frame.
TEST(EngineIdle, ThingsThatMoveOnByThemselvesAtAClickWaitNeedEveryFrame) {
    struct Case {
        const char* what;
        std::function<void(EngineHarness&)> make;
    };
    const Case cases[] = {
        {"a tween", [](EngineHarness&) { RegisterTween(std::make_unique<EndlessTween>()); }},
        {"a key held", [](EngineHarness& h) {
             // A frame has to run after the key goes down before the engine sees it as held.
             h.SetKeyDown(kUnboundKey, true);
             h.Frame();
         }},
        {"a key just released", [](EngineHarness& h) {
             h.SetKeyDown(kUnboundKey, true);
             h.Frame();
             h.SetKeyDown(kUnboundKey, false);
             h.Frame();
         }},
        {"a sound effect playing", [](EngineHarness& h) { h.Effects().playStates[3] = 1; }},
        {"music playing", [](EngineHarness& h) { h.Music().playStates[1] = 2; }},
        {"a frame hook", [](EngineHarness& h) { h.Engine().hookNames[CQuenlow::HOOK_ENTER_FRAME] = "f"; }},
        {"a deferred call", [](EngineHarness& h) { h.Engine().deferredCalls.push_back([] {}); }},
        {"skipping", [](EngineHarness& h) {
             h.Engine().skipAllowed = 1;
             h.Engine().commandSkip = 1;
         }},
        {"text still showing", [](EngineHarness& h) { h.Text().showDone = false; }},
        {"a movie", [](EngineHarness& h) { h.Stage().videoRunning = true; }},
        {"a right click asked for", [](EngineHarness& h) { h.Engine().rightClickRequested = 1; }},
        {"the automatic mode before its time", [](EngineHarness& h) {
             // The automatic mode with a deadline of 0 (already passed) must still ask for every
             // frame rather than for a time.
             h.Engine().autoMode = 1;
             h.Engine().caret.waitDeadline = 0;
         }},
    };
    for (const Case& c : cases) {
        EngineHarness h;
        h.WriteScript("main.iet", "[probe.wait input=1]\n");
        ASSERT_FALSE(h.Boot());
        h.Frames(2);
        // This baseline check makes sure only c.make flips everyFrame.
        ASSERT_FALSE(WakeOf(h).everyFrame) << c.what;
        c.make(h);
        EXPECT_TRUE(WakeOf(h).everyFrame) << c.what;
        // RegisterTween takes no harness, so a registered tween outlives h. Releasing the
        // registries each round keeps one case's tween out of the next.
        ReleaseRegistries();
    }
}

// A key held over three frames keeps every frame going. The frame that sees its release still
// needs the next frame, and only after that next frame does the wake go idle.
TEST(EngineIdle, AReleasedKeySettlesOnTheFrameAfter) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.wait input=1]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();
    h.SetKeyDown(kUnboundKey, true);
    h.Frames(3);
    EXPECT_TRUE(WakeOf(h).everyFrame);
    h.SetKeyDown(kUnboundKey, false);
    h.Frame();
    EXPECT_TRUE(WakeOf(h).everyFrame);  // released this frame: up on the next
    h.Frame();
    EXPECT_FALSE(WakeOf(h).everyFrame);
}
