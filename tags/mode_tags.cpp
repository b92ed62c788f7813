// The mode tags: `automode`, `skip`, `alreadyread`, `hide` and `backlog`
// store the player-facing mode settings; `exec` starts a mode as its key
// would, or toggles full screen or the minimized window.
#include <string>
#include <vector>

#include "engine/quenlow.h"
#include "foundation/strings.h"
#include "platform/window.h"
#include "shell/game_window.h"
#include "platform/window_defs.h"

namespace quenlow {

namespace {

// A yes/no parameter: false only when its text is exactly "0" (absent reads
// as the empty text, so true). Reading it adds it, as every read does.
bool Flag(CScriptBlock& block, const char* name) { return block.GetParam(name) != "0"; }

// Unlike GetParam, this never adds the parameter. It gives null when the parameter is absent, so a
// tag can leave a setting unchanged when it is omitted.
const std::string* Present(const CScriptBlock& block, const char* name) {
    auto it = block.params.find(name);
    return it == block.params.end() ? nullptr : &it->second;
}

// The entry is keyed by the current message layer and is created if missing. An absent "layer"
// turns the icon off but keeps the layer name stored before.
void SetIcon(std::map<std::string, CQuenlow::CIconInfo>& icons, const std::string& messageLayer,
             const CScriptBlock& block) {
    CQuenlow::CIconInfo& icon = icons[messageLayer];
    if (const std::string* layer = Present(block, "layer")) {
        icon.on = true;
        icon.layer = *layer;
    } else {
        icon.on = false;
    }
}

}  // namespace

void CQuenlow::TagAutoMode(CScriptBlock& block, bool) {
    SetIcon(iconRecords, messageLayer, block);
    // Each of these settings changes only when its parameter is present.
    if (Present(block, "stopbyclick")) autoModeStopByClick = block.IsParamSet("stopbyclick");
    if (Present(block, "stopbystop")) autoModeStopByStop = block.IsParamSet("stopbystop");
    if (const std::string* ids = Present(block, "syncse")) {
        // The list is cleared before the split so the new ids replace the old ones rather than
        // extend them.
        autoModeVoices.clear();
        SplitString(*ids, autoModeVoices, ",", encoding);
    }
    // An absent "allow" reads as allowed. Disallowing turns auto mode off and also disables long
    // press.
    autoModeAllowed = Flag(block, "allow");
    if (!autoModeAllowed) {
        SetAutoMode(false, false);
        touch->SetLongPressEnabled(false);
    }
}

void CQuenlow::TagSkip(CScriptBlock& block, bool) {
    SetSkipAllowed(Flag(block, "allow"));
    // The unread setting changes only when "unread" is present.
    if (Present(block, "unread")) skipUnread = block.IsParamSet("unread");
}

// An absent mode turns read tracking on.
void CQuenlow::TagAlreadyRead(CScriptBlock& block, bool) { readTracking = Flag(block, "mode"); }

void CQuenlow::TagHide(CScriptBlock& block, bool) {
    hideAllowed = Flag(block, "allow");
    if (const std::string* names = Present(block, "window")) {
        std::vector<std::string> list;
        SplitString(*names, list, ",", encoding);
        // The whole set is replaced, and an absent "window" keeps the previous set.
        hideLayers = std::set<std::string>(list.begin(), list.end());
    }
}

void CQuenlow::TagBacklog(CScriptBlock& block, bool) {
    backlogAllowed = Flag(block, "allow");
    if (Present(block, "includefont")) backlogIncludesStyle = block.IsParamSet("includefont");
    if (const std::string* name = Present(block, "messagelayer")) {
        backlogMessageLayer = *name;
        // Naming a message layer for the backlog also asks the stage to create it.
        stage->CreateMessageLayer(*name);
    }
    // The icon entry is keyed by the current message layer, not by the backlog's message layer.
    SetIcon(backlogIconRecords, messageLayer, block);
    if (const std::string* names = Present(block, "hide")) {
        std::vector<std::string> list;
        SplitString(*names, list, ",", encoding);
        backlogHideLayers = std::set<std::string>(list.begin(), list.end());
    }
    if (block.IsParamSet("clear")) backlog->Clear();
}

void CQuenlow::TagExec(CScriptBlock& block, bool) {
    const std::string& command = block.GetParam("command");
    const std::string* mode = Present(block, "mode");
    // The three request commands share one path and differ only in which flag they set.
    std::uint8_t* request = nullptr;
    if (command == "rclick")
        request = &rightClickRequested;
    else if (command == "hide")
        request = &hideRequested;
    else if (command == "backlog")
        request = &backlogRequested;
    if (request) {
        // Served at the next click wait or stop, after a one-frame pause.
        *request = 1;
        // While a load is running, only the flag is set and the caret status is left alone.
        if (caret.status != STATUS_LOADING) {
            caret.SetStatus(STATUS_WAITING);
            caret.waitDeadline = MakeDeadline(0);
            touch->SetLongPressEnabled(false);
        }
    } else if (command == "automode") {
        // A mode that is absent or anything but "0" turns auto mode on.
        SetAutoMode(!(mode && *mode == "0"), true);
    } else if (command == "skip") {
        // An absent mode toggles command skip, "0" turns it off and any other text turns it on.
        SetCommandSkip(mode ? *mode != "0" : !commandSkip, true);
    } else if (command == "fullscreen") {
        ToggleFullscreen();
    } else if (command == "minimize") {
        // Nothing happens when there is no window handle. Otherwise a minimized window is restored
        // and any other window is minimized.
        if (platform::IWindow* handle = window.GetWindowHandle())
            handle->Show(handle->IsMinimized() ? platform::SW_RESTORE : platform::SW_MINIMIZE);
    }
}

}  // namespace quenlow
