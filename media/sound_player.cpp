/*
 * Drives a platform sound buffer from an ISound source. Open sizes and creates the buffer, and on
 * the process's first open it also starts the keep-alive player looping silence. Play fills the
 * whole buffer or its first half and starts the device. Update then either watches a whole buffer
 * for its end or refills the half that the play cursor has left, counting silent refills to find
 * where a sound played once ends. AddFrameWake predicts when that refill is due. Failed device
 * calls close the player, which leaves it stopped and without a buffer but keeps its volume, pan
 * and finish handler.
 */
#include "media/sound_player.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/clock.h"
#include "platform/log.h"
#include "shell/fps.h"

namespace quenlow {
namespace {

// A function-local static, so there is one keep-alive for the process, created on the first call.
std::shared_ptr<CSoundPlayer>& KeepAlive() {
    static std::shared_ptr<CSoundPlayer> player;
    return player;
}

}  // namespace

std::int32_t CSoundPlayer::CSilence::Read(void* buffer, std::uint32_t bytes) {
    // Capped so the count fits the signed return. Every read fills the whole request, so the
    // silence never ends and Rewind has nothing to do.
    bytes = std::min<std::uint32_t>(bytes, 0x7FFFFFFF);
    std::memset(buffer, 0, bytes);
    return static_cast<std::int32_t>(bytes);
}

CSoundPlayer::CSoundPlayer(platform::WindowHandle window) : window_(window) {}

CSoundPlayer::~CSoundPlayer() { Close(); }

std::shared_ptr<CSoundPlayer> CSoundPlayer::GetKeepAlive() { return KeepAlive(); }

void CSoundPlayer::ReleaseKeepAlive() { KeepAlive().reset(); }

// The attenuation is 2000·log10(volume/1000), rounded to nearest: 500 gives -602 and 100 gives
// -2000. 1000 and above is full volume (0), and 0 or below is the device's minimum.
std::int32_t CSoundPlayer::VolumeToBuffer(int volume) {
    if (volume >= 1000) return 0;
    if (volume <= 0) return platform::AUDIO_VOLUME_MIN;
    return static_cast<std::int32_t>(std::floor(2000.0 * std::log10(volume / 1000.0) + 0.5));
}

// The opposite side is attenuated on the same curve as the volume: -500 gives -602 (towards the
// left) and 500 gives 602. ±1000 and beyond go fully to one side.
std::int32_t CSoundPlayer::PanToBuffer(int pan) {
    if (pan >= 1000) return platform::AUDIO_PAN_RIGHT;
    if (pan <= -1000) return platform::AUDIO_PAN_LEFT;
    if (pan == 0) return 0;
    if (pan < 0) return static_cast<std::int32_t>(std::floor(2000.0 * std::log10((1000.0 + pan) / 1000.0) + 0.5));
    return static_cast<std::int32_t>(std::floor(-2000.0 * std::log10((1000.0 - pan) / 1000.0) + 0.5));
}

bool CSoundPlayer::Open(std::shared_ptr<ISound> sound, bool whole, std::uint32_t ms) {
    if (!KeepAlive()) {
        // Set before it opens, so that its own open does not start another.
        KeepAlive() = std::make_shared<CSoundPlayer>(window_);
        // The keep-alive plays only if its open succeeded (false). One that failed to open stays
        // set, so later opens do not try again.
        if (!KeepAlive()->Open(std::make_shared<CSilence>(), true, 1000)) KeepAlive()->Play(true);
    }
    Close();
    // A null sound fails after the close, which leaves the player empty.
    if (!sound) return true;
    device_ = platform::OpenAudioDevice();
    if (!device_) {
        Close();
        return true;
    }
    format_.channels = sound->GetChannels();
    format_.sampleRate = sound->GetSampleRate();
    format_.bitsPerSample = sound->GetBitsPerSample();
    if (!format_.IsValid()) {
        Close();
        return true;
    }
    const std::uint64_t block = format_.BlockAlign();
    // Each half holds ms of sound, rounded down to whole blocks. 16-bit stereo at 44100 Hz has
    // 4-byte blocks, so 1000 ms gives a half of 176400 bytes and a streamed buffer of 352800.
    std::uint64_t half = block * format_.sampleRate * ms / 1000;
    half -= half % block;
    const std::uint64_t size = whole ? sound->GetDataSize() + sound->GetCompanionDataSize() : 2 * half;
    // A buffer above the largest the device makes fails, as the sound would.
    if (size == 0 || size > platform::kMaxSoundBufferBytes) {
        Close();
        return true;
    }
    halfSize_ = static_cast<std::uint32_t>(half);
    if (device_->CreateSoundBuffer(format_, static_cast<std::uint32_t>(size), buffer_) != platform::AUDIO_OK ||
        !buffer_) {
        Close();
        return true;
    }
    // The buffer starts at the volume and pan already set on the player.
    if (buffer_->SetVolume(VolumeToBuffer(volume_)) != platform::AUDIO_OK ||
        buffer_->SetPan(PanToBuffer(pan_)) != platform::AUDIO_OK) {
        Close();
        return true;
    }
    // The sound and the whole flag are kept only on success, so a failed open leaves Close's empty
    // state.
    sound_ = std::move(sound);
    whole_ = whole;
    return false;
}

void CSoundPlayer::Close() {
    buffer_.reset();
    device_.reset();
    sound_.reset();
    format_ = platform::AudioFormat{0, 0, 0};
    halfSize_ = 0;
    state_ = STATE_STOPPED;
    startTime_ = 0;
    whole_ = false;
    nextHalf_ = 0;
    endCountdown_ = 0;
}

bool CSoundPlayer::LockRegion(std::uint32_t offset, std::uint32_t size, void** block, std::uint32_t* bytes) {
    std::int32_t result = buffer_->Lock(offset, size, block, bytes, nullptr, nullptr);
    if (result == platform::AUDIOERR_BUFFERLOST) {
        if (buffer_->Restore() != platform::AUDIO_OK) {
            Close();
            return true;
        }
        // A lost buffer stopped playing: a sound under way goes on.
        if (state_ != STATE_STOPPED && buffer_->Play(!(whole_ && state_ == STATE_PLAYING_ONCE)) != platform::AUDIO_OK) {
            Close();
            return true;
        }
        // The lock is retried only once; if the buffer is lost again, the check below fails.
        result = buffer_->Lock(offset, size, block, bytes, nullptr, nullptr);
    }
    // A lock that returns fewer bytes than asked counts as a failure, since no second region is
    // requested.
    if (result != platform::AUDIO_OK || *bytes != size) {
        Close();
        return true;
    }
    return false;
}

void CSoundPlayer::Silence(std::uint8_t* at, std::uint32_t bytes) const {
    // Unsigned 8-bit samples are silent at their midpoint of 128; wider samples are signed and
    // silent at 0.
    std::memset(at, format_.bitsPerSample == 8 ? 128 : 0, bytes);
}

void CSoundPlayer::Finish() {
    std::function<void()> handler = finishHandler_;
    if (handler) handler();
}

bool CSoundPlayer::Play(bool loop) {
    if (!buffer_) return true;
    if (state_ != STATE_STOPPED) return false;
    // A whole buffer is filled completely. A streamed one is filled only in its first half, and
    // the first Update fills the second.
    const std::uint32_t size = whole_ ? buffer_->GetSize() : halfSize_;
    void* block = nullptr;
    std::uint32_t bytes = 0;
    if (LockRegion(0, size, &block, &bytes)) return true;
    auto* out = static_cast<std::uint8_t*>(block);
    endCountdown_ = 0;
    sound_->Rewind();
    const std::int32_t first = sound_->Read(out, size);
    if (first <= 0) {
        Close();
        return true;
    }
    std::uint32_t done = static_cast<std::uint32_t>(first);
    // A sound shorter than the region is padded with silence and set to end after two more
    // refills. When looping, it is read again from its start until the region is full, and a
    // looping source that yields nothing fails the play.
    while (done < size) {
        if (!loop) {
            Silence(out + done, size - done);
            endCountdown_ = 2;
            break;
        }
        sound_->Rewind();
        const std::int32_t more = sound_->Read(out + done, size - done);
        if (more < 1) {
            Close();
            return true;
        }
        done += static_cast<std::uint32_t>(more);
    }
    if (buffer_->Unlock(block, bytes, nullptr, 0) != platform::AUDIO_OK) {
        Close();
        return true;
    }
    // The device loops the buffer except for a whole sound played once, which stops at the
    // buffer's end by itself. A lost buffer is accepted here: the next lock restores it and plays
    // it again.
    const std::int32_t result = buffer_->Play(!(whole_ && !loop));
    if (result != platform::AUDIO_OK && result != platform::AUDIOERR_BUFFERLOST) {
        Close();
        return true;
    }
    state_ = loop ? STATE_LOOPING : STATE_PLAYING_ONCE;
    AcquireTimerResolution();
    startTime_ = platform::GetTime();
    // The second half is the next to fill, and it is filled while the first plays.
    nextHalf_ = 1;
    return false;
}

void CSoundPlayer::AddFrameWake(FrameWake& wake) {
    if (state_ == STATE_STOPPED || !buffer_ || (whole_ && state_ == STATE_LOOPING)) return;
    const std::uint64_t bytesPerSecond = static_cast<std::uint64_t>(format_.BlockAlign()) * format_.sampleRate;
    std::uint32_t cursor = 0;
    if (whole_ || bytesPerSecond == 0 || halfSize_ == 0 ||
        buffer_->GetCurrentPosition(&cursor, nullptr) != platform::AUDIO_OK) {
        wake.everyFrame = true;
        return;
    }
    // Update has work once the play cursor has left the half to be filled
    // next: past the middle for the first half, back at the start for the
    // second.
    std::uint64_t bytes = 0;
    if (nextHalf_ == 1) {
        if (cursor < halfSize_) {
            wake.everyFrame = true;
            return;
        }
        bytes = 2ull * halfSize_ - cursor;
    } else {
        if (cursor > halfSize_) {
            wake.everyFrame = true;
            return;
        }
        // The +1 matches Update, which refills the first half only once the cursor is strictly
        // past the middle.
        bytes = static_cast<std::uint64_t>(halfSize_) - cursor + 1;
    }
    // Rounded up to whole milliseconds. With halves of 176400 bytes at 176400 bytes a second and
    // the cursor at 200000 while the second half waits, 152800 bytes remain until the wrap, giving
    // 867 ms.
    const std::uint64_t ms = (bytes * 1000 + bytesPerSecond - 1) / bytesPerSecond;
    wake.At(platform::GetTime() + static_cast<std::uint32_t>(ms));
}

void CSoundPlayer::Update() {
    if (state_ == STATE_STOPPED || !buffer_) return;
    if (whole_) {
        if (state_ == STATE_LOOPING) return;
        std::uint32_t status = 0;
        if (buffer_->GetStatus(&status) != platform::AUDIO_OK) {
            Close();
            return;
        }
        // A buffer that has stopped by itself means the sound played once has reached its end.
        if (status & platform::AUDIO_STATUS_PLAYING) return;
        Stop();
        Finish();  // last: the handler may release this player
        return;
    }
    std::uint32_t cursor = 0;
    if (buffer_->GetCurrentPosition(&cursor, nullptr) != platform::AUDIO_OK) {
        Close();
        return;
    }
    // With the second half next, work waits until the cursor has wrapped into the first half. With
    // the first half next, it waits until the cursor is past the middle.
    if (nextHalf_ == 1 ? cursor >= halfSize_ : cursor <= halfSize_) return;
    void* block = nullptr;
    std::uint32_t bytes = 0;
    if (LockRegion(nextHalf_ == 1 ? halfSize_ : 0, halfSize_, &block, &bytes)) return;
    auto* out = static_cast<std::uint8_t*>(block);
    bool finished = false;
    bool failed = false;
    const std::int32_t got = sound_->Read(out, halfSize_);
    // -1 means the source failed.
    if (got == -1) {
        failed = true;
    } else if (got >= 0 && static_cast<std::uint32_t>(got) < halfSize_) {
        std::uint32_t done = static_cast<std::uint32_t>(got);
        // The refill that holds the end sets the countdown to 2, and the next silent refill takes
        // it to 1. The one after that, made once the cursor has left the half holding the end,
        // takes it to 0 and ends the sound just after its last sample has played.
        if (state_ == STATE_PLAYING_ONCE) {
            Silence(out + done, halfSize_ - done);
            if (endCountdown_ == 0)
                endCountdown_ = 2;
            else if (--endCountdown_ == 0)
                finished = true;
        } else {
            while (done < halfSize_) {
                sound_->Rewind();
                const std::int32_t more = sound_->Read(out + done, halfSize_ - done);
                if (more <= 0) break;
                done += static_cast<std::uint32_t>(more);
            }
            // A sound that gives nothing more keeps the rest of the half silent.
            if (done < halfSize_) Silence(out + done, halfSize_ - done);
        }
    }
    // (-2: nothing available yet; the half keeps what it held.)
    if (buffer_->Unlock(block, bytes, nullptr, 0) != platform::AUDIO_OK) {
        Close();
        return;
    }
    // The halves alternate even when the read gave nothing yet, so the half just unlocked is not
    // refilled again before it has played.
    nextHalf_ = nextHalf_ == 1 ? 0 : 1;
    if (failed) {
        // A source that fails cannot go on: the sound ends here, so that
        // whatever waits for its end does not wait for ever.
        FoundationLog(LOG_ERROR, "a sound could not be read further and was stopped");
        Stop();
        Finish();
    } else if (finished) {
        Stop();
        Finish();
    }
}

void CSoundPlayer::Stop() {
    if (!buffer_ || state_ == STATE_STOPPED) return;
    state_ = STATE_STOPPED;
    // The buffer is rewound so that a later Play, which fills from offset 0, matches the play
    // cursor.
    startTime_ = 0;
    if (buffer_->Stop() != platform::AUDIO_OK || buffer_->SetCurrentPosition(0) != platform::AUDIO_OK) Close();
}

void CSoundPlayer::SetVolume(int volume) {
    // The value is kept even without a buffer, so the next Open applies it.
    volume_ = volume;
    if (buffer_ && buffer_->SetVolume(VolumeToBuffer(volume)) != platform::AUDIO_OK) Close();
}

void CSoundPlayer::SetPan(int pan) {
    pan_ = pan;
    if (buffer_ && buffer_->SetPan(PanToBuffer(pan)) != platform::AUDIO_OK) Close();
}

}  // namespace quenlow
