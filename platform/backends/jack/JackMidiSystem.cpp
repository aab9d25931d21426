#include "platform/backends/jack/JackMidiSystem.h"

#include <mutex>

namespace traqueta {

// What the calls on the server-calls thread share with the main thread.
struct JackMidiSystem::Shared {
    std::mutex mu;
    std::shared_ptr<JackMidiClient> current;  // the live client, if any
    bool attempting = false;                  // an open is queued or running
    bool unanswered = false;                  // ... and its wait ran out
    bool closing = false;                     // the system is going: an open comes too late
};

JackMidiSystem::JackMidiSystem(std::string clientName)
    : clientName_(std::move(clientName)), shared_(std::make_shared<Shared>()) {}

JackMidiSystem::~JackMidiSystem() {
    std::shared_ptr<JackMidiClient> client;
    {
        std::lock_guard lock(shared_->mu);
        shared_->closing = true;
        client = std::move(shared_->current);
    }
    if (client) calls_.Post([client] { client->Close(); });
}

std::shared_ptr<JackMidiClient> JackMidiSystem::Client() {
    {
        std::lock_guard lock(shared_->mu);
        if (shared_->current && shared_->current->Gone()) {
            // Closed before any new open, which is queued behind it.
            calls_.Post([dead = std::move(shared_->current)] { dead->Close(); });
            shared_->current = nullptr;
            lastAttempt_ = {};  // look for the next server at once
        }
        if (shared_->current) return shared_->current;
        if (shared_->attempting) return nullptr;
        if (attempted_ && std::chrono::steady_clock::now() - lastAttempt_ < kRetryEvery)
            return nullptr;
        shared_->attempting = true;
    }
    Attempt(!attempted_);
    attempted_ = true;
    lastAttempt_ = std::chrono::steady_clock::now();
    std::lock_guard lock(shared_->mu);
    return shared_->current;
}

void JackMidiSystem::Attempt(bool wait) {
    auto open = [shared = shared_, name = clientName_, &calls = calls_] {
        auto client = JackMidiClient::Open(name, calls);
        std::unique_lock lock(shared->mu);
        shared->attempting = false;
        shared->unanswered = false;
        if (!shared->closing) {
            shared->current = std::move(client);
            return;
        }
        lock.unlock();
        if (client) client->Close();
    };
    if (!wait) {
        calls_.Post(open);
        return;
    }
    const auto outcome = calls_.Call(open, JackMidiClient::kAnswerWait);
    std::lock_guard lock(shared_->mu);
    if (outcome == JackServerCalls::Outcome::kRefused) {
        shared_->attempting = false;
        shared_->unanswered = true;  // the calls' thread is stuck with the server
    } else if (outcome == JackServerCalls::Outcome::kLate && shared_->attempting) {
        shared_->unanswered = true;
    }
}

bool JackMidiSystem::NotAnswering() const {
    {
        std::lock_guard lock(shared_->mu);
        if (shared_->unanswered) return true;
    }
    return calls_.Stuck();
}

}  // namespace traqueta
