// The desktop session's reports over D-Bus, from a private bus of Debian's
// dbus-daemon on which a script speaks as logind and as a screen saver.
#include "platform/session_monitor.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/test_util.h"

using namespace quenlow;
using namespace quenlow::test;
using platform::SessionEvent;

namespace {

// Python script that takes the bus address as its first argument and sends each signal over one of
// two connections. The stranger connection never owns a name. The logind connection first takes
// the logind name. Lock and Unlock are aimed at session paths c7 and c8, so the probe's
// XDG_SESSION_ID decides which of them count. The screen saver's ActiveChanged comes from the
// stranger connection, so it is heard without any owned name.
const char* const kSender = R"PY(
import sys
import dbus
import dbus.lowlevel
address = sys.argv[1]

def send(bus, path, interface, member, *args):
    message = dbus.lowlevel.SignalMessage(path, interface, member)
    if args:
        message.append(*args)
    bus.send_message(message)
    bus.flush()

# Someone who is not logind: not heard.
stranger = dbus.bus.BusConnection(address)
send(stranger, '/org/freedesktop/login1', 'org.freedesktop.login1.Manager', 'PrepareForSleep', dbus.Boolean(False))
send(stranger, '/org/freedesktop/login1/session/c7', 'org.freedesktop.login1.Session', 'Unlock')

logind = dbus.bus.BusConnection(address)
logind.request_name('org.freedesktop.login1')
send(logind, '/org/freedesktop/login1', 'org.freedesktop.login1.Manager', 'PrepareForSleep', dbus.Boolean(True))
# Another session's lock: not this one's.
send(logind, '/org/freedesktop/login1/session/c8', 'org.freedesktop.login1.Session', 'Lock')
send(logind, '/org/freedesktop/login1/session/c7', 'org.freedesktop.login1.Session', 'Lock')
send(stranger, '/org/freedesktop/ScreenSaver', 'org.freedesktop.ScreenSaver', 'ActiveChanged', dbus.Boolean(False))
)PY";

// Counts fork() calls in the probe process through the pthread_atfork prepare handler that the
// probe registers.
int forks = 0;

}  // namespace

// libdbus reads the bus addresses once a process: each run goes in a fresh
// process of this program, with the addresses in its environment. The probe
// prints what the monitor heard.
TEST(DesktopSessionMonitor, Probe) {
    // Without this variable the test skips, so a normal test run does nothing here. RunProbe sets
    // it to "forks", "listen" or another value such as "none", which only creates the monitor and
    // polls once.
    const char* mode = std::getenv("QUENLOW_SESSION_PROBE");
    if (mode == nullptr) GTEST_SKIP() << "run by the tests below";
    // Registered before the monitor is created, so a fork made inside CreateDesktopSessionMonitor
    // is counted.
    pthread_atfork([] { ++forks; }, nullptr, nullptr);
    std::unique_ptr<platform::ISessionMonitor> monitor = platform::CreateDesktopSessionMonitor();
    // In this mode nothing is polled. The probe reports only whether a monitor exists and how many
    // forks its creation made.
    if (std::string(mode) == "forks") {
        std::printf("probe: %s, %d forks\n", monitor ? "a monitor" : "no monitor", forks);
        return;
    }
    if (!monitor) {
        std::printf("probe: no monitor\n");
        return;
    }
    std::vector<SessionEvent> events;
    // This first Poll runs before any signal is sent. In modes other than "listen" it is the only
    // Poll, and whatever it gathered is printed.
    monitor->Poll(events);
    if (std::string(mode) == "listen") {
        std::string output;
        // The sender's stderr is captured with its stdout. Its bus is QUENLOW_SESSION_SENDER_BUS
        // when that is set, otherwise the system bus address.
        const int code = RunCommand(std::string("/usr/bin/python3 ") + std::getenv("QUENLOW_SESSION_SENDER") + " " +
                                        ShellQuote(std::getenv(std::getenv("QUENLOW_SESSION_SENDER_BUS") ? "QUENLOW_SESSION_SENDER_BUS"
                                                                                          : "DBUS_SYSTEM_BUS_ADDRESS")) +
                                        " 2>&1",
                                    &output);
        // This line also begins with "probe: ", so RunProbe returns it and the sender's error
        // shows up in the failed expectation.
        if (code != 0) std::printf("probe: the sender failed: %s\n", output.c_str());
        // The default of 3 matches the three events the first listening test expects; the
        // runtime-folder test asks for 1.
        const std::size_t wanted =
            std::getenv("QUENLOW_SESSION_WANTED") ? std::atoi(std::getenv("QUENLOW_SESSION_WANTED")) : 3;
        // Up to 300 polls 10 ms apart, about three seconds, ending early once enough events have
        // arrived.
        for (int i = 0; i < 300 && events.size() < wanted; ++i) {
            monitor->Poll(events);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // One more Poll after the loop collects events that arrived after the last wanted one, so
        // they also appear in the output.
        monitor->Poll(events);
    }
    // Sorting by enum value makes the printed string independent of the order in which events
    // arrived.
    std::sort(events.begin(), events.end());
    std::string heard;
    // Values are joined with no separator: events with values 2 and 5 print as "probe: heard 25.".
    for (SessionEvent event : events) heard += std::to_string(static_cast<int>(event));
    std::printf("probe: heard %s.\n", heard.c_str());
}

namespace {

// Reruns this same binary with only the Probe test selected, so it starts in a fresh process with
// the given environment assignments in front of the command. It returns the first line starting at
// "probe: ", or the whole output when there is none, so a crash or skip is visible in the failure.
std::string RunProbe(const std::string& environment) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string output;
    RunCommand(environment + " " + ShellQuote(self) + " --gtest_filter=DesktopSessionMonitor.Probe 2>&1", &output);
    const std::size_t at = output.find("probe: ");
    return at == std::string::npos ? output : output.substr(at, output.find('\n', at) - at);
}

}  // namespace

TEST(DesktopSessionMonitor, HearsLogindAndTheScreenSaverOnAPrivateBus) {
    if (!HaveProgram("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
    if (RunCommand("/usr/bin/python3 -c 'import dbus' 2>/dev/null") != 0) GTEST_SKIP() << "python3-dbus is not installed";
    TempDir dir;
    std::string started;
    // Forks a daemon with the session configuration on a socket in the temporary folder. It prints
    // its address on the first line and its pid on the second.
    ASSERT_EQ(RunCommand("dbus-daemon --session --fork --print-address=1 --print-pid=1 --address=unix:dir=" +
                             ShellQuote(dir.Path()),
                         &started),
              0);
    const std::size_t newline = started.find('\n');
    ASSERT_NE(newline, std::string::npos) << started;
    const std::string address = started.substr(0, newline);
    const int pid = std::atoi(started.c_str() + newline + 1);
    ASSERT_GT(pid, 0) << started;
    WriteFile(dir / "send.py", kSender);
    // The one private bus stands in as both the system and the session bus. Session c7 makes the
    // Lock on c7 count and the Lock on c8 be ignored.
    const std::string heard =
        RunProbe("QUENLOW_SESSION_PROBE=listen QUENLOW_SESSION_SENDER=" + ShellQuote(dir / "send.py") +
                 " DBUS_SYSTEM_BUS_ADDRESS=" + ShellQuote(address) + " DBUS_SESSION_BUS_ADDRESS=" +
                 ShellQuote(address) + " XDG_SESSION_ID=c7");
    ::kill(pid, SIGTERM);
    // Monitor off, session locked, session unlocked; nothing from strangers
    // or about other sessions.
    const std::string expected = "probe: heard " + std::to_string(static_cast<int>(SessionEvent::MonitorOff)) +
                                 std::to_string(static_cast<int>(SessionEvent::SessionLocked)) +
                                 std::to_string(static_cast<int>(SessionEvent::SessionUnlocked)) + ".";
    EXPECT_EQ(heard, expected);
}

TEST(DesktopSessionMonitor, NoBusNoMonitor) {
    // Both addresses name a socket that does not exist, so creating the monitor must fail rather
    // than return a monitor.
    EXPECT_EQ(RunProbe("QUENLOW_SESSION_PROBE=none DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/quenlow-bus "
                       "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quenlow-bus"),
              "probe: no monitor");
}

// The session bus is also the user's socket in the runtime folder; without
// that or an address the monitor starts no bus daemon of its own (libdbus
// would fork to launch one).
TEST(DesktopSessionMonitor, FindsTheSessionBusInTheRuntimeFolder) {
    if (!HaveProgram("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
    if (RunCommand("/usr/bin/python3 -c 'import dbus' 2>/dev/null") != 0) GTEST_SKIP() << "python3-dbus is not installed";
    TempDir dir;
    std::string started;
    // Here the daemon listens on a fixed path, dir/bus, instead of a generated socket name.
    ASSERT_EQ(RunCommand("dbus-daemon --session --fork --print-address=1 --print-pid=1 --address=unix:path=" +
                             ShellQuote(dir / "bus"),
                         &started),
              0);
    const std::size_t newline = started.find('\n');
    ASSERT_NE(newline, std::string::npos) << started;
    const std::string address = started.substr(0, newline);
    const int pid = std::atoi(started.c_str() + newline + 1);
    ASSERT_GT(pid, 0) << started;
    WriteFile(dir / "send.py", kSender);
    // The session address is unset and the system bus cannot be reached, so the monitor can only
    // reach the daemon as the bus socket under XDG_RUNTIME_DIR. The sender gets the real address
    // through QUENLOW_SESSION_SENDER_BUS.
    const std::string heard = RunProbe(
        "env -u DBUS_SESSION_BUS_ADDRESS QUENLOW_SESSION_PROBE=listen QUENLOW_SESSION_WANTED=1 "
        "QUENLOW_SESSION_SENDER=" +
        ShellQuote(dir / "send.py") + " QUENLOW_SESSION_SENDER_BUS=" + ShellQuote(address) +
        " DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/quenlow-bus XDG_RUNTIME_DIR=" + ShellQuote(dir.Path()));
    ::kill(pid, SIGTERM);
    // Only the screen saver speaks on the session bus.
    EXPECT_EQ(heard, "probe: heard " + std::to_string(static_cast<int>(SessionEvent::SessionUnlocked)) + ".");

    TempDir empty;
    // The runtime folder is empty and no session address is set, yet DISPLAY is present. Creation
    // must return no monitor and the fork counter must stay at zero.
    EXPECT_EQ(RunProbe("env -u DBUS_SESSION_BUS_ADDRESS QUENLOW_SESSION_PROBE=forks DISPLAY=:7391 "
                       "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/quenlow-bus XDG_RUNTIME_DIR=" +
                       ShellQuote(empty.Path())),
              "probe: no monitor, 0 forks");
}
