#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/file.h"
#include "graphics/image_loaders.h"
#include "graphics/renderer.h"

namespace quenlow {

// Writes the glyph cache to a directory: each atlas surface a cached glyph
// uses as "N.png" (numbered from 0 in the cache's order) and the glyph table
// as "index.dat". directory is a prefix ending in a separator; encodingMode is
// the text-encoding mode of the path. Paths that cannot be written are
// skipped.
void SaveFontCache(const std::string& directory, std::int32_t encodingMode);

// Reads such a directory through the file object (loose files or pack
// entries): the images 0.png, 1.png, ... up to the first missing or
// undecodable one, then the glyph table, whose glyphs join the glyph cache.
// Rows naming a missing image or a rectangle outside it are skipped; a table
// that ends early or claims more than it holds stops with a logged error.
void LoadFontCache(std::shared_ptr<CFile> file, std::shared_ptr<IGraphicsRenderer> graphicsRenderer,
                   std::shared_ptr<IImageLoader> imageLoader, const std::string& directory);

}  // namespace quenlow
