/*
 * Implements a scripted movie player for tests. Each player reports its actions to a shared
 * FakeMovieScript and takes its behaviour from it: the size, length, colour and failure points.
 * Open drains the input into the script. SetOutput lays out a frame of the script's colour inside
 * a rectangle with black around it. After Play, Update moves to Ended once the engine clock has
 * passed the length, or to Failed at a chosen update. ScopedFakeMovies installs a factory that
 * makes these players for as long as it lives.
 */
#include "platform/fake/fake_movie.h"

#include "platform/clock.h"

namespace quenlow::platform::fake {

FakeMoviePlayer::FakeMoviePlayer(std::shared_ptr<FakeMovieScript> script) : script_(std::move(script)) {
    ++script_->players;
}

FakeMoviePlayer::~FakeMoviePlayer() { --script_->players; }

bool FakeMoviePlayer::Open(std::unique_ptr<IMovieInput> input, const std::string& name) {
    ++script_->opens;
    script_->name = name;
    script_->bytes.clear();
    if (input) {
        char buffer[4096];
        std::int32_t got;
        while ((got = input->Read(buffer, sizeof buffer)) > 0) script_->bytes.append(buffer, std::size_t(got));
    }
    // Returns true on failure. The failed state then sticks, and Update keeps reporting it.
    if (script_->failOpen) state_ = MovieState::Failed;
    return script_->failOpen;
}

void FakeMoviePlayer::GetVideoSize(int& width, int& height) {
    width = script_->width;
    height = script_->height;
}

void FakeMoviePlayer::SetOutput(int width, int height, int left, int top, int right, int bottom) {
    ++script_->outputs;
    script_->outputWidth = width;
    script_->outputHeight = height;
    script_->left = left;
    script_->top = top;
    script_->right = right;
    script_->bottom = bottom;
    // The arguments are recorded even when the size is unusable, but the frame is then left as it
    // was.
    if (width <= 0 || height <= 0) return;
    frame_.assign(std::size_t(width) * height * 4, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The rectangle is half-open: left and top are inside, right and bottom are not.
            const bool inside = x >= left && x < right && y >= top && y < bottom;
            const std::uint32_t value = inside ? script_->color : 0xFF000000u;
            std::uint8_t* p = &frame_[(std::size_t(y) * width + x) * 4];
            // Bytes are written low first, so the default 0xFF3070C0 becomes C0 70 30 FF (blue,
            // green, red, alpha).
            p[0] = std::uint8_t(value);
            p[1] = std::uint8_t(value >> 8);
            p[2] = std::uint8_t(value >> 16);
            p[3] = std::uint8_t(value >> 24);
        }
    }
}

void FakeMoviePlayer::SetVolume(std::int32_t volume) { script_->volume = volume; }

void FakeMoviePlayer::Play() {
    script_->played = true;
    playing_ = true;
    start_ = GetTime();
}

MovieState FakeMoviePlayer::Update() {
    // Every call is counted, including calls before Play and after the end. failAtUpdate matches
    // this script-wide count, shared by all players.
    ++script_->updates;
    if (state_ != MovieState::Playing || !playing_) return state_;
    if (script_->updates == script_->failAtUpdate) {
        state_ = MovieState::Failed;
    } else if (Elapsed(GetTime(), start_) >= std::int32_t(script_->lengthMs)) {
        state_ = MovieState::Ended;
    }
    return state_;
}

bool FakeMoviePlayer::GetFrame(const std::uint8_t*& pixels, int& pitch, int& width, int& height) {
    // There is no frame until SetOutput has been given a positive size. Rows are packed, so the
    // pitch is the width times 4.
    if (frame_.empty()) return false;
    pixels = frame_.data();
    width = script_->outputWidth;
    height = script_->outputHeight;
    pitch = width * 4;
    return true;
}

std::string FakeMoviePlayer::GetError() {
    return state_ == MovieState::Failed ? "the script says so" : "";
}

ScopedFakeMovies::ScopedFakeMovies(std::shared_ptr<FakeMovieScript> script)
    : script_(std::move(script)), previous_(GetMoviePlayerFactory()) {
    auto shared = script_;
    // The lambda holds its own copy of the script pointer, so every player made keeps the script
    // alive.
    SetMoviePlayerFactory([shared] { return std::make_unique<FakeMoviePlayer>(shared); });
}

ScopedFakeMovies::~ScopedFakeMovies() { SetMoviePlayerFactory(previous_); }

}  // namespace quenlow::platform::fake
