// Ogg Theora movies.
#include "fuzz/movie_fuzz_common.h"
#include "fuzz/support/quiet_start.h"
#include "media/theora.h"

using namespace quenlow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CTheora movie;
    // Closes the movie explicitly once PlayMovie returns, before the object's destructor runs.
    fuzz::PlayMovie(movie, data, size, "input.ogv");
    movie.Close();
    return 0;
}
