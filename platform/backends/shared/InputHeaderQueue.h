// The input headers queued with an open device, in the order they were added. Linked through
// the headers' own lpNext field (the field the platform reserves for its drivers), so queuing
// allocates nothing and takes no lock: the driver's real-time thread can take headers while
// the main thread adds more.
//
// Any thread may Push. One thread at a time may Pop and Empty: the driver's callback while
// input runs, the main thread once the callback is known to be idle.
#pragma once

#include <atomic>

#include "platform/MmSystem.h"

namespace traqueta {

class InputHeaderQueue {
public:
    InputHeaderQueue() : head_(&stub_), tail_(&stub_) {}
    InputHeaderQueue(const InputHeaderQueue&) = delete;
    InputHeaderQueue& operator=(const InputHeaderQueue&) = delete;

    void Push(PMidiHdr header) {
        Next(header).store(nullptr, std::memory_order_relaxed);
        PMidiHdr previous = head_.exchange(header, std::memory_order_acq_rel);
        Next(previous).store(header, std::memory_order_release);
    }

    // The oldest header, or nullptr when there is none. A header whose Push is still under
    // way on another thread may be missed by this call; the next one finds it.
    PMidiHdr Pop() {
        PMidiHdr tail = tail_;
        PMidiHdr next = Next(tail).load(std::memory_order_acquire);
        if (tail == &stub_) {
            if (next == nullptr) return nullptr;
            tail_ = next;
            tail = next;
            next = Next(next).load(std::memory_order_acquire);
        }
        if (next != nullptr) {
            tail_ = next;
            return tail;
        }
        // `tail` is the last header; it can be taken only once something follows it, so
        // the stub goes back in behind it.
        if (tail != head_.load(std::memory_order_acquire)) return nullptr;
        Push(&stub_);
        next = Next(tail).load(std::memory_order_acquire);
        if (next == nullptr) return nullptr;
        tail_ = next;
        return tail;
    }

    bool Empty() const {
        return tail_ == &stub_ && Next(&stub_).load(std::memory_order_acquire) == nullptr;
    }

private:
    static std::atomic_ref<PMidiHdr> Next(PMidiHdr header) {
        return std::atomic_ref<PMidiHdr>(header->lpNext);
    }
    static std::atomic_ref<PMidiHdr> Next(const MIDIHDR* header) {
        return Next(const_cast<PMidiHdr>(header));
    }
    static_assert(alignof(PMidiHdr) >= std::atomic_ref<PMidiHdr>::required_alignment);

    // Producers and the consumer write different fields; keep them on separate cache lines.
    alignas(64) std::atomic<PMidiHdr> head_;
    alignas(64) PMidiHdr tail_;
    MIDIHDR stub_{};
};

}  // namespace traqueta
