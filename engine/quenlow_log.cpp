#include <cstdio>

#include "engine/main_thread_log_sink.h"
#include "engine/quenlow.h"
#include "foundation/babel.h"
#include "foundation/strings.h"

namespace quenlow {

namespace {

// The length of the longest beginning of a text of size bytes that ends on
// a character boundary of the mode and is at most limit bytes long; only the
// first limit bytes are read.
std::size_t CutAtCharacter(const char* text, std::size_t size, std::size_t limit, int mode) {
    if (size <= limit) return size;
    std::size_t at = 0;
    while (at < limit) {
        int following = 0;
        std::size_t length = 1;
        if (IsLeadByte(static_cast<unsigned char>(text[at]), &following, mode)) length += following;
        if (at + length > limit) break;
        at += length;
    }
    return at;
}

bool IsAscii(const char* text) {
    for (; *text; ++text)
        if (static_cast<unsigned char>(*text) >= 0x80) return false;
    return true;
}

}  // namespace

const char* CQuenlow::LogFormat(const char* format) {
    // The formats are the program's own texts, kept as UTF-8; Shift_JIS
    // scripts get them in Shift_JIS, once converted per format.
    if (encoding != 0 || IsAscii(format)) return format;
    auto it = logFormats_.find(format);
    if (it == logFormats_.end()) it = logFormats_.emplace(format, babel::Utf8ToSjis(format)).first;
    return it->second.c_str();
}

void CQuenlow::Log(int level, const char* format, ...) {
    if (foundationLog_) foundationLog_->WriteLinesOfOtherThreads();
    if (!WantsLog(level)) return;
    va_list args;
    va_start(args, format);
    LogLine(level, nullptr, format, args);
    va_end(args);
}

void CQuenlow::LogAt(int level, const CScriptBlock& block, const char* format, ...) {
    if (foundationLog_) foundationLog_->WriteLinesOfOtherThreads();
    if (!WantsLog(level)) return;
    va_list args;
    va_start(args, format);
    LogLine(level, &block, format, args);
    va_end(args);
}

void CQuenlow::LogLine(int level, const CScriptBlock* block, const char* format, va_list args) {
    std::string line = LogIndent();
    if (block) {
        if (block->line > 0) {
            line += caret.file;
            line += '(';
            line += std::to_string(block->line);
            line += "): ";
        } else if (block->line < 0 && !block->file.empty()) {
            line += block->file;
            line += '(';
            line += std::to_string(-static_cast<std::int64_t>(block->line));
            line += "): ";
        }
        line += MaskedTagString(*block);
        line += ' ';
    }
    char buffer[kLogBufferSize];
    const int written = std::vsnprintf(buffer, sizeof buffer, LogFormat(format), args);
    if (written > 0) {
        // written is the length the whole message would have had.
        const std::size_t length =
            CutAtCharacter(buffer, static_cast<std::size_t>(written), kLogBufferSize - 1, encoding);
        line.append(buffer, length);
    }

    if (level == 1 && parts.errorObserver) parts.errorObserver(ToUtf8(line));
    if (debugMode == 0 || level > debugLevel) return;
    if (lua->HasLogFilter()) {
        int result = 0;
        if (lua->CallLogFilter(line, result)) {
            Log(1, "[Lua] LogFilter: %s", lua->GetErrorText().c_str());
        } else if (result != 0) {
            return;
        }
    }
    line += '\n';
    WriteLog(line);
}

void CQuenlow::WriteLog(const std::string& line) {
    if (debugMode == 1) {
        if (parts.consoleSink) parts.consoleSink(ToUtf8(line));
    } else if (debugMode == 2) {
        traceText += line;
        if (!debuggerLink && traceText.size() > kMaxTraceText) {
            // Without a debugger to take it, only the newest lines stay: cut
            // well below the limit, at the start of a line.
            std::size_t cut = traceText.size() - kMaxTraceText + kMaxTraceText / 8;
            const std::size_t lineStart = traceText.find('\n', cut);
            cut = lineStart == std::string::npos ? cut : lineStart + 1;
            traceText.erase(0, cut);
        }
    }
}

bool CQuenlow::IsSecretParam(const CScriptBlock& block, const std::string& key) {
    if (key == "pass" || key == "password") return true;
    return key == "key" && block.name == "var" && block.GetParam("system") == "hmac_sha1_base64";
}

std::string CQuenlow::MaskedTagString(const CScriptBlock& block) {
    std::string out;
    out.reserve(2 + block.name.size() + block.params.size() * 8);
    out += '[';
    out += block.name;
    for (const auto& [key, value] : block.params) {
        out += ' ';
        out += key;
        out += "=\"";
        out += IsSecretParam(block, key) ? std::string_view("***") : std::string_view(value);
        out += '"';
    }
    out += ']';
    return out;
}

}  // namespace quenlow
