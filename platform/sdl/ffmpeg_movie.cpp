/*
 * Plays a movie read from an IMovieInput through FFmpeg, built as a loadable module whose exported
 * functions make players. Open wraps the input in a custom I/O context, picks a video stream and
 * an audio stream that goes with it, and sets up a resampler and a sound stream. Update keeps the
 * sound queued ahead, takes the video frames whose time has come and scales the latest one into
 * the BGRA output frame that GetFrame hands out. Both decoders draw packets from per-stream queues
 * filled by one shared demuxer read. While sound plays, the movie's clock follows the sound's play
 * position.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <vector>

#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/movie.h"
#include "platform/sdl/movie_module.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace quenlow::platform {

namespace {

// The program's clock and sound device, handed over when the module is loaded.
const MovieModuleServices* g_services = nullptr;

// Both forward to the services handed to quenlow_create_movie_player, so they work only after that
// call has set g_services.
std::uint32_t GetTime() { return g_services->getTime(); }
std::shared_ptr<IAudioDevice> OpenAudioDevice() { return g_services->openAudioDevice(); }

// How far ahead of the sound's play position decoded sound is queued.
constexpr double kAudioAhead = 0.4;
// Packets held for one stream while the other is being read: more than this
// means the file's streams lie too far apart to play together.
constexpr std::size_t kMaxQueuedBytes = std::size_t(64) << 20;
// Damaged packets in a row that end the movie.
constexpr int kMaxBadPackets = 32;
// Bytes asked of the input per refill. The destructor frees the buffer through io_->buffer, since
// the I/O context may swap it for another.
constexpr int kIoBufferSize = 32768;

std::string ErrorText(int code) {
    // Zeroed first so the text is terminated whatever av_strerror writes.
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Read callback of the I/O context. The input's 0 (end of file) and negative count (error) become
// AVERROR_EOF and AVERROR(EIO).
int ReadInput(void* opaque, std::uint8_t* buffer, int size) {
    auto* input = static_cast<IMovieInput*>(opaque);
    const std::int32_t got = input->Read(buffer, static_cast<std::uint32_t>(size));
    if (got == 0) return AVERROR_EOF;
    if (got < 0) return AVERROR(EIO);
    return got;
}

std::int64_t SeekInput(void* opaque, std::int64_t offset, int whence) {
    auto* input = static_cast<IMovieInput*>(opaque);
    // AVSEEK_SIZE asks only for the total size. AVSEEK_FORCE is a flag that is dropped. SEEK_SET,
    // SEEK_CUR and SEEK_END become the input's origins 0, 1 and 2; any other whence fails with -1.
    if (whence & AVSEEK_SIZE) return input->GetSize();
    whence &= ~AVSEEK_FORCE;
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
    return input->Seek(offset, whence == SEEK_SET ? 0 : whence == SEEK_CUR ? 1 : 2);
}

// Formats that name further files (playlists, concatenation lists) would
// open them here: nothing but the movie's own bytes is read.
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

// Every demuxer but the concatenation list, which opens the files it lists
// through inner contexts of its own that do not ask io_open.
const std::string& AllowedFormats() {
    // Built once, on first use, from the demuxers FFmpeg offers. For example, a demuxer named
    // "mov,mp4,m4a" adds mov, mp4 and m4a.
    static const std::string list = [] {
        std::string names;
        void* state = nullptr;
        while (const AVInputFormat* format = av_demuxer_iterate(&state)) {
            std::string name = format->name;
            // A demuxer's name may list several, separated by commas.
            std::size_t start = 0;
            // The <= takes the last piece after the final comma. Once end is the name's size,
            // start passes it and the loop ends. Empty pieces, from ",," or a trailing comma, are
            // skipped.
            while (start <= name.size()) {
                std::size_t end = name.find(',', start);
                if (end == std::string::npos) end = name.size();
                const std::string one = name.substr(start, end - start);
                if (!one.empty() && one != "concat") names += (names.empty() ? "" : ",") + one;
                start = end + 1;
            }
        }
        return names;
    }();
    return list;
}

class FfmpegMoviePlayer : public IMoviePlayer {
public:
    // Allocated up front; a failed allocation leaves a null that Open reports as no memory.
    FfmpegMoviePlayer() {
        packet_ = av_packet_alloc();
        pending_ = av_frame_alloc();
        current_ = av_frame_alloc();
        audioFrame_ = av_frame_alloc();
    }

    ~FfmpegMoviePlayer() override {
        // The sound is stopped and dropped before the resampler and decoders that fed it are
        // freed. The queued packets are owned by the deques and freed one by one.
        if (sound_) sound_->Pause();
        sound_.reset();
        device_.reset();
        for (auto* queue : {&videoPackets_, &audioPackets_})
            for (AVPacket* p : *queue) av_packet_free(&p);
        av_packet_free(&packet_);
        av_frame_free(&pending_);
        av_frame_free(&current_);
        av_frame_free(&audioFrame_);
        sws_freeContext(scaler_);
        swr_free(&resampler_);
        avcodec_free_context(&video_);
        avcodec_free_context(&audio_);
        if (format_) avformat_close_input(&format_);
        if (io_) {
            av_freep(&io_->buffer);
            avio_context_free(&io_);
        }
    }

    bool Open(std::unique_ptr<IMovieInput> input, const std::string& name) override {
        // Kept for the player's whole life, since the I/O context reads it through a raw pointer.
        input_ = std::move(input);
        if (!input_ || !packet_ || !pending_ || !current_ || !audioFrame_) return Fail("no memory");
        auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferSize));
        if (!buffer) return Fail("no memory");
        // Write flag 0 and no write callback: the context only reads, through ReadInput and
        // SeekInput.
        io_ = avio_alloc_context(buffer, kIoBufferSize, 0, input_.get(), ReadInput, nullptr, SeekInput);
        if (!io_) {
            av_free(buffer);
            return Fail("no memory");
        }
        format_ = avformat_alloc_context();
        if (!format_) return Fail("no memory");
        format_->pb = io_;
        // With custom I/O, closing the format context leaves pb open, so the destructor frees io_
        // itself.
        format_->flags |= AVFMT_FLAG_CUSTOM_IO;
        format_->io_open = RefuseNestedOpen;
        AVDictionary* options = nullptr;
        // Limits protocols to "file" and formats to AllowedFormats, on top of RefuseNestedOpen.
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        av_dict_set(&options, "format_whitelist", AllowedFormats().c_str(), 0);
        int result = avformat_open_input(&format_, name.c_str(), nullptr, &options);
        av_dict_free(&options);
        if (result < 0) {
            format_ = nullptr;  // freed by the failed open
            return Fail("not a movie: " + ErrorText(result));
        }
        if ((result = avformat_find_stream_info(format_, nullptr)) < 0)
            return Fail("no stream information: " + ErrorText(result));
        // start_time is in AV_TIME_BASE units. FrameTime subtracts this offset so the movie's
        // times begin near 0.
        startOffset_ = format_->start_time != AV_NOPTS_VALUE ? double(format_->start_time) / AV_TIME_BASE : 0.0;

        videoIndex_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (videoIndex_ >= 0 && !OpenDecoder(videoIndex_, video_)) videoIndex_ = -1;
        // The video stream is passed as the related stream so the audio chosen goes with the
        // picture. It is -1 when there is no video.
        audioIndex_ = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, videoIndex_, nullptr, 0);
        if (audioIndex_ >= 0 && !OpenDecoder(audioIndex_, audio_)) audioIndex_ = -1;
        if (videoIndex_ < 0 && audioIndex_ < 0) return Fail("no stream that can be decoded");
        if (audioIndex_ >= 0 && !OpenSound()) {
            // Without a sound device the picture plays alone.
            avcodec_free_context(&audio_);
            audioIndex_ = -1;
        }
        if (videoIndex_ >= 0) {
            AVRational rate = av_guess_frame_rate(format_, format_->streams[videoIndex_], nullptr);
            // A rate of 30000/1001 gives about 0.0334 s per frame. A rate that cannot be guessed
            // falls back to 25 frames a second.
            frameDuration_ = rate.num > 0 && rate.den > 0 ? av_q2d(av_inv_q(rate)) : 1.0 / 25;
        }
        return false;
    }

    void GetVideoSize(int& width, int& height) override {
        width = video_ ? video_->width : 0;
        height = video_ ? video_->height : 0;
    }

    void SetOutput(int width, int height, int left, int top, int right, int bottom) override {
        // Sizes outside 1..16384 are ignored and the old frame is kept. At 16384 × 16384 the frame
        // is 1 GiB, and a pitch of width × 4 still fits an int.
        if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return;
        outWidth_ = width;
        outHeight_ = height;
        // The picture rectangle is clipped to the frame. If it ends up empty, Scale draws nothing
        // and the frame stays black.
        left_ = std::max(0, left);
        top_ = std::max(0, top);
        right_ = std::min(width, right);
        bottom_ = std::min(height, bottom);
        output_.assign(std::size_t(width) * height * 4, 0);
        // Byte 3 of each BGRA pixel is alpha, so the frame starts opaque black.
        for (std::size_t i = 3; i < output_.size(); i += 4) output_[i] = 255;
        if (shown_) Scale();
    }

    void SetVolume(std::int32_t volume) override {
        volume_ = volume;
        if (sound_) sound_->SetVolume(volume);
    }

    void Play() override {
        playing_ = true;
        // The engine-clock fallback restarts at movie time 0 from now. Sound is queued before the
        // stream starts so it has data at once.
        clockBase_ = 0.0;
        clockBaseTime_ = GetTime();
        if (sound_) {
            FillSound();
            sound_->Play();
        }
    }

    MovieState Update() override {
        // Nothing moves before Play or after the movie ended or failed.
        if (state_ != MovieState::Playing || !playing_) return state_;
        FillSound();
        const double now = Clock();
        bool changed = false;
        while (video_ && state_ == MovieState::Playing) {
            if (!havePending_) {
                if (!DecodeVideo(pending_)) break;
                havePending_ = true;
            }
            // The first frame is shown at once whatever its time; later ones wait for the clock.
            // Frames whose time has already passed are taken in turn, and only the last one is
            // scaled.
            if (shown_ && FrameTime(pending_) > now) break;
            av_frame_unref(current_);
            av_frame_move_ref(current_, pending_);
            havePending_ = false;
            shown_ = true;
            changed = true;
            lastFrameEnd_ = FrameTime(current_) + FrameDuration(current_);
        }
        if (changed) Scale();
        if (state_ != MovieState::Playing) return state_;
        // The picture is done once its decoder has ended, nothing is pending and the last frame's
        // duration has run out. The sound is done once its decoder has ended and the device holds
        // no queued bytes.
        const bool pictureDone = !video_ || (videoEnded_ && !havePending_ && now >= lastFrameEnd_);
        const bool soundDone = !audio_ || (audioEnded_ && sound_->GetQueuedBytes() == 0);
        if (pictureDone && soundDone) state_ = MovieState::Ended;
        return state_;
    }

    bool GetFrame(const std::uint8_t*& pixels, int& pitch, int& width, int& height) override {
        // With video, nothing is shown until the first frame is taken. A movie without video gives
        // the black frame once SetOutput has made one.
        if (output_.empty() || (video_ && !shown_)) return false;
        pixels = output_.data();
        pitch = outWidth_ * 4;
        width = outWidth_;
        height = outHeight_;
        return true;
    }

    std::string GetError() override { return error_; }

private:
    bool Fail(const std::string& why) {
        // The Failed state ends the loops of Update, Receive and FillSound at their next check.
        error_ = why;
        state_ = MovieState::Failed;
        return true;
    }

    bool OpenDecoder(int index, AVCodecContext*& context) {
        const AVCodecParameters* parameters = format_->streams[index]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
        if (!codec) return false;
        context = avcodec_alloc_context3(codec);
        if (!context || avcodec_parameters_to_context(context, parameters) < 0 ||
            avcodec_open2(context, codec, nullptr) < 0) {
            avcodec_free_context(&context);
            return false;
        }
        // Lets the decoder read the packets' timestamps in the stream's time base.
        context->pkt_timebase = format_->streams[index]->time_base;
        return true;
    }

    bool OpenSound() {
        AVChannelLayout in;
        // A layout of unknown order with a known channel count gets the default layout for that
        // count. With no channel count at all, sound is given up.
        if (audio_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || audio_->ch_layout.nb_channels <= 0) {
            if (audio_->ch_layout.nb_channels <= 0) return false;
            av_channel_layout_default(&in, audio_->ch_layout.nb_channels);
        } else if (av_channel_layout_copy(&in, &audio_->ch_layout) < 0) {
            return false;
        }
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        // Converts to 16-bit stereo at kAudioOutputRate, so every output frame is 4 bytes: the
        // unit FillSound and WriteSound count in.
        int result = swr_alloc_set_opts2(&resampler_, &stereo, AV_SAMPLE_FMT_S16, int(kAudioOutputRate), &in,
                                         audio_->sample_fmt, audio_->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&in);
        if (result < 0 || swr_init(resampler_) < 0) return false;
        device_ = OpenAudioDevice();
        if (!device_) return false;
        sound_ = device_->CreateStream(AudioFormat{2, kAudioOutputRate, 16});
        if (!sound_) return false;
        sound_->SetVolume(volume_);
        return true;
    }

    double FrameTime(const AVFrame* frame) const {
        // audioFrame_ is the only frame that holds audio, so it picks the stream. A frame without
        // a timestamp is placed where the last frame ended. For example, pts 3000 in a 1/1000 time
        // base with a 1.0 s start offset gives 2.0 s.
        const AVStream* stream = format_->streams[frame == audioFrame_ ? audioIndex_ : videoIndex_];
        std::int64_t pts = frame->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE) pts = frame->pts;
        if (pts == AV_NOPTS_VALUE) return lastFrameEnd_;
        return pts * av_q2d(stream->time_base) - startOffset_;
    }

    double FrameDuration(const AVFrame* frame) const {
        // The packet duration is in the video stream's time base; without it the guessed duration
        // is used.
        if (frame->pkt_duration > 0) return frame->pkt_duration * av_q2d(format_->streams[videoIndex_]->time_base);
        return frameDuration_;
    }

    // The movie's time: the sound's play position while sound plays, else
    // the engine clock from where the sound left off.
    double Clock() {
        // While the sound stream still has data, its played frames give the time, or 0 before the
        // first audio frame. Once the sound has drained, the engine's millisecond clock carries on
        // from the last value. The unsigned subtraction survives wraparound: a base of 12.5 s and
        // 250 ms later gives 12.75 s.
        if (sound_ && !(audioEnded_ && sound_->GetQueuedBytes() == 0)) {
            if (audioStart_ < 0) return 0.0;
            clockBase_ = audioStart_ + double(sound_->GetPlayedFrames()) / kAudioOutputRate;
            clockBaseTime_ = GetTime();
            return clockBase_;
        }
        return clockBase_ + double(std::uint32_t(GetTime() - clockBaseTime_)) / 1000.0;
    }

    // Reads one packet into the queue of its stream; false at the end of the
    // file or when the movie failed.
    bool ReadPacket() {
        // Once the demuxer has hit the end of the file, it is never read again.
        if (demuxEnded_) return false;
        int result = av_read_frame(format_, packet_);
        if (result == AVERROR_EOF) {
            demuxEnded_ = true;
            return false;
        }
        if (result < 0) {
            Fail("the movie cannot be read on: " + ErrorText(result));
            return false;
        }
        std::deque<AVPacket*>* queue = packet_->stream_index == videoIndex_   ? &videoPackets_
                                       : packet_->stream_index == audioIndex_ ? &audioPackets_
                                                                              : nullptr;
        // Packets of the other streams are dropped.
        if (!queue) {
            av_packet_unref(packet_);
            return true;
        }
        // The cap counts the packets in both queues together. A stream read far ahead of the other
        // fails the movie rather than growing without bound.
        if (queuedBytes_ + std::size_t(packet_->size) > kMaxQueuedBytes) {
            av_packet_unref(packet_);
            Fail("the streams lie too far apart in the file");
            return false;
        }
        AVPacket* copy = av_packet_alloc();
        if (!copy) {
            Fail("no memory");
            return false;
        }
        // Leaves packet_ empty for the next av_read_frame.
        av_packet_move_ref(copy, packet_);
        queuedBytes_ += std::size_t(copy->size);
        queue->push_back(copy);
        return true;
    }

    // Receives the next frame of a decoder, feeding it packets of its queue.
    // False at the decoder's end or when the movie failed.
    bool Receive(AVCodecContext* decoder, std::deque<AVPacket*>& queue, bool& flushed, int& badPackets,
                 AVFrame* frame) {
        for (;;) {
            // EAGAIN means the decoder needs more input. Any other error counts as bad, and more
            // than kMaxBadPackets in a row fails the movie; each frame received resets the count.
            int result = avcodec_receive_frame(decoder, frame);
            if (result == 0) {
                badPackets = 0;
                return true;
            }
            if (result == AVERROR_EOF) return false;
            if (result != AVERROR(EAGAIN)) {
                if (++badPackets > kMaxBadPackets) {
                    Fail("the movie cannot be decoded: " + ErrorText(result));
                    return false;
                }
                continue;
            }
            // With its own queue empty, another packet is read, which may land in the other
            // stream's queue. At the end of the file a null packet is sent once to drain the
            // decoder. After that, an empty queue ends it.
            if (queue.empty()) {
                if (state_ != MovieState::Playing) return false;
                if (ReadPacket()) continue;
                if (state_ != MovieState::Playing) return false;
                if (flushed) return false;
                flushed = true;
                avcodec_send_packet(decoder, nullptr);
                continue;
            }
            AVPacket* packet = queue.front();
            result = avcodec_send_packet(decoder, packet);
            // The packet stays at the front and the loop returns to receiving.
            if (result == AVERROR(EAGAIN)) continue;  // frames to take first
            queue.pop_front();
            queuedBytes_ -= std::size_t(packet->size);
            av_packet_free(&packet);
            // A packet the decoder rejects counts toward the bad run as well.
            if (result < 0 && result != AVERROR_EOF && ++badPackets > kMaxBadPackets) {
                Fail("the movie cannot be decoded: " + ErrorText(result));
                return false;
            }
        }
    }

    bool DecodeVideo(AVFrame* frame) {
        // Once ended, the video stays ended.
        if (videoEnded_) return false;
        if (Receive(video_, videoPackets_, videoFlushed_, videoBad_, frame)) return true;
        videoEnded_ = true;
        return false;
    }

    // Keeps the sound queued a little ahead of its play position.
    void FillSound() {
        if (!sound_ || audioEnded_) return;
        // 0.4 s of 4-byte frames. At 48000 Hz, say, that is 19200 frames or 76800 bytes.
        const std::uint32_t ahead = std::uint32_t(kAudioAhead * kAudioOutputRate) * 4;
        while (state_ == MovieState::Playing && sound_->GetQueuedBytes() < ahead) {
            if (!Receive(audio_, audioPackets_, audioFlushed_, audioBad_, audioFrame_)) {
                WriteSound(nullptr, 0);  // what the resampler still holds
                audioEnded_ = true;
                return;
            }
            // The first audio frame's time, no earlier than 0, anchors Clock's sound position.
            if (audioStart_ < 0) audioStart_ = std::max(0.0, FrameTime(audioFrame_));
            WriteSound(const_cast<const std::uint8_t**>(audioFrame_->extended_data), audioFrame_->nb_samples);
            av_frame_unref(audioFrame_);
        }
    }

    void WriteSound(const std::uint8_t** data, int samples) {
        // An upper bound on the output for this input plus what the resampler already holds. Null
        // data with 0 samples drains it.
        const int room = swr_get_out_samples(resampler_, samples);
        if (room <= 0) return;
        soundBuffer_.resize(std::size_t(room) * 4);
        std::uint8_t* out = soundBuffer_.data();
        const int made = swr_convert(resampler_, &out, room, data, samples);
        if (made > 0) sound_->Write(soundBuffer_.data(), std::uint32_t(made) * 4);
    }

    // The current picture into its rectangle of the output frame.
    void Scale() {
        // The cached context is reused while sizes and format stay the same.
        if (output_.empty() || !shown_ || right_ <= left_ || bottom_ <= top_) return;
        const int width = right_ - left_, height = bottom_ - top_;
        scaler_ = sws_getCachedContext(scaler_, current_->width, current_->height, AVPixelFormat(current_->format),
                                       width, height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!scaler_) return;
        // Starts at the rectangle's top-left and steps by the whole frame's pitch, so each row
        // lands inside the rectangle.
        std::uint8_t* destination[4] = {output_.data() + (std::size_t(top_) * outWidth_ + left_) * 4, nullptr,
                                        nullptr, nullptr};
        int strides[4] = {outWidth_ * 4, 0, 0, 0};
        sws_scale(scaler_, current_->data, current_->linesize, 0, current_->height, destination, strides);
    }

    std::unique_ptr<IMovieInput> input_;
    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* video_ = nullptr;
    AVCodecContext* audio_ = nullptr;
    int videoIndex_ = -1;
    int audioIndex_ = -1;
    AVPacket* packet_ = nullptr;
    AVFrame* pending_ = nullptr;
    AVFrame* current_ = nullptr;
    AVFrame* audioFrame_ = nullptr;
    // pending_ holds a decoded frame whose time has not come yet; current_ holds the frame on
    // show.
    bool havePending_ = false;
    bool shown_ = false;
    std::deque<AVPacket*> videoPackets_;
    std::deque<AVPacket*> audioPackets_;
    // Total size of the packets in both queues, bounded by kMaxQueuedBytes.
    std::size_t queuedBytes_ = 0;
    bool demuxEnded_ = false;
    bool videoEnded_ = false;
    bool audioEnded_ = false;
    // Set once a null packet has been sent to drain that decoder.
    bool videoFlushed_ = false;
    bool audioFlushed_ = false;
    // Failures in a row for each decoder.
    int videoBad_ = 0;
    int audioBad_ = 0;

    SwsContext* scaler_ = nullptr;
    SwrContext* resampler_ = nullptr;
    std::shared_ptr<IAudioDevice> device_;
    std::shared_ptr<IAudioStream> sound_;
    std::vector<std::uint8_t> soundBuffer_;
    std::int32_t volume_ = 0;

    bool playing_ = false;
    double startOffset_ = 0.0;
    // Stays below 0 until the first audio frame is decoded.
    double audioStart_ = -1.0;
    // The last movie time and the engine milliseconds it was taken at.
    double clockBase_ = 0.0;
    std::uint32_t clockBaseTime_ = 0;
    double frameDuration_ = 1.0 / 25;
    double lastFrameEnd_ = 0.0;

    std::vector<std::uint8_t> output_;
    int outWidth_ = 0;
    int outHeight_ = 0;
    int left_ = 0;
    int top_ = 0;
    int right_ = 0;
    int bottom_ = 0;

    MovieState state_ = MovieState::Playing;
    std::string error_;
};

}  // namespace

}  // namespace quenlow::platform

// Unmangled and visible so the loader can find both functions with dlsym.
extern "C" __attribute__((visibility("default"))) int quenlow_movie_module_version() {
    return quenlow::platform::kMovieModuleVersion;
}

extern "C" __attribute__((visibility("default"))) quenlow::platform::IMoviePlayer* quenlow_create_movie_player(
    const quenlow::platform::MovieModuleServices* services) {
    if (services == nullptr) return nullptr;
    // Kept for GetTime and OpenAudioDevice; a later call replaces it.
    quenlow::platform::g_services = services;
    // The player reports its own failures; the libraries' chatter stays off.
    av_log_set_level(AV_LOG_QUIET);
    return new quenlow::platform::FfmpegMoviePlayer();
}
