#include "platform/platform.h"

// <windows.h> comes first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
// clang-format on

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <thread>

#include "platform/wide_text.h"

namespace zepo::platform {

const int kErrorNoSuchProgram = ERROR_FILE_NOT_FOUND;

namespace {

// One argument as the C runtime and CommandLineToArgvW split it again: quoted when it is empty
// or holds blanks or quotes; backslashes doubled only where they precede a quote.
std::wstring QuotedArgument(std::wstring_view argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        return std::wstring(argument);
    }
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

std::wstring CommandLineOf(const std::vector<std::string>& argv) {
    std::wstring line;
    for (const std::string& argument : argv) {
        if (!line.empty()) {
            line += L' ';
        }
        line += QuotedArgument(WideFromUtf8(argument));
    }
    return line;
}

}  // namespace

bool StartDetachedProgram(const std::vector<std::string>& argv, int& error,
                          std::function<void(const ProgramEnd&)> ended) {
    error = 0;
    if (argv.empty()) {
        error = ERROR_INVALID_PARAMETER;
        return false;
    }
    std::wstring line = CommandLineOf(argv);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                          &startup, &process)) {
        error = static_cast<int>(::GetLastError());
        return false;
    }
    // The system reaps a process once its last handle is closed; with someone to tell, that
    // handle is kept until the end has been told.
    ::CloseHandle(process.hThread);
    if (!ended) {
        ::CloseHandle(process.hProcess);
        return true;
    }
    std::thread([handle = process.hProcess, ended = std::move(ended)] {
        DWORD code = 0;
        if (::WaitForSingleObject(handle, INFINITE) == WAIT_OBJECT_0 && ::GetExitCodeProcess(handle, &code)) {
            ended(ProgramEnd{true, static_cast<int>(code)});
        }
        ::CloseHandle(handle);
    }).detach();
    return true;
}

std::string RunningExecutablePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            return Utf8FromWide(path);
        }
        path.resize(path.size() * 2);
    }
}

std::filesystem::path PathFromUtf8(std::string_view path) {
    return std::filesystem::path(WideFromUtf8(path));
}

std::FILE* OpenFile(std::string_view path, const char* mode) {
    return ::_wfopen(WideFromUtf8(path).c_str(), WideFromUtf8(mode).c_str());
}

// The C runtime's copy of the environment is what getenv reads; _wputenv_s keeps it and the
// process's own in step. An empty value removes the variable there.
bool SetEnvironmentValue(const char* name, const char* value) {
    return ::_wputenv_s(WideFromUtf8(name).c_str(), value != nullptr ? WideFromUtf8(value).c_str() : L"") ==
           0;
}

std::vector<std::string> CommandLineArguments(int, char**) {
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> utf8;
    for (int i = 1; arguments != nullptr && i < count; ++i) {
        utf8.push_back(Utf8FromWide(arguments[i]));
    }
    ::LocalFree(arguments);
    return utf8;
}

// A console answers GetConsoleMode; the C runtime's _isatty also says yes for NUL and serial
// ports, which would make `zepoctl update < NUL` ask a question nobody can answer.
bool IsTerminal(std::FILE* stream) {
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

void UseBinaryMode(std::FILE* stream) {
    std::fflush(stream);
    ::_setmode(::_fileno(stream), _O_BINARY);
}

// The console calls its handler on a thread of its own with no context, so the handler finds
// the waiting side through an event named after the process.
namespace {

std::wstring InterruptEventName(DWORD processId) {
    return L"Local\\zepo-interrupt-" + std::to_wstring(processId);
}

BOOL WINAPI OnConsoleControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    const HANDLE event =
        ::OpenEventW(EVENT_MODIFY_STATE, FALSE, InterruptEventName(::GetCurrentProcessId()).c_str());
    if (event == nullptr) {
        return FALSE;  // nobody waits: the default, the end of the process
    }
    ::SetEvent(event);
    ::CloseHandle(event);
    return TRUE;
}

}  // namespace

struct InterruptWait::State {
    HANDLE event = nullptr;
};

InterruptWait::InterruptWait() : state_(std::make_unique<State>()) {
    // Auto-reset: each interrupt is answered once.
    state_->event =
        ::CreateEventW(nullptr, FALSE, FALSE, InterruptEventName(::GetCurrentProcessId()).c_str());
}

InterruptWait::~InterruptWait() {
    Release();
    if (state_->event != nullptr) {
        ::CloseHandle(state_->event);
    }
}

void InterruptWait::Catch() {
    ::SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
}

void InterruptWait::Release() {
    ::SetConsoleCtrlHandler(&OnConsoleControl, FALSE);
}

bool InterruptWait::SleepUnlessInterrupted(std::chrono::nanoseconds duration) {
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(duration).count();
    const DWORD timeout = static_cast<DWORD>(std::clamp<long long>(
        milliseconds, 0, static_cast<long long>(std::numeric_limits<DWORD>::max() - 1)));
    if (state_->event == nullptr) {
        ::Sleep(timeout);  // no event could be made: interrupts keep their default
        return false;
    }
    return ::WaitForSingleObject(state_->event, timeout) == WAIT_OBJECT_0;
}

void EndProcess(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
    ::ExitProcess(static_cast<UINT>(status));
}

}  // namespace zepo::platform
