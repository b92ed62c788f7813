/*
 * Wraps libogg's page sync and stream demuxing, and libtheora's header parsing and decoding,
 * behind the engine's own page, packet and picture types. Bytes go into OggSync through Buffer and
 * Wrote and come out as pages from PageOut. Each page is fed to the OggStream of its serial number
 * and leaves as packets. Header packets go to TheoraHeaders::HeaderIn, after which
 * TheoraDecoder::Create can build a decoder that takes the later packets and yields Y'CbCr planes.
 * Each library state sits in a State struct held by unique_ptr, and the engine's structs carry the
 * libraries' pointers rather than copies of the bytes.
 */
#include "platform/theora.h"

#include <ogg/ogg.h>
#include <theora/theoradec.h>

namespace quenlow::platform {

namespace {

// Only the pointers and lengths are set; the page's bytes are not copied, so they must stay alive
// while the returned struct is used.
ogg_page ToOgg(const OggPage& page) {
    ogg_page out;
    out.header = page.header;
    out.header_len = page.headerLength;
    out.body = page.body;
    out.body_len = page.bodyLength;
    return out;
}

ogg_packet ToOgg(const OggPacket& packet) {
    // Zeroed first so that fields the engine's packet does not carry hold no garbage.
    ogg_packet out{};
    out.packet = packet.data;
    out.bytes = packet.bytes;
    out.b_o_s = packet.beginning ? 1 : 0;
    out.e_o_s = packet.end ? 1 : 0;
    out.granulepos = packet.granulePosition;
    out.packetno = packet.packetNumber;
    return out;
}

}  // namespace

bool OggPage::IsBeginning() const {
    ogg_page page = ToOgg(*this);
    return ogg_page_bos(&page) != 0;
}

int OggPage::SerialNumber() const {
    ogg_page page = ToOgg(*this);
    return ogg_page_serialno(&page);
}

struct OggSync::State {
    ogg_sync_state sync;
};

OggSync::OggSync() : state_(std::make_unique<State>()) { ogg_sync_init(&state_->sync); }
OggSync::~OggSync() { ogg_sync_clear(&state_->sync); }

// Returns room for size bytes inside the sync state. Wrote must then report how many bytes were
// filled before PageOut can see them.
char* OggSync::Buffer(long size) { return ogg_sync_buffer(&state_->sync, size); }
int OggSync::Wrote(long bytes) { return ogg_sync_wrote(&state_->sync, bytes); }

int OggSync::PageOut(OggPage& page) {
    ogg_page raw;
    // 1 gives a page, 0 means more bytes are needed, and a negative value means bytes were skipped
    // to find the next page. page is written only on 1.
    int result = ogg_sync_pageout(&state_->sync, &raw);
    if (result == 1) {
        page.header = raw.header;
        page.headerLength = raw.header_len;
        page.body = raw.body;
        page.bodyLength = raw.body_len;
    }
    return result;
}

struct OggStream::State {
    ogg_stream_state stream;
};

OggStream::OggStream(int serialNumber) : state_(std::make_unique<State>()) {
    ogg_stream_init(&state_->stream, serialNumber);
}
OggStream::~OggStream() { ogg_stream_clear(&state_->stream); }

int OggStream::PageIn(const OggPage& page) {
    ogg_page raw = ToOgg(page);
    return ogg_stream_pagein(&state_->stream, &raw);
}

// On 1, packet.data points into the stream state's storage rather than into a copy.
int OggStream::PacketOut(OggPacket& packet) {
    ogg_packet raw;
    int result = ogg_stream_packetout(&state_->stream, &raw);
    if (result == 1) {
        packet.data = raw.packet;
        packet.bytes = raw.bytes;
        packet.beginning = raw.b_o_s != 0;
        packet.end = raw.e_o_s != 0;
        packet.granulePosition = raw.granulepos;
        packet.packetNumber = raw.packetno;
    }
    return result;
}

struct TheoraHeaders::State {
    th_info info;
    th_comment comment;
    // Allocated by libtheora when the setup header arrives and freed in the destructor. Its
    // presence is what TheoraDecoder::Create checks.
    th_setup_info* setup = nullptr;
};

TheoraHeaders::TheoraHeaders() : state_(std::make_unique<State>()) {
    th_info_init(&state_->info);
    th_comment_init(&state_->comment);
}

TheoraHeaders::~TheoraHeaders() {
    if (state_->setup) th_setup_free(state_->setup);
    th_comment_clear(&state_->comment);
    th_info_clear(&state_->info);
}

int TheoraHeaders::HeaderIn(const OggPacket& packet) {
    ogg_packet raw = ToOgg(packet);
    // Positive while header packets are taken, 0 on the first packet that is not a header, and
    // negative on a bad header.
    return th_decode_headerin(&state_->info, &state_->comment, &state_->setup, &raw);
}

TheoraInfo TheoraHeaders::GetInfo() const {
    const th_info& in = state_->info;
    TheoraInfo out;
    out.frameWidth = in.frame_width;
    out.frameHeight = in.frame_height;
    out.pictureWidth = in.pic_width;
    out.pictureHeight = in.pic_height;
    out.pictureX = in.pic_x;
    out.pictureY = in.pic_y;
    out.fpsNumerator = in.fps_numerator;
    out.fpsDenominator = in.fps_denominator;
    // The format is carried over as its number.
    out.pixelFormat = static_cast<TheoraPixelFormat>(in.pixel_fmt);
    return out;
}

struct TheoraDecoder::State {
    th_dec_ctx* decoder = nullptr;
};

std::unique_ptr<TheoraDecoder> TheoraDecoder::Create(const TheoraHeaders& headers) {
    // Null until the setup header has been read through HeaderIn, or when libtheora refuses the
    // info.
    if (!headers.state_->setup) return nullptr;
    th_dec_ctx* decoder = th_decode_alloc(&headers.state_->info, headers.state_->setup);
    if (!decoder) return nullptr;
    std::unique_ptr<TheoraDecoder> out(new TheoraDecoder());
    out->state_ = std::make_unique<State>();
    out->state_->decoder = decoder;
    return out;
}

TheoraDecoder::~TheoraDecoder() {
    if (state_ && state_->decoder) th_decode_free(state_->decoder);
}

// Tells the decoder the granule position to count from, for example after a seek.
void TheoraDecoder::SetGranulePosition(std::int64_t granulePosition) {
    ogg_int64_t value = granulePosition;
    th_decode_ctl(state_->decoder, TH_DECCTL_SET_GRANPOS, &value, sizeof(value));
}

int TheoraDecoder::Decode(const OggPacket& packet) {
    ogg_packet raw = ToOgg(packet);
    // Returns libtheora's result: 0 for a new frame, TH_DUPFRAME for a repeated frame, and a
    // negative value on error.
    return th_decode_packetin(state_->decoder, &raw, nullptr);
}

bool TheoraDecoder::GetPicture(YCbCrPicture& picture) {
    th_ycbcr_buffer buffer;
    // Planes 0, 1 and 2 are Y', Cb and Cr. Their data points into the decoder's own buffers rather
    // than into a copy.
    if (th_decode_ycbcr_out(state_->decoder, buffer) != 0) return false;
    for (int i = 0; i < 3; ++i) {
        picture[i].width = buffer[i].width;
        picture[i].height = buffer[i].height;
        picture[i].stride = buffer[i].stride;
        picture[i].data = buffer[i].data;
    }
    return true;
}

}  // namespace quenlow::platform
