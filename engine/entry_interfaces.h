#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/geometry.h"

namespace quenlow {

namespace platform {
class IWindow;
}

// The text-input dialog of the `dialog` tag. Implemented by `CDialog`
// (app). Its answer reaches the engine through CQuenlow::OnDialogDone.
class IDialog {
public:
    // (accepted: OK or Enter; false: Cancel or Escape, the text field's text
    // as UTF-8).
    using Callback = std::function<void(bool accepted, const std::string& utf8Text)>;

    virtual ~IDialog() = default;
    // Shows a message (inputMode false) or asks for a line of text (true),
    // centred over the owner window, with an OK and, when asked, a Cancel
    // button. Title and text are UTF-8. True on failure or when the dialog
    // is already shown.
    virtual bool Show(platform::IWindow* owner, const std::string& title, const std::string& text, bool withCancel,
                      bool inputMode, Callback callback) {
        return true;
    }
    virtual bool IsShown() const { return false; }
    // Closes the dialog without an answer.
    virtual void Destroy() = 0;
};

// The native text field of the `ime` tag, placed over the game picture.
// Implemented by `CTextField` (app). Deleting it removes the field.
class ITextField {
public:
    virtual ~ITextField() = default;
    // Makes (or moves) the field to a rectangle in window pixels with a text
    // (UTF-8; an empty text keeps what the field holds).
    virtual void Create(const TRect<int>& rect, const std::string& text) = 0;
    virtual std::string GetText() const { return std::string(); }
    // Called with the field's text (UTF-8) after every typed character.
    virtual void SetOnChange(std::function<void(const std::string&)> onChange) {}
    // Called on Enter, except within a second of the field's creation.
    virtual void SetOnEnter(std::function<void()> onEnter) {}
};

}  // namespace quenlow
