// What differs between POSIX systems and Windows below the MIDI and window layers: starting a
// program, the running executable, the environment, the command line, console interrupts,
// standard streams and the end of the process. One header; platform/posix/ and
// platform/windows/ each implement all of it. Text is UTF-8 on both sides.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zepo::platform {

// ---- programs --------------------------------------------------------------------------

// How a started program ended.
struct ProgramEnd {
    // True: it ended by itself and `status` is its exit status. False (POSIX only): a signal
    // ended it, and `status` is the signal's number.
    bool exited = true;
    int status = 0;
};

// Starts `argv[0]` (looked up as the system looks up commands: PATH) with `argv`, never through
// a shell, so that every element arrives as exactly one argument and nothing in it is
// interpreted. The child runs on its own and is waited for in the background; `ended`, if
// given, is called once it has ended, on that background thread, so the caller never blocks.
// False, with the system's error number in `error` (errno; GetLastError on Windows), when it
// cannot start (`ended` is then never called).
bool StartDetachedProgram(const std::vector<std::string>& argv, int& error,
                          std::function<void(const ProgramEnd&)> ended = {});

// The system's error number for a program that does not exist (ENOENT; ERROR_FILE_NOT_FOUND).
extern const int kErrorNoSuchProgram;

// The running executable's full path; empty when the system cannot say.
std::string RunningExecutablePath();

// ---- files -----------------------------------------------------------------------------

// The path UTF-8 text names. POSIX: its bytes as they are. Windows: the UTF-16 path, since a
// char path means the ANSI code page there to std::filesystem and fopen alike, and a name
// outside it (a user called José) would not open.
std::filesystem::path PathFromUtf8(std::string_view path);
// std::fopen on the file a UTF-8 path names.
std::FILE* OpenFile(std::string_view path, const char* mode);

// ---- environment and command line ------------------------------------------------------

// Sets or (`value` none) removes an environment variable of this process, so that getenv and
// child processes see it. False when the system refuses.
bool SetEnvironmentValue(const char* name, const char* value);

// The program's arguments without its name, as UTF-8. POSIX: argv as given. Windows: the
// process's UTF-16 command line, split by the system's rules (argv is in the ANSI code page
// there and loses every character outside it).
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// ---- console -----------------------------------------------------------------------------

bool IsTerminal(std::FILE* stream);
// The stream passes bytes through unchanged from now on (Windows' text mode would turn each
// 0A into 0D 0A). Nothing to do on POSIX.
void UseBinaryMode(std::FILE* stream);

// Ctrl-C (and SIGTERM / Ctrl-Break) as a request rather than the end of the process. One per
// process, made before any thread.
class InterruptWait {
  public:
    InterruptWait();
    ~InterruptWait();
    InterruptWait(const InterruptWait&) = delete;
    InterruptWait& operator=(const InterruptWait&) = delete;

    // From now on an interrupt is held for SleepUnlessInterrupted, in threads started later too.
    void Catch();
    // Until the next Catch an interrupt ends the process, as it does by default.
    void Release();
    // Sleeps for `duration` (zero: only looks); true, at once, when an interrupt has arrived.
    // Each interrupt is answered once.
    bool SleepUnlessInterrupted(std::chrono::nanoseconds duration);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// ---- the end -----------------------------------------------------------------------------

// Flushes the standard streams (C and C++) and ends the process with `status`. On Windows the
// process terminates itself rather than returning from main: wine's MIDI driver can crash a
// returning program from its own thread and turn the status into a signal's.
[[noreturn]] void EndProcess(int status);

}  // namespace zepo::platform
