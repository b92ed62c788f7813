#pragma once

#include <cstddef>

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
