#pragma once

#include <cstdint>
#include <memory>

#include "platform/audio.h"
#include "platform/movie.h"

// Full-window movies are played by FFmpeg, which pulls in well over a hundred
// shared libraries. They live in a module of their own ("quenlow_movie.so",
// beside the program) that is loaded at the first movie, so that starting a
// game does not pay for loading them.
namespace quenlow::platform {

// Raised whenever what crosses between the program and the module changes.
constexpr int kMovieModuleVersion = 1;

// What the module takes from the program: the one clock and the sound device
// (both are the program's own state, which the module must not copy).
struct MovieModuleServices {
    std::uint32_t (*getTime)();
    std::shared_ptr<IAudioDevice> (*openAudioDevice)();
};

// The module's file name.
inline constexpr const char* kMovieModuleName = "quenlow_movie.so";

}  // namespace quenlow::platform

// Exported by the module (the program looks them up by these names).
extern "C" {
using QuenlowMovieModuleVersion = int (*)();
using QuenlowCreateMoviePlayer = quenlow::platform::IMoviePlayer* (*)(const quenlow::platform::MovieModuleServices*);
}
