// The drawing device on OpenGL 3.3 core through SDL2. The back buffer is an
// off-screen scene framebuffer of the client size, shown by one draw into the
// window per Present (which flips it upright and puts red and blue back);
// render targets are textures with a framebuffer each. Pixels stay in the
// surfaces' byte order (blue, green, red, alpha) in RGBA8 storage: sampling
// exchanges red and blue through the texture swizzle, programs store their
// output exchanged. On SDL a WindowHandle is the SDL_Window.
#include <SDL.h>
#include <GL/glcorearb.h>
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/gpu_device.h"
#include "platform/log.h"
#include "platform/sdl/sdl_platform.h"

namespace quenlow::platform {
namespace {

// The entry points used here, taken from the context.
#define QUENLOW_GL_FUNCTIONS(X)                                        \
    X(PFNGLGETERRORPROC, GetError)                                     \
    X(PFNGLGETSTRINGPROC, GetString)                                   \
    X(PFNGLGETINTEGERVPROC, GetIntegerv)                               \
    X(PFNGLGENTEXTURESPROC, GenTextures)                               \
    X(PFNGLDELETETEXTURESPROC, DeleteTextures)                         \
    X(PFNGLBINDTEXTUREPROC, BindTexture)                               \
    X(PFNGLTEXIMAGE2DPROC, TexImage2D)                                 \
    X(PFNGLTEXSUBIMAGE2DPROC, TexSubImage2D)                           \
    X(PFNGLTEXPARAMETERIPROC, TexParameteri)                           \
    X(PFNGLTEXPARAMETERIVPROC, TexParameteriv)                         \
    X(PFNGLPIXELSTOREIPROC, PixelStorei)                               \
    X(PFNGLACTIVETEXTUREPROC, ActiveTexture)                           \
    X(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers)                       \
    X(PFNGLDELETEFRAMEBUFFERSPROC, DeleteFramebuffers)                 \
    X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer)                       \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, FramebufferTexture2D)             \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, CheckFramebufferStatus)         \
    X(PFNGLBLITFRAMEBUFFERPROC, BlitFramebuffer)                       \
    X(PFNGLVIEWPORTPROC, Viewport)                                     \
    X(PFNGLCLEARCOLORPROC, ClearColor)                                 \
    X(PFNGLCLEARPROC, Clear)                                           \
    X(PFNGLCOLORMASKPROC, ColorMask)                                   \
    X(PFNGLENABLEPROC, Enable)                                         \
    X(PFNGLDISABLEPROC, Disable)                                       \
    X(PFNGLBLENDFUNCPROC, BlendFunc)                                   \
    X(PFNGLCREATESHADERPROC, CreateShader)                             \
    X(PFNGLSHADERSOURCEPROC, ShaderSource)                             \
    X(PFNGLCOMPILESHADERPROC, CompileShader)                           \
    X(PFNGLGETSHADERIVPROC, GetShaderiv)                               \
    X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog)                     \
    X(PFNGLDELETESHADERPROC, DeleteShader)                             \
    X(PFNGLCREATEPROGRAMPROC, CreateProgram)                           \
    X(PFNGLATTACHSHADERPROC, AttachShader)                             \
    X(PFNGLLINKPROGRAMPROC, LinkProgram)                               \
    X(PFNGLGETPROGRAMIVPROC, GetProgramiv)                             \
    X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog)                   \
    X(PFNGLDELETEPROGRAMPROC, DeleteProgram)                           \
    X(PFNGLUSEPROGRAMPROC, UseProgram)                                 \
    X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation)                 \
    X(PFNGLUNIFORM1IPROC, Uniform1i)                                   \
    X(PFNGLUNIFORM1FVPROC, Uniform1fv)                                 \
    X(PFNGLUNIFORM2FVPROC, Uniform2fv)                                 \
    X(PFNGLUNIFORM3FVPROC, Uniform3fv)                                 \
    X(PFNGLUNIFORM4FVPROC, Uniform4fv)                                 \
    X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays)                       \
    X(PFNGLDELETEVERTEXARRAYSPROC, DeleteVertexArrays)                 \
    X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray)                       \
    X(PFNGLGENBUFFERSPROC, GenBuffers)                                 \
    X(PFNGLDELETEBUFFERSPROC, DeleteBuffers)                           \
    X(PFNGLBINDBUFFERPROC, BindBuffer)                                 \
    X(PFNGLBUFFERDATAPROC, BufferData)                                 \
    X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer)               \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray)       \
    X(PFNGLDRAWARRAYSPROC, DrawArrays)                                 \
    X(PFNGLREADPIXELSPROC, ReadPixels)                                 \
    X(PFNGLREADBUFFERPROC, ReadBuffer)                                 \
    X(PFNGLFINISHPROC, Finish)                                         \
    X(PFNGLGENSAMPLERSPROC, GenSamplers)                               \
    X(PFNGLDELETESAMPLERSPROC, DeleteSamplers)                         \
    X(PFNGLSAMPLERPARAMETERIPROC, SamplerParameteri)                   \
    X(PFNGLBINDSAMPLERPROC, BindSampler)

// Holds one pointer per entry in QUENLOW_GL_FUNCTIONS; every GL call below goes through these, so
// a function used anywhere must be listed there.
struct GlFunctions {
#define QUENLOW_GL_FIELD(type, name) type name = nullptr;
    QUENLOW_GL_FUNCTIONS(QUENLOW_GL_FIELD)
#undef QUENLOW_GL_FIELD

    // True when an entry point is missing.
    bool Load() {
        // Every entry point is looked up even after one fails, so the log names each missing
        // function rather than only the first.
        bool missing = false;
#define QUENLOW_GL_LOAD(type, name)                                                  \
    name = reinterpret_cast<type>(SDL_GL_GetProcAddress("gl" #name));                \
    if (!name) {                                                                     \
        FoundationLog(LOG_ERROR, "the OpenGL driver lacks gl%s", #name);             \
        missing = true;                                                              \
    }
        QUENLOW_GL_FUNCTIONS(QUENLOW_GL_LOAD)
#undef QUENLOW_GL_LOAD
        return missing;
    }
};

// The program that shows the scene in the window: upright, red and blue put
// back, alpha ignored.
const char* const kPresentVertex = R"(#version 330 core
layout(location = 0) in vec4 position;
out vec2 uv;
void main() {
    gl_Position = vec4(position.xy, 0.0, 1.0);
    uv = vec2(position.x * 0.5 + 0.5, 0.5 - position.y * 0.5);
}
)";
// Sampling swaps back with .bgr because the scene texture holds the surface bytes blue, green, red
// in its red, green, blue channels and, unlike CreateTexture's textures, has no swizzle set.
const char* const kPresentFragment = R"(#version 330 core
uniform sampler2D scene;
in vec2 uv;
out vec4 color;
void main() {
    color = vec4(texture(scene, uv).bgr, 1.0);
}
)";

// Per-texture bookkeeping kept in textures_ under the GL name; a nonzero framebuffer marks a
// texture that can be drawn into, and width and height bound uploads, copies and draws.
struct TextureInfo {
    int width = 0;
    int height = 0;
    GpuFormat format = GpuFormat::A8R8G8B8;
    bool renderTarget = false;
    GLuint framebuffer = 0;
    // A8 render targets keep their value in alpha of RGBA8 storage (programs
    // write alpha); sampled A8 textures in red of R8 storage.
    bool alphaInRgba = false;
    // A texture that is not a render target is cleared only when it is used
    // before an upload has set all of it (most are uploaded whole at once).
    bool undefined = false;
};

// Appends the compiler's or linker's messages about a shader or program.
template <class GetInteger, class GetLog>
void AppendInfoLog(GLuint object, GetInteger getInteger, GetLog getLog, std::string* errors) {
    // A null errors pointer means no messages are wanted, so the log is not even queried.
    if (!errors) return;
    GLint size = 0;
    getInteger(object, GL_INFO_LOG_LENGTH, &size);
    // The reported length counts the terminating zero and may be 0 when there is no log; at least
    // one byte is kept so the buffer is always terminated, and c_str() stops at that zero so no
    // padding reaches errors.
    std::string log(static_cast<std::size_t>(std::max(size, 1)), '\0');
    getLog(object, size, nullptr, log.data());
    *errors += log.c_str();
}

bool EnvIs(const char* name, const char* value) {
    const char* v = SDL_getenv(name);
    return v && std::strcmp(v, value) == 0;
}

// Methods returning bool return true on failure. Each first makes the context current, since
// another context may be current on this thread. The cached state fields must be updated or set to
// -1 whenever code changes that GL state directly.
class GlDevice : public IGpuDevice {
public:
    explicit GlDevice(SDL_Window* window) : window_(window) {}
    ~GlDevice() override;

    // True on failure (logged).
    bool Open();

    void GetClientSize(int& width, int& height) override {
        width = height = 0;
        if (IsMinimized()) return;
        SDL_GetWindowSize(window_, &width, &height);
    }
    bool IsMinimized() override { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) != 0; }
    void Restore() override { SDL_RestoreWindow(window_); }
    std::string GetRendererName() override { return rendererName_; }
    int GetMaxTextureSize() override { return maxTextureSize_; }
    bool NeedsPowerOfTwo() override { return powerOfTwo_; }

    bool CreateBackBuffer(int width, int height) override;
    int GetBackBufferWidth() override { return sceneWidth_; }
    int GetBackBufferHeight() override { return sceneHeight_; }

    GpuTexture CreateTexture(int width, int height, GpuFormat format, bool renderTarget) override;
    void ReleaseTexture(GpuTexture texture) override;
    bool UploadTexture(GpuTexture texture, const std::uint8_t* pixels, int pitch, int width, int height) override;
    bool CopyTexture(GpuTexture from, GpuTexture to) override;
    void SetRenderTarget(GpuTexture target) override;
    GpuTexture GetRenderTarget() override { return target_; }
    void Clear(std::uint32_t color) override;
    GpuProgram CreateProgram(const std::string& vertexSource, const std::string& fragmentSource,
                             std::string* errors) override;
    void ReleaseProgram(GpuProgram program) override;
    bool DrawQuad(const GpuQuad& quad) override;
    bool ReadBack(std::uint8_t* pixels, int pitch) override;
    bool ReadTarget(GpuTexture target, std::uint8_t* pixels, int pitch) override;
    GpuStatus Present() override;
    // lost_ is set only by Present after SimulateLoss, and cleared only by a successful Reset.
    GpuStatus TestCooperativeLevel() override { return lost_ ? GpuStatus::NotReset : GpuStatus::Ok; }
    bool Reset(int width, int height) override;
    void Finish() override {
        if (MakeCurrent()) gl_.Finish();
    }
    void SimulateLoss() override { lossPending_ = true; }
    void SetPowerOfTwoOnly(bool on) override { powerOfTwo_ = on; }
    void KeepPresentedFrames(bool on) override { keepPresented_ = on; }
    bool ReadPresented(std::vector<std::uint8_t>& pixels, int& width, int& height) override;
    std::uint32_t TakePendingError() override { return MakeCurrent() ? gl_.GetError() : 0; }

private:
    bool MakeCurrent();
    // glGetError returns one flag per call, so it is read until empty; a later check then sees
    // only errors from its own calls.
    void DrainErrors() {
        while (gl_.GetError() != GL_NO_ERROR) {
        }
    }
    // Binds the framebuffer of the current target and the viewport.
    void BindTarget();
    void ReleaseScene();
    GLint UniformLocation(GLuint program, const std::string& name);
    GLuint CompileStage(GLenum kind, const std::string& source, std::string* errors);
    void ClearTexture(const TextureInfo& info, GLuint texture);
    // Clears a texture whose contents were never set, as made textures read.
    void Define(GLuint texture);

    SDL_Window* window_;
    SDL_GLContext context_ = nullptr;
    GlFunctions gl_;
    int maxTextureSize_ = 0;
    std::string rendererName_;
    bool powerOfTwo_ = false;
    bool keepPresented_ = false;
    bool lossPending_ = false;
    bool lost_ = false;

    // The back buffer: an RGBA8 texture of sceneWidth_ x sceneHeight_ attached to
    // sceneFramebuffer_; all zero while none exists, which Present and ReadBack test for.
    GLuint sceneTexture_ = 0;
    GLuint sceneFramebuffer_ = 0;
    int sceneWidth_ = 0;
    int sceneHeight_ = 0;
    // Lets ClearTexture attach any texture for one clear without touching that texture's own
    // framebuffer.
    GLuint scratchFramebuffer_ = 0;
    GLuint vertexArray_ = 0;
    GLuint vertexBuffer_ = 0;
    GLuint linearSampler_ = 0;
    GLuint pointSampler_ = 0;
    GLuint presentProgram_ = 0;

    // 0 means the back buffer; otherwise a key of textures_ that has a framebuffer, which
    // SetRenderTarget ensures.
    GpuTexture target_ = 0;
    std::unordered_map<GLuint, TextureInfo> textures_;
    // Keys are the programs CreateProgram made; an entry exists even before any lookup, and that
    // is how programs are recognised. Values cache uniform locations by name, including -1 for
    // names a program lacks.
    std::unordered_map<GLuint, std::unordered_map<std::string, GLint>> uniforms_;

    // State last set, so that draws set only what changed.
    GLuint boundProgram_ = 0;
    // -1 means unknown and forces the next use to set the GL state; otherwise 0 or 1 as GL holds
    // it. alphaWrites_ follows the same rule for the alpha colour mask.
    int blendEnabled_ = -1;
    GLenum blendSource_ = 0, blendDestination_ = 0;
    int alphaWrites_ = -1;

    // The last presented frame when KeepPresentedFrames is on: top row first, 4 bytes per pixel in
    // surface order.
    std::vector<std::uint8_t> presented_;
    int presentedWidth_ = 0;
    int presentedHeight_ = 0;
};

// A value outside the enum falls back to GL_ONE.
GLenum BlendFactor(GpuBlend b) {
    switch (b) {
        case GpuBlend::Zero: return GL_ZERO;
        case GpuBlend::One: return GL_ONE;
        case GpuBlend::SrcColor: return GL_SRC_COLOR;
        case GpuBlend::InvSrcColor: return GL_ONE_MINUS_SRC_COLOR;
        case GpuBlend::SrcAlpha: return GL_SRC_ALPHA;
        case GpuBlend::InvSrcAlpha: return GL_ONE_MINUS_SRC_ALPHA;
        case GpuBlend::DestAlpha: return GL_DST_ALPHA;
        case GpuBlend::InvDestAlpha: return GL_ONE_MINUS_DST_ALPHA;
        case GpuBlend::DestColor: return GL_DST_COLOR;
        case GpuBlend::InvDestColor: return GL_ONE_MINUS_DST_COLOR;
    }
    return GL_ONE;
}

// A device whose Open failed before a context existed has nothing to free. GL objects are deleted
// only if the context can be made current, but the context is unbound and deleted either way.
GlDevice::~GlDevice() {
    if (!context_) return;
    if (MakeCurrent()) {
        for (auto& [texture, info] : textures_) {
            if (info.framebuffer) gl_.DeleteFramebuffers(1, &info.framebuffer);
            gl_.DeleteTextures(1, &texture);
        }
        for (auto& entry : uniforms_) gl_.DeleteProgram(entry.first);
        ReleaseScene();
        if (scratchFramebuffer_) gl_.DeleteFramebuffers(1, &scratchFramebuffer_);
        if (vertexBuffer_) gl_.DeleteBuffers(1, &vertexBuffer_);
        if (vertexArray_) gl_.DeleteVertexArrays(1, &vertexArray_);
        if (linearSampler_) gl_.DeleteSamplers(1, &linearSampler_);
        if (pointSampler_) gl_.DeleteSamplers(1, &pointSampler_);
        if (presentProgram_) gl_.DeleteProgram(presentProgram_);
    }
    SDL_GL_MakeCurrent(window_, nullptr);
    SDL_GL_DeleteContext(context_);
}

bool GlDevice::MakeCurrent() {
    if (!context_) return false;
    // Skipping the switch when this context and window are already current keeps the call cheap,
    // since nearly every method begins with it.
    if (SDL_GL_GetCurrentContext() == context_ && SDL_GL_GetCurrentWindow() == window_) return true;
    if (SDL_GL_MakeCurrent(window_, context_) != 0) {
        FoundationLog(LOG_ERROR, "cannot make the drawing context current: %s", SDL_GetError());
        return false;
    }
    // State is kept per context: what this device cached still holds.
    return true;
}

// Each early return leaves context_ set; the destructor frees whatever was made, as
// CreateGpuDevice discards a device whose Open returned true.
bool GlDevice::Open() {
    if ((SDL_GetWindowFlags(window_) & SDL_WINDOW_OPENGL) == 0) {
        FoundationLog(LOG_NOTICE, "the window was not made for OpenGL");
        return true;
    }
    // Ask for 3.3 core; the attributes SDL had are put back afterwards, so
    // that SDL's own renderers (the software renderer's presenter) get theirs.
    int oldMajor = 0, oldMinor = 0, oldProfile = 0;
    SDL_GL_GetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, &oldMajor);
    SDL_GL_GetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, &oldMinor);
    SDL_GL_GetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, &oldProfile);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    context_ = SDL_GL_CreateContext(window_);
    // The message is taken before the attribute calls below, which could replace SDL's last error.
    const std::string reason = context_ ? std::string() : SDL_GetError();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, oldMajor);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, oldMinor);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, oldProfile);
    if (!context_) {
        FoundationLog(LOG_ERROR, "no OpenGL 3.3 core context: %s", reason.c_str());
        return true;
    }
    // A missing entry point fails Open, since no draw path checks the pointers before calling
    // them.
    if (!MakeCurrent() || gl_.Load()) return true;
    GLint major = 0, minor = 0;
    gl_.GetIntegerv(GL_MAJOR_VERSION, &major);
    gl_.GetIntegerv(GL_MINOR_VERSION, &minor);
    // Example: 3.2 fails (3 == 3 and 2 < 3); 4.0 passes on the major number alone.
    if (major < 3 || (major == 3 && minor < 3)) {
        FoundationLog(LOG_ERROR, "OpenGL %d.%d is below 3.3", major, minor);
        return true;
    }
    // A rasteriser on the processor is no hardware device: the software
    // renderer is faster there, and starts sooner.
    const char* renderer = reinterpret_cast<const char*>(gl_.GetString(GL_RENDERER));
    rendererName_ = renderer ? renderer : "";
    if (IsSoftwareRasterizer(rendererName_) && !IsOpenGlForced()) {
        FoundationLog(LOG_NOTICE, "OpenGL draws in software here (%s): the software renderer takes the window",
                      rendererName_.c_str());
        return true;
    }
    // Bounds every later CreateTexture and CreateBackBuffer, so a client area beyond this limit
    // cannot get a back buffer.
    gl_.GetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize_);
    // Frames wait for the display, except off screen, where nothing shows.
    SDL_GL_SetSwapInterval(EnvIs("SDL_VIDEODRIVER", "offscreen") ? 0 : 1);

    // One vertex array holds the layout for every draw: attribute 0 is x, y, z, rhw at offset 0;
    // attributes 1 and 2 are two-float values at offsets 16 and 24, all with the stride of
    // GpuVertex.
    gl_.GenFramebuffers(1, &scratchFramebuffer_);
    gl_.GenVertexArrays(1, &vertexArray_);
    gl_.GenBuffers(1, &vertexBuffer_);
    gl_.BindVertexArray(vertexArray_);
    gl_.BindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
    gl_.BufferData(GL_ARRAY_BUFFER, sizeof(GpuVertex) * 4, nullptr, GL_STREAM_DRAW);
    gl_.VertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(GpuVertex), reinterpret_cast<void*>(0));
    gl_.VertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(GpuVertex), reinterpret_cast<void*>(16));
    gl_.VertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(GpuVertex), reinterpret_cast<void*>(24));
    for (GLuint i = 0; i < 3; ++i) gl_.EnableVertexAttribArray(i);

    // These samplers override each texture's own filtering: DrawQuad picks one per sampler from
    // its linear flag, Present always the point one, so the scene reaches the window unblended.
    // Both clamp at the edges.
    gl_.GenSamplers(1, &linearSampler_);
    gl_.GenSamplers(1, &pointSampler_);
    for (GLuint sampler : {linearSampler_, pointSampler_}) {
        const GLint filter = sampler == linearSampler_ ? GL_LINEAR : GL_NEAREST;
        gl_.SamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, filter);
        gl_.SamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, filter);
        gl_.SamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl_.SamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    // Quads are drawn flat in submission order, so depth, culling and scissoring are switched off
    // once and never turned on.
    gl_.Disable(GL_DEPTH_TEST);
    gl_.Disable(GL_CULL_FACE);
    gl_.Disable(GL_SCISSOR_TEST);
    // One-byte A8 rows need not start on four-byte boundaries; row length is set per call from the
    // caller's pitch.
    gl_.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl_.PixelStorei(GL_PACK_ALIGNMENT, 1);

    std::string errors;
    presentProgram_ = CreateProgram(kPresentVertex, kPresentFragment, &errors);
    if (!presentProgram_) {
        FoundationLog(LOG_ERROR, "the window's copy program does not compile: %s", errors.c_str());
        return true;
    }
    // Any error raised while preparing fails Open rather than surfacing later in an unrelated
    // call.
    if (const GLenum error = gl_.GetError(); error != GL_NO_ERROR) {
        FoundationLog(LOG_ERROR, "OpenGL error 0x%04X while preparing the device", error);
        DrainErrors();
        return true;
    }
    return false;
}

// Zeroing the size too makes DrawQuad, which takes the back buffer's size when no target is set,
// refuse to draw.
void GlDevice::ReleaseScene() {
    if (sceneFramebuffer_) gl_.DeleteFramebuffers(1, &sceneFramebuffer_);
    if (sceneTexture_) gl_.DeleteTextures(1, &sceneTexture_);
    sceneFramebuffer_ = sceneTexture_ = 0;
    sceneWidth_ = sceneHeight_ = 0;
}

// The old back buffer is released before anything is checked, so every failure leaves the device
// without one until a later call succeeds.
bool GlDevice::CreateBackBuffer(int width, int height) {
    if (!MakeCurrent()) return true;
    ReleaseScene();
    if (width < 1 || height < 1 || width > maxTextureSize_ || height > maxTextureSize_) {
        FoundationLog(LOG_ERROR, "a back buffer of %d x %d is out of range", width, height);
        return true;
    }
    DrainErrors();
    gl_.GenTextures(1, &sceneTexture_);
    gl_.BindTexture(GL_TEXTURE_2D, sceneTexture_);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    gl_.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl_.GenFramebuffers(1, &sceneFramebuffer_);
    gl_.BindFramebuffer(GL_FRAMEBUFFER, sceneFramebuffer_);
    gl_.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, sceneTexture_, 0);
    const bool complete = gl_.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    const GLenum error = gl_.GetError();
    if (!complete || error != GL_NO_ERROR) {
        FoundationLog(LOG_ERROR, "cannot make a back buffer of %d x %d", width, height);
        DrainErrors();
        ReleaseScene();
        target_ = 0;
        BindTarget();
        return true;
    }
    sceneWidth_ = width;
    sceneHeight_ = height;
    // Cleared with every channel writable to opaque black; BindTarget then masks alpha for the
    // back buffer, so its alpha stays 255 in what ReadBack returns.
    gl_.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl_.ClearColor(0, 0, 0, 1);
    gl_.Clear(GL_COLOR_BUFFER_BIT);
    // The clear changed the colour mask behind the cache; -1 makes BindTarget set it again.
    alphaWrites_ = -1;
    target_ = 0;
    BindTarget();
    return false;
}

// Falls back to the back buffer when target_ is 0 or names no drawable texture. Alpha is writable
// only for targets with alpha: for X8R8G8B8 targets and the back buffer it is masked, keeping the
// 1 they were cleared to.
void GlDevice::BindTarget() {
    int width = sceneWidth_, height = sceneHeight_;
    GLuint framebuffer = sceneFramebuffer_;
    bool alpha = false;
    if (target_) {
        auto it = textures_.find(target_);
        if (it != textures_.end() && it->second.framebuffer) {
            framebuffer = it->second.framebuffer;
            width = it->second.width;
            height = it->second.height;
            alpha = it->second.format != GpuFormat::X8R8G8B8;
        }
    }
    gl_.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl_.Viewport(0, 0, width, height);
    if (alphaWrites_ != static_cast<int>(alpha)) {
        gl_.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, alpha ? GL_TRUE : GL_FALSE);
        alphaWrites_ = alpha;
    }
}

// A texture is cleared at most once, when first sampled or partly uploaded before anything set all
// of it; untracked textures, render targets and fully uploaded ones are left alone.
void GlDevice::Define(GLuint texture) {
    auto it = textures_.find(texture);
    if (it == textures_.end() || !it->second.undefined) return;
    it->second.undefined = false;
    ClearTexture(it->second, texture);
}

// Uses the scratch framebuffer so the texture's own framebuffer stays as it is; X8R8G8B8 clears to
// alpha 1, every other format to 0 in all channels. The texture is detached afterwards and the
// current target re-bound, since this bind and viewport replaced it.
void GlDevice::ClearTexture(const TextureInfo& info, GLuint texture) {
    gl_.BindFramebuffer(GL_FRAMEBUFFER, scratchFramebuffer_);
    gl_.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    gl_.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    alphaWrites_ = -1;
    const bool opaque = info.format == GpuFormat::X8R8G8B8;
    gl_.ClearColor(0, 0, 0, opaque ? 1.0f : 0.0f);
    gl_.Viewport(0, 0, info.width, info.height);
    gl_.Clear(GL_COLOR_BUFFER_BIT);
    gl_.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    BindTarget();
}

// Returns the GL texture name, or 0 on failure. An A8 render target uses RGBA8 with its value in
// alpha because programs write alpha; a sampled A8 texture uses R8, one byte per pixel like its
// uploads; every other format is RGBA8 holding the surface's four bytes as given.
GpuTexture GlDevice::CreateTexture(int width, int height, GpuFormat format, bool renderTarget) {
    if (!MakeCurrent()) return 0;
    if (width < 1 || height < 1 || width > maxTextureSize_ || height > maxTextureSize_) {
        FoundationLog(LOG_ERROR, "a texture of %d x %d is over the device's limit of %d", width, height,
                      maxTextureSize_);
        return 0;
    }
    DrainErrors();
    TextureInfo info;
    info.width = width;
    info.height = height;
    info.format = format;
    info.renderTarget = renderTarget;
    info.alphaInRgba = format == GpuFormat::A8 && renderTarget;
    const bool r8 = format == GpuFormat::A8 && !renderTarget;
    GLuint texture = 0;
    gl_.GenTextures(1, &texture);
    gl_.BindTexture(GL_TEXTURE_2D, texture);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    gl_.TexImage2D(GL_TEXTURE_2D, 0, r8 ? GL_R8 : GL_RGBA8, width, height, 0, r8 ? GL_RED : GL_RGBA,
                   GL_UNSIGNED_BYTE, nullptr);
    // What sampling yields: stored blue, green, red (and alpha) as red,
    // green, blue; an A8 texture as alpha only.
    GLint swizzle[4] = {GL_BLUE, GL_GREEN, GL_RED, GL_ALPHA};
    // Example: an X8R8G8B8 sample returns (stored blue, stored green, stored red, 1), i.e. the
    // surface's red, green, blue with full alpha whatever the fourth byte holds.
    if (format == GpuFormat::X8R8G8B8) swizzle[3] = GL_ONE;
    // An A8 texture samples as (0, 0, 0, value), the value taken from red in R8 storage or from
    // alpha in a render target.
    if (format == GpuFormat::A8) {
        swizzle[0] = swizzle[1] = swizzle[2] = GL_ZERO;
        swizzle[3] = r8 ? GL_RED : GL_ALPHA;
    }
    gl_.TexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    bool failed = gl_.GetError() != GL_NO_ERROR;
    if (!failed && renderTarget) {
        gl_.GenFramebuffers(1, &info.framebuffer);
        gl_.BindFramebuffer(GL_FRAMEBUFFER, info.framebuffer);
        gl_.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        failed = gl_.CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE;
    }
    if (!failed && renderTarget) ClearTexture(info, texture);
    // Render targets were just cleared; sampled textures stay undefined so one uploaded whole at
    // once is never cleared.
    info.undefined = !renderTarget;
    failed = failed || gl_.GetError() != GL_NO_ERROR;
    if (failed) {
        FoundationLog(LOG_ERROR, "cannot make a texture of %d x %d", width, height);
        DrainErrors();
        if (info.framebuffer) gl_.DeleteFramebuffers(1, &info.framebuffer);
        gl_.DeleteTextures(1, &texture);
        BindTarget();
        return 0;
    }
    // Only successful textures are recorded, so failed names never reach textures_; binding the
    // target again undoes the binds made above.
    textures_[texture] = info;
    BindTarget();
    return texture;
}

// Unknown names are ignored; releasing the current target first returns drawing to the back
// buffer, so target_ never names a deleted texture.
void GlDevice::ReleaseTexture(GpuTexture texture) {
    auto it = textures_.find(texture);
    if (it == textures_.end() || !MakeCurrent()) return;
    if (target_ == texture) {
        target_ = 0;
        BindTarget();
    }
    if (it->second.framebuffer) gl_.DeleteFramebuffers(1, &it->second.framebuffer);
    gl_.DeleteTextures(1, &texture);
    textures_.erase(it);
}

// Uploads a rectangle at the texture's origin, rows pitch bytes apart, bytes stored as given; true
// on failure. Render targets are refused and the rectangle must fit.
bool GlDevice::UploadTexture(GpuTexture texture, const std::uint8_t* pixels, int pitch, int width, int height) {
    auto it = textures_.find(texture);
    if (it == textures_.end() || !pixels || !MakeCurrent()) return true;
    const TextureInfo& info = it->second;
    if (info.renderTarget || width < 1 || height < 1 || width > info.width || height > info.height) return true;
    const int bytes = info.format == GpuFormat::A8 ? 1 : 4;
    // GL takes the row length in pixels, so pitch must be a whole number of them. Example: a
    // 256-pixel RGBA row with pitch 1040 gives row length 260; pitch 1030 is refused.
    if (pitch < width * bytes || pitch % bytes != 0) return true;
    const bool whole = width == info.width && height == info.height;
    // A partial upload would leave the rest undefined, so the texture is cleared first, at most
    // once.
    if (!whole) Define(texture);
    gl_.BindTexture(GL_TEXTURE_2D, texture);
    gl_.PixelStorei(GL_UNPACK_ROW_LENGTH, pitch / bytes);
    gl_.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, bytes == 1 ? GL_RED : GL_RGBA, GL_UNSIGNED_BYTE,
                      pixels);
    gl_.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (gl_.GetError() != GL_NO_ERROR) {
        DrainErrors();
        return true;
    }
    if (whole) it->second.undefined = false;
    return false;
}

// Copies one render target into another of the same size by a blit; true on failure. While the
// device is lost the copy is skipped and reported as done.
bool GlDevice::CopyTexture(GpuTexture from, GpuTexture to) {
    auto a = textures_.find(from), b = textures_.find(to);
    if (a == textures_.end() || b == textures_.end() || !a->second.framebuffer || !b->second.framebuffer) return true;
    if (a->second.width != b->second.width || a->second.height != b->second.height) return true;
    if (lost_) return false;
    if (!MakeCurrent()) return true;
    gl_.BindFramebuffer(GL_READ_FRAMEBUFFER, a->second.framebuffer);
    gl_.BindFramebuffer(GL_DRAW_FRAMEBUFFER, b->second.framebuffer);
    // The copy writes every channel, whatever the current target masks.
    gl_.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    alphaWrites_ = -1;
    const int w = a->second.width, h = a->second.height;
    gl_.BlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // The blit bound separate read and draw framebuffers; binding GL_FRAMEBUFFER here resets both
    // to the current target.
    BindTarget();
    if (gl_.GetError() != GL_NO_ERROR) {
        DrainErrors();
        return true;
    }
    return false;
}

// An unknown name or one that is not a render target quietly selects the back buffer. target_ is
// stored even when the context cannot be made current, and a later BindTarget applies it.
void GlDevice::SetRenderTarget(GpuTexture target) {
    if (target) {
        auto it = textures_.find(target);
        if (it == textures_.end() || !it->second.framebuffer) target = 0;
    }
    target_ = target;
    if (MakeCurrent()) BindTarget();
}

// Clears the whole current target, skipped while lost. color is 0xAARRGGBB; example: 0x80FF2010
// clears storage to bytes 10 20 FF 80 in memory order, the surface's blue, green, red, alpha.
// Alpha lands only where BindTarget leaves it writable.
void GlDevice::Clear(std::uint32_t color) {
    if (lost_ || !MakeCurrent()) return;
    BindTarget();
    // Stored exchanged: blue where red would be.
    gl_.ClearColor((color & 0xFF) / 255.0f, ((color >> 8) & 0xFF) / 255.0f, ((color >> 16) & 0xFF) / 255.0f,
                   (color >> 24) / 255.0f);
    gl_.Clear(GL_COLOR_BUFFER_BIT);
}

GLuint GlDevice::CompileStage(GLenum kind, const std::string& source, std::string* errors) {
    GLuint shader = gl_.CreateShader(kind);
    const char* text = source.c_str();
    const GLint length = static_cast<GLint>(source.size());
    gl_.ShaderSource(shader, 1, &text, &length);
    gl_.CompileShader(shader);
    GLint ok = 0;
    gl_.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        AppendInfoLog(shader, gl_.GetShaderiv, gl_.GetShaderInfoLog, errors);
        gl_.DeleteShader(shader);
        return 0;
    }
    return shader;
}

// Returns the linked program or 0, messages appended to errors. The fragment stage compiles only
// if the vertex stage did, so a vertex failure logs that stage alone. The shaders are deleted
// right after linking; the program keeps them until it is deleted.
GpuProgram GlDevice::CreateProgram(const std::string& vertexSource, const std::string& fragmentSource,
                                   std::string* errors) {
    if (!MakeCurrent()) return 0;
    DrainErrors();
    GLuint vs = CompileStage(GL_VERTEX_SHADER, vertexSource, errors);
    GLuint fs = vs ? CompileStage(GL_FRAGMENT_SHADER, fragmentSource, errors) : 0;
    if (!vs || !fs) {
        if (vs) gl_.DeleteShader(vs);
        DrainErrors();
        return 0;
    }
    GLuint program = gl_.CreateProgram();
    gl_.AttachShader(program, vs);
    gl_.AttachShader(program, fs);
    gl_.LinkProgram(program);
    gl_.DeleteShader(vs);
    gl_.DeleteShader(fs);
    GLint ok = 0;
    gl_.GetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        AppendInfoLog(program, gl_.GetProgramiv, gl_.GetProgramInfoLog, errors);
        gl_.DeleteProgram(program);
        DrainErrors();
        return 0;
    }
    // The empty cache registers the program; DrawQuad and ReleaseProgram accept only programs
    // found in uniforms_.
    uniforms_[program];
    DrainErrors();
    return program;
}

// Unknown programs are ignored. Unbinding first keeps boundProgram_ from naming a deleted program,
// whose name GL may hand to a later program that would then never be bound.
void GlDevice::ReleaseProgram(GpuProgram program) {
    auto it = uniforms_.find(program);
    if (it == uniforms_.end() || !MakeCurrent()) return;
    if (boundProgram_ == program) {
        gl_.UseProgram(0);
        boundProgram_ = 0;
    }
    gl_.DeleteProgram(program);
    uniforms_.erase(it);
}

// Asks GL once per program and name; a missing uniform is cached as -1 so DrawQuad skips it
// without asking again.
GLint GlDevice::UniformLocation(GLuint program, const std::string& name) {
    auto& cache = uniforms_[program];
    auto it = cache.find(name);
    if (it != cache.end()) return it->second;
    const GLint location = gl_.GetUniformLocation(program, name.c_str());
    cache.emplace(name, location);
    return location;
}

// Draws one four-vertex fan into the current target; true on failure, while a lost device drops
// the draw and reports success. Sampled textures are defined first, so one never uploaded, or only
// partly, samples as cleared.
bool GlDevice::DrawQuad(const GpuQuad& quad) {
    if (lost_) return false;
    if (!quad.program || !uniforms_.count(quad.program) || !MakeCurrent()) return true;
    BindTarget();
    int width = sceneWidth_, height = sceneHeight_;
    if (target_) {
        const TextureInfo& info = textures_[target_];
        width = info.width;
        height = info.height;
    }
    if (width < 1 || height < 1) return true;
    for (const GpuSampler& s : quad.samplers) Define(s.texture);
    if (boundProgram_ != quad.program) {
        gl_.UseProgram(quad.program);
        boundProgram_ = quad.program;
    }
    for (const GpuUniform& u : quad.uniforms) {
        const GLint location = UniformLocation(quad.program, u.name);
        if (location < 0) continue;
        // Any count other than 1, 2 or 3, including 0, sends four floats.
        switch (u.count) {
            case 1: gl_.Uniform1fv(location, 1, u.values); break;
            case 2: gl_.Uniform2fv(location, 1, u.values); break;
            case 3: gl_.Uniform3fv(location, 1, u.values); break;
            default: gl_.Uniform4fv(location, 1, u.values); break;
        }
    }
    // Units go in order to the samplers the program has; an absent sampler uses no unit, and a
    // texture the device does not know binds nothing.
    GLuint unit = 0;
    for (const GpuSampler& s : quad.samplers) {
        const GLint location = UniformLocation(quad.program, s.name);
        if (location < 0) continue;
        gl_.ActiveTexture(GL_TEXTURE0 + unit);
        gl_.BindTexture(GL_TEXTURE_2D, textures_.count(s.texture) ? s.texture : 0);
        gl_.BindSampler(unit, s.linear ? linearSampler_ : pointSampler_);
        gl_.Uniform1i(location, static_cast<GLint>(unit));
        ++unit;
    }
    const int enable = quad.blend.enable ? 1 : 0;
    if (blendEnabled_ != enable) {
        if (enable)
            gl_.Enable(GL_BLEND);
        else
            gl_.Disable(GL_BLEND);
        blendEnabled_ = enable;
    }
    // The factors are set only while blending is on, and remembered so a run of quads with the
    // same blend sets them once.
    if (enable) {
        const GLenum s = BlendFactor(quad.blend.source), d = BlendFactor(quad.blend.destination);
        if (s != blendSource_ || d != blendDestination_) {
            gl_.BlendFunc(s, d);
            blendSource_ = s;
            blendDestination_ = d;
        }
    }
    // Pre-transformed pixel positions to the target's normalised space; row
    // 0 is the first row of the target's storage.
    GpuVertex v[4];
    // Positions map linearly to -1..1: on a 640-wide target x 0 becomes -1, 320 becomes 0 and 640
    // becomes 1. y 0 becomes -1, the storage's first row, which Present shows at the top. Depth
    // testing is off, so z and rhw are fixed.
    const float sx = 2.0f / static_cast<float>(width), sy = 2.0f / static_cast<float>(height);
    for (int i = 0; i < 4; ++i) {
        v[i] = quad.vertices[i];
        v[i].x = quad.vertices[i].x * sx - 1.0f;
        v[i].y = quad.vertices[i].y * sy - 1.0f;
        v[i].z = 0.0f;
        v[i].rhw = 1.0f;
    }
    gl_.BindVertexArray(vertexArray_);
    gl_.BindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
    gl_.BufferData(GL_ARRAY_BUFFER, sizeof(v), v, GL_STREAM_DRAW);
    gl_.DrawArrays(GL_TRIANGLE_FAN, 0, 4);
    return false;
}

// Copies the back buffer, rows pitch bytes apart, storage row 0 (the top of the shown image)
// first, 4 bytes per pixel in surface order; true on failure.
bool GlDevice::ReadBack(std::uint8_t* pixels, int pitch) {
    if (!pixels || !sceneFramebuffer_ || pitch < sceneWidth_ * 4 || pitch % 4 != 0 || !MakeCurrent()) return true;
    gl_.BindFramebuffer(GL_READ_FRAMEBUFFER, sceneFramebuffer_);
    gl_.PixelStorei(GL_PACK_ROW_LENGTH, pitch / 4);
    gl_.ReadPixels(0, 0, sceneWidth_, sceneHeight_, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    gl_.PixelStorei(GL_PACK_ROW_LENGTH, 0);
    BindTarget();
    if (gl_.GetError() != GL_NO_ERROR) {
        DrainErrors();
        return true;
    }
    return false;
}

bool GlDevice::ReadTarget(GpuTexture target, std::uint8_t* pixels, int pitch) {
    auto it = textures_.find(target);
    if (it == textures_.end() || !it->second.framebuffer || !pixels || !MakeCurrent()) return true;
    const TextureInfo& info = it->second;
    const bool single = info.format == GpuFormat::A8;
    const int bytes = single ? 1 : 4;
    if (pitch < info.width * bytes || pitch % bytes != 0) return true;
    gl_.BindFramebuffer(GL_READ_FRAMEBUFFER, info.framebuffer);
    // Example: pixel (2, 1) of a 4-wide A8 target copies rgba[(1 * 4 + 2) * 4 + 3], i.e. rgba[27],
    // to pixels[pitch + 2].
    if (single) {
        // An A8 target keeps its value in alpha.
        std::vector<std::uint8_t> rgba(static_cast<std::size_t>(info.width) * info.height * 4);
        gl_.ReadPixels(0, 0, info.width, info.height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        for (int y = 0; y < info.height; ++y)
            for (int x = 0; x < info.width; ++x)
                pixels[static_cast<std::int64_t>(y) * pitch + x] =
                    rgba[(static_cast<std::size_t>(y) * info.width + x) * 4 + 3];
    } else {
        gl_.PixelStorei(GL_PACK_ROW_LENGTH, pitch / bytes);
        gl_.ReadPixels(0, 0, info.width, info.height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        gl_.PixelStorei(GL_PACK_ROW_LENGTH, 0);
    }
    BindTarget();
    if (gl_.GetError() != GL_NO_ERROR) {
        DrainErrors();
        return true;
    }
    return false;
}

// A loss requested by SimulateLoss takes effect at the next call, and every Present after returns
// Lost until Reset succeeds. Without a back buffer nothing is shown and Ok is returned.
GpuStatus GlDevice::Present() {
    if (lost_) return GpuStatus::Lost;
    if (lossPending_) {
        lossPending_ = false;
        lost_ = true;
        return GpuStatus::Lost;
    }
    if (!sceneFramebuffer_ || !MakeCurrent()) return GpuStatus::Ok;
    int width = 0, height = 0;
    // The drawable can differ from the window size GetClientSize reports, as on high-density
    // displays; the scene is stretched over the whole drawable with the point sampler.
    SDL_GL_GetDrawableSize(window_, &width, &height);
    if (width > 0 && height > 0) {
        gl_.BindFramebuffer(GL_FRAMEBUFFER, 0);
        gl_.Viewport(0, 0, width, height);
        gl_.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        alphaWrites_ = -1;
        // Program, blend and mask are changed directly here, so the caches follow; otherwise the
        // next DrawQuad would trust stale values.
        if (blendEnabled_ != 0) {
            gl_.Disable(GL_BLEND);
            blendEnabled_ = 0;
        }
        gl_.UseProgram(presentProgram_);
        boundProgram_ = presentProgram_;
        gl_.ActiveTexture(GL_TEXTURE0);
        gl_.BindTexture(GL_TEXTURE_2D, sceneTexture_);
        gl_.BindSampler(0, pointSampler_);
        gl_.Uniform1i(UniformLocation(presentProgram_, "scene"), 0);
        // Corners are already normalised; the present vertex shader turns them into texture
        // coordinates that put storage row 0 at the top.
        const GpuVertex corners[4] = {{-1, -1, 0, 1}, {1, -1, 0, 1}, {1, 1, 0, 1}, {-1, 1, 0, 1}};
        gl_.BindVertexArray(vertexArray_);
        gl_.BindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
        gl_.BufferData(GL_ARRAY_BUFFER, sizeof(corners), corners, GL_STREAM_DRAW);
        gl_.DrawArrays(GL_TRIANGLE_FAN, 0, 4);
        // Read before the swap, while the back buffer still holds this frame; GL_BGRA turns the
        // window's red, green, blue back into surface byte order.
        if (keepPresented_) {
            // The window's rows run bottom up.
            std::vector<std::uint8_t> rows(static_cast<std::size_t>(width) * height * 4);
            gl_.ReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, rows.data());
            presented_.resize(rows.size());
            const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
            // Example: with height 480, output row 0 is read row 479, so presented_ runs top down
            // like the surfaces.
            for (int y = 0; y < height; ++y)
                std::memcpy(presented_.data() + static_cast<std::size_t>(y) * rowBytes,
                            rows.data() + static_cast<std::size_t>(height - 1 - y) * rowBytes, rowBytes);
            presentedWidth_ = width;
            presentedHeight_ = height;
        }
        SDL_GL_SwapWindow(window_);
    }
    // Errors raised while presenting are discarded, not reported.
    BindTarget();
    DrainErrors();
    return GpuStatus::Ok;
}

// True when no frame was kept yet; otherwise copies the last kept frame and its size.
bool GlDevice::ReadPresented(std::vector<std::uint8_t>& pixels, int& width, int& height) {
    if (presented_.empty()) return true;
    pixels = presented_;
    width = presentedWidth_;
    height = presentedHeight_;
    return false;
}

// Recovers from a loss and resizes the back buffer; true on failure. After a loss, render targets
// keep their textures but are cleared, so callers redraw them. lost_ stays set if the back buffer
// cannot be made, so Present keeps returning Lost.
bool GlDevice::Reset(int width, int height) {
    if (!MakeCurrent()) return true;
    lossPending_ = false;
    // What a lost device loses: the contents of every render target.
    if (lost_) {
        for (auto& [texture, info] : textures_)
            if (info.renderTarget) ClearTexture(info, texture);
    }
    target_ = 0;
    if (CreateBackBuffer(width, height)) return true;
    lost_ = false;
    return false;
}

}  // namespace

// A factory from GetGpuDeviceFactory takes precedence. Otherwise the window must be an SDL_Window
// made for OpenGL, and a device whose Open fails is destroyed here and null returned.
std::unique_ptr<IGpuDevice> CreateGpuDevice(WindowHandle window) {
    if (const GpuDeviceFactory& factory = GetGpuDeviceFactory()) return factory(window);
    if (!window) return nullptr;
    auto device = std::make_unique<GlDevice>(reinterpret_cast<SDL_Window*>(window));
    if (device->Open()) return nullptr;
    return device;
}

}  // namespace quenlow::platform

namespace quenlow::platform::sdl {

// Loads Mesa's GLX library and its software driver on a background thread, so later context
// creation finds them loaded. Skipped without a GPU device node (unless OpenGL is forced), with a
// driver folder set by the user, with another GLX vendor selected, or where
// /proc/driver/nvidia/version exists.
GpuDriverPreload::GpuDriverPreload() {
    // No window is made for OpenGL on a machine without a GPU device.
    if (!IsOpenGlForced() && !HasGpuDeviceNode()) return;
    // A driver folder of the user's own is where Mesa looks then: left alone.
    const char* folders = std::getenv("LIBGL_DRIVERS_PATH");
    if (folders != nullptr && folders[0] != '\0') return;
    // Another maker's OpenGL answers here: Mesa's driver would only be in the
    // way.
    const char* vendor = std::getenv("__GLX_VENDOR_LIBRARY_NAME");
    if (vendor != nullptr && vendor[0] != '\0' && std::strcmp(vendor, "mesa") != 0) return;
    if (::access("/proc/driver/nvidia/version", F_OK) == 0) return;
    thread_ = std::thread([] {
        // Mesa's window-system library, and beside it the driver that its
        // contexts load (on Mesa's packaging every driver of the folder is the
        // same file). Both stay loaded: the contexts will need them.
        void* library = ::dlopen("libGLX_mesa.so.0", RTLD_LAZY | RTLD_LOCAL);
        if (library == nullptr) return;
        char origin[PATH_MAX + 1] = {};
        // RTLD_DI_ORIGIN writes the folder the library was loaded from, needing a buffer of
        // PATH_MAX bytes; any failure skips the rest of the preload.
        if (::dlinfo(library, RTLD_DI_ORIGIN, origin) != 0) return;
        ::dlopen((std::string(origin) + "/dri/swrast_dri.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    });
}

// Waits for the preload so the thread never outlives the object.
GpuDriverPreload::~GpuDriverPreload() {
    if (thread_.joinable()) thread_.join();
}

}  // namespace quenlow::platform::sdl
