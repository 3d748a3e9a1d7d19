#include "midi/jack/connection.h"

#include <jack/midiport.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>

#include "midi/output/destination_texts.h"

namespace zepo::midi::jack {
namespace {

constexpr auto kLookInterval = std::chrono::microseconds(200);
// How long the shutdown handler waits for a process cycle still running to end.
constexpr auto kOutOfCycleLimit = std::chrono::milliseconds(500);
// A frame-time estimate counts no further than this from the last cycle's start (FrameTime).
constexpr std::int64_t kLongestEstimateMicros = 10'000'000;
constexpr auto kConnectLimit = std::chrono::milliseconds(1000);
// How long a lost destination's graph gets to show what became of it.
constexpr int kSettleCycles = 3;
constexpr auto kSettleLimit = std::chrono::milliseconds(200);

// PipeWire's libjack hands a cycle's events on as one control sequence of at most 32 KB (a
// 16-byte header, then 16 bytes an event plus its data padded to 8) and drops the whole
// cycle without a word when they do not fit, though every write succeeded: measured at 3 bytes
// an event, 1,360 pass and 1,370 are all lost. What would not fit waits for the next cycle,
// on jackd2 too, where the limit is higher.
constexpr std::size_t kSequenceBytes = 32768 - 16;

std::size_t SequenceCost(std::size_t size) {
    return 16 + (size + 7) / 8 * 8;
}

class JackCycleBuffer final : public CycleBuffer {
  public:
    explicit JackCycleBuffer(void* buffer) : buffer_(buffer) {}
    bool Write(std::uint32_t frame, const std::uint8_t* data, std::size_t size) override {
        const std::size_t cost = SequenceCost(size);
        if (used_ + cost > kSequenceBytes || jack_midi_event_write(buffer_, frame, data, size) != 0)
            return false;
        used_ += cost;
        return true;
    }

  private:
    void* buffer_;
    std::size_t used_ = 0;
};

// The destination as the cycle's graph shows it. jack2 reads its graph without waiting on the
// real-time thread; PipeWire's libjack takes its own lock briefly.
class JackDestinationLook final : public DestinationLook {
  public:
    explicit JackDestinationLook(const OutputPort& port) : port_(port) {}
    bool Connected() override {
        return port_.connected.load() &&
               jack_port_connected_to(port_.jackPort, port_.destination.c_str()) > 0;
    }
    bool HasOtherWriters() override { return jack_port_connected(port_.destinationPort) > 1; }

  private:
    const OutputPort& port_;
};

// libjack reports through process-wide hooks that carry no context, and by default prints
// on stderr: users would read its chatter ("Cannot connect to server socket...") instead of
// our reason. What it says during one of our calls is kept for the calling thread and joins
// our reason; everything else (info lines, words from its own threads) is dropped.
class LibjackWords {
  public:
    LibjackWords() : outer_(current_) {
        static std::once_flag installed;
        std::call_once(installed, [] {
            jack_set_error_function(&LibjackWords::OnError);
            jack_set_info_function(&LibjackWords::OnInfo);
        });
        current_ = this;
    }
    ~LibjackWords() { current_ = outer_; }
    LibjackWords(const LibjackWords&) = delete;
    LibjackWords& operator=(const LibjackWords&) = delete;

    // " (libjack: ...)" with the first thing it said, its root cause; "" when it said nothing.
    std::string Note() const { return first_.empty() ? std::string() : " (libjack: " + first_ + ")"; }

  private:
    static void OnError(const char* text) {
        if (current_ != nullptr && current_->first_.empty() && text != nullptr)
            current_->first_ = text;
    }
    static void OnInfo(const char*) {}

    static inline thread_local LibjackWords* current_ = nullptr;
    LibjackWords* outer_;
    std::string first_;
};

// "server \"NAME\"", or "the default server".
std::string ServerText(const std::string& server) {
    const char* fromEnvironment = std::getenv("JACK_DEFAULT_SERVER");
    const std::string named = !server.empty()                                          ? server
                              : fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment
                                                                                       : "";
    return named.empty() ? std::string("the default server") : "server \"" + named + "\"";
}

std::string StatusText(jack_status_t status, const std::string& which) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned>(status));
    if ((status & JackServerFailed) != 0)
        return "cannot connect to " + which + " (status " + hex + ")";
    if ((status & JackVersionError) != 0)
        return "client and server versions differ (status " + std::string(hex) + ")";
    if ((status & JackNameNotUnique) != 0)
        return "client name already taken (status " + std::string(hex) + ")";
    return "cannot open a client on " + which + " (status " + hex + ")";
}

template <typename Done>
bool WaitFor(Done done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kLookInterval);
    }
    return true;
}

}  // namespace

std::shared_ptr<JackConnection> JackConnection::Open(const JackOptions& options, std::string& reason) {
    // Owned from the start: whatever the calls thread does with the client, the release of
    // the last owner is queued after it.
    std::shared_ptr<JackConnection> connection(new JackConnection, &JackConnection::Release);
    connection->serverText_ = ServerText(options.serverName);
    struct Opened {
        jack_status_t status{};
        int activateError = 0;
        std::string note;
    };
    auto opened = std::make_shared<Opened>();
    JackConnection* self = connection.get();
    if (std::string_view(jack_get_version_string()).find("PipeWire") != std::string_view::npos) {
        connection->xrunNoticeTime_ = std::chrono::microseconds::zero();
        connection->graphShowsConnections_ = false;
    }
    const bool answered = connection->calls_.Run(
        [self, opened, options] {
            LibjackWords words;
            jack_client_t* client = nullptr;
            if (options.serverName.empty()) {
                client = jack_client_open(options.clientName.c_str(), JackNoStartServer, &opened->status);
            } else {
                const auto flags = static_cast<jack_options_t>(JackNoStartServer | JackServerName);
                client = jack_client_open(options.clientName.c_str(), flags, &opened->status,
                                          options.serverName.c_str());
            }
            if (client != nullptr) {
                self->client_ = client;
                self->bufferSize_.store(jack_get_buffer_size(client));
                self->sampleRate_.store(jack_get_sample_rate(client));
                jack_set_process_callback(client, &JackConnection::OnProcess, self);
                jack_set_buffer_size_callback(client, &JackConnection::OnBufferSize, self);
                jack_set_sample_rate_callback(client, &JackConnection::OnSampleRate, self);
                jack_set_xrun_callback(client, &JackConnection::OnXrun, self);
                jack_on_info_shutdown(client, &JackConnection::OnShutdown, self);
                opened->activateError = jack_activate(client);
            }
            opened->note = words.Note();
        },
        kClientOpenLimit);
    if (!answered) {
        reason =
            "JACK server not available: " + connection->NotAnswering("opening a client", kClientOpenLimit);
        return nullptr;  // the client, if it ever opens, is closed after
    }
    if (connection->client_ == nullptr) {
        reason = "JACK server not available: " + StatusText(opened->status, connection->serverText_) +
                 opened->note;
        return nullptr;
    }
    if (opened->activateError != 0) {
        reason = "JACK client could not be activated (error " + std::to_string(opened->activateError) + ")" +
                 opened->note;
        return nullptr;
    }
    return connection;
}

// The last owner let go; what remains is done on the calls thread, after every call queued for
// this connection, and waited for only while that thread answers.
void JackConnection::Release(JackConnection* connection) {
    ServerCalls& calls = connection->calls_;
    if (calls.Late()) {
        calls.Post([connection] { connection->CloseAndDelete(); });
        return;
    }
    calls.Run([connection] { connection->CloseAndDelete(); }, kClientCloseLimit);
}

// A client whose server is gone is never touched again: libjack deletes every such client of
// the process at its next jack_client_open (its own clean-up), so closing it ourselves would
// race that and can read a deleted client; closing it before then can hang inside libjack.
// Only our side is freed, once the shutdown handler is through.
void JackConnection::CloseAndDelete() {
    if (!Dead()) {
        if (client_ != nullptr) {
            jack_deactivate(client_);
            jack_client_close(client_);
            client_ = nullptr;
        }
        delete this;
        return;
    }
    if (WaitFor([this] { return shutdownHandled_.load(); }, kOutOfCycleLimit * 2))
        delete this;  // else the handler still runs: leave it the object
}

std::string JackConnection::NotAnswering(const std::string& what, std::chrono::milliseconds limit) const {
    return serverText_ + " did not answer within " + std::to_string(limit.count()) + " ms (" + what + ")";
}

std::string JackConnection::DeathReason() const {
    std::lock_guard lock(reasonMutex_);
    return deathReason_;
}

bool JackConnection::InputPortsOfOthers(std::vector<std::string>& names, std::string& reason) {
    auto found = std::make_shared<std::vector<std::string>>();
    const bool answered = calls_.Run(
        [this, found] {
            if (Dead())
                return;
            const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
            if (ports == nullptr)
                return;
            // A full name starts with its client's name and a colon: looking each port up instead
            // (jack_port_by_name searches the whole port table) makes a long list quadratic. Only
            // a port under our name is looked up, since PipeWire lets another client have it too.
            const std::string ours = std::string(jack_get_client_name(client_)) + ':';
            for (const char** name = ports; *name != nullptr; ++name) {
                if (std::string_view(*name).starts_with(ours)) {
                    jack_port_t* port = jack_port_by_name(client_, *name);
                    if (port == nullptr || jack_port_is_mine(client_, port))
                        continue;
                }
                found->emplace_back(*name);
            }
            jack_free(ports);
        },
        kListLimit);
    if (!answered) {
        reason = NotAnswering("listing ports", kListLimit);
        return false;
    }
    if (Dead()) {
        reason = DeathReason();
        return false;
    }
    names = std::move(*found);
    return true;
}

std::shared_ptr<OutputPort> JackConnection::OpenPort(const std::string& destination, const Pacing& pacing,
                                                     Failure& failure) {
    const Failure tooMany{MMSYSERR_BADDEVICEID,
                          "too many open JACK ports (" + std::to_string(kMaxOpenPorts) + ")"};
    if (std::none_of(ports_.begin(), ports_.end(), [](const auto& slot) { return slot.load() == nullptr; })) {
        failure = tooMany;
        return nullptr;
    }
    struct Registered {
        jack_port_t* port = nullptr;
        std::string shortName;
        std::string note;
        jack_port_t* destinationPort = nullptr;
        bool otherWriters = false;
    };
    auto registered = std::make_shared<Registered>();
    const bool answered = calls_.Run(
        [this, registered, destination] {
            if (Dead())
                return;
            LibjackWords words;
            // The destination's writers are read before our port is registered: jackd2's
            // libjack makes whoever reads connections while a graph change is pending sleep
            // 1.1 periods, and a registration is one. (A client just activated has one pending
            // too, so only a client that has been up a while reads without a wait.)
            registered->destinationPort = jack_port_by_name(client_, destination.c_str());
            if (registered->destinationPort != nullptr) {
                const char** writers = jack_port_get_all_connections(client_, registered->destinationPort);
                registered->otherWriters = writers != nullptr;
                jack_free(writers);
            }
            // A name no port on the server has: PipeWire lets two clients share a name, and two
            // ports of the same full name confuse its account of their connections.
            const std::string ourPrefix = std::string(jack_get_client_name(client_)) + ":";
            do {
                registered->shortName = "out-" + std::to_string(nextPortNumber_.fetch_add(1));
            } while (jack_port_by_name(client_, (ourPrefix + registered->shortName).c_str()) != nullptr);
            registered->port = jack_port_register(client_, registered->shortName.c_str(),
                                                  JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
            registered->note = words.Note();
        },
        kPortOpenLimit);
    if (!answered) {
        // Whenever the server does register it, the port goes again.
        calls_.Post([this, registered] {
            if (registered->port != nullptr && !Dead())
                jack_port_unregister(client_, registered->port);
        });
        failure = {kNotAnsweringResult, NotAnswering("registering a port", kPortOpenLimit)};
        return nullptr;
    }
    if (Dead()) {
        failure = {kServerGoneResult, DeathReason()};
        return nullptr;
    }
    if (registered->port == nullptr) {
        failure = {MMSYSERR_BADDEVICEID,
                   "JACK port \"" + registered->shortName + "\" could not be registered" + registered->note};
        return nullptr;
    }
    auto port = std::make_shared<OutputPort>(pacing, kHandleQueueCapacity, xrunNoticeTime_);
    port->jackPort = registered->port;
    port->destination = destination;
    port->destinationPort = registered->destinationPort;
    // In the process callback before the connection, which clears its buffer every cycle from
    // then on: a connected port whose buffer nobody clears would hand on whatever it holds.
    const auto slot = std::find_if(ports_.begin(), ports_.end(), [&port](auto& candidate) {
        OutputPort* expected = nullptr;
        return candidate.compare_exchange_strong(expected, port.get());
    });
    if (slot == ports_.end()) {
        ClosePort(port);
        failure = tooMany;
        return nullptr;
    }
    if (port->destinationPort == nullptr) {
        ClosePort(port);
        failure = {MMSYSERR_BADDEVICEID,
                   "JACK port \"" + destination + "\" cannot be connected: it is not there"};
        return nullptr;
    }
    if (registered->otherWriters && !pacing.allowOtherWriters)
        return port;
    if (!Connect(port, failure)) {
        ClosePort(port);
        return nullptr;
    }
    return port;
}

bool JackConnection::Connect(const std::shared_ptr<OutputPort>& port, Failure& failure) {
    struct Connected {
        int error = 0;
        std::string note;
    };
    auto connected = std::make_shared<Connected>();
    port->inPlace.store(false);
    const bool answered = calls_.Run(
        [this, port, connected] {
            if (Dead())
                return;
            LibjackWords words;
            connected->error =
                jack_connect(client_, jack_port_name(port->jackPort), port->destination.c_str());
            connected->note = words.Note();
        },
        kPortOpenLimit);
    if (!answered || Dead() || (connected->error != 0 && connected->error != EEXIST)) {
        if (!answered)
            failure = {kNotAnsweringResult, NotAnswering("connecting a port", kPortOpenLimit)};
        else if (Dead())
            failure = {kServerGoneResult, DeathReason()};
        else
            failure = {MMSYSERR_BADDEVICEID, "JACK port \"" + port->destination +
                                                 "\" cannot be connected (error " +
                                                 std::to_string(connected->error) + ")" + connected->note};
        return false;
    }
    port->connected.store(true);
    // A new connection takes effect when a cycle starts; events written before would go
    // nowhere. Where the callback cannot see that cycle, one whole cycle after the connect
    // the connection is in place. A message that still found it missing would be failed, not
    // lost: every cycle that carries a chunk looks.
    if (graphShowsConnections_)
        WaitForCycleEnds([&] { return Dead() || port->inPlace.load(std::memory_order_acquire); },
                         kConnectLimit);
    else
        WaitCycles(1, kConnectLimit);
    return true;
}

std::vector<std::string> JackConnection::OtherWritersOf(const std::shared_ptr<OutputPort>& port) {
    auto names = std::make_shared<std::vector<std::string>>();
    const bool answered = calls_.Run(
        [this, port, names] {
            if (Dead() || port->destinationPort == nullptr)
                return;
            const char** connections = jack_port_get_all_connections(client_, port->destinationPort);
            if (connections == nullptr)
                return;
            // Ours is left out once, if it is connected.
            bool oursLeftOut = !port->connected.load() ||
                               jack_port_connected_to(port->jackPort, port->destination.c_str()) <= 0;
            const std::string ours = jack_port_name(port->jackPort);
            for (const char** name = connections; *name != nullptr; ++name) {
                if (!oursLeftOut && ours == *name) {
                    oursLeftOut = true;
                    continue;
                }
                names->emplace_back(*name);
            }
            jack_free(connections);
        },
        kListLimit);
    return answered ? *names : std::vector<std::string>{};
}

std::string JackConnection::LossOf(const std::shared_ptr<OutputPort>& port) {
    constexpr std::string_view kWhen = " during the transfer";
    const auto stillThere = [this, port] {
        auto there = std::make_shared<bool>(false);
        const bool answered = calls_.Run(
            [this, port, there] {
                *there = !Dead() && jack_port_by_name(client_, port->destination.c_str()) != nullptr;
            },
            kListLimit);
        return answered && *there;
    };
    // A client that closes is first disconnected, then its ports go: a port still there may
    // be on its way out, so the graph gets a few cycles to settle.
    if (stillThere() && (!WaitCycles(kSettleCycles, kSettleLimit) || stillThere()))
        return DestinationLossText(DestinationLoss::Disconnected, kWhen);
    const std::size_t colon = port->destination.find(':');
    if (Dead() || colon == std::string::npos)
        return DestinationLossText(DestinationLoss::Gone, kWhen);
    const std::string clientPrefix = port->destination.substr(0, colon + 1);
    auto clientThere = std::make_shared<bool>(false);
    const bool answered = calls_.Run(
        [this, clientPrefix, clientThere] {
            if (Dead())
                return;
            if (const char** ports = jack_get_ports(client_, nullptr, nullptr, 0)) {
                for (const char** name = ports; *name != nullptr && !*clientThere; ++name)
                    *clientThere = std::string_view(*name).starts_with(clientPrefix);
                jack_free(ports);
            }
        },
        kListLimit);
    if (!answered)
        return DestinationLossText(DestinationLoss::Gone, kWhen);
    return DestinationLossText(
        *clientThere ? DestinationLoss::RemovedByItsClient : DestinationLoss::ClientClosed, kWhen);
}

void JackConnection::ClosePort(const std::shared_ptr<OutputPort>& port) {
    calls_.Run([this, port] { RemovePort(port); }, kPortCloseLimit);
}

void JackConnection::RemovePort(const std::shared_ptr<OutputPort>& port) {
    // Disconnected first, while the callback still clears the port's buffer every cycle: a
    // connected port whose buffer nobody clears would hand its last events on again.
    if (!Dead())
        jack_port_disconnect(client_, port->jackPort);
    for (auto& slot : ports_) {
        OutputPort* expected = port.get();
        if (slot.compare_exchange_strong(expected, nullptr))
            break;
    }
    // From here no new cycle sees the port; wait out one that may be using it, and a
    // shutdown handler that may be failing its messages.
    const bool outOfCycle = WaitOutOfCycle(kOutOfCycleLimit);
    { std::lock_guard lock(afterDeathMutex_); }
    if (!Dead())
        jack_port_unregister(client_, port->jackPort);
    // A callback stuck inside a cycle may still hold the port: then it is never freed.
    if (!outOfCycle)
        new std::shared_ptr<OutputPort>(port);
}

// libjack extrapolates the frame time from its model of the server's clock, which a server
// that stops for a while throws off: it counts on while no cycle runs, then jumps about for
// seconds (by tens of seconds either way) while it settles. An item stamped so would be held,
// and every item behind it. While cycles run the estimate is always within two periods of the
// last cycle's start: an estimate outside that is taken as the nearest end of it. Once a
// cycle has run, the estimate counts from that cycle's start by the processor's counter or the
// clock alone (one read per message, where jack_frame_time also copies the server's timer
// model each time); anything past two periods is the same, so the count stops at ten seconds.
std::uint32_t JackConnection::FrameTime() const {
    if (Dead())
        return 0;
    const CycleClock::Since since = cycleClock_.SinceLastCycle(&jack_get_time);
    if (!since.marked)
        return jack_frame_time(client_);
    const std::uint32_t start = since.startFrame;
    const std::int64_t elapsed =
        std::min<std::int64_t>(std::max<std::int64_t>(since.micros, 0), kLongestEstimateMicros) *
        sampleRate_.load(std::memory_order_relaxed) / 1'000'000;
    const auto estimate = static_cast<std::uint32_t>(start + static_cast<std::uint64_t>(elapsed));
    const std::uint32_t span = 2 * since.frames;
    const auto ahead = static_cast<std::int32_t>(estimate - start);
    if (ahead < 0)
        return start;
    return static_cast<std::uint32_t>(ahead) > span ? start + span : estimate;
}

std::chrono::nanoseconds JackConnection::PeriodDuration() const {
    const std::uint64_t rate = sampleRate_.load(std::memory_order_relaxed);
    if (rate == 0)
        return std::chrono::nanoseconds::zero();
    return std::chrono::nanoseconds(bufferSize_.load(std::memory_order_relaxed) * 1'000'000'000ull / rate);
}

bool JackConnection::WaitCycles(int cycles, std::chrono::milliseconds limit) {
    const std::uint64_t start = cycles_.load(std::memory_order_acquire);
    // The cycle running now may have started before the call: it does not count.
    const std::uint64_t target = start + static_cast<std::uint64_t>(cycles) + 1;
    return WaitForCycleEnds([&] { return Dead() || cycles_.load(std::memory_order_acquire) >= target; },
                            limit) &&
           !Dead();
}

bool JackConnection::WaitOutOfCycle(std::chrono::milliseconds limit) {
    const std::uint64_t epoch = epoch_.load(std::memory_order_seq_cst);
    if (epoch % 2 == 0)
        return true;
    return WaitForCycleEnds([&] { return epoch_.load(std::memory_order_seq_cst) != epoch; }, limit);
}

// Sleeps from one cycle's end to the next instead of looking at a clock: the mark is taken
// before `done` is looked at, so a cycle that ends in between is not slept through. The
// server's death wakes the wait as a cycle's end does, and a callback inside a cycle ticks
// when it leaves, dead server or not.
template <typename Done>
bool JackConnection::WaitForCycleEnds(Done done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const std::uint32_t mark = cycleEnded_.Seen();
        if (done())
            return true;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::nanoseconds::zero())
            return false;
        cycleEnded_.WaitPast(mark, left);
    }
}

void JackConnection::AbandonAfterDeath(OutputPort& port) {
    std::lock_guard lock(afterDeathMutex_);
    if (outOfCycleAfterDeath_)
        port.queue.AbandonBetweenCycles(kServerGoneResult, kOutOfCycleLimit);
}

int JackConnection::OnProcess(jack_nframes_t frames, void* self) {
    static_cast<JackConnection*>(self)->Process(frames);
    return 0;
}

void JackConnection::Process(jack_nframes_t frames) {
    epoch_.fetch_add(1, std::memory_order_seq_cst);
    if (!dead_.load(std::memory_order_seq_cst)) {
        const std::uint64_t xruns = xruns_.load(std::memory_order_acquire);
        const Cycle cycle{jack_last_frame_time(client_), frames, sampleRate_.load(std::memory_order_relaxed),
                          xruns, xrunsAtCycleBefore_.value_or(xruns)};
        xrunsAtCycleBefore_ = xruns;
        jack_nframes_t startFrame = 0;
        jack_time_t startMicros = 0, nextMicros = 0;
        float periodMicros = 0;
        if (jack_get_cycle_times(client_, &startFrame, &startMicros, &nextMicros, &periodMicros) != 0)
            startMicros = jack_frames_to_time(client_, cycle.start);
        cycleClock_.MarkCycle(cycle.start, frames, startMicros, jack_get_time());
        for (auto& slot : ports_) {
            OutputPort* port = slot.load(std::memory_order_seq_cst);
            if (port == nullptr)
                continue;
            NoteConnectionInPlace(*port);
            void* buffer = jack_port_get_buffer(port->jackPort, frames);
            jack_midi_clear_buffer(buffer);
            JackCycleBuffer out(buffer);
            JackDestinationLook destination(*port);
            port->queue.RunCycle(cycle, out, destination);
        }
    }
    cycles_.fetch_add(1, std::memory_order_release);
    epoch_.fetch_add(1, std::memory_order_seq_cst);
    cycleEnded_.Tick();
}

// Looked at from the connect until the first cycle whose graph shows the connection.
void JackConnection::NoteConnectionInPlace(OutputPort& port) const {
    if (!graphShowsConnections_ || port.inPlace.load(std::memory_order_relaxed) ||
        !port.connected.load(std::memory_order_acquire))
        return;
    if (jack_port_connected_to(port.jackPort, port.destination.c_str()) > 0)
        port.inPlace.store(true, std::memory_order_release);
}

int JackConnection::OnBufferSize(jack_nframes_t frames, void* self) {
    static_cast<JackConnection*>(self)->bufferSize_.store(frames, std::memory_order_relaxed);
    return 0;
}

int JackConnection::OnSampleRate(jack_nframes_t rate, void* self) {
    static_cast<JackConnection*>(self)->sampleRate_.store(rate, std::memory_order_relaxed);
    return 0;
}

int JackConnection::OnXrun(void* self) {
    static_cast<JackConnection*>(self)->xruns_.fetch_add(1, std::memory_order_release);
    return 0;
}

void JackConnection::OnShutdown(jack_status_t, const char* reason, void* self) {
    static_cast<JackConnection*>(self)->MarkDead(reason);
}

// Runs on a libjack thread. The callback sees the flag at its next cycle, if there is one;
// once no cycle is running, the pending long messages are failed here.
void JackConnection::MarkDead(const char* reason) {
    {
        std::lock_guard lock(reasonMutex_);
        deathReason_ = reason != nullptr && *reason != '\0' ? reason : "JACK server has gone away";
    }
    dead_.store(true, std::memory_order_seq_cst);
    cycleEnded_.Tick();
    if (WaitOutOfCycle(kOutOfCycleLimit)) {
        std::lock_guard lock(afterDeathMutex_);
        outOfCycleAfterDeath_ = true;
        for (auto& slot : ports_) {
            OutputPort* port = slot.load(std::memory_order_seq_cst);
            if (port != nullptr)
                port->queue.AbandonBetweenCycles(kServerGoneResult, kOutOfCycleLimit);
        }
    }
    shutdownHandled_.store(true);
}

}  // namespace zepo::midi::jack
