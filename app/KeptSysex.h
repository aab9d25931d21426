// The bytes of the system-exclusive blocks the input pane lists, by line, so that a block can
// be saved whole (the pane shows at most 200 bytes of it). Bounded: past kMaxBytes the oldest
// blocks are let go, and asking for one of them says so rather than finding nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace traqueta {

class KeptSysex {
public:
    static constexpr std::size_t kMaxBytes = 16 * 1024 * 1024;

    explicit KeptSysex(std::size_t maxBytes = kMaxBytes) : maxBytes_(maxBytes) {}

    // The block shown on `line`; lines come in ascending order. A block larger than the whole
    // bound is let go at once.
    void Keep(int line, const std::uint8_t* bytes, std::size_t length);

    enum class Found { kNone, kKept, kLetGo };
    // For a line that shows a block: its bytes (kKept, copied to `bytes`), or kLetGo when the
    // bound made room for later blocks. kNone for a line that was never given.
    Found Find(int line, std::vector<std::uint8_t>* bytes = nullptr) const;

    void Clear();
    std::size_t Bytes() const { return bytes_; }
    std::size_t MaxBytes() const { return maxBytes_; }

private:
    struct Block {
        int line;
        std::vector<std::uint8_t> bytes;
    };
    std::deque<Block> blocks_;  // ascending by line
    std::size_t bytes_ = 0;
    std::size_t maxBytes_;
    int letGoThrough_ = -1;  // blocks are let go oldest first: every one up to this line
};

}  // namespace traqueta
