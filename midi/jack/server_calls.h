// The libjack calls that wait for the server's answer (client open and close, activation, port
// registration, connections, port listing) run on a thread of one client's own, one at a time
// and in the order asked, while the caller waits only up to a limit of its own.
//
// One at a time because libjack sends every such call of a client over one request socket with
// no lock of its own: two threads calling at once can each read the other's answer, and one of
// them then waits for ever. On a thread of its own because a server that stops answering (a
// stopped jackd) holds whoever made the call for as long as it is stopped: it holds this
// thread, never the caller, who learns that the call did not end in time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace zepo::midi::jack {

class ServerCalls {
  public:
    ServerCalls();
    // The thread ends once it has run what is queued; nothing waits for it.
    ~ServerCalls();

    ServerCalls(const ServerCalls&) = delete;
    ServerCalls& operator=(const ServerCalls&) = delete;

    // Runs `call` after the calls queued before it. True once it has run, within `limit`. False
    // when the limit passed first: it is still queued or running and runs all the same, later,
    // so whatever it touches must stay alive for it (it owns it, or a later call frees it).
    // Safe to use when a call it runs destroys this object.
    bool Run(std::function<void()> call, std::chrono::nanoseconds limit);

    // Queues `call` without waiting for it.
    void Post(std::function<void()> call);

    // A call has not ended within its caller's limit, and has not ended since.
    bool Late() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace zepo::midi::jack
