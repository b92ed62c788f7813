#pragma once

#include <map>
#include <memory>
#include <string>

#include "fuzz/support/fuzz_support.h"

namespace quenlow {
class CMainWindow;
class CQuenlow;
}  // namespace quenlow

// The engine as the program makes it, for targets that feed it whole game
// state: the program's main window and engine parts on SDL's offscreen video
// and dummy audio, started the way the program starts a game folder (its
// system.ini read into the settings, the pack path, the save folder), on a
// virtual clock. Only the parts that would reach outside the machine are
// left out: the script HTTP client, the debug server and the debugger link
// (their readers have targets of their own) and the browser that
// "openbrowser" starts.
namespace quenlow::fuzz {

class CProgramEngine {
public:
    // Points SDL at its offscreen video and dummy audio drivers and the
    // user's folders (home, data, configuration) into a folder of the
    // process: call it first, from LLVMFuzzerInitialize or main.
    static void UseHeadlessDevices();

    // The game folder's files (name in it -> bytes) besides its system.ini,
    // which the host writes: a small window drawn by the software renderer,
    // the saves in "save".
    explicit CProgramEngine(std::map<std::string, std::string> files);
    // The window and the engine go; the process state that the program
    // releases at its end (settings, registries) stays for the next engine.
    ~CProgramEngine();
    CProgramEngine(const CProgramEngine&) = delete;
    CProgramEngine& operator=(const CProgramEngine&) = delete;

    // Writes the game folder, configures the process as the start-up does,
    // makes the main window and boots the engine. True on failure.
    bool Start();

    CQuenlow& Engine();
    // One turn of the main loop: the queued window messages, the frame's
    // pacing (the virtual clock moves), the update and the drawing.
    void Frame();
    // The program would have ended: the script ended or the window went.
    bool Ended() const;

    const std::string& GameDir() const { return folder_.Path(); }
    std::string SaveDir() const { return folder_.PathOf("save"); }

private:
    std::map<std::string, std::string> files_;
    CScratchDir folder_;
    std::unique_ptr<CMainWindow> window_;
    bool quit_ = false;
};

// Small files of the formats the engine's tags load: a PNG of the given size
// and a short 16-bit WAVE.
std::string MakePng(int width, int height);
std::string MakeWave();

}  // namespace quenlow::fuzz
