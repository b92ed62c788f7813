#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/controls.h"
#include "engine/entry_interfaces.h"
#include "shell/window.h"

namespace quenlow {

// The dialog of the `dialog` tag: a window with a caption centred over the
// game window, holding a read-only message or an edit line for a line of
// text, an OK button and optionally a Cancel button, painted into the
// overlay named kOverlayName. Enter or OK accepts, Escape or Cancel declines
// (both ignored within half a second of showing), Tab moves the focus.
class CDialog : public CWindow, public IDialog {
public:
    static constexpr const char* kOverlayName = "shell.2.dialog";
    static constexpr int kEditId = 100;
    static constexpr int kOkId = 101;
    static constexpr int kCancelId = 102;
    static constexpr std::uint32_t kAnswerDelay = 500;

    explicit CDialog(OverlaySink sink);
    ~CDialog() override;

    // Made only through Show.
    bool Create(int x, int y, int clientWidth, int clientHeight, const platform::WindowIcon* icon,
                const std::string& className, const std::string& title, std::uint32_t style, int showCommand,
                platform::IWindow* parent) override {
        return true;
    }
    bool Show(platform::IWindow* owner, const std::string& title, const std::string& text, bool withCancel,
              bool inputMode, Callback callback) override;
    bool IsShown() const override { return shown_; }
    void Destroy() override;
    bool AlwaysFalse() const { return false; }

    bool OnMessage(platform::IWindow* window, std::uint32_t message, platform::WParam wParam,
                   platform::LParam lParam, platform::LResult* result) override;

    CEditLine* GetEdit() const { return edit_.get(); }
    CPushButton* GetOkButton() const { return ok_.get(); }
    CPushButton* GetCancelButton() const { return cancel_.get(); }
    const COverlayPanel& GetPanel() const { return panel_; }
    bool IsInputMode() const { return inputMode_; }

private:
    // Messages of the edit line and the buttons, before their own handling.
    bool OnControlMessage(CControl& control, std::uint32_t message, platform::WParam wParam);
    void Answer(bool accepted);
    void Repaint();

    bool inputMode_ = false;
    Callback callback_;
    std::unique_ptr<CEditLine> edit_;
    std::unique_ptr<CPushButton> ok_;
    std::unique_ptr<CPushButton> cancel_;
    std::shared_ptr<CControlFont> font_;
    std::shared_ptr<CControlFont> titleFont_;
    std::string title_;
    std::uint32_t showTime_ = 0;
    bool shown_ = false;
    // The window the on-screen keyboard was shown for, while it is.
    platform::IWindow* screenKeyboard_ = nullptr;
    COverlayPanel panel_;
};

}  // namespace quenlow
