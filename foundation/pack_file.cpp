/*
 * Resolves engine file names to loose files or to entries inside pack archives, and reads those
 * entries through a shared stdio stream. Open tries the loose file, then the root pack, then packs
 * named by the leading folders of the name. LoadIndex reads a pack's head and index, merges its
 * numbered patch volumes and caches the result. Process-wide PackState holds the root pack path,
 * the index cache, names known to be missing, the ':alias' folders and the packs whose damage was
 * logged. Entries of scrambled packs are XORed with a key taken from the index as they are read.
 */
#include "foundation/pack_file.h"

#include <emmintrin.h>

#include <cctype>
#include <cstring>
#include <unordered_set>

#include "foundation/file.h"
#include "foundation/sha1.h"
#include "foundation/strings.h"
#include "platform/filesystem.h"
#include "platform/log.h"

namespace quenlow {

// XORed over the index blob of versions 3, 5, 7 and 9, byte j with entry j % 20.
const std::array<std::uint8_t, 20> kPackIndexTable = {0x5A, 0xC3, 0x17, 0x8E, 0x64, 0xB9, 0x2D,
                                                      0xF0, 0x41, 0x9C, 0x76, 0x0B, 0xE5, 0x38,
                                                      0xD2, 0x8F, 0x13, 0x6A, 0xA7, 0x4C};
const char* const kPackExtension = ".pfs";

namespace {

// The numbers of the patch volumes beside a pack ("NAME.000" to "NAME.999",
// letter case aside, as the file layer matches names), ascending, from one
// listing of the pack's folder instead of a probe per possible name.
std::vector<int> PatchVolumeNumbers(const std::string& utf8PackPath) {
    // dir keeps its trailing separator and is empty for a bare name; for example, "data\root.pfs"
    // lists "data\", where "ROOT.PFS.007" sets present[7].
    const std::size_t slash = utf8PackPath.find_last_of("\\/");
    const std::string dir = slash == std::string::npos ? std::string() : utf8PackPath.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? utf8PackPath : utf8PackPath.substr(slash + 1);
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    std::vector<bool> present(1000, false);
    for (const std::string& name : platform::ListDirectory(dir)) {
        // Only names made of exactly the base, a dot and three characters can match; the digits
        // are checked after the case-folded base.
        if (name.size() != base.size() + 4 || name[base.size()] != '.') continue;
        bool same = true;
        for (std::size_t i = 0; i < base.size() && same; ++i) same = fold(name[i]) == fold(base[i]);
        const char* digits = name.c_str() + base.size() + 1;
        if (!same || !std::isdigit(static_cast<unsigned char>(digits[0])) ||
            !std::isdigit(static_cast<unsigned char>(digits[1])) || !std::isdigit(static_cast<unsigned char>(digits[2])))
            continue;
        present[(digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0')] = true;
    }
    std::vector<int> numbers;
    // Ascending order matters: AddPatchVolumes lets each later volume replace entries of the base
    // pack and of lower volumes.
    for (int v = 0; v < 1000; ++v)
        if (present[v]) numbers.push_back(v);
    return numbers;
}

struct PackState {
    // Relative to the working folder unless SetRootPackPath changes it.
    std::string rootPackPath = "root.pfs";
    // Indexes by pack path; failed loads are not stored, so they are retried at each lookup.
    std::unordered_map<std::string, std::shared_ptr<CPackFile::CPackFileInfo>> indexCache;
    // Full names that matched neither a loose file nor any pack; cleared only by
    // ClearPackLookupCaches.
    std::unordered_set<std::string> notFound;
    // Alias to directory, used by CQuenlowPackFile for names starting with ':'.
    std::map<std::string, std::string> magicPaths;
    // The pack files whose damage the log has told (once per file: the index
    // of a damaged pack is read again at every lookup or after the caches
    // are cleared).
    std::unordered_set<std::string> damageLogged;

    PackState() {
        indexCache.max_load_factor(1.0f);
        indexCache.rehash(11);
        notFound.max_load_factor(1.0f);
    }
};

PackState& State() {
    // Built on first use and shared by every CPackFile.
    static PackState state;
    return state;
}

// Logs what is wrong with a pack file's index, and how many of its entries
// lie past its end, the first time the file shows either.
void LogPackDamage(const std::string& packPath, const std::string& damage, std::size_t outside) {
    if (damage.empty() && outside == 0) return;
    // insert fails for a pack already logged, so a file's damage and its outside count are logged
    // together, once.
    if (!State().damageLogged.insert(packPath).second) return;
    if (!damage.empty()) FoundationLog(LOG_ERROR, "pack %s: %s", packPath.c_str(), damage.c_str());
    if (outside != 0)
        FoundationLog(LOG_ERROR, "pack %s: %zu %s outside the file and %s left out", packPath.c_str(), outside,
                      outside == 1 ? "entry lies" : "entries lie", outside == 1 ? "is" : "are");
}

std::uint32_t LoadU32(const std::uint8_t* p) {
    std::uint32_t v;
    // memcpy allows unaligned records; the value is in host byte order.
    std::memcpy(&v, p, 4);
    return v;
}

// XORs bytes that lie at entry positions start.. with the 20-byte key. The
// key repeats every 80 bytes in step with 16-byte words, so whole blocks of 80
// are done a word at a time.
void Unscramble(std::uint8_t* data, std::size_t n, std::int64_t start, const std::array<std::uint8_t, 20>& key) {
    // The byte at entry position p takes key[p % 20], so the pattern starts at the phase of start.
    // Example: start 25 gives phase 5, so pattern[0] is key[5]. 80 is the least multiple of both
    // 20 and 16, so the pattern stays in step from block to block.
    const std::size_t phase = static_cast<std::size_t>(start % 20);
    alignas(16) std::uint8_t pattern[80];
    for (std::size_t i = 0; i < 80; ++i) pattern[i] = key[(phase + i) % 20];
    __m128i words[5];
    // The aligned load needs alignas(16) on pattern; the data itself is loaded and stored
    // unaligned.
    for (int w = 0; w < 5; ++w) words[w] = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern) + w);
    std::size_t i = 0;
    for (; i + 80 <= n; i += 80) {
        __m128i* p = reinterpret_cast<__m128i*>(data + i);
        for (int w = 0; w < 5; ++w) _mm_storeu_si128(p + w, _mm_xor_si128(_mm_loadu_si128(p + w), words[w]));
    }
    // i is a multiple of 80 here, so the tail starts again at pattern[0].
    for (std::size_t j = 0; i < n; ++i, ++j) data[i] ^= pattern[j];
}

}  // namespace

const std::string& GetRootPackPath() { return State().rootPackPath; }
void SetRootPackPath(const std::string& path) { State().rootPackPath = path; }

// Logged damage survives this; ForgetLoggedPackDamage clears it separately.
void ClearPackLookupCaches() {
    State().indexCache.clear();
    State().notFound.clear();
    platform::ForgetDirectoryListings();
}

void ForgetLoggedPackDamage() { State().damageLogged.clear(); }

void SetMagicPath(const std::string& alias, const std::string& directory) {
    // An empty directory removes the alias instead of mapping it.
    if (directory.empty())
        State().magicPaths.erase(alias);
    else
        State().magicPaths[alias] = directory;
}

const std::map<std::string, std::string>& GetMagicPaths() { return State().magicPaths; }

void CPackFile::CFileInfo::Serialize(CSerializer& serializer) {
    // Offset and size are narrowed to 32 bits; Deserialize reads the same three fields in this
    // order.
    serializer.WriteString(packPath, 0);
    serializer.WriteUInt(static_cast<std::uint32_t>(offset), 0);
    serializer.WriteUInt(static_cast<std::uint32_t>(size), 0);
}

void CPackFile::CFileInfo::Deserialize(CSerializer& serializer) {
    std::uint32_t off = static_cast<std::uint32_t>(offset), sz = static_cast<std::uint32_t>(size);
    serializer.ReadString(packPath, 0);
    serializer.ReadUInt(off, 0);
    serializer.ReadUInt(sz, 0);
    offset = off;
    size = sz;
}

void CPackFile::CPackFileInfo::Insert(const std::string& name, const CFileInfo& info, bool replace) {
    // names keeps the order of first insertion: a replaced entry keeps its place there, and
    // without replace a duplicate is ignored.
    auto [it, inserted] = entries.emplace(name, info);
    if (inserted)
        names.push_back(name);
    else if (replace)
        it->second = info;
}

CPackFile::CPackFile() = default;
CPackFile::~CPackFile() = default;

// index_ is a shared_ptr, so the copy shares the index and its open stream; each copy keeps its
// own position_.
void CPackFile::CopyPackStateTo(CPackFile& other) const {
    CopyStateTo(other);
    other.entry_ = entry_;
    other.index_ = index_;
    other.raw_ = raw_;
    other.position_ = position_;
}

std::unique_ptr<CFile> CPackFile::Clone(bool copyState) const {
    auto copy = std::make_unique<CPackFile>();
    // Without copyState the clone is a closed file of the same class.
    if (copyState) CopyPackStateTo(*copy);
    return copy;
}

namespace {

// Where the pack begins in the file (0, or after the program it is appended
// to) and its version; -1 when the file holds no pack.
int ReadPackHead(CFile& file, std::int64_t fileSize, std::int64_t& packStart) {
    // Zeroed so that a short read fails the signature check below.
    std::uint8_t head[3] = {0, 0, 0};
    file.Read(head, 3);
    packStart = 0;
    // A file starting with "MZ" carries the pack after a program. The pack's start comes from the
    // 32-bit word at byte 28, or from the file's last four bytes when that word is 0.
    if (head[0] == 'M') {
        if (head[1] != 'Z') return -1;
        std::uint8_t word[4] = {0, 0, 0, 0};
        if (fileSize < 32 || file.Seek(28, 0) != 0 || file.Read(word, 4) != 4) return -1;
        packStart = LoadU32(word);
        if (packStart == 0) {
            if (file.Seek(fileSize - 4, 0) != 0 || file.Read(word, 4) != 4) return -1;
            packStart = LoadU32(word);
        }
        // Seven bytes must follow the start: the three-byte signature and the four-byte count.
        if (packStart + 7 > fileSize || file.Seek(packStart, 0) != 0) return -1;
        head[0] = head[1] = head[2] = 0;
        file.Read(head, 3);
    }
    if (head[0] != 'p' || head[1] != 'f' || head[2] < '0' || head[2] > '9') return -1;
    return head[2] - '0';
}

// The index of a version-0 pack: n records of a name and two numbers. Entries
// that lie outside the file are counted, not kept. False when the index
// cannot be read, with what is wrong in damage.
bool ReadRecordIndex(CFile& file, std::uint32_t n, std::int64_t packStart, std::int64_t fileSize,
                     CPackFile::CPackFileInfo& info, std::size_t& outside, std::string& damage) {
    // Each record is 268 bytes: a 260-byte name, then the 32-bit offset at 260 and the size at
    // 264. This is checked before allocating; for example, 10 entries need 2680 bytes after
    // packStart + 7.
    if (static_cast<std::int64_t>(n) * 268 > fileSize - (packStart + 7)) {
        damage = FormatString("the index of %u %s is longer than the file", n, n == 1 ? "entry" : "entries");
        return false;
    }
    std::vector<std::uint8_t> records(static_cast<std::size_t>(n) * 268);
    if (n && file.Read(records.data(), static_cast<std::uint32_t>(records.size())) !=
                 static_cast<std::int32_t>(records.size())) {
        damage = "the index cannot be read whole";
        return false;
    }
    info.entries.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t* r = records.data() + static_cast<std::size_t>(i) * 268;
        // A name without a NUL takes all 260 bytes.
        std::size_t len = strnlen(reinterpret_cast<const char*>(r), 260);
        std::string name(reinterpret_cast<const char*>(r), len);
        // Version-0 offsets count from the pack start, so a pack that follows a program still
        // points inside the file.
        std::int64_t offset = packStart + LoadU32(r + 260);
        std::int64_t size = LoadU32(r + 264);
        if (offset < 0 || size < 0 || offset + size > fileSize) {
            ++outside;
            continue;
        }
        // insert_or_assign lets a later record of the same name replace an earlier one, unlike the
        // blob index, where the first stays; names keeps the first position.
        auto [it, inserted] = info.entries.insert_or_assign(name, CPackFile::CFileInfo(info.packPath, 0, 0));
        it->second.offset = offset;
        it->second.size = size;
        if (inserted) info.names.push_back(name);
    }
    return true;
}

// The index of a pack of version 1 to 9: a serialized blob of n bytes, XORed
// with the index table by versions 3, 5, 7 and 9; versions 4, 5, 8 and 9
// scramble their contents under the blob's digest. Entries that lie outside
// the file are counted, not kept. False when the index cannot be read, with
// what is wrong in damage; an index that does not read whole is read as far
// as it goes, and what is wrong with it goes to info.damage.
bool ReadBlobIndex(CFile& file, int version, std::uint32_t n, std::int64_t packStart, std::int64_t fileSize,
                   CPackFile::CPackFileInfo& info, std::size_t& outside, std::string& damage) {
    if (static_cast<std::int64_t>(n) > fileSize - (packStart + 7)) {
        damage = FormatString("the index of %u %s is longer than the file", n, n == 1 ? "byte" : "bytes");
        return false;
    }
    auto blob = std::make_shared<CMemory>(n);
    if (n && file.Read(blob->GetData(), n) != static_cast<std::int32_t>(n)) {
        damage = "the index cannot be read whole";
        return false;
    }
    if (version == 3 || version == 5 || version == 7 || version == 9)
        for (std::uint32_t j = 0; j < n; ++j) blob->GetData()[j] ^= kPackIndexTable[j % 20];
    // The XOR comes first, so the key is the SHA-1 of the blob after that step.
    if (version == 4 || version == 5 || version == 8 || version == 9) {
        info.scrambled = true;
        info.key = Sha1(blob->GetData(), n);
    }
    // Returning true keeps an empty index cached with no entries, and LoadIndex logs the damage.
    if (n == 0) {
        // Even an empty pack's index holds its count of entries.
        info.damage = "the index is empty, without even a count of entries";
        return true;
    }
    CSerializer serializer;
    serializer.Begin(version <= 5 ? 1 : 0, blob);
    // The count as written, for saying how many entries a damaged index claims.
    const std::uint32_t countAt = serializer.GetStream().GetPosition();
    std::uint32_t claimed = 0;
    // claimed is the raw 32-bit word at the count's position, read only when four bytes remain, so
    // the message can show a count larger than ReadCount accepts.
    if (countAt <= n && n - countAt >= 4) claimed = LoadU32(blob->GetData() + countAt);
    const std::uint32_t count = serializer.ReadCount(version == 1 ? 12 : 4);
    info.entries.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string name;
        serializer.ReadString(name, 0);
        CPackFile::CFileInfo entry(info.packPath, 0, 0);
        if (version == 1) {
            std::uint32_t offset = 0, size = 0;
            serializer.ReadUInt(offset, 0);
            serializer.ReadUInt(size, 0);
            entry.offset = offset;
            entry.size = size;
        } else {
            serializer.ReadObject(entry, 0);
            entry.packPath = info.packPath;
        }
        // Blob offsets are used as file positions as they stand, without adding packStart.
        if (entry.offset + entry.size > fileSize) {
            ++outside;
            continue;
        }
        // Of two entries with one name the first one read stays.
        info.Insert(name, entry, false);
    }
    // A claimed count above the one read takes precedence over the serializer's own damage.
    if (claimed > count)
        info.damage = FormatString("the index claims %u %s, more than its %u bytes can hold", claimed,
                                   claimed == 1 ? "entry" : "entries", n);
    else if (!serializer.GetDamage().empty())
        info.damage = "the index does not read whole (" + serializer.GetDamage() + ")";
    return true;
}

}  // namespace

std::shared_ptr<CPackFile::CPackFileInfo> CPackFile::LoadIndex(const std::string& packPath, bool isVolume) {
    PackState& state = State();
    // Only loaded indexes are cached; a missing, foreign or damaged pack is opened and read again
    // on each call.
    if (auto it = state.indexCache.find(packPath); it != state.indexCache.end()) return it->second;
    indexDamage_.clear();

    CFile file;
    file.SetEncoding(mode_);
    // CFile::Open returns true on failure, as every Open here does.
    if (file.Open(packPath.c_str())) return nullptr;
    const std::int64_t fileSize = file.GetSize();
    std::int64_t packStart = 0;
    const int version = ReadPackHead(file, fileSize, packStart);
    // Not a pack: no damage is recorded or logged, so AddPatchVolumes records an empty reason for
    // such a volume.
    if (version < 0) return nullptr;
    std::uint8_t word[4];
    // This also rejects a file too short for the signature and count.
    if (fileSize < 7 || file.Read(word, 4) != 4) {
        indexDamage_ = "the pack header is cut short";
        LogPackDamage(packPath, indexDamage_, 0);
        return nullptr;
    }
    const std::uint32_t n = LoadU32(word);

    auto info = std::make_shared<CPackFileInfo>();
    info->packPath = packPath;
    info->entries.max_load_factor(1.0f);
    std::size_t outside = 0;
    const bool read = version == 0 ? ReadRecordIndex(file, n, packStart, fileSize, *info, outside, indexDamage_)
                                   : ReadBlobIndex(file, version, n, packStart, fileSize, *info, outside, indexDamage_);
    if (!read) {
        LogPackDamage(packPath, indexDamage_, 0);
        return nullptr;
    }
    info->entriesOutside = outside;
    // Damage found while reading, or entries outside the file, is logged, but the index is still
    // cached and used.
    LogPackDamage(packPath, info->damage, outside);
    // Only root packs gather volumes; a volume's own numbered neighbours are never looked at.
    if (!isVolume) AddPatchVolumes(*info);
    // Cached after merging, so the cached root already holds its volumes' entries; the volumes sit
    // in the cache under their own paths.
    state.indexCache[packPath] = info;
    indexDamage_.clear();
    return info;
}

void CPackFile::AddPatchVolumes(CPackFileInfo& info) {
    char suffix[8];
    // Each volume goes through LoadIndex with isVolume set. One that fails is kept in
    // unreadVolumes with the reason LoadIndex left in indexDamage_.
    for (int v : PatchVolumeNumbers(FileNameToUtf8(info.packPath, mode_))) {
        std::snprintf(suffix, sizeof suffix, ".%03d", v);
        auto volume = LoadIndex(info.packPath + suffix, true);
        if (!volume) {
            info.unreadVolumes[info.packPath + suffix] = indexDamage_;
            continue;
        }
        // Replacing entries lets a volume override the base pack; at(name) holds because Insert
        // keeps names and entries in step.
        for (const std::string& name : volume->names) info.Insert(name, volume->entries.at(name), true);
        info.volumes[volume->packPath] = volume;
    }
}

std::shared_ptr<CPackFile::CPackFileInfo> CPackFile::GetRootIndex(const std::string& packPath) {
    return LoadIndex(packPath, false);
}

// An entry merged from a volume names the volume's path, so the volume's index and stream are
// used. The index is loaded when the holder does not know it. True on failure.
bool CPackFile::OpenEntry(const std::string& name, const CFileInfo& info,
                          const std::shared_ptr<CPackFileInfo>& holder) {
    CFileInfo copy = info;
    std::shared_ptr<CPackFileInfo> index = holder;
    if (copy.packPath != holder->packPath) {
        auto it = holder->volumes.find(copy.packPath);
        index = it != holder->volumes.end() ? it->second : LoadIndex(copy.packPath, true);
        if (!index) return true;
    }
    if (stream_) CloseStream();
    // One stdio stream per index is opened on first use and shared by every file open on that
    // pack.
    if (!index->stream) {
        std::FILE* f = platform::OpenFile(FileNameToUtf8(copy.packPath, mode_), "rb");
        if (!f) {
            entry_ = CFileInfo();
            return true;
        }
        index->stream = std::make_shared<Stream>(f);
    }
    stream_ = index->stream;
    entry_ = std::move(copy);
    index_ = std::move(index);
    path_ = name;
    // position_ is an absolute position in the pack file; Tell and Seek translate it against
    // entry_.offset.
    position_ = entry_.offset;
    return false;
}

bool CPackFile::OpenPackEntry(const std::string& packPath, const std::string& name) {
    if (stream_) Close();
    // Only the named pack and its merged volumes are searched, never a loose file or a directory
    // pack.
    auto index = GetRootIndex(packPath);
    if (!index) return true;
    auto it = index->entries.find(name);
    if (it == index->entries.end()) return true;
    return OpenEntry(name, it->second, index);
}

bool CPackFile::Open(const char* name) {
    if (!name) return true;
    if (stream_) Close();
    std::string copy = name;
    bool hasSeparator = false;
    // Both separators become '\', so "a/b" and "a\b" name the same file in every lookup below.
    for (char& c : copy) {
        if (c == '/') c = '\\';
        if (c == '\\') hasSeparator = true;
    }

    // A loose file always wins.
    if (!OpenStream(copy)) {
        // The loose file becomes an entry at offset 0 spanning the whole file, so Read, Seek and
        // Tell work as for pack entries.
        entry_ = CFileInfo("", 0, 0);
        entry_.size = CFile::GetSize();
        index_.reset();
        path_ = copy;
        position_ = 0;
        return false;
    }

    PackState& state = State();
    if (auto root = GetRootIndex(state.rootPackPath)) {
        auto it = root->entries.find(copy);
        if (it != root->entries.end()) return OpenEntry(copy, it->second, root);
    }
    // A name without a folder can only be in the root pack.
    if (!hasSeparator) return true;
    if (state.notFound.count(copy)) return true;

    // Directory packs: sound\bgm\a.ogg is bgm\a.ogg in "sound" or "sound.pfs".
    std::vector<std::string> parts;
    SplitString(copy.c_str(), parts, "\\", mode_);
    // Example: "sound\bgm\a.ogg" gives the prefixes "sound", "sound\bgm" and "sound\bgm\a.ogg",
    // with the rests "bgm\a.ogg", "a.ogg" and "" as the names to seek inside each pack.
    const std::size_t count = parts.size();
    std::vector<std::string> prefixes(count), rests(count);
    for (std::size_t k = 0; k < count; ++k) {
        prefixes[k] = k == 0 ? parts[0] : prefixes[k - 1] + "\\" + parts[k];
    }
    for (std::size_t k = count; k-- > 0;) {
        rests[k] = k + 1 >= count ? std::string() : (k + 2 >= count ? parts[k + 1] : parts[k + 1] + "\\" + rests[k + 1]);
    }
    // Packs already cached are tried first, shortest prefix first, with the plain name before the
    // ".pfs" name; only then are packs loaded, in the same order.
    for (std::size_t k = 0; k < count; ++k) {
        std::shared_ptr<CPackFileInfo> pack;
        if (auto it = state.indexCache.find(prefixes[k]); it != state.indexCache.end())
            pack = it->second;
        else if (auto it2 = state.indexCache.find(prefixes[k] + kPackExtension); it2 != state.indexCache.end())
            pack = it2->second;
        if (pack) {
            auto hit = pack->entries.find(rests[k]);
            if (hit != pack->entries.end()) return OpenEntry(copy, hit->second, pack);
        }
    }
    for (std::size_t k = 0; k < count; ++k) {
        auto pack = GetRootIndex(prefixes[k]);
        if (!pack) pack = GetRootIndex(prefixes[k] + kPackExtension);
        if (pack) {
            auto hit = pack->entries.find(rests[k]);
            if (hit != pack->entries.end()) return OpenEntry(copy, hit->second, pack);
        }
    }
    // Remembering the miss skips both passes next time, until ClearPackLookupCaches.
    state.notFound.insert(copy);
    return true;
}

std::int32_t CPackFile::Read(void* buffer, std::uint32_t count) {
    std::int64_t p = Tell();
    // p is the offset inside the entry, and reads stop at the entry's end. Example: with size 100,
    // p 90 and count 50, at most 10 bytes are read.
    if (p < 0 || count == 0) return 0;
    std::int64_t left = entry_.size - p;
    std::uint32_t n = static_cast<std::uint32_t>(std::min<std::int64_t>(count, left));
    if (n == 0) return 0;
    const std::int64_t got = platform::ReadAt(File(), buffer, n, position_);
    if (got <= 0) return 0;
    position_ += got;
    // The key phase follows p, the position inside the entry, so reads of any size and start
    // unscramble the same bytes alike; raw_ returns the bytes as stored.
    if (index_ && index_->scrambled && !raw_)
        Unscramble(static_cast<std::uint8_t*>(buffer), static_cast<std::size_t>(got), p, index_->key);
    return static_cast<std::int32_t>(got);
}

int CPackFile::Seek(std::int64_t offset, int whence) {
    if (!stream_) return -1;
    std::int64_t target = 0;
    // Whence 0 and 2 count from the entry's start and end and are not bounded by it. A target
    // outside the entry makes Tell return -1 and Read return 0.
    switch (whence) {
    case 0:
        target = entry_.offset + offset;
        break;
    case 2:
        target = entry_.offset + entry_.size + offset;
        break;
    case 1: {
        // Only inside the entry (or to its end); anything else is refused.
        std::int64_t p = Tell();
        if (p < 0) return -1;
        std::int64_t inside = p + offset;
        if (inside < 0 || inside > entry_.size) return -1;
        target = entry_.offset + inside;
        break;
    }
    // Any other whence takes offset as a position in the pack file itself.
    default:
        target = offset;
        break;
    }
    if (target < 0) return -1;
    position_ = target;
    return 0;
}

std::int64_t CPackFile::Tell() {
    if (!stream_) return -1;
    std::int64_t p = position_ - entry_.offset;
    // -1 when the file is closed or when the position lies outside the entry.
    if (p < 0 || p > entry_.size) return -1;
    return p;
}

std::int64_t CPackFile::GetSize() { return entry_.size; }

int CPackFile::Close() {
    if (!stream_) return -1;
    // Resetting entry_ makes GetSize return 0 after closing.
    entry_ = CFileInfo("", 0, 0);
    position_ = 0;
    return CFile::Close();
}

std::string CPackFile::GetPackPath() const { return index_ ? index_->packPath : std::string(); }

bool CPackFile::ListFiles(const char* packPath, std::vector<std::string>& list) {
    auto index = GetRootIndex(packPath ? packPath : "");
    if (!index) return true;
    // The list is replaced by the names in first-insertion order: the pack's own names, then new
    // names from its volumes in volume order.
    list.clear();
    list.insert(list.end(), index->names.begin(), index->names.end());
    return false;
}

std::unique_ptr<CFile> CQuenlowPackFile::Clone(bool copyState) const {
    auto copy = std::make_unique<CQuenlowPackFile>();
    if (copyState) CopyPackStateTo(*copy);
    return copy;
}

bool CQuenlowPackFile::Open(const char* name) {
    // Names not starting with ':' go to CPackFile::Open unchanged; an empty alias or an unknown
    // one fails.
    if (!name || name[0] != ':') return CPackFile::Open(name);
    if (name[1] == '/' || name[1] == '\\' || name[1] == '\0') return true;
    const char* end = name + 1;
    while (*end && *end != '/' && *end != '\\') ++end;
    std::string alias(name + 1, end);
    const auto& paths = GetMagicPaths();
    auto it = paths.find(alias);
    if (it == paths.end()) return true;
    // end still points at the separator, so ":data\a.dat" with data mapped to "save" opens
    // "save\a.dat".
    return CPackFile::Open((it->second + end).c_str());
}

std::shared_ptr<CFile> CQuenlowPackFileFactory::Create() { return std::make_shared<CQuenlowPackFile>(); }

}  // namespace quenlow
