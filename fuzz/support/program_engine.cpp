#include "fuzz/support/program_engine.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "app/main_window.h"
#include "app/program_parts.h"
#include "app/startup.h"
#include "engine/quenlow.h"
#include "foundation/dynamic_variables.h"
#include "foundation/file.h"
#include "foundation/pack_file.h"
#include "foundation/text_mode.h"
#include "graphics/png.h"
#include "graphics/surface.h"
#include "platform/clock.h"
#include "platform/sdl/sdl_platform.h"
#include "platform/window.h"
#include "text/font_renderer.h"

namespace quenlow::fuzz {

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;

// The program's window system without a browser to start.
class CHeadlessPlatform : public platform::sdl::SdlPlatform {
public:
    bool OpenUrl(const std::string&) override { return false; }
};

// The virtual clock: sleeping advances it at once.
std::uint32_t g_now = 100000;

// Made on first use and kept for the process (SDL starts once).
CHeadlessPlatform* Platform() {
    static CHeadlessPlatform* platform = [] {
        auto* made = new CHeadlessPlatform;
        if (made->Initialize()) {
            delete made;
            return static_cast<CHeadlessPlatform*>(nullptr);
        }
        return made;
    }();
    return platform;
}

// The folders below to remove when the process ends: a target leaves its
// last engine (and the user's folders) alive at exit.
std::vector<std::string>* g_exitFolders = nullptr;

void RemoveAtExit(const std::string& path) {
    if (!g_exitFolders) {
        g_exitFolders = new std::vector<std::string>;
        std::atexit([] {
            std::error_code ignored;
            for (const std::string& folder : *g_exitFolders) std::filesystem::remove_all(folder, ignored);
        });
    }
    g_exitFolders->push_back(path);
}

// Folders of the process's user (home, data, configuration).
CScratchDir& UserDir() {
    static CScratchDir* dir = [] {
        auto* made = new CScratchDir;
        RemoveAtExit(made->Path());
        return made;
    }();
    return *dir;
}

bool WriteBytes(const CScratchDir& dir, const std::string& name, const std::string& bytes) {
    return dir.Write(name, bytes.data(), bytes.size());
}

std::string Windows(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

void Put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8 & 0xFF);
}
void Put32(std::string& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

}  // namespace

void CProgramEngine::UseHeadlessDevices() {
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    // The font cache stays the user's; everything the engine writes goes in
    // a folder of the process.
    const char* home = std::getenv("HOME");
    if (std::getenv("XDG_CACHE_HOME") == nullptr && home != nullptr)
        ::setenv("XDG_CACHE_HOME", (std::string(home) + "/.cache").c_str(), 1);
    const CScratchDir& user = UserDir();
    for (const char* folder : {"home", "data", "config"}) CreateDirectoryChain(user.PathOf(folder), TEXT_MODE_UTF8);
    ::setenv("HOME", user.PathOf("home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", user.PathOf("data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", user.PathOf("config").c_str(), 1);
    platform::SetClockSource([] { return g_now; });
    platform::SetSleepHook([](std::uint32_t ms) { g_now += ms; });
}

CProgramEngine::CProgramEngine(std::map<std::string, std::string> files) : files_(std::move(files)) {
    RemoveAtExit(folder_.Path());
}

CProgramEngine::~CProgramEngine() {
    if (!window_) return;
    // As at the program's end: glyph atlases go before the window's renderer.
    CFontRenderer::ReleaseGlyphCache();
    window_.reset();
    // Whatever the window left queued goes with it.
    if (platform::IWindowSystem* system = platform::GetWindowSystem()) {
        while (system->PeekMessage()) {
            platform::Message message;
            if (!system->GetMessage(message)) continue;
        }
    }
}

bool CProgramEngine::Start() {
    CHeadlessPlatform* system = Platform();
    if (system == nullptr) return true;
    const std::string ini = "[WINDOWS]\nCHARSET=UTF-8\nWIDTH=" + std::to_string(kWidth) + "\nHEIGHT=" +
                            std::to_string(kHeight) + "\nFORCE_SOFTWARE_RENDER=1\nSAVEPATH=save\n";
    if (WriteBytes(folder_, "system.ini", ini)) return true;
    for (const auto& [name, bytes] : files_)
        if (WriteBytes(folder_, name, bytes)) return true;

    // The start-up's steps for a program lying in the game folder.
    const std::string programPath = Windows(folder_.PathOf("quenlow"));
    const std::string folder = Windows(folder_.Path());
    CDynamicVariables& settings = *CDynamicVariables::GetInstance();
    settings.SetStringMap("ApplicationArguments", {});
    SetTextEncodingMode(TEXT_MODE_UTF8);
    ClearFolderNames();
    ClearPackLookupCaches();
    if (SetCurrentDir(folder, TEXT_MODE_UTF8) == 0) return true;
    SetRootPackPath(folder + "\\root.pfs");
    ReadStartupConfig();
    settings.SetString("ApplicationPath", programPath);
    settings.SetString("GameDataPath", folder);
    const std::string saveFolder = folder + "\\" + settings.GetString("ini.SavePath");
    if (CreateDirectoryChain(saveFolder, TEXT_MODE_UTF8)) return true;
    settings.SetString("SaveDataPath", saveFolder);
    system->SetSoftwareWindows(settings.GetBool("ini.ForceSoftwareRender"));

    CEngineParts parts = MakeProgramEngineParts();
    parts.randomSeed = [] { return 12345u; };
    parts.consoleSink = [](const std::string&) {};
    // The program's own HTTP request stays: the engine needs every part, and
    // it reaches the network only when a script asks it to.
    parts.makeDebugServer = nullptr;
    parts.makeDebuggerLink = nullptr;
    window_ = std::make_unique<CMainWindow>(std::move(parts));
    quit_ = false;
    return window_->Create(CWindow::CENTRED, CWindow::CENTRED, settings.GetInt("ini.Width"),
                           settings.GetInt("ini.Height"), nullptr, "Quenlow", "",
                           platform::WS_CAPTION | platform::WS_SYSMENU | platform::WS_MINIMIZEBOX,
                           platform::SW_SHOWNORMAL, nullptr);
}

CQuenlow& CProgramEngine::Engine() { return *window_->GetEngine(); }

void CProgramEngine::Frame() {
    platform::IWindowSystem* system = platform::GetWindowSystem();
    while (!quit_ && system->PeekMessage()) {
        platform::Message message;
        if (!system->GetMessage(message)) {
            quit_ = true;
            break;
        }
        system->DispatchMessage(message);
    }
    if (quit_) return;
    window_->GetFps()->Wait();
    window_->Update();
    if (!window_->GetFps()->IsLate()) window_->Draw();
}

bool CProgramEngine::Ended() const {
    const CQuenlow* engine = window_ ? window_->GetEngine() : nullptr;
    return quit_ || engine == nullptr || engine->caret.status == CQuenlow::STATUS_ENDED;
}

std::string MakePng(int width, int height) {
    auto surface = std::make_shared<CSurface>();
    if (surface->Create(width, height, ISurface::PIXEL_BITS_ARGB, 0)) return std::string();
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = surface->GetRow(y);
        for (int x = 0; x < width; ++x) {
            row[x * 4 + 0] = static_cast<std::uint8_t>(x * 16);
            row[x * 4 + 1] = static_cast<std::uint8_t>(y * 16);
            row[x * 4 + 2] = 0x80;
            row[x * 4 + 3] = static_cast<std::uint8_t>((x + y) & 1 ? 0xFF : 0x80);
        }
    }
    CPng png;
    CPng::CBuffer buffer(4096);
    if (png.Save(surface, buffer, 9)) return std::string();
    return std::string(reinterpret_cast<const char*>(buffer.data.get()), buffer.size);
}

std::string MakeWave() {
    constexpr std::uint32_t kRate = 22050, kFrames = 2205;
    std::string data;
    for (std::uint32_t i = 0; i < kFrames; ++i) Put16(data, (i % 50) < 25 ? 0x1000u : 0xF000u);
    std::string out = "RIFF";
    Put32(out, static_cast<std::uint32_t>(36 + data.size()));
    out += "WAVEfmt ";
    Put32(out, 16);
    Put16(out, 1);  // PCM
    Put16(out, 1);  // mono
    Put32(out, kRate);
    Put32(out, kRate * 2);
    Put16(out, 2);
    Put16(out, 16);
    out += "data";
    Put32(out, static_cast<std::uint32_t>(data.size()));
    return out + data;
}

}  // namespace quenlow::fuzz

// Loading fontconfig's configuration (once per process, at the first font
// lookup) loses a few bytes inside the library: not the engine's leak. (The
// library has no frame pointers, so its stacks end in it: matched by name.)
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
