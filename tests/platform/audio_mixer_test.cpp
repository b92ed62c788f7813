/*
 * Tests AudioMixer, which mixes its sound buffers and streams into interleaved stereo float frames
 * each time Render is called. Buffers are filled through Lock and Unlock, started with Play and
 * shaped by volume and pan. Streams queue the PCM written to them and count the frames they have
 * played. A voice stays in the mix until its last shared_ptr is released, which is why tests reset
 * one buffer before rendering the next case. Tone quality is measured with sox on output written
 * to a temporary directory.
 */
#include "platform/audio_mixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "support/sox_stat.h"
#include "support/test_util.h"

using namespace quenlow;
using namespace quenlow::platform;
using namespace quenlow::test;

namespace {

// Frames of a sine as 16-bit PCM (the same on both sides of a stereo frame).
std::vector<std::uint8_t> Sine16(std::uint32_t rate, int channels, double hz, double amplitude, std::uint32_t frames) {
    // Two bytes per sample for each channel of each frame.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(frames) * channels * 2);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const auto s =
            static_cast<std::int16_t>(std::lrint(amplitude * 32767.0 * std::sin(2 * std::numbers::pi * hz * i / rate)));
        // The sample is copied byte for byte, so it is in host byte order.
        for (int c = 0; c < channels; ++c) std::memcpy(&bytes[(static_cast<std::size_t>(i) * channels + c) * 2], &s, 2);
    }
    return bytes;
}

std::shared_ptr<ISoundBuffer> MakeBuffer(AudioMixer& mixer, const AudioFormat& format,
                                         const std::vector<std::uint8_t>& bytes) {
    std::shared_ptr<ISoundBuffer> buffer;
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function returning a value; a
    // failed creation returns null for the caller to check.
    EXPECT_EQ(mixer.CreateSoundBuffer(format, static_cast<std::uint32_t>(bytes.size()), buffer), AUDIO_OK);
    if (!buffer) return nullptr;
    void* first = nullptr;
    void* second = nullptr;
    std::uint32_t firstBytes = 0, secondBytes = 0;
    // Locking the whole buffer from 0 gives a single region, so only first is filled.
    EXPECT_EQ(buffer->Lock(0, buffer->GetSize(), &first, &firstBytes, &second, &secondBytes), AUDIO_OK);
    std::memcpy(first, bytes.data(), firstBytes);
    EXPECT_EQ(buffer->Unlock(first, firstBytes, second, secondBytes), AUDIO_OK);
    return buffer;
}

std::vector<float> Render(AudioMixer& mixer, std::uint32_t frames) {
    // Two floats per frame, left then right.
    std::vector<float> out(frames * 2);
    mixer.Render(out.data(), frames);
    return out;
}

double Rms(const std::vector<float>& samples, int side, std::size_t from = 0) {
    double sum = 0;
    std::size_t n = 0;
    // Samples are interleaved, so 2·frame + side reads one side; from skips whole frames, and an
    // empty range gives 0.
    for (std::size_t i = from * 2 + side; i < samples.size(); i += 2, ++n) sum += double(samples[i]) * samples[i];
    return n ? std::sqrt(sum / n) : 0.0;
}

class AudioMixerTest : public ::testing::Test {
protected:
    // A new mixer for each test, so voices never carry over.
    std::shared_ptr<AudioMixer> mixer_ = AudioMixer::Create();
    TempDir dir_;
};

}  // namespace

TEST_F(AudioMixerTest, ResamplesATone) {
    // A looping second of 1 kHz at 44.1 kHz, rendered at 48 kHz.
    auto buffer = MakeBuffer(*mixer_, {2, 44100, 16}, Sine16(44100, 2, 1000, 0.5, 44100));
    ASSERT_TRUE(buffer);
    ASSERT_EQ(buffer->Play(true), AUDIO_OK);
    // 96000 frames are two seconds of output at 48 kHz.
    const std::vector<float> out = Render(*mixer_, 96000);
    const std::string input = WriteStereoFloat(dir_ / "tone.f32", out);
    // "remix 1" measures the left side alone.
    auto stat = SoxStat(input, "remix 1");
    ASSERT_FALSE(stat.empty()) << "sox stat failed";
    EXPECT_NEAR(stat["Rough frequency"], 1000, 2);
    const double tone = stat["RMS amplitude"];
    // A sine's RMS is its amplitude over √2: 0.5/√2 ≈ 0.3536.
    EXPECT_NEAR(tone, 0.5 / std::sqrt(2.0), 0.002);
    // What is left without the tone: the images of linear interpolation.
    auto rest = SoxStat(input, "remix 1 sinc -a 120 -t 200 1300-700 trim 0.2 1.6");
    ASSERT_FALSE(rest.empty());
    // What remains must lie more than 55 dB below the tone.
    EXPECT_LT(DecibelsOf(rest["RMS amplitude"], tone), -55.0);
}

TEST_F(AudioMixerTest, VolumeAndPanFollowTheDecibelLaws) {
    const auto tone = Sine16(48000, 2, 500, 0.5, 4800);
    auto reference = MakeBuffer(*mixer_, {2, 48000, 16}, tone);
    reference->Play(true);
    // The unattenuated render; each case's RMS ratio against it is that side's gain.
    const auto full = Render(*mixer_, 48000);
    // Releasing the reference removes its voice so it does not add to the cases.
    reference.reset();
    struct Case {
        std::int32_t volume, pan;
        double left, right;  // gains
    } cases[] = {
        {-602, 0, std::pow(10, -602 / 2000.0), std::pow(10, -602 / 2000.0)},
        {0, 602, std::pow(10, -602 / 2000.0), 1.0},
        {0, -2000, 1.0, 0.1},
        {-1000, 500, std::pow(10, -1500 / 2000.0), std::pow(10, -1000 / 2000.0)},
        {-10000, 0, 0.0, 0.0},
        {0, 10000, 0.0, 1.0},
    };
    // Volume and pan are in hundredths of a decibel, with gain 10^(v/2000), so -602 gives about
    // 0.5. Positive pan lowers the left side and negative the right, on top of volume: {-1000,
    // 500} gives left 10^(-1500/2000) and right 10^(-1000/2000). -10000 means silence, not 10^-5.
    for (const Case& c : cases) {
        // Each case's buffer is released at the end of its iteration, so one voice plays at a
        // time.
        auto buffer = MakeBuffer(*mixer_, {2, 48000, 16}, tone);
        ASSERT_EQ(buffer->SetVolume(c.volume), AUDIO_OK);
        ASSERT_EQ(buffer->SetPan(c.pan), AUDIO_OK);
        buffer->Play(true);
        const auto out = Render(*mixer_, 48000);
        EXPECT_NEAR(Rms(out, 0) / Rms(full, 0), c.left, 1e-4) << c.volume << " " << c.pan;
        EXPECT_NEAR(Rms(out, 1) / Rms(full, 1), c.right, 1e-4) << c.volume << " " << c.pan;
    }
    // Out of range values are refused.
    auto buffer = MakeBuffer(*mixer_, {2, 48000, 16}, tone);
    // Volume above 0 or below -10000, and pan past 10000, are refused.
    EXPECT_EQ(buffer->SetVolume(1), AUDIOERR_INVALIDPARAM);
    EXPECT_EQ(buffer->SetVolume(-10001), AUDIOERR_INVALIDPARAM);
    EXPECT_EQ(buffer->SetPan(10001), AUDIOERR_INVALIDPARAM);
}

TEST_F(AudioMixerTest, FormatsReachBothSidesAndTheSumIsClamped) {
    // Mono 16-bit and 8-bit: one constant frame value, the same on both sides.
    std::vector<std::uint8_t> mono16(200);
    for (std::size_t i = 0; i < mono16.size(); i += 2) {
        // 16384 / 32768 = 0.5.
        std::int16_t s = 16384;
        std::memcpy(&mono16[i], &s, 2);
    }
    auto a = MakeBuffer(*mixer_, {1, 48000, 16}, mono16);
    a->Play(true);
    auto out = Render(*mixer_, 50);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_FLOAT_EQ(out[1], 0.5f);
    a.reset();
    // Unsigned 8-bit: (192 − 128) / 128 = 0.5, checked on the first left and the last right
    // sample.
    auto b = MakeBuffer(*mixer_, {1, 8000, 8}, std::vector<std::uint8_t>(80, 192));
    b->Play(true);
    out = Render(*mixer_, 50);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_FLOAT_EQ(out[99], 0.5f);
    // Stereo 8-bit keeps its sides apart: left 0, right full negative.
    auto c = MakeBuffer(*mixer_, {2, 48000, 8}, {128, 0, 128, 0, 128, 0, 128, 0});
    b.reset();
    c->Play(true);
    out = Render(*mixer_, 4);
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[1], -1.0f);
    // Three voices at 0.5 sum past 1 and are clamped.
    auto d = MakeBuffer(*mixer_, {1, 48000, 16}, mono16);
    auto e = MakeBuffer(*mixer_, {1, 48000, 16}, mono16);
    auto f = MakeBuffer(*mixer_, {1, 48000, 16}, mono16);
    c.reset();
    d->Play(true);
    e->Play(true);
    f->Play(true);
    out = Render(*mixer_, 10);
    // 3 × 0.5 = 1.5, clamped to 1.0.
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[19], 1.0f);
}

TEST_F(AudioMixerTest, LoopsWrapWithoutAClick) {
    // 10 periods of 1 kHz at 44.1 kHz: the loop point lies on the curve.
    auto buffer = MakeBuffer(*mixer_, {1, 44100, 16}, Sine16(44100, 1, 1000, 0.9, 441));
    buffer->Play(true);
    const auto out = Render(*mixer_, 4800);  // about 11 loops
    // No step is larger than the sine's own steepest one (2 pi f A / rate).
    const double steepest = 2 * std::numbers::pi * 1000 * 0.9 / 48000;
    double largest = 0;
    // Compares consecutive left samples; a click at the wrap would exceed the bound.
    for (std::size_t i = 2; i < out.size(); i += 2) largest = std::max(largest, double(std::fabs(out[i] - out[i - 2])));
    EXPECT_LT(largest, steepest * 1.01);
    // The lower bound shows the tone is actually playing.
    EXPECT_GT(largest, steepest * 0.9);
}

TEST_F(AudioMixerTest, APlayedOnceBufferStopsAtItsEnd) {
    // 2400 frames at 24 kHz, 4 bytes each: 9600 bytes.
    auto buffer = MakeBuffer(*mixer_, {2, 24000, 16}, Sine16(24000, 2, 100, 0.5, 2400));  // 100 ms
    std::uint32_t status = 99;
    ASSERT_EQ(buffer->GetStatus(&status), AUDIO_OK);
    // A buffer that was never played reports 0.
    EXPECT_EQ(status, 0u);
    buffer->Play(false);
    Render(*mixer_, 2400);  // 50 ms: half way
    buffer->GetStatus(&status);
    EXPECT_EQ(status, AUDIO_STATUS_PLAYING);
    std::uint32_t play = 0, write = 0;
    buffer->GetCurrentPosition(&play, &write);
    // 2400 output frames at 48 kHz are 1200 source frames at 24 kHz, and 1200 × 4 bytes = 4800.
    EXPECT_EQ(play, 1200u * 4);
    // 100 ms more runs past the end, which stops the buffer and leaves silence.
    const auto out = Render(*mixer_, 4800);
    buffer->GetStatus(&status);
    EXPECT_EQ(status, 0u);
    EXPECT_FLOAT_EQ(out.back(), 0.0f);
    // Looping sets the looping bit; Stop clears both.
    buffer->Play(true);
    buffer->GetStatus(&status);
    EXPECT_EQ(status, AUDIO_STATUS_PLAYING | AUDIO_STATUS_LOOPING);
    buffer->Stop();
    buffer->GetStatus(&status);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(buffer->SetCurrentPosition(400), AUDIO_OK);
    buffer->GetCurrentPosition(&play, &write);
    EXPECT_EQ(play, 400u);
    // 9600, the whole size, is refused as a position, while 400 was accepted.
    EXPECT_EQ(buffer->SetCurrentPosition(9600), AUDIOERR_INVALIDPARAM);
}

TEST_F(AudioMixerTest, LocksWrapAndLostBuffersMustBeRestored) {
    std::shared_ptr<ISoundBuffer> buffer;
    // Each call breaks one rule: 6 bytes is not whole 4-byte frames, and 3 channels, 24 bits, rate
    // 99, size 0 and 0x10000000 bytes are refused in turn.
    EXPECT_EQ(mixer_->CreateSoundBuffer({2, 44100, 16}, 6, buffer), AUDIOERR_INVALIDPARAM);  // not whole blocks
    EXPECT_EQ(mixer_->CreateSoundBuffer({3, 44100, 16}, 12, buffer), AUDIOERR_INVALIDPARAM);
    EXPECT_EQ(mixer_->CreateSoundBuffer({2, 44100, 24}, 12, buffer), AUDIOERR_INVALIDPARAM);
    EXPECT_EQ(mixer_->CreateSoundBuffer({2, 99, 16}, 12, buffer), AUDIOERR_INVALIDPARAM);
    EXPECT_EQ(mixer_->CreateSoundBuffer({2, 44100, 16}, 0, buffer), AUDIOERR_INVALIDPARAM);
    EXPECT_EQ(mixer_->CreateSoundBuffer({2, 44100, 16}, 0x10000000, buffer), AUDIOERR_INVALIDPARAM);
    // Mono 8-bit: 8 bytes are 8 frames.
    ASSERT_EQ(mixer_->CreateSoundBuffer({1, 48000, 8}, 8, buffer), AUDIO_OK);
    void* first = nullptr;
    void* second = nullptr;
    std::uint32_t firstBytes = 0, secondBytes = 0;
    ASSERT_EQ(buffer->Lock(0, 8, &first, &firstBytes, &second, &secondBytes), AUDIO_OK);
    EXPECT_EQ(firstBytes, 8u);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(std::memcmp(first, "\x80\x80\x80\x80\x80\x80\x80\x80", 8), 0);  // made silent
    std::memcpy(first, "ABCDEFGH", 8);
    ASSERT_EQ(buffer->Unlock(first, firstBytes, second, secondBytes), AUDIO_OK);
    // A range past the end wraps to the start.
    ASSERT_EQ(buffer->Lock(6, 4, &first, &firstBytes, &second, &secondBytes), AUDIO_OK);
    // From 6, four bytes wrap: 2 come from the end and 2 from the start.
    EXPECT_EQ(firstBytes, 2u);
    EXPECT_EQ(secondBytes, 2u);
    EXPECT_EQ(std::string(static_cast<char*>(first), 2), "GH");
    EXPECT_EQ(std::string(static_cast<char*>(second), 2), "AB");
    std::memcpy(first, "gh", 2);
    std::memcpy(second, "ab", 2);
    // A second lock before Unlock is refused.
    EXPECT_EQ(buffer->Lock(0, 1, &first, &firstBytes, &second, &secondBytes), AUDIOERR_INVALIDPARAM);  // still locked
    ASSERT_EQ(buffer->Unlock(first, 2, second, 2), AUDIO_OK);
    // Null second pointers are accepted when the range does not wrap.
    ASSERT_EQ(buffer->Lock(0, 8, &first, &firstBytes, nullptr, nullptr), AUDIO_OK);
    // The two wrapped writes landed at both ends of the buffer.
    EXPECT_EQ(std::string(static_cast<char*>(first), 8), "abCDEFgh");
    buffer->Unlock(first, firstBytes, nullptr, 0);
    // A start equal to the size is refused.
    EXPECT_EQ(buffer->Lock(8, 1, &first, &firstBytes, &second, &secondBytes), AUDIOERR_INVALIDPARAM);

    // Lost: stopped, locks and plays fail until Restore, which leaves silence.
    buffer->Play(true);
    mixer_->LoseBuffers();
    std::uint32_t status = 0;
    buffer->GetStatus(&status);
    EXPECT_EQ(status, AUDIO_STATUS_BUFFERLOST);
    EXPECT_EQ(buffer->Lock(0, 8, &first, &firstBytes, &second, &secondBytes), AUDIOERR_BUFFERLOST);
    EXPECT_EQ(buffer->Play(false), AUDIOERR_BUFFERLOST);
    EXPECT_EQ(buffer->Restore(), AUDIO_OK);
    buffer->GetStatus(&status);
    EXPECT_EQ(status, 0u);
    ASSERT_EQ(buffer->Lock(0, 8, &first, &firstBytes, &second, &secondBytes), AUDIO_OK);
    EXPECT_EQ(std::memcmp(first, "\x80\x80\x80\x80\x80\x80\x80\x80", 8), 0);
    buffer->Unlock(first, firstBytes, second, secondBytes);
    // One voice, this buffer's, until it is released.
    EXPECT_EQ(mixer_->GetVoiceCount(), 1u);
    buffer.reset();
    EXPECT_EQ(mixer_->GetVoiceCount(), 0u);
}

TEST_F(AudioMixerTest, StreamsPlayWhatIsQueuedAndKeepAClock) {
    auto stream = mixer_->CreateStream({2, 48000, 16});
    ASSERT_TRUE(stream);
    EXPECT_FALSE(mixer_->CreateStream({2, 48000, 12}));
    const auto pcm = Sine16(48000, 2, 1000, 0.5, 4800);
    // 4803 bytes are 1200 frames of 4 bytes plus 3; the partial frame is not taken.
    EXPECT_EQ(stream->Write(pcm.data(), 4803), 4800u);  // whole frames only
    EXPECT_EQ(stream->GetQueuedBytes(), 4800u);
    Render(*mixer_, 100);
    EXPECT_EQ(stream->GetPlayedFrames(), 0u);  // paused
    stream->Play();
    auto out = Render(*mixer_, 1000);
    EXPECT_EQ(stream->GetPlayedFrames(), 1000u);
    // 1000 frames × 4 bytes take 4000 of the 4800 bytes, leaving 800.
    EXPECT_EQ(stream->GetQueuedBytes(), 800u);
    // Exact copies at the device's own rate.
    for (int i = 0; i < 1000; ++i) {
        std::int16_t s;
        std::memcpy(&s, &pcm[i * 4], 2);
        // At the device rate samples pass unchanged as s / 32768.
        ASSERT_FLOAT_EQ(out[2 * i], s / 32768.0f) << i;
    }
    out = Render(*mixer_, 400);  // runs dry after 200 frames
    EXPECT_EQ(stream->GetPlayedFrames(), 1200u);
    // The 800 bytes left were 200 frames; the rest of the 400 is silence, and out[799] is the
    // right side of the last frame.
    EXPECT_FLOAT_EQ(out[799], 0.0f);
    stream->Write(pcm.data(), 4000);
    // At -10000 the stream is silent, but its clock still advances.
    stream->SetVolume(-10000);
    Render(*mixer_, 10);
    EXPECT_EQ(stream->GetPlayedFrames(), 1210u);
    // Clear empties the queue and restarts the count.
    stream->Clear();
    EXPECT_EQ(stream->GetPlayedFrames(), 0u);
    EXPECT_EQ(stream->GetQueuedBytes(), 0u);

    // Another rate is resampled: 24 kHz plays half a source frame per output frame.
    auto slow = mixer_->CreateStream({1, 24000, 16});
    const auto mono = Sine16(24000, 1, 1000, 0.5, 2400);
    slow->Write(mono.data(), static_cast<std::uint32_t>(mono.size()));
    slow->Play();
    Render(*mixer_, 960);
    // 960 output frames at 48 kHz are 480 source frames at 24 kHz.
    EXPECT_EQ(slow->GetPlayedFrames(), 480u);
}
