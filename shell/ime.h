#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/window.h"
#include "shell/ime_input.h"

namespace quenlow {

// The composition input of the `ime` tag: it takes typed characters and the
// input method's results from the front window's messages and shows the
// text, the composition (underlined) and the candidates in a text layer of
// the engine, in the game's own font. Texts are UTF-8. The system takes text
// input from Begin to End.
class CIme : public IImeInput {
public:
    CIme();
    ~CIme() override;
    CIme(const CIme&) = delete;
    CIme& operator=(const CIme&) = delete;

    bool Begin(std::shared_ptr<IImeTextTarget> target, const std::string& utf8Text) override;
    void End() override;
    std::string GetText() const override { return text_; }
    void SetOnChange(std::function<void(const std::string&)> onChange) override { onChange_ = std::move(onChange); }
    void SetOnEnter(std::function<void()> onEnter) override { onEnter_ = std::move(onEnter); }

    // The hook on the front window; true passes the message on.
    bool OnMessage(platform::IWindow* window, std::uint32_t message, platform::WParam wParam,
                   platform::LParam lParam, platform::LResult* result);
    void Redraw();

    const std::string& GetComposition() const { return composition_; }
    const std::vector<std::string>& GetCandidates() const { return candidates_; }
    bool IsEntered() const { return entered_; }

private:
    std::shared_ptr<IImeTextTarget> target_;
    std::string text_;
    std::function<void(const std::string&)> onChange_;
    std::function<void()> onEnter_;
    bool active_ = false;  // holds the system's text input and the hook
    bool entered_ = false;
    bool imeOpen_ = false;
    std::string composition_;
    std::vector<std::string> candidates_;
};

}  // namespace quenlow
