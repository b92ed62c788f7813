// The desktop session's reports over D-Bus, read without blocking whenever
// the window system looks for events.
#include <dbus/dbus.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/log.h"
#include "platform/session_monitor.h"

namespace quenlow::platform {
namespace {

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSession = "org.freedesktop.login1.Session";
constexpr const char* kScreenSavers[] = {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"};

// A logind session id as its object path: bytes other than letters and
// digits become _XX.
std::string SessionPath(const std::string& id) {
    static const char* const kHex = "0123456789abcdef";
    std::string path = "/org/freedesktop/login1/session/";
    for (unsigned char c : id) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            path += static_cast<char>(c);
        } else {
            path += '_';
            path += kHex[c >> 4];
            path += kHex[c & 15];
        }
    }
    return path;
}

// Whether the session has a bus to reach: an address in the environment, or
// the user's bus socket in the runtime folder. Without either libdbus would
// start a bus daemon of its own (forking this process, which is costly once
// the drawing context is up), and no screen saver speaks on such a bus.
bool SessionBusKnown() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && address[0] != '\0') return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') return false;
    struct stat info;
    return stat((std::string(runtime) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

DBusConnection* Connect(DBusBusType type) {
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* connection = dbus_bus_get_private(type, &error);
    if (connection == nullptr) {
        dbus_error_free(&error);
        return nullptr;
    }
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    return connection;
}

void Close(DBusConnection*& connection) {
    if (connection == nullptr) return;
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    connection = nullptr;
}

// The signal's first argument as a boolean; false when it has none.
bool FirstBool(DBusMessage* message, bool& value) {
    DBusMessageIter it;
    if (!dbus_message_iter_init(message, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_BOOLEAN)
        return false;
    dbus_bool_t b = FALSE;
    dbus_message_iter_get_basic(&it, &b);
    value = b != FALSE;
    return true;
}

class DbusSessionMonitor : public ISessionMonitor {
public:
    ~DbusSessionMonitor() override {
        Close(system_);
        Close(session_);
    }

    // False when no bus could be reached.
    bool Open() {
        system_ = Connect(DBUS_BUS_SYSTEM);
        if (SessionBusKnown()) session_ = Connect(DBUS_BUS_SESSION);
        if (system_ != nullptr) {
            // Only logind's own word counts on the system bus.
            AddMatch(system_, std::string("type='signal',sender='") + kLogin + "',interface='" + kManager +
                                  "',member='PrepareForSleep',path='/org/freedesktop/login1'");
            const char* id = std::getenv("XDG_SESSION_ID");
            if (id != nullptr && id[0] != '\0') {
                sessionPath_ = SessionPath(id);
                AddMatch(system_, std::string("type='signal',sender='") + kLogin + "',interface='" + kSession +
                                      "',path='" + sessionPath_ + "'");
            }
        }
        if (session_ != nullptr) {
            for (const char* saver : kScreenSavers)
                AddMatch(session_, std::string("type='signal',interface='") + saver + "',member='ActiveChanged'");
        }
        if (system_ != nullptr) dbus_connection_flush(system_);
        if (session_ != nullptr) dbus_connection_flush(session_);
        return system_ != nullptr || session_ != nullptr;
    }

    void Poll(std::vector<SessionEvent>& events) override {
        Read(system_, events);
        Read(session_, events);
    }

private:
    static void AddMatch(DBusConnection* connection, const std::string& rule) {
        // Not waited for: the bus applies rules in order, before any later
        // signal reaches this connection.
        dbus_bus_add_match(connection, rule.c_str(), nullptr);
    }

    void Read(DBusConnection*& connection, std::vector<SessionEvent>& events) {
        if (connection == nullptr) return;
        if (!dbus_connection_read_write(connection, 0)) {
            // The bus went away: nothing more from it.
            Close(connection);
            return;
        }
        while (DBusMessage* message = dbus_connection_pop_message(connection)) {
            Interpret(connection, message, events);
            dbus_message_unref(message);
        }
    }

    void Interpret(DBusConnection* connection, DBusMessage* message, std::vector<SessionEvent>& events) const {
        if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_SIGNAL) return;
        bool on = false;
        if (connection == system_) {
            if (dbus_message_is_signal(message, kManager, "PrepareForSleep")) {
                if (FirstBool(message, on)) events.push_back(on ? SessionEvent::MonitorOff : SessionEvent::MonitorOn);
                return;
            }
            const char* path = dbus_message_get_path(message);
            if (sessionPath_.empty() || path == nullptr || sessionPath_ != path) return;
            if (dbus_message_is_signal(message, kSession, "Lock"))
                events.push_back(SessionEvent::SessionLocked);
            else if (dbus_message_is_signal(message, kSession, "Unlock"))
                events.push_back(SessionEvent::SessionUnlocked);
            return;
        }
        for (const char* saver : kScreenSavers) {
            if (dbus_message_is_signal(message, saver, "ActiveChanged") && FirstBool(message, on)) {
                events.push_back(on ? SessionEvent::SessionLocked : SessionEvent::SessionUnlocked);
                return;
            }
        }
    }

    DBusConnection* system_ = nullptr;
    DBusConnection* session_ = nullptr;
    std::string sessionPath_;
};

}  // namespace

std::unique_ptr<ISessionMonitor> CreateDesktopSessionMonitor() {
    auto monitor = std::make_unique<DbusSessionMonitor>();
    if (!monitor->Open()) return nullptr;
    return monitor;
}

}  // namespace quenlow::platform
