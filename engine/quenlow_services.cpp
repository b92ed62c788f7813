// Engine services: the system variables published at the first boot, the
// volumes carried from variables into the sound managers every frame, the
// window events and the macro fallback for tag names the table does not hold.
#include <cstdio>
#include <cstring>

#include "engine/quenlow.h"
#include "foundation/dynamic_variables.h"
#include "foundation/os_helpers.h"
#include "graphics/tween_registry.h"
#include "shell/game_window.h"

namespace quenlow {

namespace {

constexpr std::int32_t kEngineVersion = 2361;
constexpr std::int32_t kMinimumSupportVersion = 1103;
constexpr std::int32_t kSaveDataVersion = 1002;
const char kCopyright[] = "Quenlow, by the Quenlow developers";

// The volume factor that "s.segain." variables set (the tags' own gain is
// another factor, so both apply).
constexpr int kIdGainKey = 1;

// This build's date and time (when this file was compiled) in the C asctime
// form, "Sat Jul  1 01:22:48 2017".
std::string BuildDate() {
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    static const char kDays[] = "SunMonTueWedThuFriSat";
    const char* date = __DATE__;  // "Mmm dd yyyy", the day padded with a blank
    const char* time = __TIME__;  // "hh:mm:ss"
    int month = 0;
    while (month < 12 && std::strncmp(kMonths + 3 * month, date, 3) != 0) ++month;
    int day = 0, year = 0;
    std::sscanf(date + 4, "%d %d", &day, &year);
    // Days since 1970-01-01 of the civil date (proleptic Gregorian).
    const int y = month < 2 ? year - 1 : year;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yearOfEra = y - era * 400;
    const int m = month + 1;
    const int dayOfYear = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const long long days = static_cast<long long>(era) * 146097 + dayOfEra - 719468;
    const int weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    char text[64];
    std::snprintf(text, sizeof text, "%.3s %.3s%3d %.8s %d", kDays + 3 * weekday, kMonths + 3 * (month % 12), day,
                  time, year);
    return text;
}

}  // namespace

void CQuenlow::SetSystemVariables() {
    const CDynamicVariables& settings = *CDynamicVariables::GetInstance();
    variables->SetNumber("s.engineversion", kEngineVersion);
    variables->SetNumber("s.minimumsupportversion", kMinimumSupportVersion);
    variables->SetNumber("s.savedataversion", kSaveDataVersion);
    variables->SetString("s.datapath", settings.GetString("GameDataPath"));
    variables->SetString("s.savepath", settings.GetString("SaveDataPath"));
    for (const char* name :
         {"s.status.automode", "s.status.commandskip", "s.status.controlskip", "s.status.alreadyread", "s.status.avoid"})
        variables->SetNumber(name, 0);
    variables->SetString("s.builddate", BuildDate());
    std::uint32_t major = 0, minor = 0;
    std::string version;
    if (!GetOsVersion(major, minor)) version = std::to_string(major) + "." + std::to_string(minor);
    variables->SetString("s.windowsversion", version);
    variables->SetNumber("s.windowstouch", touch->IsEnabled() ? 1 : 0);
    variables->SetNumber("s.status.windowbutton", 0);
    variables->SetString("s.copyright", kCopyright);
}

void CQuenlow::ApplyVolumes() {
    music->SetMasterVolume(variables->GetNumber("s.bgmvol"));
    soundEffects->SetMasterVolume(variables->GetNumber("s.sevol"));
    std::string gainName = "s.segain.";
    const std::size_t prefix = gainName.size();
    for (auto it = soundEffectChannels.begin(); it != soundEffectChannels.end();) {
        const int channel = it->second;
        // An absent channel reads as stopped.
        if (soundEffects->GetPlayState(channel) == ISoundManager::STATE_STOPPED) {
            it = soundEffectChannels.erase(it);
            continue;
        }
        gainName.resize(prefix);
        gainName += it->first;
        if (CVariant* gain = variables->Find(gainName)) {
            const int factor = gain->AsNumber();
            if (factor != soundEffects->GetVolumeFactor(channel, kIdGainKey))
                soundEffects->Fade(channel, kIdGainKey, factor, 0);
        }
        ++it;
    }
}

// --- Window events ---

void CQuenlow::OnDestroy() {
    const bool autoSave = autoSaveMode == 1 || autoSaveMode == 2;
    saveData->Save(true, true, autoSave ? "autosave.dat" : "");
}

bool CQuenlow::OnWindowButton(int kind) {
    const CScriptBlock& handler = handlerBlocks[HANDLER_WINDOW_BUTTON];
    if (handler.name.empty()) return false;
    if (avoid) {
        if (avoidWindowButton == 0) return true;
        if (avoidWindowButton == 1) return false;
        if (avoidWindowButton == 2) SetAvoid(false);
    }
    switch (caret.status) {
    case STATUS_HIDDEN:
        LeaveHiddenWindow();
        break;
    case STATUS_BACKLOG:
        LeaveBacklog();
        break;
    case STATUS_MOVIE:
        stage->StopVideo();
        RestoreScriptStatus();
        break;
    case STATUS_HTTP:
        RestoreScriptStatus();
        break;
    case STATUS_DIALOG:
        dialog->Destroy();
        RestoreScriptStatus();
        break;
    default:
        if (stage->GetTransitionMode() != 0) {
            FinishTween(transitionTween);
            EndTransition();
        }
        break;
    }
    variables->SetNumber("s.status.windowbutton", kind);
    // The block may have been replaced by what ran above: run a copy.
    return !RunHandler(CScriptBlock(handlerBlocks[HANDLER_WINDOW_BUTTON]));
}

void CQuenlow::OnResize() {
    if (stage->IsSoftwareRenderer()) return;
    stage->OnResize();
    if (!textField) return;
    const float scale = stage->GetLayoutScale();
    const float offsetX = stage->GetLayoutOffsetX();
    const float offsetY = stage->GetLayoutOffsetY();
    // Each product truncated toward zero.
    const TRect<int> rect(static_cast<int>(static_cast<float>(textFieldRect.left) * scale + offsetX),
                          static_cast<int>(static_cast<float>(textFieldRect.top) * scale + offsetY),
                          static_cast<int>(static_cast<float>(textFieldRect.width) * scale),
                          static_cast<int>(static_cast<float>(textFieldRect.height) * scale));
    textField->Create(rect, "");
}

void CQuenlow::ToggleFullscreen() {
    if (stage->IsSoftwareRenderer()) return;
    window.ToggleFullScreen();
    OnResize();
}

// --- Macros ---

void CQuenlow::RunUnknownTag(CScriptBlock& block) {
    if (CallDepthExceeded(&block)) return;
    // The parameters become local variables of the call: their memory counts
    // against the call stack's bound before the call is made.
    std::uint64_t parameterBytes = 0;
    for (const auto& [name, value] : block.params)
        parameterBytes += CVariables::kEntryBytes + name.size() + value.size();
    if (CallMemoryExceeded(parameterBytes, &block)) return;
    // The file added last is searched first. A file loaded on the way may run
    // Lua that edits the list: walk by index.
    for (std::size_t i = macroFiles.size(); i-- > 0;) {
        if (i >= macroFiles.size()) continue;
        const std::string file = macroFiles[i];
        if (Call(block.name, file)) continue;
        CQuenlowVariables* scope = variables->TopScope();
        for (const auto& [name, value] : block.params) scope->SetString(name, value);
        return;
    }
    LogAt(1, block, "未知のタグ、または未定義のマクロです。");
}

}  // namespace quenlow
