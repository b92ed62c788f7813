/*
 * Wraps a GPU device so that a frame whose back-buffer drawing repeats the last shown frame is
 * neither drawn nor presented. Between BeginFrame and Present, each clear or quad aimed at the
 * back buffer goes through Record. Record appends it as an Op to frameOps_. While every op so far
 * equals the op at the same index in shownOps_, it is parked in held_ instead of being drawn. The
 * first mismatch, or any change to a texture that a held op samples, makes DrawHeld replay the
 * parked ops in order. Touch gives a texture a fresh version in versions_ whenever it changes.
 * NoteCoverage tracks whether the frame's picture depends on what the back buffer held before it.
 */
#include "graphics/gpu/gpu_frame_keeper.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quenlow {

namespace {

// Compares two quads field by field: program, blend state, each sampler's texture, filtering and
// name, each uniform's count and name and at most its first four values, and all eight coordinates
// of the four vertices. Floats compare with !=, so a NaN coordinate never matches.
bool SameQuad(const platform::GpuQuad& a, const platform::GpuQuad& b) {
    if (a.program != b.program || a.blend.enable != b.blend.enable || a.blend.source != b.blend.source ||
        a.blend.destination != b.blend.destination || a.samplers.size() != b.samplers.size() ||
        a.uniforms.size() != b.uniforms.size())
        return false;
    for (std::size_t i = 0; i < a.samplers.size(); ++i) {
        const platform::GpuSampler &x = a.samplers[i], &y = b.samplers[i];
        if (x.texture != y.texture || x.linear != y.linear || x.name != y.name) return false;
    }
    for (std::size_t i = 0; i < a.uniforms.size(); ++i) {
        const platform::GpuUniform &x = a.uniforms[i], &y = b.uniforms[i];
        if (x.count != y.count || x.name != y.name) return false;
        for (int k = 0; k < 4 && k < x.count; ++k)
            if (x.values[k] != y.values[k]) return false;
    }
    for (int i = 0; i < 4; ++i) {
        const platform::GpuVertex &x = a.vertices[i], &y = b.vertices[i];
        if (x.x != y.x || x.y != y.y || x.z != y.z || x.rhw != y.rhw || x.u0 != y.u0 || x.v0 != y.v0 ||
            x.u1 != y.u1 || x.v1 != y.v1)
            return false;
    }
    return true;
}

// Pixel coordinates far outside any back buffer, for rounding safely.
int ClampToInt(double v) { return static_cast<int>(std::clamp(v, -1.0e9, 1.0e9)); }

}  // namespace

// Two clears are equal by colour alone, and a clear never equals a quad. Quads also need the same
// sampled-texture versions, so identical parameters over a texture that changed in between do not
// match.
bool CGpuFrameKeeper::Op::operator==(const Op& o) const {
    if (clear != o.clear) return false;
    if (clear) return color == o.color;
    return versions == o.versions && SameQuad(quad, o.quad);
}

// target_ is cached because it decides whether drawing goes to the back buffer (0) or into a
// texture.
CGpuFrameKeeper::CGpuFrameKeeper(std::unique_ptr<platform::IGpuDevice> device) : device_(std::move(device)) {
    target_ = device_->GetRenderTarget();
}

CGpuFrameKeeper::~CGpuFrameKeeper() = default;

std::uint64_t CGpuFrameKeeper::VersionOf(platform::GpuTexture texture) const {
    auto it = versions_.find(texture);
    return it == versions_.end() ? 0 : it->second;
}

// Held ops that sample the texture are drawn first, while it still has its old pixels. The texture
// then gets a fresh version, so later ops that sample it differ from ops recorded before. Texture
// 0 is ignored.
void CGpuFrameKeeper::Touch(platform::GpuTexture texture) {
    if (texture == 0) return;
    bool sampled = false;
    for (const Op& op : held_)
        for (const platform::GpuSampler& s : op.quad.samplers) sampled = sampled || s.texture == texture;
    if (sampled) DrawHeld();
    versions_[texture] = nextVersion_++;
}

// The last shown ops no longer describe the back buffer, so the next frame cannot be left out.
void CGpuFrameKeeper::Untracked() {
    DrawHeld();
    shownValid_ = false;
    selfContained_ = false;
}

bool CGpuFrameKeeper::Run(const Op& op) {
    if (op.clear) {
        device_->Clear(op.color);
        return false;
    }
    return device_->DrawQuad(op.quad);
}

// Matching stops even when nothing is held, so after any flush the rest of the frame is drawn
// directly. Swapping leaves held_ empty before the replay.
void CGpuFrameKeeper::DrawHeld() {
    matching_ = false;
    if (held_.empty()) return;
    std::vector<Op> held;
    held.swap(held_);
    // Held back only while drawing into the back buffer.
    if (target_ != 0) device_->SetRenderTarget(0);
    // Held ops always target the back buffer, so the device's target is switched to 0 around the
    // replay and then restored.
    for (const Op& op : held) Run(op);
    if (target_ != 0) device_->SetRenderTarget(target_);
}

// A clear covers the whole back buffer. A quad is reduced to the bounding box of its four
// vertices. A NaN coordinate fails both <= tests and makes the frame not self-contained.
void CGpuFrameKeeper::NoteCoverage(const Op& op) {
    const int width = device_->GetBackBufferWidth(), height = device_->GetBackBufferHeight();
    if (op.clear) {
        opaque_.emplace_back(0, 0, width, height);
        return;
    }
    const platform::GpuVertex* v = op.quad.vertices;
    double left = v[0].x, right = v[0].x, top = v[0].y, bottom = v[0].y;
    for (int i = 1; i < 4; ++i) {
        left = std::min<double>(left, v[i].x);
        right = std::max<double>(right, v[i].x);
        top = std::min<double>(top, v[i].y);
        bottom = std::max<double>(bottom, v[i].y);
    }
    if (!(left <= right) || !(top <= bottom)) {
        selfContained_ = false;
        return;
    }
    if (!op.quad.blend.enable) {
        // Sets every pixel it covers, whatever was there. An upright
        // rectangle covers the pixels whose centres lie inside it.
        const bool upright = v[0].y == v[1].y && v[2].y == v[3].y && v[0].x == v[3].x && v[1].x == v[2].x;
        // Other shapes add no coverage but leave selfContained_ unchanged.
        if (!upright) return;
        // Pixel i has its centre at i + 0.5. With left 10.5 and right 20.4, x0 = ceil(10.0) = 10
        // and x1 = ceil(19.9) = 20, which gives columns 10 to 19.
        const int x0 = std::max(0, ClampToInt(std::ceil(left - 0.5))), x1 = std::min(width, ClampToInt(std::ceil(right - 0.5)));
        const int y0 = std::max(0, ClampToInt(std::ceil(top - 0.5))), y1 = std::min(height, ClampToInt(std::ceil(bottom - 0.5)));
        if (x1 > x0 && y1 > y0) opaque_.emplace_back(x0, y0, x1 - x0, y1 - y0);
        return;
    }
    // Blending mixes with what is under it: that must have been set in this
    // frame. The pixels it may touch, within the back buffer:
    const int x0 = std::max(0, ClampToInt(std::floor(left))), x1 = std::min(width, ClampToInt(std::ceil(right)));
    const int y0 = std::max(0, ClampToInt(std::floor(top))), y1 = std::min(height, ClampToInt(std::ceil(bottom)));
    if (x1 <= x0 || y1 <= y0) return;
    // The box must fit inside one earlier opaque rectangle; lying within the union of several does
    // not count.
    for (const TRect<int>& r : opaque_)
        if (x0 >= r.GetLeft() && y0 >= r.GetTop() && x1 <= r.GetLeft() + r.GetWidth() &&
            y1 <= r.GetTop() + r.GetHeight())
            return;
    selfContained_ = false;
}

// Outside a frame the op is drawn at once and the comparison is dropped. Inside a frame every op
// is noted and appended to frameOps_, whether it is held or drawn. An op is held (returning false)
// only while matching. Otherwise earlier held ops are drawn before it, so the order is kept.
bool CGpuFrameKeeper::Record(Op op) {
    if (!inFrame_) {
        Untracked();
        return Run(op);
    }
    NoteCoverage(op);
    const std::size_t index = frameOps_.size();
    frameOps_.push_back(op);
    if (matching_ && index < shownOps_.size() && op == shownOps_[index]) {
        held_.push_back(std::move(op));
        return false;
    }
    DrawHeld();
    return Run(op);
}

// A pending Invalidate is consumed here, and matching starts only if the last shown frame is still
// valid.
void CGpuFrameKeeper::BeginFrame() {
    DrawHeld();
    inFrame_ = true;
    frameOps_.clear();
    opaque_.clear();
    selfContained_ = true;
    if (invalidated_.exchange(false, std::memory_order_acq_rel)) shownValid_ = false;
    matching_ = shownValid_;
}

// A frame that matched only a prefix and drew fewer ops fails the size test and is presented. A
// frame that is left out keeps shownOps_ and shownValid_, so the next frame is compared against
// the same ops.
platform::GpuStatus CGpuFrameKeeper::Present() {
    lastLeftOut_ = false;
    const bool framed = inFrame_;
    inFrame_ = false;
    if (invalidated_.exchange(false, std::memory_order_acq_rel)) shownValid_ = false;
    // Everything matched the last shown frame, and nothing it drew from
    // changed since: the picture would be the same.
    if (framed && matching_ && shownValid_ && frameOps_.size() == shownOps_.size()) {
        held_.clear();
        matching_ = false;
        ++skippedFrames_;
        lastLeftOut_ = true;
        return platform::GpuStatus::Ok;
    }
    DrawHeld();
    const platform::GpuStatus status = device_->Present();
    ++shownFrames_;
    shownOps_.swap(frameOps_);
    frameOps_.clear();
    // This frame is a usable reference only if it ran inside BeginFrame, was self-contained and
    // was presented with Ok.
    shownValid_ = framed && selfContained_ && status == platform::GpuStatus::Ok;
    return status;
}

// Held ops are dropped, not drawn. The device's result is returned, with true meaning failure.
bool CGpuFrameKeeper::CreateBackBuffer(int width, int height) {
    held_.clear();
    matching_ = false;
    shownValid_ = false;
    const bool failed = device_->CreateBackBuffer(width, height);
    target_ = device_->GetRenderTarget();
    return failed;
}

platform::GpuTexture CGpuFrameKeeper::CreateTexture(int width, int height, platform::GpuFormat format,
                                                   bool renderTarget) {
    const platform::GpuTexture texture = device_->CreateTexture(width, height, format, renderTarget);
    // Each new texture gets a fresh version, so a handle that comes back after release never looks
    // unchanged.
    if (texture != 0) versions_[texture] = nextVersion_++;
    return texture;
}

void CGpuFrameKeeper::ReleaseTexture(platform::GpuTexture texture) {
    // Drawing held back that samples it is done while it exists; its name
    // may come back for another texture.
    Touch(texture);
    versions_.erase(texture);
    device_->ReleaseTexture(texture);
    target_ = device_->GetRenderTarget();
}

// Only the destination changes, so only its version moves.
bool CGpuFrameKeeper::UploadTexture(platform::GpuTexture texture, const std::uint8_t* pixels, int pitch, int width,
                                    int height) {
    Touch(texture);
    return device_->UploadTexture(texture, pixels, pitch, width, height);
}

bool CGpuFrameKeeper::CopyTexture(platform::GpuTexture from, platform::GpuTexture to) {
    Touch(to);
    return device_->CopyTexture(from, to);
}

void CGpuFrameKeeper::SetRenderTarget(platform::GpuTexture target) {
    device_->SetRenderTarget(target);
    target_ = device_->GetRenderTarget();
}

// A clear into a render target is done at once and bumps that target's version. A clear into the
// back buffer is recorded so it can be held and compared.
void CGpuFrameKeeper::Clear(std::uint32_t color) {
    if (target_ != 0) {
        Touch(target_);
        device_->Clear(color);
        return;
    }
    Op op;
    op.clear = true;
    op.color = color;
    Record(std::move(op));
}

// If any held quad uses the program, all held ops are drawn before the device releases it.
void CGpuFrameKeeper::ReleaseProgram(platform::GpuProgram program) {
    for (const Op& op : held_) {
        if (!op.clear && op.quad.program == program) {
            DrawHeld();
            break;
        }
    }
    device_->ReleaseProgram(program);
}

// Back-buffer quads capture the current version of each sampled texture, in sampler order.
bool CGpuFrameKeeper::DrawQuad(const platform::GpuQuad& quad) {
    if (target_ != 0) {
        Touch(target_);
        return device_->DrawQuad(quad);
    }
    Op op;
    op.quad = quad;
    op.versions.reserve(quad.samplers.size());
    for (const platform::GpuSampler& s : quad.samplers) op.versions.push_back(VersionOf(s.texture));
    return Record(std::move(op));
}

// Held ops are drawn first so the read sees the frame drawn so far.
bool CGpuFrameKeeper::ReadBack(std::uint8_t* pixels, int pitch) {
    DrawHeld();
    return device_->ReadBack(pixels, pitch);
}

// Every known texture gets a new version, so no quad recorded before the reset can match
// afterwards.
bool CGpuFrameKeeper::Reset(int width, int height) {
    held_.clear();
    matching_ = false;
    shownValid_ = false;
    // Render targets come back empty.
    for (auto& entry : versions_) entry.second = nextVersion_++;
    const bool failed = device_->Reset(width, height);
    target_ = device_->GetRenderTarget();
    return failed;
}

void CGpuFrameKeeper::Finish() {
    DrawHeld();
    device_->Finish();
}

}  // namespace quenlow
