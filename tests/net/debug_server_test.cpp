/*
 * Tests the engine's debug HTTP server: a CServerSocket with a CDebugActorFactory serves static
 * files from a root folder and answers /var, /trace, /memory_layer, /font_cache and /lua from an
 * IDebugTarget. FakeTarget stands in for the engine, returning set values and recording font cache
 * saves and Lua calls. Each test drives the server from real curl or python3 child processes,
 * polling the server inside the wait loop because nothing else runs it. The checks cover content
 * types, paths kept inside the root, text conversion to JSON and UTF-8, and the Origin and Host
 * rules for requests that write or run code.
 */
#include "net/debug_actor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "foundation/pack_file.h"
#include "platform/filesystem.h"
#include "net_test_support.h"
#include "support/child_process.h"

namespace quenlow {
namespace {

// The engine as the debug server sees it.
class FakeTarget : public IDebugTarget {
public:
    int GetTextMode() override { return mode; }
    void GetVariables(std::map<std::string, std::string>& out) override { out = variables; }
    // Leaves *value unchanged when the name is absent.
    bool FindVariable(const std::string& name, std::string* value) override {
        auto it = variables.find(name);
        if (it == variables.end()) return false;
        *value = it->second;
        return true;
    }
    void GetScriptPositions(std::vector<ScriptPosition>& out) override { out = positions; }
    void GetSurfaceMemory(std::vector<SurfaceMemory>& inUse, std::vector<SurfaceMemory>& cached) override {
        inUse = surfacesInUse;
        cached = surfacesCached;
    }
    std::uint64_t GetAtlasBytes() override { return 4096; }
    void SaveFontCache(const std::string& folder) override { fontCacheFolders.push_back(folder); }
    // Returns a fixed Lua syntax error for the chunk "error(", and otherwise a line naming the
    // function and the body length, so tests can see exactly what arrived.
    std::string RunLua(const std::string& chunk, const std::string& function) override {
        luaCalls.push_back({chunk, function});
        if (chunk == "error(") return "[string \"error(\"]:1: unexpected symbol near <eof>";
        return "ran " + function + " with " + std::to_string(chunk.size()) + " bytes";
    }

    int mode = 2;
    std::map<std::string, std::string> variables;
    std::vector<ScriptPosition> positions;
    std::vector<SurfaceMemory> surfacesInUse, surfacesCached;
    std::vector<std::string> fontCacheFolders;
    std::vector<std::pair<std::string, std::string>> luaCalls;
};

class DebugServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // secret.txt sits beside root, outside it, as the file that no request may reach.
        root_ = dir_ / "root";
        test::WriteFile(dir_ / "secret.txt", "secret");
        test::RunCommand("mkdir -p " + test::ShellQuote(root_ + "/docs"));
        test::WriteFile(root_ + "/index.html", "<p>index</p>");
        test::WriteFile(root_ + "/docs/index.html", "<p>docs</p>");
        test::WriteFile(root_ + "/style.css", "p{}");
        test::WriteFile(root_ + "/pic.png", "PNG");
        test::WriteFile(root_ + "/img.jpg", "JPG");
        test::WriteFile(root_ + "/big.JPEG", "JPEG");
        test::WriteFile(root_ + "/script.js", "js()");
        // Port 0 lets the system pick a free port, and one Poll is enough for the socket to start
        // listening.
        server_ = std::make_unique<CServerSocket>(0, std::make_shared<CDebugActorFactory>(target_, root_));
        server_->Poll();
        ASSERT_TRUE(server_->IsListening());
        base_ = "http://127.0.0.1:" + std::to_string(server_->GetPort());
    }

    // Runs curl with the arguments while the server is polled; its output.
    std::string Curl(const std::vector<std::string>& args) {
        // Each request has a 20-second curl limit, which fits inside the 30-second wait.
        std::vector<std::string> argv = {"/usr/bin/curl", "-s", "--max-time", "20"};
        argv.insert(argv.end(), args.begin(), args.end());
        test::ChildProcess child;
        EXPECT_TRUE(child.Start(argv));
        // The server only works while polled, so polling runs inside the wait loop, and the child
        // must exit with status 0.
        EXPECT_EQ(child.WaitWhile([&] { server_->Poll(); }, 30000), 0);
        return child.Output();
    }
    // "STATUS TYPE BODY" of a GET.
    std::string Get(const std::string& target) {
        // --path-as-is stops curl from collapsing .. segments, so they reach the server. -w prints
        // the status and type first; the body goes to a file that is appended after them.
        const std::string head =
            Curl({"--path-as-is", "-w", "%{http_code} %{content_type} ", "-o", dir_ / "body", base_ + target});
        return head + test::ReadFile(dir_ / "body");
    }
    std::string Python(const std::string& script) {
        test::WriteFile(dir_ / "client.py", script);
        test::ChildProcess child;
        // The script receives the server's port as its first argument.
        EXPECT_TRUE(child.Start({"/usr/bin/python3", dir_ / "client.py", std::to_string(server_->GetPort())}));
        EXPECT_EQ(child.WaitWhile([&] { server_->Poll(); }, 30000), 0);
        return child.Output();
    }

    test::TempDir dir_;
    std::string root_;
    std::shared_ptr<FakeTarget> target_ = std::make_shared<FakeTarget>();
    std::unique_ptr<CServerSocket> server_;
    std::string base_;
};

TEST_F(DebugServerTest, StaticFilesAreServedWithTheirTypes) {
    // Query strings are dropped, a folder path ending in / serves its index.html, and extensions
    // match regardless of case (.JPEG).
    EXPECT_EQ(Get("/"), "200 text/html <p>index</p>");
    EXPECT_EQ(Get("/?x=1"), "200 text/html <p>index</p>");
    EXPECT_EQ(Get("/docs/"), "200 text/html <p>docs</p>");
    EXPECT_EQ(Get("/style.css?v=2"), "200 text/css p{}");
    EXPECT_EQ(Get("/pic.png"), "200 image/png PNG");
    EXPECT_EQ(Get("/img.jpg"), "200 image/jpeg JPG");
    EXPECT_EQ(Get("/big.JPEG"), "200 image/jpeg JPEG");
    // The .js file is expected back as text/html, and a folder named without its final slash is
    // not found.
    EXPECT_EQ(Get("/script.js"), "200 text/html js()");
    EXPECT_EQ(Get("/missing.html"), "404 text/plain; charset=utf-8 404 Not Found");
    EXPECT_EQ(Get("/docs"), "404 text/plain; charset=utf-8 404 Not Found");
}

TEST_F(DebugServerTest, NoPathLeavesTheRoot) {
    // Maps the magic path :outside to the temporary folder, so the test can show that request
    // paths cannot use it. It is reset at the end.
    SetMagicPath("outside", dir_.Path());
    // Each target tries another way out: .. plain or percent-encoded, an encoded slash or
    // backslash, backslash separators, a magic path, an embedded NUL, absolute paths in several
    // spellings and a drive letter. Every one must give the same 404.
    for (const std::string& target :
         {std::string("/../secret.txt"), std::string("/%2e%2e/secret.txt"), std::string("/..%2fsecret.txt"),
          std::string("/..%5csecret.txt"), std::string("/docs/..\\..\\secret.txt"), std::string("/:outside/secret.txt"),
          std::string("/%3aoutside/secret.txt"), std::string("/index.html%00.png"), std::string("/%00"),
          "/" + dir_.Path() + "/secret.txt", "//" + dir_.Path().substr(1) + "/secret.txt",
          "/%2F" + dir_.Path().substr(1) + "/secret.txt", std::string("/C:/secret.txt")}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(Get(target), "404 text/plain; charset=utf-8 404 Not Found");
    }
    SetMagicPath("outside", "");
}

TEST_F(DebugServerTest, VariablesReadAsJson) {
    target_->mode = 0;  // Shift_JIS
    target_->variables = {
        {"quote", "say \"hi\""},
        {"slash", "a\\b"},
        {"control", std::string("\x01\x1f\n\r\t\x7f", 6)},
        {"japanese", "\x93\xfa\x96\x7b\x8c\xea \x83\x5c\x95\x5c"},  // 日本語 ソ表 (second bytes '\')
        {"\x96\xbc", "name"},                                      // 名
        {"broken", "\x82"},  // a lone lead byte: the converter writes '?'
    };
    const std::string out = Python(
        "import http.client, json, sys\n"
        "c = http.client.HTTPConnection('127.0.0.1', int(sys.argv[1]))\n"
        "c.request('GET', '/var')\n"
        "r = c.getresponse()\n"
        "print(r.status, r.getheader('Content-Type'), r.getheader('X-Content-Type-Options'))\n"
        "d = json.loads(r.read().decode('utf-8'))\n"
        "print(json.dumps(d, sort_keys=True))\n");
    EXPECT_EQ(out,
              "200 application/json; charset=utf-8 nosniff\n"
              "{\"broken\": \"?\", \"control\": \"\\u0001\\u001f\\n\\r\\t\\u007f\", "
              "\"japanese\": \"\\u65e5\\u672c\\u8a9e \\u30bd\\u8868\", \"quote\": \"say \\\"hi\\\"\", "
              "\"slash\": \"a\\\\b\", \"\\u540d\": \"name\"}\n");
    // Written as the debug page expects it: one entry per line.
    EXPECT_EQ(VariablesToJson({{"a", "1"}, {"b", "x\ny"}}, 2), "{\n\t\"a\": \"1\",\n\t\"b\": \"x\\ny\"\n}\n");
    // An empty map still puts its braces on separate lines.
    EXPECT_EQ(VariablesToJson({}, 2), "{\n}\n");
}

TEST_F(DebugServerTest, OneVariableReadsAsText) {
    target_->mode = 0;
    target_->variables = {{"x", "<script>alert(1)</script>"}, {"\x93\xfa", "\x96\x7b"}};
    // The value comes back unchanged as plain text, and a missing name answers 200 with the text
    // undefined.
    EXPECT_EQ(Get("/var/x"), "200 text/plain; charset=utf-8 <script>alert(1)</script>");
    EXPECT_EQ(Get("/var/missing"), "200 text/plain; charset=utf-8 undefined");
    // The name arrives as percent-encoded UTF-8 and is matched against the target's Shift_JIS key;
    // the value goes back converted to UTF-8.
    EXPECT_EQ(Get("/var/%E6%97%A5"), "200 text/plain; charset=utf-8 \xE6\x9C\xAC");
    // Path segments after the variable name are ignored.
    EXPECT_EQ(Get("/var/x/ignored"), "200 text/plain; charset=utf-8 <script>alert(1)</script>");
}

TEST_F(DebugServerTest, TraceMemoryAndFontCache) {
    target_->positions = {{"main.iet", 12}, {"sub.iet", 3}};
    target_->surfacesInUse = {{"a.png", 100}, {"b.png", 50}};
    target_->surfacesCached = {{"c.png", 10}};
    // Each position prints as file(line): on its own line.
    EXPECT_EQ(Get("/trace"), "200 text/plain; charset=utf-8 main.iet(12): \nsub.iet(3): \n");
    // Each list gets one line of name,size pairs followed by its total (100+50 = 150, then 10),
    // and a last line gives the atlas byte count.
    EXPECT_EQ(Get("/memory_layer"), "200 text/plain; charset=utf-8 a.png,100,b.png,50,150\nc.png,10,10\n4096\n");
    // The font cache request answers with an empty body and saves into _font_cache/.
    EXPECT_EQ(Get("/font_cache"), "200 text/plain; charset=utf-8 ");
    EXPECT_EQ(target_->fontCacheFolders, std::vector<std::string>{"_font_cache/"});
}

TEST_F(DebugServerTest, LuaArrivesByPost) {
    // The POST body is the chunk and the path after /lua/ names the function. /lua alone gives an
    // empty name; other paths run nothing and answer empty.
    EXPECT_EQ(Curl({"--data-binary", "x = 1", base_ + "/lua/f"}), "ran f with 5 bytes");
    EXPECT_EQ(Curl({"--data-binary", "error(", base_ + "/lua/f"}),
              "[string \"error(\"]:1: unexpected symbol near <eof>");
    EXPECT_EQ(Curl({"--data-binary", "", base_ + "/lua/t.g"}), "ran t.g with 0 bytes");
    EXPECT_EQ(Curl({"--data-binary", "y = 2", base_ + "/lua"}), "ran  with 5 bytes");
    EXPECT_EQ(Curl({"--data-binary", "z", base_ + "/other"}), "");
    // Four calls in all: the /other POST never reached the target.
    ASSERT_EQ(target_->luaCalls.size(), 4u);
    EXPECT_EQ(target_->luaCalls[0], (std::pair<std::string, std::string>{"x = 1", "f"}));

    // A large body goes through "Expect: 100-continue".
    test::WriteFile(dir_ / "big.lua", std::string(4 << 20, '-'));
    EXPECT_EQ(Curl({"--data-binary", "@" + dir_ / "big.lua", "-H", "Expect: 100-continue", base_ + "/lua/big"}),
              "ran big with 4194304 bytes");
}

TEST_F(DebugServerTest, ForeignPagesRunNoLua) {
    const std::string port = std::to_string(server_->GetPort());
    // A foreign Origin on a Lua POST is refused with 403, and so is a Host header naming another
    // server even without an Origin; nothing runs in either case.
    EXPECT_EQ(Curl({"-w", " %{http_code}", "-H", "Origin: http://evil.example", "--data-binary", "os.exit()",
                    base_ + "/lua/f"}),
              "403 Forbidden\n 403");
    EXPECT_EQ(Curl({"-w", " %{http_code}", "-H", "Host: evil.example:" + port, base_ + "/var"}), "403 Forbidden\n 403");
    EXPECT_EQ(Curl({"-w", " %{http_code}", "-H", "Host: evil.example:" + port, "--data-binary", "os.exit()",
                    base_ + "/lua/f"}),
              "403 Forbidden\n 403");
    EXPECT_TRUE(target_->luaCalls.empty());
    // Loopback names are accepted: localhost with a matching Origin runs the chunk, and the IPv6
    // loopback address answers reads. -g stops curl from treating the brackets as a glob.
    EXPECT_EQ(Curl({"-H", "Origin: http://localhost:" + port, "--data-binary", "ok", "http://localhost:" + port + "/lua/f"}),
              "ran f with 2 bytes");
    EXPECT_EQ(Curl({"-g", "http://[::1]:" + port + "/var/none"}), "undefined");
}

TEST_F(DebugServerTest, ForeignPagesWriteNoFontCache) {
    const std::string port = std::to_string(server_->GetPort());
    // Saving the font cache counts as a write even over GET, so a foreign Origin and the Origin
    // null are both refused, with or without a query.
    EXPECT_EQ(Curl({"-w", " %{http_code}", "-H", "Origin: http://evil.example", base_ + "/font_cache"}),
              "403 Forbidden\n 403");
    EXPECT_EQ(Curl({"-w", " %{http_code}", "-H", "Origin: null", base_ + "/font_cache?x"}), "403 Forbidden\n 403");
    EXPECT_TRUE(target_->fontCacheFolders.empty());
    // Reading GETs answer whatever the Origin; the server's own pages write.
    EXPECT_EQ(Curl({"-w", " %{http_code}", "-H", "Origin: http://evil.example", base_ + "/var/none"}), "undefined 200");
    // The server's own origin, or no Origin at all, may save, which gives the two recorded
    // folders.
    EXPECT_EQ(Curl({"-w", " %{http_code}", "-H", "Origin: http://127.0.0.1:" + port, base_ + "/font_cache"}), " 200");
    EXPECT_EQ(Curl({"-w", " %{http_code}", base_ + "/font_cache"}), " 200");
    EXPECT_EQ(target_->fontCacheFolders.size(), 2u);
}

TEST_F(DebugServerTest, NoLinkLeadsOutOfTheRoot) {
    // Creates a directory link to root's parent, a link to secret.txt outside root, and a relative
    // link to style.css inside root.
    std::filesystem::create_directory_symlink(dir_.Path(), root_ + "/up");
    std::filesystem::create_symlink(dir_ / "secret.txt", root_ + "/secret.txt");
    std::filesystem::create_symlink("style.css", root_ + "/same.css");
    // With openat2, without it, and where a sandbox refuses it.
    for (int openat2Answer : {0, ENOSYS, EPERM}) {
        SCOPED_TRACE(openat2Answer);
        platform::SetOpenat2Answer(openat2Answer);
        // /up/root/index.html leaves root and comes back in, but passing through the link is still
        // refused.
        for (const char* target : {"/up/secret.txt", "/secret.txt", "/up/root/index.html", "/UP/secret.txt"}) {
            SCOPED_TRACE(target);
            EXPECT_EQ(Get(target), "404 text/plain; charset=utf-8 404 Not Found");
        }
        // A link that stays below the root is read where the kernel checks
        // the way (openat2); the walk without it follows no link.
        EXPECT_EQ(Get("/same.css"),
                  openat2Answer != 0 ? "404 text/plain; charset=utf-8 404 Not Found" : "200 text/css p{}");
        // A plain folder is served in every mode.
        EXPECT_EQ(Get("/docs/"), "200 text/html <p>docs</p>");
    }
    // Restores the default so later tests get a working openat2.
    platform::SetOpenat2Answer(0);
}

TEST_F(DebugServerTest, PythonReadsAndPostsOnOneConnection) {
    // Three requests share one connection: a read, a Lua POST and a 404, each printed with its
    // status and reason.
    target_->variables = {{"a", "1"}};
    const std::string out = Python(
        "import http.client, json, sys\n"
        "c = http.client.HTTPConnection('localhost', int(sys.argv[1]))\n"
        "c.request('GET', '/var')\n"
        "print(json.loads(c.getresponse().read()))\n"
        "c.request('POST', '/lua/f', body='print(1)')\n"
        "r = c.getresponse()\n"
        "print(r.status, r.reason, r.read().decode())\n"
        "c.request('GET', '/nothing')\n"
        "r = c.getresponse()\n"
        "print(r.status, r.reason, r.read().decode())\n");
    EXPECT_EQ(out, "{'a': '1'}\n200 OK ran f with 8 bytes\n404 Not Found 404 Not Found\n");
}

TEST(StaticFilePath, JoinsTheRootAndThePath) {
    // An empty path, or one ending in a slash or backslash, gets index.html; the query is dropped,
    // and + and %20 decode to spaces. A .. inside a name is kept, but a .. segment or a full URL
    // gives an empty string.
    EXPECT_EQ(StaticFilePath("html", "/"), "html/index.html");
    EXPECT_EQ(StaticFilePath("html/", "/a/b.png?x"), "html/a/b.png");
    EXPECT_EQ(StaticFilePath("", "/a+b%20c.txt"), "a b c.txt");
    EXPECT_EQ(StaticFilePath("", ""), "index.html");
    EXPECT_EQ(StaticFilePath("r", "/d\\"), "r/d\\index.html");
    EXPECT_EQ(StaticFilePath("r", "/a..b/c"), "r/a..b/c");
    EXPECT_EQ(StaticFilePath("r", "/a/../b"), "");
    EXPECT_EQ(StaticFilePath("r", "http://h/x"), "");
}

}  // namespace
}  // namespace quenlow
