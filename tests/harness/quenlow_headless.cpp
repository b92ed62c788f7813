// quenlow_headless: runs a game through the program's own start-up without a
// display, on a virtual clock, driven by an input file, and writes captures
// of chosen frames. Test support (not a user feature).
//
//   quenlow_headless [options] GAME_DIR [-- GAME_ARGUMENTS...]
//
// --copy-game plays a fresh copy of GAME_DIR made in OUT/game (an old copy
// there is removed first; links in the game folder are left out): a game
// that writes into its own folder (downloads, file copies) then leaves
// GAME_DIR as it was, and runs of one game side by side do not meet.
//
// A click wait, for the two options below, is each time the script begins
// to wait for a click (the `@` of text, `wait input=1`) and a frame ends
// with it still waiting: once per wait, however many frames it lasts; a
// wait that a skip passes within its frame is none. A wait that the script
// comes back to after the right-click script is the same wait; one that it
// enters again (a loop back to the same `@`) is a new one.
//
// --reload-at-waits: at each click wait the run does what a player does who
// quits there and continues later. The engine saves the game to the slot
// quenlow_headless_reload.dat of its save folder, as the `save` tag does;
// the window closes and the program's start-up returns, the whole engine
// with it (its Lua state, its debug server, its sounds), and so does the
// process-wide state that a new process would not have (the program's
// ResetProcessWideState: setMagicPath aliases, caches, font state); the
// start-up runs again on the same game folder with the same user folders,
// and the new engine, booted, loads that slot before its first frame, as
// the `load` tag does, and shows it (a flip, as at the end of a load's
// transition: the new window shows nothing before). The loaded page shows
// with the game's effects for showing text, and a click meanwhile would
// only finish them: as a player waits for the continued game to appear, the
// new engine runs frames without input until the text of every message
// layer has shown (at most 600). A reload takes no frame of the input's
// count: the first frame after it that takes input is the input's next
// frame, so one input drives a plain run and a reload run to the same
// places. The harness's outside
// world goes on through a reload: its clock, its pointer (the new window
// has it where the old one had it; the keys and buttons that the input
// holds down are let go before the window closes) and the engine's random
// numbers, which go on from where the old engine left them. The last slot
// stays in the save folder (a game that saves into its own folder is best
// played with --copy-game). The run reports its count of reloads before
// its last line. Each new engine reads its scripts again (the loaded
// place's script during the load, another one when it is next used), so a
// line logged at a start-up or while a script file is read comes again at
// each reload: such lines are marked (see the exit codes below), and CI's
// reload check compares them by whether they occur, the rest by count.
//
// --texts FILE writes one line per click wait into FILE: the text that the
// visible message layers show as the wait ends (in the last frame that ends
// in it: what the player sees when clicking on). Under --reload-at-waits
// that is what the new engine shows after the reload at that wait, so the
// lines tell what a load brings back. Each such layer with text gives
// "[NAME] TEXT" (NAME empty for the default layer), in the byte order of
// the names, joined by tabs; TEXT is its lines (the text of the page, not
// the text still fading out of the last one) joined by "\n", a ruby
// reading as 《READING》 after its characters, a backslash as "\\". A
// message layer is visible when the player can see it: it is drawn (shown,
// with an alpha that draws, not scaled to nothing; in the layer tree its
// node on the fore page and every parent, the root too, are so, the alphas
// multiplied down) and its page's text lies at least partly inside the
// window's client area. A wait that shows nothing gives an empty line.
//
// --layers FILE writes one line per click wait (the waits of --texts, as
// they end) into FILE: what the screen shows besides text, in drawing
// order (the layer tree's fore page, each node before its children and
// children in name order, then the sliders by id), the items joined by
// tabs. An item is its
// id (the full dotted name in the tree), its kind word and what it shows,
// joined by blanks:
//   ID image FILE                    an image layer and its picture
//   ID animation FILE...             an animation layer and the pictures of
//                                    its frames, in the order of their times
//   ID slider TRACK CONTROLLER VALUE a slider, its two pictures and value
//   ID movie FILE                    a movie layer and its movie
//   ID backlog N                     a scrolling backlog and the first page
//                                    it shows (-1: none yet; one bound in
//                                    a frame lays its pages out in the
//                                    next)
// FILE is the name that the game gave (UTF-8), "-" for a picture that no
// file gave (a filled colour, an edited copy). Positions, alpha and tweened
// values are left out (animations start again at a load). An item is there
// when it is shown by the rule of --texts: drawn, through its parents, and
// at least partly inside the window's client area (a backlog, whose size
// the tree does not tell, when it is drawn). A wait that shows nothing
// gives an empty line.
//
// Sound plays on the virtual clock too (--audio disk writes it to
// OUT/audio.raw as 48 kHz stereo floats): a run takes the same course
// whatever the machine's load. --max-seconds 0 sets no wall-time limit.
//
// Exit codes: 0 the script ended (or the window was closed), 1 the start-up
// failed (or the game could not be copied), 2 a level-1 log line was written
// (other than those --allow-error accepts), 3 a frame or wall-time limit was
// reached, 4 a capture differs from the expected one, 64 bad usage.
// A run that ends with 0 says so in its last line, with its frame count and
// the folder of its captures; any other run ends with "frames: N". Level-1
// lines that --allow-error accepts are printed as expected lines
// ("quenlow_headless: expected log line: LINE"), the others as error lines
// ("quenlow_headless: error line: LINE"). LINE begins with "(start-up) "
// for a line logged at a start-up (from the start of the program's start-up
// to its window's first frame, a reload's load included) and with
// "(reading) " for one logged while the engine reads a script file.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "app/startup.h"
#include "engine/quenlow.h"
#include "foundation/text_mode.h"
#include "graphics/display_object.h"
#include "graphics/gdi/gdi_renderer.h"
#include "graphics/png.h"
#include "graphics/surface.h"
#include "platform/audio.h"
#include "platform/audio_mixer.h"
#include "platform/clock.h"
#include "platform/sdl/sdl_platform.h"
#include "foundation/babel.h"
#include "graphics/layer_set.h"
#include "stage/animation_layer.h"
#include "stage/quenlow_layer.h"
#include "stage/stage.h"
#include "stage/ui_slider.h"
#include "support/sdl/sdl_probe.h"
#include "text/backlog.h"
#include "text/text_layer.h"

namespace {

using namespace quenlow;
using namespace quenlow::platform;

constexpr int kExitErrorLine = 2;
constexpr int kExitLimit = 3;
constexpr int kExitCaptureDiffers = 4;
constexpr int kExitUsage = 64;

// --- options ---

struct Options {
    std::string gameDir;
    std::string inputFile;
    std::string outDir = "headless-out";
    std::string expectDir;
    int tolerance = 0;
    long maxFrames = 36000;
    double maxSeconds = 120.0;
    std::uint32_t seed = 1;
    std::string audio = "dummy";
    bool software = false;
    // OpenGL even where it draws in software (QUENLOW_FORCE_GL=1).
    bool gpu = false;
    bool keepGoing = false;
    // Plays a fresh copy of the game made in OUT/game.
    bool copyGame = false;
    // Saves, ends the engine, starts a new one and loads at each click wait.
    bool reloadAtWaits = false;
    // Where each click wait's visible text goes; empty: nowhere.
    std::string textsFile;
    // Where each click wait's shown pictures, sliders, movies and backlogs
    // go; empty: nowhere.
    std::string layersFile;
    // Level-1 lines holding one of these texts are expected: reported, but
    // they neither stop nor fail the run.
    std::vector<std::string> allowedErrors;
    bool realtime = false;
    // The loop may sleep through frames that change nothing, as the program
    // does. Frames then no longer come every 1/60 s, so an input file's
    // frame numbers mean other times: for measuring an idle program only.
    bool idleWait = false;
    // Script variables set before the first frame (NAME=VALUE).
    std::vector<std::pair<std::string, std::string>> variables;
    std::vector<std::string> gameArguments;
};

void Usage() {
    std::fprintf(stderr,
                 "usage: quenlow_headless [--input FILE] [--out DIR] [--expect DIR] [--tolerance N]\n"
                 "                        [--max-frames N] [--max-seconds S] [--seed N] [--audio dummy|disk]\n"
                 "                        [--software | --gpu] [--keep-going] [--allow-error TEXT]... [--realtime]\n"
                 "                        [--idle-wait] [--copy-game] [--reload-at-waits] [--texts FILE]\n"
                 "                        [--layers FILE] [--var NAME=VALUE]...\n"
                 "                        GAME_DIR [-- GAME_ARGUMENTS...]\n");
}

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "--") {
            for (++i; i < argc; ++i) options.gameArguments.push_back(argv[i]);
            break;
        } else if (arg == "--input") {
            if (!value(options.inputFile)) return false;
        } else if (arg == "--out") {
            if (!value(options.outDir)) return false;
        } else if (arg == "--expect") {
            if (!value(options.expectDir)) return false;
        } else if (arg == "--tolerance") {
            if (!value(text)) return false;
            options.tolerance = std::atoi(text.c_str());
        } else if (arg == "--max-frames") {
            if (!value(text)) return false;
            options.maxFrames = std::atol(text.c_str());
        } else if (arg == "--max-seconds") {
            if (!value(text)) return false;
            options.maxSeconds = std::atof(text.c_str());
        } else if (arg == "--seed") {
            if (!value(text)) return false;
            options.seed = static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
        } else if (arg == "--audio") {
            if (!value(options.audio) || (options.audio != "dummy" && options.audio != "disk")) return false;
        } else if (arg == "--software") {
            options.software = true;
        } else if (arg == "--gpu") {
            options.gpu = true;
        } else if (arg == "--keep-going") {
            options.keepGoing = true;
        } else if (arg == "--copy-game") {
            options.copyGame = true;
        } else if (arg == "--reload-at-waits") {
            options.reloadAtWaits = true;
        } else if (arg == "--texts") {
            if (!value(options.textsFile)) return false;
        } else if (arg == "--layers") {
            if (!value(options.layersFile)) return false;
        } else if (arg == "--allow-error") {
            if (!value(text) || text.empty()) return false;
            options.allowedErrors.push_back(text);
        } else if (arg == "--realtime") {
            options.realtime = true;
        } else if (arg == "--idle-wait") {
            options.idleWait = true;
        } else if (arg == "--var") {
            if (!value(text)) return false;
            const std::size_t equals = text.find('=');
            if (equals == std::string::npos || equals == 0) return false;
            options.variables.emplace_back(text.substr(0, equals), text.substr(equals + 1));
        } else if (!arg.empty() && arg[0] == '-') {
            return false;
        } else if (options.gameDir.empty()) {
            options.gameDir = arg;
        } else {
            return false;
        }
    }
    return !options.gameDir.empty();
}

// --- files ---

std::string Absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char buffer[4096];
    if (getcwd(buffer, sizeof buffer) == nullptr) return path;
    return std::string(buffer) + "/" + path;
}

void MakeDirectories(const std::string& path) {
    for (std::size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}

// True when path is folder or lies below it.
bool Inside(const std::string& path, const std::string& folder) {
    std::error_code error;
    const std::filesystem::path inner = std::filesystem::weakly_canonical(path, error);
    const std::filesystem::path outer = std::filesystem::weakly_canonical(folder, error);
    return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
}

// Replaces copy with a copy of the folder game (its files and folders; links
// are left out). False, with the reason on standard error, when it cannot.
bool CopyGame(const std::string& game, const std::string& copy) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::remove_all(copy, error);
    if (!error) fs::copy(game, copy, fs::copy_options::recursive | fs::copy_options::skip_symlinks, error);
    if (error) {
        std::fprintf(stderr, "quenlow_headless: cannot copy %s to %s: %s\n", game.c_str(), copy.c_str(),
                     error.message().c_str());
        return false;
    }
    return true;
}

// --- input ---

// One line of the input file: at frame FRAME, ACTION with its arguments.
struct InputLine {
    long frame = 0;
    std::string action;
    std::vector<std::string> words;  // the arguments split at blanks
    std::string rest;                // the arguments as written
    int lineNumber = 0;
    std::size_t section = 0;  // whose frames these are (see InputSection)
    bool done = false;
};

// Frames of an input file count from the program's first frame, or, after a
// line "from NAME VALUE", from the first frame at the end of which the script
// variable NAME holds VALUE (frame 1 is that frame). A scene that sets such a
// variable when it begins thus keeps its input whether it runs alone or after
// other scenes. "include FILE" reads another input file (relative to this
// one) in the current section. "allow-error TEXT" is as --allow-error.
struct InputSection {
    std::string variable;
    std::string value;
    long start = -1;  // the frame the section began at; -1 not yet
    std::string where;
};

bool ReadInputFile(const std::string& file, std::vector<InputLine>& lines, std::vector<InputSection>& sections,
                   std::vector<std::string>& allowedErrors, std::size_t section, int depth) {
    if (depth > 8) {
        std::fprintf(stderr, "quenlow_headless: %s: input files include each other too deeply\n", file.c_str());
        return false;
    }
    std::ifstream in(file);
    if (!in) {
        std::fprintf(stderr, "quenlow_headless: cannot read %s\n", file.c_str());
        return false;
    }
    const std::size_t slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : file.substr(0, slash);
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
        ++number;
        if (!text.empty() && text.back() == '\r') text.pop_back();
        const std::size_t first = text.find_first_not_of(" \t");
        if (first == std::string::npos || text[first] == '#') continue;
        std::istringstream words(text);
        std::string head;
        words >> head;
        if (head == "from") {
            InputSection from;
            std::string extra;
            if (!(words >> from.variable >> from.value) || (words >> extra)) {
                std::fprintf(stderr, "quenlow_headless: %s:%d: expected from NAME VALUE\n", file.c_str(), number);
                return false;
            }
            from.where = file + ":" + std::to_string(number);
            sections.push_back(from);
            section = sections.size() - 1;
            continue;
        }
        if (head == "include") {
            std::string name;
            if (!(words >> name)) {
                std::fprintf(stderr, "quenlow_headless: %s:%d: expected include FILE\n", file.c_str(), number);
                return false;
            }
            if (!ReadInputFile(name[0] == '/' ? name : folder + "/" + name, lines, sections, allowedErrors, section,
                               depth + 1))
                return false;
            continue;
        }
        if (head == "allow-error") {
            // As --allow-error: the rest of the line is the text.
            std::string text;
            std::getline(words >> std::ws, text);
            if (text.empty()) {
                std::fprintf(stderr, "quenlow_headless: %s:%d: expected allow-error TEXT\n", file.c_str(), number);
                return false;
            }
            allowedErrors.push_back(text);
            continue;
        }
        words.clear();
        words.seekg(0);
        InputLine line;
        line.lineNumber = number;
        line.section = section;
        if (!(words >> line.frame >> line.action) || line.frame < 0) {
            std::fprintf(stderr, "quenlow_headless: %s:%d: expected FRAME ACTION ARGS\n", file.c_str(), number);
            return false;
        }
        std::string word;
        while (words >> word) line.words.push_back(word);
        // The arguments as written: after the action and one blank.
        std::size_t at = text.find(line.action, first + std::to_string(line.frame).size());
        at = at == std::string::npos ? text.size() : at + line.action.size();
        if (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
        line.rest = text.substr(at);
        lines.push_back(line);
    }
    return true;
}

bool ReadInput(const std::string& file, std::vector<InputLine>& lines, std::vector<InputSection>& sections,
               std::vector<std::string>& allowedErrors) {
    sections.assign(1, InputSection());
    sections[0].start = 0;  // the program's own frames
    if (!ReadInputFile(file, lines, sections, allowedErrors, 0, 0)) return false;
    std::stable_sort(lines.begin(), lines.end(),
                     [](const InputLine& a, const InputLine& b) { return a.frame < b.frame; });
    return true;
}

// Splits UTF-8 text into pieces of whole characters that fit one SDL text
// event.
std::vector<std::string> TextPieces(const std::string& text) {
    std::vector<std::string> pieces;
    std::string piece;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 1;
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead >= 0xF0) length = 4;
        else if (lead >= 0xE0) length = 3;
        else if (lead >= 0xC0) length = 2;
        const std::string character = text.substr(i, length);
        if (piece.size() + character.size() > 31) {
            pieces.push_back(piece);
            piece.clear();
        }
        piece += character;
        i += length;
    }
    if (!piece.empty()) pieces.push_back(piece);
    return pieces;
}

// --- sound ---

// The audio device of a headless run: the mixer renders as the virtual clock
// advances, 48 frames a millisecond, so that sounds end when the run's own
// time says so whatever the machine's load. With --audio disk the mix goes
// to a file (48 kHz stereo floats); with dummy it is dropped.
class VirtualAudio {
public:
    explicit VirtualAudio(const std::string& file) : mixer_(platform::AudioMixer::Create()) {
        if (!file.empty()) {
            out_ = std::fopen(file.c_str(), "wb");
            if (out_ == nullptr) std::fprintf(stderr, "quenlow_headless: cannot write %s\n", file.c_str());
        }
    }
    ~VirtualAudio() {
        if (out_ != nullptr) std::fclose(out_);
    }
    VirtualAudio(const VirtualAudio&) = delete;
    VirtualAudio& operator=(const VirtualAudio&) = delete;

    std::shared_ptr<platform::AudioMixer> Device() const { return mixer_; }

    // Plays the sound of ms more milliseconds.
    void Advance(std::uint32_t ms) {
        std::uint64_t frames = static_cast<std::uint64_t>(ms) * (platform::kAudioOutputRate / 1000);
        while (frames > 0) {
            const std::uint32_t step = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, kChunk));
            mixer_->Render(chunk_.data(), step);
            if (out_ != nullptr) std::fwrite(chunk_.data(), sizeof(float) * 2, step, out_);
            frames -= step;
        }
    }

private:
    static constexpr std::uint32_t kChunk = 4800;
    std::shared_ptr<platform::AudioMixer> mixer_;
    std::vector<float> chunk_ = std::vector<float>(2 * kChunk);
    std::FILE* out_ = nullptr;
};

// --- the run ---

struct RunState {
    Options options;
    std::vector<InputLine> input;
    std::vector<InputSection> sections;
    std::uint32_t virtualNow = 100000;
    std::unique_ptr<VirtualAudio> audio;
    std::chrono::steady_clock::time_point wallStart = std::chrono::steady_clock::now();
    double execToMain = 0.0;  // seconds from exec to main, from the process start time
    long frame = 0;
    bool limitHit = false;
    bool firstPresent = false;
    bool rendererReported = false;
    // From the start of each start-up to its window's first frame.
    bool startingUp = false;
    // The window of the start-up under way, while it exists.
    CMainWindow* window = nullptr;
    std::vector<std::string> errorLines;
    std::vector<std::string> captures;
    int badInput = 0;
    // Releases planned for later frames (keys and buttons pressed at once),
    // given to the window of that frame.
    std::multimap<long, std::function<void(IWindow*)>> later;
    // Keys and buttons that input lines hold down (down without up yet).
    std::map<std::string, bool> heldKeys;
    std::map<int, std::pair<int, int>> heldButtons;  // where each went down
    // A click wait began during the current frame (the engine said so).
    bool clickWaitBegan = false;
    long clickWaits = 0;
    std::ofstream texts;
    std::ofstream layers;
    // The lines of --texts and --layers for the click wait in progress, as
    // the last frame that ended in it showed them; written when it ends.
    bool waitLinePending = false;
    std::string waitTexts;
    std::string waitLayers;
    // --reload-at-waits: the engine ended for a reload; what goes on into
    // the next one.
    bool reloadPending = false;
    long reloads = 0;
    // After a load: frames outside the input's count until the loaded pages
    // have shown.
    bool settling = false;
    long settleFrames = 0;
    decltype(CQuenlow::random) random;
    int pointerX = -1, pointerY = -1;
};

// Writes the lines of --texts and --layers of the click wait that ended.
void WriteWaitLine(RunState& run) {
    if (!run.waitLinePending) return;
    run.waitLinePending = false;
    if (run.texts.is_open()) run.texts << run.waitTexts << '\n';
    if (run.layers.is_open()) run.layers << run.waitLayers << '\n';
}

// The slot of --reload-at-waits: a name of the harness's own.
constexpr const char* kReloadSlot = "quenlow_headless_reload.dat";
// The most frames that a loaded page may take to show (10 s).
constexpr long kMaxSettleFrames = 600;

// Moves the virtual clock on; the sound plays along.
void Advance(RunState& run, std::uint32_t ms) {
    run.virtualNow += ms;
    if (run.audio) run.audio->Advance(ms);
}

// Seconds between exec and now, from the process's start time (in clock
// ticks since boot).
double SecondsSinceExec() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0.0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    // Fields after the name start at the state (field 3); the start time is
    // field 22.
    for (int index = 3; index < 22 && (fields >> field); ++index) {
    }
    unsigned long long startTicks = 0;
    if (!(fields >> startTicks)) return 0.0;
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9 - static_cast<double>(startTicks) / ticks;
}

// --- the visible text ---

// The text of a message layer's page as --texts writes it (UTF-8).
std::string PageText(const CTextLayer& layer) {
    std::string text;
    for (std::size_t i = 0; i < layer.lines.size(); ++i) {
        if (i != 0) text += "\\n";
        for (const auto& block : layer.lines[i]->blocks) {
            std::string piece = babel::ModeToUtf8(block->text, layer.encoding);
            if (!block->ruby.empty()) piece += "《" + babel::ModeToUtf8(block->ruby, layer.encoding) + "》";
            for (char c : piece) {
                if (c == '\\') text += '\\';
                text += c;
            }
        }
    }
    return text;
}

// --- what the screen shows ---

// A node of the layer tree's fore page that is drawn (it and every parent
// visible, not scaled to nothing, with an alpha that draws): its full dotted
// name, its fore page, the matrix of its parent and the alpha it draws with.
struct ShownNode {
    std::string name;
    std::shared_ptr<CLayerSet> set;
    std::shared_ptr<IDisplayObject> page;
    CMatrix2D parent;
    float alpha = 1.0f;
};

// Whether the object draws under a parent's alpha, as a display object's
// frame decides.
bool Draws(const IDisplayObject& object, float parentAlpha) {
    return object.GetVisible() && object.GetScaleX() > 0 && object.GetScaleY() > 0 &&
           object.GetAlpha() * parentAlpha >= kDisplayEpsilon;
}

// The bounds of what the object draws under the parent's matrix, in window
// pixels; false when it draws nothing that has a size.
bool DrawnBounds(IDisplayObject& object, const CMatrix2D& parent, TRect<float>& bounds) {
    TRect<float> r;
    r.left = r.top = std::numeric_limits<float>::max();
    r.right = r.bottom = -std::numeric_limits<float>::max();
    object.GetBounds(r, parent, false);
    bounds = r;
    return r.left <= r.right && r.top <= r.bottom;
}

// Whether any of the bounds lies in the window's client area.
bool InClientArea(const TRect<float>& bounds, const CStage& stage) {
    const std::shared_ptr<IGraphicsRenderer>& renderer = stage.GetRenderer();
    const float width = static_cast<float>(renderer->GetWidth()), height = static_cast<float>(renderer->GetHeight());
    return bounds.right >= 0 && bounds.left < width && bounds.bottom >= 0 && bounds.top < height;
}

bool OnScreen(IDisplayObject& object, const CMatrix2D& parent, const CStage& stage) {
    TRect<float> bounds;
    return DrawnBounds(object, parent, bounds) && InClientArea(bounds, stage);
}

void CollectShown(CLayerSet& set, const CMatrix2D& world, float alpha, const std::string& prefix,
                  std::vector<ShownNode>& out) {
    for (const auto& [name, child] : set.GetForeChildren()) {
        if (!child) continue;
        std::shared_ptr<IDisplayObject> page = child->GetForePage();
        if (!page || !Draws(*page, alpha)) continue;
        ShownNode node;
        node.name = prefix.empty() ? name : prefix + "." + name;
        node.set = child;
        node.page = page;
        node.parent = world;
        node.alpha = alpha * page->GetAlpha();
        out.push_back(node);
        // Only a container draws children, with its own transform.
        auto* holder = dynamic_cast<CDisplayObject*>(page.get());
        if (child->GetKind() != CLayerSet::KIND_CONTAINER || holder == nullptr) continue;
        CMatrix2D inner = world;
        holder->ApplyTransform(inner);
        CollectShown(*child, inner, node.alpha, node.name, out);
    }
}

// The drawn nodes of the layer tree in drawing order (each before its
// children, children in name order); whether each lies on the screen is
// left to the caller.
std::vector<ShownNode> ShownTree(CStage& stage) {
    std::vector<ShownNode> nodes;
    const std::shared_ptr<CQuenlowLayer>& root = stage.GetRoot();
    std::shared_ptr<IDisplayObject> page = root ? root->GetForePage() : nullptr;
    auto* holder = dynamic_cast<CDisplayObject*>(page.get());
    if (holder == nullptr || !Draws(*page, 1.0f)) return nodes;
    CMatrix2D world = stage.GetScreenMatrix();
    holder->ApplyTransform(world);
    CollectShown(*root, world, page->GetAlpha(), std::string(), nodes);
    return nodes;
}

// What the visible message layers show, in one line (see --texts).
std::string VisibleTexts(CStage& stage) {
    std::map<std::string, ShownNode> inTree;
    for (ShownNode& node : ShownTree(stage)) inTree[node.name] = node;
    std::string line;
    for (const auto& [name, entry] : stage.GetMessageLayers()) {
        std::shared_ptr<IDisplayObject> object = entry.layer;
        CMatrix2D parent = stage.GetScreenMatrix();
        if (entry.inTree) {
            auto node = inTree.find(name);
            if (node == inTree.end()) continue;
            object = node->second.page;
            parent = node->second.parent;
        } else if (!object || !Draws(*object, 1.0f)) {
            continue;
        }
        auto* layer = dynamic_cast<CTextLayer*>(object.get());
        if (layer == nullptr || !layer->property.visible || !OnScreen(*layer, parent, stage)) continue;
        const std::string text = PageText(*layer);
        if (text.empty()) continue;
        if (!line.empty()) line += '\t';
        line += "[" + babel::ModeToUtf8(name, layer->encoding) + "] " + text;
    }
    return line;
}

// The name of a picture that the image cache handed out (UTF-8), "-" for
// one that no file gave.
std::string PictureName(const std::map<const ISurface*, std::string>& names, const ISurface* surface) {
    auto it = names.find(surface);
    if (it == names.end() || it->second.empty()) return "-";
    return babel::ModeToUtf8(it->second, GetTextEncodingMode());
}

// The movie file of a movie layer: the file of the video tag that made it,
// as the layer's records keep it.
std::string MovieName(CQuenlow& engine, const std::string& name) {
    std::string file = "-";
    if (!engine.saveData) return file;
    auto records = engine.saveData->LayerRecords().find(name);
    if (records == engine.saveData->LayerRecords().end()) return file;
    for (const CScriptBlock& block : records->second)
        if (block.name == "video" && block.HasParam("file"))
            file = babel::ModeToUtf8(block.GetParam("file"), GetTextEncodingMode());
    return file;
}

// What the screen shows besides text, in one line (see --layers).
std::string VisibleLayers(CQuenlow& engine, CStage& stage) {
    std::map<const ISurface*, std::string> names;
    if (const std::shared_ptr<CSurfaceManager>& cache = stage.GetSurfaceCache())
        for (const auto& [name, surface] : cache->GetInUse()) names[surface.get()] = name;
    const int mode = GetTextEncodingMode();
    std::vector<std::string> items;
    for (const ShownNode& node : ShownTree(stage)) {
        const std::string id = babel::ModeToUtf8(node.name, mode);
        if (node.set->GetKind() == CLayerSet::KIND_LAYER) {
            if (!OnScreen(*node.page, node.parent, stage)) continue;
            auto* layer = dynamic_cast<CQuenlowLayer*>(node.set.get());
            if (layer != nullptr && layer->GetVideo()) {
                items.push_back(id + " movie " + MovieName(engine, node.name));
            } else if (auto* animation = dynamic_cast<CAnimationLayer*>(node.page.get())) {
                std::string item = id + " animation";
                for (const auto& [time, frame] : animation->GetFrames()) {
                    auto* picture = dynamic_cast<ILayer*>(frame.get());
                    if (picture != nullptr) item += " " + PictureName(names, picture->GetSurface().get());
                }
                items.push_back(item);
            } else if (std::shared_ptr<ILayer> picture = node.set->GetForeLayer()) {
                items.push_back(id + " image " + PictureName(names, picture->GetSurface().get()));
            }
        } else if (node.set->GetKind() == CLayerSet::KIND_OBJECT) {
            if (auto* backlog = dynamic_cast<CBackLog*>(node.page.get()))
                items.push_back(id + " backlog " + std::to_string(backlog->firstShown));
        }
    }
    for (const auto& [name, object] : stage.GetUiLayers()) {
        auto* slider = dynamic_cast<CUISlider*>(object.get());
        if (slider == nullptr || !Draws(*slider, 1.0f)) continue;
        // Its two pictures, placed in the slider's own coordinates.
        CMatrix2D world = stage.GetScreenMatrix();
        slider->ApplyTransform(world);
        bool onScreen = false;
        for (const std::shared_ptr<ILayer>& part : {slider->GetBackgroundLayer(), slider->GetControllerLayer()})
            onScreen = onScreen || (part && Draws(*part, 1.0f) && OnScreen(*part, world, stage));
        if (!onScreen) continue;
        items.push_back(babel::ModeToUtf8(name, mode) + " slider " +
                        babel::ModeToUtf8(slider->GetBackgroundPath(), mode) + " " +
                        babel::ModeToUtf8(slider->GetControllerPath(), mode) + " " +
                        std::to_string(slider->GetShownValue()));
    }
    std::string line;
    for (const std::string& item : items) line += (line.empty() ? "" : "\t") + item;
    return line;
}

// Whether every message layer's text has shown (its show effects ended).
bool PagesShown(CQuenlow& engine) {
    auto* stage = dynamic_cast<CStage*>(engine.stage.get());
    if (stage == nullptr) return true;
    for (const auto& [name, entry] : stage->GetMessageLayers()) {
        auto* text = dynamic_cast<IMessageText*>(entry.layer.get());
        if (text != nullptr && !text->AreShowTweensDone()) return false;
    }
    return true;
}

class HeadlessWindow : public CMainWindow {
public:
    HeadlessWindow(RunState& run, CEngineParts parts) : CMainWindow(std::move(parts)), run_(run) { run_.window = this; }
    ~HeadlessWindow() override {
        if (run_.window == this) run_.window = nullptr;
    }

    bool Create(int x, int y, int clientWidth, int clientHeight, const WindowIcon* icon, const std::string& className,
                const std::string& title, std::uint32_t style, int showCommand, IWindow* parent) override {
        const bool failed =
            CMainWindow::Create(x, y, clientWidth, clientHeight, icon, className, title, style, showCommand, parent);
        if (!failed) {
            CQuenlow* engine = GetEngine();
            if (run_.reloadPending) {
                // The new engine, booted, loads the slot the old one saved.
                run_.reloadPending = false;
                ++run_.reloads;
                if (engine->saveData->Load(true, kReloadSlot)) {
                    std::fprintf(stderr, "quenlow_headless: the slot %s did not load at reload %ld\n",
                                 kReloadSlot, run_.reloads);
                    run_.errorLines.push_back("the reload slot did not load");
                    if (IWindowSystem* system = GetWindowSystem()) system->PostQuitMessage(0);
                }
                // The loaded pages show at once, as at the end of a load's
                // transition (the new window showed nothing before).
                engine->stage->Flip();
                engine->random = run_.random;
                run_.settling = !PagesShown(*engine);
                run_.settleFrames = 0;
            } else if (engine != nullptr && engine->variables) {
                for (const auto& [name, value] : run_.options.variables) engine->variables->SetString(name, value);
            }
            // The window has the keyboard and the mouse, as a window the user
            // just opened (under the pointer where the last one had it).
            sdl::InjectWindowEvent(GetWindowHandle(), sdl::WindowEvent::FocusGained);
            sdl::InjectWindowEvent(GetWindowHandle(), sdl::WindowEvent::Enter);
            if (run_.pointerX >= 0 && run_.pointerY >= 0)
                sdl::InjectMouseMotion(GetWindowHandle(), run_.pointerX, run_.pointerY);
            if (!run_.settling) Feed(run_.frame + 1);
        }
        return failed;
    }

    void Update() override {
        run_.startingUp = false;
        // The window closes for a reload: no frame of the input's count.
        if (run_.reloadPending) return;
        // Nor do the frames in which a loaded page shows.
        if (!run_.settling) ++run_.frame;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - run_.wallStart).count();
        if (run_.frame > run_.options.maxFrames || (run_.options.maxSeconds > 0 && seconds > run_.options.maxSeconds)) {
            if (!run_.limitHit) {
                std::fprintf(stderr, "quenlow_headless: %s limit reached at frame %ld\n",
                             run_.frame > run_.options.maxFrames ? "frame" : "wall-time", run_.frame);
                run_.limitHit = true;
                if (IWindowSystem* system = GetWindowSystem()) system->PostQuitMessage(0);
            }
            return;
        }
        CMainWindow::Update();
        if (GetFps()->IsLate()) EndFrame();
    }

    bool GetIdleTimeout(std::uint32_t& timeoutMs) override {
        return run_.options.idleWait && !run_.limitHit && CMainWindow::GetIdleTimeout(timeoutMs);
    }

    void Draw() override {
        if (run_.limitHit) return;
        CMainWindow::Draw();
        if (!run_.firstPresent) {
            run_.firstPresent = true;
            const double sinceMain =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - run_.wallStart).count();
            std::printf("first present: %.1f ms after exec\n", (run_.execToMain + sinceMain) * 1000.0);
            std::fflush(stdout);
        }
        EndFrame();
    }

private:
    void EndFrame() {
        // Captures asked for at this frame show what it drew.
        while (pendingCapture_ < captureQueue_.size()) Capture(captureQueue_[pendingCapture_++]);
        captureQueue_.clear();
        pendingCapture_ = 0;
        // Work takes a millisecond of the virtual clock, so that frames run
        // on also while pacing is off.
        Advance(run_, 1);
        if (run_.settling) {
            // The input goes on once the loaded pages have shown. The wait
            // the game was saved at goes on meanwhile, as the new engine
            // shows it.
            run_.clickWaitBegan = false;
            CQuenlow* engine = GetEngine();
            if (engine != nullptr && run_.waitLinePending) NoteWaitLine(*engine);
            if (engine == nullptr || PagesShown(*engine) || ++run_.settleFrames >= kMaxSettleFrames) {
                run_.settling = false;
                Feed(run_.frame + 1);
            }
            return;
        }
        StartSections();
        CQuenlow* engine = GetEngine();
        const bool waiting = engine != nullptr && engine->caret.status == CQuenlow::STATUS_CLICK_WAIT;
        const bool began = run_.clickWaitBegan && waiting;
        run_.clickWaitBegan = false;
        // The wait in progress ended with the frame before this one.
        if (run_.waitLinePending && (!waiting || began)) WriteWaitLine(run_);
        if (began) {
            ++run_.clickWaits;
            run_.waitLinePending = run_.texts.is_open() || run_.layers.is_open();
        }
        if (waiting && run_.waitLinePending) NoteWaitLine(*engine);
        if (began && run_.options.reloadAtWaits && EndForReload(*engine)) return;
        Feed(run_.frame + 1);
    }

    // Notes what the screen shows now, for the lines of the wait in progress.
    void NoteWaitLine(CQuenlow& engine) {
        auto* stage = dynamic_cast<CStage*>(engine.stage.get());
        if (run_.texts.is_open()) run_.waitTexts = stage != nullptr ? VisibleTexts(*stage) : std::string();
        if (run_.layers.is_open()) run_.waitLayers = stage != nullptr ? VisibleLayers(engine, *stage) : std::string();
    }

    // Saves to the reload slot and closes the window (the next frame's input
    // goes to the new one); false when the run does not go on or the slot
    // could not be written.
    bool EndForReload(CQuenlow& engine) {
        if (run_.limitHit || (!run_.errorLines.empty() && !run_.options.keepGoing)) return false;
        if (!engine.saveData->Save(true, true, kReloadSlot)) {
            std::fprintf(stderr, "quenlow_headless: the slot %s could not be written\n", kReloadSlot);
            run_.errorLines.push_back("the reload slot could not be written");
            if (IWindowSystem* system = GetWindowSystem()) system->PostQuitMessage(0);
            return true;
        }
        run_.random = engine.random;
        // The player lets go of what the input still holds (the click that
        // led here, a button or key held down), then quits. An input line
        // that lets go of it later finds it up.
        for (auto& [frame, release] : run_.later) release(GetWindowHandle());
        run_.later.clear();
        for (const auto& [name, held] : run_.heldKeys) sdl::InjectKey(GetWindowHandle(), name, false);
        for (const auto& [button, at] : run_.heldButtons)
            sdl::InjectMouseButton(GetWindowHandle(), button, false, at.first, at.second);
        run_.heldKeys.clear();
        run_.heldButtons.clear();
        run_.pointerX = run_.pointerY = -1;
        GetInputSystem()->GetCursorPos(GetWindowHandle(), run_.pointerX, run_.pointerY);
        run_.reloadPending = true;
        PostDestroy();
        return true;
    }

    // Sections whose variable now holds their value begin at this frame.
    void StartSections() {
        CQuenlow* engine = GetEngine();
        if (engine == nullptr || !engine->variables) return;
        for (InputSection& section : run_.sections)
            if (section.start < 0 && engine->variables->GetString(section.variable) == section.value)
                section.start = run_.frame;
    }

    // Injects the input of the frame (and any earlier one not yet given).
    void Feed(long frame) {
        IWindow* window = GetWindowHandle();
        for (auto it = run_.later.begin(); it != run_.later.end() && it->first <= frame;) {
            it->second(window);
            it = run_.later.erase(it);
        }
        for (InputLine& line : run_.input) {
            const long start = run_.sections[line.section].start;
            if (line.done || start < 0) continue;
            // Frame 1 of a section is the frame it began at.
            const long due = line.section == 0 ? line.frame : start + line.frame - 1;
            if (due > frame) continue;
            line.done = true;
            if (!Inject(window, line, frame)) {
                std::fprintf(stderr, "quenlow_headless: input line %d: cannot do \"%s %s\"\n", line.lineNumber,
                             line.action.c_str(), line.rest.c_str());
                ++run_.badInput;
            }
        }
    }

    bool Inject(IWindow* window, const InputLine& line, long frame) {
        const std::vector<std::string>& w = line.words;
        const std::string& action = line.action;
        auto number = [](const std::string& text) { return std::atoi(text.c_str()); };
        if (action == "key") {
            if (w.empty()) return false;
            const std::string name = w[0];
            const std::string how = w.size() > 1 ? w[1] : "";
            if (how == "down" || how == "up") {
                if (how == "down")
                    run_.heldKeys[name] = true;
                else
                    run_.heldKeys.erase(name);
                return sdl::InjectKey(window, name, how == "down");
            }
            if (!sdl::InjectKey(window, name, true)) return false;
            run_.later.emplace(frame + 1, [name](IWindow* to) { sdl::InjectKey(to, name, false); });
            return true;
        }
        if (action == "move") {
            if (w.size() < 2) return false;
            return sdl::InjectMouseMotion(window, number(w[0]), number(w[1]));
        }
        if (action == "button") {
            // button N [X Y] [down|up]
            if (w.empty()) return false;
            const int button = number(w[0]);
            int x = 0, y = 0;
            GetInputSystem()->GetCursorPos(window, x, y);
            std::size_t next = 1;
            if (w.size() >= 3 && w[1] != "down" && w[1] != "up") {
                x = number(w[1]);
                y = number(w[2]);
                next = 3;
                sdl::InjectMouseMotion(window, x, y);
            }
            const std::string how = w.size() > next ? w[next] : "";
            if (how == "down" || how == "up") {
                if (how == "down")
                    run_.heldButtons[button] = {x, y};
                else
                    run_.heldButtons.erase(button);
                return sdl::InjectMouseButton(window, button, how == "down", x, y);
            }
            if (!sdl::InjectMouseButton(window, button, true, x, y)) return false;
            run_.later.emplace(frame + 1,
                               [button, x, y](IWindow* to) { sdl::InjectMouseButton(to, button, false, x, y); });
            return true;
        }
        if (action == "wheel") {
            if (w.empty()) return false;
            return sdl::InjectWheel(window, static_cast<float>(std::atof(w[0].c_str())));
        }
        if (action == "text") {
            for (const std::string& piece : TextPieces(line.rest))
                if (!sdl::InjectText(window, piece)) return false;
            return true;
        }
        if (action == "compose") {
            // compose CURSOR TEXT (an empty text ends the composition)
            if (w.empty()) return false;
            const std::size_t blank = line.rest.find(' ');
            const std::string text = blank == std::string::npos ? std::string() : line.rest.substr(blank + 1);
            return sdl::InjectTextEditing(window, text, number(w[0]));
        }
        if (action == "finger") {
            // finger down|motion|up ID X Y (fractions of the client area)
            if (w.size() < 4) return false;
            sdl::FingerEvent kind = w[0] == "down" ? sdl::FingerEvent::Down
                                    : w[0] == "up" ? sdl::FingerEvent::Up
                                                   : sdl::FingerEvent::Motion;
            return sdl::InjectFinger(window, kind, std::atoll(w[1].c_str()), static_cast<float>(std::atof(w[2].c_str())),
                                     static_cast<float>(std::atof(w[3].c_str())));
        }
        if (action == "close") return sdl::InjectWindowEvent(window, sdl::WindowEvent::Close);
        if (action == "capture") {
            if (w.empty() || w[0].find('/') != std::string::npos) return false;
            // Taken once the frame has been drawn.
            captureQueue_.push_back(w[0]);
            return true;
        }
        return false;
    }

    void Capture(const std::string& name) {
        CQuenlow* engine = GetEngine();
        auto* stage = engine != nullptr ? dynamic_cast<CStage*>(engine->stage.get()) : nullptr;
        if (stage == nullptr || !stage->GetRenderer()) {
            std::fprintf(stderr, "quenlow_headless: no picture to capture as %s\n", name.c_str());
            ++run_.badInput;
            return;
        }
        if (!run_.rendererReported) {
            // Which renderer drew the captures: the GPU one falls back to software without a context.
            const bool software = dynamic_cast<CGdiRenderer*>(stage->GetRenderer().get()) != nullptr;
            std::printf("renderer: %s\n", software ? "software" : "gpu");
            run_.rendererReported = true;
        }
        auto picture = std::make_shared<CSurface>();
        int width = 0, height = 0;
        GetWindowHandle()->GetClientSize(width, height);
        if (picture->Create(width, height, ISurface::PIXEL_BITS_RGB, 0)) {
            ++run_.badInput;
            return;
        }
        stage->GetRenderer()->ReadBack(picture);
        CPng png;
        CPng::CBuffer buffer(1u << 20);
        if (png.Save(picture, buffer, 9)) {
            std::fprintf(stderr, "quenlow_headless: capture %s could not be encoded\n", name.c_str());
            ++run_.badInput;
            return;
        }
        const std::string path = run_.options.outDir + "/" + name + ".png";
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(buffer.data.get()), buffer.size);
        if (!out) {
            std::fprintf(stderr, "quenlow_headless: cannot write %s\n", path.c_str());
            ++run_.badInput;
            return;
        }
        run_.captures.push_back(name);
    }

    RunState& run_;
    std::vector<std::string> captureQueue_;
    std::size_t pendingCapture_ = 0;
};

// --- comparing captures ---

std::shared_ptr<ISurface> LoadPng(const std::string& path) {
    auto file = std::make_shared<CFile>();
    file->SetEncoding(TEXT_MODE_UTF8);
    if (file->Open(path.c_str())) return nullptr;
    auto surface = std::make_shared<CSurface>();
    CPng png;
    if (png.Load(surface, file)) return nullptr;
    return surface;
}

// The largest difference of one colour channel; -1 when the sizes differ or
// a file does not read.
int CompareImages(const std::string& expected, const std::string& actual) {
    std::shared_ptr<ISurface> a = LoadPng(expected), b = LoadPng(actual);
    if (!a || !b || a->GetWidth() != b->GetWidth() || a->GetHeight() != b->GetHeight()) return -1;
    int worst = 0;
    for (int y = 0; y < a->GetHeight(); ++y) {
        const std::uint8_t* ra = a->GetRow(y);
        const std::uint8_t* rb = b->GetRow(y);
        for (int x = 0; x < a->GetWidth(); ++x)
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(ra[x * 4 + c] - rb[x * 4 + c]));
    }
    return worst;
}

// The exit code of a run whose start-up returned startupResult.
int Outcome(RunState& run, int startupResult) {
    const Options& options = run.options;
    if (startupResult != kExitSuccess) return startupResult;
    if (!run.errorLines.empty()) return kExitErrorLine;
    if (run.limitHit) return kExitLimit;
    for (const InputSection& section : run.sections)
        if (section.start < 0) {
            std::fprintf(stderr, "quenlow_headless: %s: %s never held %s, so its input was not given\n",
                         section.where.c_str(), section.variable.c_str(), section.value.c_str());
            ++run.badInput;
        }
    if (run.badInput != 0) return kExitUsage;
    if (!options.expectDir.empty()) {
        bool same = true;
        for (const std::string& name : run.captures) {
            const std::string expected = options.expectDir + "/" + name + ".png";
            const std::string actual = options.outDir + "/" + name + ".png";
            const int difference = CompareImages(expected, actual);
            if (difference < 0 || difference > options.tolerance) {
                std::fprintf(stderr, "quenlow_headless: capture %s differs from %s (%s)\n", actual.c_str(),
                             expected.c_str(), difference < 0 ? "size or file" : "pixels");
                same = false;
            }
        }
        if (!same) return kExitCaptureDiffers;
    }
    return kExitSuccess;
}

}  // namespace

int main(int argc, char** argv) {
    RunState run;
    run.execToMain = SecondsSinceExec();
    if (!ParseOptions(argc, argv, run.options)) {
        Usage();
        return kExitUsage;
    }
    Options& options = run.options;
    options.gameDir = Absolute(options.gameDir);
    while (options.gameDir.size() > 1 && options.gameDir.back() == '/') options.gameDir.pop_back();
    options.outDir = Absolute(options.outDir);
    if (!options.expectDir.empty()) options.expectDir = Absolute(options.expectDir);
    if (!options.inputFile.empty() && !ReadInput(Absolute(options.inputFile), run.input, run.sections, options.allowedErrors))
        return kExitUsage;
    if (options.copyGame && Inside(options.outDir, options.gameDir)) {
        std::fprintf(stderr, "quenlow_headless: --copy-game: the output folder lies inside the game folder\n");
        return kExitUsage;
    }
    MakeDirectories(options.outDir);
    if (options.copyGame) {
        const std::string copy = options.outDir + "/game";
        if (!CopyGame(options.gameDir, copy)) return kExitStartupFailed;
        options.gameDir = copy;
    }

    // No display and no sound card; the user's folders lie in the output.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // The sound follows the virtual clock: a sound of two seconds ends two
    // seconds of virtual time after it began, and with --audio disk its
    // file holds exactly the run's virtual time of sound.
    run.audio = std::make_unique<VirtualAudio>(options.audio == "disk" ? options.outDir + "/audio.raw" : "");
    platform::SetAudioDeviceFactory([device = run.audio->Device()]() -> std::shared_ptr<IAudioDevice> { return device; });
    if (options.gpu) setenv("QUENLOW_FORCE_GL", "1", 1);
    const char* home = std::getenv("HOME");
    if (std::getenv("XDG_CACHE_HOME") == nullptr && home != nullptr)
        setenv("XDG_CACHE_HOME", (std::string(home) + "/.cache").c_str(), 1);
    for (const char* folder : {"home", "xdg/data", "xdg/config"}) MakeDirectories(options.outDir + "/" + folder);
    setenv("HOME", (options.outDir + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (options.outDir + "/xdg/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (options.outDir + "/xdg/config").c_str(), 1);

    // A virtual clock: sleeping advances it at once.
    SetClockSource([&run] { return run.virtualNow; });
    // With --realtime the sleeps also take their wall time (to watch a run
    // at the program's own pace).
    SetSleepHook([&run](std::uint32_t ms) {
        Advance(run, ms);
        if (run.options.realtime) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    });
    sdl::SetDesktopSize(1920, 1080);

    sdl::SdlPlatform platform;
    if (platform.Initialize()) {
        std::fprintf(stderr, "quenlow_headless: SDL could not start\n");
        return kExitStartupFailed;
    }

    CStartupOptions startup;
    std::vector<std::string> arguments = options.gameArguments;
    if (options.software) arguments.push_back("/fsr");
    std::vector<const char*> argvGame{"quenlow"};
    for (const std::string& argument : arguments) argvGame.push_back(argument.c_str());
    startup.commandLine = JoinArguments(static_cast<int>(argvGame.size()), argvGame.data());
    // The game folder's own program: as if a link to the engine lay there.
    startup.programPath = options.gameDir + "/quenlow";
    for (char& c : startup.programPath)
        if (c == '/') c = '\\';
    startup.makeMainWindow = [&run]() -> std::unique_ptr<CMainWindow> {
        CEngineParts parts = MakeProgramEngineParts();
        const std::uint32_t seed = run.options.seed;
        parts.randomSeed = [seed] { return seed; };
        parts.clickWaitObserver = [&run] { run.clickWaitBegan = true; };
        parts.errorObserver = [&run](const std::string& logged) {
            // Each new engine of a reload logs these again: they are marked.
            const CQuenlow* engine = run.window != nullptr ? run.window->GetEngine() : nullptr;
            std::string line = logged;
            if (run.startingUp)
                line = "(start-up) " + logged;
            else if (engine != nullptr && engine->readingScripts > 0)
                line = "(reading) " + logged;
            for (const std::string& allowed : run.options.allowedErrors) {
                if (logged.find(allowed) != std::string::npos) {
                    std::printf("quenlow_headless: expected log line: %s\n", line.c_str());
                    std::fflush(stdout);
                    return;
                }
            }
            std::fprintf(stderr, "quenlow_headless: error line: %s\n", line.c_str());
            run.errorLines.push_back(line);
            if (!run.options.keepGoing) {
                if (IWindowSystem* system = GetWindowSystem()) system->PostQuitMessage(0);
            }
        };
        return std::make_unique<HeadlessWindow>(run, std::move(parts));
    };

    for (auto [file, stream] :
         {std::pair{&options.textsFile, &run.texts}, std::pair{&options.layersFile, &run.layers}}) {
        if (file->empty()) continue;
        stream->open(Absolute(*file), std::ios::binary | std::ios::trunc);
        if (!*stream) {
            std::fprintf(stderr, "quenlow_headless: cannot write %s\n", file->c_str());
            return kExitUsage;
        }
    }
    // A reload ends the start-up, which then runs again.
    run.startingUp = true;
    int startupResult = RunStartup(startup);
    while (startupResult == kExitSuccess && run.reloadPending) {
        // The new start-up finds the process as a restarted program would.
        ResetProcessWideState();
        run.startingUp = true;
        startupResult = RunStartup(startup);
    }
    // A wait that the end of the run ended.
    WriteWaitLine(run);
    run.texts.close();
    run.layers.close();
    SetClockSource(nullptr);
    SetSleepHook(nullptr);
    platform::SetAudioDeviceFactory(nullptr);
    run.audio.reset();
    const int result = Outcome(run, startupResult);
    if (options.reloadAtWaits) std::printf("quenlow_headless: %ld reload%s at click waits\n", run.reloads, run.reloads == 1 ? "" : "s");
    if (result != kExitSuccess) {
        std::printf("frames: %ld\n", run.frame);
    } else if (run.captures.empty()) {
        std::printf("quenlow_headless: played to its end in %ld frames; no captures\n", run.frame);
    } else {
        std::printf("quenlow_headless: played to its end in %ld frames; %zu capture%s in %s\n", run.frame,
                    run.captures.size(), run.captures.size() == 1 ? "" : "s", run.options.outDir.c_str());
    }
    return result;
}
