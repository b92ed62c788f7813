/*
 * Keeps one record per frame of whether the next frame is needed at once or by a clock time.
 */
#include "foundation/frame_wake.h"

namespace quenlow {

namespace {
FrameWake g_frameWake;
}  // namespace

void FrameWake::At(std::uint32_t due) {
    // Signed difference keeps wraparound right: time 0xFFFFFFF0, due 0x10 gives +32, so time
    // stays.
    if (!timed || static_cast<std::int32_t>(due - time) < 0) time = due;
    timed = true;
}


void ResetFrameWake() { g_frameWake = FrameWake(); }

void WakeFrameAt(std::uint32_t due) { g_frameWake.At(due); }

void WakeEveryFrame() { g_frameWake.everyFrame = true; }

const FrameWake& GetFrameWake() { return g_frameWake; }

}  // namespace quenlow
