#include "shell/game_application.h"

#include "foundation/log.h"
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
    for (;;) {
        if (system->PeekMessage()) {
            platform::Message message;
            if (!system->GetMessage(message)) return 0;
            system->DispatchMessage(message);
            continue;
        }
        fps_->Wait();
        Update();
        if (!fps_->IsLate()) Draw();
    }
}

}  // namespace quenlow
