#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/file.h"
#include "media/sound.h"
#include "media/sound_manager.h"

// Sound files for the media tests, made by sox and oggenc in the current
// directory, and the bytes of hand-made WAVE files.
namespace quenlow::test {

// sox -n ... synth seconds <synth>: 16-bit signed or 8-bit unsigned PCM.
void MakeTone(const std::string& name, int rate, int channels, int bits, double seconds, const std::string& synth,
              double volume = 0.5);
void MakeOgg(const std::string& wav, const std::string& ogg);

// Every byte a source gives, read in pieces of chunk bytes.
std::string ReadAll(ISound& sound, std::uint32_t chunk);
// The largest difference between two runs of 16-bit samples of one length.
int MaxSampleDifference(const std::string& a, const std::string& b);

std::string U16(std::uint32_t v);
std::string U32(std::uint32_t v);
// A RIFF chunk: id, size, body (no pad byte).
std::string Chunk(const std::string& id, const std::string& body);

}  // namespace quenlow::test
