// The tags that reach outside the scenario: Lua and plug-in calls, the debug
// output, server and link, the window title, the browser, the key
// configuration, the mouse cursor, and the right-click and avoid settings.
#include <string>
#include <vector>

#include "engine/quenlow.h"
#include "foundation/numbers.h"
#include "foundation/os_helpers.h"
#include "foundation/strings.h"
#include "platform/input.h"
#include "platform/window.h"
#include "shell/game_window.h"

namespace quenlow {

namespace {

constexpr int kMaxCursorSteps = 256;
// Ports a debug server may take: above the system ports, below the
// ephemeral range.
constexpr std::uint32_t kFirstServerPort = 1024;
constexpr std::uint32_t kLastServerPort = 49151;

void ShowSystemCursor(bool show) {
    platform::IInputSystem* system = platform::GetInputSystem();
    if (!system) return;
    for (int i = 0; i < kMaxCursorSteps; ++i) {
        const int count = system->ShowCursor(show);
        if (show ? count >= 0 : count < 0) break;
    }
}

}  // namespace

void CQuenlow::TagCallLua(CScriptBlock& block, bool) {
    if (lua->CallFunction(block.GetParam("function"), block.params.ToStdMap())) Log(1, "%s", lua->GetErrorText().c_str());
}

void CQuenlow::TagCallNative(CScriptBlock& block, bool) {
    const std::string answer =
        CallPluginFunction(block.GetParam("module"), block.GetParam("method"), block.GetParam("param"));
    const std::string& result = block.GetParam("result");
    if (!result.empty()) variables->SetString(result, answer);
}

void CQuenlow::TagDebug(CScriptBlock& block, bool) {
    if (block.HasParam("mode")) debugMode = Atoi32(block.GetParam("mode"));
    if (block.HasParam("level")) debugLevel = Atoi32(block.GetParam("level"));
    if (debugMode == 2 && !debuggerLink && parts.makeDebuggerLink) debuggerLink = parts.makeDebuggerLink(*this);
    if (block.HasParam("server")) {
        const std::uint32_t port = static_cast<std::uint32_t>(Atoi32(block.GetParam("server"))) & 0xFFFFu;
        if (port >= kFirstServerPort && port <= kLastServerPort && parts.makeDebugServer) {
            if (pollingDebugServer) {
                // Run by the server itself (Lua sent to it): the server is
                // replaced once its poll is over.
                debugServerRequest = {true, static_cast<int>(port), block.GetParam("server_root")};
                return;
            }
            // The previous server closes when the new one replaces it; the
            // new one listens at its first poll.
            debugServer.reset();
            debugServer = parts.makeDebugServer(*this, static_cast<int>(port), block.GetParam("server_root"));
        }
    }
}

void CQuenlow::TagDebugPrint(CScriptBlock& block, bool) {
    const int level = block.HasParam("level") ? Atoi32(block.GetParam("level")) : 0;
    // The block's line as it is: a block made by Lua carries its Lua line
    // negated, so the line says it is not a line of the file.
    Log(level, "%s(%d): %s", caret.file.c_str(), static_cast<int>(block.line), block.GetParam("data").c_str());
}

void CQuenlow::TagDebugReload(CScriptBlock& block, bool) {
    ReloadScripts(!(block.HasParam("dialog") && block.GetParam("dialog") == "0"));
}

void CQuenlow::TagDialog(CScriptBlock& block, bool) {
    if (fastForwardTarget != 0) return;
    dialogTexts.varName = block.HasParam("varname") ? block.GetParam("varname") : std::string();
    if (block.HasParam("textfield")) {
        dialogTexts.textFieldVar = block.GetParam("textfield");
        dialogTexts.textFieldSize = Atoi32(block.GetParam("textfieldsize"));
    } else {
        dialogTexts.textFieldVar.clear();
        dialogTexts.textFieldSize = 0;
    }
    input->ClearKeys();
    touch->SetDisabled(true);
    if (caret.status != STATUS_LOADING) caret.SetStatus(STATUS_DIALOG);
    const bool withField = !dialogTexts.textFieldVar.empty();
    const bool failed = dialog->Show(window.GetWindowHandle(), ToUtf8(block.GetParam("title")),
                                     ToUtf8(block.GetParam("message")), true, withField,
                                     [this](bool accepted, const std::string& utf8Text) {
                                         OnDialogDone(accepted ? 1 : 0, utf8Text);
                                     });
    if (failed) {
        // No dialog to wait for: the script goes on.
        LogAt(1, block, "ダイアログを表示できませんでした。");
        touch->SetDisabled(false);
        if (caret.status == STATUS_DIALOG) RestoreScriptStatus();
    }
}

void CQuenlow::TagCaption(CScriptBlock& block, bool) {
    if (platform::IWindow* handle = window.GetWindowHandle()) handle->SetTitle(ToUtf8(block.GetParam("data")));
}

void CQuenlow::TagOpenBrowser(CScriptBlock& block, bool) {
    const std::string url = ToUtf8(block.GetParam("url"));
    if (!platform::IsBrowsableUrl(url)) {
        LogAt(1, block, "openbrowserで開けるのはhttpまたはhttpsのURLだけです: %s", block.GetParam("url").c_str());
        return;
    }
    if (platform::IWindowSystem* system = platform::GetWindowSystem()) system->OpenUrl(url);
}

void CQuenlow::TagKeyConfig(CScriptBlock& block, bool) {
    if (!block.HasParam("role")) {
        LogAt(1, block, "roleパラメータが必要です。");
        return;
    }
    const int action = Atoi32(block.GetParam("role"));
    keyConfig->ClearBindings(action);
    if (!block.HasParam("keys")) return;
    std::vector<std::string> keys;
    SplitString(block.GetParam("keys"), keys, ",", encoding);
    for (const std::string& key : keys) keyConfig->Bind(action, Atoi32(key));
}

void CQuenlow::TagMouse(CScriptBlock& block, bool) {
    if (block.HasParam("left") && block.HasParam("top"))
        input->SetCursorPos(Atoi32(block.GetParam("left")), Atoi32(block.GetParam("top")));
    if (block.HasParam("hide")) {
        const bool hide = block.GetParam("hide") != "0";
        ShowSystemCursor(!hide);
        cursorState = hide ? 1 : 0;
    }
    if (block.HasParam("autohide")) {
        cursorHideDelay = Atoi32(block.GetParam("autohide"));
        if (cursorHideDelay != 0) {
            lastMouseMove = frameTime;
        } else {
            lastMouseMove = 0;
            ShowSystemCursor(true);
        }
    }
}

void CQuenlow::TagRClick(CScriptBlock& block, bool) {
    rightClickAllowed = block.GetParam("allow") != "0" ? 1 : 0;
    if (block.HasParam("file")) rightClickScript = block.GetParam("file");
}

void CQuenlow::TagAvoid(CScriptBlock& block, bool) {
    avoidImage = block.GetParam("file");
    avoidWindowButton = Atoi32(block.GetParam("windowbutton"));
}

}  // namespace quenlow
