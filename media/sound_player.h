#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/frame_wake.h"
#include "media/sound.h"
#include "platform/audio.h"
#include "platform/window_handle.h"

// Players: one sound source through one sound buffer of the audio device,
// either a buffer that holds the whole sound (effects that do not loop) or a
// buffer of two halves refilled while the other half plays. Players are made
// by a factory and driven once per frame by Update, which refills, notices
// the end and calls the finish handler.
namespace quenlow {

class ISoundPlayer {
public:
    enum : int { STATE_STOPPED = 0, STATE_PLAYING_ONCE = 1, STATE_LOOPING = 2 };

    virtual ~ISoundPlayer() = default;
    // Streams with halves of a second unless whole. True on failure.
    virtual bool Open(std::shared_ptr<ISound> sound, bool whole) = 0;
    virtual void Close() = 0;
    virtual void Update() = 0;
    // Adds to wake when Update next has work whatever the input; a player
    // that cannot tell asks for every frame while it plays.
    virtual void AddFrameWake(FrameWake& wake) {
        if (GetState() != STATE_STOPPED) wake.everyFrame = true;
    }
    // Starts from the beginning; succeeds without doing anything when already
    // playing. True on failure.
    virtual bool Play(bool loop) = 0;
    // The finish handler is not called.
    virtual void Stop() = 0;
    virtual int GetState() = 0;
    // The clock time of the last successful play (0 after a stop).
    virtual std::uint32_t GetStartTime() = 0;
    // Per mille.
    virtual int GetVolume() = 0;
    virtual int GetPan() = 0;
    virtual std::function<void()> GetFinishHandler() = 0;
    virtual void SetVolume(int volume) = 0;
    virtual void SetPan(int pan) = 0;
    virtual void SetFinishHandler(std::function<void()> handler) = 0;
    virtual void ClearFinishHandler() = 0;
};

class CSoundPlayer : public ISoundPlayer {
public:
    // Silence: 44.1 kHz, 16 bits, 2 channels, one second long, endless.
    class CSilence : public ISound {
    public:
        bool Open(std::shared_ptr<CFile>) override { return true; }
        void Preload() override {}
        std::int32_t Read(void* buffer, std::uint32_t bytes) override;
        void Rewind() override {}
        std::uint32_t GetSampleRate() override { return 44100; }
        std::uint16_t GetBitsPerSample() override { return 16; }
        std::uint16_t GetChannels() override { return 2; }
        std::uint64_t GetDataSize() override { return 176400; }
        std::uint64_t GetCompanionDataSize() override { return 0; }
    };

    explicit CSoundPlayer(platform::WindowHandle window);
    ~CSoundPlayer() override;
    CSoundPlayer(const CSoundPlayer&) = delete;
    CSoundPlayer& operator=(const CSoundPlayer&) = delete;

    bool Open(std::shared_ptr<ISound> sound, bool whole) override { return Open(std::move(sound), whole, 1000); }
    // Halves of ms milliseconds of sound.
    virtual bool Open(std::shared_ptr<ISound> sound, bool whole, std::uint32_t ms);
    void Close() override;
    void Update() override;
    // A whole sound that loops needs nothing, and a whole one that plays
    // once is watched for its end every frame. A streamed one needs a frame
    // when the play cursor leaves the half to be refilled (the end of a
    // sound is noticed at such a refill too).
    void AddFrameWake(FrameWake& wake) override;
    bool Play(bool loop) override;
    void Stop() override;
    int GetState() override { return state_; }
    std::uint32_t GetStartTime() override { return startTime_; }
    int GetVolume() override { return volume_; }
    int GetPan() override { return pan_; }
    std::function<void()> GetFinishHandler() override { return finishHandler_; }
    void SetVolume(int volume) override;
    void SetPan(int pan) override;
    void SetFinishHandler(std::function<void()> handler) override { finishHandler_ = std::move(handler); }
    void ClearFinishHandler() override { finishHandler_ = nullptr; }

    bool IsWhole() const { return whole_; }
    std::uint32_t GetHalfSize() const { return halfSize_; }

    // The process's keep-alive player: a second of silence looping from the
    // first open of any player until ReleaseKeepAlive (at program exit,
    // before the audio device closes).
    static std::shared_ptr<CSoundPlayer> GetKeepAlive();
    static void ReleaseKeepAlive();

    // Per mille to hundredths of a decibel, as the buffer takes them.
    static std::int32_t VolumeToBuffer(int volume);
    static std::int32_t PanToBuffer(int pan);

private:
    // Locks size bytes at offset, restoring a lost buffer once. True on
    // failure (the player is then closed).
    bool LockRegion(std::uint32_t offset, std::uint32_t size, void** block, std::uint32_t* bytes);
    void Silence(std::uint8_t* at, std::uint32_t bytes) const;
    // Runs the finish handler (a copy: the handler may delete this player).
    void Finish();

    platform::WindowHandle window_;
    std::shared_ptr<platform::IAudioDevice> device_;
    std::shared_ptr<platform::ISoundBuffer> buffer_;
    platform::AudioFormat format_{0, 0, 0};
    std::uint32_t halfSize_ = 0;
    int state_ = STATE_STOPPED;
    std::uint32_t startTime_ = 0;
    int volume_ = 1000;
    int pan_ = 0;
    std::function<void()> finishHandler_;
    std::shared_ptr<ISound> sound_;
    bool whole_ = false;
    int nextHalf_ = 0;
    int endCountdown_ = 0;
};

class ISoundPlayerFactory {
public:
    virtual ~ISoundPlayerFactory() = default;
    virtual std::shared_ptr<ISoundPlayer> Create() = 0;
};

class CSoundPlayerFactory : public ISoundPlayerFactory {
public:
    explicit CSoundPlayerFactory(platform::WindowHandle window) : window_(window) {}
    std::shared_ptr<ISoundPlayer> Create() override { return std::make_shared<CSoundPlayer>(window_); }

private:
    platform::WindowHandle window_;
};

}  // namespace quenlow
