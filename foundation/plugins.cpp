#include <map>

#include "foundation/dynamic_variables.h"
#include "foundation/file.h"
#include "foundation/os_helpers.h"
#include "foundation/text_mode.h"
#include "platform/filesystem.h"
#include "platform/log.h"
#include "platform/shared_library.h"

namespace quenlow {

namespace {

// Loaded plug-ins by the name the script gave, compared exactly.
std::map<std::string, platform::LibraryHandle>& PluginMap() {
    static std::map<std::string, platform::LibraryHandle> plugins;
    return plugins;
}

using PluginFunction = char* (*)(const char*);
using DeleteFunction = void (*)(char*);

// The Linux path of a plug-in: the game folder's plugins/NAME.so. Empty when
// the name could reach outside that folder.
std::string PluginPath(const std::string& dllName) {
    const int mode = GetTextEncodingMode();
    std::string name = FileNameToUtf8(dllName, mode);
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
        name.find("..") != std::string::npos) {
        FoundationLog(LOG_ERROR, "plug-in \"%s\" refused: a plug-in name may not hold '/', '\\' or \"..\"",
                      name.c_str());
        return std::string();
    }
    if (name.size() > 4) {
        std::string ext = name.substr(name.size() - 4);
        for (char& c : ext)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (ext == ".dll") name.resize(name.size() - 4);
    }
    // The game folder is the current directory unless start-up stored it.
    std::string stored;
    const bool haveFolder = !CDynamicVariables::GetInstance()->TryGetString("GameDataPath", &stored) && !stored.empty();
    std::string folder = haveFolder ? FileNameToUtf8(stored, mode) : std::string(1, '.');
    for (char& c : folder)
        if (c == '\\') c = '/';
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return platform::NativePath(folder + "/plugins/" + name + ".so");
}

}  // namespace

std::string CallPluginFunction(const std::string& dllName, const std::string& functionName,
                               const std::string& argument) {
    auto& plugins = PluginMap();
    auto it = plugins.find(dllName);
    if (it == plugins.end()) {
        const std::string path = PluginPath(dllName);
        if (path.empty()) return std::string();
        platform::LibraryHandle library = platform::OpenLibrary(path, nullptr);
        // A plug-in that does not load is tried again on the next call.
        if (!library) return std::string();
        it = plugins.emplace(dllName, library).first;
    }
    auto function = reinterpret_cast<PluginFunction>(platform::FindLibrarySymbol(it->second, functionName.c_str()));
    if (!function) return std::string();
    char* result = function(argument.c_str());
    if (!result) return std::string();
    auto release = reinterpret_cast<DeleteFunction>(platform::FindLibrarySymbol(it->second, "Delete"));
    // Without "Delete" the result can be neither trusted nor freed.
    if (!release) return std::string();
    std::string copy(result);
    release(result);
    return copy;
}

void FreePluginLibraries() {
    auto& plugins = PluginMap();
    for (auto& [name, library] : plugins) platform::CloseLibrary(library);
    plugins.clear();
}

}  // namespace quenlow
