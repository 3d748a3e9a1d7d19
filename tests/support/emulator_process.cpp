#include "tests/support/emulator_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "tests/support/jack_test_support.h"

#ifndef ZEPO_KQ_EMULATOR_BINARY
#define ZEPO_KQ_EMULATOR_BINARY "zepo-kq-emulator"
#endif

namespace zepo::test {
namespace {

// From start to its port: a loaded machine and a sanitizer build take their time.
constexpr auto kStartLimit = Milliseconds(15000);

std::string ReadWhole(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Reads a JSON string starting at its opening quote; moves `at` past the closing one.
std::optional<std::string> ReadString(const std::string& line, std::size_t& at) {
    std::string value;
    for (++at; at < line.size(); ++at) {
        const char c = line[at];
        if (c == '"') {
            ++at;
            return value;
        }
        if (c != '\\') {
            value += c;
            continue;
        }
        if (++at >= line.size())
            return std::nullopt;
        switch (line[at]) {
            case 'n':
                value += '\n';
                break;
            case 't':
                value += '\t';
                break;
            case 'u': {
                if (at + 4 >= line.size())
                    return std::nullopt;
                const unsigned long code = std::stoul(line.substr(at + 1, 4), nullptr, 16);
                if (code > 0x7F)
                    return std::nullopt;  // the emulator escapes control characters only
                value += static_cast<char>(code);
                at += 4;
                break;
            }
            default:
                value += line[at];
        }
    }
    return std::nullopt;
}

}  // namespace

std::string EmulatorRecord::Field(const std::string& key) const {
    const auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
}

std::optional<long long> EmulatorRecord::Number(const std::string& key) const {
    const auto it = fields.find(key);
    if (it == fields.end() || it->second.empty())
        return std::nullopt;
    std::size_t used = 0;
    try {
        const long long value = std::stoll(it->second, &used);
        return used == it->second.size() ? std::optional<long long>(value) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<EmulatorRecord> ParseEmulatorLine(const std::string& line) {
    EmulatorRecord record;
    record.line = line;
    std::size_t at = 0;
    if (line.empty() || line[at++] != '{')
        return std::nullopt;
    while (at < line.size() && line[at] != '}') {
        if (line[at] == ',')
            ++at;
        if (at >= line.size() || line[at] != '"')
            return std::nullopt;
        auto key = ReadString(line, at);
        if (!key || at >= line.size() || line[at++] != ':' || at >= line.size())
            return std::nullopt;
        if (line[at] == '"') {
            auto value = ReadString(line, at);
            if (!value)
                return std::nullopt;
            record.fields[*key] = *value;
        } else {
            const std::size_t end = line.find_first_of(",}", at);
            if (end == std::string::npos)
                return std::nullopt;
            record.fields[*key] = line.substr(at, end - at);
            at = end;
        }
    }
    if (at + 1 != line.size())
        return std::nullopt;
    return record;
}

std::unique_ptr<EmulatorProcess> EmulatorProcess::Start(const Settings& settings, std::string& error) {
    std::unique_ptr<EmulatorProcess> emulator(new EmulatorProcess);
    const std::string name = settings.name.empty() ? UniqueName("ZEPO KQ emulator") : settings.name;
    std::vector<std::string> args{settings.binary.empty() ? ZEPO_KQ_EMULATOR_BINARY : settings.binary,
                                  "--json",
                                  "--backend",
                                  settings.backend,
                                  "--name",
                                  name};
    args.insert(args.end(), settings.extraArgs.begin(), settings.extraArgs.end());
    std::vector<std::string> environment{"JACK_NO_START_SERVER=1", "ZEPO_MIDI=" + settings.backend};
    if (!settings.serverName.empty())
        environment.push_back("JACK_DEFAULT_SERVER=" + settings.serverName);

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        error = "no pipe for the emulator's output";
        return nullptr;
    }
    emulator->errPath_ = "/tmp/" + UniqueName("zepo-emulator-err");
    emulator->pid_ = SpawnProcess(args, environment, pipeFds[1], emulator->errPath_);
    close(pipeFds[1]);
    emulator->outputFd_ = pipeFds[0];
    if (emulator->pid_ <= 0) {
        error = "the emulator could not be started: " + args[0];
        return nullptr;
    }
    emulator->reader_ = std::thread([raw = emulator.get()] { raw->ReadOutput(); });

    const auto listening = emulator->WaitFor("listening", kStartLimit);
    if (!listening || listening->Field("backend") != settings.backend) {
        error = "the emulator did not start listening on " + settings.backend + ": " + emulator->Transcript();
        return nullptr;
    }
    emulator->portName_ = listening->Field("port");
    return emulator;
}

std::unique_ptr<EmulatorProcess> EmulatorProcess::Start(const std::string& serverName, std::string& error,
                                                        std::vector<std::string> extraArgs) {
    Settings settings;
    settings.serverName = serverName;
    settings.extraArgs = std::move(extraArgs);
    return Start(settings, error);
}

EmulatorProcess::~EmulatorProcess() {
    if (pid_ > 0 && Stop() < 0 && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) {
        // The write end closes when the process ends; a child of its own that kept it open
        // would keep the reader here, so it is let go instead.
        if (WaitUntil([&] { return Ended(); }, Milliseconds(2000)))
            reader_.join();
        else
            reader_.detach();
    }
    if (!errPath_.empty())
        unlink(errPath_.c_str());
}

void EmulatorProcess::ReadOutput() {
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(outputFd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            const std::string line = pending.substr(0, end);
            std::lock_guard lock(mutex_);
            if (auto record = ParseEmulatorLine(line))
                records_.push_back(std::move(*record));
            else
                unparsed_ += line + "\n";
        }
    }
    close(outputFd_);
    std::lock_guard lock(mutex_);
    unparsed_ += pending;
    outputEnded_ = true;
}

bool EmulatorProcess::Ended() const {
    std::lock_guard lock(mutex_);
    return outputEnded_;
}

std::vector<EmulatorRecord> EmulatorProcess::Records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

std::size_t EmulatorProcess::RecordCount() const {
    std::lock_guard lock(mutex_);
    return records_.size();
}

std::vector<EmulatorRecord> EmulatorProcess::RecordsOf(const std::string& event, std::size_t from) const {
    std::vector<EmulatorRecord> found;
    std::lock_guard lock(mutex_);
    for (std::size_t i = from; i < records_.size(); ++i) {
        if (records_[i].Event() == event)
            found.push_back(records_[i]);
    }
    return found;
}

std::optional<EmulatorRecord> EmulatorProcess::WaitFor(
    const std::function<bool(const EmulatorRecord&)>& match, Milliseconds limit, std::size_t from) const {
    std::optional<EmulatorRecord> found;
    std::size_t next = from;
    WaitUntil(
        [&] {
            std::lock_guard lock(mutex_);
            for (; next < records_.size(); ++next) {
                if (match(records_[next])) {
                    found = records_[next];
                    return true;
                }
            }
            return outputEnded_;
        },
        limit);
    return found;
}

std::optional<EmulatorRecord> EmulatorProcess::WaitFor(const std::string& event, Milliseconds limit,
                                                       std::size_t from) const {
    return WaitFor([&](const EmulatorRecord& record) { return record.Event() == event; }, limit, from);
}

bool EmulatorProcess::WaitForCount(const std::string& event, std::size_t count, Milliseconds limit,
                                   std::size_t from) const {
    return WaitUntil(
               [&] {
                   const bool ended = Ended();
                   return RecordsOf(event, from).size() >= count || ended;
               },
               limit) &&
           RecordsOf(event, from).size() >= count;
}

int EmulatorProcess::Reap(Milliseconds limit) {
    if (pid_ <= 0)
        return status_;
    int status = 0;
    const bool ended = WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
    if (!ended)
        return -1;
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Its last lines are in the pipe: the reader has them once it sees the end.
    WaitUntil([&] { return Ended(); }, Milliseconds(2000));
    return status_;
}

int EmulatorProcess::Stop(Milliseconds limit) {
    if (pid_ > 0)
        kill(pid_, SIGINT);
    const int status = Reap(limit);
    if (status < 0 && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    return status;
}

int EmulatorProcess::WaitForExit(Milliseconds limit) {
    return Reap(limit);
}

std::optional<EmulatorRecord> EmulatorProcess::Summary() const {
    const auto summaries = RecordsOf("summary");
    if (summaries.empty())
        return std::nullopt;
    return summaries.back();
}

std::string EmulatorProcess::Transcript() const {
    std::string text;
    {
        std::lock_guard lock(mutex_);
        for (const EmulatorRecord& record : records_)
            text += record.line + "\n";
        text += unparsed_;
    }
    return text + ReadWhole(errPath_);
}

}  // namespace zepo::test
