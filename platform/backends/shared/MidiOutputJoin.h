// The pieces of one system-exclusive message on their way out, joined again. An input hands a
// long block over in pieces of its buffers' size (4,096 bytes); a JACK or ALSA receiver takes
// one event for one message and a piece that starts with a data byte for garbage. So a block
// that begins with F0 and has no F7 waits here for the blocks that follow, up to the one with
// the F7, and the message goes out whole, as one event.
//
// - A short message, or a block beginning with a status byte, ends a pending join: what was
//   pending goes out as it stands, then the new one. Real-time messages (F8-FF) are the
//   exception, as on the wire: they go out at once and the join goes on.
// - A block beginning with a data byte or F7 continues a pending join; with nothing pending it
//   goes out as it came. Bytes are never changed, only the cuts between them.
// - `limit` is the largest message the port takes as one event. A message longer than that goes
//   out in pieces of `limit` bytes, in order (the first begins with F0, the others with data
//   bytes), rather than being refused or cut short: nothing handed over is lost, and a receiver
//   that joins pieces gets it whole.
// - When a send fails, the bytes of the call that did not go out are taken back (what was
//   pending before stays pending) and the failure is returned.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/MmSystem.h"

namespace traqueta {

class MidiOutputJoin {
public:
    using Send = std::function<MMRESULT(const std::uint8_t* bytes, std::size_t size)>;

    MMRESULT Short(const std::uint8_t* bytes, std::size_t size, const Send& send);
    MMRESULT Block(const std::uint8_t* bytes, std::size_t size, std::size_t limit,
                   const Send& send);
    // Sends what is pending as it stands.
    MMRESULT Flush(const Send& send);
    std::size_t Pending() const { return pending_.size(); }
    void Clear() { pending_.clear(); }

private:
    MMRESULT Join(const std::uint8_t* bytes, std::size_t size, std::size_t limit, const Send& send);

    std::vector<std::uint8_t> pending_;
};

}  // namespace traqueta
