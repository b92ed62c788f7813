/*
 * Runs a forked child that writes a temporary file beside a named file and keeps it open, so tests
 * see a writer midway. Two pipes link parent and child: the child sends the temporary file's name
 * over report, then blocks reading hold until the parent closes its end. Kill ends the child and
 * leaves the file behind. LetGo closes hold so the child removes the file and exits, and the
 * destructor does the same.
 */
#include "support/temp_writer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/filesystem.h"
#include "platform/replace_file.h"

namespace quenlow::test {

TempFileWriter::TempFileWriter(const std::string& folder, const std::string& name, std::size_t bytes) {
    int report[2], hold[2];
    if (::pipe(report) != 0) return;
    if (::pipe(hold) != 0) {
        ::close(report[0]);
        ::close(report[1]);
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(report[0]);
        ::close(hold[1]);
        std::string temp;
        // Exit codes 1, 2 and 3 mark a failure to open, to write and flush, or to report. Exiting
        // closes report with nothing sent, so the parent's path stays empty.
        std::FILE* file = platform::OpenTempFileBeneath(folder, name, &temp);
        if (!file) _exit(1);
        const std::string data(bytes, 'w');
        if (std::fwrite(data.data(), 1, data.size(), file) != data.size() || std::fflush(file) != 0) _exit(2);
        if (::write(report[1], temp.data(), temp.size()) != static_cast<ssize_t>(temp.size())) _exit(3);
        ::close(report[1]);
        char c;
        // The child closed its own write end of hold above, so this read returns 0 only once the
        // parent's end closes; errors such as EINTR just retry.
        while (::read(hold[0], &c, 1) < 0) {
        }
        platform::RemoveFileBeneath(folder, temp);
        std::fclose(file);
        _exit(0);
    }
    ::close(report[1]);
    ::close(hold[0]);
    // When fork fails, the parent closes its remaining ends and the object stays empty with no
    // child.
    if (pid_ < 0) {
        ::close(report[0]);
        ::close(hold[1]);
        return;
    }
    hold_ = hold[1];
    std::string temp;
    char buffer[512];
    // Reads until end of file, which comes when the child closes report after sending the name, or
    // when the child exits. This only works because the parent closed its own write end above.
    for (;;) {
        const ssize_t n = ::read(report[0], buffer, sizeof buffer);
        if (n > 0) {
            temp.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    ::close(report[0]);
    // The reported name is joined to folder to form the path.
    if (!temp.empty()) path_ = folder.empty() ? temp : folder + "/" + temp;
}

TempFileWriter::~TempFileWriter() { LetGo(); }

void TempFileWriter::Kill() {
    // SIGKILL gives the child no chance to remove its file; waitpid reaps the child before hold is
    // closed.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    if (hold_ >= 0) ::close(hold_);
    hold_ = -1;
}

void TempFileWriter::LetGo() {
    // Closing hold wakes the child, which removes its file, closes it and exits; waitpid waits for
    // that, so the file is gone on return. After Kill both fields are -1 and this does nothing.
    if (hold_ >= 0) ::close(hold_);
    hold_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::string TempFileOfAKilledWriter(const std::string& folder, const std::string& name, std::size_t bytes) {
    TempFileWriter writer(folder, name, bytes);
    writer.Kill();
    return writer.Path();
}

bool Backdate(const std::string& path, long seconds) {
    // Access and modification time both get the same value, now minus seconds.
    const std::time_t then = std::time(nullptr) - seconds;
    const struct timespec times[2] = {{then, 0}, {then, 0}};
    return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace quenlow::test
