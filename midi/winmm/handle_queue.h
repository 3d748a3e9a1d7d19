// What one open WinMM handle sends, in the order it was sent. Short messages go straight to the
// driver, unless a long message queued before them is still on its way: then there is no room
// for them until it is done, so nothing overtakes it. Long messages go out one after another
// from a thread of the handle's own, each chunk in the driver's own header over the caller's
// buffer: handed over, done when the driver says so, taken back.
//
// WinMM drivers pace themselves, so by default a long message is one header, the whole message
// at once. Chunk and rate settings a user chose cut it into chunks, one header each, and leave
// each chunk's share of the rate between the driver's done and the next chunk. (Drivers differ
// on where a header ends: wine's wraps every header as a System Exclusive message of its own.)
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "midi/output/pacing.h"
#include "midi/output/transport.h"

namespace zepo::midi::winmm {

// The driver's side of one open handle (midiOut* on its HMIDIOUT), or a test's stand-in.
// Closed with the object.
class DriverPort {
  public:
    virtual ~DriverPort() = default;
    // midiOutShortMsg.
    virtual MMRESULT ShortMsg(DWORD message) = 0;
    // Hands `length` bytes at `data` to the driver in the port's own header: prepared, then
    // midiOutLongMsg. One at a time: the next only after EndLong.
    virtual MMRESULT StartLong(const char* data, DWORD length) = 0;
    // Whether the driver has set MHDR_DONE on that header; waits for it at most `limit`.
    virtual bool LongDone(std::chrono::milliseconds limit) = 0;
    // Takes the header back (midiOutUnprepareHeader), once it is done.
    virtual MMRESULT EndLong() = 0;
    // midiOutReset: the driver stops and marks every header it holds done.
    virtual MMRESULT Reset() = 0;
    // The system's text for a result number.
    virtual std::string ErrorText(MMRESULT result) = 0;
};

// Whether the user chose the chunk size or the rate; otherwise a long message goes as one header.
bool SendsInChunks(const Pacing& pacing);

class HandleQueue final : public Link {
  public:
    HandleQueue(std::unique_ptr<DriverPort> port, const Pacing& pacing);
    // Stops the message being handed on (the driver is reset) and abandons the rest.
    ~HandleQueue() override;

    HandleQueue(const HandleQueue&) = delete;
    HandleQueue& operator=(const HandleQueue&) = delete;

    QueueResult QueueShort(const ShortMessageBytes& wire) override;
    QueueResult QueueLong(MIDIHDR& header) override;
    bool Drained() const override;
    std::size_t PendingLongBytes() const override;
    Failure Lost() const override;
    std::string TakeFailureText(const MIDIHDR&) override { return {}; }
    Failure Reset() override;
    void Close() override;

  private:
    void Run();
    MMRESULT SendLong(MIDIHDR& header, std::unique_lock<std::mutex>& lock);
    // One chunk through the driver, without the lock; its result.
    MMRESULT SendChunk(const char* data, DWORD length, std::uint64_t resetsAtStart);
    // The driver's answer, unless it says the device is gone: then every later call gets it.
    MMRESULT Checked(MMRESULT result, std::string_view what);
    void Stop();

    std::unique_ptr<DriverPort> port_;
    const Pacing pacing_;
    const bool inChunks_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<MIDIHDR*> longs_;  // the front one is being handed on while busy_
    std::size_t pendingLongBytes_ = 0;
    bool busy_ = false;
    bool stopping_ = false;
    std::atomic<std::uint64_t> resets_{0};
    Failure lost_;
    std::thread thread_;
};

}  // namespace zepo::midi::winmm
