#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/net_interfaces.h"

namespace quenlow {

// Keeps one save file in step with a copy on a save server: asks the server
// for its copy's time, downloads it when it is newer, uploads the local file
// when that is newer, does nothing when both are equal. Runs to its end
// before it returns (each exchange gives up after kExchangeTimeoutMs).
//
// saveFolder is the save folder ("" for the current directory), fileName
// the save file's name below it; both are engine file names in the
// text-encoding mode. The result is "" on success (or when nothing had to be
// done), else a message in the text-encoding mode: one of the program's own
// or the server's. The password goes only into the requests, never into a
// message.
//
// A download whose end cannot be told from a cut (a body without
// Content-Length and not chunked, ended by the closed connection) replaces
// the save only when checkFile finds it a whole save file.
class CSaveServerSync : public ISaveServerSync {
public:
    static constexpr std::uint32_t kExchangeTimeoutMs = 60000;

    // Why the bytes are no save file that a load reads through to its end;
    // "" when they are one.
    using FileCheck = std::function<std::string(const std::string& bytes)>;

    CSaveServerSync(int mode, FileCheck checkFile) : mode_(mode), checkFile_(std::move(checkFile)) {}
    // Called between two polls of an exchange (the engine keeps its debug
    // server answering, which may be the save server itself).
    void SetIdle(std::function<void()> idle) override { idle_ = std::move(idle); }

    std::string Sync(const std::string& saveFolder, const std::string& fileName, const std::string& server,
                     const std::string& appName, const std::string& id, const std::string& password) override;

private:
    std::string Text(const char* utf8) const;

    int mode_;
    FileCheck checkFile_;
    std::function<void()> idle_;
};

// True when the file is a save file that the save reader accepts: "BOW", a
// kind byte, a version from 1000 to 1099 and, from 1002 on, a zlib stream
// that inflates to exactly the stated size.
bool IsReadableSaveFile(const std::string& path, int mode);

}  // namespace quenlow
