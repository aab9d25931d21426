// A ring of whole records (a 4-byte size, then the bytes) from one producer thread to one
// consumer thread, without a lock and without allocating after construction: the way our MIDI
// output hands messages to JACK's process thread, which may take one only if all of it fits
// the period's buffer. The consumer copies a record straight to where it goes (Pop), so the
// real-time side never needs a buffer of its own.
//
// Positions only grow (wrapping at 2^64 never happens in practice); the producer publishes a
// record by storing `head_` with release, the consumer frees its room by storing `tail_` with
// release; each reads the other's position with acquire. Each side keeps its last reading of
// the other's position on its own cache line and reads the shared one again only when that
// reading says full (producer) or empty (consumer), so in a steady stream the two cache lines
// are not passed back and forth on every record.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

namespace traqueta {

class SpscRecordRing {
public:
    static constexpr std::size_t kHeader = sizeof(std::uint32_t);

    // `capacity` is rounded up to a power of two.
    explicit SpscRecordRing(std::size_t capacity)
        : size_(RoundUp(capacity)), mask_(size_ - 1), bytes_(new std::uint8_t[size_]) {}
    SpscRecordRing(const SpscRecordRing&) = delete;
    SpscRecordRing& operator=(const SpscRecordRing&) = delete;

    std::size_t Capacity() const { return size_; }
    // The largest record that fits an empty ring.
    std::size_t MaxRecord() const { return size_ - kHeader; }

    // ---- producer

    // Room for a record of `size` bytes right now.
    bool HasRoom(std::size_t size) const {
        const std::uint64_t head = head_.load(std::memory_order_relaxed);
        if (kHeader + size <= size_ - (head - tailSeen_)) return true;
        tailSeen_ = tail_.load(std::memory_order_acquire);
        return kHeader + size <= size_ - (head - tailSeen_);
    }
    // False, writing nothing, when the record does not fit now.
    [[nodiscard]] bool Push(const std::uint8_t* bytes, std::uint32_t size) {
        if (!HasRoom(size)) return false;
        std::uint64_t head = head_.load(std::memory_order_relaxed);
        Copy(head, reinterpret_cast<const std::uint8_t*>(&size), kHeader);
        Copy(head + kHeader, bytes, size);
        head_.store(head + kHeader + size, std::memory_order_release);
        return true;
    }
    // True when the consumer has taken everything.
    bool Drained() const {
        return tail_.load(std::memory_order_acquire) == head_.load(std::memory_order_relaxed);
    }

    // ---- consumer

    // The size of the oldest record, if there is one.
    std::optional<std::uint32_t> PeekSize() const {
        const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
        if (headSeen_ == tail) {
            headSeen_ = head_.load(std::memory_order_acquire);
            if (headSeen_ == tail) return std::nullopt;
        }
        std::uint32_t size;
        CopyOut(tail, reinterpret_cast<std::uint8_t*>(&size), kHeader);
        return size;
    }
    // Copies the oldest record (PeekSize bytes) to `out` and frees its room.
    void Pop(std::uint8_t* out) {
        const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
        std::uint32_t size;
        CopyOut(tail, reinterpret_cast<std::uint8_t*>(&size), kHeader);
        CopyOut(tail + kHeader, out, size);
        tail_.store(tail + kHeader + size, std::memory_order_release);
    }
    // Throws away every record there is.
    void Discard() {
        headSeen_ = head_.load(std::memory_order_acquire);
        tail_.store(headSeen_, std::memory_order_release);
    }

private:
    static std::size_t RoundUp(std::size_t n) {
        std::size_t size = 64;
        while (size < n) size <<= 1;
        return size;
    }
    void Copy(std::uint64_t at, const std::uint8_t* from, std::size_t n) {
        const std::size_t start = static_cast<std::size_t>(at) & mask_;
        const std::size_t first = std::min(n, size_ - start);
        std::memcpy(bytes_.get() + start, from, first);
        std::memcpy(bytes_.get(), from + first, n - first);
    }
    void CopyOut(std::uint64_t at, std::uint8_t* to, std::size_t n) const {
        const std::size_t start = static_cast<std::size_t>(at) & mask_;
        const std::size_t first = std::min(n, size_ - start);
        std::memcpy(to, bytes_.get() + start, first);
        std::memcpy(to + first, bytes_.get(), n - first);
    }

    const std::size_t size_;
    const std::size_t mask_;
    std::unique_ptr<std::uint8_t[]> bytes_;
    alignas(64) std::atomic<std::uint64_t> head_{0};  // producer writes
    mutable std::uint64_t tailSeen_ = 0;              // producer's last reading of tail_
    alignas(64) std::atomic<std::uint64_t> tail_{0};  // consumer writes
    mutable std::uint64_t headSeen_ = 0;              // consumer's last reading of head_
};

}  // namespace traqueta
