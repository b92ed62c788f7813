// The audio mixer and the Vorbis source: 32 stereo 44.1 kHz voices mixed to
// 48 kHz (real time is 48000 frames per second), and decoding.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <string>

#include "foundation/file.h"
#include "media/sound.h"
#include "platform/audio_mixer.h"
#include "support/test_util.h"

using namespace quenlow;
using namespace quenlow::platform;

static void BM_Mix32Voices(benchmark::State& state) {
    auto mixer = AudioMixer::Create();
    std::vector<std::shared_ptr<ISoundBuffer>> voices;
    for (int v = 0; v < 32; ++v) {
        std::shared_ptr<ISoundBuffer> buffer;
        // One second of sound: 44,100 frames of two 16-bit channels at 4 bytes each.
        mixer->CreateSoundBuffer({2, 44100, 16}, 44100 * 4, buffer);
        void* block = nullptr;
        std::uint32_t bytes = 0;
        buffer->Lock(0, 44100 * 4, &block, &bytes, nullptr, nullptr);
        auto* s = static_cast<std::int16_t*>(block);
        // 88,200 interleaved samples fill the buffer, and the sine's rate grows with v, so no two
        // voices match.
        for (int i = 0; i < 44100 * 2; ++i) s[i] = static_cast<std::int16_t>(8000 * std::sin(i * 0.01 * (v + 1)));
        buffer->Unlock(block, bytes, nullptr, 0);
        buffer->SetVolume(-600);
        // Pans run from -1600 for voice 0 to 1500 for voice 31 in steps of 100.
        buffer->SetPan(v * 100 - 1600);
        buffer->Play(true);
        voices.push_back(buffer);
    }
    // 1024 frames of two float channels per render.
    std::vector<float> out(1024 * 2);
    for (auto _ : state) mixer->Render(out.data(), 1024);
    // Percent of real time: time per 1024 frames against 1024 / 48000 s.
    state.counters["frames/s"] = benchmark::Counter(1024.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Mix32Voices);

static void BM_VorbisDecode(benchmark::State& state) {
    quenlow::test::TempDir dir;
    const std::string wav = dir / "b.wav", ogg = dir / "b.ogg";
    // sox makes 20 s of stereo 16-bit pink noise at 44.1 kHz and oggenc encodes it, once and
    // outside timing.
    quenlow::test::RunCommand("sox -n -r 44100 -c 2 -b 16 " + wav + " synth 20 pinknoise vol 0.5 && oggenc -Q -o " +
                              ogg + " " + wav);
    std::vector<char> buffer(1 << 16);
    std::int64_t bytes = 0;
    for (auto _ : state) {
        // The file and decoder are opened anew each iteration, so each pass decodes from the start
        // and the opening is timed.
        auto file = std::make_shared<CFile>();
        file->Open(ogg.c_str());
        CVorbis vorbis;
        vorbis.Open(file);
        for (std::int32_t got; (got = vorbis.Read(buffer.data(), static_cast<std::uint32_t>(buffer.size()))) > 0;)
            bytes += got;
    }
    // PCM bytes over 176,400, the bytes in one second of 16-bit stereo at 44.1 kHz, give seconds
    // of sound; as a rate, that is seconds decoded per second.
    state.counters["seconds of sound/s"] =
        benchmark::Counter(static_cast<double>(bytes) / (44100.0 * 4), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VorbisDecode)->Unit(benchmark::kMillisecond);
