#include "app/KeptSysex.h"

#include <algorithm>

namespace traqueta {

void KeptSysex::Keep(int line, const std::uint8_t* bytes, std::size_t length, bool filledBuffer) {
    const bool continues = open_ && length > 0 && bytes[0] < 0x80;
    open_ = filledBuffer && length > 0 && bytes[length - 1] != 0xF7;
    if (continues && openLetGo_) {
        letGoThrough_ = line;
        return;
    }
    openLetGo_ = false;
    const std::size_t blockLength = length + (continues ? blocks_.back().bytes.size() : 0);
    if (blockLength > maxBytes_) {
        const bool open = open_;
        Clear();  // everything older goes too: the blocks are let go oldest first
        letGoThrough_ = line;
        open_ = open;
        openLetGo_ = open;
        return;
    }
    // The block being continued is the newest: it fits, so the older ones make room.
    while (bytes_ + length > maxBytes_) LetGoOldest();
    if (!continues) blocks_.push_back({});
    Block& block = blocks_.back();
    block.lines.push_back(line);
    block.bytes.insert(block.bytes.end(), bytes, bytes + length);
    bytes_ += length;
}

void KeptSysex::Interrupt(std::uint8_t status) {
    if (status >= 0xF8) return;
    open_ = false;
    openLetGo_ = false;
}

void KeptSysex::LetGoOldest() {
    letGoThrough_ = blocks_.front().lines.back();
    bytes_ -= blocks_.front().bytes.size();
    blocks_.pop_front();
}

KeptSysex::Found KeptSysex::Find(int line, std::vector<std::uint8_t>* bytes) const {
    const auto at = std::lower_bound(blocks_.begin(), blocks_.end(), line,
                                     [](const Block& b, int l) { return b.lines.back() < l; });
    if (at != blocks_.end() && std::binary_search(at->lines.begin(), at->lines.end(), line)) {
        if (bytes) *bytes = at->bytes;
        return Found::kKept;
    }
    return line <= letGoThrough_ ? Found::kLetGo : Found::kNone;
}

void KeptSysex::Clear() {
    blocks_.clear();
    bytes_ = 0;
    letGoThrough_ = -1;
    open_ = false;
    openLetGo_ = false;
}

}  // namespace traqueta
