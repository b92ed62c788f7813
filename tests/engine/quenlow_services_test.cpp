/*
 * Tests engine services through an EngineHarness: system variables published at boot, sound gains
 * and master volumes applied to channels, text conversion in each encoding mode, window-button
 * events from each engine state, and resize, fullscreen and destroy handling. Most tests boot a
 * short script and then either call the engine's handler directly or advance frames, comparing
 * variables, the harness's recorded calls, errors and call stack. Some use real Lua or sound,
 * while others set a mock's state by hand. Local helpers build tag blocks, synthesize WAVE data,
 * locate the first byte where two strings differ, and record where the text field is created.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/dynamic_variables.h"
#include "support/engine_harness.h"
#include "support/japanese_text.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

// Builds a block with the given tag name, replacing its whole parameter map with the list.
CScriptBlock Tag(const std::string& name, std::initializer_list<std::pair<const std::string, std::string>> params) {
    CScriptBlock block(name);
    block.params = params;
    return block;
}

bool Has(const CallLog& calls, const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// A 16-bit stereo PCM WAVE file of a square wave.
std::string Wave(double seconds) {
    // The frame count is truncated: 0.5 s gives 22050 frames, which at 4 bytes a frame (two 16-bit
    // channels) is 88200 data bytes.
    const std::uint32_t frames = static_cast<std::uint32_t>(seconds * 44100);
    std::string out;
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    auto u16 = [&](std::uint16_t v) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>(v >> 8);
    };
    out += "RIFF";
    // The RIFF size counts the 36 header bytes after this field before the data chunk, plus the
    // data itself.
    u32(36 + frames * 4);
    out += "WAVEfmt ";
    // A 16-byte format chunk: PCM format 1, 2 channels, 44100 frames a second, 176400 bytes a
    // second, 4-byte frames and 16-bit samples.
    u32(16);
    u16(1);
    u16(2);
    u32(44100);
    u32(44100 * 4);
    u16(4);
    u16(16);
    out += "data";
    u32(frames * 4);
    for (std::uint32_t i = 0; i < frames; ++i) {
        // The sample flips every 50 frames between +8000 and -8000, stored as its unsigned
        // two's-complement bits, and is written the same to both channels.
        const std::uint16_t sample = (i / 50) % 2 ? 8000 : static_cast<std::uint16_t>(-8000);
        u16(sample);
        u16(sample);
    }
    return out;
}

// "" when equal, else the first differing place of two byte strings.
std::string FirstDifference(const std::string& a, const std::string& b) {
    if (a == b) return "";
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    // Shows up to 16 bytes starting 8 before the difference, so a difference at byte 20 shows
    // bytes 12 to 27 of each string.
    const std::size_t from = at < 8 ? 0 : at - 8;
    return "at " + std::to_string(at) + ": " + HexOf(a.data() + from, std::min<std::size_t>(a.size() - from, 16)) +
           " / " + HexOf(b.data() + from, std::min<std::size_t>(b.size() - from, 16));
}

// Records the rectangles the text field is made at.
class RecordingTextField : public ITextField {
public:
    // Keeps a reference to the caller's vector, which must outlive the field.
    explicit RecordingTextField(std::vector<TRect<int>>& rects) : rects_(rects) {}
    void Create(const TRect<int>& rect, const std::string& text) override {
        rects_.push_back(rect);
        // The field is expected to be created empty each time.
        EXPECT_EQ(text, "");
    }

private:
    std::vector<TRect<int>>& rects_;
};

}  // namespace

// --- System variables ---

TEST(SystemVariables, TheFirstBootPublishesTheEnginesFacts) {
    // The paths go into the shared settings singleton before boot and are cleared right after it,
    // so later tests do not inherit them.
    CDynamicVariables& settings = *CDynamicVariables::GetInstance();
    settings.SetString("GameDataPath", "/games/demo");
    settings.SetString("SaveDataPath", "/saves/demo");
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.wait input=1]\n");
    ASSERT_FALSE(h.Boot());
    settings.SetString("GameDataPath", "");
    settings.SetString("SaveDataPath", "");
    EXPECT_EQ(h.Num("s.engineversion"), 2361);
    EXPECT_EQ(h.Num("s.minimumsupportversion"), 1103);
    EXPECT_EQ(h.Num("s.savedataversion"), 1002);
    EXPECT_EQ(h.Var("s.datapath"), "/games/demo");
    EXPECT_EQ(h.Var("s.savepath"), "/saves/demo");
    for (const char* name : {"s.status.automode", "s.status.commandskip", "s.status.controlskip",
                             "s.status.alreadyread", "s.status.avoid", "s.status.windowbutton", "s.windowstouch"}) {
        ASSERT_TRUE(h.HasVar(name)) << name;
        EXPECT_EQ(h.Num(name), 0) << name;
    }
    EXPECT_FALSE(h.Var("s.copyright").empty());

    // The build date in asctime form, its weekday that of its date.
    const std::string date = h.Var("s.builddate");
    // Python parses the value in asctime form and formats it back with a space-padded day;
    // equality fails if the weekday does not belong to the date.
    EXPECT_EQ(RunCommand("LC_ALL=C python3 -c " +
                         ShellQuote("import sys, time, datetime\n"
                                    "v = sys.argv[1]\n"
                                    "time.strptime(v, '%a %b %d %H:%M:%S %Y')\n"
                                    "d = datetime.datetime.strptime(v, '%a %b %d %H:%M:%S %Y')\n"
                                    "sys.exit(0 if d.strftime('%a %b %e %H:%M:%S %Y') == v else 1)\n") +
                         " " + ShellQuote(date)),
              0)
        << date;

    // The kernel release's major and minor version.
    std::string release;
    ASSERT_EQ(RunCommand("uname -r", &release), 0);
    const std::string version = h.Var("s.windowsversion");
    ASSERT_FALSE(version.empty());
    // Comparing with a trailing "." makes version "6.1" match a release of "6.1.x" but not
    // "6.10.x".
    EXPECT_EQ(release.compare(0, version.size() + 1, version + "."), 0) << release << " " << version;
    EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 1);

    // A boot in place writes none of them again.
    CQuenlow& e = h.Engine();
    // Boot(true) is a boot in place, so values changed here must survive it.
    e.variables->SetString("s.builddate", "changed");
    e.variables->SetNumber("s.engineversion", 1);
    e.variables->SetString("s.windowsversion", "x");
    e.variables->SetNumber("s.status.windowbutton", 2);
    ASSERT_FALSE(e.Boot(true));
    EXPECT_EQ(h.Var("s.builddate"), "changed");
    EXPECT_EQ(h.Num("s.engineversion"), 1);
    EXPECT_EQ(h.Var("s.windowsversion"), "x");
    EXPECT_EQ(h.Num("s.status.windowbutton"), 2);
}

// --- Volumes ---

TEST(Volumes, AnIdsGainFollowsItsVariableAndStoppedEffectsLeaveTheMap) {
    HarnessOptions options;
    options.realSound = true;
    EngineHarness h(options);
    h.WriteFile("loop.wav", Wave(0.5));
    h.WriteFile("short.wav", Wave(0.1));
    h.WriteScript("main.iet",
                  "[splay file=loop.wav]\n[seplay id=v file=loop.wav loop=1]\n[seplay id=short file=short.wav]\n"
                  "[probe.wait time=100000]\n");
    ASSERT_FALSE(h.Boot());
    CQuenlow& e = h.Engine();
    h.Frame();
    // Music plays on its own manager, so only the two effects are in the effect map.
    ASSERT_EQ(e.soundEffectChannels.size(), 2u);
    const int v = e.soundEffectChannels["v"];
    CSoundManager& effects = h.RealEffects();
    EXPECT_EQ(effects.GetVolumeFactor(v, 1), 1000);
    EXPECT_EQ(effects.GetPlayer(v)->GetVolume(), 1000);

    e.variables->SetNumber("s.segain.v", 500);
    h.Frame();
    EXPECT_EQ(effects.GetVolumeFactor(v, 1), 500);
    EXPECT_EQ(effects.GetPlayer(v)->GetVolume(), 500);
    // A gain given as the string "1000" is read as a number, just as a numeric 500 is.
    e.variables->SetString("s.segain.v", "1000");
    h.Frame();
    EXPECT_EQ(effects.GetVolumeFactor(v, 1), 1000);
    EXPECT_EQ(effects.GetPlayer(v)->GetVolume(), 1000);

    // The short effect ends; its entry goes whatever its gain says.
    e.variables->SetNumber("s.segain.short", 300);
    // The 0.1 s effect ends within 60 frames, and its entry is removed even though it has a gain
    // variable; the looping one stays.
    EXPECT_GT(h.RunUntil([&] { return e.soundEffectChannels.count("short") == 0; }, 60), 0);
    EXPECT_EQ(e.soundEffectChannels.count("v"), 1u);

    // Master volumes: silence keeps the players running.
    const int m = e.musicChannels[0];
    // With gain at 1000, s.sevol 250 leaves the effect player at 250; s.bgmvol 0 silences the
    // music, but the player keeps looping.
    e.variables->SetNumber("s.bgmvol", 0);
    e.variables->SetNumber("s.sevol", 250);
    h.Frame();
    EXPECT_EQ(h.RealMusic().GetPlayer(m)->GetVolume(), 0);
    EXPECT_EQ(h.RealMusic().GetPlayState(m), ISoundManager::STATE_LOOPING);
    EXPECT_EQ(effects.GetPlayer(v)->GetVolume(), 250);
    EXPECT_TRUE(h.Errors().empty());
}

TEST(Volumes, AGainIsSetOnlyWhenItDiffers) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.wait time=100000]\n");
    ASSERT_FALSE(h.Boot());
    CQuenlow& e = h.Engine();
    // The mock reports channels 4 and 5 as playing; channel 9 has no play state, so its entry is
    // dropped from the map.
    h.Effects().playStates = {{4, ISoundManager::STATE_PLAYING_ONCE}, {5, ISoundManager::STATE_LOOPING}};
    e.soundEffectChannels = {{"a", 4}, {"b", 5}, {"gone", 9}};
    e.variables->SetNumber("s.segain.a", 700);
    h.ClearCalls();
    h.Frames(3);
    // Three frames give exactly one fade of channel 4 to 700, as later frames see the gain already
    // applied.
    EXPECT_EQ(std::count(h.Calls().begin(), h.Calls().end(), "effects.Fade 4 1 700 0"), 1);
    EXPECT_FALSE(Has(h.Calls(), "effects.Fade 5 1 1000 0"));  // no variable: left alone
    EXPECT_EQ(e.soundEffectChannels, (std::map<std::string, std::int32_t>{{"a", 4}, {"b", 5}}));
}

// --- Text conversion ---

TEST(TextConversion, ShiftJisModeConvertsAsCp932) {
    std::string text = JapaneseText(20000);
    text += "ソ表能～－∥￢①㈱ ASCII \\ ~";
    // What CP932 can hold of it.
    const std::string sjis = Iconv(text, "CP932", "UTF-8");
    const std::string utf8 = Iconv(sjis, "UTF-8", "CP932");
    ASSERT_FALSE(sjis.empty());
    {
        HarnessOptions options;
        options.encoding = 0;
        EngineHarness h(options);
        // Encoding 0 must convert byte for byte as iconv does, in both directions.
        EXPECT_EQ(FirstDifference(h.Engine().FromUtf8(utf8), sjis), "");
        EXPECT_EQ(FirstDifference(h.Engine().ToUtf8(sjis), utf8), "");
        // A character with two codes in CP932: the engine writes the
        // NEC-selected one, iconv the IBM one; both read back the same.
        EXPECT_EQ(h.Engine().FromUtf8("髙"), "\xEE\xE0");
        EXPECT_EQ(Iconv("髙", "CP932", "UTF-8"), "\xFB\xFC");
        // Decoding both codes of the character must match iconv's own decoding of the pair.
        EXPECT_EQ(h.Engine().ToUtf8("\xEE\xE0\xFB\xFC"), Iconv("\xEE\xE0\xFB\xFC", "UTF-8", "CP932"));
    }
    for (int mode : {1, 2}) {
        HarnessOptions options;
        options.encoding = mode;
        EngineHarness h(options);
        // Encodings 1 and 2 pass bytes through unchanged in both directions.
        EXPECT_EQ(FirstDifference(h.Engine().FromUtf8(utf8), utf8), "");
        EXPECT_EQ(FirstDifference(h.Engine().ToUtf8(sjis), sjis), "");
    }
}

// --- Window events ---

namespace {

// The script waits for input; the handler at label wb records the current window-button status and
// returns.
const char kWindowScript[] =
    "[probe.wait input=1]\n[probe.record n=after]\n"
    "*wb\n[probe.record n=handler b=$s.status.windowbutton]\n[return]\n";

void SetWindowHandler(CQuenlow& e) {
    // call=1 makes the handler a call, so it returns to where it was entered from.
    e.handlerBlocks[CQuenlow::HANDLER_WINDOW_BUTTON] = Tag("setonwindowbutton", {{"label", "wb"}, {"call", "1"}});
}

}  // namespace

TEST(WindowEvents, WithoutAHandlerTheWindowActs) {
    for (int state : {0, 7, 9}) {
        EngineHarness h;
        h.WriteScript("main.iet", kWindowScript);
        ASSERT_FALSE(h.Boot());
        h.Frame();
        CQuenlow& e = h.Engine();
        e.caret.SetStatus(state);
        h.ClearCalls();
        // Without a handler every kind returns false, the status stays as it was, and nothing is
        // called on the harness's parts.
        for (int kind : {0, 1, 2}) EXPECT_FALSE(e.OnWindowButton(kind));
        EXPECT_EQ(h.Status(), state);
        EXPECT_TRUE(h.Calls().empty());
        // A block without a name counts as none, whatever it holds.
        e.handlerBlocks[CQuenlow::HANDLER_WINDOW_BUTTON] = Tag("", {{"label", "wb"}});
        EXPECT_FALSE(e.OnWindowButton(0));
    }
}

TEST(WindowEvents, TheBacklogClosesBeforeTheHandlerRuns) {
    EngineHarness h;
    h.WriteScript("main.iet", kWindowScript);
    ASSERT_FALSE(h.Boot());
    CQuenlow& e = h.Engine();
    SetWindowHandler(e);
    e.variables->SetNumber("s.status.windowbutton", 9);
    h.Frame();
    // Requesting the backlog and running a frame opens it, so the event arrives in the backlog
    // state.
    e.backlogRequested = 1;
    h.Frame();
    ASSERT_EQ(h.Status(), CQuenlow::STATUS_BACKLOG);
    ASSERT_TRUE(h.Backlog().open);
    bool backlogOpenAtHandler = true;
    // Wraps probe.record to note whether the backlog was still open when the handler ran.
    h.Engine().tagTable["probe.record"] = [&, inner = h.Engine().tagTable["probe.record"]](CScriptBlock& block,
                                                                                           bool replay) {
        backlogOpenAtHandler = h.Backlog().open;
        inner(block, replay);
    };
    h.ClearCalls();
    EXPECT_TRUE(e.OnWindowButton(0));
    EXPECT_TRUE(Has(h.Calls(), "backlog.ClosePageView"));
    EXPECT_TRUE(Has(h.Calls(), "stage.ResumeDrag"));
    // The variable was 9 and is now the event's kind, 0, which the handler then records.
    EXPECT_EQ(h.Num("s.status.windowbutton"), 0);
    h.Frame();
    ASSERT_EQ(h.Records().size(), 1u);
    EXPECT_EQ(h.Records()[0].GetParam("b"), "0");
    EXPECT_FALSE(backlogOpenAtHandler);
    // The handler returns into the click wait; the window stays.
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_CLICK_WAIT);
    EXPECT_FALSE(h.Ended());
}

TEST(WindowEvents, EachModalStateIsLeftFirst) {
    struct Case {
        int state;
        const char* call;  // made on the way out
        int transitionMode;
    };
    // Each case lists the call made when leaving that state; HTTP and stopped make none to check,
    // and the transition and waiting cases start with a transition mode that must be cleared.
    const Case cases[] = {
        {CQuenlow::STATUS_HIDDEN, "stage.ResumeDrag", 0},  {CQuenlow::STATUS_MOVIE, "stage.StopVideo", 0},
        {CQuenlow::STATUS_HTTP, nullptr, 0},               {CQuenlow::STATUS_DIALOG, "dialog.Destroy", 0},
        {CQuenlow::STATUS_TRANSITION, "stage.Flip", 1},    {CQuenlow::STATUS_WAITING, "stage.Flip", 2},
        {CQuenlow::STATUS_STOPPED, nullptr, 0},
    };
    for (const Case& c : cases) {
        EngineHarness h;
        h.WriteScript("main.iet", kWindowScript);
        ASSERT_FALSE(h.Boot());
        h.Frame();  // in the click wait
        CQuenlow& e = h.Engine();
        SetWindowHandler(e);
        e.caret.SetStatus(c.state);
        h.Stage().transitionMode = c.transitionMode;
        h.Stage().videoRunning = c.state == CQuenlow::STATUS_MOVIE;
        h.ClearCalls();
        EXPECT_TRUE(e.OnWindowButton(2)) << c.state;
        if (c.call) {
            EXPECT_TRUE(Has(h.Calls(), c.call)) << c.state;
        }
        EXPECT_FALSE(Has(h.Calls(), "http.Cancel"));
        EXPECT_EQ(h.Stage().transitionMode, 0) << c.state;
        EXPECT_EQ(h.Num("s.status.windowbutton"), 2);
        // The handler was called from the state the modal one was entered from.
        ASSERT_EQ(h.CallStack().size(), 1u) << c.state;
        // The saved return state is the click wait the modal state was entered from, except when
        // stopped, which is kept as it is.
        const int expected = c.state == CQuenlow::STATUS_STOPPED ? c.state : CQuenlow::STATUS_CLICK_WAIT;
        EXPECT_EQ(h.CallStack().back().status, expected) << c.state;
        EXPECT_EQ(h.Status(), CQuenlow::STATUS_RUNNING);
    }
}

TEST(WindowEvents, TheAvoidScreenDecides) {
    struct Case {
        int avoidWindowButton;
        bool taken, handlerRuns, avoidAfter;
    };
    // avoidWindowButton 0 takes the event but keeps the avoid screen, 1 leaves it to the window, 2
    // runs the handler and clears avoid, and 5 runs the handler and keeps it.
    const Case cases[] = {
        {0, true, false, true}, {1, false, false, true}, {2, true, true, false}, {5, true, true, true},
    };
    for (const Case& c : cases) {
        EngineHarness h;
        h.WriteScript("main.iet", kWindowScript);
        ASSERT_FALSE(h.Boot());
        h.Frame();
        CQuenlow& e = h.Engine();
        SetWindowHandler(e);
        e.avoidImage = "cover.png";
        e.SetAvoid(true);
        e.avoidWindowButton = c.avoidWindowButton;
        e.variables->SetNumber("s.status.windowbutton", 9);
        EXPECT_EQ(e.OnWindowButton(1), c.taken) << c.avoidWindowButton;
        EXPECT_EQ(h.CallStack().size(), c.handlerRuns ? 1u : 0u) << c.avoidWindowButton;
        // Only a handler run sets the variable to the event's kind, 1; otherwise it keeps the 9
        // set above.
        EXPECT_EQ(h.Num("s.status.windowbutton"), c.handlerRuns ? 1 : 9);
        EXPECT_EQ(e.avoid != 0, c.avoidAfter) << c.avoidWindowButton;
    }
}

TEST(WindowEvents, AHandlerThatCannotStartLeavesTheRequestToTheWindow) {
    EngineHarness h;
    h.WriteScript("main.iet", kWindowScript);
    ASSERT_FALSE(h.Boot());
    h.Frame();
    CQuenlow& e = h.Engine();
    // A missing label leaves the request to the window and reports one error with the engine's
    // not-found message.
    e.handlerBlocks[CQuenlow::HANDLER_WINDOW_BUTTON] = Tag("setonwindowbutton", {{"label", "nowhere"}});
    EXPECT_FALSE(e.OnWindowButton(0));
    ASSERT_EQ(h.Errors().size(), 1u);
    EXPECT_NE(h.Errors()[0].find("指定された場所は見つかりません。"), std::string::npos);
}

TEST(WindowEvents, ResizeMovesTheTextFieldAndFullScreenToggles) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.wait input=1]\n");
    ASSERT_FALSE(h.Boot());
    CQuenlow& e = h.Engine();
    std::vector<TRect<int>> rects;
    e.OnResize();  // no text field
    EXPECT_EQ(h.Stage().resizes, 1);
    e.textField = std::make_unique<RecordingTextField>(rects);
    // The rectangle is left 10, top 20, width 101 and height 30 in layout units.
    e.textFieldRect = TRect<int>(10, 20, 101, 30);
    h.Stage().layoutScale = 1.5f;
    h.Stage().layoutOffsetX = 40.5f;
    h.Stage().layoutOffsetY = 7.0f;
    e.OnResize();
    EXPECT_EQ(h.Stage().resizes, 2);
    ASSERT_EQ(rects.size(), 1u);
    // Each value is scaled by 1.5 and the left and top are offset, then truncated: 10 × 1.5 + 40.5
    // = 55.5 gives 55, and 20 × 1.5 + 7 = 37.
    EXPECT_EQ(rects[0].left, 55);
    EXPECT_EQ(rects[0].top, 37);
    EXPECT_EQ(rects[0].width, 151);  // 151.5 truncated
    EXPECT_EQ(rects[0].height, 45);

    ASSERT_FALSE(h.Window().IsFullScreen());
    // Toggling fullscreen also resizes the stage and creates the text field again.
    e.ToggleFullscreen();
    EXPECT_TRUE(h.Window().IsFullScreen());
    EXPECT_EQ(h.Stage().resizes, 3);
    EXPECT_EQ(rects.size(), 2u);
    e.ToggleFullscreen();
    EXPECT_FALSE(h.Window().IsFullScreen());

    // The software renderer: nothing at all.
    h.Stage().softwareRenderer = true;
    e.OnResize();
    e.ToggleFullscreen();
    EXPECT_FALSE(h.Window().IsFullScreen());
    EXPECT_EQ(h.Stage().resizes, 4);
    EXPECT_EQ(rects.size(), 3u);
}

TEST(WindowEvents, DestroyWritesTheAutoSaveOnlyInItsModes) {
    const std::pair<int, const char*> cases[] = {{0, ""}, {1, "autosave.dat"}, {2, "autosave.dat"}, {3, ""}};
    // OnDestroy writes one forced save with the backlog in every mode, but only modes 1 and 2 name
    // the autosave slot.
    for (const auto& [mode, slot] : cases) {
        EngineHarness h;
        h.WriteScript("main.iet", "[probe.wait input=1]\n");
        ASSERT_FALSE(h.Boot());
        h.Engine().autoSaveMode = mode;
        h.Engine().OnDestroy();
        ASSERT_EQ(h.SaveData().saves.size(), 1u);
        EXPECT_TRUE(h.SaveData().saves[0].withBacklog);
        EXPECT_TRUE(h.SaveData().saves[0].force);
        EXPECT_EQ(h.SaveData().saves[0].slot, slot) << mode;
    }
}
