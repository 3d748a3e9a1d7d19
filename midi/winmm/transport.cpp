/*
 * Lists the MIDI output devices of WinMM and opens them as links. Listing turns each device number
 * into a decimal address and opening reads it back, while the mapper goes by a word of its own.
 * Opening creates an event, gives it to the driver to signal, and passes handle and event to a
 * port, which a HandleQueue then owns and drives from its thread. The port has a single header for
 * long messages, so StartLong, LongDone until it is true, and EndLong must come in that order
 * before the next StartLong.
 */
#include "midi/winmm/transport.h"

#include <charconv>
#include <string>
#include <vector>

#include "midi/winmm/handle_queue.h"
#include "platform/wide_text.h"

// Last: their macros (MHDR_DONE, MIDI_MAPPER, ...) would rename what the headers above
// declare; our constants have the same values.
// clang-format off
#include <windows.h>
#include <mmsystem.h>
// clang-format on

namespace zepo::midi::winmm {
namespace {

constexpr TransportWords kWords{"WinMM", "WinMM MIDI output device", "WinMM", "the WinMM driver"};
// The address of the mapper among the devices' numbers.
constexpr std::string_view kMapperAddress = "mapper";
// MIDI 1.0 on the wire: 320 us a byte. A driver for a DIN port takes that long before it is
// done with a header; USB devices take less.
constexpr auto kWireTimePerByte = std::chrono::microseconds(320);
constexpr auto kDriverSlack = std::chrono::seconds(1);

std::string ErrorText(MMRESULT result) {
    wchar_t text[MAXERRORLENGTH] = {};
    if (::midiOutGetErrorTextW(result, text, MAXERRORLENGTH) != MMSYSERR_NOERROR) {
        // A result the system has no text for still leaves its number in the message.
        return "WinMM error " + std::to_string(result);
    }
    return platform::Utf8FromWide(text);
}

// The name is empty when the query fails; `result` tells that apart from a device with an empty
// name.
std::string DeviceName(UINT deviceId, MMRESULT& result) {
    MIDIOUTCAPSW caps{};
    result = ::midiOutGetDevCapsW(deviceId, &caps, sizeof caps);
    return result == MMSYSERR_NOERROR ? platform::Utf8FromWide(caps.szPname) : std::string();
}

// One open handle. The driver signals the event when it is done with a header.
class WinmmPort final : public DriverPort {
  public:
    // Takes over both handles: the destructor closes the device first, since the driver may signal
    // the event until then.
    WinmmPort(::HMIDIOUT handle, ::HANDLE done) : handle_(handle), done_(done) {}
    ~WinmmPort() override {
        ::midiOutClose(handle_);
        ::CloseHandle(done_);
    }
    // A copy would close the same two handles a second time.
    WinmmPort(const WinmmPort&) = delete;
    WinmmPort& operator=(const WinmmPort&) = delete;

    MMRESULT ShortMsg(DWORD message) override { return ::midiOutShortMsg(handle_, message); }

    MMRESULT StartLong(const char* data, DWORD length) override {
        // Clears the flags of the last header too; a leftover MHDR_DONE would make LongDone true
        // at once.
        header_ = ::MIDIHDR{};
        // The driver reads straight from the caller's buffer, which must stay in place until
        // EndLong. The cast is there because lpData is not const.
        header_.lpData = const_cast<char*>(data);
        header_.dwBufferLength = length;
        header_.dwBytesRecorded = length;
        ::ResetEvent(done_);
        // The event is reset before the driver gets the header. Reset after midiOutLongMsg, it
        // could lose the signal of a header that was already done.
        MMRESULT result = ::midiOutPrepareHeader(handle_, &header_, sizeof header_);
        if (result != MMSYSERR_NOERROR) {
            return result;
        }
        result = ::midiOutLongMsg(handle_, &header_, sizeof header_);
        // SendChunk does not call EndLong after a failed start, so the header is unprepared here;
        // the caller still gets the error of midiOutLongMsg.
        if (result != MMSYSERR_NOERROR) {
            ::midiOutUnprepareHeader(handle_, &header_, sizeof header_);
        }
        return result;
    }

    // The flag decides and the event only shortens the wait: a stale or missing signal costs one
    // more look, as the caller asks again after false.
    bool LongDone(std::chrono::milliseconds limit) override {
        if (Done()) {
            return true;
        }
        ::WaitForSingleObject(done_, static_cast<DWORD>(limit.count()));
        return Done();
    }

    MMRESULT EndLong() override { return ::midiOutUnprepareHeader(handle_, &header_, sizeof header_); }
    MMRESULT Reset() override { return ::midiOutReset(handle_); }
    std::string ErrorText(MMRESULT result) override { return winmm::ErrorText(result); }

  private:
    // The driver sets the flag from its own thread.
    bool Done() {
        // Exchanging 0 for 0 changes nothing, which makes this an atomic read of the flags.
        const LONG flags =
            ::InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(&header_.dwFlags), 0, 0);
        return (static_cast<DWORD>(flags) & MHDR_DONE) != 0;
    }

    const ::HMIDIOUT handle_;
    const ::HANDLE done_;
    ::MIDIHDR header_{};
};

class WinmmTransport final : public Transport {
  public:
    std::string_view Name() const override { return "winmm"; }
    const TransportWords& Words() const override { return kWords; }

    std::vector<Destination> ListDestinations(Failure&) override {
        std::vector<Destination> destinations;
        const UINT count = ::midiOutGetNumDevs();
        for (UINT id = 0; id < count; ++id) {
            MMRESULT result = MMSYSERR_NOERROR;
            std::string name = DeviceName(id, result);
            // A device that cannot be queried stays in the list, with an empty name and its result
            // number.
            destinations.push_back({std::move(name), std::to_string(id), result});
        }
        return destinations;
    }

    std::optional<Destination> Mapper() override {
        MMRESULT result = MMSYSERR_NOERROR;
        std::string name = DeviceName(MIDI_MAPPER, result);
        // A failed query only costs the mapper its name: it is offered under a fixed one, with no
        // error.
        return Destination{result == MMSYSERR_NOERROR ? name : "MIDI Mapper", std::string(kMapperAddress),
                           MMSYSERR_NOERROR};
    }

    std::unique_ptr<Link> Open(const Destination& destination, const Pacing& pacing,
                               Failure& failure) override {
        UINT deviceId = MIDI_MAPPER;
        if (destination.address != kMapperAddress) {
            const char* end = destination.address.data() + destination.address.size();
            const auto [stop, error] = std::from_chars(destination.address.data(), end, deviceId);
            // Both tests are needed: "3x" parses as 3 but stops before the x, while "" and "-1"
            // give an error.
            if (error != std::errc() || stop != end) {
                failure = {MMSYSERR_BADDEVICEID, "no such WinMM MIDI output device: " + destination.address};
                return nullptr;
            }
        }
        // Auto-reset and not signalled at first: one wait that succeeds uses up the signal.
        const ::HANDLE done = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (done == nullptr) {
            failure = {MMSYSERR_NOMEM,
                       "no event for the WinMM driver (error " + std::to_string(::GetLastError()) + ")"};
            return nullptr;
        }
        ::HMIDIOUT handle = nullptr;
        const MMRESULT result =
            ::midiOutOpen(&handle, deviceId, reinterpret_cast<DWORD_PTR>(done), 0, CALLBACK_EVENT);
        // No port owns the event yet, so this path has to close it.
        if (result != MMSYSERR_NOERROR) {
            ::CloseHandle(done);
            failure = {result, "midiOutOpen of " + destination.name + ": " + ErrorText(result)};
            return nullptr;
        }
        return std::make_unique<HandleQueue>(std::make_unique<WinmmPort>(handle, done), pacing);
    }

    Budget Overhead(std::size_t bytes) const override {
        // 1,000 bytes get 320 ms for the wire plus the second of slack, 1.32 s.
        return std::chrono::duration_cast<Budget>(kWireTimePerByte * bytes + kDriverSlack);
    }
};

}  // namespace

std::unique_ptr<Transport> OpenTransport() {
    return std::make_unique<WinmmTransport>();
}

}  // namespace zepo::midi::winmm
