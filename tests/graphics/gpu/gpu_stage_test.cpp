// The stage on a real window: it takes the GPU renderer when the window has
// an OpenGL 3.3 core context, the software renderer in the same window when
// it has none or software rendering is asked for, and a resize gives the GPU
// renderer a back buffer of the new size.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/dynamic_variables.h"
#include "graphics/gpu/gl_window.h"
#include "stage/stage.h"
#include "support/sdl/sdl_frame_probe.h"
#include "support/test_util.h"

using namespace quenlow;

namespace {

// Shows a solid picture as the stage's only layer for one frame; what the
// window shows at its centre as 0xRRGGBB (-1 when it cannot be read).
long ShowSolid(CStage& stage, platform::WindowHandle window, std::uint32_t color) {
    auto renderer = stage.GetRenderer();
    auto surface = renderer->CreateSurface();
    surface->Create(renderer->GetWidth(), renderer->GetHeight(), ISurface::PIXEL_BITS_RGB, 0);
    surface->Lock();
    surface->Fill(color);
    surface->Unlock();
    auto layer = std::make_shared<CQuenlowLayer>(renderer, stage.GetSurfaceCache(), renderer->CreateLayer());
    layer->SetSurface(surface);
    stage.GetRoot()->AddChild("0", layer);
    stage.Flip();
    auto* gpu = dynamic_cast<CGpuRenderer*>(renderer.get());
    if (gpu) gpu->GetDevice()->KeepPresentedFrames(true);
    stage.UpdateLayers();
    stage.DrawFrame();
    std::vector<std::uint8_t> pixels;
    int w = 0, h = 0;
    const bool failed = gpu ? gpu->GetDevice()->ReadPresented(pixels, w, h)
                            : platform::sdl::ReadPresentedPixels(window, pixels, w, h);
    if (failed || w < 1 || h < 1) return -1;
    const std::uint8_t* p = &pixels[(static_cast<std::size_t>(h / 2) * w + w / 2) * 4];
    return (p[2] << 16) | (p[1] << 8) | p[0];
}

}  // namespace

// Run in a child process with an environment by the test below; prints
// "renderer=gpu|software shown=RRGGBB".
TEST(GpuStage, RendererProbe) {
    const char* probe = std::getenv("QUENLOW_GPU_STAGE_PROBE");
    if (!probe) GTEST_SKIP() << "run by TheWindowGetsTheGpuRendererOrTheSoftwareOne";
    test::TempDir dir;
    test::ScopedCurrentDir cwd(dir.Path());
    CDynamicVariables* settings = CDynamicVariables::GetInstance();
    if (std::string(probe) == "fsr") settings->SetStringMap("ApplicationArguments", {{"fsr", ""}});
    test::GlWindow window(48, 32);
    if (!window.Ok()) GTEST_SKIP();
    platform::sdl::PreferSoftwareFrames();
    long shown;
    bool software;
    {
        CStage stage(window.Handle());
        software = stage.IsSoftwareRenderer();
        shown = ShowSolid(stage, window.Handle(), 0xFF3366CC);
    }
    CDynamicVariables::DeleteInstance();
    std::printf("renderer=%s shown=%06lx\n", software ? "software" : "gpu", shown);
}

TEST(GpuStage, TheWindowGetsTheGpuRendererOrTheSoftwareOne) {
    test::GlWindow probe(8, 8);
    std::shared_ptr<CGpuRenderer> probeRenderer = probe.Ok() ? probe.MakeRenderer() : nullptr;
    if (!probeRenderer) GTEST_SKIP() << "no OpenGL 3.3 core context";
    const bool softwareGl = platform::IsSoftwareRasterizer(probeRenderer->GetDevice()->GetRendererName());
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    auto run = [&](const std::string& env, const std::string& mode) {
        std::string out;
        test::RunCommand(env + " QUENLOW_GPU_STAGE_PROBE=" + mode + " SDL_VIDEODRIVER=offscreen " +
                             test::ShellQuote(self) + " --gtest_filter=GpuStage.RendererProbe 2>/dev/null",
                         &out);
        const std::size_t at = out.find("renderer=");
        return at == std::string::npos ? out : out.substr(at, out.find('\n', at) - at);
    };
    EXPECT_EQ(run("QUENLOW_FORCE_GL=1", "plain"), "renderer=gpu shown=3366cc");
    // Not forced: OpenGL on a software rasteriser is no hardware device.
    EXPECT_EQ(run("QUENLOW_FORCE_GL=0", "plain"),
              softwareGl ? "renderer=software shown=3366cc" : "renderer=gpu shown=3366cc");
    // No OpenGL 3.3 core context: the software renderer, in the same window.
    EXPECT_EQ(run("QUENLOW_FORCE_GL=1 MESA_GL_VERSION_OVERRIDE=3.1", "plain"), "renderer=software shown=3366cc");
    // Software rendering asked for on the command line.
    EXPECT_EQ(run("QUENLOW_FORCE_GL=1", "fsr"), "renderer=software shown=3366cc");
}

TEST(GpuStage, AResizeGivesTheBackBufferTheNewSize) {
    test::TempDir dir;
    test::ScopedCurrentDir cwd(dir.Path());
    test::GlWindow window(48, 32);
    if (!window.Ok()) GTEST_SKIP() << "no SDL video driver";
    {
        CStage stage(window.Handle());
        if (stage.IsSoftwareRenderer()) GTEST_SKIP() << "no OpenGL 3.3 core context";
        window.Window()->SetFrame(0, 0, 64, 40);
        stage.OnResize();
        EXPECT_EQ(stage.GetRenderer()->GetWidth(), 64);
        EXPECT_EQ(stage.GetRenderer()->GetHeight(), 40);
        EXPECT_EQ(ShowSolid(stage, window.Handle(), 0xFF102030), 0x102030);
    }
    CDynamicVariables::DeleteInstance();
}
