// The queue of input headers between the main thread and a driver's reader.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

#include "platform/backends/shared/InputHeaderQueue.h"
#include "tests/support/Sanitizers.h"

namespace {

using namespace traqueta;
using namespace traqueta::test;

TEST(InputHeaderQueue, GivesHeadersBackInOrderAndCanBeRefilled) {
    std::vector<MIDIHDR> headers(5);
    InputHeaderQueue queue;
    EXPECT_TRUE(queue.Empty());
    EXPECT_EQ(queue.Pop(), nullptr);
    for (auto& h : headers) queue.Push(&h);
    EXPECT_FALSE(queue.Empty());
    for (auto& h : headers) EXPECT_EQ(queue.Pop(), &h);
    EXPECT_EQ(queue.Pop(), nullptr);
    EXPECT_TRUE(queue.Empty());
    // The same headers again, interleaved with takes (the component hands each back).
    queue.Push(&headers[2]);
    queue.Push(&headers[0]);
    EXPECT_EQ(queue.Pop(), &headers[2]);
    queue.Push(&headers[2]);
    EXPECT_EQ(queue.Pop(), &headers[0]);
    EXPECT_EQ(queue.Pop(), &headers[2]);
    EXPECT_TRUE(queue.Empty());
}

// The driver thread takes headers while the main thread hands them back: every header comes
// out exactly as often as it went in, in the order it went in.
TEST(InputHeaderQueue, ProducerAndConsumerThreadsLoseNothing) {
    constexpr int kHeaders = 64;
    const int rounds = kUnderThreadSanitizer ? 2000 : 20000;
    std::vector<MIDIHDR> headers(kHeaders);
    for (int i = 0; i < kHeaders; ++i) headers[i].dwUser = static_cast<DWORD_PTR>(i);
    InputHeaderQueue queue;
    InputHeaderQueue returned;  // consumer to producer, so each header is queued once at a time
    for (auto& h : headers) returned.Push(&h);

    std::atomic<bool> done{false};
    std::vector<DWORD_PTR> order;
    order.reserve(static_cast<std::size_t>(rounds) * kHeaders);
    std::thread consumer([&] {
        while (!done.load() || !queue.Empty()) {
            if (PMidiHdr h = queue.Pop()) {
                order.push_back(h->dwUser);
                returned.Push(h);
            }
        }
    });
    long pushed = 0;
    std::vector<DWORD_PTR> pushOrder;
    pushOrder.reserve(order.capacity());
    while (pushed < static_cast<long>(rounds) * kHeaders) {
        if (PMidiHdr h = returned.Pop()) {
            pushOrder.push_back(h->dwUser);
            queue.Push(h);
            ++pushed;
        }
    }
    done.store(true);
    consumer.join();
    EXPECT_EQ(order, pushOrder);
}

}  // namespace
