#include "platform/platform.h"

#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <thread>

extern char** environ;

namespace zepo::platform {

const int kErrorNoSuchProgram = ENOENT;

bool StartDetachedProgram(const std::vector<std::string>& argv, int& error,
                          std::function<void(const ProgramEnd&)> ended) {
    error = 0;
    if (argv.empty()) {
        error = EINVAL;
        return false;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    error = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
    if (error != 0) {
        return false;
    }
    // Reaped, so that it leaves no zombie, and its end told to whoever asked.
    std::thread([pid, ended = std::move(ended)] {
        int status = 0;
        pid_t reaped = -1;
        while ((reaped = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        if (reaped == pid && ended) {
            ended(WIFSIGNALED(status) ? ProgramEnd{false, WTERMSIG(status)}
                                      : ProgramEnd{true, WEXITSTATUS(status)});
        }
    }).detach();
    return true;
}

std::string RunningExecutablePath() {
    std::array<char, 4096> buffer{};
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    return length > 0 ? std::string(buffer.data(), static_cast<std::size_t>(length)) : std::string();
}

std::filesystem::path PathFromUtf8(std::string_view path) {
    return std::filesystem::path(std::string(path));
}

std::FILE* OpenFile(std::string_view path, const char* mode) {
    return std::fopen(std::string(path).c_str(), mode);
}

bool SetEnvironmentValue(const char* name, const char* value) {
    return (value != nullptr ? ::setenv(name, value, 1) : ::unsetenv(name)) == 0;
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

bool IsTerminal(std::FILE* stream) {
    return ::isatty(::fileno(stream)) == 1;
}

void UseBinaryMode(std::FILE*) {}

// Interrupts are blocked in every thread and taken with sigtimedwait, so no handler and no
// global flag are needed and the caller sees Ctrl-C exactly where it looks.
struct InterruptWait::State {
    sigset_t signals;
};

InterruptWait::InterruptWait() : state_(std::make_unique<State>()) {
    sigemptyset(&state_->signals);
    sigaddset(&state_->signals, SIGINT);
    sigaddset(&state_->signals, SIGTERM);
}

InterruptWait::~InterruptWait() = default;

void InterruptWait::Catch() {
    pthread_sigmask(SIG_BLOCK, &state_->signals, nullptr);
}

void InterruptWait::Release() {
    pthread_sigmask(SIG_UNBLOCK, &state_->signals, nullptr);
}

bool InterruptWait::SleepUnlessInterrupted(std::chrono::nanoseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    for (;;) {
        const auto left =
            std::max(deadline - std::chrono::steady_clock::now(), std::chrono::nanoseconds::zero());
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        timespec timeout{static_cast<std::time_t>(seconds.count()),
                         static_cast<long>((left - seconds).count())};
        if (sigtimedwait(&state_->signals, nullptr, &timeout) >= 0) {
            return true;
        }
        // EAGAIN: the time is up; EINTR: another signal, so wait out the rest.
        if (errno != EINTR || left == std::chrono::nanoseconds::zero()) {
            return false;
        }
    }
}

void EndProcess(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::exit(status);
}

}  // namespace zepo::platform
