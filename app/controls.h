#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/control_font.h"
#include "graphics/surface.h"
#include "platform/window.h"
#include "shell/window.h"

namespace quenlow {

// Styles of the edit line.
inline constexpr std::uint32_t ES_MULTILINE = 0x0004;
inline constexpr std::uint32_t ES_AUTOHSCROLL = 0x0080;
inline constexpr std::uint32_t ES_READONLY = 0x0800;

// Where the shell's controls are shown: a surface in window pixels drawn over
// the game picture under a name (the stage's overlay); a null surface takes
// the name away.
using OverlaySink = std::function<void(const std::string& name, std::shared_ptr<ISurface> surface, int x, int y)>;

// Colours of the controls (0xRRGGBB).
inline constexpr std::uint32_t kControlFace = 0xF0F0F0;
inline constexpr std::uint32_t kControlWindow = 0xFFFFFF;
inline constexpr std::uint32_t kControlText = 0x000000;
inline constexpr std::uint32_t kControlBorder = 0x7A7A7A;
inline constexpr std::uint32_t kControlFocus = 0x0078D7;

// Fills a rectangle of a 32-bit surface (right and bottom exclusive, clipped).
void FillSurfaceRect(ISurface& surface, int left, int top, int right, int bottom, std::uint32_t color);
// A one-pixel frame just inside the rectangle.
void FrameSurfaceRect(ISurface& surface, int left, int top, int right, int bottom, std::uint32_t color);

// A child window that draws itself into its owner's surface: the shell's
// stand-in for a native control. A subclass procedure, when set, sees every
// message before the control's own handling, as a replaced window procedure
// does; it returns true to pass the message on to the control.
class CControl : public CWindow {
public:
    using Procedure = std::function<bool(platform::IWindow* window, std::uint32_t message, platform::WParam wParam,
                                         platform::LParam lParam, platform::LResult* result)>;

    // Makes the control a visible child of the parent window at (x, y) of
    // its client area. True on failure.
    bool CreateControl(platform::IWindow* parent, int id, int x, int y, int width, int height, std::uint32_t style,
                       const std::string& text);
    int GetId() const { return id_; }
    void SetSubclass(Procedure procedure) { subclass_ = std::move(procedure); }
    void SetFont(std::shared_ptr<CControlFont> font);
    // Called whenever the control looks different.
    void SetOnRepaint(std::function<void()> onRepaint) { onRepaint_ = std::move(onRepaint); }
    bool HasFocus() const;
    // Gives the control the keyboard focus.
    void Focus();
    // Moves the control inside its parent.
    void Move(int x, int y, int width, int height);
    int GetLeft() const { return left_; }
    int GetTop() const { return top_; }

    // Draws the control with its top left at (x, y) of the surface.
    virtual void Paint(ISurface& surface, int x, int y) = 0;

    bool OnMessage(platform::IWindow* window, std::uint32_t message, platform::WParam wParam,
                   platform::LParam lParam, platform::LResult* result) final;
    // The control's own handling; true passes the message on.
    virtual bool OwnMessage(platform::IWindow* window, std::uint32_t message, platform::WParam wParam,
                            platform::LParam lParam, platform::LResult* result);

protected:
    void Invalidate();

    int id_ = 0;
    int left_ = 0;
    int top_ = 0;
    std::string text_;
    std::shared_ptr<CControlFont> font_;
    Procedure subclass_;
    std::function<void()> onRepaint_;
};

// An edit line: one line of text with a caret that the keyboard, the input
// method, the clipboard (Ctrl+V, Shift+Insert) and the mouse edit, scrolled
// to keep the caret in view; the composition shows underlined at the caret.
// With ES_MULTILINE | ES_READONLY it shows lines of text that the arrow keys
// scroll instead. While it has the focus (and is not read-only) the system
// takes text input, with its candidate window at the caret.
class CEditLine : public CControl {
public:
    ~CEditLine() override;

    const std::string& GetText() const { return text_; }
    // Replaces the text; the caret goes to its end.
    void SetText(const std::string& utf8);
    // Called after every change of the text.
    void SetOnTextChanged(std::function<void()> onChanged) { onChanged_ = std::move(onChanged); }
    // The window's background: the control colour for read-only text.
    void SetBackground(std::uint32_t color) { background_ = color; }

    std::size_t GetCaret() const { return caret_; }
    const std::string& GetComposition() const { return composition_; }
    int GetScrollX() const { return scrollX_; }
    int GetTopLine() const { return topLine_; }

    void Paint(ISurface& surface, int x, int y) override;
    bool OwnMessage(platform::IWindow* window, std::uint32_t message, platform::WParam wParam,
                    platform::LParam lParam, platform::LResult* result) override;

private:
    bool IsReadOnly() const { return (style_ & ES_READONLY) != 0; }
    bool IsMultiLine() const { return (style_ & ES_MULTILINE) != 0; }
    // What the messages do: the focus comes or goes (redraw: the window
    // stays), a click at x (client pixels), one byte of a typed character, a
    // key on a multi-line (it scrolls) or a one-line window (it moves the
    // caret, deletes or pastes), the input method's composition.
    void GainFocus();
    void LoseFocus(bool redraw);
    void Click(int x);
    void TypeByte(unsigned char byte);
    void Scroll(int key);
    void MoveOrEdit(int key);
    void Paste();
    void Compose(platform::IWindow* window, platform::LParam lParam);
    void Insert(const std::string& utf8);
    void Changed();
    // Keeps the caret in view and tells the input method where it is.
    void FollowCaret();
    std::size_t PreviousCharacter(std::size_t at) const;
    std::size_t NextCharacter(std::size_t at) const;
    std::vector<std::string> Lines() const;

    std::size_t caret_ = 0;
    std::string pending_;  // bytes of a character still arriving one WM_CHAR at a time
    std::string composition_;
    int scrollX_ = 0;
    int topLine_ = 0;
    std::uint32_t background_ = kControlWindow;
    bool focused_ = false;
    bool textInput_ = false;
    std::function<void()> onChanged_;
};

// A push button: a click, or Space while it has the focus, sends its parent
// WM_COMMAND with the button's id in the low word and BN_CLICKED in the high
// word of wParam.
class CPushButton : public CControl {
public:
    bool IsPressed() const { return pressed_; }

    void Paint(ISurface& surface, int x, int y) override;
    bool OwnMessage(platform::IWindow* window, std::uint32_t message, platform::WParam wParam,
                    platform::LParam lParam, platform::LResult* result) override;

private:
    void Click();

    bool pressed_ = false;
    bool spaceDown_ = false;
    bool focused_ = false;
};

// The surface that a window of controls is painted into and handed to the
// overlay sink; it follows the window's frame in its top-level window.
class COverlayPanel {
public:
    COverlayPanel(std::string name, OverlaySink sink) : name_(std::move(name)), sink_(std::move(sink)) {}
    ~COverlayPanel() { Hide(); }
    COverlayPanel(const COverlayPanel&) = delete;
    COverlayPanel& operator=(const COverlayPanel&) = delete;

    // A surface of the size (kept while the size stays), cleared to opaque
    // colour; null when none can be made.
    ISurface* Begin(int width, int height, std::uint32_t color);
    // Shows what was painted at (x, y) of the top-level window's client area.
    void Show(int x, int y);
    void Hide();
    const std::shared_ptr<CSurface>& GetSurface() const { return surface_; }

private:
    std::string name_;
    OverlaySink sink_;
    std::shared_ptr<CSurface> surface_;
    bool shown_ = false;
};

// The frame of a child window in its top-level window's client area.
platform::Rect FrameInTopLevel(platform::IWindow* window);

}  // namespace quenlow
