#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "graphics/renderer.h"
#include "graphics/surface.h"
#include "platform/present.h"

namespace quenlow {

// The software renderer: itself the back buffer, a 32-bit RGB surface of the
// window's client size, shown in the window through the platform's presenter.
// Its layers compose themselves in software and blend into the current render
// target with the pixel operations.
//
// Idle frames: what a frame draws into the back buffer (clears, copies and
// blends, each with its source's content version) is compared, while it is
// drawn, with what the last shown frame drew. As long as it matches, the
// drawing is held back; at the first difference the held-back drawing is done
// and the frame goes on as usual. A frame that matched to its end is neither
// drawn nor shown: the back buffer and the window already hold its picture.
// That needs the last shown frame's picture not to depend on what the back
// buffer held before it (every blend lands on pixels that a clear or an
// opaque copy of the same frame set first), the back buffer untouched since,
// and the window still showing it (InvalidateFrame says when it may not).
class CGdiRenderer : public CSurface, public IGraphicsRenderer, public std::enable_shared_from_this<CGdiRenderer> {
public:
    CGdiRenderer() = default;
    ~CGdiRenderer() override;
    CGdiRenderer(const CGdiRenderer&) = delete;
    CGdiRenderer& operator=(const CGdiRenderer&) = delete;

    // Makes the back buffer of the window's client size (restoring a
    // minimised window first). True when the client area is empty, no
    // presenter can be made or the back buffer cannot be allocated; the
    // renderer then has no back buffer and presents nothing.
    bool Initialize(platform::WindowHandle window) override;
    void BeginFrame() override;
    // Shows the frame, unless it is the same as the last one shown.
    void EndFrame() override;
    // Clears the back buffer (not the current target).
    void Clear() override;
    // A row of the back buffer: drawing held back is done first. A row
    // written by others during a frame keeps the frame from being compared
    // with the next one.
    std::uint8_t* GetRow(int y) override;
    const std::uint8_t* GetRow(int y) const override;
    int GetWidth() const override { return CSurface::GetWidth(); }
    int GetHeight() const override { return CSurface::GetHeight(); }
    ISurface* GetRenderTarget() override { return target_; }
    void SetRenderTarget(ISurface* target) override { target_ = target ? target : this; }
    void ReadBack(std::shared_ptr<ISurface> destination) override;
    bool IsClearPending() const override { return clearPending_; }
    void SetClearPending(bool pending) override { clearPending_ = pending; }
    std::shared_ptr<ILayer> CreateLayer() override;
    std::shared_ptr<ISurface> CreateSurface() override;
    // May be called from another thread than the one drawing.
    void InvalidateFrame() override { invalidated_.store(true, std::memory_order_release); }

    // Copies or blends (BlendByMode) the source into the target; into the
    // back buffer during a frame this is how a layer draws, so that an
    // unchanged frame can be left out. The clip is as for the pixel
    // operations; a copy clears the target first when clearFirst is set.
    void CopyInto(ISurface& target, const std::shared_ptr<ISurface>& source, const ClippedCopy& clip,
                  bool clearFirst);
    void BlendInto(ISurface& target, const std::shared_ptr<ISurface>& source, const ClippedCopy& clip, int blendMode,
                   PIXEL_BITS sourceKind, int opacity, std::uint32_t colorKey);
    // Frames shown and frames left out as unchanged, since the renderer was made.
    int GetShownFrames() const { return shownFrames_; }
    int GetSkippedFrames() const { return skippedFrames_; }
    bool WasLastFrameLeftOut() const override { return lastLeftOut_; }

    virtual std::string GetName() const { return std::string(); }
    virtual bool IsReady() const { return true; }
    // Shows the part of the back buffer that the source limit allows at the
    // place that the destination limit allows; true when nothing is left.
    virtual bool PresentRect(const TRect<int>& destinationLimit, const TRect<int>& sourceLimit);
    // Shows the whole back buffer.
    virtual void Present();

private:
    enum OP_KIND : std::uint8_t { OP_CLEAR, OP_COPY, OP_CLEAR_COPY, OP_BLEND };
    // One drawing into the back buffer, as compared between frames.
    struct Op {
        OP_KIND kind = OP_CLEAR;
        std::uint8_t sourceKind = 0;
        std::uint8_t blendMode = 0;
        std::uint8_t opacity = 0;
        std::uint32_t colorKey = 0;
        const void* source = nullptr;
        std::uint64_t sourceVersion = 0;
        ClippedCopy clip;
        bool operator==(const Op& o) const;
    };
    struct HeldOp {
        Op op;
        std::shared_ptr<ISurface> source;
    };

    void Release();
    // Notes the drawing and either holds it back or does it.
    void Draw(const Op& op, const std::shared_ptr<ISurface>& source);
    void Run(const Op& op, ISurface* source);
    // Does the drawing held back and stops matching for this frame.
    void DrawHeld() const;
    void NoteCoverage(const Op& op, const ISurface* source);

    platform::WindowHandle window_ = nullptr;
    std::unique_ptr<platform::IPresenter> presenter_;
    ISurface* target_ = this;
    bool clearPending_ = false;

    bool inFrame_ = false;
    // Whether this frame has drawn the same as the last shown one so far.
    mutable bool matching_ = false;
    mutable std::vector<HeldOp> held_;
    std::vector<Op> frameOps_;
    std::vector<Op> shownOps_;
    // Rectangles that a clear or an opaque copy of this frame set, and
    // whether every blend so far landed inside one of them.
    std::vector<TRect<int>> opaque_;
    bool selfContained_ = true;
    // Set while the renderer does a drawing itself: rows asked for
    // otherwise are a drawing that was not compared.
    bool running_ = false;
    // Whether shownOps_ are the drawing of the picture shown now, and the
    // back buffer's content version when it was shown.
    bool shownValid_ = false;
    std::uint64_t shownVersion_ = 0;
    bool presentFailed_ = false;
    std::atomic<bool> invalidated_{false};
    int shownFrames_ = 0;
    int skippedFrames_ = 0;
    bool lastLeftOut_ = false;
};

}  // namespace quenlow
