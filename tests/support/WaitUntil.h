// Polling for what another thread or process brings about, with a deadline.
#pragma once

#include <chrono>
#include <thread>

namespace traqueta::test {

// Polls `done` until it is true or the time is up.
template <typename Pred>
bool WaitUntil(Pred done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace traqueta::test
