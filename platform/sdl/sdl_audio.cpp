// The process's audio device on SDL2: one output device of 48 kHz stereo
// float, opened with the first OpenAudioDevice, whose callback renders the
// mixer. It closes (and SDL's audio part with it) when its last holder, a
// sound player or a movie, lets go.
#include <SDL.h>
#include <dlfcn.h>

#include <mutex>

#include "platform/audio.h"
#include "platform/audio_mixer.h"
#include "platform/filesystem.h"
#include "platform/log.h"

namespace quenlow::platform {
namespace {

void QuietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

// The ALSA library writes its own lines to standard error when it looks for
// a sound card that is not there ("ALSA lib ... cannot find card"); SDL
// reports why the device did not open, which is logged. Its error handler is
// replaced before SDL loads it (SDL then shares the loaded library).
void QuietAlsaLibrary() {
    static const bool done = [] {
        void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
        if (alsa == nullptr) return true;  // no ALSA here: nothing to quiet
        using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
        using Setter = int (*)(Handler);
        if (auto set = reinterpret_cast<Setter>(dlsym(alsa, "snd_lib_error_set_handler"))) set(&QuietAlsaErrors);
        // Kept loaded, so that the handler stays in place.
        return true;
    }();
    (void)done;
}

class SdlAudioDevice : public IAudioDevice {
public:
    ~SdlAudioDevice() override {
        if (device_ != 0) SDL_CloseAudioDevice(device_);  // waits for a callback under way
        if (subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    bool Open() {
        QuietAlsaLibrary();
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            FoundationLog(LOG_ERROR, "cannot start the audio system: %s", SDL_GetError());
            return true;
        }
        subsystem_ = true;
        mixer_ = AudioMixer::Create();
        SDL_AudioSpec want{};
        want.freq = static_cast<int>(kAudioOutputRate);
        want.format = AUDIO_F32SYS;
        want.channels = 2;
        want.samples = 1024;
        want.callback = &SdlAudioDevice::Callback;
        want.userdata = mixer_.get();
        SDL_AudioSpec have{};
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);  // SDL converts to what the hardware takes
        if (device_ == 0) {
            FoundationLog(LOG_ERROR, "cannot open the audio device: %s", SDL_GetError());
            return true;
        }
        ForgetDirectoryListings();  // SDL's disk driver writes its output to a file
        SDL_PauseAudioDevice(device_, 0);
        return false;
    }

    std::int32_t CreateSoundBuffer(const AudioFormat& format, std::uint32_t bytes,
                                   std::shared_ptr<ISoundBuffer>& buffer) override {
        return mixer_->CreateSoundBuffer(format, bytes, buffer);
    }
    std::shared_ptr<IAudioStream> CreateStream(const AudioFormat& format) override {
        return mixer_->CreateStream(format);
    }

private:
    static void SDLCALL Callback(void* userdata, Uint8* stream, int length) {
        static_cast<AudioMixer*>(userdata)->Render(reinterpret_cast<float*>(stream),
                                                   static_cast<std::uint32_t>(length) / (2 * sizeof(float)));
    }

    std::shared_ptr<AudioMixer> mixer_;
    SDL_AudioDeviceID device_ = 0;
    bool subsystem_ = false;
};

}  // namespace

std::shared_ptr<IAudioDevice> OpenAudioDevice() {
    if (const AudioDeviceFactory& factory = GetAudioDeviceFactory()) return factory();
    static std::mutex guard;
    static std::weak_ptr<IAudioDevice> current;
    std::lock_guard<std::mutex> hold(guard);
    if (std::shared_ptr<IAudioDevice> device = current.lock()) return device;
    auto device = std::make_shared<SdlAudioDevice>();
    if (device->Open()) return nullptr;
    current = device;
    return device;
}

}  // namespace quenlow::platform
