// The layer and screen tags on the real stage: lyc, lydel, lyprop, lyedit,
// lysave, flip, trans, takess, savess, their records and the replay of the
// records into a fresh stage.
#include <gtest/gtest.h>

#include <filesystem>

#include <string>

#include "engine/save_data.h"
#include "foundation/dynamic_variables.h"
#include "graphics/render_test_support.h"
#include "graphics/tween_registry.h"
#include "stage/stage.h"
#include "support/engine_harness.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

// The screen after drawing one frame, at a point (blue, green, red).
std::uint32_t Shown(EngineHarness& h, int x, int y) {
    // Drawing a frame before reading makes the screen show the stage as it is now, and the mask
    // drops the top byte so only the three colour bytes are compared.
    h.RealStage().DrawFrame();
    return h.Screen().ShownPixel(x, y) & 0xFFFFFF;
}

// Shift 16 gives the red byte, 8 the green and 0 the blue, so 0xFF0000 reads as pure red.
int Channel(std::uint32_t pixel, int shift) { return static_cast<int>((pixel >> shift) & 0xFF); }

}  // namespace

// The lyc tags draw while the script waits 40 ms before its flip, so the first frame must still
// show black and only later frames show the layers.
TEST(LayerTags, ColourLayersShowOnlyAfterAFlip) {
    EngineHarness h(RealStageOptions());
    h.WriteScript("main.iet",
                  "[lyc id=a width=100 height=50 color=FF0000]\n"
                  "[lyc id=b width=100 height=50 color=80FF0000]\n[lyprop id=b left=200]\n"
                  "[lyc id=c width=10 height=10 color=0x00FF00]\n[lyprop id=c left=400]\n"
                  "[probe.wait time=40]\n[flip]\n[probe.wait time=100000]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();
    EXPECT_EQ(Shown(h, 10, 10), 0u);
    // Four more frames outlast the 40 ms wait, so the flip has run by now.
    h.Frames(4);
    EXPECT_EQ(Shown(h, 10, 10), 0xFF0000u);
    // Layer b's colour 80FF0000 carries an alpha byte of 0x80, so its full red over black comes
    // out near 128 of 255 with no green.
    const std::uint32_t half = Shown(h, 210, 10);
    EXPECT_NEAR(Channel(half, 16), 128, 2);
    EXPECT_EQ(Channel(half, 8), 0);
    // The 0x prefix is accepted: layer c at left 400 shows pure green.
    EXPECT_EQ(Shown(h, 405, 5), 0x00FF00u);
    // x 150 lies between layer a (0 to 99) and layer b (from 200), so nothing covers it.
    EXPECT_EQ(Shown(h, 150, 10), 0u);
    auto a = h.RealStage().GetRoot()->FindChild("a");
    ASSERT_TRUE(a);
    // A six-digit colour makes an RGB surface, an eight-digit one an ARGB surface.
    EXPECT_EQ(a->GetSurface()->GetPixelBits(), ISurface::PIXEL_BITS_RGB);
    EXPECT_EQ(h.RealStage().GetRoot()->FindChild("b")->GetSurface()->GetPixelBits(), ISurface::PIXEL_BITS_ARGB);
    // The anchor sits at the centre: 100 / 2 = 50 and 50 / 2 = 25.
    EXPECT_FLOAT_EQ(a->GetAnchorX(), 50.0f);
    EXPECT_FLOAT_EQ(a->GetAnchorY(), 25.0f);
    EXPECT_TRUE(h.Errors().empty());
}

// Ids 01 and 1 reach the same layer, yet the records stay under the id the layer was made with,
// and the two lyprop tags merge into one record with their parameters in name order.
TEST(LayerTags, RecordsOfLycLypropAndLydel) {
    EngineHarness h(RealStageOptions());
    h.WriteScript("main.iet",
                  "[lyc id=01 width=4 height=4 color=FF0000]\n[lyprop id=1 left=10]\n[lyprop id=01 top=5]\n"
                  "[lyedit id=1 mode=negative]\n"
                  "[lyc id=x.b width=4 height=4 color=FF]\n[lyc id=x.c width=4 height=4 color=FF]\n"
                  "[lyprop id=x alpha=128]\n"
                  "[lyc id=r width=4 height=4 color=FF]\n[lyprop id=r left=3]\n[lyc id=r width=4 height=4 color=FF00]\n"
                  "[lydel id=x]\n[lydel id=nothing]\n");
    ASSERT_FALSE(h.Boot());
    EXPECT_GE(h.RunToEnd(), 0);
    EXPECT_TRUE(h.Errors().empty());
    EXPECT_EQ(h.SaveData().RecordTexts("01"), (std::vector<std::string>{
                                        "[lyc color=\"FF0000\" height=\"4\" id=\"01\" width=\"4\"]",
                                        "[lyprop id=\"01\" left=\"10\" top=\"5\"]",
                                        "[lyedit id=\"01\" mode=\"negative\"]"}));
    // Nothing is recorded under "1", although FindChild("1") below still finds the layer.
    EXPECT_EQ(h.SaveData().records.count("1"), 0u);
    // Making r again with lyc drops its earlier lyc and lyprop records, leaving only the new lyc.
    EXPECT_EQ(h.SaveData().RecordTexts("r"), (std::vector<std::string>{"[lyc color=\"FF00\" height=\"4\" id=\"r\" width=\"4\"]"}));
    // Deleting the group x removes the records of its children x.b and x.c as well, and deleting
    // the missing id "nothing" adds no error.
    EXPECT_EQ(h.SaveData().records.count("x"), 0u);
    EXPECT_EQ(h.SaveData().records.count("x.b"), 0u);
    EXPECT_EQ(h.SaveData().records.count("x.c"), 0u);
    auto layer = h.RealStage().GetRoot()->FindChild("1");
    ASSERT_TRUE(layer);
    EXPECT_FLOAT_EQ(layer->GetBackPage()->GetLeft(), 10.0f);
    EXPECT_FALSE(h.RealStage().GetRoot()->FindChild("x"));
}

// Each refused lyc must leave the layer from the first tag untouched, both on the stage and in the
// records.
TEST(LayerTags, RefusedImagesKeepTheOldLayer) {
    EngineHarness h(RealStageOptions());
    WritePngFile(h.GameDir() + "/pic.png", SolidSurface(8, 8, ISurface::PIXEL_BITS_RGB, 0xFF0000FF));
    WritePngFile(h.GameDir() + "/rgbmask.png", SolidSurface(8, 8, ISurface::PIXEL_BITS_RGB, 0xFFFFFFFF));
    h.WriteScript("main.iet",
                  "[lyc id=a file=pic.png]\n"
                  "[lyc id=a file=pic.png mask=rgbmask.png]\n"
                  "[lyc id=a file=missing.png]\n"
                  "[lyc id=a width=0 height=10 color=FF]\n"
                  "[lyc id=a width=20000 height=10 color=FF]\n"
                  "[lyc id=a width=10 height=10]\n"
                  "[lyprop id=nothing left=1]\n[lyedit id=nothing mode=negative]\n[lysave id=nothing file=x]\n");
    ASSERT_FALSE(h.Boot());
    EXPECT_GE(h.RunToEnd(), 0);
    // Errors come in tag order: the five refused lyc tags first, then the three tags that name no
    // layer.
    ASSERT_EQ(h.Errors().size(), 8u);
    for (int i = 0; i < 5; ++i)
        EXPECT_NE(h.Errors()[i].find("指定されたファイルは見つからないか、非対応形式です。"), std::string::npos) << i;
    for (int i = 5; i < 8; ++i)
        EXPECT_NE(h.Errors()[i].find("指定されたレイヤーが見つかりません。"), std::string::npos) << i;
    auto layer = h.RealStage().GetRoot()->FindChild("a");
    ASSERT_TRUE(layer);
    // The 8-pixel width proves that neither the masked load nor the later refused tags replaced
    // the first image.
    EXPECT_EQ(layer->GetSurface()->GetWidth(), 8);
    EXPECT_EQ(h.SaveData().RecordTexts("a"), (std::vector<std::string>{"[lyc file=\"pic.png\" id=\"a\"]"}));
}

// One lyprop sets several of a layer's own settings at once; the ids ! and ~ reach the root and
// the message layer.
TEST(LayerTags, LypropOwnSettingsRootAndMessageLayers) {
    EngineHarness h(RealStageOptions());
    h.WriteScript("main.iet",
                  "[lyc id=a width=300 height=300 color=FF]\n"
                  "[lyprop id=a dragarea=10,20,109,219 clip=10,20,100,200 draggable=1 clickablethreshold=7 alpha=51]\n"
                  "[lyprop id=a dragarea=1,2,3]\n"
                  "[lyprop id=! left=5]\n[lyprop id=~ top=7]\n");
    ASSERT_FALSE(h.Boot());
    EXPECT_GE(h.RunToEnd(), 0);
    EXPECT_TRUE(h.Errors().empty());
    auto a = h.RealStage().GetRoot()->FindChild("a");
    // dragarea takes inclusive corners, so 10,20,109,219 gives 109 - 10 + 1 = 100 by 219 - 20 + 1
    // = 200, while clip takes left, top, width and height; both must end in the same rectangle.
    const TRect<float> drag = a->GetDragArea();
    const TRect<float> clip = a->GetBackPage()->GetClip();
    // The three-number dragarea neither raised an error nor changed the area set before it.
    EXPECT_EQ(drag.left, 10.0f);
    EXPECT_EQ(drag.top, 20.0f);
    EXPECT_EQ(drag.width, 100.0f);
    EXPECT_EQ(drag.height, 200.0f);
    EXPECT_EQ(drag.width, clip.width);
    EXPECT_EQ(drag.height, clip.height);
    EXPECT_EQ(drag.right, clip.right);
    EXPECT_EQ(drag.bottom, clip.bottom);
    EXPECT_TRUE(a->GetDraggable());
    EXPECT_EQ(a->GetClickableThreshold(), 7);
    // The alpha of a belongs to a alone; the root keeps 1.0.
    EXPECT_FLOAT_EQ(h.RealStage().GetRoot()->GetShownAlpha(), 1.0f);
    // alpha 51 out of 255 is shown as 0.2.
    EXPECT_FLOAT_EQ(std::dynamic_pointer_cast<CQuenlowLayer>(a)->GetShownAlpha(), 0.2f);
    EXPECT_FLOAT_EQ(h.RealStage().GetRoot()->GetBackPage()->GetLeft(), 5.0f);
    // The message layer with the empty key is the one ~ moves.
    EXPECT_FLOAT_EQ(h.RealStage().GetMessageLayers().at("").layer->GetTop(), 7.0f);
    EXPECT_EQ(h.SaveData().RecordTexts("!"), (std::vector<std::string>{"[lyprop id=\"!\" left=\"5\"]"}));
    EXPECT_EQ(h.SaveData().RecordTexts("~"), (std::vector<std::string>{"[lyprop id=\"~\" top=\"7\"]"}));
}

// A scene's records, replayed into a fresh engine, must draw a frame identical to the one the
// scene drew itself, pixel for pixel.
TEST(LayerTags, ReplayingTheRecordsRebuildsTheSameFrame) {
    const std::string scene =
        "[lyc id=bg width=800 height=600 color=203040]\n"
        "[lyc id=box width=100 height=80 color=80FF8000]\n[lyprop id=box left=100 top=50]\n[lyprop id=box rotate=30]\n"
        "[lyc id=g.one width=40 height=40 color=FF00FF]\n[lyprop id=g.one left=500 top=400]\n"
        "[lyprop id=g alpha=200]\n[lyedit id=bg mode=add color=101010]\n"
        "[lyc id=gone width=10 height=10 color=FFFFFF]\n[lydel id=gone]\n"
        "[flip]\n[probe.wait time=100000]\n";
    std::map<std::string, std::vector<CScriptBlock>> records;
    TempDir out;
    {
        EngineHarness h(RealStageOptions());
        h.WriteScript("main.iet", scene);
        ASSERT_FALSE(h.Boot());
        h.Frames(3);
        // The frame is drawn before the snapshot so the capture holds the flipped scene.
        h.RealStage().DrawFrame();
        h.RealStage().TakeSnapshot();
        WritePngFile(out.Path() + "/first.png", h.RealStage().GetSnapshot());
        // The records are copied out while the first engine still exists, since it is destroyed at
        // the end of the block.
        records = h.SaveData().records;
        EXPECT_TRUE(h.Errors().empty());
    }
    EngineHarness h(RealStageOptions());
    h.WriteScript("main.iet", "[probe.wait time=100000]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();
    // Records are swapped in only after the idle script has had its first frame.
    h.SaveData().records = records;
    ReplayLayerRecords(h.Engine());
    // The flip is needed because replayed layers, like lyc in a script, land on the back page.
    h.RealStage().Flip();
    h.RealStage().DrawFrame();
    h.RealStage().TakeSnapshot();
    WritePngFile(out.Path() + "/second.png", h.RealStage().GetSnapshot());
    // Replaying must not append to the records it replays.
    EXPECT_EQ(h.SaveData().records, records);
    EXPECT_TRUE(h.Errors().empty());
    // The skip comes after the record and error checks so those still run without ImageMagick.
    if (!HaveProgram("compare")) GTEST_SKIP() << "ImageMagick is not installed";
    std::string result;
    RunCommand("compare -metric AE " + ShellQuote(out.Path() + "/first.png") + " " +
                   ShellQuote(out.Path() + "/second.png") + " null: 2>&1",
               &result);
    // The AE metric counts differing pixels, so "0" means the two frames match exactly.
    EXPECT_EQ(result, "0");
}

// While the engine fast-forwards, a lyc whose file is missing makes a layer with no surface
// instead of failing, and both that lyc and a later lyedit are recorded.
TEST(LayerTags, DuringADebugSkipLycMakesAnEmptyLayerAndRecordsIt) {
    EngineHarness h(RealStageOptions());
    h.WriteScript("main.iet", "[probe.wait time=100000]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();
    // A nonzero fastForwardTarget puts the engine into the skip the test name describes; it is
    // reset to 0 before checking.
    h.Engine().fastForwardTarget = 1000;
    // This lyc has no id, and only the records under a are counted below.
    h.Engine().ExecuteTag(false, CScriptBlock("lyc", "file", "missing.png"));
    CScriptBlock block("lyc", "id", "a");
    block.params["file"] = "missing.png";
    h.Engine().ExecuteTag(false, block);
    CScriptBlock edit("lyedit", "id", "a");
    edit.params["mode"] = "negative";
    h.Engine().ExecuteTag(false, edit);
    h.Engine().fastForwardTarget = 0;
    auto layer = h.RealStage().GetRoot()->FindChild("a");
    ASSERT_TRUE(layer);
    // The layer exists but has no surface, since its file was never loaded.
    EXPECT_FALSE(layer->GetSurface());
    EXPECT_EQ(h.SaveData().RecordTexts("a").size(), 2u);
}

// ---- files ----------------------------------------------------------------------------------

TEST(ScreenTags, SavessWritesAThumbnailOfTheCaptureAndLysaveTheLayer) {
    // savess writes a scaled copy of the takess capture and lysave writes one layer at its own
    // size, both under SaveDataPath; bad sizes and paths leading outside write nothing.
    EngineHarness h(RealStageOptions());
    TempDir saves;
    // SaveDataPath is a shared global, so it is cleared again once the script has run.
    CDynamicVariables::GetInstance()->SetString("SaveDataPath", saves.Path());
    h.WriteScript("main.iet",
                  "[savess file=early]\n"
                  "[lyc id=bg width=800 height=600 color=0000FF]\n[lyc id=box width=200 height=150 color=FFFF00]\n"
                  "[lyprop id=box left=300 top=200]\n[flip]\n[probe.wait time=30]\n[takess]\n"
                  "[savess file=thumb width=160 height=120]\n[savess file=sub/again.png width=160 height=120]\n"
                  "[lysave id=box file=shots/box]\n[lysave id=box file=a.bmp]\n"
                  "[savess file=big width=16385 height=10]\n[savess file=zero width=0]\n"
                  "[savess file=/tmp/abs]\n[lysave id=box file=../up]\n");
    ASSERT_FALSE(h.Boot());
    EXPECT_GE(h.RunToEnd(), 0);
    // The reset comes before the ASSERT below, so a failed count cannot leave the temporary folder
    // set for later tests.
    CDynamicVariables::GetInstance()->SetString("SaveDataPath", "");
    // Five errors: savess before any takess, the two bad sizes, and the two paths outside the save
    // folder.
    ASSERT_EQ(h.Errors().size(), 5u);
    EXPECT_NE(h.Errors()[0].find("takessタグを実行せずにsavessタグが実行されました。"), std::string::npos);
    EXPECT_NE(h.Errors()[1].find("不正なパラメータです。"), std::string::npos);
    EXPECT_NE(h.Errors()[2].find("不正なパラメータです。"), std::string::npos);
    EXPECT_FALSE(PathExists(saves.Path() + "/early.png"));
    EXPECT_FALSE(PathExists(saves.Path() + "/big.png"));
    EXPECT_FALSE(PathExists(saves.Path() + "/../up.png"));
    EXPECT_FALSE(PathExists("/tmp/abs.png"));
    // .png is added when a name has no extension, an existing extension is kept, and missing
    // subfolders are created.
    for (const char* name : {"thumb.png", "sub/again.png", "shots/box.png", "a.bmp"})
        EXPECT_TRUE(PathExists(saves.Path() + "/" + name)) << name;
    // The same capture at the same size gives the same bytes whether or not the name already ends
    // in .png.
    EXPECT_EQ(ReadFile(saves.Path() + "/thumb.png"), ReadFile(saves.Path() + "/sub/again.png"));
    if (HaveProgram("pngcheck")) {
        // a.bmp is checked as a PNG: the name keeps its extension but the contents are still PNG.
        for (const char* name : {"thumb.png", "shots/box.png", "a.bmp"})
            EXPECT_EQ(RunCommand("pngcheck -q " + ShellQuote(saves.Path() + "/" + name) + " >/dev/null 2>&1"), 0)
                << name;
    }
    if (!HaveProgram("compare")) GTEST_SKIP() << "ImageMagick is not installed";
    // The capture itself, scaled by ImageMagick.
    WritePngFile(saves.Path() + "/capture.png", h.RealStage().GetSnapshot());
    std::string result;
    // The ! makes ImageMagick resize to exactly 160x120, ignoring the aspect ratio.
    RunCommand("convert " + ShellQuote(saves.Path() + "/capture.png") + " -resize 160x120! " +
                   ShellQuote(saves.Path() + "/reference.png"),
               &result);
    RunCommand("compare -metric AE -fuzz 3% " + ShellQuote(saves.Path() + "/thumb.png") + " " +
                   ShellQuote(saves.Path() + "/reference.png") + " null: 2>&1",
               &result);
    // Up to 160 * 2 + 120 * 2 = 560 pixels may differ beyond the 3% fuzz, about one ring of border
    // pixels where the two scalers treat the edges differently.
    EXPECT_LE(std::atoi(result.c_str()), 160 * 2 + 120 * 2) << result;
    result.clear();
    RunCommand("identify -format %wx%h " + ShellQuote(saves.Path() + "/shots/box.png"), &result);
    // lysave writes the layer at its 200x150 size, not the screen's.
    EXPECT_EQ(result, "200x150");
}

// A symlink inside the save folder leads outside it; neither savess nor lysave may follow it,
// while a plain name in the same script still saves.
TEST(ScreenTags, NoLinkLeadsAScreenshotOrALayerSaveOutOfTheSaveFolder) {
    EngineHarness h(RealStageOptions());
    TempDir saves, outside;
    WriteFile(outside / "shot.png", "old");
    std::filesystem::create_directory_symlink(outside.Path(), saves / "away");
    CDynamicVariables::GetInstance()->SetString("SaveDataPath", saves.Path());
    h.WriteScript("main.iet",
                  "[lyc id=box width=20 height=10 color=FFFF00]\n[flip]\n[probe.wait time=30]\n[takess]\n"
                  "[savess file=away/shot width=16 height=12]\n[lysave id=box file=away/new/box]\n"
                  "[savess file=fine width=16 height=12]\n");
    ASSERT_FALSE(h.Boot());
    EXPECT_GE(h.RunToEnd(), 0);
    CDynamicVariables::GetInstance()->SetString("SaveDataPath", "");
    // The old file behind the link must keep its contents.
    EXPECT_EQ(ReadFile(outside / "shot.png"), "old");
    EXPECT_FALSE(PathExists(outside / "new"));
    EXPECT_TRUE(PathExists(saves / "fine.png"));
    // Each of the two writes through the link reports that the file cannot be written.
    ASSERT_EQ(h.Errors().size(), 2u);
    for (const std::string& line : h.Errors()) EXPECT_NE(line.find("ファイルに書き込めません。"), std::string::npos);
}

// ---- transitions ------------------------------------------------------------------------------

TEST(ScreenTags, CrossfadeIsHalfWayAtHalfTimeAndEndsWithAFlip) {
    // A 1000 ms crossfade must be halfway near 500 ms, and when it ends the stage must have
    // flipped and the tween handle must be cleared.
    EngineHarness h(RealStageOptions());
    h.WriteScript("main.iet",
                  "[lyc id=a width=800 height=600 color=FF0000]\n[trans type=1 time=1000]\n[probe.record n=1]\n"
                  "[probe.wait time=100000]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_TRANSITION);
    EXPECT_EQ(h.RealStage().GetTransitionMode(), CStage::TRANSITION_CROSSFADE);
    // The tween starts at its first update (the next frame).
    const std::uint32_t start = h.Clock().Now() + 16;
    // 496 ms is the 16 ms frame nearest to half of 1000 ms.
    h.RunUntil([&] { return h.Clock().Now() - start >= 496; });
    const int red = Channel(Shown(h, 400, 300), 16);
    // Halfway from black to full red is about 128 of 255.
    EXPECT_NEAR(red, 128, 6);
    // probe.record runs only after the transition has ended, so its first record marks the end.
    h.RunUntil([&] { return !h.Records().empty(); }, 100);
    EXPECT_EQ(h.RealStage().GetTransitionMode(), CStage::TRANSITION_NONE);
    EXPECT_EQ(Shown(h, 400, 300), 0xFF0000u);
    EXPECT_EQ(h.Engine().transitionTween, 0);
}

// A click cuts a transition short by default, and input=0 makes it ignore clicks; the script runs
// once with each setting.
TEST(ScreenTags, AClickFinishesATransitionUnlessInputIsZero) {
    for (const char* input : {"", " input=0"}) {
        EngineHarness h(RealStageOptions());
        h.WriteScript("main.iet", std::string("[lyc id=a width=800 height=600 color=FF00]\n[trans type=1 time=5000") +
                                      input + "]\n[probe.record n=1]\n[probe.wait time=100000]\n");
        ASSERT_FALSE(h.Boot());
        // Two frames put the 5000 ms transition well under way before the click.
        h.Frames(2);
        h.Click();
        h.Frame();
        const bool cut = std::string(input).empty();
        // A cut transition lets the script reach probe.record on the next frame, and s.clickskip
        // counts the skip.
        EXPECT_EQ(h.Records().size(), cut ? 1u : 0u) << input;
        EXPECT_EQ(h.Num("s.clickskip"), cut ? 1 : 0) << input;
        EXPECT_EQ(h.Status(), cut ? CQuenlow::STATUS_WAITING : CQuenlow::STATUS_WAITING) << input;
        EXPECT_EQ(h.RealStage().GetTransitionMode(), cut ? 0 : 1) << input;
    }
}

// A 64x64 rule is tiled across the 800-pixel screen, and the step runs from -vague to 255 + vague,
// so a wider vague stretches the range over the same time.
TEST(ScreenTags, RuleWipeTilesASmallRuleAndStepsThroughItsRange) {
    for (int vague : {0, 64}) {
        EngineHarness h(RealStageOptions());
        // A horizontal ramp: column x has the grey level 4x.
        auto rule = std::make_shared<CSurface>();
        rule->Create(64, 64, ISurface::PIXEL_BITS_8, 0);
        rule->Lock();
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) rule->GetRow(y)[x] = static_cast<std::uint8_t>(x * 4);
        rule->Unlock();
        CPng png;
        CPng::CBuffer buffer(1024);
        // The check expects Save to return false when it succeeds.
        ASSERT_FALSE(png.Save(rule, buffer, 1));
        h.WriteFile("rule.png", std::string(reinterpret_cast<const char*>(buffer.data.get()), buffer.size));
        h.WriteScript("main.iet", "[lyc id=a width=800 height=600 color=FFFFFF]\n[trans type=2 rule=rule.png time=1000 vague=" +
                                      std::to_string(vague) + "]\n[probe.record n=1]\n[probe.wait time=100000]\n");
        ASSERT_FALSE(h.Boot());
        h.Frame();
        CStage& stage = h.RealStage();
        EXPECT_EQ(stage.GetTransitionMode(), CStage::TRANSITION_RULE);
        // The step starts at -vague, so with vague 64 it opens at -64.
        EXPECT_EQ(stage.GetTransitionStep(), -vague);
        EXPECT_EQ(stage.GetTransitionMask()->GetWidth(), 800);
        EXPECT_EQ(stage.GetTransitionMask()->GetPixelBits(), ISurface::PIXEL_BITS_8);
        const std::uint32_t start = h.Clock().Now() + 16;
        h.RunUntil([&] { return h.Clock().Now() - start >= 496; });
        const int step = stage.GetTransitionStep();
        // Halfway through -vague to 255 + vague is 127.5 for either vague; vague 64 makes the
        // range 383 wide, so a 16 ms frame moves the step further and the tolerance grows with
        // vague / 4.
        EXPECT_NEAR(step, 128, 3 + vague / 4);
        h.RealStage().DrawFrame();
        // Dark columns of every tile are shown, light ones not yet, across the screen.
        for (int tile : {0, 5, 12}) {
            // Column x0 + 2 has grey 8, below the step, so the new white layer shows there; column
            // x0 + 62 has grey 248, so it still shows black.
            const int x0 = tile * 64;
            EXPECT_GE(Channel(h.Screen().ShownPixel(x0 + 2, 300), 8), 250) << vague << " " << tile;
            EXPECT_EQ(h.Screen().ShownPixel(x0 + 62, 500) & 0xFFFFFF, 0u) << vague << " " << tile;
        }
        h.RunUntil([&] { return !h.Records().empty(); }, 100);
        // The step ends at 255 + vague, past every grey level even after the vague widening.
        EXPECT_EQ(stage.GetTransitionStep(), 255 + vague);
        EXPECT_EQ(stage.GetTransitionMode(), CStage::TRANSITION_NONE);
        // After the wipe even the far corner shows the white layer.
        EXPECT_GE(Channel(Shown(h, 799, 599), 0), 250);
        EXPECT_TRUE(h.Errors().empty());
    }
}

// Rule images that are missing or not grayscale are reported and start no transition, an unknown
// type starts none either, and type 0 only flips.
TEST(ScreenTags, BadRulesAndUnknownTypesChangeNothing) {
    EngineHarness h(RealStageOptions());
    WritePngFile(h.GameDir() + "/colour.png", SolidSurface(8, 8, ISurface::PIXEL_BITS_RGB, 0xFF0000FF));
    h.WriteScript("main.iet",
                  "[lyc id=a width=8 height=8 color=0000FF]\n[trans type=2 rule=missing.png time=100]\n"
                  "[trans type=2 rule=colour.png time=100]\n[trans type=7 time=100]\n[trans type=0]\n"
                  "[probe.record n=1]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();
    // Only the two rule errors appear; type 7 fails without an error.
    ASSERT_EQ(h.Errors().size(), 2u);
    EXPECT_NE(h.Errors()[0].find("エクスターナルトランジション用のルール画像が読み込めません。"), std::string::npos);
    EXPECT_NE(h.Errors()[1].find("グレースケールではありません。"), std::string::npos);
    // type 0 flips and waits one frame.
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_WAITING);
    EXPECT_TRUE(h.Records().empty());
    h.Frame();
    EXPECT_EQ(h.Records().size(), 1u);
    // The layer drawn before the failed transitions is on screen, so the type 0 flip worked.
    EXPECT_EQ(Shown(h, 2, 2), 0x0000FFu);
}
