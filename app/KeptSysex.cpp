/*
 * Joins the pieces into blocks in a queue ordered by line and keeps `bytes_` equal to the sum of
 * the blocks' sizes. Keep drops blocks from the front to make room, and `letGoThrough_` remembers
 * the last line dropped, which lets Find tell a dropped line from an unknown one.
 */
#include "app/KeptSysex.h"

#include <algorithm>

namespace traqueta {

void KeptSysex::Keep(int line, const std::uint8_t* bytes, std::size_t length, bool continues) {
    if (continues && newestLetGo_) {
        letGoThrough_ = line;
        return;
    }
    continues = continues && !blocks_.empty();
    const std::size_t blockLength = length + (continues ? blocks_.back().bytes.size() : 0);
    if (blockLength > maxBytes_) {
        // Clear resets both marks, so they are set after it.
        Clear();  // everything older goes too: the blocks are let go oldest first
        letGoThrough_ = line;
        newestLetGo_ = true;
        return;
    }
    newestLetGo_ = false;
    // The block being continued is the newest: it fits, so the older ones make room.
    while (bytes_ + length > maxBytes_) LetGoOldest();
    if (!continues) blocks_.push_back({});
    Block& block = blocks_.back();
    block.lines.push_back(line);
    block.bytes.insert(block.bytes.end(), bytes, bytes + length);
    bytes_ += length;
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
    newestLetGo_ = false;
}

}  // namespace traqueta
