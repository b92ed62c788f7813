// The engine driving the real stage: the boot's reset of the layers, the
// frame's update pass, the avoid screen and the transition's end.
#include <gtest/gtest.h>

#include <cstdlib>

#include "graphics/fake_pointer.h"
#include "graphics/gdi/gdi_renderer.h"
#include "graphics/render_test_support.h"
#include "platform/fake/fake_presenter.h"
#include "stage/stage.h"
#include "support/demo_main.h"
#include "support/engine_harness.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

// Makes a solid RGB surface directly, not through the stage's cache, and places the layer at x, y
// in stage coordinates.
std::shared_ptr<CQuenlowLayer> Solid(CStage& stage, std::uint32_t color, int w, int h, float x, float y) {
    auto layer = std::make_shared<CQuenlowLayer>(stage.GetRenderer(), stage.GetSurfaceCache(),
                                                 stage.GetRenderer()->CreateLayer());
    layer->SetSurface(SolidSurface(w, h, ISurface::PIXEL_BITS_RGB, color));
    layer->SetLeft(x);
    layer->SetTop(y);
    return layer;
}

}  // namespace

TEST(StageInEngine, BootMakesANewTreeAndTheDefaultMessageLayers) {
    EngineHarness h(RealStageOptions());
    CStage& stage = h.RealStage();
    EXPECT_TRUE(stage.IsSoftwareRenderer());
    EXPECT_EQ(stage.GetWidth(), 800);
    // State from before the boot: a child, a UI layer and a message layer named talk, all of which
    // the boot must throw away.
    stage.GetRoot()->AddChild("old", Solid(stage, 0xFF0000, 4, 4, 0, 0));
    stage.GetUiLayers()["slider"] = std::make_shared<CDisplayObject>();
    stage.SelectMessageLayer("talk", 1);
    auto oldRoot = stage.GetRootLayer();
    h.WriteScript("main.iet", "[probe.record n=1]\n");
    // The test requires Boot to return false before it goes on.
    ASSERT_FALSE(h.Boot());
    EXPECT_NE(stage.GetRootLayer(), oldRoot);
    EXPECT_FALSE(stage.GetRoot()->FindChild("old"));
    EXPECT_TRUE(stage.GetUiLayers().empty());
    // After the boot only the default message layers remain, the unnamed one and backlog, and the
    // unnamed one is current.
    EXPECT_EQ(stage.GetMessageLayers().size(), 2u);
    EXPECT_TRUE(stage.FindMessageLayer("backlog"));
    EXPECT_EQ(stage.GetCurrentMessageLayer(), stage.FindMessageLayer(""));
    // The one-line probe script runs to its end without errors.
    EXPECT_GE(h.RunToEnd(), 0);
    EXPECT_TRUE(h.Errors().empty());
}

TEST(StageInEngine, TheFrameUpdateReachesTheLayersAndTheWindowShowsThem) {
    EngineHarness h(RealStageOptions());
    CStage& stage = h.RealStage();
    // A long wait keeps the script running while the test drives frames itself.
    h.WriteScript("main.iet", "[probe.wait time=100000]\n");
    ASSERT_FALSE(h.Boot());
    FakePointer pointer;
    auto button = Solid(stage, 0x00FF00, 40, 40, 100, 100);
    int clicks = 0;
    button->SetHandler(ILayer::EVENT_CLICK, [&] { ++clicks; });
    stage.GetRoot()->AddChild("button", button);
    stage.Flip();
    // The press at (110, 110) lies inside the 40 by 40 button at (100, 100); one engine frame
    // turns it into exactly one click.
    pointer.MoveTo(110, 110);
    pointer.Press();
    h.Frame();
    EXPECT_EQ(clicks, 1);
    // DrawFrame puts the tree on the fake screen: green under the button, black away from it.
    stage.DrawFrame();
    EXPECT_EQ(h.Screen().ShownPixel(110, 110) & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(h.Screen().ShownPixel(10, 10) & 0xFFFFFF, 0u);
}

TEST(StageInEngine, TheAvoidScreenCoversTheStageAndSuspendsDragging) {
    EngineHarness h(RealStageOptions());
    CStage& stage = h.RealStage();
    WritePngFile(h.GameDir() + "/avoid.png", SolidSurface(800, 600, ISurface::PIXEL_BITS_RGB, 0xFF123456));
    h.WriteScript("main.iet", "[probe.wait time=100000]\n");
    ASSERT_FALSE(h.Boot());
    auto dragged = Solid(stage, 0x00FF00, 40, 40, 0, 0);
    dragged->SetDraggable(true);
    stage.GetRoot()->AddChild("d", dragged);
    stage.Flip();
    // With avoid.png named, SetAvoid suspends dragging and draws the picture over the stage;
    // switching it off restores both.
    h.Engine().avoidImage = "avoid.png";
    h.Engine().SetAvoid(true);
    EXPECT_FALSE(dragged->GetDraggable());
    stage.DrawFrame();
    EXPECT_EQ(h.Screen().ShownPixel(10, 10) & 0xFFFFFF, 0x123456u);
    h.Engine().SetAvoid(false);
    EXPECT_TRUE(dragged->GetDraggable());
    stage.DrawFrame();
    EXPECT_EQ(h.Screen().ShownPixel(10, 10) & 0xFFFFFF, 0x00FF00u);
}

TEST(StageInEngine, TheDemoGameIsDrawnThroughTheStage) {
    EngineHarness h(RealStageOptions());
    h.CopyDemoGame();
    h.WriteScript("main.iet", DemoMainFirstScenesOnly());
    ASSERT_FALSE(h.Boot());
    CStage& stage = h.RealStage();
    int frames = 0;
    // At most 2000 frames, so a script that never ends fails the test instead of hanging it.
    while (!h.Ended() && frames < 2000) {
        // Each click wait takes a click (a frame with the button up between).
        const bool click = h.Status() == CQuenlow::STATUS_CLICK_WAIT && frames % 2 == 0;
        if (click)
            ClickThroughDemo(h);
        else
            h.Frame();
        stage.DrawFrame();
        ++frames;
    }
    EXPECT_TRUE(h.Ended());
    EXPECT_TRUE(h.Errors().empty());
    // Every frame was shown, or left out as the same as the one shown.
    auto* software = dynamic_cast<CGdiRenderer*>(stage.GetRenderer().get());
    ASSERT_TRUE(software);
    EXPECT_EQ(h.Screen().presents, software->GetShownFrames());
    EXPECT_EQ(h.Screen().presents + software->GetSkippedFrames(), frames);
    stage.TakeSnapshot();
    WritePngFile(h.GameDir() + "/last.png", stage.GetSnapshot());
    if (!HaveProgram("compare")) GTEST_SKIP() << "ImageMagick is not installed";
    // The last page was turned over the last scene's picture and window:
    // nearly every pixel of the stage is drawn.
    std::string out;
    // compare -metric AE counts the pixels that differ from an 800 by 600 black image; more than
    // 9/10 of 480000, that is 432000, must differ.
    RunCommand("compare -metric AE " + ShellQuote(h.GameDir() + "/last.png") +
                   " -size 800x600 xc:black null: 2>&1",
               &out);
    EXPECT_GT(std::atol(out.c_str()), 800L * 600 * 9 / 10) << out;
}
