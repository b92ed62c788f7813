// The SDL audio device: the mix reaches SDL's disk driver, and buffer calls
// made while the device's callback renders are safe (this file is also built
// with ThreadSanitizer).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <thread>

#include "platform/audio.h"
#include "support/sox_stat.h"
#include "support/test_util.h"

using namespace quenlow;
using namespace quenlow::platform;
using namespace quenlow::test;

namespace {

// Creates a 16-bit stereo buffer of frames * 4 bytes (two channels of two bytes each) and fills it
// with a sine of amplitude 16000 on both channels. It returns null if creation or the lock fails.
// Example: 441 frames at 44100 Hz give 1764 bytes, 10 ms of sound, which is ten whole cycles of
// 1000 Hz.
std::shared_ptr<ISoundBuffer> ToneBuffer(IAudioDevice& device, std::uint32_t rate, double hz, std::uint32_t frames) {
    std::shared_ptr<ISoundBuffer> buffer;
    if (device.CreateSoundBuffer({2, rate, 16}, frames * 4, buffer) != AUDIO_OK) return nullptr;
    void* first = nullptr;
    std::uint32_t bytes = 0;
    // The lock starts at offset 0 and spans the whole buffer, so the first region alone is filled
    // and the second pair of outputs is left unrequested.
    if (buffer->Lock(0, frames * 4, &first, &bytes, nullptr, nullptr) != AUDIO_OK) return nullptr;
    auto* samples = static_cast<std::int16_t*>(first);
    // Sample i sits at time i / rate seconds, and left and right get the same value. An amplitude
    // of 16000 stays inside the int16 range.
    for (std::uint32_t i = 0; i < frames; ++i)
        samples[2 * i] = samples[2 * i + 1] =
            static_cast<std::int16_t>(std::lrint(16000 * std::sin(2 * std::numbers::pi * hz * i / rate)));
    buffer->Unlock(first, bytes, nullptr, 0);
    return buffer;
}

}  // namespace

TEST(SdlAudioTest, TheDiskDriverReceivesTheMix) {
    TempDir dir;
    const std::string path = dir / "out.f32";
    {
        ScopedEnvironment env;
        env.Set("SDL_AUDIODRIVER", "disk");
        env.Set("SDL_DISKAUDIOFILE", path);
        std::shared_ptr<IAudioDevice> device = OpenAudioDevice();
        ASSERT_TRUE(device);
        // While a holder keeps the device, a second open hands back the same shared device rather
        // than a new one.
        EXPECT_EQ(OpenAudioDevice(), device);  // one device while it is held
        auto buffer = ToneBuffer(*device, 44100, 1000, 441);
        ASSERT_TRUE(buffer);
        ASSERT_EQ(buffer->Play(true), AUDIO_OK);
        // The buffer plays for 400 ms before it is released, so the disk driver has time to write
        // output.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        // The buffer is dropped before the device; when the scope ends, the device loses its last
        // holder and closes, and the file can then be read.
        buffer.reset();
    }  // the last holder closes the device
    std::ifstream in(path, std::ios::binary);
    std::vector<float> samples;
    for (float f; in.read(reinterpret_cast<char*>(&f), sizeof f);) samples.push_back(f);
    // The tone without the silence before the buffer played.
    std::size_t begin = 0;
    while (begin < samples.size() && samples[begin] == 0.0f) ++begin;
    // Clearing the low bit moves the start to a left sample so stereo pairs stay aligned. Example:
    // 7 leading zeros give begin 6.
    begin &= ~std::size_t{1};
    // 9600 floats make 4800 stereo frames.
    ASSERT_GT(samples.size() - begin, 9600u) << "less than 100 ms of sound reached the file";
    std::vector<float> tone(samples.begin() + static_cast<std::ptrdiff_t>(begin), samples.end());
    while (!tone.empty() && tone.back() == 0.0f) tone.pop_back();
    // Trimming trailing silence can leave an odd count, so it is cut back to whole stereo frames.
    tone.resize(tone.size() & ~std::size_t{1});
    // "remix 1" keeps only channel 1 for the statistics. The expected peak 16000 / 32768 is about
    // 0.488 in float scale.
    auto stat = SoxStat(WriteStereoFloat(dir / "tone.f32", tone), "remix 1");
    EXPECT_NEAR(stat["Rough frequency"], 1000, 2);
    EXPECT_NEAR(stat["Maximum amplitude"], 16000 / 32768.0, 0.01);
}

// Uses the dummy driver, so the device's callback renders on its own thread while this thread
// calls buffer and stream methods. Under ThreadSanitizer, any unsynchronized access between the
// two fails the run.
TEST(SdlAudioTest, BufferCallsRaceNoCallback) {
    ScopedEnvironment env;
    env.Set("SDL_AUDIODRIVER", "dummy");
    std::shared_ptr<IAudioDevice> device = OpenAudioDevice();
    ASSERT_TRUE(device);
    auto stream = device->CreateStream({2, 44100, 16});
    ASSERT_TRUE(stream);
    stream->Play();
    std::vector<std::int16_t> pcm(882, 100);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    int rounds = 0;
    while (std::chrono::steady_clock::now() < until) {
        // A new buffer each round: 2205 frames at 22050 Hz are 100 ms, or 8820 bytes.
        auto buffer = ToneBuffer(*device, 22050, 440, 2205);
        ASSERT_TRUE(buffer);
        // The argument to Play alternates between true and false on successive rounds.
        buffer->Play(rounds % 2 == 0);
        for (int i = 0; i < 20; ++i) {
            std::uint32_t play = 0, status = 0;
            buffer->GetCurrentPosition(&play, nullptr);
            buffer->GetStatus(&status);
            // Volume steps from 0 down to -1900 and pan from -500 up to 450 across the 20
            // iterations.
            buffer->SetVolume(-(i * 100));
            buffer->SetPan(i * 50 - 500);
            void* first = nullptr;
            std::uint32_t bytes = 0;
            // 4410 bytes are the first half of the 8820-byte buffer.
            if (buffer->Lock(0, 4410, &first, &bytes, nullptr, nullptr) == AUDIO_OK) {
                std::memset(first, 0, bytes);
                buffer->Unlock(first, bytes, nullptr, 0);
            }
            // 882 int16 values are 441 stereo frames, passed as 1764 bytes.
            stream->Write(pcm.data(), static_cast<std::uint32_t>(pcm.size() * 2));
            stream->GetPlayedFrames();
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        buffer->Stop();
        ++rounds;
    }
    // Shows that the loop body ran at least once within the 300 ms window.
    EXPECT_GT(rounds, 0);
}
