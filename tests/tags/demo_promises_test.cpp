// What the demo promises a new player, checked on the engine run by the test
// harness and on the program's headless runner: the game's menu leaves the
// skip settings and the message window as it found them, as does the
// backlog scene's own skip; auto mode and skip
// chosen from it go on through the save scene's own save and load; the
// full-window movie's last picture stays until a click.
#include <gtest/gtest.h>

#include <string>

#include "graphics/layer_set.h"
#include "graphics/surface.h"
#include "stage/stage.h"
#include "support/demo_scene_run.h"
#include "support/engine_harness.h"
#include "support/test_util.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

// The menu's buttons are layer events, which the harness's pointer does not
// reach: a click on one is the click with the variable that it sets.
void ChooseInMenu(EngineHarness& h, const std::string& entry) {
    h.Engine().variables->SetString("choice", entry);
    h.Click();
}

bool AtClickWait(EngineHarness& h) { return h.Status() == CQuenlow::STATUS_CLICK_WAIT; }

// Opens the menu with the right button at the game's click wait; true once
// the menu waits for a button.
bool OpenMenu(EngineHarness& h) {
    h.Click(platform::VK_RBUTTON);
    return h.RunUntil([&] { return h.Engine().inRightClick != 0 && AtClickWait(h); }, 300) >= 0;
}

}  // namespace

TEST(DemoPromises, TheMenusSkipFliesPastUnreadPagesAndLeavesTheSkipSettingsAsItFoundThem) {
    EngineHarness h;
    h.CopyDemoGame();
    h.WriteScript("main.iet",
                  "[rclick allow=1 file=menu.iet]\n[scene bg=s00_meadow.png]\n"
                  "一ページめ。@\n[rp]\n二ページめ。@\n[rp]\n三ページめ。@\n[rp]\n"
                  "[var name=t.flown data=$s.status.commandskip]\n[stop]\n");
    ASSERT_FALSE(h.Boot());
    ASSERT_GE(h.RunUntil([&] { return AtClickWait(h); }, 300), 0);
    ASSERT_TRUE(OpenMenu(h));
    ChooseInMenu(h, "skip");
    // The unread pages fly by, to the stop.
    ASSERT_GE(h.RunUntil([&] { return h.HasVar("t.flown"); }, 300), 0);
    EXPECT_EQ(h.Num("t.flown"), 1);
    // A click ends the skip; the settings are the game's again.
    h.Frames(3);
    h.Click();
    h.Frames(3);
    CQuenlow& e = h.Engine();
    EXPECT_EQ(e.commandSkip, 0);
    EXPECT_EQ(e.skipUnread, 0) << "the skip-unread setting of the game";
    EXPECT_EQ(e.readTracking, 1) << "read marks are kept again";
    EXPECT_TRUE(e.handlerBlocks[CQuenlow::HANDLER_COMMANDSKIP_OUT].params.empty());
    EXPECT_TRUE(h.Errors().empty()) << h.Errors().front();
}

TEST(DemoPromises, AutoModeAndSkipChosenFromTheMenuGoOnThroughTheSaveScene) {
    // The page before the save scene opens the menu; after the scene's
    // reset the boot script goes straight to the scene's end.
    const std::string main =
        "[if estimate=\"$g.saves.done == 1\"]\n[jump file=s23_saves.iet]\n[/if]\n"
        "[rclick allow=1 file=menu.iet]\n[scene bg=s00_meadow.png]\nセーブの場面へ。@\n"
        "[jump file=s23_saves.iet]\n";
    for (const char* entry : {"auto", "skip"}) {
        SCOPED_TRACE(entry);
        HarnessOptions options;
        options.realSaveData = true;
        EngineHarness h(options);
        h.CopyDemoGame();
        h.WriteScript("main.iet", main);
        ASSERT_FALSE(h.Boot());
        ASSERT_GE(h.RunUntil([&] { return AtClickWait(h); }, 300), 0);
        ASSERT_TRUE(OpenMenu(h));
        ChooseInMenu(h, entry);
        // No click after the menu's: the scene saves, loads, shows its last
        // page and resets by itself.
        EXPECT_GE(h.RunToEnd(2000), 0) << "state " << h.Status() << " at " << h.Caret().file << ":"
                                       << h.Caret().index;
        EXPECT_EQ(h.Var("g.saves.result"), "ok");
        EXPECT_TRUE(h.Errors().empty()) << h.Errors().front();
    }
}

TEST(DemoPromises, TheMenuLeavesTheMessageWindowShownOrHiddenAsItWas) {
    for (const bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "hidden" : "shown");
        EngineHarness h(RealStageOptions());
        h.CopyDemoGame();
        h.WriteScript("main.iet", std::string("[rclick allow=1 file=menu.iet]\n[scene bg=s00_meadow.png]\n") +
                                      (hidden ? "[lyprop id=~ visible=0]\n" : "") + "ページ。@\n");
        ASSERT_FALSE(h.Boot());
        ASSERT_GE(h.RunUntil([&] { return AtClickWait(h); }, 300), 0);
        ASSERT_TRUE(OpenMenu(h));
        const std::shared_ptr<IDisplayObject> window = h.RealStage().GetMessageLayers().at("").layer;
        ASSERT_TRUE(window);
        // The right button again closes the menu.
        h.Click(platform::VK_RBUTTON);
        ASSERT_GE(h.RunUntil([&] { return h.Engine().inRightClick == 0 && AtClickWait(h); }, 300), 0);
        EXPECT_EQ(window->GetVisible(), !hidden);
        EXPECT_FLOAT_EQ(window->GetAlpha(), 1.0f);
        EXPECT_TRUE(h.Errors().empty()) << h.Errors().front();
    }
}

TEST(DemoPromises, TheFullWindowMoviesLastPictureStaysUntilAClick) {
    if (!HeadlessHarnessBuilt()) GTEST_SKIP() << "quenlow_headless is not built";
    TempDir root;
    const DemoSceneRun run = RunDemoScene(root, "s22_video.iet", "video_hold", "");
    EXPECT_EQ(run.code, 0) << run.output;
    for (const char* name : {"movie.png", "still.png", "closing.png"})
        EXPECT_TRUE(PathExists(run.out + "/" + name)) << name;
    // The movie of 2 s began at the click of frame 140; its picture was still
    // there at frame 300, and the click at 310 took it away; the one at 340
    // ended the scene.
    EXPECT_GE(run.Frames(), 340) << run.output;
    EXPECT_LT(run.Frames(), 360) << run.output;
}

TEST(DemoPromises, TheBacklogScenesOwnSkipLeavesTheSkipSettingAsItFoundIt) {
    HarnessOptions options = RealStageOptions();
    options.realSound = true;
    EngineHarness h(options);
    h.CopyDemoGame();
    h.WriteScript("main.iet", "[call file=s20_backlog.iet]\n[var name=t.done data=1]\n[stop]\n");
    ASSERT_FALSE(h.Boot());
    // Every click wait is clicked, every backlog view closed, to the end.
    for (int step = 0; step < 400 && !h.HasVar("t.done"); ++step) {
        if (h.Status() == CQuenlow::STATUS_BACKLOG)
            h.Click(platform::VK_RBUTTON);
        else if (AtClickWait(h))
            h.Click();
        h.Frames(5);
    }
    ASSERT_TRUE(h.HasVar("t.done")) << "state " << h.Status() << " at " << h.Caret().file << ":" << h.Caret().index;
    EXPECT_EQ(h.Engine().commandSkip, 0);
    EXPECT_EQ(h.Engine().skipUnread, 0) << "the skip-unread setting of the game";
    EXPECT_TRUE(h.Errors().empty()) << h.Errors().front();
}

TEST(DemoPromises, SkipAndAutoModeChosenOnThePageBeforeTheSaveSceneStopAtTheDemosLastPage) {
    // The demo's own main.iet after the save scene's reset (its last page);
    // the boot script opens with the page before the save scene.
    const std::string boot =
        "[if estimate=\"$g.saves.done == 1\"]\n[var name=g.saves.done data=0]\n"
        "[jump file=main.iet label=after_saves]\n[/if]\n"
        "[rclick allow=1 file=menu.iet]\n[scene bg=s00_hall.png]\n映像の場面はここまで。@\n[rp]\n"
        "[jump file=s23_saves.iet]\n";
    for (const char* entry : {"auto", "skip"}) {
        SCOPED_TRACE(entry);
        HarnessOptions options;
        options.realSaveData = true;
        options.boot = "begin.iet";
        EngineHarness h(options);
        h.CopyDemoGame();
        h.WriteScript("begin.iet", boot);
        // A player who played to the end once before (its pages are read)
        // starts again.
        ASSERT_FALSE(h.Boot());
        for (int i = 0; i < 2000 && !h.Ended(); ++i) {
            h.Click();
            h.Frame();
        }
        ASSERT_TRUE(h.Ended());
        ASSERT_FALSE(h.Boot());
        ASSERT_GE(h.RunUntil([&] { return AtClickWait(h); }, 300), 0);
        ASSERT_TRUE(OpenMenu(h));
        ChooseInMenu(h, entry);
        // No click after the menu's: the last page waits for one.
        h.RunUntil([&] { return h.Ended() || (h.Var("demo.scene") == "end" && AtClickWait(h)); }, 2000);
        ASSERT_FALSE(h.Ended()) << "the game ended by itself";
        h.Frames(300);
        EXPECT_TRUE(AtClickWait(h)) << "state " << h.Status();
        EXPECT_EQ(h.Engine().commandSkip, 0);
        EXPECT_EQ(h.Engine().autoMode, 0);
        // The player's click ends the demo.
        h.Click();
        EXPECT_GE(h.RunToEnd(100), 0);
        EXPECT_TRUE(h.Errors().empty()) << h.Errors().front();
    }
}

TEST(DemoPromises, EachSceneStartsOnAnEmptyTextBox) {
    // The page before the scene clears with an effect, as the text scene's
    // pages do; the player goes on by a click or in auto mode.
    for (const char* scene : {"s16_layers.iet", "s23_saves.iet"}) {
        for (const bool autoMode : {false, true}) {
            SCOPED_TRACE(std::string(scene) + (autoMode ? ", in auto mode" : ", by a click"));
            HarnessOptions options = RealStageOptions();
            options.realSaveData = true;
            EngineHarness h(options);
            h.CopyDemoGame();
            h.WriteScript("main.iet", std::string("[rclick allow=1 file=menu.iet]\n[scene bg=s00_hall.png]\n"
                                                  "[scetween mode=add type=out param=alpha diff=-255 time=200]\n"
                                                  "[var name=demo.scene data=before]\n映像の場面はここまで。@\n[rp]\n"
                                                  "[call file=") +
                                          scene + "]\n");
            ASSERT_FALSE(h.Boot());
            ASSERT_GE(h.RunUntil([&] { return AtClickWait(h); }, 300), 0);
            // The scene's background takes the place of the last one: the
            // text box is then empty, the last page gone.
            auto background = [&]() -> ISurface* {
                const CLayerSet::ChildMap& children = h.RealStage().GetRoot()->GetForeChildren();
                auto found = children.find("0");
                if (found == children.end() || !found->second || !found->second->GetForeLayer()) return nullptr;
                return found->second->GetForeLayer()->GetSurface().get();
            };
            ISurface* const last = background();
            ASSERT_NE(last, nullptr);
            bool changed = false;
            auto look = [&] { return changed = changed || background() != last; };
            if (autoMode) {
                ASSERT_TRUE(OpenMenu(h));
                ChooseInMenu(h, "auto");
            } else {
                h.Click();
            }
            look();
            ASSERT_TRUE(changed || h.RunUntil(look, 600) >= 0);
            // (The effects of the frame that changed it run in the next.)
            h.Frame();
            EXPECT_TRUE(h.Engine().MessageText().AreClearTweensDone()) << "the last page still shows";
            EXPECT_TRUE(h.Errors().empty()) << h.Errors().front();
        }
    }
}
