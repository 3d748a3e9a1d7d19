/*
 * Sends one message to several devices in parallel, one thread for each, while the calling thread
 * watches. Each worker runs Transfer, which publishes its byte count and its end through the
 * atomics in Running and wakes the watcher through Changes. The watcher redraws the board, takes
 * interrupts, and on the second one sets the shared stop flag that each worker reads in its
 * progress callback. The records belong to the workers until the threads are joined; only then are
 * they returned.
 */
#include "tools/zepoctl/several_devices.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

#include "tools/zepoctl/console_boxes.h"
#include "tools/zepoctl/progress.h"

namespace zepo::zepoctl {
namespace {

// How long the watching thread waits for news before it looks for interrupts again.
constexpr std::chrono::milliseconds kWatchPeriod{50};

// Tells the watching thread that some transfer moved on.
class Changes {
  public:
    // The version rises under the mutex, so a change cannot slip in between the waiter's test and
    // its sleep. One notify is enough because only the calling thread waits.
    void Notify() {
        {
            std::lock_guard lock(mutex_);
            ++version_;
        }
        changed_.notify_one();
    }

    // Until a change after `seen`, or `limit`; the version now.
    std::uint64_t WaitAfter(std::uint64_t seen, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        // Comparing versions covers spurious wake-ups as well as changes made before the wait
        // began. Several changes since `seen` count as one.
        changed_.wait_for(lock, limit, [&] { return version_ != seen; });
        return version_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t version_ = 0;
};

// What one transfer shows the watcher while it runs.
struct Running {
    std::atomic<std::uint32_t> handedOn{0};
    std::atomic<bool> finished{false};
    std::chrono::nanoseconds took{};  // written before `finished`
};

void Transfer(midi::OutputService& service, std::span<const std::uint8_t> message, midi::WaitClock& clock,
              DeviceTransfer& record, Running& running, Changes& changes, const std::atomic<bool>& stop) {
    // The boxes write to local streams, because several workers run at once and must not mix their
    // output. Only the error text is kept, in the record.
    std::ostringstream out;
    std::ostringstream err;
    ConsoleBoxes boxes(out, err, service, true);
    const std::chrono::nanoseconds start = clock.Now();
    const midi::SendProgress progress = [&](midi::DWORD handedOn, midi::DWORD) {
        running.handedOn.store(handedOn, std::memory_order_relaxed);
        changes.Notify();
        // A return of false asks the send to give up, so the stop flag takes effect at the next
        // progress report.
        return !stop.load(std::memory_order_acquire);
    };
    record.outcome = midi::SendLongMessage(service, boxes, record.device.id, message.data(),
                                           static_cast<midi::DWORD>(message.size()), clock, progress);
    record.took = clock.Now() - start;
    // A complete send counts as the whole message, since the last progress report may have come
    // before the last bytes went.
    record.handedOn = record.outcome.status == midi::SendStatus::Sent
                          ? static_cast<std::uint32_t>(message.size())
                          : running.handedOn.load(std::memory_order_relaxed);
    record.errorLines = err.str();
    running.took = record.took;
    // The release store publishes `took`, written just above; a reader that sees `finished`
    // through an acquire load also sees the time.
    running.finished.store(true, std::memory_order_release);
    changes.Notify();
}

std::vector<ProgressBoard::Row> Rows(const std::vector<std::unique_ptr<Running>>& running,
                                     std::uint32_t total) {
    std::vector<ProgressBoard::Row> rows;
    for (const auto& r : running) {
        ProgressBoard::Row row{r->handedOn.load(std::memory_order_relaxed), total, std::nullopt};
        if (r->finished.load(std::memory_order_acquire))
            row.took = r->took;
        rows.push_back(row);
    }
    return rows;
}

bool AllFinished(const std::vector<std::unique_ptr<Running>>& running) {
    for (const auto& r : running) {
        if (!r->finished.load(std::memory_order_acquire))
            return false;
    }
    return true;
}

}  // namespace

std::vector<DeviceTransfer> TransferToEach(midi::OutputService& service, const std::vector<Device>& devices,
                                           std::span<const std::uint8_t> message, Io& io,
                                           const TransferWatch& watch) {
    std::vector<DeviceTransfer> records;
    std::vector<std::unique_ptr<Running>> running;
    std::vector<std::string> names;
    for (const Device& device : devices) {
        // Both vectors are filled before the first thread starts. Growing `records` later would
        // move the elements the workers write to. Running holds atomics, which cannot be moved, so
        // each one has its own allocation.
        records.push_back({device, {}, 0, {}, {}});
        running.push_back(std::make_unique<Running>());
        names.push_back(device.name);
    }
    Changes changes;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        // `i` is captured by value because the loop variable changes while the workers run;
        // everything else is shared by reference and lives until the join.
        auto work = [&, i] { Transfer(service, message, io.clock, records[i], *running[i], changes, stop); };
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            work();  // no thread to be had: this one goes now, the others are already under way
        }
    }
    std::optional<ProgressBoard> board;
    if (watch.drawProgress)
        board.emplace(io.err, io.clock, names);
    const auto total = static_cast<std::uint32_t>(message.size());
    int interrupts = 0;
    std::uint64_t seen = 0;
    // An update between two looks is not lost: WaitAfter then returns at once. Without news it
    // returns after kWatchPeriod, so interrupts are still noticed when every device is silent.
    while (!AllFinished(running)) {
        seen = changes.WaitAfter(seen, kWatchPeriod);
        if (board)
            board->Draw(Rows(running, total));
        // Every look takes the interrupts that came; the first two are answered.
        if (!io.interrupts.SleepUnlessInterrupted(std::chrono::nanoseconds::zero()) || ++interrupts > 2)
            continue;
        const std::function<void()>& say = interrupts == 1 ? watch.onFirstInterrupt : watch.onSecondInterrupt;
        if (interrupts == 2)
            stop.store(true, std::memory_order_release);
        if (say)
            say();
        if (board)
            board->Break();
    }
    // After the join no worker writes to its record any more, so the records can be read without a
    // lock.
    for (std::thread& thread : threads)
        thread.join();
    // The draw is forced because the redraw period may have swallowed the state in which the last
    // transfer ended.
    if (board)
        board->Draw(Rows(running, total), true);
    return records;
}

}  // namespace zepo::zepoctl
