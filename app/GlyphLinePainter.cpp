#include "app/GlyphLinePainter.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QString>

#include <algorithm>

namespace traqueta {

void GlyphLinePainter::SetFont(const QFont& font) {
    font_ = font;
    raw_ = QRawFont::fromFont(font);
    QString table;
    for (char16_t c = kFirst; c <= kLast; ++c) table.append(QChar(c));
    const QList<quint32> glyphs =
        raw_.isValid() ? raw_.glyphIndexesForString(table) : QList<quint32>{};
    // Every character needs a glyph of this font itself; a font that lacks one would need a
    // fallback font, which only drawText finds.
    ready_ = glyphs.size() == table.size() &&
             std::none_of(glyphs.begin(), glyphs.end(), [](quint32 g) { return g == 0; });
    if (!ready_) return;
    const QList<QPointF> advances = raw_.advancesForGlyphIndexes(glyphs);
    for (qsizetype i = 0; i < glyphs.size(); ++i) {
        glyphs_[static_cast<std::size_t>(i)] = glyphs[i];
        advances_[static_cast<std::size_t>(i)] = advances[i].x();
    }
    run_.setRawFont(raw_);
}

bool GlyphLinePainter::Tabled(QStringView line) const {
    if (!ready_) return false;
    for (QChar c : line)
        if (c.unicode() < kFirst || c.unicode() > kLast) return false;
    return true;
}

void GlyphLinePainter::Draw(QPainter& painter, QPointF origin, QStringView line) {
    if (!Tabled(line)) {
        painter.setFont(font_);
        painter.drawText(origin, line.toString());
        return;
    }
    runGlyphs_.resize(0);
    runPositions_.resize(0);
    qreal x = 0;
    for (QChar c : line) {
        const auto i = static_cast<std::size_t>(c.unicode() - kFirst);
        if (c.unicode() != u' ') {  // a blank needs no glyph, only its advance
            runGlyphs_.append(glyphs_[i]);
            runPositions_.append(QPointF(x, 0));
        }
        x += advances_[i];
    }
    if (runGlyphs_.isEmpty()) return;
    run_.setGlyphIndexes(runGlyphs_);
    run_.setPositions(runPositions_);
    painter.drawGlyphRun(origin, run_);
    // Let go of the shared lists, so the next line refills them in place.
    run_.setGlyphIndexes({});
    run_.setPositions({});
}

qreal GlyphLinePainter::Width(QStringView line) const {
    if (!Tabled(line)) return QFontMetricsF(font_).horizontalAdvance(line.toString());
    qreal x = 0;
    for (QChar c : line) x += advances_[static_cast<std::size_t>(c.unicode() - kFirst)];
    return x;
}

}  // namespace traqueta
