#pragma once

#include <cstdint>
#include <memory>

#include "shell/fps.h"

namespace quenlow {

// The main loop: every queued window message is handled first; when none is
// left, the next frame is paced, updated and, unless it is late, drawn.
// After a drawn frame with no message since, the loop may instead wait for
// the next message for as long as GetIdleTimeout allows; the frame after
// such a wait keeps the frame rate (it comes at once when a frame's time has
// passed, else at the end of the frame).
class CGameApplication {
public:
    explicit CGameApplication(std::shared_ptr<CFps> fps);
    virtual ~CGameApplication();

    // Runs until WM_QUIT arrives; returns 0.
    virtual int Run();
    virtual void Update() = 0;
    virtual void Draw() = 0;
    // How long the loop may wait for a message before the next frame,
    // asked after a drawn frame; false keeps the frame rate.
    virtual bool GetIdleTimeout(std::uint32_t& /*timeoutMs*/) { return false; }

    const std::shared_ptr<CFps>& GetFps() const { return fps_; }

protected:
    std::shared_ptr<CFps> fps_;
};

}  // namespace quenlow
