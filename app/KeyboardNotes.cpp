/*
 * Keeps the presses in a list in the order they began and looks them up by holder. Press adds
 * without checking, so CanPress must be asked first to keep holders and keys unique.
 */
#include "app/KeyboardNotes.h"

#include <algorithm>
#include <utility>

namespace traqueta {

bool KeyboardNotes::CanPress(int holder, int key) const {
    return std::none_of(held_.begin(), held_.end(),
                        [&](const Held& h) { return h.holder == holder || h.key == key; });
}

void KeyboardNotes::Press(int holder, int key, std::optional<Sounding> sounding) {
    held_.push_back({holder, key, sounding});
}

std::optional<KeyboardNotes::Held> KeyboardNotes::Release(int holder) {
    auto it =
        std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.holder == holder; });
    if (it == held_.end()) return std::nullopt;
    Held held = *it;
    held_.erase(it);
    return held;
}

// The exchange leaves `held_` empty, so a press is handed back once.
std::vector<KeyboardNotes::Held> KeyboardNotes::ReleaseAll() { return std::exchange(held_, {}); }

}  // namespace traqueta
