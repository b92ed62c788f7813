#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/movie.h"

// A movie player for tests: it reads the whole input at Open (so a test sees
// which bytes the engine handed over), shows one flat colour in its
// rectangle with black bands, ends when the engine clock has run its length
// after Play, and fails where the script says. One script serves every
// player made while it is installed.
namespace quenlow::platform::fake {

struct FakeMovieScript {
    // --- what the movie is ---
    int width = 320;
    int height = 240;
    std::uint32_t lengthMs = 1000;
    std::uint32_t color = 0xFF3070C0;  // the picture, as 0xAARRGGBB
    bool failOpen = false;
    int failAtUpdate = -1;  // the Update (counted from 1) that reports a failure

    // --- what was done ---
    int opens = 0;
    std::string name;   // the name given to Open
    std::string bytes;  // everything the input held
    std::int32_t volume = 1;  // 1: never set
    int outputWidth = 0;
    int outputHeight = 0;
    int left = 0, top = 0, right = 0, bottom = 0;
    int outputs = 0;
    int updates = 0;
    bool played = false;
    int players = 0;  // alive now
};

class FakeMoviePlayer : public IMoviePlayer {
public:
    explicit FakeMoviePlayer(std::shared_ptr<FakeMovieScript> script);
    ~FakeMoviePlayer() override;

    bool Open(std::unique_ptr<IMovieInput> input, const std::string& name) override;
    void GetVideoSize(int& width, int& height) override;
    void SetOutput(int width, int height, int left, int top, int right, int bottom) override;
    void SetVolume(std::int32_t volume) override;
    void Play() override;
    MovieState Update() override;
    bool GetFrame(const std::uint8_t*& pixels, int& pitch, int& width, int& height) override;
    std::string GetError() override;

private:
    std::shared_ptr<FakeMovieScript> script_;
    std::vector<std::uint8_t> frame_;
    std::uint32_t start_ = 0;
    bool playing_ = false;
    MovieState state_ = MovieState::Playing;
};

// Installs a factory of fake players on the script for the lifetime of the
// object; the previous factory comes back afterwards.
class ScopedFakeMovies {
public:
    explicit ScopedFakeMovies(std::shared_ptr<FakeMovieScript> script = std::make_shared<FakeMovieScript>());
    ~ScopedFakeMovies();
    ScopedFakeMovies(const ScopedFakeMovies&) = delete;
    ScopedFakeMovies& operator=(const ScopedFakeMovies&) = delete;
    FakeMovieScript& Script() { return *script_; }

private:
    std::shared_ptr<FakeMovieScript> script_;
    MoviePlayerFactory previous_;
};

}  // namespace quenlow::platform::fake
