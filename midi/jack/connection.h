// Our JACK client: the process callback that feeds every open handle's port, and what
// happens when the server goes away.
#pragma once

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "midi/jack/handle_queue.h"
#include "midi/jack/service.h"

namespace zepo::midi::jack {

// What every pending long message is failed with when the server vanishes: "no device driver
// present!" is what the user then sees.
inline constexpr MMRESULT kServerGoneResult = MMSYSERR_NODRIVER;

inline constexpr std::size_t kMaxOpenPorts = 64;

// One open handle: its JACK output port and what it has to send.
struct OutputPort {
    OutputPort(const Pacing& pacing, std::size_t capacity) : queue(pacing, capacity) {}
    HandleQueue queue;
    jack_port_t* jackPort = nullptr;
};

class JackConnection {
  public:
    // Null, with the reason, when the server cannot be reached. Never starts a server.
    static std::shared_ptr<JackConnection> Open(const JackOptions& options, std::string& reason);

    JackConnection(const JackConnection&) = delete;
    JackConnection& operator=(const JackConnection&) = delete;

    bool Dead() const { return dead_.load(std::memory_order_seq_cst); }
    // Why the server is gone ("" while it is there).
    std::string DeathReason() const;

    // Full names of the MIDI input ports of other clients, in the server's order.
    std::vector<std::string> InputPortsOfOthers() const;

    // A new output port connected to `destination`; null with the reason on failure.
    std::shared_ptr<OutputPort> OpenPort(const std::string& destination, const Pacing& pacing,
                                         std::string& reason);
    // Takes the port out of the process callback, disconnects and unregisters it.
    void ClosePort(const std::shared_ptr<OutputPort>& port);

    // The frame time now, as JACK estimates it (the send time of a queued item).
    std::uint32_t FrameTime() const;
    // One period at the current buffer size and sample rate.
    std::chrono::nanoseconds PeriodDuration() const;
    // Waits until `cycles` whole process cycles have run from now; false on timeout or death.
    bool WaitCycles(int cycles, std::chrono::milliseconds limit) const;
    // After the server is gone: fails the port's pending long messages, unless the shutdown
    // handler has not yet made sure the callback is out of the way (it then does it itself).
    void AbandonAfterDeath(OutputPort& port);

  private:
    JackConnection() = default;
    static void Release(JackConnection* connection);
    void CloseClient();

    static int OnProcess(jack_nframes_t frames, void* self);
    static void OnShutdown(jack_status_t code, const char* reason, void* self);
    static int OnBufferSize(jack_nframes_t frames, void* self);
    static int OnSampleRate(jack_nframes_t rate, void* self);
    static int OnXrun(void* self);
    void Process(jack_nframes_t frames);
    void MarkDead(const char* reason);
    // Waits until the process callback is not inside a cycle; false when it stays inside.
    bool WaitOutOfCycle(std::chrono::milliseconds limit) const;

    jack_client_t* client_ = nullptr;
    std::array<std::atomic<OutputPort*>, kMaxOpenPorts> ports_{};
    std::atomic<std::uint64_t> epoch_{0};  // odd while inside the process callback
    std::atomic<std::uint64_t> cycles_{0};
    // Xruns the server has reported to us (any client's late cycle), from libjack's thread.
    std::atomic<std::uint64_t> xruns_{0};
    std::atomic<bool> dead_{false};
    std::atomic<bool> shutdownHandled_{false};
    std::atomic<std::uint32_t> bufferSize_{0};
    std::atomic<std::uint32_t> sampleRate_{0};
    // Serialises whoever consumes queues once the callback has stopped, and port removal.
    std::mutex afterDeathMutex_;
    bool outOfCycleAfterDeath_ = false;
    mutable std::mutex reasonMutex_;
    std::string deathReason_;
    // Serialises port registration and naming on the caller side.
    std::mutex portsMutex_;
    unsigned nextPortNumber_ = 1;
};

}  // namespace zepo::midi::jack
