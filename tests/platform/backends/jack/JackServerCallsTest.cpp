// Bounded calls to a server that may hang.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/backends/jack/JackServerCalls.h"

namespace {

using namespace traqueta;

TEST(JackServerCalls, CallsRunInOrderAndAreWaitedFor) {
    JackServerCalls calls;
    std::vector<int> order;
    calls.Post([&] { order.push_back(1); });
    EXPECT_EQ(calls.Call([&] { order.push_back(2); }, std::chrono::seconds(5)),
              JackServerCalls::Outcome::kDone);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// A call held up (as by a stopped server) is waited for only so long; once it has been held
// longer than kStuck new calls are refused at once; when it returns, everything queued runs
// and calls are waited for again.
TEST(JackServerCalls, AHeldCallIsWaitedForOnlySoLong) {
    JackServerCalls calls;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> ran{0};
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(calls.Call(
                  [released, &ran] {
                      released.wait();
                      ++ran;
                  },
                  std::chrono::milliseconds(50)),
              JackServerCalls::Outcome::kLate);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_EQ(calls.Call([&] { ++ran; }, std::chrono::milliseconds(20)),
              JackServerCalls::Outcome::kLate);
    EXPECT_FALSE(calls.Stuck());
    std::this_thread::sleep_for(JackServerCalls::kStuck + std::chrono::milliseconds(100));
    EXPECT_TRUE(calls.Stuck());
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(calls.Call([&] { ran += 100; }, std::chrono::seconds(5)),
              JackServerCalls::Outcome::kRefused);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    release.set_value();
    while (calls.Stuck()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(calls.Call([&] { ++ran; }, std::chrono::seconds(5)), JackServerCalls::Outcome::kDone);
    EXPECT_EQ(ran.load(), 3) << "the refused call never ran, the late ones did";
}

// Going away while a call is stuck does not wait for ever, and the call, when it returns at
// last, touches only what it owns.
TEST(JackServerCalls, GoingAwayLeavesAStuckCallBehind) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto owned = std::make_shared<std::atomic<int>>(0);
    const auto start = std::chrono::steady_clock::now();
    {
        JackServerCalls calls;
        calls.Post([released, owned] {
            released.wait();
            owned->store(1);
        });
        calls.Post([owned] { owned->fetch_add(1); });
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              JackServerCalls::kStuck + std::chrono::seconds(1));
    release.set_value();
    EXPECT_TRUE([&] {
        for (int i = 0; i < 500 && owned->load() != 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return owned->load() == 2;
    }());
}

// A poster outlives the calls that made it: what it posts while the thread is stuck in a call
// runs once that call returns; after the thread has ended, a post is let go with what it
// holds instead of waiting for ever.
TEST(JackServerCalls, APosterOutlivesTheCallsThatMadeIt) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto owned = std::make_shared<std::atomic<int>>(0);
    std::optional<JackServerCalls::Poster> poster;
    {
        JackServerCalls calls;
        poster = calls.Posting();
        calls.Post([released, owned] {
            released.wait();
            owned->store(1);
        });
    }
    poster->Post([owned] { owned->fetch_add(1); });
    release.set_value();
    const auto waitFor = [](const auto& done) {
        for (int i = 0; i < 500 && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    };
    EXPECT_TRUE(waitFor([&] { return owned->load() == 2; }));
    auto held = std::make_shared<int>(0);
    EXPECT_TRUE(waitFor([&] {
        poster->Post([held] {});
        return held.use_count() == 1;
    })) << "a post after the thread has ended is kept for ever";
}

}  // namespace
