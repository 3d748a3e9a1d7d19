// What one open ALSA handle has to send, and the thread that hands it on: short messages and
// paced SysEx chunks in the order they were sent, each directly and drained, a long message
// completed once its last chunk has drained. The queue is bounded: the service makes a
// sender wait while it is full.
#pragma once

#include <alsa/asoundlib.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "midi/output/bounded_queue.h"
#include "midi/output/pacing.h"
#include "midi/output/transport.h"

namespace zepo::midi::alsa {

// Where the events go: our port on the sequencer, or a test's stand-in. Answers 0 or a
// negative errno, as ALSA does. Let go (and its port with it) when the link closes. Called
// from the sender's thread and the service's.
class EventSink {
  public:
    virtual ~EventSink() = default;
    // Subscribes our port to the destination (done once, at the first message, so that a
    // long message refused for another writer never becomes one itself). Says why not.
    virtual Failure Connect() = 0;
    virtual int Output(snd_seq_event_t& event) = 0;
    virtual int Drain() = 0;
    // "" while our subscription to the destination stands; otherwise what became of it,
    // with `when` told ("the device's port was disconnected" + when). The sequencer delivers
    // events to no subscriber without a word, so this is the only way to know.
    virtual std::string LossOfDestination(std::string_view when) = 0;
    // The other senders subscribed to the destination, by name.
    virtual std::vector<std::string> OtherWriters() = 0;
};

// The most an unpaced long message may hold: the kernel hands a sequencer event straight
// into the device's raw MIDI buffer (one page), drops what does not fit and tells the sender
// nothing.
inline constexpr std::size_t kUnpacedLongMessageLimit = 4096;

class HandleQueue final : public Link {
  public:
    HandleQueue(std::unique_ptr<EventSink> sink, const Pacing& pacing,
                std::size_t capacity = kHandleQueueCapacity);
    // Stops after the item being handed on; whatever is still queued is abandoned.
    ~HandleQueue() override;

    HandleQueue(const HandleQueue&) = delete;
    HandleQueue& operator=(const HandleQueue&) = delete;

    QueueResult QueueShort(const ShortMessageBytes& wire) override;
    QueueResult QueueLong(MIDIHDR& header) override;
    bool Drained() const override;
    std::size_t PendingLongBytes() const override;
    // The sequencer does not tell a sender that its destination went away: the sender looks
    // after every event it hands on. Once lost, what is still queued is abandoned.
    Failure Lost() const override;
    std::string TakeFailureText(const MIDIHDR& header) override;
    // Abandons what is queued and stops the message being handed on at its next chunk.
    Failure Reset() override;
    void Close() override;

  private:
    void Wake();
    void Stop();
    void Run();
    void SendShort(const QueueItem& item);
    void SendLong(MIDIHDR& header, std::unique_lock<std::mutex>& lock);
    // Called without the lock: why the transfer cannot go on, or an empty failure. With
    // `soleWriter` (NeedsSoleWriter), another writer on the destination is one too.
    Failure Hindrance(bool soleWriter, const char* when);
    Failure OtherWritersFailure(bool soleWriter, const char* when);
    // On the producer's side.
    bool connected_ = false;

    std::unique_ptr<EventSink> sink_;
    const Pacing pacing_;
    // Consumed only under mutex_, by the thread or by a Reset.
    BoundedQueue queue_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool busy_ = false;
    bool stopping_ = false;
    std::uint64_t resets_ = 0;
    void MarkLost(const Failure& why);
    bool IsLost() const { return isLost_.load(std::memory_order_acquire); }

    mutable std::mutex lostMutex_;
    Failure lost_;
    std::atomic<bool> isLost_{false};
    // Why a failed transfer failed, for its header's owner.
    std::map<const MIDIHDR*, std::string> failureTexts_;
    std::thread thread_;
};

}  // namespace zepo::midi::alsa
