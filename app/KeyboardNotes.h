// What the on-screen keyboard holds down: for each press still held, by the mouse button that
// made it, the key it lit and the Note On it sent, if one went out. The Note Off of a press is
// then built from what its Note On was (channel and note), not from the channel, transposition
// or pointer of the moment, and goes out once. Drawing the keys is the window's business.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace traqueta {

class KeyboardNotes {
public:
    // A Note On that went out.
    struct Sounding {
        std::uint8_t channel;  // 0-15
        std::uint8_t note;
    };
    struct Held {
        int holder;  // what holds the press down: a mouse button
        int key;     // the key it lit (its Tag)
        std::optional<Sounding> sounding;
    };

    // A press may begin unless its holder already holds one or its key is already down: a
    // second button on a held key sends nothing more.
    bool CanPress(int holder, int key) const;
    void Press(int holder, int key, std::optional<Sounding> sounding);
    // The press `holder` made, now ended; none when it holds nothing.
    std::optional<Held> Release(int holder);
    // Every press still held, ended, in the order they began.
    std::vector<Held> ReleaseAll();
    bool Empty() const { return held_.empty(); }

private:
    std::vector<Held> held_;  // a few at most: one per mouse button
};

}  // namespace traqueta
