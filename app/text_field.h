#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/controls.h"
#include "engine/entry_interfaces.h"
#include "shell/window.h"

namespace quenlow {

// The edit box of the `ime` tag: an edit line in a container window laid over
// the game window at a rectangle of its client area, painted into the
// overlay named kOverlayName. Enter confirms it (not within a second of its
// creation); the change callback sees the text after every change.
class CTextField : public ITextField {
public:
    static constexpr const char* kOverlayName = "shell.1.textfield";
    // Face and the time after creation before Enter counts.
    static constexpr const char* kFace = "ＭＳ ゴシック";
    static constexpr std::uint32_t kEnterDelay = 1000;

    explicit CTextField(OverlaySink sink);
    ~CTextField() override;
    CTextField(const CTextField&) = delete;
    CTextField& operator=(const CTextField&) = delete;

    // Makes the field at (x, y) of the front window's client area, or moves
    // it there; a non-empty text replaces the field's text. True on failure.
    bool Create(int x, int y, int width, int height, const std::string& utf8Text);
    int GetX() const { return x_; }
    int GetY() const { return y_; }
    int GetWidth() const { return width_; }
    int GetHeight() const { return height_; }

    // ITextField
    void Create(const TRect<int>& rect, const std::string& text) override;
    std::string GetText() const override;
    void SetOnChange(std::function<void(const std::string&)> onChange) override { onChange_ = std::move(onChange); }
    void SetOnEnter(std::function<void()> onEnter) override { onEnter_ = std::move(onEnter); }

    CEditLine* GetEdit() const { return edit_.get(); }
    CWindow* GetContainer() const { return container_.get(); }
    const COverlayPanel& GetPanel() const { return panel_; }

private:
    // The edit line's messages before its own handling.
    bool EditProc(platform::IWindow* window, std::uint32_t message, platform::WParam wParam,
                  platform::LParam lParam, platform::LResult* result);
    bool OnContainerMessage(platform::IWindow* window, std::uint32_t message, platform::WParam wParam,
                            platform::LParam lParam, platform::LResult* result);
    void Repaint();

    int x_ = 0;
    int y_ = 0;
    int width_ = 0;
    int height_ = 0;
    std::function<void(const std::string&)> onChange_;
    std::function<void()> onEnter_;
    std::uint32_t creationTime_ = 0;
    COverlayPanel panel_;
    std::unique_ptr<CWindow> container_;
    std::unique_ptr<CEditLine> edit_;
    std::shared_ptr<CControlFont> font_;
};

}  // namespace quenlow
