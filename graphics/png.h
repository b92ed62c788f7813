#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "graphics/image_loaders.h"

namespace quenlow {

// PNG images: reads grey (1 to 16 bits, as 8-bit surfaces), RGB and palette
// images (32-bit RGB, or ARGB for a palette with transparency), grey with
// alpha and RGBA (ARGB); 16-bit channels keep their high byte. Writes 8-bit
// grey, RGB and RGBA images with optional uncompressed text chunks.
class CPng : public IImageLoader {
public:
    // A growable memory block that PNG bytes are written into. Without data
    // only the size is counted.
    struct CBuffer {
        CBuffer() = default;
        explicit CBuffer(std::uint32_t initialCapacity);

        std::unique_ptr<std::uint8_t[]> data;
        std::uint32_t capacity = 0;
        std::uint32_t size = 0;
    };

    CPng() = default;
    ~CPng() override = default;

    void GetExtensions(std::vector<std::string>& extensions) override;
    // With a null surface only the header and text chunks are read.
    bool Load(std::shared_ptr<ISurface> surface, std::shared_ptr<CFile> file) override;

    // Encodes the surface (filter none, the given zlib level, -1 for zlib's
    // default) into the buffer, whose size starts again from 0; every map
    // entry becomes an uncompressed text chunk. True on failure.
    virtual bool SaveWithText(std::shared_ptr<ISurface> surface, CBuffer& output, int level,
                              const std::map<std::string, std::string>& texts);
    virtual bool Save(std::shared_ptr<ISurface> surface, CBuffer& output, int level);

    // The text chunks (keyword to text) of the last PNG read.
    const std::map<std::string, std::string>& GetTexts() const { return texts_; }

private:
    std::map<std::string, std::string> texts_;
    std::vector<std::uint8_t*> rows_;
};

}  // namespace quenlow
