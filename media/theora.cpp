/*
 * Plays a Theora movie from an Ogg file onto a surface, with one decoding thread per movie. SetUp
 * reads the headers from the start of the file and checks the picture. Open also looks for a mask
 * movie beside the file, whose luma becomes the picture's alpha, and starts the threads. The
 * caller's Update and the decode thread hand off under one mutex: target_ is the packet index the
 * display asks for and consumed_ the one the decoder has reached, and each side waits on the
 * condition for the other. Update converts the newest picture and then moves the target by the
 * clock, jumping ahead when late; Close stops and joins the thread.
 */
#include "media/theora.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "media/yuv_to_argb.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "shell/fps.h"

namespace quenlow {

namespace {

// The read size while the headers are sought; playback reads kStreamChunk at a time.
constexpr std::uint32_t kHeaderChunk = 4096;
constexpr std::uint32_t kStreamChunk = 65536;

// Chroma subsampling of a pixel format as shifts (x, y); false for a format
// that has none.
bool ChromaShifts(platform::TheoraPixelFormat format, int& shiftX, int& shiftY) {
    switch (format) {
        // 4:2:0 halves chroma both ways, 4:2:2 only across, and 4:4:4 not at all.
        case platform::TheoraPixelFormat::YUV420:
            shiftX = 1;
            shiftY = 1;
            return true;
        case platform::TheoraPixelFormat::YUV422:
            shiftX = 1;
            shiftY = 0;
            return true;
        case platform::TheoraPixelFormat::YUV444:
            shiftX = 0;
            shiftY = 0;
            return true;
        default:
            return false;
    }
}

// True when the planes hold the picture rectangle of the stream.
bool PlanesCover(const platform::YCbCrPicture& planes, const platform::TheoraInfo& info) {
    int shiftX = 0, shiftY = 0;
    if (!ChromaShifts(info.pixelFormat, shiftX, shiftY)) return false;
    // The sums are taken in 64 bits so that an offset and a size near the 32-bit limit cannot
    // wrap.
    const std::int64_t right = std::int64_t(info.pictureX) + info.pictureWidth;
    const std::int64_t bottom = std::int64_t(info.pictureY) + info.pictureHeight;
    if (!planes[0].data || planes[0].width < right || planes[0].height < bottom) return false;
    for (int i = 1; i < 3; ++i) {
        // Chroma planes must reach the subsampled edge, rounded up: with 4:2:0 and a picture
        // ending at column 101, they need 51 columns.
        if (!planes[i].data || planes[i].width < ((right + (1 << shiftX) - 1) >> shiftX) ||
            planes[i].height < ((bottom + (1 << shiftY) - 1) >> shiftY))
            return false;
    }
    return true;
}

}  // namespace

CTheora::CTheora() { GetYuvTables(); }

CTheora::~CTheora() { CTheora::Close(); }

// The sync layer is fed chunk bytes at a time until it yields a page. A negative PageOut means
// skipped bytes and is simply retried, and the end of the file or a read error gives false.
bool CTheora::NextPage(platform::OggPage& page, std::uint32_t chunk) {
    for (;;) {
        int result = sync_->PageOut(page);
        if (result == 1) return true;
        if (result < 0) continue;
        char* buffer = sync_->Buffer(chunk);
        if (!buffer) return false;
        std::int32_t read = stream_->Read(buffer, chunk);
        if (read <= 0) return false;
        sync_->Wrote(read);
    }
}

// True on failure. The file is sought to its start first, and fail drops the Ogg state built so
// far, leaving the decoder unset.
bool CTheora::SetUp(const platform::TheoraInfo* pictureSize) {
    Close();
    if (!stream_ || stream_->Seek(0, 0) != 0) return true;
    sync_ = std::make_unique<platform::OggSync>();
    platform::TheoraHeaders headers;
    int headerCount = 0;
    auto fail = [&] {
        theoraStream_.reset();
        sync_.reset();
        return true;
    };

    // Beginning-of-stream pages: the first whose first packet is a Theora
    // header names the stream; the others (sound) are left alone.
    platform::OggPage page;
    for (;;) {
        if (!NextPage(page, kHeaderChunk)) return fail();
        // The first page that is not a beginning page ends the search and is fed to the chosen
        // stream below.
        if (!page.IsBeginning()) break;
        auto candidate = std::make_unique<platform::OggStream>(page.SerialNumber());
        candidate->PageIn(page);
        platform::OggPacket packet;
        if (!theoraStream_ && candidate->PacketOut(packet) == 1 && headers.HeaderIn(packet) >= 0) {
            theoraStream_ = std::move(candidate);
            headerCount = 1;
        }
    }
    if (!theoraStream_) return fail();
    theoraStream_->PageIn(page);

    // The second and third headers, from as many more pages as they need.
    while (headerCount < 3) {
        platform::OggPacket packet;
        int result = theoraStream_->PacketOut(packet);
        if (result < 0) return fail();
        if (result == 0) {
            if (!NextPage(page, kHeaderChunk)) return fail();
            theoraStream_->PageIn(page);
            continue;
        }
        // 0 is a data packet before the last header; below 0 a damaged header.
        if (headers.HeaderIn(packet) <= 0) return fail();
        ++headerCount;
    }

    info_ = headers.GetInfo();
    int shiftX = 0, shiftY = 0;
    // The size must fit an int for the surface and the conversion, and the pixel format must be
    // one that ChromaShifts knows.
    if (info_.pictureWidth == 0 || info_.pictureHeight == 0 || info_.pictureWidth > INT_MAX ||
        info_.pictureHeight > INT_MAX || !ChromaShifts(info_.pixelFormat, shiftX, shiftY)) {
        FoundationLog(LOG_ERROR, "Theora: picture %ux%u of format %d cannot be shown", info_.pictureWidth,
                      info_.pictureHeight, static_cast<int>(info_.pixelFormat));
        return fail();
    }
    // A zero rate would make the frame time below infinite or divide by zero.
    if (info_.fpsNumerator == 0 || info_.fpsDenominator == 0) {
        FoundationLog(LOG_ERROR, "Theora: frame rate %u/%u refused", info_.fpsNumerator, info_.fpsDenominator);
        return fail();
    }
    // A mask must match the movie's picture size, because its rows are read at the same positions.
    if (pictureSize &&
        (pictureSize->pictureWidth != info_.pictureWidth || pictureSize->pictureHeight != info_.pictureHeight)) {
        FoundationLog(LOG_ERROR, "Theora: mask of %ux%u for a movie of %ux%u refused", info_.pictureWidth,
                      info_.pictureHeight, pictureSize->pictureWidth, pictureSize->pictureHeight);
        return fail();
    }
    // A mask has no surface, so only the movie's own surface is created.
    if (surface_ && surface_->Create(static_cast<int>(info_.pictureWidth), static_cast<int>(info_.pictureHeight),
                                     ISurface::PIXEL_BITS_ARGB, 0))
        return fail();
    // At 30000/1001 a frame lasts about 33.37 ms and maxSkip_ is 30, about one second of frames,
    // which caps how far one update may jump.
    msPerFrame_ = 1000.0f / (static_cast<float>(info_.fpsNumerator) / static_cast<float>(info_.fpsDenominator));
    const std::uint64_t ceiling = (std::uint64_t(info_.fpsNumerator) + info_.fpsDenominator - 1) / info_.fpsDenominator;
    maxSkip_ = static_cast<int>(std::min<std::uint64_t>(ceiling, INT_MAX));
    decoder_ = platform::TheoraDecoder::Create(headers);
    if (!decoder_) return fail();
    return false;
}

bool CTheora::Open(std::shared_ptr<ISurface> surface, std::shared_ptr<CFile> stream, bool loop) {
    Close();
    surface_ = std::move(surface);
    stream_ = std::move(stream);
    loop_ = loop;
    if (SetUp(nullptr)) return true;

    // The mask: "name_m.ext" beside "name.ext".
    std::shared_ptr<CFile> maskFile = stream_->Clone(false);
    CFileName name(stream_->GetPath());
    std::string maskName = name.GetPathWithoutExtension() + "_m." + name.GetExtension();
    // A false Open is taken as success. A mask that fails to open or set up is left out, and the
    // movie plays without alpha.
    if (maskFile && !maskFile->Open(maskName.c_str())) {
        auto mask = std::make_shared<CTheora>();
        mask->stream_ = maskFile;
        mask->loop_ = loop;
        if (!mask->SetUp(&info_)) {
            // The mask gets the same hand-off state but no clock of its own; the movie's Update
            // sets its target.
            mask->stop_ = false;
            mask->newFrame_ = false;
            mask->holding_ = false;
            mask->consumed_ = -1;
            mask->target_ = 0;
            mask->StartThread();
            mask_ = std::move(mask);
        }
    }

    stop_ = false;
    newFrame_ = false;
    holding_ = false;
    started_ = false;
    startTime_ = 0;
    // consumed_ starts one below target_, so the thread decodes the first packet at once.
    consumed_ = -1;
    target_ = 0;
    playing_ = true;
    StartThread();
    return false;
}

void CTheora::StartThread() {
    // The thread uses this object until Close joins it.
    thread_ = std::thread([this] { DecodeLoop(); });
}

void CTheora::DecodeLoop() {
    // Skipping at the start means that nothing is decoded before the first keyframe or header.
    bool skipping = true;
    bool countedThisPass = false;
    for (;;) {
        platform::OggPacket packet;
        int result = theoraStream_->PacketOut(packet);
        if (result > 0) {
            {
                std::unique_lock lock(mutex_);
                // Holding the next packet: the display may go on.
                holding_ = true;
                condition_.notify_all();
                condition_.wait(lock, [this] { return stop_ || consumed_ != target_; });
                holding_ = false;
                if (stop_) return;
                // When more than one frame behind, only keyframes are decoded until one of them
                // gives a picture.
                if (std::int64_t(target_) - consumed_ > 1) skipping = true;
            }
            // In a Theora packet, a set top bit marks a header and a clear second bit marks a
            // keyframe; these are decoded even while skipping.
            const bool keyOrHeader = packet.bytes > 0 && ((packet.data[0] & 0x80) != 0 || (packet.data[0] & 0x40) == 0);
            bool counted = true;
            bool picture = false;
            if (!skipping || keyOrHeader) {
                if (packet.granulePosition >= 0) decoder_->SetGranulePosition(packet.granulePosition);
                int decoded = decoder_->Decode(packet);
                if (decoded == 0) {
                    picture = true;
                    skipping = false;
                } else if (decoded != platform::TheoraDecoder::kDuplicateFrame) {
                    // A packet that does not decode (a header read again after
                    // a loop among them) is passed over without counting.
                    counted = false;
                }
            }
            // Skipped and duplicate packets still count, so consumed_ moves one per packet towards
            // the target; only a real picture sets newFrame_.
            if (counted) {
                countedThisPass = true;
                std::lock_guard lock(mutex_);
                ++consumed_;
                if (picture) newFrame_ = true;
                condition_.notify_all();
            }
            continue;
        }
        if (result < 0) continue;  // a gap in the data

        {
            std::lock_guard lock(mutex_);
            // Stop is checked here only when the stream needs more data; the wait above covers the
            // rest.
            if (stop_) return;
        }
        // Pages already read (a short movie lies whole in what the set-up
        // read for its headers) come before more of the file.
        {
            platform::OggPage page;
            bool pageOut = false;
            int pageResult;
            // PageOut gives 1 for a page, 0 when it needs more bytes and a negative value for
            // skipped bytes, which loop on.
            while ((pageResult = sync_->PageOut(page)) != 0) {
                if (pageResult == 1) {
                    theoraStream_->PageIn(page);  // other streams' pages are refused
                    pageOut = true;
                }
            }
            if (pageOut) continue;
        }
        char* buffer = sync_->Buffer(kStreamChunk);
        std::int32_t read = buffer ? stream_->Read(buffer, kStreamChunk) : 0;
        if (read > 0) {
            sync_->Wrote(read);
            continue;
        }
        // The end of the file. A looping movie starts again, unless a whole
        // pass gave it nothing to show.
        if (loop_ && countedThisPass && stream_->Seek(0, 0) == 0) {
            countedThisPass = false;
            continue;
        }
        std::lock_guard lock(mutex_);
        // The end is posted under the mutex so that a waiting Update wakes up and closes the
        // movie.
        stop_ = true;
        condition_.notify_all();
        return;
    }
}

void CTheora::Update() {
    if (!decoder_) return;
    bool stopped;
    bool fresh;
    int target;
    {
        std::unique_lock lock(mutex_);
        // Until the frame is decoded and the decoder holds the next packet,
        // so the end of the file is always found by the update that asks
        // for no more than the last frame (the end is seen at the same
        // update whatever the threads' timing).
        condition_.wait(lock, [this] { return stop_ || (consumed_ >= target_ && holding_); });
        stopped = stop_;
        fresh = newFrame_;
        target = target_;
    }
    if (stopped) {
        // The last picture, decoded just before the end, is still shown.
        if (fresh) ConvertPicture(target);
        Close();
        return;
    }
    // The clock starts at the first update that finds a frame ready, not at Open.
    if (!started_) {
        AcquireTimerResolution();
        startTime_ = platform::GetTime();
        started_ = true;
    }
    // The picture is converted before the target moves on, while the decode thread waits for a new
    // target and leaves the decoder alone.
    if (fresh) {
        ConvertPicture(target);
        std::lock_guard lock(mutex_);
        newFrame_ = false;
    }

    {
        std::lock_guard lock(mutex_);
        // Unsigned subtraction keeps elapsed correct across a clock wrap.
        const std::uint32_t elapsed = platform::GetTime() - startTime_;
        const float frames = std::floor(static_cast<float>(elapsed) / msPerFrame_);
        const std::int64_t frame = frames >= float(INT_MAX) ? INT_MAX : static_cast<std::int64_t>(frames);
        // When ahead of the clock (negative lag), the target stays, so the decoder waits and the
        // picture holds.
        const std::int64_t lag = frame - consumed_;
        if (lag >= 0) {
            std::int64_t step = 1;
            // More than delayMargin_ ms late, the target jumps by up to maxSkip_ extra frames, and
            // a negative margin turns this off. With 33.37 ms frames, frame 29 due and 20
            // consumed, a lag of 9 is 300 ms, so a 100 ms margin gives a step of 10.
            if (lag > 0 && delayMargin_ >= 0 && static_cast<float>(lag) * msPerFrame_ > float(delayMargin_))
                step += std::min<std::int64_t>(lag, maxSkip_);
            target_ = static_cast<int>(std::min<std::int64_t>(std::int64_t(target_) + step, INT_MAX));
            condition_.notify_all();
        }
        target = target_;
    }
    // The mask follows the same target, and ConvertPicture waits for it to catch up.
    if (mask_) {
        std::lock_guard lock(mask_->mutex_);
        mask_->target_ = target;
        mask_->condition_.notify_all();
    }
}

// Writes the decoder's current picture into the surface as ARGB, taking alpha from the mask's luma
// for the same frame. A missing surface or planes that are too small skip the frame.
void CTheora::ConvertPicture(int target) {
    platform::YCbCrPicture planes;
    if (!surface_ || !decoder_->GetPicture(planes) || !PlanesCover(planes, info_)) return;

    platform::YCbCrPicture maskPlanes;
    const platform::YCbCrPlane* alpha = nullptr;
    if (mask_) {
        {
            std::unique_lock lock(mask_->mutex_);
            // Waits until the mask has reached the frame being shown, or has ended, in which case
            // its last picture is used.
            mask_->condition_.wait(lock, [&] { return mask_->stop_ || mask_->consumed_ >= target; });
        }
        if (mask_->decoder_ && mask_->decoder_->GetPicture(maskPlanes) && PlanesCover(maskPlanes, mask_->info_))
            alpha = &maskPlanes[0];
    }

    // These are only defaults; SetUp refused any format without shifts.
    int shiftX = 1, shiftY = 1;
    ChromaShifts(info_.pixelFormat, shiftX, shiftY);
    surface_->Lock();
    // Rows and columns are clipped to the smaller of the surface and the picture.
    const int width = std::min(surface_->GetWidth(), static_cast<int>(info_.pictureWidth));
    const int height = std::min(surface_->GetHeight(), static_cast<int>(info_.pictureHeight));
    const int x0 = static_cast<int>(info_.pictureX);
    for (int row = 0; row < height; ++row) {
        std::uint8_t* out = surface_->GetRow(row);
        if (!out) break;
        const std::int64_t y = std::int64_t(info_.pictureY) + row;
        const std::int64_t cy = y >> shiftY;
        YuvRow source;
        source.y = planes[0].data + y * planes[0].stride + x0;
        source.u = planes[1].data + cy * planes[1].stride + (x0 >> shiftX);
        source.v = planes[2].data + cy * planes[2].stride + (x0 >> shiftX);
        source.chromaShift = shiftX;
        // With halved chroma, an odd picture x starts in the middle of a pair: x0 = 3 reads chroma
        // from column 1 with phase 1. Without subsampling, the phase is 0.
        source.phase = x0 & shiftX;
        if (alpha) {
            const std::int64_t ay = std::int64_t(mask_->info_.pictureY) + row;
            source.alpha = alpha->data + ay * alpha->stride + mask_->info_.pictureX;
        }
        ConvertYuvRow(source, out, width);
    }
    surface_->Unlock();
}

bool CTheora::IsPlaying() { return playing_; }

void CTheora::SetDelayMargin(int milliseconds) { delayMargin_ = milliseconds; }

void CTheora::Close() {
    playing_ = false;
    // The flag is set under the mutex so the decode thread sees it whichever wait it is in, and
    // the join comes before the resets.
    if (decoder_ || thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
            condition_.notify_all();
        }
        if (thread_.joinable()) thread_.join();
    }
    decoder_.reset();
    theoraStream_.reset();
    sync_.reset();
    // Dropping the mask runs its destructor when this is its last owner, which closes it and joins
    // its thread.
    mask_.reset();
}

}  // namespace quenlow
