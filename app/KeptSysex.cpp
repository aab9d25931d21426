#include "app/KeptSysex.h"

#include <algorithm>

namespace traqueta {

void KeptSysex::Keep(int line, const std::uint8_t* bytes, std::size_t length) {
    if (length > maxBytes_) {
        Clear();  // everything older goes too: the blocks are let go oldest first
        letGoThrough_ = line;
        return;
    }
    while (bytes_ + length > maxBytes_) {
        letGoThrough_ = blocks_.front().line;
        bytes_ -= blocks_.front().bytes.size();
        blocks_.pop_front();
    }
    blocks_.push_back({line, std::vector<std::uint8_t>(bytes, bytes + length)});
    bytes_ += length;
}

KeptSysex::Found KeptSysex::Find(int line, std::vector<std::uint8_t>* bytes) const {
    const auto at = std::lower_bound(blocks_.begin(), blocks_.end(), line,
                                     [](const Block& b, int l) { return b.line < l; });
    if (at != blocks_.end() && at->line == line) {
        if (bytes) *bytes = at->bytes;
        return Found::kKept;
    }
    return line <= letGoThrough_ ? Found::kLetGo : Found::kNone;
}

void KeptSysex::Clear() {
    blocks_.clear();
    bytes_ = 0;
    letGoThrough_ = -1;
}

}  // namespace traqueta
