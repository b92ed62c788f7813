#pragma once

namespace quenlow {

// A sound manager: numbered channels with volumes, fades and play states.
// The engine owns two, music and sound effects (voices play as effects).
// Implemented by `CSoundManager` (media); tests use a recording fake.
class ISoundManager {
public:
    enum PLAY_STATE : int { STATE_STOPPED = 0, STATE_PLAYING_ONCE = 1, STATE_LOOPING = 2 };

    virtual ~ISoundManager() = default;

    // Once per frame: every channel's player advances.
    virtual void UpdateAll() = 0;
    // The channel's player state (PLAY_STATE); 0 for an absent channel.
    virtual int GetPlayState(int channel) = 0;
    // The channel's volume factor under key (1000 when unset); -1 for an
    // absent channel.
    virtual int GetVolumeFactor(int channel, int key) = 0;
    // Moves the factor under key to volume over ms (0: at once).
    virtual void Fade(int channel, int key, int volume, int ms) = 0;
    // Muted: every player silent until unmuted.
    virtual void SetMuted(bool muted) = 0;
    // Per mille; every channel is applied again when it changes.
    virtual void SetMasterVolume(int volume) = 0;
};

}  // namespace quenlow
