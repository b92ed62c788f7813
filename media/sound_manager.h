#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "media/sound.h"
#include "media/sound_interface.h"
#include "media/sound_player.h"

// Numbered channels, each a sound with its own player. A channel's loudness
// is the manager's master volume times its volume factors (per mille, each
// under a key, 1000 when unset), so that a fade, a script gain and a per-id
// gain change independently. Timed changes run as tweens of the engine's
// tween registry.
namespace quenlow {

class CSoundManager : public ISoundManager {
public:
    // Volume-factor keys.
    enum : int { KEY_PAN = -2, KEY_FADE = -1, KEY_GAIN = 0, KEY_ID_GAIN = 1 };

    class CSoundObject {
    public:
        CSoundObject(CSoundManager* manager, std::shared_ptr<ISoundPlayer> player);
        // Stops the channel's tweens; the player goes with its last owner.
        virtual ~CSoundObject();
        CSoundObject(const CSoundObject&) = delete;
        CSoundObject& operator=(const CSoundObject&) = delete;

        // The player's volume from the master volume and the factors (0 while
        // the manager is muted).
        void ApplyVolume();
        void SetVolumeFactor(int key, int factor);
        // 1000 when unset.
        int GetVolumeFactor(int key) const;
        const std::shared_ptr<ISoundPlayer>& GetPlayer() const { return player_; }
        // Stops the tween last started under the key.
        void StopTween(int key);
        void SetTween(int key, std::int32_t id) { tweens_[key] = id; }

    private:
        CSoundManager* manager_;
        std::shared_ptr<ISoundPlayer> player_;
        std::map<int, int> factors_;
        std::map<int, std::int32_t> tweens_;
    };

    CSoundManager(std::shared_ptr<ISoundPlayerFactory> factory, std::shared_ptr<CSoundLoaders> loaders);
    ~CSoundManager() override;
    CSoundManager(const CSoundManager&) = delete;
    CSoundManager& operator=(const CSoundManager&) = delete;

    // A new channel holding the sound, not playing yet (streamed unless
    // whole); 0 on failure. Stopped channels of every manager go first.
    int AddChannel(const std::string& name, bool whole) override;
    // What the players ask for.
    void AddFrameWake(FrameWake& wake) override;
    // Fades in over fadeMs (0: at once). True on failure.
    bool Play(int channel, int fadeMs, bool loop) override;
    // Without a time the channel goes at once; with one it fades out and
    // stops, staying until the next AddChannel.
    void Stop(int channel, int fadeMs) override;
    void Fade(int channel, int key, int value, int ms) override;
    void SetPan(int channel, int pan, int ms) override;
    // 0 stopped, 1 once, 2 looping; 0 for an absent channel.
    int GetPlayState(int channel) override;
    // The factor under key (1000 when unset); -1 for an absent channel.
    int GetVolumeFactor(int channel, int key = KEY_GAIN) override;
    int GetPan(int channel) override;
    void SetMuted(bool muted) override;
    void SetMasterVolume(int volume) override;
    void SetFinishHandler(int channel, std::function<void()> handler) override;
    void ClearFinishHandler(int channel) override;
    // Updates every channel's player. Finish handlers may stop, add or
    // delete channels of any manager, or delete managers.
    void UpdateAll() override;
    std::shared_ptr<ISoundPlayer> GetPlayer(int channel);
    std::uint32_t GetStartTime(int channel) override;

    bool IsMuted() const { return muted_; }
    int GetMasterVolume() const { return masterVolume_; }
    std::size_t GetChannelCount() const { return channels_.size(); }

private:
    std::shared_ptr<CSoundObject> Find(int channel) const;
    // A tween of the factor under key (or the pan) to 'to' over ms.
    void StartTween(const std::shared_ptr<CSoundObject>& object, int key, int from, int to, int ms,
                    std::function<void()> completion = nullptr);
    // Removes the channels whose player has stopped.
    void RemoveStopped();

    std::shared_ptr<ISoundPlayerFactory> factory_;
    std::shared_ptr<CSoundLoaders> loaders_;
    std::map<int, std::shared_ptr<CSoundObject>> channels_;
    int nextChannel_ = 1;
    int masterVolume_ = 1000;
    bool muted_ = false;
};

// The engine's loader list over a file factory: Vorbis first, then WAVE.
std::shared_ptr<CSoundLoaders> MakeSoundLoaders(std::shared_ptr<CFileFactory> factory);

}  // namespace quenlow
