// The receiving end of a MIDI service: one input port that others can find and send to. Each
// backend folder (jack/, alsa/) has an input_port.{h,cpp} with an OpenInputPort of this shape.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zepo::emulator {

// What one look at the port found.
struct Arrivals {
    // The bytes of each MIDI event, in the order they arrived.
    std::vector<std::vector<std::uint8_t>> events;
    // Set when data was lost on the way in, among or after `events` (what was lost, and why).
    std::string lost;
    // Set when the service went away (why); nothing more will arrive.
    std::string gone;
    // Cycles the server reported late (xruns) since the last look: the events of such a cycle
    // may have been dropped before they reached the port.
    std::size_t xruns = 0;
};

class InputPort {
  public:
    virtual ~InputPort() = default;
    // The port's full name, as senders list it ("ZEPO KQ emulator:in").
    virtual std::string FullName() const = 0;
    // Takes whatever has arrived, waiting at most `limit` for the first event.
    virtual Arrivals Receive(std::chrono::milliseconds limit) = 0;
};

// The short name of the port under the client that carries the emulator's name.
inline constexpr const char* kInputPortName = "in";

}  // namespace zepo::emulator
