// The composition input, the text field and the dialog on the fake platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/dialog.h"
#include "app/text_field.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_platform.h"
#include "platform/virtual_keys.h"
#include "shell/ime.h"
#include "shell/window.h"

using namespace quenlow;
using namespace quenlow::platform;
using quenlow::platform::fake::FakeClock;
using quenlow::platform::fake::FakePlatform;

namespace {

// Writes what is drawn as text: "|" clears, "<u>..</u>" underlined text,
// "\n" a new line.
class RecordingTarget : public IImeTextTarget {
public:
    void ClearNow() override { shown.clear(); }
    void AddTextAll(const std::string& utf8) override {
        if (utf8.empty()) return;
        // The underline tags depend on the style word at the moment of the call, which lets a test
        // see which text the IME drew underlined.
        shown += (word & STYLE_UNDERLINE) != 0 ? "<u>" + utf8 + "</u>" : utf8;
    }
    void NewLine() override { shown += "\n"; }
    std::uint32_t GetStyleWord() const override { return word; }
    void SetStyleWord(std::uint32_t value) override { word = value; }
    // A fixed caret lets the test check that the platform's text input rectangle is placed at
    // 100,200.
    bool GetCaretRect(int& x, int& y, int& width, int& height) const override {
        x = 100;
        y = 200;
        width = 1;
        height = 24;
        return true;
    }
    std::string shown;
    // The IME test checks that typing leaves this value as it found it.
    std::uint32_t word = 0x4;
};

// Overlays as the stage keeps them.
struct Overlays {
    // A null surface removes the named overlay. Otherwise the rectangle stores right and bottom as
    // x plus width and y plus height: a 300x24 surface at 40,500 gives {40,500,340,524}.
    OverlaySink Sink() {
        return [this](const std::string& name, std::shared_ptr<ISurface> surface, int x, int y) {
            if (surface)
                shown[name] = Rect{x, y, x + surface->GetWidth(), y + surface->GetHeight()};
            else
                shown.erase(name);
        };
    }
    std::map<std::string, Rect> shown;
};

class TextEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform.SetScreenSize(1920, 1080);
        // Create returns false on success here, as do Begin and Show below. The 800x600 main
        // window is centred on a 1920x1080 screen.
        ASSERT_FALSE(main.Create(CWindow::CENTRED, CWindow::CENTRED, 800, 600, nullptr, "Quenlow", "",
                                 WS_CAPTION | WS_SYSMENU, SW_SHOW, nullptr));
    }
    IWindow* Main() { return main.GetWindowHandle(); }
    // Posts to the main window (keys reach its focused child) and handles
    // the queue.
    void Post(std::uint32_t message, WParam wParam = 0, LParam lParam = 0) {
        platform.PostMessage(Main(), message, wParam, lParam);
        Pump();
    }
    void Pump() {
        // Messages dispatched here may post new ones, so the loop runs until the queue is empty.
        // It stops early if GetMessage reports nothing to take.
        while (platform.QueuedMessageCount() != 0) {
            platform::Message m;
            if (!platform.GetMessage(m)) break;
            platform.DispatchMessage(m);
        }
    }
    void Type(const std::string& bytes) {
        // Each byte is a separate WM_CHAR, so a three-byte UTF-8 character reaches the receiver as
        // three messages that it must join.
        for (unsigned char c : bytes) Post(WM_CHAR, c);
    }
    void Key(int vk) { Post(WM_KEYDOWN, static_cast<WParam>(vk)); }

    FakePlatform platform;
    // Starts at 10000; the tests advance it past the half-second and one-second guards on Enter.
    FakeClock clock{10000};
    CWindow main;
    Overlays overlays;
};

}  // namespace

// --- CIme ---

TEST_F(TextEntryTest, ImeTypesDeletesAndShowsTheCaret) {
    auto target = std::make_shared<RecordingTarget>();
    CIme ime;
    std::vector<std::string> changes;
    ime.SetOnChange([&](const std::string& text) { changes.push_back(text); });
    EXPECT_FALSE(platform.IsTextInputActive());
    // The caret is drawn as "_" after the text.
    ASSERT_FALSE(ime.Begin(target, "x"));
    EXPECT_TRUE(platform.IsTextInputActive());
    EXPECT_EQ(platform.GetTextInputRect().x, 100);
    EXPECT_EQ(platform.GetTextInputRect().y, 200);
    EXPECT_EQ(target->shown, "x_");

    // The first backspace removes the initial "x". In "ab\b" the backspace takes back "b", leaving
    // "a", and the second of "\b\b" finds nothing to delete.
    Type("\b");
    Type("ab\b");
    EXPECT_EQ(ime.GetText(), "a");
    EXPECT_EQ(target->shown, "a_");
    Type("\b\b");
    EXPECT_EQ(ime.GetText(), "");
    // A UTF-8 character goes as a whole; other control characters are dropped.
    Type("\xE6\x97\xA5\x01\b");
    EXPECT_EQ(ime.GetText(), "");
    Type("\xE6\x97\xA5");
    EXPECT_EQ(ime.GetText(), "日");
    EXPECT_EQ(changes.back(), "日");
    EXPECT_EQ(target->word, 0x4u);

    // After End, text input is off and the text reads empty; later bytes do not reach the IME.
    ime.End();
    EXPECT_FALSE(platform.IsTextInputActive());
    Type("z");
    EXPECT_EQ(ime.GetText(), "");
}

TEST_F(TextEntryTest, ImeCompositionResultAndCandidates) {
    auto target = std::make_shared<RecordingTarget>();
    CIme ime;
    ASSERT_FALSE(ime.Begin(target, "あ"));
    Post(WM_IME_STARTCOMPOSITION);
    platform.SetComposition("かんじ", 3, "");
    // The composition is drawn underlined after the committed text and before the caret.
    Post(WM_IME_COMPOSITION, 0, GCS_COMPSTR);
    EXPECT_EQ(target->shown, "あ<u>かんじ</u>_");

    // Candidates on a new line, the chosen one in brackets, no caret.
    platform.SetCandidates({"漢字", "感じ", "幹事"}, 1);
    Post(WM_IME_NOTIFY, IMN_OPENCANDIDATE);
    EXPECT_EQ(ime.GetComposition(), "感じ");
    EXPECT_EQ(target->shown, "あ<u>感じ</u>\n漢字 [感じ] 幹事 ");
    Post(WM_IME_NOTIFY, IMN_CLOSECANDIDATE);
    EXPECT_TRUE(ime.GetCandidates().empty());

    // The result is added once and the composition goes.
    platform.SetComposition("", 0, "感じ");
    // The result string is appended to the text once; after ENDCOMPOSITION nothing underlined
    // remains.
    Post(WM_IME_COMPOSITION, 0, GCS_RESULTSTR);
    Post(WM_IME_ENDCOMPOSITION);
    EXPECT_EQ(ime.GetText(), "あ感じ");
    EXPECT_EQ(target->shown, "あ感じ_");

    // While the input method is open, typed bytes are left to it.
    Post(WM_IME_NOTIFY, IMN_SETOPENSTATUS);
    Type("q");
    EXPECT_EQ(ime.GetText(), "あ感じ");
    Post(WM_IME_NOTIFY, IMN_SETOPENSTATUS);
    Type("q");
    EXPECT_EQ(ime.GetText(), "あ感じq");
}

TEST_F(TextEntryTest, ImeEnterEndsTheInput) {
    auto target = std::make_shared<RecordingTarget>();
    CIme ime;
    std::vector<std::string> log;
    ime.SetOnChange([&](const std::string& text) { log.push_back("change " + text); });
    ime.SetOnEnter([&] { log.push_back("enter"); });
    ASSERT_FALSE(ime.Begin(target, ""));
    // The change callback for "ok" fires before the enter callback.
    Type("ok\r");
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "change ok");
    EXPECT_EQ(log.back(), "enter");
    EXPECT_TRUE(ime.IsEntered());
    const std::size_t calls = log.size();
    // Once entered, the IME ignores further typing, including another Enter, and makes no more
    // calls.
    Type("more\r");
    EXPECT_EQ(ime.GetText(), "ok");
    EXPECT_EQ(log.size(), calls);
}

// --- CTextField ---

TEST_F(TextEntryTest, TextFieldTakesTextAndReportsEveryChange) {
    CTextField field(overlays.Sink());
    std::vector<std::string> changes;
    int enters = 0;
    field.SetOnChange([&](const std::string& text) { changes.push_back(text); });
    field.SetOnEnter([&] { ++enters; });
    // The overlay rectangle is the given position plus the given width and height.
    ASSERT_FALSE(field.Create(40, 500, 300, 24, "ab"));
    EXPECT_EQ(field.GetText(), "ab");
    ASSERT_EQ(overlays.shown.count(CTextField::kOverlayName), 1u);
    EXPECT_EQ(overlays.shown[CTextField::kOverlayName], (Rect{40, 500, 340, 524}));
    EXPECT_TRUE(platform.IsTextInputActive());

    // The change callback sees the text after the typed character.
    Type("c");
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back(), "abc");
    Type("\b");
    EXPECT_EQ(field.GetText(), "ab");
    EXPECT_EQ(changes.back(), "ab");

    // Enter within a second of the creation does not confirm.
    clock.Advance(500);
    Type("\r");
    EXPECT_EQ(enters, 0);
    clock.Advance(600);
    Type("\r");
    EXPECT_EQ(enters, 1);
    EXPECT_EQ(field.GetText(), "ab");

    // Moved: the same field at the new place.
    ASSERT_FALSE(field.Create(10, 20, 200, 30, ""));
    EXPECT_EQ(field.GetText(), "ab");
    EXPECT_EQ(overlays.shown[CTextField::kOverlayName], (Rect{10, 20, 210, 50}));
}

TEST_F(TextEntryTest, TextFieldPastesAndSendsAltF4ToTheWindow) {
    CTextField field(overlays.Sink());
    ASSERT_FALSE(field.Create(0, 0, 300, 24, ""));
    platform.SetClipboardText("貼り付け");
    // Control is held through the platform's key state while V is pressed, so the field reads it
    // as a paste of the clipboard text.
    platform.SetKeyDown(VK_CONTROL, true);
    Key('V');
    platform.SetKeyDown(VK_CONTROL, false);
    EXPECT_EQ(field.GetText(), "貼り付け");

    std::vector<std::uint32_t> heard;
    main.AddMessageHook(1, [&](IWindow*, std::uint32_t message, WParam, LParam, LResult*) {
        heard.push_back(message);
        return true;
    });
    // Alt+F4 typed into the field must reach the main window as WM_CLOSE, and the hook must not
    // see WM_DESTROY.
    platform.PostMessage(Main(), WM_SYSKEYDOWN, VK_F4, 0);
    Pump();
    EXPECT_NE(std::find(heard.begin(), heard.end(), static_cast<std::uint32_t>(WM_CLOSE)), heard.end());
    EXPECT_EQ(std::find(heard.begin(), heard.end(), static_cast<std::uint32_t>(WM_DESTROY)), heard.end());
    main.RemoveMessageHook(1);
}

TEST_F(TextEntryTest, DeletingTheTextFieldRemovesIt) {
    {
        CTextField field(overlays.Sink());
        ASSERT_FALSE(field.Create(0, 0, 300, 24, "x"));
        EXPECT_EQ(overlays.shown.size(), 1u);
    }
    EXPECT_TRUE(overlays.shown.empty());
    EXPECT_FALSE(platform.IsTextInputActive());
    // Keys reach the main window again.
    std::vector<std::uint32_t> heard;
    main.AddMessageHook(1, [&](IWindow*, std::uint32_t message, WParam, LParam, LResult*) {
        heard.push_back(message);
        return true;
    });
    // One byte typed gives exactly one WM_CHAR at the main window once no field holds the focus.
    Type("a");
    EXPECT_EQ(heard, std::vector<std::uint32_t>{WM_CHAR});
    main.RemoveMessageHook(1);
}

// --- CDialog ---

TEST_F(TextEntryTest, DialogSizesFromItsText) {
    // Message dialogs size from their text: lines of 10, 40 and 5 characters give 420x120. The
    // single-line input dialog gives 240x80. A line too wide for the 800-wide owner is clamped
    // just under it and given a horizontal scroll bar.
    struct Case {
        std::string text;
        bool input;
        int width, height;
    } cases[] = {
        {std::string(10, 'a') + "\n" + std::string(40, 'b') + "\n" + std::string(5, 'c'), false, 420, 120},
        {"name", true, 240, 80},
        // Wider than the owner: within the owner, scrolled.
        {std::string(100, 'w'), false, -1, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CDialog dialog(overlays.Sink());
        ASSERT_FALSE(dialog.Show(Main(), "Title", c.text, true, c.input, nullptr));
        int width = 0, height = 0;
        dialog.GetWindowHandle()->GetClientSize(width, height);
        if (c.width < 0) {
            EXPECT_LE(width, 800);
            EXPECT_GT(width, 760);
            EXPECT_NE(dialog.GetEdit()->GetStyle() & WS_HSCROLL, 0u);
        } else {
            EXPECT_EQ(width, c.width);
        }
        EXPECT_EQ(height, c.height);
        // Centred over the owner.
        const Rect frame = FrameInTopLevel(dialog.GetWindowHandle());
        // The centre of the frame must lie within 1 of x 400, the middle of the owner's 800-wide
        // client area.
        EXPECT_NEAR(frame.left + frame.Width() / 2, 400, 1);
        EXPECT_EQ(dialog.IsInputMode(), c.input);
        if (c.input) {
            // In input mode the edit starts with the given text; the message case below shows how
            // message text is stored.
            EXPECT_EQ(dialog.GetEdit()->GetText(), c.text);
        }
        EXPECT_EQ(overlays.shown.count(CDialog::kOverlayName), 1u);
        // Destroy must take the overlay away; each case shows a fresh dialog.
        dialog.Destroy();
        EXPECT_EQ(overlays.shown.count(CDialog::kOverlayName), 0u);
    }
}

TEST_F(TextEntryTest, DialogAnswersAfterHalfASecond) {
    CDialog dialog(overlays.Sink());
    std::vector<std::pair<bool, std::string>> answers;
    auto record = [&](bool accepted, const std::string& text) { answers.emplace_back(accepted, text); };
    ASSERT_FALSE(dialog.Show(Main(), "Name", "", true, true, record));
    // A second Show changes nothing.
    EXPECT_TRUE(dialog.Show(Main(), "Other", "x", false, false, record));
    EXPECT_TRUE(dialog.IsInputMode());
    Type("Ann");
    EXPECT_EQ(dialog.GetEdit()->GetText(), "Ann");
    // A Return pressed within half a second of Show is ignored, and so is WM_CLOSE, so the dialog
    // stays up with no answer.
    Key(VK_RETURN);  // still held from the game
    EXPECT_TRUE(answers.empty());
    EXPECT_TRUE(dialog.IsShown());
    // The close request is swallowed.
    Post(WM_CLOSE);
    clock.Advance(500);
    // After 500 more, Return answers once with the typed text; the dialog hides and text input
    // ends.
    Key(VK_RETURN);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], std::make_pair(true, std::string("Ann")));
    EXPECT_FALSE(dialog.IsShown());
    EXPECT_FALSE(platform.IsTextInputActive());

    // Escape, and the Cancel button, decline.
    for (int way = 0; way < 2; ++way) {
        answers.clear();
        ASSERT_FALSE(dialog.Show(Main(), "Name", "Bo", true, true, record));
        clock.Advance(600);
        if (way == 0) {
            Key(VK_ESCAPE);
        } else {
            Key(VK_TAB);  // to OK
            Key(VK_TAB);  // to Cancel
            EXPECT_TRUE(dialog.GetCancelButton()->HasFocus());
            Key(VK_SPACE);
            platform.PostMessage(Main(), WM_KEYUP, VK_SPACE, 0);
            Pump();
        }
        ASSERT_EQ(answers.size(), 1u) << way;
        EXPECT_EQ(answers[0], std::make_pair(false, std::string("Bo")));
    }
}

TEST_F(TextEntryTest, MessageDialogFocusesOkAndTabCycles) {
    CDialog dialog(overlays.Sink());
    ASSERT_FALSE(dialog.Show(Main(), "Note", "line one\nline two", false, false, nullptr));
    EXPECT_TRUE(dialog.GetOkButton()->HasFocus());
    EXPECT_EQ(dialog.GetCancelButton(), nullptr);
    // Each "\n" becomes "\r\n" and a final "\r\n" is added. A message dialog has no Cancel button,
    // so Tab moves only between the OK button and the read-only text.
    EXPECT_EQ(dialog.GetEdit()->GetText(), "line one\r\nline two\r\n");
    Key(VK_TAB);
    EXPECT_TRUE(dialog.GetEdit()->HasFocus());
    Key(VK_TAB);
    EXPECT_TRUE(dialog.GetOkButton()->HasFocus());
    // Typing into the read-only message changes nothing.
    Key(VK_TAB);
    Type("zz");
    EXPECT_EQ(dialog.GetEdit()->GetText(), "line one\r\nline two\r\n");
}

// An input dialog on a system with an on-screen keyboard and no hardware
// keyboard shows that keyboard until it closes; otherwise none is shown.
TEST_F(TextEntryTest, DialogShowsTheScreenKeyboardOnlyWithoutAKeyboard) {
    // The keyboard is shown on the main window only when on-screen support is present, no hardware
    // keyboard is attached and the dialog takes input. In every case, closing the dialog must hide
    // it again.
    const struct {
        bool support;
        bool hardware;
        bool input;
        bool shown;
    } cases[] = {
        {true, false, true, true},    // a tablet
        {true, true, true, false},    // a keyboard is attached
        {false, false, true, false},  // no on-screen keyboard to show
        {true, false, false, false},  // a message: nothing to type
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.support << c.hardware << c.input);
        platform.SetScreenKeyboardSupport(c.support);
        platform.SetHardwareKeyboard(c.hardware);
        CDialog dialog(overlays.Sink());
        ASSERT_FALSE(dialog.Show(Main(), "Name", "", true, c.input, nullptr));
        EXPECT_EQ(platform.GetScreenKeyboardWindow(), c.shown ? Main() : nullptr);
        // Advancing past the half-second guard lets Escape close the dialog.
        clock.Advance(600);
        Key(VK_ESCAPE);
        EXPECT_FALSE(dialog.IsShown());
        EXPECT_EQ(platform.GetScreenKeyboardWindow(), nullptr);
    }
}
