/*
 * Starts a program as a child process without waiting for it; a desktop open then leaves the child
 * to a detached thread that collects its exit status.
 */
#include "ui/toolkit/shell_open.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace zepo::ui {

pid_t StartProgram(const std::vector<std::string>& argv, int& error) {
    error = 0;
    if (argv.empty()) {
        error = EINVAL;
        return -1;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers borrow argv's strings, which outlive the spawn call; the array must end in a
    // null pointer.
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp returns the error number itself instead of setting errno.
    const int result = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
    if (result != 0) {
        error = result;
        return -1;
    }
    return pid;
}

bool OpenWithDesktop(std::string_view file, const char* program) {
    int error = 0;
    const pid_t pid = StartProgram({program, std::string(file)}, error);
    if (pid < 0) {
        return false;
    }
    // Nobody looks at the result; the child is only reaped, so that it leaves no zombie.
    std::thread([pid] {
        int status = 0;
        // A signal can interrupt the wait, so only EINTR retries.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace zepo::ui
