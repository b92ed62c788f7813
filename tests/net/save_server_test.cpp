#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "engine/save_data.h"
#include "foundation/dynamic_variables.h"
#include "net/save_server.h"
#include "net/url.h"
#include "net_test_support.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "support/child_process.h"
#include "support/engine_harness.h"
#include "support/temp_writer.h"

namespace quenlow {
namespace {

using test::EngineHarness;

// A slot file as the save writer makes it: "BOW", 'S', 1002, the payload
// size and the payload as one zlib stream.
std::string SaveFile(const std::string& payload) {
    uLongf size = compressBound(payload.size());
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(payload.data()),
              payload.size(), 9);
    packed.resize(size);
    std::string out = "BOWS";
    for (std::uint32_t v : {1002u, static_cast<std::uint32_t>(payload.size())})
        for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out + packed;
}

void SetTime(const std::string& path, long t) {
    struct utimbuf times = {t, t};
    ASSERT_EQ(::utime(path.c_str(), &times), 0) << path;
}

long GetTimeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_mtime) : -1;
}

std::string Sha256(const std::string& path) {
    std::string out;
    test::RunCommand("sha256sum " + test::ShellQuote(path), &out);
    return out.substr(0, 64);
}

class SaveServerTest : public ::testing::Test {
protected:
    SaveServerTest() = default;
    explicit SaveServerTest(const test::HarnessOptions& options) : h_(options) {}

    void SetUp() override {
        serverDir_ = (dir_ / "server");
        std::filesystem::create_directories(serverDir_);
        port_ = test::StartPythonServer(server_, "net/save_server_stub.py", {serverDir_});
        ASSERT_FALSE(port_.empty()) << "the save server did not start";
        saveDir_ = h_.GameDir() + "/save data";
        std::filesystem::create_directories(saveDir_ + "/sub");
        CDynamicVariables::GetInstance()->SetString("SaveDataPath", saveDir_);
        // The exchange sleeps between polls: really, so that a slow server
        // is not taken for a silent one on the harness's clock.
        platform::SetSleepHook([](std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
    }
    void TearDown() override { CDynamicVariables::GetInstance()->SetString("SaveDataPath", ""); }

    // Runs one unison tag; s.result starts as "before".
    void Unison(const std::string& file, const std::string& app, const std::string& pass = "pa ss&=",
                const std::string& server = std::string()) {
        const std::string url = server.empty() ? "http://127.0.0.1:" + port_ + "/sync.php" : server;
        Run("[probe.set name=s.result value=before]\n[unison file=\"" + file + "\" server=\"" + url +
            "\" appname=\"" + app + "\" id=\"user 1\" pass=\"" + pass + "\"]\n");
        for (const std::string& line : h_.Log()) EXPECT_EQ(line.find(pass), std::string::npos) << line;
    }
    // Boots the game with this main.iet and runs it to its end.
    void Run(const std::string& script) {
        h_.WriteScript("main.iet", script);
        h_.Engine().scriptCache.clear();  // the script changes between calls
        h_.Engine().labelMaps.clear();
        ASSERT_FALSE(h_.Boot());
        h_.RunToEnd();
    }
    std::string Queries() { return test::ReadFile(serverDir_ + "/queries.log"); }

    test::TempDir dir_;
    std::string serverDir_;
    std::string saveDir_;
    test::ChildProcess server_;
    std::string port_;
    EngineHarness h_;
};

TEST_F(SaveServerTest, ANewerServerCopyIsDownloaded) {
    const std::string remote = SaveFile(std::string(70000, 'r'));
    test::WriteFile(serverDir_ + "/slot1.dat", remote);
    SetTime(serverDir_ + "/slot1.dat", 2000000000);
    test::WriteFile(saveDir_ + "/slot1.dat", SaveFile("local"));
    SetTime(saveDir_ + "/slot1.dat", 1000000000);
    Unison("slot1.dat", "game");
    EXPECT_TRUE(test::ReadFile(saveDir_ + "/slot1.dat") == remote);
    EXPECT_EQ(h_.Var("s.result"), "before");
    EXPECT_TRUE(h_.Errors().empty());
    // The query names the four values, encoded.
    EXPECT_NE(Queries().find("\"mode\": \"down\", \"appname\": \"game\", \"id\": \"user 1\""), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(saveDir_ + "/slot1.dat.download"));
}

// The server's copy replaces a save as the engine's own saves replace one:
// with the save's permission bits, through temporary files of its own,
// never more open than the save; what else lies beside the save (another
// transfer's file under the name a shared temporary file would have) stays.
TEST_F(SaveServerTest, ADownloadedCopyKeepsTheSavesModeAndTouchesNothingBesideIt) {
    const std::string remote = SaveFile(std::string(70000, 'm'));
    test::WriteFile(serverDir_ + "/private.dat", remote);
    SetTime(serverDir_ + "/private.dat", 2000000000);
    test::WriteFile(saveDir_ + "/private.dat", SaveFile("local"));
    SetTime(saveDir_ + "/private.dat", 1000000000);
    ASSERT_EQ(::chmod((saveDir_ + "/private.dat").c_str(), 0600), 0);
    test::WriteFile(saveDir_ + "/private.dat.download", "another transfer");
    Unison("private.dat", "game");
    EXPECT_EQ(h_.Var("s.result"), "before");
    EXPECT_TRUE(test::ReadFile(saveDir_ + "/private.dat") == remote);
    struct stat st {};
    ASSERT_EQ(::stat((saveDir_ + "/private.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(test::ReadFile(saveDir_ + "/private.dat.download"), "another transfer");
    EXPECT_EQ(test::NamesIn(saveDir_), (std::vector<std::string>{"private.dat", "private.dat.download", "sub"}));
}

// A game made on Windows names its saves in any letter case: the server's
// copy replaces the save of that name as the disk spells it, keeping its
// permission bits, and leaves nothing else beside it.
TEST_F(SaveServerTest, ASaveNamedInOtherLetterCaseIsReplaced) {
    struct Case {
        const char* script;  // as the script names it (its '\\' one '\' in the tag)
        const char* disk;    // as the save folder spells it
    } cases[] = {
        {"SLOT1.DAT", "slot1.dat"},
        {"Slot2.Dat", "sLOT2.dAT"},
        {"SUB\\\\Keep.DAT", "sub/keep.dat"},
        {"sub\\\\MIXED.dat", "sub/mixed.DAT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const std::string save = saveDir_ + "/" + c.disk;
        test::WriteFile(save, SaveFile("local"));
        ASSERT_EQ(::chmod(save.c_str(), 0640), 0);
        SetTime(save, 1000000000);
        std::string base = c.script;
        base = base.substr(base.rfind('\\') == std::string::npos ? 0 : base.rfind('\\') + 1);
        const std::string remote = SaveFile("remote " + base);
        test::WriteFile(serverDir_ + "/" + base, remote);
        SetTime(serverDir_ + "/" + base, 2000000000);
        Unison(c.script, "game");
        EXPECT_EQ(h_.Var("s.result"), "before");
        EXPECT_TRUE(test::ReadFile(save) == remote);
        struct stat st {};
        ASSERT_EQ(::stat(save.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
    }
    EXPECT_EQ(test::NamesIn(saveDir_), (std::vector<std::string>{"sLOT2.dAT", "slot1.dat", "sub"}));
    EXPECT_EQ(test::NamesIn(saveDir_ + "/sub"), (std::vector<std::string>{"keep.dat", "mixed.DAT"}));
    EXPECT_TRUE(h_.Errors().empty()) << h_.Errors()[0];
}

// A save of any name that its folder takes is replaced by the server's copy.
TEST_F(SaveServerTest, ASaveWithALongNameIsReplaced) {
    for (const std::size_t length : {230u, 243u, 250u, 255u}) {
        SCOPED_TRACE(length);
        const std::string name = std::string(length - 4, static_cast<char>('a' + length % 26)) + ".dat";
        test::WriteFile(saveDir_ + "/" + name, SaveFile("local"));
        SetTime(saveDir_ + "/" + name, 1000000000);
        const std::string remote = SaveFile("remote " + std::to_string(length));
        test::WriteFile(serverDir_ + "/" + name, remote);
        SetTime(serverDir_ + "/" + name, 2000000000);
        Unison(name, "game");
        EXPECT_EQ(h_.Var("s.result"), "before");
        EXPECT_TRUE(test::ReadFile(saveDir_ + "/" + name) == remote);
    }
    EXPECT_EQ(test::NamesIn(saveDir_).size(), 5u);
}

// A transfer killed midway leaves its temporary file beside the save; once
// nobody has written to it for long, the run's first transfer into the save
// folder removes it (and another try's), but not the file of a writer
// still at work.
TEST_F(SaveServerTest, ATransferRemovesWhatKilledTransfersLeftBesideTheSave) {
    const std::string remote = SaveFile(std::string(70000, 'k'));
    test::WriteFile(serverDir_ + "/slot.dat", remote);
    SetTime(serverDir_ + "/slot.dat", 2000000000);
    test::WriteFile(saveDir_ + "/slot.dat", SaveFile("local"));
    SetTime(saveDir_ + "/slot.dat", 1000000000);
    test::TempFileWriter working(saveDir_, "slot.dat");
    test::TempFileWriter first(saveDir_, "slot.dat"), second(saveDir_, "slot.dat");
    first.Kill();
    second.Kill();
    for (const std::string& path : {working.Path(), first.Path(), second.Path()})
        ASSERT_TRUE(!path.empty() && test::PathExists(path) && test::Backdate(path)) << path;
    Unison("slot.dat", "game");
    EXPECT_EQ(h_.Var("s.result"), "before");
    EXPECT_TRUE(test::ReadFile(saveDir_ + "/slot.dat") == remote);
    EXPECT_FALSE(test::PathExists(first.Path()));
    EXPECT_FALSE(test::PathExists(second.Path()));
    EXPECT_TRUE(test::PathExists(working.Path()));
    working.LetGo();
    EXPECT_EQ(test::NamesIn(saveDir_), (std::vector<std::string>{"slot.dat", "sub"}));
}

TEST_F(SaveServerTest, AMissingLocalFileIsDownloaded) {
    const std::string remote = SaveFile("remote");
    test::WriteFile(serverDir_ + "/new.dat", remote);
    Unison("new.dat", "game");
    EXPECT_TRUE(test::ReadFile(saveDir_ + "/new.dat") == remote);
}

TEST_F(SaveServerTest, AnOlderServerCopyIsReplacedByAnUpload) {
    const std::string local = SaveFile(std::string(5000, 'l'));
    test::WriteFile(saveDir_ + "/sub/slot2.dat", local);
    SetTime(saveDir_ + "/sub/slot2.dat", 1600000000);
    test::WriteFile(serverDir_ + "/slot2.dat", "old");
    SetTime(serverDir_ + "/slot2.dat", 1500000000);
    Unison("sub\\\\slot2.dat", "game");
    EXPECT_EQ(h_.Var("s.result"), "before");
    EXPECT_TRUE(test::ReadFile(serverDir_ + "/slot2.dat") == local);
    EXPECT_EQ(GetTimeOf(serverDir_ + "/slot2.dat"), 1600000000);
    const std::string upload = test::RunPython(
        "import json,sys\nu=json.load(sys.stdin)\nprint(u['target'])\n"
        "for n,f,t in u['parts']: print(n,f,t)\nprint(u['fields'])\n",
        test::ReadFile(serverDir_ + "/upload.json"));
    // (The email parser takes the '\\' in the quoted file name as an escape.)
    EXPECT_EQ(upload,
              "/sync.php\n"
              "mode None text/plain\nappname None text/plain\nid None text/plain\npass None text/plain\n"
              "filename None text/plain\nfiletime None text/plain\nfile subslot2.dat application/octet-stream\n"
              "{'mode': 'up', 'appname': 'game', 'id': 'user 1', 'pass': 'pa ss&=', 'filename': 'slot2.dat', "
              "'filetime': '1600000000'}\n");
}

TEST_F(SaveServerTest, EqualTimesTransferNothing) {
    test::WriteFile(saveDir_ + "/same.dat", SaveFile("a"));
    SetTime(saveDir_ + "/same.dat", 1700000000);
    test::WriteFile(serverDir_ + "/same.dat", SaveFile("b"));
    SetTime(serverDir_ + "/same.dat", 1700000000);
    Unison("same.dat", "game");
    EXPECT_EQ(test::ReadFile(saveDir_ + "/same.dat"), SaveFile("a"));
    EXPECT_EQ(h_.Var("s.result"), "before");
    EXPECT_FALSE(std::filesystem::exists(serverDir_ + "/upload.json"));
}

TEST_F(SaveServerTest, FailuresLeaveTheLocalSaveAndNameTheProblem) {
    struct Case {
        const char* app;
        const char* pass;
        long serverTime;  // 0: no server copy
        const char* result;
    } cases[] = {
        {"game", "wrong", 0, "パスワードが違います"},
        {"broken", "pa ss&=", 0, "情報取得中にサーバが不正な応答を返しました"},
        {"e500", "pa ss&=", 0, "情報取得中にサーバが不正な応答を返しました"},
        {"corrupt", "pa ss&=", 2000000000, "ダウンロード中にサーバが不正な応答を返しました"},
        {"huge", "pa ss&=", 2000000000, "サーバのファイルがセーブファイルとして読める大きさを超えています"},
        {"endless", "pa ss&=", 2000000000, "サーバのファイルがセーブファイルとして読める大きさを超えています"},
        {"refuse", "pa ss&=", 1000, "full"},
        {"odd", "pa ss&=", 1000, "アップロード中にサーバが不正な応答を返しました"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.app);
        test::WriteFile(saveDir_ + "/keep.dat", SaveFile("keep"));
        SetTime(saveDir_ + "/keep.dat", 1500000000);
        std::filesystem::remove(serverDir_ + "/keep.dat");
        if (c.serverTime) {
            test::WriteFile(serverDir_ + "/keep.dat", SaveFile("server"));
            SetTime(serverDir_ + "/keep.dat", c.serverTime);
        }
        const std::string before = Sha256(saveDir_ + "/keep.dat");
        Unison("keep.dat", c.app, c.pass);
        EXPECT_EQ(h_.Var("s.result"), c.result);
        EXPECT_EQ(Sha256(saveDir_ + "/keep.dat"), before);
        EXPECT_FALSE(std::filesystem::exists(saveDir_ + "/keep.dat.download"));
        ASSERT_FALSE(h_.Errors().empty());
        EXPECT_NE(h_.Errors().back().find(c.result), std::string::npos);
    }
}

// The engine with its real save data, which reads a download as a load
// would (and writes the global files into the save folder as it saves).
class SaveServerWithSaveDataTest : public SaveServerTest {
protected:
    SaveServerWithSaveDataTest() : SaveServerTest(Options()) {}
    static test::HarnessOptions Options() {
        test::HarnessOptions options;
        options.realSaveData = true;
        return options;
    }
};

// A body without its length ends where the connection closes, as a cut one
// does: it replaces the save only when a load reads it through to its end.
// A version-1001 file has no length of its own, so its header tells nothing
// of a cut. A body with its length is checked as before.
TEST_F(SaveServerWithSaveDataTest, ABodyWithoutItsLengthReplacesTheSaveOnlyWhenALoadReadsItWhole) {
    // A slot file the engine writes (version 1002), and its archive as a
    // version-1001 file: "BOWS", 1001 and the archive as it is.
    h_.WriteScript("main.iet", "[probe.set name=f.note value=\"a note to keep\"][save file=made.dat]\n");
    ASSERT_FALSE(h_.Boot());
    h_.RunToEnd();
    const std::string v1002 = test::ReadFile(saveDir_ + "/made.dat");
    CSaveData::Decoded decoded;
    std::string error;
    ASSERT_TRUE(CSaveData::Decode(reinterpret_cast<const std::uint8_t*>(v1002.data()), v1002.size(), decoded, error))
        << error;
    std::string v1001 = "BOWS";
    for (int i = 0; i < 4; ++i) v1001 += static_cast<char>((1001u >> (8 * i)) & 0xFF);
    v1001.append(reinterpret_cast<const char*>(decoded.payload->GetData()), decoded.payload->GetSize());
    std::filesystem::remove(saveDir_ + "/made.dat");

    const std::string failed = "サーバとの通信中に問題が発生しました";
    const std::string local = SaveFile("local");
    struct Case {
        const char* what;
        const char* app;  // "nolength": no length, "halfway": no length, cut; else with its length
        std::string remote;
        bool replaces;
    } cases[] = {
        {"1001 whole, no length", "nolength", v1001, true},
        {"1001 cut halfway, no length", "halfway", v1001, false},
        {"1002 whole, no length", "nolength", v1002, true},
        {"1002 cut halfway, no length", "halfway", v1002, false},
        {"1002 stream that is no archive, no length", "nolength", SaveFile("remote"), false},
        {"1001 with its length", "game", v1001, true},
        {"1002 with its length", "game", v1002, true},
        {"1002 stream that is no archive, with its length", "game", SaveFile("remote"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::WriteFile(saveDir_ + "/keep.dat", local);
        SetTime(saveDir_ + "/keep.dat", 1500000000);
        test::WriteFile(serverDir_ + "/keep.dat", c.remote);
        SetTime(serverDir_ + "/keep.dat", 2000000000);
        const std::vector<std::string> names = test::NamesIn(saveDir_);
        const std::size_t errors = h_.Errors().size();
        Unison("keep.dat", c.app);
        // Nothing is left beside the save.
        EXPECT_EQ(test::NamesIn(saveDir_), names);
        if (c.replaces) {
            EXPECT_EQ(h_.Var("s.result"), "before");
            EXPECT_TRUE(test::ReadFile(saveDir_ + "/keep.dat") == c.remote);
            EXPECT_EQ(h_.Errors().size(), errors);
        } else {
            EXPECT_EQ(h_.Var("s.result"), failed);
            EXPECT_TRUE(test::ReadFile(saveDir_ + "/keep.dat") == local);
            ASSERT_GT(h_.Errors().size(), errors);
            EXPECT_NE(h_.Errors().back().find(failed), std::string::npos);
        }
    }
}

// Once the given time has passed, opens the FIFO for writing again and again
// until it is dropped: a call that waits to read from it then ends, and the
// test fails where it would have hung.
class FifoOpener {
public:
    FifoOpener(const std::string& path, std::chrono::seconds after)
        : thread_([this, path, after] {
              const auto from = std::chrono::steady_clock::now() + after;
              while (!stop_) {
                  if (std::chrono::steady_clock::now() >= from) {
                      const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                      if (fd >= 0) ::close(fd);
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    ~FifoOpener() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A FIFO at a save's name (anyone who may write to the save folder can put
// one there) never holds the game: a save puts its file in its place, and a
// load or an upload fails at once as with an unreadable file, leaving it.
TEST_F(SaveServerWithSaveDataTest, AFifoAtTheSavesNameNeverHoldsTheGame) {
    const struct {
        const char* what;
        const char* script;  // null: an upload by the unison tag
        bool replaced;       // the FIFO is a save file afterwards
        const char* logged;  // in the level-1 line, or null for none
    } cases[] = {
        {"save", "[save file=slot.dat]\n[probe.set name=s.result value=went_on]\n", true, nullptr},
        {"load", "[load file=slot.dat]\n[probe.set name=s.result value=went_on]\n", false, "slot.dat"},
        {"upload", nullptr, false, "指定されたファイルが開けません"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string fifo = saveDir_ + "/slot.dat";
        std::filesystem::remove(fifo);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // The server's copy is older than the FIFO, whose time reads as 0:
        // the exchange uploads.
        test::WriteFile(serverDir_ + "/slot.dat", "old");
        SetTime(serverDir_ + "/slot.dat", -100);
        const std::size_t errors = h_.Errors().size();
        const FifoOpener opener(fifo, std::chrono::seconds(10));
        const auto start = std::chrono::steady_clock::now();
        if (c.script) {
            Run(c.script);
            EXPECT_EQ(h_.Var("s.result"), "went_on");
        } else {
            Unison("slot.dat", "game");
            EXPECT_EQ(h_.Var("s.result"), c.logged);
            EXPECT_EQ(test::ReadFile(serverDir_ + "/slot.dat"), "old");
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "it waited on the FIFO";
        const std::filesystem::file_status status = std::filesystem::symlink_status(fifo);
        if (c.replaced) {
            EXPECT_TRUE(std::filesystem::is_regular_file(status));
            std::string bytes = test::ReadFile(fifo);
            EXPECT_EQ(bytes.compare(0, 3, "BOW"), 0);
        } else {
            EXPECT_TRUE(std::filesystem::is_fifo(status));
        }
        if (c.logged) {
            ASSERT_GT(h_.Errors().size(), errors);
            EXPECT_NE(h_.Errors().back().find(c.logged), std::string::npos) << h_.Errors().back();
        } else {
            EXPECT_EQ(h_.Errors().size(), errors);
        }
    }
}

TEST_F(SaveServerTest, NoLinkLeadsATransferOutOfTheSaveFolder) {
    test::TempDir outside;
    const std::string secret = SaveFile("secret");
    test::WriteFile(outside / "secret.dat", secret);
    SetTime(outside / "secret.dat", 1600000000);
    test::WriteFile(outside / "victim.dat", "victim");
    std::filesystem::create_directory_symlink(outside.Path(), saveDir_ + "/away");
    std::filesystem::create_symlink(outside / "victim.dat", saveDir_ + "/victim.dat");
    // An upload does not read a file outside.
    test::WriteFile(serverDir_ + "/secret.dat", "old");
    SetTime(serverDir_ + "/secret.dat", 1500000000);
    Unison("away\\\\secret.dat", "game");
    EXPECT_EQ(h_.Var("s.result"), "指定されたファイルが開けません");
    EXPECT_EQ(test::ReadFile(serverDir_ + "/secret.dat"), "old");
    // A download does not write outside: through a folder link it fails, over
    // a file link it replaces the link.
    const std::string remote = SaveFile("remote");
    test::WriteFile(serverDir_ + "/other.dat", remote);
    SetTime(serverDir_ + "/other.dat", 2000000000);
    Unison("away\\\\other.dat", "game");
    EXPECT_EQ(h_.Var("s.result"), "サーバとの通信中に問題が発生しました");
    EXPECT_FALSE(std::filesystem::exists(outside / "other.dat"));
    EXPECT_FALSE(std::filesystem::exists(outside / "other.dat.download"));
    test::WriteFile(serverDir_ + "/victim.dat", remote);
    SetTime(serverDir_ + "/victim.dat", 2000000000);
    Unison("victim.dat", "game");
    EXPECT_EQ(test::ReadFile(outside / "victim.dat"), "victim");
    EXPECT_TRUE(test::ReadFile(saveDir_ + "/victim.dat") == remote);
}

TEST_F(SaveServerTest, ConnectionFailuresAndBadNames) {
    const std::uint16_t port = test::FreePort();
    Unison("x.dat", "game", "pa ss&=", "http://127.0.0.1:" + std::to_string(port) + "/");
    EXPECT_EQ(h_.Var("s.result"), "サーバとの通信中に問題が発生しました");
    Unison("x.dat", "game", "pa ss&=", "https://127.0.0.1:" + port_ + "/");
    EXPECT_EQ(h_.Var("s.result"), "サーバへの接続に失敗しました");
    Unison("..\\\\x.dat", "game");
    EXPECT_EQ(h_.Var("s.result"), "指定されたファイルが開けません");
}

TEST(SaveFileCheck, TheReaderAcceptsOnlyWholeSaves) {
    test::TempDir dir;
    const std::string good = SaveFile(std::string(100000, 'x'));
    struct Case {
        std::string bytes;
        bool ok;
    } cases[] = {
        {good, true},
        {good.substr(0, good.size() - 1), false},
        {good.substr(0, 11), false},
        {std::string("BOWS\xe9\x03\x00\x00rest", 12), true},  // version 1001: no stream
        {std::string("BOWS\xb0\x04\x00\x00", 8), false},      // 1200
        {"XOWS" + good.substr(4), false},
        {good.substr(0, 8) + std::string("\xff\xff\xff\x0f", 4) + good.substr(12), false},  // stated size too large
    };
    for (const Case& c : cases) {
        test::WriteFile(dir / "s.dat", c.bytes);
        EXPECT_EQ(IsReadableSaveFile(dir / "s.dat", 2), c.ok) << c.bytes.size();
    }
}

}  // namespace
}  // namespace quenlow
