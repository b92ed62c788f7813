// The engine program: runs the game of the folder it was started from (a link
// to it in a game's folder runs that game).
#include <cstdio>

#include "app/startup.h"
#include "foundation/os_helpers.h"
#include "platform/sdl/sdl_platform.h"

int main(int argc, char** argv) {
    quenlow::platform::sdl::SdlPlatform platform;
    if (platform.Initialize()) {
        std::fprintf(stderr, "quenlow: the display could not be opened\n");
        return quenlow::kExitStartupFailed;
    }
    quenlow::CStartupOptions options;
    options.commandLine = quenlow::JoinArguments(argc, argv);
    options.programPath = quenlow::GetModulePath();
    return quenlow::RunStartup(options);
}
