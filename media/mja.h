#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "graphics/jpg.h"
#include "media/video_layer.h"

namespace quenlow {

// The engine's own movie format: "MJA", a flags byte (bit 0: every frame
// carries a grey alpha JPEG), the frame rate as a little-endian u32, then
// frames to the end of the file, each a u32 size and a colour JPEG, with the
// flag a u32 size and an alpha JPEG after it. Each update decodes the frame
// the clock calls for straight into the surface, on the caller's thread.
class CMja : public IVideoLayer {
public:
    CMja();
    ~CMja() override = default;

    bool Open(std::shared_ptr<ISurface> surface, std::shared_ptr<CFile> stream, bool loop) override;
    void Update() override;
    bool IsPlaying() override { return msPerFrame_ != 0.0f; }
    void SetDelayMargin(int milliseconds) override {}

    std::size_t GetFrameCount() const { return frames_.size(); }

protected:
    struct Frame {
        std::int64_t offset = 0;  // of the colour JPEG
        std::uint32_t colourSize = 0;
        std::uint32_t alphaSize = 0;
    };
    void DecodeFrame(std::size_t index);

    std::shared_ptr<CJpg> jpg_;
    std::shared_ptr<ISurface> surface_;
    std::shared_ptr<CFile> stream_;
    std::uint8_t flags_ = 0;
    bool loop_ = false;
    std::vector<Frame> frames_;
    std::uint32_t startTime_ = 0;
    bool started_ = false;
    float msPerFrame_ = 0.0f;  // 0: stopped
    std::vector<std::uint8_t> colour_;
    std::vector<std::uint8_t> alpha_;
};

}  // namespace quenlow
