#include "midi/winmm/handle_queue.h"

#include <algorithm>

#include "midi/output/records.h"

namespace zepo::midi::winmm {
namespace {

// How long a Reset waits for the driver to give back the header being handed on.
constexpr auto kResetLimit = std::chrono::milliseconds(1000);
// Between two looks at a header the driver has not finished, when it does not signal.
constexpr auto kDoneLook = std::chrono::milliseconds(10);

DWORD Packed(const ShortMessageBytes& wire) {
    DWORD message = 0;
    for (std::size_t i = 0; i < wire.size; ++i) {
        message |= static_cast<DWORD>(wire.bytes[i]) << (8 * i);
    }
    return message;
}

}  // namespace

bool SendsInChunks(const Pacing& pacing) {
    return pacing.chunkChosen || pacing.rateChosen;
}

HandleQueue::HandleQueue(std::unique_ptr<DriverPort> port, const Pacing& pacing)
    : port_(std::move(port)), pacing_(pacing), inChunks_(SendsInChunks(pacing)), thread_([this] { Run(); }) {}

HandleQueue::~HandleQueue() {
    Stop();
}

MMRESULT HandleQueue::Checked(MMRESULT result, std::string_view what) {
    // The device has gone (unplugged): nothing more will reach it.
    if (result == MMSYSERR_NODRIVER && !lost_) {
        lost_ = {result, "the WinMM driver has no device any more (" + std::string(what) + ": " +
                             port_->ErrorText(result) + ")"};
    }
    return result;
}

QueueResult HandleQueue::QueueShort(const ShortMessageBytes& wire) {
    std::lock_guard lock(mutex_);
    if (lost_) {
        return QueueResult::Refused(lost_);
    }
    if (!longs_.empty()) {
        return QueueResult::Full();  // behind a long message, not into it
    }
    const MMRESULT result = Checked(port_->ShortMsg(Packed(wire)), "midiOutShortMsg");
    if (result == MMSYSERR_NOERROR) {
        return QueueResult::Taken();
    }
    if (result == MIDIERR_NOTREADY) {
        return QueueResult::Full();
    }
    return QueueResult::Refused({result, "midiOutShortMsg: " + port_->ErrorText(result)});
}

QueueResult HandleQueue::QueueLong(MIDIHDR& header) {
    {
        std::lock_guard lock(mutex_);
        if (lost_) {
            return QueueResult::Refused(lost_);
        }
        longs_.push_back(&header);
        pendingLongBytes_ += header.dwBufferLength;
    }
    wake_.notify_all();
    return QueueResult::Taken();
}

bool HandleQueue::Drained() const {
    std::lock_guard lock(mutex_);
    return longs_.empty();
}

std::size_t HandleQueue::PendingLongBytes() const {
    std::lock_guard lock(mutex_);
    return pendingLongBytes_;
}

Failure HandleQueue::Lost() const {
    std::lock_guard lock(mutex_);
    return lost_;
}

Failure HandleQueue::Reset() {
    bool inFlight = false;
    {
        std::lock_guard lock(mutex_);
        ++resets_;
        inFlight = busy_;
        // What waits behind the one being handed on goes at once.
        const std::size_t keep = busy_ ? 1 : 0;
        while (longs_.size() > keep) {
            MIDIHDR* header = longs_.back();
            longs_.pop_back();
            pendingLongBytes_ -= header->dwBufferLength;
            CompleteHeader(*header, lost_ ? lost_.code : kResetResult);
        }
    }
    wake_.notify_all();
    // The driver gives back the header it holds, done; the thread then finishes it. Only then:
    // midiOutReset also sends every channel its notes off, which a device that was sent nothing
    // need not see.
    if (inFlight) {
        port_->Reset();
    }
    // The thread gives a driver that keeps its header up after kResetLimit, so this wait ends.
    std::unique_lock lock(mutex_);
    if (!wake_.wait_for(lock, 2 * kResetLimit + kDoneLook, [this] { return !busy_; })) {
        return {MIDIERR_STILLPLAYING, "the WinMM sender did not stop after midiOutReset"};
    }
    return lost_.code == MIDIERR_STILLPLAYING ? lost_ : Failure{};
}

void HandleQueue::Close() {
    Stop();
    port_.reset();
}

void HandleQueue::Stop() {
    if (!thread_.joinable()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    Reset();
    wake_.notify_all();
    thread_.join();
}

void HandleQueue::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !longs_.empty(); });
        if (stopping_) {
            return;
        }
        MIDIHDR& header = *longs_.front();
        busy_ = true;
        const MMRESULT result = SendLong(header, lock);
        longs_.pop_front();
        pendingLongBytes_ -= header.dwBufferLength;
        busy_ = false;
        CompleteHeader(header, result);
        wake_.notify_all();
    }
}

// Called and returning with the lock held; talks to the driver and waits without it.
MMRESULT HandleQueue::SendLong(MIDIHDR& header, std::unique_lock<std::mutex>& lock) {
    const std::uint64_t resetsAtStart = resets_;
    const DWORD total = header.dwBufferLength;
    auto release = std::chrono::steady_clock::now();
    for (DWORD offset = 0; offset < total;) {
        const DWORD length =
            inChunks_ ? static_cast<DWORD>(ChunkLengthAt(pacing_, total, offset)) : total - offset;
        // Woken early by a Reset or the end.
        wake_.wait_until(lock, release, [&] { return resets_ != resetsAtStart || stopping_; });
        if (resets_ != resetsAtStart || stopping_) {
            return lost_ ? lost_.code : kResetResult;
        }
        lock.unlock();
        const MMRESULT result = SendChunk(header.lpData + offset, length, resetsAtStart);
        const auto doneAt = std::chrono::steady_clock::now();
        lock.lock();
        if (result != MMSYSERR_NOERROR) {
            return result;
        }
        if (resets_ != resetsAtStart) {
            return lost_ ? lost_.code : kResetResult;
        }
        header.dwOffset.store(offset + length, std::memory_order_release);
        // The chunk's share of the rate, counted from when the driver was done with it.
        release = doneAt + (PacedTime(pacing_, offset + length) - PacedTime(pacing_, offset));
        offset += length;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT HandleQueue::SendChunk(const char* data, DWORD length, std::uint64_t resetsAtStart) {
    const MMRESULT started = port_->StartLong(data, length);
    if (started != MMSYSERR_NOERROR) {
        std::lock_guard lock(mutex_);
        return Checked(started, "midiOutLongMsg");
    }
    // Until the driver is done, however long it paces itself; after a Reset, within a limit.
    std::chrono::steady_clock::time_point giveUpAt = std::chrono::steady_clock::time_point::max();
    while (!port_->LongDone(kDoneLook)) {
        if (resets_ != resetsAtStart && giveUpAt == std::chrono::steady_clock::time_point::max()) {
            // A Reset that came while the header was being handed over may have missed it.
            port_->Reset();
            giveUpAt = std::chrono::steady_clock::now() + kResetLimit;
        }
        if (std::chrono::steady_clock::now() > giveUpAt) {
            // midiOutReset returns every header; a driver that does not is one we stop using.
            std::lock_guard lock(mutex_);
            lost_ = {MIDIERR_STILLPLAYING, "the WinMM driver kept a header after midiOutReset"};
            return lost_.code;
        }
    }
    const MMRESULT ended = port_->EndLong();
    std::lock_guard lock(mutex_);
    return Checked(ended, "midiOutUnprepareHeader");
}

}  // namespace zepo::midi::winmm
