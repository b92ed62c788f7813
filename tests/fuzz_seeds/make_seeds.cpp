// Writes the seeds that need the engine's own writers (and the tests' pack
// writer): archives, packs with volumes, font caches, Lua streams and save
// files (written by the program's engine).
// Usage: fuzz_make_seeds CORPUS_DIR [TARGET...]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/save_data.h"
#include "foundation/serializer.h"
#include "lua/persist_key.h"
#include "lua/persist_probe.h"
#include "engine/quenlow.h"
#include "fuzz/save_game.h"
#include "fuzz/serializer_object.h"
#include "fuzz/support/program_engine.h"
#include "support/pack_writer.h"

using namespace quenlow;

namespace {

std::filesystem::path g_corpus;

void Put(const std::string& target, const std::string& name, const std::string& bytes) {
    const auto dir = g_corpus / target;
    std::filesystem::create_directories(dir);
    std::FILE* f = std::fopen((dir / name).c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

std::string Bytes(const std::shared_ptr<CMemory>& memory) {
    return memory ? std::string(reinterpret_cast<const char*>(memory->GetData()), memory->GetSize()) : std::string();
}

void SerializerSeeds() {
    for (int sequential = 0; sequential < 2; ++sequential) {
        CSerializer s;
        s.SetSequential(sequential != 0);
        fuzz::Everything object;
        object.number = -5;
        object.unsignedNumber = 0xFFFFFFFF;
        object.ratio = 1.5f;
        object.flag = true;
        object.byte = 9;
        object.text = "text";
        object.first.number = 7;
        object.first.text = "first";
        object.second.text = "\x82\xA0";
        object.trailing = 42;
        object.params = {{"a", "1"}, {"b", "2"}};
        object.vars = {{"f.x", "3"}};
        object.bytes = {1, 2, 250};
        object.ints = {-1, 0, 1 << 20};
        object.keys = {{1, {2, 3}}, {4, {}}};
        object.scopes = {std::make_shared<fuzz::Leaf>(object.first), std::make_shared<fuzz::Leaf>(object.second)};
        object.blocks.resize(2);
        s.WriteObject(object, 0);
        // Mode 0 and mode 1 read the same archive.
        for (int mode = 0; mode < 2; ++mode)
            Put("serializer", "everything_" + std::to_string(sequential) + std::to_string(mode),
                std::string(1, static_cast<char>(mode | sequential << 1)) + Bytes(s.Finish()));
    }
}

void PackSeeds() {
    const std::vector<test::PackEntry> entries = {
        {"main.iet", "*start\n[wait time=10]\n"},
        {"image\\bg.png", std::string(300, 'p')},
        {"\x83\x65\x83\x58\x83\x67.txt", "text"},
        {"empty.dat", ""},
    };
    const std::vector<test::PackEntry> patch = {{"main.iet", "*patched\n"}, {"new.txt", "new"}};
    const std::string separator = "\n--volume--\n";
    for (int version : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}) {
        test::PackOptions options;
        options.version = version;
        const std::string name = "v" + std::to_string(version);
        Put("pack", name, test::BuildPack(entries, options));
        if (version == 2 || version == 6 || version == 8) {
            Put("pack", name + "_volumes", test::BuildPack(entries, options) + separator +
                                               test::BuildPack(patch, options) + separator +
                                               test::BuildPack({{"late.txt", "late"}}, options));
        }
    }
    for (auto prefix : {test::ExePrefix::AtOffset28, test::ExePrefix::AtEnd}) {
        test::PackOptions options;
        options.prefix = prefix;
        Put("pack", prefix == test::ExePrefix::AtEnd ? "exe_at_end" : "exe_at_28", test::BuildPack(entries, options));
    }
    // tollwick meets names that would leave its folder too.
    test::PackOptions options;
    Put("tollwick", "plain", test::BuildPack(entries, options));
    Put("tollwick", "volumes",
        test::BuildPack(entries, options) + separator + test::BuildPack(patch, options) + separator);
    Put("tollwick", "unsafe_names", test::BuildPack({{"..\\up.txt", "x"}, {"/abs.txt", "x"}, {"c:\\d.txt", "x"},
                                                     {"a\\..\\..\\b.txt", "x"}, {"ok\\deep\\f.txt", "x"}},
                                                    options));
}

void FontCacheSeeds() {
    // Rows over the 64x64 atlas 0.png that the target provides.
    CSerializer s;
    const std::uint32_t count = 3;
    s.WriteUInt(count, 0);
    for (std::uint32_t i = 0; i < count; ++i) {
        s.WriteString(i == 1 ? "\xE6\x98\x8E" : "f", 0);
        s.WriteUInt(0xFFFFFF, 0);
        s.WriteUInt(0, 0);
        s.WriteUInt(0x80, 0);
        s.WriteUInt((24u << 16) | (0x41 + i), 0);
        s.WriteInt(0, 0);
        s.WriteFloat(i * 12.0f, 0);
        s.WriteFloat(0, 0);
        s.WriteFloat(i * 12.0f + 11, 0);
        s.WriteFloat(23, 0);
    }
    Put("font_cache", "three_glyphs", Bytes(s.Finish()));
}

void LuaSeeds() {
    const std::vector<std::pair<std::string, std::string>> values = {
        {"number", "1.5"},
        {"string", "'text'"},
        {"table", "{1, 2, x = {y = 'z'}, [true] = false}"},
        {"cycle", "(function() local t = {} t.self = t return t end)()"},
        {"metatable", "setmetatable({a = 1}, {__index = {b = 2}})"},
        {"function", "function(a) return a + 1 end"},
        {"closure", "(function() local up = 3 return function() up = up + 1 return up end end)()"},
        {"coroutine", "coroutine.create(function() coroutine.yield(1) end)"},
    };
    for (const auto& [name, expression] : values) {
        std::string stream, error;
        if (PersistInFreshState(expression, &stream, &error)) {
            std::fprintf(stderr, "lua seed %s: %s\n", name.c_str(), error.c_str());
            continue;
        }
        // The first byte 1 has the target sign the stream with its own key: a
        // stream written with a trailer goes in without it.
        const bool signed_ = HasValidPersistTrailer(stream.data(), stream.size());
        if (signed_) stream.resize(stream.size() - kPersistTrailerSize);
        Put("lua_persist", name, std::string(1, signed_ ? '\1' : '\0') + stream);
    }
}


std::string ReadAll(const std::string& path) {
    std::string bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    std::fclose(f);
    return bytes;
}

// Save files of every kind, written by the program's engine running the
// game of the save target: the slot saved at the top level, the one saved
// inside a call, the globals and the system values; each also with its
// archive uncompressed under the older versions 1001 (read in mode 0) and
// 1000 (mode 1).
bool SaveSeeds() {
    fuzz::CProgramEngine::UseHeadlessDevices();
    fuzz::CProgramEngine host(fuzz::SaveGameFiles());
    if (host.Start()) {
        std::fprintf(stderr, "save seeds: the engine did not start\n");
        return true;
    }
    // What no tag of the game sets: a key handler, a hook, read marks.
    CQuenlow& e = host.Engine();
    CScriptBlock handler("call");
    handler.params = {{"label", "next"}};
    e.keyHandlers[13] = handler;
    e.hookNames[CQuenlow::HOOK_LOAD] = "onLoadHook";
    e.readMarks["main.iet"] = {1, 2};
    e.variables->SetString(fuzz::kMakeSavesVariable, "1");
    const std::string saves = host.SaveDir() + "/";
    for (int frame = 0; frame < 600 && ReadAll(saves + "call.dat").empty(); ++frame) host.Frame();
    bool failed = false;
    for (const char* name : {"slot.dat", "call.dat", "saveg.dat", "system.dat"}) {
        const std::string bytes = ReadAll(saves + name);
        const std::string stem = std::string(name).substr(0, std::string(name).find('.'));
        CSaveData::Decoded decoded;
        std::string error;
        if (!CSaveData::Decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), decoded, error)) {
            std::fprintf(stderr, "save seeds: %s was not written (%s)\n", name, error.c_str());
            failed = true;
            continue;
        }
        Put("save", stem + "_1002", bytes);
        const std::string archive = Bytes(decoded.payload);
        for (const std::int32_t version : {1000, 1001}) {
            std::string file = bytes.substr(0, 4);
            file.append(reinterpret_cast<const char*>(&version), 4);
            Put("save", stem + "_" + std::to_string(version), file + archive);
        }
    }
    return failed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: fuzz_make_seeds CORPUS_DIR [serializer|pack|font_cache|lua_persist|save]...\n");
        return 2;
    }
    g_corpus = argv[1];
    // Only the seeds of the targets named, when any are.
    std::set<std::string> only(argv + 2, argv + argc);
    auto wanted = [&only](const char* target) { return only.empty() || only.count(target) != 0; };
    // The persistence key made for signed streams stays in a folder of our own.
    std::string home = (std::filesystem::temp_directory_path() / "quenlow-seeds-XXXXXX").string();
    if (!::mkdtemp(home.data())) return 1;
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    bool failed = false;
    if (wanted("serializer")) SerializerSeeds();
    if (wanted("pack") || wanted("tollwick")) PackSeeds();
    if (wanted("font_cache")) FontCacheSeeds();
    if (wanted("lua_persist")) LuaSeeds();
    // Last: it points the user's folders elsewhere for good.
    if (wanted("save")) failed = SaveSeeds();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return failed ? 1 : 0;
}
