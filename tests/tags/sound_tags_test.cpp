/*
 * Drives the engine's sound tags through a harness with real sound managers, using sox both to
 * synthesise test tones and to measure the rendered mix. Each test writes a script, boots,
 * advances frames, then checks channel state, the save data's music and effect records, and for
 * the cross fade the RMS level of narrow frequency bands cut out of the rendered audio. Records
 * taken from one harness are replayed into a second to check that replay restores gain, pan and
 * looping without recording anything new.
 */
#include <gtest/gtest.h>

#include "media/sound_manager.h"
#include "support/engine_harness.h"
#include "support/sox_stat.h"
#include "support/test_util.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

// Writes a stereo 16-bit 44100 Hz WAV from the given sox synth spec at half volume; an ASSERT
// inside a void helper returns only from the helper, so a failed sox run lets the calling test go
// on without the file.
void Tone(const std::string& name, const std::string& synth, double seconds = 1.0) {
    ASSERT_EQ(RunCommand("sox -n -r 44100 -c 2 -b 16 -e signed-integer " + name + " synth " + std::to_string(seconds) +
                         " " + synth + " vol 0.5"),
              0);
}

// The RMS of one band of the mix between two times (ms from the first frame).
double Band(EngineHarness& h, const std::string& path, int fromMs, int toMs, const std::string& band) {
    // Bounds are clamped to the rendered buffer's size, so a window past the end yields a short or
    // empty slice instead of reading out of range.
    const std::vector<float>& all = h.Audio().GetRendered();
    // Each millisecond is 96 floats of the rendered buffer: 300 ms starts at index 28800 and 1000
    // ms ends at index 96000.
    const std::size_t from = static_cast<std::size_t>(fromMs) * 96, to = static_cast<std::size_t>(toMs) * 96;
    std::vector<float> part(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())),
                            all.begin() + static_cast<std::ptrdiff_t>(std::min(to, all.size())));
    // sox keeps the first channel, band-passes it with a steep sinc filter to a range such as
    // 400-480, and trims the first 0.1 s so the filter's start-up is not measured; every call here
    // reuses one path.
    auto stat = SoxStat(WriteStereoFloat(path, part), "remix 1 sinc -a 80 -t 50 " + band + " trim 0.1");
    return stat["RMS amplitude"];
}

}  // namespace

// Tone a plays alone for a second, then the fade to b takes another second, so 300–1000 ms is pure
// a, 1450–1650 ms straddles the fade's midpoint and 2100–2500 ms is pure b.
TEST(SoundTags, CrossFadeMovesFromOneMusicToTheOther) {
    EngineHarness h(RealSoundOptions());
    Tone("a.wav", "sine 440");
    Tone("b.wav", "sine 660");
    h.WriteScript("main.iet", "[splay file=a]\n[probe.wait time=1000]\n[sxfade file=b time=1000]\n[probe.wait time=3000]\n");
    ASSERT_FALSE(h.Boot());
    h.Frames(100);  // a second of a
    EXPECT_EQ(h.RealMusic().GetPlayState(h.Engine().musicChannels[0]), 2);
    h.Frames(150);  // the fade and half a second more
    const std::string f = h.GameDir() + "/band.f32";
    const double a440 = Band(h, f, 300, 1000, "400-480");
    const double a660 = Band(h, f, 300, 1000, "620-700");
    const double b440 = Band(h, f, 2100, 2500, "400-480");
    const double b660 = Band(h, f, 2100, 2500, "620-700");
    EXPECT_GT(a440, 0.2);
    // A hundredfold margin means the tone that should be silent must sit at least 40 dB below the
    // one playing.
    EXPECT_LT(a660, a440 / 100);
    EXPECT_GT(b660, 0.2);
    EXPECT_LT(b440, b660 / 100);
    // Half way, both are heard.
    EXPECT_GT(Band(h, f, 1450, 1650, "400-480"), 0.05);
    EXPECT_GT(Band(h, f, 1450, 1650, "620-700"), 0.05);
    // The music record follows the fade's target, so a load replays b and not a.
    EXPECT_TRUE(h.SaveData().MusicRecordFlag());
    EXPECT_EQ(h.SaveData().MusicRecord().GetParam("file"), "b");
    EXPECT_TRUE(h.Audio().WriteWav(h.GameDir() + "/mix.wav") == false);
}

// Records are copied out of the first harness before it is destroyed at the end of the inner
// block, then fed to a fresh engine whose script only waits.
TEST(SoundTags, RecordsComeBackWithALoad) {
    std::map<std::string, CScriptBlock> effects;
    CScriptBlock music;
    {
        EngineHarness h(RealSoundOptions());
        Tone("m.wav", "sine 440");
        Tone("e.wav", "sine 880", 0.2);
        h.WriteScript("main.iet",
                      "[splay file=m]\n[sfade gain=500 time=100]\n[span pan=-300]\n"
                      "[seplay id=loop file=e loop=1]\n[sepan id=loop pan=200]\n"
                      "[seplay id=once file=e]\n[probe.wait time=500]\n");
        ASSERT_FALSE(h.Boot());
        h.Frames(30);
        // After 30 frames the 100 ms fade has reached its target gain of 500 in volume slot 0.
        EXPECT_EQ(h.RealMusic().GetVolumeFactor(h.Engine().musicChannels[0], 0), 500);
        ASSERT_TRUE(h.SaveData().MusicRecordFlag());
        music = h.SaveData().MusicRecord();
        effects = h.SaveData().SoundEffectRecords();
        EXPECT_EQ(music.GetParam("gain"), "500");
        EXPECT_EQ(music.GetParam("pan"), "-300");
        ASSERT_EQ(effects.size(), 2u);
        EXPECT_EQ(effects["loop"].GetParam("pan"), "200");
        // The size check above shows an entry for "once" exists; its empty name marks it as not
        // worth replaying.
        EXPECT_EQ(effects["once"].name, "");  // played once: nothing to replay
    }
    EngineHarness h(RealSoundOptions());
    Tone("m.wav", "sine 440");
    Tone("e.wav", "sine 880", 0.2);
    h.WriteScript("main.iet", "[probe.wait time=5000]\n");
    ASSERT_FALSE(h.Boot());
    CQuenlow& engine = h.Engine();
    // Passing true replays a record; the flag checked at the end stays false, so a replay writes
    // no new music record.
    engine.TagSPlay(music, true);
    for (auto& [id, block] : effects)
        if (!block.name.empty()) engine.TagSePlay(block, true);
    h.Frames(5);
    const int m = engine.musicChannels[0];
    EXPECT_EQ(h.RealMusic().GetPlayState(m), 2);
    EXPECT_EQ(h.RealMusic().GetVolumeFactor(m, 0), 500);
    EXPECT_EQ(h.RealMusic().GetPan(m), -300);
    ASSERT_EQ(engine.soundEffectChannels.count("loop"), 1u);
    EXPECT_EQ(h.RealEffects().GetPlayState(engine.soundEffectChannels["loop"]), 2);
    EXPECT_EQ(h.RealEffects().GetPan(engine.soundEffectChannels["loop"]), 200);
    EXPECT_FALSE(h.SaveData().MusicRecordFlag());  // replaying records nothing
}

// The variable s.segain.v set before seplay becomes effect v's second volume factor, beside the
// tag's own gain of 800.
TEST(SoundTags, EffectsVoicesAndGains) {
    EngineHarness h(RealSoundOptions());
    Tone("e.wav", "sine 880", 0.3);
    h.WriteScript("main.iet",
                  "[probe.set name=s.segain.v value=500 number=1]\n"
                  "[seplay id=v file=e gain=800]\n[probe.wait time=50]\n"
                  "[voice id=v file=e]\n[/voice]\n[probe.wait time=50]\n"
                  "[seplay id=x file=nothing]\n[sestop id=v]\n[probe.wait time=1000]\n");
    ASSERT_FALSE(h.Boot());
    h.Frames(3);
    CQuenlow& engine = h.Engine();
    const int first = engine.soundEffectChannels["v"];
    EXPECT_EQ(h.RealEffects().GetVolumeFactor(first, 0), 800);
    EXPECT_EQ(h.RealEffects().GetVolumeFactor(first, 1), 500);
    // The player volume 400 is 800 × 500 / 1000.
    EXPECT_EQ(h.RealEffects().GetPlayer(first)->GetVolume(), 400);
    h.Frames(6);
    // The voice took the id's slot: the first sound stopped at once.
    EXPECT_NE(engine.soundEffectChannels["v"], first);
    EXPECT_EQ(h.RealEffects().GetPlayState(first), 0);
    EXPECT_EQ(h.SaveData().PageRecord(engine.messageLayer).size(), 2u);
    h.Frames(10);
    EXPECT_EQ(h.Errors().size(), 1u);  // the missing file
    EXPECT_EQ(h.RealEffects().GetPlayState(engine.soundEffectChannels["v"]), 0);
    // A voice replayed does nothing; a skippable effect is not played while skipping.
    CScriptBlock voice;
    voice.name = "voice";
    voice.params = {{"id", "w"}, {"file", "e"}};
    engine.TagVoice(voice, true);
    EXPECT_EQ(engine.soundEffectChannels.count("w"), 0u);
    CScriptBlock loop;
    loop.name = "seplay";
    loop.params = {{"id", "s"}, {"file", "e"}, {"loop", "1"}};
    engine.TagSePlay(loop, false);
    const int looping = engine.soundEffectChannels["s"];
    EXPECT_EQ(h.RealEffects().GetPlayState(looping), 2);
    // With commandSkip set, a skippable seplay on an id already looping stops the old loop and
    // starts nothing, so the id still maps to the now stopped channel.
    engine.commandSkip = 1;
    CScriptBlock skippable = loop;
    skippable.params["skippable"] = "1";
    engine.TagSePlay(skippable, false);
    EXPECT_EQ(h.RealEffects().GetPlayState(looping), 0);  // stopped, and nothing new
    EXPECT_EQ(engine.soundEffectChannels["s"], looping);
}
