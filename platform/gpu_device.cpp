#include "platform/gpu_device.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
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

namespace {
bool StartsWith(const std::string& name, const char* prefix) { return name.rfind(prefix, 0) == 0; }

FolderListing ListFolder(const std::string& path) {
    FolderListing listing;
    DIR* folder = ::opendir(path.c_str());
    if (folder == nullptr) {
        listing.state = errno == ENOENT ? FolderListing::Missing : FolderListing::Unreadable;
        return listing;
    }
    listing.state = FolderListing::Listed;
    errno = 0;
    while (const dirent* entry = ::readdir(folder)) listing.names.emplace_back(entry->d_name);
    if (errno != 0) listing.state = FolderListing::Unreadable;
    ::closedir(folder);
    return listing;
}
}  // namespace

bool ShowsGpuDevice(const FolderListing& devices, const FolderListing& dri) {
    if (devices.state != FolderListing::Listed || dri.state == FolderListing::Unreadable) return true;
    for (const std::string& name : devices.names)
        if (name == "dxg" || StartsWith(name, "nvidia")) return true;
    // Every driver that draws offers a render node; a primary node alone is
    // a display without a GPU (a virtual machine's frame buffer, simpledrm).
    for (const std::string& name : dri.names)
        if (StartsWith(name, "renderD")) return true;
    return false;
}

bool HasGpuDeviceNode(const std::string& devices) {
    const FolderListing listing = ListFolder(devices);
    FolderListing dri;
    if (listing.state == FolderListing::Listed &&
        std::find(listing.names.begin(), listing.names.end(), "dri") != listing.names.end())
        dri = ListFolder(devices + "/dri");
    return ShowsGpuDevice(listing, dri);
}

}  // namespace quenlow::platform
