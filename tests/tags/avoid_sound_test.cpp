// The avoid screen as the sound managers see it, with the real managers on
// the fake audio device: while it is on every channel is silent, also one
// added, played or faded meanwhile; leaving it gives every channel its
// current master volume and factors, so the mix is what it would have been
// without the avoid screen.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "media/sound_manager.h"
#include "support/engine_harness.h"
#include "support/test_util.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

// The RMS of the mix between two times (ms from the first frame).
double Rms(EngineHarness& h, int fromMs, int toMs) {
    const std::vector<float>& all = h.Audio().GetRendered();
    const std::size_t from = std::min(all.size(), static_cast<std::size_t>(fromMs) * 96);
    const std::size_t to = std::min(all.size(), static_cast<std::size_t>(toMs) * 96);
    if (to <= from) return 0;
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(all[i]) * all[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

void Tones() {
    for (const auto& [name, hz] : {std::pair{"m.wav", 440}, std::pair{"e.wav", 880}, std::pair{"f.wav", 660}})
        ASSERT_EQ(RunCommand("sox -n -r 44100 -c 2 -b 16 -e signed-integer " + std::string(name) + " synth 5 sine " +
                             std::to_string(hz) + " vol 0.3"),
                  0);
}

void RunSoundTag(EngineHarness& h, const std::string& name, std::vector<std::pair<std::string, std::string>> params) {
    CScriptBlock block(name);
    for (auto& [k, v] : params) block.params[k] = v;
    h.Engine().ExecuteTag(false, block);
}

// Music and one effect for 500 ms; then (avoid screen on or not) a second
// effect starts, the music fades to half and the effects' master volume
// drops, 300 ms; then (avoid screen off) 300 ms more.
std::vector<double> Levels(bool avoid) {
    EngineHarness h(RealSoundOptions());
    Tones();
    h.WriteScript("main.iet", "[splay file=m]\n[seplay id=a file=e loop=1]\n[probe.wait time=100000000]\n");
    EXPECT_FALSE(h.Boot());
    h.Frames(50);
    if (avoid) h.Engine().SetAvoid(true);
    RunSoundTag(h, "seplay", {{"id", "b"}, {"file", "f"}, {"loop", "1"}});
    RunSoundTag(h, "sfade", {{"gain", "500"}, {"time", "0"}});
    h.Engine().variables->SetNumber("s.sevol", 600);
    h.Engine().ApplyVolumes();
    h.Frames(30);
    if (avoid) h.Engine().SetAvoid(false);
    h.Frames(30);
    EXPECT_TRUE(h.Errors().empty());
    return {Rms(h, 100, 500), Rms(h, 600, 800), Rms(h, 900, 1100)};
}

}  // namespace

TEST(AvoidScreenSound, SilentWhileOnAndBackToTheCurrentVolumesAfter) {
    if (!HaveProgram("sox")) GTEST_SKIP() << "sox is not installed";
    const std::vector<double> plain = Levels(false);
    const std::vector<double> avoided = Levels(true);
    ASSERT_GT(plain[0], 0.05);
    EXPECT_NEAR(avoided[0], plain[0], plain[0] * 0.02);
    EXPECT_GT(plain[1], 0.05);
    EXPECT_LT(avoided[1], 1e-4);  // the new effect and the faded music are silent too
    EXPECT_NEAR(avoided[2], plain[2], plain[2] * 0.05);
    EXPECT_LT(plain[2], plain[0] * 1.5);  // the fade and the master volume did act
}
