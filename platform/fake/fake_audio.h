#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio.h"
#include "platform/audio_mixer.h"

// An audio device for tests: the real mixer, rendered only when the test asks
// (48 frames per millisecond of sound), with what it rendered kept for
// measuring, and faults on request: a device that will not open, buffers
// that cannot be made, locks or restores that fail, buffers that are lost.
namespace quenlow::platform::fake {

class FakeAudioDevice : public IAudioDevice {
public:
    FakeAudioDevice();
    ~FakeAudioDevice() override;

    std::int32_t CreateSoundBuffer(const AudioFormat& format, std::uint32_t bytes,
                                   std::shared_ptr<ISoundBuffer>& buffer) override;
    std::shared_ptr<IAudioStream> CreateStream(const AudioFormat& format) override;

    // Renders the next frames and keeps them (see GetRendered); returns them.
    std::vector<float> Render(std::uint32_t frames);
    // Renders the frames of that many milliseconds.
    std::vector<float> RenderMs(std::uint32_t ms) { return Render(ms * (kAudioOutputRate / 1000)); }
    // Renders up to the time now of the engine clock: the frames of the
    // milliseconds since the previous call (the first call renders nothing).
    void RenderUntil(std::uint32_t now);
    // Everything rendered so far, interleaved left and right.
    const std::vector<float>& GetRendered() const { return rendered_; }
    void ClearRendered() { rendered_.clear(); }
    // Writes what was rendered as a 16-bit stereo 48 kHz WAVE file. True on
    // failure.
    bool WriteWav(const std::string& path) const;

    // --- faults ---
    void SetFailOpen(bool fail) { failOpen_ = fail; }
    bool GetFailOpen() const { return failOpen_; }
    void SetFailCreate(bool fail) { failCreate_ = fail; }
    // The next count locks fail with AUDIOERR_GENERIC.
    void FailLocks(int count) { failLocks_ = count; }
    void SetFailRestore(bool fail) { failRestore_ = fail; }
    // Every buffer loses its memory (see AudioMixer::LoseBuffers).
    void LoseBuffers() { mixer_->LoseBuffers(); }

    // --- what was done ---
    int GetBuffersCreated() const { return buffersCreated_; }
    int GetLocks() const { return locks_; }
    int GetRestores() const { return restores_; }
    std::size_t GetVoiceCount() { return mixer_->GetVoiceCount(); }
    AudioMixer& GetMixer() { return *mixer_; }

private:
    friend class FakeSoundBuffer;
    std::shared_ptr<AudioMixer> mixer_;
    std::vector<float> rendered_;
    bool clockStarted_ = false;
    std::uint32_t lastTime_ = 0;
    bool failOpen_ = false;
    bool failCreate_ = false;
    int failLocks_ = 0;
    bool failRestore_ = false;
    int buffersCreated_ = 0;
    int locks_ = 0;
    int restores_ = 0;
};

// Makes OpenAudioDevice return the device (null while it fails opens) for
// the lifetime of the object; the previous factory comes back afterwards.
class ScopedFakeAudio {
public:
    explicit ScopedFakeAudio(std::shared_ptr<FakeAudioDevice> device = std::make_shared<FakeAudioDevice>());
    ~ScopedFakeAudio();
    ScopedFakeAudio(const ScopedFakeAudio&) = delete;
    ScopedFakeAudio& operator=(const ScopedFakeAudio&) = delete;

    FakeAudioDevice& Device() { return *device_; }
    const std::shared_ptr<FakeAudioDevice>& Shared() const { return device_; }
    int GetOpens() const { return *opens_; }

private:
    std::shared_ptr<FakeAudioDevice> device_;
    std::shared_ptr<int> opens_;
    AudioDeviceFactory previous_;
};

}  // namespace quenlow::platform::fake
