/*
 * Runs a list of image decoders over a file: first those whose extension matches the name, then
 * all of them, then each under the name with its extensions appended. Files are opened through a
 * factory, and every method returns true on failure.
 */
#include "graphics/image_loaders.h"

#include <algorithm>

namespace quenlow {

CImageLoaders::CImageLoaders(std::shared_ptr<CFileFactory> factory) : factory_(std::move(factory)) {}

bool CImageLoaders::Add(std::shared_ptr<IImageLoader> loader) {
    if (!loader) return true;
    // Duplicates compare by pointer; adding one again still reports success.
    if (std::find(loaders_.begin(), loaders_.end(), loader) == loaders_.end()) loaders_.push_back(std::move(loader));
    return false;
}

bool CImageLoaders::Load(std::shared_ptr<ISurface> surface, std::shared_ptr<CFile> file) {
    for (const auto& loader : loaders_)
        if (!loader->Load(surface, file)) return false;
    // An empty list fails as well.
    return true;
}

std::shared_ptr<CFile> CImageLoaders::OpenFile(const std::string& name) {
    if (!factory_) return nullptr;
    std::shared_ptr<CFile> file = factory_->Create();
    if (!file || file->Open(name.c_str())) return nullptr;
    return file;
}

namespace {

// The text after the last '.' of the file-name part ("" without a '.').
std::string ExtensionOf(const std::string& name) {
    std::size_t start = name.find_last_of("\\/");
    start = start == std::string::npos ? 0 : start + 1;
    std::size_t dot = name.rfind('.');
    // For example, "maps.v2/title" gives "" because its last dot lies before the name part, and
    // "a/b.jpg" gives "jpg"; matching later is case-sensitive.
    if (dot == std::string::npos || dot < start) return std::string();
    return name.substr(dot + 1);
}

}  // namespace

bool CImageLoaders::LoadFile(std::shared_ptr<ISurface> surface, const std::string& name) {
    std::vector<std::string> extensions;
    if (std::shared_ptr<CFile> file = OpenFile(name)) {
        const std::string extension = ExtensionOf(name);
        if (!extension.empty()) {
            for (const auto& loader : loaders_) {
                loader->GetExtensions(extensions);
                if (std::find(extensions.begin(), extensions.end(), extension) == extensions.end()) continue;
                if (!loader->Load(surface, file)) return false;
            }
        }
        // The matching loaders run again here, among all of them.
        if (!Load(surface, file)) return false;
    }
    // Also reached when the named file opened but nothing decoded it; "title" is then tried as
    // "title." plus each extension the loaders list.
    for (const auto& loader : loaders_) {
        loader->GetExtensions(extensions);
        for (const std::string& extension : extensions) {
            std::shared_ptr<CFile> file = OpenFile(name + "." + extension);
            if (!file) continue;
            if (!loader->Load(surface, file)) return false;
        }
    }
    return true;
}

}  // namespace quenlow
