#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/frame_wake.h"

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
    // Adds to wake when UpdateAll next has work of its own (a sound read as
    // it plays, the end of a sound watched), whatever the input. A manager
    // that cannot tell asks for every frame.
    virtual void AddFrameWake(FrameWake& wake) { wake.everyFrame = true; }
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

    // What the sound tags use. A new channel holding the named sound, not
    // playing yet (streamed unless whole); 0 when it cannot be loaded.
    virtual int AddChannel(const std::string& name, bool whole) = 0;
    // Fades in over fadeMs (0: at once). True on failure.
    virtual bool Play(int channel, int fadeMs, bool loop) = 0;
    // At once without a time; else it fades out and then stops.
    virtual void Stop(int channel, int fadeMs) = 0;
    // Pan per mille, -1000 left to 1000 right, over ms (0: at once).
    virtual void SetPan(int channel, int pan, int ms) = 0;
    virtual int GetPan(int channel) = 0;
    // The clock time the channel started playing (0 when stopped or absent).
    virtual std::uint32_t GetStartTime(int channel) = 0;
    // Runs when a sound that does not loop has ended.
    virtual void SetFinishHandler(int channel, std::function<void()> handler) = 0;
    virtual void ClearFinishHandler(int channel) = 0;
};

}  // namespace quenlow
