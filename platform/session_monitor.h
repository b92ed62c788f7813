#pragma once

#include <memory>
#include <vector>

// What the desktop session says about the screen and the session.
namespace quenlow::platform {

enum class SessionEvent { MonitorOff, MonitorOn, SessionLocked, SessionUnlocked };

// A source of such events, polled without blocking on the thread that runs
// the window system.
class ISessionMonitor {
public:
    virtual ~ISessionMonitor() = default;
    // Appends what was said since the last poll.
    virtual void Poll(std::vector<SessionEvent>& events) = 0;
};

}  // namespace quenlow::platform

namespace quenlow::platform {

// The desktop session over D-Bus: logind's PrepareForSleep (the machine goes
// to sleep and its monitors off, or wakes) and the Lock and Unlock of this
// session (XDG_SESSION_ID) on the system bus, and the screen saver's
// ActiveChanged on the session bus. Null when neither bus can be reached.
std::unique_ptr<ISessionMonitor> CreateDesktopSessionMonitor();

}  // namespace quenlow::platform
