// The JACK handle queue against a model of what it promises, over the fake cycle buffer:
// items leave in the order they were sent, short messages never before their time, long
// ones in the pacing's slices and spacing, nothing dropped but by a reset or an abandon,
// every long message concluded, and none reported sent unless every byte went out and no
// xrun came from its first chunk to its verdict.
#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <vector>

#include "midi/jack/handle_queue.h"
#include "midi/output/pacing.h"
#include "midi/output/transport.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/midi/jack/fake_cycle_buffer.h"

namespace zepo::fuzz {
namespace {

using midi::jack::Cycle;
using midi::jack::HandleQueue;
using midi::jack::test::FakeCycleBuffer;
using midi::jack::test::Written;

constexpr std::uint32_t kSampleRates[] = {8000, 44100, 48000, 96000};
constexpr std::uint32_t kPeriods[] = {16, 64, 256, 1024};
constexpr midi::MMRESULT kServerGone = midi::MMSYSERR_NODRIVER;

// One item as it was sent, and what the model saw of it.
struct Sent {
    bool isLong = false;
    std::vector<std::uint8_t> bytes;  // short: its 1-3 bytes; long: the whole message
    std::uint32_t stamp = 0;
    std::unique_ptr<midi::MIDIHDR> header;  // long only
    std::size_t written = 0;                // bytes seen in the cycle buffer so far
    bool dropped = false;                   // not written whole when a reset or an abandon came
    std::size_t firstChunkCycle = 0;        // indexes into the run's cycles
    std::size_t lastChunkCycle = 0;
    std::uint32_t lastChunkFrame = 0;  // absolute frame of the last chunk seen
    std::size_t lastChunkLength = 0;
    bool concluded = false;
};

struct CycleSeen {
    std::uint32_t start;
    std::uint32_t frames;
    std::uint64_t xruns;
};

class Model {
  public:
    Model(const midi::Pacing& pacing, std::uint32_t sampleRate, std::uint32_t period,
          std::chrono::microseconds notice)
        : pacing_(pacing), sampleRate_(sampleRate), period_(period), notice_(notice) {}

    void Add(Sent item) { items_.push_back(std::move(item)); }
    // A reset or an abandon: what has not gone out whole by now never will.
    void DropUnwritten() {
        for (Sent& item : items_)
            item.dropped = item.dropped || item.written < item.bytes.size();
    }

    // What the cycle `index` wrote, from `from` on in the buffer's record.
    void Take(const std::vector<Written>& written, std::size_t from, std::size_t index) {
        for (std::size_t i = from; i < written.size(); ++i)
            Match(written[i], index);
    }

    // Looks at every long message that has become done since the last look.
    void Conclude(std::size_t cycleIndex) {
        for (Sent& item : items_) {
            if (!item.isLong || item.concluded || (item.header->dwFlags.load() & midi::MHDR_DONE) == 0)
                continue;
            item.concluded = true;
            CheckVerdict(item, cycleIndex);
        }
    }

    void CheckAllConcluded() const {
        for (const Sent& item : items_) {
            Check(!item.isLong || item.concluded, "every long message is concluded");
            Check(item.dropped || item.written == item.bytes.size(), "nothing is dropped without a reset");
        }
    }

    std::size_t PendingLongBytes() const {
        std::size_t bytes = 0;
        for (const Sent& item : items_) {
            if (item.isLong && (item.header->dwFlags.load() & midi::MHDR_DONE) == 0)
                bytes += item.bytes.size();
        }
        return bytes;
    }

    std::vector<CycleSeen> cycles;

  private:
    void Match(const Written& w, std::size_t cycleIndex) {
        while (next_ < items_.size() && items_[next_].dropped)
            ++next_;
        Check(next_ < items_.size(), "every event written belongs to an item sent and not dropped");
        Sent& item = items_[next_];
        Check(Fits(item, w), "items leave whole and in the order they were sent");
        const std::uint32_t at = w.cycleStart + w.frame;
        if (!item.isLong) {
            Check(static_cast<std::int32_t>(at - (item.stamp + period_)) >= 0,
                  "a short message never goes before one period after it was sent");
            item.written = item.bytes.size();
            ++next_;
            return;
        }
        if (item.written == 0) {
            item.firstChunkCycle = cycleIndex;
        } else {
            Check(static_cast<std::int32_t>(at - item.lastChunkFrame) >=
                      static_cast<std::int32_t>(
                          midi::jack::PacedFrames(pacing_, item.lastChunkLength, sampleRate_)),
                  "a long message's chunks keep the pacing's spacing");
        }
        item.written += w.bytes.size();
        item.lastChunkCycle = cycleIndex;
        item.lastChunkFrame = at;
        item.lastChunkLength = w.bytes.size();
        if (item.written == item.bytes.size())
            ++next_;
    }

    // Whether `w` is the next event of `item`: a short message whole, or a long one's next slice.
    bool Fits(const Sent& item, const Written& w) const {
        if (!item.isLong)
            return w.bytes == item.bytes;
        const std::size_t length = midi::ChunkLengthAt(pacing_, item.bytes.size(), item.written);
        Check(length >= 1 && length <= pacing_.chunkBytes, "a slice is at most the chunk size");
        return w.bytes.size() == length &&
               std::equal(w.bytes.begin(), w.bytes.end(),
                          item.bytes.begin() + static_cast<std::ptrdiff_t>(item.written));
    }

    void CheckVerdict(const Sent& item, std::size_t cycleIndex) const {
        const midi::MIDIHDR& header = *item.header;
        Check((header.dwFlags.load() & midi::MHDR_INQUEUE) == 0, "a done header is out of the queue");
        const midi::MMRESULT result = header.dwResult.load();
        Check(header.dwOffset.load() == item.written, "the header's progress is what went out");
        if (result != midi::MMSYSERR_NOERROR) {
            Check(result == HandleQueue::kXrunResult || result == midi::kResetResult || result == kServerGone,
                  "a failed transfer carries a reason the queue gives");
            return;
        }
        Check(item.written == item.bytes.size(), "a message reported sent went out whole");
        Check(cycleIndex > item.lastChunkCycle, "the verdict waits for a cycle after the last byte's");
        // A receiver late in the cycle before the first chunk's reads that chunk late.
        const std::size_t watchedFrom = item.firstChunkCycle == 0 ? 0 : item.firstChunkCycle - 1;
        Check(cycles[watchedFrom].xruns == cycles[cycleIndex].xruns,
              "no message is reported sent across an xrun, from the cycle before its first chunk's");
        const auto noticeFrames = static_cast<std::int64_t>(notice_.count()) * sampleRate_ / 1'000'000;
        Check(static_cast<std::int32_t>(cycles[cycleIndex].start - cycles[item.lastChunkCycle].start) >=
                  cycles[item.lastChunkCycle].frames + noticeFrames,
              "the verdict waits for the xrun notice time after the last chunk's cycle has ended");
    }

    midi::Pacing pacing_;
    std::uint32_t sampleRate_;
    std::uint32_t period_;
    std::chrono::microseconds notice_;
    std::vector<Sent> items_;
    std::size_t next_ = 0;
};

class Run {
  public:
    explicit Run(FuzzInput& in) : in_(in) {
        pacing_.chunkBytes = 1 + static_cast<std::size_t>(in.Below(midi::kMaxSysExChunkBytes - 1));
        pacing_.bytesPerSecond = in.Flag() ? 0 : 1000 + static_cast<std::uint32_t>(in.Below(99'000));
        sampleRate_ = kSampleRates[in.Below(3)];
        period_ = kPeriods[in.Below(3)];
        notice_ = std::chrono::microseconds(in.Below(40'000));
        start_ = static_cast<std::uint32_t>(in.Below(UINT32_MAX));  // the frame counter may wrap
        lastStart_ = start_ - period_;
        queue_ = std::make_unique<HandleQueue>(pacing_, 1 + static_cast<std::size_t>(in.Below(15)), notice_);
        model_ = std::make_unique<Model>(pacing_, sampleRate_, period_, notice_);
        Trace("chunk %zu rate %u sample rate %u period %u notice %lld us start %u\n", pacing_.chunkBytes,
              pacing_.bytesPerSecond, sampleRate_, period_, static_cast<long long>(notice_.count()), start_);
    }

    void Operate(std::uint8_t op) {
        switch (op % 8) {
            case 0:
            case 1:
                PushShort();
                break;
            case 2:
                PushLong();
                break;
            case 3:
            case 4:
            case 5:
                Cycles(1 + static_cast<int>(in_.Below(3)));
                break;
            case 6:
                Trace("request reset\n");
                queue_->RequestReset();
                break;
            case 7:
                Trace("abandon between cycles\n");
                Check(queue_->AbandonBetweenCycles(midi::kResetResult, std::chrono::milliseconds(100)),
                      "a caller takes the queue between cycles");
                model_->DropUnwritten();
                model_->Conclude(model_->cycles.empty() ? 0 : model_->cycles.size() - 1);
                Check(queue_->Drained() && queue_->ResetDone(), "an abandoned queue is empty");
                break;
        }
    }

    // The end: the server goes, or cycles run until everything is through.
    void Finish() {
        if (in_.Flag()) {
            Trace("server gone\n");
            queue_->AbandonAll(kServerGone);
            model_->DropUnwritten();
            model_->Conclude(model_->cycles.empty() ? 0 : model_->cycles.size() - 1);
        } else {
            out_.SetLimits(1000000, 32720);
            // Long enough for every chunk at the pacing, every verdict, and a cycle for each.
            const std::int64_t chunks = static_cast<std::int64_t>(longBytes_ / pacing_.chunkBytes + items_);
            const std::int64_t noticeFrames = notice_.count() * sampleRate_ / 1'000'000;
            const std::int64_t frames =
                chunks * (midi::jack::PacedFrames(pacing_, pacing_.chunkBytes, sampleRate_) + period_) +
                static_cast<std::int64_t>(items_) * (noticeFrames + 2 * period_);
            std::int64_t left = 16 + frames / period_;
            while (!queue_->Drained() && left-- > 0)
                Cycles(1, false);
            Cycles(1, false);
            Check(queue_->Drained(), "the queue drains");
        }
        Check(queue_->PendingLongBytes() == 0, "no long bytes left pending");
        Check(out_.misplaced == 0, "events go inside their cycle, in time order");
        model_->CheckAllConcluded();
    }

  private:
    std::uint32_t SendStamp() {
        // Sent during the cycle that is running, or later than that by a few periods.
        return lastStart_ + static_cast<std::uint32_t>(in_.Below(period_ * 4));
    }

    void PushShort() {
        std::array<std::uint8_t, 3> bytes{in_.Byte(), in_.Byte(), in_.Byte()};
        const std::size_t size = 1 + static_cast<std::size_t>(in_.Below(2));
        const std::uint32_t stamp = SendStamp();
        const bool pushed = queue_->TryPushShort(bytes, size, stamp);
        Trace("push short %02x.. size %zu stamp %u: %s\n", bytes[0], size, stamp, pushed ? "queued" : "full");
        if (!pushed)
            return;
        Sent item;
        item.bytes.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
        item.stamp = stamp;
        model_->Add(std::move(item));
        ++items_;
    }

    void PushLong() {
        Sent item;
        item.isLong = true;
        item.bytes.resize(1 + static_cast<std::size_t>(in_.Below(2999)));
        for (std::size_t i = 0; i < item.bytes.size(); ++i)
            item.bytes[i] = static_cast<std::uint8_t>(i * 13 + items_ * 71);
        item.header = std::make_unique<midi::MIDIHDR>();
        item.header->lpData = reinterpret_cast<char*>(item.bytes.data());
        item.header->dwBufferLength = static_cast<midi::DWORD>(item.bytes.size());
        item.header->dwFlags = midi::MHDR_PREPARED | midi::MHDR_INQUEUE;
        item.stamp = SendStamp();
        const bool pushed = queue_->TryPushLong(*item.header, item.stamp);
        Trace("push long %zu bytes stamp %u: %s\n", item.bytes.size(), item.stamp,
              pushed ? "queued" : "full");
        if (!pushed)
            return;
        longBytes_ += item.bytes.size();
        ++items_;
        // The vector's buffer moves with it, so the header keeps pointing at it.
        model_->Add(std::move(item));
    }

    void Cycles(int count, bool limited = true) {
        for (int i = 0; i < count; ++i) {
            if (limited)
                out_.SetLimits(1 + static_cast<std::size_t>(in_.Below(7)),
                               4099 + static_cast<std::size_t>(in_.Below(28621)));
            if (limited && (in_.Byte() & 0x7) == 0)
                ++xruns_;
            const Cycle cycle{start_, period_, sampleRate_, xruns_,
                              model_->cycles.empty() ? xruns_ : model_->cycles.back().xruns};
            model_->cycles.push_back({cycle.start, cycle.frames, cycle.xruns});
            const std::size_t before = out_.written.size();
            // A reset asked for is taken up before the cycle writes anything, whenever what it
            // abandons was sent.
            if (!queue_->ResetDone())
                model_->DropUnwritten();
            out_.StartCycle(cycle.start, cycle.frames);
            queue_->RunCycle(cycle, out_, destination_);
            Trace("cycle %u xruns %llu: %zu events\n", cycle.start,
                  static_cast<unsigned long long>(cycle.xruns), out_.written.size() - before);
            model_->Take(out_.written, before, model_->cycles.size() - 1);
            model_->Conclude(model_->cycles.size() - 1);
            Check(queue_->PendingLongBytes() == model_->PendingLongBytes(),
                  "pending long bytes are the undone ones");
            lastStart_ = start_;
            start_ += period_;
        }
    }

    FuzzInput& in_;
    midi::Pacing pacing_;
    std::uint32_t sampleRate_ = 48000;
    std::uint32_t period_ = 256;
    std::chrono::microseconds notice_{0};
    std::uint32_t start_ = 0;
    std::uint32_t lastStart_ = 0;
    std::uint64_t xruns_ = 0;
    std::size_t items_ = 0;
    std::size_t longBytes_ = 0;
    FakeCycleBuffer out_;
    midi::jack::test::FakeDestination destination_;
    std::unique_ptr<HandleQueue> queue_;
    std::unique_ptr<Model> model_;
};

}  // namespace
}  // namespace zepo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zepo::fuzz;
    FuzzInput in(data, size);
    Run run(in);
    for (int ops = 0; ops < 256 && !in.Empty(); ++ops)
        run.Operate(in.Byte());
    run.Finish();
    return 0;
}
