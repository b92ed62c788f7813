#pragma once

#include <cstdint>
#include <functional>
#include <memory>

// Sound output. The process has one audio device that mixes every sound
// buffer and stream into stereo at 48 kHz; it is opened by the first
// OpenAudioDevice and closed when its last holder lets go.
//
// A sound buffer holds PCM in its own format (1 or 2 channels, 8-bit unsigned
// or 16-bit signed little-endian samples, any rate from 100 to 200000 Hz). It
// is written through Lock and Unlock, played once or looping from its play
// cursor, and carries a volume in hundredths of a decibel and a pan. Results
// are 0 on success or one of the AUDIOERR codes. Every call takes the
// device's lock, so the mixing thread never sees a half-made change.
namespace quenlow::platform {

struct AudioFormat {
    std::uint16_t channels = 2;
    std::uint32_t sampleRate = 44100;
    std::uint16_t bitsPerSample = 16;

    std::uint32_t BlockAlign() const { return static_cast<std::uint32_t>(channels) * (bitsPerSample / 8); }
    bool IsValid() const {
        return (channels == 1 || channels == 2) && (bitsPerSample == 8 || bitsPerSample == 16) &&
               sampleRate >= 100 && sampleRate <= 200000;
    }
};

constexpr std::int32_t AUDIO_OK = 0;
constexpr std::int32_t AUDIOERR_GENERIC = static_cast<std::int32_t>(0x80004005u);
constexpr std::int32_t AUDIOERR_INVALIDPARAM = static_cast<std::int32_t>(0x80070057u);
constexpr std::int32_t AUDIOERR_OUTOFMEMORY = static_cast<std::int32_t>(0x8007000Eu);
// The buffer's memory was taken away (the device was lost): Restore it,
// then write it again.
constexpr std::int32_t AUDIOERR_BUFFERLOST = static_cast<std::int32_t>(0x88780096u);

// GetStatus bits.
constexpr std::uint32_t AUDIO_STATUS_PLAYING = 1;
constexpr std::uint32_t AUDIO_STATUS_BUFFERLOST = 2;
constexpr std::uint32_t AUDIO_STATUS_LOOPING = 4;

// Volumes are 0 (full) down to -10000 (silent) hundredths of a decibel; pans
// run from -10000 (right silent) to 10000 (left silent).
constexpr std::int32_t AUDIO_VOLUME_MAX = 0;
constexpr std::int32_t AUDIO_VOLUME_MIN = -10000;
constexpr std::int32_t AUDIO_PAN_LEFT = -10000;
constexpr std::int32_t AUDIO_PAN_RIGHT = 10000;

// The largest sound buffer in bytes.
constexpr std::uint32_t kMaxSoundBufferBytes = 0x0FFFFFFF;

// The mixing rate of the device.
constexpr std::uint32_t kAudioOutputRate = 48000;

class ISoundBuffer {
public:
    virtual ~ISoundBuffer() = default;

    virtual const AudioFormat& GetFormat() const = 0;
    virtual std::uint32_t GetSize() const = 0;
    // Gives the bytes [offset, offset + bytes) to write, as one or two blocks
    // (the second when the range wraps past the end; else null and 0). They
    // hold the buffer's current contents and take effect at Unlock.
    virtual std::int32_t Lock(std::uint32_t offset, std::uint32_t bytes, void** first, std::uint32_t* firstBytes,
                              void** second, std::uint32_t* secondBytes) = 0;
    virtual std::int32_t Unlock(void* first, std::uint32_t firstBytes, void* second, std::uint32_t secondBytes) = 0;
    // Starts playing at the play cursor; a buffer that does not loop stops by
    // itself at its end.
    virtual std::int32_t Play(bool looping) = 0;
    virtual std::int32_t Stop() = 0;
    virtual std::int32_t SetCurrentPosition(std::uint32_t offset) = 0;
    // The play cursor and the first byte it is safe to write, in bytes.
    virtual std::int32_t GetCurrentPosition(std::uint32_t* play, std::uint32_t* write) = 0;
    virtual std::int32_t GetStatus(std::uint32_t* status) = 0;
    // Gives a lost buffer its memory back (silent; it must be written again).
    virtual std::int32_t Restore() = 0;
    virtual std::int32_t SetVolume(std::int32_t volume) = 0;
    virtual std::int32_t SetPan(std::int32_t pan) = 0;
};

// PCM that arrives while it plays (a movie's sound track): written to the end
// of a queue, played from its front. While the queue is empty it is silent
// and its clock stands still.
class IAudioStream {
public:
    virtual ~IAudioStream() = default;

    virtual const AudioFormat& GetFormat() const = 0;
    // Appends whole blocks of PCM in the stream's format (a trailing partial
    // block is dropped). Returns the bytes taken.
    virtual std::uint32_t Write(const void* data, std::uint32_t bytes) = 0;
    // Bytes written and not yet played.
    virtual std::uint32_t GetQueuedBytes() = 0;
    // Frames (samples per channel) of the stream played since it was made or
    // last cleared: the stream's clock.
    virtual std::uint64_t GetPlayedFrames() = 0;
    virtual void Play() = 0;
    virtual void Pause() = 0;
    // Drops what is queued and sets the clock to 0.
    virtual void Clear() = 0;
    virtual void SetVolume(std::int32_t volume) = 0;
    virtual void SetPan(std::int32_t pan) = 0;
};

class IAudioDevice {
public:
    virtual ~IAudioDevice() = default;
    // A new silent, stopped buffer with volume 0 and pan 0. An invalid
    // format or a size that is 0, not whole blocks or above
    // kMaxSoundBufferBytes gives AUDIOERR_INVALIDPARAM.
    virtual std::int32_t CreateSoundBuffer(const AudioFormat& format, std::uint32_t bytes,
                                           std::shared_ptr<ISoundBuffer>& buffer) = 0;
    // A new paused stream; null for an invalid format.
    virtual std::shared_ptr<IAudioStream> CreateStream(const AudioFormat& format) = 0;
};

// The process's device, opened on first use; null when it cannot be opened
// (the reason is logged). Later calls return the same device while anyone
// holds it. Uses the factory installed with SetAudioDeviceFactory, else the
// platform's own device.
std::shared_ptr<IAudioDevice> OpenAudioDevice();

using AudioDeviceFactory = std::function<std::shared_ptr<IAudioDevice>()>;
// Replaces how the device is opened (tests install fakes); an empty function
// goes back to the platform's own.
void SetAudioDeviceFactory(AudioDeviceFactory factory);
const AudioDeviceFactory& GetAudioDeviceFactory();

// Volume in hundredths of a decibel to a linear gain: 10^(volume / 2000);
// -10000 and below are silent.
float AudioGain(std::int32_t volume);

}  // namespace quenlow::platform
