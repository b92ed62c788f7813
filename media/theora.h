#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "media/video_layer.h"
#include "platform/theora.h"

namespace quenlow {

// An Ogg Theora movie decoded into a layer's surface. A thread of its own
// reads the file and decodes at most one frame ahead of the display; Update,
// on the display's thread, converts the newest picture to ARGB and asks for
// the frames the clock calls for. A movie "name.ext" may have a mask movie
// "name_m.ext" of the same picture size, whose luma becomes the alpha.
//
// The two threads share two packet counters and three flags under one mutex:
// consumed (packets the decoder has finished with, decoded or dropped) and
// target (packets the display wants finished). While the display lags by more
// than one frame the decoder drops inter frames up to the next key frame.
class CTheora : public IVideoLayer {
public:
    CTheora();
    ~CTheora() override;
    CTheora(const CTheora&) = delete;
    CTheora& operator=(const CTheora&) = delete;

    bool Open(std::shared_ptr<ISurface> surface, std::shared_ptr<CFile> stream, bool loop) override;
    void Update() override;
    // True from Open until the update that shows the last frame (or Close).
    bool IsPlaying() override;
    void SetDelayMargin(int milliseconds) override;
    // Stops and joins the decode thread and frees the decoder.
    virtual void Close();

    // What the stream declares (valid after a successful Open).
    const platform::TheoraInfo& GetInfo() const { return info_; }
    bool HasMask() const { return mask_ != nullptr; }

protected:
    // Reads the headers and makes the decoder. A mask passes the size its
    // movie's picture has; another size is refused. True on failure.
    bool SetUp(const platform::TheoraInfo* pictureSize);
    // Takes the next page of the file into *page, reading chunks of the given
    // size as needed; false at the end of the file or on a read error.
    bool NextPage(platform::OggPage& page, std::uint32_t chunk);
    void StartThread();
    void DecodeLoop();
    void ConvertPicture(int target);

    std::shared_ptr<ISurface> surface_;
    std::shared_ptr<CFile> stream_;
    bool loop_ = false;

    std::unique_ptr<platform::OggSync> sync_;
    std::unique_ptr<platform::OggStream> theoraStream_;
    std::unique_ptr<platform::TheoraDecoder> decoder_;
    platform::TheoraInfo info_;

    float msPerFrame_ = 0.0f;
    int delayMargin_ = -1;
    int maxSkip_ = 0;
    std::uint32_t startTime_ = 0;
    bool started_ = false;
    // From a successful Open until an update has shown the end (or Close):
    // the display thread alone reads and writes it.
    bool playing_ = false;

    // Guarded by mutex_.
    bool stop_ = true;  // until a movie is open
    bool newFrame_ = false;
    bool holding_ = false;  // the decoder waits with the next packet in hand
    int consumed_ = -1;
    int target_ = 0;
    std::mutex mutex_;
    std::condition_variable condition_;

    std::thread thread_;
    std::shared_ptr<CTheora> mask_;
};

}  // namespace quenlow
