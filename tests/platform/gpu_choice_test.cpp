// Which OpenGL renderers count as a software rasteriser, and how the
// environment forces OpenGL.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/gpu_device.h"

using namespace quenlow::platform;

TEST(GpuChoice, SoftwareRasterisersByRendererName) {
    const struct {
        const char* renderer;
        bool software;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Mesa X11 swrast", true},
        {"zink (llvmpipe (LLVM 15.0.6, 256 bits))", true},
        {"D3D12 (Microsoft Basic Render Driver)", true},
        {"SwiftShader Device (Subzero)", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)", false},
        {"NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", false},
        {"virgl (Intel(R) UHD Graphics 620)", false},
        {"D3D12 (NVIDIA GeForce RTX 3060)", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsSoftwareRasterizer(c.renderer), c.software) << c.renderer;
}

TEST(GpuChoice, ForcedByTheEnvironment) {
    const char* before = std::getenv("QUENLOW_FORCE_GL");
    const std::string saved = before ? before : "";
    const struct {
        const char* value;  // null: unset
        bool forced;
    } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}};
    for (const auto& c : cases) {
        if (c.value)
            setenv("QUENLOW_FORCE_GL", c.value, 1);
        else
            unsetenv("QUENLOW_FORCE_GL");
        EXPECT_EQ(IsOpenGlForced(), c.forced) << (c.value ? c.value : "(unset)");
    }
    if (before)
        setenv("QUENLOW_FORCE_GL", saved.c_str(), 1);
    else
        unsetenv("QUENLOW_FORCE_GL");
}
