// The dialog and the composition input on SDL's offscreen driver, driven by
// injected SDL events, drawn by the real stage and read back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/controls.h"
#include "app/main_window.h"
#include "engine/quenlow.h"
#include "foundation/dynamic_variables.h"
#include "foundation/text_mode.h"
#include "graphics/surface.h"
#include "platform/fake/fake_clock.h"
#include "platform/sdl/sdl_platform.h"
#include "shell/ime.h"
#include "stage/stage.h"
#include "support/sdl/sdl_probe.h"
#include "support/test_util.h"

using namespace quenlow;
using namespace quenlow::platform;
using namespace quenlow::test;

namespace {

// Boots a real CMainWindow on SDL's offscreen video and dummy audio drivers, with software
// rendering forced at 640x480.
class SdlTextEntry : public ::testing::Test {
protected:
    void SetUp() override {
        environment.Set("SDL_VIDEODRIVER", std::string("offscreen"));
        environment.Set("SDL_AUDIODRIVER", std::string("dummy"));
        // Initialize returns true on failure, and that skips the test instead of failing it.
        if (platform.Initialize()) GTEST_SKIP() << "SDL's offscreen driver is not available";
        SetTextEncodingMode(TEXT_MODE_UTF8);
        WriteFile(dir / "main.iet", "; waits for nothing\n");
        CDynamicVariables::DeleteInstance();
        CDynamicVariables& settings = *CDynamicVariables::GetInstance();
        settings.SetString("ini.Boot", "main.iet");
        settings.SetInt("ini.Width", 640);
        settings.SetInt("ini.Height", 480);
        settings.SetBool("ini.ForceSoftwareRender", true);
        settings.SetString("GameDataPath", dir.Path());
        settings.SetString("SaveDataPath", dir.Path());
        // Built without injected parts; Frame expects the resulting stage to be a CStage.
        window = std::make_unique<CMainWindow>();
        ASSERT_FALSE(window->Create(CWindow::CENTRED, CWindow::CENTRED, 640, 480, nullptr, "Quenlow", "",
                                    WS_CAPTION | WS_SYSMENU, SW_SHOW, nullptr));
        // The focus event is delivered by Pump before any test injects keys or text.
        sdl::InjectWindowEvent(Handle(), sdl::WindowEvent::FocusGained);
        Pump();
    }
    void TearDown() override {
        window.reset();
        CDynamicVariables::DeleteInstance();
    }
    IWindow* Handle() { return window->GetWindowHandle(); }
    // Dispatches every waiting event and stops early if GetMessage returns false.
    void Pump() {
        while (platform.PeekMessage()) {
            platform::Message m;
            if (!platform.GetMessage(m)) break;
            platform.DispatchMessage(m);
        }
    }
    // The frame as drawn, 0xRRGGBB per pixel.
    std::shared_ptr<CSurface> Frame() {
        window->Draw();
        auto* stage = dynamic_cast<CStage*>(window->GetEngine()->stage.get());
        auto picture = std::make_shared<CSurface>();
        // Gives nullptr if the stage is not a CStage or the surface cannot be made (Create returns
        // non-zero on failure).
        if (stage == nullptr || picture->Create(640, 480, ISurface::PIXEL_BITS_RGB, 0)) return nullptr;
        stage->GetRenderer()->ReadBack(picture);
        return picture;
    }
    // Channels at most 1 apart (the overlay's blend rounds).
    static bool Near(std::uint32_t a, std::uint32_t b) {
        // Compares blue, green and red separately. For example, 0x808080 and 0x817F80 are near,
        // while 0x808082 is not.
        for (int shift : {0, 8, 16})
            if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 1)
                return false;
        return true;
    }
    static std::uint32_t Pixel(ISurface& surface, int x, int y) {
        // Rows hold 4 bytes per pixel in blue, green, red order; the fourth byte is ignored.
        const std::uint8_t* p = surface.GetRow(y) + x * 4;
        return (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
    }

    ScopedEnvironment environment;
    fake::FakeClock clock{50000};
    sdl::SdlPlatform platform;
    TempDir dir;
    ScopedCurrentDir current{dir.Path()};
    std::unique_ptr<CMainWindow> window;
};

}  // namespace

TEST_F(SdlTextEntry, DialogIsDrawnTypedIntoAndAnswered) {
    IDialog& dialog = *window->GetEngine()->dialog;
    std::vector<std::pair<bool, std::string>> answers;
    // The callback records each answer, so the test can check both that one arrives and what it
    // carries.
    ASSERT_FALSE(dialog.Show(Handle(), "Name", "", true, true,
                             [&](bool accepted, const std::string& text) { answers.emplace_back(accepted, text); }));

    // Centred over a black game picture: 240 x 80 of control face and the
    // white edit line.
    std::shared_ptr<CSurface> frame = Frame();
    ASSERT_TRUE(frame);
    // The corner lies outside the centred 240x80 dialog, so it shows the black game picture.
    EXPECT_EQ(Pixel(*frame, 5, 5), 0x000000u);
    EXPECT_PRED2(Near, Pixel(*frame, 320, 240 + 30), kControlFace);  // between the buttons, above the bottom
    EXPECT_PRED2(Near, Pixel(*frame, 300, 240 - 20), kControlWindow);  // inside the edit line

    // The typed text includes a multibyte UTF-8 character.
    ASSERT_TRUE(sdl::InjectText(Handle(), "Añn"));
    Pump();
    ASSERT_TRUE(sdl::InjectKey(Handle(), "Return", true));
    Pump();
    sdl::InjectKey(Handle(), "Return", false);
    EXPECT_TRUE(answers.empty());  // within half a second
    // The first Return came with no time passed since the dialog was shown. After 600 ms the next
    // Return is accepted.
    clock.Advance(600);
    ASSERT_TRUE(sdl::InjectKey(Handle(), "Return", true));
    Pump();
    sdl::InjectKey(Handle(), "Return", false);
    Pump();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], std::make_pair(true, std::string("Añn")));
    frame = Frame();
    ASSERT_TRUE(frame);
    // Once answered the dialog is no longer drawn, so the point that showed control face is black
    // again.
    EXPECT_EQ(Pixel(*frame, 320, 270), 0x000000u);
}

TEST_F(SdlTextEntry, ImeTakesCompositionAndCommittedText) {
    // Records what the IME writes, so the test can compare the visible text with the IME's own
    // state.
    struct Target : IImeTextTarget {
        void ClearNow() override { shown.clear(); }
        void AddTextAll(const std::string& utf8) override { shown += utf8; }
        void NewLine() override { shown += "\n"; }
        std::uint32_t GetStyleWord() const override { return 0; }
        void SetStyleWord(std::uint32_t) override {}
        std::string shown;
    };
    auto target = std::make_shared<Target>();
    CIme ime;
    ASSERT_FALSE(ime.Begin(target, ""));
    ASSERT_TRUE(sdl::InjectTextEditing(Handle(), "かな", 2));
    Pump();
    EXPECT_EQ(ime.GetComposition(), "かな");
    // The target shows the composition followed by a trailing underscore.
    EXPECT_EQ(target->shown, "かな_");
    // An empty composition ends editing before the committed text arrives.
    ASSERT_TRUE(sdl::InjectTextEditing(Handle(), "", 0));
    ASSERT_TRUE(sdl::InjectText(Handle(), "仮名"));
    Pump();
    EXPECT_EQ(ime.GetText(), "仮名");
    // The committed text replaces the composition on the target, and the underscore remains.
    EXPECT_EQ(target->shown, "仮名_");
    ime.End();
}
