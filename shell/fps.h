#pragma once

#include <cstdint>

namespace quenlow {

// Paces frames at a fixed rate: each Wait sleeps away the rest of the frame,
// carries fractions of a millisecond and lateness into the next frame, marks
// a frame late when it is behind (its drawing is skipped) and restarts the
// schedule after a stall of a second or more.
class CFps {
public:
    // A rate of 0 means 60 frames per second.
    explicit CFps(unsigned rate);
    virtual ~CFps();

    void Wait();
    // After the loop waited on its own: when the frame's time has passed
    // the schedule starts over (the next Wait returns at once, on time);
    // else the next Wait sleeps the rest of the frame as usual.
    void Resume();
    // A non-zero rate becomes the target; the schedule starts over and
    // pacing is switched on again.
    void SetRate(unsigned rate);

    unsigned GetRate() const { return rate_; }
    float GetFrameLength() const { return frameLength_; }
    // When the current frame began: the time that the frame's update gets.
    std::uint32_t GetFrameTime() const { return frameTime_; }
    bool IsLate() const { return late_; }
    float GetCarry() const { return carry_; }
    // Frames run unpaced while pacing is off (skipping).
    void SetPacingOff(bool off) { pacingOff_ = off; }
    bool IsPacingOff() const { return pacingOff_; }

private:
    void* timerResolution_;
    unsigned rate_;
    float frameLength_;
    std::uint32_t frameTime_ = 0;
    std::uint32_t scheduleStart_ = 0;
    float carry_ = 0.0f;
    bool late_ = false;
    bool pacingOff_ = false;
};

// The process-wide claim on a fine timer resolution that pacing and every
// reader of the clock rely on: made on first use, the same token afterwards,
// given up by ReleaseTimerResolution at exit. (The clock here is always fine
// grained, so the token only marks the claim.)
void* AcquireTimerResolution();
void ReleaseTimerResolution();

// The local calendar time.
void GetLocalTimeFields(int& year, int& month, int& day, int& hour, int& minute, int& second);

}  // namespace quenlow
