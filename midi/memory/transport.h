// A transport that lives in memory: its destinations are whatever the test says, faults come
// on demand, and every byte handed on is kept per link and per destination. Never a shipped
// default; tests reach it through MemoryOutputService (service.h).
//
// A long message is handed on in steps, and a test advances them with Tick() (typically from
// the SleepFor of an injected wait clock, so "done after N looks" is "done after N sleeps").
// By default a header is done within LongMsg itself, like a driver that finishes the buffer
// at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "midi/output/transport.h"

namespace zepo::midi::memory {

// When a long message's header becomes done, and how its transfer ends.
struct Completion {
    // Transport steps (Tick calls) until the header is done; 0: done within LongMsg.
    unsigned afterTicks = 0;
    // Never done on its own: only Reset ends the transfer.
    bool never = false;
    // The header's dwResult when it is done: 0 hands every byte on; any other value ends the
    // transfer after the first half of the bytes, like a server that vanished midway.
    MMRESULT result = MMSYSERR_NOERROR;
};

class MemoryTransport final : public Transport {
  public:
    explicit MemoryTransport(std::vector<std::string> deviceNames);
    ~MemoryTransport() override;

    // ---- faults and steps, set by the test --------------------------------------------
    // GetDevCaps for `deviceId` answers `code` and leaves the record untouched.
    void FailCapabilities(UINT deviceId, MMRESULT code);
    // Every later Open answers `code` (0 accepts again).
    void RefuseOpen(MMRESULT code);
    // Every later LongMsg answers `code` and takes nothing (0 accepts again).
    void RefuseLongMessages(MMRESULT code);
    // How later long messages complete.
    void SetCompletion(Completion completion);
    // What the transfer budget states per byte.
    void SetBudgetPerByte(Budget perByte);
    // One step: every pending header hands on an equal share of its bytes, and those whose
    // steps have run out become done. Safe from any thread.
    void Tick();

    // ---- what happened ----------------------------------------------------------------
    // Links count from 0 in the order opened.
    std::size_t LinksOpened() const;
    std::vector<std::uint8_t> BytesThrough(std::size_t link) const;
    std::vector<std::uint8_t> BytesTo(UINT deviceId) const;
    int PendingHeaderCount() const;
    // Long messages whose buffer changed while it belonged to the transport.
    int BufferChangesWhileOwned() const;
    int TickCount() const;

    // ---- Transport ----------------------------------------------------------------------
    std::string_view Name() const override;
    const TransportWords& Words() const override;
    std::vector<Destination> ListDestinations(Failure& failure) override;
    std::unique_ptr<Link> Open(const Destination& destination, const Pacing& pacing,
                               Failure& failure) override;
    Budget Overhead(std::size_t bytes) const override;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace zepo::midi::memory
