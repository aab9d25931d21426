// The texts of the counts beside the input pane: lost messages and bytes, and the Timing Clock
// and Active Sensing messages the input's filter hides. Each count has forms from exact to
// short; the label shows the most exact one that fits its room, so that neither it nor the
// heading beside it is ever drawn over, however large the figures grow.
#pragma once

#include <QFontMetrics>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace traqueta {

// "12 345 678": digits in groups of three.
QString GroupedCount(std::uint64_t n);
// Exact below 10 000, then "120k", "12M", "12G", "12T" (rounded down, so never more than it is).
QString ShortCount(std::uint64_t n);
// Exact below 10 000 ("9999 bytes"), then "759 kB", "12 MB", ... (1 kB = 1000 bytes).
QString ShortBytes(std::uint64_t n);

// Forms of "PERDAS: 119590 (759400 bytes)", most exact first; empty with no losses. With
// `atLeast` the counts are a lower bound (the system dropped messages without saying how many)
// and every form says so: "PERDAS: ≥ 36".
QStringList LossTexts(std::uint64_t messages, std::uint64_t bytes, bool atLeast = false);
// Forms of "F8: 12 345 · FE: 88", most exact first; empty when nothing was hidden.
QStringList HiddenTexts(std::uint64_t clock, std::uint64_t activeSensing);

// The first form no wider than `width`; the last (shortest) when none is.
QString FittingText(const QStringList& forms, const QFontMetrics& metrics, int width);

}  // namespace traqueta
