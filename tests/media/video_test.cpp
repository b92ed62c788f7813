/*
 * Tests CVideo, which plays a movie into a window. The file covers three things: FitVideoRect's
 * letterboxing arithmetic, playback through a scripted fake player, and real WMV and MPEG clips
 * that ffmpeg generates during the test. VideoTest builds a fake platform, a fake clock and a
 * 640x480 popup window. Each Frame advances the clock, lets the fake sound device render, calls
 * CVideo::Update and pumps window messages, in that order, so a test can step playback by hand.
 * The scripted tests install ScopedFakeMovies, whose Script() both sets what the player reports
 * and records what CVideo asked of it.
 */
#include "media/video.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "foundation/pack_file.h"
#include "platform/clock.h"
#include "platform/fake/fake_audio.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_movie.h"
#include "platform/fake/fake_platform.h"
#include "platform/log.h"
#include "shell/window.h"
#include "support/pack_writer.h"
#include "support/test_util.h"

using namespace quenlow;
using namespace quenlow::test;
using platform::Rect;

namespace {

// Log lines of level 1 while the object lives.
class ErrorLog {
public:
    // Only error-level text is kept. The destructor installs an empty sink, so messages logged
    // after this object is gone are not captured.
    ErrorLog() {
        SetFoundationLogSink([this](int level, const std::string& text) {
            if (level == LOG_ERROR) lines.push_back(text);
        });
    }
    ~ErrorLog() { SetFoundationLogSink({}); }
    // Searches every captured line for a substring, so a test can check that an error names the
    // file that failed.
    bool Has(const std::string& part) const {
        for (const std::string& line : lines)
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> lines;
};

class VideoTest : public ::testing::Test {
protected:
    // The window must exist before any CVideo, because each test hands &window_ to the CVideo
    // constructor. Create is expected to return false when the window is made.
    void SetUp() override {
        platform_.SetScreenSize(1920, 1080);
        ASSERT_FALSE(window_.Create(0, 0, 640, 480, nullptr, "Quenlow", "movie", platform::WS_POPUP,
                                    platform::SW_SHOW, nullptr));
    }
    // Dispatches each queued message so that display changes, session events and the movie's own
    // event message reach CVideo's handlers. The loop stops early if GetMessage fails.
    void Pump() {
        while (platform_.PeekMessage()) {
            platform::Message message;
            if (!platform_.GetMessage(message)) break;
            platform_.DispatchMessage(message);
        }
    }
    // One engine frame: the clock moves, the sound device renders up to it,
    // the stage's update advances the movie, the window's messages run.
    void Frame(std::uint32_t ms = 16) {
        clock_.Advance(ms);
        // Rendering before Update lets the sound device's position catch up with the engine clock,
        // which PictureFollowsTheSoundPosition relies on. The scripted tests have no audio_ and
        // skip this step.
        if (audio_) audio_->Device().RenderUntil(clock_.Now());
        video_->Update();
        Pump();
    }
    // Frames until the movie has ended; the milliseconds it took, -1 at the cap.
    int PlayToEnd(int capMs = 5000) {
        const std::uint32_t start = clock_.Now();
        while (video_->IsPlaying()) {
            // The cap is checked before each frame, so a movie that never ends returns -1 instead
            // of looping forever. With 16 ms steps the result can overshoot the movie's length by
            // up to two frames.
            if (platform::Elapsed(clock_.Now(), start) > capMs) return -1;
            Frame();
        }
        return platform::Elapsed(clock_.Now(), start);
    }

    platform::fake::FakePlatform platform_;
    platform::fake::FakeClock clock_{100000};
    CWindow window_;
    // Only the ffmpeg tests create the fake sound device, which is why Frame checks it for null.
    std::unique_ptr<platform::fake::ScopedFakeAudio> audio_;
    std::unique_ptr<CVideo> video_;
    TempDir dir_;
};

}  // namespace

// --- fitting ---

TEST(VideoRect, FitsThePictureKeepingItsAspect) {
    struct Case {
        int width, height, clientWidth, clientHeight;
        Rect expected;
    };
    // Each case scales by the smaller of the two ratios and centres the result; rectangles read
    // left, top, right, bottom. Take 1920x1080 in 800x601: the scale is 800/1920, giving 800x450.
    // That leaves 151 rows, so the top band is 151/2 = 75 and the bottom edge is 75+450 = 525. For
    // 101x300 in 500x500, the width becomes 101*500/300 = 168. Then left is (500-168)/2 = 166 and
    // right is 334.
    const Case cases[] = {
        {1280, 720, 640, 480, Rect{0, 60, 640, 420}},     // 16:9 in 4:3: bands above and below
        {640, 480, 1280, 720, Rect{160, 0, 1120, 720}},   // 4:3 in 16:9: bands left and right
        {320, 240, 640, 480, Rect{0, 0, 640, 480}},       // same shape
        {1920, 1080, 800, 601, Rect{0, 75, 800, 525}},    // odd band sizes round down
        {101, 300, 500, 500, Rect{166, 0, 334, 500}},
    };
    for (const Case& c : cases) {
        // Starting from a junk rectangle proves that FitVideoRect overwrote every field.
        Rect rect{1, 2, 3, 4};
        EXPECT_TRUE(CVideo::FitVideoRect(c.width, c.height, c.clientWidth, c.clientHeight, rect));
        EXPECT_EQ(rect, c.expected) << c.width << "x" << c.height << " in " << c.clientWidth << "x" << c.clientHeight;
    }
}

TEST(VideoRect, AZeroSizeKeepsTheLastRectangle) {
    const int sizes[][4] = {{0, 240, 640, 480}, {320, 0, 640, 480}, {320, 240, 0, 480}, {320, 240, 640, 0}};
    // A zero in any one of the four sizes makes FitVideoRect return false and leave the caller's
    // rectangle as it was.
    for (const auto& s : sizes) {
        Rect rect{10, 20, 30, 40};
        EXPECT_FALSE(CVideo::FitVideoRect(s[0], s[1], s[2], s[3], rect));
        EXPECT_EQ(rect, (Rect{10, 20, 30, 40}));
    }
}

// --- with a scripted player ---

TEST_F(VideoTest, PlaysThroughTheFileFactoryAndEndsByItsMessage) {
    // The script claims a 16:9 picture, so fitting it into the 4:3 window leaves bands above and
    // below.
    platform::fake::ScopedFakeMovies movies;
    movies.Script().width = 1280;
    movies.Script().height = 720;
    movies.Script().lengthMs = 500;
    WriteFile(dir_ / "op.mpg", "movie bytes");
    video_ = std::make_unique<CVideo>(&window_);
    video_->Play(dir_ / "op.mpg", 500);
    ASSERT_TRUE(video_->IsPlaying());
    // The player must have read the file through CVideo's file factory, so the bytes it saw are
    // the file's contents.
    EXPECT_EQ(movies.Script().bytes, "movie bytes");
    // Volume 500 of 1000 gives -602, which is 2000*log10(500/1000); VolumeLaw covers the whole
    // curve.
    EXPECT_EQ(movies.Script().volume, -602);
    EXPECT_TRUE(movies.Script().played);
    // The output size follows the window's 640x480 client area, not the picture's 1280x720, and
    // the bands are drawn into that frame.
    EXPECT_EQ(movies.Script().outputWidth, 640);
    EXPECT_EQ(movies.Script().outputHeight, 480);
    EXPECT_EQ(video_->GetVideoRect(), (Rect{0, 60, 640, 420}));

    const std::uint8_t* pixels = nullptr;
    int pitch = 0, width = 0, height = 0;
    ASSERT_TRUE(video_->GetFrame(pixels, pitch, width, height));
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    // Reads a 4-byte pixel as a little-endian 32-bit value, so byte 3 lands in the top (alpha)
    // position.
    auto pixel = [&](int x, int y) {
        const std::uint8_t* p = pixels + y * pitch + x * 4;
        return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
               (std::uint32_t(p[3]) << 24);
    };
    // Row 30 lies in the top band (rows 0 to 59) and row 450 in the bottom band (row 420 and
    // below); both must be opaque black. Row 240 is inside the picture and shows the script's
    // colour.
    EXPECT_EQ(pixel(320, 30), 0xFF000000u);
    EXPECT_EQ(pixel(320, 240), movies.Script().color);
    EXPECT_EQ(pixel(320, 450), 0xFF000000u);

    // The 500 ms movie must end no sooner than its length and within two 16 ms frames after it.
    // Afterwards no player remains and GetFrame has nothing to give.
    const int took = PlayToEnd();
    EXPECT_GE(took, 500);
    EXPECT_LE(took, 500 + 2 * 16);
    EXPECT_EQ(movies.Script().players, 0);
    EXPECT_FALSE(video_->GetFrame(pixels, pitch, width, height));
}

TEST_F(VideoTest, VolumeLaw) {
    platform::fake::ScopedFakeMovies movies;
    WriteFile(dir_ / "op.mpg", "x");
    video_ = std::make_unique<CVideo>(&window_);
    // The expected values fit 2000*log10(volume/1000) with clamping: 100 gives -2000 and 1 gives
    // -6000. Anything above 1000 stays at 0, and zero or a negative volume hits the -10000 floor.
    const std::pair<int, int> cases[] = {{1000, 0}, {1500, 0}, {500, -602}, {100, -2000}, {1, -6000}, {0, -10000},
                                         {-5, -10000}};
    for (auto [volume, expected] : cases) {
        video_->Play(dir_ / "op.mpg", volume);
        EXPECT_EQ(movies.Script().volume, expected) << volume;
    }
}

TEST_F(VideoTest, ResizingFitsAgainAndDisplayChangeStops) {
    platform::fake::ScopedFakeMovies movies;  // 320 x 240
    WriteFile(dir_ / "op.mpg", "x");
    video_ = std::make_unique<CVideo>(&window_);
    video_->Play(dir_ / "op.mpg", 1000);
    EXPECT_EQ(video_->GetVideoRect(), (Rect{0, 0, 640, 480}));
    // The default 4:3 picture in a 1280x720 area scales to 960x720, leaving (1280-960)/2 = 160 on
    // each side. The new size takes effect through UpdateVideoRect and also reaches the player's
    // output width.
    ASSERT_TRUE(window_.Resize(0, 0, 1280, 720, platform::WS_POPUP));
    video_->UpdateVideoRect();
    EXPECT_EQ(video_->GetVideoRect(), (Rect{160, 0, 1120, 720}));
    EXPECT_EQ(movies.Script().outputWidth, 1280);

    // A display-mode change posted to the window ends the movie once the message is pumped.
    platform_.PostMessage(window_.GetWindowHandle(), platform::WM_DISPLAYCHANGE, 32, platform::MakeLParam(800, 600));
    Pump();
    EXPECT_FALSE(video_->IsPlaying());
    // Other messages pass by; the movie event without an ended movie does nothing.
    video_->Play(dir_ / "op.mpg", 1000);
    platform_.PostMessage(window_.GetWindowHandle(), CVideo::kMovieEventMessage, 0, 0);
    Pump();
    EXPECT_TRUE(video_->IsPlaying());
    // Destroying the CVideo releases its player even while the movie is playing.
    video_.reset();
    EXPECT_EQ(movies.Script().players, 0);
}

// The monitor switching off (the machine going to sleep) and the session
// locking end the movie; the opposite reports and other power settings do not.
TEST_F(VideoTest, MonitorOffAndSessionLockStopTheMovie) {
    platform::fake::ScopedFakeMovies movies;
    WriteFile(dir_ / "op.mpg", "x");
    video_ = std::make_unique<CVideo>(&window_);
    // The constructor registers the window for session notifications, and the end of the test
    // checks that destruction removes the registration.
    EXPECT_TRUE(platform_.IsSessionNotificationRegistered(window_.GetWindowHandle()));
    const struct {
        platform::SessionEvent event;
        bool stops;
    } cases[] = {
        {platform::SessionEvent::MonitorOn, false},
        {platform::SessionEvent::SessionUnlocked, false},
        {platform::SessionEvent::MonitorOff, true},
        {platform::SessionEvent::SessionLocked, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.event));
        // Play is called on every pass, even while the previous case's movie is still playing.
        video_->Play(dir_ / "op.mpg", 1000);
        ASSERT_TRUE(video_->IsPlaying());
        platform_.SimulateSessionEvent(c.event);
        Pump();
        EXPECT_EQ(video_->IsPlaying(), !c.stops);
    }
    // Gone with the object.
    video_.reset();
    EXPECT_FALSE(platform_.IsSessionNotificationRegistered(window_.GetWindowHandle()));
}

TEST_F(VideoTest, FailuresEndTheMovieAtOnceAndAreLogged) {
    platform::fake::ScopedFakeMovies movies;
    ErrorLog log;
    video_ = std::make_unique<CVideo>(&window_);
    // A missing file fails before any player opens, and the error line names the file.
    video_->Play(dir_ / "missing.mpg", 1000);
    EXPECT_FALSE(video_->IsPlaying());
    EXPECT_TRUE(log.Has("missing.mpg"));

    WriteFile(dir_ / "bad.mpg", "x");
    // The player refusing to open also ends play at once, again naming the file.
    movies.Script().failOpen = true;
    log.lines.clear();
    video_->Play(dir_ / "bad.mpg", 1000);
    EXPECT_FALSE(video_->IsPlaying());
    EXPECT_TRUE(log.Has("bad.mpg"));

    movies.Script().failOpen = false;
    // Setting the failure three updates from now lets play start and then break. The break must
    // still end play, and exactly one error line must be logged.
    movies.Script().failAtUpdate = movies.Script().updates + 3;
    log.lines.clear();
    video_->Play(dir_ / "bad.mpg", 1000);
    EXPECT_TRUE(video_->IsPlaying());
    EXPECT_GE(PlayToEnd(), 0);
    EXPECT_EQ(log.lines.size(), 1u);
}

TEST_F(VideoTest, WithoutAWindowTheEndStopsAtOnce) {
    platform::fake::ScopedFakeMovies movies;
    movies.Script().lengthMs = 100;
    WriteFile(dir_ / "op.mpg", "x");
    // With no window, CVideo has no target for its end message. The movie must still stop, no
    // earlier than its 100 ms length.
    video_ = std::make_unique<CVideo>(nullptr);
    video_->Play(dir_ / "op.mpg", 1000);
    EXPECT_TRUE(video_->IsPlaying());
    EXPECT_GE(PlayToEnd(), 100);
}

// --- with FFmpeg ---

class FfmpegVideoTest : public VideoTest {
protected:
    // Skipping before the base SetUp means no window is made when ffmpeg is absent. The fake sound
    // device is installed for every ffmpeg test so that its rendered samples can be measured.
    void SetUp() override {
        if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is missing";
        VideoTest::SetUp();
        audio_ = std::make_unique<platform::fake::ScopedFakeAudio>();
    }
    // Writes a clip of the given length: a 320x240 test picture at 25 frames per second plus a
    // 1000 Hz sine tone, encoded with the given codec options. The path is shell-quoted, and
    // stderr is merged into stdout.
    std::string Make(const std::string& name, const std::string& codecs, double seconds = 1.0) {
        const std::string path = dir_ / name;
        std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=" +
                              std::to_string(seconds) + " -f lavfi -i sine=frequency=1000:duration=" +
                              std::to_string(seconds) + " " + codecs + " " + ShellQuote(path) + " 2>&1";
        EXPECT_EQ(RunCommand(command), 0) << command;
        return path;
    }
    // Root mean square of every sample the fake device has rendered since the last ClearRendered.
    // It returns 0 when there are none, which avoids dividing by zero.
    double Rms() {
        const std::vector<float>& samples = audio_->Device().GetRendered();
        double sum = 0;
        for (float s : samples) sum += double(s) * s;
        return samples.empty() ? 0 : std::sqrt(sum / samples.size());
    }
};

TEST_F(FfmpegVideoTest, WmvAndMpegPlayToTheirEndLooseAndPacked) {
    struct Case {
        const char* name;
        const char* codecs;
    };
    const Case cases[] = {{"movie.wmv", "-c:v wmv2 -c:a wmav2 -b:a 64k"},
                          {"movie.mpg", "-c:v mpeg2video -c:a mp2 -b:a 128k"}};
    for (const Case& c : cases) {
        const std::string path = Make(c.name, c.codecs);
        // Each clip plays once from its own path and once from inside a pack. For the packed run,
        // the test moves into the temporary folder, clears cached pack lookups, names root.pfs as
        // the root pack and stores the clip there as movie\op.bin. That name is then what Play
        // receives.
        for (bool packed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (packed ? " in a pack" : " loose"));
            ErrorLog log;
            std::unique_ptr<ScopedCurrentDir> cwd;
            std::string name = path;
            if (packed) {
                cwd = std::make_unique<ScopedCurrentDir>(dir_.Path());
                ClearPackLookupCaches();
                SetRootPackPath("root.pfs");
                WriteFile(dir_ / "root.pfs", BuildPack({{"movie\\op.bin", ReadFile(path)}}));
                name = "movie\\op.bin";
            }
            // Cleared so that the RMS measures only this case's sound.
            audio_->Device().ClearRendered();
            video_ = std::make_unique<CVideo>(&window_);
            video_->Play(name, 1000);
            ASSERT_TRUE(video_->IsPlaying());
            Frame();
            const std::uint8_t* pixels = nullptr;
            int pitch = 0, width = 0, height = 0;
            ASSERT_TRUE(video_->GetFrame(pixels, pitch, width, height));
            EXPECT_EQ(width, 640);
            EXPECT_EQ(height, 480);
            // The first picture, scaled to the window as ffmpeg's own scaler does.
            std::string reference;
            // Decodes the first frame independently, scaled to 640x480 with bilinear filtering in
            // BGRA, as a reference for the byte-by-byte comparison.
            ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(path) +
                                     " -frames:v 1 -vf scale=640:480:flags=bilinear -pix_fmt bgra -f rawvideo -",
                                 &reference),
                      0);
            ASSERT_EQ(reference.size(), std::size_t(640 * 480 * 4));
            // MPEG-2 matches byte for byte; the WMV2 picture differs by a few
            // levels here and there, so the check allows small differences.
            std::int64_t total = 0;
            int largest = 0;
            for (int y = 0; y < 480; ++y) {
                for (int x = 0; x < 640 * 4; ++x) {
                    // The reference rows are exactly 640*4 bytes apart, while CVideo's rows are
                    // pitch bytes apart.
                    const int d = std::abs(int(pixels[y * pitch + x]) - int(std::uint8_t(reference[y * 640 * 4 + x])));
                    total += d;
                    largest = std::max(largest, d);
                }
            }
            // The mean difference must stay below one level per byte, and no single byte may be
            // off by more than 40.
            EXPECT_LT(double(total) / (640 * 480 * 4), 1.0);
            EXPECT_LE(largest, 40);
            // A one-second clip must end between 0.9 and 1.3 seconds of engine time.
            const int took = PlayToEnd();
            EXPECT_GE(took, 900);
            EXPECT_LE(took, 1300);
            // The streamed message is evaluated only when the check fails, so front() is read only
            // from a non-empty list.
            EXPECT_TRUE(log.lines.empty()) << log.lines.front();
            EXPECT_GT(Rms(), 0.03);
            video_.reset();
            // Cleared again so the next case finds none of this pack's cached entries.
            if (packed) ClearPackLookupCaches();
        }
    }
}

TEST_F(FfmpegVideoTest, PictureFollowsTheSoundPosition) {
    const std::string path = Make("movie.mpg", "-c:v mpeg2video -c:a mp2", 2.0);
    // Copies the whole frame, pitch times height bytes, so that it can be compared after later
    // updates. An empty string means no frame was available.
    auto picture = [&] {
        const std::uint8_t* pixels = nullptr;
        int pitch = 0, width = 0, height = 0;
        if (!video_->GetFrame(pixels, pitch, width, height)) return std::string();
        return std::string(reinterpret_cast<const char*>(pixels), std::size_t(pitch) * height);
    };
    video_ = std::make_unique<CVideo>(&window_);
    video_->Play(path, 1000);
    Frame();
    const std::string first = picture();
    ASSERT_FALSE(first.empty());
    // The device plays nothing: the sound's clock stands, and so does the picture.
    for (int k = 0; k < 30; ++k) {
        clock_.Advance(16);
        video_->Update();
    }
    EXPECT_EQ(picture(), first);
    Frame();  // the device catches up with the engine clock
    // One Frame renders the sound that was held back, so the picture moves on.
    EXPECT_NE(picture(), first);
    video_.reset();

    // Without a sound device the engine clock times the picture.
    audio_->Device().SetFailOpen(true);
    video_ = std::make_unique<CVideo>(&window_);
    video_->Play(path, 1000);
    video_->Update();
    const std::string start = picture();
    // At 25 frames per second each picture lasts 40 ms, so 200 ms of engine time is five pictures,
    // enough to change what is shown.
    clock_.Advance(200);
    video_->Update();
    EXPECT_NE(picture(), start);
    const int took = PlayToEnd();
    EXPECT_GE(took, 1700);
    EXPECT_LE(took, 1900);
}

TEST_F(FfmpegVideoTest, VolumeScalesTheSound) {
    const std::string path = Make("movie.mpg", "-c:v mpeg2video -c:a mp2 -b:a 192k", 2.0);
    double rms[2];
    for (int i = 0; i < 2; ++i) {
        video_ = std::make_unique<CVideo>(&window_);
        video_->Play(path, i == 0 ? 1000 : 500);
        // The first 40 frames (640 ms) let the sound get going; only the next 40 are measured.
        for (int k = 0; k < 40; ++k) Frame();
        audio_->Device().ClearRendered();
        for (int k = 0; k < 40; ++k) Frame();
        rms[i] = Rms();
        video_.reset();
    }
    // Volume 500 maps to -602, and 10^(-602/2000) = 0.5004, so the sound's RMS should roughly
    // halve.
    EXPECT_NEAR(rms[1] / rms[0], 0.5004, 0.01);
}

TEST_F(FfmpegVideoTest, DamagedOrRefusedMoviesEndAsCompleted) {
    const std::string movie = Make("movie.mpg", "-c:v mpeg2video -c:a mp2");
    ErrorLog log;
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Random bytes, an empty file, an HLS playlist and an ffconcat list. The last two name
    // movie.mpg, which exists beside them, yet each case must end within 200 ms and leave an error
    // line.
    const Case cases[] = {
        {"noise.mpg", std::string(20000, '\x33')},
        {"empty.wmv", ""},
        {"list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nmovie.mpg\n#EXT-X-ENDLIST\n"},
        {"list.ffconcat", "ffconcat version 1.0\nfile movie.mpg\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.lines.clear();
        WriteFile(dir_ / c.name, c.bytes);
        video_ = std::make_unique<CVideo>(&window_);
        video_->Play(dir_ / c.name, 1000);
        EXPECT_GE(PlayToEnd(200), 0);
        EXPECT_FALSE(log.lines.empty());
    }
}

TEST_F(FfmpegVideoTest, AMovieThatBreaksOffEndsAsCompleted) {
    // A file whose reads fail after its first part, as a damaged disc would.
    class BreakingFile : public CFile {
    public:
        // Every clone is a fresh BreakingFile, so each copy of the file breaks in the same way.
        std::unique_ptr<CFile> Clone(bool) const override { return std::make_unique<BreakingFile>(); }
        std::int32_t Read(void* buffer, std::uint32_t count) override {
            // Reads that start past byte 60000 fail. The two-second clip at 2 Mbit/s holds about
            // 500 KB, so the break comes early in the movie.
            if (Tell() > 60000) return -1;
            return CFile::Read(buffer, count);
        }
    };
    class BreakingFactory : public CFileFactory {
    public:
        std::shared_ptr<CFile> Create() override { return std::make_shared<BreakingFile>(); }
    };
    const std::string movie = Make("movie.mpg", "-c:v mpeg2video -b:v 2M -c:a mp2", 2.0);
    ErrorLog log;
    // The factory replaces how CVideo opens files, so every read of the movie goes through
    // BreakingFile.
    video_ = std::make_unique<CVideo>(&window_, std::make_shared<BreakingFactory>());
    video_->Play(movie, 1000);
    ASSERT_TRUE(video_->IsPlaying());
    const int took = PlayToEnd();
    EXPECT_GE(took, 0);
    // Play must end well before the clip's two seconds, and the broken read must be logged once.
    EXPECT_LT(took, 1500);
    EXPECT_EQ(log.lines.size(), 1u);
}
