// A program the tests run as a user would, as a process of its own: standard input empty,
// its output and errors in files read once it has ended, its exit status and signals real.
// POSIX only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace zepo::test {

// The strings as the null-ended array of pointers execve and posix_spawn take; they point
// into `strings`, which must outlive them.
std::vector<char*> ArgvPointers(std::vector<std::string>& strings);

// This process's environment without the variables whose names start with one of `prefixes`
// (a test's own settings must not reach the child by accident).
std::vector<std::string> EnvironmentWithout(std::initializer_list<std::string_view> prefixes);

// The whole of a file as bytes in a string; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

class ChildProcess {
  public:
    // argv[0] is a path, or a name looked up in PATH. `stdoutTo`: a path for standard output
    // instead of a file of the child's own (/dev/full, say).
    ChildProcess(std::vector<std::string> argv, std::vector<std::string> environment,
                 const std::string& stdoutTo = {});
    // A child still running is killed: no test leaves one behind.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0 || ended_; }
    // Why it could not be started; empty when it was.
    const std::string& StartError() const { return startError_; }
    void Signal(int signal) const;

    // The exit status once it has ended by itself within `limit`; -1 otherwise (ended by a
    // signal, or still running at the limit and then left running).
    int Wait(std::chrono::milliseconds limit);
    // Whether it has ended (a Wait saw it end), and the signal that ended it (0: none).
    bool Ended() const { return ended_; }
    int EndSignal() const { return endSignal_; }

    std::string Out() const { return ReadWholeFile(outPath_); }
    std::string Err() const { return ReadWholeFile(errPath_); }

  private:
    std::string outPath_;
    std::string errPath_;
    bool ownOut_ = true;
    pid_t pid_ = -1;
    bool ended_ = false;
    int exitStatus_ = -1;
    int endSignal_ = 0;
    std::string startError_;
};

}  // namespace zepo::test
