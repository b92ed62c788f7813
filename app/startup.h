#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/window_defs.h"

namespace quenlow {

class CDynamicVariables;
class CIni;
class CMainWindow;

// How the program starts: its command line, its own path (the folder of
// which is the game folder) and, for the run harness, the main window to use.
struct CStartupOptions {
    // The arguments after the program's name, as one line (JoinArguments).
    std::string commandLine;
    // The program's path as GetModulePath gives it: UTF-8, absolute, '\'
    // between components, links not resolved.
    std::string programPath;
    int showCommand = platform::SW_SHOWNORMAL;
    // Makes the main window; empty: the program's own.
    std::function<std::unique_ptr<CMainWindow>()> makeMainWindow;
};

// Exit codes of the program.
inline constexpr int kExitSuccess = 0;
// The window could not be made, the desktop was too small or the boot
// script did not load (reported in a message box first).
inline constexpr int kExitStartupFailed = 1;

// Starts the game of the program's folder: reads the command line and
// system.ini into the settings, chooses the pack, fixes the text-encoding
// mode, makes the save folder, handles the screen-saver switches, then opens
// the main window and runs the main loop until the program ends; failures are
// reported in a message box. Returns the exit code. The window system must be
// installed.
int RunStartup(const CStartupOptions& options);

// Brings the process-wide state back to what a new process starts with, so
// that a start-up run again in the same process (the run harness's reload)
// finds what a restarted program finds: no aliases of setMagicPath, no
// cached pack indexes, directory listings or folder names, no font
// configuration answers, shared font faces or pre-rendered fonts' character
// sets, no glyphs, no folders looked through for what ended runs' writes
// left, and (as at the end of every start-up) no settings,
// plug-ins, tweens, kept sounds or timer resolution. What every start-up
// sets again (the text-encoding mode, the pack) it leaves to the start-up.
void ResetProcessWideState();

// The program's arguments as one command line: joined by blanks, an
// argument that holds a blank in double quotes (in single quotes when it also
// holds a double quote).
std::string JoinArguments(int argc, const char* const* argv);

// Options ('/' or '-' and a name) map to their value, every other token maps
// under its running number ("0", "1", ...); values may be quoted with " or '.
void ParseCommandLine(const std::string& commandLine, std::map<std::string, std::string>& arguments);

// Reads system.ini through the pack layer into the "ini." settings and sets
// the text-encoding mode from its CHARSET.
void ReadStartupConfig();
void ReadWindowsSection(CDynamicVariables& settings, const std::string& section, const std::shared_ptr<CIni>& ini);

// Texts of the start-up's message boxes.
inline constexpr const char* kStartupErrorCaption = "起動エラー";
inline constexpr const char* kWindowFailedText =
    "ウィンドウの生成に失敗しました。\nデスクトップ解像度が低すぎることが原因の可能性があります。";

// The report shown when the boot script could not be loaded: the pack and
// whether it opens, its patch volumes, the game and save folders and the
// boot script.
std::string MakeStartupReport();

}  // namespace quenlow
