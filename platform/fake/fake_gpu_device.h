#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gpu_device.h"

// A drawing device for tests: it keeps textures as plain bytes (uploads,
// clears and copies act on them; draws are only recorded), records every
// call, and fails on request.
namespace quenlow::platform {

struct FakeGpuTexture {
    int width = 0;
    int height = 0;
    GpuFormat format = GpuFormat::A8R8G8B8;
    bool renderTarget = false;
    // Bytes of the format (1 or 4 a pixel), rows top first, no padding.
    std::vector<std::uint8_t> bytes;
    int uploads = 0;
};

// What a draw was given, and the target it went to.
struct FakeGpuDraw {
    GpuQuad quad;
    GpuTexture target = 0;
    std::string programName;
};

struct FakeGpu {
    // The window.
    int clientWidth = 640;
    int clientHeight = 480;
    bool minimized = false;
    int restores = 0;
    // The device.
    int maxTextureSize = 8192;
    bool powerOfTwo = false;
    bool failCreateTexture = false;
    bool failBackBuffer = false;
    bool failCopy = false;
    // Programs whose fragment source holds this text fail to compile.
    std::string failProgramsWith;
    bool lossPending = false;
    bool lost = false;

    // What happened.
    std::map<GpuTexture, FakeGpuTexture> textures;
    std::map<GpuProgram, std::string> programs;  // fragment sources
    int programsCompiled = 0;
    std::vector<FakeGpuDraw> draws;
    std::vector<std::pair<GpuTexture, std::uint32_t>> clears;  // target, colour
    std::vector<std::pair<GpuTexture, GpuTexture>> copies;
    int texturesCreated = 0;
    int presents = 0;
    int resets = 0;
    int readBacks = 0;
    GpuTexture target = 0;
    int backBufferWidth = 0;
    int backBufferHeight = 0;
    std::vector<std::uint8_t> backBuffer;  // blue, green, red, alpha
    int devicesMade = 0;
    int devicesAlive = 0;
    GpuTexture nextHandle = 1;
};

class FakeGpuDevice : public IGpuDevice {
public:
    explicit FakeGpuDevice(std::shared_ptr<FakeGpu> gpu);
    ~FakeGpuDevice() override;
    void GetClientSize(int& width, int& height) override;
    bool IsMinimized() override { return gpu_->minimized; }
    void Restore() override;
    int GetMaxTextureSize() override { return gpu_->maxTextureSize; }
    bool NeedsPowerOfTwo() override { return gpu_->powerOfTwo; }
    bool CreateBackBuffer(int width, int height) override;
    int GetBackBufferWidth() override { return gpu_->backBufferWidth; }
    int GetBackBufferHeight() override { return gpu_->backBufferHeight; }
    GpuTexture CreateTexture(int width, int height, GpuFormat format, bool renderTarget) override;
    void ReleaseTexture(GpuTexture texture) override;
    bool UploadTexture(GpuTexture texture, const std::uint8_t* pixels, int pitch, int width, int height) override;
    bool CopyTexture(GpuTexture from, GpuTexture to) override;
    void SetRenderTarget(GpuTexture target) override;
    GpuTexture GetRenderTarget() override { return gpu_->target; }
    void Clear(std::uint32_t color) override;
    GpuProgram CreateProgram(const std::string& vertexSource, const std::string& fragmentSource,
                             std::string* errors) override;
    void ReleaseProgram(GpuProgram program) override;
    bool DrawQuad(const GpuQuad& quad) override;
    bool ReadBack(std::uint8_t* pixels, int pitch) override;
    bool ReadTarget(GpuTexture target, std::uint8_t* pixels, int pitch) override;
    GpuStatus Present() override;
    GpuStatus TestCooperativeLevel() override { return gpu_->lost ? GpuStatus::NotReset : GpuStatus::Ok; }
    bool Reset(int width, int height) override;
    void Finish() override {}
    void SimulateLoss() override { gpu_->lossPending = true; }
    void SetPowerOfTwoOnly(bool on) override { gpu_->powerOfTwo = on; }
    void KeepPresentedFrames(bool) override {}
    bool ReadPresented(std::vector<std::uint8_t>& pixels, int& width, int& height) override;
    std::uint32_t TakePendingError() override { return 0; }

private:
    std::shared_ptr<FakeGpu> gpu_;
};

// Installs a factory that gives every window a device on this fake; the
// object puts the previous factory back when it goes. With refuse set the
// factory makes no device (a window without a suitable context).
class ScopedFakeGpuDevice {
public:
    explicit ScopedFakeGpuDevice(std::shared_ptr<FakeGpu> gpu, bool refuse = false);
    ~ScopedFakeGpuDevice();
    ScopedFakeGpuDevice(const ScopedFakeGpuDevice&) = delete;
    ScopedFakeGpuDevice& operator=(const ScopedFakeGpuDevice&) = delete;

private:
    GpuDeviceFactory previous_;
};

}  // namespace quenlow::platform
