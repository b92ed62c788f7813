/*
 * Stores one movie player factory, which SetMoviePlayerFactory overwrites and
 * GetMoviePlayerFactory hands out by reference.
 */
#include "platform/movie.h"

namespace quenlow::platform {

namespace {
MoviePlayerFactory& Factory() {
    // Built empty on the first call.
    static MoviePlayerFactory factory;
    return factory;
}
}  // namespace

void SetMoviePlayerFactory(MoviePlayerFactory factory) { Factory() = std::move(factory); }
const MoviePlayerFactory& GetMoviePlayerFactory() { return Factory(); }

}  // namespace quenlow::platform
