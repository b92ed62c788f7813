#include "shell/game_application.h"

#include "foundation/frame_wake.h"
#include "platform/log.h"
#include "platform/window.h"

namespace quenlow {

CGameApplication::CGameApplication(std::shared_ptr<CFps> fps) : fps_(std::move(fps)) {}

CGameApplication::~CGameApplication() = default;

int CGameApplication::Run() {
    platform::IWindowSystem* system = platform::GetWindowSystem();
    if (system == nullptr) {
        FoundationLog(LOG_ERROR, "no window system to run the main loop on");
        return 0;
    }
    // Whether a message came since the last frame (or no frame ran yet),
    // and whether the last frame was drawn.
    bool heard = true;
    bool drawn = false;
    for (;;) {
        if (system->PeekMessage()) {
            platform::Message message;
            if (!system->GetMessage(message)) return 0;
            system->DispatchMessage(message);
            heard = true;
            continue;
        }
        std::uint32_t timeout = 0;
        if (!heard && drawn && GetIdleTimeout(timeout) && system->WaitMessage(timeout)) {
            // Whatever ended the wait, the next frame runs after the
            // messages that came meanwhile.
            fps_->Resume();
            heard = true;
            continue;
        }
        heard = false;
        ResetFrameWake();
        fps_->Wait();
        Update();
        drawn = !fps_->IsLate();
        if (drawn) Draw();
    }
}

}  // namespace quenlow
