// The demo game on both renderers: the headless harness plays it once on
// OpenGL (forced: Mesa's llvmpipe is a software rasteriser) and once on the software renderer with the same
// input, and ImageMagick compares each pair of captures. The two renderers
// may differ only where they are known to: glyphs placed at sub-pixel
// positions (ruby) are sampled bilinearly by the GPU, and colour arithmetic
// rounds one step apart. Anything larger is a bug in one of them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "net/net_test_support.h"
#include "support/test_util.h"

using namespace quenlow::test;

namespace {

struct CaptureTolerance {
    const char* name;
    long overOnePercent;  // pixels whose colours differ by more than 1 %
    long overTenPercent;  // pixels whose colours differ by more than 10 %
};

// Per capture: what differs and why.
const CaptureTolerance kCaptures[] = {
    {"title", 4500, 2200},   // the name and the buttons' words centred at half-pixel positions
    {"start", 0, 0},         // plain text at whole pixels, over the scene's picture and window
    {"greeting", 0, 0},      // a styled word
    {"dice", 0, 0},          // numbers from the script
    {"fortune", 0, 0},
    {"menusaved", 600, 0},   // the menu: a lit button's additive copy, rounded apart
    {"menubacklog", 0, 0},   // the backlog's page view with its label
    {"menuload", 0, 0},      // the page the load went back to
    {"page", 400, 150},      // ruby glyphs at half-pixel positions
    {"hover", 4500, 0},      // the lit bar's additive copy, rounded apart
    {"chosen", 0, 0},
    {"retry", 0, 0},         // the empty name asked for again, the default in its field
    {"entry", 0, 0},         // typed text and its caret
    {"thanks", 0, 0},        // typed text
    {"lua", 0, 0},           // text from Lua
    {"luaend", 0, 0},
    {"wipe", 400, 50},       // the rule wipe's levels: fixed point against the shader's saturate
    {"scene", 4500, 1300},   // the turned box's edges and the walker at sub-pixel places, resampled
    {"pressed", 4500, 1300}, // the same scene a moment later
    {"fonts", 0, 0},         // the font scene
    {"announce", 0, 0},      // the backlog scene: the page view's announcement
    {"newest", 0, 0},        // the page view with its label and the line that says how to use it
    {"oldest", 400, 150},    // a page view with ruby at half-pixel positions
    {"logclosed", 0, 0},     // the announcement again with its mark
    {"bottom", 0, 0},        // the scrolling backlog with its note
    {"scrolled", 0, 0},
    {"top", 400, 150},       // the scrolling backlog at its top: the ruby page
    {"middle", 0, 0},
    {"auto", 20, 0},
    {"end", 0, 0},
    {"system", 50, 0},       // the system scene: text fading in, rounded apart
    {"menu", 1000, 20},      // the menu's translucent veil and a lit button
    {"closed", 0, 0},
    {"network", 0, 0},
    {"sound", 0, 0},         // the sound scene's text
    {"layers", 60000, 6000}, // movies in layers shown twice their size: resampled
    {"movie", 0, 0},         // the movie over the whole window
    {"skipped", 0, 0},
    {"saved", 0, 0},
    {"goodbye", 0, 0},
};

long DifferingPixels(const std::string& a, const std::string& b, const char* fuzz) {
    std::string output;
    // compare exits 1 when the pictures differ: the count is what matters.
    RunCommand("compare -metric AE -fuzz " + std::string(fuzz) + " " + ShellQuote(a) + " " + ShellQuote(b) +
                   " null: 2>&1",
               &output);
    char* end = nullptr;
    const double count = std::strtod(output.c_str(), &end);
    if (end == output.c_str()) return -1;
    return static_cast<long>(count);
}

}  // namespace

TEST(DemoOnBothRenderers, CapturesAgreeWithinTheKnownDivergences) {
    const std::string harness = std::string(QUENLOW_BINARY_DIR) + "/quenlow_headless";
    if (::access(harness.c_str(), X_OK) != 0) GTEST_SKIP() << "quenlow_headless is not built";
    if (!HaveProgram("compare")) GTEST_SKIP() << "ImageMagick is not installed";
    TempDir root;
    const std::string source = std::string(QUENLOW_SOURCE_DIR);
    const std::string input = source + "/tests/demo/demo.input";
    // The demo writes into its folder (its network scene): each run plays its own copy.
    const std::string game = source + "/games/demo";

    // A port of its own: other runs of the demo (other build folders' tests)
    // may hold the demo's usual ones.
    const std::string port = " --var demo.port=" + std::to_string(FreeServerPort());
    std::string gpuOutput;
    const int gpuCode = RunCommand("timeout 300 " + ShellQuote(harness) + " --gpu --copy-game --max-seconds 0 --max-frames 20000" + port + " --input " + ShellQuote(input) +
                                       " --out " + ShellQuote(root / "gpu") + " " + ShellQuote(game) + " 2>&1",
                                   &gpuOutput);
    if (gpuOutput.find("renderer: gpu") == std::string::npos)
        GTEST_SKIP() << "no OpenGL context here: the run fell back to software\n" << gpuOutput;
    ASSERT_EQ(gpuCode, 0) << gpuOutput;
    // Glyph atlases are released while the context still exists.
    EXPECT_EQ(gpuOutput.find("cannot make the drawing context current"), std::string::npos) << gpuOutput;

    std::string softwareOutput;
    ASSERT_EQ(RunCommand("timeout 300 " + ShellQuote(harness) + " --software --copy-game --max-frames 2000000" + port + " --input " + ShellQuote(input) +
                             " --out " + ShellQuote(root / "software") + " " + ShellQuote(game) + " 2>&1",
                         &softwareOutput),
              0)
        << softwareOutput;
    ASSERT_NE(softwareOutput.find("renderer: software"), std::string::npos) << softwareOutput;

    for (const CaptureTolerance& capture : kCaptures) {
        SCOPED_TRACE(capture.name);
        const std::string gpu = root / ("gpu/" + std::string(capture.name) + ".png");
        const std::string software = root / ("software/" + std::string(capture.name) + ".png");
        ASSERT_TRUE(PathExists(gpu));
        ASSERT_TRUE(PathExists(software));
        const long small = DifferingPixels(gpu, software, "1%");
        const long large = DifferingPixels(gpu, software, "10%");
        ASSERT_GE(small, 0);
        ASSERT_GE(large, 0);
        EXPECT_LE(small, capture.overOnePercent);
        EXPECT_LE(large, capture.overTenPercent);
        if (small > capture.overOnePercent || large > capture.overTenPercent)
            RunCommand("compare " + ShellQuote(gpu) + " " + ShellQuote(software) + " " +
                       ShellQuote(std::string(QUENLOW_BINARY_DIR) + "/demo-gpu-diff-" + capture.name + ".png") +
                       " 2>/dev/null");
    }
}
