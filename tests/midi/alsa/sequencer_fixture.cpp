/*
 * Gives the sequencer tests their helpers: services and receivers made with the failure recorded,
 * a bounded long-message send, a patterned firmware message, and a second client that can connect,
 * disconnect or send. Ports are named by "client:port" strings, which are parsed back to numeric
 * addresses when a call needs them. Functions that inspect the sequencer open a client of their
 * own for the length of the call, so their answers come from the sequencer and not from the
 * service under test.
 */
#include "tests/midi/alsa/sequencer_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <variant>

#include "midi/alsa/service.h"
#include "midi/send.h"
#include "protocol/firmware_message.h"

namespace zepo::midi::alsa::test {
namespace {

// Both numbers must be present: "128:0" gives client 128, port 0, while "128" converts only one
// field and returns false with `out` untouched.
bool ParseAddress(const std::string& address, snd_seq_addr_t& out) {
    int client = 0;
    int port = 0;
    if (std::sscanf(address.c_str(), "%d:%d", &client, &port) != 2)
        return false;
    out.client = static_cast<unsigned char>(client);
    out.port = static_cast<unsigned char>(port);
    return true;
}

std::string AddressText(const snd_seq_addr_t& address) {
    return std::to_string(address.client) + ":" + std::to_string(address.port);
}

// A short-lived client for looking: the sequencer's state as another program sees it.
class Looker {
  public:
    // The result is not kept; a failed open shows as a null seq(), which callers check before any
    // query.
    Looker() { snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, 0); }
    ~Looker() {
        if (seq_ != nullptr)
            snd_seq_close(seq_);
    }
    Looker(const Looker&) = delete;
    Looker& operator=(const Looker&) = delete;
    snd_seq_t* seq() const { return seq_; }

  private:
    snd_seq_t* seq_ = nullptr;
};

}  // namespace

std::string VirMidiName(int device) {
    const std::string n = "0-" + std::to_string(device);
    return "Virtual Raw MIDI " + n + ":VirMIDI " + n;
}

std::string VirMidiAddress(int device) {
    Looker looker;
    if (looker.seq() == nullptr)
        return {};
    snd_seq_client_info_t* client;
    snd_seq_client_info_alloca(&client);
    // The query returns the next client above the one set, so -1 makes client 0 eligible as the
    // first result.
    snd_seq_client_info_set_client(client, -1);
    const std::string wanted = "Virtual Raw MIDI 0-" + std::to_string(device);
    while (snd_seq_query_next_client(looker.seq(), client) >= 0) {
        // The whole name is compared, so device 1 does not match "Virtual Raw MIDI 0-10". The port
        // is taken to be 0.
        if (wanted == snd_seq_client_info_get_name(client))
            return std::to_string(snd_seq_client_info_get_client(client)) + ":0";
    }
    return {};
}

// Both a skip and a fatal failure here keep the test body from running, so tests need no sequencer
// check of their own.
void AlsaSequencer::SetUp() {
    if (std::getenv("ZEPO_ALSA_VM") == nullptr)
        GTEST_SKIP() << "needs the real ALSA sequencer of scripts/with-alsa-vm";
    Looker looker;
    ASSERT_NE(looker.seq(), nullptr) << "no ALSA sequencer inside the VM";
}

std::unique_ptr<OutputService> AlsaSequencer::MakeService(const Pacing& pacing) {
    std::string reason;
    std::unique_ptr<OutputService> service = Create(pacing, reason);
    // ASSERT_NE needs a void function, so the failure is recorded and the null still goes to the
    // caller, who must check it before use.
    EXPECT_NE(service, nullptr) << reason;
    return service;
}

std::unique_ptr<RawMidiReceiver> AlsaSequencer::OpenReceiver(int device, std::size_t bufferBytes) {
    std::string error;
    std::unique_ptr<RawMidiReceiver> receiver = RawMidiReceiver::Open(device, error, bufferBytes);
    EXPECT_NE(receiver, nullptr) << error;
    return receiver;
}

// A name's index is its device id, which DeviceIdOf relies on; a failed GetDevCaps is recorded
// without leaving out the entry, so later ids don't shift.
std::vector<std::string> DeviceNames(OutputService& service) {
    std::vector<std::string> names;
    const UINT count = service.GetNumDevs();
    for (UINT id = 0; id < count; ++id) {
        MIDIOUTCAPSA caps;
        EXPECT_EQ(service.GetDevCaps(id, &caps, sizeof caps), MMSYSERR_NOERROR);
        names.emplace_back(caps.szPname);
    }
    return names;
}

UINT DeviceIdOf(OutputService& service, const std::string& name) {
    const std::vector<std::string> names = DeviceNames(service);
    for (UINT id = 0; id < names.size(); ++id) {
        if (names[id] == name)
            return id;
    }
    return kNoDevice;
}

MMRESULT SendLong(OutputService& service, UINT deviceId, const Bytes& message) {
    HMIDIOUT handle = 0;
    if (const MMRESULT opened = service.Open(&handle, deviceId); opened != MMSYSERR_NOERROR)
        return opened;
    // The header takes a non-const pointer, hence the copy. Buffer and header are locals and must
    // outlive the transfer, so every path after a successful open unprepares before returning.
    Bytes buffer = message;
    MIDIHDR header;
    header.lpData = reinterpret_cast<char*>(buffer.data());
    header.dwBufferLength = static_cast<DWORD>(buffer.size());
    service.PrepareHeader(handle, &header, kMidiHdrSize);
    MMRESULT result = service.LongMsg(handle, &header, kMidiHdrSize);
    if (result == MMSYSERR_NOERROR) {
        if (!WaitForHeaderDone(service, header, SystemWaitClock())) {
            // A message that outlasts the wait is reset first, so that the header can be
            // unprepared and the handle closed.
            service.Reset(handle);
            result = MIDIERR_NOTREADY;
        } else {
            result = header.dwResult.load();
        }
    }
    service.UnprepareHeader(handle, &header, kMidiHdrSize);
    const MMRESULT closed = service.Close(handle);
    // A send error takes precedence; the close result shows only when the send succeeded.
    return result != MMSYSERR_NOERROR ? result : closed;
}

Bytes TestFirmwareMessage() {
    Bytes image(protocol::kFirmwareImageSize);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    auto built = protocol::BuildFirmwareMessage(image);
    // Throws std::bad_variant_access if the build gave the other alternative, which fails the
    // test.
    return std::get<protocol::FirmwareMessage>(built);
}

bool WaitForOffset(const MIDIHDR& header, DWORD bytes, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (header.dwOffset.load() < bytes) {
        // A finished header ends the wait early, so a failed transfer doesn't use up the whole
        // limit.
        if ((header.dwFlags.load() & MHDR_DONE) != 0 || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// After a failed open only Ok() and Error() are of use: the other methods pass seq_ on unchecked.
PeerClient::PeerClient(const std::string& name) {
    if (const int error = snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, 0); error < 0) {
        seq_ = nullptr;
        error_ = std::string("snd_seq_open: ") + snd_strerror(error);
        return;
    }
    snd_seq_set_client_name(seq_, name.c_str());
}

PeerClient::~PeerClient() {
    if (seq_ != nullptr)
        snd_seq_close(seq_);
}

int PeerClient::Client() const {
    return snd_seq_client_id(seq_);
}

int PeerClient::AddPort(const std::string& name, unsigned capabilities) {
    return snd_seq_create_simple_port(seq_, name.c_str(), capabilities,
                                      SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
}

int PeerClient::ConnectTo(int port, const std::string& address) {
    snd_seq_addr_t to;
    if (!ParseAddress(address, to))
        return -EINVAL;
    return snd_seq_connect_to(seq_, port, to.client, to.port);
}

// Neither port has to belong to this client, which lets a test cut a subscription between two
// others.
int PeerClient::Disconnect(const std::string& sender, const std::string& destination) {
    snd_seq_addr_t from;
    snd_seq_addr_t to;
    if (!ParseAddress(sender, from) || !ParseAddress(destination, to))
        return -EINVAL;
    snd_seq_port_subscribe_t* subscription;
    snd_seq_port_subscribe_alloca(&subscription);
    snd_seq_port_subscribe_set_sender(subscription, &from);
    snd_seq_port_subscribe_set_dest(subscription, &to);
    return snd_seq_unsubscribe_port(seq_, subscription);
}

int PeerClient::SendNote(int port, std::uint8_t note) {
    snd_seq_event_t event;
    // Clearing comes first, since it would wipe the fields set below. The event is addressed to
    // subscribers, bypasses the queues and is output unbuffered, so no drain is needed.
    snd_seq_ev_clear(&event);
    snd_seq_ev_set_noteon(&event, 0, note, 64);
    snd_seq_ev_set_source(&event, port);
    snd_seq_ev_set_subs(&event);
    snd_seq_ev_set_direct(&event);
    return snd_seq_event_output_direct(seq_, &event);
}

int PeerClient::RemovePort(int port) {
    return snd_seq_delete_simple_port(seq_, port);
}

std::string PeerClient::PortDisplay(const std::string& portName) const {
    snd_seq_client_info_t* client;
    snd_seq_client_info_alloca(&client);
    snd_seq_get_client_info(seq_, client);
    return std::string(snd_seq_client_info_get_name(client)) + ":" + portName;
}

std::string PeerClient::Address(int port) const {
    return std::to_string(Client()) + ":" + std::to_string(port);
}

// Also empty when the sequencer can't be opened or the address doesn't parse.
std::vector<std::string> WritersOf(const std::string& address) {
    std::vector<std::string> writers;
    snd_seq_addr_t root;
    Looker looker;
    if (looker.seq() == nullptr || !ParseAddress(address, root))
        return writers;
    snd_seq_query_subscribe_t* query;
    snd_seq_query_subscribe_alloca(&query);
    snd_seq_query_subscribe_set_root(query, &root);
    snd_seq_query_subscribe_set_type(query, SND_SEQ_QUERY_SUBS_WRITE);
    snd_seq_query_subscribe_set_index(query, 0);
    while (snd_seq_query_port_subscribers(looker.seq(), query) >= 0) {
        writers.push_back(AddressText(*snd_seq_query_subscribe_get_addr(query)));
        // The index picks the subscriber to fetch; stepping it until the query fails walks the
        // list.
        snd_seq_query_subscribe_set_index(query, snd_seq_query_subscribe_get_index(query) + 1);
    }
    return writers;
}

std::vector<std::string> ClientNames() {
    std::vector<std::string> names;
    Looker looker;
    if (looker.seq() == nullptr)
        return names;
    const int own = snd_seq_client_id(looker.seq());
    snd_seq_client_info_t* client;
    snd_seq_client_info_alloca(&client);
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(looker.seq(), client) >= 0) {
        // The looking client is itself listed while it is open, so it is left out.
        if (snd_seq_client_info_get_client(client) != own)
            names.emplace_back(snd_seq_client_info_get_name(client));
    }
    return names;
}

}  // namespace zepo::midi::alsa::test
