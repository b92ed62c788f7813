/*
 * Tests CSoundManager over real players on a fake audio device and clock: ids and fallbacks for
 * unknown channels, volumes as products of keyed factors in thousandths, master volume and mute,
 * fades and pans run as registered tweens, and finish handlers that change managers during
 * UpdateAll. Each test works in a temporary directory holding short.wav and long.wav, and channels
 * are added by those base names.
 */
#include "media/sound_manager.h"

#include <gtest/gtest.h>

#include "graphics/tween_registry.h"
#include "media_test_support.h"
#include "platform/fake/fake_audio.h"
#include "platform/fake/fake_clock.h"
#include "support/test_util.h"

using namespace quenlow;
using namespace quenlow::platform;
using namespace quenlow::test;

namespace {

// A WAVE file of silence: 16-bit stereo at 8 kHz, ms long.
std::string SilentWave(int ms) {
    // 8000 Hz x 2 channels x 2 bytes is 32000 bytes a second, 32 a millisecond; 200 ms gives 6400
    // bytes.
    const std::string pcm(static_cast<std::size_t>(ms) * 32, '\0');
    const std::string body = Chunk("fmt ", U16(1) + U16(2) + U32(8000) + U32(32000) + U16(4) + U16(16)) + Chunk("data", pcm);
    // The RIFF size counts the 4-byte form type and the two chunks, not the first 8 bytes.
    return "RIFF" + U32(static_cast<std::uint32_t>(4 + body.size())) + "WAVE" + body;
}

class SoundManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        cwd_ = std::make_unique<ScopedCurrentDir>(dir_.Path());
        WriteFile(dir_ / "short.wav", SilentWave(200));
        WriteFile(dir_ / "long.wav", SilentWave(3000));
        manager_ = MakeManager();
    }
    void TearDown() override {
        // The manager goes before the tween registries and the keep-alive player are released, and
        // the directory is left last.
        manager_.reset();
        ReleaseRegistries();
        CSoundPlayer::ReleaseKeepAlive();
        cwd_.reset();
    }
    std::shared_ptr<CSoundManager> MakeManager() {
        return std::make_shared<CSoundManager>(std::make_shared<CSoundPlayerFactory>(nullptr),
                                               MakeSoundLoaders(std::make_shared<CFileFactory>()));
    }
    // Tweens, then the players, every 10 ms.
    void Run(int ms, CSoundManager* other = nullptr) {
        // Steps of 10 ms run while t < ms, so Run(25) runs three steps, 30 ms.
        for (int t = 0; t < ms; t += 10) {
            clock_.Advance(10);
            audio_.Device().RenderMs(10);
            UpdateRegisteredTweens(clock_.Now());
            manager_->UpdateAll();
            if (other) other->UpdateAll();
        }
    }
    int Volume(int channel) { return manager_->GetPlayer(channel)->GetVolume(); }

    TempDir dir_;
    std::unique_ptr<ScopedCurrentDir> cwd_;
    fake::FakeClock clock_{1000};
    fake::ScopedFakeAudio audio_;
    std::shared_ptr<CSoundManager> manager_;
};

}  // namespace

TEST_F(SoundManagerTest, ChannelsAndTheirVolumes) {
    EXPECT_EQ(manager_->AddChannel("missing", false), 0);
    const int a = manager_->AddChannel("long", false);
    EXPECT_EQ(a, 1);  // the failure used no id
    EXPECT_EQ(manager_->GetVolumeFactor(a), 1000);
    // Unknown ids give factor -1, state 0, pan 0 and a failing Play (true).
    EXPECT_EQ(manager_->GetVolumeFactor(99), -1);
    EXPECT_EQ(manager_->GetPlayState(99), 0);
    EXPECT_EQ(manager_->GetPan(99), 0);
    EXPECT_TRUE(manager_->Play(99, 0, false));
    manager_->Fade(a, CSoundManager::KEY_FADE, 500, 0);
    manager_->Fade(a, CSoundManager::KEY_GAIN, 800, 0);
    // Keyed factors multiply in thousandths: 500 x 800 / 1000 = 400, and master 500 then gives
    // 200.
    EXPECT_EQ(Volume(a), 400);
    manager_->SetMasterVolume(500);
    EXPECT_EQ(Volume(a), 200);
    manager_->GetPlayer(a)->SetVolume(123);
    manager_->SetMasterVolume(500);  // unchanged: nothing applied
    EXPECT_EQ(Volume(a), 123);
    ASSERT_FALSE(manager_->Play(a, 0, true));
    EXPECT_EQ(manager_->GetPlayState(a), 2);
    EXPECT_EQ(manager_->GetStartTime(a), clock_.Now());
    manager_->Stop(a, 0);
    EXPECT_EQ(manager_->GetPlayState(a), 0);
    // A stop without a fade gives state 0 and a channel count of 0 at once.
    EXPECT_EQ(manager_->GetChannelCount(), 0u);
}

TEST_F(SoundManagerTest, FadesRunAsTweens) {
    const int a = manager_->AddChannel("long", false);
    ASSERT_FALSE(manager_->Play(a, 1000, true));
    // A 1000 ms fade-in starts at 0 and is near 500 halfway; the 20 of slack allows for the 10 ms
    // steps.
    EXPECT_EQ(Volume(a), 0);
    Run(500);
    EXPECT_NEAR(manager_->GetVolumeFactor(a, CSoundManager::KEY_FADE), 500, 20);
    // A second fade of the key starts where the first one got to.
    manager_->Fade(a, CSoundManager::KEY_FADE, 0, 100);
    Run(20);
    EXPECT_LT(manager_->GetVolumeFactor(a, CSoundManager::KEY_FADE), 500);
    Run(100);
    // After 120 ms the 100 ms fade down has reached 0.
    EXPECT_EQ(manager_->GetVolumeFactor(a, CSoundManager::KEY_FADE), 0);
    manager_->SetPan(a, -1000, 200);
    Run(250);
    EXPECT_EQ(manager_->GetPan(a), -1000);
    // A stop with a fade keeps the channel playing until the fade ends, and
    // it stays until the next channel is added anywhere.
    manager_->Fade(a, CSoundManager::KEY_FADE, 1000, 0);
    manager_->Stop(a, 300);
    Run(100);
    EXPECT_EQ(manager_->GetPlayState(a), 2);
    // 400 ms after the stop the 300 ms fade is over and the state is 0, yet the stopped channel is
    // still counted.
    Run(300);
    EXPECT_EQ(manager_->GetPlayState(a), 0);
    EXPECT_EQ(manager_->GetChannelCount(), 1u);
    auto other = MakeManager();
    // Adding a channel to another manager removes this manager's stopped channel.
    EXPECT_EQ(other->AddChannel("short", true), 1);
    EXPECT_EQ(manager_->GetChannelCount(), 0u);
    // A channel removed while its fade runs: the tween goes with it.
    const int b = manager_->AddChannel("long", false);
    manager_->Play(b, 0, true);
    manager_->Fade(b, 0, 0, 1000);
    manager_->Stop(b, 0);
    Run(100);
}

TEST_F(SoundManagerTest, MutedChannelsStaySilent) {
    const int a = manager_->AddChannel("long", false);
    manager_->Play(a, 0, true);
    manager_->SetMuted(true);
    EXPECT_EQ(Volume(a), 0);
    manager_->Fade(a, 0, 500, 0);
    EXPECT_EQ(Volume(a), 0);
    manager_->SetMasterVolume(800);
    EXPECT_EQ(Volume(a), 0);
    const int b = manager_->AddChannel("long", false);  // started while muted
    manager_->Play(b, 0, true);
    EXPECT_EQ(Volume(b), 0);
    manager_->SetMuted(false);
    // Unmuted, the kept settings return: a is 500 x 800 / 1000 = 400 and b, with no fade, 800.
    EXPECT_EQ(Volume(a), 400);
    EXPECT_EQ(Volume(b), 800);
}

TEST_F(SoundManagerTest, FinishHandlersMayChangeAnyManager) {
    auto other = MakeManager();
    const int keep = other->AddChannel("long", false);
    other->Play(keep, 0, true);
    // (Each plays before the next is added, which would remove stopped ones.)
    const int a = manager_->AddChannel("short", true);
    ASSERT_FALSE(manager_->Play(a, 0, false));
    const int b = manager_->AddChannel("short", true);
    ASSERT_FALSE(manager_->Play(b, 0, false));
    const int c = manager_->AddChannel("short", false);
    ASSERT_FALSE(manager_->Play(c, 0, false));
    int finished = 0;
    manager_->SetFinishHandler(a, [&] {
        ++finished;
        manager_->Stop(b, 0);                              // another channel of this manager
        manager_->Play(manager_->AddChannel("short", true), 0, false);  // a new one
        other->Stop(keep, 0);                              // a channel of another manager
    });
    manager_->SetFinishHandler(c, [&] {
        ++finished;
        manager_.reset();  // the manager itself
    });
    auto held = manager_;
    // held keeps the manager alive between steps but is dropped before UpdateAll, so when c's
    // handler resets manager_ the last reference goes inside UpdateAll; the loop ends once
    // manager_ is null.
    for (int t = 0; t < 2000 && manager_; t += 10) {
        clock_.Advance(10);
        audio_.Device().RenderMs(10);
        UpdateRegisteredTweens(clock_.Now());
        CSoundManager* current = manager_.get();
        held.reset();
        current->UpdateAll();
        held = manager_;
    }
    // Both one-shot handlers run once, and a's handler stopped keep in other, leaving other no
    // channel.
    EXPECT_EQ(finished, 2);
    EXPECT_FALSE(manager_);
    EXPECT_EQ(other->GetChannelCount(), 0u);
}
