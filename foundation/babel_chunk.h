#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Output of the conversion engines: characters go into a fixed local buffer
// that is appended to the result in chunks, so nothing is allocated per
// character. Call Room() once per input character (which writes at most 24
// units).
namespace quenlow::babel {

template <class Str>
class ChunkOut {
public:
    using Unit = typename Str::value_type;
    explicit ChunkOut(Str& out) : out_(out) {}
    ~ChunkOut() { Flush(); }
    ChunkOut(const ChunkOut&) = delete;
    ChunkOut& operator=(const ChunkOut&) = delete;

    void Room() {
        if (n_ > 1000) Flush();
    }
    void Put(Unit u) { buf_[n_++] = u; }
    void Put2(Unit a, Unit b) {
        buf_[n_] = a;
        buf_[n_ + 1] = b;
        n_ += 2;
    }
    // The first n (at most 16) of the 16 units at p, copied as one block of
    // 16 (all 16 must be readable; Room() leaves space for them).
    void PutRun16(const Unit* p, std::size_t n) {
        std::memcpy(buf_ + n_, p, 16 * sizeof(Unit));
        n_ += n;
    }
    // One to three bytes packed low byte first, their count in bits 24 to 31.
    void PutPacked(std::uint32_t packed) { n_ = PutPackedAt(buf_ + n_, packed) - buf_; }
    // The same at p (in this buffer): the four bytes are stored at once, the
    // count among them, and p moves past the one to three that count.
    static Unit* PutPackedAt(Unit* p, std::uint32_t packed) {
        static_assert(sizeof(Unit) == 1 && std::endian::native == std::endian::little, "packed output is bytes");
        std::memcpy(p, &packed, 4);
        return p + (packed >> 24);
    }
    // Where the next unit goes, for a loop that writes at most 24 units
    // through its own pointer after one Room() and then hands it back.
    Unit* Cursor() { return buf_ + n_; }
    void MoveTo(const Unit* p) { n_ = static_cast<std::size_t>(p - buf_); }
    void Flush() {
        if (n_) out_.append(buf_, n_);
        n_ = 0;
    }

private:
    Str& out_;
    std::size_t n_ = 0;
    Unit buf_[1024];
};

}  // namespace quenlow::babel
