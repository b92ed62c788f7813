// libvorbisfile behind IVorbisDecoder.
#include "platform/vorbis_decoder.h"

#include <vorbis/vorbisfile.h>

namespace quenlow::platform {
namespace {

// Error codes from vorbisfile are returned unchanged, so the engine's constants must have the same
// values.
static_assert(VORBIS_HOLE == OV_HOLE && VORBIS_BADLINK == OV_EBADLINK && VORBIS_EINVAL == OV_EINVAL);

class VorbisFileDecoder : public IVorbisDecoder {
public:
    // Only an open file is cleared, so destroying a decoder that never opened calls nothing in
    // vorbisfile.
    ~VorbisFileDecoder() override { Clear(); }

    // Opening again first closes the previous file. vorbisfile gets this object as its data
    // source, and the callbacks from Callbacks() map it back to source.
    int Open(void* source, const VorbisCallbacks& callbacks) override {
        Clear();
        callbacks_ = callbacks;
        source_ = source;
        const int result = ov_open_callbacks(this, &file_, nullptr, 0, Callbacks());
        if (result < 0) return result;  // vorbisfile has cleared itself
        open_ = true;
        return 0;
    }

    void Clear() override {
        if (!open_) return;
        ov_clear(&file_);
        open_ = false;
    }

    bool IsOpen() const override { return open_; }

    std::uint32_t GetSampleRate() override {
        // Link -1 asks for the current link of a chained stream. A missing info or a rate that is
        // not positive gives 0.
        const vorbis_info* info = open_ ? ov_info(&file_, -1) : nullptr;
        return info && info->rate > 0 ? static_cast<std::uint32_t>(info->rate) : 0;
    }

    int GetChannels() override {
        const vorbis_info* info = open_ ? ov_info(&file_, -1) : nullptr;
        return info ? info->channels : 0;
    }

    std::int64_t GetPcmTotal() override { return open_ ? ov_pcm_total(&file_, -1) : -1; }

    long Read(char* buffer, int length) override {
        if (!open_) return VORBIS_EINVAL;
        int section = 0;
        // Decodes into buffer as 16-bit signed little-endian samples with the channels
        // interleaved. Returns the bytes written, 0 at the end, or a negative code such as
        // VORBIS_HOLE. The link number is not used.
        return ov_read(&file_, buffer, length, 0, 2, 1, &section);
    }

private:
    // vorbisfile hands its data source (this object) to the callbacks; they
    // get the caller's source instead.
    static ov_callbacks Callbacks() {
        ov_callbacks io{};
        // read, seek and tell are called without a null check, so they must be set; close may be
        // null, which counts as success.
        io.read_func = [](void* buffer, size_t size, size_t count, void* self) -> size_t {
            auto* d = static_cast<VorbisFileDecoder*>(self);
            return d->callbacks_.read(buffer, size, count, d->source_);
        };
        io.seek_func = &VorbisFileDecoder::Seek;
        io.close_func = [](void* self) -> int {
            auto* d = static_cast<VorbisFileDecoder*>(self);
            return d->callbacks_.close ? d->callbacks_.close(d->source_) : 0;
        };
        io.tell_func = [](void* self) -> long {
            auto* d = static_cast<VorbisFileDecoder*>(self);
            return d->callbacks_.tell(d->source_);
        };
        return io;
    }

    static int Seek(void* self, ogg_int64_t offset, int origin) {
        auto* d = static_cast<VorbisFileDecoder*>(self);
        return d->callbacks_.seek(d->source_, static_cast<std::int64_t>(offset), origin);
    }

    OggVorbis_File file_{};
    VorbisCallbacks callbacks_{};
    void* source_ = nullptr;
    bool open_ = false;
};

}  // namespace

std::unique_ptr<IVorbisDecoder> CreateVorbisDecoder() { return std::make_unique<VorbisFileDecoder>(); }

}  // namespace quenlow::platform
