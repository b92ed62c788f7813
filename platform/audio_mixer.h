#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/audio.h"

// The mixer behind every audio device: sound buffers and streams as voices,
// resampled linearly to 48 kHz, scaled by volume and pan, summed into stereo
// float and clamped to [-1, 1]. It needs no device: whoever owns it calls
// Render for the next frames (the device's callback, or a test).
namespace quenlow::platform {

class AudioMixer : public IAudioDevice, public std::enable_shared_from_this<AudioMixer> {
public:
    // One voice of the mix; called with the mixer's lock held.
    class Voice {
    public:
        virtual ~Voice() = default;
        // Adds the voice's next frames to out (interleaved left, right).
        virtual void Mix(float* out, std::uint32_t frames) = 0;
        virtual void Lose() {}
    };

    static std::shared_ptr<AudioMixer> Create();
    ~AudioMixer() override;

    std::int32_t CreateSoundBuffer(const AudioFormat& format, std::uint32_t bytes,
                                   std::shared_ptr<ISoundBuffer>& buffer) override;
    std::shared_ptr<IAudioStream> CreateStream(const AudioFormat& format) override;

    // Writes the next frames of the mix to out (2 floats per frame).
    void Render(float* out, std::uint32_t frames);

    // Every buffer loses its memory: it stops, and locks and plays fail with
    // AUDIOERR_BUFFERLOST until it is restored.
    void LoseBuffers();
    // Voices alive (buffers and streams).
    std::size_t GetVoiceCount();

    // The lock that every buffer and stream call takes, and Render too.
    std::mutex& GetLock() { return lock_; }

    // Voices enter and leave the mix (they do it themselves).
    void Attach(Voice* voice);
    void Detach(Voice* voice);

private:
    AudioMixer() = default;

    std::mutex lock_;
    std::vector<Voice*> voices_;
};

// Linear gains of a voice's left and right side for a volume and a pan, both
// in hundredths of a decibel: a positive pan lowers the left by pan / 100 dB,
// a negative one the right.
void AudioPanGains(std::int32_t volume, std::int32_t pan, float& left, float& right);

}  // namespace quenlow::platform
