// The save data: the file format (checked by an outside reader), old and
// damaged files, the engine state of a slot and its restore.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "engine/save_data.h"
#include "platform/filesystem.h"
#include "platform/replace_file.h"
#include "support/engine_harness.h"
#include "support/test_util.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

// Options for a harness whose RealSaveData writes and reads actual files under SaveDir.
HarnessOptions RealSave() {
    HarnessOptions options;
    options.realSaveData = true;
    return options;
}

// Runs the Python reader from the source tree on one file and returns its standard output. A
// nonzero exit fails the current test with the arguments shown, but the output is still returned.
std::string Reader(const std::string& file, const std::string& args) {
    std::string out;
    const int status = RunCommand("/usr/bin/python3 " + std::string(QUENLOW_SOURCE_DIR) +
                                      "/tests/data/saves/save_reader.py " + ShellQuote(file) + " " + args,
                                  &out);
    EXPECT_EQ(status, 0) << args;
    return out;
}

// The bytes of a save file: header, version, then the given rest.
std::string FileBytes(char kind, std::int32_t version, const std::string& rest) {
    // Three fixed letters, then the kind letter, then the 32-bit version copied in host byte
    // order.
    std::string out = "BOW";
    out += kind;
    out.append(reinterpret_cast<const char*>(&version), 4);
    return out + rest;
}

// U32 copies a value in host byte order. Str prefixes a string with its length as a U32.
std::string U32(std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string Str(const std::string& s) { return U32(static_cast<std::uint32_t>(s.size())) + s; }

// A mode-0 archive holding one string map under field id.
std::string Mode0Map(std::uint32_t id, const std::map<std::string, std::string>& values) {
    // Serializes the map under field id with CSerializer and copies the finished buffer into a
    // string, giving an uncompressed mode-0 archive.
    CSerializer s;
    std::unordered_map<std::string, std::string> map(values.begin(), values.end());
    s.WriteStringHashMap(map, id);
    auto memory = s.Finish();
    return std::string(reinterpret_cast<const char*>(memory->GetData()), memory->GetSize());
}

std::string Deflate(const std::string& payload, int level = 9) {
    // The buffer starts at compressBound and is then trimmed to the size compress2 reports; level
    // 9 is the default.
    uLongf size = compressBound(payload.size());
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(payload.data()),
              payload.size(), level);
    out.resize(size);
    return out;
}

}  // namespace

TEST(SaveFiles, LayoutAndGlobalsReadByAnOutsideReader) {
    EngineHarness h(RealSave());
    // Sets a g. variable, an s. variable and one with no prefix, then runs two probe.record tags,
    // so main.iet has five blocks read, numbered 0 to 4.
    h.WriteScript("main.iet", "[probe.set name=g.score value=42]\n[probe.set name=s.volume value=7]\n"
                              "[probe.set name=plain value=1]\n[probe.record n=a]\n[probe.record n=b]\n");
    ASSERT_FALSE(h.Boot());
    h.RunToEnd();
    // With force true, the slot file and both global files are written.
    ASSERT_TRUE(h.RealSaveData().Save(true, true, "slot1.dat"));

    for (const char* name : {"slot1.dat", "saveg.dat", "system.dat"}) {
        const std::string path = h.SaveDir() + "/" + name;
        ASSERT_TRUE(PathExists(path)) << name;
        // Reads, in order: kind, version, stated uncompressed size, actual inflated size and the
        // first two zlib bytes in hex.
        std::istringstream header(Reader(path, "header"));
        std::string kind, zhead;
        int version = 0;
        std::size_t stated = 0, actual = 0;
        header >> kind >> version >> stated >> actual >> zhead;
        // Expected kind from the name's first two letters: S for slot1.dat, G for saveg.dat and X
        // for system.dat.
        EXPECT_EQ(kind, std::string(1, name[0] == 's' && name[1] == 'l' ? 'S' : (name[1] == 'a' ? 'G' : 'X')));
        EXPECT_EQ(version, 1002);
        // The size recorded in the file must match what the stream really inflates to.
        EXPECT_EQ(stated, actual) << name;
        EXPECT_EQ(zhead, "78da") << name;  // level 9, window 15
    }
    const std::string globals = Reader(h.SaveDir() + "/saveg.dat", "vars 2");
    EXPECT_NE(globals.find("g.score=42\n"), std::string::npos) << globals;
    // g. variables are in saveg.dat, while plain is not written there.
    EXPECT_EQ(globals.find("plain"), std::string::npos);
    // The marks output lists the read blocks of each script; here it must list all five of
    // main.iet.
    EXPECT_NE(Reader(h.SaveDir() + "/saveg.dat", "marks").find("main.iet:0,1,2,3,4"), std::string::npos);
    const std::string system = Reader(h.SaveDir() + "/system.dat", "vars 1");
    EXPECT_NE(system.find("s.volume=7\n"), std::string::npos) << system;
    // system.dat holds s. variables only, not g. ones.
    EXPECT_EQ(system.find("g.score"), std::string::npos);
}

TEST(SaveFiles, WhatASaveWrites) {
    // Each case gives the force flag, whether a g. variable is changed before saving, the slot
    // name, and the files expected under SaveDir afterwards.
    struct Case {
        bool force;
        bool changeGlobal;
        std::string slot;
        std::vector<std::string> written;
    } cases[] = {
        {false, false, "", {}},
        {false, true, "", {"saveg.dat", "system.dat"}},
        {true, false, "", {"saveg.dat", "system.dat"}},
        {false, false, "a.dat", {"a.dat"}},
        {true, false, "sub/b.dat", {"sub/b.dat", "saveg.dat", "system.dat"}},
    };
    for (const Case& c : cases) {
        EngineHarness h(RealSave());
        h.WriteScript("main.iet", "");
        ASSERT_FALSE(h.Boot());
        // Clears any changed flag left by Boot, so only changeGlobal decides whether the globals
        // count as changed.
        h.Engine().variables->SetGlobalChanged(false);
        if (c.changeGlobal) h.Engine().variables->SetString("g.x", "1");
        // The save folder is removed first, so every file found afterwards came from this Save.
        std::filesystem::remove_all(h.SaveDir());
        // Save returns true in every case. Global files are written when forced or changed, a slot
        // only when named, and sub/b.dat shows that a missing subfolder is created.
        EXPECT_TRUE(h.RealSaveData().Save(false, c.force, c.slot));
        std::vector<std::string> found;
        if (PathExists(h.SaveDir()))
            for (const auto& entry : std::filesystem::recursive_directory_iterator(h.SaveDir()))
                if (entry.is_regular_file())
                    found.push_back(std::filesystem::relative(entry.path(), h.SaveDir()).string());
        std::sort(found.begin(), found.end());
        std::vector<std::string> expected = c.written;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(found, expected) << c.slot << " force " << c.force;
    }
}

TEST(SaveFiles, OldVersionsAreRead) {
    EngineHarness h(RealSave());
    h.WriteScript("main.iet", "");
    ASSERT_FALSE(h.Boot());
    std::filesystem::create_directories(h.SaveDir());
    // 1001: the archive uncompressed.
    WriteFile(h.SaveDir() + "/v1001.dat", FileBytes('X', 1001, Mode0Map(1, {{"s.old", "1001"}})));
    // Load returns false on success; version 1001 reads the archive with no compression.
    EXPECT_FALSE(h.RealSaveData().Load(false, "v1001.dat"));
    EXPECT_EQ(h.Var("s.old"), "1001");
    // 1000: the archive in mode 1 (each object's table in front of it).
    const std::string map = U32(1) + Str("s.oldest") + Str("1000");
    // In front of it is the field table: one field, id 1, at offset 12, which is the length of
    // this table's own three U32 values.
    const std::string mode1 = U32(1) + U32(1) + U32(12) + map;
    WriteFile(h.SaveDir() + "/v1000.dat", FileBytes('X', 1000, mode1));
    EXPECT_FALSE(h.RealSaveData().Load(false, "v1000.dat"));
    EXPECT_EQ(h.Var("s.oldest"), "1000");
    // 1002 to 1099: size and zlib stream.
    for (std::int32_t version : {1002, 1099}) {
        const std::string payload = Mode0Map(1, {{"s.v", std::to_string(version)}});
        WriteFile(h.SaveDir() + "/v.dat",
                  FileBytes('X', version, U32(static_cast<std::uint32_t>(payload.size())) + Deflate(payload)));
        EXPECT_FALSE(h.RealSaveData().Load(false, "v.dat"));
        EXPECT_EQ(h.Var("s.v"), std::to_string(version));
        // loadedVersion keeps the version read from the header.
        EXPECT_EQ(h.RealSaveData().loadedVersion, version);
    }
}

TEST(SaveFiles, DamagedAndForeignFilesAreRefusedWithTheEngineUntouched) {
    EngineHarness h(RealSave());
    h.WriteScript("main.iet", "");
    ASSERT_FALSE(h.Boot());
    h.Engine().variables->SetString("s.keep", "kept");
    std::filesystem::create_directories(h.SaveDir());
    // Loading this payload would change s.keep, so any load that got through would show in h.Var.
    const std::string payload = Mode0Map(1, {{"s.keep", "changed"}});
    const std::string good = Deflate(payload);
    const std::uint32_t n = static_cast<std::uint32_t>(payload.size());
    std::string cut = good.substr(0, good.size() / 2);
    std::string flipped = good;
    // Flips one byte in the middle of the deflate stream.
    flipped[flipped.size() / 2] ^= 0x55;
    // Cases cover versions out of range, a file one byte short of a full header, a missing size,
    // other magic, a wrong stated size, a size beyond the ratio and the cap, a cut stream and a
    // damaged stream.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"version 999", FileBytes('X', 999, U32(n) + good)},
        {"version 1100", FileBytes('X', 1100, U32(n) + good)},
        {"seven bytes", std::string("BOWX\xea\x03\x00", 7)},
        {"no size", FileBytes('X', 1002, "\x01\x00")},
        {"foreign", "PK\x03\x04 not a save at all"},
        {"size too small", FileBytes('X', 1002, U32(n - 1) + good)},
        {"size too large", FileBytes('X', 1002, U32(n + 1) + good)},
        {"size past the ratio", FileBytes('X', 1002, U32(static_cast<std::uint32_t>(good.size()) * 1033) + good)},
        {"size past the cap", FileBytes('X', 1002, U32(0xFFFFFFFFu) + good + std::string(5000000, 'x'))},
        {"cut stream", FileBytes('X', 1002, U32(n) + cut)},
        {"flipped byte", FileBytes('X', 1002, U32(n) + flipped)},
    };
    for (const auto& [what, bytes] : cases) {
        WriteFile(h.SaveDir() + "/bad.dat", bytes);
        const std::size_t errors = h.Errors().size();
        // Load returns true for a refusal. The old s.keep stays and at least one error is added.
        EXPECT_TRUE(h.RealSaveData().Load(false, "bad.dat")) << what;
        EXPECT_EQ(h.Var("s.keep"), "kept") << what;
        EXPECT_GT(h.Errors().size(), errors) << what;
    }
    // A missing file is also not loaded.
    EXPECT_TRUE(h.RealSaveData().Load(false, "missing.dat"));
}

TEST(SaveFiles, NamesStayInTheSaveFolder) {
    EngineHarness h(RealSave());
    h.WriteScript("main.iet", "");
    ASSERT_FALSE(h.Boot());
    // Absolute paths, .. segments with either separator and a drive-letter name are each refused
    // by Save (false) and by Load (true), with an error.
    for (const char* name : {"/tmp/x.dat", "../x.dat", "a/../../x.dat", "a\\..\\x.dat", "C:\\x.dat"}) {
        const std::size_t errors = h.Errors().size();
        EXPECT_FALSE(h.RealSaveData().Save(false, false, name)) << name;
        EXPECT_GT(h.Errors().size(), errors) << name;
        EXPECT_TRUE(h.RealSaveData().Load(false, name)) << name;
    }
    // Nothing was written beside the save folder.
    EXPECT_FALSE(PathExists(h.GameDir() + "/x.dat"));
    // Backslashes act as folder separators, and the missing folders are created.
    EXPECT_TRUE(h.RealSaveData().Save(false, false, "deep\\er\\slot.dat"));
    EXPECT_TRUE(PathExists(h.SaveDir() + "/deep/er/slot.dat"));
}

TEST(SaveFiles, BufferSizesGrowToTheLastPayload) {
    EngineHarness h(RealSave());
    h.WriteScript("main.iet", "");
    ASSERT_FALSE(h.Boot());
    // 3000 globals of 20 characters each make saveg.dat's payload large enough to grow the global
    // buffer.
    for (int i = 0; i < 3000; ++i) h.Engine().variables->SetString("g.v" + std::to_string(i), std::string(20, 'x'));
    CSaveData& save = h.RealSaveData();
    ASSERT_TRUE(save.Save(false, true, ""));
    const std::string bytes = ReadFile(h.SaveDir() + "/saveg.dat");
    ASSERT_GE(bytes.size(), 12u);
    std::uint32_t stated = 0;
    // Bytes 8 to 11 follow the four magic bytes and the version, and hold the stated uncompressed
    // size.
    std::memcpy(&stated, bytes.data() + 8, 4);
    // The global buffer is a multiple of 2048, at least the payload size and under twice it. For
    // example, 71,680 (35 × 2048) meets these bounds for a payload of 70,000.
    EXPECT_GE(save.globalBufferSize, stated);
    EXPECT_LT(save.globalBufferSize, 2 * stated);
    EXPECT_EQ(save.globalBufferSize % 2048, 0u);
    // The system buffer is expected at 10240 here.
    EXPECT_EQ(save.systemBufferSize, 10240u);
}

// Archives built to exhaust the reader: scopes nested 20,000 deep (mode 1,
// each level a table in front of it) and a million empty scopes (mode 0).
TEST(SaveFiles, HostileNestingAndEmptyElementsAreBounded) {
    {
        std::string data = U32(1) + U32(3) + U32(12);  // root: field 3 (the scopes) at 12
        const int depth = 20000;
        for (int i = 0; i < depth; ++i) {
            data += U32(1);  // one scope
            // The scope's table: L (to the end of the data), one field 3 right after the table.
            data += U32(0xFFFFFFF0u) + U32(1) + U32(3) + U32(12);
        }
        // A final zero count ends the innermost scope list.
        data += U32(0);
        auto memory = std::make_shared<CMemory>(static_cast<std::uint32_t>(data.size()));
        std::memcpy(memory->GetData(), data.data(), data.size());
        CSerializer s;
        s.Begin(1, memory);
        CQuenlowVariables variables;
        variables.Deserialize(s);
        // A nonempty read error shows the reader stopped, and at most one scope was kept.
        EXPECT_NE(s.GetReadError(), "");
        EXPECT_LE(variables.GetScopeCount(), 1u);
    }
    {
        // Root field 3: a count of a million scopes, and no tables for them.
        std::string data = U32(1000000) + std::string(1000000, '\0');
        // The offset where the hand-built table starts, right after the million zero bytes.
        const std::uint32_t directory = static_cast<std::uint32_t>(data.size());
        // A hand-built trailer in which field 3 is given offset 0, where the million count sits,
        // and which ends with the table's own offset.
        data += U32(1) + U32(0) + U32(1) + U32(3) + U32(0) + U32(directory);
        auto memory = std::make_shared<CMemory>(static_cast<std::uint32_t>(data.size()));
        std::memcpy(memory->GetData(), data.data(), data.size());
        CSerializer s;
        // This archive is opened with Load, whereas the mode-1 one above used Begin(1, ...).
        s.Load(memory);
        CQuenlowVariables variables;
        variables.Deserialize(s);
        EXPECT_NE(s.GetReadError(), "");
        EXPECT_LE(variables.GetScopeCount(), data.size() / 8 + 17);  // the budget and the one refused
    }
}

namespace {
// Fault hook for the file replacer: returning true at the write step makes that step fail on every
// call.
bool FailEveryWrite(int step) { return step == platform::REPLACE_WRITE; }
}  // namespace

TEST(SaveFiles, AFailedWriteNamesItsPathAndSaysWhetherAnOlderFileIsKept) {
    EngineHarness h(RealSave());
    h.WriteScript("main.iet", "");
    ASSERT_FALSE(h.Boot());
    // The saves below name the slot with a backslash, but the expected path uses '/'.
    const std::string path = h.SaveDir() + "/slots/slot1.dat";
    struct Case {
        bool before;  // a good save of the slot exists
        bool kept;    // the messages say the previous file is kept
    } cases[] = {{false, false}, {true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        // The first case has no earlier file. The second writes a good save first, so the failed
        // write has an old file it can keep.
        if (c.before) {
            ASSERT_TRUE(h.RealSaveData().Save(false, false, "slots\\slot1.dat"));
        }
        const std::string old = c.before ? ReadFile(path) : std::string();
        const std::size_t errors = h.Errors().size();
        // The hook is cleared right after the Save, so the setup save of the next case runs
        // normally.
        platform::SetReplaceFaultHook(&FailEveryWrite);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(h.RealSaveData().Save(false, false, "slots\\slot1.dat"));
        const std::string stderrText = testing::internal::GetCapturedStderr();
        platform::SetReplaceFaultHook(nullptr);
        ASSERT_GT(h.Errors().size(), errors);
        const std::string& logged = h.Errors().back();
        // Both name the file as one path, UTF-8 with '/'.
        EXPECT_NE(logged.find(path + ": "), std::string::npos) << logged;
        // Standard error also names the same path and says the save was not written.
        EXPECT_NE(stderrText.find("the save file " + path + " was not written"), std::string::npos) << stderrText;
        EXPECT_EQ(logged.find("前のファイルは残っています") != std::string::npos, c.kept) << logged;
        EXPECT_EQ(stderrText.find("the previous one is kept") != std::string::npos, c.kept) << stderrText;
        // A failed write leaves no file where there was none, and the old bytes where there was
        // one.
        EXPECT_EQ(PathExists(path), c.before);
        if (c.before) {
            EXPECT_EQ(ReadFile(path), old);
        }
    }
}

namespace {

// For its life the calling thread reads and writes only what permission bits
// let it (root loses CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH, as another
// user lacks them); other threads keep theirs.
class BoundByPermissionBits {
public:
    // Reads the thread's capabilities into saved_, then sets an effective set without the two DAC
    // override bits.
    BoundByPermissionBits() {
        ::syscall(SYS_capget, &header_, saved_);
        __user_cap_data_struct bound[2] = {saved_[0], saved_[1]};
        // Both capability numbers fall in the first 32-bit word, so bound[1] is left as saved.
        bound[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        ::syscall(SYS_capset, &header_, bound);
    }
    // Restores the saved capabilities when the scope ends.
    ~BoundByPermissionBits() { ::syscall(SYS_capset, &header_, saved_); }

private:
    // Version 3 uses two data structs, and pid 0 selects the calling thread.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
};

}  // namespace

// Only a missing file is no save yet. A save that is there and cannot be
// read is a level-1 line with its path and the reason; a sandbox that
// refuses openat2 (with whatever error) reads it all the same.
TEST(SaveFiles, ASaveThatIsThereAndCannotBeReadIsLoggedWithItsPathAndReason) {
    EngineHarness h(RealSave());
    h.WriteScript("main.iet", "");
    ASSERT_FALSE(h.Boot());
    h.Engine().variables->SetString("s.v", "saved");
    ASSERT_TRUE(h.RealSaveData().Save(false, true, ""));
    const std::string saved = ReadFile(h.SaveDir() + "/system.dat");
    ASSERT_FALSE(saved.empty());
    // Where the file is for each case: a readable copy, a copy with mode 0, a folder with that
    // name, or nothing.
    enum There { kFile, kClosedFile, kFolder, kNothing };
    const struct {
        const char* name;
        int openat2Answer;  // 0: the kernel's own
        There there;
        bool loaded;
        const char* reason;  // of the line logged, or null for none
    } cases[] = {
        {"plain.dat", 0, kFile, true, nullptr},
        {"filtered.dat", EPERM, kFile, true, nullptr},
        {"old-kernel.dat", ENOSYS, kFile, true, nullptr},
        {"filtered-eacces.dat", EACCES, kFile, true, nullptr},
        {"refused.dat", 0, kClosedFile, false, "Permission denied"},
        {"folder.dat", 0, kFolder, false, "Is a directory"},
        {"missing.dat", 0, kNothing, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = h.SaveDir() + "/" + c.name;
        // Each case writes a copy of the saved system.dat under its own name.
        if (c.there == kFile || c.there == kClosedFile) WriteFile(path, saved);
        if (c.there == kClosedFile) {
            // Mode 0 leaves no read permission. With the DAC capabilities dropped, this also holds
            // when the test runs as root.
            ASSERT_EQ(::chmod(path.c_str(), 0), 0);
        }
        if (c.there == kFolder) std::filesystem::create_directories(path);
        // Set before every load, so a load that gets through shows as saved.
        h.Engine().variables->SetString("s.v", "changed");
        const std::size_t errors = h.Errors().size();
        // Makes the platform's openat2 fail with this error, so the load has to read the file
        // another way.
        platform::SetOpenat2Answer(c.openat2Answer);
        bool notLoaded;
        {
            // Scoped, so the capabilities are restored before the checks and the next case.
            BoundByPermissionBits bound;
            notLoaded = h.RealSaveData().Load(false, c.name);
        }
        platform::SetOpenat2Answer(0);
        EXPECT_EQ(notLoaded, !c.loaded);
        EXPECT_EQ(h.Var("s.v"), c.loaded ? "saved" : "changed");
        if (!c.reason) {
            // Missing files, and files read despite a refused openat2, add no error line.
            EXPECT_EQ(h.Errors().size(), errors);
            continue;
        }
        ASSERT_EQ(h.Errors().size(), errors + 1);
        const std::string& logged = h.Errors().back();
        EXPECT_NE(logged.find(path + ": "), std::string::npos) << logged;
        EXPECT_NE(logged.find(c.reason), std::string::npos) << logged;
    }
}

namespace {

// The archive of a save file written by the engine (version 1002).
std::string ArchiveOf(const std::string& file) {
    // Decode checks the header and inflates the stream; the payload is the archive bytes.
    CSaveData::Decoded decoded;
    std::string error;
    EXPECT_TRUE(CSaveData::Decode(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), decoded, error))
        << error;
    // Empty when decoding failed, which the EXPECT above has already reported.
    if (!decoded.payload) return std::string();
    return std::string(reinterpret_cast<const char*>(decoded.payload->GetData()), decoded.payload->GetSize());
}

// A whole save file (header and a sound zlib stream) around an archive.
std::string FileOf(char kind, const std::string& archive) {
    // Encode adds the header and compresses, so the result is a sound file around any archive
    // bytes, including damaged ones.
    const auto bytes = CSaveData::Encode(kind, reinterpret_cast<const std::uint8_t*>(archive.data()),
                                         static_cast<std::uint32_t>(archive.size()));
    return std::string(bytes.begin(), bytes.end());
}

// A game waiting in its second script block, with a slot saved there.
struct WaitingGame {
    // Boots and runs three frames, so the game stops at the long probe.wait (block index 2). It
    // saves slot.dat there, then sets v to after, so a load that gets through changes v back to
    // before.
    WaitingGame() : h(RealSave()) {
        h.WriteScript("main.iet", "[probe.set name=v value=before]\n[probe.wait time=100000000]\n[probe.record n=end]\n");
        EXPECT_FALSE(h.Boot());
        h.Frames(3);
        EXPECT_TRUE(h.RealSaveData().Save(false, false, "slot.dat"));
        slot = ReadFile(h.SaveDir() + "/slot.dat");
        h.Engine().variables->SetString("v", "after");
    }
    EngineHarness h;
    std::string slot;
};

}  // namespace

TEST(SaveFiles, AnArchiveCutShortIsRefusedAndTheGameGoesOnWhereItWas) {
    WaitingGame game;
    EngineHarness& h = game.h;
    const std::string archive = ArchiveOf(game.slot);
    ASSERT_GT(archive.size(), 64u);
    const std::int32_t index = h.Caret().index;
    const std::int32_t status = h.Status();
    ASSERT_EQ(index, 2);
    // Cuts one byte short, four bytes short, at half, down to four bytes, and to nothing.
    for (std::size_t keep : {archive.size() - 1, archive.size() - 4, archive.size() / 2, std::size_t{4}, std::size_t{0}}) {
        SCOPED_TRACE(keep);
        // The file around the cut archive is sound, so any refusal comes from reading the archive
        // itself.
        WriteFile(h.SaveDir() + "/cut.dat", FileOf('S', archive.substr(0, keep)));
        const std::size_t errors = h.Errors().size();
        EXPECT_TRUE(h.RealSaveData().Load(false, "cut.dat"));
        // One level-1 line says why; nothing of the running game changed.
        ASSERT_EQ(h.Errors().size(), errors + 1);
        EXPECT_NE(h.Errors().back().find("cut.dat"), std::string::npos) << h.Errors().back();
        EXPECT_EQ(h.Caret().file, "main.iet");
        EXPECT_EQ(h.Caret().index, index);
        EXPECT_EQ(h.Status(), status);
        EXPECT_EQ(h.Var("v"), "after");
    }
    // The whole archive still loads.
    WriteFile(h.SaveDir() + "/whole.dat", FileOf('S', archive));
    // The full archive loads (false): v returns to before and the caret stays at index 2.
    EXPECT_FALSE(h.RealSaveData().Load(false, "whole.dat"));
    EXPECT_EQ(h.Var("v"), "before");
    EXPECT_EQ(h.Caret().index, index);
}

// Damaged archives of every kind, each in a sound file: the load is refused
// (with the game as it was) or it goes through; it never crashes and never
// half-applies.
TEST(SaveFiles, DamagedArchivesUnderStress) {
    WaitingGame game;
    EngineHarness& h = game.h;
    const std::string archive = ArchiveOf(game.slot);
    ASSERT_FALSE(archive.empty());
    std::vector<std::string> variants;
    // Roughly 150 prefixes of the archive, each shorter than the whole, from empty upwards.
    const std::size_t step = std::max<std::size_t>(1, archive.size() / 150);
    for (std::size_t keep = 0; keep < archive.size(); keep += step) variants.push_back(archive.substr(0, keep));
    const std::size_t cuts = variants.size();
    std::uint32_t seed = 12345;
    // A fixed-seed linear congruential generator makes the damaged variants the same on every run.
    const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (int i = 0; i < 200; ++i) {
        std::string damaged = archive;
        // Replaces 1 to 4 bytes at random places with random values.
        const int flips = 1 + static_cast<int>(next() % 4);
        for (int k = 0; k < flips; ++k) damaged[next() % damaged.size()] = static_cast<char>(next() >> 16);
        variants.push_back(damaged);
    }
    for (int i = 0; i < 40; ++i) {
        std::string damaged = archive;
        // Inserts a run of 1 to 9 equal bytes at a random place.
        damaged.insert(next() % damaged.size(), std::string(1 + next() % 9, static_cast<char>(next() >> 8)));
        variants.push_back(damaged);
    }
    std::size_t refusedCuts = 0;
    bool changed = false;
    for (std::size_t i = 0; i < variants.size(); ++i) {
        SCOPED_TRACE(i);
        // The previous load changed the game, so slot.dat is loaded back and v is reset before the
        // next variant.
        if (changed) {
            // Back to the waiting game after a load that went through.
            ASSERT_FALSE(h.RealSaveData().LoadBytes(reinterpret_cast<const std::uint8_t*>(game.slot.data()),
                                                    game.slot.size(), "slot.dat"));
            h.Engine().variables->SetString("v", "after");
        }
        const std::string file = FileOf('S', variants[i]);
        const std::size_t errors = h.Errors().size();
        const CQuenlow::CCaret before = h.Caret();
        // LoadBytes takes file contents directly; false means the load went through.
        changed = !h.RealSaveData().LoadBytes(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), "bad.dat");
        // A refusal must add exactly one error and leave the caret and v as they were.
        if (!changed) {
            if (i < cuts) ++refusedCuts;
            EXPECT_EQ(h.Errors().size(), errors + 1);
            EXPECT_EQ(h.Caret().file, before.file);
            EXPECT_EQ(h.Caret().index, before.index);
            EXPECT_EQ(h.Caret().status, before.status);
            EXPECT_EQ(h.Var("v"), "after");
        }
        // Runs a frame after every variant, so whatever state the load left behind is exercised.
        h.Frame();
    }
    // Every cut archive is refused.
    EXPECT_EQ(refusedCuts, cuts);
}

TEST(SaveFiles, AFailedCompressionFailsTheSaveAndKeepsTheOldFile) {
    EngineHarness h(RealSave());
    h.WriteScript("main.iet", "");
    ASSERT_FALSE(h.Boot());
    ASSERT_TRUE(h.RealSaveData().Save(false, true, "slot.dat"));
    const std::string old = ReadFile(h.SaveDir() + "/slot.dat");
    const std::string oldGlobals = ReadFile(h.SaveDir() + "/saveg.dat");
    h.Engine().variables->SetString("g.changed", "1");
    // The hook makes every compression fail until it is cleared.
    CSaveData::SetCompressionFaultHook([] { return true; });
    const std::size_t errors = h.Errors().size();
    EXPECT_FALSE(h.RealSaveData().Save(false, true, "slot.dat"));
    CSaveData::SetCompressionFaultHook(nullptr);
    EXPECT_EQ(ReadFile(h.SaveDir() + "/slot.dat"), old);
    EXPECT_EQ(ReadFile(h.SaveDir() + "/saveg.dat"), oldGlobals);
    EXPECT_EQ(h.Errors().size(), errors + 3);  // the slot, saveg.dat, system.dat
    // The globals were not written: they are written again next time.
    EXPECT_TRUE(h.Engine().variables->IsGlobalChanged());
    // A save without force still writes saveg.dat, because the changed flag stayed set.
    EXPECT_TRUE(h.RealSaveData().Save(false, false, ""));
    EXPECT_NE(ReadFile(h.SaveDir() + "/saveg.dat"), oldGlobals);
}

TEST(SaveFiles, NoLinkLeadsASaveOrALoadOutOfTheSaveFolder) {
    EngineHarness h(RealSave());
    h.WriteScript("main.iet", "");
    ASSERT_FALSE(h.Boot());
    TempDir outside;
    WriteFile(outside / "victim.dat", "outside");
    std::filesystem::create_directories(h.SaveDir());
    // away links to a folder outside the save folder, and victim.dat links to a file outside it.
    std::filesystem::create_directory_symlink(outside.Path(), h.SaveDir() + "/away");
    std::filesystem::create_symlink(outside / "victim.dat", h.SaveDir() + "/victim.dat");
    // Saving through the folder link, into a new folder beneath it, or onto the outside file
    // through a backslash path is refused.
    for (const char* name : {"away/slot.dat", "away/new/slot.dat", "away\\victim.dat"}) {
        SCOPED_TRACE(name);
        const std::size_t errors = h.Errors().size();
        EXPECT_FALSE(h.RealSaveData().Save(false, false, name));
        EXPECT_GT(h.Errors().size(), errors);
    }
    EXPECT_FALSE(PathExists(outside / "slot.dat"));
    EXPECT_FALSE(PathExists(outside / "new"));
    EXPECT_EQ(ReadFile(outside / "victim.dat"), "outside");
    // A save over a link replaces the link, never what it names.
    EXPECT_TRUE(h.RealSaveData().Save(false, false, "victim.dat"));
    EXPECT_EQ(ReadFile(outside / "victim.dat"), "outside");
    EXPECT_FALSE(std::filesystem::is_symlink(h.SaveDir() + "/victim.dat"));
    // Nor is a save read through a link out of the folder.
    WriteFile(outside / "slot.dat", ReadFile(h.SaveDir() + "/victim.dat"));
    const std::size_t errors = h.Errors().size();
    // A load through the folder link is refused (true) with an error.
    EXPECT_TRUE(h.RealSaveData().Load(false, "away/slot.dat"));
    EXPECT_GT(h.Errors().size(), errors);
}
