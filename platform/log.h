#pragma once

#include <cstdarg>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace quenlow {

// Log levels: 1 errors, 2 warnings, 3 notices and trace.
enum LogLevel : int { LOG_ERROR = 1, LOG_WARNING = 2, LOG_NOTICE = 3 };

// Where the foundation's messages go. Until the engine installs its own sink
// they are written to standard error. Any thread may write while another
// replaces the sink: a sink is called without the log's lock (it may log
// itself), and once SetFoundationLogSink returns, the sink it replaced is not
// running on another thread (so the thread that replaces a sink must not
// hold what the sink waits for).
using LogSink = std::function<void(int level, const std::string& message)>;
void SetFoundationLogSink(LogSink sink);

// A program whose log is made later calls this first: from then on, while no
// sink is installed, errors are still written to standard error at once,
// after the program's name (they may be why the log is never made), and
// warnings and notices wait for the log, which takes them with
// TakeHeldFoundationLog and writes them at its level. At most kMaxHeldLogLines
// wait: past that, a line takes the place of the newest waiting line of a
// less severe level (the others keep their order), or is left out when there
// is none.
void HoldFoundationLogForLater(const std::string& program);
inline constexpr std::size_t kMaxHeldLogLines = 256;
struct HeldLogLine {
    int level = 0;
    std::string message;
};
// The held lines of a log at the level (0: none), in order; when lines of
// those levels were left out, a last warning says how many.
std::vector<HeldLogLine> TakeHeldFoundationLog(int level);

void FoundationLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// printf into a string.
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatStringV(const char* format, va_list args);

}  // namespace quenlow
