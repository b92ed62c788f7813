#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quenlow {

class CGameWindow;
class CQuenlow;
class IStage;
class ISoundManager;
class ILuaHost;
class ISaveData;
class IBacklogView;
class IScriptHttp;
class IDialog;
class ITextField;
class IImeInput;
class IDebuggerLink;
class IDebugServer;
class ISaveServerSync;

// What the engine is built from besides its own state: a factory for each
// part that another subsystem implements, and the outside sources the engine
// reads (the random seed) and writes (the console, the observers of errors
// and of click waits).
// The program fills it with the real parts (MakeProgramEngineParts, in app/);
// tests put recording fakes in their place. The factories of the stage, the
// backlog, the save data, Lua, the dialog, the HTTP request and the sound
// managers must be set and make their parts.
struct CEngineParts {
    // Made once, in the engine's constructor, in this order.
    std::function<std::shared_ptr<IStage>(CGameWindow& window)> makeStage;
    std::function<std::shared_ptr<IBacklogView>(CQuenlow& engine)> makeBacklog;
    std::function<std::shared_ptr<ISaveData>(CQuenlow& engine)> makeSaveData;
    std::function<std::shared_ptr<ILuaHost>(CQuenlow& engine)> makeLua;
    std::function<std::shared_ptr<IDialog>(CQuenlow& engine)> makeDialog;
    std::function<std::shared_ptr<IScriptHttp>(CQuenlow& engine)> makeHttp;
    // The music manager, then the sound-effect manager; made again (both)
    // by every boot.
    std::function<std::shared_ptr<ISoundManager>(CQuenlow& engine, bool music)> makeSoundManager;
    // Made by the `ime` tag for each entry: the text field, or the
    // composition input; empty factories (or null results) mean no entry.
    std::function<std::unique_ptr<ITextField>(CQuenlow& engine)> makeTextField;
    std::function<std::unique_ptr<IImeInput>(CQuenlow& engine)> makeIme;
    // Made by the `debug` tag when it asks for them; null when they cannot be
    // made. The server listens on the loopback port and serves static files
    // from the root folder.
    std::function<std::shared_ptr<IDebuggerLink>(CQuenlow& engine)> makeDebuggerLink;
    std::function<std::shared_ptr<IDebugServer>(CQuenlow& engine, int port, const std::string& root)> makeDebugServer;
    // Made by the `unison` tag for each transfer; null when it cannot be made.
    std::function<std::unique_ptr<ISaveServerSync>(CQuenlow& engine)> makeSaveServerSync;

    // The seed of the engine's random numbers (default: calendar time in
    // seconds).
    std::function<std::uint32_t()> randomSeed;
    // Where debug mode 1 writes its lines, as UTF-8 (default: standard error).
    std::function<void(const std::string& utf8)> consoleSink;
    // Sees every level-1 line, formatted and in UTF-8 without its line feed,
    // whatever the debug mode and level (default: none).
    std::function<void(const std::string& utf8)> errorObserver;
    // Told each time the script begins a click wait (default: none).
    std::function<void()> clickWaitObserver;
};

}  // namespace quenlow
