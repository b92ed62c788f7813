#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/file.h"
#include "media/window_video.h"
#include "platform/movie.h"
#include "platform/window.h"

namespace quenlow {

class CWindow;

// A movie over the whole client area of the game window, in any format the
// platform's movie player decodes. The stage owns one: it advances the movie
// in its update pass, draws no layers while one plays and shows the frame
// this object makes instead (the movie fitted into the client area, black
// bands beside it), and asks it to fit the picture again when the window's
// size changes. The movie's end arrives as the window message
// kMovieEventMessage, which this object's message hook turns into Stop; so
// do a display change, the monitor switching off and the session locking,
// as the window system reports them.
class CVideo : public IWindowVideo {
public:
    // The message a movie's events are posted with.
    static constexpr std::uint32_t kMovieEventMessage = platform::WM_USER + 1;

    // Installs the message hook on the window (which may be null in tests:
    // the end then stops the movie at once). Movies are opened through the
    // file factory, the engine's pack files by default.
    explicit CVideo(CWindow* window, std::shared_ptr<CFileFactory> files = nullptr);
    ~CVideo() override;
    CVideo(const CVideo&) = delete;
    CVideo& operator=(const CVideo&) = delete;

    // Stops any movie and plays the file (an engine name, in the text
    // encoding mode: loose files, pack entries and alias paths all work) at
    // the volume in per mille. A movie that cannot be played is logged and
    // ends at once.
    void Play(const std::string& name, int volume) override;
    void Stop() override;
    bool HasGraph() override { return IsPlaying(); }
    // Fits the picture into the client area, keeping its aspect ratio.
    void UpdateVideoRect() override;
    // The window hook; true passes the message on.
    virtual bool OnMessage(platform::IWindow* window, std::uint32_t message, platform::WParam wParam,
                           platform::LParam lParam, platform::LResult* result);
    // The stage's update pass: decodes what is due; at the movie's end (or
    // when it breaks off) posts kMovieEventMessage.
    void Update() override;

    // A movie plays from Play until Stop.
    virtual bool IsPlaying() const { return player_ != nullptr; }
    // The frame to show: client-sized rows of blue, green, red, alpha; false
    // when there is none (no movie, or no picture yet).
    bool GetFrame(const std::uint8_t*& pixels, int& pitch, int& width, int& height) override;
    // The rectangle of the client area that shows the picture.
    const platform::Rect& GetVideoRect() const { return rect_; }

    // The picture (width x height) fitted into a client area, centred, as
    // wide or as high as the area; with any size 0 the rectangle is left as
    // it was. True when it was set.
    static bool FitVideoRect(int width, int height, int clientWidth, int clientHeight, platform::Rect& rect);

protected:
    CWindow* window_;
    std::shared_ptr<CFileFactory> files_;
    std::unique_ptr<platform::IMoviePlayer> player_;
    bool completed_ = false;
    platform::Rect rect_;
    // The window registered for power and session notifications.
    platform::IWindow* notified_ = nullptr;
};

}  // namespace quenlow
