#pragma once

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
    // Up to 16 units at once.
    void PutRun(const Unit* p, std::size_t n) {
        std::memcpy(buf_ + n_, p, n * sizeof(Unit));
        n_ += n;
    }
    // One to three bytes packed low byte first, their count in bits 24 to 31.
    void PutPacked(std::uint32_t packed) {
        static_assert(sizeof(Unit) == 1, "packed output is bytes");
        const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(packed), static_cast<std::uint8_t>(packed >> 8),
                                       static_cast<std::uint8_t>(packed >> 16), 0};
        std::memcpy(buf_ + n_, bytes, 4);
        n_ += packed >> 24;
    }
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
