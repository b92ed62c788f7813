/*
 * Turns a command line and the program's location into a running game. RunStartup parses the
 * arguments, finds the pack the game's files come from, reads system.ini into the shared settings,
 * settles the text encoding and the save folder, then creates CMainWindow and runs its loop. A
 * failed start shows a message box, with a report of the pack, patches and paths when the window
 * exists, and writes the log lines held from before the game's log to standard error. Process-wide
 * state is released on every return path, and ResetProcessWideState clears that state along with
 * further caches and tables.
 */
#include "app/startup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/main_window.h"
#include "foundation/babel.h"
#include "foundation/dynamic_variables.h"
#include "foundation/file.h"
#include "foundation/ini.h"
#include "foundation/os_helpers.h"
#include "foundation/pack_file.h"
#include "foundation/strings.h"
#include "foundation/text_mode.h"
#include "graphics/tween_registry.h"
#include "media/sound_player.h"
#include "platform/log.h"
#include "platform/replace_file.h"
#include "platform/window.h"
#include "shell/fps.h"
#include "text/font_renderer.h"
#include "text/freetype_font.h"
#include "text/rendered_font.h"
#include "text/system_font.h"

namespace quenlow {

using namespace platform;

namespace {

// A path of the settings (in the text-encoding mode, '\' between components)
// as the user reads it: UTF-8 with '/'.
std::string DisplayPath(const std::string& path) {
    // The settings hold the path in the current mode's encoding, so it is converted before the
    // separators are changed.
    std::string utf8 = FileNameToUtf8(path, GetTextEncodingMode());
    for (char& c : utf8)
        if (c == '\\') c = '/';
    return utf8;
}

bool OpensAsPlainFile(const std::string& path) {
    CFile file;
    // CFile::Open returns true on failure. A file that opens is closed at once, and only the
    // answer is kept.
    if (file.Open(path.c_str())) return false;
    file.Close();
    return true;
}

// A start that failed before the game's log was made (or after it ended):
// what waited for the log is written with the failure, at the game's level
// as far as system.ini was read, as the log writes its lines.
void WriteHeldLogOfFailedStart(const CDynamicVariables& settings) {
    // The level is the game's DebugLevel only when DebugMode is non-zero, and 0 otherwise.
    const int level = settings.GetInt("ini.DebugMode") != 0 ? settings.GetInt("ini.DebugLevel") : 0;
    const int mode = GetTextEncodingMode();
    for (const HeldLogLine& line : TakeHeldFoundationLog(level)) {
        // Each held line is converted from the mode's encoding to UTF-8 and written with its own
        // newline.
        const std::string text = babel::ModeToUtf8(line.message, mode) + "\n";
        std::fwrite(text.data(), 1, text.size(), stderr);
    }
    std::fflush(stderr);
}

void ReleaseProcessState() {
    CDynamicVariables::DeleteInstance();
    FreePluginLibraries();
    ReleaseTimerResolution();
    ReleaseRegistries();
    CSoundPlayer::ReleaseKeepAlive();
}

}  // namespace

void ResetProcessWideState() {
    ReleaseProcessState();
    CFontRenderer::ReleaseGlyphCache();
    // The aliases are read into a copy first, so emptying them does not change the map being
    // walked.
    const std::map<std::string, std::string> aliases = GetMagicPaths();
    for (const auto& alias : aliases) SetMagicPath(alias.first, std::string());
    ClearPackLookupCaches();
    ClearFolderNames();
    CSystemFont::ResetProcessState();
    CFreeTypeFont::FaceTable().clear();
    CRenderedFontFile::CharsetTable().clear();
    platform::ForgetFoldersLookedThrough();
}

std::string JoinArguments(int argc, const char* const* argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        // A null argument counts as an empty one and still gets its separating blank.
        const std::string argument = argv[i] != nullptr ? argv[i] : "";
        if (!line.empty()) line += ' ';
        if (argument.find(' ') == std::string::npos) {
            line += argument;
        } else {
            // An argument containing a blank is quoted, with single quotes when it contains a
            // double quote: a b becomes "a b", and say "hi" now becomes 'say "hi" now'. Arguments
            // without blanks pass through unchanged, quotes and all.
            const char quote = argument.find('"') == std::string::npos ? '"' : '\'';
            line += quote + argument + quote;
        }
    }
    return line;
}

void ParseCommandLine(const std::string& commandLine, std::map<std::string, std::string>& arguments) {
    const std::string& text = commandLine;
    std::size_t i = 0;
    int token = 0;
    // Reading stops at the first NUL. at() returns '\0' beyond that point, so every look past the
    // end reads as the end.
    const std::size_t end = text.find('\0') == std::string::npos ? text.size() : text.find('\0');
    auto at = [&](std::size_t k) { return k < end ? text[k] : '\0'; };
    auto skipBlanks = [&] {
        while (at(i) == ' ') ++i;
    };
    while (at(i) != '\0') {
        skipBlanks();
        std::string name;
        // A switch starts with '/' or '-' and runs to the next blank. It takes the following word
        // as its value unless that word is itself a switch or the line ends, so "-w 800 /x" gives
        // w=800 and x="".
        if (at(i) == '/' || at(i) == '-') {
            ++i;
            while (at(i) != '\0' && at(i) != ' ') name += at(i++);
            if (at(i) == '\0') {
                arguments[name] = std::string();
                break;
            }
            skipBlanks();
            // A value that starts with '-' is read as a switch instead: "-n -5" gives n="" and a
            // switch named "5".
            if (at(i) == '/' || at(i) == '-') {
                arguments[name] = std::string();
                continue;
            }
            if (at(i) == '\0') {
                arguments[name] = std::string();
                break;
            }
        } else {
            // Words that follow no switch are numbered in order from "0", so "a -b c d" gives 0=a,
            // b=c and 1=d.
            name = std::to_string(token++);
        }
        // The value, up to its terminator.
        char terminator = ' ';
        // A quoted value runs to the matching quote and may hold blanks, and an unclosed quote
        // takes the rest of the line. A repeated name keeps its last value.
        if (at(i) == '"' || at(i) == '\'') terminator = at(i++);
        std::string value;
        while (at(i) != '\0' && at(i) != terminator) value += at(i++);
        if (at(i) == terminator) {
            ++i;
            skipBlanks();
        }
        arguments[name] = value;
    }
}

void ReadWindowsSection(CDynamicVariables& settings, const std::string& section, const std::shared_ptr<CIni>& ini) {
    const std::string charset = ToUpperMultiByte(ini->GetStringOr(section, "CHARSET", ""), TEXT_MODE_UTF8);
    // Any CHARSET other than UTF-8, including a missing one, switches to the SJIS mode.
    SetTextEncodingMode(charset == "UTF-8" ? TEXT_MODE_UTF8 : TEXT_MODE_SJIS);

    // A non-empty value read with atoi; an empty one keeps the setting.
    auto plainInt = [&](const char* key, const char* name) {
        std::int32_t value = settings.GetInt(name);
        const std::string text = ini->GetString(section, key);
        // atoi reads a leading number, so "12px" gives 12 and a plain word gives 0. The other
        // readers use the ini's typed value, with the current setting as the fallback.
        if (!text.empty()) value = static_cast<std::int32_t>(std::atoi(text.c_str()));
        settings.SetInt(name, value);
    };
    auto intOr = [&](const char* key, const char* name) {
        settings.SetInt(name, ini->GetIntOr(section, key, settings.GetInt(name)));
    };
    auto boolOr = [&](const char* key, const char* name) {
        settings.SetBool(name, ini->GetBoolOr(section, key, settings.GetBool(name)));
    };
    auto stringOr = [&](const char* key, const char* name) {
        settings.SetString(name, ini->GetStringOr(section, key, settings.GetString(name)));
    };
    plainInt("WIDTH", "ini.Width");
    plainInt("HEIGHT", "ini.Height");
    {
        bool sideCut = settings.GetBool("ini.SideCut");
        const std::string text = ini->GetString(section, "SIDECUT");
        // SIDECUT is on for any number other than 0.
        if (!text.empty()) sideCut = std::atoi(text.c_str()) != 0;
        settings.SetBool("ini.SideCut", sideCut);
    }
    stringOr("SIDE_PICTURE", "ini.SidePicture");
    plainInt("SURFACE_CACHE_SIZE", "ini.SurfaceCacheSize");
    intOr("FONT_CACHE_SIZE", "ini.FontCacheSize");
    stringOr("BOOT", "ini.Boot");
    intOr("DEBUG_MODE", "ini.DebugMode");
    intOr("DEBUG_LEVEL", "ini.DebugLevel");
    boolOr("SCREEN_SAVER", "ini.ScreenSaver");
    stringOr("SCREEN_SAVER_TITLE", "ini.ScreenSaverTitle");
    stringOr("SAVEPATH", "ini.SavePath");
    intOr("SAVEPATH_CSIDL", "ini.SavePathCSIDL");
    boolOr("FRAMELESS", "ini.Frameless");
    boolOr("RESIZABLE", "ini.Resizable");
    boolOr("FIXED_ASPECT_RATIO", "ini.FixedAspectRatio");
    boolOr("FORCE_SOFTWARE_RENDER", "ini.ForceSoftwareRender");
    intOr("DOWNLOAD_SIZE_LIMIT", "ini.DownloadSizeLimit");
    intOr("DOWNLOAD_FREE_SPACE_MARGIN", "ini.DownloadFreeSpaceMargin");
}

void ReadStartupConfig() {
    auto ini = std::make_shared<CIni>();
    CQuenlowPackFile file;
    if (!file.Open("system.ini")) {
        const std::int64_t size = file.GetSize();
        // Only a file from 1 byte up to under 1 GiB is read. An empty or unopenable system.ini
        // leaves the ini empty and every setting at its default.
        if (size > 0 && size < (std::int64_t{1} << 30)) {
            std::string text(static_cast<std::size_t>(size), '\0');
            // A failed read, reported as negative, keeps no bytes, and a short read keeps what
            // came.
            text.resize(static_cast<std::size_t>(std::max<std::int32_t>(
                0, file.Read(text.data(), static_cast<std::uint32_t>(text.size())))));
            // A byte-order mark does not belong to the first line.
            if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
            const std::size_t nul = text.find('\0');
            const std::size_t length = nul == std::string::npos ? text.size() : nul;
            if (babel::DetectEncoding(text.data(), length, text.size()) == 7) ini->SetEncoding(TEXT_MODE_UTF8);
            ini->Parse(text);
        }
        file.Close();
    }
    CDynamicVariables& settings = *CDynamicVariables::GetInstance();
    // The defaults are set after the file is read and before the section is applied over them, so
    // every start begins from the same values whatever an earlier start left behind.
    settings.SetBool("ini.SideCut", false);
    settings.SetString("ini.SidePicture", "");
    settings.SetInt("ini.SurfaceCacheSize", 0);
    settings.SetString("ini.Boot", "main.iet");
    settings.SetInt("ini.DebugMode", 0);
    settings.SetInt("ini.DebugLevel", 0);
    settings.SetInt("ini.Width", 800);
    settings.SetInt("ini.Height", 600);
    settings.SetBool("ini.ScreenSaver", false);
    settings.SetString("ini.ScreenSaverTitle", "");
    settings.SetString("ini.SavePath", "");
    settings.SetInt("ini.SavePathCSIDL", -1);
    settings.SetBool("ini.Frameless", false);
    settings.SetBool("ini.Resizable", false);
    settings.SetBool("ini.FixedAspectRatio", false);
    settings.SetBool("ini.ForceSoftwareRender", false);
    // Downloads of `httpget` and `httppost` to a file, in MiB: the largest
    // one, and the space they leave free on the disk.
    settings.SetInt("ini.DownloadSizeLimit", 1024);
    settings.SetInt("ini.DownloadFreeSpaceMargin", 256);
    ReadWindowsSection(settings, "WINDOWS", ini);
}

std::string MakeStartupReport() {
    const CDynamicVariables& settings = *CDynamicVariables::GetInstance();
    const int mode = GetTextEncodingMode();
    const std::string pack = GetRootPackPath();
    std::string text = "起動スクリプトの読み込みに失敗しました。\n\nパックファイルパス: ";
    text += DisplayPath(pack);
    text += OpensAsPlainFile(pack) ? " <OK>" : " <NG>";
    text += "\nパッチファイル状況: ";
    // Patch files are the pack's path with .000 to .999 appended. Each one that opens is listed by
    // its number, so x.pfs with x.pfs.002 present lists "2 ".
    for (int n = 0; n < 1000; ++n) {
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, ".%03d", n);
        if (OpensAsPlainFile(pack + suffix)) text += std::to_string(n) + " ";
    }
    text += "\nホームディレクトリ: " + DisplayPath(settings.GetString("GameDataPath"));
    text += "\nセーブディレクトリ: " + DisplayPath(settings.GetString("SaveDataPath"));
    text += "\n起動スクリプトパス: " + babel::ModeToUtf8(settings.GetString("ini.Boot"), mode) + "\n";
    return text;
}

int RunStartup(const CStartupOptions& options) {
    IWindowSystem* system = GetWindowSystem();
    CDynamicVariables& settings = *CDynamicVariables::GetInstance();
    std::map<std::string, std::string> arguments;
    // Switches keep their letter case, so "/S" and "/s" are different keys; the screen-saver
    // checks below test both.
    ParseCommandLine(options.commandLine, arguments);
    settings.SetStringMap("ApplicationArguments", arguments);

    // Files are found in UTF-8 until system.ini says otherwise.
    SetTextEncodingMode(TEXT_MODE_UTF8);
    ClearFolderNames();
    ClearPackLookupCaches();
    ForgetLoggedPackDamage();
    std::string programPath = options.programPath;
    // The game folder is the program's own folder, and it becomes the current folder. If that
    // fails, the failure is logged and the start goes on.
    std::string folder = CFileName(programPath).GetDirectory();
    if (SetCurrentDir(folder, TEXT_MODE_UTF8) == 0)
        FoundationLog(LOG_ERROR, "the game folder %s cannot be entered", folder.c_str());

    // The pack: the program itself, else its name with ".pfs", else
    // root.pfs in its folder.
    std::string pack = programPath;
    // For a program at games\run.exe, the candidates are games\run plus kPackExtension, then
    // games\root.pfs, then the program file itself.
    const std::string named = CFileName(programPath).GetPathWithoutExtension() + kPackExtension;
    const std::string root = folder + "\\root.pfs";
    if (OpensAsPlainFile(named))
        pack = named;
    else if (OpensAsPlainFile(root))
        pack = root;
    SetRootPackPath(pack);

    ReadStartupConfig();
    const int mode = GetTextEncodingMode();
    // In the SJIS mode, the folder, program path and pack path are stored in SJIS. The folder's
    // SJIS form is registered together with its UTF-8 name so the file layer can find the real
    // folder.
    if (mode != TEXT_MODE_UTF8) {
        // The settings hold the paths in the mode's encoding; the file layer
        // reads the folder's form back as its real name.
        const std::string modeFolder = babel::Utf8ToSjis(folder);
        RegisterFolderName(modeFolder, folder, mode);
        programPath = babel::Utf8ToSjis(programPath);
        folder = modeFolder;
        SetRootPackPath(babel::Utf8ToSjis(pack));
    }
    settings.SetString("ApplicationPath", programPath);
    settings.SetString("GameDataPath", folder);

    if (settings.GetBool("ini.ScreenSaver")) {
        // As a screen saver, a "p" switch exits at once, a missing "s" switch shows
        // ScreenSaverTitle in a box and exits, and only an "s" switch goes on to run the game.
        if (arguments.count("p") || arguments.count("P")) {
            ReleaseProcessState();
            return kExitSuccess;
        }
        if (!arguments.count("s") && !arguments.count("S")) {
            if (system != nullptr)
                system->ShowMessageBox(nullptr, babel::ModeToUtf8(settings.GetString("ini.ScreenSaverTitle"), mode),
                                       "", MB_OK);
            ReleaseProcessState();
            return kExitSuccess;
        }
    }

    // The save folder.
    const std::string savePath = settings.GetString("ini.SavePath");
    const std::int32_t csidl = settings.GetInt("ini.SavePathCSIDL");
    std::string saveFolder = folder;
    // An empty SavePath keeps saves in the game folder. Otherwise SavePath is joined under the
    // game folder, or under the special folder numbered by SavePathCSIDL when that number is 0 or
    // more and the folder is found.
    if (!savePath.empty()) {
        std::string base = folder;
        if (csidl >= 0) {
            const std::string special = GetSpecialFolderPath(csidl);
            if (special.empty()) {
                FoundationLog(LOG_ERROR, "the save folder stays in the game folder (SAVEPATH_CSIDL %d)",
                              static_cast<int>(csidl));
            } else if (mode != TEXT_MODE_UTF8) {
                base = babel::Utf8ToSjis(special);
                RegisterFolderName(base, special, mode);
            } else {
                base = special;
            }
        }
        saveFolder = base + "\\" + savePath;
        // A save folder that cannot be made is logged, and the path is still used.
        if (CreateDirectoryChain(saveFolder, mode))
            FoundationLog(LOG_ERROR, "the save folder %s cannot be made", DisplayPath(saveFolder).c_str());
    }
    settings.SetString("SaveDataPath", saveFolder);

    std::unique_ptr<CMainWindow> window =
        options.makeMainWindow ? options.makeMainWindow() : std::make_unique<CMainWindow>();
    std::uint32_t style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    // The default window has a caption, a system menu and a minimise box but no sizing frame.
    // Frameless wins over Resizable.
    if (settings.GetBool("ini.Frameless"))
        style = WS_POPUP;
    else if (settings.GetBool("ini.Resizable"))
        style = WS_OVERLAPPEDWINDOW;
    // The software renderer needs no GPU behind the window.
    if (system != nullptr)
        system->SetSoftwareWindows(arguments.count("fsr") != 0 || settings.GetBool("ini.ForceSoftwareRender"));

    int exitCode = kExitSuccess;
    // Create returns true on failure. With a window handle, the report of the pack and paths is
    // shown; without one, the window-failure text is shown.
    if (!window->Create(CWindow::CENTRED, CWindow::CENTRED, settings.GetInt("ini.Width"),
                        settings.GetInt("ini.Height"), nullptr, "Quenlow", "", style, options.showCommand, nullptr)) {
        window->Run();
    } else {
        exitCode = kExitStartupFailed;
        if (system != nullptr) {
            if (window->GetWindowHandle() == nullptr)
                system->ShowMessageBox(nullptr, kWindowFailedText, kStartupErrorCaption, MB_ICONERROR);
            else
                system->ShowMessageBox(nullptr, MakeStartupReport(), kStartupErrorCaption, MB_ICONERROR);
        }
    }
    // Glyph atlases are surfaces of the window's renderer: they go before it.
    CFontRenderer::ReleaseGlyphCache();
    window.reset();
    // Held log lines are written only for a failed start.
    if (exitCode != kExitSuccess) WriteHeldLogOfFailedStart(settings);
    ReleaseProcessState();
    return exitCode;
}

}  // namespace quenlow
