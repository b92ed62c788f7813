#pragma once

#include <cstdint>
#include <string>

namespace quenlow {

// A movie played over the whole window by the platform's media framework, as
// the stage and the engine see it: while it has a playback graph it owns the
// window and the stage draws nothing.
class IWindowVideo {
public:
    virtual ~IWindowVideo() = default;
    // True while a movie plays in the window.
    virtual bool HasGraph() = 0;
    // Ends the movie.
    virtual void Stop() = 0;
    // The window's client size changed.
    virtual void UpdateVideoRect() = 0;
    // Plays a file (an engine name) at a volume in per mille.
    virtual void Play(const std::string& name, int volume) {}
    // The stage's update pass: decodes what is due.
    virtual void Update() {}
    // The client-sized frame to show while a movie plays; false when none.
    virtual bool GetFrame(const std::uint8_t*& pixels, int& pitch, int& width, int& height) { return false; }
};

}  // namespace quenlow
