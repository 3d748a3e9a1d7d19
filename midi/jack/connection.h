// Our JACK client: the process callback that feeds every open handle's port, and what
// happens when the server goes away or stops answering. Every call that waits for the server
// runs on the client's ServerCalls thread and is waited for with a limit: a stopped server
// makes the call fail in time with the reason, and the client is left to that thread.
#pragma once

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "midi/jack/cycle_clock.h"
#include "midi/jack/cycle_signal.h"
#include "midi/jack/handle_queue.h"
#include "midi/jack/server_calls.h"
#include "midi/jack/service.h"

namespace zepo::midi::jack {

// What every pending long message is failed with when the server vanishes: "no device driver
// present!" is what the user then sees.
inline constexpr MMRESULT kServerGoneResult = MMSYSERR_NODRIVER;

inline constexpr std::size_t kMaxOpenPorts = 64;

// How long a caller waits for the server's answer: to open a client (and activate it), to list
// ports, to register or connect a port, to take a port or the client away. Several times what
// each takes on a loaded machine; a server that takes longer is taken as not answering.
inline constexpr std::chrono::milliseconds kClientOpenLimit{1000};
inline constexpr std::chrono::milliseconds kListLimit{500};
inline constexpr std::chrono::milliseconds kPortOpenLimit{1000};
inline constexpr std::chrono::milliseconds kPortCloseLimit{500};
inline constexpr std::chrono::milliseconds kClientCloseLimit{500};

// What a call the server did not answer in time fails with ("The hardware is busy with other
// data. "); the reason names the call and the limit.
inline constexpr MMRESULT kNotAnsweringResult = MIDIERR_NOTREADY;

// One open handle: its JACK output port and what it has to send.
struct OutputPort {
    OutputPort(const Pacing& pacing, std::size_t capacity, std::chrono::microseconds xrunNoticeTime)
        : queue(pacing, capacity, xrunNoticeTime) {}
    HandleQueue queue;
    jack_port_t* jackPort = nullptr;
    // The destination's full name, and its port as it was found at the open.
    std::string destination;
    jack_port_t* destinationPort = nullptr;
    // False while the connection waits for the first send: the destination had other writers
    // at the open, and a long message must not break into theirs (nor one of ours into its).
    std::atomic<bool> connected{false};
    // Set by the process callback once a cycle's graph shows the connection (jackd2 only).
    std::atomic<bool> inPlace{false};
};

class JackConnection {
  public:
    // Null, with the reason, when the server cannot be reached or does not answer within
    // kClientOpenLimit. Never starts a server.
    static std::shared_ptr<JackConnection> Open(const JackOptions& options, std::string& reason);

    JackConnection(const JackConnection&) = delete;
    JackConnection& operator=(const JackConnection&) = delete;

    bool Dead() const { return dead_.load(std::memory_order_seq_cst); }
    // Why the server is gone ("" while it is there).
    std::string DeathReason() const;

    // Full names of the MIDI input ports of other clients, in the server's order; false, with
    // the reason, when the server is gone or did not answer within kListLimit.
    bool InputPortsOfOthers(std::vector<std::string>& names, std::string& reason);

    // A new output port for `destination`; null with the failure (kServerGoneResult,
    // kNotAnsweringResult, or MMSYSERR_BADDEVICEID for a port that cannot be had). Connected at
    // once, unless the destination has other writers and the pacing does not allow them: then
    // at the first Connect.
    std::shared_ptr<OutputPort> OpenPort(const std::string& destination, const Pacing& pacing,
                                         Failure& failure);
    // Connects the port to its destination and waits for the connection to be in place;
    // false with the failure.
    bool Connect(const std::shared_ptr<OutputPort>& port, Failure& failure);
    // The full names of the ports other than ours connected to the port's destination; none
    // when the server does not answer within kListLimit (the process callback still looks).
    std::vector<std::string> OtherWritersOf(const std::shared_ptr<OutputPort>& port);
    // What became of a destination that our port is no longer connected to, for the user.
    std::string LossOf(const std::shared_ptr<OutputPort>& port);
    // Disconnects the port, takes it out of the process callback and unregisters it. Returns
    // after kPortCloseLimit at the latest; a server that does not answer by then gets it done
    // later, and until then the callback keeps clearing the port's buffer.
    void ClosePort(const std::shared_ptr<OutputPort>& port);

    // The frame time now, as JACK estimates it (the send time of a queued item), kept within
    // the two periods from the start of the last cycle we ran.
    std::uint32_t FrameTime() const;
    // One period at the current buffer size and sample rate.
    std::chrono::nanoseconds PeriodDuration() const;
    // Waits until `cycles` whole process cycles have run from now; false on timeout or death.
    bool WaitCycles(int cycles, std::chrono::milliseconds limit);
    // A mark to wait from: WaitCycleEndSince returns once a cycle has ended after it was
    // taken, the server has gone, or `limit` has passed (false then).
    std::uint32_t CycleMark() const { return cycleEnded_.Seen(); }
    // The first frame of the last cycle the process callback began (0 before any).
    std::uint32_t LastCycleStart() const { return cycleClock_.LastStartFrame(); }
    bool WaitCycleEndSince(std::uint32_t mark, std::chrono::nanoseconds limit) {
        return cycleEnded_.WaitPast(mark, limit);
    }
    // After the server is gone: fails the port's pending long messages, unless the shutdown
    // handler has not yet made sure the callback is out of the way (it then does it itself).
    void AbandonAfterDeath(OutputPort& port);

  private:
    JackConnection() = default;
    static void Release(JackConnection* connection);
    // On the calls thread, as the last thing it does for this connection.
    void CloseAndDelete();
    void RemovePort(const std::shared_ptr<OutputPort>& port);
    // "... did not answer within N ms": the reason of a call that ran out of time.
    std::string NotAnswering(const std::string& what, std::chrono::milliseconds limit) const;

    static int OnProcess(jack_nframes_t frames, void* self);
    static void OnShutdown(jack_status_t code, const char* reason, void* self);
    static int OnBufferSize(jack_nframes_t frames, void* self);
    static int OnSampleRate(jack_nframes_t rate, void* self);
    static int OnXrun(void* self);
    void Process(jack_nframes_t frames);
    void NoteConnectionInPlace(OutputPort& port) const;
    void MarkDead(const char* reason);
    // Waits until the process callback is not inside a cycle; false when it stays inside.
    bool WaitOutOfCycle(std::chrono::milliseconds limit);
    // Until `done` holds, looked at after each cycle's end; false at `limit`.
    template <typename Done>
    bool WaitForCycleEnds(Done done, std::chrono::milliseconds limit);

    jack_client_t* client_ = nullptr;
    std::array<std::atomic<OutputPort*>, kMaxOpenPorts> ports_{};
    std::atomic<std::uint64_t> epoch_{0};  // odd while inside the process callback
    std::atomic<std::uint64_t> cycles_{0};
    // Where the last cycle we ran began, and how long ago.
    CycleClock cycleClock_{CounterIsTheClockSource() ? TimeStampCounter() : nullptr};
    CycleSignal cycleEnded_;  // ticks with cycles_, and once at the server's death
    // Xruns the server has reported to us (any client's late cycle), from libjack's thread.
    std::atomic<std::uint64_t> xruns_{0};
    // The process callback's own: the count of xruns when its last cycle began.
    std::optional<std::uint64_t> xrunsAtCycleBefore_;
    std::atomic<bool> dead_{false};
    std::atomic<bool> shutdownHandled_{false};
    std::atomic<std::uint32_t> bufferSize_{0};
    std::atomic<std::uint32_t> sampleRate_{0};
    // Serialises whoever consumes queues once the callback has stopped, and port removal.
    std::mutex afterDeathMutex_;
    bool outOfCycleAfterDeath_ = false;
    mutable std::mutex reasonMutex_;
    std::string deathReason_;
    std::atomic<unsigned> nextPortNumber_{1};
    std::string serverText_;  // "server \"NAME\"", for reasons
    // How long a long message's verdict waits for an xrun notice after its last byte: nothing
    // on PipeWire, whose libjack reports no xrun, neither another client's nor our own.
    std::chrono::microseconds xrunNoticeTime_ = kXrunNoticeTime;
    // jackd2's libjack answers jack_port_connected_to from the graph of the cycle running, so
    // the callback sees the cycle a new connection takes effect in. PipeWire's answers from its
    // own record of the links, which need not be the graph that runs: there a connection
    // counts as in place one whole cycle after the connect.
    bool graphShowsConnections_ = true;
    ServerCalls calls_;
};

}  // namespace zepo::midi::jack
