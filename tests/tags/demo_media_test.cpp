// The demo's font, sound and movie scenes, each run by the program's headless
// harness on a copy of the demo whose boot script jumps straight to it: their
// captures are compared with the expected frames; the sound scene's mix,
// written on the run's virtual clock, is measured with sox.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/demo_scene_run.h"
#include "support/test_util.h"

using namespace quenlow::test;

namespace {

// The mix (48 kHz stereo floats) through a sox effect chain, as the RMS of
// each 50 ms window of the left and of the right channel.
struct Windows {
    std::vector<double> left, right;
    double Both(std::size_t i) const { return std::sqrt((left[i] * left[i] + right[i] * right[i]) / 2); }
    std::size_t Size() const { return left.size(); }
};
constexpr int kWindowFrames = 2400;
constexpr double kWindowsPerSecond = 48000.0 / kWindowFrames;

Windows Measure(const std::string& raw, const std::string& effects) {
    Windows windows;
    TempDir dir;
    const std::string filtered = dir / "filtered.raw";
    const std::string format = "-t f32 -r 48000 -c 2 ";
    if (RunCommand("sox " + format + ShellQuote(raw) + " " + format + ShellQuote(filtered) + " " + effects) != 0)
        return windows;
    const std::string bytes = ReadFile(filtered);
    const std::size_t frames = bytes.size() / 8;
    for (std::size_t start = 0; start + kWindowFrames <= frames; start += kWindowFrames) {
        double l = 0, r = 0;
        for (std::size_t f = start; f < start + kWindowFrames; ++f) {
            float sample[2];
            std::memcpy(sample, bytes.data() + f * 8, 8);
            l += double(sample[0]) * sample[0];
            r += double(sample[1]) * sample[1];
        }
        windows.left.push_back(std::sqrt(l / kWindowFrames));
        windows.right.push_back(std::sqrt(r / kWindowFrames));
    }
    return windows;
}

std::size_t Loudest(const Windows& w) {
    std::size_t best = 0;
    for (std::size_t i = 0; i < w.Size(); ++i)
        if (w.Both(i) > w.Both(best)) best = i;
    return best;
}

double Median(const Windows& w) {
    std::vector<double> values;
    for (std::size_t i = 0; i < w.Size(); ++i) values.push_back(w.Both(i));
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// Mean RMS of the windows [from, to) of one side (0 left, 1 right, 2 both).
double Mean(const Windows& w, std::size_t from, std::size_t to, int side = 2) {
    to = std::min(to, w.Size());
    if (from >= to) return 0;
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += side == 0 ? w.left[i] : side == 1 ? w.right[i] : w.Both(i);
    return sum / double(to - from);
}

double Peak(const Windows& w, std::size_t from, std::size_t to) {
    double peak = 0;
    for (std::size_t i = from; i < std::min(to, w.Size()); ++i) peak = std::max(peak, w.Both(i));
    return peak;
}

std::size_t At(double seconds) { return static_cast<std::size_t>(std::max(0.0, seconds) * kWindowsPerSecond); }

}  // namespace

TEST(DemoMedia, TheFontScene) {
    if (!HeadlessHarnessBuilt()) GTEST_SKIP() << "quenlow_headless is not built";
    TempDir root;
    const DemoSceneRun run = RunDemoScene(root, "s18_fonts.iet", "fonts", "");
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_TRUE(PathExists(run.out + "/fonts.png"));
}

TEST(DemoMedia, TheMovieSceneIsSkippedByAClick) {
    if (!HeadlessHarnessBuilt()) GTEST_SKIP() << "quenlow_headless is not built";
    TempDir root;
    const DemoSceneRun run = RunDemoScene(root, "s22_video.iet", "video", "");
    EXPECT_EQ(run.code, 0) << run.output;
    for (const char* name : {"layers.png", "movie.png", "skipped.png"})
        EXPECT_TRUE(PathExists(run.out + "/" + name)) << name;
    // The layer movies stay until the click at frame 140 (the first ends at
    // about 100); the full-window movie lasts 2 s (120 frames) from there;
    // the click at frame 200 ended it, and the one at 230 the scene.
    const long frames = run.Frames();
    EXPECT_GT(frames, 200);
    EXPECT_LT(frames, 260);
}

TEST(DemoMedia, TheFullWindowMovieIsAQuarterOfTheWindowOrMore) {
    if (!HaveProgram("ffprobe")) GTEST_SKIP() << "ffprobe is missing";
    std::string size;
    ASSERT_EQ(RunCommand("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 " +
                             ShellQuote(std::string(QUENLOW_SOURCE_DIR) + "/games/demo/s22_full.mpg"),
                         &size),
              0);
    int width = 0, height = 0;
    ASSERT_EQ(std::sscanf(size.c_str(), "%d,%d", &width, &height), 2) << size;
    // Scaled up to the 1280 x 720 window at most twice.
    EXPECT_GE(width, 640);
    EXPECT_GE(height, 360);
}

TEST(DemoMedia, TheSoundSceneMixesMusicChimeVoicePanCrossFadeAndLoopingBells) {
    if (!HeadlessHarnessBuilt()) GTEST_SKIP() << "quenlow_headless is not built";
    if (!HaveProgram("sox")) GTEST_SKIP() << "sox is missing";
    TempDir root;
    const DemoSceneRun run = RunDemoScene(root, "s21_sound.iet", "sound", "--audio disk");
    EXPECT_EQ(run.code, 0) << run.output;
    // Its last page stayed until the click at frame 490.
    EXPECT_GE(run.Frames(), 490) << run.output;
    const std::string raw = run.out + "/audio.raw";
    ASSERT_TRUE(PathExists(raw));

    // The tunes lie below 1.3 kHz; the chime's first bell at 2637 Hz; the
    // voice's harmonics between 1.7 and 2.4 kHz; the second tune alone has
    // notes below C4 (G3 and A3).
    const Windows music = Measure(raw, "sinc 250-1000");
    const Windows chime = Measure(raw, "sinc 2550-2720");
    const Windows voice = Measure(raw, "sinc 1700-2400");
    const Windows low = Measure(raw, "sinc -t 15 185-240");
    ASSERT_GT(music.Size(), At(5.0)) << "the mix is shorter than the scene";

    const std::size_t ring = Loudest(chime);
    const std::size_t speech = Loudest(voice);
    EXPECT_GT(chime.Both(ring), 20 * Median(chime));
    EXPECT_GT(voice.Both(speech), 10 * Median(voice));
    // The scene: music 1.6 s, then the chime, then the voice.
    EXPECT_GT(ring, At(1.0));
    EXPECT_GT(speech, ring);
    EXPECT_LT(speech, ring + At(2.5));

    // The music plays from its fade-in on, centred; the chime is panned right.
    const double before = Mean(music, At(0.9), ring - At(0.2));
    EXPECT_GT(before, 0.02);
    EXPECT_NEAR(Mean(music, At(0.9), ring - At(0.2), 0) / Mean(music, At(0.9), ring - At(0.2), 1), 1.0, 0.15);
    EXPECT_GT(chime.right[ring], 1.5 * chime.left[ring]);
    // After the voice the music pans left.
    const double leftAfterPan = Mean(music, speech + At(0.9), speech + At(1.4), 0);
    const double rightAfterPan = Mean(music, speech + At(0.9), speech + At(1.4), 1);
    EXPECT_GT(leftAfterPan, 1.5 * rightAfterPan);
    // The cross-fade brings the second tune (G3 and A3) in; the first had
    // no note that low.
    EXPECT_GT(Peak(low, speech + At(1.2), low.Size()), 4 * Peak(low, At(0.9), ring - At(0.2)));
    // Bells loop on the left after the cross-fade.
    std::size_t bell = speech + At(2.5);
    for (std::size_t i = bell; i < chime.Size(); ++i)
        if (chime.Both(i) > chime.Both(bell)) bell = i;
    ASSERT_LT(bell, chime.Size());
    EXPECT_GT(chime.Both(bell), 10 * Median(chime));
    EXPECT_GT(chime.left[bell], 1.5 * chime.right[bell]);
    // The music fades down and out before the end.
    std::size_t lastLoud = 0;
    for (std::size_t i = 0; i < music.Size(); ++i)
        if (music.Both(i) > before * 0.1) lastLoud = i;
    EXPECT_GT(lastLoud, speech + At(2.5));
    EXPECT_LT(Mean(music, music.Size() - At(0.15), music.Size()), before * 0.05);
}
