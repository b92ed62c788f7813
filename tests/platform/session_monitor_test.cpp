// The desktop session's reports over D-Bus, from a private bus of Debian's
// dbus-daemon on which a script speaks as logind and as a screen saver.
#include "platform/session_monitor.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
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

// Sets an environment variable for the object's life.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            had_ = true;
            old_ = old;
        }
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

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

}  // namespace

TEST(DesktopSessionMonitor, HearsLogindAndTheScreenSaverOnAPrivateBus) {
    if (!HaveProgram("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
    if (RunCommand("/usr/bin/python3 -c 'import dbus' 2>/dev/null") != 0) GTEST_SKIP() << "python3-dbus is not installed";
    TempDir dir;
    std::string started;
    ASSERT_EQ(RunCommand("dbus-daemon --session --fork --print-address=1 --print-pid=1 --address=unix:dir=" +
                             ShellQuote(dir.Path()),
                         &started),
              0);
    const std::size_t newline = started.find('\n');
    ASSERT_NE(newline, std::string::npos) << started;
    const std::string address = started.substr(0, newline);
    const int pid = std::atoi(started.c_str() + newline + 1);
    ASSERT_GT(pid, 0) << started;
    std::vector<SessionEvent> events;
    {
        ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", address);
        ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", address);
        ScopedEnv id("XDG_SESSION_ID", "c7");
        std::unique_ptr<platform::ISessionMonitor> monitor = platform::CreateDesktopSessionMonitor();
        ASSERT_TRUE(monitor);
        monitor->Poll(events);
        EXPECT_TRUE(events.empty());
        WriteFile(dir / "send.py", kSender);
        std::string output;
        ASSERT_EQ(RunCommand("/usr/bin/python3 " + ShellQuote(dir / "send.py") + " " + ShellQuote(address) + " 2>&1",
                             &output),
                  0)
            << output;
        for (int i = 0; i < 200 && events.size() < 3; ++i) {
            monitor->Poll(events);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        monitor->Poll(events);
    }
    ::kill(pid, SIGTERM);
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events, (std::vector<SessionEvent>{SessionEvent::MonitorOff, SessionEvent::SessionLocked,
                                                 SessionEvent::SessionUnlocked}));
}

TEST(DesktopSessionMonitor, NoBusNoMonitor) {
    ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quenlow-bus");
    ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quenlow-bus");
    EXPECT_FALSE(platform::CreateDesktopSessionMonitor());
}
