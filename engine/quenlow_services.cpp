#include "engine/quenlow.h"

// Engine services that the flow-tags work completes: the system variables,
// the volumes, the window events and the macro fallback.
namespace quenlow {

void CQuenlow::SetSystemVariables() {
    for (const char* name : {"s.status.automode", "s.status.commandskip", "s.status.controlskip",
                             "s.status.alreadyread", "s.status.avoid", "s.status.windowbutton"})
        variables->SetNumber(name, 0);
}

void CQuenlow::ApplyVolumes() {
    music->SetMasterVolume(variables->GetNumber("s.bgmvol"));
    soundEffects->SetMasterVolume(variables->GetNumber("s.sevol"));
}

void CQuenlow::OnDestroy() {}

bool CQuenlow::OnWindowButton(int) { return false; }

void CQuenlow::OnResize() {}

void CQuenlow::ToggleFullscreen() {}

void CQuenlow::RunUnknownTag(CScriptBlock& block) { LogAt(1, block, "未知のタグ、または未定義のマクロです。"); }

}  // namespace quenlow
