/*
 * Mixes sound buffers and streams into stereo float output. Each MixerBuffer or MixerStream
 * registers itself with the AudioMixer when constructed and unregisters when destroyed. Render
 * zeroes the output, has each registered voice add its resampled, gain-scaled frames while the
 * mixer's lock is held, and then clamps the sum. Most buffer and stream calls take that same lock,
 * so their state changes never interleave with a Mix call; Lose is reached through LoseBuffers,
 * which already holds it. Sources are resampled by stepping a 32.32 fixed-point frame position and
 * interpolating linearly between neighbouring frames.
 */
#include "platform/audio_mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quenlow::platform {

// Maps a volume in hundredths of a decibel to a linear factor, since 10^(volume/2000) is
// 10^(dB/20): -600 gives about 0.501 and -2000 gives 0.1. At or below the minimum the result is
// silence, and at or above 0 there is no boost.
float AudioGain(std::int32_t volume) {
    if (volume <= AUDIO_VOLUME_MIN) return 0.0f;
    if (volume >= 0) return 1.0f;
    return static_cast<float>(std::pow(10.0, volume / 2000.0));
}

// A positive pan lowers only the left side, treating the pan as a volume, and a negative pan
// lowers only the right: volume 0 with pan 1000 leaves the right at 1.0 and the left at about
// 0.316.
void AudioPanGains(std::int32_t volume, std::int32_t pan, float& left, float& right) {
    const float gain = AudioGain(volume);
    left = right = gain;
    if (pan > 0) left *= AudioGain(-pan);
    if (pan < 0) right *= AudioGain(pan);
}

namespace {

// 1.0 in the 32.32 fixed-point frame positions used below.
constexpr std::uint64_t kOne = std::uint64_t{1} << 32;
// Turns the fraction bits into [0, 1) after they are shifted down by one to fit a non-negative
// int32: fraction 0x80000000 becomes 0x40000000, which scales to 0.5.
constexpr float kFraction = 1.0f / 2147483648.0f;  // 2^-31

// The source step per output frame in 32.32 fixed point.
std::uint64_t StepFor(std::uint32_t rate) { return (static_cast<std::uint64_t>(rate) << 32) / kAudioOutputRate; }

// One frame of the source as floats in [-1, 1).
template <int Channels, int Bits>
inline void LoadFrame(const std::uint8_t* data, std::uint64_t frame, float& left, float& right) {
    // 16-bit samples are signed and are read through memcpy, so the byte data needs no alignment;
    // a mono source copies its one sample to both sides.
    if constexpr (Bits == 16) {
        std::int16_t s[Channels];
        std::memcpy(s, data + frame * (2 * Channels), sizeof s);
        left = s[0] * (1.0f / 32768.0f);
        right = Channels == 2 ? s[Channels - 1] * (1.0f / 32768.0f) : left;
    } else {
        const std::uint8_t* p = data + frame * Channels;
        // For 8-bit samples 128 is silence, so 0 maps to -1.0 and 255 to about 0.992.
        left = (static_cast<int>(p[0]) - 128) * (1.0f / 128.0f);
        right = Channels == 2 ? (static_cast<int>(p[Channels - 1]) - 128) * (1.0f / 128.0f) : left;
    }
}

// A fixed-size sound buffer acting as a mixer voice. Its bytes live in data_, callers edit them
// through a Lock/Unlock copy kept in staging_, and Mix plays them from position_ either once or
// looping.
class MixerBuffer final : public ISoundBuffer, public AudioMixer::Voice {
public:
    MixerBuffer(std::shared_ptr<AudioMixer> mixer, const AudioFormat& format, std::uint32_t bytes)
        : mixer_(std::move(mixer)),
          format_(format),
          size_(bytes),
          frames_(bytes / format.BlockAlign()),
          step_(StepFor(format.sampleRate)),
          data_((bytes + 1) / 2, format.bitsPerSample == 8 ? 0x8080 : 0) {
        AudioPanGains(0, 0, gainLeft_, gainRight_);
        // From here on Render may call Mix, so every field must already be set; the destructor's
        // Detach removes the pointer before the object is gone.
        mixer_->Attach(this);
    }
    ~MixerBuffer() override { mixer_->Detach(this); }

    const AudioFormat& GetFormat() const override { return format_; }
    std::uint32_t GetSize() const override { return size_; }

    // Hands out a copy instead of the live bytes: the requested range, wrapping to the start of
    // the buffer, is copied into staging_, and Unlock writes it back. Example: size 1000, offset
    // 900 and 200 bytes give a first part of 100 bytes at offset 900 and a second part of 100
    // bytes from offset 0.
    std::int32_t Lock(std::uint32_t offset, std::uint32_t bytes, void** first, std::uint32_t* firstBytes,
                      void** second, std::uint32_t* secondBytes) override {
        if (!first || !firstBytes) return AUDIOERR_INVALIDPARAM;
        std::lock_guard<std::mutex> hold(mixer_->GetLock());
        if (lost_) return AUDIOERR_BUFFERLOST;
        // Only one lock may be open at a time, and a lock may not span more than the whole buffer.
        if (locked_ || offset >= size_ || bytes == 0 || bytes > size_) return AUDIOERR_INVALIDPARAM;
        const std::uint32_t head = std::min(bytes, size_ - offset);
        // A range that wraps needs both second outputs.
        if (head < bytes && (!second || !secondBytes)) return AUDIOERR_INVALIDPARAM;
        staging_.resize(bytes);
        std::memcpy(staging_.data(), Bytes() + offset, head);
        std::memcpy(staging_.data() + head, Bytes(), bytes - head);
        lockOffset_ = offset;
        locked_ = true;
        *first = staging_.data();
        *firstBytes = head;
        // When the range does not wrap, second is null and secondBytes is 0.
        if (second) *second = head < bytes ? staging_.data() + head : nullptr;
        if (secondBytes) *secondBytes = bytes - head;
        return AUDIO_OK;
    }

    std::int32_t Unlock(void* first, std::uint32_t firstBytes, void* second, std::uint32_t secondBytes) override {
        std::lock_guard<std::mutex> hold(mixer_->GetLock());
        // The pointer passed back must be the start of staging_, and sizes larger than the locked
        // range are refused.
        if (!locked_ || first != staging_.data() || static_cast<std::uint64_t>(firstBytes) + secondBytes > staging_.size())
            return AUDIOERR_INVALIDPARAM;
        locked_ = false;
        if (lost_) return AUDIO_OK;  // the memory is gone; what was written goes with it
        // Copies back at most the bytes that fit before the end, and for the wrapped part at most
        // lockOffset_ bytes, so the second copy never reaches the region the first one wrote.
        const std::uint32_t head = std::min(firstBytes, size_ - lockOffset_);
        std::memcpy(Bytes() + lockOffset_, staging_.data(), head);
        if (second && secondBytes) std::memcpy(Bytes(), staging_.data() + head, std::min(secondBytes, lockOffset_));
        return AUDIO_OK;
    }

    std::int32_t Play(bool looping) override {
        std::lock_guard<std::mutex> hold(mixer_->GetLock());
        if (lost_) return AUDIOERR_BUFFERLOST;
        // Play leaves position_ alone, so a stopped buffer resumes where it stopped; only reaching
        // the end without looping rewinds it to 0.
        playing_ = true;
        looping_ = looping;
        return AUDIO_OK;
    }

    std::int32_t Stop() override {
        std::lock_guard<std::mutex> hold(mixer_->GetLock());
        playing_ = false;
        return AUDIO_OK;
    }

    std::int32_t SetCurrentPosition(std::uint32_t offset) override {
        std::lock_guard<std::mutex> hold(mixer_->GetLock());
        if (offset >= size_) return AUDIOERR_INVALIDPARAM;
        // Rounds down to a whole frame and clears the fraction: offset 5 with 4-byte frames sets
        // the position to frame 1, which is byte 4.
        position_ = static_cast<std::uint64_t>(offset / format_.BlockAlign()) << 32;
        return AUDIO_OK;
    }

    std::int32_t GetCurrentPosition(std::uint32_t* play, std::uint32_t* write) override {
        std::lock_guard<std::mutex> hold(mixer_->GetLock());
        // Reports the whole frame as a byte offset; the play and write cursors get the same value.
        const std::uint32_t at = static_cast<std::uint32_t>(position_ >> 32) * format_.BlockAlign();
        if (play) *play = at;
        if (write) *write = at;
        return AUDIO_OK;
    }

    // The looping flag is reported only while the buffer is playing.
    std::int32_t GetStatus(std::uint32_t* status) override {
        if (!status) return AUDIOERR_INVALIDPARAM;
        std::lock_guard<std::mutex> hold(mixer_->GetLock());
        *status = (playing_ ? AUDIO_STATUS_PLAYING : 0) | (playing_ && looping_ ? AUDIO_STATUS_LOOPING : 0) |
                  (lost_ ? AUDIO_STATUS_BUFFERLOST : 0);
        return AUDIO_OK;
    }

    std::int32_t Restore() override {
        std::lock_guard<std::mutex> hold(mixer_->GetLock());
        if (lost_) {
            // Refills the buffer with silence, so nothing written before the loss survives;
            // playing stays off, as Lose left it.
            std::fill(data_.begin(), data_.end(), format_.bitsPerSample == 8 ? 0x8080 : 0);
            lost_ = false;
        }
        return AUDIO_OK;
    }

    std::int32_t SetVolume(std::int32_t volume) override {
        // Out-of-range values are rejected here, whereas MixerStream clamps them.
        if (volume < AUDIO_VOLUME_MIN || volume > AUDIO_VOLUME_MAX) return AUDIOERR_INVALIDPARAM;
        std::lock_guard<std::mutex> hold(mixer_->GetLock());
        volume_ = volume;
        AudioPanGains(volume_, pan_, gainLeft_, gainRight_);
        return AUDIO_OK;
    }

    std::int32_t SetPan(std::int32_t pan) override {
        if (pan < AUDIO_PAN_LEFT || pan > AUDIO_PAN_RIGHT) return AUDIOERR_INVALIDPARAM;
        std::lock_guard<std::mutex> hold(mixer_->GetLock());
        pan_ = pan;
        AudioPanGains(volume_, pan_, gainLeft_, gainRight_);
        return AUDIO_OK;
    }

    // Takes no lock because its only caller, LoseBuffers, already holds it.
    void Lose() override {
        lost_ = true;
        playing_ = false;
    }

    void Mix(float* out, std::uint32_t frames) override {
        // An empty buffer has no last frame for MixAs to work from, so it is skipped.
        if (!playing_ || frames_ == 0) return;
        // Picks one template instance per format: any channel count other than 2 is read as mono,
        // and any sample size other than 16 as 8-bit.
        if (format_.channels == 2) {
            if (format_.bitsPerSample == 16)
                MixAs<2, 16>(out, frames);
            else
                MixAs<2, 8>(out, frames);
        } else {
            if (format_.bitsPerSample == 16)
                MixAs<1, 16>(out, frames);
            else
                MixAs<1, 8>(out, frames);
        }
    }

private:
    std::uint8_t* Bytes() { return reinterpret_cast<std::uint8_t*>(data_.data()); }

    // Mixes in two phases. While pos is before the last frame, both interpolation neighbours are
    // in range, so a run of frames is mixed without checks. At the last frame the neighbour is
    // frame 0 when looping, or the frame itself otherwise, and passing the end either wraps or
    // stops.
    template <int Channels, int Bits>
    void MixAs(float* out, std::uint32_t frames) {
        const std::uint8_t* data = Bytes();
        // The gains are read once per call; they change only under the lock that Mix runs under.
        const float gl = gainLeft_;
        const float gr = gainRight_;
        const std::uint64_t last = static_cast<std::uint64_t>(frames_ - 1) << 32;
        std::uint64_t pos = position_;
        std::uint32_t done = 0;
        while (done < frames) {
            // Frames whose neighbour lies inside the buffer: no checks needed.
            if (pos < last) {
                // The number of steps for pos to reach last, rounded up: with last 10, pos 9.5 and
                // step 0.5 this is 1 step, after which pos is 10 and the end path runs.
                std::uint64_t run = (last - pos + step_ - 1) / step_;
                run = std::min<std::uint64_t>(run, frames - done);
                float* o = out + 2 * done;
                for (std::uint64_t k = 0; k < run; ++k) {
                    const std::uint64_t index = pos >> 32;
                    // How far the position lies between frame index and frame index + 1.
                    const float f = static_cast<float>(static_cast<std::int32_t>((pos & 0xFFFFFFFFu) >> 1)) * kFraction;
                    float l0, r0, l1, r1;
                    LoadFrame<Channels, Bits>(data, index, l0, r0);
                    LoadFrame<Channels, Bits>(data, index + 1, l1, r1);
                    o[0] += (l0 + (l1 - l0) * f) * gl;
                    o[1] += (r0 + (r1 - r0) * f) * gr;
                    o += 2;
                    pos += step_;
                }
                done += static_cast<std::uint32_t>(run);
                continue;
            }
            // The last frame: its neighbour is the first when looping.
            const std::uint64_t index = pos >> 32;
            if (index >= frames_) {
                if (looping_) {
                    // Keeps the fractional overshoot: with 10 frames, pos 10.25 wraps to 0.25.
                    pos %= static_cast<std::uint64_t>(frames_) << 32;
                    continue;
                }
                playing_ = false;
                // A buffer that ran out rewinds, so the next Play starts from the beginning.
                pos = 0;
                // The remaining output frames get nothing from this voice.
                break;
            }
            const float f = static_cast<float>(static_cast<std::int32_t>((pos & 0xFFFFFFFFu) >> 1)) * kFraction;
            float l0, r0, l1, r1;
            LoadFrame<Channels, Bits>(data, index, l0, r0);
            if (looping_) {
                LoadFrame<Channels, Bits>(data, 0, l1, r1);
            } else {
                l1 = l0;
                r1 = r0;
            }
            out[2 * done] += (l0 + (l1 - l0) * f) * gl;
            out[2 * done + 1] += (r0 + (r1 - r0) * f) * gr;
            ++done;
            pos += step_;
        }
        // Written back only once at the end, which holds because the lock is held for the whole of
        // Mix.
        position_ = pos;
    }

    std::shared_ptr<AudioMixer> mixer_;
    const AudioFormat format_;
    const std::uint32_t size_;
    const std::uint32_t frames_;
    const std::uint64_t step_;
    // The bytes of the buffer (16-bit storage keeps samples aligned).
    std::vector<std::int16_t> data_;
    // Copy of the locked range; its address is how Unlock recognises the caller.
    std::vector<std::uint8_t> staging_;
    // Byte offset of the open lock, kept for Unlock.
    std::uint32_t lockOffset_ = 0;
    bool locked_ = false;
    std::uint64_t position_ = 0;  // frames, 32.32
    bool playing_ = false;
    bool looping_ = false;
    bool lost_ = false;
    std::int32_t volume_ = 0;
    std::int32_t pan_ = 0;
    float gainLeft_ = 1.0f;
    float gainRight_ = 1.0f;
};

// A streaming voice. Write appends whole frames to the ring buffer ring_, which grows on demand up
// to capacity_. Mix consumes frames from the head as position_ passes whole frames and counts them
// in played_.
class MixerStream final : public IAudioStream, public AudioMixer::Voice {
public:
    MixerStream(std::shared_ptr<AudioMixer> mixer, const AudioFormat& format)
        : mixer_(std::move(mixer)),
          format_(format),
          step_(StepFor(format.sampleRate)),
          capacity_(static_cast<std::uint64_t>(format.sampleRate) * format.BlockAlign() * 30) {
        AudioPanGains(0, 0, gainLeft_, gainRight_);
        mixer_->Attach(this);
    }
    ~MixerStream() override { mixer_->Detach(this); }

    const AudioFormat& GetFormat() const override { return format_; }

    // Accepts as many whole frames as fit under capacity_ and returns the number of bytes taken,
    // which may be less than asked or 0, so the caller resends the rest. Example: with 4-byte
    // frames and ample room, a 10-byte write takes 8.
    std::uint32_t Write(const void* data, std::uint32_t bytes) override {
        if (!data) return 0;
        const std::uint32_t block = format_.BlockAlign();
        std::lock_guard<std::mutex> hold(mixer_->GetLock());
        std::uint64_t room = capacity_ > queued_ ? capacity_ - queued_ : 0;
        std::uint32_t take = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, room));
        take -= take % block;
        if (take == 0) return 0;
        // Grows the ring before the modulo below, which also keeps ring_.size() nonzero there.
        if (queued_ + take > ring_.size()) Grow(queued_ + take);
        const std::uint8_t* from = static_cast<const std::uint8_t*>(data);
        std::size_t tail = (head_ + queued_) % ring_.size();
        const std::size_t first = std::min<std::size_t>(take, ring_.size() - tail);
        std::memcpy(ring_.data() + tail, from, first);
        // Copies the wrapped remainder to the start of the ring; when nothing wraps this copies 0
        // bytes.
        std::memcpy(ring_.data(), from + first, take - first);
        queued_ += take;
        return take;
    }

    std::uint32_t GetQueuedBytes() override {
        std::lock_guard<std::mutex> hold(mixer_->GetLock());
        return static_cast<std::uint32_t>(queued_);
    }
    std::uint64_t GetPlayedFrames() override {
        std::lock_guard<std::mutex> hold(mixer_->GetLock());
        return played_;
    }
    void Play() override {
        std::lock_guard<std::mutex> hold(mixer_->GetLock());
        playing_ = true;
    }
    void Pause() override {
        std::lock_guard<std::mutex> hold(mixer_->GetLock());
        playing_ = false;
    }
    void Clear() override {
        std::lock_guard<std::mutex> hold(mixer_->GetLock());
        // Drops the queued audio and the played count but keeps ring_'s allocation and the playing
        // flag.
        head_ = queued_ = 0;
        played_ = 0;
        position_ = 0;
    }
    void SetVolume(std::int32_t volume) override {
        // Out-of-range values are clamped rather than rejected.
        volume = std::clamp(volume, AUDIO_VOLUME_MIN, AUDIO_VOLUME_MAX);
        std::lock_guard<std::mutex> hold(mixer_->GetLock());
        volume_ = volume;
        AudioPanGains(volume_, pan_, gainLeft_, gainRight_);
    }
    void SetPan(std::int32_t pan) override {
        pan = std::clamp(pan, AUDIO_PAN_LEFT, AUDIO_PAN_RIGHT);
        std::lock_guard<std::mutex> hold(mixer_->GetLock());
        pan_ = pan;
        AudioPanGains(volume_, pan_, gainLeft_, gainRight_);
    }

    // For each output frame: interpolate between the first two queued frames at position_'s
    // fraction, advance by step_, then pop every whole frame that position_ has passed. With a
    // step of 1.5, the first output frame pops one source frame and leaves 0.5, and the next pops
    // two.
    void Mix(float* out, std::uint32_t frames) override {
        if (!playing_) return;
        const std::uint32_t block = format_.BlockAlign();
        for (std::uint32_t i = 0; i < frames; ++i) {
            const std::uint64_t available = queued_ / block;
            // On underrun the rest of out is left as it is (silent from Render) and playing_ stays
            // set, so later writes resume at once.
            if (available == 0) break;
            const float f = static_cast<float>(static_cast<std::int32_t>((position_ & 0xFFFFFFFFu) >> 1)) * kFraction;
            float l0, r0, l1, r1;
            Frame(0, l0, r0);
            // With one frame left, that frame is held rather than interpolated toward data not yet
            // written.
            if (available > 1)
                Frame(1, l1, r1);
            else {
                l1 = l0;
                r1 = r0;
            }
            out[2 * i] += (l0 + (l1 - l0) * f) * gainLeft_;
            out[2 * i + 1] += (r0 + (r1 - r0) * f) * gainRight_;
            position_ += step_;
            while (position_ >= kOne && queued_ >= block) {
                position_ -= kOne;
                head_ = (head_ + block) % ring_.size();
                queued_ -= block;
                ++played_;
            }
            // With less than one frame queued the fraction is dropped, so the next frame written
            // starts cleanly.
            if (queued_ < block) position_ = 0;
        }
    }

private:
    // Copies one block byte by byte across the ring's wrap into a local array, then decodes it as
    // frame 0; the array holds a block of up to 4 bytes.
    void Frame(std::uint32_t which, float& left, float& right) {
        std::uint8_t bytes[4];
        const std::uint32_t block = format_.BlockAlign();
        for (std::uint32_t b = 0; b < block; ++b) bytes[b] = ring_[(head_ + which * block + b) % ring_.size()];
        if (format_.bitsPerSample == 16) {
            if (format_.channels == 2)
                LoadFrame<2, 16>(bytes, 0, left, right);
            else
                LoadFrame<1, 16>(bytes, 0, left, right);
        } else {
            if (format_.channels == 2)
                LoadFrame<2, 8>(bytes, 0, left, right);
            else
                LoadFrame<1, 8>(bytes, 0, left, right);
        }
    }

    void Grow(std::uint64_t need) {
        // At least doubles the size, so repeated small writes cost amortised constant time, and
        // copies the queued bytes in order to the start, which is why head_ becomes 0.
        std::vector<std::uint8_t> bigger(std::max<std::uint64_t>(need, ring_.size() * 2));
        for (std::uint64_t i = 0; i < queued_; ++i) bigger[i] = ring_[(head_ + i) % ring_.size()];
        ring_.swap(bigger);
        head_ = 0;
    }

    std::shared_ptr<AudioMixer> mixer_;
    const AudioFormat format_;
    const std::uint64_t step_;
    const std::uint64_t capacity_;
    std::vector<std::uint8_t> ring_;
    std::size_t head_ = 0;
    // Bytes waiting to be played, starting at head_.
    std::uint64_t queued_ = 0;
    // Source frames consumed since creation or the last Clear.
    std::uint64_t played_ = 0;
    std::uint64_t position_ = 0;
    bool playing_ = false;
    std::int32_t volume_ = 0;
    std::int32_t pan_ = 0;
    float gainLeft_ = 1.0f;
    float gainRight_ = 1.0f;
};

}  // namespace

// The constructor is private, so make_shared cannot reach it; buffers and streams call
// shared_from_this, which needs the mixer to be owned by a shared_ptr.
std::shared_ptr<AudioMixer> AudioMixer::Create() { return std::shared_ptr<AudioMixer>(new AudioMixer()); }

AudioMixer::~AudioMixer() = default;

std::int32_t AudioMixer::CreateSoundBuffer(const AudioFormat& format, std::uint32_t bytes,
                                           std::shared_ptr<ISoundBuffer>& buffer) {
    // Cleared first, so on every error the caller gets null.
    buffer.reset();
    // The size must be a whole number of frames.
    if (!format.IsValid() || bytes == 0 || bytes > kMaxSoundBufferBytes || bytes % format.BlockAlign() != 0)
        return AUDIOERR_INVALIDPARAM;
    // An allocation failure while making the buffer becomes AUDIOERR_OUTOFMEMORY.
    try {
        buffer = std::make_shared<MixerBuffer>(shared_from_this(), format, bytes);
    } catch (const std::bad_alloc&) {
        return AUDIOERR_OUTOFMEMORY;
    }
    return AUDIO_OK;
}

std::shared_ptr<IAudioStream> AudioMixer::CreateStream(const AudioFormat& format) {
    if (!format.IsValid()) return nullptr;
    return std::make_shared<MixerStream>(shared_from_this(), format);
}

void AudioMixer::Render(float* out, std::uint32_t frames) {
    // Zeroed first because voices add into out.
    std::fill(out, out + 2 * static_cast<std::size_t>(frames), 0.0f);
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (Voice* voice : voices_) voice->Mix(out, frames);
    }
    // Clamps after summing, outside the lock: two voices at 0.7 sum to 1.4 and come out as 1.0.
    for (std::size_t i = 0; i < 2 * static_cast<std::size_t>(frames); ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
}

void AudioMixer::LoseBuffers() {
    std::lock_guard<std::mutex> hold(lock_);
    for (Voice* voice : voices_) voice->Lose();
}

std::size_t AudioMixer::GetVoiceCount() {
    std::lock_guard<std::mutex> hold(lock_);
    return voices_.size();
}

void AudioMixer::Attach(Voice* voice) {
    std::lock_guard<std::mutex> hold(lock_);
    voices_.push_back(voice);
}

void AudioMixer::Detach(Voice* voice) {
    std::lock_guard<std::mutex> hold(lock_);
    // Removes every copy of the pointer; an unknown pointer changes nothing.
    voices_.erase(std::remove(voices_.begin(), voices_.end(), voice), voices_.end());
}

}  // namespace quenlow::platform
