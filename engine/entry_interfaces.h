#pragma once

#include "foundation/geometry.h"
#include <string>

namespace quenlow {

// The text-input dialog of the `dialog` tag. Implemented by `CDialog`
// (shell). Its answer reaches the engine through CQuenlow::OnDialogDone.
class IDialog {
public:
    virtual ~IDialog() = default;
    // Closes the dialog without an answer.
    virtual void Destroy() = 0;
};

// The native text field of the `ime` tag, placed over the game picture.
// Implemented by `CTextField` (shell).
class ITextField {
public:
    virtual ~ITextField() = default;
    // Makes (or moves) the field to a rectangle in window pixels with a text.
    virtual void Create(const TRect<int>& rect, const std::string& text) = 0;
};

// The composition input of the `ime` tag. Implemented by `CIme` (shell).
// Its text reaches the engine through CQuenlow::OnImeText and its end
// through CQuenlow::OnImeDone.
class IImeInput {
public:
    virtual ~IImeInput() = default;
};

}  // namespace quenlow
