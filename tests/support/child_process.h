#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quenlow::test {

// A program run beside the test (a test server, curl): its standard output
// is read through a pipe, standard error goes to the test's. The process is
// killed when the object goes.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (a path) with the arguments; false when it cannot.
    bool Start(const std::vector<std::string>& argv);
    // One line of output (without its line feed), waiting at most timeoutMs;
    // false on time-out or end of output.
    bool ReadLine(std::string* line, int timeoutMs);
    // Reads what the program has written so far without waiting.
    void Drain();
    // True once the program has ended (its exit status is then kept).
    bool HasExited();
    // Runs poll() between checks until the program ends or timeoutMs pass;
    // the exit status, or -1 (the program is then killed).
    int WaitWhile(const std::function<void()>& poll, int timeoutMs);
    // Everything read from the program's output so far (lines taken by
    // ReadLine included).
    const std::string& Output() const { return output_; }
    void Kill();
    int Pid() const { return pid_; }

private:
    bool ReadSome(int timeoutMs);

    int pid_ = -1;
    int fd_ = -1;
    int status_ = -1;
    bool exited_ = false;
    std::string output_;
    std::size_t lineAt_ = 0;
};

// Starts /usr/bin/python3 with a script of tests/<path> and the arguments,
// and reads the first line it prints (a test server prints its port).
// Empty on failure.
std::string StartPythonServer(ChildProcess& child, const std::string& script, const std::vector<std::string>& args);

}  // namespace quenlow::test
