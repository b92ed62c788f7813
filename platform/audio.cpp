/*
 * Holds one device factory in a function-local static, built on first use; the setter replaces it,
 * the getter returns it.
 */
#include "platform/audio.h"

namespace quenlow::platform {
namespace {
AudioDeviceFactory& Factory() {
    static AudioDeviceFactory factory;
    return factory;
}
}  // namespace

void SetAudioDeviceFactory(AudioDeviceFactory factory) { Factory() = std::move(factory); }
const AudioDeviceFactory& GetAudioDeviceFactory() { return Factory(); }

}  // namespace quenlow::platform
