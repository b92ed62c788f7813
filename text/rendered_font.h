#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "foundation/file.h"
#include "graphics/image_loaders.h"
#include "graphics/surface.h"
#include "text/font.h"

namespace quenlow {

// A view of one character's entry in a pre-rendered font file (.rft): reads,
// seeks and sizes stay inside the entry, so an image loader decodes the entry
// as if it were a file of its own.
class CRenderedFontFile : public CFile {
public:
    explicit CRenderedFontFile(std::shared_ptr<CFileFactory> fileFactory);
    ~CRenderedFontFile() override = default;

    std::unique_ptr<CFile> Clone(bool copyState) const override;
    // Always fails: a view opens only through SeekGlyph.
    bool Open(const char* path) override { return true; }
    std::int32_t Read(void* buffer, std::uint32_t count) override;
    // 0 on success. Whence 1 fails, moving nothing, when the target lies
    // outside the entry.
    int Seek(std::int64_t offset, int whence) override;
    // The position inside the entry; -1 when it lies outside.
    std::int64_t Tell() override;
    std::int64_t GetSize() override { return entrySize_; }
    int Close() override;
    const std::string& GetPath() const override;

    // Opens the file (again, also as name + ".rft") and places the view at
    // the start of the entry of the code. True on failure: no such file,
    // another magic, a code outside the file's ranges or a record that points
    // outside the file.
    virtual bool SeekGlyph(const std::string& name, std::uint32_t code);
    virtual std::int32_t GetVersion() const { return version_; }
    virtual bool IsColor32() const { return color32_; }

    // The process-wide table of rft3 files: name to "the ranges are
    // Unicode", kept from the first reading of each name.
    static std::map<std::string, bool>& CharsetTable();

private:
    std::shared_ptr<CFileFactory> fileFactory_;
    std::shared_ptr<CFile> file_;
    std::int64_t entryOffset_ = 0;
    std::int64_t entrySize_ = 0;
    std::int32_t version_ = 0;
    bool color32_ = false;
};

// The font source of pre-rendered font files: face F at size N is the file
// "F_N.rft", one image per character code; tried second.
class CRenderedFont : public CFont {
public:
    CRenderedFont(std::shared_ptr<CImageLoaders> imageLoaders, std::shared_ptr<CFileFactory> fileFactory);
    ~CRenderedFont() override = default;

    bool Open(const std::string& face, std::int32_t charset, std::uint8_t size, bool bold, bool italic) override;
    bool GetGlyph(std::uint32_t code, CGlyph& glyph) override;

    const std::string& GetFileName() const { return fileName_; }
    bool IsColor32() const { return color32_; }

private:
    std::shared_ptr<CImageLoaders> imageLoaders_;
    std::shared_ptr<CFileFactory> fileFactory_;
    std::string fileName_;
    std::uint8_t renderedSize_ = 0;
    bool color32_ = false;
    std::shared_ptr<CSurface> surface_;
};

}  // namespace quenlow
