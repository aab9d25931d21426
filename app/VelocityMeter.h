// The velocity meter: a label reading "Velocity N" and a bar N pixels wide, and the rule that
// decides which incoming messages move it.
//
// Under a stream of messages the meter moves when the monitor puts their lines on screen (at
// most once a frame), to the latest value: a value replaced within the same frame would never
// be painted, yet setting a label's text and geometry costs more than the message that
// brought it.
#pragma once

#include <cstdint>
#include <optional>

namespace traqueta {

class RightAnchoredLabel;
class Shape;

class VelocityMeter {
public:
    VelocityMeter(RightAnchoredLabel* label, Shape* bar) : label_(label), bar_(bar) {}

    // Bits 7 and 4 of the status set (Note On, Control Change, Channel Pressure and the system
    // messages) and a second data byte that is not 0. Not a Note On display: do not narrow it.
    static bool Moves(std::uint8_t status, std::uint8_t data2) {
        return (status & 0x90) == 0x90 && data2 != 0;
    }

    // Sets the label's text, then the bar's width, now; a value still waiting is dropped.
    void Show(int value);
    // Keeps `value` for ShowLatest; a later one replaces it.
    void Follow(int value) { waiting_ = value; }
    // Shows the value Follow kept last, if any.
    void ShowLatest();

private:
    RightAnchoredLabel* label_;
    Shape* bar_;
    std::optional<int> waiting_;
};

}  // namespace traqueta
