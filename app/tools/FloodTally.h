// The flood's numbered messages and the check of the lines they became, apart from the tool
// so that tests can hold the check to what it must catch.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

#include "platform/MmSystem.h"

namespace traqueta {

namespace flood {

// Message i carries i in its channel and data bytes: 18 bits, so the number wraps every
// 262,144 messages and the check below unwraps it.
inline constexpr long kSequenceSpan = 1L << 18;

inline DWORD Message(std::uint32_t i) {
    return 0x90u | ((i >> 14) & 0x0F) | (((i >> 7) & 0x7F) << 8) | ((i & 0x7F) << 16);
}

inline int Hex(const QString& line, int from) { return line.mid(from, 2).toInt(nullptr, 16); }

// The 18-bit number a monitor line names, or -1 for a line that is no such Note On.
inline long SequenceOf(const QString& line) {
    if (line.size() < 28) return -1;
    const int status = Hex(line, 11), d1 = Hex(line, 20), d2 = Hex(line, 26);
    if ((status & 0xF0) != 0x90) return -1;
    return (static_cast<long>(status & 0x0F) << 14) | (d1 << 7) | d2;
}

// The pane's lines against messages 0 .. count-1. Each line's number is unwrapped to the first
// value above the previous line's that has the same 18 low bits, so a line may follow its
// predecessor by anything up to 262,143 skipped messages. A repeated or older message shows as
// a repeat or as a jump that carries the numbering past the last message sent.
struct Tally {
    long lines = 0;
    long unreadable = 0;
    long repeated = 0;
    long skipped = 0;  // numbers passed over between lines, and after the last one
    long lastIndex = -1;
    bool InOrder(long count) const { return unreadable == 0 && repeated == 0 && lastIndex < count; }
};

// One line more, in order.
inline void Take(Tally& t, const QString& line) {
    ++t.lines;
    const long seq = SequenceOf(line);
    if (seq < 0) {
        ++t.unreadable;
        return;
    }
    const long step = t.lastIndex < 0 ? seq + 1 : (seq - t.lastIndex) & (kSequenceSpan - 1);
    if (step == 0) {
        ++t.repeated;
        return;
    }
    t.skipped += step - 1;
    t.lastIndex += step;
}

// After the last line: the numbers never reached count as skipped.
inline void Finish(Tally& t, long count) {
    if (t.lastIndex < count) t.skipped += count - 1 - t.lastIndex;
}

inline Tally Check(const QStringList& lines, long count) {
    Tally t;
    for (const QString& line : lines) Take(t, line);
    Finish(t, count);
    return t;
}

}  // namespace flood

}  // namespace traqueta
