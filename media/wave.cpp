/*
 * Reads uncompressed PCM WAVE files. ReadHeaders walks the RIFF chunks with ChunkReader, takes the
 * format from the first "fmt " chunk and stops at the body of the next "data" chunk, keeping its
 * offset and a size trimmed to whole sample frames. Read serves that data, counting readPosition_
 * up to dataSize_, then passes into a companion sound for good; Rewind seeks back to dataStart_ or
 * rewinds the companion.
 */
#include <algorithm>
#include <cstring>

#include "media/sound.h"

namespace quenlow {
namespace {

// A short read counts as failure, as does an error.
bool ReadFull(CFile& file, void* buffer, std::uint32_t bytes) {
    return file.Read(buffer, bytes) == static_cast<std::int32_t>(bytes);
}

// Little-endian: bytes 0x44 0xAC give 0xAC44 = 44100.
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t U32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Tells a real chunk id from bytes read at the wrong offset.
bool Printable(const std::uint8_t* id) {
    for (int i = 0; i < 4; ++i)
        if (id[i] < 0x20 || id[i] > 0x7E) return false;
    return true;
}

// Reads chunk headers {id, size} in turn. A chunk of odd size is followed by
// a pad byte, which many writers leave out: when the header behind the pad
// does not have a printable id, it is read again without the pad.
class ChunkReader {
public:
    explicit ChunkReader(CFile& file) : file_(file) {}

    bool Next(std::uint8_t id[4], std::uint32_t& size) {
        std::uint8_t header[8];
        // After an odd-sized chunk the padded position is tried first, then the header right
        // behind the body.
        if (padded_) {
            padded_ = false;
            const std::int64_t at = file_.Tell();
            if (at >= 0 && file_.Seek(1, 1) == 0 && ReadFull(file_, header, 8) && Printable(header)) {
                std::memcpy(id, header, 4);
                size = U32(header + 4);
                return true;
            }
            // Back to the end of the body, where the unpadded header starts.
            if (at < 0 || file_.Seek(at, 0) != 0) return false;
        }
        if (!ReadFull(file_, header, 8)) return false;
        std::memcpy(id, header, 4);
        size = U32(header + 4);
        return true;
    }
    // Moves behind the chunk whose body starts at start.
    bool Skip(std::int64_t start, std::uint32_t size) {
        // Example: a body at 20 of size 5 ends at 25; the next header is tried at 26, then at 25.
        padded_ = (size & 1) != 0;
        return file_.Seek(start + size, 0) == 0;
    }

private:
    CFile& file_;
    bool padded_ = false;
};

std::shared_ptr<ISound> MakeWave() { return std::make_shared<CWave>(); }

}  // namespace

bool CWave::Open(std::shared_ptr<CFile> stream) {
    opened_ = false;
    stream_.reset();
    companion_.reset();
    inCompanion_ = false;
    if (!stream || !ReadHeaders(*stream)) return true;
    stream_ = std::move(stream);
    readPosition_ = 0;
    opened_ = true;
    OpenCompanion(*stream_, &MakeWave);
    return false;
}

bool CWave::ReadHeaders(CFile& file) {
    std::uint8_t tag[4];
    if (file.Seek(0, 0) != 0 || !ReadFull(file, tag, 4) || std::memcmp(tag, "RIFF", 4) != 0) return false;
    // Skips the 4-byte RIFF size, which is not checked.
    if (file.Seek(4, 1) != 0 || !ReadFull(file, tag, 4) || std::memcmp(tag, "WAVE", 4) != 0) return false;
    ChunkReader chunks(file);
    std::uint8_t id[4];
    std::uint32_t size = 0;
    for (;;) {
        if (!chunks.Next(id, size)) return false;
        const std::int64_t body = file.Tell();
        if (body < 0) return false;
        if (std::memcmp(id, "fmt ", 4) != 0) {
            if (!chunks.Skip(body, size)) return false;
            continue;
        }
        std::uint8_t fields[16];
        // Only the first 16 bytes are read; any extension is passed over by Skip.
        if (size < 16 || !ReadFull(file, fields, 16)) return false;
        const std::uint16_t formatTag = U16(fields);
        const std::uint16_t channels = U16(fields + 2);
        const std::uint32_t rate = U32(fields + 4);
        const std::uint32_t bytesPerSecond = U32(fields + 8);
        const std::uint16_t blockAlign = U16(fields + 12);
        const std::uint16_t bits = U16(fields + 14);
        // Format tag 1 is integer PCM; only mono or stereo, 8 or 16 bits are taken.
        if (formatTag != 1 || (channels != 1 && channels != 2) || (bits != 8 && bits != 16)) return false;
        if (rate < 100 || rate > 200000) return false;
        const std::uint32_t frame = channels * (bits / 8u);
        // The derived fields must agree: 16-bit stereo at 44100 needs blockAlign 4 and
        // bytesPerSecond 176400.
        if (blockAlign != frame || bytesPerSecond != static_cast<std::uint64_t>(frame) * rate) return false;
        channels_ = channels;
        sampleRate_ = rate;
        bitsPerSample_ = bits;
        if (!chunks.Skip(body, size)) return false;
        break;
    }
    // The search for data starts behind fmt: a data chunk placed before fmt was skipped, and the
    // search then fails at the end of the file.
    for (;;) {
        if (!chunks.Next(id, size)) return false;
        const std::int64_t body = file.Tell();
        if (body < 0) return false;
        if (std::memcmp(id, "data", 4) != 0) {
            if (!chunks.Skip(body, size)) return false;
            continue;
        }
        // Only the whole blocks that the file holds (a writer that could not
        // seek back leaves 0xFFFFFFFF here).
        std::uint64_t bytes = size;
        const std::int64_t fileSize = file.GetSize();
        // Example: a size of 0xFFFFFFFF, a body at 44 and a 1001-byte file give 957 bytes, trimmed
        // to 956 for 4-byte frames.
        if (fileSize >= body) bytes = std::min<std::uint64_t>(bytes, static_cast<std::uint64_t>(fileSize - body));
        const std::uint32_t frame = channels_ * (bitsPerSample_ / 8u);
        dataSize_ = static_cast<std::uint32_t>(bytes - bytes % frame);
        dataStart_ = body;
        return true;
    }
}

std::int32_t CWave::Read(void* buffer, std::uint32_t bytes) {
    if (inCompanion_) return companion_->Read(buffer, bytes);
    if (!opened_) return 0;
    bytes = std::min<std::uint32_t>(bytes, 0x7FFFFFFF);
    auto* out = static_cast<std::uint8_t*>(buffer);
    const std::uint32_t want = std::min(dataSize_ - readPosition_, bytes);
    std::uint32_t done = 0;
    if (want > 0) {
        const std::int32_t got = stream_->Read(out, want);
        // A read error returns -1 and leaves the position unchanged.
        if (got < 0) return -1;
        done = static_cast<std::uint32_t>(got);
        readPosition_ += done;
        // The file ended early (it shrank since it was opened): its end is the sound's.
        if (done < want) dataSize_ = readPosition_;
    }
    // At the end of the data the rest of the buffer comes from the companion; its error is
    // returned only when nothing was read.
    if (readPosition_ >= dataSize_ && companion_) {
        inCompanion_ = true;
        const std::int32_t more = companion_->Read(out + done, bytes - done);
        if (more > 0) done += static_cast<std::uint32_t>(more);
        if (more < 0 && done == 0) return more;
    }
    return static_cast<std::int32_t>(done);
}

void CWave::Rewind() {
    if (inCompanion_) {
        companion_->Rewind();
        return;
    }
    if (!opened_) return;
    stream_->Seek(dataStart_, 0);
    readPosition_ = 0;
}

}  // namespace quenlow
