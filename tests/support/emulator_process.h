// zepo-kq-emulator as the device in integration tests: a child process listening on a JACK
// server (or ALSA, where there is a sequencer), its --json lines collected as they come. Every
// wait is bounded, and holds when the emulator or the server stops answering.
//
//   std::string error;
//   auto emulator = test::EmulatorProcess::Start(server, error, {"--expect-image", file});
//   ASSERT_NE(emulator, nullptr) << error;
//   ... send to emulator->PortName() ...
//   auto frame = emulator->WaitFor("command", Milliseconds(5000));
//   ASSERT_TRUE(frame) << emulator->Transcript();
//   EXPECT_EQ(frame->Field("name"), "RF ON");
//   EXPECT_EQ(emulator->Stop(), 0);  // Ctrl-C; the summary is then in emulator->Summary()
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zepo::test {

// One line of the emulator's --json output. Its values as written, strings without their
// quotes and escapes; numbers, true, false and null as their text.
struct EmulatorRecord {
    std::map<std::string, std::string> fields;
    std::string line;

    std::string Event() const { return Field("event"); }
    std::string Text() const { return Field("text"); }
    // "" when the record has no such field.
    std::string Field(const std::string& key) const;
    // None when the field is missing or not a whole number.
    std::optional<long long> Number(const std::string& key) const;
};

// One of the emulator's lines (a flat JSON object); none when it is not one.
std::optional<EmulatorRecord> ParseEmulatorLine(const std::string& line);

class EmulatorProcess {
  public:
    struct Settings {
        std::string serverName;              // JACK_DEFAULT_SERVER for the child; empty: the environment's
        std::string name;                    // --name; empty: a unique one
        std::string backend = "jack";        // --backend
        std::vector<std::string> extraArgs;  // --expect-image FILE, --save-image FILE, ...
        std::string binary;                  // empty: the one this build made
    };

    // Started, and listening on the backend asked for; null with the reason (its stderr
    // included) when it did not get that far within the limit.
    static std::unique_ptr<EmulatorProcess> Start(const Settings& settings, std::string& error);
    // On the JACK server `serverName`, under a unique name, with `extraArgs`.
    static std::unique_ptr<EmulatorProcess> Start(const std::string& serverName, std::string& error,
                                                  std::vector<std::string> extraArgs = {});
    // Stops it as Stop does; kills it when it does not end.
    ~EmulatorProcess();
    EmulatorProcess(const EmulatorProcess&) = delete;
    EmulatorProcess& operator=(const EmulatorProcess&) = delete;

    // The port senders write to, as the emulator named it ("NAME:in").
    const std::string& PortName() const { return portName_; }

    // Every record so far, in order (the first is "listening").
    std::vector<EmulatorRecord> Records() const;
    std::size_t RecordCount() const;
    // The records of `event` from index `from` on.
    std::vector<EmulatorRecord> RecordsOf(const std::string& event, std::size_t from = 0) const;
    // The first record from index `from` on that `match` accepts, once it has come; none when
    // the limit ran out or the emulator ended first.
    std::optional<EmulatorRecord> WaitFor(const std::function<bool(const EmulatorRecord&)>& match,
                                          std::chrono::milliseconds limit, std::size_t from = 0) const;
    std::optional<EmulatorRecord> WaitFor(const std::string& event, std::chrono::milliseconds limit,
                                          std::size_t from = 0) const;
    // True once `count` records of `event` have come from index `from` on.
    bool WaitForCount(const std::string& event, std::size_t count, std::chrono::milliseconds limit,
                      std::size_t from = 0) const;

    // Ctrl-C, then waits for it to end: its exit status; -1 when it did not end within `limit`
    // (it is then killed) or ended by a signal.
    int Stop(std::chrono::milliseconds limit = std::chrono::milliseconds(10000));
    // Waits for it to end by itself (the server went away): as Stop, without the Ctrl-C.
    int WaitForExit(std::chrono::milliseconds limit);
    // The "summary" record, once it has ended.
    std::optional<EmulatorRecord> Summary() const;
    // Everything it printed, both streams, for failure messages.
    std::string Transcript() const;

  private:
    EmulatorProcess() = default;
    void ReadOutput();
    int Reap(std::chrono::milliseconds limit);
    bool Ended() const;

    pid_t pid_ = -1;
    int status_ = -1;
    int outputFd_ = -1;
    std::string errPath_;
    std::string portName_;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::vector<EmulatorRecord> records_;
    std::string unparsed_;  // lines that were not records
    bool outputEnded_ = false;
};

}  // namespace zepo::test
