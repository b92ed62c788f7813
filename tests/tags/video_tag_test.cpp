#include <gtest/gtest.h>

#include "support/engine_harness.h"

using namespace quenlow;
using namespace quenlow::test;

TEST(VideoTag, FullWindowFormHoldsTheScriptInTheMovieStateUntilTheMovieHasEnded) {
    EngineHarness h;
    h.WriteScript("main.iet", "[video file=op.mpg skip=2]\n[probe.record n=1]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_MOVIE);
    EXPECT_EQ(h.Engine().videoSkipMode, 2);
    EXPECT_TRUE(h.Records().empty());
    // The stage has no movie running: the next frame returns to the
    // previous state, and the script goes on from the frame after.
    h.Frame();
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_RUNNING);
    h.Frame();
    EXPECT_EQ(h.Records().size(), 1u);
}

TEST(VideoTag, SkipDefaultsToOne) {
    EngineHarness h;
    h.WriteScript("main.iet", "[video file=op.mpg]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();
    EXPECT_EQ(h.Engine().videoSkipMode, 1);
}
