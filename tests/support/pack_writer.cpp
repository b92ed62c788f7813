/*
 * Builds the bytes of a pack archive in memory for tests, for versions 0 to 9, optionally behind a
 * fake executable header. BuildPack first lays out the index: fixed 268-byte records for version
 * 0, and a length-prefixed blob for other versions. It then works out where each entry's data will
 * land. Next it writes the prefix, "pf" plus the version digit, a u32 header word, the index and
 * the data, applying whichever of the two XOR scramblings the version calls for. ParsedIndexBlob
 * rebuilds the same pack and cuts the index back out with the table XOR undone, so tests can
 * recompute the data key.
 */
#include "support/pack_writer.h"

#include <chrono>
#include <cstring>
#include <filesystem>

#include "foundation/pack_file.h"
#include "foundation/serializer.h"
#include "foundation/sha1.h"

namespace quenlow::test {

namespace {

// Appends v as four bytes in the host's byte order, so every length and offset written here is a
// raw native u32.
void PutU32(std::string& out, std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }

// Versions 1 to 5: the older layout, with field tables in front of objects.
std::string BuildMode1Blob(const std::vector<PackEntry>& entries, const std::vector<std::uint32_t>& offsets,
                           int version, const std::string& packPath) {
    // Version 1 entries are name length, name, offset and size. Later versions wrap offset and
    // size in a length-prefixed body that also carries the pack path. With one entry "a.txt", the
    // version 1 blob is 4 + 4 + (4 + 5 + 4 + 4) = 25 bytes.
    std::string blob;
    PutU32(blob, 0);  // root table: no fields (the map is field 0)
    PutU32(blob, static_cast<std::uint32_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        PutU32(blob, static_cast<std::uint32_t>(entries[i].name.size()));
        blob += entries[i].name;
        if (version == 1) {
            PutU32(blob, offsets[i]);
            PutU32(blob, static_cast<std::uint32_t>(entries[i].data.size()));
        } else {
            // The body is built separately first because its byte length must be written before
            // it; with the default 19-byte pack path it is 4 + 4 + 19 + 4 + 4 = 35 bytes.
            std::string body;
            PutU32(body, 0);  // no field pairs: everything is field 0
            PutU32(body, static_cast<std::uint32_t>(packPath.size()));
            body += packPath;
            PutU32(body, offsets[i]);
            PutU32(body, static_cast<std::uint32_t>(entries[i].data.size()));
            PutU32(blob, static_cast<std::uint32_t>(body.size()));
            blob += body;
        }
    }
    return blob;
}

// Versions above 5 go through CSerializer: a count, then for each entry its name and a
// CPackFile::CFileInfo object, and the finished memory is copied out as a string.
std::string BuildMode0Blob(const std::vector<PackEntry>& entries, const std::vector<std::uint32_t>& offsets,
                           const std::string& packPath) {
    CSerializer serializer;
    serializer.WriteCount(static_cast<std::uint32_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        serializer.WriteString(entries[i].name, 0);
        CPackFile::CFileInfo info(packPath, offsets[i], static_cast<std::uint32_t>(entries[i].data.size()));
        serializer.WriteObject(info, 0);
    }
    auto memory = serializer.Finish();
    return std::string(reinterpret_cast<const char*>(memory->GetData()), memory->GetSize());
}

std::string Blob(const std::vector<PackEntry>& entries, const std::vector<std::uint32_t>& offsets,
                 const PackOptions& options) {
    return options.version <= 5 ? BuildMode1Blob(entries, offsets, options.version, options.indexPackPath)
                                : BuildMode0Blob(entries, offsets, options.indexPackPath);
}

// Returns an empty string when there is no prefix. Otherwise it returns a zeroed block of at least
// 32 bytes starting with "MZ", so the u32 at offset 28 always fits. With AtEnd, offset 28 stays 0
// and BuildPack appends the pack start after the data instead.
std::string Prefix(const PackOptions& options, std::uint32_t packStart) {
    if (options.prefix == ExePrefix::None) return std::string();
    std::string prefix(std::max<std::size_t>(options.prefixSize, 32), '\0');
    prefix[0] = 'M';
    prefix[1] = 'Z';
    std::uint32_t at28 = options.prefix == ExePrefix::AtOffset28 ? packStart : 0;
    std::memcpy(&prefix[28], &at28, 4);
    return prefix;
}

}  // namespace

// Rebuilds the pack, reads the header's u32 at pack start + 3 as the index length, and takes that
// many bytes from pack start + 7. Applying the table XOR again undoes it, since XOR is its own
// inverse, leaving the index exactly as it was hashed for the data key in scrambled versions.
std::string ParsedIndexBlob(const std::vector<PackEntry>& entries, const PackOptions& options) {
    std::string pack = BuildPack(entries, options);
    std::uint32_t start = options.prefix == ExePrefix::None ? 0 : static_cast<std::uint32_t>(std::max<std::size_t>(options.prefixSize, 32));
    std::uint32_t n;
    std::memcpy(&n, pack.data() + start + 3, 4);
    std::string blob = pack.substr(start + 7, n);
    int v = options.version;
    if (v == 3 || v == 5 || v == 7 || v == 9)
        for (std::size_t j = 0; j < blob.size(); ++j) blob[j] ^= static_cast<char>(kPackIndexTable[j % 20]);
    return blob;
}

std::string BuildPack(const std::vector<PackEntry>& entries, const PackOptions& options) {
    const int version = options.version;
    // The pack starts after the prefix, whose length is raised to at least 32 just as Prefix does;
    // both must agree or the stored offsets would miss the data.
    const std::uint32_t packStart =
        options.prefix == ExePrefix::None ? 0 : static_cast<std::uint32_t>(std::max<std::size_t>(options.prefixSize, 32));

    std::string index;
    std::vector<std::uint32_t> offsets(entries.size(), 0);
    if (version == 0) {
        // Version 0 has a 7-byte header and one 268-byte record per entry (260 name bytes, offset,
        // size), so with two entries the first data starts at 7 + 536 = 543.
        std::uint32_t at = static_cast<std::uint32_t>(7 + entries.size() * 268);  // relative to the pack start
        for (std::size_t i = 0; i < entries.size(); ++i) {
            offsets[i] = at;
            at += static_cast<std::uint32_t>(entries[i].data.size());
        }
        for (std::size_t i = 0; i < entries.size(); ++i) {
            std::string record(260, '\0');
            // Names are cut to 260 bytes; a name of exactly 260 bytes has no zero byte after it.
            std::memcpy(record.data(), entries[i].name.data(), std::min<std::size_t>(entries[i].name.size(), 260));
            PutU32(record, offsets[i]);
            PutU32(record, static_cast<std::uint32_t>(entries[i].data.size()));
            index += record;
        }
    } else {
        // The blob's size does not depend on the offsets inside it.
        std::string sizing = Blob(entries, offsets, options);
        // The first build, with all offsets zero, only measures the index. Here offsets count from
        // the start of the whole file, prefix included, unlike version 0.
        std::uint32_t at = packStart + 7 + static_cast<std::uint32_t>(sizing.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            offsets[i] = at;
            at += static_cast<std::uint32_t>(entries[i].data.size());
        }
        // Rebuilt with the real offsets, at the same size as the sizing pass.
        index = Blob(entries, offsets, options);
    }

    std::string pack = Prefix(options, packStart);
    pack += "pf";
    pack.push_back(static_cast<char>('0' + version));
    // Version 0 stores the entry count in the header word; other versions store the index length
    // in bytes.
    PutU32(pack, version == 0 ? static_cast<std::uint32_t>(entries.size()) : static_cast<std::uint32_t>(index.size()));

    const bool scrambled = version == 4 || version == 5 || version == 8 || version == 9;
    Sha1Digest key{};
    // The data key is the SHA-1 of the index before the table XOR below, so this order must stay.
    // The key's 20 bytes are then cycled over each entry's data, every entry starting again at key
    // byte 0.
    if (scrambled) key = Sha1(index.data(), index.size());
    // Versions 3, 5, 7 and 9 XOR the index with kPackIndexTable, cycled every 20 bytes by
    // position.
    if (version == 3 || version == 5 || version == 7 || version == 9)
        for (std::size_t j = 0; j < index.size(); ++j) index[j] ^= static_cast<char>(kPackIndexTable[j % 20]);
    pack += index;
    for (const PackEntry& e : entries) {
        std::string data = e.data;
        if (scrambled)
            for (std::size_t p = 0; p < data.size(); ++p) data[p] ^= static_cast<char>(key[p % 20]);
        pack += data;
    }
    // AtEnd packs end with the pack start as a u32, taking the last four bytes.
    if (options.prefix == ExePrefix::AtEnd) PutU32(pack, packStart);
    return pack;
}

// Sets the folder and every directory below it, but not the files, to one hour ago; the folder
// itself is done last, after everything beneath it.
void BackdateFolders(const std::string& dir) {
    namespace fs = std::filesystem;
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_directory()) fs::last_write_time(entry.path(), past);
    fs::last_write_time(dir, past);
}

}  // namespace quenlow::test
