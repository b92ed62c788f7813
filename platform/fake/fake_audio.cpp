/*
 * Wraps the real AudioMixer in a test device. Its buffers are mixer buffers behind
 * FakeSoundBuffer, which counts locks and restores and makes them fail through the device's
 * fields; its streams come straight from the mixer. Render and RenderUntil drive the mixer and
 * append every frame to rendered_, which WriteWav can save to a file. ScopedFakeAudio installs a
 * factory that hands out the device and puts the previous factory back when it is destroyed.
 */
#include "platform/fake/fake_audio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/filesystem.h"

namespace quenlow::platform::fake {

// A mixer buffer with the device's faults in front of it.
class FakeSoundBuffer : public ISoundBuffer {
public:
    FakeSoundBuffer(FakeAudioDevice& device, std::shared_ptr<ISoundBuffer> inner)
        : device_(device), inner_(std::move(inner)) {}

    const AudioFormat& GetFormat() const override { return inner_->GetFormat(); }
    std::uint32_t GetSize() const override { return inner_->GetSize(); }
    // Every lock is counted, including failing ones; while failLocks_ is positive, a lock fails
    // and uses up one of the count.
    std::int32_t Lock(std::uint32_t offset, std::uint32_t bytes, void** first, std::uint32_t* firstBytes,
                      void** second, std::uint32_t* secondBytes) override {
        ++device_.locks_;
        if (device_.failLocks_ > 0) {
            --device_.failLocks_;
            return AUDIOERR_GENERIC;
        }
        return inner_->Lock(offset, bytes, first, firstBytes, second, secondBytes);
    }
    std::int32_t Unlock(void* first, std::uint32_t firstBytes, void* second, std::uint32_t secondBytes) override {
        return inner_->Unlock(first, firstBytes, second, secondBytes);
    }
    std::int32_t Play(bool looping) override { return inner_->Play(looping); }
    std::int32_t Stop() override { return inner_->Stop(); }
    std::int32_t SetCurrentPosition(std::uint32_t offset) override { return inner_->SetCurrentPosition(offset); }
    std::int32_t GetCurrentPosition(std::uint32_t* play, std::uint32_t* write) override {
        return inner_->GetCurrentPosition(play, write);
    }
    std::int32_t GetStatus(std::uint32_t* status) override { return inner_->GetStatus(status); }
    // Restores are counted even when failRestore_ makes them fail, and a failed restore leaves the
    // buffer lost.
    std::int32_t Restore() override {
        ++device_.restores_;
        if (device_.failRestore_) return AUDIOERR_GENERIC;
        return inner_->Restore();
    }
    std::int32_t SetVolume(std::int32_t volume) override { return inner_->SetVolume(volume); }
    std::int32_t SetPan(std::int32_t pan) override { return inner_->SetPan(pan); }

private:
    // Held by reference, so the device must outlive every buffer it made.
    FakeAudioDevice& device_;
    std::shared_ptr<ISoundBuffer> inner_;
};

FakeAudioDevice::FakeAudioDevice() : mixer_(AudioMixer::Create()) {}
FakeAudioDevice::~FakeAudioDevice() = default;

std::int32_t FakeAudioDevice::CreateSoundBuffer(const AudioFormat& format, std::uint32_t bytes,
                                                std::shared_ptr<ISoundBuffer>& buffer) {
    buffer.reset();
    // Checked before the format, so even invalid requests fail with AUDIOERR_GENERIC.
    if (failCreate_) return AUDIOERR_GENERIC;
    std::shared_ptr<ISoundBuffer> inner;
    const std::int32_t result = mixer_->CreateSoundBuffer(format, bytes, inner);
    if (result != AUDIO_OK) return result;
    // Counts only the buffers actually made.
    ++buffersCreated_;
    buffer = std::make_shared<FakeSoundBuffer>(*this, std::move(inner));
    return AUDIO_OK;
}

std::shared_ptr<IAudioStream> FakeAudioDevice::CreateStream(const AudioFormat& format) {
    return mixer_->CreateStream(format);
}

std::vector<float> FakeAudioDevice::Render(std::uint32_t frames) {
    std::vector<float> out(2 * static_cast<std::size_t>(frames));
    if (frames) mixer_->Render(out.data(), frames);
    rendered_.insert(rendered_.end(), out.begin(), out.end());
    return out;
}

void FakeAudioDevice::RenderUntil(std::uint32_t now) {
    if (clockStarted_) {
        // A wrap-safe difference: a time of 1010 after 1000 renders 10 ms of frames.
        const std::int32_t elapsed = static_cast<std::int32_t>(now - lastTime_);
        if (elapsed > 0) Render(static_cast<std::uint32_t>(elapsed) * (kAudioOutputRate / 1000));
        // lastTime_ is left unchanged, so rendering resumes from the old mark once the clock
        // passes it again.
        if (elapsed < 0) return;  // the clock went back: wait for it
    }
    clockStarted_ = true;
    lastTime_ = now;
}

bool FakeAudioDevice::WriteWav(const std::string& path) const {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return true;
    ForgetDirectoryListings();
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(rendered_.size() * 2);
    auto u32 = [&](std::uint32_t v) { std::fwrite(&v, 4, 1, file); };
    auto u16 = [&](std::uint16_t v) { std::fwrite(&v, 2, 1, file); };
    std::fwrite("RIFF", 1, 4, file);
    // The RIFF size counts the 36 header bytes after this field plus the data.
    u32(36 + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, file);
    u32(16);
    u16(1);
    u16(2);
    u32(kAudioOutputRate);
    // Byte rate and block align for 2 channels of 2 bytes each.
    u32(kAudioOutputRate * 4);
    u16(4);
    u16(16);
    std::fwrite("data", 1, 4, file);
    u32(dataBytes);
    std::vector<std::int16_t> samples(rendered_.size());
    for (std::size_t i = 0; i < rendered_.size(); ++i)
        samples[i] = static_cast<std::int16_t>(std::lrint(std::clamp(rendered_[i] * 32767.0f, -32768.0f, 32767.0f)));
    std::fwrite(samples.data(), 2, samples.size(), file);
    return std::fclose(file) != 0;
}

ScopedFakeAudio::ScopedFakeAudio(std::shared_ptr<FakeAudioDevice> device)
    : device_(std::move(device)), opens_(std::make_shared<int>(0)), previous_(GetAudioDeviceFactory()) {
    std::weak_ptr<FakeAudioDevice> weak = device_;
    std::shared_ptr<int> opens = opens_;
    // The factory holds the device weakly, so it does not keep the device alive; opens is shared
    // with it, so GetOpens reads the count, which grows only on successful opens.
    SetAudioDeviceFactory([weak, opens]() -> std::shared_ptr<IAudioDevice> {
        std::shared_ptr<FakeAudioDevice> device = weak.lock();
        if (!device || device->GetFailOpen()) return nullptr;
        ++*opens;
        return device;
    });
}

ScopedFakeAudio::~ScopedFakeAudio() { SetAudioDeviceFactory(previous_); }

}  // namespace quenlow::platform::fake
