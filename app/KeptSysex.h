// The bytes of the system-exclusive blocks the input pane lists, by line, so that a block can
// be saved whole (the pane shows at most 200 bytes of it). The input hands a block longer than
// one of its buffers over in pieces, one line each; the pieces are joined here, so any line of
// a block finds all of it. Bounded: past kMaxBytes the oldest blocks are let go, and asking for
// one of them says so rather than finding nothing.
//
// Which piece goes on with the block before is the monitor session's word
// (`MonitorMessage::continuesBlock`). A block cut short (no F7) is kept as it came, without an
// F7 made up.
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

    // The piece shown on `line`; lines come in ascending order. `continues`: it goes on with the
    // newest block (without that block here, after Clear, it is a block of its own). A block
    // larger than the whole bound is let go, with its later pieces.
    void Keep(int line, const std::uint8_t* bytes, std::size_t length, bool continues = false);

    enum class Found { kNone, kKept, kLetGo };
    // For a line that shows a piece: the whole block it belongs to (kKept, copied to `bytes`),
    // or kLetGo when the bound made room for later blocks. kNone for a line never given.
    Found Find(int line, std::vector<std::uint8_t>* bytes = nullptr) const;

    void Clear();
    std::size_t Bytes() const { return bytes_; }
    std::size_t MaxBytes() const { return maxBytes_; }

private:
    struct Block {
        std::vector<int> lines;  // one a piece, ascending
        std::vector<std::uint8_t> bytes;
    };
    void LetGoOldest();

    std::deque<Block> blocks_;  // ascending by line
    std::size_t bytes_ = 0;
    std::size_t maxBytes_;
    int letGoThrough_ = -1;     // blocks are let go oldest first: every one up to this line
    bool newestLetGo_ = false;  // the newest block was too large: its next pieces are let go too
};

}  // namespace traqueta
