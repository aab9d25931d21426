// MOM_DONE from a thread of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

#include "platform/backends/linux/OutputCompletions.h"
#include "tests/support/Sanitizers.h"

namespace {

using namespace traqueta;
using namespace traqueta::test;

// Checks that posted MIDIHDR blocks return through a MOM_DONE callback on a thread other than the
// poster's, or else come out of Withdraw. The callback finds its DoneTarget through the instance
// value and records what it saw. The plain fields are written before the atomic count rises, so a
// test that has seen the count may read them.
struct DoneTarget {
    std::atomic<int> calls{0};
    std::thread::id thread;
    PMidiHdr header = nullptr;
    static void CALLBACK Callback(HMIDI, UINT msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR) {
        auto* t = reinterpret_cast<DoneTarget*>(instance);
        if (msg != MOM_DONE) return;
        t->thread = std::this_thread::get_id();
        t->header = reinterpret_cast<PMidiHdr>(p1);
        t->calls.fetch_add(1);
    }
};

TEST(OutputCompletions, HandsBlocksBackFromAnotherThreadMarkedDone) {
    OutputCompletions done;
    DoneTarget target;
    MIDIHDR header{};
    header.dwFlags = MHDR_PREPARED | MHDR_INQUEUE;
    done.Post({&target, &DoneTarget::Callback, 1, reinterpret_cast<DWORD_PTR>(&target), &header});
    // Waits in steps of 1 ms for at most 5000 tries, so a callback that never comes fails the
    // assertion below instead of hanging.
    for (int i = 0; i < 5000 && target.calls.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(target.calls.load(), 1);
    EXPECT_NE(target.thread, std::this_thread::get_id());
    EXPECT_EQ(target.header, &header);
    // MHDR_INQUEUE must be gone and MHDR_PREPARED kept: the block is finished but still prepared.
    EXPECT_EQ(header.dwFlags, MHDR_PREPARED | MHDR_DONE);
}

// What Withdraw returns was not and will not be handed back by the thread; together they
// account for every block exactly once.
TEST(OutputCompletions, WithdrawTakesExactlyTheBlocksNotYetHandedBack) {
    const int blocks = kUnderThreadSanitizer ? 200 : 2000;
    for (int round = 0; round < 5; ++round) {
        OutputCompletions done;
        DoneTarget target;
        std::vector<MIDIHDR> headers(blocks);
        for (auto& h : headers)
            done.Post(
                {&target, &DoneTarget::Callback, 1, reinterpret_cast<DWORD_PTR>(&target), &h});
        auto taken = done.Withdraw(&target);
        // Read only after Withdraw returns; a callback still running then would raise the count
        // during the sleep and fail the next check.
        const int handedBack = target.calls.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(target.calls.load(), handedBack) << "a block came back after Withdraw";
        EXPECT_EQ(handedBack + static_cast<int>(taken.size()), blocks);
        // Blocks go back in posting order, so the withdrawn ones are the tail: with 700 of 2000
        // handed back, taken[0] is headers[700].
        for (std::size_t i = 0; i < taken.size(); ++i)
            EXPECT_EQ(taken[i].header, &headers[static_cast<std::size_t>(handedBack) + i]);
    }
}

}  // namespace
