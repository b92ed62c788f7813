#include "engine/quenlow.h"
#include "graphics/tween_registry.h"

namespace quenlow {

// Walks what Update does, in its order, and asks for every frame wherever a
// part of it moves on by itself.
void CQuenlow::AddFrameWake(FrameWake& wake) {
    if (AnyRegisteredTweens() || IsSkipping() || caret.status == STATUS_DIALOG) {
        wake.everyFrame = true;
        return;
    }
    if ((touch && touch->GetTouchCount() > 0) || !input || !input->IsSettled()) {
        wake.everyFrame = true;
        return;
    }
    if (!stage || stage->IsVideoRunning() || !deferredCalls.empty() || !hookNames[HOOK_ENTER_FRAME].empty() ||
        debugServer || (debugMode == 2 && debuggerLink)) {
        wake.everyFrame = true;
        return;
    }
    if (music) music->AddFrameWake(wake);
    if (soundEffects) soundEffects->AddFrameWake(wake);
    if (cursorHideDelay != 0 && lastMouseMove != 0)
        wake.At(lastMouseMove + static_cast<std::uint32_t>(cursorHideDelay));

    // The interpreter: only the waits for input or for a time rest.
    switch (caret.status) {
    case STATUS_CLICK_WAIT:
    case STATUS_STOPPED:
    case STATUS_WAITING: break;
    default: wake.everyFrame = true; return;
    }
    if (fastForwardTarget != 0 || rightClickRequested || hideRequested || backlogRequested ||
        caret.waitTextShown || caret.waitTextCleared || caret.waitSound || caret.waitVideo) {
        wake.everyFrame = true;
        return;
    }
    if (caret.status == STATUS_CLICK_WAIT) {
        // Text still coming, or the automatic mode yet to set its time.
        IMessageText* text = stage->GetCurrentMessageLayer();
        if (!text || !text->AreShowTweensDone() || (autoMode && caret.waitDeadline == 0)) {
            wake.everyFrame = true;
            return;
        }
    }
    // A timed wait ends on the first frame after its deadline.
    if (caret.waitDeadline != 0) wake.At(caret.waitDeadline + 1);
}

}  // namespace quenlow
