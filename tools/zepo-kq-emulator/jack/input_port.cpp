#include "tools/zepo-kq-emulator/jack/input_port.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace zepo::emulator::jack {
namespace {

// Room for several seconds of the densest traffic a sender makes: the whole firmware message
// many times over, and tens of thousands of short messages.
constexpr std::size_t kRingBytes = 1u << 20;
constexpr auto kLookInterval = std::chrono::milliseconds(1);
constexpr auto kCloseLimit = std::chrono::milliseconds(2000);

// Each event goes through the ring as its length, then its bytes.
using EventLength = std::uint32_t;

// libjack prints what goes wrong on stderr, where users would read its words instead of ours.
// What it says while this thread opens the port joins the reason; everything else is dropped.
class LibjackWords {
  public:
    LibjackWords() {
        jack_set_error_function(&LibjackWords::OnError);
        jack_set_info_function(&LibjackWords::OnInfo);
        current_ = this;
    }
    ~LibjackWords() { current_ = nullptr; }
    LibjackWords(const LibjackWords&) = delete;
    LibjackWords& operator=(const LibjackWords&) = delete;

    // " (libjack: ...)" with the first thing it said; "" when it said nothing.
    std::string Note() const { return first_.empty() ? std::string() : " (libjack: " + first_ + ")"; }

  private:
    static void OnError(const char* text) {
        if (current_ != nullptr && current_->first_.empty() && text != nullptr)
            current_->first_ = text;
    }
    static void OnInfo(const char*) {}

    static inline thread_local LibjackWords* current_ = nullptr;
    std::string first_;
};

std::string StatusText(jack_status_t status) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned>(status));
    if ((status & JackNameNotUnique) != 0)
        return std::string("a JACK client of that name is already there (status ") + hex + ")";
    if ((status & JackServerFailed) != 0)
        return std::string("JACK server not available (status ") + hex + ")";
    return std::string("JACK client could not be opened (status ") + hex + ")";
}

class JackInputPort final : public InputPort {
  public:
    ~JackInputPort() override {
        // A client whose server is gone belongs to libjack, which deletes it at the process's
        // next jack_client_open; closing it here can hang inside libjack.
        if (client_ != nullptr && !gone_.load())
            CloseWithin(kCloseLimit);
        if (ring_ != nullptr)
            jack_ringbuffer_free(ring_);
    }

    bool Open(const std::string& clientName, std::string& reason) {
        LibjackWords words;
        if (!OpenClient(clientName, reason)) {
            reason += words.Note();
            return false;
        }
        return true;
    }

    std::string FullName() const override { return fullName_; }

    Arrivals Receive(std::chrono::milliseconds limit) override {
        Arrivals arrivals;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            TakeEvents(arrivals);
            TakeLost(arrivals);
            arrivals.xruns += xruns_.exchange(0);
            if (!arrivals.events.empty() || !arrivals.lost.empty() || arrivals.xruns > 0)
                return arrivals;
            if (gone_.load()) {
                std::lock_guard lock(reasonMutex_);
                arrivals.gone = goneReason_;
                return arrivals;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return arrivals;
            std::this_thread::sleep_for(kLookInterval);
        }
    }

  private:
    // jack_client_close waits for the server, which may have stopped answering (a paused
    // server): the close runs on a thread of its own and is given up after `limit`. Until the
    // close is through the callback may still run, so the thread keeps the ring and frees it.
    void CloseWithin(std::chrono::milliseconds limit) {
        auto closed = std::make_shared<std::promise<void>>();
        std::future<void> done = closed->get_future();
        std::thread([client = client_, ring = ring_, closed] {
            jack_client_close(client);
            jack_ringbuffer_free(ring);
            closed->set_value();
        }).detach();
        ring_ = nullptr;
        done.wait_for(limit);
    }

    bool OpenClient(const std::string& clientName, std::string& reason) {
        ring_ = jack_ringbuffer_create(kRingBytes);
        if (ring_ == nullptr) {
            reason = "no memory for the input buffer";
            return false;
        }
        jack_status_t status{};
        client_ = jack_client_open(
            clientName.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), &status);
        if (client_ == nullptr) {
            reason = StatusText(status);
            return false;
        }
        port_ = jack_port_register(client_, kInputPortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        if (port_ == nullptr) {
            reason = "JACK port could not be registered";
            return false;
        }
        jack_set_process_callback(client_, &JackInputPort::OnProcess, this);
        jack_on_info_shutdown(client_, &JackInputPort::OnShutdown, this);
        jack_set_xrun_callback(client_, &JackInputPort::OnXrun, this);
        if (const int error = jack_activate(client_); error != 0) {
            reason = "JACK client could not be activated (error " + std::to_string(error) + ")";
            return false;
        }
        fullName_ = jack_port_name(port_);
        return true;
    }

    static int OnProcess(jack_nframes_t frames, void* self) {
        static_cast<JackInputPort*>(self)->Process(frames);
        return 0;
    }

    // Real-time thread: copies each event into the ring, or counts it lost when it does not fit.
    void Process(jack_nframes_t frames) {
        void* buffer = jack_port_get_buffer(port_, frames);
        const std::uint32_t count = jack_midi_get_event_count(buffer);
        for (std::uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) != 0)
                continue;
            const auto length = static_cast<EventLength>(event.size);
            if (jack_ringbuffer_write_space(ring_) < sizeof length + event.size) {
                lostEvents_.fetch_add(1, std::memory_order_relaxed);
                lostBytes_.fetch_add(event.size, std::memory_order_relaxed);
                continue;
            }
            jack_ringbuffer_write(ring_, reinterpret_cast<const char*>(&length), sizeof length);
            jack_ringbuffer_write(ring_, reinterpret_cast<const char*>(event.buffer), event.size);
        }
    }

    static int OnXrun(void* self) {
        static_cast<JackInputPort*>(self)->xruns_.fetch_add(1);
        return 0;
    }

    static void OnShutdown(jack_status_t, const char* reason, void* self) {
        auto* port = static_cast<JackInputPort*>(self);
        {
            std::lock_guard lock(port->reasonMutex_);
            port->goneReason_ =
                reason != nullptr && *reason != '\0' ? reason : "the JACK server has gone away";
        }
        port->gone_.store(true);
    }

    // An event is taken only once all of it is in the ring: the callback writes its length and
    // its bytes one after the other, and may be between the two.
    void TakeEvents(Arrivals& arrivals) {
        EventLength length = 0;
        for (std::size_t ready; (ready = jack_ringbuffer_read_space(ring_)) >= sizeof length;) {
            jack_ringbuffer_peek(ring_, reinterpret_cast<char*>(&length), sizeof length);
            if (ready < sizeof length + length)
                return;
            jack_ringbuffer_read_advance(ring_, sizeof length);
            std::vector<std::uint8_t> bytes(length);
            jack_ringbuffer_read(ring_, reinterpret_cast<char*>(bytes.data()), length);
            arrivals.events.push_back(std::move(bytes));
        }
    }

    void TakeLost(Arrivals& arrivals) {
        const std::size_t events = lostEvents_.exchange(0);
        const std::size_t bytes = lostBytes_.exchange(0);
        if (events == 0)
            return;
        arrivals.lost = std::to_string(events) + " events (" + std::to_string(bytes) +
                        " bytes) did not fit the emulator's input buffer";
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    jack_ringbuffer_t* ring_ = nullptr;
    std::string fullName_;
    std::atomic<std::size_t> lostEvents_{0};
    std::atomic<std::size_t> lostBytes_{0};
    std::atomic<std::size_t> xruns_{0};
    std::atomic<bool> gone_{false};
    std::mutex reasonMutex_;
    std::string goneReason_;
};

}  // namespace

std::unique_ptr<InputPort> OpenInputPort(const std::string& clientName, std::string& reason) {
    auto port = std::make_unique<JackInputPort>();
    if (!port->Open(clientName, reason))
        return nullptr;
    return port;
}

}  // namespace zepo::emulator::jack
