/*
 * Builds media test inputs and compares outputs: sox and oggenc make sound files through the
 * shell, ReadAll drains an ISound, and U16, U32 and Chunk assemble little-endian RIFF bytes. A
 * failing command records a fatal failure that returns from the helper only, not from the calling
 * test.
 */
#include "media_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/test_util.h"

namespace quenlow::test {

void MakeTone(const std::string& name, int rate, int channels, int bits, double seconds, const std::string& synth,
              double volume) {
    const std::string encoding = bits == 8 ? "-e unsigned-integer" : "-e signed-integer";
    const std::string command = "sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b " +
                                std::to_string(bits) + " " + encoding + " " + ShellQuote(name) + " synth " +
                                std::to_string(seconds) + " " + synth + " vol " + std::to_string(volume);
    ASSERT_EQ(RunCommand(command), 0) << command;
}

void MakeOgg(const std::string& wav, const std::string& ogg) {
    const std::string command = "oggenc -Q -o " + ShellQuote(ogg) + " " + ShellQuote(wav);
    ASSERT_EQ(RunCommand(command), 0) << command;
}

std::string ReadAll(ISound& sound, std::uint32_t chunk) {
    std::string all;
    std::vector<char> buffer(chunk);
    for (;;) {
        const std::int32_t got = sound.Read(buffer.data(), chunk);
        // End of data (0) and a failed read (negative) both end the loop, so a failure just gives
        // a shorter string.
        if (got <= 0) break;
        all.append(buffer.data(), static_cast<std::size_t>(got));
    }
    return all;
}

int MaxSampleDifference(const std::string& a, const std::string& b) {
    int largest = 0;
    // Only whole samples present in both strings count; an odd last byte is skipped and an empty
    // input gives 0.
    for (std::size_t i = 0; i + 1 < a.size() && i + 1 < b.size(); i += 2) {
        std::int16_t x, y;
        std::memcpy(&x, a.data() + i, 2);
        std::memcpy(&y, b.data() + i, 2);
        // The difference is taken in int, so 32767 - (-32768) = 65535 fits.
        largest = std::max(largest, std::abs(x - y));
    }
    return largest;
}

// Low byte first: U16(0x1234) gives 0x34 then 0x12, and bits above 16 are dropped.
std::string U16(std::uint32_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)}; }
std::string U32(std::uint32_t v) { return U16(v & 0xFFFF) + U16(v >> 16); }
std::string Chunk(const std::string& id, const std::string& body) {
    return id + U32(static_cast<std::uint32_t>(body.size())) + body;
}

}  // namespace quenlow::test
