#include "engine/quenlow.h"
#include "platform/input.h"

namespace quenlow {

void CQuenlow::WakeCursor() {
    if (cursorHideDelay == 0 || cursorState != 0) return;
    if (lastMouseMove == 0) {
        // Hidden by the delay: shown again.
        if (platform::IInputSystem* system = platform::GetInputSystem()) {
            for (int i = 0; i < 256 && system->ShowCursor(true) < 0; ++i) {
            }
        }
    }
    // 0 means hidden: a movement at time 0 counts as 1.
    lastMouseMove = frameTime != 0 ? frameTime : 1;
}

}  // namespace quenlow
