/*
 * Draws the shell's controls into plain surfaces and drives them from window messages. Each
 * control is a CWindow child. OnMessage lets an optional subclass procedure see a message first,
 * then OwnMessage changes the control's state and calls Invalidate, which only runs the owner's
 * repaint callback. The owner then calls Paint with a surface, such as one from
 * COverlayPanel::Begin, and hands it on with Show. CEditLine keeps its text as UTF-8 bytes with
 * the caret as a byte offset, and steps, clicks and types in whole characters.
 */
#include "app/controls.h"

#include <algorithm>

#include "platform/input.h"
#include "platform/virtual_keys.h"

namespace quenlow {

using namespace platform;

namespace {

// Sets the alpha byte to 0xFF over a 0xRRGGBB colour.
std::uint32_t Opaque(std::uint32_t color) { return 0xFF000000u | (color & 0xFFFFFFu); }

// The byte length of a UTF-8 character from its lead byte (1 for bytes that
// lead nothing).
std::size_t Utf8Length(unsigned char lead) {
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    if (lead >= 0xE0 && lead < 0xF0) return 3;
    if (lead >= 0xC0 && lead < 0xE0) return 2;
    return 1;
}

// The virtual key of the letter V.
constexpr int kVkV = 0x56;

bool IsCtrlDown() {
    IInputSystem* input = GetInputSystem();
    // With no input system, the key counts as up.
    return input != nullptr && input->IsKeyDown(VK_CONTROL);
}

bool IsShiftDown() {
    IInputSystem* input = GetInputSystem();
    return input != nullptr && input->IsKeyDown(VK_SHIFT);
}

}  // namespace

void FillSurfaceRect(ISurface& surface, int left, int top, int right, int bottom, std::uint32_t color) {
    // Only 32-bit surfaces are filled; an 8-bit one is left as it is.
    if (surface.GetPixelBits() == ISurface::PIXEL_BITS_8) return;
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, surface.GetWidth());
    bottom = std::min(bottom, surface.GetHeight());
    // A rectangle clipped to nothing returns before the surface is locked.
    if (left >= right || top >= bottom) return;
    const std::uint32_t pixel = Opaque(color);
    CSurfaceLock lock(surface);
    for (int y = top; y < bottom; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(surface.GetRow(y));
        // A row the surface cannot give ends the fill there.
        if (row == nullptr) return;
        std::fill(row + left, row + right, pixel);
    }
}

void FrameSurfaceRect(ISurface& surface, int left, int top, int right, int bottom, std::uint32_t color) {
    // Top, bottom, left and right strips, each one pixel wide. Corners are filled twice, and
    // FillSurfaceRect clips each strip.
    FillSurfaceRect(surface, left, top, right, top + 1, color);
    FillSurfaceRect(surface, left, bottom - 1, right, bottom, color);
    FillSurfaceRect(surface, left, top, left + 1, bottom, color);
    FillSurfaceRect(surface, right - 1, top, right, bottom, color);
}

Rect FrameInTopLevel(IWindow* window) {
    if (window == nullptr) return Rect{};
    Rect frame = window->GetFrameRect();
    IWindowSystem* system = GetWindowSystem();
    IWindow* top = system != nullptr ? system->GetTopLevel(window) : nullptr;
    // A window that is its own top level, or has none, keeps its frame. Otherwise the frame's
    // corner goes through the top-level window's ScreenToClient, and the size is kept.
    if (top != nullptr && top != window) {
        int x = frame.left, y = frame.top;
        top->ScreenToClient(x, y);
        return Rect{x, y, x + frame.Width(), y + frame.Height()};
    }
    return frame;
}

// --- CControl ---

bool CControl::CreateControl(IWindow* parent, int id, int x, int y, int width, int height, std::uint32_t style,
                             const std::string& text) {
    id_ = id;
    left_ = x;
    top_ = y;
    text_ = text;
    // WS_CHILD and WS_VISIBLE are always added to the given style. The text stays on the control,
    // not on the window; the result is Create's, true on failure.
    return Create(x, y, width, height, nullptr, "", "", style | WS_CHILD | WS_VISIBLE, SW_SHOW, parent);
}

void CControl::SetFont(std::shared_ptr<CControlFont> font) {
    font_ = std::move(font);
    // Text widths change with the font, so the control is redrawn.
    Invalidate();
}

bool CControl::HasFocus() const {
    IWindowSystem* system = GetWindowSystem();
    return window_ && system != nullptr && system->GetFocus() == window_.get();
}

void CControl::Focus() {
    if (IWindowSystem* system = GetWindowSystem(); system != nullptr && window_) system->SetFocus(window_.get());
}

void CControl::Move(int x, int y, int width, int height) {
    left_ = x;
    top_ = y;
    width_ = width;
    height_ = height;
    // Without a window, only the stored geometry changes, but the repaint still runs.
    if (window_) window_->SetFrame(x, y, width, height);
    Invalidate();
}

void CControl::Invalidate() {
    if (onRepaint_) onRepaint_();
}

bool CControl::OnMessage(IWindow* window, std::uint32_t message, WParam wParam, LParam lParam, LResult* result) {
    // A subclass that returns false takes the message: the control's own handling is skipped.
    if (subclass_ && !subclass_(window, message, wParam, lParam, result)) return false;
    return OwnMessage(window, message, wParam, lParam, result);
}

bool CControl::OwnMessage(IWindow* window, std::uint32_t message, WParam wParam, LParam lParam, LResult* result) {
    // The base control handles nothing and passes every message on.
    return true;
}

// --- CEditLine ---

CEditLine::~CEditLine() {
    // Text input started by GainFocus is stopped if the control goes away while still holding it.
    if (textInput_) {
        if (IInputSystem* input = GetInputSystem()) input->StopTextInput();
    }
}

void CEditLine::SetText(const std::string& utf8) {
    text_ = utf8;
    caret_ = text_.size();
    // Bytes of a half-typed character are dropped so they cannot join the new text. onChanged_ is
    // not called here.
    pending_.clear();
    FollowCaret();
    Invalidate();
}

std::size_t CEditLine::PreviousCharacter(std::size_t at) const {
    // The text is walked from its start to find the character before `at`, so the cost grows with
    // the text's length. Example: "aé" (61 C3 A9) at 3 passes 0 and 1, and returns 1.
    std::size_t i = 0, previous = 0;
    while (i < at && i < text_.size()) {
        previous = i;
        i += Utf8Length(static_cast<unsigned char>(text_[i]));
    }
    return previous;
}

std::size_t CEditLine::NextCharacter(std::size_t at) const {
    if (at >= text_.size()) return text_.size();
    // Clamped so a cut-off character at the end cannot step past the text.
    return std::min(text_.size(), at + Utf8Length(static_cast<unsigned char>(text_[at])));
}

void CEditLine::Insert(const std::string& utf8) {
    // Empty text does nothing, so an empty paste or result string does not fire onChanged_.
    if (utf8.empty()) return;
    text_.insert(caret_, utf8);
    caret_ += utf8.size();
    Changed();
}

void CEditLine::Changed() {
    FollowCaret();
    Invalidate();
    if (onChanged_) onChanged_();
}

std::vector<std::string> CEditLine::Lines() const {
    // Example: "a\r\nb\n" gives "a" and "b". A final line break adds no empty line, and empty text
    // gives one empty line.
    std::vector<std::string> lines;
    std::string line;
    for (char c : text_) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    if (!line.empty() || lines.empty()) lines.push_back(line);
    return lines;
}

void CEditLine::FollowCaret() {
    if (!font_ || IsMultiLine()) return;
    // The composition is drawn at the caret, so the caret sits after it and both widths count.
    const int caretX = font_->MeasureText(std::string_view(text_).substr(0, caret_)) +
                       font_->MeasureText(composition_);
    if ((style_ & ES_AUTOHSCROLL) != 0) {
        // Example: width 100, caret at 150, scroll 0. Since 150 > 98, scroll becomes 52 and the
        // caret shows at 98, two pixels in from the right.
        if (caretX - scrollX_ > width_ - 2) scrollX_ = caretX - (width_ - 2);
        // A caret left of the view scrolls back so it sits a third of the width from the left, but
        // never before 0.
        if (caretX < scrollX_) scrollX_ = std::max(0, caretX - width_ / 3);
    }
    if (focused_ && window_) {
        if (IInputSystem* input = GetInputSystem()) {
            // The input method's window goes under the caret (client pixels
            // of the top-level window).
            Rect frame = FrameInTopLevel(window_.get());
            IWindowSystem* system = GetWindowSystem();
            IWindow* top = system != nullptr ? system->GetTopLevel(window_.get()) : window_.get();
            // The rectangle is one pixel wide at the caret and one cell tall, at the control's
            // top.
            input->SetTextInputRect(top, frame.left + caretX - scrollX_, frame.top, 1, font_->GetHeight());
        }
    }
}

bool CEditLine::OwnMessage(IWindow* window, std::uint32_t message, WParam wParam, LParam lParam, LResult* result) {
    switch (message) {
    // Returning false means handled: the message goes no further.
    case WM_SETFOCUS: GainFocus(); return false;
    case WM_KILLFOCUS:
    // A destroyed window gives up text input without asking for a redraw.
    case WM_DESTROY: LoseFocus(message == WM_KILLFOCUS); return false;
    case WM_LBUTTONDOWN: Click(GetXLParam(lParam)); return false;
    // Only the low byte is used; TypeByte gathers UTF-8 characters from these bytes.
    case WM_CHAR: TypeByte(static_cast<unsigned char>(wParam & 0xFF)); return false;
    case WM_KEYDOWN:
        // Multi-line controls have no caret, so keys scroll them.
        if (IsMultiLine()) {
            Scroll(static_cast<int>(wParam));
        } else {
            MoveOrEdit(static_cast<int>(wParam));
        }
        return false;
    case WM_IME_STARTCOMPOSITION: composition_.clear(); return false;
    case WM_IME_COMPOSITION: Compose(window, lParam); return false;
    case WM_IME_ENDCOMPOSITION:
        composition_.clear();
        FollowCaret();
        Invalidate();
        return false;
    default: return true;
    }
}

void CEditLine::GainFocus() {
    focused_ = true;
    // Read-only controls never take text input, and textInput_ stops StartTextInput from running
    // twice.
    if (!IsReadOnly() && !textInput_) {
        if (IInputSystem* input = GetInputSystem()) input->StartTextInput();
        textInput_ = true;
    }
    FollowCaret();
    Invalidate();
}

void CEditLine::LoseFocus(bool redraw) {
    focused_ = false;
    composition_.clear();
    if (textInput_) {
        if (IInputSystem* input = GetInputSystem()) input->StopTextInput();
        textInput_ = false;
    }
    if (redraw) Invalidate();
}

void CEditLine::Click(int clickX) {
    Focus();
    // Focus is taken in every case, but only a one-line control moves its caret.
    if (!font_ || IsMultiLine()) return;
    // The caret goes to the character boundary nearest the click.
    const int x = clickX + scrollX_;
    std::size_t at = 0;
    int pen = 0;
    while (at < text_.size()) {
        std::size_t next = at;
        const int advance = font_->Advance(CControlFont::NextCharacter(text_, next));
        // A click before a character's midpoint stops in front of it. Example: advances 8 and 8,
        // click at 11. 0 + 4 <= 11, so the pen goes to 8; 8 + 4 > 11, so the caret lands after the
        // first character. A click at 13 lands after both.
        if (pen + advance / 2 > x) break;
        pen += advance;
        at = next;
    }
    caret_ = at;
    FollowCaret();
    Invalidate();
}

void CEditLine::TypeByte(unsigned char byte) {
    if (IsReadOnly()) return;
    // Control bytes and DEL break off a pending character; of these, only backspace (0x08) edits.
    if (byte < 0x20 || byte == 0x7F) {
        pending_.clear();
        if (byte == 0x08 && caret_ > 0) {
            const std::size_t start = PreviousCharacter(caret_);
            text_.erase(start, caret_ - start);
            caret_ = start;
            Changed();
        }
        return;
    }
    // Characters arrive one UTF-8 byte at a time.
    if ((byte & 0xC0) == 0x80) {
        // A continuation byte with no lead byte before it is dropped.
        if (pending_.empty()) return;
        pending_ += static_cast<char>(byte);
    } else {
        // A new lead byte starts over and drops an unfinished character.
        pending_.assign(1, static_cast<char>(byte));
    }
    // Example: 'é' arrives as C3 then A9. C3 needs two bytes, so it waits, and A9 completes it. An
    // ASCII byte is inserted at once.
    if (pending_.size() >= Utf8Length(static_cast<unsigned char>(pending_[0]))) {
        std::string character;
        character.swap(pending_);
        Insert(character);
    }
}

void CEditLine::Scroll(int key) {
    const int lines = static_cast<int>(Lines().size());
    // Visible lines are whole font heights, at least one, so lastTop leaves the last line at the
    // bottom. Example: 10 lines with 4 visible give lastTop 6, and Page Down from 5 stops at 6.
    const int visible = font_ ? std::max(1, height_ / std::max(1, font_->GetHeight())) : 1;
    const int lastTop = std::max(0, lines - visible);
    int top = topLine_, x = scrollX_;
    if (key == VK_UP) --top;
    if (key == VK_DOWN) ++top;
    if (key == VK_PRIOR) top -= visible;
    if (key == VK_NEXT) top += visible;
    if (key == VK_HOME) top = 0;
    if (key == VK_END) top = lastTop;
    // Sideways steps are 16 pixels, with no right-hand limit.
    if (key == VK_LEFT) x -= 16;
    if (key == VK_RIGHT) x += 16;
    top = std::clamp(top, 0, lastTop);
    x = std::max(0, x);
    if (top != topLine_ || x != scrollX_) {
        topLine_ = top;
        scrollX_ = x;
        Invalidate();
    }
}

void CEditLine::MoveOrEdit(int key) {
    switch (key) {
    // Caret movement works on read-only text as well.
    case VK_LEFT: caret_ = PreviousCharacter(caret_); break;
    case VK_RIGHT: caret_ = NextCharacter(caret_); break;
    case VK_HOME: caret_ = 0; break;
    case VK_END: caret_ = text_.size(); break;
    case VK_DELETE:
        if (!IsReadOnly() && caret_ < text_.size()) {
            text_.erase(caret_, NextCharacter(caret_) - caret_);
            Changed();
            return;
        }
        break;
    case VK_INSERT:
    case kVkV:
        if ((key == VK_INSERT ? IsShiftDown() : IsCtrlDown()) && !IsReadOnly()) Paste();
        // Returns without FollowCaret, because Paste reaches it through Insert and Changed. V or
        // Insert without its modifier does nothing.
        return;
    default: return;
    }
    FollowCaret();
    Invalidate();
}

void CEditLine::Paste() {
    IWindowSystem* system = GetWindowSystem();
    std::string pasted = system != nullptr ? system->GetClipboardText() : std::string();
    // One line: the pasted text ends at its first line break.
    pasted = pasted.substr(0, pasted.find_first_of("\r\n"));
    std::string clean;
    for (unsigned char c : pasted)
        if (c >= 0x20 && c != 0x7F) clean += static_cast<char>(c);
    Insert(clean);
}

void CEditLine::Compose(IWindow* window, LParam lParam) {
    if (IsReadOnly()) return;
    IInputSystem* input = GetInputSystem();
    if (input == nullptr) return;
    // One message may carry both parts. The result is inserted first, with the old composition
    // cleared so the caret follows it; then the new composition is taken.
    if ((lParam & GCS_RESULTSTR) != 0) {
        composition_.clear();
        Insert(input->GetCompositionString(window, GCS_RESULTSTR));
    }
    if ((lParam & GCS_COMPSTR) != 0) {
        composition_ = input->GetCompositionString(window, GCS_COMPSTR);
        FollowCaret();
        Invalidate();
    }
}

void CEditLine::Paint(ISurface& surface, int x, int y) {
    // The background is filled even when no font is set.
    FillSurfaceRect(surface, x, y, x + width_, y + height_, background_);
    if (!font_) return;
    const int right = x + width_, bottom = y + height_;
    if (IsMultiLine()) {
        const std::vector<std::string> lines = Lines();
        int row = y;
        for (std::size_t i = static_cast<std::size_t>(topLine_); i < lines.size() && row < bottom; ++i) {
            // Each line is clipped to the control and drawn one font height below the last,
            // stopping at the bottom edge.
            font_->DrawText(surface, x - scrollX_, row, lines[i], kControlText, x, y, right, bottom);
            row += font_->GetHeight();
        }
        return;
    }
    const std::string_view text(text_);
    int pen = x - scrollX_;
    // DrawText returns the pen after each piece, so the text before the caret, the composition and
    // the rest follow one another.
    pen = font_->DrawText(surface, pen, y, text.substr(0, caret_), kControlText, x, y, right, bottom);
    if (!composition_.empty()) {
        const int start = pen;
        pen = font_->DrawText(surface, pen, y, composition_, kControlText, x, y, right, bottom);
        // The underline is the cell's last row, kept inside the control and clipped at its sides.
        const int line = std::min(y + font_->GetHeight() - 1, bottom - 1);
        FillSurfaceRect(surface, std::max(start, x), line, std::min(pen, right), line + 1, kControlText);
    }
    const int caretX = pen;
    font_->DrawText(surface, pen, y, text.substr(caret_), kControlText, x, y, right, bottom);
    // The caret is drawn only with the focus and only when its x lies inside the control.
    if (focused_ && caretX >= x && caretX < right)
        FillSurfaceRect(surface, caretX, y, caretX + 1, std::min(bottom, y + font_->GetHeight()), kControlText);
}

// --- CPushButton ---

void CPushButton::Click() {
    IWindowSystem* system = GetWindowSystem();
    // Nothing is sent without a window system, the button's window or a parent.
    if (system == nullptr || !window_ || parent_ == nullptr) return;
    system->SendMessage(parent_, WM_COMMAND, MakeWParam(id_, static_cast<int>(BN_CLICKED)),
                        reinterpret_cast<LParam>(window_.get()));
}

bool CPushButton::OwnMessage(IWindow* window, std::uint32_t message, WParam wParam, LParam lParam, LResult* result) {
    switch (message) {
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        focused_ = message == WM_SETFOCUS;
        // Losing the focus cancels a press made by mouse or by Space.
        if (!focused_) pressed_ = spaceDown_ = false;
        Invalidate();
        return false;
    case WM_LBUTTONDOWN:
        Focus();
        pressed_ = true;
        Invalidate();
        return false;
    case WM_LBUTTONUP: {
        if (!pressed_) return false;
        pressed_ = false;
        Invalidate();
        const int x = GetXLParam(lParam), y = GetYLParam(lParam);
        // The click fires only on release inside the button (client pixels); releasing outside
        // cancels the press.
        if (x >= 0 && y >= 0 && x < width_ && y < height_) Click();
        return false;
    }
    case WM_KEYDOWN:
        if (wParam == static_cast<WParam>(VK_SPACE)) {
            spaceDown_ = pressed_ = true;
            Invalidate();
        }
        return false;
    case WM_KEYUP:
        // spaceDown_ makes a key-up count only after a Space key-down that this button saw.
        if (wParam == static_cast<WParam>(VK_SPACE) && spaceDown_) {
            spaceDown_ = pressed_ = false;
            Invalidate();
            Click();
        }
        return false;
    default: return true;
    }
}

void CPushButton::Paint(ISurface& surface, int x, int y) {
    FillSurfaceRect(surface, x, y, x + width_, y + height_, pressed_ ? 0xCCE4F7 : 0xE1E1E1);
    FrameSurfaceRect(surface, x, y, x + width_, y + height_, focused_ ? kControlFocus : 0xADADAD);
    // A focused button gets a second frame one pixel in, giving a two-pixel border.
    if (focused_) FrameSurfaceRect(surface, x + 1, y + 1, x + width_ - 1, y + height_ - 1, kControlFocus);
    if (!font_) return;
    const int textWidth = font_->MeasureText(text_);
    // Centred and clipped two pixels inside the edge, so text never covers the frame. Example:
    // width 75 with text 31 wide starts at x + 22.
    font_->DrawText(surface, x + (width_ - textWidth) / 2, y + (height_ - font_->GetHeight()) / 2, text_, kControlText,
                    x + 2, y + 2, x + width_ - 2, y + height_ - 2);
}

// --- COverlayPanel ---

ISurface* COverlayPanel::Begin(int width, int height, std::uint32_t color) {
    if (width <= 0 || height <= 0) return nullptr;
    if (!surface_ || surface_->GetWidth() != width || surface_->GetHeight() != height) {
        auto surface = std::make_shared<CSurface>();
        // On failure, null is returned and the older surface of another size is kept.
        if (surface->Create(width, height, ISurface::PIXEL_BITS_ARGB, 0)) return nullptr;
        surface_ = std::move(surface);
    }
    // Cleared to the opaque colour each time, so nothing of the last frame stays.
    surface_->Fill(Opaque(color));
    return surface_.get();
}

void COverlayPanel::Show(int x, int y) {
    if (!surface_ || !sink_) return;
    // The sink receives the shared surface, so it can keep it after this call.
    sink_(name_, surface_, x, y);
    shown_ = true;
}

void COverlayPanel::Hide() {
    // Nothing is sent unless Show ran, so the destructor's call does nothing for a panel never
    // shown.
    if (!shown_) return;
    shown_ = false;
    if (sink_) sink_(name_, nullptr, 0, 0);
}

}  // namespace quenlow
