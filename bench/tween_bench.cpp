// Tween registry speed: one frame's tick over many running tweens.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "graphics/tween_registry.h"

using namespace quenlow;

namespace {

// Ticks 10,000 endless float tweens (alpha pulses as link highlights run
// them) with the given easing; reports ns per tween per tick.
void BM_TickTweens(benchmark::State& state) {
    const int count = 10000;
    const auto easing = static_cast<std::int32_t>(state.range(0));
    ReleaseRegistries();
    std::vector<float> values(count);
    for (int i = 0; i < count; ++i) {
        auto tween = std::make_unique<TTween<float>>([&values, i](float v) { values[i] = v; }, 0.0f, 1.0f,
                                                     500 + i % 500, i % 100);
        tween->SetEasing(easing);
        tween->SetReversals(-1);
        RegisterTween(std::move(tween));
    }
    std::uint32_t now = 0xFFFF0000u;  // runs across the clock's wrap
    for (auto _ : state) {
        UpdateRegisteredTweens(now);
        now += 16;
        benchmark::DoNotOptimize(values.data());
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["ns_per_tween"] = benchmark::Counter(static_cast<double>(state.iterations()) * count,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    ReleaseRegistries();
}
BENCHMARK(BM_TickTweens)->Arg(0)->Arg(3)->Arg(27)->Arg(30)->Unit(benchmark::kMicrosecond);

// The same tweens inside queues of ten, the shape of a tween set.
void BM_TickTweenQueues(benchmark::State& state) {
    const int count = 10000;
    ReleaseRegistries();
    std::vector<float> values(count);
    for (int q = 0; q < count / 10; ++q) {
        auto queue = std::make_unique<CTweenQueue>();
        for (int i = 0; i < 10; ++i) {
            int slot = q * 10 + i;
            auto tween = std::make_unique<TTween<float>>([&values, slot](float v) { values[slot] = v; }, 0.0f, 1.0f,
                                                         1000, 0);
            tween->SetReversals(-1);
            queue->Add(std::move(tween));
        }
        RegisterTween(std::move(queue));
    }
    std::uint32_t now = 0;
    for (auto _ : state) {
        UpdateRegisteredTweens(now);
        now += 16;
        benchmark::DoNotOptimize(values.data());
    }
    state.SetItemsProcessed(state.iterations() * (count / 10));
    ReleaseRegistries();
}
BENCHMARK(BM_TickTweenQueues)->Unit(benchmark::kMicrosecond);

// Registering 10,000 short tweens and ticking until all have ended and been
// deleted: the cost of a tween's whole life in the registry.
void BM_TweenLifecycle(benchmark::State& state) {
    const int count = 10000;
    ReleaseRegistries();
    float sink = 0.0f;
    std::uint32_t now = 0;
    for (auto _ : state) {
        for (int i = 0; i < count; ++i)
            RegisterTween(std::make_unique<TTween<float>>([&sink](float v) { sink = v; }, 0.0f, 1.0f, 32, 0));
        for (int frame = 0; frame < 4; ++frame, now += 16) UpdateRegisteredTweens(now);
    }
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(state.iterations() * count);
    ReleaseRegistries();
}
BENCHMARK(BM_TweenLifecycle)->Unit(benchmark::kMicrosecond);

}  // namespace
