/*
 * Tests the video tag in its two forms. Without id it is the full-window form: the engine enters
 * STATUS_MOVIE and keeps the skip mode, then returns to running once it sees no movie on the
 * harness stage. With id it is the layer form on the real stage: the file is looked up, CMja or
 * CTheora is chosen from the file's contents, and the result is a CQuenlowLayer that DrawnFrame
 * advances by drawing the stage. Further tests cover logged failures, the end of a movie and its
 * last frame, replacement and save-record replay, and a Theora mask.
 */
#include <gtest/gtest.h>

#include "engine/save_data.h"
#include "graphics/render_test_support.h"
#include "media/mja.h"
#include "media/theora.h"
#include "stage/quenlow_layer.h"
#include "stage/stage.h"
#include "support/engine_harness.h"
#include "support/video_fixtures.h"

using namespace quenlow;
using namespace quenlow::test;

TEST(VideoTag, FullWindowFormHoldsTheScriptInTheMovieStateUntilTheMovieHasEnded) {
    EngineHarness h;
    h.WriteScript("main.iet", "[video file=op.mpg skip=2]\n[probe.record n=1]\n");
    ASSERT_FALSE(h.Boot());
    // After one frame the video tag has run: the engine is in the movie state and the record tag
    // below has not yet run.
    h.Frame();
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_MOVIE);
    EXPECT_EQ(h.Engine().videoSkipMode, 2);
    EXPECT_TRUE(h.Records().empty());
    // The stage has no movie running: the next frame returns to the
    // previous state, and the script goes on from the frame after.
    h.Frame();
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_RUNNING);
    // The script resumes only on the frame after the return to running, so the record appears one
    // frame later.
    h.Frame();
    EXPECT_EQ(h.Records().size(), 1u);
}

TEST(VideoTag, SkipDefaultsToOne) {
    EngineHarness h;
    h.WriteScript("main.iet", "[video file=op.mpg]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();
    EXPECT_EQ(h.Engine().videoSkipMode, 1);
}

TEST(VideoTag, TheDebugFastForwardPlaysNoFullWindowMovie) {
    EngineHarness h;
    // The long wait parks the script, so the only tag run below is the hand-made one.
    h.WriteScript("main.iet", "[probe.wait time=100000]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();
    CQuenlow& e = h.Engine();
    const std::int32_t status = h.Status();
    // With fastForwardTarget set to 5, the full-window form does nothing. The status captured
    // while waiting must stay, and videoSkipMode, set to 7 beforehand, must not take the tag's 2.
    e.fastForwardTarget = 5;
    e.videoSkipMode = 7;
    CScriptBlock block;
    block.name = "video";
    block.params["file"] = "op.mpg";
    block.params["skip"] = "2";
    e.ExecuteTag(false, block);
    EXPECT_EQ(h.Status(), status);
    EXPECT_EQ(e.videoSkipMode, 7);
}

// The layer form on the real stage: movies made by ffmpeg (Theora) and by
// make_mja.py from ffmpeg's JPEGs.
namespace {

// One frame of the engine, then the stage draws (which advances the movies).
void DrawnFrame(EngineHarness& h) {
    // The engine frame comes first, so tags run before the stage draws and advances the movies
    // within the same frame.
    h.Frame();
    h.RealStage().DrawFrame();
}

std::shared_ptr<CQuenlowLayer> LayerOf(EngineHarness& h, const std::string& id) {
    // Returns null when no child has the id or when the child is not a CQuenlowLayer.
    return std::dynamic_pointer_cast<CQuenlowLayer>(h.RealStage().GetRoot()->FindChild(id));
}

// Makes a 64 x 48 MJA description with the given frame count. Callers change the size where a test
// needs a different one.
MjaMovie SmallMja(int frames = 6) {
    MjaMovie movie;
    movie.width = 64;
    movie.height = 48;
    movie.frames = frames;
    return movie;
}

}  // namespace

TEST(VideoTag, LayerFormFindsTheFileUnderThreeNamesAndChoosesTheDecoderByContent) {
    EngineHarness h(RealStageOptions());
    const std::string dir = h.GameDir();
    ASSERT_TRUE(MakeMja(dir + "/both.mja", SmallMja(), nullptr));
    TheoraMovie theora;
    theora.width = 96;
    theora.height = 80;
    theora.seconds = 0.5;
    ASSERT_TRUE(MakeTheora(dir + "/both.ogv", theora));
    ASSERT_TRUE(MakeTheora(dir + "/only.ogv", theora));
    // MJA data under a Theora name.
    ASSERT_TRUE(MakeMja(dir + "/disguised.ogv", SmallMja(), nullptr));
    // a names both.mja and both.ogv without an extension and gets the MJA one. b finds only.ogv
    // from its bare name. c gives the full name, and its MJA bytes select CMja despite the .ogv
    // extension. d adds loop and delaymargin to a Theora file.
    h.WriteScript("main.iet",
                  "[video id=a file=both]\n[video id=b file=only]\n[video id=c file=disguised.ogv]\n"
                  "[video id=d file=only.ogv loop=1 delaymargin=0]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();
    EXPECT_TRUE(h.Errors().empty());
    struct Case {
        const char* id;
        bool mja;
        int width, height;
    } cases[] = {{"a", true, 64, 48}, {"b", false, 96, 80}, {"c", true, 64, 48}, {"d", false, 96, 80}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        auto layer = LayerOf(h, c.id);
        ASSERT_TRUE(layer);
        ASSERT_TRUE(layer->GetVideo());
        EXPECT_EQ(dynamic_cast<CMja*>(layer->GetVideo().get()) != nullptr, c.mja);
        EXPECT_EQ(dynamic_cast<CTheora*>(layer->GetVideo().get()) != nullptr, !c.mja);
        ASSERT_TRUE(layer->GetSurface());
        EXPECT_EQ(layer->GetSurface()->GetWidth(), c.width);
        EXPECT_EQ(layer->GetSurface()->GetHeight(), c.height);
        // The anchor is the centre of the movie's size, for example 32, 24 for 64 x 48.
        EXPECT_FLOAT_EQ(layer->GetAnchorX(), c.width / 2.0f);
        EXPECT_FLOAT_EQ(layer->GetAnchorY(), c.height / 2.0f);
        EXPECT_TRUE(layer->IsVideoPlaying());
    }
}

TEST(VideoTag, LayerFormFailuresAreLoggedAndKeepTheOlderLayer) {
    EngineHarness h(RealStageOptions());
    h.WriteFile("text.ogv", "neither a JPEG-frame movie nor Ogg");
    // lyc first makes an 8 x 8 layer m, so each failing video tag has an older layer to leave in
    // place.
    h.WriteScript("main.iet",
                  "[lyc id=m width=8 height=8 color=FF0000]\n"
                  "[video id=m file=missing]\n[probe.record n=1]\n"
                  "[video id=m file=text]\n[probe.record n=2]\n");
    ASSERT_FALSE(h.Boot());
    EXPECT_GE(h.RunToEnd(), 0);
    // Exactly one error is logged per failure: the first for the missing file, the second for
    // text.ogv. Both record tags still run, so a failed video does not stop the script.
    ASSERT_EQ(h.Errors().size(), 2u);
    EXPECT_NE(h.Errors()[0].find("指定されたファイルは見つかりません。"), std::string::npos);
    EXPECT_NE(h.Errors()[1].find("指定されたファイルは非対応形式です。"), std::string::npos);
    EXPECT_EQ(h.Records().size(), 2u);
    auto layer = LayerOf(h, "m");
    ASSERT_TRUE(layer);
    EXPECT_FALSE(layer->GetVideo());
    EXPECT_EQ(layer->GetSurface()->GetWidth(), 8);
    // The save records of m hold only the lyc record, so a failed video neither adds nor replaces
    // one.
    ASSERT_EQ(h.SaveData().records["m"].size(), 1u);
    EXPECT_EQ(h.SaveData().records["m"][0].name, "lyc");
}

TEST(VideoTag, AMovieThatEndsKeepsItsLastFrameAndEndsTheWait) {
    EngineHarness h(RealStageOptions());
    std::vector<std::vector<std::uint32_t>> expected;
    ASSERT_TRUE(MakeMja(h.GameDir() + "/clip.mja", SmallMja(6), &expected));
    // lyprop moves the layer to 32, 24, and wait video=m holds the script until the movie ends, so
    // the first record marks that end.
    h.WriteScript("main.iet",
                  "[video id=m file=clip loop=0]\n[lyprop id=m left=32 top=24]\n[flip]\n"
                  "[wait video=m]\n[probe.record n=1]\n[probe.wait time=100000]\n");
    ASSERT_FALSE(h.Boot());
    DrawnFrame(h);
    auto layer = LayerOf(h, "m");
    ASSERT_TRUE(layer);
    EXPECT_TRUE(layer->IsVideoPlaying());
    // Six frames at 30 fps: about 200 ms of 16 ms frames.
    int frames = 0;
    while (h.Records().empty() && frames < 100) {
        DrawnFrame(h);
        ++frames;
    }
    ASSERT_EQ(h.Records().size(), 1u);
    // At 16 ms per frame, 200 ms is 12.5 frames. The bounds of 10 to 20 leave room for start-up
    // and rounding.
    EXPECT_GE(frames, 10);
    EXPECT_LE(frames, 20);
    EXPECT_FALSE(layer->IsVideoPlaying());
    // The layer (left 32, top 24) shows the last frame.
    for (int i = 0; i < 2; ++i) DrawnFrame(h);
    const std::vector<std::uint32_t>& last = expected.back();
    for (auto [x, y] : {std::pair{0, 0}, {63, 47}, {20, 30}, {40, 10}})
        EXPECT_EQ(h.Screen().ShownPixel(x + 32, y + 24) & 0xFFFFFF, last[std::size_t(y) * 64 + x] & 0xFFFFFF) << x << "," << y;
    EXPECT_TRUE(h.Errors().empty());
}

TEST(VideoTag, ASecondMovieOfTheIdReplacesTheFirstAndARecordReplaysIt) {
    EngineHarness h(RealStageOptions());
    ASSERT_TRUE(MakeMja(h.GameDir() + "/one.mja", SmallMja(), nullptr));
    MjaMovie other = SmallMja();
    other.width = 32;
    other.height = 16;
    ASSERT_TRUE(MakeMja(h.GameDir() + "/two.mja", other, nullptr));
    // lyprop left=5 applies to the first movie's layer. After the second video tag for m, left
    // reads 0 again and the size is two.mja's 32 x 16.
    h.WriteScript("main.iet",
                  "[video id=m file=one loop=1]\n[lyprop id=m left=5]\n[video id=m file=two]\n"
                  "[probe.wait time=100000]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();
    auto layer = LayerOf(h, "m");
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->GetSurface()->GetWidth(), 32);
    EXPECT_FLOAT_EQ(layer->GetLeft(), 0.0f);
    // The records for m keep a single entry, the second video tag, so the first record is replaced
    // rather than stacked.
    ASSERT_EQ(h.SaveData().records["m"].size(), 1u);
    EXPECT_EQ(h.SaveData().records["m"][0].name, "video");
    EXPECT_EQ(h.SaveData().records["m"][0].GetParam("file"), "two");

    // A load: the stage is reset and the records replayed.
    h.RealStage().ResetLayers();
    EXPECT_FALSE(LayerOf(h, "m"));
    ReplayLayerRecords(h.Engine());
    layer = LayerOf(h, "m");
    ASSERT_TRUE(layer);
    ASSERT_TRUE(layer->GetVideo());
    EXPECT_EQ(layer->GetSurface()->GetWidth(), 32);
    EXPECT_TRUE(layer->IsVideoPlaying());
    EXPECT_EQ(h.SaveData().records["m"].size(), 1u);
    EXPECT_TRUE(h.Errors().empty());
}

TEST(VideoTag, ATheoraMovieWithItsMaskPlaysInALayer) {
    EngineHarness h(RealStageOptions());
    TheoraMovie movie;
    movie.width = 64;
    movie.height = 48;
    movie.seconds = 0.4;
    // A solid colour source whose geq filter fixes luma at 235 with neutral chroma, which gives a
    // flat grey.
    movie.source = "color";
    movie.filter = "geq=lum=235:cb=128:cr=128";
    ASSERT_TRUE(MakeTheora(h.GameDir() + "/fade.ogv", movie));
    // Half transparent.
    TheoraMovie mask = movie;
    mask.filter = "geq=lum=128:cb=128:cr=128";
    // The mask is saved under the movie's name plus _m, and the layer form finds it by itself: the
    // tag names no mask, yet HasMask is true.
    ASSERT_TRUE(MakeTheora(h.GameDir() + "/fade_m.ogv", mask));
    h.WriteScript("main.iet", "[video id=m file=fade]\n[flip]\n[wait video=m]\n[probe.record n=1]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();
    auto layer = LayerOf(h, "m");
    ASSERT_TRUE(layer);
    auto* theora = dynamic_cast<CTheora*>(layer->GetVideo().get());
    ASSERT_TRUE(theora);
    EXPECT_TRUE(theora->HasMask());
    int frames = 0;
    // h.Ended() means the script ran past wait video=m to its end. The 200-frame cap stops the
    // loop if the movie never finishes.
    while (!h.Ended() && frames < 200) {
        DrawnFrame(h);
        ++frames;
    }
    EXPECT_TRUE(h.Ended());
    EXPECT_EQ(h.Records().size(), 1u);
    // The last frame stays: grey 235 at alpha 128 over black.
    h.RealStage().DrawFrame();
    const std::uint32_t shown = h.Screen().ShownPixel(10, 10);
    // Grey 235 at alpha 128 over black gives 235 * 128 / 255 = 117 in integer arithmetic. This is
    // checked in each of the low three bytes, with a tolerance of 3 for YUV conversion and
    // rounding.
    for (int shift : {0, 8, 16}) EXPECT_NEAR(int((shown >> shift) & 0xFF), 235 * 128 / 255, 3) << shift;
    EXPECT_TRUE(h.Errors().empty());
}
