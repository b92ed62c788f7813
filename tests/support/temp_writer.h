#pragma once

#include <cstddef>
#include <string>

namespace quenlow::test {

// A writer in another process that writes a file bit by bit, as downloads
// and copies do: a child process makes its temporary file beside the file
// `name` below folder (platform::OpenTempFileBeneath), writes `bytes` bytes
// into it and holds it until it is killed or let go.
class TempFileWriter {
public:
    TempFileWriter(const std::string& folder, const std::string& name, std::size_t bytes = 100000);
    ~TempFileWriter();  // lets it go, unless it was killed
    TempFileWriter(const TempFileWriter&) = delete;
    TempFileWriter& operator=(const TempFileWriter&) = delete;

    // The temporary file's path ("" when the child could not make it).
    const std::string& Path() const { return path_; }
    // Ends the child with SIGKILL midway, its temporary file left behind.
    void Kill();
    // Lets the child go: it gives its temporary file up and exits.
    void LetGo();

private:
    int pid_ = -1;
    int hold_ = -1;  // the child waits until this end closes
    std::string path_;
};

// The temporary file that a writer killed midway left beside the file
// `name` below folder: its path ("" on failure).
std::string TempFileOfAKilledWriter(const std::string& folder, const std::string& name, std::size_t bytes = 100000);

// Sets the times of the file (of a link itself, not what it names) back by
// seconds, as on a temporary file nobody has written to since (two hours:
// past the age at which a leftover may go). False on failure.
bool Backdate(const std::string& path, long seconds = 2 * 3600);

}  // namespace quenlow::test
