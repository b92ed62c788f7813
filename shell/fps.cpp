/*
 * Paces a frame loop on the platform's millisecond clock. Wait measures the time since the
 * schedule start, sleeps the rest of the frame and moves the schedule start to when it woke.
 * Resume restarts the schedule after the loop has waited on messages, and SetRate resets all
 * pacing state. A process-wide token, guarded by a mutex, stands for the timer-resolution claim
 * that each CFps takes when it is built.
 */
#include "shell/fps.h"

#include <cmath>
#include <ctime>
#include <memory>
#include <mutex>

#include "platform/clock.h"

namespace quenlow {

namespace {
std::mutex g_timerMutex;
std::unique_ptr<char> g_timerToken;
}  // namespace

void* AcquireTimerResolution() {
    std::lock_guard<std::mutex> lock(g_timerMutex);
    // The token is made only on the first call, so every caller gets the same pointer until it is
    // released.
    if (!g_timerToken) g_timerToken = std::make_unique<char>(0);
    return g_timerToken.get();
}

void ReleaseTimerResolution() {
    std::lock_guard<std::mutex> lock(g_timerMutex);
    g_timerToken.reset();
}

void GetLocalTimeFields(int& year, int& month, int& day, int& hour, int& minute, int& second) {
    std::time_t now = std::time(nullptr);
    std::tm fields{};
    localtime_r(&now, &fields);
    // tm counts years from 1900 and months from 0.
    year = fields.tm_year + 1900;
    month = fields.tm_mon + 1;
    day = fields.tm_mday;
    hour = fields.tm_hour;
    minute = fields.tm_min;
    second = fields.tm_sec;
}

CFps::CFps(unsigned rate)
    : timerResolution_(AcquireTimerResolution()),
      rate_(rate == 0 ? 60 : rate),
      frameLength_(1000.0f / static_cast<float>(rate_)) {}

CFps::~CFps() = default;

void CFps::SetRate(unsigned rate) {
    if (rate != 0) rate_ = rate;
    frameLength_ = 1000.0f / static_cast<float>(rate_);
    scheduleStart_ = 0;
    carry_ = 0.0f;
    late_ = false;
    pacingOff_ = false;
}

void CFps::Resume() {
    if (scheduleStart_ == 0) return;
    const std::uint32_t elapsed = platform::GetTime() - scheduleStart_;
    if (static_cast<float>(elapsed) < frameLength_ + carry_) return;
    scheduleStart_ = 0;
    carry_ = 0.0f;
    late_ = false;
}

void CFps::Wait() {
    std::uint32_t now = platform::GetTime();
    frameTime_ = now;
    if (pacingOff_) {
        scheduleStart_ = 0;
        late_ = false;
        return;
    }
    if (scheduleStart_ == 0) {
        scheduleStart_ = now;
        late_ = false;
        return;
    }
    std::uint32_t elapsed = now - scheduleStart_;
    if (elapsed >= 1000) {
        SetRate(rate_);
        scheduleStart_ = frameTime_;
        return;
    }
    float remaining = frameLength_ + carry_ - static_cast<float>(elapsed);
    if (remaining < 0.0f) {
        // Behind: the schedule start stays, and every late frame adds one
        // frame length until a frame finds time left or the stall restarts
        // the schedule.
        carry_ = frameLength_ + carry_;
        late_ = true;
        return;
    }
    if (remaining < 1.0f) {
        scheduleStart_ = now;
        carry_ = remaining;
        late_ = false;
        return;
    }
    platform::SleepMs(static_cast<std::uint32_t>(std::floor(remaining)));
    std::uint32_t after = platform::GetTime();
    scheduleStart_ = after;
    frameTime_ = after;
    // Oversleeping makes the carry smaller or negative. At 60 fps, an elapsed time of 5 ms leaves
    // 11.667 ms, so SleepMs(11) runs; waking 11 ms later carries 0.667 ms, and the next frame gets
    // 17.333 ms.
    carry_ = remaining - static_cast<float>(after - now);
    late_ = false;
}

}  // namespace quenlow
