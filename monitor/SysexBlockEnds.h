// Where each system-exclusive block the input hands over ends, and whether it ended with its
// F7. The input gives a block in pieces of at most one buffer each: a piece that fills its
// buffer without an F7 may go on in the next, whose first byte is then a data byte; a shorter
// piece without F7 was ended early (the source stopped, or the system dropped the rest before it
// reached us), and so was an open block that a piece led by a status byte, a message other than
// real time, or the input's stop interrupts. Such a block must not pass for whole: the faces
// mark it and count it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace traqueta {

class SysexBlockEnds {
public:
    struct Cuts {
        bool before = false;  // the block in progress (its last piece came earlier) was cut
        bool here = false;    // this piece ends its block without F7
    };

    // Whether this piece goes on with the block in progress (ask before handing it to Piece).
    bool Continues(const std::uint8_t* bytes, std::size_t length) const {
        return open_ && bytes != nullptr && length > 0 && bytes[0] < 0x80;
    }
    // One piece; `filledBuffer`: it took its whole input buffer.
    Cuts Piece(const std::uint8_t* bytes, std::size_t length, bool filledBuffer);
    // Any other message, by its status byte: true when it cut the block in progress.
    bool Message(std::uint8_t status);
    // The input stopped: true when a block was in progress.
    bool End();
    // Forget the block in progress (the input was opened again, or the view cleared).
    void Reset() { open_ = false; }

private:
    bool open_ = false;
};

}  // namespace traqueta
