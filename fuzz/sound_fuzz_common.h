#pragma once

// One body for the sound sources' targets: open the input, read it all (in
// reads of varying size, a bounded amount), rewind and read again.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "media/sound.h"

namespace quenlow::fuzz {

// No source may produce more than this many bytes of PCM per run.
constexpr std::int64_t kMaxPcmBytes = 64ll << 20;

inline void DrainSound(ISound& sound, std::uint32_t firstRead) {
    std::vector<std::uint8_t> buffer(65536);
    std::int64_t total = 0;
    std::uint32_t step = firstRead % 65536 + 1;
    for (int reads = 0; reads < 100000 && total < kMaxPcmBytes; ++reads) {
        const std::int32_t got = sound.Read(buffer.data(), step);
        if (got <= 0) break;
        if (static_cast<std::uint32_t>(got) > step) std::abort();
        total += got;
        step = step * 5 % 65536 + 1;
    }
}

inline void RunSound(ISoundLoader& loader, const std::uint8_t* data, std::size_t size, const char* name,
                     bool preload) {
    std::shared_ptr<ISound> sound;
    if (loader.Load(sound, MemoryFile(data, size, name)) || !sound) return;
    sound->GetSampleRate();
    sound->GetBitsPerSample();
    sound->GetChannels();
    sound->GetDataSize();
    if (preload) sound->Preload();
    DrainSound(*sound, static_cast<std::uint32_t>(size));
    sound->Rewind();
    DrainSound(*sound, 4095);
}

}  // namespace quenlow::fuzz
