// FFmpeg's libraries (well over a hundred shared objects with their
// dependencies) are loaded only when a game plays its first movie: the
// program links none of them, and the movie module beside it does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/test_util.h"

using namespace quenlow::test;

namespace {

std::string Binary(const std::string& name) { return std::string(QUENLOW_BINARY_DIR) + "/" + name; }

std::string Ldd(const std::string& path) {
    std::string output;
    RunCommand("ldd " + ShellQuote(path) + " 2>&1", &output);
    return output;
}

}  // namespace

TEST(MovieModule, TheProgramLinksNoFfmpegAndTheModuleDoes) {
    if (::access(Binary("quenlow").c_str(), X_OK) != 0) GTEST_SKIP() << "quenlow is not built";
    if (!HaveProgram("ldd")) GTEST_SKIP() << "ldd is missing";
    const std::string program = Ldd(Binary("quenlow"));
    for (const char* library : {"libavformat", "libavcodec", "libswscale"})
        EXPECT_EQ(program.find(library), std::string::npos) << library << "\n" << program;
    const std::string module = Ldd(Binary("quenlow_movie.so"));
    EXPECT_NE(module.find("libavformat"), std::string::npos) << module;
    EXPECT_EQ(module.find("not found"), std::string::npos) << module;
}

TEST(MovieModule, WithoutTheModuleAGameRunsAndItsMovieEndsWithALoggedError) {
    const std::string harness = Binary("quenlow_headless");
    if (::access(harness.c_str(), X_OK) != 0) GTEST_SKIP() << "quenlow_headless is not built";
    TempDir root;
    // The harness alone in a folder: no module beside it.
    ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(root / "bin") + " && cp " + ShellQuote(harness) + " " +
                         ShellQuote(root / "bin/quenlow_headless")),
              0);
    const std::string game = root / "game";
    ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(game)), 0);
    WriteFile(game + "/system.ini", "[WINDOWS]\nCHARSET=UTF-8\nWIDTH=320\nHEIGHT=240\n");
    WriteFile(game + "/op.mpg", std::string(4096, '\x47'));
    WriteFile(game + "/main.iet", "[video file=op.mpg]\n[var name=t.after data=1]\n[exit]\n");
    std::string output;
    const int code = RunCommand("timeout 120 " + ShellQuote(root / "bin/quenlow_headless") +
                                    " --software --keep-going --max-frames 600 --out " + ShellQuote(root / "out") +
                                    " " + ShellQuote(game) + " 2>&1",
                                &output);
    // Exit 2: the run reached its end, with a level-1 line logged on the way.
    EXPECT_EQ(code, 2) << output;
    EXPECT_NE(output.find("movies cannot be played"), std::string::npos) << output;
    EXPECT_NE(output.find("quenlow_movie.so"), std::string::npos) << output;
    // The script went on past the movie to its exit, well before the frame limit.
    const std::size_t frames = output.find("frames: ");
    ASSERT_NE(frames, std::string::npos) << output;
    EXPECT_LT(std::stol(output.substr(frames + 8)), 600) << output;
}
