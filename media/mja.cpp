/*
 * Plays the MJA movie format by decoding one JPEG frame per update straight into a surface. Open
 * checks the header and walks the frame table, recording each frame's offset and sizes without
 * decoding. It then sizes the two read buffers to the largest frame and shows frame 0. Update
 * turns the time since its first call into a frame index and decodes that frame through the shared
 * CJpg. msPerFrame_ doubles as the play state: it is zero before a successful Open and after a
 * non-looping movie ends, and Update does nothing then.
 */
#include "media/mja.h"

#include <algorithm>
#include <cmath>

#include "platform/clock.h"
#include "platform/log.h"
#include "shell/fps.h"

namespace quenlow {

namespace {

bool ReadU32(CFile& file, std::uint32_t& value) {
    std::uint8_t bytes[4];
    if (file.Read(bytes, 4) != 4) return false;
    value = std::uint32_t(bytes[0]) | (std::uint32_t(bytes[1]) << 8) | (std::uint32_t(bytes[2]) << 16) |
            (std::uint32_t(bytes[3]) << 24);
    return true;
}

// Reads exactly count bytes; false when fewer came.
bool ReadAll(CFile& file, std::uint8_t* out, std::uint32_t count) {
    while (count > 0) {
        std::int32_t got = file.Read(out, count);
        // Zero or negative means end of file or an error; stopping here keeps a short read from
        // looping forever.
        if (got <= 0) return false;
        out += got;
        count -= static_cast<std::uint32_t>(got);
    }
    return true;
}

}  // namespace

CMja::CMja() : jpg_(std::make_shared<CJpg>()) {}

bool CMja::Open(std::shared_ptr<ISurface> surface, std::shared_ptr<CFile> stream, bool loop) {
    surface_ = std::move(surface);
    stream_ = std::move(stream);
    loop_ = loop;
    started_ = false;
    startTime_ = 0;
    msPerFrame_ = 0.0f;
    frames_.clear();
    // True means failure here, as for every early return below; only a parsed movie with at least
    // one frame returns false.
    if (!stream_ || stream_->Seek(0, 0) != 0) return true;

    std::uint8_t head[4];
    if (stream_->Read(head, 4) != 4 || head[0] != 'M' || head[1] != 'J' || head[2] != 'A') return true;
    flags_ = head[3];
    std::uint32_t fps = 0;
    if (!ReadU32(*stream_, fps)) return true;
    if (fps == 0) {
        FoundationLog(LOG_ERROR, "MJA %s: 0 frames per second", stream_->GetPath().c_str());
        return true;
    }

    // The frame table: a size that runs past the end of the file ends it.
    const std::int64_t size = stream_->GetSize();
    const bool withAlpha = (flags_ & 1) != 0;
    std::uint32_t largestColour = 0, largestAlpha = 0;
    std::uint32_t colourSize = 0;
    while (ReadU32(*stream_, colourSize)) {
        Frame frame;
        frame.offset = stream_->Tell();
        frame.colourSize = colourSize;
        // Example: file size 1000, offset 990 and colourSize 20 give 20 > 10, so this truncated
        // frame and everything after it are dropped, while earlier frames stay.
        if (frame.offset < 0 || std::int64_t(colourSize) > size - frame.offset) break;
        if (stream_->Seek(colourSize, 1) != 0) break;
        if (withAlpha) {
            if (!ReadU32(*stream_, frame.alphaSize)) break;
            const std::int64_t at = stream_->Tell();
            if (at < 0 || std::int64_t(frame.alphaSize) > size - at) break;
            if (stream_->Seek(frame.alphaSize, 1) != 0) break;
        }
        largestColour = std::max(largestColour, frame.colourSize);
        largestAlpha = std::max(largestAlpha, frame.alphaSize);
        frames_.push_back(frame);
    }
    if (frames_.empty()) {
        FoundationLog(LOG_ERROR, "MJA %s: no frame", stream_->GetPath().c_str());
        return true;
    }
    // Sized once to the largest frame so DecodeFrame can read any frame into them without
    // reallocating.
    colour_.assign(largestColour, 0);
    alpha_.assign(largestAlpha, 0);
    // Example: 25 fps gives 40 ms per frame.
    msPerFrame_ = 1000.0f / static_cast<float>(fps);
    DecodeFrame(0);
    return false;
}

void CMja::DecodeFrame(std::size_t index) {
    const Frame& frame = frames_[index];
    // On a failed seek or read the frame is skipped, and the surface keeps its previous image.
    if (stream_->Seek(frame.offset, 0) != 0 || !ReadAll(*stream_, colour_.data(), frame.colourSize)) return;
    const std::uint8_t* alpha = nullptr;
    if ((flags_ & 1) && frame.alphaSize > 0) {
        // Skips the u32 alpha size that follows the colour JPEG; that size is already in the frame
        // table.
        if (stream_->Seek(4, 1) != 0 || !ReadAll(*stream_, alpha_.data(), frame.alphaSize)) return;
        alpha = alpha_.data();
    }
    jpg_->LoadWithAlpha(surface_, colour_.data(), frame.colourSize, alpha, alpha ? frame.alphaSize : 0);
}

void CMja::Update() {
    if (msPerFrame_ == 0.0f) return;
    // The first update only starts the clock; frame 0 is already on the surface from Open.
    if (!started_) {
        AcquireTimerResolution();
        startTime_ = platform::GetTime();
        started_ = true;
        return;
    }
    const std::uint32_t now = platform::GetTime();
    // Unsigned subtraction stays correct across a wrap of the millisecond clock. Example: 40 ms
    // per frame and 130 ms elapsed give frame 3.
    const float frame = std::floor(static_cast<float>(now - startTime_) / msPerFrame_);
    const std::size_t last = frames_.size() - 1;
    std::size_t index;
    // Example: with 10 frames, last is 9. From 360 ms on, frame 9 is shown; the clock then
    // restarts when looping, and otherwise playback stops and IsPlaying turns false.
    if (frame >= static_cast<float>(last)) {
        if (loop_) {
            startTime_ = now;
        } else {
            msPerFrame_ = 0.0f;
        }
        index = last;
    } else {
        index = static_cast<std::size_t>(frame);
    }
    DecodeFrame(index);
}

}  // namespace quenlow
