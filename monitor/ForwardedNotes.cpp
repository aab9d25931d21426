/*
 * Keeps one bit per channel and key: Sent sets and clears it, and TakeSounding reads the set bits
 * out once, for NoteOff to end.
 */
#include "monitor/ForwardedNotes.h"

namespace traqueta {

void ForwardedNotes::Sent(const TMyMidiEvent& event) {
    const std::uint8_t kind = event.MidiMessage & 0xF0;
    const std::size_t channel = event.MidiMessage & 0x0F;
    // Channel 2, key 60 is bit 2 * 128 + 60 = 316, which TakeSounding splits again with / and %.
    const std::size_t at = channel * 128 + (event.Data1 & 0x7F);
    if (kind == 0x90 && event.Data2 != 0) {
        sounding_.set(at);
    } else if (kind == 0x80 || kind == 0x90) {
        // A 0x90 comes here with velocity 0; clearing a bit that is not set changes nothing.
        sounding_.reset(at);
    } else if (kind == 0xB0 && (event.Data1 == 120 || event.Data1 == 123)) {
        for (std::size_t key = 0; key < 128; ++key) sounding_.reset(channel * 128 + key);
    }
}

std::vector<ForwardedNotes::Note> ForwardedNotes::TakeSounding() {
    std::vector<Note> notes;
    for (std::size_t i = 0; i < sounding_.size(); ++i)
        if (sounding_.test(i))
            notes.push_back(
                {static_cast<std::uint8_t>(i / 128), static_cast<std::uint8_t>(i % 128)});
    sounding_.reset();
    return notes;
}

std::unique_ptr<TMyMidiEvent> ForwardedNotes::NoteOff(Note note) {
    auto event = std::make_unique<TMyMidiEvent>();
    event->MidiMessage = static_cast<std::uint8_t>(0x80 | note.channel);
    event->Data1 = note.key;
    event->Data2 = 0;
    return event;
}

}  // namespace traqueta
