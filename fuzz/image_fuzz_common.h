#pragma once

// One body for the image loaders' targets: the whole input is the file.
#include <cstdint>
#include <cstdlib>

#include "fuzz/support/fuzz_support.h"
#include "graphics/surface.h"

namespace quenlow::fuzz {

// A surface a loader made must be no larger than the side limit.
inline void CheckSurface(const ISurface& surface) {
    if (surface.GetWidth() < 0 || surface.GetHeight() < 0 || surface.GetWidth() > CSurface::kMaxSide ||
        surface.GetHeight() > CSurface::kMaxSide)
        std::abort();
}

}  // namespace quenlow::fuzz
