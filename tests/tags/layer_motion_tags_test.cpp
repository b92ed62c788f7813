// Tweens, animations, layer events, event bindings and sliders on the real
// stage: lytween, lytweendel, tweenset, anime, lyevent, lydrag, seton/delon,
// slider.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>

#include "engine/save_data.h"
#include "graphics/fake_pointer.h"
#include "graphics/render_test_support.h"
#include "graphics/tween.h"
#include "graphics/tween_registry.h"
#include "stage/animation_layer.h"
#include "stage/stage.h"
#include "stage/ui_slider.h"
#include "support/engine_harness.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

// Looks the layer up by id among the real stage root's children; the tests read an empty pointer
// as the layer being gone.
std::shared_ptr<CLayerSet> Layer(EngineHarness& h, const std::string& id) {
    return h.RealStage().GetRoot()->FindChild(id);
}

// The "n" parameter of each record, in record order.
std::vector<std::string> RecordedNs(EngineHarness& h) {
    std::vector<std::string> out;
    for (const CScriptBlock& block : h.Records()) out.push_back(block.GetParam("n"));
    return out;
}

// Entries line up with kPennerNames, 30 in each: entry i here names the same curve as entry i
// there, which the easing test relies on.
const char* const kEaseNames[] = {
    "easein_quad",    "easeout_quad",    "easeinout_quad",    "easein_cubic",  "easeout_cubic",
    "easeinout_cubic", "easein_quart",   "easeout_quart",     "easeinout_quart", "easein_quint",
    "easeout_quint",  "easeinout_quint", "easein_expo",       "easeout_expo",  "easeinout_expo",
    "easein_circ",    "easeout_circ",    "easeinout_circ",    "easein_sine",   "easeout_sine",
    "easeinout_sine", "easein_back",     "easeout_back",      "easeinout_back", "easein_elastic",
    "easeout_elastic", "easeinout_elastic", "easein_bounce",  "easeout_bounce", "easeinout_bounce",
};
const char* const kPennerNames[] = {
    "easeInQuad",    "easeOutQuad",    "easeInOutQuad",    "easeInCubic",  "easeOutCubic",  "easeInOutCubic",
    "easeInQuart",   "easeOutQuart",   "easeInOutQuart",   "easeInQuint",  "easeOutQuint",  "easeInOutQuint",
    "easeInExpo",    "easeOutExpo",    "easeInOutExpo",    "easeInCirc",   "easeOutCirc",   "easeInOutCirc",
    "easeInSine",    "easeOutSine",    "easeInOutSine",    "easeInBack",   "easeOutBack",   "easeInOutBack",
    "easeInElastic", "easeOutElastic", "easeInOutElastic", "easeInBounce", "easeOutBounce", "easeInOutBounce",
};

}  // namespace

// ---- lytween ------------------------------------------------------------------------------------

TEST(TweenTags, EveryEasingThroughTheTagFollowsTheReference) {
    // The expected values come from a node module, so the test is skipped where node is missing.
    if (!HaveProgram("node")) GTEST_SKIP() << "node is not installed";
    // The outside reference at 250, 500 and 750 ms of a 0..100 pass over 1000 ms.
    std::string js = "const p=require(" + ShellQuote(std::string(QUENLOW_SOURCE_DIR) + "/tests/node_modules/penner") +
                     ");for(const n of [";
    for (const char* name : kPennerNames) js += std::string("'") + name + "',";
    js += "])for(const t of [250,500,750])console.log(p[n](t,0,100,1000));";
    std::string output;
    ASSERT_EQ(RunCommand("node -e " + ShellQuote(js), &output), 0) << output;
    std::istringstream lines(output);
    std::vector<double> expected;
    for (double v; lines >> v;) expected.push_back(v);
    ASSERT_EQ(expected.size(), 90u);

    EngineHarness h(RealStageOptions(10));
    std::string script;
    for (int i = 0; i < 30; ++i) {
        // Each easing gets its own 2x2 layer with id i, tweening left from 0 to 100 over 1000 ms.
        script += "[lyc id=" + std::to_string(i) + " width=2 height=2 color=FF]\n";
        script += "[lytween id=" + std::to_string(i) + " param=left from=0 to=100 time=1000 ease=" + kEaseNames[i] +
                  "]\n";
    }
    script += "[probe.wait time=100000]\n";
    h.WriteScript("main.iet", script);
    ASSERT_FALSE(h.Boot());
    h.Frame();
    h.Frame();  // the tweens' first update: their start
    // Times are measured from the frame in which the tweens started.
    const std::uint32_t start = h.Clock().Now();
    for (int k = 0; k < 3; ++k) {
        // Runs frames until 250, then 500, then 750 ms have passed since the start.
        h.RunUntil([&] { return h.Clock().Now() - start >= static_cast<std::uint32_t>(250 * (k + 1)); });
        for (int i = 0; i < 30; ++i)
            EXPECT_NEAR(Layer(h, std::to_string(i))->GetLeft(), expected[i * 3 + k], 1e-3) << kEaseNames[i] << " " << k;
    }
    EXPECT_TRUE(h.Errors().empty());
}

TEST(TweenTags, TheStartValueAtOnceTheEndValueRecorded) {
    EngineHarness h(RealStageOptions(10));
    h.WriteScript("main.iet",
                  "[lyc id=a width=2 height=2 color=FF]\n[lyprop id=a alpha=200 left=3]\n"
                  "[lytween id=a param=alpha from=0 to=255 time=500 ease=easeout_quad]\n"
                  "[lytween id=a param=xscale from=100 to=300 msec=100 time=50]\n"
                  "[lytween id=a param=top from=0 to=40 time=50 yoyo=1]\n"
                  "[lytween id=a param=rotate from=0 to=90 time=50 yoyo=2]\n"
                  "[lytween id=a param=yscale from=10 to=20 time=50 loop=1 yoyo=1]\n"
                  "[lytween id=a param=bogus from=0 to=1]\n[probe.wait time=100000]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();
    auto a = Layer(h, "a");
    // After the first frame each start value is already applied: alpha 0 rather than the 200 set
    // by lyprop, and xscale at 100 percent.
    EXPECT_FLOAT_EQ(a->GetAlpha(), 0.0f);
    EXPECT_FLOAT_EQ(a->GetScaleX(), 1.0f);
    // The record holds one lyprop with every tween's end value merged in beside the unchanged
    // left=3; the lytween tags themselves are not recorded.
    EXPECT_EQ(h.SaveData().RecordTexts("a"),
              (std::vector<std::string>{"[lyc color=\"FF\" height=\"2\" id=\"a\" width=\"2\"]",
                                        "[lyprop alpha=\"255\" id=\"a\" left=\"3\" rotate=\"90\" top=\"0\" "
                                        "xscale=\"300\" yscale=\"20\"]"}));
    h.Frames(7);
    // time counts over msec: 50 ms.
    EXPECT_FLOAT_EQ(a->GetScaleX(), 3.0f);
    // By now every tween has finished at the end value shown in the record.
    h.Frames(60);
    EXPECT_FLOAT_EQ(a->GetAlpha(), 1.0f);
    EXPECT_FLOAT_EQ(a->GetTop(), 0.0f);
    EXPECT_FLOAT_EQ(a->GetRotate(), 90.0f);
    EXPECT_FLOAT_EQ(a->GetScaleY(), 0.2f);
    EXPECT_TRUE(h.Errors().empty());
}

TEST(TweenTags, EndlessAndDeletingTweensRecordThemselvesAndLytweendelForgetsThem) {
    EngineHarness h(RealStageOptions(10));
    // a's two tweens never end (loop=-1, yoyo=-1), while b's tween deletes its layer when it
    // finishes.
    h.WriteScript("main.iet",
                  "[lyc id=a width=2 height=2 color=FF]\n"
                  "[lytween id=a param=left from=0 to=10 time=100 loop=-1]\n"
                  "[lytween id=a param=top from=0 to=10 time=100 yoyo=-1]\n"
                  "[probe.wait time=1000]\n[lytweendel id=a]\n[probe.record n=1]\n"
                  "[lyc id=b width=2 height=2 color=FF]\n[lytween id=b param=left from=0 to=10 time=50 delete=1]\n"
                  "[probe.wait time=200]\n[flip]\n[probe.record n=2]\n[probe.wait time=100000]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();
    // Endless tweens record themselves, so the record holds lyc plus both lytween tags.
    EXPECT_EQ(h.SaveData().RecordTexts("a").size(), 3u);
    h.RunUntil([&] { return h.Records().size() == 1; });
    auto a = Layer(h, "a");
    // lytweendel left both values at 10, their tweens' end value, and removed the tween records
    // and the layer's tween ids.
    EXPECT_FLOAT_EQ(a->GetLeft(), 10.0f);
    EXPECT_FLOAT_EQ(a->GetTop(), 10.0f);
    EXPECT_EQ(h.SaveData().RecordTexts("a").size(), 1u);
    EXPECT_TRUE(std::dynamic_pointer_cast<CQuenlowLayer>(a)->GetTweenIds().empty());
    // A deleting tween records itself as well, until it finishes.
    EXPECT_EQ(h.SaveData().RecordTexts("b").size(), 2u);
    h.RunUntil([&] { return h.Records().size() == 2; });
    EXPECT_FALSE(Layer(h, "b"));
    // After b's tween ended and the flip, the layer and its whole record entry are gone.
    EXPECT_EQ(h.SaveData().records.count("b"), 0u);
    EXPECT_TRUE(h.Errors().empty());
}

TEST(TweenTags, LoopCountsOverRepeatOverYoyo) {
    EngineHarness h(RealStageOptions(10));
    h.WriteScript("main.iet",
                  "[lyc id=a width=2 height=2 color=FF]\n"
                  "[lytween id=a param=left from=0 to=10 time=100 loop=1 repeat=5 yoyo=3]\n"
                  "[lytween id=a param=top from=0 to=10 time=100 repeat=2 yoyo=3]\n"
                  "[probe.wait time=100000]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();
    const auto ids = std::dynamic_pointer_cast<CQuenlowLayer>(Layer(h, "a"))->GetTweenIds();
    ASSERT_EQ(ids.size(), 2u);
    // The lower id is taken as the first tween, on left, and the higher as the second, on top.
    auto* left = dynamic_cast<TTween<float>*>(FindTween(*ids.begin()));
    auto* top = dynamic_cast<TTween<float>*>(FindTween(*ids.rbegin()));
    ASSERT_TRUE(left && top);
    // loop=1 wins over repeat=5 and yoyo=3, giving one repeat and no reversals; without loop,
    // repeat=2 wins over yoyo=3.
    EXPECT_EQ(left->GetRepeats(), 1);
    EXPECT_EQ(left->GetReversals(), 0);
    EXPECT_EQ(top->GetRepeats(), 2);
    EXPECT_EQ(top->GetReversals(), 0);
}

TEST(TweenTags, SyncWaitsForTheEndAndEndHandlersRun) {
    EngineHarness h(RealStageOptions(10));
    h.WriteScript("main.iet",
                  "[lyc id=a width=2 height=2 color=FF]\n"
                  "[lytween id=a param=left from=0 to=10 time=300 sync=1 delete=1]\n[probe.record n=after]\n"
                  "[lytween id=a param=top from=0 to=10 time=100 handler=probe.record n=ended]\n"
                  "[probe.wait time=100000]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();
    // sync=1 makes the script wait on the first tween.
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_WAITING);
    h.RunUntil([&] { return !h.Records().empty(); });
    // About 300 ms after the start (one frame late: the first update starts it).
    EXPECT_NEAR(h.RecordFrames()[0], 32, 2);
    EXPECT_TRUE(Layer(h, "a"));  // sync wins over delete
    h.RunUntil([&] { return h.Records().size() == 2; }, 100);
    // The top tween's handler runs probe.record with n=ended, taken from the tween tag's extra
    // parameter, after the script's own record.
    EXPECT_EQ(RecordedNs(h), (std::vector<std::string>{"after", "ended"}));
}

TEST(TweenTags, ATweenSetPlaysInSequenceEachDelayFromItsTurn) {
    EngineHarness h(RealStageOptions(10));
    h.WriteScript("main.iet",
                  "[lyc id=a width=2 height=2 color=FF]\n[lyprop id=a left=50]\n[tweenset]\n[tweenset]\n"
                  "[lytween id=a param=left from=0 to=100 time=100]\n"
                  "[lytween id=a param=left from=100 to=200 time=100 delay=100]\n"
                  "[lytween id=a param=left from=200 to=300 time=100]\n[/tweenset]\n[/tweenset]\n"
                  "[probe.wait time=100000]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();
    auto a = Layer(h, "a");
    // Inside a set the start value waits for the tween's turn.
    EXPECT_FLOAT_EQ(a->GetBackPage()->GetLeft(), 50.0f);
    // Only the set's first tween is running yet.
    EXPECT_EQ(std::dynamic_pointer_cast<CQuenlowLayer>(a)->GetTweenIds().size(), 1u);
    h.Frame();
    const std::uint32_t start = h.Clock().Now();
    auto at = [&](std::uint32_t ms) {
        h.RunUntil([&] { return h.Clock().Now() - start >= ms; });
        return a->GetLeft();
    };
    // The first tween runs 0-100 ms, giving 50 at 50. The second waits its 100 ms delay and runs
    // 200-300, giving 150 at 250. The third runs 300-400, giving 250 at 350, and at 500 the layer
    // rests at 300.
    EXPECT_NEAR(at(50), 50.0f, 0.01f);
    EXPECT_NEAR(at(150), 100.0f, 0.01f);  // the second one's delay
    EXPECT_NEAR(at(250), 150.0f, 0.01f);
    EXPECT_NEAR(at(350), 250.0f, 0.01f);
    EXPECT_NEAR(at(500), 300.0f, 0.01f);
    // The last record holds the final tween's end value.
    EXPECT_EQ(h.SaveData().RecordTexts("a").back(), "[lyprop id=\"a\" left=\"300\"]");
}

TEST(TweenTags, ResetStopsTheOldScreensTweensAndAGoneLayerTakesNoValues) {
    EngineHarness h(RealStageOptions(10));
    h.WriteScript("main.iet",
                  "[lyc id=a width=2 height=2 color=FF]\n"
                  "[lytween id=a param=left from=0 to=10 time=100 delete=1]\n"
                  "[lytween id=a param=top from=0 to=10 time=100 loop=-1]\n"
                  "[lytween id=a param=alpha from=0 to=10 time=200 handler=probe.record n=finite]\n"
                  "[probe.wait time=30]\n[lydel id=a]\n[flip]\n[probe.wait time=100000]\n");
    ASSERT_FALSE(h.Boot());
    h.Frames(2);
    // All three tweens are registered on a before the layer is deleted.
    const auto ids = std::dynamic_pointer_cast<CQuenlowLayer>(Layer(h, "a"))->GetTweenIds();
    ASSERT_EQ(ids.size(), 3u);
    h.Frames(4);
    EXPECT_FALSE(Layer(h, "a"));
    // The endless tween went with the layer; the finite ones run to their end.
    int running = 0;
    for (std::int32_t id : ids) running += FindTween(id) != nullptr;
    // Two of the three ids still resolve to a running tween.
    EXPECT_EQ(running, 2);
    h.RunUntil([&] { return !h.Records().empty(); }, 100);
    // The finite tween's handler still runs after its layer is gone.
    EXPECT_EQ(RecordedNs(h), (std::vector<std::string>{"finite"}));

    // A new screen: a reset stops every tween of the old tree.
    CScriptBlock lyc("lyc", "id", "b");
    lyc.params = {{"id", "b"}, {"width", "2"}, {"height", "2"}, {"color", "FF"}};
    h.Engine().ExecuteTag(false, lyc);
    CScriptBlock tween("lytween", "id", "b");
    tween.params = {{"id", "b"}, {"param", "left"}, {"from", "0"}, {"to", "5"}, {"time", "100"}, {"delete", "1"}};
    h.Engine().ExecuteTag(false, tween);
    const auto bIds = std::dynamic_pointer_cast<CQuenlowLayer>(Layer(h, "b"))->GetTweenIds();
    h.RealStage().ResetLayers();
    h.Engine().ExecuteTag(true, lyc);
    h.Frame();
    // None of the old b's tweens survives the reset.
    for (std::int32_t id : bIds) EXPECT_FALSE(FindTween(id));
    h.Frames(20);
    // The old deleting tween, stopped by the reset, does not delete the new b.
    EXPECT_TRUE(Layer(h, "b"));
}

// ---- anime ----------------------------------------------------------------------------------------

class AnimeTags : public ::testing::Test {
protected:
    // Three 10x10 solid images: A red, B green, C blue.
    void Write(EngineHarness& h) {
        WritePngFile(h.GameDir() + "/A.png", SolidSurface(10, 10, ISurface::PIXEL_BITS_RGB, 0xFFFF0000));
        WritePngFile(h.GameDir() + "/B.png", SolidSurface(10, 10, ISurface::PIXEL_BITS_RGB, 0xFF00FF00));
        WritePngFile(h.GameDir() + "/C.png", SolidSurface(10, 10, ISurface::PIXEL_BITS_RGB, 0xFF0000FF));
    }
    // Draws a frame and reads one screen pixel, masked to its RGB part.
    std::uint32_t Shown(EngineHarness& h, int x = 2, int y = 2) {
        h.RealStage().DrawFrame();
        return h.Screen().ShownPixel(x, y) & 0xFFFFFF;
    }
};

TEST_F(AnimeTags, FramesLoopsAndTheEndMarker) {
    struct Case {
        const char* loop;
        bool end;
        std::vector<std::uint32_t> at50_150_250_350_650_950;
    } cases[] = {
        {"", true, {0xFF0000, 0x00FF00, 0x0000FF, 0xFF0000, 0xFF0000, 0xFF0000}},
        {" loop=0", true, {0xFF0000, 0x00FF00, 0x0000FF, 0x0000FF, 0x0000FF, 0x0000FF}},
        {" loop=2", true, {0xFF0000, 0x00FF00, 0x0000FF, 0xFF0000, 0xFF0000, 0x0000FF}},
        {" loop=5", false, {0xFF0000, 0x00FF00, 0x0000FF, 0x0000FF, 0x0000FF, 0x0000FF}},
    };
    // A shows from 0, B from 100 and C from 200, and with an end marker one pass lasts 300 ms.
    // Without loop the animation cycles, so 350, 650 and 950, each 50 ms into a pass, show A.
    // loop=0 plays once and holds C. With loop=2 the third pass starts at 600, showing A at 650,
    // then holds C at 950. With no end marker, loop=5 plays once and holds C.
    for (const Case& c : cases) {
        EngineHarness h(RealStageOptions(10));
        Write(h);
        h.WriteScript("main.iet", std::string("[anime id=an mode=init file=A.png") + c.loop +
                                      "]\n[anime id=an mode=add file=B.png time=100]\n"
                                      "[anime id=an mode=add file=C.png time=200]\n" +
                                      (c.end ? "[anime id=an mode=end time=300]\n" : "") +
                                      "[flip]\n[probe.wait time=100000]\n");
        ASSERT_FALSE(h.Boot());
        h.Frame();
        const std::uint32_t start = h.Clock().Now();
        int i = 0;
        for (std::uint32_t t : {50u, 150u, 250u, 350u, 650u, 950u}) {
            h.RunUntil([&] { return h.Clock().Now() - start >= t; });
            EXPECT_EQ(Shown(h), c.at50_150_250_350_650_950[i++]) << c.loop << " at " << t;
        }
        // init and the two adds are recorded, plus the end marker when it is given.
        EXPECT_EQ(h.SaveData().RecordTexts("an").size(), c.end ? 4u : 3u);
        EXPECT_TRUE(h.Errors().empty());
    }
}

TEST_F(AnimeTags, ErrorsAndEdgeCases) {
    EngineHarness h(RealStageOptions(10));
    Write(h);
    h.WriteScript("main.iet",
                  "[anime id=an mode=init file=A.png]\n[anime id=an mode=add file=B.png time=0]\n"
                  "[anime id=an mode=add file=B.png time=100 left=5]\n[anime id=an mode=add file=C.png time=100]\n"
                  "[lyc id=plain width=2 height=2 color=FF]\n[anime id=plain mode=add file=B.png time=10]\n"
                  "[anime id=an mode=add file=missing.png time=10]\n[anime id=an mode=what]\n"
                  "[anime id=an mode=init file=missing.png]\n");
    ASSERT_FALSE(h.Boot());
    EXPECT_GE(h.RunToEnd(), 0);
    // The four errors follow script order: the add on plain, which has no animation, the add of a
    // missing file, mode=what, and init with a missing file. The add with time=0 logs nothing.
    ASSERT_EQ(h.Errors().size(), 4u);
    EXPECT_NE(h.Errors()[0].find("指定されたアニメーションが見つかりません。"), std::string::npos);
    EXPECT_NE(h.Errors()[1].find("指定されたファイルは見つからないか、非対応形式です。"), std::string::npos);
    EXPECT_NE(h.Errors()[2].find("modeパラメータが不正です。"), std::string::npos);
    EXPECT_NE(h.Errors()[3].find("指定されたファイルは見つからないか、非対応形式です。"), std::string::npos);
    // The animation layer is read from the back page.
    auto animation = std::dynamic_pointer_cast<CAnimationLayer>(Layer(h, "an")->GetBackPage());
    ASSERT_TRUE(animation);
    const CAnimationLayer::FrameMap& frames = animation->GetFrames();
    // The two adds at time 100 share one key, so two frames remain.
    ASSERT_EQ(frames.size(), 2u);
    // The second add at 100 replaced the first: C, at its own place.
    EXPECT_EQ(std::dynamic_pointer_cast<ILayer>(frames.at(100))->GetSurface()->GetPixel({0, 0}) & 0xFFFFFF, 0x0000FFu);
    // Only the four anime tags that succeeded are recorded.
    EXPECT_EQ(h.SaveData().RecordTexts("an").size(), 4u);
    // plain keeps only its lyc; the failed add on it recorded nothing.
    EXPECT_EQ(h.SaveData().RecordTexts("plain").size(), 1u);
}

// ---- events ---------------------------------------------------------------------------------------

TEST(EventTags, OverlappingClickLayersTopmostFirstWithAndWithoutPenetration) {
    struct Case {
        const char* lower;
        const char* upper;
        std::vector<std::string> ran;
    } cases[] = {
        {"", "", {"2"}},
        {" penetration=1", "", {"2", "1"}},
        {"", " penetration=1", {"2", "1"}},
        {" penetration=0", " penetration=0", {"2"}},
    };
    for (const Case& c : cases) {
        EngineHarness h(RealStageOptions(10));
        // Layer 2 starts at x 50 and overlaps layer 1 from 50 to 100, so a press at (75, 50) hits
        // both. Penetration on either layer lets the click reach both, and penetration=0 acts like
        // none.
        h.WriteScript("main.iet", std::string("[lyc id=1 width=100 height=100 color=FF]\n"
                                              "[lyc id=2 width=100 height=100 color=FF00]\n[lyprop id=2 left=50]\n"
                                              "[lyevent id=1 type=click mode=init handler=probe.record n=lower") +
                                      c.lower + "]\n[lyevent id=2 type=click mode=init handler=probe.record n=upper" +
                                      c.upper + "]\n[flip]\n[probe.wait time=100000]\n");
        ASSERT_FALSE(h.Boot());
        h.Frame();
        // The order in which the layers fire their handlers.
        std::vector<std::string> fired;
        for (const char* id : {"1", "2"}) {
            auto layer = Layer(h, id);
            ILayer::Handler handler = layer->GetHandler(ILayer::EVENT_CLICK);
            // Wraps each layer's handler to note the firing order, then calls the original.
            layer->SetHandler(ILayer::EVENT_CLICK, [&fired, id, handler] {
                fired.push_back(id);
                handler();
            });
        }
        FakePointer pointer;
        pointer.MoveTo(75, 50);
        pointer.Press();
        h.Frame();
        pointer.Release();
        h.Frames(3);
        EXPECT_EQ(fired.front(), "2");
        std::vector<std::string> ran;
        // Mapping records back to layer ids and sorting them descending makes the check
        // independent of the order the handlers ran in.
        for (const std::string& n : RecordedNs(h)) ran.push_back(n == "upper" ? "2" : "1");
        std::sort(ran.begin(), ran.end(), std::greater<>());
        EXPECT_EQ(ran, c.ran) << c.lower << "|" << c.upper;
    }
}

TEST(EventTags, LyeventRecordsKeepOneInitAndTheDisablesInForce) {
    EngineHarness h(RealStageOptions(10));
    // Expected to stay: the later click init, which replaces the first, and one click disable for
    // the two given. Rollover's init, disable, enable and reset leave nothing recorded. The tags
    // for an absent layer, the wheel type and an unknown mode log no error.
    h.WriteScript("main.iet",
                  "[lyc id=b width=100 height=100 color=FF]\n"
                  "[lyevent id=b type=click mode=init handler=probe.record n=first]\n"
                  "[lyevent id=b type=click mode=init handler=probe.record n=second]\n"
                  "[lyevent id=b type=rollover mode=init handler=probe.record n=over]\n"
                  "[lyevent id=b type=click mode=disable]\n[lyevent id=b type=click mode=disable]\n"
                  "[lyevent id=b type=rollover mode=disable]\n[lyevent id=b type=rollover mode=enable]\n"
                  "[lyevent id=b type=rollover mode=reset]\n[lyevent id=nothing type=click mode=init]\n"
                  "[lyevent id=b type=wheel mode=init]\n[lyevent id=b type=click mode=sideways]\n"
                  "[flip]\n[probe.wait time=100000]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();
    EXPECT_TRUE(h.Errors().empty());
    EXPECT_EQ(h.SaveData().RecordTexts("b"),
              (std::vector<std::string>{
                  "[lyc color=\"FF\" height=\"100\" id=\"b\" width=\"100\"]",
                  "[lyevent handler=\"probe.record\" id=\"b\" mode=\"init\" n=\"second\" type=\"click\"]",
                  "[lyevent id=\"b\" mode=\"disable\" type=\"click\"]"}));
    FakePointer pointer;
    pointer.MoveTo(10, 10);
    pointer.Press();
    h.Frame();
    pointer.Release();
    h.Frames(2);
    // The click is disabled, so no handler ran.
    EXPECT_TRUE(h.Records().empty());
    // The records replayed into a fresh stage give the same bindings.
    auto records = h.SaveData().records;
    h.RealStage().ResetLayers();
    // Rebuilds the layers from their records on the freshly reset stage.
    ReplayLayerRecords(h.Engine());
    h.RealStage().Flip();
    auto b = Layer(h, "b");
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->IsHandlerEnabled(ILayer::EVENT_CLICK));
    // The click binding is back but disabled, and the rollover binding is not restored.
    EXPECT_TRUE(b->GetHandler(ILayer::EVENT_CLICK));
    EXPECT_FALSE(b->GetHandler(ILayer::EVENT_ROLLOVER));
    EXPECT_EQ(h.SaveData().records, records);
    h.Engine().ExecuteTag(false, [] {
        CScriptBlock enable("lyevent", "id", "b");
        enable.params["type"] = "click";
        enable.params["mode"] = "enable";
        return enable;
    }());
    // enable drops the disable record, leaving the lyc and the init.
    EXPECT_EQ(h.SaveData().RecordTexts("b").size(), 2u);
    pointer.MoveTo(10, 10);
    pointer.Press();
    h.Frame();
    pointer.Release();
    h.Frames(2);
    EXPECT_EQ(RecordedNs(h), (std::vector<std::string>{"second"}));
}

TEST(EventTags, AClickDuringATransitionRunsWhenItEnds) {
    EngineHarness h(RealStageOptions(10));
    h.WriteScript("main.iet",
                  "[lyc id=b width=100 height=100 color=FF]\n"
                  "[setonclick id=b handler=probe.record n=clicked]\n[flip]\n[probe.wait time=50]\n"
                  "[lyc id=c width=10 height=10 color=FF00]\n[trans type=1 time=300]\n"
                  "[probe.record n=after]\n[probe.wait time=100000]\n");
    ASSERT_FALSE(h.Boot());
    // Runs until the trans tag has put the engine in its transition state.
    h.RunUntil([&] { return h.Status() == CQuenlow::STATUS_TRANSITION; });
    // A handler posted in the transition state waits for its end.
    h.Engine().PostHandler(CQuenlow::EVENT_CLICK, false, [] {
        CScriptBlock block("setonclick", "handler", "probe.record");
        block.params["n"] = "clicked";
        return block;
    }());
    // A few frames into the 300 ms transition, nothing has run yet.
    h.Frames(3);
    EXPECT_TRUE(h.Records().empty());
    h.RunUntil([&] { return h.Records().size() >= 2; }, 100);
    // The posted handler runs first when the transition ends, before the script's own next record.
    EXPECT_EQ(RecordedNs(h), (std::vector<std::string>{"clicked", "after"}));
}

TEST(EventTags, SetonclickWithALabelGoesToItsOwnFile) {
    EngineHarness h(RealStageOptions(10));
    // Both files have a *hit label. The binding is made while main.iet is current, then the script
    // jumps to other.iet.
    h.WriteScript("main.iet",
                  "[lyc id=b width=100 height=100 color=FF]\n[setonclick id=b label=hit]\n[flip]\n"
                  "[jump file=other.iet]\n*hit\n[probe.record n=main]\n[probe.exit]\n");
    h.WriteScript("other.iet", "[probe.wait time=100000]\n*hit\n[probe.record n=other]\n[probe.exit]\n");
    ASSERT_FALSE(h.Boot());
    h.Frames(2);
    // Two frames in, the caret is waiting in other.iet.
    EXPECT_EQ(h.Caret().file, "other.iet");
    FakePointer pointer;
    pointer.MoveTo(10, 10);
    pointer.Press();
    h.Frame();
    pointer.Release();
    h.RunToEnd(100);
    // The click went to *hit in main.iet, where the binding was made, not in the current file.
    EXPECT_EQ(RecordedNs(h), (std::vector<std::string>{"main"}));
    // The record stores the file resolved when the binding was made.
    EXPECT_EQ(h.SaveData().RecordTexts("b").back(), "[setonclick file=\"main.iet\" id=\"b\" label=\"hit\"]");
}

TEST(EventTags, PushBindingsWithAndWithoutRepeatAndEngineEvents) {
    EngineHarness h(RealStageOptions(10));
    h.WriteScript("main.iet",
                  "[setonpush key=13 handler=probe.record n=push]\n"
                  "[setonpush key=13 keyrepeat=1 handler=probe.record n=repeat]\n"
                  "[setonhidein handler=probe.record n=hide]\n[setonwindowbutton handler=probe.record n=w]\n"
                  "[delonwindowbutton]\n[setonsoundfinish id=nothing handler=probe.record n=s]\n"
                  "[probe.state state=3]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();
    // key=13 is bound once in each map, since keyrepeat=1 selects the repeat map.
    EXPECT_EQ(h.Engine().keyHandlers.count(13), 1u);
    EXPECT_EQ(h.Engine().repeatKeyHandlers.count(13), 1u);
    EXPECT_EQ(h.Engine().handlerBlocks[CQuenlow::HANDLER_HIDE_IN].GetParam("n"), "hide");
    // delonwindowbutton leaves the entry in place with no parameters.
    EXPECT_TRUE(h.Engine().handlerBlocks[CQuenlow::HANDLER_WINDOW_BUTTON].params.empty());
    // One delonpush clears the key from both maps.
    h.Engine().ExecuteTag(false, CScriptBlock("delonpush", "key", "13"));
    EXPECT_TRUE(h.Engine().keyHandlers.empty());
    EXPECT_TRUE(h.Engine().repeatKeyHandlers.empty());
    // setonsoundfinish for an absent id logs no error either.
    EXPECT_TRUE(h.Errors().empty());
}

TEST(EventTags, HandlersThatChangeTheTreeMidDispatch) {
    EngineHarness h(RealStageOptions(10));
    h.WriteScript("main.iet",
                  "[lyc id=1 width=100 height=100 color=FF]\n[lyc id=2 width=100 height=100 color=FF00]\n"
                  "[lyc id=3 width=100 height=100 color=FF0000]\n[flip]\n[probe.wait time=100000]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();
    CStage& stage = h.RealStage();
    int lower = 0, middle = 0, out = 0, drags = 0;
    // The topmost layer deletes itself and its neighbour, and flips.
    Layer(h, "3")->SetHandler(ILayer::EVENT_CLICK, [&] {
        // Deletes layers and flips from inside a click handler, while the stage is still
        // dispatching that click to the layers below.
        stage.DeleteLayers("3", nullptr);
        stage.DeleteLayers("2", nullptr);
        stage.Flip();
    });
    Layer(h, "2")->SetHandler(ILayer::EVENT_CLICK, [&] { ++middle; });
    Layer(h, "1")->SetHandler(ILayer::EVENT_CLICK, [&] { ++lower; });
    // Layer 1's rollout replaces the layer with a new 10x10 one and flips, again during dispatch.
    Layer(h, "1")->SetHandler(ILayer::EVENT_ROLLOUT, [&] {
        ++out;
        CScriptBlock lyc("lyc", "id", "1");
        lyc.params = {{"id", "1"}, {"width", "10"}, {"height", "10"}, {"color", "FF"}};
        h.Engine().ExecuteTag(false, lyc);
        stage.Flip();
    });
    FakePointer pointer;
    pointer.MoveTo(10, 10);
    h.Frame();
    pointer.Press();
    h.Frame();
    pointer.Release();
    // Moving far away after the release makes layer 1 roll out.
    pointer.MoveTo(500, 500);
    h.Frame();
    h.Frame();
    EXPECT_FALSE(Layer(h, "3"));
    // The deleted middle layer and the lower one may or may not still get the click, but never
    // twice.
    EXPECT_LE(middle, 1);
    EXPECT_LE(lower, 1);
    // The rollout fires exactly once even though its handler replaced the layer.
    EXPECT_EQ(out, 1);
    // A drag handler deleting its layer.
    CScriptBlock lyc("lyc", "id", "d");
    lyc.params = {{"id", "d"}, {"width", "50"}, {"height", "50"}, {"color", "FF"}};
    h.Engine().ExecuteTag(false, lyc);
    stage.Flip();
    auto d = Layer(h, "d");
    d->SetDraggable(true);
    d->SetHandler(ILayer::EVENT_DRAG, [&] {
        ++drags;
        stage.DeleteLayers("d", nullptr);
        stage.Flip();
    });
    // Drops the test's own reference, so the stage holds the last one when the layer is deleted.
    d.reset();
    pointer.MoveTo(20, 20);
    pointer.Press();
    h.Frame();
    // Hold keeps the button down while the pointer moves, turning the next moves into a drag.
    pointer.Hold();
    pointer.MoveTo(30, 30);
    h.Frame();
    pointer.MoveTo(40, 40);
    h.Frame();
    pointer.Release();
    h.Frame();
    EXPECT_FALSE(Layer(h, "d"));
    // At most one drag event reaches the layer that deleted itself.
    EXPECT_LE(drags, 1);
}

// ---- slider -------------------------------------------------------------------------------------

TEST(SliderTag, WritesValuesFromItsMinimumAndReplacesBySameId) {
    EngineHarness h(RealStageOptions(10));
    // The track is 220 pixels wide and the knob 20.
    WritePngFile(h.GameDir() + "/track.png", SolidSurface(220, 20, ISurface::PIXEL_BITS_RGB, 0xFF808080));
    WritePngFile(h.GameDir() + "/knob.png", SolidSurface(20, 20, ISurface::PIXEL_BITS_RGB, 0xFFFFFFFF));
    // The second slider reuses id s but lacks width and height, so it fails with the single error
    // below and never writes w.
    h.WriteScript("main.iet",
                  "[slider id=s x=0 y=0 width=220 height=5 background_path=track.png controller_path=knob.png "
                  "var_min=10 var_max=20 var_name=v]\n"
                  "[slider id=s x=0 y=0 background_path=track.png controller_path=knob.png var_min=0 var_max=1 "
                  "var_name=w]\n[probe.wait time=100000]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();
    ASSERT_EQ(h.Errors().size(), 1u);
    EXPECT_NE(h.Errors()[0].find("パラメータが不足しているか、間違っています。"), std::string::npos);
    auto slider = std::dynamic_pointer_cast<CUISlider>(h.RealStage().GetUiLayers().at("s"));
    ASSERT_TRUE(slider);
    // The stored slider is horizontal (orientation 0).
    EXPECT_EQ(slider->GetOrientation(), 0);
    // Nothing is written to v before the knob moves.
    EXPECT_EQ(h.Num("v"), 0);
    FakePointer pointer;
    pointer.MoveTo(10, 10);
    pointer.Press();
    h.Frame();
    pointer.Hold();
    pointer.MoveTo(215, 10);
    h.Frame();
    // Dragging near the track's right end gives var_max, 20.
    EXPECT_EQ(h.Num("v"), 20);
    pointer.MoveTo(0, 10);
    h.Frame();
    // Dragging to the left end gives var_min, 10.
    EXPECT_EQ(h.Num("v"), 10);
    EXPECT_TRUE(h.HasVar("v"));
    EXPECT_FALSE(h.HasVar("w"));
}
