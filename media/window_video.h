#pragma once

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
};

}  // namespace quenlow
