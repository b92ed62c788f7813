#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Ogg Vorbis decoding (libvorbisfile) behind a small interface: the caller
// supplies the byte source as four callbacks and reads 16-bit signed
// little-endian interleaved PCM.
namespace quenlow::platform {

struct VorbisCallbacks {
    // Reads up to size * count bytes; returns the items read (0 at the end).
    std::size_t (*read)(void* buffer, std::size_t size, std::size_t count, void* source);
    // origin: 0 start, 1 current, 2 end; 0 on success, -1 on failure.
    int (*seek)(void* source, std::int64_t offset, int origin);
    int (*close)(void* source);
    long (*tell)(void* source);
};

// Results of Read below 0.
constexpr long VORBIS_HOLE = -3;      // a gap in the data; reading may go on
constexpr long VORBIS_BADLINK = -137;  // a damaged link; reading may go on
constexpr long VORBIS_EINVAL = -131;

class IVorbisDecoder {
public:
    virtual ~IVorbisDecoder() = default;
    // Starts decoding at the source's current position. 0 on success, a
    // negative code when the data is not Vorbis.
    virtual int Open(void* source, const VorbisCallbacks& callbacks) = 0;
    // Ends decoding (nothing when not open).
    virtual void Clear() = 0;
    virtual bool IsOpen() const = 0;
    // Of the whole stream (its first link).
    virtual std::uint32_t GetSampleRate() = 0;
    virtual int GetChannels() = 0;
    // Samples per channel of the whole stream; negative when unknown.
    virtual std::int64_t GetPcmTotal() = 0;
    // Decodes up to length bytes: the bytes written, 0 at the end, or a
    // negative code (VORBIS_HOLE, ...).
    virtual long Read(char* buffer, int length) = 0;
};

std::unique_ptr<IVorbisDecoder> CreateVorbisDecoder();

}  // namespace quenlow::platform
