#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "graphics/surface.h"
#include "platform/gpu_device.h"

namespace quenlow {

// The GPU renderer's device, which leaves unchanged frames out.
//
// Every texture has a content version that changes whenever the texture is
// made, uploaded, copied onto, cleared or drawn into. What a frame draws into
// the back buffer (clears and quads, each with the versions of the textures
// it samples) is compared, while it is drawn, with what the last shown frame
// drew. As long as it matches, the drawing is held back; at the first
// difference the held-back drawing is done and the frame goes on as usual. A
// frame that matched to its end is neither drawn nor shown: the back buffer
// and the window already hold its picture. That needs the last shown frame's
// picture not to depend on what the back buffer held before it (every quad
// that blends lands on pixels that a clear or an unblended quad of the same
// frame set first), the back buffer untouched since, and the window still
// showing it (Invalidate says when it may not). Drawing into render targets
// is never held back.
class CGpuFrameKeeper : public platform::IGpuDevice {
public:
    explicit CGpuFrameKeeper(std::unique_ptr<platform::IGpuDevice> device);
    ~CGpuFrameKeeper() override;

    platform::IGpuDevice& Inner() { return *device_; }

    // Brackets a frame: BeginFrame starts the comparison, Present ends it.
    void BeginFrame();
    // The window may no longer show the last frame: the next one is drawn
    // and shown. May be called from another thread than the one drawing.
    void Invalidate() { invalidated_.store(true, std::memory_order_release); }
    bool WasLastFrameLeftOut() const { return lastLeftOut_; }
    int GetShownFrames() const { return shownFrames_; }
    int GetSkippedFrames() const { return skippedFrames_; }

    // --- IGpuDevice ---
    void GetClientSize(int& width, int& height) override { device_->GetClientSize(width, height); }
    bool IsMinimized() override { return device_->IsMinimized(); }
    void Restore() override { device_->Restore(); }
    std::string GetRendererName() override { return device_->GetRendererName(); }
    int GetMaxTextureSize() override { return device_->GetMaxTextureSize(); }
    bool NeedsPowerOfTwo() override { return device_->NeedsPowerOfTwo(); }
    bool CreateBackBuffer(int width, int height) override;
    int GetBackBufferWidth() override { return device_->GetBackBufferWidth(); }
    int GetBackBufferHeight() override { return device_->GetBackBufferHeight(); }
    platform::GpuTexture CreateTexture(int width, int height, platform::GpuFormat format, bool renderTarget) override;
    void ReleaseTexture(platform::GpuTexture texture) override;
    bool UploadTexture(platform::GpuTexture texture, const std::uint8_t* pixels, int pitch, int width,
                       int height) override;
    bool CopyTexture(platform::GpuTexture from, platform::GpuTexture to) override;
    void SetRenderTarget(platform::GpuTexture target) override;
    platform::GpuTexture GetRenderTarget() override { return target_; }
    void Clear(std::uint32_t color) override;
    platform::GpuProgram CreateProgram(const std::string& vertexSource, const std::string& fragmentSource,
                                       std::string* errors) override {
        return device_->CreateProgram(vertexSource, fragmentSource, errors);
    }
    void ReleaseProgram(platform::GpuProgram program) override;
    bool DrawQuad(const platform::GpuQuad& quad) override;
    bool ReadBack(std::uint8_t* pixels, int pitch) override;
    bool ReadTarget(platform::GpuTexture target, std::uint8_t* pixels, int pitch) override {
        return device_->ReadTarget(target, pixels, pitch);
    }
    // Shows the frame, unless it is the same as the last one shown.
    platform::GpuStatus Present() override;
    platform::GpuStatus TestCooperativeLevel() override { return device_->TestCooperativeLevel(); }
    bool Reset(int width, int height) override;
    void Finish() override;
    void SimulateLoss() override { device_->SimulateLoss(); }
    void SetPowerOfTwoOnly(bool on) override { device_->SetPowerOfTwoOnly(on); }
    void KeepPresentedFrames(bool on) override { device_->KeepPresentedFrames(on); }
    bool ReadPresented(std::vector<std::uint8_t>& pixels, int& width, int& height) override {
        return device_->ReadPresented(pixels, width, height);
    }
    std::uint32_t TakePendingError() override { return device_->TakePendingError(); }

private:
    // One drawing into the back buffer, as compared between frames.
    struct Op {
        bool clear = false;
        std::uint32_t color = 0;
        platform::GpuQuad quad;
        std::vector<std::uint64_t> versions;  // of the quad's samplers, in order
        bool operator==(const Op& o) const;
    };

    // A new version for a texture that is about to change; drawing held back
    // that samples it is done first.
    void Touch(platform::GpuTexture texture);
    std::uint64_t VersionOf(platform::GpuTexture texture) const;
    // Notes a drawing into the back buffer and either holds it back or does it.
    bool Record(Op op);
    bool Run(const Op& op);
    // Does the drawing held back and stops matching for this frame.
    void DrawHeld();
    void NoteCoverage(const Op& op);
    // The back buffer changed in a way that the comparison does not follow.
    void Untracked();

    std::unique_ptr<platform::IGpuDevice> device_;
    platform::GpuTexture target_ = 0;
    std::unordered_map<platform::GpuTexture, std::uint64_t> versions_;
    std::uint64_t nextVersion_ = 1;

    bool inFrame_ = false;
    // Whether this frame has drawn the same as the last shown one so far.
    bool matching_ = false;
    std::vector<Op> held_;
    std::vector<Op> frameOps_;
    std::vector<Op> shownOps_;
    // Rectangles that a clear or an unblended quad of this frame set, and
    // whether every blending quad so far landed inside one of them.
    std::vector<TRect<int>> opaque_;
    bool selfContained_ = true;
    // Whether shownOps_ drew the picture that the back buffer and the window
    // hold now.
    bool shownValid_ = false;
    std::atomic<bool> invalidated_{false};
    int shownFrames_ = 0;
    int skippedFrames_ = 0;
    bool lastLeftOut_ = false;
};

}  // namespace quenlow
