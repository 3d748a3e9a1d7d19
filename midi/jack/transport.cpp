#include "midi/jack/transport.h"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <vector>

#include "midi/jack/connection.h"
#include "midi/output/destination_texts.h"

namespace zepo::midi::jack {
namespace {

using namespace std::chrono_literals;

// How long Reset waits for the process callback to let go of the queue.
constexpr auto kResetLimit = 1000ms;
// How long Close waits for the cycle that wrote the last item to complete: many of the longest
// periods, and short enough for a stopped server not to hold the close long.
constexpr auto kLastCycleLimit = 500ms;
// The longest a sender waiting for room sleeps between two looks at the queue.
constexpr auto kRoomLookLimit = 10ms;
// The period assumed before any server has told us its own.
constexpr auto kAssumedPeriod = std::chrono::nanoseconds(1024ull * 1'000'000'000 / 48000);

constexpr TransportWords kWords{"JACK", "JACK MIDI input port", "JACK", "the JACK process callback"};

class JackLink final : public Link {
  public:
    JackLink(std::shared_ptr<JackConnection> connection, std::shared_ptr<OutputPort> port,
             const Pacing& pacing)
        : connection_(std::move(connection)), port_(std::move(port)), pacing_(pacing) {}

    QueueResult QueueShort(const ShortMessageBytes& wire) override {
        if (const Failure failed = ConnectIfWaiting())
            return QueueResult::Refused(failed);
        const std::uint32_t mark = connection_->CycleMark();
        if (!port_->queue.TryPushShort(wire.bytes, wire.size, connection_->FrameTime())) {
            fullSince_ = mark;
            return QueueResult::Full();
        }
        return QueueResult::Taken();
    }

    // A message of several events goes only to a destination nobody else writes to: checked
    // here so that the refusal names them and nothing is sent, and again every cycle.
    QueueResult QueueLong(MIDIHDR& header) override {
        if (NeedsSoleWriter(pacing_, header.dwBufferLength)) {
            if (const std::vector<std::string> others = connection_->OtherWritersOf(port_); !others.empty())
                return QueueResult::Refused({MMSYSERR_ALLOCATED, OtherWritersText(others, "")});
        }
        if (const Failure failed = ConnectIfWaiting())
            return QueueResult::Refused(failed);
        const std::uint32_t mark = connection_->CycleMark();
        if (!port_->queue.TryPushLong(header, connection_->FrameTime())) {
            fullSince_ = mark;
            return QueueResult::Full();
        }
        // The server may have gone between the service's look and the push: then nobody
        // else fails it.
        if (connection_->Dead())
            connection_->AbandonAfterDeath(*port_);
        return QueueResult::Taken();
    }

    // A cycle makes room: one that ended since the push found the queue full. A reset from
    // another thread makes room too, without a cycle; it is seen at the next look.
    bool WaitForRoom(std::chrono::nanoseconds limit) override {
        connection_->WaitCycleEndSince(fullSince_, std::min<std::chrono::nanoseconds>(limit, kRoomLookLimit));
        return true;
    }

    bool Drained() const override { return port_->queue.Drained(); }
    std::size_t PendingLongBytes() const override { return port_->queue.PendingLongBytes(); }

    Failure Lost() const override {
        if (!connection_->Dead())
            return {};
        return {kServerGoneResult, connection_->DeathReason()};
    }

    std::string TakeFailureText(const MIDIHDR& header) override {
        switch (port_->queue.TakeFailure(header)) {
            case TransferFault::Xrun:
                return std::string(kXrunErrorText);
            case TransferFault::DestinationLost:
                return connection_->LossOf(port_);
            case TransferFault::OtherWriter:
                return OtherWritersText(connection_->OtherWritersOf(port_), " during the transfer");
            case TransferFault::None:
                break;
        }
        return {};
    }

    // Between two cycles, without waiting for one: a stalled server cannot hold it up.
    Failure Reset() override {
        reset_ = true;
        const MMRESULT result = connection_->Dead() ? kServerGoneResult : kResetResult;
        if (!port_->queue.AbandonBetweenCycles(result, kResetLimit))
            return {MIDIERR_NOTREADY, "the JACK process callback kept the queue"};
        return {};
    }

    // What the last cycle wrote reaches the destination only once that cycle has completed;
    // after a Reset nothing is owed, and a server that stopped would only hold the caller.
    void Close() override {
        if (!reset_ && port_->queue.Drained() && !connection_->Dead() && !LastWriteCompleted())
            connection_->WaitCycles(1, kLastCycleLimit);
        connection_->ClosePort(port_);
    }

  private:
    // Nothing was written, or a cycle has begun since the last one that wrote: that one has
    // completed (a long message's verdict comes cycles after its last chunk, so it has).
    bool LastWriteCompleted() const {
        const std::optional<std::uint32_t> written = port_->queue.LastWriteCycle();
        return !written || connection_->LastCycleStart() != *written;
    }

    // The connection an open left for the first send (the destination had other writers).
    Failure ConnectIfWaiting() {
        if (port_->connected.load())
            return {};
        Failure failure;
        connection_->Connect(port_, failure);
        return failure;
    }

    const std::shared_ptr<JackConnection> connection_;
    const std::shared_ptr<OutputPort> port_;
    const Pacing pacing_;
    bool reset_ = false;
    std::uint32_t fullSince_ = 0;  // the cycle mark taken before the last push that found it full
};

class JackTransport final : public Transport {
  public:
    JackTransport(const JackOptions& options, std::shared_ptr<JackConnection> connection)
        : options_(options), connection_(std::move(connection)) {}

    std::string_view Name() const override { return "jack"; }
    const TransportWords& Words() const override { return kWords; }

    std::vector<Destination> ListDestinations(Failure& failure) override {
        std::string reason;
        const std::shared_ptr<JackConnection> connection = Connection(reason);
        if (connection == nullptr) {
            failure = {MMSYSERR_NODRIVER, reason};
            return {};
        }
        std::vector<std::string> names;
        if (!connection->InputPortsOfOthers(names, reason)) {
            failure = {MMSYSERR_NODRIVER, reason};
            return {};
        }
        std::vector<Destination> destinations;
        for (std::string& name : names)
            destinations.push_back({name, name, MMSYSERR_NOERROR});
        return destinations;
    }

    std::unique_ptr<Link> Open(const Destination& destination, const Pacing& pacing,
                               Failure& failure) override {
        std::string reason;
        std::shared_ptr<JackConnection> connection = Connection(reason);
        if (connection == nullptr) {
            failure = {MMSYSERR_NODRIVER, reason};
            return nullptr;
        }
        std::shared_ptr<OutputPort> port = connection->OpenPort(destination.address, pacing, failure);
        if (port == nullptr)
            return nullptr;
        return std::make_unique<JackLink>(std::move(connection), std::move(port), pacing);
    }

    // The first chunk waits for the next cycle, the verdict a cycle and the xrun notice time
    // after the last one, and a third cycle for the caller's look and the scheduler.
    Budget Overhead(std::size_t) const override {
        std::chrono::nanoseconds period = kAssumedPeriod;
        {
            std::lock_guard lock(mutex_);
            if (connection_ != nullptr && !connection_->Dead())
                period = connection_->PeriodDuration();
        }
        return 3 * period + kXrunNoticeTime;
    }

  private:
    // The live connection, opening a new client when there is none or the server has gone.
    // A dead client is let go; it is closed off this thread when its last link closes.
    std::shared_ptr<JackConnection> Connection(std::string& reason) {
        std::lock_guard lock(mutex_);
        if (connection_ != nullptr && connection_->Dead())
            connection_.reset();
        if (connection_ == nullptr)
            connection_ = JackConnection::Open(options_, reason);
        return connection_;
    }

    const JackOptions options_;
    mutable std::mutex mutex_;
    std::shared_ptr<JackConnection> connection_;
};

}  // namespace

std::unique_ptr<Transport> OpenTransport(const JackOptions& options, std::string& reason) {
    std::shared_ptr<JackConnection> connection = JackConnection::Open(options, reason);
    if (connection == nullptr)
        return nullptr;
    return std::make_unique<JackTransport>(options, std::move(connection));
}

}  // namespace zepo::midi::jack
