#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "graphics/image_loaders.h"

namespace quenlow {

// JPEG images: colour JPEGs become 32-bit RGB surfaces (blue, green, red,
// 255), or ARGB when a grey alpha JPEG of the same size gives the alpha; grey
// JPEGs become 8-bit surfaces. Decoded with the fast integer DCT and without
// fancy upsampling.
class CJpg : public IImageLoader {
public:
    CJpg() = default;
    ~CJpg() override = default;

    void GetExtensions(std::vector<std::string>& extensions) override;
    bool Load(std::shared_ptr<ISurface> surface, std::shared_ptr<CFile> file) override;

    // Decodes a JPEG held in memory, with an optional alpha JPEG (null and 0
    // without). True on failure.
    virtual bool LoadWithAlpha(std::shared_ptr<ISurface> surface, const std::uint8_t* data, std::uint32_t size,
                               const std::uint8_t* alpha, std::uint32_t alphaSize);

private:
    // The decoded alpha image, kept from one decode to the next.
    std::unique_ptr<std::uint8_t[]> alpha_;
    std::size_t alphaCapacity_ = 0;
    std::vector<std::uint8_t*> rows_;
    std::vector<std::uint8_t> fileData_;
};

}  // namespace quenlow
