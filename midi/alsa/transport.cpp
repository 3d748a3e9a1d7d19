/*
 * Sends MIDI to ALSA sequencer ports through one client handle. OpenTransport opens the handle and
 * gives it to an AlsaTransport, which lists destinations under "client:port" addresses and parses
 * such an address again in Open. Open creates a source port for the link and passes it, inside a
 * PortSink, to a HandleQueue. Connect has to succeed before events reach the destination, since
 * Output addresses them to the port's subscribers. The links share the Sequencer and its mutex by
 * reference, so they must be destroyed before the transport.
 */
#include "midi/alsa/transport.h"

#include <alsa/asoundlib.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "midi/alsa/events.h"
#include "midi/alsa/handle_queue.h"
#include "midi/output/destination_texts.h"

namespace zepo::midi::alsa {
namespace {

constexpr TransportWords kWords{"the ALSA sequencer", "ALSA sequencer port", "ALSA", "the ALSA sender"};

// Our sequencer client, shared by every link; ALSA's handle is not safe across threads.
struct Sequencer {
    snd_seq_t* seq = nullptr;
    std::mutex mutex;
    ~Sequencer() {
        if (seq != nullptr)
            snd_seq_close(seq);
    }
};

std::string SeqError(const std::string& what, int error) {
    return what + ": " + snd_strerror(error);
}

// Gives "128:0" for client 128, port 0, the form Open reads back with sscanf.
std::string AddressOf(int client, int port) {
    return std::to_string(client) + ":" + std::to_string(port);
}

// "client:port" as the user knows it: its names, or its address when it has none.
std::string PortName(snd_seq_t* seq, const snd_seq_addr_t& address) {
    // Locks nothing: OtherWriters calls it with the mutex already held, and std::mutex cannot be
    // taken twice by one thread.
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    if (snd_seq_get_any_client_info(seq, address.client, client) < 0 ||
        snd_seq_get_any_port_info(seq, address.client, address.port, port) < 0)
        return AddressOf(address.client, address.port);
    return PortDisplayName(snd_seq_client_info_get_name(client), snd_seq_port_info_get_name(port));
}

// One link's port: events from it go to its subscriber, the destination. The port goes
// with it.
class PortSink final : public EventSink {
  public:
    // Runs under the lock Open holds, so it must not take the mutex itself.
    PortSink(Sequencer& sequencer, int port, int client, int destinationPort, std::string destinationName)
        : sequencer_(sequencer),
          port_(port),
          client_(client),
          destinationPort_(destinationPort),
          ownClient_(snd_seq_client_id(sequencer.seq)),
          destinationName_(std::move(destinationName)) {}
    ~PortSink() override {
        std::lock_guard lock(sequencer_.mutex);
        if (connected_)
            snd_seq_disconnect_to(sequencer_.seq, port_, client_, destinationPort_);
        snd_seq_delete_simple_port(sequencer_.seq, port_);
    }

    Failure Connect() override {
        std::lock_guard lock(sequencer_.mutex);
        if (const int error = snd_seq_connect_to(sequencer_.seq, port_, client_, destinationPort_); error < 0)
            return {MMSYSERR_BADDEVICEID, SeqError("cannot connect to " + destinationName_, error)};
        connected_ = true;
        return {};
    }
    PortSink(const PortSink&) = delete;
    PortSink& operator=(const PortSink&) = delete;

    // Fills in the route first: from our port, to its subscribers, with no sequencer queue to
    // schedule it. The event is the caller's own, so only the send needs the lock.
    int Output(snd_seq_event_t& event) override {
        snd_seq_ev_set_source(&event, port_);
        snd_seq_ev_set_subs(&event);
        snd_seq_ev_set_direct(&event);
        std::lock_guard lock(sequencer_.mutex);
        return snd_seq_event_output_direct(sequencer_.seq, &event);
    }
    int Drain() override {
        std::lock_guard lock(sequencer_.mutex);
        // A positive answer is the number of bytes still buffered, not an error, so it becomes 0;
        // negative codes pass through.
        const int left = snd_seq_drain_output(sequencer_.seq);
        return left < 0 ? left : 0;
    }

    // Empty while the subscription stands. Otherwise tells three cases apart: port still there,
    // port gone but client there, both gone.
    std::string LossOfDestination(std::string_view when) override {
        std::lock_guard lock(sequencer_.mutex);
        if (Subscribed())
            return {};
        // A client that closes loses its subscriptions first, then its ports: a port still
        // there may be on its way out, so it gets a moment to settle.
        if (DestinationPortThere()) {
            std::this_thread::sleep_for(kSettle);
            if (DestinationPortThere())
                return DestinationLossText(DestinationLoss::Disconnected, when);
        }
        snd_seq_client_info_t* client;
        snd_seq_client_info_alloca(&client);
        // Reached once the port is gone. If 128:0 has vanished but client 128 still answers, the
        // client removed its port; if this lookup fails too, the client has closed.
        const bool clientThere = snd_seq_get_any_client_info(sequencer_.seq, client_, client) >= 0;
        return DestinationLossText(
            clientThere ? DestinationLoss::RemovedByItsClient : DestinationLoss::ClientClosed, when);
    }

    std::vector<std::string> OtherWriters() override {
        std::vector<std::string> others;
        std::lock_guard lock(sequencer_.mutex);
        snd_seq_query_subscribe_t* query;
        snd_seq_query_subscribe_alloca(&query);
        const snd_seq_addr_t destination = Destination();
        snd_seq_query_subscribe_set_root(query, &destination);
        // With the destination as root, the WRITE type walks the ports that send to it, not those
        // that read from it.
        snd_seq_query_subscribe_set_type(query, SND_SEQ_QUERY_SUBS_WRITE);
        snd_seq_query_subscribe_set_index(query, 0);
        // Each query answers for one index and fails past the last: with two subscribers, 0 and 1
        // answer and 2 ends the loop.
        while (snd_seq_query_port_subscribers(sequencer_.seq, query) >= 0) {
            const snd_seq_addr_t sender = *snd_seq_query_subscribe_get_addr(query);
            // Both halves must match to be left out: if we are 129:1, another link's 129:2 is
            // listed as a writer.
            if (sender.client != ownClient_ || sender.port != port_)
                others.push_back(PortName(sequencer_.seq, sender));
            snd_seq_query_subscribe_set_index(query, snd_seq_query_subscribe_get_index(query) + 1);
        }
        return others;
    }

  private:
    static constexpr auto kSettle = std::chrono::milliseconds(20);

    snd_seq_addr_t Destination() const {
        return {static_cast<unsigned char>(client_), static_cast<unsigned char>(destinationPort_)};
    }

    // Asks the sequencer rather than relying on connected_, because a subscription can be removed
    // from outside. The caller holds the mutex.
    bool Subscribed() const {
        snd_seq_port_subscribe_t* subscription;
        snd_seq_port_subscribe_alloca(&subscription);
        const snd_seq_addr_t sender{static_cast<unsigned char>(ownClient_),
                                    static_cast<unsigned char>(port_)};
        const snd_seq_addr_t destination = Destination();
        snd_seq_port_subscribe_set_sender(subscription, &sender);
        snd_seq_port_subscribe_set_dest(subscription, &destination);
        return snd_seq_get_port_subscription(sequencer_.seq, subscription) >= 0;
    }

    bool DestinationPortThere() const {
        snd_seq_port_info_t* port;
        snd_seq_port_info_alloca(&port);
        return snd_seq_get_any_port_info(sequencer_.seq, client_, destinationPort_, port) >= 0;
    }

    // Not owned: the destructor still locks and uses it, so the Sequencer must outlive this sink.
    Sequencer& sequencer_;
    int port_;
    int client_;
    int destinationPort_;
    int ownClient_;
    std::string destinationName_;
    // Records that Connect succeeded, so the destructor knows whether there is a subscription of
    // ours to undo.
    bool connected_ = false;
};

// alsa-lib prints its own line on stderr for every failure ("ALSA lib seq_hw.c:466: ...
// failed"); our reasons carry snd_strerror's text, so its chatter is dropped. The handler is
// process-wide.
void DropAlsaLibMessage(const char*, int, const char*, int, const char*, ...) {}

class AlsaTransport final : public Transport {
  public:
    // sequencer_ is declared before ownClient_, so it has taken the handle by the time the id is
    // read from it.
    explicit AlsaTransport(std::unique_ptr<Sequencer> sequencer)
        : sequencer_(std::move(sequencer)), ownClient_(snd_seq_client_id(sequencer_->seq)) {}

    std::string_view Name() const override { return "alsa"; }
    const TransportWords& Words() const override { return kWords; }

    std::vector<Destination> ListDestinations(Failure&) override {
        std::vector<Destination> destinations;
        std::lock_guard lock(sequencer_->mutex);
        snd_seq_client_info_t* client;
        snd_seq_port_info_t* port;
        snd_seq_client_info_alloca(&client);
        snd_seq_port_info_alloca(&port);
        // The queries return the next id above the one set, so -1 starts at client 0, and the -1
        // below restarts the ports for each client.
        snd_seq_client_info_set_client(client, -1);
        while (snd_seq_query_next_client(sequencer_->seq, client) >= 0) {
            const int clientId = snd_seq_client_info_get_client(client);
            snd_seq_port_info_set_client(port, clientId);
            snd_seq_port_info_set_port(port, -1);
            while (snd_seq_query_next_port(sequencer_->seq, port) >= 0) {
                if (!IsSelectablePort(snd_seq_port_info_get_capability(port), clientId, ownClient_))
                    continue;
                destinations.push_back(
                    {PortDisplayName(snd_seq_client_info_get_name(client), snd_seq_port_info_get_name(port)),
                     AddressOf(clientId, snd_seq_port_info_get_port(port)), MMSYSERR_NOERROR});
            }
        }
        return destinations;
    }

    std::unique_ptr<Link> Open(const Destination& destination, const Pacing& pacing,
                               Failure& failure) override {
        int client = 0;
        int target = 0;
        // Both numbers have to parse: "14:0" gives 2, while "14" gives 1 and is refused before
        // anything is created.
        if (std::sscanf(destination.address.c_str(), "%d:%d", &client, &target) != 2) {
            failure = {MMSYSERR_BADDEVICEID, "no such ALSA sequencer port: " + destination.address};
            return nullptr;
        }
        const std::string portName = "out-" + std::to_string(nextPort_++);
        std::lock_guard lock(sequencer_->mutex);
        // Subscribed at the first message; a port that is not there is refused now.
        snd_seq_port_info_t* info;
        snd_seq_port_info_alloca(&info);
        if (const int error = snd_seq_get_any_port_info(sequencer_->seq, client, target, info); error < 0) {
            failure = {MMSYSERR_BADDEVICEID, SeqError("cannot connect to " + destination.name, error)};
            return nullptr;
        }
        // READ and SUBS_READ let events be read from this port by subscription, which Connect
        // needs as our port is the sender.
        const int port = snd_seq_create_simple_port(
            sequencer_->seq, portName.c_str(), SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
            SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        if (port < 0) {
            failure = {MMSYSERR_ERROR, SeqError("cannot create a sequencer port", port)};
            return nullptr;
        }
        // From here the PortSink owns the port and deletes it when destroyed; the returns above
        // leave no port behind.
        return std::make_unique<HandleQueue>(
            std::make_unique<PortSink>(*sequencer_, port, client, target, destination.name), pacing);
    }

    // Each chunk goes out directly and drained: nothing beyond the pacing.
    Budget Overhead(std::size_t) const override { return Budget::zero(); }

  private:
    const std::unique_ptr<Sequencer> sequencer_;
    const int ownClient_;
    unsigned nextPort_ = 1;
};

}  // namespace

std::unique_ptr<Transport> OpenTransport(std::string& reason) {
    snd_lib_error_set_handler(&DropAlsaLibMessage);
    auto sequencer = std::make_unique<Sequencer>();
    // Opened for output only; mode 0 keeps calls blocking, so a send waits when the kernel's event
    // pool is full rather than failing with -EAGAIN.
    if (const int error = snd_seq_open(&sequencer->seq, "default", SND_SEQ_OPEN_OUTPUT, 0); error < 0) {
        // Keeps ~Sequencer from closing a handle that never opened.
        sequencer->seq = nullptr;
        reason = SeqError("ALSA sequencer not available", error);
        return nullptr;
    }
    snd_seq_set_client_name(sequencer->seq, "zepo-control");
    return std::make_unique<AlsaTransport>(std::move(sequencer));
}

}  // namespace zepo::midi::alsa
