/*
 * Checks CMja playback of movies built by MakeMja: each frame's pixels are compared on a shared
 * surface, a fake clock decides which frame is due, and damaged byte streams must either fail Open
 * or keep only the frames read before the damage. Each test is skipped when ffmpeg, cjpeg or djpeg
 * is not found. Start must follow Open, since At counts from the clock reading taken after the
 * first Update.
 */
#include "media/mja.h"

#include <gtest/gtest.h>

#include "foundation/pack_file.h"
#include "graphics/surface.h"
#include "platform/fake/fake_clock.h"
#include "support/pack_writer.h"
#include "support/test_util.h"
#include "support/video_fixtures.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

class MjaTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"ffmpeg", "cjpeg", "djpeg"})
            if (!HaveProgram(tool)) GTEST_SKIP() << tool << " is missing";
    }

    std::shared_ptr<CFile> File(const std::string& path) {
        auto file = std::make_shared<CFile>();
        // Open returns false on success; a failed open is reported, but the file is still
        // returned.
        EXPECT_FALSE(file->Open(path.c_str())) << path;
        return file;
    }

    ::testing::AssertionResult Shows(const std::vector<std::uint32_t>& pixels) {
        const int width = surface_->GetWidth();
        // A size mismatch, zero width included, fails at once; otherwise every wrong pixel is
        // counted rather than stopping at the first.
        if (width <= 0 || std::size_t(width) * surface_->GetHeight() != pixels.size())
            return ::testing::AssertionFailure() << "surface of " << width << "x" << surface_->GetHeight();
        int wrong = 0;
        for (int y = 0; y < surface_->GetHeight(); ++y)
            for (int x = 0; x < width; ++x)
                if (surface_->GetPixel({x, y}) != pixels[std::size_t(y) * width + x]) ++wrong;
        if (wrong) return ::testing::AssertionFailure() << wrong << " pixels differ";
        return ::testing::AssertionSuccess();
    }

    // The first update starts the clock of the movie.
    void Start(CMja& movie) {
        movie.Update();
        start_ = clock_.Now();
    }
    void At(std::uint32_t ms) { clock_.Set(start_ + ms); }

    TempDir dir_;
    platform::fake::FakeClock clock_{7000};
    std::uint32_t start_ = 7000;
    std::shared_ptr<CSurface> surface_ = std::make_shared<CSurface>();
};

}  // namespace

TEST_F(MjaTest, FrameKIsShownFromKTimesItsDuration) {
    for (bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "with alpha" : "colour only");
        MjaMovie m;
        m.alpha = alpha;
        std::vector<std::vector<std::uint32_t>> frames;
        const std::string path = dir_ / "movie.mja";
        ASSERT_TRUE(MakeMja(path, m, &frames));
        CMja movie;
        ASSERT_FALSE(movie.Open(surface_, File(path), false));
        EXPECT_EQ(movie.GetFrameCount(), 10u);
        EXPECT_TRUE(Shows(frames[0]));
        EXPECT_EQ(surface_->GetPixelBits(), alpha ? ISurface::PIXEL_BITS_ARGB : ISurface::PIXEL_BITS_RGB);
        Start(movie);
        EXPECT_TRUE(Shows(frames[0]));
        // 1000 / 30 ms a frame: frame k from k x 33.33 ms on.
        struct Step {
            std::uint32_t ms;
            int frame;
        };
        // Frame = floor(ms x 30 / 1000): 33 ms gives 0.99, still frame 0, and 267 ms gives 8.01,
        // frame 8; the last step goes back to 150 ms and frame 4, so the frame follows the clock,
        // not a counter.
        for (Step s : {Step{0, 0}, Step{33, 0}, Step{34, 1}, Step{66, 1}, Step{67, 2}, Step{99, 2}, Step{100, 3},
                       Step{133, 3}, Step{134, 4}, Step{266, 7}, Step{267, 8}, Step{150, 4}}) {
            At(s.ms);
            movie.Update();
            ASSERT_TRUE(Shows(frames[s.frame])) << s.ms << " ms";
            ASSERT_TRUE(movie.IsPlaying());
        }
        // The last frame ends the movie and stays.
        At(300);
        // 300 ms is exactly 9 x 1000 / 30, so the update that reaches frame 9 also stops the
        // movie, and going back to 40 ms afterwards changes nothing.
        movie.Update();
        EXPECT_TRUE(Shows(frames[9]));
        EXPECT_FALSE(movie.IsPlaying());
        At(40);
        movie.Update();
        EXPECT_TRUE(Shows(frames[9]));
    }
}

TEST_F(MjaTest, LoopingMovieStartsAgainAfterShowingItsLastFrame) {
    std::vector<std::vector<std::uint32_t>> frames;
    const std::string path = dir_ / "movie.mja";
    ASSERT_TRUE(MakeMja(path, MjaMovie{}, &frames));
    CMja movie;
    ASSERT_FALSE(movie.Open(surface_, File(path), true));
    Start(movie);
    At(500);
    movie.Update();
    EXPECT_TRUE(Shows(frames[9]));
    EXPECT_TRUE(movie.IsPlaying());
    // The loop restarts from the update that found the end at 500 ms, not from 300 ms: 34 ms later
    // is frame 1 and 100 ms later frame 3.
    At(500 + 34);
    movie.Update();
    EXPECT_TRUE(Shows(frames[1]));
    At(500 + 100);
    movie.Update();
    EXPECT_TRUE(Shows(frames[3]));
}

TEST_F(MjaTest, OneFrameMovie) {
    MjaMovie m;
    m.frames = 1;
    std::vector<std::vector<std::uint32_t>> frames;
    const std::string path = dir_ / "still.mja";
    ASSERT_TRUE(MakeMja(path, m, &frames));
    {
        CMja movie;
        ASSERT_FALSE(movie.Open(surface_, File(path), false));
        Start(movie);
        EXPECT_TRUE(movie.IsPlaying());
        movie.Update();  // frame 0 is already the last
        EXPECT_FALSE(movie.IsPlaying());
        EXPECT_TRUE(Shows(frames[0]));
    }
    {
        CMja movie;
        ASSERT_FALSE(movie.Open(surface_, File(path), true));
        Start(movie);
        for (int i = 0; i < 3; ++i) {
            // Looping a single frame keeps the movie playing and showing frame 0 on each update.
            clock_.Advance(50);
            movie.Update();
            EXPECT_TRUE(movie.IsPlaying());
            EXPECT_TRUE(Shows(frames[0]));
        }
    }
}

TEST_F(MjaTest, BrokenFilesFailOpenOrEndTheTable) {
    const std::string path = dir_ / "movie.mja";
    ASSERT_TRUE(MakeMja(path, MjaMovie{3, 2, 3, 30, true}, nullptr));
    const std::string good = ReadFile(path);
    auto u32 = [](std::uint32_t v) {
        return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
    };
    struct Case {
        const char* name;
        std::string bytes;
        int frames;  // -1: Open fails
    };
    // The first 8 bytes are the 4-byte magic and the 32-bit frame rate; frames start at byte 8.
    const std::string header = good.substr(0, 8);
    // The colour size of the first frame comes from the low two bytes of its 4-byte field; the
    // frame taken is that field plus the colour data, so its alpha size is what the last case
    // leaves off.
    const std::uint32_t firstColour = std::uint8_t(good[8]) | (std::uint8_t(good[9]) << 8);
    const std::string firstColourFrame = good.substr(8, 4 + firstColour);
    // A size that would run past the end fails Open when no frame is complete yet, but after good
    // frames it only ends the table, keeping the 3 frames.
    const std::vector<Case> cases = {
        {"empty file", "", -1},
        {"no magic", "MJB\x01" + u32(30), -1},
        {"short frame rate", "MJA\x01\x1E\x00", -1},
        {"0 frames per second", "MJA\x01" + u32(0) + good.substr(8), -1},
        {"no frame", header, -1},
        {"a torn frame size", header + "\x10\x00", -1},
        {"colour size past the end", header + u32(1u << 30) + "xyz", -1},
        {"the whole file", good, 3},
        {"alpha size past the end after one frame", good + u32(10) + std::string(10, 'x') + u32(0xFFFFFFF0u), 3},
        {"colour size past the end after three frames", good + u32(0x7FFFFFFF), 3},
        {"an alpha size missing", header + firstColourFrame, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, c.bytes);
        CMja movie;
        const bool failed = movie.Open(surface_, File(path), false);
        EXPECT_EQ(failed, c.frames < 0);
        if (c.frames >= 0) {
            EXPECT_EQ(movie.GetFrameCount(), std::size_t(c.frames));
        }
        // A failed open leaves the movie not playing, and the two updates 1000 ms apart must be
        // taken by opened and failed movies alike.
        EXPECT_EQ(movie.IsPlaying(), !failed);
        movie.Update();
        clock_.Advance(1000);
        movie.Update();
    }
}

TEST_F(MjaTest, MovieInAPackPlays) {
    std::vector<std::vector<std::uint32_t>> frames;
    const std::string path = dir_ / "movie.mja";
    ASSERT_TRUE(MakeMja(path, MjaMovie{}, &frames));
    ScopedCurrentDir cwd(dir_.Path());
    // The pack lookup caches are cleared before and after, so no lookup from another test is
    // reused and none from this one outlives it.
    ClearPackLookupCaches();
    SetRootPackPath("root.pfs");
    WriteFile(dir_ / "root.pfs", BuildPack({{"op.mja", ReadFile(path)}}));
    auto file = std::make_shared<CQuenlowPackFile>();
    ASSERT_FALSE(file->Open("op.mja"));
    CMja movie;
    ASSERT_FALSE(movie.Open(surface_, file, false));
    Start(movie);
    // 134 ms is 4.02 frames at 30 a second, so frame 4.
    At(134);
    movie.Update();
    EXPECT_TRUE(Shows(frames[4]));
    ClearPackLookupCaches();
}
