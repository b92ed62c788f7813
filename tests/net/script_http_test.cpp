/*
 * Tests the engine's httpget and httppost script tags against a local Python server, checking
 * status and body variables, handler labels, headers, form and multipart bodies, downloads to
 * files, and failure texts. The ScriptHttpTest fixture starts the server, boots a harness with
 * real networking, runs one script to its end and then inspects variables, probe records and the
 * error log. Further tests drive CQuenlowHttp directly through Start and Poll, check the
 * fast-forward skip, and check the file-name containment rule used for download targets.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/dynamic_variables.h"
#include "foundation/pack_file.h"
#include "net/quenlow_http.h"
#include "net_test_support.h"
#include "platform/socket.h"
#include "support/child_process.h"
#include "support/engine_harness.h"
#include "support/pack_writer.h"
#include "support/temp_writer.h"

namespace quenlow {
namespace {

using test::EngineHarness;
using test::HarnessOptions;

// Byte i of the result is i mod 256, so a body of any length can be checked exactly; for example,
// byte 300 is 44.
std::string BodyPattern(std::size_t n) {
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(i & 255);
    return out;
}

class ScriptHttpTest : public ::testing::Test {
protected:
    // An empty port string means the server failed to start; the ASSERT in SetUp stops the test
    // before any script runs.
    void SetUp() override {
        port_ = test::StartPythonServer(server_, "net/http_test_server.py", {});
        ASSERT_FALSE(port_.empty()) << "the test server did not start";
        HarnessOptions options;
        options.realNet = true;
        // realNet makes the engine's requests reach the Python server over real sockets.
        h_ = std::make_unique<EngineHarness>(options);
    }
    std::string Url(const std::string& target) const { return "http://127.0.0.1:" + port_ + target; }
    // Runs the script to its end on real time.
    void Run(const std::string& script) {
        h_->WriteScript("main.iet", script);
        // Boot returns false on success, so a true result aborts the test before waiting.
        ASSERT_FALSE(h_->Boot());
        ASSERT_TRUE(h_->RunUntilOnRealTime([&] { return h_->Ended(); }));
    }
    // The /echo reply's field, through Python's json.
    std::string Echoed(const std::string& field) {
        // The field name is pasted into Python source, so it must not contain a quote. end=''
        // keeps print from adding a newline that would break the equality checks.
        return test::RunPython("import json,sys\nr=json.load(sys.stdin)\nprint(r['" + field + "'],end='')\n",
                               h_->Var("t.data"));
    }

    test::ChildProcess server_;
    std::string port_;
    std::unique_ptr<EngineHarness> h_;
};

TEST_F(ScriptHttpTest, GetReportsStatusAndBodyThenRunsTheHandler) {
    // label=done makes the reply jump to *done, so the skipped record never runs and exactly one
    // record, "done", is expected.
    Run("[httpget url=\"" + Url("/len?n=5000") +
        "\" varname_code=t.code varname_data=t.data label=done]\n[probe.record n=skipped]\n*done\n"
        "[probe.record n=done]\n");
    EXPECT_EQ(h_->Num("t.code"), 200);
    EXPECT_TRUE(h_->Var("t.data") == BodyPattern(5000));
    ASSERT_EQ(h_->Records().size(), 1u);
    EXPECT_EQ(h_->Records()[0].GetParam("n"), "done");
    EXPECT_TRUE(h_->Errors().empty());
}

TEST_F(ScriptHttpTest, HeadersArePairedFromZeroAndTheFragmentStaysHere) {
    // header_key1 is absent, so the pair at index 2 is not sent. The test expects pairing to stop
    // at the first missing index.
    Run("[httpget url=\"" + Url("/echo?q=1#frag") +
        "\" header_key0=X-One header_value0=1 header_key2=X-Three header_value2=3 varname_data=t.data]\n");
    EXPECT_EQ(Echoed("method"), "GET");
    // The fragment #frag is kept out of the request target the server sees.
    EXPECT_EQ(Echoed("target"), "/echo?q=1");
    const std::string headers = Echoed("headers");
    EXPECT_NE(headers.find("'X-One', '1'"), std::string::npos);
    EXPECT_EQ(headers.find("X-Three"), std::string::npos);
    EXPECT_NE(headers.find("'Host', '127.0.0.1:" + port_ + "'"), std::string::npos);
}

TEST_F(ScriptHttpTest, PostSendsTheFormAsWritten) {
    Run("[httppost url=\"" + Url("/echo") + "\" key0=a value0=1 key1=b value1=2 varname_data=t.data]\n");
    EXPECT_EQ(Echoed("method"), "POST");
    // The /echo server reports the body as hex, which the multipart test also relies on when it
    // calls bytes.fromhex.
    EXPECT_EQ(Echoed("body"), "613d3126623d32");  // a=1&b=2
    EXPECT_NE(Echoed("headers").find("'Content-Type', 'application/x-www-form-urlencoded'"), std::string::npos);
}

TEST_F(ScriptHttpTest, PostWithFilesSendsMultipartPartsInOrder) {
    std::filesystem::create_directories(h_->GameDir() + "/up");
    // The file holds NUL, CR LF, "--" and 0xff, bytes that could confuse a multipart body if they
    // were not sent byte for byte.
    h_->WriteFile("up/data.bin", std::string("\0\r\n--x\xff", 7));
    // In the script, key0's name contains an escaped double quote, and file1 uses a backslash
    // separator. Only the key0 and key1 parts should reach the server.
    Run("[httppost url=\"" + Url("/echo") +
        "\" key0=\"na\\\"me\" value0=テキスト key1=f file1=\"up\\\\data.bin\" key2=gone file2=missing.bin key3=x "
        "varname_data=t.data]\n");
    // Python's email parser reads the parts back.
    const std::string parsed = test::RunPython(
        "import json,sys,email,email.policy\n"
        "r=json.load(sys.stdin)\n"
        "ct=[v for k,v in r['headers'] if k=='Content-Type'][0]\n"
        "m=email.message_from_bytes(b'Content-Type: '+ct.encode()+b'\\r\\n\\r\\n'+bytes.fromhex(r['body']),"
        "policy=email.policy.HTTP)\n"
        "for p in m.iter_parts():\n"
        "  print(p.get_param('name',header='content-disposition'),p.get_filename(),"
        "p.get_payload(decode=True).hex())\n",
        h_->Var("t.data"));
    // The quote in the field name arrives as %22, the text value arrives as its UTF-8 bytes, and
    // the file part carries only the base name data.bin with the seven bytes unchanged.
    EXPECT_EQ(parsed, "na%22me None " + test::RunPython("import sys\nprint('テキスト'.encode().hex(),end='')\n", "") +
                          "\nf data.bin 000d0a2d2d78ff\n");
    // The missing file and the field without value or file are logged.
    ASSERT_EQ(h_->Errors().size(), 2u);
    EXPECT_NE(h_->Errors()[0].find("file2パラメータで指定されたファイルが見つかりません。"), std::string::npos);
    EXPECT_NE(h_->Errors()[1].find("key3パラメータに対応する value3パラメータまたは file3パラメータがありません。"),
              std::string::npos);
}

TEST_F(ScriptHttpTest, DownloadsGoToTheFileAndReportNoText) {
    // With filename set, the body goes to the file, missing subfolders are created, and t.data
    // stays empty. The second download uses a backslash path and a zero-length body, which must
    // still produce an empty file.
    Run("[httpget url=\"" + Url("/len?n=300000") +
        "\" filename=\"dl/sub/p.bin\" varname_code=t.code varname_data=t.data]\n"
        "[httpget url=\"" + Url("/len?n=0") + "\" filename=\"dl\\\\empty.bin\" varname_code=t.code2]\n");
    EXPECT_EQ(h_->Num("t.code"), 200);
    EXPECT_EQ(h_->Var("t.data"), "");
    EXPECT_TRUE(test::ReadFile(h_->GameDir() + "/dl/sub/p.bin") == BodyPattern(300000));
    EXPECT_EQ(h_->Num("t.code2"), 200);
    EXPECT_EQ(test::ReadFile(h_->GameDir() + "/dl/empty.bin"), "");
}

// A download to any name that its folder takes is written.
TEST_F(ScriptHttpTest, DownloadsToLongNamesAreWritten) {
    std::string script;
    std::vector<std::string> names;
    for (const std::size_t length : {243u, 250u, 255u}) {
        // Names are 243, 250 and 255 characters long. The letter is 'a' + length % 26, giving 'j',
        // 'q' and 'v', so the three names differ. Each body is length × 100 bytes, for example
        // 24300 for 243.
        names.push_back(std::string(length - 4, static_cast<char>('a' + length % 26)) + ".bin");
        script += "[httpget url=\"" + Url("/len?n=" + std::to_string(length * 100)) + "\" filename=\"dl/" +
                  names.back() + "\" varname_code=t.c" + std::to_string(length) + "]\n";
    }
    Run(script);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::size_t length = names[i].size();
        SCOPED_TRACE(length);
        EXPECT_EQ(h_->Num("t.c" + std::to_string(length)), 200);
        EXPECT_TRUE(test::ReadFile(h_->GameDir() + "/dl/" + names[i]) == BodyPattern(length * 100));
    }
    std::sort(names.begin(), names.end());
    // The sorted listing must equal the three names, so no temporary files remain beside them.
    EXPECT_EQ(test::NamesIn(h_->GameDir() + "/dl"), names);
    EXPECT_TRUE(h_->Errors().empty()) << h_->Errors()[0];
}

// A download killed midway leaves its temporary file beside its file; once
// nobody has written to it for long, the run's first download into that
// folder removes it (and another try's), but not the file of a writer
// still at work.
TEST_F(ScriptHttpTest, ADownloadRemovesWhatKilledDownloadsLeftBesideItsFile) {
    std::filesystem::create_directories(h_->GameDir() + "/dl");
    // working stays alive as a writer still at work. first and second are killed, leaving their
    // temporary files behind.
    test::TempFileWriter working(h_->GameDir(), "dl/p.bin");
    test::TempFileWriter first(h_->GameDir(), "dl/p.bin"), second(h_->GameDir(), "dl/p.bin");
    first.Kill();
    second.Kill();
    for (const std::string& path : {working.Path(), first.Path(), second.Path()})
        ASSERT_TRUE(!path.empty() && test::PathExists(path) && test::Backdate(path)) << path;
    Run("[httpget url=\"" + Url("/len?n=300000") + "\" filename=\"dl/p.bin\" varname_code=t.code]\n");
    EXPECT_EQ(h_->Num("t.code"), 200);
    EXPECT_TRUE(test::ReadFile(h_->GameDir() + "/dl/p.bin") == BodyPattern(300000));
    EXPECT_FALSE(test::PathExists(first.Path()));
    EXPECT_FALSE(test::PathExists(second.Path()));
    EXPECT_TRUE(test::PathExists(working.Path()));
    // After working lets go, the folder must hold only the finished download.
    working.LetGo();
    EXPECT_EQ(test::NamesIn(h_->GameDir() + "/dl"), std::vector<std::string>{"p.bin"});
}

// The download bounds are settings (MiB); the defaults are put back after.
struct DownloadBounds {
    // Sets both bounds for the object's lifetime. The destructor puts back 1024 and 256 even when
    // a test fails part-way through.
    DownloadBounds(std::int32_t limit, std::int32_t margin) { Set(limit, margin); }
    ~DownloadBounds() { Set(1024, 256); }
    static void Set(std::int32_t limit, std::int32_t margin) {
        CDynamicVariables::GetInstance()->SetInt(kDownloadSizeLimitSetting, limit);
        CDynamicVariables::GetInstance()->SetInt(kDownloadFreeSpaceMarginSetting, margin);
    }
};

TEST_F(ScriptHttpTest, DownloadsStopAtTheirSizeLimitAndLeaveNoFile) {
    // 3 << 20 is 3,145,728 bytes, which is 3 MiB, three times the 1 MiB limit set below.
    const std::string three = std::to_string(3 << 20);
    {
        // The block ends right after the run, so the defaults come back before the checks.
        DownloadBounds bounds(1, 0);
        // Three different server routes each serve 3 MiB, and each must stop at the limit. The
        // fourth download, 1,000,000 bytes, fits under 1 MiB (1,048,576 bytes) and must still
        // succeed.
        Run("[httpget url=\"" + Url("/len?n=" + three) + "\" filename=\"dl/a.bin\" varname_code=t.c1 varname_data=t.d1]\n"
            "[httpget url=\"" + Url("/toclose?n=" + three) + "\" filename=\"dl/b.bin\" varname_code=t.c2 varname_data=t.d2]\n"
            "[httpget url=\"" + Url("/chunked?n=" + three) + "\" filename=\"dl/c.bin\" varname_code=t.c3 varname_data=t.d3]\n"
            "[httpget url=\"" + Url("/len?n=1000000") + "\" filename=\"dl/small.bin\" varname_code=t.c4]\n");
    }
    for (const char* n : {"1", "2", "3"}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(h_->Num(std::string("t.c") + n), -3);
        // The exact failure text, with its numeric pair, is pinned for all three stopped
        // downloads.
        EXPECT_EQ(h_->Var(std::string("t.d") + n), "サーバからの受信に失敗しました (345,0)");
    }
    EXPECT_EQ(h_->Num("t.c4"), 200);
    EXPECT_EQ(test::ReadFile(h_->GameDir() + "/dl/small.bin").size(), 1000000u);
    // Nothing is left of the stopped downloads, neither their files nor
    // their temporary files.
    EXPECT_EQ(test::NamesIn(h_->GameDir() + "/dl"), std::vector<std::string>{"small.bin"});
    ASSERT_EQ(h_->Errors().size(), 3u);
    for (const std::string& line : h_->Errors())
        EXPECT_NE(line.find("ダウンロードが大きさの上限を超えたので中止し、書きかけのファイルを消しました"), std::string::npos)
            << line;
}

TEST_F(ScriptHttpTest, DownloadsStopBeforeTheDiskFallsUnderItsMargin) {
    {
        // A margin larger than any disk: every download would pass under it.
        DownloadBounds bounds(1024, 1 << 30);
        Run("[httpget url=\"" + Url("/len?n=1000") + "\" filename=\"dl/a.bin\" varname_code=t.c1 varname_data=t.d1]\n"
            "[httpget url=\"" + Url("/len?n=1000") + "\" varname_code=t.c2 varname_data=t.d2]\n");
    }
    EXPECT_EQ(h_->Num("t.c1"), -3);
    EXPECT_EQ(h_->Var("t.d1"), "サーバからの受信に失敗しました (347,0)");
    // Neither the target file nor any temporary file may remain once the margin stops the
    // download.
    EXPECT_FALSE(std::filesystem::exists(h_->GameDir() + "/dl/a.bin"));
    EXPECT_EQ(test::NamesIn(h_->GameDir() + "/dl"), std::vector<std::string>{});
    // A body kept in memory writes nothing to the disk.
    EXPECT_EQ(h_->Num("t.c2"), 200);
    ASSERT_EQ(h_->Errors().size(), 1u);
    EXPECT_NE(h_->Errors()[0].find("ディスクの空きが足りなくなるのでダウンロードを中止し"), std::string::npos);
}

TEST_F(ScriptHttpTest, NoLinkLeadsADownloadOutOfTheGameFolder) {
    test::TempDir outside;
    test::WriteFile(outside / "victim.bin", "victim");
    // away is a symlink inside the game folder that points at a folder outside it.
    std::filesystem::create_directory_symlink(outside.Path(), h_->GameDir() + "/away");
    Run("[httpget url=\"" + Url("/len?n=100") + "\" filename=\"away/victim.bin\" varname_code=t.c1 varname_data=t.d1]\n"
        "[httpget url=\"" + Url("/len?n=100") + "\" filename=\"away/new/x.bin\" varname_code=t.c2]\n");
    // The first write fails (a whole 100-byte body is its completing part).
    EXPECT_EQ(h_->Num("t.c1"), -3);
    EXPECT_EQ(h_->Var("t.d1"), "サーバからの受信に失敗しました (352,0)");
    EXPECT_EQ(h_->Num("t.c2"), -3);
    EXPECT_EQ(test::ReadFile(outside / "victim.bin"), "victim");
    // The second download may not create the subfolder new through the link.
    EXPECT_FALSE(std::filesystem::exists(outside / "new"));
    EXPECT_EQ(test::NamesIn(outside.Path()), std::vector<std::string>{"victim.bin"});
    ASSERT_EQ(h_->Errors().size(), 2u);
    for (const std::string& line : h_->Errors())
        EXPECT_NE(line.find("ダウンロードしたファイルをゲームフォルダの中に書き込めません"), std::string::npos) << line;
}

TEST_F(ScriptHttpTest, FailuresReadAsTextStageAndCode) {
    // FreePort gives a port that nothing listens on, so the connection is refused, which reads as
    // stage code -2.
    const std::string refused = "http://127.0.0.1:" + std::to_string(test::FreePort()) + "/";
    // Each of the five requests fails at a different point: refused connection, https URL, a path
    // leaving the game folder, a cut reply, and a redirect to https. The variable and code for
    // each are checked in order below.
    Run("[httpget url=\"" + refused + "\" varname_code=t.c1 varname_data=t.d1]\n"
        "[httpget url=\"https://127.0.0.1:" + port_ + "/len?n=1\" varname_code=t.c2 varname_data=t.d2]\n"
        "[httpget url=\"" + Url("/len?n=1") + "\" filename=\"../escape.bin\" varname_code=t.c3 varname_data=t.d3]\n"
        "[httpget url=\"" + Url("/cut") + "\" varname_code=t.c4 varname_data=t.d4]\n"
        "[httpget url=\"" + Url("/r/302?to=https://127.0.0.1/") + "\" varname_code=t.c5 varname_data=t.d5]\n");
    EXPECT_EQ(h_->Num("t.c1"), -2);
    EXPECT_EQ(h_->Var("t.d1"), "サーバとの通信に失敗しました (298,10061)");
    EXPECT_EQ(h_->Num("t.c2"), -1);
    EXPECT_EQ(h_->Var("t.d2"), "ドメインが見つからないか、不正なURLです (101,0)");
    // A filename that climbs out of the game folder is turned down as -1, and no file is written.
    EXPECT_EQ(h_->Num("t.c3"), -1);
    EXPECT_FALSE(std::filesystem::exists(h_->GameDir() + "/../escape.bin"));
    EXPECT_EQ(h_->Num("t.c4"), -3);
    EXPECT_EQ(h_->Var("t.d4"), "サーバからの受信に失敗しました (164,0)");
    EXPECT_EQ(h_->Num("t.c5"), -3);
}

TEST_F(ScriptHttpTest, CancelDropsTheRequestWithoutReport) {
    h_->WriteScript("main.iet", "[httpget url=\"" + Url("/silent") +
                                    "\" varname_code=t.code label=after]\n[probe.record n=next]\n*after\n");
    ASSERT_FALSE(h_->Boot());
    // Three frames let the request start. The server's /silent route keeps the status at
    // STATUS_HTTP, so the cancel can take effect while the request is still open.
    h_->Frames(3);
    EXPECT_EQ(h_->Status(), CQuenlow::STATUS_HTTP);
    EXPECT_EQ(h_->Num("s.http.cancel"), 0);
    // Setting s.http.cancel to 1 drops the request within one frame. t.code is never written and
    // no jump to *after happens, so the "next" record runs.
    h_->Engine().variables->SetNumber("s.http.cancel", 1);
    h_->Frame();
    EXPECT_EQ(h_->Status(), CQuenlow::STATUS_RUNNING);
    ASSERT_TRUE(h_->RunUntilOnRealTime([&] { return h_->Ended(); }));
    EXPECT_FALSE(h_->HasVar("t.code"));
    ASSERT_EQ(h_->Records().size(), 1u);  // no handler jump
}

TEST(ScriptHttpStart, ASecondStartWhileOneRunsDoesNothing) {
    test::ChildProcess server;
    const std::string port = test::StartPythonServer(server, "net/http_test_server.py", {});
    ASSERT_FALSE(port.empty());
    EngineHarness h;
    h.WriteScript("main.iet", "[nop]\n");
    ASSERT_FALSE(h.Boot());
    CQuenlowHttp http(h.Engine());
    CScriptBlock first("httpget", "url", "http://127.0.0.1:" + port + "/len?n=3");
    first.params["varname_code"] = "t.first";
    CScriptBlock second("httpget", "url", "http://127.0.0.1:" + port + "/len?n=4");
    second.params["varname_code"] = "t.second";
    // Start returns false when it starts a request. The second call returns true because one is
    // already running, and t.second is never written.
    EXPECT_FALSE(http.Start(first));
    EXPECT_TRUE(http.Start(second));
    // Polls for up to 5000 rounds of 200 µs, about one second of sleeping, or until the request
    // ends.
    for (int i = 0; i < 5000 && http.IsRunning(); ++i) {
        http.Poll();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_EQ(h.Num("t.first"), 200);
    EXPECT_FALSE(h.HasVar("t.second"));
}

TEST(ScriptHttpStart, Nat64ReachesPublicLiteralsThroughTheirSynthesizedAddress) {
    EngineHarness h;
    h.WriteScript("main.iet", "[nop]\n");
    ASSERT_FALSE(h.Boot());
    CQuenlowHttp http(h.Engine());
    // With NAT64 on, public IPv4 literals are mapped to a synthesized IPv6 address, but loopback
    // is not.
    http.SetUseNat64(true);
    // Loopback is never synthesized: the request goes to 127.0.0.1 itself
    // and is refused there.
    CScriptBlock block("httpget", "url", "http://127.0.0.1:" + std::to_string(test::FreePort()) + "/");
    block.params["varname_data"] = "t.data";
    EXPECT_FALSE(http.Start(block));
    for (int i = 0; i < 5000 && http.IsRunning(); ++i) {
        http.Poll();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_NE(h.Var("t.data").find("(298,10061)"), std::string::npos);
    // The IPv4 bytes 93, 184, 216 and 34 are 0x5d, 0xb8, 0xd8 and 0x22. They appear as the last 32
    // bits after 64:ff9b::.
    EXPECT_EQ(SynthesizeNat64Address("93.184.216.34"), "64:ff9b::5db8:d822");
}

TEST(ScriptHttpTag, DuringFastForwardNothingStarts) {
    EngineHarness h;
    // The first line sets s.http.cancel to 7, so the test can see that the skipped httpget leaves
    // that variable alone.
    h.WriteScript("main.iet", "[probe.set name=s.http.cancel value=7 number=1]\n[httpget url=http://x/]\n");
    ASSERT_FALSE(h.Boot());
    // With a fast-forward target set, the httpget tag runs without starting a request or entering
    // STATUS_HTTP.
    h.Engine().fastForwardTarget = 1000;
    h.Frame();
    EXPECT_TRUE(h.Http().started.empty());
    EXPECT_EQ(h.Num("s.http.cancel"), 7);
    EXPECT_NE(h.Status(), CQuenlow::STATUS_HTTP);
}

// ".." is refused only as a whole path part, as in "a/.." or "../x". Parts such as "..a" or "a.."
// pass. Empty names, rooted names and names containing a colon are refused.
TEST(ContainedFileNames, OnlyRelativeNamesBelowTheFolder) {
    struct Case {
        const char* name;
        bool ok;
    } cases[] = {{"a.txt", true},     {"dir/a.txt", true},  {"dir\\a.txt", true}, {"..a", true},
                 {"a..\\b", true},    {"", false},          {"/etc/x", false},    {"\\x", false},
                 {"../x", false},     {"a\\..\\..\\x", false}, {"a/..", false}, {"c:\\x", false},
                 {":alias\\x", false}, {"..", false}};
    for (const Case& c : cases) EXPECT_EQ(IsContainedFileName(c.name, 2), c.ok) << c.name;
    // A Shift_JIS trail byte 0x5C separates nothing: "表" is 0x95 0x5C.
    EXPECT_TRUE(IsContainedFileName("\x95\x5C..", 0));
    EXPECT_FALSE(IsContainedFileName("\x95\x5C..", 2));
}

}  // namespace
}  // namespace quenlow
