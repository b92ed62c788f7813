#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace quenlow::test {

namespace {

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

ChildProcess::~ChildProcess() { Kill(); }

bool ChildProcess::Start(const std::vector<std::string>& argv) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (pid == 0) {
        ::dup2(fds[1], 1);
        const int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0) ::dup2(devnull, 0);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    pid_ = pid;
    fd_ = fds[0];
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    return true;
}

bool ChildProcess::ReadSome(int timeoutMs) {
    if (fd_ < 0) return false;
    ::pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char buf[65536];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) {
        if (n == 0) {
            ::close(fd_);
            fd_ = -1;
        }
        return false;
    }
    output_.append(buf, static_cast<std::size_t>(n));
    return true;
}

void ChildProcess::Drain() {
    while (ReadSome(0)) {
    }
}

bool ChildProcess::ReadLine(std::string* line, int timeoutMs) {
    const long long end = NowMs() + timeoutMs;
    for (;;) {
        const std::size_t lf = output_.find('\n', lineAt_);
        if (lf != std::string::npos) {
            *line = output_.substr(lineAt_, lf - lineAt_);
            lineAt_ = lf + 1;
            return true;
        }
        const long long left = end - NowMs();
        if (left <= 0 || fd_ < 0) return false;
        ReadSome(static_cast<int>(left));
    }
}

bool ChildProcess::HasExited() {
    if (exited_) return true;
    if (pid_ < 0) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        Drain();
        return true;
    }
    return false;
}

int ChildProcess::WaitWhile(const std::function<void()>& poll, int timeoutMs) {
    const long long end = NowMs() + timeoutMs;
    while (!HasExited()) {
        Drain();
        if (poll) {
            poll();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (NowMs() > end) {
            Kill();
            return -1;
        }
    }
    Drain();
    return status_;
}

void ChildProcess::Kill() {
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        exited_ = true;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::string StartPythonServer(ChildProcess& child, const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/python3", "-u", std::string(QUENLOW_SOURCE_DIR) + "/tests/" + script};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!child.Start(argv)) return std::string();
    std::string line;
    if (!child.ReadLine(&line, 10000)) return std::string();
    return line;
}

}  // namespace quenlow::test
