/*
 * Keeps everything in one State that the transport and its links share through a shared_ptr, so a
 * link stays usable after the transport object is destroyed. Opening appends a LinkRecord, and the
 * link remembers only its index. All bytes pass through HandOn, which records them per link and
 * per device. A long message finishes inside QueueLong or waits in its link's pending map until
 * Tick has stepped it to its end or Reset cuts it short. State's own methods take no lock: their
 * caller must already hold the mutex, which is not recursive.
 */
#include "midi/memory/transport.h"

#include <map>
#include <mutex>

#include "midi/output/records.h"

namespace zepo::midi::memory {
namespace {

constexpr TransportWords kWords{"the memory service", "device", "memory", "the memory transport"};

using Bytes = std::vector<std::uint8_t>;

// Copies dwBufferLength bytes, not dwBytesRecorded, so the buffer must be readable over its full
// stated length.
Bytes CopyOf(const MIDIHDR& header) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(header.lpData);
    return {data, data + header.dwBufferLength};
}

// The bytes a header has handed on once `done` of `total` steps are behind it; a failing
// transfer stops at half its bytes.
DWORD HandedOnAfter(DWORD length, unsigned done, unsigned total, MMRESULT result) {
    // A failing transfer rounds down: 5 bytes end after 2.
    const DWORD reach = result == MMSYSERR_NOERROR ? length : length / 2;
    if (total == 0 || done >= total)
        return reach;
    // The product is taken in 64 bits because reach times done can exceed 32. With 10 bytes in 3
    // steps the totals are 3, 6 and then 10, the last from the branch above, so no remainder is
    // lost.
    return static_cast<DWORD>(static_cast<std::uint64_t>(reach) * done / total);
}

struct Pending {
    Bytes snapshot;  // the buffer as LongMsg found it
    unsigned ticksLeft = 0;
    unsigned ticksTotal = 0;
    bool never = false;
    MMRESULT result = MMSYSERR_NOERROR;
};

// Stays in the list after its link is closed, which keeps the indices of later links valid and the
// recorded bytes readable.
struct LinkRecord {
    UINT deviceId = 0;
    bool open = true;
    Bytes bytes;
    // Keyed by the caller's header, which is not owned here and must stay alive until it is
    // completed.
    std::map<MIDIHDR*, Pending> pending;
};

}  // namespace

struct MemoryTransport::State {
    mutable std::mutex mutex;
    std::vector<std::string> names;
    std::map<UINT, MMRESULT> capsFailures;
    MMRESULT openResult = MMSYSERR_NOERROR;
    MMRESULT longResult = MMSYSERR_NOERROR;
    Completion completion;
    Budget budgetPerByte{0};
    std::vector<LinkRecord> links;
    // Gathers the bytes of all links opened to the same device, in the order they were handed on.
    std::map<UINT, Bytes> bytesByDevice;
    int bufferChanges = 0;
    int ticks = 0;

    void HandOn(std::size_t link, const Bytes::value_type* data, std::size_t from, std::size_t upTo) {
        LinkRecord& record = links[link];
        record.bytes.insert(record.bytes.end(), data + from, data + upTo);
        Bytes& device = bytesByDevice[record.deviceId];
        device.insert(device.end(), data + from, data + upTo);
    }

    // `upTo` is a running total, not a share: the bytes between dwOffset and it are recorded, so
    // dwOffset must be 0 when a message starts. A step may add nothing; 1 byte over 3 steps gives
    // totals 0, 0 and 1.
    void HandOn(std::size_t link, MIDIHDR& header, DWORD upTo) {
        const DWORD from = header.dwOffset.load(std::memory_order_relaxed);
        if (upTo <= from)
            return;
        HandOn(link, reinterpret_cast<const std::uint8_t*>(header.lpData), from, upTo);
        header.dwOffset.store(upTo, std::memory_order_release);
    }

    // Compares before completing, because from then on the buffer is the caller's to change. A
    // message counts once however many bytes differ, and a change undone before this point goes
    // unnoticed.
    void Finish(MIDIHDR& header, const Pending& pending, MMRESULT result) {
        if (CopyOf(header) != pending.snapshot)
            ++bufferChanges;
        CompleteHeader(header, result);
    }

    // One step of one pending header; true when it is done.
    bool Step(std::size_t link, MIDIHDR& header, Pending& pending) {
        if (pending.never)
            return false;
        // At least 1 here, since QueueLong finishes messages of zero steps itself; otherwise the
        // unsigned count would wrap.
        --pending.ticksLeft;
        const unsigned done = pending.ticksTotal - pending.ticksLeft;
        HandOn(link, header, HandedOnAfter(header.dwBufferLength, done, pending.ticksTotal, pending.result));
        if (pending.ticksLeft != 0)
            return false;
        Finish(header, pending, pending.result);
        return true;
    }
};

namespace {

using State = MemoryTransport::State;

class MemoryLink final : public Link {
  public:
    MemoryLink(std::shared_ptr<State> state, std::size_t index) : state_(std::move(state)), index_(index) {}

    // Recorded at once, even while a long message is pending on this link, so the bytes can land
    // between two of its shares.
    QueueResult QueueShort(const ShortMessageBytes& wire) override {
        std::lock_guard lock(state_->mutex);
        state_->HandOn(index_, wire.bytes.data(), 0, wire.size);
        return QueueResult::Taken();
    }

    QueueResult QueueLong(MIDIHDR& header) override {
        std::lock_guard lock(state_->mutex);
        // Checked before anything is touched: a refused header is neither completed nor kept as
        // pending.
        if (state_->longResult != MMSYSERR_NOERROR)
            return QueueResult::Refused({state_->longResult, "long message refused on request"});
        const Completion& completion = state_->completion;
        // The completion settings are copied into the entry, so a later SetCompletion leaves
        // messages already queued as they were.
        Pending pending{CopyOf(header), completion.afterTicks, completion.afterTicks, completion.never,
                        completion.result};
        // A message marked `never` is kept pending even when its step count is 0. The others with
        // 0 steps count as step 1 of 1 and are completed before this call returns.
        if (!pending.never && pending.ticksTotal == 0) {
            state_->HandOn(index_, header, HandedOnAfter(header.dwBufferLength, 1, 1, pending.result));
            state_->Finish(header, pending, pending.result);
        } else {
            Record().pending.emplace(&header, std::move(pending));
        }
        return QueueResult::Taken();
    }

    bool Drained() const override {
        std::lock_guard lock(state_->mutex);
        return Record().pending.empty();
    }

    // Counts whole buffers, including the part of a pending message that has already been handed
    // on.
    std::size_t PendingLongBytes() const override {
        std::lock_guard lock(state_->mutex);
        std::size_t bytes = 0;
        for (const auto& [header, pending] : Record().pending)
            bytes += header->dwBufferLength;
        return bytes;
    }

    Failure Lost() const override { return {}; }
    std::string TakeFailureText(const MIDIHDR&) override { return {}; }

    // Hands on nothing more: bytes recorded by earlier steps stay, the rest are dropped. The map
    // is cleared only after the loop, and clearing does not touch the headers, which are the
    // caller's again once completed.
    Failure Reset() override {
        std::lock_guard lock(state_->mutex);
        for (auto& [header, pending] : Record().pending)
            state_->Finish(*header, pending, kResetResult);
        Record().pending.clear();
        return {};
    }

    void Close() override {
        std::lock_guard lock(state_->mutex);
        Record().open = false;
    }

  private:
    // Valid only while the mutex is held, since another Open can grow the vector and move its
    // records.
    LinkRecord& Record() const { return state_->links[index_]; }

    const std::shared_ptr<State> state_;
    const std::size_t index_;
};

}  // namespace

MemoryTransport::MemoryTransport(std::vector<std::string> deviceNames) : state_(std::make_shared<State>()) {
    state_->names = std::move(deviceNames);
}

MemoryTransport::~MemoryTransport() = default;

void MemoryTransport::FailCapabilities(UINT deviceId, MMRESULT code) {
    std::lock_guard lock(state_->mutex);
    state_->capsFailures[deviceId] = code;
}

void MemoryTransport::RefuseOpen(MMRESULT code) {
    std::lock_guard lock(state_->mutex);
    state_->openResult = code;
}

void MemoryTransport::RefuseLongMessages(MMRESULT code) {
    std::lock_guard lock(state_->mutex);
    state_->longResult = code;
}

void MemoryTransport::SetCompletion(Completion completion) {
    std::lock_guard lock(state_->mutex);
    state_->completion = completion;
}

void MemoryTransport::SetBudgetPerByte(Budget perByte) {
    std::lock_guard lock(state_->mutex);
    state_->budgetPerByte = perByte;
}

// Steps every link, closed ones too, and counts the tick even when nothing is pending. A finished
// header's entry is erased at once, so it is not stepped again.
void MemoryTransport::Tick() {
    std::lock_guard lock(state_->mutex);
    ++state_->ticks;
    for (std::size_t link = 0; link < state_->links.size(); ++link) {
        auto& pending = state_->links[link].pending;
        for (auto it = pending.begin(); it != pending.end();)
            it = state_->Step(link, *it->first, it->second) ? pending.erase(it) : std::next(it);
    }
}

std::size_t MemoryTransport::LinksOpened() const {
    std::lock_guard lock(state_->mutex);
    return state_->links.size();
}

std::vector<std::uint8_t> MemoryTransport::BytesThrough(std::size_t link) const {
    std::lock_guard lock(state_->mutex);
    return link < state_->links.size() ? state_->links[link].bytes : Bytes{};
}

std::vector<std::uint8_t> MemoryTransport::BytesTo(UINT deviceId) const {
    std::lock_guard lock(state_->mutex);
    // Looks up with find because operator[] would add an entry for a device that received nothing.
    const auto it = state_->bytesByDevice.find(deviceId);
    return it == state_->bytesByDevice.end() ? Bytes{} : it->second;
}

int MemoryTransport::PendingHeaderCount() const {
    std::lock_guard lock(state_->mutex);
    int count = 0;
    for (const LinkRecord& link : state_->links)
        count += static_cast<int>(link.pending.size());
    return count;
}

int MemoryTransport::BufferChangesWhileOwned() const {
    std::lock_guard lock(state_->mutex);
    return state_->bufferChanges;
}

int MemoryTransport::TickCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->ticks;
}

std::string_view MemoryTransport::Name() const {
    return "memory";
}

const TransportWords& MemoryTransport::Words() const {
    return kWords;
}

// The address is the device's index in decimal, which Open parses back. A device with a
// capabilities failure is still listed, carrying its code, so the ids of those after it do not
// shift.
std::vector<Destination> MemoryTransport::ListDestinations(Failure&) {
    std::lock_guard lock(state_->mutex);
    std::vector<Destination> destinations;
    for (UINT id = 0; id < state_->names.size(); ++id) {
        const auto failure = state_->capsFailures.find(id);
        destinations.push_back({state_->names[id], std::to_string(id),
                                failure == state_->capsFailures.end() ? MMSYSERR_NOERROR : failure->second});
    }
    return destinations;
}

std::unique_ptr<Link> MemoryTransport::Open(const Destination& destination, const Pacing&, Failure& failure) {
    std::lock_guard lock(state_->mutex);
    if (state_->openResult != MMSYSERR_NOERROR) {
        failure = {state_->openResult, "open refused on request"};
        return nullptr;
    }
    // The address must be a number as ListDestinations writes it, since stoul throws on other
    // text. The lock is held until the new record's index is taken, so a concurrent Open cannot
    // make it point to the wrong link.
    state_->links.push_back({static_cast<UINT>(std::stoul(destination.address)), true, {}, {}});
    return std::make_unique<MemoryLink>(state_, state_->links.size() - 1);
}

Budget MemoryTransport::Overhead(std::size_t bytes) const {
    std::lock_guard lock(state_->mutex);
    return state_->budgetPerByte * static_cast<Budget::rep>(bytes);
}

}  // namespace zepo::midi::memory
