/*
 * Changes the interpreter's status and runs the side effects tied to each state: the Lua hooks
 * around the click wait, the script handlers for hiding and the backlog, and the saves.
 * SetScriptStatus enters a state. RestoreScriptStatus goes back to the state saved before and then
 * runs the handlers that were queued in the meantime.
 */
#include "engine/quenlow.h"

namespace quenlow {

void CQuenlow::ReportHookFailure(int hook, const char* what) {
    Log(1, "[Lua] %s %s: %s", what, hookNames[hook].c_str(), lua->GetErrorText().c_str());
    // Clearing the name means a failing hook is not called again the next time the state is
    // entered.
    hookNames[hook].clear();
}

void CQuenlow::SetScriptStatus(std::int32_t state) {
    // A loading status is never left through here; RestoreScriptStatus does not have this check.
    if (caret.status == STATUS_LOADING) return;
    const std::int32_t old = caret.status;
    caret.SetStatus(state);
    // Recomputed on every change: long press is on only in a click wait, and only while auto mode
    // is allowed.
    touch->SetLongPressEnabled(autoModeAllowed && state == STATUS_CLICK_WAIT);
    switch (state) {
    case STATUS_RUNNING:
        if (old == STATUS_CLICK_WAIT && !hookNames[HOOK_CLICK_WAIT_OUT].empty() &&
            lua->CallHook(hookNames[HOOK_CLICK_WAIT_OUT]))
            ReportHookFailure(HOOK_CLICK_WAIT_OUT, "onClickWaitOut");
        caret.ClearWait();
        HideGlyph();
        break;
    case STATUS_CLICK_WAIT:
        if (parts.clickWaitObserver) parts.clickWaitObserver();
        if (!hookNames[HOOK_CLICK_WAIT_IN].empty() && lua->CallHook(hookNames[HOOK_CLICK_WAIT_IN]))
            ReportHookFailure(HOOK_CLICK_WAIT_IN, "onClickWaitIn");
        AutoSave();
        break;
    case STATUS_STOPPED:
        AutoSave();
        break;
    case STATUS_HIDDEN:
        RunHandler(handlerBlocks[HANDLER_HIDE_IN]);
        break;
    case STATUS_BACKLOG:
        RunHandler(handlerBlocks[HANDLER_BACKLOG_IN]);
        break;
    case STATUS_ENDED:
        // Reaching the end saves with the second flag true, which AutoSave never passes.
        saveData->Save(false, true, "");
        break;
    default:
        break;
    }
}

void CQuenlow::AutoSave() {
    // Nothing is saved while skipping.
    if (IsSkipping()) return;
    saveData->Save(false, false, autoSaveMode == 2 ? "autosave.dat" : "");
}

void CQuenlow::RestoreScriptStatus() {
    const std::int32_t left = caret.status;
    caret.status = caret.previousStatus;
    touch->SetLongPressEnabled(autoModeAllowed && caret.status == STATUS_CLICK_WAIT);
    // Newest first: calling handlers stack their carets, so the oldest runs
    // first and returns into the next.
    std::deque<CScriptBlock> queued;
    // Swapping empties the member first, so handlers queued while these run wait for the next
    // restore instead of joining this loop.
    queued.swap(queuedHandlers);
    for (auto it = queued.rbegin(); it != queued.rend(); ++it) RunHandler(*it);
    if (left == STATUS_HIDDEN) RunHandler(handlerBlocks[HANDLER_HIDE_OUT]);
    if (left == STATUS_BACKLOG) RunHandler(handlerBlocks[HANDLER_BACKLOG_OUT]);
}

}  // namespace quenlow
