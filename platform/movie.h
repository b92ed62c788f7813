#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Full-window movies of any format the system's decoders know. The engine
// hands over the movie's bytes (its own file, so pack entries work) and asks,
// once a frame, for the picture that is due; the player decodes on the
// caller's thread (its codecs may use threads of their own), sends the sound
// to the audio device and times the picture by the sound it has played (by
// the engine clock when there is none).
namespace quenlow::platform {

// The movie's bytes. Nothing else is ever opened: playlists and other
// formats that name further files are refused.
class IMovieInput {
public:
    virtual ~IMovieInput() = default;
    // Bytes read; 0 at the end, below 0 on an error.
    virtual std::int32_t Read(void* buffer, std::uint32_t bytes) = 0;
    // whence: 0 start, 1 current, 2 end. The new position, or -1.
    virtual std::int64_t Seek(std::int64_t offset, int whence) = 0;
    // The size in bytes, or -1 when unknown.
    virtual std::int64_t GetSize() = 0;
};

enum class MovieState {
    Playing,
    Ended,   // every picture was shown and the sound has played out
    Failed,  // the movie broke off; GetError says why
};

class IMoviePlayer {
public:
    virtual ~IMoviePlayer() = default;

    // Reads the movie's header and prepares its decoders; name (UTF-8) is
    // for messages and the choice of format. True on failure (see GetError).
    virtual bool Open(std::unique_ptr<IMovieInput> input, const std::string& name) = 0;
    // The picture's own size (0 x 0 without a picture).
    virtual void GetVideoSize(int& width, int& height) = 0;
    // The frame the player makes: width x height pixels, black but for the
    // rectangle [left, right) x [top, bottom) that shows the movie.
    virtual void SetOutput(int width, int height, int left, int top, int right, int bottom) = 0;
    // Sound volume in hundredths of a decibel (0 full, -10000 silent).
    virtual void SetVolume(std::int32_t volume) = 0;
    // Starts the clock and the sound.
    virtual void Play() = 0;
    // Decodes what the clock has reached.
    virtual MovieState Update() = 0;
    // The current frame as rows of blue, green, red, alpha (alpha 255) of the
    // output size; false before there is one.
    virtual bool GetFrame(const std::uint8_t*& pixels, int& pitch, int& width, int& height) = 0;
    virtual std::string GetError() = 0;
};

// A player, from the factory installed with SetMoviePlayerFactory, else the
// platform's own (null when it has none).
std::unique_ptr<IMoviePlayer> CreateMoviePlayer();

using MoviePlayerFactory = std::function<std::unique_ptr<IMoviePlayer>()>;
// Replaces how players are made (tests install fakes); an empty function goes
// back to the platform's own.
void SetMoviePlayerFactory(MoviePlayerFactory factory);
const MoviePlayerFactory& GetMoviePlayerFactory();

}  // namespace quenlow::platform
