// The first game that the README walks through (games/first): it plays
// headless to each of its two endings without an error line, and the README
// shows its files exactly as they are.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "support/test_util.h"

using namespace quenlow::test;

namespace {

const std::string kFirstGameSource = QUENLOW_SOURCE_DIR;

// The README's code blocks that show a file of the game: a fence whose info
// string names the file after the language ("```ini system.ini"). The blocks
// of one file, in their order, make the whole file.
std::map<std::string, std::string> ShownGameFiles(const std::string& markdown) {
    std::map<std::string, std::string> files;
    std::istringstream lines(markdown);
    std::string line;
    std::string* open = nullptr;
    bool inBlock = false;
    while (std::getline(lines, line)) {
        if (line.compare(0, 3, "```") == 0) {
            if (inBlock) {
                inBlock = false;
                open = nullptr;
                continue;
            }
            inBlock = true;
            std::istringstream info(line.substr(3));
            std::string language, file;
            if (info >> language >> file) open = &files[file];
            continue;
        }
        if (open != nullptr) *open += line + "\n";
    }
    return files;
}

}  // namespace

TEST(FirstGame, TheReadmeShowsEachOfItsTextFilesWhole) {
    const std::string game = kFirstGameSource + "/games/first";
    const std::map<std::string, std::string> shown = ShownGameFiles(ReadFile(kFirstGameSource + "/README.md"));
    // Every script and setting of the game is shown, and nothing else.
    int texts = 0;
    for (const auto& entry : std::filesystem::directory_iterator(game)) {
        const std::string extension = entry.path().extension().string();
        if (extension != ".iet" && extension != ".ini") continue;
        ++texts;
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(shown.count(name)) << name << " is not in the README";
    }
    EXPECT_GE(texts, 2);
    for (const auto& [name, text] : shown) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(PathExists(game + "/" + name)) << "the README shows a file that games/first lacks";
        EXPECT_EQ(text, ReadFile(game + "/" + name));
    }
}

TEST(FirstGame, PlaysToEachEndingWithoutAnErrorLine) {
    const std::string harness = std::string(QUENLOW_BINARY_DIR) + "/quenlow_headless";
    if (::access(harness.c_str(), X_OK) != 0) GTEST_SKIP() << "quenlow_headless is not built";
    // Each input clicks through the pages, takes one answer and ends the
    // game; the hills' first misses the bars. Its captures match the
    // expected ones (software renderer).
    const struct {
        const char* input;
        int captures;
    } paths[] = {{"sea", 4}, {"hills", 2}};
    for (const auto& path : paths) {
        SCOPED_TRACE(path.input);
        TempDir root;
        // A copy: the game's end writes its save files into its folder.
        const std::string copy = root / "game";
        ASSERT_EQ(RunCommand("cp -r " + ShellQuote(kFirstGameSource + "/games/first") + " " + ShellQuote(copy)), 0);
        std::string output;
        const int code = RunCommand(
            "timeout 120 " + ShellQuote(harness) + " --software --input " +
                ShellQuote(kFirstGameSource + "/tests/first/" + path.input + ".input") + " --expect " +
                ShellQuote(kFirstGameSource + "/tests/first/expected") + " --out " + ShellQuote(root / "out") + " " +
                ShellQuote(copy) + " 2>&1",
            &output);
        EXPECT_EQ(code, 0) << output;
        EXPECT_NE(output.find("played to its end in 230 frames; " + std::to_string(path.captures) + " captures"),
                  std::string::npos)
            << output;
        EXPECT_TRUE(PathExists(copy + "/saveg.dat")) << output;
    }
}
