/*
 * Turns counters into text of decreasing length and picks the form that fits a given width.
 * LossTexts and HiddenTexts build the lists from exact to short, and FittingText relies on that
 * order, taking the first that fits.
 */
#include "app/CountText.h"

#include <array>

namespace traqueta {

QString GroupedCount(std::uint64_t n) {
    QString digits = QString::number(n);
    // Working from the right keeps the positions still to come valid: 1234567 becomes "1234 567",
    // then "1 234 567". Stopping at 0 avoids a leading space.
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, QChar(u' '));
    return digits;
}

namespace {

// n / 1000^k with the suffix of k, for the smallest k that leaves fewer than `below` units.
QString Scaled(std::uint64_t n, std::uint64_t below, const std::array<const char*, 5>& suffixes) {
    std::size_t k = 0;
    // The last suffix ends the loop, however large the number.
    while (n >= below && k + 1 < suffixes.size()) {
        n /= 1000;
        ++k;
    }
    return QString::number(n) + QString::fromLatin1(suffixes[k]);
}

}  // namespace

// 9999999 gives "9999k" and 12345678 gives "12M".
QString ShortCount(std::uint64_t n) { return Scaled(n, 10000, {"", "k", "M", "G", "T"}); }

QString ShortBytes(std::uint64_t n) {
    if (n < 10000) return QStringLiteral("%1 bytes").arg(n);
    // The limit is 1000 here, so 10000 gives "10 kB".
    return Scaled(n, 1000, {" bytes", " kB", " MB", " GB", " TB"});
}

QStringList LossTexts(std::uint64_t messages, std::uint64_t bytes, bool atLeast) {
    if (messages == 0) return {};
    const QString head = atLeast ? QStringLiteral("PERDAS: \u2265 ") : QStringLiteral("PERDAS: ");
    const QString exact = QString::number(messages), brief = ShortCount(messages);
    if (bytes == 0) return {head + exact, head + brief};
    return {head + QStringLiteral("%1 (%2 bytes)").arg(exact).arg(bytes),
            head + QStringLiteral("%1 (%2)").arg(exact, ShortBytes(bytes)),
            head + QStringLiteral("%1 (%2)").arg(brief, ShortBytes(bytes)), head + brief};
}

QStringList HiddenTexts(std::uint64_t clock, std::uint64_t activeSensing) {
    if (clock == 0 && activeSensing == 0) return {};
    const QString form = QStringLiteral("F8: %1 \u00B7 FE: %2");
    return {form.arg(GroupedCount(clock), GroupedCount(activeSensing)),
            form.arg(ShortCount(clock), ShortCount(activeSensing))};
}

QString FittingText(const QStringList& forms, const QFontMetrics& metrics, int width) {
    for (const QString& form : forms)
        if (metrics.horizontalAdvance(form) <= width) return form;
    // No forms give an empty text.
    return forms.isEmpty() ? QString() : forms.back();
}

}  // namespace traqueta
