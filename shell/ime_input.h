#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quenlow {

// Where the composition input of the `ime` tag shows what is typed: a text
// layer of the engine, which the text-layer classes implement. Texts are
// UTF-8.
class IImeTextTarget {
public:
    // The style bit that underlines text.
    static constexpr std::uint32_t STYLE_UNDERLINE = 0x20;

    virtual ~IImeTextTarget() = default;
    // Empties the layer at once (no effect).
    virtual void ClearNow() = 0;
    // Adds text at the end, all of it shown at once.
    virtual void AddTextAll(const std::string& utf8) = 0;
    virtual void NewLine() = 0;
    // The style word of the text added next (bits such as STYLE_UNDERLINE).
    virtual std::uint32_t GetStyleWord() const = 0;
    virtual void SetStyleWord(std::uint32_t word) = 0;
    // Where the end of the text is, in window pixels (for the input method's
    // candidate window); false when the layer cannot tell.
    virtual bool GetCaretRect(int& x, int& y, int& width, int& height) const { return false; }
};

// The composition input of the `ime` tag. Implemented by `CIme`.
// Its text reaches the engine through CQuenlow::OnImeText and its end
// through CQuenlow::OnImeDone. Deleting it ends the input.
class IImeInput {
public:
    virtual ~IImeInput() = default;
    // Starts taking typed text into the target, beginning with a text
    // (UTF-8). True on failure.
    virtual bool Begin(std::shared_ptr<IImeTextTarget> target, const std::string& utf8Text) { return true; }
    virtual void End() {}
    virtual std::string GetText() const { return std::string(); }
    // Called with the whole text (UTF-8) whenever it is drawn again.
    virtual void SetOnChange(std::function<void(const std::string&)> onChange) {}
    // Called once, on Enter.
    virtual void SetOnEnter(std::function<void()> onEnter) {}
};

}  // namespace quenlow
