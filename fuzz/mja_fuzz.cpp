// The engine's JPEG-frame movies.
#include "fuzz/movie_fuzz_common.h"
#include "fuzz/support/quiet_start.h"
#include "media/mja.h"

using namespace quenlow;

// The whole input is the movie file; PlayMovie opens it and drives the clock through its frames.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CMja movie;
    fuzz::PlayMovie(movie, data, size, "input.mja");
    return 0;
}
