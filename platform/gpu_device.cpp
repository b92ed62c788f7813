#include "platform/gpu_device.h"

namespace quenlow::platform {
namespace {
GpuDeviceFactory& Factory() {
    static GpuDeviceFactory factory;
    return factory;
}
}  // namespace

void SetGpuDeviceFactory(GpuDeviceFactory factory) { Factory() = std::move(factory); }
const GpuDeviceFactory& GetGpuDeviceFactory() { return Factory(); }

}  // namespace quenlow::platform
