/*
 * Saves and restores the caret (file, block index, status, block queue, current block) and the
 * click-wait glyph and icon records through tagged serializer fields, and moves the caret between
 * scripts. Jump loads the target script and puts a new caret at a label. Call and RunHandler push
 * the old caret on callStack and open a variable scope, and Return pops both. PostHandler runs an
 * event handler at once or queues it while the script is in a modal status. ShowGlyph and
 * HideGlyph must alternate, since glyphName and glyphAttached record what ShowGlyph changed and
 * HideGlyph undoes it.
 */
#include "engine/quenlow.h"
#include "foundation/babel.h"
#include "foundation/strings.h"
#include "graphics/layer_set.h"

namespace quenlow {

namespace {

// Tags that name each caret field in the archive; they must stay fixed, since Deserialize finds
// values by them, and kCaretDeadline is only ever read.
enum : std::uint32_t {
    kCaretStatus = 1,
    kCaretPreviousStatus = 2,
    kCaretFile = 3,
    kCaretIndex = 4,
    kCaretDeadline = 5,
    kCaretQueue = 6,
    kCaretBlock = 8,
};

}  // namespace

// --- CCaret ---

void CQuenlow::CCaret::ClearWait() {
    waitDeadline = 0;
    waitTime = waitTextShown = waitTextCleared = waitSound = waitVideo = false;
}

void CQuenlow::CCaret::Serialize(CSerializer& serializer) {
    // A save taken in a wait resumes running; one taken in a modal state
    // (window hidden, backlog, movie, ...) resumes in the state before it.
    const bool waiting = HasWaitFlags();
    // Statuses up to STATUS_WAITING are written as they are; any status above it is replaced by
    // previousStatus.
    serializer.WriteInt(waiting ? STATUS_RUNNING : (status <= STATUS_WAITING ? status : previousStatus), kCaretStatus);
    // While waiting, the live status moves into the previous slot; otherwise the stored previous
    // status is written unchanged.
    serializer.WriteInt(waiting ? status : previousStatus, kCaretPreviousStatus);
    serializer.WriteString(file, kCaretFile);
    serializer.WriteInt(index, kCaretIndex);
    serializer.WriteBlockDeque(queue, kCaretQueue);
    serializer.WriteObject(block, kCaretBlock);
}

void CQuenlow::CCaret::Deserialize(CSerializer& serializer) {
    serializer.ReadInt(status, kCaretStatus);
    serializer.ReadInt(previousStatus, kCaretPreviousStatus);
    serializer.ReadString(file, kCaretFile);
    serializer.ReadInt(index, kCaretIndex);
    serializer.ReadBlockDeque(queue, kCaretQueue);
    serializer.ReadObject(block, kCaretBlock);
    // Only older data has it; a sequential archive (never written with it)
    // must not read past the caret.
    if (!serializer.IsSequential()) serializer.ReadUInt(waitDeadline, kCaretDeadline);
}

// --- CGlyphInfo, CIconInfo ---

void CQuenlow::CGlyphInfo::Serialize(CSerializer& serializer) {
    serializer.WriteByte(mode, 1);
    serializer.WriteBool(lineOn, 2);
    serializer.WriteBool(pageOn, 3);
    serializer.WriteString(lineLayer, 4);
    serializer.WriteString(pageLayer, 5);
    serializer.WriteInt(linePosition.x, 6);
    serializer.WriteInt(linePosition.y, 7);
    serializer.WriteInt(pagePosition.x, 8);
    serializer.WriteInt(pagePosition.y, 9);
}

void CQuenlow::CGlyphInfo::Deserialize(CSerializer& serializer) {
    // Each tag and type here must match Serialize one for one, or a saved glyph record reads back
    // into the wrong fields.
    serializer.ReadByte(mode, 1);
    serializer.ReadBool(lineOn, 2);
    serializer.ReadBool(pageOn, 3);
    serializer.ReadString(lineLayer, 4);
    serializer.ReadString(pageLayer, 5);
    serializer.ReadInt(linePosition.x, 6);
    serializer.ReadInt(linePosition.y, 7);
    serializer.ReadInt(pagePosition.x, 8);
    serializer.ReadInt(pagePosition.y, 9);
}

void CQuenlow::CIconInfo::Serialize(CSerializer& serializer) {
    serializer.WriteByte(on, 1);
    serializer.WriteString(layer, 2);
}

void CQuenlow::CIconInfo::Deserialize(CSerializer& serializer) {
    serializer.ReadByte(on, 1);
    serializer.ReadString(layer, 2);
}

// --- Jumps, calls and handler blocks ---

bool CQuenlow::Jump(const std::string& label, const std::string& file) {
    // An empty file means the current script; LoadScript may rewrite name by adding ".iet", so the
    // caret gets the name the script is cached under.
    std::string name = file.empty() ? caret.file : file;
    if (name.empty() || LoadScript(name)) return true;
    // With no label the caret starts at block 0 of the file.
    std::int32_t index = 0;
    if (!label.empty()) {
        auto labels = labelMaps.find(name);
        if (labels == labelMaps.end()) return true;
        auto it = labels->second.find(label);
        if (it == labels->second.end()) return true;
        index = it->second;
    }
    // The whole caret is replaced, so the old queue and block do not carry over; Call keeps the
    // old one on callStack first.
    caret = CCaret(std::move(name), index);
    HideGlyph();
    return false;
}

bool CQuenlow::CallDepthExceeded(const CScriptBlock* block) {
    // At kMaxCallDepth saved carets or more, no further call is made and true reports failure.
    if (callStack.size() < kMaxCallDepth) return false;
    if (block)
        LogAt(1, *block, "呼び出しの深さが上限(10000)を超えました。");
    else
        Log(1, "呼び出しの深さが上限(10000)を超えました。");
    return true;
}

bool CQuenlow::CallMemoryExceeded(std::uint64_t extraBytes, const CScriptBlock* block) {
    // extraBytes is added to the bytes the variable scopes already use; callers here pass 0.
    if (variables->ScopeBytes() + extraBytes <= kMaxCallStackBytes) return false;
    if (block)
        LogAt(1, *block, "呼び出しの引数とローカル変数のメモリが上限(64MiB)を超えました。");
    else
        Log(1, "呼び出しの引数とローカル変数のメモリが上限(64MiB)を超えました。");
    return true;
}

bool CQuenlow::Call(const std::string& label, const std::string& file) {
    if (CallDepthExceeded() || CallMemoryExceeded(0)) return true;
    // Pushed before Jump so a failed jump can pop it again, and the scope is only opened once the
    // jump has worked.
    callStack.push_back(caret);
    if (Jump(label, file)) {
        callStack.pop_back();
        return true;
    }
    // rightClickDepth counts calls nested inside the right-click routine so that Return can tell
    // its own last return from theirs.
    if (inRightClick) ++rightClickDepth;
    variables->PushScope();
    return false;
}

bool CQuenlow::Return() {
    // True when there is no caller to return to.
    if (callStack.empty()) return true;
    caret = std::move(callStack.back());
    callStack.pop_back();
    // Long press is turned on again only when auto mode is allowed and the restored caret sits in
    // a click wait.
    touch->SetLongPressEnabled(autoModeAllowed && caret.status == STATUS_CLICK_WAIT);
    if (inRightClick) {
        if (rightClickDepth != 0) {
            --rightClickDepth;
        } else {
            // Depth 0 means this return leaves the right-click routine itself, so the flag is
            // dropped and a save is made.
            inRightClick = 0;
            saveData->Save(false, false, "");
        }
    }
    // Closes the scope opened by Call or RunHandler.
    variables->PopScope();
    return false;
}

bool CQuenlow::RunHandler(const CScriptBlock& handler) {
    // A handler with no parameters has nothing to run and reports failure.
    if (handler.params.empty()) return true;
    const bool hasFile = handler.HasParam("file");
    const bool hasLabel = handler.HasParam("label");
    const bool hasHandler = handler.HasParam("handler");
    if (!hasFile && !hasLabel) {
        if (hasHandler) {
            // Only a handler tag is named: it runs in a new empty caret as if called, so Return
            // comes back to the current place.
            if (CallDepthExceeded() || CallMemoryExceeded(0)) return true;
            callStack.push_back(caret);
            caret = CCaret();
            variables->PushScope();
            if (inRightClick) ++rightClickDepth;
        }
    } else {
        // Any call value other than "0" turns the move into a call.
        const bool call = handler.HasParam("call") && handler.GetParam("call") != "0";
        const std::string& label = handler.GetParam("label");
        const std::string& file = handler.GetParam("file");
        if (call ? Call(label, file) : Jump(label, file)) {
            LogAt(1, handler, "指定された場所は見つかりません。");
            return true;
        }
    }
    // The handler tag is queued with all of the handler's parameters, so it runs first at the new
    // place; for example label "*a" with handler "foo" jumps to *a, then runs foo there.
    if (hasHandler) {
        CScriptBlock block(handler.GetParam("handler"));
        block.params = handler.params;
        caret.queue.push_back(std::move(block));
    }
    return false;
}

void CQuenlow::PostHandler(int eventKind, bool forced, const CScriptBlock& handler) {
    if (avoid) return;
    // Unless forced, a click or rollover is taken at most once until its guard is cleared; a
    // forced event neither checks nor sets the guard.
    if (!forced && (eventKind == EVENT_CLICK || eventKind == EVENT_ROLLOVER)) {
        if (handlerGuards[eventKind]) return;
        handlerGuards[eventKind] = 1;
    }
    switch (caret.status) {
    case STATUS_RUNNING:
    case STATUS_CLICK_WAIT:
    case STATUS_STOPPED:
    case STATUS_WAITING:
        RunHandler(handler);
        break;
    default:
        // Any other status keeps the handler in queuedHandlers instead of running it now.
        queuedHandlers.push_back(handler);
        break;
    }
}

// --- The click-wait glyph ---

void CQuenlow::ShowGlyph() {
    // A glyph is already shown.
    if (!glyphName.empty()) return;
    auto record = glyphRecords.find(messageLayer);
    if (record == glyphRecords.end()) return;
    const CGlyphInfo& glyph = record->second;
    const ScriptBlocks* blocks = FindScript(caret.file);
    // The page glyph is used when the caret stands on an "rp" block; otherwise the line glyph.
    const bool page = blocks && caret.index >= 0 && static_cast<std::size_t>(caret.index) < blocks->size() &&
                      blocks->Name(static_cast<std::size_t>(caret.index)) == "rp";
    const bool on = page ? glyph.pageOn : glyph.lineOn;
    const std::string& name = page ? glyph.pageLayer : glyph.lineLayer;
    if (!on || name.empty()) return;
    glyphName = name;
    std::shared_ptr<CLayerSet> root = stage->GetRootLayer();
    std::shared_ptr<CLayerSet> layer = root ? root->FindChild(name) : nullptr;
    if (!layer) return;
    // Mode 0 only shows the layer where it is.
    if (glyph.mode == 0) {
        layer->SetVisible(true);
        return;
    }
    const TPoint<int>& position = page ? glyph.pagePosition : glyph.linePosition;
    layer->SetLeft(static_cast<float>(position.x));
    layer->SetTop(static_cast<float>(position.y));
    layer->SetVisible(true);
    // The root's entry for the name is set to null and the layer is placed under glyphLayer, which
    // becomes the tail object of the message text.
    root->AddChild(name, nullptr);
    glyphLayer->AddChild(name, layer);
    MessageText().SetTailObject(glyphLayer);
    root->Flip();
    glyphLayer->Flip();
    glyphAttached = true;
}

void CQuenlow::HideGlyph() {
    if (glyphName.empty()) return;
    std::shared_ptr<CLayerSet> root = stage->GetRootLayer();
    // A glyph shown in mode 0 was never moved, so hiding it is enough.
    if (!glyphAttached) {
        if (std::shared_ptr<CLayerSet> layer = root ? root->FindChild(glyphName) : nullptr) layer->SetVisible(false);
    } else {
        std::shared_ptr<CLayerSet> layer = glyphLayer->FindChild(glyphName);
        if (layer) {
            layer->SetVisible(false);
            glyphLayer->AddChild(glyphName, nullptr);
        }
        MessageText().SetTailObject(nullptr);
        if (root) {
            // The layer goes back under root, reversing what ShowGlyph did.
            if (layer) root->AddChild(glyphName, layer);
            root->Flip();
        }
        glyphLayer->Flip();
    }
    // Cleared so that the next ShowGlyph can run.
    glyphName.clear();
    glyphAttached = false;
}

void CQuenlow::EndTransition() {
    stage->Flip();
    RestoreScriptStatus();
}

// --- Answers of the dialog and the IME ---

void CQuenlow::OnDialogDone(int button, const std::string& utf8Text) {
    if (!dialogTexts.varName.empty()) variables->SetNumber(dialogTexts.varName, button);
    if (!dialogTexts.textFieldVar.empty()) {
        std::string text = FromUtf8(utf8Text);
        // A nonzero textFieldSize passes the text through AdvanceChars with that size and the
        // script's encoding before it is stored.
        if (dialogTexts.textFieldSize != 0) text = AdvanceChars(text.c_str(), dialogTexts.textFieldSize, encoding);
        variables->SetString(dialogTexts.textFieldVar, text);
    }
    // Touch input is enabled again as the dialog closes, before the script status is restored.
    touch->SetDisabled(false);
    RestoreScriptStatus();
}

void CQuenlow::OnImeText(const std::string& utf8Text) {
    if (!imeVariable.empty()) variables->SetString(imeVariable, FromUtf8(utf8Text));
}

void CQuenlow::OnImeDone() {
    // Not inside their own callbacks: the next frame deletes them.
    deferredCalls.push_back([this] { ime.reset(); });
    deferredCalls.push_back([this] { textField.reset(); });
    RestoreScriptStatus();
}

std::string CQuenlow::FromUtf8(const std::string& text) const {
    // Encoding 0 means script text is Shift-JIS and is converted; any other value passes the text
    // through unchanged.
    return encoding != 0 ? text : babel::Utf8ToSjis(text);
}

std::string CQuenlow::ToUtf8(const std::string& text) const {
    return encoding != 0 ? text : babel::SjisToUtf8(text);
}

}  // namespace quenlow
