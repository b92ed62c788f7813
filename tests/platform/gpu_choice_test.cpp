// Which OpenGL renderers count as a software rasteriser, how the environment
// forces OpenGL, and which machines show a GPU device.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/gpu_device.h"
#include "platform/input.h"
#include "support/test_util.h"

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

// Keyboards in the kernel's list of input devices: a device counts when its
// handlers include kbd, it sends key events and it has more than 32 keys.
TEST(InputDevices, FullKeyboardInTheDeviceList) {
    const std::string keyboard =
        "I: Bus=0011 Vendor=0001 Product=0001 Version=ab41\n"
        "N: Name=\"AT Translated Set 2 keyboard\"\n"
        "H: Handlers=sysrq kbd event0 leds \n"
        "B: EV=120013\n"
        "B: KEY=402000000 3803078f800d001 feffffdfffefffff fffffffffffffffe\n";
    const std::string powerButton =
        "I: Bus=0019 Vendor=0000 Product=0001 Version=0000\n"
        "N: Name=\"Power Button\"\n"
        "H: Handlers=kbd event1 \n"
        "B: EV=3\n"
        "B: KEY=10000000000000 0\n";
    const std::string mouse =
        "I: Bus=0003 Vendor=046d Product=c077 Version=0111\n"
        "N: Name=\"Logitech USB Optical Mouse\"\n"
        "H: Handlers=mouse0 event2 \n"
        "B: EV=17\n"
        "B: KEY=ffff0000 0 0 0 0\n";
    using quenlow::platform::ListsFullKeyboard;
    EXPECT_TRUE(ListsFullKeyboard(keyboard));
    EXPECT_TRUE(ListsFullKeyboard(powerButton + "\n" + mouse + "\n" + keyboard + "\n"));
    EXPECT_FALSE(ListsFullKeyboard(powerButton + "\n" + mouse + "\n"));
    EXPECT_FALSE(ListsFullKeyboard(""));
}

// Which device folders show a GPU: a render node, a primary node, an NVIDIA
// device or Windows' paravirtual GPU; a folder that cannot be read is taken
// for one with a GPU.
TEST(GpuChoice, DeviceNodesInTheDeviceFolder) {
    const struct {
        const char* what;
        std::vector<std::string> entries;  // a trailing '/' makes a folder
        bool gpu;
    } cases[] = {
        {"render node", {"null", "dri/", "dri/card0", "dri/renderD128", "dri/by-path/"}, true},
        {"render node only", {"dri/", "dri/renderD129"}, true},
        {"primary node only", {"dri/", "dri/card0"}, false},
        {"NVIDIA", {"nvidia0", "nvidiactl"}, true},
        {"NVIDIA's control device alone", {"nvidiactl"}, true},
        {"Windows' paravirtual GPU", {"dxg"}, true},
        {"empty", {}, false},
        {"other devices only", {"null", "zero", "fuse", "tty0", "input/", "input/event0", "shm/"}, false},
        {"a dri folder without nodes", {"dri/", "dri/by-path/"}, false},
        {"dri not a folder, so not listed", {"dri"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        quenlow::test::TempDir root;
        for (const std::string& entry : c.entries) {
            const std::string path = root / entry;
            if (entry.back() == '/')
                ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path;
            else
                quenlow::test::WriteFile(path, "");
        }
        EXPECT_EQ(HasGpuDeviceNode(root.Path()), c.gpu);
    }
    // A device folder that is not there is no proof of a machine without one.
    quenlow::test::TempDir root;
    EXPECT_TRUE(HasGpuDeviceNode(root / "missing"));
}

// Listings that could not be read count as a GPU; only a listing that plainly
// shows none is taken for a machine without one.
TEST(GpuChoice, UnreadableListingsCountAsAGpu) {
    using L = FolderListing;
    const L listed{L::Listed, {"null", "zero"}};
    const struct {
        const char* what;
        L devices, dri;
        bool gpu;
    } cases[] = {
        {"devices unreadable", {L::Unreadable, {}}, {L::Missing, {}}, true},
        {"devices missing", {L::Missing, {}}, {L::Missing, {}}, true},
        {"dri unreadable", listed, {L::Unreadable, {}}, true},
        {"no dri", listed, {L::Missing, {}}, false},
        {"empty dri", listed, {L::Listed, {}}, false},
        {"dri with a render node", listed, {L::Listed, {"renderD128"}}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(ShowsGpuDevice(c.devices, c.dri), c.gpu) << c.what;
}
