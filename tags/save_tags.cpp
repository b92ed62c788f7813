// The save tags: `save` writes a slot and the global files, `load` reads a
// slot back (and may start a transition to it), `autosave` chooses when the
// engine saves by itself, `reset` keeps the global files and restarts the
// scenario with a cross-fade.
#include <memory>

#include "engine/quenlow.h"
#include "graphics/tween.h"
#include "graphics/tween_registry.h"

namespace quenlow {

namespace {
constexpr std::int32_t kResetFadeMs = 1000;
}

void CQuenlow::TagAutoSave(CScriptBlock& block, bool) {
    const std::string& allow = block.GetParam("allow");
    if (allow == "0")
        autoSaveMode = 0;
    else if (allow == "1")
        autoSaveMode = 1;
    else if (allow == "2")
        autoSaveMode = 2;
}

void CQuenlow::TagSave(CScriptBlock& block, bool) { saveData->Save(true, true, block.GetParam("file")); }

void CQuenlow::TagLoad(CScriptBlock& block, bool replay) {
    if (saveData->Load(true, block.GetParam("file"))) return;
    if (block.HasParam("type")) TagTrans(block, replay);
}

void CQuenlow::TagReset(CScriptBlock&, bool) {
    saveData->Save(false, true, "");
    Boot(true);
    variables->ClearLocal();
    // The new scenario's first picture fades in over the old one.
    stage->SetCrossfadeAlpha(0.0f);
    auto fade = std::make_unique<TTween<float>>([this](float alpha) { stage->SetCrossfadeAlpha(alpha); }, 0.0f,
                                                1.0f, kResetFadeMs, 0);
    fade->SetOnComplete([this] {
        transitionTween = 0;
        EndTransition();
    });
    transitionTween = RegisterTween(std::move(fade));
    caret.SetStatus(STATUS_TRANSITION);
}

}  // namespace quenlow
