/*
 * Runs one frame. Update advances tweens, input, layers, sound, the debugger link, the deferred
 * calls and the Lua frame hook, handles the mode keys, and then RunInterpreter executes script
 * blocks until the script waits or ends. Each pass of the interpreter loop looks at the caret
 * status: it runs the next block, tests a wait, or polls a blocking state such as a transition,
 * the hidden window, the backlog, a movie or an HTTP request. A wait ends by setting
 * STATUS_RUNNING and looping, so several blocks can run in one frame. A fast-forward keeps looping
 * past waits until it reaches its target index.
 */
#include <vector>

#include "engine/main_thread_log_sink.h"
#include "engine/quenlow.h"
#include "graphics/tween_registry.h"
#include "platform/clock.h"
#include "platform/input.h"
#include "platform/virtual_keys.h"
#include "platform/window.h"
#include "platform/window_defs.h"
#include "shell/game_window.h"

namespace quenlow {

namespace {

constexpr int kReloadKey = platform::VK_F5;
// ShowCursor is called until its result goes below zero, at most this many times.
constexpr int kMaxCursorSteps = 256;

}  // namespace

void CQuenlow::PollDebugServer() {
    // The flag stops a poll that reaches this method again from polling a second time.
    if (!debugServer || pollingDebugServer) return;
    pollingDebugServer = true;
    {
        // Kept alive here whatever the poll runs.
        const std::shared_ptr<IDebugServer> server = debugServer;
        server->Poll();
    }
    pollingDebugServer = false;
    // A restart asked for during the poll is carried out only after the poll returns, so the
    // server is never destroyed inside its own Poll.
    if (!debugServerRequest.pending) return;
    // The request is taken out and the member reset before the new server is made, so a request
    // made during creation is kept for a later frame.
    const DebugServerRequest request = std::move(debugServerRequest);
    debugServerRequest = DebugServerRequest();
    // The old server is dropped first; without makeDebugServer, no server runs afterwards.
    debugServer.reset();
    if (parts.makeDebugServer) debugServer = parts.makeDebugServer(*this, request.port, request.root);
}

void CQuenlow::Update(std::uint32_t now) {
    foundationLog_->WriteLinesOfOtherThreads();
    // Waits and the cursor timer later compare against this frame time.
    frameTime = now;
    UpdateRegisteredTweens(now);
    // While a dialog is open, touch and input are not updated.
    if (caret.status != STATUS_DIALOG) {
        touch->Update();
        input->Update(now);
    }
    stage->UpdateLayers();
    // The handler guards start from zero in every frame.
    handlerGuards = {0, 0};
    music->UpdateAll();
    soundEffects->UpdateAll();
    if (debugMode == 2 && debuggerLink) {
        if (!traceText.empty()) {
            // The size sent includes the terminating zero.
            debuggerLink->Send(traceText.c_str(), traceText.size() + 1);
            traceText.clear();
        }
        debuggerLink->Poll();
    }
    PollDebugServer();
    if (!deferredCalls.empty()) {
        // Calls queued by these run in the next frame.
        std::vector<std::function<void()>> calls;
        calls.swap(deferredCalls);
        for (auto& call : calls) call();
    }
    std::string& enterFrame = hookNames[HOOK_ENTER_FRAME];
    // A failing frame hook is logged and cleared, so it runs no more.
    if (!enterFrame.empty() && lua->CallFunction(enterFrame, {})) {
        Log(1, "[Lua] onEnterFrame %s: %s", enterFrame.c_str(), lua->GetErrorText().c_str());
        hookNames[HOOK_ENTER_FRAME].clear();
    }
    ApplyVolumes();

    // Example: with a delay of 3000 and the last move at 10000, the cursor hides at now 13000 and
    // lastMouseMove becomes 0, which marks it as hidden until WakeCursor.
    if (cursorHideDelay != 0 && lastMouseMove != 0 && platform::Elapsed(now, lastMouseMove) >= cursorHideDelay) {
        if (platform::IInputSystem* system = platform::GetInputSystem()) {
            for (int i = 0; i < kMaxCursorSteps && system->ShowCursor(false) >= 0; ++i) {
            }
        }
        lastMouseMove = 0;
    }

    // Each mode key handled here ends the frame without running the interpreter.
    if (autoMode && keyConfig->IsDecide(autoModeStopByClick ? CQuenlowKeyConfig::ACTION_AUTO_OFF_BY_CLICK
                                                            : CQuenlowKeyConfig::ACTION_AUTO_OFF)) {
        SetAutoMode(false, false);
        return;
    }
    if (commandSkip && keyConfig->IsDecide(CQuenlowKeyConfig::ACTION_SKIP_OFF)) {
        commandSkip = 0;
        variables->SetNumber("s.status.commandskip", 0);
        RunHandler(handlerBlocks[HANDLER_COMMANDSKIP_OUT]);
        return;
    }
    // Control skip follows the held key: it turns on when the key is pressed and skipping is
    // allowed, and it turns off on release whatever skipAllowed says.
    if (!controlSkip) {
        if (keyConfig->IsControlSkipDown() && skipAllowed) {
            controlSkip = 1;
            variables->SetNumber("s.status.controlskip", 1);
            RunHandler(handlerBlocks[HANDLER_CONTROLSKIP_IN]);
        }
    } else if (!keyConfig->IsControlSkipDown()) {
        controlSkip = 0;
        variables->SetNumber("s.status.controlskip", 0);
        RunHandler(handlerBlocks[HANDLER_CONTROLSKIP_OUT]);
    }
    // Avoid works only with an avoid image; while it is on, the interpreter does not run at all.
    if (!avoidImage.empty()) {
        if (!avoid) {
            if (keyConfig->IsDecide(CQuenlowKeyConfig::ACTION_AVOID_ON)) {
                SetAvoid(true);
                return;
            }
        } else {
            if (keyConfig->IsDecide(CQuenlowKeyConfig::ACTION_AVOID_OFF)) SetAvoid(false);
            return;
        }
    }
    RunInterpreter();
}

void CQuenlow::RunInterpreter() {
    bool waited = false;
    // Set where a fast-forward cannot get any further in this frame.
    bool yieldFrame = false;
    // pass counts every iteration, skipped blocks included, against kMaxBlocksPerFrame.
    for (std::int64_t pass = 0;; ++pass) {
        // Without a fast-forward, the first wait ends the frame; during one, only a yield ends it.
        if (waited && (fastForwardTarget == 0 || yieldFrame)) return;
        if (pass >= kMaxBlocksPerFrame) return;

        switch (caret.status) {
        case STATUS_RUNNING:
            switch (RunNextBlock()) {
            // A skipped block loops again without setting waited.
            case BlockResult::Skipped: continue;
            case BlockResult::EndFrame: return;
            case BlockResult::Ran: break;
            }
            if (caret.status == STATUS_ENDED) return;
            // Any change away from running, a wait for example, counts as waited.
            if (caret.status != STATUS_RUNNING) waited = true;
            continue;
        case STATUS_CLICK_WAIT:
        case STATUS_STOPPED:
        case STATUS_WAITING:
            switch (WaitingState(yieldFrame)) {
            case WaitResult::Loop:
                continue;
            case WaitResult::Waited:
                waited = true;
                continue;
            case WaitResult::EndFrame:
                return;
            }
            continue;
        case STATUS_ENDED:
            return;
        default:
            // The blocking states always count as waited, but only a true result stops a
            // fast-forward for this frame.
            if (BlockedStatePass()) yieldFrame = true;
            waited = true;
            continue;
        }
    }
}

// Queued blocks run before the script's next block, and they leave the index where it is.
CQuenlow::BlockResult CQuenlow::RunNextBlock() {
    if (!caret.queue.empty()) {
        CScriptBlock block = std::move(caret.queue.front());
        caret.queue.pop_front();
        ExecuteTag(false, std::move(block));
        return BlockResult::Ran;
    }
    const ScriptBlocks* blocks = caret.file.empty() ? nullptr : FindScript(caret.file);
    if (!IsInScript(blocks, caret.index)) {
        // When the index is outside the file, a false result from Return means a caller resumed. A
        // true result ends the script unless the status has become loading, and the frame ends
        // either way.
        if (!Return()) return BlockResult::Skipped;
        if (caret.status != STATUS_LOADING) {
            caret.SetStatus(STATUS_ENDED);
            touch->SetLongPressEnabled(false);
            saveData->Save(false, true, "");
        }
        return BlockResult::EndFrame;
    }
    // Blocks named alreadyread are never marked; a false result from MarkRead skips to the next
    // pass.
    if (readTracking && blocks->Name(static_cast<std::size_t>(caret.index)) != "alreadyread" && !MarkRead(blocks))
        return BlockResult::Skipped;
    CScriptBlock block = blocks->Get(static_cast<std::size_t>(caret.index));
    // The index moves on before the tag runs, so a jump made by the tag is not undone.
    ++caret.index;
    ExecuteTag(false, std::move(block));
    return BlockResult::Ran;
}

bool CQuenlow::IsInScript(const ScriptBlocks* blocks, std::int32_t index) {
    return blocks && index >= 0 && static_cast<std::size_t>(index) < blocks->size();
}

// Returns whether the caret still points at a block, and updates blocks when a handler moves the
// caret.
bool CQuenlow::MarkRead(const ScriptBlocks*& blocks) {
    const std::int32_t index = caret.index;
    // The marks of the file the block is in (a map node: it stays where it
    // is while the handler below runs).
    std::set<std::int32_t>& marks = readMarks[caret.file];
    auto mark = marks.lower_bound(index);
    // For a block already read, the variable is set once, on the first read block after an unread
    // one.
    if (mark != marks.end() && *mark == index) {
        if (!alreadyReadShown) {
            variables->SetNumber("s.status.alreadyread", 1);
            alreadyReadShown = 1;
        }
        return true;
    }
    // Command skip stops at the first unread block unless skipUnread is set.
    if (!skipUnread && commandSkip) {
        commandSkip = 0;
        variables->SetNumber("s.status.commandskip", 0);
        RunHandler(handlerBlocks[HANDLER_COMMANDSKIP_OUT]);
        // When the handler leaves no file, the block is skipped.
        if (caret.file.empty()) return false;
        // The handler may have moved the caret: run what it points at.
        blocks = FindScript(caret.file);
        // The hint is found again, since the handler may have changed the same set.
        mark = marks.lower_bound(index);
    }
    // The block is marked before it runs, so the next visit counts it as read.
    marks.emplace_hint(mark, index);
    if (alreadyReadShown) {
        variables->SetNumber("s.status.alreadyread", 0);
        alreadyReadShown = 0;
    }
    return IsInScript(blocks, caret.index);
}

bool CQuenlow::BlockedStatePass() {
    switch (caret.status) {
    case STATUS_TRANSITION:
        if (keyConfig->IsDecide(CQuenlowKeyConfig::ACTION_DECIDE) || IsSkipping()) {
            FinishTween(transitionTween);
            EndTransition();
            variables->SetNumber("s.clickskip", 1);
        }
        // A transition that has ended returns false, so a fast-forward can go on in the same
        // frame.
        return caret.status == STATUS_TRANSITION;
    case STATUS_HIDDEN:
        if (keyConfig->IsDecide(CQuenlowKeyConfig::ACTION_SHOW_WINDOW)) LeaveHiddenWindow();
        return true;
    case STATUS_BACKLOG: {
        bool done = keyConfig->IsDecide(CQuenlowKeyConfig::ACTION_BACKLOG_CLOSE);
        if (!done) {
            const bool back = keyConfig->IsDecide(CQuenlowKeyConfig::ACTION_BACKLOG_BACK);
            const bool forward = keyConfig->IsDecide(CQuenlowKeyConfig::ACTION_BACKLOG_FORWARD);
            // A true result from TurnPage closes the backlog as well.
            done = backlog->TurnPage(back, forward);
        }
        if (done) LeaveBacklog();
        return true;
    }
    case STATUS_MOVIE:
        if (!stage->IsVideoRunning()) RestoreScriptStatus();
        // videoSkipMode 1 stops the movie on decide or while skipping, mode 2 on the right-click
        // key, and any other value never.
        if ((videoSkipMode == 1 && (keyConfig->IsDecide(CQuenlowKeyConfig::ACTION_DECIDE) || IsSkipping())) ||
            (videoSkipMode == 2 && keyConfig->IsDecide(CQuenlowKeyConfig::ACTION_RCLICK_OPEN))) {
            stage->StopVideo();
            RestoreScriptStatus();
            variables->SetNumber("s.clickskip", 1);
        }
        return true;
    case STATUS_HTTP:
        // Setting s.http.cancel to nonzero cancels the request on the next pass.
        if (variables->GetNumber("s.http.cancel") == 0) {
            if (http->Poll()) RestoreScriptStatus();
        } else {
            http->Cancel();
            RestoreScriptStatus();
        }
        return true;
    default:
        // The dialog and loading leave their states from their own code;
        // states nothing enters wait the same way.
        return true;
    }
}

CQuenlow::WaitResult CQuenlow::WaitingState(bool& yieldFrame) {
    const std::int32_t state = caret.status;
    if (fastForwardTarget != 0) {
        // Reaching the target index, or a stop, ends the fast-forward and the frame.
        if (caret.index >= fastForwardTarget || state == STATUS_STOPPED) {
            FinishFastForward();
            return WaitResult::EndFrame;
        }
        // A fast-forward passes over timed waits at once.
        if (state == STATUS_WAITING) {
            SetScriptStatus(STATUS_RUNNING);
            return WaitResult::Loop;
        }
    }
    // A timed wait takes no player actions.
    if (state != STATUS_WAITING) {
        if (std::optional<WaitResult> result = PlayerAction()) return *result;
    }
    return WaitTest(yieldFrame);
}

std::optional<CQuenlow::WaitResult> CQuenlow::PlayerAction() {
    // A false result from a key handler ends the frame.
    if (!RunKeyHandlers()) return WaitResult::EndFrame;
    if (std::optional<WaitResult> result = RightClickAction()) return result;
    if (!inRightClick) {
        if (std::optional<WaitResult> result = HideOrBacklogAction()) return result;
    }
    if (keyConfig->IsDecide(CQuenlowKeyConfig::ACTION_AUTO_ON)) {
        SetAutoMode(true, false);
        return WaitResult::Waited;
    }
    if (keyConfig->IsDecide(CQuenlowKeyConfig::ACTION_SKIP_ON)) {
        SetCommandSkip(true, false);
        return WaitResult::Waited;
    }
    if (debugMode != 0 && input->IsDecide(kReloadKey)) ReloadScripts();
    return std::nullopt;
}

bool CQuenlow::RunKeyHandlers() {
    // Plain key handlers fire on decide, repeat handlers on push.
    for (auto* handlers : {&keyHandlers, &repeatKeyHandlers}) {
        // The keys are copied and each one is looked up again, so a handler that adds or removes
        // entries does not break the walk.
        std::vector<std::int32_t> keys;
        keys.reserve(handlers->size());
        for (const auto& entry : *handlers) keys.push_back(entry.first);
        for (std::int32_t key : keys) {
            const bool fired = handlers == &keyHandlers ? input->IsDecide(key) : input->IsPush(key);
            if (!fired) continue;
            auto it = handlers->find(key);
            if (it == handlers->end()) continue;
            // The block is copied, so it outlives its removal from the map by the handler it runs.
            const CScriptBlock handler = it->second;
            if (!RunHandler(handler)) return false;
        }
    }
    return true;
}

std::optional<CQuenlow::WaitResult> CQuenlow::RightClickAction() {
    if (!inRightClick) {
        if ((rightClickAllowed && keyConfig->IsDecide(CQuenlowKeyConfig::ACTION_RCLICK_OPEN)) ||
            rightClickRequested) {
            rightClickRequested = 0;
            // A script that cannot be called is reported and the wait
            // goes on (the action would fire again at once).
            if (caret.file != rightClickScript) {
                // The script is not opened again when it is already the caret's file. A false
                // result from Call means the call succeeded and the right-click menu has begun.
                if (Call("", rightClickScript)) {
                    Log(1, "%s: 右クリックのスクリプトを開けません。", rightClickScript.c_str());
                } else {
                    inRightClick = 1;
                    rightClickDepth = 0;
                    return WaitResult::Loop;
                }
            }
        }
    } else if (keyConfig->IsDecide(CQuenlowKeyConfig::ACTION_RCLICK_CLOSE) || rightClickRequested) {
        rightClickRequested = 0;
        // Calls are unwound until rightClickDepth reaches zero, or earlier when Return gives true.
        while (rightClickDepth != 0)
            if (Return()) break;
        // A successful jump to leave goes on looping; a missing label is logged and the wait
        // continues.
        if (!Jump("leave", rightClickScript)) return WaitResult::Loop;
        Log(1, "%s: 右クリックのスクリプトにラベル leave がありません。", rightClickScript.c_str());
    }
    return std::nullopt;
}

std::optional<CQuenlow::WaitResult> CQuenlow::HideOrBacklogAction() {
    if ((hideAllowed && keyConfig->IsDecide(CQuenlowKeyConfig::ACTION_HIDE_WINDOW)) || hideRequested) {
        hideRequested = 0;
        SetScriptStatus(STATUS_HIDDEN);
        stage->SetDragSuspended(true);
        for (const std::string& name : std::set<std::string>(hideLayers)) FadeOutLayer(name);
        HideMessageWindowText();
        HideGlyph();
        return WaitResult::Waited;
    }
    const bool openBacklog = keyConfig->IsDecide(CQuenlowKeyConfig::ACTION_BACKLOG_OPEN);
    if ((backlogAllowed && openBacklog) || backlogRequested) {
        backlogRequested = 0;
        IMessageText* source = stage->FindMessageLayer(backlogMessageLayer);
        // Without the source layer, or when OpenPageView gives true, the status does not change.
        if (!source || backlog->OpenPageView(*source)) return WaitResult::Waited;
        SetScriptStatus(STATUS_BACKLOG);
        stage->SetDragSuspended(true);
        for (const std::string& name : std::set<std::string>(backlogHideLayers)) FadeOutLayer(name);
        HideMessageWindowText();
        HideGlyph();
        auto icon = backlogIconRecords.find(messageLayer);
        if (icon != backlogIconRecords.end() && icon->second.on && !icon->second.layer.empty())
            FadeInLayer(icon->second.layer);
        return WaitResult::Waited;
    }
    return std::nullopt;
}

CQuenlow::WaitResult CQuenlow::WaitTest(bool& yieldFrame) {
    // The click wait.
    if (caret.status == STATUS_CLICK_WAIT) {
        IMessageText& text = MessageText();
        // The first decide finishes the text display; the next one moves on.
        if (keyConfig->IsDecide(CQuenlowKeyConfig::ACTION_DECIDE) || IsSkipping()) {
            if (text.AreShowTweensDone()) {
                // With wait flags set, a click on text already shown also records a click skip.
                if (caret.HasWaitFlags()) variables->SetNumber("s.clickskip", 1);
                SetScriptStatus(STATUS_RUNNING);
                return WaitResult::Loop;
            }
            text.FinishTweens();
            variables->SetNumber("s.clickskip", 1);
            // Text that will not finish cannot be fast-forwarded past now.
            if (fastForwardTarget != 0 && !text.AreShowTweensDone()) yieldFrame = true;
        }
        if (!caret.HasWaitFlags() && text.AreShowTweensDone()) {
            ShowGlyph();
            // The auto-mode deadline is set once per click wait, s.automodewait milliseconds
            // ahead.
            if (caret.waitDeadline == 0 && autoMode)
                caret.waitDeadline = MakeDeadline(static_cast<std::uint32_t>(variables->GetNumber("s.automodewait")));
        }
    }
    // Once the deadline has passed, auto mode still holds while any listed voice channel is
    // playing once.
    if (caret.waitDeadline != 0 && platform::TimeBefore(caret.waitDeadline, frameTime)) {
        bool voicePlaying = false;
        if (autoMode) {
            for (const std::string& name : autoModeVoices) {
                auto channel = soundEffectChannels.find(name);
                if (channel != soundEffectChannels.end() &&
                    soundEffects->GetPlayState(channel->second) == ISoundManager::STATE_PLAYING_ONCE) {
                    voicePlaying = true;
                    break;
                }
            }
        }
        if (!voicePlaying) {
            SetScriptStatus(STATUS_RUNNING);
            return WaitResult::Loop;
        }
    }
    // Only the first wait flag that is set gets tested.
    bool done;
    if (caret.waitTextShown)
        done = MessageText().AreShowTweensDone();
    else if (caret.waitTextCleared)
        done = MessageText().AreClearTweensDone();
    else if (caret.waitSound)
        done = soundEffects->GetPlayState(caret.soundChannel) == ISoundManager::STATE_STOPPED;
    else if (caret.waitVideo)
        done = !stage->IsLayerVideoPlaying(caret.videoLayer);
    else
        return WaitResult::Waited;
    if (!done) return WaitResult::Waited;
    SetScriptStatus(STATUS_RUNNING);
    return WaitResult::Loop;
}

void CQuenlow::ReloadScripts(bool showBox) {
    scriptCache.clear();
    labelMaps.clear();
    // Each caller's file is loaded again, and then the current one, after both caches have been
    // emptied.
    for (const CCaret& caller : std::deque<CCaret>(callStack)) {
        std::string file = caller.file;
        if (!file.empty()) LoadScript(file);
    }
    std::string file = caret.file;
    if (!file.empty()) LoadScript(file);
    if (!showBox) return;
    if (platform::IWindowSystem* system = platform::GetWindowSystem())
        system->ShowMessageBox(window.GetWindowHandle(),
                               "読み込み済みのスクリプトを全て破棄し、\n現在のスクリプトを再読み込みしました。\n"
                               "スクリプトを編集した場合は、\n実行位置がずれることによって、\n"
                               "異常な動作になることがあります。",
                               "デバッグ", platform::MB_OK);
}

void CQuenlow::HideMessageWindowText() {
    IMessageText& text = MessageText();
    text.DisableLinks();
    text.FinishTweensAndInvalidate();
    text.ShowText(textTransitions[TRANSITION_HIDE][messageLayer], false);
}

void CQuenlow::ShowMessageWindowText() {
    IMessageText& text = MessageText();
    text.EnableLinks();
    text.FinishTweensAndInvalidate();
    text.ShowText(textTransitions[TRANSITION_SHOW][messageLayer], false);
}

void CQuenlow::LeaveHiddenWindow() {
    // The status is restored first, so the hide-out handler runs before the layers fade back in.
    RestoreScriptStatus();
    stage->SetDragSuspended(false);
    for (const std::string& name : std::set<std::string>(hideLayers)) FadeInLayer(name);
    ShowMessageWindowText();
}

void CQuenlow::LeaveBacklog() {
    RestoreScriptStatus();
    stage->SetDragSuspended(false);
    for (const std::string& name : std::set<std::string>(backlogHideLayers)) FadeInLayer(name);
    ShowMessageWindowText();
    auto icon = backlogIconRecords.find(messageLayer);
    if (icon != backlogIconRecords.end() && icon->second.on && !icon->second.layer.empty())
        FadeOutLayer(icon->second.layer);
    backlog->ClosePageView();
}

void CQuenlow::FinishFastForward() {
    fastForwardTarget = 0;
    // The current state is written out and read straight back, so the fast-forwarded position is
    // restored the same way a load restores it.
    CSerializer writer;
    saveData->WriteState(writer, true);
    std::shared_ptr<CMemory> state = writer.Finish();
    CSerializer reader;
    // An empty buffer is loaded when Finish gives null.
    reader.Load(state ? state : std::make_shared<CMemory>(0));
    saveData->Restore(reader);
    std::string& hook = hookNames[HOOK_DEBUG_SKIP_OUT];
    if (!hook.empty() && lua->CallHook(hook)) {
        Log(1, "[Lua] luaOnDebugSkipOut %s: %s", hook.c_str(), lua->GetErrorText().c_str());
        hookNames[HOOK_DEBUG_SKIP_OUT].clear();
    }
}

}  // namespace quenlow
