#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/window_handle.h"

// A drawing device on a window's client area: textures, render targets,
// copies, clears, textured quads drawn through a program with a blend state,
// read-back of the back buffer, presenting, and the lost-device cycle.
//
// Conventions every implementation keeps:
// - Row 0 is the top row of every texture, target and of the back buffer;
//   pixel (x, y) covers [x, x + 1) x [y, y + 1), its centre at (x + 0.5,
//   y + 0.5). Vertex positions are pre-transformed pixel coordinates of the
//   current target.
// - 32-bit pixels are given and read as the bytes blue, green, red, alpha;
//   sampling a texture yields true red, green, blue (an X8R8G8B8 texture
//   alpha 1, an A8 texture (0, 0, 0, value)), and a program's output is
//   stored with red and blue exchanged (`.bgra`), so that stored bytes are
//   again blue, green, red, alpha.
// - The back buffer and X8R8G8B8 targets keep alpha 1: draws and clears do
//   not write their alpha.
// - While the device is lost, clears, copies and draws do nothing.
namespace quenlow::platform {

// Texture formats, numbered as the surfaces' pixel bits.
enum class GpuFormat : int { A8 = 0, X8R8G8B8 = 1, A8R8G8B8 = 2 };

// Blend factors (the usual fixed-function numbering).
enum class GpuBlend : int {
    Zero = 1,
    One = 2,
    SrcColor = 3,
    InvSrcColor = 4,
    SrcAlpha = 5,
    InvSrcAlpha = 6,
    DestAlpha = 7,
    InvDestAlpha = 8,
    DestColor = 9,
    InvDestColor = 10,
};

enum class GpuStatus { Ok, Lost, NotReset };

using GpuTexture = std::uint32_t;  // 0: none
using GpuProgram = std::uint32_t;  // 0: none

// One corner of a quad: position (x, y, z, rhw) in target pixels, then the
// two texture coordinates.
struct GpuVertex {
    float x = 0, y = 0, z = 1.0f, rhw = 1.0f;
    float u0 = 0, v0 = 0;
    float u1 = 0, v1 = 0;
};
static_assert(sizeof(GpuVertex) == 32, "a vertex is 32 bytes");

struct GpuBlendState {
    bool enable = false;
    GpuBlend source = GpuBlend::One;
    GpuBlend destination = GpuBlend::Zero;
};

// A texture bound to a sampler of the program by the sampler's name, with
// linear or point filtering; addressing is always clamped.
struct GpuSampler {
    std::string name;
    GpuTexture texture = 0;
    bool linear = true;
};

// A float, vec2, vec3 or vec4 uniform of the program by name.
struct GpuUniform {
    std::string name;
    float values[4] = {0, 0, 0, 0};
    int count = 1;
};

// A triangle fan of four vertices drawn into the current target.
struct GpuQuad {
    GpuProgram program = 0;
    GpuBlendState blend;
    std::vector<GpuSampler> samplers;
    std::vector<GpuUniform> uniforms;
    GpuVertex vertices[4];
};

class IGpuDevice {
public:
    virtual ~IGpuDevice() = default;

    // The window's client area (0 x 0 while minimised), and restoring it.
    virtual void GetClientSize(int& width, int& height) = 0;
    virtual bool IsMinimized() = 0;
    virtual void Restore() = 0;

    // What the driver calls its renderer (GL_RENDERER).
    virtual std::string GetRendererName() { return std::string(); }

    // The largest texture side the device takes.
    virtual int GetMaxTextureSize() = 0;
    // Whether texture sides must be powers of two.
    virtual bool NeedsPowerOfTwo() = 0;

    // Makes the back buffer of this size (cleared to black); true on failure.
    virtual bool CreateBackBuffer(int width, int height) = 0;
    virtual int GetBackBufferWidth() = 0;
    virtual int GetBackBufferHeight() = 0;

    // A texture of this size and format, zeroed (a X8R8G8B8 one black with
    // alpha 1); 0 on failure. A render target can be made the current target.
    virtual GpuTexture CreateTexture(int width, int height, GpuFormat format, bool renderTarget) = 0;
    virtual void ReleaseTexture(GpuTexture texture) = 0;
    // Replaces the texture's top-left width x height pixels by rows of the
    // format's bytes (1 or 4 a pixel), pitch bytes apart. True on failure.
    virtual bool UploadTexture(GpuTexture texture, const std::uint8_t* pixels, int pitch, int width, int height) = 0;
    // Copies the whole of one render target onto another of the same size
    // and format, without filtering. True on failure.
    virtual bool CopyTexture(GpuTexture from, GpuTexture to) = 0;

    // Makes a render target (0: the back buffer) the target of clears and
    // draws.
    virtual void SetRenderTarget(GpuTexture target) = 0;
    virtual GpuTexture GetRenderTarget() = 0;
    // Clears the current target to a colour 0xAARRGGBB.
    virtual void Clear(std::uint32_t color) = 0;

    // Compiles and links a program from GLSL stages; 0 on failure, with the
    // compiler's messages in *errors when given.
    virtual GpuProgram CreateProgram(const std::string& vertexSource, const std::string& fragmentSource,
                                     std::string* errors) = 0;
    virtual void ReleaseProgram(GpuProgram program) = 0;
    // Draws the quad into the current target. True on failure.
    virtual bool DrawQuad(const GpuQuad& quad) = 0;

    // Copies the back buffer (whatever target is current) into rows of
    // blue, green, red, alpha, pitch bytes apart, of its size. True on failure.
    virtual bool ReadBack(std::uint8_t* pixels, int pitch) = 0;
    // Copies a render target likewise (its format's bytes, 1 or 4 a pixel,
    // of its size). True on failure.
    virtual bool ReadTarget(GpuTexture target, std::uint8_t* pixels, int pitch) = 0;
    // Shows the back buffer in the window.
    virtual GpuStatus Present() = 0;
    // Ok, or whether the device is lost and can (NotReset) or cannot yet
    // (Lost) be reset.
    virtual GpuStatus TestCooperativeLevel() = 0;
    // Brings a lost device back with a back buffer of this size (render
    // targets come back empty); also resizes the back buffer of a working
    // device. True on failure.
    virtual bool Reset(int width, int height) = 0;
    // Waits until every command given so far is done.
    virtual void Finish() = 0;

    // Test hooks: the next Present reports a lost device, after which the
    // device can be reset; texture sides become powers of two (at least 2,
    // the padding zeroed); Present keeps a copy of what the window shows.
    virtual void SimulateLoss() = 0;
    virtual void SetPowerOfTwoOnly(bool on) = 0;
    virtual void KeepPresentedFrames(bool on) = 0;
    // What the window showed after the last Present, as rows of blue, green,
    // red, alpha, top row first. True when nothing was kept.
    virtual bool ReadPresented(std::vector<std::uint8_t>& pixels, int& width, int& height) = 0;
    // An error the driver holds and nobody took (0: none), taken.
    virtual std::uint32_t TakePendingError() = 0;
};

using GpuDeviceFactory = std::function<std::unique_ptr<IGpuDevice>(WindowHandle)>;

// The GPU renderer is meant for hardware: a context whose renderer is a
// software rasteriser (llvmpipe, softpipe, swrast and the like) counts as no
// device, and the software renderer draws instead. The environment variable
// QUENLOW_FORCE_GL (any value but empty or "0") takes OpenGL all the same.
bool IsOpenGlForced();
// Whether an OpenGL renderer string (GL_RENDERER) names a software rasteriser.
bool IsSoftwareRasterizer(const std::string& renderer);
// A folder's names, or why it gave none.
struct FolderListing {
    enum State { Listed, Missing, Unreadable };
    State state = Missing;
    std::vector<std::string> names;
};
// Whether listings of a device folder and of its dri/ subfolder show a node
// through which a graphics driver can reach a GPU: a DRM render node
// (renderD*; a primary node card* alone is only a display), an NVIDIA device
// (nvidia*) or the paravirtual GPU of Windows' Linux subsystem (dxg). What
// cannot be read counts as a GPU: only a machine that plainly shows none is
// taken for one without.
bool ShowsGpuDevice(const FolderListing& devices, const FolderListing& dri);
// The same, read from a device folder (the machine's own by default).
// Without such a node only a software rasteriser could answer OpenGL.
bool HasGpuDeviceNode(const std::string& devices = "/dev");

// A device on the window, or null when the window has no suitable drawing
// context (the reason is logged). Uses the factory installed with
// SetGpuDeviceFactory, else the window system's own.
std::unique_ptr<IGpuDevice> CreateGpuDevice(WindowHandle window);

// Replaces how devices are made (tests install fakes); an empty function goes
// back to the window system's own.
void SetGpuDeviceFactory(GpuDeviceFactory factory);
const GpuDeviceFactory& GetGpuDeviceFactory();

}  // namespace quenlow::platform
