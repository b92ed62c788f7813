// The tests' debug-server ports (FreeServerPort) and CI's (scripts/free_port.py)
// stay out of the kernel's ephemeral ports, whatever range the machine sets,
// and out of the demo's own.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "net_test_support.h"

namespace quenlow {
namespace {

using test::ShellQuote;

TEST(FreeServerPorts, StayOutsideTheKernelsEphemeralPorts) {
    const struct {
        const char* file;  // ip_local_port_range's text
        int low, high;     // as read
    } cases[] = {
        {"32768\t60999\n", 32768, 60999},  // the usual range
        {"10000 30000\n", 10000, 30000},   // low: the ports above it
        {"40000\t45000\n", 40000, 45000},  // in the middle
        {"25000 25005\n", 25000, 25005},   // a narrow one
        {"1024\t65535\n", 1024, 65535},    // all of them: anywhere
        {"49152 65535\n", 49152, 65535},   // above the debug tag's range
        {"nonsense\n", 32768, 60999},      // unreadable: the usual range
    };
    test::TempDir dir;
    const std::string scripts = std::string(QUENLOW_SOURCE_DIR) + "/scripts";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        test::WriteFile(dir / "range", c.file);
        const std::pair<int, int> read = test::EphemeralPorts(dir / "range");
        EXPECT_EQ(read, std::make_pair(c.low, c.high));
        const bool covered = c.low <= 20000 + 9 && c.high >= 49151;
        const int port = test::FreeServerPort(read);
        ASSERT_NE(port, 0);
        EXPECT_GE(port, 20000);
        EXPECT_LE(port + 9, 49151);
        EXPECT_TRUE(covered || port + 9 < c.low || port > c.high) << port;
        // Nor does its search meet the demo's own (48620 and the nine after
        // it), whatever the range.
        const auto clearOfTheDemo = [](int first, int last) { return last + 9 < 48620 || first > 48629; };
        EXPECT_TRUE(clearOfTheDemo(port, port)) << port;
        for (const auto& [start, end] : test::FreeServerPortSpans(read)) {
            EXPECT_TRUE(clearOfTheDemo(start, end - 1)) << start << "-" << end - 1;
            EXPECT_TRUE(covered || end - 1 + 9 < c.low || start > c.high) << start << "-" << end - 1;
        }
        // The script reads the same file and chooses at random from the same
        // ports: a few of its picks.
        std::string out;
        ASSERT_EQ(test::RunCommand("/usr/bin/python3 -c " +
                                       ShellQuote("import random, sys\n"
                                                  "sys.path.insert(0, sys.argv[1])\n"
                                                  "import free_port as f\n"
                                                  "spans = f.port_spans(f.ephemeral_range(sys.argv[2]))\n"
                                                  "print(*f.ephemeral_range(sys.argv[2]))\n"
                                                  "for start, end in spans:\n"
                                                  "    print(start, end - 1)\n") +
                                       " " + ShellQuote(scripts) + " " + ShellQuote(dir / "range"),
                                   &out),
                  0)
            << out;
        std::istringstream lines(out);
        int low = 0, high = 0;
        lines >> low >> high;
        EXPECT_EQ(std::make_pair(low, high), read);
        int first = 0, last = 0, spans = 0;
        while (lines >> first >> last) {
            ++spans;
            EXPECT_GE(first, 20000);
            EXPECT_LE(last + 9, 49151);
            EXPECT_TRUE(covered || last + 9 < c.low || first > c.high) << first << "-" << last;
            EXPECT_TRUE(clearOfTheDemo(first, last)) << first << "-" << last;
        }
        EXPECT_GE(spans, 1);
    }
}

}  // namespace
}  // namespace quenlow
