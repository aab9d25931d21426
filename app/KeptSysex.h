// The bytes of the system-exclusive blocks the input pane lists, by line, so that a block can
// be saved whole (the pane shows at most 200 bytes of it). The input hands a block longer than
// one of its buffers over in pieces, one line each; the pieces are joined here, so any line of
// a block finds all of it. Bounded: past kMaxBytes the oldest blocks are let go, and asking for
// one of them says so rather than finding nothing.
//
// A block goes on while its last piece filled its buffer and does not end with F7, and the next
// piece begins with a data byte; any message but a real-time one ends it. A block cut short
// (the input's damaged block: no F7) is kept as it came, without an F7 made up. A piece that
// continues a block whose start is not here (LIMPAR in between) is kept as a block of its own.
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

    // The piece shown on `line`; lines come in ascending order. `filledBuffer`: the piece took
    // its whole input buffer, so the block may go on in the next one. A block larger than the
    // whole bound is let go, with its later pieces.
    void Keep(int line, const std::uint8_t* bytes, std::size_t length, bool filledBuffer = false);
    // A message that is no system-exclusive piece arrived, with this status byte: unless it is
    // real time (F8-FF, allowed inside a block) the block in progress ends there.
    void Interrupt(std::uint8_t status);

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
    int letGoThrough_ = -1;   // blocks are let go oldest first: every one up to this line
    bool open_ = false;       // the newest block may go on in the next piece
    bool openLetGo_ = false;  // ... and was let go, so its next pieces are too
};

}  // namespace traqueta
