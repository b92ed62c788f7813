// The first game that the README walks through (games/first): it plays
// headless to each of its two endings without an error line, saves and loads
// through its menu, and the README shows its files exactly as they are; the
// conditions that the README's table gives hold in the engine as it says.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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

std::string FirstGameHarness() { return std::string(QUENLOW_BINARY_DIR) + "/quenlow_headless"; }

// The game's save folder in a run of the harness, which gives the game the
// user folders below its output folder: system.ini puts the saves into
// quenlow-first of the application-data folder ($XDG_DATA_HOME).
std::string FirstGameSaves(const TempDir& root) { return root / "out/xdg/data/quenlow-first"; }

// Plays a copy of the first game (root/game) with one of tests/first's
// inputs, its captures held to tests/first/expected and the text of each
// click wait written to root/texts.txt. The harness's exit code.
int PlayFirstGameCopy(const TempDir& root, const std::string& input, std::string* output) {
    const std::string copy = root / "game";
    if (RunCommand("cp -r " + ShellQuote(kFirstGameSource + "/games/first") + " " + ShellQuote(copy)) != 0) return -1;
    return RunCommand("timeout 120 " + ShellQuote(FirstGameHarness()) + " --software --input " +
                          ShellQuote(kFirstGameSource + "/tests/first/" + input + ".input") + " --expect " +
                          ShellQuote(kFirstGameSource + "/tests/first/expected") + " --texts " +
                          ShellQuote(root / "texts.txt") + " --out " + ShellQuote(root / "out") + " " +
                          ShellQuote(copy) + " 2>&1",
                      output);
}

std::vector<std::string> FirstGameLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// The cells of a Markdown table row ("| a | b |"), trimmed, with "\|" read
// as '|'; empty when the line is no row.
std::vector<std::string> ReadmeTableCells(const std::string& line) {
    std::vector<std::string> cells;
    if (line.empty() || line[0] != '|') return cells;
    std::string cell;
    for (std::size_t i = 1; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
            cell += '|';
            ++i;
        } else if (line[i] == '|') {
            const std::size_t first = cell.find_first_not_of(' ');
            const std::size_t last = cell.find_last_not_of(' ');
            cells.push_back(first == std::string::npos ? std::string() : cell.substr(first, last - first + 1));
            cell.clear();
        } else {
            cell += line[i];
        }
    }
    return cells;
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
    if (::access(FirstGameHarness().c_str(), X_OK) != 0) GTEST_SKIP() << "quenlow_headless is not built";
    // Each input clicks through the pages, takes one answer and ends the
    // game; the hills' first misses the bars. Its captures match the
    // expected ones (software renderer): each click wait shows the click
    // mark after its text.
    const struct {
        const char* input;
        int captures;
        const char* ending;
    } paths[] = {{"sea", 4, "You walk all night and hear the waves at dawn."},
                 {"hills", 2, "You climb until the stars come out, and sleep under them."}};
    for (const auto& path : paths) {
        SCOPED_TRACE(path.input);
        TempDir root;
        std::string output;
        EXPECT_EQ(PlayFirstGameCopy(root, path.input, &output), 0) << output;
        EXPECT_NE(output.find("played to its end in 230 frames; " + std::to_string(path.captures) + " captures"),
                  std::string::npos)
            << output;
        // The road taken picks the ending's words.
        const std::vector<std::string> texts = FirstGameLines(ReadFile(root / "texts.txt"));
        ASSERT_EQ(texts.size(), 5u) << output;
        EXPECT_EQ(texts[3], std::string("[] ") + path.ending);
        EXPECT_EQ(texts[4], std::string("[] ") + path.ending + "\\nTHE END");
        // The end writes the global save files into the save folder that
        // system.ini names, not into the game folder.
        EXPECT_TRUE(PathExists(FirstGameSaves(root) + "/saveg.dat")) << output;
        EXPECT_FALSE(PathExists(root / "game/saveg.dat"));
    }
}

TEST(FirstGame, SavesAndLoadsThroughItsMenu) {
    if (::access(FirstGameHarness().c_str(), X_OK) != 0) GTEST_SKIP() << "quenlow_headless is not built";
    // A right click at the first click wait opens the menu (its capture),
    // Save writes the slot; two clicks on, at the sign's page, a right click
    // and Load bring back the first page as it stood when it was saved (the
    // capture of the game's start), and the game goes on from there to the
    // sea's ending.
    TempDir root;
    std::string output;
    EXPECT_EQ(PlayFirstGameCopy(root, "menu", &output), 0) << output;
    EXPECT_NE(output.find("played to its end in 210 frames; 4 captures"), std::string::npos) << output;
    // The click wait that the menu's load comes back to is the one it was
    // saved at, so the next click shows the first page's second line again.
    const std::vector<std::string> expected = {
        "[] You wake up where two roads meet.",
        "[] You wake up where two roads meet.\\nThe sun is going down.",
        "[] A sign reads: LEFT TO THE SEA, RIGHT TO THE HILLS.",
        "[] You wake up where two roads meet.\\nThe sun is going down.",
        "[] A sign reads: LEFT TO THE SEA, RIGHT TO THE HILLS.",
        "[] You walk all night and hear the waves at dawn.",
        "[] You walk all night and hear the waves at dawn.\\nTHE END",
    };
    EXPECT_EQ(FirstGameLines(ReadFile(root / "texts.txt")), expected) << output;
    // The slot lies in the save folder, none in the game folder.
    EXPECT_TRUE(PathExists(FirstGameSaves(root) + "/slot.dat")) << output;
    EXPECT_FALSE(PathExists(root / "game/slot.dat"));
}

TEST(FirstGame, TheReadmesConditionsHoldAsItSays) {
    if (::access(FirstGameHarness().c_str(), X_OK) != 0) GTEST_SKIP() << "quenlow_headless is not built";
    // The README's table of conditions: rows whose first cell is an
    // `estimate="..."` and whose last says true or false, with road holding
    // sea and coins 3 as its text says. Each goes into an [if] of a game
    // that writes true or false for it on one page.
    struct Row {
        std::string estimate;
        std::string holds;
    };
    std::vector<Row> rows;
    std::istringstream readme(ReadFile(kFirstGameSource + "/README.md"));
    std::string line;
    while (std::getline(readme, line)) {
        const std::vector<std::string> cells = ReadmeTableCells(line);
        if (cells.size() < 2) continue;
        const std::string& first = cells.front();
        if (first.compare(0, 10, "`estimate=") != 0 || first.back() != '`') continue;
        if (cells.back() != "true" && cells.back() != "false") continue;
        rows.push_back({first.substr(1, first.size() - 2), cells.back()});
    }
    ASSERT_GE(rows.size(), 6u) << "the README's table of conditions is missing";
    TempDir root;
    const std::string game = root / "game";
    std::filesystem::create_directory(game);
    WriteFile(game + "/system.ini", "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=1\n");
    std::string script = "[&linetag]\n[var name=road data=sea]\n[var name=coins data=3]\n";
    std::string expected = "[] ";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        script += "[if " + rows[i].estimate + "]\ntrue\n[else]\nfalse\n[/if]\n[rt]\n";
        expected += (i == 0 ? "" : "\\n") + rows[i].holds;
    }
    WriteFile(game + "/main.iet", script + "@\n[exit]\n");
    WriteFile(root / "click.input", "10 button 1 100 100\n");
    std::string output;
    EXPECT_EQ(RunCommand("timeout 120 " + ShellQuote(FirstGameHarness()) + " --software --input " +
                             ShellQuote(root / "click.input") + " --texts " + ShellQuote(root / "texts.txt") +
                             " --out " + ShellQuote(root / "out") + " " + ShellQuote(game) + " 2>&1",
                         &output),
              0)
        << output;
    // The box shows an empty last line after the last [rt].
    EXPECT_EQ(ReadFile(root / "texts.txt"), expected + "\\n\n") << script;
}

// The README's command that copies and starts the first game writes only
// into the player's own home (never into a shared folder such as /tmp, where
// another user could have put a link in its way), and can be run again: run
// twice (without the start, with HOME a folder of the test's own), it copies
// the game's files over the copy's each time and links the engine into the
// copy.
TEST(FirstGame, TheReadmesCopyCommandCanBeRunAgain) {
    std::istringstream readme(ReadFile(kFirstGameSource + "/README.md"));
    std::string line, command;
    while (std::getline(readme, line))
        if (line.find("cp -r games/first/.") != std::string::npos) command = line;
    const std::string start = " && \"$HOME/Games/first/first\"";
    ASSERT_TRUE(command.size() > start.size() &&
                command.compare(command.size() - start.size(), start.size(), start) == 0)
        << "the README's command that copies and starts the first game: " << command;
    command.resize(command.size() - start.size());
    TempDir home;
    const std::string copy = home / "Games/first";
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        std::string output;
        ASSERT_EQ(RunCommand("cd " + ShellQuote(kFirstGameSource) + " && export HOME=" + ShellQuote(home.Path()) +
                                 " && " + command + " 2>&1",
                             &output),
                  0)
            << command << "\n" << output;
        EXPECT_EQ(ReadFile(copy + "/main.iet"), ReadFile(kFirstGameSource + "/games/first/main.iet"));
        EXPECT_EQ(std::filesystem::read_symlink(copy + "/first").string(), kFirstGameSource + "/build/quenlow");
        EXPECT_FALSE(PathExists(copy + "/first/first"));
        // An edit of the copy is gone at the next run.
        WriteFile(copy + "/main.iet", "edited");
    }
}

// The README's table of log lines names mistakes that log nothing: each such
// row's tag runs in a game without a level-1 line.
TEST(FirstGame, TheReadmesSilentMistakesLogNothing) {
    if (::access(FirstGameHarness().c_str(), X_OK) != 0) GTEST_SKIP() << "quenlow_headless is not built";
    std::vector<std::string> tags;
    std::istringstream readme(ReadFile(kFirstGameSource + "/README.md"));
    std::string line;
    while (std::getline(readme, line)) {
        const std::vector<std::string> cells = ReadmeTableCells(line);
        if (cells.size() < 2 || cells.front() != "(nothing)") continue;
        const std::size_t open = cells[1].find("`[");
        const std::size_t close = open == std::string::npos ? open : cells[1].find("]`", open);
        ASSERT_NE(close, std::string::npos) << line;
        tags.push_back(cells[1].substr(open + 1, close - open));
    }
    ASSERT_EQ(tags.size(), 2u) << "the README's mistakes that log nothing";
    for (const std::string& tag : tags) {
        SCOPED_TRACE(tag);
        TempDir root;
        const std::string game = root / "game";
        std::filesystem::create_directory(game);
        WriteFile(game + "/system.ini", "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=1\n");
        const std::string close = tag.compare(0, 4, "[if ") == 0 ? "\n[/if]" : "";
        WriteFile(game + "/main.iet",
                  "[&linetag]\n[var name=road data=sea]\n[lyc id=0 width=10 height=10 color=ffff0000]\n" + tag + close +
                      "\n[flip]\nok@\n[exit]\n");
        WriteFile(root / "click.input", "10 button 1 100 100\n");
        std::string output;
        EXPECT_EQ(RunCommand("timeout 120 " + ShellQuote(FirstGameHarness()) + " --software --input " +
                                 ShellQuote(root / "click.input") + " --out " + ShellQuote(root / "out") + " " +
                                 ShellQuote(game) + " 2>&1",
                             &output),
                  0)
            << output;
        EXPECT_EQ(output.find("error line"), std::string::npos) << output;
        EXPECT_NE(output.find("played to its end"), std::string::npos) << output;
    }
}
