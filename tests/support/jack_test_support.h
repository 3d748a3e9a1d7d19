// Test helpers around a real JACK server: a private server of our own, a receiver that
// records every MIDI event with its arrival time, and jack_midi_dump as an independent one.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zepo::test {

using Milliseconds = std::chrono::milliseconds;

// A jackd of our own with the dummy driver under a unique name; stopped and reaped when
// destroyed. For tests that kill or restart a server.
class PrivateJackServer {
  public:
    struct Settings {
        unsigned sampleRate = 48000;
        unsigned period = 256;
        std::string name;  // empty: a unique one; given: e.g. a server started again
    };
    // Null, with the reason, when jackd cannot be started or never gets ready.
    static std::unique_ptr<PrivateJackServer> Start(std::string& error, const Settings& settings);
    static std::unique_ptr<PrivateJackServer> Start(std::string& error) { return Start(error, Settings{}); }
    ~PrivateJackServer();

    PrivateJackServer(const PrivateJackServer&) = delete;
    PrivateJackServer& operator=(const PrivateJackServer&) = delete;

    const std::string& Name() const { return name_; }
    // Sends `signal`, then waits for the process to end and reaps it, so a server of the
    // same name could start again. True when it ended within the limit. A server that could
    // not clean up after itself (SIGKILL) leaves its slot in libjack's server registry, which
    // has only 8: a server of the same name is then started and stopped to free it. Prefer
    // SIGTERM: SIGKILL can also spoil the metadata database all of the user's servers share.
    bool Stop(int signal, Milliseconds limit = Milliseconds(5000));
    bool Running() const { return pid_ > 0; }
    // SIGSTOP and SIGCONT: a server that runs no cycles for a while, and is there again.
    void Pause() const;
    void Resume() const;

  private:
    PrivateJackServer() = default;
    bool Spawn(const Settings& settings);
    bool WaitReady();
    bool EndProcess(int signal, Milliseconds limit);
    void FreeRegistrySlot();
    void RemoveLeftoverSemaphores() const;
    Settings settings_;
    std::string name_;
    std::string logPath_;
    pid_t pid_ = -1;
};

// A JACK server a test may stop (SIGSTOP) and resume: the PipeWire daemon the runner started
// for the tests alone (scripts/with-pipewire names its process in ZEPO_TEST_JACK_SERVER_PID),
// else a private jackd of the test's own. Resumed when destroyed.
class StoppableServer {
  public:
    // Null, with the reason, when no private jackd can be started.
    static std::unique_ptr<StoppableServer> Start(std::string& error);
    ~StoppableServer() { Resume(); }

    StoppableServer(const StoppableServer&) = delete;
    StoppableServer& operator=(const StoppableServer&) = delete;

    const std::string& Name() const { return name_; }
    // "jackd" or "PipeWire", for traces.
    const char* Kind() const { return own_ != nullptr ? "jackd" : "PipeWire"; }
    // Returns once the process has stopped.
    void Pause() const;
    void Resume() const;

  private:
    StoppableServer() = default;
    std::unique_ptr<PrivateJackServer> own_;
    std::string name_;
    pid_t pid_ = -1;
};

// Looks at `done` every 2 ms until it holds: false when `limit` ran out first.
template <typename Done>
bool WaitUntil(Done done, Milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(Milliseconds(2));
    }
    return true;
}

// Starts `args` (the program looked up on PATH) with the environment changed by `overrides`
// ("NAME=value"): stdin from /dev/null, stdout to `stdoutFd` (-1: with stderr), stderr to the
// file `logPath`. The process id, or -1.
pid_t SpawnProcess(const std::vector<std::string>& args, const std::vector<std::string>& overrides,
                   int stdoutFd, const std::string& logPath);

// True when the tests run beside a PipeWire daemon (scripts/with-pipewire), whose libjack the
// clients load instead of jackd's.
bool OnPipeWire();

// "" on jackd. Beside PipeWire, why a test that needs `what` of jackd cannot run: its libjack
// reaches only the PipeWire daemon, whatever server a client names, so there is no server of
// a test's own to stop, stall or restart, and no missing one.
std::string OnlyOnJackd(const std::string& what);

// A name no other test run uses at the same time ("<prefix>-<pid>-<n>").
std::string UniqueName(const std::string& prefix);

// The server the test runner started (ZEPO_TEST_JACK_SERVER, else JACK_DEFAULT_SERVER); "" when none.
std::string SharedTestServerName();

// True once `fullPortName` exists on the server.
bool WaitForPort(const std::string& serverName, const std::string& fullPortName, Milliseconds limit);

struct ReceivedEvent {
    std::vector<std::uint8_t> bytes;
    std::uint32_t frameTime = 0;                    // frame time of the event in its cycle
    std::chrono::steady_clock::time_point arrival;  // when our process callback saw it
};

// A JACK client with one MIDI input port that records every event it receives. Its
// process callback copies into storage reserved up front (no allocation, no locks); the
// readers see whatever has been committed.
class JackReceiver {
  public:
    static std::unique_ptr<JackReceiver> Open(const std::string& serverName, const std::string& clientName,
                                              std::string& error, const std::string& portName = "in");
    ~JackReceiver();

    JackReceiver(const JackReceiver&) = delete;
    JackReceiver& operator=(const JackReceiver&) = delete;

    const std::string& PortName() const { return portName_; }
    std::size_t EventCount() const { return eventCount_.load(std::memory_order_acquire); }
    std::size_t ByteCount() const;
    std::vector<ReceivedEvent> Events() const;
    // Every byte received, events joined in order.
    std::vector<std::uint8_t> AllBytes() const;
    // The bytes of the events from index `firstEvent` on (a mark taken with EventCount()).
    std::vector<std::uint8_t> BytesSince(std::size_t firstEvent) const;
    std::vector<ReceivedEvent> EventsSince(std::size_t firstEvent) const;
    bool WaitForBytes(std::size_t count, Milliseconds limit) const;
    bool WaitForEvents(std::size_t count, Milliseconds limit) const;
    // More arrived than the storage holds: the recording is incomplete.
    bool Overflowed() const { return overflowed_.load(std::memory_order_acquire); }
    // The server has gone (its shutdown notice came). Wait for this before opening another
    // client once a server was stopped: libjack then deletes the clients it left behind.
    bool ServerGone() const { return serverGone_.load(std::memory_order_acquire); }
    bool WaitForServerGone(Milliseconds limit) const;
    // Cycles the server reported as overrun since the receiver opened: a client that missed
    // its cycle loses that cycle's events, so losses with xruns are the host's, not ours.
    int XrunCount() const { return xruns_.load(std::memory_order_acquire); }

  private:
    struct Record {
        std::uint32_t offset;
        std::uint32_t size;
        std::uint32_t frameTime;
        std::chrono::steady_clock::time_point arrival;
    };
    JackReceiver() = default;
    static int OnProcess(std::uint32_t frames, void* self);
    static void OnShutdown(int code, const char* reason, void* self);
    void Process(std::uint32_t frames);

    void* client_ = nullptr;  // jack_client_t
    void* port_ = nullptr;    // jack_port_t
    std::string portName_;
    std::vector<std::uint8_t> data_;
    std::vector<Record> records_;
    std::size_t dataUsed_ = 0;  // callback only
    std::atomic<std::size_t> eventCount_{0};
    std::atomic<bool> overflowed_{false};
    std::atomic<bool> serverGone_{false};
    std::atomic<int> xruns_{0};
};

// A client that misses its cycles on demand: its process callback sleeps once for the
// time asked, longer than a period, so the server reports an xrun to every client.
class JackStaller {
  public:
    static std::unique_ptr<JackStaller> Open(const std::string& serverName, std::string& error);
    ~JackStaller();

    JackStaller(const JackStaller&) = delete;
    JackStaller& operator=(const JackStaller&) = delete;

    // The next cycle sleeps for `duration`; Stalled() is true once it has.
    void StallNextCycle(Milliseconds duration);
    bool Stalled() const { return Stalls() > 0; }
    // Stalls made and over.
    int Stalls() const { return stalls_.load(std::memory_order_acquire); }

  private:
    JackStaller() = default;
    static int OnProcess(std::uint32_t frames, void* self);

    void* client_ = nullptr;  // jack_client_t
    std::atomic<long long> stallMicroseconds_{0};
    std::atomic<int> stalls_{0};
};

// jack_midi_dump as a separate process, its output parsed into events.
class MidiDumpProcess {
  public:
    // Null, with the reason, when it does not start or its port never appears.
    static std::unique_ptr<MidiDumpProcess> Start(const std::string& serverName,
                                                  const std::string& clientName, std::string& error);
    ~MidiDumpProcess();

    MidiDumpProcess(const MidiDumpProcess&) = delete;
    MidiDumpProcess& operator=(const MidiDumpProcess&) = delete;

    std::string PortName() const { return clientName_ + ":input"; }
    // Events printed so far, each the bytes of one line.
    std::vector<std::vector<std::uint8_t>> Events() const;
    std::vector<std::uint8_t> AllBytes() const;
    bool WaitForBytes(std::size_t count, Milliseconds limit) const;
    // The events from index `firstEvent` on (a mark taken with Events().size()), once they
    // hold `bytes` bytes or the wait ran out.
    std::vector<std::vector<std::uint8_t>> EventsSince(std::size_t firstEvent, std::size_t bytes,
                                                       Milliseconds limit) const;

  private:
    MidiDumpProcess() = default;
    void ReadOutput();

    std::string clientName_;
    pid_t pid_ = -1;
    int outputFd_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::string output_;
};

// Parses jack_midi_dump's lines ("   0: f0 7e 7f ... [description]") into events.
std::vector<std::vector<std::uint8_t>> ParseMidiDumpOutput(const std::string& text);

}  // namespace zepo::test
