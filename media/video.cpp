/*
 * Plays a movie over the game window through the platform's movie player. Play opens the file
 * through the factory, passes it to a new player as a FileMovieInput, fits the picture and starts
 * it. Update advances the player and, once it stops playing, sets completed_ and posts
 * kMovieEventMessage, which the message hook turns into Stop. The hook also stops the movie on
 * display, power and session events.
 */
#include "media/video.h"

#include "foundation/pack_file.h"
#include "foundation/text_mode.h"
#include "media/sound_player.h"
#include "platform/log.h"
#include "shell/window.h"

namespace quenlow {

namespace {

// The engine's file as the movie player's input.
class FileMovieInput : public platform::IMovieInput {
public:
    // Holds a shared reference, so the file stays open as long as the player keeps this input.
    explicit FileMovieInput(std::shared_ptr<CFile> file) : file_(std::move(file)) {}
    std::int32_t Read(void* buffer, std::uint32_t bytes) override { return file_->Read(buffer, bytes); }
    // Returns the new position from Tell, or -1 when the file's Seek reports a nonzero result.
    std::int64_t Seek(std::int64_t offset, int whence) override {
        if (file_->Seek(offset, whence) != 0) return -1;
        return file_->Tell();
    }
    std::int64_t GetSize() override { return file_->GetSize(); }

private:
    std::shared_ptr<CFile> file_;
};

}  // namespace

// The hook is keyed by this object's address, the same key the destructor removes it with; its
// lambda captures this.
CVideo::CVideo(CWindow* window, std::shared_ptr<CFileFactory> files)
    : window_(window), files_(files ? std::move(files) : std::make_shared<CQuenlowPackFileFactory>()) {
    if (window_) {
        window_->AddMessageHook(reinterpret_cast<std::intptr_t>(this),
                                [this](platform::IWindow* w, std::uint32_t message, platform::WParam wParam,
                                       platform::LParam lParam, platform::LResult* result) {
                                    return OnMessage(w, message, wParam, lParam, result);
                                });
        // The monitor switching off and the session locking end a movie.
        platform::IWindowSystem* system = platform::GetWindowSystem();
        if (system && window_->GetWindowHandle()) {
            // Kept so the destructor unregisters the very handle registered here.
            notified_ = window_->GetWindowHandle();
            system->RegisterSessionNotification(notified_);
        }
    }
}

CVideo::~CVideo() {
    CVideo::Stop();
    if (window_) window_->RemoveMessageHook(reinterpret_cast<std::intptr_t>(this));
    platform::IWindowSystem* system = platform::GetWindowSystem();
    if (system && notified_) system->UnregisterSessionNotification(notified_);
}

void CVideo::Play(const std::string& name, int volume) {
    Stop();
    // The UTF-8 name serves only the log and the player; the file opens with the name as given.
    const std::string utf8 = FileNameToUtf8(name, GetTextEncodingMode());
    std::shared_ptr<CFile> file = files_->Create();
    // Open returning nonzero is failure; player_ stays empty after Stop, so the movie ends at
    // once.
    if (!file || file->Open(name.c_str())) {
        FoundationLog(LOG_ERROR, "Movie %s cannot be opened", utf8.c_str());
        return;
    }
    std::unique_ptr<platform::IMoviePlayer> player = platform::CreateMoviePlayer();
    if (!player) {
        FoundationLog(LOG_ERROR, "Movie %s cannot be played: no movie player", utf8.c_str());
        return;
    }
    if (player->Open(std::make_unique<FileMovieInput>(file), utf8)) {
        FoundationLog(LOG_ERROR, "Movie %s cannot be played: %s", utf8.c_str(), player->GetError().c_str());
        return;
    }
    // Set only after a successful Open; rect_ is cleared so that an unknown picture size leaves it
    // empty rather than the previous movie's.
    player_ = std::move(player);
    completed_ = false;
    rect_ = platform::Rect();
    UpdateVideoRect();
    player_->SetVolume(CSoundPlayer::VolumeToBuffer(volume));
    player_->Play();
}

void CVideo::Stop() {
    player_.reset();
    completed_ = false;
}

// Example: a 200x100 picture in an 800x600 area is wider than the area, so shown = 800 / 2.0 = 400
// rows, top = 100, bottom = 500, left 0, right 800.
bool CVideo::FitVideoRect(int width, int height, int clientWidth, int clientHeight, platform::Rect& rect) {
    if (width <= 0 || height <= 0 || clientWidth <= 0 || clientHeight <= 0) return false;
    const float aspect = static_cast<float>(width) / static_cast<float>(height);
    if (aspect >= static_cast<float>(clientWidth) / static_cast<float>(clientHeight)) {
        const int shown = static_cast<int>(static_cast<float>(clientWidth) / aspect);
        rect.left = 0;
        rect.right = clientWidth;
        rect.top = (clientHeight - shown) / 2;
        rect.bottom = rect.top + shown;
    } else {
        const int shown = static_cast<int>(static_cast<float>(clientHeight) * aspect);
        rect.top = 0;
        rect.bottom = clientHeight;
        rect.left = (clientWidth - shown) / 2;
        rect.right = rect.left + shown;
    }
    return true;
}

void CVideo::UpdateVideoRect() {
    if (!player_) return;
    int width = 0, height = 0, clientWidth = 0, clientHeight = 0;
    player_->GetVideoSize(width, height);
    // Without a window handle the CWindow's own size is used; without any window both stay 0, and
    // the output is left unset.
    if (window_ && window_->GetWindowHandle()) {
        window_->GetWindowHandle()->GetClientSize(clientWidth, clientHeight);
    } else if (window_) {
        clientWidth = window_->GetWidth();
        clientHeight = window_->GetHeight();
    }
    if (FitVideoRect(width, height, clientWidth, clientHeight, rect_))
        player_->SetOutput(clientWidth, clientHeight, rect_.left, rect_.top, rect_.right, rect_.bottom);
}

// A kMovieEventMessage left from an earlier movie finds completed_ reset by Play and stops
// nothing; that message alone is consumed (false), every other message is passed on.
bool CVideo::OnMessage(platform::IWindow*, std::uint32_t message, platform::WParam wParam, platform::LParam lParam,
                       platform::LResult*) {
    if (message == platform::WM_DISPLAYCHANGE) {
        Stop();
        return true;
    }
    if (message == platform::WM_POWERBROADCAST) {
        if (wParam == platform::PBT_POWERSETTINGCHANGE && lParam == platform::MONITOR_POWER_OFF) Stop();
        return true;
    }
    if (message == platform::WM_WTSSESSION_CHANGE) {
        if (wParam == platform::WTS_SESSION_LOCK) Stop();
        return true;
    }
    if (message == kMovieEventMessage) {
        if (player_ && completed_) Stop();
        return false;
    }
    return true;
}

void CVideo::Update() {
    // After the end nothing more is done until the posted message stops the movie, so the message
    // is posted once.
    if (!player_ || completed_) return;
    const platform::MovieState state = player_->Update();
    if (state == platform::MovieState::Playing) return;
    if (state == platform::MovieState::Failed)
        FoundationLog(LOG_ERROR, "Movie stopped: %s", player_->GetError().c_str());
    completed_ = true;
    platform::IWindowSystem* system = platform::GetWindowSystem();
    // Without a window handle or window system there is nothing to post to, so the movie stops
    // here.
    if (window_ && window_->GetWindowHandle() && system) {
        system->PostMessage(window_->GetWindowHandle(), kMovieEventMessage, 0, 0);
    } else {
        Stop();
    }
}

bool CVideo::GetFrame(const std::uint8_t*& pixels, int& pitch, int& width, int& height) {
    return player_ && player_->GetFrame(pixels, pitch, width, height);
}

}  // namespace quenlow
