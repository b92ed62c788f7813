/*
 * Simulates a drawing device in memory for tests. Every FakeGpuDevice acts on one shared FakeGpu:
 * textures, the back buffer, programs, call records and failure switches live there, so a test
 * inspects and steers the same object the engine draws through. Bool-returning operations follow
 * the interface convention of true for failure and false for success. Losing the device takes two
 * steps: SimulateLoss sets lossPending, and the next Present turns it into lost. Reset clears it.
 * ScopedFakeGpuDevice swaps the global device factory so that each window gets a device on the
 * given FakeGpu.
 */
#include "platform/fake/fake_gpu_device.h"

#include <algorithm>
#include <cstring>

namespace quenlow::platform {

namespace {

// A8 is stored as one byte a pixel; every other format is stored as four.
int BytesPerPixel(GpuFormat format) { return format == GpuFormat::A8 ? 1 : 4; }

void FillTexture(FakeGpuTexture& t, std::uint32_t color) {
    if (BytesPerPixel(t.format) == 1) {
        // An A8 texture keeps only the alpha byte, the top 8 bits of 0xAARRGGBB.
        std::fill(t.bytes.begin(), t.bytes.end(), static_cast<std::uint8_t>(color >> 24));
        return;
    }
    if (t.format == GpuFormat::X8R8G8B8) color |= 0xFF000000u;
    // The 32-bit value is stored in host byte order. On a little-endian host, 0xAARRGGBB lands as
    // blue, green, red, alpha. X8R8G8B8 is forced opaque first.
    for (std::size_t i = 0; i + 4 <= t.bytes.size(); i += 4) std::memcpy(&t.bytes[i], &color, 4);
}

}  // namespace

FakeGpuDevice::FakeGpuDevice(std::shared_ptr<FakeGpu> gpu) : gpu_(std::move(gpu)) {
    ++gpu_->devicesMade;
    ++gpu_->devicesAlive;
}

FakeGpuDevice::~FakeGpuDevice() { --gpu_->devicesAlive; }

void FakeGpuDevice::GetClientSize(int& width, int& height) {
    if (gpu_->minimized) {
        width = height = 0;
        return;
    }
    width = gpu_->clientWidth;
    height = gpu_->clientHeight;
}

void FakeGpuDevice::Restore() {
    gpu_->minimized = false;
    ++gpu_->restores;
}

bool FakeGpuDevice::CreateBackBuffer(int width, int height) {
    // Emptied before the checks, so a failed call leaves a 0x0 back buffer rather than the old
    // one.
    gpu_->backBuffer.clear();
    gpu_->backBufferWidth = gpu_->backBufferHeight = 0;
    if (gpu_->failBackBuffer || width < 1 || height < 1 || width > gpu_->maxTextureSize ||
        height > gpu_->maxTextureSize)
        return true;
    gpu_->backBufferWidth = width;
    gpu_->backBufferHeight = height;
    // For example 640x480 gives 1,228,800 bytes. Each pixel starts as opaque black, with the alpha
    // byte at offset 3 set to 0xFF.
    gpu_->backBuffer.assign(static_cast<std::size_t>(width) * height * 4, 0);
    for (std::size_t i = 3; i < gpu_->backBuffer.size(); i += 4) gpu_->backBuffer[i] = 0xFF;
    // A new back buffer also becomes the render target again (handle 0).
    gpu_->target = 0;
    return false;
}

GpuTexture FakeGpuDevice::CreateTexture(int width, int height, GpuFormat format, bool renderTarget) {
    // Failure returns handle 0, which no texture ever gets because nextHandle starts at 1.
    if (gpu_->failCreateTexture || width < 1 || height < 1 || width > gpu_->maxTextureSize ||
        height > gpu_->maxTextureSize)
        return 0;
    FakeGpuTexture t;
    t.width = width;
    t.height = height;
    t.format = format;
    t.renderTarget = renderTarget;
    t.bytes.assign(static_cast<std::size_t>(width) * height * BytesPerPixel(format), 0);
    // An X8R8G8B8 texture starts opaque black; the other formats start all zero.
    FillTexture(t, 0);
    // Textures and programs draw from one counter, so their handles never coincide.
    const GpuTexture handle = gpu_->nextHandle++;
    gpu_->textures[handle] = std::move(t);
    ++gpu_->texturesCreated;
    return handle;
}

void FakeGpuDevice::ReleaseTexture(GpuTexture texture) {
    // Dropping the target first matters. Clear reaches the target through operator[], which would
    // otherwise recreate an empty entry for the released handle.
    if (gpu_->target == texture) gpu_->target = 0;
    gpu_->textures.erase(texture);
}

bool FakeGpuDevice::UploadTexture(GpuTexture texture, const std::uint8_t* pixels, int pitch, int width, int height) {
    auto it = gpu_->textures.find(texture);
    if (it == gpu_->textures.end() || !pixels) return true;
    FakeGpuTexture& t = it->second;
    const int bpp = BytesPerPixel(t.format);
    // Render targets cannot be uploaded to. The region must fit the texture, and pitch must cover
    // a row.
    if (t.renderTarget || width < 1 || height < 1 || width > t.width || height > t.height || pitch < width * bpp)
        return true;
    // Rows land at the texture's packed stride from the top-left. A 2x2 A8R8G8B8 upload into a
    // 4-wide texture writes 8 bytes at offsets 0 and 16.
    for (int y = 0; y < height; ++y)
        std::memcpy(&t.bytes[static_cast<std::size_t>(y) * t.width * bpp], pixels + static_cast<std::int64_t>(y) * pitch,
                    static_cast<std::size_t>(width) * bpp);
    ++t.uploads;
    return false;
}

bool FakeGpuDevice::CopyTexture(GpuTexture from, GpuTexture to) {
    auto a = gpu_->textures.find(from), b = gpu_->textures.find(to);
    if (gpu_->failCopy || a == gpu_->textures.end() || b == gpu_->textures.end()) return true;
    // Only render targets of equal size can be copied between.
    if (!a->second.renderTarget || !b->second.renderTarget || a->second.width != b->second.width ||
        a->second.height != b->second.height)
        return true;
    // While the device is lost, the copy reports success but neither copies nor records anything.
    if (gpu_->lost) return false;
    b->second.bytes = a->second.bytes;
    gpu_->copies.emplace_back(from, to);
    return false;
}

void FakeGpuDevice::SetRenderTarget(GpuTexture target) {
    auto it = gpu_->textures.find(target);
    // A handle that is unknown or not a render target selects the back buffer.
    gpu_->target = (it != gpu_->textures.end() && it->second.renderTarget) ? target : 0;
}

void FakeGpuDevice::Clear(std::uint32_t color) {
    if (gpu_->lost) return;
    // Every clear is recorded with its target, including 0 for the back buffer.
    gpu_->clears.emplace_back(gpu_->target, color);
    if (gpu_->target) {
        FillTexture(gpu_->textures[gpu_->target], color);
        return;
    }
    for (std::size_t i = 0; i + 4 <= gpu_->backBuffer.size(); i += 4) {
        // The back buffer always stays opaque, whatever alpha the colour carries.
        const std::uint32_t v = color | 0xFF000000u;
        std::memcpy(&gpu_->backBuffer[i], &v, 4);
    }
}

GpuProgram FakeGpuDevice::CreateProgram(const std::string& vertexSource, const std::string& fragmentSource,
                                        std::string* errors) {
    // The vertex source is never looked at; only the fragment source is checked and kept.
    if (!gpu_->failProgramsWith.empty() && fragmentSource.find(gpu_->failProgramsWith) != std::string::npos) {
        if (errors) *errors = "refused by the test";
        return 0;
    }
    const GpuProgram handle = gpu_->nextHandle++;
    gpu_->programs[handle] = fragmentSource;
    ++gpu_->programsCompiled;
    return handle;
}

void FakeGpuDevice::ReleaseProgram(GpuProgram program) { gpu_->programs.erase(program); }

bool FakeGpuDevice::DrawQuad(const GpuQuad& quad) {
    // While lost, the draw reports success and records nothing. An unknown program is a failure.
    if (gpu_->lost) return false;
    auto it = gpu_->programs.find(quad.program);
    if (it == gpu_->programs.end()) return true;
    FakeGpuDraw draw;
    draw.quad = quad;
    draw.target = gpu_->target;
    const std::size_t at = it->second.find("// blend_");
    if (at != std::string::npos) {
        const std::size_t end = it->second.find('\n', at);
        // The name runs from "blend_" to the end of its line: "// blend_add\n" gives "blend_add".
        draw.programName = it->second.substr(at + 3, end == std::string::npos ? std::string::npos : end - at - 3);
    }
    gpu_->draws.push_back(std::move(draw));
    return false;
}

bool FakeGpuDevice::ReadBack(std::uint8_t* pixels, int pitch) {
    const int w = gpu_->backBufferWidth, h = gpu_->backBufferHeight;
    // The height is not checked separately, because CreateBackBuffer sets width and height
    // together.
    if (!pixels || w < 1 || pitch < w * 4) return true;
    for (int y = 0; y < h; ++y)
        std::memcpy(pixels + static_cast<std::int64_t>(y) * pitch, &gpu_->backBuffer[static_cast<std::size_t>(y) * w * 4],
                    static_cast<std::size_t>(w) * 4);
    ++gpu_->readBacks;
    return false;
}

bool FakeGpuDevice::ReadTarget(GpuTexture target, std::uint8_t* pixels, int pitch) {
    auto it = gpu_->textures.find(target);
    // Only render targets can be read, with rows written pitch apart.
    if (it == gpu_->textures.end() || !it->second.renderTarget || !pixels) return true;
    const FakeGpuTexture& t = it->second;
    const std::size_t rowBytes = static_cast<std::size_t>(t.width) * BytesPerPixel(t.format);
    if (pitch < static_cast<int>(rowBytes)) return true;
    for (int y = 0; y < t.height; ++y)
        std::memcpy(pixels + static_cast<std::int64_t>(y) * pitch, &t.bytes[y * rowBytes], rowBytes);
    return false;
}

GpuStatus FakeGpuDevice::Present() {
    if (gpu_->lost) return GpuStatus::Lost;
    // A pending loss surfaces here. This Present and every later one report Lost until Reset.
    if (gpu_->lossPending) {
        gpu_->lossPending = false;
        gpu_->lost = true;
        return GpuStatus::Lost;
    }
    // Only successful presents are counted; ReadPresented depends on the count.
    ++gpu_->presents;
    return GpuStatus::Ok;
}

bool FakeGpuDevice::Reset(int width, int height) {
    ++gpu_->resets;
    gpu_->lossPending = false;
    // After a real loss, every render target's contents are wiped, as a reset device would leave
    // them.
    if (gpu_->lost)
        for (auto& entry : gpu_->textures)
            if (entry.second.renderTarget) FillTexture(entry.second, 0);
    // If the back buffer cannot be made, the device stays lost.
    if (CreateBackBuffer(width, height)) return true;
    gpu_->lost = false;
    return false;
}

bool FakeGpuDevice::ReadPresented(std::vector<std::uint8_t>& pixels, int& width, int& height) {
    // Gives the current back buffer rather than a copy taken at Present time. It fails until
    // something has been presented.
    if (gpu_->presents == 0) return true;
    pixels = gpu_->backBuffer;
    width = gpu_->backBufferWidth;
    height = gpu_->backBufferHeight;
    return false;
}

ScopedFakeGpuDevice::ScopedFakeGpuDevice(std::shared_ptr<FakeGpu> gpu, bool refuse) : previous_(GetGpuDeviceFactory()) {
    // The lambda holds the shared FakeGpu, so it lives as long as the installed factory.
    SetGpuDeviceFactory([gpu, refuse](WindowHandle) -> std::unique_ptr<IGpuDevice> {
        if (refuse) return nullptr;
        return std::make_unique<FakeGpuDevice>(gpu);
    });
}

ScopedFakeGpuDevice::~ScopedFakeGpuDevice() { SetGpuDeviceFactory(previous_); }

}  // namespace quenlow::platform
