// The engine program: runs the game of the folder it was started from (a link
// to it in a game's folder runs that game).
#include <cstring>
#include <memory>

#include "app/startup.h"
#include "foundation/os_helpers.h"
#include "platform/log.h"
#include "platform/sdl/sdl_platform.h"

int main(int argc, char** argv) {
    // Until the game's log is made (it knows from system.ini whether and
    // where to write), only errors reach standard error.
    quenlow::HoldFoundationLogForLater("quenlow");
    // The OpenGL driver loads while the display opens, unless the software
    // renderer was asked for on the command line.
    std::unique_ptr<quenlow::platform::sdl::GpuDriverPreload> preload;
    bool software = false;
    for (int i = 1; i < argc; ++i)
        software = software || std::strcmp(argv[i], "-fsr") == 0 || std::strcmp(argv[i], "/fsr") == 0;
    if (!software) preload = std::make_unique<quenlow::platform::sdl::GpuDriverPreload>();
    quenlow::platform::sdl::SdlPlatform platform;
    // The reason is written when the display cannot be opened.
    if (platform.Initialize()) return quenlow::kExitStartupFailed;
    quenlow::CStartupOptions options;
    options.commandLine = quenlow::JoinArguments(argc, argv);
    options.programPath = quenlow::GetModulePath();
    return quenlow::RunStartup(options);
}
