/*
 * Checks the sound loaders by decoding generated tones and comparing the PCM bytes with what
 * Python's wave module, sox and ffmpeg make of the same files. The fixture makes a fresh temporary
 * directory current, so the relative names given to MakeTone, RunCommand and Load all refer to the
 * same files. It also clears the pack lookup caches around each test, so lookups made for one
 * directory do not carry over. Load goes through the loader set built on the pack file factory and
 * covers loose files, pack entries, bare names and intros with a looping companion. The later
 * tests drive CWave and CVorbis directly for header and stream edge cases.
 */
#include "media/sound.h"

#include <gtest/gtest.h>

#include <cstring>

#include "foundation/pack_file.h"
#include "media_test_support.h"
#include "support/pack_writer.h"
#include "support/test_util.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

class SoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The current directory must be switched before the loaders are used, since every name a
        // test loads or writes is relative to it.
        cwd_ = std::make_unique<ScopedCurrentDir>(dir_.Path());
        // Cleared here and again in TearDown, so pack lookups remembered from another test or
        // directory cannot answer this test's loads.
        ClearPackLookupCaches();
        // One loader set per test; it opens pack entries through the pack file factory and loose
        // files otherwise.
        loaders_ = MakeSoundLoaders(std::make_shared<CQuenlowPackFileFactory>());
    }
    void TearDown() override {
        ClearPackLookupCaches();
        cwd_.reset();
    }

    std::shared_ptr<ISound> Load(const std::string& name) {
        std::shared_ptr<ISound> sound;
        // The loader reports failure by returning true, so a failed load gives nullptr and a test
        // can assert on the pointer alone.
        if (loaders_->Load(sound, name)) return nullptr;
        return sound;
    }

    // Declared before cwd_, so members are destroyed with cwd_ first, and the old directory is
    // restored before the temporary one is removed.
    TempDir dir_;
    std::unique_ptr<ScopedCurrentDir> cwd_;
    std::shared_ptr<CSoundLoaders> loaders_;
};

// The frames of each WAVE file as Python's wave module reads them (one
// interpreter for all of them).
std::vector<std::string> PythonWaveFrames(const std::vector<std::string>& paths) {
    // Each path is shell-quoted and appended with a leading space, so all files go to one
    // interpreter as separate arguments.
    std::string names;
    for (const std::string& path : paths) names += " " + ShellQuote(path);
    // For each argument the script writes every frame of that file to the path plus ".frames", and
    // the loop below reads those files back.
    RunCommand("python3 -c 'import wave,sys\nfor n in sys.argv[1:]:\n w=wave.open(n,\"rb\")\n "
               "open(n+\".frames\",\"wb\").write(w.readframes(w.getnframes()))' " + names);
    std::vector<std::string> frames;
    // A file the script could not read leaves no .frames file and yields an empty string, which
    // the callers reject with ASSERT_FALSE(empty).
    for (const std::string& path : paths) frames.push_back(PathExists(path + ".frames") ? ReadFile(path + ".frames") : "");
    return frames;
}

// A one-path form of the above, taking the single result.
std::string PythonWaveFrames(const std::string& path) { return PythonWaveFrames(std::vector<std::string>{path})[0]; }

}  // namespace

// Covers mono and stereo, 8 and 16 bits, and rates from 8000 to 96000. All files are converted by
// one Python run before any is loaded.
TEST_F(SoundTest, WaveMatchesPythonsWaveModule) {
    struct Case {
        int rate, channels, bits;
    } cases[] = {{8000, 1, 8}, {11025, 2, 8}, {22050, 1, 16}, {44100, 2, 16}, {48000, 2, 16}, {96000, 1, 16}};
    std::vector<std::string> names;
    for (const Case& c : cases) {
        names.push_back("t" + std::to_string(c.rate) + ".wav");
        MakeTone(names.back(), c.rate, c.channels, c.bits, 0.3, "sine 440");
    }
    const std::vector<std::string> frames = PythonWaveFrames(names);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const Case& c = cases[i];
        const std::string& name = names[i];
        SCOPED_TRACE(name);
        auto sound = Load(name);
        ASSERT_TRUE(sound);
        EXPECT_EQ(sound->GetSampleRate(), static_cast<std::uint32_t>(c.rate));
        EXPECT_EQ(sound->GetChannels(), c.channels);
        EXPECT_EQ(sound->GetBitsPerSample(), c.bits);
        const std::string& expected = frames[i];
        ASSERT_FALSE(expected.empty());
        // The reported data size must equal the frame bytes Python reads, and a plain file has no
        // companion.
        EXPECT_EQ(sound->GetDataSize(), expected.size());
        EXPECT_EQ(sound->GetCompanionDataSize(), 0u);
        // Reading in 1000-byte and then 4096-byte pieces after Rewind checks that the piece size
        // does not change the bytes or where a read resumes.
        EXPECT_TRUE(ReadAll(*sound, 1000) == expected);
        sound->Rewind();
        EXPECT_TRUE(ReadAll(*sound, 4096) == expected);
    }
}

// Each tone is encoded to Ogg Vorbis, and the loaded PCM must equal sox's signed 16-bit output
// exactly. It only has to stay within 2 per sample of ffmpeg's output, and be nearly as long.
TEST_F(SoundTest, VorbisMatchesSoxByteForByteAndFfmpegClosely) {
    struct Case {
        int rate, channels;
    } cases[] = {{22050, 1}, {44100, 2}, {48000, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << "/" << c.channels);
        const std::string name = "v" + std::to_string(c.rate);
        MakeTone(name + ".wav", c.rate, c.channels, 16, 0.5, "sine 300-3000");
        MakeOgg(name + ".wav", name + ".ogg");
        auto sound = Load(name + ".ogg");
        ASSERT_TRUE(sound);
        EXPECT_EQ(sound->GetSampleRate(), static_cast<std::uint32_t>(c.rate));
        EXPECT_EQ(sound->GetChannels(), c.channels);
        EXPECT_EQ(sound->GetBitsPerSample(), 16);
        std::string sox;
        RunCommand("sox " + name + ".ogg -t s16 -", &sox);
        ASSERT_FALSE(sox.empty());
        const std::string pcm = ReadAll(*sound, 3000);
        EXPECT_EQ(sound->GetDataSize(), pcm.size());
        EXPECT_TRUE(pcm == sox);
        std::string ffmpeg;
        RunCommand("ffmpeg -v quiet -i " + name + ".ogg -f s16le -", &ffmpeg);
        // (ffmpeg's own decoder may give a few samples more at the end.)
        ASSERT_GE(ffmpeg.size(), pcm.size() * 9 / 10);
        EXPECT_LE(MaxSampleDifference(pcm, ffmpeg), 2);
        // Preloaded, and rewound: the same bytes again.
        sound->Preload();
        // The cast holds because an .ogg name loads as a CVorbis, as
        // NamesWithoutAndWithOddExtensions checks with dynamic_cast.
        EXPECT_TRUE(static_cast<CVorbis&>(*sound).IsPreloaded());
        EXPECT_TRUE(ReadAll(*sound, 7000) == sox);
        sound->Rewind();
        EXPECT_TRUE(ReadAll(*sound, 4096) == sox);
    }
}

// The WAVE and Ogg data are stored in a pack under the names se\p.wav and se\p.ogg. At the top
// level the loose files are only p.wav and p.ogg, so the loads must come from the pack and still
// match Python and sox.
TEST_F(SoundTest, PackEntriesReadLikeLooseFiles) {
    MakeTone("p.wav", 22050, 2, 16, 0.2, "sine 440");
    MakeOgg("p.wav", "p.ogg");
    const std::string wav = ReadFile(dir_ / "p.wav");
    const std::string ogg = ReadFile(dir_ / "p.ogg");
    PackOptions options;
    options.version = 8;  // scrambled contents
    // Each entry name keeps the backslash path form used inside the pack.
    WriteFile(dir_ / "root.pfs", BuildPack({{"se\\p.wav", wav}, {"se\\p.ogg", ogg}}, options));
    std::string sox;
    RunCommand("sox p.ogg -t s16 -", &sox);
    const std::string python = PythonWaveFrames("p.wav");
    // The pack was written after SetUp cleared the caches, so clearing again here makes the next
    // lookups find root.pfs.
    ClearPackLookupCaches();
    auto wave = Load("se\\p.wav");
    ASSERT_TRUE(wave);
    EXPECT_TRUE(ReadAll(*wave, 999) == python);
    auto vorbis = Load("se\\p");  // bare name: .ogg comes first
    ASSERT_TRUE(vorbis);
    EXPECT_EQ(vorbis->GetDataSize(), sox.size());
    EXPECT_TRUE(ReadAll(*vorbis, 4096) == sox);
    vorbis->Rewind();
    // Preload is called after Rewind here, so switching to the memory copy must keep the rewound
    // position.
    vorbis->Preload();
    EXPECT_TRUE(ReadAll(*vorbis, 4096) == sox);
}

// Runs once with WAVE and once with Vorbis. m_a is an intro whose companion m_b follows it, and
// after Rewind only m_b plays.
TEST_F(SoundTest, AnIntroContinuesWithItsCompanionAndOnlyTheCompanionRepeats) {
    for (const std::string extension : {"wav", "ogg"}) {
        SCOPED_TRACE(extension);
        MakeTone("m_a.wav", 44100, 2, 16, 0.1, "sine 440");
        MakeTone("m_b.wav", 44100, 2, 16, 0.15, "sine 880");
        if (extension == "ogg") {
            MakeOgg("m_a.wav", "m_a.ogg");
            MakeOgg("m_b.wav", "m_b.ogg");
        }
        std::string intro, loop;
        if (extension == "wav") {
            intro = PythonWaveFrames("m_a.wav");
            loop = PythonWaveFrames("m_b.wav");
        } else {
            RunCommand("sox m_a.ogg -t s16 -", &intro);
            RunCommand("sox m_b.ogg -t s16 -", &loop);
        }
        auto sound = Load("m_a." + extension);
        ASSERT_TRUE(sound);
        // GetDataSize counts only the intro, while the companion's size is reported separately.
        EXPECT_EQ(sound->GetDataSize(), intro.size());
        EXPECT_EQ(sound->GetCompanionDataSize(), loop.size());
        // One read that crosses the seam.
        std::string all(intro.size() + 400, '\0');
        // The read asks for 400 bytes more than the intro holds and must get them all in one call:
        // the intro followed by the start of the loop.
        ASSERT_EQ(sound->Read(all.data(), static_cast<std::uint32_t>(all.size())), static_cast<std::int32_t>(all.size()));
        EXPECT_TRUE(all == intro + loop.substr(0, 400));
        const std::string rest = ReadAll(*sound, 5000);
        EXPECT_TRUE(rest == loop.substr(400));
        sound->Rewind();
        // Rewind goes to the start of the companion, not of the intro.
        EXPECT_TRUE(ReadAll(*sound, 5000) == loop);
        // The loop file alone has no companion.
        auto b = Load("m_b." + extension);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->GetCompanionDataSize(), 0u);
        // Removes both pairs so the Vorbis pass begins from freshly made files.
        RunCommand("rm -f m_a.* m_b.*");
    }
}

// A stem ending in "_a" gives the same name with "_b", and the extension keeps its case. Names
// without such a stem give "", and so does "_a" that sits in a directory part. A name with no
// extension gives "x_b.", with a trailing dot.
TEST_F(SoundTest, CompanionNames) {
    struct Case {
        const char* path;
        const char* companion;
    } cases[] = {{"bgm01_a.ogg", "bgm01_b.ogg"}, {"bgm\\x_a.WAV", "bgm\\x_b.WAV"}, {"_a.ogg", "_b.ogg"},
                 {"a.ogg", ""},  {"x_b.ogg", ""}, {"x_a", "x_b."}, {"dir_a\\x.ogg", ""}};
    for (const Case& c : cases) EXPECT_EQ(CSoundSource::CompanionName(c.path), c.companion) << c.path;
}

// Each MakeTone overwrites c_b.wav. A mono or 8-bit companion to a stereo 16-bit intro is dropped,
// which shows as a zero companion size. A companion at another rate is kept, and the sound reports
// the intro's rate.
TEST_F(SoundTest, ACompanionOfAnotherLayoutIsRefusedAndAnotherRatePlaysAtTheIntros) {
    MakeTone("c_a.wav", 22050, 2, 16, 0.1, "sine 440");
    MakeTone("c_b.wav", 22050, 1, 16, 0.1, "sine 440");  // mono
    auto sound = Load("c_a.wav");
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->GetCompanionDataSize(), 0u);
    MakeTone("c_b.wav", 22050, 2, 8, 0.1, "sine 440");  // 8-bit
    sound = Load("c_a.wav");
    EXPECT_EQ(sound->GetCompanionDataSize(), 0u);
    MakeTone("c_b.wav", 11025, 2, 16, 0.1, "sine 440");  // another rate: accepted
    sound = Load("c_a.wav");
    EXPECT_EQ(sound->GetCompanionDataSize(), PythonWaveFrames("c_b.wav").size());
    EXPECT_EQ(sound->GetSampleRate(), 22050u);
}

// Bare names try both extensions with Vorbis first, and the extension match ignores case. "both"
// has both files and loads as Vorbis, while "only" finds only.WAV.
TEST_F(SoundTest, NamesWithoutAndWithOddExtensions) {
    MakeTone("w.wav", 8000, 1, 16, 0.05, "sine 440");
    MakeOgg("w.wav", "both.ogg");
    RunCommand("cp w.wav both.wav && cp both.ogg upper.OGG && cp both.ogg mixed.Ogg && cp w.wav only.WAV && "
               "cp both.ogg fake.wav");
    struct Case {
        const char* name;
        bool vorbis;
    } cases[] = {{"both", true}, {"upper", true}, {"mixed.Ogg", true}, {"only", false}, {"w", false}};
    for (const Case& c : cases) {
        // Every case must load, and the dynamic_cast tells which decoder took it.
        auto sound = Load(c.name);
        ASSERT_TRUE(sound) << c.name;
        EXPECT_EQ(dynamic_cast<CVorbis*>(sound.get()) != nullptr, c.vorbis) << c.name;
    }
    // A mislabelled file: the WAVE loader refuses it, and Vorbis decodes it
    // from its start.
    auto fake = Load("fake.wav");
    ASSERT_TRUE(fake);
    std::string sox;
    RunCommand("sox both.ogg -t s16 -", &sox);
    EXPECT_TRUE(ReadAll(*fake, 4096) == sox);
    // A missing file, an empty name and a non-audio .ogg all fail to load.
    EXPECT_FALSE(Load("missing"));
    EXPECT_FALSE(Load(""));
    WriteFile(dir_ / "junk.ogg", "not a sound at all");
    EXPECT_FALSE(Load("junk.ogg"));
}

// Hand-built RIFF files test how far CWave tolerates or refuses bad headers. The size in each case
// is the data bytes it must deliver, cut down to whole frames. For example, plain stereo 16-bit
// has 4-byte frames, so 10 data bytes give 8, and 7 bytes at mono 16-bit give 6.
TEST_F(SoundTest, WaveHeadersThatWritersGetWrong) {
    const std::string pcm = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a";
    // k is the bytes per frame. When not given, the byte rate is k*rate and the block align is k;
    // passing either one builds a mismatched header.
    auto fmt = [](int channels, int rate, int bits, int align = -1, int rateBytes = -1) {
        const int k = channels * (bits / 8);
        return Chunk("fmt ", U16(1) + U16(channels) + U32(rate) + U32(rateBytes < 0 ? k * rate : rateBytes) +
                                 U16(align < 0 ? k : align) + U16(bits));
    };
    // The RIFF size counts the "WAVE" tag plus the chunks.
    auto riff = [](const std::string& body) { return "RIFF" + U32(4 + body.size()) + "WAVE" + body; };
    struct Case {
        const char* what;
        std::string file;
        std::int64_t size;  // -1: refused
    } cases[] = {
        {"plain", riff(fmt(2, 8000, 16) + Chunk("data", pcm)), 8},
        {"odd chunk with its pad byte", riff(Chunk("LIST", "abc") + std::string(1, '\0') + fmt(1, 8000, 8) + Chunk("data", pcm)), 10},
        {"odd chunk without its pad byte", riff(Chunk("LIST", "abc") + fmt(1, 8000, 8) + Chunk("data", pcm)), 10},
        {"odd chunk whose pad looks like an id", riff(Chunk("junk", "abc") + "x" + fmt(1, 8000, 8) + Chunk("data", pcm)), 10},
        {"size 0xFFFFFFFF", riff(fmt(2, 8000, 16) + "data" + U32(0xFFFFFFFFu) + pcm), 8},
        {"size past the end", riff(fmt(1, 8000, 16) + "data" + U32(1000) + pcm.substr(0, 7)), 6},
        {"longer fmt chunk", riff(Chunk("fmt ", fmt(1, 8000, 8).substr(8) + "\0\0") + Chunk("data", pcm)), 10},
        {"24 bits", riff(fmt(1, 8000, 24) + Chunk("data", pcm)), -1},
        {"three channels", riff(fmt(3, 8000, 16) + Chunk("data", pcm)), -1},
        {"rate 99", riff(fmt(1, 99, 16) + Chunk("data", pcm)), -1},
        {"rate 200001", riff(fmt(1, 200001, 16) + Chunk("data", pcm)), -1},
        {"rate 100", riff(fmt(1, 100, 16) + Chunk("data", pcm)), 10},
        {"bad block align", riff(fmt(2, 8000, 16, 2) + Chunk("data", pcm)), -1},
        {"bad byte rate", riff(fmt(2, 8000, 16, -1, 1234) + Chunk("data", pcm)), -1},
        {"float", riff(Chunk("fmt ", U16(3) + fmt(1, 8000, 16).substr(10)) + Chunk("data", pcm)), -1},
        {"short fmt", riff(Chunk("fmt ", fmt(1, 8000, 16).substr(8, 14)) + Chunk("data", pcm)), -1},
        {"no data", riff(fmt(1, 8000, 16)), -1},
        {"data before fmt", riff(Chunk("data", pcm) + fmt(1, 8000, 16)), -1},
        {"not RIFF", "RIFX" + riff(fmt(1, 8000, 16) + Chunk("data", pcm)).substr(4), -1},
        {"truncated", riff(fmt(1, 8000, 16)).substr(0, 20), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(dir_ / "h.wav", c.file);
        auto file = std::make_shared<CFile>();
        // CFile::Open reports failure as true, as CWave::Open does just below.
        ASSERT_FALSE(file->Open("h.wav"));
        CWave wave;
        const bool failed = wave.Open(file);
        EXPECT_EQ(failed, c.size < 0);
        if (failed) continue;
        EXPECT_EQ(wave.GetDataSize(), static_cast<std::uint64_t>(c.size));
        std::string got(64, '\0');
        // Read returns the bytes delivered. A second read at the end returns 0, and the bytes
        // beyond c.size are not compared.
        EXPECT_EQ(wave.Read(got.data(), 64), c.size);
        EXPECT_EQ(got.substr(0, static_cast<std::size_t>(c.size)), pcm.substr(0, static_cast<std::size_t>(c.size)));
        EXPECT_EQ(wave.Read(got.data(), 64), 0);
    }
}

// Reads shorter than one frame, an unopened decoder, and the seek and read callbacks used on the
// preloaded memory copy.
TEST_F(SoundTest, VorbisEdgeCases) {
    MakeTone("e.wav", 44100, 2, 16, 0.5, "sine 440");
    MakeOgg("e.wav", "e.ogg");
    auto sound = Load("e.ogg");
    ASSERT_TRUE(sound);
    char byte = 7;
    EXPECT_EQ(sound->Read(&byte, 0), 0);
    // A stereo 16-bit frame is 4 bytes, so a 1-byte request delivers nothing rather than part of a
    // sample.
    EXPECT_EQ(sound->Read(&byte, 1), 0);  // less than one sample frame
    CVorbis empty;
    // An unopened CVorbis returns -1 from Read, and Rewind and Preload on it must simply return.
    EXPECT_EQ(empty.Read(&byte, 4), -1);
    empty.Rewind();
    empty.Preload();

    // The memory copy: a seek outside it fails and leaves the position.
    auto& vorbis = static_cast<CVorbis&>(*sound);
    vorbis.Preload();
    const std::int64_t size = static_cast<std::int64_t>(ReadFile(dir_ / "e.ogg").size());
    // The origin values 0, 1 and 2 mean start, current position and end, as in fseek. From 100,
    // moving back 101 would land before the start, so it fails.
    ASSERT_EQ(CVorbis::SeekCallback(&vorbis, 100, 0), 0);
    EXPECT_EQ(CVorbis::SeekCallback(&vorbis, -101, 1), -1);
    EXPECT_EQ(CVorbis::TellCallback(&vorbis), 100);
    // These seeks fail: one byte past the end, an offset that would overflow, and an unknown
    // origin 7. None of them moves the position from 100.
    EXPECT_EQ(CVorbis::SeekCallback(&vorbis, 1, 2), -1);
    EXPECT_EQ(CVorbis::SeekCallback(&vorbis, INT64_MAX, 1), -1);
    EXPECT_EQ(CVorbis::SeekCallback(&vorbis, 0, 7), -1);
    EXPECT_EQ(CVorbis::TellCallback(&vorbis), 100);
    // Ten bytes before the end leaves exactly ten to read, so a 32-byte read gets 10 and the next
    // gets 0.
    EXPECT_EQ(CVorbis::SeekCallback(&vorbis, -10, 2), 0);
    EXPECT_EQ(CVorbis::TellCallback(&vorbis), size - 10);
    char tail[32];
    EXPECT_EQ(CVorbis::ReadCallback(tail, 1, 32, &vorbis), 10u);
    EXPECT_EQ(CVorbis::ReadCallback(tail, 1, 32, &vorbis), 0u);
}

// Two seconds of pink noise are encoded, and then a tenth of the file is cut out or 300 bytes are
// overwritten. The decoder must resynchronise and produce exactly what sox does.
TEST_F(SoundTest, DamagedVorbisStreamsDecodeWhatTheyCan) {
    MakeTone("d.wav", 44100, 2, 16, 2.0, "pinknoise");
    MakeOgg("d.wav", "d.ogg");
    const std::string ogg = ReadFile(dir_ / "d.ogg");
    // Pages cut out of the middle (a hole), or bytes overwritten: decoding
    // goes on behind them, as in sox.
    const std::size_t n = ogg.size();
    // Drops the bytes from 60% to 70% of the file, which splits pages at both cuts.
    std::string holed = ogg.substr(0, n * 6 / 10) + ogg.substr(n * 7 / 10);
    std::string garbled = ogg;
    for (std::size_t i = n * 8 / 10; i < n * 8 / 10 + 300; ++i) garbled[i] = static_cast<char>(i * 37);
    for (const std::string* damaged : {&holed, &garbled}) {
        WriteFile(dir_ / "x.ogg", *damaged);
        std::string sox;
        RunCommand("sox x.ogg -t s16 - 2>/dev/null", &sox);
        auto sound = Load("x.ogg");
        ASSERT_TRUE(sound);
        std::string all;
        // The buffer is twice the request and filled with 0x55, so a write past 4096 bytes shows
        // up at buffer[4096].
        std::vector<char> buffer(8192, '\x55');
        // The count caps the loop in case Read never returns 0 or less.
        for (int i = 0; i < 10000; ++i) {
            const std::int32_t got = sound->Read(buffer.data(), 4096);
            ASSERT_LE(got, 4096);
            if (got <= 0) break;
            all.append(buffer.data(), static_cast<std::size_t>(got));
        }
        EXPECT_EQ(buffer[4096], '\x55');  // nothing written past the request
        // 44100 * 4 bytes is one second of stereo 16-bit, so more than half the two-second tone
        // must survive.
        EXPECT_GT(all.size(), 44100u * 4);
        EXPECT_TRUE(all == sox);
    }
}
