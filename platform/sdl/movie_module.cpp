/*
 * Makes movie players. A factory from GetMoviePlayerFactory comes first. Otherwise the FFmpeg
 * module beside the program is loaded once, checked through its version function and asked for
 * players, which are given the program's clock and sound device.
 */
#include "platform/sdl/movie_module.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/system.h"

namespace quenlow::platform {

namespace {

// Handed to every player the module makes; static, so its pointers outlive them.
const MovieModuleServices kServices{&GetTime, &OpenAudioDevice};

std::string FolderOf(const std::string& path) {
    // A path without a slash gives "", read by LoadModule as an unknown folder.
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Loads the module once, from beside the program's own file (links
// resolved). Null, logged once, when it does not load.
QuenlowCreateMoviePlayer LoadModule() {
    static std::once_flag once;
    static QuenlowCreateMoviePlayer create = nullptr;
    // Whatever happens, failure included, stays settled for the run: errors are logged once and
    // loading is never retried.
    std::call_once(once, [] {
        const std::string folder = FolderOf(ResolvedExecutablePath());
        if (folder.empty()) {
            FoundationLog(LOG_ERROR, "movies cannot be played: the program's own folder is unknown");
            return;
        }
        const std::string path = folder + "/" + kMovieModuleName;
        // Kept loaded for the rest of the run: players made by it may live until exit.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* error = ::dlerror();
            FoundationLog(LOG_ERROR, "movies cannot be played: %s", error != nullptr ? error : path.c_str());
            return;
        }
        auto version = reinterpret_cast<QuenlowMovieModuleVersion>(::dlsym(handle, "quenlow_movie_module_version"));
        auto factory = reinterpret_cast<QuenlowCreateMoviePlayer>(::dlsym(handle, "quenlow_create_movie_player"));
        // A module whose version differs is closed and never used.
        if (version == nullptr || factory == nullptr || version() != kMovieModuleVersion) {
            FoundationLog(LOG_ERROR, "movies cannot be played: %s is not this program's movie module", path.c_str());
            ::dlclose(handle);
            return;
        }
        create = factory;
    });
    return create;
}

}  // namespace

std::unique_ptr<IMoviePlayer> CreateMoviePlayer() {
    if (const MoviePlayerFactory& factory = GetMoviePlayerFactory()) return factory();
    QuenlowCreateMoviePlayer create = LoadModule();
    if (create == nullptr) return nullptr;
    // The unique_ptr takes ownership of the player the module allocated.
    return std::unique_ptr<IMoviePlayer>(create(&kServices));
}

}  // namespace quenlow::platform
