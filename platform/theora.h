#pragma once

#include <array>
#include <cstdint>
#include <memory>

// Ogg framing and the Theora video decoder, as thin objects over the codec
// libraries. The movie decoder above keeps all the logic (which page goes
// where, threads, timing, conversion); these only carry the calls.
namespace quenlow::platform {

// One page of an Ogg stream, pointing into the sync buffer that produced it
// (valid until that buffer is written to again).
struct OggPage {
    unsigned char* header = nullptr;
    long headerLength = 0;
    unsigned char* body = nullptr;
    long bodyLength = 0;

    bool IsBeginning() const;
    int SerialNumber() const;
};

// One packet, pointing into the stream state that produced it.
struct OggPacket {
    unsigned char* data = nullptr;
    long bytes = 0;
    bool beginning = false;
    bool end = false;
    std::int64_t granulePosition = -1;
    std::int64_t packetNumber = 0;
};

// Cuts raw bytes into pages.
class OggSync {
public:
    OggSync();
    ~OggSync();
    OggSync(const OggSync&) = delete;
    OggSync& operator=(const OggSync&) = delete;

    // Room for size more bytes; null when none can be had.
    char* Buffer(long size);
    // Declares bytes written into the last buffer; 0 on success.
    int Wrote(long bytes);
    // 1: a page was taken; 0: more bytes are needed; -1: bytes were skipped
    // to find the next page.
    int PageOut(OggPage& page);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Joins the pages of one logical stream into packets.
class OggStream {
public:
    explicit OggStream(int serialNumber);
    ~OggStream();
    OggStream(const OggStream&) = delete;
    OggStream& operator=(const OggStream&) = delete;

    // 0 when the page belongs to this stream and was taken; -1 otherwise.
    int PageIn(const OggPage& page);
    // 1: a packet was taken; 0: none is complete; -1: a gap in the data.
    int PacketOut(OggPacket& packet);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Chroma layouts of a Theora stream.
enum class TheoraPixelFormat : int {
    YUV420 = 0,  // one chroma sample for 2 x 2 pixels
    Reserved = 1,
    YUV422 = 2,  // one chroma sample for 2 x 1 pixels
    YUV444 = 3,  // one chroma sample per pixel
};

struct TheoraInfo {
    std::uint32_t frameWidth = 0;  // coded size, multiples of 16
    std::uint32_t frameHeight = 0;
    std::uint32_t pictureWidth = 0;  // the shown part of the coded frame
    std::uint32_t pictureHeight = 0;
    std::uint32_t pictureX = 0;  // offset of the picture, from the top left
    std::uint32_t pictureY = 0;
    std::uint32_t fpsNumerator = 0;
    std::uint32_t fpsDenominator = 0;
    TheoraPixelFormat pixelFormat = TheoraPixelFormat::YUV420;
};

struct YCbCrPlane {
    int width = 0;
    int height = 0;
    int stride = 0;  // bytes from one row to the next (may be negative)
    const unsigned char* data = nullptr;  // the top row
};
// Y', Cb, Cr, each of the whole coded frame.
using YCbCrPicture = std::array<YCbCrPlane, 3>;

// What the three header packets tell, until a decoder is made from it.
class TheoraHeaders {
public:
    TheoraHeaders();
    ~TheoraHeaders();
    TheoraHeaders(const TheoraHeaders&) = delete;
    TheoraHeaders& operator=(const TheoraHeaders&) = delete;

    // Takes one header packet: above 0 for a header, 0 for the first data
    // packet (all headers were read), below 0 for a packet that is no
    // Theora header or a damaged one.
    int HeaderIn(const OggPacket& packet);
    TheoraInfo GetInfo() const;

private:
    friend class TheoraDecoder;
    struct State;
    std::unique_ptr<State> state_;
};

class TheoraDecoder {
public:
    // The result of Decode for an empty packet: the last picture stays.
    static constexpr int kDuplicateFrame = 1;

    // A decoder for a stream whose three headers were read; null when the
    // headers are incomplete or no decoder can be made.
    static std::unique_ptr<TheoraDecoder> Create(const TheoraHeaders& headers);
    ~TheoraDecoder();
    TheoraDecoder(const TheoraDecoder&) = delete;
    TheoraDecoder& operator=(const TheoraDecoder&) = delete;

    void SetGranulePosition(std::int64_t granulePosition);
    // 0: a new picture; kDuplicateFrame: an empty packet; below 0: the packet
    // could not be decoded (a header packet among them).
    int Decode(const OggPacket& packet);
    // The current picture; false when there is none.
    bool GetPicture(YCbCrPicture& picture);

private:
    TheoraDecoder() = default;
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quenlow::platform
