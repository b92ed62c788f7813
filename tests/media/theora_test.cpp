/*
 * Plays generated Theora movies through CTheora on a shared surface, driving time with a fake
 * clock. Every shown picture is compared pixel by pixel with ffmpeg's decode of the same file.
 * Each test makes its movies in the fixture's temporary directory and moves the clock with AtFrame
 * before each Update. Shows then checks the surface against a reference frame, optionally cropped
 * and with alpha from a mask. The tests cover chroma layouts, picture offsets, lateness handling,
 * looping, masks, damaged headers, pack files and close and reopen.
 */
#include "media/theora.h"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/pack_file.h"
#include "graphics/surface.h"
#include "platform/fake/fake_clock.h"
#include "support/pack_writer.h"
#include "support/test_util.h"
#include "support/video_fixtures.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

class TheoraTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both the reference decode and the movie generation need ffmpeg, so the whole suite is
        // skipped without it.
        if (!HaveProgram("ffmpeg") || !HaveProgram("ffprobe")) GTEST_SKIP() << "ffmpeg is missing";
    }

    std::string Make(const std::string& name, const TheoraMovie& movie) {
        std::string path = dir_ / name;
        EXPECT_TRUE(MakeTheora(path, movie)) << name;
        return path;
    }
    static DecodedMovie Decode(const std::string& path, const std::string& format = "yuv420p") {
        DecodedMovie out;
        EXPECT_TRUE(DecodeWithFfmpeg(path, format, out)) << path;
        return out;
    }
    std::shared_ptr<CFile> File(const std::string& path) {
        auto file = std::make_shared<CFile>();
        EXPECT_FALSE(file->Open(path.c_str())) << path;
        return file;
    }
    // Opens the movie on the test's surface; true on success.
    bool Open(CTheora& movie, const std::string& path, bool loop = false) {
        // CTheora::Open returns true on failure; this inverts it so tests can write
        // ASSERT_TRUE(Open(...)).
        return !movie.Open(surface_, File(path), loop);
    }
    // Puts the clock at the start of frame k of a movie at the rate.
    void AtFrame(std::int64_t k, int rate = 30) {
        // Sets the clock 1 ms past the rounded-up start of frame k. At 30 fps, frame 1 is (1000 +
        // 29) / 30 = 34, plus 1, which is 35 ms after start_, and frame 30 is 1001 ms. Frame 0 is
        // start_ itself.
        clock_.Set(start_ + static_cast<std::uint32_t>(k == 0 ? 0 : (k * 1000 + rate - 1) / rate + 1));
    }

    // The surface against a reference picture cropped at (x0, y0), with the
    // alpha taken from a mask's luma when one is given.
    ::testing::AssertionResult Shows(const Planes& picture, int x0 = 0, int y0 = 0, const Planes* mask = nullptr) {
        // An unopened or failed movie leaves a zero-width surface, and the test counts that as a
        // failure rather than an empty match.
        if (surface_->GetWidth() <= 0) return ::testing::AssertionFailure() << "no surface";
        int wrong = 0;
        std::string first;
        for (int y = 0; y < surface_->GetHeight(); ++y) {
            for (int x = 0; x < surface_->GetWidth(); ++x) {
                // Without a mask every pixel is expected opaque.
                std::uint8_t alpha = mask ? mask->Y(x, y) : 255;
                std::uint32_t want = picture.Argb(x + x0, y + y0, alpha);
                std::uint32_t got = surface_->GetPixel({x, y});
                // All differing pixels are counted, but only the first is described, to keep the
                // failure message short.
                if (want != got && wrong++ == 0)
                    first = FormatPixel(x, y, got, want);
            }
        }
        if (wrong) return ::testing::AssertionFailure() << wrong << " pixels differ, first " << first;
        return ::testing::AssertionSuccess();
    }
    static std::string FormatPixel(int x, int y, std::uint32_t got, std::uint32_t want) {
        char text[96];
        std::snprintf(text, sizeof text, "(%d,%d) %08X instead of %08X", x, y, got, want);
        return text;
    }

    TempDir dir_;
    // The clock starts at 50000, and start_ matches it; tests reset start_ to Now() just before
    // playing, so AtFrame counts from the moment playback begins.
    platform::fake::FakeClock clock_{50000};
    std::uint32_t start_ = 50000;
    std::shared_ptr<CSurface> surface_ = std::make_shared<CSurface>();
};

// Plays a movie one update per frame and checks every frame against ffmpeg.
void PlayAndCompare(TheoraTest& test, CTheora& movie, const DecodedMovie& reference, std::int64_t frames,
                    const std::function<void(std::int64_t)>& at,
                    const std::function<::testing::AssertionResult(const Planes&)>& shows) {
    // Each step moves time first and then updates, so frame k must be on screen after the update
    // made at its start time.
    for (std::int64_t k = 0; k < frames; ++k) {
        at(k);
        movie.Update();
        ASSERT_TRUE(shows(reference.At(k))) << "frame " << k;
    }
}

}  // namespace

// Each case must play exactly 30 frames at 30 fps and match ffmpeg on every frame. The cases are
// the three chroma layouts, a 10 fps source repeated to 30 fps (empty packets), and a file with
// its Vorbis stream first.
TEST_F(TheoraTest, EveryFrameMatchesFfmpegInEveryChromaLayout) {
    struct Case {
        const char* name;
        TheoraMovie movie;
    };
    std::vector<Case> cases;
    for (const char* format : {"yuv420p", "yuv422p", "yuv444p"}) {
        TheoraMovie m;
        m.pixelFormat = format;
        cases.push_back({format, m});
    }
    TheoraMovie repeated;  // 10 frames a second made 30: the encoder writes empty packets
    repeated.sourceRate = 10;
    cases.push_back({"repeated frames", repeated});
    TheoraMovie withSound;
    withSound.soundFirst = true;
    cases.push_back({"Vorbis stream first", withSound});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = Make("movie.ogv", c.movie);
        DecodedMovie reference = Decode(path, c.movie.pixelFormat);
        ASSERT_FALSE(reference.frames.empty());
        // The length is the reference duration times the rate, rounded; it must be 30, which is
        // one second.
        const std::int64_t length = std::llround(reference.duration * c.movie.rate);
        ASSERT_EQ(length, 30);

        CTheora movie;
        ASSERT_TRUE(Open(movie, path));
        // The visible picture is 330 by 250, while the coded frame is rounded up to 336 by 256.
        EXPECT_EQ(surface_->GetWidth(), 330);
        EXPECT_EQ(surface_->GetHeight(), 250);
        EXPECT_EQ(movie.GetInfo().frameWidth, 336u);
        EXPECT_EQ(movie.GetInfo().frameHeight, 256u);
        start_ = clock_.Now();
        PlayAndCompare(*this, movie, reference, length, [&](std::int64_t k) { AtFrame(k); },
                       [&](const Planes& p) { return Shows(p); });
        // The frame after the last: the movie has ended and keeps its last picture.
        AtFrame(length);
        movie.Update();
        EXPECT_FALSE(movie.IsPlaying());
        EXPECT_TRUE(Shows(reference.At(length - 1)));
        // A second update after the end must leave the last picture in place too.
        movie.Update();
        EXPECT_TRUE(Shows(reference.At(length - 1)));
    }
}

// The picture is declared at several offsets within the 336 by 256 coded frame, and each result
// must match the whole-frame decode cropped at those offsets.
TEST_F(TheoraTest, PictureOffsetsAreApplied) {
    std::string path = Make("movie.ogv", TheoraMovie{});
    // The whole coded frame declared as the picture: ffmpeg's decode of it is
    // the reference, cropped at the offsets.
    std::string whole = dir_ / "whole.ogv";
    ASSERT_TRUE(EditTheora("picture " + path + " " + whole + " 336 256 0 0"));
    DecodedMovie reference = Decode(whole);
    ASSERT_EQ(reference.frames[0].width, 336);

    struct Case {
        int x, bottom;
    };
    for (Case c : {Case{3, 1}, Case{4, 2}, Case{6, 6}, Case{0, 0}}) {
        SCOPED_TRACE("x " + std::to_string(c.x) + " bottom " + std::to_string(c.bottom));
        std::string moved = dir_ / "moved.ogv";
        ASSERT_TRUE(EditTheora("picture " + path + " " + moved + " 330 250 " + std::to_string(c.x) + " " +
                               std::to_string(c.bottom)));
        // The edit takes the offset from the bottom, while pictureY counts from the top. For
        // example, bottom 1 gives 256 - 250 - 1 = 5, and bottom 6 gives 0.
        const int top = 256 - 250 - c.bottom;
        CTheora movie;
        ASSERT_TRUE(Open(movie, moved));
        EXPECT_EQ(movie.GetInfo().pictureX, unsigned(c.x));
        EXPECT_EQ(movie.GetInfo().pictureY, unsigned(top));
        start_ = clock_.Now();
        for (int k = 0; k < 4; ++k) {
            AtFrame(k);
            movie.Update();
            ASSERT_TRUE(Shows(reference.At(k), c.x, top)) << "frame " << k;
        }
    }
}

// With key frames every 12 frames in a 4-second movie and no delay margin, lateness makes the
// display skip ahead. The skip is limited to one second, and decoding resumes only at a key frame.
// The expectations below place key frames at 12, 24, 60 and 72.
TEST_F(TheoraTest, LateDisplayJumpsAtMostOneSecondAndDropsInterFramesUntilAKeyFrame) {
    TheoraMovie m;
    m.seconds = 4;
    m.keyInterval = 12;
    std::string path = Make("movie.ogv", m);
    DecodedMovie reference = Decode(path);

    {
        SCOPED_TRACE("a jump past the next key frame");
        CTheora movie;
        // A zero margin means any lateness at all triggers a skip.
        movie.SetDelayMargin(0);
        ASSERT_TRUE(Open(movie, path));
        start_ = clock_.Now();
        for (int k = 0; k < 3; ++k) {
            AtFrame(k);
            movie.Update();
        }
        // Two seconds late: the display asks for 1 + 30 more frames, not 60.
        // While the decoder is more than a frame behind it decodes key frames
        // only, so the last key frame before packet 34 is what it shows.
        AtFrame(62);
        movie.Update();
        EXPECT_TRUE(Shows(reference.At(3)));
        movie.Update();
        EXPECT_TRUE(Shows(reference.At(24)));
        // The next update asks for frame 63 at once; after that the decoder
        // drops inter frames up to the key frame at 72 and decodes every frame
        // from there on.
        for (int k = 63; k < 76; ++k) {
            AtFrame(k);
            movie.Update();
            EXPECT_TRUE(Shows(reference.At(k < 72 ? 60 : k))) << "frame " << k;
        }
    }
    {
        SCOPED_TRACE("a short jump before the next key frame");
        CTheora movie;
        movie.SetDelayMargin(0);
        ASSERT_TRUE(Open(movie, path));
        start_ = clock_.Now();
        for (int k = 0; k < 3; ++k) {
            AtFrame(k);
            movie.Update();
        }
        AtFrame(8);  // five frames late: the target moves from 3 to 9
        movie.Update();
        EXPECT_TRUE(Shows(reference.At(3)));
        // Packets 4 to 9 are inter frames and were dropped: the picture stays
        // until the key frame at 12 is reached.
        for (int k = 9; k < 12; ++k) {
            AtFrame(k);
            movie.Update();
            EXPECT_TRUE(Shows(reference.At(3))) << "packet " << k;
        }
        AtFrame(12);
        movie.Update();
        EXPECT_TRUE(Shows(reference.At(12)));
        AtFrame(13);
        movie.Update();
        EXPECT_TRUE(Shows(reference.At(13)));
    }
    {
        SCOPED_TRACE("within the margin no jump is made");
        CTheora movie;
        // A 1000 ms margin covers being 20 frames late, so each update still advances one frame,
        // showing frames 1 to 5.
        movie.SetDelayMargin(1000);
        ASSERT_TRUE(Open(movie, path));
        start_ = clock_.Now();
        movie.Update();
        AtFrame(20);
        for (int k = 1; k <= 5; ++k) {
            movie.Update();
            EXPECT_TRUE(Shows(reference.At(k))) << "packet " << k;
        }
    }
}

// Left at its default, the margin never allows a skip. Even with the clock at frame 40, each
// update shows the next frame, and the update after frame 29 ends the movie.
TEST_F(TheoraTest, WithoutAMarginEveryFrameIsShownLate) {
    std::string path = Make("movie.ogv", TheoraMovie{});
    DecodedMovie reference = Decode(path);
    CTheora movie;  // the margin stays -1
    ASSERT_TRUE(Open(movie, path));
    start_ = clock_.Now();
    movie.Update();
    AtFrame(40);
    for (int k = 1; k < 30; ++k) {
        movie.Update();
        ASSERT_TRUE(Shows(reference.At(k))) << "packet " << k;
    }
    movie.Update();
    EXPECT_FALSE(movie.IsPlaying());
}

// Seventy-five frames of a 30-frame looping movie must show frame k % 30 and stay playing across
// both wraps.
TEST_F(TheoraTest, LoopingMovieStartsAgainFromItsFirstPage) {
    std::string path = Make("movie.ogv", TheoraMovie{});
    DecodedMovie reference = Decode(path);
    CTheora movie;
    ASSERT_TRUE(Open(movie, path, true));
    start_ = clock_.Now();
    for (int k = 0; k < 75; ++k) {
        AtFrame(k);
        movie.Update();
        ASSERT_TRUE(Shows(reference.At(k % 30))) << "frame " << k;
        ASSERT_TRUE(movie.IsPlaying());
    }
}

// A movie whose pages all came in with the first read of its headers.
TEST_F(TheoraTest, AShortMovieReadWholeWithItsHeadersPlaysEveryFrame) {
    // At 32 by 32 for 0.2 s, the file stays under 4096 bytes and has 6 frames. Once the movie
    // stops, it shows frame 5; looped, 14 frames wrap twice.
    TheoraMovie small;
    small.width = 32;
    small.height = 32;
    small.seconds = 0.2;
    small.filter = "geq=lum='N*30+X':cb=128:cr=128";  // every frame differs
    std::string path = Make("short.ogv", small);
    ASSERT_LT(ReadFile(path).size(), 4096u);
    DecodedMovie reference = Decode(path);
    ASSERT_EQ(reference.frames.size(), 6u);
    for (bool loop : {false, true}) {
        SCOPED_TRACE(loop ? "looping" : "once");
        CTheora movie;
        ASSERT_TRUE(Open(movie, path, loop));
        start_ = clock_.Now();
        for (int k = 0; k < (loop ? 14 : 6); ++k) {
            AtFrame(k);
            movie.Update();
            ASSERT_TRUE(Shows(reference.At(k % 6))) << "frame " << k;
            // The update that shows the last frame finds the end, whatever
            // the decoder's timing.
            ASSERT_EQ(movie.IsPlaying(), loop || k < 5) << "frame " << k;
        }
    }
}

// A looping file that has headers but no frames must end instead of restarting forever.
TEST_F(TheoraTest, LoopingMovieWithoutFramesEnds) {
    std::string path = Make("movie.ogv", TheoraMovie{});
    std::string headers = dir_ / "headers.ogv";
    ASSERT_TRUE(EditTheora("headers " + path + " " + headers));
    CTheora movie;
    ASSERT_TRUE(Open(movie, headers, true));
    movie.Update();
    EXPECT_FALSE(movie.IsPlaying());
}

// movie_m.ogv beside movie.ogv becomes the mask, and its luma is the alpha. The mask has 15 frames
// (0.5 s), so from frame 14 on its last picture is used.
TEST_F(TheoraTest, MaskLumaBecomesAlpha) {
    std::string path = Make("movie.ogv", TheoraMovie{});
    TheoraMovie maskMovie;
    maskMovie.source = "testsrc2";
    maskMovie.seconds = 0.5;  // the mask ends first: its last picture stays
    std::string maskPath = Make("movie_m.ogv", maskMovie);
    DecodedMovie reference = Decode(path);
    DecodedMovie mask = Decode(maskPath);

    CTheora movie;
    ASSERT_TRUE(Open(movie, path));
    EXPECT_TRUE(movie.HasMask());
    start_ = clock_.Now();
    for (int k = 0; k < 30; ++k) {
        AtFrame(k);
        movie.Update();
        ASSERT_TRUE(Shows(reference.At(k), 0, 0, &mask.At(std::min(k, 14)))) << "frame " << k;
    }
}

// A mask whose width (320) differs from the movie's is dropped, and the movie plays opaque.
TEST_F(TheoraTest, MaskOfAnotherSizeIsRefused) {
    std::string path = Make("movie.ogv", TheoraMovie{});
    TheoraMovie maskMovie;
    maskMovie.width = 320;
    Make("movie_m.ogv", maskMovie);
    DecodedMovie reference = Decode(path);
    CTheora movie;
    ASSERT_TRUE(Open(movie, path));
    EXPECT_FALSE(movie.HasMask());
    start_ = clock_.Now();
    movie.Update();
    EXPECT_TRUE(Shows(reference.At(0)));
}

// Breaking the second or third header, or giving a zero frame-rate numerator or denominator, must
// make Open fail and leave the movie stopped. An Update afterwards must be harmless.
TEST_F(TheoraTest, DamagedOrRefusedHeadersFailOpen) {
    std::string path = Make("movie.ogv", TheoraMovie{});
    struct Case {
        const char* name;
        std::string edit;
    };
    for (const Case& c : {Case{"second header", "break"}, Case{"third header", "break"},
                          Case{"frame-rate numerator 0", "rate"}, Case{"frame-rate denominator 0", "rate"}}) {
        SCOPED_TRACE(c.name);
        std::string damaged = dir_ / "damaged.ogv";
        std::string arguments = c.edit + " " + path + " " + damaged;
        // The trailing arguments choose which header to break (1 or 2) or the numerator and
        // denominator to write.
        if (std::string(c.name) == "second header") arguments += " 1";
        if (std::string(c.name) == "third header") arguments += " 2";
        if (std::string(c.name) == "frame-rate numerator 0") arguments += " 0 1";
        if (std::string(c.name) == "frame-rate denominator 0") arguments += " 30 0";
        ASSERT_TRUE(EditTheora(arguments));
        CTheora movie;
        EXPECT_FALSE(Open(movie, damaged));
        EXPECT_FALSE(movie.IsPlaying());
        movie.Update();
    }
    for (const char* name : {"empty", "noise"}) {
        SCOPED_TRACE(name);
        // A file that is empty or holds 5000 bytes of noise must also fail to open.
        WriteFile(dir_ / "bad.ogv", std::string(name) == "empty" ? "" : std::string(5000, '\x5A'));
        CTheora movie;
        EXPECT_FALSE(Open(movie, dir_ / "bad.ogv"));
    }
}

// A frame rate of 4294967295 per second with a one-second step per update must still let the movie
// reach its end within 40 updates.
TEST_F(TheoraTest, HugeFrameRateKeepsTheSkipBounded) {
    std::string path = Make("movie.ogv", TheoraMovie{});
    std::string fast = dir_ / "fast.ogv";
    ASSERT_TRUE(EditTheora("rate " + path + " " + fast + " 4294967295 1"));
    CTheora movie;
    movie.SetDelayMargin(0);
    ASSERT_TRUE(Open(movie, fast));
    start_ = clock_.Now();
    for (int k = 0; k < 40 && movie.IsPlaying(); ++k) {
        clock_.Advance(1000);
        movie.Update();
    }
    movie.Update();
    EXPECT_FALSE(movie.IsPlaying());
}

TEST_F(TheoraTest, MovieInAPackPlays) {
    std::string path = Make("movie.ogv", TheoraMovie{});
    DecodedMovie reference = Decode(path);
    // This fixture does not change the current directory, so the test does it here for the pack
    // and root path lookups.
    ScopedCurrentDir cwd(dir_.Path());
    ClearPackLookupCaches();
    SetRootPackPath("root.pfs");
    WriteFile(dir_ / "root.pfs", BuildPack({{"movies\\intro.ogv", ReadFile(path)}}));
    auto file = std::make_shared<CQuenlowPackFile>();
    // The movie is opened through the pack's entry name, not a loose file, and must play all 30
    // frames just as the loose copy does.
    ASSERT_FALSE(file->Open("movies\\intro.ogv"));
    CTheora movie;
    ASSERT_FALSE(movie.Open(surface_, file, false));
    start_ = clock_.Now();
    for (int k = 0; k < 30; ++k) {
        AtFrame(k);
        movie.Update();
        ASSERT_TRUE(Shows(reference.At(k))) << "frame " << k;
    }
    ClearPackLookupCaches();
}

// Close after one update must stop the movie, and an Update on a closed movie must be harmless.
// The same object must then reopen and show frame 0.
TEST_F(TheoraTest, CloseWhileTheDecoderWaitsAndReopen) {
    std::string path = Make("movie.ogv", TheoraMovie{});
    DecodedMovie reference = Decode(path);
    CTheora movie;
    ASSERT_TRUE(Open(movie, path));
    movie.Update();
    movie.Close();
    EXPECT_FALSE(movie.IsPlaying());
    movie.Update();
    ASSERT_TRUE(Open(movie, path));
    EXPECT_TRUE(movie.IsPlaying());
    start_ = clock_.Now();
    movie.Update();
    EXPECT_TRUE(Shows(reference.At(0)));
}
