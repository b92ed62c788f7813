/*
 * Finds an intro's companion file and opens sounds by name through an ordered list of loaders.
 * Each loader tries to open a source on a stream and returns true on failure, leaving the result
 * empty. CSoundLoaders::Load first tries the loader matching the name's extension, then every
 * loader on the same file, then the name with each loader's extensions appended. It returns on the
 * first success.
 */
#include "media/sound.h"

#include <algorithm>

namespace quenlow {

std::string CSoundSource::CompanionName(const std::string& path) {
    const CFileName name(path);
    const std::string stem = name.GetPathWithoutExtension();
    // Example: stem "music/bgm01_a" gives "music/bgm01_b" plus the original extension; a stem
    // shorter than two characters or without the suffix gives "".
    if (stem.size() < 2 || stem.compare(stem.size() - 2, 2, "_a") != 0) return std::string();
    return stem.substr(0, stem.size() - 2) + "_b." + name.GetExtension();
}

void CSoundSource::OpenCompanion(CFile& stream, std::shared_ptr<ISound> (*make)()) {
    // Cleared first so that a failed or missing companion leaves none behind from an earlier open.
    companion_.reset();
    inCompanion_ = false;
    const std::string name = CompanionName(stream.GetPath());
    if (name.empty()) return;
    // A clone opens the companion, leaving the intro's own file object untouched.
    std::shared_ptr<CFile> clone(stream.Clone(false));
    // Open returns true on failure; a missing companion just means the intro plays alone.
    if (!clone || clone->Open(name.c_str())) return;
    std::shared_ptr<ISound> companion = make();
    if (companion->Open(clone)) return;
    // The companion is read with the intro's format: one whose samples are
    // laid out differently would play as noise, so the intro plays alone.
    if (companion->GetChannels() != GetChannels() || companion->GetBitsPerSample() != GetBitsPerSample()) return;
    companion_ = std::move(companion);
}

void CWaveLoader::GetExtensions(std::vector<std::string>& extensions) { extensions = {"wav", "WAV"}; }

bool CWaveLoader::Load(std::shared_ptr<ISound>& result, std::shared_ptr<CFile> stream) {
    result.reset();
    auto sound = std::make_shared<CWave>();
    if (sound->Open(std::move(stream))) return true;
    result = std::move(sound);
    return false;
}

void CVorbisLoader::GetExtensions(std::vector<std::string>& extensions) { extensions = {"ogg", "OGG"}; }

bool CVorbisLoader::Load(std::shared_ptr<ISound>& result, std::shared_ptr<CFile> stream) {
    result.reset();
    auto sound = std::make_shared<CVorbis>();
    if (sound->Open(std::move(stream))) return true;
    result = std::move(sound);
    return false;
}

CSoundLoaders::CSoundLoaders(std::shared_ptr<CFileFactory> factory) : factory_(std::move(factory)) {}

void CSoundLoaders::Add(std::shared_ptr<ISoundLoader> loader) {
    if (loader) loaders_.push_back(std::move(loader));
}

bool CSoundLoaders::LoadStream(std::shared_ptr<ISound>& result, std::shared_ptr<CFile> stream) {
    result.reset();
    for (const auto& loader : loaders_)
        if (!loader->Load(result, stream)) return false;
    return true;
}

bool CSoundLoaders::Load(std::shared_ptr<ISound>& result, const std::string& name) {
    result.reset();
    if (!factory_) return true;
    auto open = [&](const std::string& path) -> std::shared_ptr<CFile> {
        std::shared_ptr<CFile> file = factory_->Create();
        if (!file || file->Open(path.c_str())) return nullptr;
        return file;
    };
    std::vector<std::string> extensions;
    if (std::shared_ptr<CFile> file = open(name)) {
        const std::string extension = CFileName(name).GetExtension();
        // The comparison is exact, so "Ogg" matches no loader here and such a name falls through
        // to the pass over all loaders.
        if (!extension.empty()) {
            for (const auto& loader : loaders_) {
                // Replaces the list, so it holds only this loader's extensions.
                loader->GetExtensions(extensions);
                if (std::find(extensions.begin(), extensions.end(), extension) == extensions.end()) continue;
                if (!loader->Load(result, file)) return false;
            }
        }
        // Every loader is offered the same file, whatever the extension.
        if (!LoadStream(result, file)) return false;
    }
    // Reached when the name does not open or no loader accepts it. With the loaders from
    // MakeSoundLoaders, "bgm01" tries bgm01.ogg, bgm01.OGG, bgm01.wav and bgm01.WAV, in that
    // order.
    for (const auto& loader : loaders_) {
        loader->GetExtensions(extensions);
        for (const std::string& extension : extensions) {
            std::shared_ptr<CFile> file = open(name + "." + extension);
            if (file && !loader->Load(result, file)) return false;
        }
    }
    result.reset();
    return true;
}

}  // namespace quenlow
