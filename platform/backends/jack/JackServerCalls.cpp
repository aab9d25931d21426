#include "platform/backends/jack/JackServerCalls.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace traqueta {

using Clock = std::chrono::steady_clock;

// Everything the thread uses; it keeps its own reference, so a thread left stuck in a call
// outlives the object that made it without touching freed memory.
struct JackServerCalls::Shared {
    std::mutex mu;
    std::condition_variable wake;  // a call was queued, or stop
    std::condition_variable ran;   // a call finished, or the thread ended
    std::deque<std::pair<std::uint64_t, std::function<void()>>> queue;
    std::uint64_t queued = 0;    // number of the last call queued
    std::uint64_t finished = 0;  // calls run in order: every number up to this one has run
    std::optional<Clock::time_point> runningSince;
    bool stopping = false;
    bool ended = false;

    bool StuckLocked() const { return runningSince && Clock::now() - *runningSince > kStuck; }
};

JackServerCalls::JackServerCalls() : shared_(std::make_shared<Shared>()) {
    std::thread(&JackServerCalls::Run, shared_).detach();
}

JackServerCalls::~JackServerCalls() {
    std::unique_lock lock(shared_->mu);
    shared_->stopping = true;
    shared_->wake.notify_all();
    // A detached thread is joined by hand: `ended` is its last word. One stuck in a call keeps
    // `shared_` alive and ends whenever the call returns.
    shared_->ran.wait_for(lock, kStuck, [&] { return shared_->ended; });
}

JackServerCalls::Outcome JackServerCalls::Call(std::function<void()> call,
                                               std::chrono::milliseconds limit) {
    std::unique_lock lock(shared_->mu);
    if (shared_->StuckLocked()) return Outcome::kRefused;
    const std::uint64_t id = ++shared_->queued;
    shared_->queue.emplace_back(id, std::move(call));
    shared_->wake.notify_one();
    const bool ran = shared_->ran.wait_for(lock, limit, [&] { return shared_->finished >= id; });
    return ran ? Outcome::kDone : Outcome::kLate;
}

void JackServerCalls::Post(std::function<void()> call) { Posting().Post(std::move(call)); }

void JackServerCalls::Poster::Post(std::function<void()> call) const {
    std::lock_guard lock(shared_->mu);
    if (shared_->ended) return;  // nobody would run it, and what it holds would never go
    shared_->queue.emplace_back(++shared_->queued, std::move(call));
    shared_->wake.notify_one();
}

bool JackServerCalls::Stuck() const {
    std::lock_guard lock(shared_->mu);
    return shared_->StuckLocked();
}

void JackServerCalls::Run(std::shared_ptr<Shared> shared) {
    std::unique_lock lock(shared->mu);
    for (;;) {
        shared->wake.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
        if (shared->queue.empty()) break;  // stopping, with every queued call run
        auto [id, call] = std::move(shared->queue.front());
        shared->queue.pop_front();
        shared->runningSince = Clock::now();
        lock.unlock();
        call();
        call = nullptr;  // what it owned goes now, not with the next call
        lock.lock();
        shared->runningSince.reset();
        shared->finished = id;
        shared->ran.notify_all();
    }
    shared->ended = true;
    shared->ran.notify_all();
}

}  // namespace traqueta
