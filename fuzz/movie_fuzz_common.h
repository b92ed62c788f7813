#pragma once

// One body for the movie targets: open the input on a surface, then let the
// clock run through a number of frames.
#include <cstdint>

#include "fuzz/image_fuzz_common.h"
#include "media/video_layer.h"
#include "platform/fake/fake_clock.h"

namespace quenlow::fuzz {

inline void PlayMovie(IVideoLayer& movie, const std::uint8_t* data, std::size_t size, const char* name) {
    platform::fake::FakeClock clock(5000);
    auto surface = std::make_shared<CSurface>();
    if (movie.Open(surface, MemoryFile(data, size, name), size % 2 == 1)) return;
    CheckSurface(*surface);
    // Frames a little apart, then jumps that skip frames.
    for (int frame = 0; frame < 16 && movie.IsPlaying(); ++frame) {
        clock.Advance(frame < 12 ? 17 : 400);
        movie.Update();
    }
}

}  // namespace quenlow::fuzz
