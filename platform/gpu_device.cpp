#include "platform/gpu_device.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace quenlow::platform {
namespace {
GpuDeviceFactory& Factory() {
    static GpuDeviceFactory factory;
    return factory;
}
}  // namespace

void SetGpuDeviceFactory(GpuDeviceFactory factory) { Factory() = std::move(factory); }
const GpuDeviceFactory& GetGpuDeviceFactory() { return Factory(); }

bool IsOpenGlForced() {
    const char* value = std::getenv("QUENLOW_FORCE_GL");
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

bool IsSoftwareRasterizer(const std::string& renderer) {
    std::string lower(renderer);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Mesa's rasterisers on the processor (also when a layer such as zink
    // or a remote protocol runs on top of one), and the names other
    // systems give theirs.
    static const char* const kSoftware[] = {"llvmpipe", "softpipe", "swrast", "software rasterizer",
                                            "lavapipe", "swiftshader", "basic render driver",
                                            "gdi generic"};
    for (const char* name : kSoftware)
        if (lower.find(name) != std::string::npos) return true;
    return false;
}

bool HasGpuDeviceNode() {
    // The paravirtual GPU of Windows' Linux subsystem, NVIDIA's own driver.
    for (const char* path : {"/dev/dxg", "/dev/nvidia0", "/dev/nvidiactl"})
        if (::access(path, F_OK) == 0) return true;
    DIR* dri = ::opendir("/dev/dri");
    if (dri == nullptr) return false;
    bool found = false;
    while (const dirent* entry = ::readdir(dri)) {
        if (std::strncmp(entry->d_name, "renderD", 7) == 0 || std::strncmp(entry->d_name, "card", 4) == 0) {
            found = true;
            break;
        }
    }
    ::closedir(dri);
    return found;
}

}  // namespace quenlow::platform
