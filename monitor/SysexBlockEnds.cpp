#include "monitor/SysexBlockEnds.h"

namespace traqueta {

SysexBlockEnds::Cuts SysexBlockEnds::Piece(const std::uint8_t* bytes, std::size_t length,
                                           bool filledBuffer) {
    Cuts cuts;
    // A buffer handed back empty (the input stopped before any byte came) ends nothing.
    if (bytes == nullptr || length == 0) return cuts;
    cuts.before = open_ && !Continues(bytes, length);
    if (bytes[length - 1] == 0xF7) {
        open_ = false;
    } else if (filledBuffer) {
        open_ = true;
    } else {
        open_ = false;
        cuts.here = true;
    }
    return cuts;
}

bool SysexBlockEnds::Message(std::uint8_t status) {
    // Real-time messages may come inside a block; anything else ends it.
    if (status >= 0xF8 || !open_) return false;
    open_ = false;
    return true;
}

bool SysexBlockEnds::End() {
    const bool cut = open_;
    open_ = false;
    return cut;
}

}  // namespace traqueta
