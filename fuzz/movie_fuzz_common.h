#pragma once

// One body for the movie targets: open the input on a surface, then let the
// clock run through a number of frames.
#include <cstdint>

#include "fuzz/image_fuzz_common.h"
#include "media/video_layer.h"
#include "platform/clock.h"

namespace quenlow::fuzz {

inline void PlayMovie(IVideoLayer& movie, const std::uint8_t* data, std::size_t size, const char* name) {
    // The engine clock moves only here and when something sleeps.
    std::uint32_t now = 5000;
    platform::SetClockSource([&now] { return now; });
    platform::SetSleepHook([&now](std::uint32_t ms) { now += ms; });
    auto surface = std::make_shared<CSurface>();
    if (!movie.Open(surface, MemoryFile(data, size, name), size % 2 == 1)) {
        CheckSurface(*surface);
        // Frames a little apart, then jumps that skip frames.
        for (int frame = 0; frame < 16 && movie.IsPlaying(); ++frame) {
            now += frame < 12 ? 17 : 400;
            movie.Update();
        }
    }
    platform::SetClockSource(nullptr);
    platform::SetSleepHook(nullptr);
}

}  // namespace quenlow::fuzz
