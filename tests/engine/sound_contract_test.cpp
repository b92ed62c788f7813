// What the engine asks of its sound managers, on the real CSoundManager and
// players over the fake audio device (clocked by the engine clock): waits for
// an effect, the finish handler, auto mode holding for a voice, and the avoid
// screen's silence, measured in the mix.
#include <gtest/gtest.h>

#include <cmath>

#include "media/sound_manager.h"
#include "support/engine_harness.h"
#include "support/test_util.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

// A 16-bit stereo 44.1 kHz sine of the given length, from sox.
void Tone(const std::string& name, double seconds) {
    ASSERT_EQ(RunCommand("sox -n -r 44100 -c 2 -b 16 -e signed-integer " + name + " synth " + std::to_string(seconds) +
                         " sine 440 vol 0.5"),
              0);
}

// The RMS of the last milliseconds of the mix.
double RecentRms(EngineHarness& h, int ms) {
    const std::vector<float>& all = h.Audio().GetRendered();
    const std::size_t count = std::min(all.size(), static_cast<std::size_t>(ms) * 96);
    double sum = 0;
    for (std::size_t i = all.size() - count; i < all.size(); ++i) sum += double(all[i]) * all[i];
    return count ? std::sqrt(sum / double(count)) : 0.0;
}

class SoundContract : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveProgram("sox")) GTEST_SKIP() << "sox is missing";
    }
};

}  // namespace

TEST_F(SoundContract, AWaitForAnEffectAndItsFinishHandlerEndWithTheSound) {
    EngineHarness h(RealSoundOptions());
    Tone("short.wav", 0.3);
    h.WriteScript("main.iet",
                  "[seplay id=a file=short.wav]\n[wait se=a]\n[probe.record n=waited]\n"
                  "[seplay id=b file=short.wav]\n[setonsoundfinish id=b handler=probe.record n=finished]\n"
                  "[probe.wait time=100000]\n");
    ASSERT_FALSE(h.Boot());
    h.Frames(3);
    EXPECT_TRUE(h.Records().empty());
    EXPECT_GT(RecentRms(h, 10), 0.1);
    ASSERT_GT(h.RunUntil([&] { return !h.Records().empty(); }, 100), 0);
    // 300 ms of sound at 10 ms a frame, and the player's end margin.
    EXPECT_GE(h.RecordFrames()[0], 30);
    EXPECT_LE(h.RecordFrames()[0], 45);
    ASSERT_GT(h.RunUntil([&] { return h.Records().size() == 2; }, 100), 0);
    EXPECT_EQ(h.Records()[1].GetParam("n"), "finished");
    EXPECT_GE(h.RecordFrames()[1] - h.RecordFrames()[0], 30);
    EXPECT_LE(h.RecordFrames()[1] - h.RecordFrames()[0], 45);
    EXPECT_TRUE(h.Errors().empty());
}

TEST_F(SoundContract, AutoModeHoldsWhileAVoicePlaysOnce) {
    EngineHarness h(RealSoundOptions());
    Tone("voice.wav", 0.5);
    h.WriteScript("main.iet", "[voice id=v file=voice.wav]\n[probe.wait input=1]\n[probe.record]\n");
    ASSERT_FALSE(h.Boot());
    CQuenlow& e = h.Engine();
    e.variables->SetNumber("s.automodewait", 100);
    e.autoModeVoices = {"v"};
    e.SetAutoMode(true, true);
    h.Frame();
    // The auto-mode delay (100 ms) has long passed when the 500 ms voice
    // ends: the wait ends with it.
    h.Frames(40);
    EXPECT_TRUE(h.Records().empty());
    ASSERT_GT(h.RunUntil([&] { return !h.Records().empty(); }, 100), 0);
    EXPECT_GE(h.RecordFrames()[0], 50);
    EXPECT_LE(h.RecordFrames()[0], 65);
}

TEST_F(SoundContract, TheAvoidScreenSilencesMusicAndEffects) {
    EngineHarness h(RealSoundOptions());
    Tone("loop.wav", 1.0);
    h.WriteScript("main.iet",
                  "[splay file=loop.wav]\n[seplay id=a file=loop.wav loop=1]\n[probe.wait time=100000]\n");
    ASSERT_FALSE(h.Boot());
    CQuenlow& e = h.Engine();
    h.Frames(10);
    const double playing = RecentRms(h, 50);
    EXPECT_GT(playing, 0.2);
    e.SetAvoid(true);
    h.Frames(10);
    EXPECT_LT(RecentRms(h, 50), 1e-4);
    // An effect started under the avoid screen is silent too.
    CScriptBlock block;
    block.name = "seplay";
    block.params["id"] = "b";
    block.params["file"] = "loop.wav";
    block.params["loop"] = "1";
    e.ExecuteTag(false, block);
    h.Frames(10);
    EXPECT_LT(RecentRms(h, 50), 1e-4);
    // Three tones again (their phases differ).
    e.SetAvoid(false);
    h.Frames(10);
    EXPECT_GT(RecentRms(h, 50), 0.2);
}
