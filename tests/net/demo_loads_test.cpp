// A load of the demo brings back what the player saw when saving, not only
// the text: saved with the game's menu at a scene's click wait, the game
// goes on past the scene and is loaded again, in the same run or in a new
// run (a new engine on a copy of the game and its save folder). The engine
// runs with the real stage, Lua, save data and network (the network scene
// talks to the game's own debug server).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "graphics/layer_set.h"
#include "graphics/surface.h"
#include "net/net_test_support.h"
#include "stage/stage.h"
#include "stage/ui_slider.h"
#include "support/engine_harness.h"
#include "support/test_util.h"
#include "text/backlog.h"

namespace quenlow::demo_loads {
namespace {

using test::EngineHarness;
using test::HarnessOptions;

constexpr const char* kSaveServerRefusal = "このデモにはセーブサーバがありません";

HarnessOptions LoadOptions() {
    HarnessOptions options = test::RealStageOptions();
    options.realLua = true;
    options.realSaveData = true;
    options.realNet = true;
    options.realSound = true;
    options.realBacklog = true;
    return options;
}

// The demo's main.iet up to its first label (its Lua: the load hook), the
// hook set and the game's menu, then the given lines.
std::string BootWith(const std::string& lines) {
    const std::string main = test::ReadFile(std::string(QUENLOW_SOURCE_DIR) + "/games/demo/main.iet");
    return main.substr(0, main.find("*start")) + "*start\n[calllua function=demoWatchLoads]\n" +
           "[rclick allow=1 file=menu.iet]\n" + lines;
}

bool Waiting(EngineHarness& h) { return h.Status() == CQuenlow::STATUS_CLICK_WAIT; }
bool InMenu(EngineHarness& h) { return h.Engine().inRightClick != 0; }

// Clicks at every click wait (and closes the backlog's page view) until
// done() holds at a click wait.
bool ClickUntil(EngineHarness& h, const std::function<bool()>& done) {
    for (int i = 0; i < 6000; ++i) {
        if (Waiting(h) && !InMenu(h) && done()) return true;
        // A frame with the button up between clicks, so that each is a new press.
        if (h.Status() == CQuenlow::STATUS_BACKLOG)
            h.Click(platform::VK_RBUTTON);
        else if (Waiting(h))
            h.Click();
        h.Frame();
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    return false;
}

// A click on one of the menu's buttons is the click with the variable that
// it sets, the pointer beside the buttons (in a corner of the window).
void Choose(EngineHarness& h, const std::string& entry) {
    h.Platform().SetCursorPos(h.Window().GetWindowHandle(), 4, 4);
    h.Engine().variables->SetString("choice", entry);
    h.Click();
}

bool OpenMenu(EngineHarness& h) {
    h.Click(platform::VK_RBUTTON);
    return h.RunUntilOnRealTime([&] { return InMenu(h) && Waiting(h); });
}

// Saves with the menu and goes back to the game.
bool SaveWithMenu(EngineHarness& h) {
    if (!OpenMenu(h)) return false;
    Choose(h, "save");
    if (!h.RunUntilOnRealTime([&] { return Waiting(h) && h.Var("t.menu.note") == "セーブしました。"; })) return false;
    Choose(h, "back");
    return h.RunUntilOnRealTime([&] { return !InMenu(h) && Waiting(h); });
}

// Loads with the menu; the loaded game goes on at its click wait.
bool LoadWithMenu(EngineHarness& h) {
    if (!OpenMenu(h)) return false;
    Choose(h, "load");
    return h.RunUntilOnRealTime([&] { return !InMenu(h) && Waiting(h); });
}

// The picture of an image layer: its size and a hash of its pixels.
std::string PictureOf(CLayerSet& set) {
    std::shared_ptr<ILayer> layer = set.GetForeLayer();
    std::shared_ptr<ISurface> surface = layer ? layer->GetSurface() : nullptr;
    if (!surface) return "no picture";
    std::uint64_t hash = 1469598103934665603ull;
    surface->Lock();
    const int rowBytes = surface->GetWidth() * surface->GetBytesPerPixel();
    for (int y = 0; y < surface->GetHeight(); ++y) {
        const std::uint8_t* row = surface->GetRow(y);
        for (int x = 0; row && x < rowBytes; ++x) hash = (hash ^ row[x]) * 1099511628211ull;
    }
    surface->Unlock();
    return std::to_string(surface->GetWidth()) + "x" + std::to_string(surface->GetHeight()) + " #" +
           std::to_string(hash);
}

void ListLayers(CLayerSet& set, const std::string& prefix, const std::vector<std::string>& pictures,
                std::vector<std::string>& lines) {
    for (const auto& [name, child] : set.GetForeChildren()) {
        if (!child || !child->GetVisible()) continue;
        const std::string path = prefix + name;
        // The click mark shows again once the loaded game waits.
        if (path == "zzmark") continue;
        bool picture = false;
        for (const std::string& wanted : pictures) picture = picture || wanted == path;
        lines.push_back("layer " + path + (picture ? " " + PictureOf(*child) : ""));
        ListLayers(*child, path + "/", pictures, lines);
    }
}

// What the screen shows besides text: the visible layers of the tree (with
// the pictures of those named), the sliders with their knobs, and the
// scrolling backlog view's place and first page shown.
std::vector<std::string> Shown(EngineHarness& h, const std::vector<std::string>& pictures) {
    std::vector<std::string> lines;
    ListLayers(*h.RealStage().GetRoot(), "", pictures, lines);
    for (const auto& [id, object] : h.RealStage().GetUiLayers()) {
        auto slider = std::dynamic_pointer_cast<CUISlider>(object);
        if (!slider) continue;
        std::shared_ptr<ILayer> track = slider->GetBackgroundLayer(), knob = slider->GetControllerLayer();
        if (!track || !knob || slider->GetTravel() <= 0) {
            lines.push_back("slider " + id + " without its pictures");
            continue;
        }
        // The value at the knob's place (a dragged knob lies anywhere
        // between the places of two values).
        const long shown = slider->GetMinimum() + std::lround((knob->GetLeft() - track->GetLeft()) *
                                                              static_cast<float>(slider->GetRange()) /
                                                              slider->GetTravel());
        lines.push_back("slider " + id + " track at " + std::to_string(static_cast<int>(track->GetLeft())) +
                        ", knob at the value " + std::to_string(shown));
    }
    auto log = std::dynamic_pointer_cast<CBackLog>(h.Engine().backlog);
    std::shared_ptr<CLayerSet> view = h.RealStage().GetRoot()->FindChild("backlog");
    if (log && view && view->GetVisible() && log->firstShown >= 0)
        lines.push_back("backlog view top " + std::to_string(static_cast<int>(log->GetTop())) + " first page " +
                        std::to_string(log->firstShown));
    return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += "  " + line + "\n";
    return text;
}

// Level-1 lines other than the stand-in save server's refusal.
std::vector<std::string> Unexpected(EngineHarness& h) {
    std::vector<std::string> lines;
    for (const std::string& line : h.Errors())
        if (line.find(kSaveServerRefusal) == std::string::npos) lines.push_back(line);
    return lines;
}

struct LoadCase {
    const char* name;
    // The scene's call (the port of the debug server given).
    std::function<std::string(std::uint16_t)> call;
    // True at the click wait where the player saves.
    std::function<bool(EngineHarness&)> atSavePlace;
    // What the player does there before saving.
    std::function<void(EngineHarness&)> before;
    // The image layers whose pictures count.
    std::vector<std::string> pictures;
};

std::vector<LoadCase> LoadCases() {
    return {
        {"the layers scene's slider",
         [](std::uint16_t) { return std::string("[call file=s16_layers.iet]\n"); },
         [](EngineHarness& h) { return h.Var("demo.scene") == "layers"; },
         [](EngineHarness& h) {
             // The knob dragged to the right.
             h.Platform().SetCursorPos(h.Window().GetWindowHandle(), 230, 72);
             h.Frame();
             h.SetKeyDown(platform::VK_LBUTTON, true);
             h.Frames(2);
             h.Platform().SetCursorPos(h.Window().GetWindowHandle(), 320, 72);
             h.Frames(2);
             h.SetKeyDown(platform::VK_LBUTTON, false);
             h.Frames(2);
         },
         {}},
        {"the scrolling backlog view's place",
         [](std::uint16_t) { return std::string("[call file=s20_backlog.iet]\n"); },
         [](EngineHarness& h) { return h.Var("backlog.view") == "1"; },
         [](EngineHarness& h) {
             // Two steps up, to older pages.
             for (int i = 0; i < 2; ++i) {
                 h.Click(38);
                 h.Frames(3);
             }
         },
         {}},
        {"the network page's picture",
         [](std::uint16_t port) {
             return "[var name=demo.port data=" + std::to_string(port) + "]\n[call file=s20_system.iet]\n";
         },
         [](EngineHarness& h) { return h.Var("demo.scene") == "network"; },
         [](EngineHarness&) {},
         {"50"}},
    };
}

// After the scene: one more page to go on to.
constexpr const char* kAfterScene = "[var name=demo.scene data=after]\n[scene bg=s00_meadow.png]\nつぎのページ。@\n[exit]\n";

TEST(DemoLoads, ALoadBringsBackWhatWasShownInTheSameRunAndInANewOne) {
    for (const LoadCase& c : LoadCases()) {
        for (const bool newRun : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (newRun ? ", loaded in a new run" : ", loaded in the same run"));
            const std::uint16_t port = test::FreeServerPort();
            ASSERT_NE(port, 0);
            test::TempDir keep;
            std::vector<std::string> saved, loaded;
            {
                EngineHarness h(LoadOptions());
                h.CopyDemoGame();
                h.WriteScript("main.iet", BootWith(c.call(port) + kAfterScene));
                ASSERT_FALSE(h.Boot());
                ASSERT_TRUE(ClickUntil(h, [&] { return c.atSavePlace(h); }))
                    << "state " << h.Status() << " at " << h.Caret().file << ":" << h.Caret().index;
                c.before(h);
                ASSERT_TRUE(SaveWithMenu(h)) << "state " << h.Status() << " at " << h.Caret().file << ":"
                                             << h.Caret().index;
                h.Frames(10);
                saved = Shown(h, c.pictures);
                // The player goes on past the scene.
                h.Engine().variables->SetString("choice", "pressed");
                ASSERT_TRUE(ClickUntil(h, [&] { return h.Var("demo.scene") == "after"; }))
                    << "state " << h.Status() << " at " << h.Caret().file << ":" << h.Caret().index;
                if (!newRun) {
                    ASSERT_TRUE(LoadWithMenu(h));
                    h.Frames(10);
                    loaded = Shown(h, c.pictures);
                }
                EXPECT_TRUE(Unexpected(h).empty()) << Unexpected(h).front();
                ASSERT_EQ(test::RunCommand("cp -r " + test::ShellQuote(h.SaveDir()) + " " + test::ShellQuote(keep / "save")),
                          0);
            }
            if (newRun) {
                // The player quit and continues later: a new engine on the
                // same game, which starts on a page of its own.
                HarnessOptions options = LoadOptions();
                options.boot = "continue.iet";
                EngineHarness h(options);
                h.CopyDemoGame();
                ASSERT_EQ(test::RunCommand("cp -r " + test::ShellQuote(keep / "save") + " " +
                                           test::ShellQuote(h.GameDir())),
                          0);
                h.WriteScript("main.iet", BootWith(c.call(port) + kAfterScene));
                h.WriteScript("continue.iet", BootWith("[scene bg=s00_meadow.png]\nつづきから。@\n[exit]\n"));
                ASSERT_FALSE(h.Boot());
                ASSERT_TRUE(h.RunUntilOnRealTime([&] { return Waiting(h); }));
                ASSERT_TRUE(LoadWithMenu(h));
                h.Frames(10);
                loaded = Shown(h, c.pictures);
                EXPECT_TRUE(Unexpected(h).empty()) << Unexpected(h).front();
            }
            EXPECT_EQ(loaded, saved) << "shown when saved:\n" << Joined(saved) << "shown after the load:\n" << Joined(loaded);
        }
    }
}

}  // namespace
}  // namespace quenlow::demo_loads
