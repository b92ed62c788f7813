#pragma once

#include <cstdint>

// A clock for tests: time moves only when the test (or a sleep) moves it.
namespace quenlow::platform::fake {

class FakeClock {
public:
    // Installs itself as the engine clock (and sleeps advance it).
    explicit FakeClock(std::uint32_t start = 1000);
    ~FakeClock();
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    std::uint32_t Now() const { return now_; }
    void Set(std::uint32_t now) { now_ = now; }
    void Advance(std::uint32_t ms) { now_ += ms; }

private:
    std::uint32_t now_;
};

}  // namespace quenlow::platform::fake
