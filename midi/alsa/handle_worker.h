// One open ALSA handle's sender: a thread that hands on short messages and paced SysEx
// chunks in the order they were sent, each directly and drained, and marks a long message
// done once its last chunk has drained.
#pragma once

#include <alsa/asoundlib.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "midi/output/output_service.h"
#include "midi/output/pacing.h"
#include "midi/output/short_message.h"

namespace zepo::midi::alsa {

// Where the events go: our port on the sequencer, or a test's recorder. Answers 0 or a
// negative errno, as ALSA does.
class EventSink {
  public:
    virtual ~EventSink() = default;
    virtual int Output(snd_seq_event_t& event) = 0;
    virtual int Drain() = 0;
};

// Marks a long message's header done with `result` (result first, then the flags).
void CompleteHeader(MIDIHDR& header, MMRESULT result);

class HandleWorker {
  public:
    // The result a Reset leaves in abandoned headers.
    static constexpr MMRESULT kResetResult = MMSYSERR_ERROR;

    HandleWorker(EventSink& sink, const Pacing& pacing);
    // Stops after the item being handed on; whatever is still queued is abandoned.
    ~HandleWorker();

    HandleWorker(const HandleWorker&) = delete;
    HandleWorker& operator=(const HandleWorker&) = delete;

    void QueueShort(const ShortMessageBytes& wire);
    void QueueLong(MIDIHDR& header);
    // Abandons what is queued and stops the message being handed on at its next chunk.
    void Reset();
    // Until everything queued has gone (true) or `limit` passed (false).
    bool WaitUntilIdle(std::chrono::milliseconds limit);
    bool HasPendingLong() const;

  private:
    struct Item {
        MIDIHDR* header = nullptr;  // null: a short message
        ShortMessageBytes wire;
    };

    void Run();
    void SendShort(const ShortMessageBytes& wire);
    void SendLong(MIDIHDR& header, std::unique_lock<std::mutex>& lock);
    void AbandonQueued();

    EventSink& sink_;
    const Pacing pacing_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Item> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    std::uint64_t resets_ = 0;
    std::thread thread_;
};

}  // namespace zepo::midi::alsa
