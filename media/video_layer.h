#pragma once

#include <memory>

#include "foundation/file.h"
#include "graphics/surface.h"

namespace quenlow {

// A movie decoded into a layer's surface. The engine layer that holds one
// calls Update each time it is drawn (and redraws itself), and asks
// IsPlaying for the wait on a movie.
class IVideoLayer {
public:
    virtual ~IVideoLayer() = default;
    // Starts the movie from an open stream; the surface receives the frames
    // (sized by the decoder). True on failure.
    virtual bool Open(std::shared_ptr<ISurface> surface, std::shared_ptr<CFile> stream, bool loop) = 0;
    // Brings the surface up to date for the current time.
    virtual void Update() = 0;
    virtual bool IsPlaying() = 0;
    // How late (ms) the display may fall before it jumps ahead; -1: never.
    virtual void SetDelayMargin(int milliseconds) = 0;
};

}  // namespace quenlow
