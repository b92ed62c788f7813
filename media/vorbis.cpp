/*
 * Decodes Ogg Vorbis sound with the platform's Vorbis decoder, which pulls the file through four
 * static callbacks given this object as source. Open rewinds the stream, opens the decoder and
 * records rate, channels and 16-bit PCM size; Preload copies the whole file into memory, after
 * which the callbacks read and seek in the copy. At the end of the stream Read passes into a
 * companion sound, which then takes Read and Rewind.
 */
#include <algorithm>
#include <climits>
#include <cstring>

#include "media/sound.h"

namespace quenlow {
namespace {

// Passed to OpenCompanion, so a companion of this sound is also decoded as Vorbis.
std::shared_ptr<ISound> MakeVorbis() { return std::make_shared<CVorbis>(); }

}  // namespace

const platform::VorbisCallbacks CVorbis::kCallbacks = {&CVorbis::ReadCallback, &CVorbis::SeekCallback,
                                                       &CVorbis::CloseCallback, &CVorbis::TellCallback};

CVorbis::CVorbis() : decoder_(platform::CreateVorbisDecoder()) {}
CVorbis::~CVorbis() { decoder_->Clear(); }

bool CVorbis::Open(std::shared_ptr<CFile> stream) {
    // stream_ is set only by a successful Open, so only then is there decoder state to clear.
    if (stream_) decoder_->Clear();
    memory_.reset();
    memoryPosition_ = 0;
    companion_.reset();
    inCompanion_ = false;
    stream_ = std::move(stream);
    // From the start of the file, as Rewind does, whatever another loader
    // read of it before.
    if (!stream_ || stream_->Seek(0, 0) != 0 || decoder_->Open(this, kCallbacks) < 0) {
        stream_.reset();
        return true;
    }
    sampleRate_ = decoder_->GetSampleRate();
    const int channels = decoder_->GetChannels();
    // A channel count outside 1 to 65535 becomes 0, and Read then uses 2-byte frames.
    channels_ = channels > 0 && channels < 0x10000 ? static_cast<std::uint16_t>(channels) : 0;
    const std::int64_t total = decoder_->GetPcmTotal();
    // Bytes of 16-bit samples: a PCM total of 44100 with 2 channels gives 44100 * 2 * 2 = 176400.
    dataSize_ = total > 0 ? static_cast<std::uint64_t>(total) * channels_ * 2 : 0;
    OpenCompanion(*stream_, &MakeVorbis);
    return false;
}

void CVorbis::Preload() {
    if (!stream_) return;
    const std::int64_t size = stream_->GetSize();
    // An unknown (negative) size or a failed seek leaves the sound reading from the file.
    if (size < 0 || stream_->Seek(0, 0) != 0) return;
    auto memory = std::make_shared<std::vector<std::uint8_t>>();
    try {
        memory->resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        return;
    }
    std::size_t done = 0;
    while (done < memory->size()) {
        // Chunks of at most 16 MiB; a short or failed read ends the copy, which keeps what
        // arrived.
        const std::uint32_t chunk = static_cast<std::uint32_t>(std::min<std::size_t>(memory->size() - done, 1u << 24));
        const std::int32_t got = stream_->Read(memory->data() + done, chunk);
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    memory->resize(done);
    memory_ = std::move(memory);
    // The decoder was reading the file; Restart reopens it on the copy from the start.
    Restart();
    if (companion_) companion_->Preload();
}

void CVorbis::Restart() {
    if (!stream_) return;
    if (memory_)
        memoryPosition_ = 0;
    else
        stream_->Seek(0, 0);
    decoder_->Clear();
    decoder_->Open(this, kCallbacks);
}

void CVorbis::Rewind() {
    // Once reading has passed into the companion, only the companion rewinds.
    if (inCompanion_) {
        companion_->Rewind();
        return;
    }
    Restart();
}

std::int32_t CVorbis::Read(void* buffer, std::uint32_t bytes) {
    if (inCompanion_) return companion_->Read(buffer, bytes);
    if (!stream_) return -1;
    if (bytes == 0) return 0;
    bytes = std::min<std::uint32_t>(bytes, 0x7FFFFFFF);
    auto* out = static_cast<char*>(buffer);
    const std::uint32_t frame = channels_ ? channels_ * 2u : 2u;
    std::uint32_t done = 0;
    bool failed = false;
    int holes = 0;
    while (done < bytes) {
        const std::uint32_t room = bytes - done;
        // Example: stereo makes a frame 4 bytes, so with 3 bytes of room left the loop ends.
        if (room < frame) break;  // not a whole sample frame left
        const long got = decoder_->Read(out + done, static_cast<int>(std::min<std::uint32_t>(room, INT_MAX)));
        // Gaps are skipped up to 999 times per call; the next one falls through and counts as a
        // failure.
        if (got == platform::VORBIS_HOLE && ++holes < 1000) continue;  // a gap: decoding goes on behind it
        if (got < 0) {
            failed = true;
            break;
        }
        // End of stream: reading passes for good into the companion, which fills the rest of the
        // buffer.
        if (got == 0) {
            if (companion_) {
                inCompanion_ = true;
                const std::int32_t more = companion_->Read(out + done, room);
                if (more > 0) done += static_cast<std::uint32_t>(more);
            }
            break;
        }
        done += static_cast<std::uint32_t>(std::min<long>(got, room));
    }
    // An error after some data returns that data; -1 comes only when nothing was read.
    if (failed && done == 0) return -1;
    return static_cast<std::int32_t>(done);
}

std::size_t CVorbis::ReadCallback(void* buffer, std::size_t size, std::size_t count, void* source) {
    auto* self = static_cast<CVorbis*>(source);
    if (size == 0 || count == 0) return 0;
    const std::uint64_t want = static_cast<std::uint64_t>(size) * count;
    if (self->memory_) {
        const std::vector<std::uint8_t>& memory = *self->memory_;
        if (self->memoryPosition_ >= memory.size()) return 0;
        const std::uint64_t take = std::min<std::uint64_t>(memory.size() - self->memoryPosition_, want);
        std::memcpy(buffer, memory.data() + self->memoryPosition_, take);
        self->memoryPosition_ += take;
        // Counts whole items of size bytes, as fread does; 0 at the end of the copy.
        return static_cast<std::size_t>(take / size);
    }
    const std::int32_t got =
        self->stream_->Read(buffer, static_cast<std::uint32_t>(std::min<std::uint64_t>(want, 0x7FFFFFFF)));
    return got > 0 ? static_cast<std::size_t>(got) / size : 0;
}

int CVorbis::SeekCallback(void* source, std::int64_t offset, int origin) {
    auto* self = static_cast<CVorbis*>(source);
    if (!self->memory_) return self->stream_->Seek(offset, origin) == 0 ? 0 : -1;
    const std::int64_t size = static_cast<std::int64_t>(self->memory_->size());
    std::int64_t base = 0;
    // Origins 0, 1 and 2 count from the start, the current position and the end.
    switch (origin) {
        case 0: base = 0; break;
        case 1: base = static_cast<std::int64_t>(self->memoryPosition_); break;
        case 2: base = size; break;
        default: return -1;
    }
    // In 64 bits without overflow: a position outside the copy fails and the
    // position stays where it was.
    if ((offset > 0 && base > INT64_MAX - offset) || (offset < 0 && base < INT64_MIN - offset)) return -1;
    const std::int64_t target = base + offset;
    if (target < 0 || target > size) return -1;
    self->memoryPosition_ = static_cast<std::uint64_t>(target);
    return 0;
}

int CVorbis::CloseCallback(void*) { return 0; }

long CVorbis::TellCallback(void* source) {
    auto* self = static_cast<CVorbis*>(source);
    if (self->memory_) return static_cast<long>(self->memoryPosition_);
    return static_cast<long>(self->stream_->Tell());
}

}  // namespace quenlow
