#include "graphics/tween_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/clock.h"
#include "platform/fake/fake_clock.h"

using namespace quenlow;

namespace {

// Tracks which probe tweens exist, by address (looking an address up is safe
// even after the probe is gone).
struct Probes {
    std::vector<const void*> alive;
    std::map<int, int> updates;     // probe name -> updates seen
    std::map<int, int> afterEnd;    // probe name -> updates seen once stopped or finished
    bool Alive(const void* p) const { return std::find(alive.begin(), alive.end(), p) != alive.end(); }
};

// A tween for watching the registry: it counts its updates, runs an optional
// callback inside each, ends after a given number of updates (or when
// stopped or finished), and may run a callback from its destructor.
class CProbe : public ITween {
public:
    CProbe(Probes& probes, int name, int lifetime = -1) : probes_(probes), name_(name), lifetime_(lifetime) {
        probes_.alive.push_back(this);
    }
    ~CProbe() override {
        std::erase(probes_.alive, static_cast<const void*>(this));
        if (onDelete) onDelete();
    }
    bool Update(std::uint32_t) override {
        Probes& probes = probes_;
        const void* self = this;
        ++probes.updates[name_];
        if (ended_) ++probes.afterEnd[name_];
        if (onUpdate) onUpdate();
        EXPECT_TRUE(probes.Alive(self)) << "probe " << name_ << " was deleted inside its own update";
        if (!probes.Alive(self)) return true;
        if (ended_) return true;
        if (lifetime_ > 0 && --lifetime_ == 0) return true;
        return false;
    }
    void Stop() override { ended_ = true; }
    void Finish() override {
        if (ended_) return;
        ended_ = true;
        ++finishes;
        if (onFinish) onFinish();
    }
    std::function<void()> onUpdate;
    std::function<void()> onFinish;
    std::function<void()> onDelete;
    int finishes = 0;

private:
    Probes& probes_;
    int name_;
    int lifetime_;
    bool ended_ = false;
};

struct Fixture {
    Probes probes;
    CTweenRegistry registry;
    CProbe* Add(int name, int lifetime = -1, std::int32_t* id = nullptr) {
        auto probe = std::make_unique<CProbe>(probes, name, lifetime);
        CProbe* raw = probe.get();
        std::int32_t got = registry.Register(std::move(probe));
        if (id) *id = got;
        return raw;
    }
};

}  // namespace

TEST(TweenRegistry, IdsStartAtOneAndAreNeverReused) {
    Fixture f;
    std::int32_t a, b, c;
    f.Add(1, 1, &a);
    f.Add(2, 1, &b);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    f.registry.Update(0);
    EXPECT_EQ(f.registry.Find(a), nullptr);
    f.registry.Release();
    f.Add(3, 1, &c);
    EXPECT_EQ(c, 3);
    EXPECT_EQ(f.registry.Register(nullptr), 0);
    EXPECT_EQ(f.registry.Find(0), nullptr);
}

TEST(TweenRegistry, EndedTweensAreDeletedAndTheRestUpdatedOnce) {
    Fixture f;
    std::vector<std::int32_t> ids(300);
    for (int i = 0; i < 300; ++i) f.Add(i, 1 + i % 5, &ids[i]);
    for (int frame = 1; frame <= 6; ++frame) {
        f.registry.Update(frame * 16);
        for (int i = 0; i < 300; ++i) {
            int lifetime = 1 + i % 5;
            ASSERT_EQ(f.probes.updates[i], std::min(frame, lifetime)) << "probe " << i << " frame " << frame;
            ASSERT_EQ(f.registry.Find(ids[i]) != nullptr, frame < lifetime);
        }
    }
    EXPECT_TRUE(f.probes.alive.empty());
}

TEST(TweenRegistry, TweenRegisteredDuringAnUpdateJoinsAfterIt) {
    Fixture f;
    std::int32_t late = 0;
    CProbe* parent = f.Add(1);
    parent->onUpdate = [&] {
        if (late != 0) return;
        late = f.registry.Register(std::make_unique<CProbe>(f.probes, 2));
        // Already reachable by its id, though not yet running.
        EXPECT_NE(f.registry.Find(late), nullptr);
    };
    for (int i = 0; i < 20; ++i) f.Add(10 + i);  // more tweens to walk over
    f.registry.Update(0);
    EXPECT_EQ(late, 22);
    EXPECT_EQ(f.probes.updates[2], 0);
    f.registry.Update(16);
    EXPECT_EQ(f.probes.updates[2], 1);
    EXPECT_EQ(f.probes.updates[1], 2);
}

TEST(TweenRegistry, StopAndFinishByIdAndUnknownIds) {
    Fixture f;
    std::int32_t a, b;
    CProbe* pa = f.Add(1, -1, &a);
    CProbe* pb = f.Add(2, -1, &b);
    f.registry.Stop(999);
    f.registry.Finish(999);
    f.registry.Finish(0);
    f.registry.Stop(a);
    f.registry.Finish(b);
    EXPECT_EQ(pa->finishes, 0);
    EXPECT_EQ(pb->finishes, 1);
    // Still registered until their next update.
    EXPECT_NE(f.registry.Find(a), nullptr);
    f.registry.Update(0);
    EXPECT_EQ(f.registry.Find(a), nullptr);
    EXPECT_EQ(f.registry.Find(b), nullptr);
    f.registry.Finish(b);  // gone: nothing happens
    EXPECT_TRUE(f.probes.alive.empty());
}

TEST(TweenRegistry, PendingTweensAreStoppedAndFinishedToo) {
    Fixture f;
    std::int32_t late = 0;
    CProbe* latePtr = nullptr;
    CProbe* parent = f.Add(1);
    parent->onUpdate = [&] {
        if (late != 0) return;
        auto probe = std::make_unique<CProbe>(f.probes, 2);
        latePtr = probe.get();
        late = f.registry.Register(std::move(probe));
        f.registry.Finish(late);
    };
    f.registry.Update(0);
    EXPECT_EQ(latePtr->finishes, 1);
    f.registry.Update(16);
    EXPECT_EQ(f.registry.Find(late), nullptr);
}

// Callbacks that stop or finish other tweens, visited or not, or their own.
TEST(TweenRegistry, CallbacksEndingTweensDuringAnUpdate) {
    Fixture f;
    std::vector<std::int32_t> ids(50);
    std::vector<CProbe*> probes(50);
    for (int i = 0; i < 50; ++i) probes[i] = f.Add(i, -1, &ids[i]);
    // Every even probe ends the next odd one; probe 0 also finishes itself.
    for (int i = 0; i < 50; i += 2) {
        probes[i]->onUpdate = [&f, &ids, i] {
            f.registry.Stop(ids[i + 1]);
            if (i == 0) f.registry.Finish(ids[0]);
        };
    }
    f.registry.Update(0);
    for (int i = 0; i < 50; ++i) EXPECT_LE(f.probes.updates[i], 1) << i;
    f.registry.Update(16);
    for (int i = 1; i < 50; i += 2) {
        // Once more after the stop: the update that reports the end, in the
        // first frame when it was not yet visited, else in the second.
        EXPECT_EQ(f.probes.afterEnd[i], 1) << i;
        EXPECT_EQ(f.registry.Find(ids[i]), nullptr) << i;
    }
    EXPECT_EQ(f.registry.Find(ids[0]), nullptr);
    for (int i = 2; i < 50; i += 2) EXPECT_EQ(f.probes.updates[i], 2) << i;
}

// A callback that releases every tween (the program ending from inside a
// frame) leaves the tweens under way alive until the update returns.
TEST(TweenRegistry, ReleaseFromInsideAnUpdate) {
    Fixture f;
    for (int i = 0; i < 10; ++i) f.Add(i);
    CProbe* releaser = f.Add(100);
    releaser->onUpdate = [&] {
        f.registry.Release();
        f.registry.Register(std::make_unique<CProbe>(f.probes, 200));
    };
    f.registry.Update(0);
    EXPECT_TRUE(f.probes.alive.empty());
    // From inside a finish, too.
    std::int32_t id;
    CProbe* finisher = f.Add(300, -1, &id);
    finisher->onFinish = [&] { f.registry.Release(); };
    f.registry.Finish(id);
    EXPECT_TRUE(f.probes.alive.empty());
}

// A tween whose deletion calls back (an owner that stops its other tweens, or
// registers a new one) while the registry is walking or releasing.
TEST(TweenRegistry, DestructorsThatCallBack) {
    Fixture f;
    std::int32_t other, replacement = 0;
    f.Add(2, -1, &other);
    CProbe* dying = f.Add(1, 1);
    dying->onDelete = [&] {
        f.registry.Stop(other);
        replacement = f.registry.Register(std::make_unique<CProbe>(f.probes, 3));
        f.registry.Update(99);  // ignored: an update is under way
    };
    f.registry.Update(0);
    f.registry.Update(16);
    EXPECT_EQ(f.registry.Find(other), nullptr);
    EXPECT_NE(f.registry.Find(replacement), nullptr);
    EXPECT_EQ(f.probes.updates[3], 1);

    CProbe* last = f.Add(4);
    last->onDelete = [&] { f.registry.Stop(replacement); };
    f.registry.Release();
    EXPECT_TRUE(f.probes.alive.empty());
}

TEST(TweenRegistry, UpdateFromInsideAStopOrFinishDoesNothing) {
    Fixture f;
    std::int32_t id;
    CProbe* probe = f.Add(1, 1, &id);
    probe->onFinish = [&] { f.registry.Update(5); };
    f.registry.Finish(id);
    EXPECT_EQ(f.probes.updates[1], 0);
    EXPECT_NE(f.registry.Find(id), nullptr);
}

// The process-wide registry, ticked frame by frame from the engine clock
// across its wrap, with a queue and tweens that owners look up by id.
TEST(TweenRegistry, GlobalRegistryFramesOnTheEngineClock) {
    ReleaseRegistries();
    platform::fake::FakeClock clock(0xFFFFFF00u);
    std::vector<float> alpha, step;
    int done = 0;
    auto fade = std::make_unique<TTween<float>>([&](float v) { alpha.push_back(v); }, 0.0f, 1.0f, 480, 0);
    fade->SetOnComplete([&] { ++done; });
    std::int32_t fadeId = RegisterTween(std::move(fade));

    auto queue = std::make_unique<CTweenQueue>();
    queue->Add(std::make_unique<TTween<float>>([&](float v) { step.push_back(v); }, 0.0f, 10.0f, 160, 0));
    queue->Add(std::make_unique<TTween<float>>([&](float v) { step.push_back(v); }, 10.0f, 20.0f, 160, 0));
    std::int32_t queueId = RegisterTween(std::move(queue));
    EXPECT_GT(queueId, fadeId);

    auto pulse = std::make_unique<TTween<float>>([](float) {}, 0.0f, 0.5f, 100, 0);
    pulse->SetReversals(-1);
    std::int32_t pulseId = RegisterTween(std::move(pulse));

    for (int frame = 0; frame < 40; ++frame) {
        UpdateRegisteredTweens(platform::GetTime());
        clock.Advance(16);
        if (frame == 20) {
            // Owners reach a running tween through its id to change it.
            auto* p = dynamic_cast<TTween<float>*>(FindTween(pulseId));
            ASSERT_NE(p, nullptr);
            p->SetReversals(p->IsReversed() ? 0 : 1);
        }
    }
    EXPECT_EQ(done, 1);
    EXPECT_FLOAT_EQ(alpha.front(), 0.0f);
    EXPECT_FLOAT_EQ(alpha.back(), 1.0f);
    EXPECT_TRUE(std::is_sorted(alpha.begin(), alpha.end()));
    EXPECT_FLOAT_EQ(step.back(), 20.0f);
    EXPECT_TRUE(std::is_sorted(step.begin(), step.end()));
    EXPECT_EQ(FindTween(fadeId), nullptr);
    EXPECT_EQ(FindTween(queueId), nullptr);
    EXPECT_EQ(FindTween(pulseId), nullptr);
    ReleaseRegistries();
}
