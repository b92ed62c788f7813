#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/file.h"
#include "foundation/serializer.h"

namespace quenlow {

// The 20 bytes that the index blob of pack versions 3, 5, 7 and 9 is XORed with.
extern const std::array<std::uint8_t, 20> kPackIndexTable;

// One entry of a pack archive, or a loose file opened in its place.
class CPackFile : public CFile {
public:
    class CFileInfo : public ISerializable {
    public:
        CFileInfo() = default;
        CFileInfo(std::string pack, std::uint32_t offset, std::uint32_t size)
            : packPath(std::move(pack)), offset(offset), size(size) {}
        void Serialize(CSerializer& serializer) override;
        void Deserialize(CSerializer& serializer) override;

        std::string packPath;
        std::int64_t offset = 0;  // absolute file position of the first byte
        std::int64_t size = 0;
    };

    // The loaded index of one pack file, with the entries of its patch volumes.
    class CPackFileInfo {
    public:
        std::string packPath;
        std::unordered_map<std::string, CFileInfo> entries;
        std::vector<std::string> names;  // entry names in the order first read
        bool scrambled = false;
        std::array<std::uint8_t, 20> key{};
        // Entries of this file's own index whose data lie past its end: left
        // out of the index (a file cut short).
        std::size_t entriesOutside = 0;
        // What is wrong with this file's own index when it does not read
        // whole ("the index claims 5 entries, more than its 8 bytes can
        // hold"); empty for a whole index, an empty one included. The
        // entries that could be read are kept all the same.
        std::string damage;
        // Indexes of the patch volumes whose entries were merged into this one.
        std::unordered_map<std::string, std::shared_ptr<CPackFileInfo>> volumes;
        // The patch volumes beside this pack that could not be read, with
        // what is damaged in each (empty: no pack at all).
        std::map<std::string, std::string> unreadVolumes;
        // The pack file opened once for reading, shared by every entry opened
        // from it (each reads at its own position); opened on first use.
        std::shared_ptr<Stream> stream;

        void Insert(const std::string& name, const CFileInfo& info, bool replace);
    };

    CPackFile();
    ~CPackFile() override;

    std::unique_ptr<CFile> Clone(bool copyState) const override;
    bool Open(const char* name) override;
    std::int32_t Read(void* buffer, std::uint32_t count) override;
    int Seek(std::int64_t offset, int whence) override;
    std::int64_t Tell() override;
    std::int64_t GetSize() override;
    int Close() override;

    virtual std::string GetPackPath() const;
    // Every entry name of the pack (volumes merged); false on success.
    virtual bool ListFiles(const char* packPath, std::vector<std::string>& list);
    virtual void SetRaw(bool raw) { raw_ = raw; }
    virtual std::shared_ptr<CPackFileInfo> LoadIndex(const std::string& packPath, bool isVolume);
    virtual std::shared_ptr<CPackFileInfo> GetRootIndex(const std::string& packPath);
    // Opens the entry called name of the pack at packPath (volumes merged),
    // without looking at loose files; false on success.
    bool OpenPackEntry(const std::string& packPath, const std::string& name);
    // After a LoadIndex (GetRootIndex, ListFiles) that found no index: what
    // is damaged in a file that is a pack ("the index of 5 entries is longer
    // than the file"); empty when the file could not be opened or holds no
    // pack at all.
    const std::string& GetIndexDamage() const { return indexDamage_; }

    const CFileInfo& GetEntry() const { return entry_; }

protected:
    void CopyPackStateTo(CPackFile& other) const;
    // Enters the patch volumes beside the pack ("NAME.000" to "NAME.999") into
    // its index, later volumes replacing earlier entries.
    void AddPatchVolumes(CPackFileInfo& info);
    bool OpenEntry(const std::string& name, const CFileInfo& info,
                   const std::shared_ptr<CPackFileInfo>& holder);

    CFileInfo entry_;
    std::shared_ptr<CPackFileInfo> index_;
    bool raw_ = false;
    // The read position in the file (not in the entry); the shared stream's
    // own position is never used.
    std::int64_t position_ = 0;
    std::string indexDamage_;
};

// A pack file that resolves alias paths (":alias\rest") first.
class CQuenlowPackFile : public CPackFile {
public:
    std::unique_ptr<CFile> Clone(bool copyState) const override;
    bool Open(const char* name) override;
};

class CQuenlowPackFileFactory : public CFileFactory {
public:
    std::shared_ptr<CFile> Create() override;
};

// Process-wide state of the pack layer.
const std::string& GetRootPackPath();
void SetRootPackPath(const std::string& path);
extern const char* const kPackExtension;  // ".pfs"

// Empties the index cache, the set of names known to be in no pack and the
// file layer's directory listings: files added from outside are seen after it.
void ClearPackLookupCaches();

// What is wrong with a pack file (a damaged index, entries past its end) is
// logged once per file, however often its index is read again; this forgets
// which files were told, as a new run of the program has it.
void ForgetLoggedPackDamage();

// The alias map: an empty directory removes the alias.
void SetMagicPath(const std::string& alias, const std::string& directory);
const std::map<std::string, std::string>& GetMagicPaths();

}  // namespace quenlow
