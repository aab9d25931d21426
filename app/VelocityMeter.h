// The velocity meter: a label reading "Velocity N" and a bar N pixels wide, and the rule that
// decides which incoming messages move it.
#pragma once

#include <cstdint>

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

    // Sets the label's text, then the bar's width.
    void Show(int value);

private:
    RightAnchoredLabel* label_;
    Shape* bar_;
};
