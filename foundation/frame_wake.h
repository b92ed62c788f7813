#pragma once

#include <cstdint>

// When the main loop must run its next frame at the latest. Things that
// change with the clock while they are drawn or updated (a frame animation,
// a playing video) say so during each frame; the main loop clears the
// record before a frame and reads it after, to learn whether it may sleep
// until an input event or a time instead of waking for every frame. Only the
// thread that runs frames uses it.
namespace quenlow {

struct FrameWake {
    // Something needs every frame: the loop keeps its frame rate.
    bool everyFrame = false;
    // Whether time holds the earliest clock time at which a frame is due
    // (the frame must run once the clock reads time or later).
    bool timed = false;
    std::uint32_t time = 0;

    // Adds a time at which a frame is due: the earliest one counts
    // (wrap-safe).
    void At(std::uint32_t due);
};

// The record of the frame being run.
void ResetFrameWake();
void WakeFrameAt(std::uint32_t due);
void WakeEveryFrame();
const FrameWake& GetFrameWake();

}  // namespace quenlow
