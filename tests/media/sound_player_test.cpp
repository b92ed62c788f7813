/*
 * Tests CSoundPlayer on a fake audio device and clock with ToneSound as its source: decibel
 * conversion of volume and pan, checked against a table printed by python3; streamed and whole
 * buffers; finish times and loops; levels measured in the rendered mix; device faults; failing and
 * dry sources; and the frame wakes a player asks for. Open and Play return false on success. A
 * streamed player holds two halves of one second each and refills them from the source on Update,
 * so its timing moves in whole halves.
 */
#include "media/sound_player.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>

#include "platform/clock.h"
#include "platform/fake/fake_audio.h"
#include "platform/fake/fake_clock.h"
#include "platform/log.h"
#include "support/test_util.h"

using namespace quenlow;
using namespace quenlow::platform;
using namespace quenlow::test;

namespace {

constexpr double kPi = 3.14159265358979323846;

// 16-bit stereo sine at 44.1 kHz of a given length; can fail (-1) or run
// dry (0) after a number of bytes.
class ToneSound : public ISound {
public:
    // By default it never fails; with dryAfterFail it gives 0 instead of -1 once failAfter bytes
    // are read.
    explicit ToneSound(std::uint64_t bytes, std::uint64_t failAfter = ~0ull, bool dryAfterFail = false)
        : bytes_(bytes), failAfter_(failAfter), dry_(dryAfterFail) {}
    bool Open(std::shared_ptr<CFile>) override { return false; }
    void Preload() override {}
    std::int32_t Read(void* buffer, std::uint32_t n) override {
        ++reads;
        if (position_ >= failAfter_ || spent_) {
            spent_ = true;  // rewinding does not help any more
            return dry_ ? 0 : -1;
        }
        // Takes the least of the request, what is left and what comes before the failure point; at
        // the end of the data that is 0, which reads as the end.
        const std::uint64_t take = std::min<std::uint64_t>({n, bytes_ - position_, failAfter_ - position_});
        auto* out = static_cast<std::int16_t*>(buffer);
        for (std::uint64_t i = 0; i < take / 2; ++i) {
            // position_ / 2 is the index of the 16-bit value and a further / 2 the stereo frame,
            // so left and right get the same 1000 Hz value at amplitude 16000.
            const std::uint64_t frame = (position_ / 2 + i) / 2;
            out[i] = static_cast<std::int16_t>(std::lrint(16000 * std::sin(2 * kPi * 1000 * frame / 44100.0)));
        }
        position_ += take;
        return static_cast<std::int32_t>(take);
    }
    void Rewind() override {
        position_ = 0;
        ++rewinds;
    }
    std::uint32_t GetSampleRate() override { return 44100; }
    std::uint16_t GetBitsPerSample() override { return 16; }
    std::uint16_t GetChannels() override { return 2; }
    std::uint64_t GetDataSize() override { return bytes_; }
    std::uint64_t GetCompanionDataSize() override { return 0; }
    int rewinds = 0;
    int reads = 0;

private:
    std::uint64_t bytes_;
    std::uint64_t failAfter_;
    bool dry_;
    std::uint64_t position_ = 0;
    bool spent_ = false;
};

// 44.1 frames a millisecond x 4 bytes, truncated: Ms(300) = 13230 x 4 = 52920 bytes.
std::uint64_t Ms(int ms) { return static_cast<std::uint64_t>(ms) * 441 / 10 * 4; }

class SoundPlayerTest : public ::testing::Test {
protected:
    // The keep-alive player outlives each player, so it is released after every test.
    void TearDown() override { CSoundPlayer::ReleaseKeepAlive(); }

    // Renders and updates in steps of 10 ms until the player stops or the
    // time runs out; the milliseconds until the finish handler ran (-1: not).
    int RunUntilFinished(CSoundPlayer& player, int limitMs) {
        int finishedAt = -1;
        int now = 0;
        // The handler reads now by reference, so it records the step in which it ran, and the loop
        // stops after that step.
        player.SetFinishHandler([&] { finishedAt = now; });
        for (now = 10; now <= limitMs && finishedAt < 0; now += 10) {
            audio_.Device().RenderMs(10);
            clock_.Advance(10);
            player.Update();
        }
        return finishedAt;
    }

    fake::FakeClock clock_{5000};
    fake::ScopedFakeAudio audio_;
};

double SideRms(const std::vector<float>& samples, int side) {
    double sum = 0;
    for (std::size_t i = side; i < samples.size(); i += 2) sum += double(samples[i]) * samples[i];
    // Samples alternate left and right, so side 0 is left and the mean is over frames.
    return std::sqrt(sum / (samples.size() / 2));
}

}  // namespace

TEST_F(SoundPlayerTest, VolumeAndPanConversionsFollowTheDecibelFormula) {
    const std::vector<int> volumes = {-5, 0, 1, 10, 100, 250, 500, 707, 999, 1000, 1500};
    const std::vector<int> pans = {-1500, -1000, -999, -500, -1, 0, 1, 500, 999, 1000, 2000};
    std::ostringstream script;
    script << "import math\nfor v in [";
    for (int v : volumes) script << v << ",";
    // Expected values are hundredths of a decibel: v = 500 gives 2000 x log10(0.5) = -602.06,
    // rounded to -602, v = 1 gives -6000, and pan 999 gives -2000 x log10(0.001) = 6000.
    script << "]: print(0 if v >= 1000 else -10000 if v <= 0 else math.floor(2000*math.log10(v/1000)+0.5))\n"
           << "for p in [";
    for (int p : pans) script << p << ",";
    script << "]: print(10000 if p >= 1000 else -10000 if p <= -1000 else 0 if p == 0 else "
              "math.floor(2000*math.log10((1000+p)/1000)+0.5) if p < 0 else "
              "math.floor(-2000*math.log10((1000-p)/1000)+0.5))\n";
    TempDir dir;
    WriteFile(dir / "table.py", script.str());
    std::string out;
    ASSERT_EQ(RunCommand("python3 " + ShellQuote(dir / "table.py"), &out), 0);
    std::istringstream lines(out);
    for (int v : volumes) {
        int expected = 0;
        // The output lists the volumes first, then the pans, one number a line, read back in the
        // same order.
        lines >> expected;
        EXPECT_EQ(CSoundPlayer::VolumeToBuffer(v), expected) << v;
    }
    for (int p : pans) {
        int expected = 0;
        lines >> expected;
        EXPECT_EQ(CSoundPlayer::PanToBuffer(p), expected) << p;
    }
    EXPECT_EQ(CSoundPlayer::VolumeToBuffer(500), -602);
    EXPECT_EQ(CSoundPlayer::VolumeToBuffer(1), -6000);
    EXPECT_EQ(CSoundPlayer::PanToBuffer(999), 6000);
    EXPECT_EQ(CSoundPlayer::PanToBuffer(-999), -6000);
}

TEST_F(SoundPlayerTest, AShortStreamedSoundEndsAboutAHalfAfterPlay) {
    CSoundPlayer player(nullptr);
    ASSERT_FALSE(player.Open(std::make_shared<ToneSound>(Ms(300)), false));
    // One half is a second: 44100 x 2 channels x 2 bytes = 176400.
    EXPECT_EQ(player.GetHalfSize(), 176400u);
    ASSERT_FALSE(player.Play(false));
    EXPECT_EQ(player.GetState(), ISoundPlayer::STATE_PLAYING_ONCE);
    EXPECT_EQ(player.GetStartTime(), 5000u);
    EXPECT_FALSE(player.Play(true));  // already playing: nothing changes
    EXPECT_EQ(player.GetState(), ISoundPlayer::STATE_PLAYING_ONCE);
    // The 300 ms sound finishes only after about a half, 1000 ms, has played; the window allows
    // four more 10 ms steps.
    const int at = RunUntilFinished(player, 3000);
    EXPECT_GE(at, 1000);
    EXPECT_LE(at, 1040);
    EXPECT_EQ(player.GetState(), ISoundPlayer::STATE_STOPPED);
    // The start time is the fake clock at Play, 5000, and 0 once stopped.
    EXPECT_EQ(player.GetStartTime(), 0u);
    // The keep-alive player started with the first open and loops silence.
    ASSERT_TRUE(CSoundPlayer::GetKeepAlive());
    EXPECT_EQ(CSoundPlayer::GetKeepAlive()->GetState(), ISoundPlayer::STATE_LOOPING);
}

TEST_F(SoundPlayerTest, WholeAndLoopingSounds) {
    CSoundPlayer whole(nullptr);
    ASSERT_FALSE(whole.Open(std::make_shared<ToneSound>(Ms(300)), true));
    ASSERT_FALSE(whole.Play(false));
    const int at = RunUntilFinished(whole, 2000);
    // A whole buffer ends with its data, between 300 and 320 ms.
    EXPECT_GE(at, 300);
    EXPECT_LE(at, 320);
    // A streamed loop goes on and rewinds its source.
    auto sound = std::make_shared<ToneSound>(Ms(700));
    CSoundPlayer looping(nullptr);
    ASSERT_FALSE(looping.Open(sound, false));
    ASSERT_FALSE(looping.Play(true));
    EXPECT_EQ(RunUntilFinished(looping, 4000), -1);
    EXPECT_EQ(looping.GetState(), ISoundPlayer::STATE_LOOPING);
    // 700 ms of data over 4000 ms of looping rewinds at least 5 times, since 4000 / 700 is about
    // 5.7.
    EXPECT_GE(sound->rewinds, 5);
    looping.Stop();
    EXPECT_EQ(looping.GetState(), ISoundPlayer::STATE_STOPPED);
    // A whole buffer larger than the device makes fails.
    CSoundPlayer huge(nullptr);
    EXPECT_TRUE(huge.Open(std::make_shared<ToneSound>(0x10000000), true));
    // The same 0x10000000 bytes opens when streamed.
    EXPECT_FALSE(huge.Open(std::make_shared<ToneSound>(0x10000000), false));
}

TEST_F(SoundPlayerTest, VolumeAndPanReachTheMix) {
    auto measure = [&](int volume, int pan) {
        CSoundPlayer player(nullptr);
        player.SetVolume(volume);  // before Open: kept and applied at Open
        player.SetPan(pan);
        EXPECT_FALSE(player.Open(std::make_shared<ToneSound>(Ms(2000)), false));
        EXPECT_FALSE(player.Play(true));
        audio_.Device().RenderMs(20);
        auto out = audio_.Device().RenderMs(500);
        return std::make_pair(SideRms(out, 0), SideRms(out, 1));
    };
    const auto full = measure(1000, 0);
    const auto half = measure(500, 0);
    // Volume 500 is -602 hundredths of a decibel, an amplitude ratio of 10^(-0.301), about 0.4995,
    // on both sides.
    EXPECT_NEAR(half.first / full.first, std::pow(10, -602 / 2000.0), 1e-4);
    EXPECT_NEAR(half.second / full.second, std::pow(10, -602 / 2000.0), 1e-4);
    const auto panned = measure(1000, 500);
    // Pan 500 converts to 602, which lowers the left side by 6.02 dB and leaves the right at full
    // level.
    EXPECT_NEAR(20 * std::log10(panned.first / full.first), -6.02, 0.01);
    EXPECT_NEAR(panned.second / full.second, 1.0, 1e-6);
}

TEST_F(SoundPlayerTest, DeviceFaults) {
    CSoundPlayer player(nullptr);
    audio_.Device().SetFailOpen(true);
    // Open returns true when the device cannot be opened or the buffer cannot be made.
    EXPECT_TRUE(player.Open(std::make_shared<ToneSound>(Ms(300)), false));
    audio_.Device().SetFailOpen(false);
    audio_.Device().SetFailCreate(true);
    EXPECT_TRUE(player.Open(std::make_shared<ToneSound>(Ms(300)), false));
    audio_.Device().SetFailCreate(false);
    // A failing lock closes the player.
    ASSERT_FALSE(player.Open(std::make_shared<ToneSound>(Ms(3000)), false));
    audio_.Device().FailLocks(1);
    // The lock fails during Play, which closes the player, so a second Play also fails.
    EXPECT_TRUE(player.Play(true));
    EXPECT_TRUE(player.Play(true));  // closed now
    // A lost buffer is restored at the next refill and goes on.
    ASSERT_FALSE(player.Open(std::make_shared<ToneSound>(Ms(3000)), false));
    ASSERT_FALSE(player.Play(true));
    audio_.Device().LoseBuffers();
    // 150 renders of 10 ms cover more than one half, so a refill runs and finds the lost buffer.
    for (int i = 0; i < 150; ++i) {
        audio_.Device().RenderMs(10);
        player.Update();
    }
    EXPECT_GE(audio_.Device().GetRestores(), 1);
    EXPECT_EQ(player.GetState(), ISoundPlayer::STATE_LOOPING);
    const auto out = audio_.Device().RenderMs(100);
    EXPECT_GT(SideRms(out, 0), 0.1);  // playing again
    // A restore that fails closes it.
    ASSERT_FALSE(player.Open(std::make_shared<ToneSound>(Ms(3000)), false));
    ASSERT_FALSE(player.Play(true));
    audio_.Device().SetFailRestore(true);
    audio_.Device().LoseBuffers();
    // One update meets the lost buffer, its restore fails, and the player is stopped.
    player.Update();
    EXPECT_EQ(player.GetState(), ISoundPlayer::STATE_STOPPED);
    EXPECT_TRUE(player.Play(false));
}

TEST_F(SoundPlayerTest, ASourceThatFailsEndsTheSoundAndOneThatRunsDryLoopsSilence) {
    std::vector<std::string> log;
    SetFoundationLogSink([&](int, const std::string& line) { log.push_back(line); });
    CSoundPlayer failing(nullptr);
    // The source fails after 1000 ms of data while looping; the sound ends, runs the finish
    // handler and logs one line.
    ASSERT_FALSE(failing.Open(std::make_shared<ToneSound>(Ms(5000), Ms(1000)), false));
    ASSERT_FALSE(failing.Play(true));
    const int at = RunUntilFinished(failing, 5000);
    SetFoundationLogSink(nullptr);
    EXPECT_GE(at, 0);
    EXPECT_EQ(failing.GetState(), ISoundPlayer::STATE_STOPPED);
    EXPECT_EQ(log.size(), 1u);
    // Reads that give nothing after a first one: the halves stay silent.
    CSoundPlayer dry(nullptr);
    ASSERT_FALSE(dry.Open(std::make_shared<ToneSound>(Ms(5000), Ms(1000), true), false));
    ASSERT_FALSE(dry.Play(true));
    // After 1000 ms every read gives 0, rewound or not; the player keeps looping with silent
    // halves and never finishes.
    EXPECT_EQ(RunUntilFinished(dry, 2500), -1);
    const auto out = audio_.Device().RenderMs(600);
    EXPECT_EQ(dry.GetState(), ISoundPlayer::STATE_LOOPING);
    EXPECT_EQ(SideRms(out, 0), 0.0);
}

TEST_F(SoundPlayerTest, OnlyAWholeLoopingSoundLetsTheLoopSleep) {
    struct Case {
        bool whole;
        bool loop;
        bool everyFrame;
    };
    // Only a whole looping sound leaves everyFrame false while playing; every other playing case
    // sets it, and no case does before Play or after Stop.
    const Case cases[] = {{true, true, false}, {true, false, true}, {false, true, true}, {false, false, true}};
    for (const Case& c : cases) {
        CSoundPlayer player(nullptr);
        ASSERT_FALSE(player.Open(std::make_shared<ToneSound>(Ms(300)), c.whole));
        FrameWake idle;
        player.AddFrameWake(idle);
        EXPECT_FALSE(idle.everyFrame) << "not playing yet";
        ASSERT_FALSE(player.Play(c.loop));
        FrameWake wake;
        player.AddFrameWake(wake);
        EXPECT_EQ(wake.everyFrame, c.everyFrame) << c.whole << c.loop;
        EXPECT_FALSE(wake.timed);
        player.Stop();
        FrameWake stopped;
        player.AddFrameWake(stopped);
        EXPECT_FALSE(stopped.everyFrame);
    }
}

TEST_F(SoundPlayerTest, AStreamedSoundAsksForAFrameWhenAHalfIsToBeRefilled) {
    // The finish of a streamed sound with a frame every 10 ms.
    CSoundPlayer paced(nullptr);
    ASSERT_FALSE(paced.Open(std::make_shared<ToneSound>(Ms(1500)), false));
    ASSERT_FALSE(paced.Play(false));
    const int pacedEnd = RunUntilFinished(paced, 6000);
    ASSERT_GT(pacedEnd, 0);

    // Frames only where the players ask for them: nothing is due a moment
    // before, the refill is due at the time, and the sound ends as above.
    for (bool loop : {false, true}) {
        auto tone = std::make_shared<ToneSound>(Ms(1500));
        CSoundPlayer player(nullptr);
        ASSERT_FALSE(player.Open(tone, false));
        ASSERT_FALSE(player.Play(loop));
        // The second half is filled on the next frame.
        FrameWake first;
        player.AddFrameWake(first);
        EXPECT_TRUE(first.everyFrame);
        // After this update the second half is full, so the next wake is timed, not every frame.
        player.Update();
        const std::uint32_t began = clock_.Now();
        std::int64_t finishedAt = -1;
        player.SetFinishHandler([&] { finishedAt = clock_.Now() - began; });
        auto advanceTo = [&](std::uint32_t time) {
            const std::uint32_t ms = time - clock_.Now();
            audio_.Device().RenderMs(ms);
            clock_.Advance(ms);
        };
        // At most five refills, or fewer if a sound played once stops first.
        for (int refill = 0; refill < 5 && player.GetState() != ISoundPlayer::STATE_STOPPED; ++refill) {
            FrameWake wake;
            player.AddFrameWake(wake);
            ASSERT_FALSE(wake.everyFrame) << loop << refill;
            ASSERT_TRUE(wake.timed) << loop << refill;
            // The wake lies 900 to 1001 ms ahead, about one half's playing time.
            ASSERT_GT(platform::Elapsed(wake.time, clock_.Now()), 900) << loop << refill;
            ASSERT_LE(platform::Elapsed(wake.time, clock_.Now()), 1001) << loop << refill;
            const int reads = tone->reads;
            // 3 ms before the wake an update reads nothing; 1 ms after it the refill reads the
            // source.
            advanceTo(wake.time - 3);
            player.Update();
            EXPECT_EQ(tone->reads, reads) << loop << refill;
            advanceTo(wake.time + 1);
            player.Update();
            EXPECT_GT(tone->reads, reads) << loop << refill;
        }
        if (loop) {
            EXPECT_EQ(player.GetState(), ISoundPlayer::STATE_LOOPING);
        } else {
            EXPECT_EQ(player.GetState(), ISoundPlayer::STATE_STOPPED);
            // Waking only when asked ends the sound within 10 ms of the paced run.
            EXPECT_NEAR(static_cast<double>(finishedAt), pacedEnd, 10.0);
        }
    }
}
