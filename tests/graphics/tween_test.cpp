/*
 * Drives float and int tweens and tween queues with chosen clock values, and checks each value
 * given to the setter, the completion callback and the ended flag that Update returns. A tween's
 * first Update fixes its start time. Later updates place the value by elapsed time, through delay,
 * easing, repeats, reversals and pass intervals, and across the 32-bit clock wrap. Finish and Stop
 * are checked for the value they leave and for callbacks that run only once. Probe tweens check
 * that a callback ending a queue never deletes the tween that is still running.
 */
#include "graphics/tween.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace quenlow;

namespace {

// A float tween that records what it hands out.
struct Recorder {
    std::vector<float> values;
    int completions = 0;
    // Each tween made here appends every value it gives out and counts its completions, so a test
    // sees exactly how many setter calls each Update made.
    std::unique_ptr<TTween<float>> Make(float from, float to, std::int32_t duration, std::int32_t delay) {
        auto tween = std::make_unique<TTween<float>>([this](float v) { values.push_back(v); }, from, to, duration,
                                                     delay);
        tween->SetOnComplete([this] { ++completions; });
        return tween;
    }
    float Last() const { return values.empty() ? -12345.0f : values.back(); }
};

struct Step {
    std::uint32_t now;
    float value;
    bool ended;
};

// Each step must bring exactly one setter call, with the given value and ended result; the trace
// labels a failure with the step's clock time.
void RunSteps(TTween<float>& tween, Recorder& recorder, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        SCOPED_TRACE("at " + std::to_string(step.now));
        std::size_t before = recorder.values.size();
        EXPECT_EQ(tween.Update(step.now), step.ended);
        ASSERT_EQ(recorder.values.size(), before + 1);
        EXPECT_FLOAT_EQ(recorder.Last(), step.value);
    }
}

}  // namespace

TEST(Tween, LinearPassWithCompletion) {
    Recorder r;
    auto tween = r.Make(0.0f, 100.0f, 1000, 0);
    // The first Update at 5000 fixes the start, so 5500 is halfway through the 1000 ms pass,
    // giving 50.
    RunSteps(*tween, r, {{5000, 0.0f, false}, {5500, 50.0f, false}, {5999, 99.9f, false}});
    EXPECT_EQ(r.completions, 0);
    // 6010 lies past the end, so the value is held at 100 and the pass ends with one completion.
    RunSteps(*tween, r, {{6010, 100.0f, true}});
    EXPECT_EQ(r.completions, 1);
    // Ended: no further value, no second completion.
    EXPECT_TRUE(tween->Update(7000));
    EXPECT_EQ(r.values.size(), 4u);
    EXPECT_EQ(r.completions, 1);
}

TEST(Tween, DelayHoldsTheStartValue) {
    Recorder r;
    auto tween = r.Make(10.0f, 20.0f, 1000, 500);
    // The delay holds 10 until 5500. 5750 is 250 of 1000 ms in, giving 10 + 0.25 × 10 = 12.5, and
    // 6500 is delay plus duration.
    RunSteps(*tween, r, {{5000, 10.0f, false}, {5300, 10.0f, false}, {5500, 10.0f, false}, {5750, 12.5f, false},
                         {6500, 20.0f, true}});
}

TEST(Tween, ZeroDurationTakesTwoUpdates) {
    Recorder r;
    auto tween = r.Make(3.0f, 7.0f, 0, 0);
    // Even with no duration, the first Update only fixes the start and gives the from value; the
    // next one gives the to value and ends.
    RunSteps(*tween, r, {{100, 3.0f, false}, {116, 7.0f, true}});
    EXPECT_EQ(r.completions, 1);
}

TEST(Tween, EasingIsApplied) {
    Recorder r;
    auto tween = r.Make(0.0f, 100.0f, 1000, 0);
    tween->SetEasing(2);  // easeout_quad
    // Halfway, easing 2 gives 1 − (1 − 0.5)² = 0.75 of the range, so 75.
    RunSteps(*tween, r, {{0, 0.0f, false}, {500, 75.0f, false}, {1000, 100.0f, true}});
}

TEST(Tween, RepeatsRunInTheSameDirection) {
    Recorder r;
    auto tween = r.Make(0.0f, 100.0f, 100, 0);
    tween->SetRepeats(2);
    // Two repeats make three forward passes of 100 ms. At each inner boundary the value is the new
    // pass's start, 0, not the old pass's end; only the last boundary gives 100 and the
    // completion.
    RunSteps(*tween, r,
             {{1000, 0, false}, {1050, 50, false}, {1100, 0, false}, {1150, 50, false}, {1200, 0, false},
              {1250, 50, false}, {1300, 100, true}});
    EXPECT_EQ(r.completions, 1);
    EXPECT_FALSE(tween->IsReversed());
}

TEST(Tween, ReversalRunsBackToTheFirstStart) {
    Recorder r;
    auto tween = r.Make(0.0f, 100.0f, 100, 0);
    tween->SetReversals(1);
    RunSteps(*tween, r, {{1000, 0, false}, {1040, 40, false}});
    EXPECT_FALSE(tween->IsReversed());
    // At 1100 the forward pass ends on 100 and the tween turns; 1140 is 40 ms into the way back,
    // giving 60.
    RunSteps(*tween, r, {{1100, 100, false}, {1140, 60, false}});
    EXPECT_TRUE(tween->IsReversed());
    RunSteps(*tween, r, {{1200, 0, true}});
    EXPECT_EQ(r.completions, 1);
}

TEST(Tween, RepeatsComeBeforeReversals) {
    Recorder r;
    auto tween = r.Make(0.0f, 10.0f, 100, 0);
    tween->SetRepeats(1);
    tween->SetReversals(1);
    // The repeat boundary at 100 gives the start value 0. The turn at 200 gives 10, and the way
    // back ends on 0 at 300.
    RunSteps(*tween, r,
             {{0, 0, false}, {50, 5, false}, {100, 0, false}, {150, 5, false}, {200, 10, false}, {250, 5, false},
              {300, 0, true}});
}

TEST(Tween, EndlessReversalsNeverComplete) {
    Recorder r;
    auto tween = r.Make(0.0f, 1.0f, 100, 0);
    tween->SetReversals(-1);
    std::uint32_t now = 0;
    // Updates 100 ms apart each end a pass, so the direction flips at every update. The count of
    // -1 is never used up, and no completion comes.
    for (int pass = 0; pass < 200; ++pass, now += 100) {
        ASSERT_FALSE(tween->Update(now));
        ASSERT_EQ(tween->IsReversed(), pass % 2 == 1);
    }
    EXPECT_EQ(r.completions, 0);
    EXPECT_EQ(tween->GetReversals(), -1);
}

// A late update shortens the next pass by the time it came late, unless it
// came later than a whole pass; the pass interval comes on top.
TEST(Tween, LatePassesDoNotDrift) {
    struct Case {
        std::int32_t interval;
        std::uint32_t late;
        std::vector<Step> after;
    };
    // The first pass runs from 1000 and should end at 1100. At 1130, 30 ms late, the second pass
    // runs from 1100 and shows 30. With a 50 ms interval it runs from 1150, showing 0 until then.
    // At 1250, later than a whole pass, it runs from 1250 itself.
    const std::vector<Case> cases = {
        {0, 1130, {{1130, 30, false}, {1200, 100, true}}},
        {50, 1130, {{1130, 0, false}, {1175, 25, false}, {1250, 100, true}}},
        {0, 1250, {{1250, 0, false}, {1300, 50, false}, {1350, 100, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("interval " + std::to_string(c.interval) + ", late " + std::to_string(c.late));
        Recorder r;
        auto tween = r.Make(0.0f, 100.0f, 100, 0);
        tween->SetRepeats(1);
        tween->SetPassInterval(c.interval);
        RunSteps(*tween, r, {{1000, 0, false}});
        RunSteps(*tween, r, c.after);
    }
}

// The clock wraps every 49.7 days; 0 is an ordinary time then. A tween whose
// start lands on 0 must not start over at its next update.
TEST(Tween, StartAtTimeZeroAndAcrossTheWrap) {
    Recorder r;
    auto tween = r.Make(0.0f, 100.0f, 100, 100);
    // 0xFFFFFF9C is 100 ms before the wrap, so the 100 ms delay ends exactly at time 0. From there
    // the tween goes on rather than starting over.
    RunSteps(*tween, r, {{0xFFFFFF9Cu, 0, false}, {0, 0, false}, {50, 50, false}, {100, 100, true}});

    Recorder across;
    auto other = across.Make(0.0f, 100.0f, 100, 0);
    other->SetReversals(1);
    // Started 16 ms before the wrap, 0x20 is 48 ms in; 0x54 is 100 ms in, where it turns; 0x60 is
    // 12 ms back, giving 88; 0xC0 is 108 ms after the turn, past the end.
    RunSteps(*other, across,
             {{0xFFFFFFF0u, 0, false}, {0x20u, 48, false}, {0x54u, 100, false}, {0x60u, 88, false},
              {0xC0u, 0, true}});
}

TEST(Tween, IntTruncatesTowardZero) {
    std::vector<int> values;
    TTween<int> up([&](int v) { values.push_back(v); }, 0, 10, 1000, 0);
    TTween<int> down([&](int v) { values.push_back(v); }, 0, -10, 1000, 0);
    up.Update(0);
    down.Update(0);
    up.Update(290);
    down.Update(290);
    // 290 of 1000 ms gives 2.9 and -2.9, kept as 2 and -2.
    EXPECT_EQ(values, (std::vector<int>{0, 0, 2, -2}));
    // An overshooting curve far beyond the range of int is held inside it.
    TTween<int> wide([&](int v) { values.push_back(v); }, -2000000000, 2000000000, 1000, 0);
    wide.SetEasing(23);  // easeout_back
    wide.Update(0);
    wide.Update(500);
    // Halfway, the easing overshoots past 2000000000, and the value is held at the largest int.
    EXPECT_EQ(values.back(), 2147483647);
}

TEST(Tween, FinishGivesTheValueWhereTheRemainingPassesEnd) {
    struct Case {
        std::int32_t reversals;
        float value;
    };
    // Finished 400 ms in, an even count of reversals ends on to (100) and an odd count on from
    // (0); endless reversals end on to.
    for (Case c : {Case{0, 100}, Case{1, 0}, Case{2, 100}, Case{3, 0}, Case{-1, 100}}) {
        SCOPED_TRACE(c.reversals);
        Recorder r;
        auto tween = r.Make(0.0f, 100.0f, 1000, 0);
        tween->SetReversals(c.reversals);
        tween->Update(0);
        tween->Update(400);
        tween->Finish();
        EXPECT_FLOAT_EQ(r.Last(), c.value);
        EXPECT_EQ(r.completions, 1);
        // A second Finish runs no completion, and a later Update reports the end without giving a
        // value.
        tween->Finish();
        EXPECT_EQ(r.completions, 1);
        std::size_t count = r.values.size();
        EXPECT_TRUE(tween->Update(500));
        EXPECT_EQ(r.values.size(), count);
    }
    // After one reversal, from and to have changed places: three remaining
    // reversals end on the current from, which is the first to.
    Recorder r;
    auto tween = r.Make(0.0f, 100.0f, 100, 0);
    tween->SetReversals(4);
    tween->Update(0);
    tween->Update(150);
    tween->Finish();
    EXPECT_FLOAT_EQ(r.Last(), 100.0f);
}

TEST(Tween, StopLeavesTheValueAndSkipsTheCompletion) {
    Recorder r;
    auto tween = r.Make(0.0f, 100.0f, 1000, 0);
    tween->Update(0);
    tween->Update(300);
    tween->Stop();
    // After Stop the value stays at 30. Update reports the end, and neither it nor the later
    // Finish gives a value or a completion.
    EXPECT_TRUE(tween->Update(400));
    tween->Finish();
    EXPECT_EQ(r.values, (std::vector<float>{0.0f, 30.0f}));
    EXPECT_EQ(r.completions, 0);
}

TEST(Tween, CompletionRunsOnceWhenItFinishesItsOwnTween) {
    int completions = 0;
    std::vector<float> values;
    TTween<float>* self = nullptr;
    TTween<float> tween([&](float v) { values.push_back(v); }, 0.0f, 1.0f, 10, 0);
    self = &tween;
    tween.SetOnComplete([&] {
        ++completions;
        // Finish from inside the completion, and Finish after the end, add neither a completion
        // nor a value.
        self->Finish();
    });
    tween.Update(0);
    EXPECT_TRUE(tween.Update(10));
    tween.Finish();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(values, (std::vector<float>{0.0f, 1.0f}));
}

TEST(Tween, SetterThatStopsItsTweenAtTheEndPreventsTheCompletion) {
    int completions = 0;
    TTween<float>* self = nullptr;
    TTween<float> tween(
        [&](float v) {
            // The setter stops the tween on its end value, before the completion would run. Update
            // still reports the end, but no completion comes.
            if (v == 1.0f) self->Stop();
        },
        0.0f, 1.0f, 10, 0);
    self = &tween;
    tween.SetOnComplete([&] { ++completions; });
    tween.Update(0);
    EXPECT_TRUE(tween.Update(10));
    EXPECT_EQ(completions, 0);
}

// Queues.

namespace {

struct QueueLog {
    std::vector<std::string> events;
    // Logs each value as the tween's name and the value cut to int, and each completion as the
    // name followed by done, in one list shared by the queue's tweens.
    std::unique_ptr<TTween<float>> Make(const std::string& name, float from, float to, std::int32_t duration,
                                        std::int32_t delay) {
        auto tween = std::make_unique<TTween<float>>(
            [this, name](float v) { events.push_back(name + "=" + std::to_string(static_cast<int>(v))); }, from, to,
            duration, delay);
        tween->SetOnComplete([this, name] { events.push_back(name + " done"); });
        return tween;
    }
};

}  // namespace

TEST(TweenQueue, PlaysOneAfterAnother) {
    QueueLog log;
    CTweenQueue queue;
    queue.Add(log.Make("a", 0, 10, 100, 0));
    queue.Add(log.Make("b", 20, 30, 100, 50));
    EXPECT_FALSE(queue.Update(1000));
    EXPECT_FALSE(queue.Update(1050));
    // a ends and b starts in the same update; b's delay counts from here.
    EXPECT_FALSE(queue.Update(1100));
    // b's delay runs from 1100 to 1150, so 1150 still gives 20, then 25 and 30 at 1200 and 1250.
    EXPECT_FALSE(queue.Update(1150));
    EXPECT_FALSE(queue.Update(1200));
    EXPECT_TRUE(queue.Update(1250));
    EXPECT_EQ(log.events, (std::vector<std::string>{"a=0", "a=5", "a=10", "a done", "b=20", "b=20", "b=25", "b=30",
                                                    "b done"}));
    EXPECT_TRUE(queue.IsEmpty());
}

TEST(TweenQueue, EmptyQueueEnds) {
    CTweenQueue queue;
    // With no tweens, the queue ends on its first Update.
    EXPECT_TRUE(queue.Update(0));
}

TEST(TweenQueue, FinishAppliesEveryEndValueInOrder) {
    QueueLog log;
    CTweenQueue queue;
    queue.Add(log.Make("a", 0, 1, 100, 0));
    queue.Add(log.Make("b", 0, 2, 100, 0));
    queue.Add(log.Make("c", 0, 3, 100, 0));
    queue.Update(0);
    queue.Finish();
    // Finish ends a with its own Finish, then gives b and c, never started, only their end values
    // and completions, in queue order.
    EXPECT_EQ(log.events, (std::vector<std::string>{"a=0", "a=1", "a done", "b=2", "b done", "c=3", "c done"}));
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_TRUE(queue.Update(10));
}

TEST(TweenQueue, StopEndsEveryTweenSilently) {
    QueueLog log;
    CTweenQueue queue;
    queue.Add(log.Make("a", 0, 1, 100, 0));
    queue.Add(log.Make("b", 0, 2, 100, 0));
    queue.Update(0);
    queue.Stop();
    // Stop gives neither tween an end value or a completion; the queue then ends on its next
    // Update.
    EXPECT_TRUE(queue.Update(50));
    EXPECT_EQ(log.events, (std::vector<std::string>{"a=0"}));
}

namespace {

// A tween that runs a callback in its update and checks afterwards that it
// was not deleted meanwhile. Its address is looked up in a set of the probes
// still alive, which is safe to do even for a deleted one.
struct ProbeSet {
    std::vector<const void*> alive;
    bool Alive(const void* p) const {
        for (const void* a : alive)
            if (a == p) return true;
        return false;
    }
};

class CProbeTween : public ITween {
public:
    CProbeTween(ProbeSet& set, std::function<void()> onUpdate, bool ends)
        : set_(set), onUpdate_(std::move(onUpdate)), ends_(ends) {
        set_.alive.push_back(this);
    }
    ~CProbeTween() override { std::erase(set_.alive, static_cast<const void*>(this)); }
    // set and self are copied before the callback because the callback may delete this tween.
    // After it, only those copies are touched until Alive shows the tween still exists.
    bool Update(std::uint32_t) override {
        ProbeSet& set = set_;
        const void* self = this;
        if (onUpdate_) onUpdate_();
        EXPECT_TRUE(set.Alive(self)) << "a tween was deleted inside its own update";
        if (!set.Alive(self)) return true;
        ++updates;
        // Ends when built to end after one update, or once Stop or Finish was called.
        return ends_ || stopped_;
    }
    void Stop() override { stopped_ = true; }
    void Finish() override { stopped_ = true; }
    int updates = 0;

private:
    ProbeSet& set_;
    std::function<void()> onUpdate_;
    bool ends_;
    bool stopped_ = false;
};

}  // namespace

// The completion of a queued tween that stops or finishes the queue around
// it (a tween set whose tween deletes its layer, and the layer stops its
// tweens) leaves the running tween alive until it has returned.
TEST(TweenQueue, CallbackThatEndsTheQueueFromInside) {
    for (bool finish : {false, true}) {
        SCOPED_TRACE(finish ? "finish" : "stop");
        ProbeSet probes;
        CTweenQueue queue;
        int laterUpdates = 0;
        // The first probe ends the queue from inside its own update and reports its end. The
        // second must never update, and both are deleted by the time Update returns.
        queue.Add(std::make_unique<CProbeTween>(probes, [&] { finish ? queue.Finish() : queue.Stop(); }, true));
        queue.Add(std::make_unique<CProbeTween>(probes, [&] { ++laterUpdates; }, false));
        EXPECT_TRUE(queue.Update(0));
        EXPECT_EQ(laterUpdates, 0);
        EXPECT_TRUE(probes.alive.empty());
    }
    // The same through a real tween's completion.
    QueueLog log;
    CTweenQueue queue;
    auto first = log.Make("a", 0, 1, 10, 0);
    first->SetOnComplete([&] {
        log.events.push_back("a done");
        // a's completion finishes the queue while a is still running. b, never started, still gets
        // its end value 2 and its completion.
        queue.Finish();
    });
    queue.Add(std::move(first));
    queue.Add(log.Make("b", 0, 2, 10, 0));
    queue.Update(0);
    EXPECT_TRUE(queue.Update(10));
    EXPECT_EQ(log.events, (std::vector<std::string>{"a=0", "a=1", "a done", "b=2", "b done"}));
}
