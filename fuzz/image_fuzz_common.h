#pragma once

// One body for the image loaders' targets: the whole input is the file.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "fuzz/support/fuzz_support.h"
#include "graphics/surface.h"

namespace quenlow::fuzz {

// A surface a loader made must be no larger than the side limit.
inline void CheckSurface(const ISurface& surface) {
    if (surface.GetWidth() < 0 || surface.GetHeight() < 0 || surface.GetWidth() > CSurface::kMaxSide ||
        surface.GetHeight() > CSurface::kMaxSide)
        std::abort();
}

// Loads the input, as a file of that name, through the loader into a new
// surface and checks what it made.
template <class Loader>
void LoadChecked(Loader& loader, const std::uint8_t* data, std::size_t size, const char* name) {
    auto surface = std::make_shared<CSurface>();
    loader.Load(surface, MemoryFile(data, size, name));
    CheckSurface(*surface);
}

}  // namespace quenlow::fuzz
