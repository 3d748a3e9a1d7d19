#include "midi/jack/server_calls.h"

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace zepo::midi::jack {

struct ServerCalls::State {
    struct Outcome {
        bool ended = false;
        bool late = false;
    };
    struct Item {
        std::function<void()> call;
        std::shared_ptr<Outcome> outcome;
    };

    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable ended;
    std::deque<Item> queue;
    bool stopping = false;
    int late = 0;

    void Loop() {
        std::unique_lock lock(mutex);
        for (;;) {
            work.wait(lock, [this] { return stopping || !queue.empty(); });
            if (queue.empty())
                return;
            Item item = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            item.call();
            // What the call holds goes here, outside the lock: the last owner of the
            // connection may be among it, and its end comes back to this object.
            item.call = nullptr;
            lock.lock();
            if (item.outcome != nullptr) {
                item.outcome->ended = true;
                if (item.outcome->late)
                    --late;
            }
            ended.notify_all();
        }
    }
};

ServerCalls::ServerCalls() : state_(std::make_shared<State>()) {
    // Signals are the caller's to take (zepoctl waits for Ctrl-C on its own thread); libjack's
    // threads, started from here, inherit the same mask.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    std::thread([state = state_] { state->Loop(); }).detach();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

ServerCalls::~ServerCalls() {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->work.notify_one();
}

bool ServerCalls::Run(std::function<void()> call, std::chrono::nanoseconds limit) {
    // The call may end this object: from here only the shared state is used.
    const std::shared_ptr<State> state = state_;
    auto outcome = std::make_shared<State::Outcome>();
    std::unique_lock lock(state->mutex);
    state->queue.push_back({std::move(call), outcome});
    state->work.notify_one();
    if (state->ended.wait_for(lock, limit, [&outcome] { return outcome->ended; }))
        return true;
    outcome->late = true;
    ++state->late;
    return false;
}

void ServerCalls::Post(std::function<void()> call) {
    std::lock_guard lock(state_->mutex);
    state_->queue.push_back({std::move(call), nullptr});
    state_->work.notify_one();
}

bool ServerCalls::Late() const {
    std::lock_guard lock(state_->mutex);
    return state_->late > 0;
}

}  // namespace zepo::midi::jack
