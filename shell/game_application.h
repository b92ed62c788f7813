#pragma once

#include <memory>

#include "shell/fps.h"

namespace quenlow {

// The main loop: every queued window message is handled first; when none is
// left, the next frame is paced, updated and, unless it is late, drawn.
class CGameApplication {
public:
    explicit CGameApplication(std::shared_ptr<CFps> fps);
    virtual ~CGameApplication();

    // Runs until WM_QUIT arrives; returns 0.
    virtual int Run();
    virtual void Update() = 0;
    virtual void Draw() = 0;

    const std::shared_ptr<CFps>& GetFps() const { return fps_; }

protected:
    std::shared_ptr<CFps> fps_;
};

}  // namespace quenlow
