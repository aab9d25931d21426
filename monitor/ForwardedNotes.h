// The notes that forwarding left sounding on an output: each Note On passed on whose Note Off
// has not followed yet, by channel and key. When forwarding to that output stops (LINK
// unticked, another output chosen, the window closed) the receiver would hold them for ever;
// their Note Offs are built from what is recorded here.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <vector>

#include "midi/MidiType.h"

namespace traqueta {

class ForwardedNotes {
public:
    struct Note {
        std::uint8_t channel;  // 0-15
        std::uint8_t key;      // 0-127
        bool operator==(const Note&) const = default;
    };

    // A message that went out: a Note On starts its note, a Note Off (or a Note On with
    // velocity 0) ends it, and "All Notes Off" / "All Sound Off" end every note of the channel.
    void Sent(const TMyMidiEvent& event);
    // Every note still sounding, ended here, by channel then key.
    std::vector<Note> TakeSounding();
    bool Empty() const { return sounding_.none(); }

    // The Note Off that ends `note`.
    static std::unique_ptr<TMyMidiEvent> NoteOff(Note note);

private:
    std::bitset<16 * 128> sounding_;
};

}  // namespace traqueta
