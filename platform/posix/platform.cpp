#include "platform/platform.h"

#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <mutex>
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

// Interrupts are blocked in every thread, so no handler and no global flag are needed and the
// caller sees Ctrl-C exactly where it looks. One watcher thread reads them from a signalfd and
// counts them: a look costs no system call (a circle run looks before every message). Release
// stops the watcher through an eventfd before it unblocks the signals, so that the default
// action ends the process again.
struct InterruptWait::State {
    sigset_t signals;
    std::mutex mutex;
    std::condition_variable arrived;
    std::atomic<unsigned> pending{0};
    std::atomic<int> lastSignal{0};
    int signalFd = -1;
    int stopFd = -1;
    std::thread watcher;

    void Watch() {
        std::array<pollfd, 2> fds{{{signalFd, POLLIN, 0}, {stopFd, POLLIN, 0}}};
        for (;;) {
            if (poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if ((fds[1].revents & POLLIN) != 0)
                return;
            signalfd_siginfo info{};
            if ((fds[0].revents & POLLIN) != 0 && read(signalFd, &info, sizeof info) == sizeof info) {
                {
                    std::lock_guard lock(mutex);
                    lastSignal.store(static_cast<int>(info.ssi_signo), std::memory_order_relaxed);
                    pending.fetch_add(1, std::memory_order_release);
                }
                arrived.notify_all();
            }
        }
    }

    void Stop() {
        if (!watcher.joinable())
            return;
        const std::uint64_t one = 1;
        if (write(stopFd, &one, sizeof one) == sizeof one)
            watcher.join();
        else
            watcher.detach();  // cannot happen with an eventfd; never hang on it
        std::uint64_t drained = 0;
        (void)!read(stopFd, &drained, sizeof drained);
    }

    // One pending interrupt taken, if there is one.
    bool Take() {
        unsigned count = pending.load(std::memory_order_acquire);
        while (count > 0) {
            if (pending.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel))
                return true;
        }
        return false;
    }
};

InterruptWait::InterruptWait() : state_(std::make_unique<State>()) {
    sigemptyset(&state_->signals);
    sigaddset(&state_->signals, SIGINT);
    sigaddset(&state_->signals, SIGTERM);
    state_->signalFd = signalfd(-1, &state_->signals, SFD_CLOEXEC);
    state_->stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

InterruptWait::~InterruptWait() {
    state_->Stop();
    for (const int fd : {state_->signalFd, state_->stopFd}) {
        if (fd >= 0)
            close(fd);
    }
}

void InterruptWait::Catch() {
    pthread_sigmask(SIG_BLOCK, &state_->signals, nullptr);
    if (!state_->watcher.joinable() && state_->signalFd >= 0 && state_->stopFd >= 0) {
        // The watcher starts with the signals blocked (it inherits this thread's mask).
        state_->watcher = std::thread([state = state_.get()] { state->Watch(); });
    }
}

void InterruptWait::Release() {
    state_->Stop();
    // One that came and was not looked for ends the process now, as a signal left pending
    // would at the unblock.
    const bool unanswered = state_->pending.exchange(0, std::memory_order_acq_rel) > 0;
    pthread_sigmask(SIG_UNBLOCK, &state_->signals, nullptr);
    if (unanswered)
        raise(state_->lastSignal.load(std::memory_order_relaxed));
}

bool InterruptWait::SleepUnlessInterrupted(std::chrono::nanoseconds duration) {
    if (state_->Take())
        return true;
    if (duration <= std::chrono::nanoseconds::zero())
        return false;
    std::unique_lock lock(state_->mutex);
    state_->arrived.wait_for(lock, duration,
                             [this] { return state_->pending.load(std::memory_order_acquire) > 0; });
    lock.unlock();
    return state_->Take();
}

void EndProcess(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::exit(status);
}

}  // namespace zepo::platform
