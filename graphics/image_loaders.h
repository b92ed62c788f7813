#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/file.h"
#include "graphics/surface.h"

namespace quenlow {

// A decoder that creates and fills a surface from an open file.
class IImageLoader {
public:
    virtual ~IImageLoader() = default;
    // Replaces the vector's contents by the extensions this loader claims,
    // without the dot.
    virtual void GetExtensions(std::vector<std::string>& extensions) = 0;
    // Decodes the file (from its start) into the surface, which the loader
    // creates with the image's size and format. True on failure; the surface
    // may then be left created and partly written.
    virtual bool Load(std::shared_ptr<ISurface> surface, std::shared_ptr<CFile> file) = 0;
};

// The ordered list of loaders; picks among them by the file name's extension.
class CImageLoaders : public IImageLoader {
public:
    explicit CImageLoaders(std::shared_ptr<CFileFactory> factory);
    ~CImageLoaders() override = default;

    // Leaves the vector unchanged.
    void GetExtensions(std::vector<std::string>& extensions) override {}
    // Every registered loader in turn until one decodes the file.
    bool Load(std::shared_ptr<ISurface> surface, std::shared_ptr<CFile> file) override;

    // True for a null loader; the same object is not added twice.
    virtual bool Add(std::shared_ptr<IImageLoader> loader);
    // Opens the name through the file factory and decodes it: first by the
    // loader whose extension matches, then by every loader, then under the
    // name with each loader's extensions appended. True on failure.
    virtual bool LoadFile(std::shared_ptr<ISurface> surface, const std::string& name);

    const std::vector<std::shared_ptr<IImageLoader>>& GetLoaders() const { return loaders_; }

private:
    std::shared_ptr<CFile> OpenFile(const std::string& name);

    std::shared_ptr<CFileFactory> factory_;
    std::vector<std::shared_ptr<IImageLoader>> loaders_;
};

}  // namespace quenlow
